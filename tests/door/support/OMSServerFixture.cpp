/*
 * Runs an ORVODoorStreamManager over a TLS connection to a real server process, with a manual
 * clock and fake network monitors. The constructor prepares the process-wide settings and the
 * server, and makeManager() must follow before anything is sent or waited for. A connect
 * notification triggers authentication, requests go out through send(), and their outcomes reach a
 * CallRecorder under the given tag. drain() and advance() keep queued work and clock time in step.
 */
#include "door/support/OMSServerFixture.h"

#include <thread>

#include "door/protocol/WDXDoorPingProtocolHandler.h"
#include "door/support/DoorTestTools.h"
#include "door/support/KnockFixture.h"
#include "foundation/ORVOPayloads.h"
#include "foundation/WDXAgentInfo.h"
#include "platform/core/JSON.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/UserDefaults.h"

using platform::Value;

namespace doortest {

OMSServerFixture::OMSServerFixture(Options o) : options(std::move(o)) {
    authenticateOnConnect = options.authenticateOnConnect;
    platform::AppFolders::setRoot(dir / "app");
    platform::UserDefaults::resetStandardUserDefaults();
    clock = std::make_shared<platform::ManualClock>();
    // The shared clock is replaced in every case here, so the destructor puts the old one back
    // without a check.
    previousClock = platform::Clock::setShared(clock);
    ipv4 = std::make_shared<platform::FakeNetworkMonitor>(platform::NetworkMonitor::LocalNetwork);
    ipv6 = std::make_shared<platform::FakeNetworkMonitor>(platform::NetworkMonitor::None);
    platform::NetworkMonitor::setFactory([v4 = ipv4, v6 = ipv6](platform::AddressFamily family) {
        return std::static_pointer_cast<platform::NetworkMonitor>(family == platform::AddressFamily::IPv4 ? v4 : v6);
    });
    writeFile(dir / "credentials.json",
              bytesOf(R"([{"jid":")" + std::string(kKnockJID) +
                      R"(","sharedSecret":"YSCxdRKwFBWbb9UezoG9YX1sEDWqMAN5OWA9QJAlRJM=","counter":1}])"));
    writeFile(dir / "services.json", bytesOf(options.services));
    std::string certs = (dir / "certs").string();
    shell("bash '" + std::string(CS_SOURCE_DIR) + "/tools/door-server/make-certs.sh' '" + certs + "' >/dev/null");
    std::vector<std::string> args = {"--credentials=" + (dir / "credentials.json").string(),
                                     "--services=" + (dir / "services.json").string(),
                                     "--tls-cert=" + certs + "/server.pem", "--tls-key=" + certs + "/server.key"};
    if (options.compress) args.push_back("--compress");
    // Extra arguments go after the fixture's own.
    args.insert(args.end(), options.extraArguments.begin(), options.extraArguments.end());
    WDXTCPSocketSettings settings;
    settings.extraCAFile = certs + "/ca.pem";
    WDXTCPSocketSettings::setDefaultSettings(settings);
    // By now the credentials, services and certificate files named in the arguments have been
    // written.
    server = std::make_unique<DoorServerProcess>(args);
}

OMSServerFixture::~OMSServerFixture() {
    // The observer's callback uses this fixture, so it is removed before anything it relies on is
    // torn down.
    connectedObservation.reset();
    if (manager) {
        // The weak pointer is taken before the reset to show when the last owner has let go. The
        // manager is stopped and its queues emptied first, so that leftover operations do not run
        // against a server that is already gone.
        std::weak_ptr<ORVODoorStreamManager> weak = manager;
        manager->stop();
        drain();
        manager.reset();
        KnockFixture::waitFor([&] { return weak.expired(); });
    }
    // Released after the manager, which was created with this connection. A fixture whose
    // makeManager() was never called skips both blocks.
    if (knock) {
        std::weak_ptr<WDXKnock> weak = knock;
        knock.reset();
        KnockFixture::waitFor([&] { return weak.expired(); });
    }
    server.reset();
    platform::NetworkMonitor::setFactory(nullptr);
    WDXTCPSocketSettings::setDefaultSettings({});
    platform::Clock::setShared(previousClock);
    platform::UserDefaults::resetStandardUserDefaults();
    platform::AppFolders::setRoot({});
}

void OMSServerFixture::makeManager() {
    knock = WDXKnock::create("localhost", static_cast<std::uint16_t>(server->port()), true, options.compress);
    security = std::make_shared<KnockSecurity>();
    // The security delegate is in place before the manager gets the connection, so it can answer
    // the first trust question.
    knock->setSecurityDelegate(security);
    manager = ORVODoorStreamManager::create(knock, WDXAgentInfo::defaultAgentInfo(), nullptr, "OMSTest", "door.test");
    std::string name = *manager->notificationNameForType(ORVOStreamManagerNotificationTypeDidConnect);
    connectedObservation = platform::NotificationCenter::defaultCenter()
                               .addObserver(name, manager.get(), nullptr,
                                            [this](const platform::Notification&) {
                                                // The flag is read when the notification arrives, so
                                                // a test can change it between two connections.
                                                if (authenticateOnConnect) authenticate();
                                            })
                               .scoped();
}

void OMSServerFixture::authenticate() {
    // Each call signs with the next counter value, so a reconnect does not repeat the previous
    // auth data.
    manager->authenticateStreamWithAuthData(knockAuthData(kKnockSecret, ++counter), std::nullopt, nullptr, nullptr);
}

bool OMSServerFixture::waitConnected(bool connected) {
    // Passing false waits for the connection to drop. The result is false if the state is not
    // reached within waitFor()'s 20 seconds.
    return KnockFixture::waitFor([&] { return manager->isConnected() == connected; });
}

bool OMSServerFixture::waitAuthenticated() {
    return KnockFixture::waitFor([&] { return manager->isAuthenticated(); });
}

std::vector<std::string> OMSServerFixture::requestsReceived() {
    // Takes in only the event lines that are ready, so a request sent a moment ago may not be
    // listed yet; repeat the call to wait for one. An identifier received twice appears twice, in
    // order of arrival, which makes resends visible.
    server->poll();
    std::vector<std::string> ids;
    for (const auto& e : server->events())
        if (e["event"] == Value("packet") && e["type"] == Value("request")) ids.push_back(e["requestID"].stringRef());
    return ids;
}

void OMSServerFixture::advance(double seconds) {
    for (double left = seconds; left > 0; left -= 1.0) {
        // Finishes work belonging to the current time before the clock moves, so that timers are
        // not set from a later time than intended. As an example, 2.5 seconds pass as steps of 1,
        // 1 and 0.5.
        drain();
        clock->advance(std::min(1.0, left));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // A keep-alive ping that went out is answered before time moves on,
        // so that a busy machine never turns a late pong into a drop.
        if (knock && manager && manager->isConnected())
            KnockFixture::waitFor([&] { return !knock->doorClient()->pingHandler()->isWaitingForPong(); },
                                  std::chrono::seconds(5));
    }
    // Runs what the last step set off, so the caller sees its effects.
    drain();
}

void OMSServerFixture::send(const std::string& service, const std::string& method, std::uint64_t QOS, bool requiresAuth,
                            const std::shared_ptr<CallRecorder>& rec, const std::string& tag,
                            const std::string& payloadJSON, std::optional<std::string> uniquingID) {
    auto payload = std::make_shared<ORVODictionaryPayload>();
    payload->dictionaryPayload = platform::json::parse(payloadJSON);
    // The three callbacks share one tag, which lets a test tell apart several requests recorded in
    // the same CallRecorder.
    manager->dispatchOMSRequestWithRequestUniquingID(std::move(uniquingID), QOS, std::nullopt, service, "1.0", method,
                                                     payload, requiresAuth, nullptr, nullptr, rec->fragment(tag), false,
                                                     rec->success(tag), rec->failure(tag));
}

void OMSServerFixture::drain() {
    // Lets advance() be used before makeManager() has run.
    if (!manager) return;
    // An operation on the first queue may add a response handler to the second, and that handler
    // may add a new operation to the first; the second round picks up such follow-up work. Longer
    // chains can outlast it. Call this from outside both queues, as an operation cannot wait for
    // itself to finish.
    for (int i = 0; i < 2; ++i) {
        manager->operationQueue()->waitUntilAllOperationsAreFinished();
        manager->OMSResponseHandlerQueue()->waitUntilAllOperationsAreFinished();
    }
}

}  // namespace doortest
