/*
 * Runs a real ORVODoorStreamManager with no server behind it: ManagerFixture calls the manager's
 * knock callbacks itself, RecordingKnock keeps the requests handed to it, and CallRecorder turns
 * the request callbacks into strings a test can compare. The fixture methods that play an event or
 * dispatch a request end by draining both queues, so the records can be read right after the call.
 * The shared clock and the network monitor factory are process-wide: the constructor replaces
 * them, the destructor puts the earlier clock back and clears the factory, so two fixtures must
 * not overlap.
 */
#include "door/support/OMSTestSupport.h"

#include <thread>

#include "foundation/ORVOAnalyticsManager.h"
#include "foundation/WDXAgentInfo.h"
#include "platform/core/JSON.h"

using platform::Value;

namespace doortest {

std::shared_ptr<RecordingKnock> RecordingKnock::make() {
    auto knock = std::make_shared<RecordingKnock>();
    knock->setUpWithDoorHostname("localhost", 1, false, false);
    return knock;
}

// The base class is not called, so nothing is written to a socket. Both flags are dropped, so
// tests cannot see them.
void RecordingKnock::sendOMSRequest(const Value& request, bool, bool) {
    std::lock_guard lock(mutex_);
    sent_.push_back(request);
}

std::vector<Value> RecordingKnock::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<std::string> RecordingKnock::sentIDs() const {
    std::vector<std::string> ids;
    // sent() locks and returns a copy; holding mutex_ here as well would deadlock, since
    // std::mutex is not recursive.
    for (const auto& r : sent()) ids.push_back(r["requestID"].stringRef());
    return ids;
}

void MemoryAnalyticsSink::logEvent(const std::string& name, const platform::Dictionary& parameters) {
    std::lock_guard lock(mutex);
    events.emplace_back(name, parameters);
}

// A model is its class name directly followed by its JSON, a plain value its JSON alone; "?"
// stands for what cannot be written.
std::string describe(const Value& v) {
    if (v.isNil()) return "nil";
    if (auto model = v.objectAs<ORVOModel>()) {
        return model->className() + platform::json::write(model->orvo_JSONDictionary()).value_or("?");
    }
    return platform::json::write(v).value_or("?");
}

ORVODoorStreamManager::SuccessBlock CallRecorder::success(const std::string& tag) {
    // The block owns the recorder, so a late callback still finds it. The recorder must itself be
    // held by a shared_ptr, or shared_from_this throws.
    return [self = shared_from_this(), tag](const std::shared_ptr<ORVOOMSErrorResponseData>& error,
                                            const Value& response) {
        std::lock_guard lock(self->mutex);
        // The tag goes in front without a separator: tag "a:" with no error and a nil response
        // gives "a:success:-:nil".
        self->calls.push_back(tag + "success:" + (error ? error->type.value_or("?") : std::string("-")) + ":" +
                              describe(response));
        self->responses.push_back(response);
        // A null error is stored too, so responses and serviceErrors keep matching indexes.
        self->serviceErrors.push_back(error);
    };
}

ORVODoorStreamManager::FailureBlock CallRecorder::failure(const std::string& tag) {
    return [self = shared_from_this(), tag](const platform::ErrorPtr& error) {
        std::lock_guard lock(self->mutex);
        // The manager's own errors are told apart by code, errors of other domains only by the
        // domain's name.
        self->calls.push_back(
            tag + "failure:" +
            (error->domain() == ORVOStreamManagerErrorDomain ? std::to_string(error->code()) : error->domain()));
    };
}

ORVODoorStreamManager::FragmentBlock CallRecorder::fragment(const std::string& tag) {
    return [self = shared_from_this(), tag](const Value& fragment) {
        std::lock_guard lock(self->mutex);
        self->calls.push_back(tag + "fragment:" + describe(fragment));
    };
}

std::vector<std::string> CallRecorder::list() const {
    std::lock_guard lock(mutex);
    return calls;
}

std::size_t CallRecorder::size() const {
    std::lock_guard lock(mutex);
    return calls.size();
}

ManagerFixture::ManagerFixture() {
    clock = std::make_shared<platform::ManualClock>();
    previousClock = platform::Clock::setShared(clock);
    auto monitor = std::make_shared<platform::FakeNetworkMonitor>(platform::NetworkMonitor::LocalNetwork);
    // Every address family gets the same monitor.
    platform::NetworkMonitor::setFactory(
        [monitor](platform::AddressFamily) { return std::static_pointer_cast<platform::NetworkMonitor>(monitor); });
    knock = RecordingKnock::make();
    sink = std::make_shared<MemoryAnalyticsSink>();
    analytics = std::make_shared<ORVOAnalyticsManager>("no-such-analytics-config", sink);
    manager = ORVODoorStreamManager::create(knock, WDXAgentInfo::defaultAgentInfo(), analytics, kPrefix, kDomain);
    startMilliseconds = clock->date().secondsSince1970 * 1000.0;
}

ManagerFixture::~ManagerFixture() {
    if (manager) {
        // Queued work may still hold the manager, so its end is awaited before the clock and the
        // factory it ran with are taken away.
        std::weak_ptr<ORVODoorStreamManager> weak = manager;
        manager.reset();
        waitUntil([&] { return weak.expired(); });
    }
    knock.reset();
    platform::NetworkMonitor::setFactory(nullptr);
    platform::Clock::setShared(previousClock);
}

void ManagerFixture::drain() {
    // A response handler may queue an operation after that queue was found idle; the further
    // rounds catch such hand-overs.
    for (int i = 0; i < 3; ++i) {
        manager->operationQueue()->waitUntilAllOperationsAreFinished();
        manager->OMSResponseHandlerQueue()->waitUntilAllOperationsAreFinished();
    }
}

void ManagerFixture::advance(double seconds) {
    // Work already queued must finish at the old time before the clock jumps.
    drain();
    clock->advance(seconds);
    drain();
}

std::string ManagerFixture::requestID(int n) const {
    return "oms-request-ios-" + std::to_string(static_cast<unsigned long long>(startMilliseconds)) + "-" +
           std::to_string(n);
}

void ManagerFixture::connect() {
    manager->knockDidConnectTCPSocketWithDoor(*knock);
    drain();
}

void ManagerFixture::authenticate() {
    manager->knockDidAuthenticateWithAuthInfo(*knock, platform::json::parse(R"({"sessionJID":"a@b"})"));
    drain();
}

void ManagerFixture::disconnect() {
    manager->knockDidDisconnectDoorSocketOnError(*knock, 0);
    drain();
}

void ManagerFixture::respond(const std::string& json) {
    manager->knockDidReadOMSResponse(*knock, platform::json::parse(json));
    drain();
}

void ManagerFixture::send(std::uint64_t QOS, bool requiresAuth, const std::shared_ptr<CallRecorder>& rec,
                          const std::string& tag, std::optional<std::string> uniquingID,
                          const ORVOModelSchema* responseClass, const ORVOModelSchema* fragmentClass) {
    manager->dispatchOMSRequestWithRequestUniquingID(std::move(uniquingID), QOS, std::nullopt, "catalog", "1.0", "list",
                                                     nullptr, requiresAuth, fragmentClass, responseClass,
                                                     rec->fragment(tag), false, rec->success(tag), rec->failure(tag));
    drain();
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The time-out runs on the real steady clock, so it also ends while the manual clock stands
    // still. The condition is tested at least once, even with a zero time-out.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace doortest
