/*
 * Runs one WDXKnock against a real server process and records what its delegates are told. The
 * constructor replaces process-wide settings (app folder, user defaults, shared clock, monitor
 * factory, socket defaults) and launches the server; start() then makes the connection object, and
 * the destructor takes everything down again. Delegate callbacks write to the recorder under its
 * mutex, and tests read the results through the locking accessors, often by polling with
 * waitFor(). Work that must run on the connection's own queue goes through onQueue().
 */
#include "door/support/KnockFixture.h"

#include <future>
#include <thread>

#include "door/support/DoorAuthData.h"
#include "door/support/DoorTestTools.h"
#include "platform/core/JSON.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/UserDefaults.h"

using platform::Value;

namespace doortest {

std::string knockAuthData(const std::string& secret, int counter) {
    return versionOneAuthData(kKnockJID, secret, counter);
}

void KnockRecorder::knockDidConnectTCPSocketWithDoor(WDXKnock& k) {
    {
        // The lock covers only the count. It is released before the calls into k, because the
        // mutex is not recursive and a callback made during those calls would need it.
        std::lock_guard lock(mutex);
        ++connects;
    }
    k.startDoorSessionWithPayload(platform::json::parse(R"({"uaInfo":{"os":"Linux"}})"));
    // The counter is raised before use, so the first connection signs with 101 and the next with
    // 102, both above the 1 in the credentials file.
    if (authenticateOnConnect) k.authenticateSessionWithAuthData(knockAuthData(kKnockSecret, ++counter), std::nullopt);
}

void KnockRecorder::knockDidAuthenticateWithAuthInfo(WDXKnock&, const Value& info) {
    std::lock_guard lock(mutex);
    ++authentications;
    authInfo = info;
}

void KnockRecorder::knockDidFailToAuthenticateDoorSessionWithError(WDXKnock&, const std::optional<std::string>& e) {
    std::lock_guard lock(mutex);
    authFailures.push_back(e);
}

void KnockRecorder::knockDidReceiveServerTime(WDXKnock&, platform::Date t) {
    std::lock_guard lock(mutex);
    serverTimes.push_back(t.secondsSince1970);
}

void KnockRecorder::knockDidDisconnectDoorSocketOnError(WDXKnock&, std::uint64_t flag) {
    std::lock_guard lock(mutex);
    disconnects.push_back(flag);
}

void KnockRecorder::knockLastDoorTCPSocketCompressionStatistics(WDXKnock&,
                                                                const WDXNetworkStreamCompressionAdapterStatistics&) {
    std::lock_guard lock(mutex);
    ++statistics;
}

void KnockRecorder::knockDidReceiveErrorFromDoor(WDXKnock&, const std::string& error) {
    std::lock_guard lock(mutex);
    errors.push_back(error);
}

std::optional<std::string> KnockRecorder::knockUAInfoString(WDXKnock&) {
    return std::string(R"({"os":"Linux","app-name":"door-test"})");
}

int KnockRecorder::authenticationCount() const {
    std::lock_guard lock(mutex);
    return authentications;
}

int KnockRecorder::connectCount() const {
    std::lock_guard lock(mutex);
    return connects;
}

// Returns a copy made under the lock, so the caller can walk it while callbacks go on adding
// entries.
std::vector<std::string> KnockRecorder::errorList() const {
    std::lock_guard lock(mutex);
    return errors;
}

std::vector<std::uint64_t> KnockRecorder::disconnectList() const {
    std::lock_guard lock(mutex);
    return disconnects;
}

bool KnockSecurity::knockDidReceiveTrust(WDXKnock&, const platform::ServerTrustPtr& trust, const std::string& host,
                                         WDXTCPSocketDelegate::TrustCompletion completion) {
    ++calls;
    {
        std::lock_guard lock(mutex);
        hostname = host;
    }
    // Answers within the call. A null trust is refused, and accept can only turn down a verified
    // chain; it cannot let an unverified one through.
    completion(accept.load() && trust && trust->isChainVerified());
    return true;
}

KnockFixture::KnockFixture(Options o) : options(std::move(o)) {
    // These settings belong to the whole process, so two fixtures alive at once would overwrite
    // each other's.
    platform::AppFolders::setRoot(dir / "app");
    platform::UserDefaults::resetStandardUserDefaults();
    if (options.manualClock) {
        clock = std::make_shared<platform::ManualClock>();
        // The old clock is kept for the destructor. Without manualClock, clock stays null, which
        // also tells the destructor to leave the shared clock alone.
        previousClock = platform::Clock::setShared(clock);
    }
    auto status = options.reachable ? platform::NetworkMonitor::LocalNetwork : platform::NetworkMonitor::None;
    ipv4 = std::make_shared<platform::FakeNetworkMonitor>(status);
    ipv6 = std::make_shared<platform::FakeNetworkMonitor>(platform::NetworkMonitor::None);
    // The lambda holds its own references to both monitors, so they live at least as long as the
    // factory does. Tests change reachability through ipv4 and ipv6, which are the same objects.
    platform::NetworkMonitor::setFactory([v4 = ipv4, v6 = ipv6](platform::AddressFamily family) {
        return std::static_pointer_cast<platform::NetworkMonitor>(family == platform::AddressFamily::IPv4 ? v4 : v6);
    });
    writeFile(dir / "credentials.json",
              bytesOf(R"([{"jid":")" + std::string(kKnockJID) +
                      R"(","sharedSecret":"YSCxdRKwFBWbb9UezoG9YX1sEDWqMAN5OWA9QJAlRJM=","counter":1}])"));
    // A test picks the server's reaction by the fault field of the message it sends.
    writeFile(dir / "script.json", bytesOf(R"([
        {"match":{"type":"message","message.fault":"halfOpen"},"actions":[{"fault":"halfOpen"}]},
        {"match":{"type":"message","message.fault":"drop"},"actions":[{"fault":"drop"}]},
        {"match":{"type":"message","message.fault":"refuse"},"actions":[{"fault":"refuse","for":1500},{"fault":"drop"}]},
        {"match":{"type":"message","message.fault":"malformedJson"},"actions":[{"send":{"type":"error","error":{"type":"malformed-json"}}}]},
        {"match":{"type":"message","message.fault":"echo"},"actions":[{"send":{"type":"message","message":{"echo":"${message.n}"}}}]}])"));
    std::vector<std::string> args = {"--credentials=" + (dir / "credentials.json").string(),
                                     "--script=" + (dir / "script.json").string()};
    if (options.tls) {
        std::string certs = (dir / "certs").string();
        shell("bash '" + std::string(CS_SOURCE_DIR) + "/tools/door-server/make-certs.sh' '" + certs + "' >/dev/null");
        // The option is a file stem: "server" selects certs/server.pem together with
        // certs/server.key, so certificate and key always change as a pair.
        args.push_back("--tls-cert=" + certs + "/" + options.certificate + ".pem");
        args.push_back("--tls-key=" + certs + "/" + options.certificate + ".key");
        WDXTCPSocketSettings settings;
        settings.extraCAFile = certs + "/ca.pem";
        WDXTCPSocketSettings::setDefaultSettings(settings);
    }
    if (options.compress) args.push_back("--compress");
    // Started last, because its arguments name files that the steps above write.
    server = std::make_unique<DoorServerProcess>(args);
}

KnockFixture::~KnockFixture() {
    // The connection goes first, while the server, the clock and the monitor factory it was made
    // with are still in place.
    stop();
    server.reset();
    platform::NetworkMonitor::setFactory(nullptr);
    WDXTCPSocketSettings::setDefaultSettings({});
    if (clock) platform::Clock::setShared(previousClock);
    platform::UserDefaults::resetStandardUserDefaults();
    platform::AppFolders::setRoot({});
}

void KnockFixture::start() {
    knock = WDXKnock::create(options.host, static_cast<std::uint16_t>(server->port()), options.tls, options.compress);
    recorder->knock = knock;
    // Both delegates are set before createDoorSession(), which starts connecting, so that no early
    // event or trust question is missed.
    knock->setDelegate(recorder);
    knock->setSecurityDelegate(securityDelegate);
    knock->createDoorSession();
}

void KnockFixture::stop() {
    if (!knock) return;
    knock->destroyDoorSession();
    // The empty operation makes this thread wait until the queue has reached work added after the
    // destroy call.
    onQueue([] {});
    std::weak_ptr<WDXKnock> weak = knock;
    knock.reset();
    // Other holders may still own the object for a moment after the reset. If a test keeps its own
    // shared pointer, this wait runs its full 20 seconds and then gives up without an error.
    waitFor([&] { return weak.expired(); });
}

void KnockFixture::onQueue(const std::function<void()>& fn) {
    std::promise<void> done;
    // Capturing by reference works because this function does not return before the operation has
    // signalled. Call it from outside the queue, since waiting on the queue's own thread could
    // block the operation waited for.
    knock->operationQueue()->async([&] {
        fn();
        done.set_value();
    });
    done.get_future().wait();
}

bool KnockFixture::waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so even a zero time-out checks it once. It runs
    // on the calling thread and must lock what it reads. The deadline uses real time and ignores
    // the manual clock.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void KnockFixture::advance(double seconds) {
    // A call with 2.5 moves the clock by 1, 1 and 0.5, with a short real pause after each step for
    // other threads to react. Needs the manualClock option, since clock is null otherwise.
    for (double left = seconds; left > 0; left -= 1.0) {
        clock->advance(std::min(1.0, left));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace doortest
