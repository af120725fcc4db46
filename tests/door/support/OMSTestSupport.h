// Helpers of the request manager tests: a connection object that records
// the requests handed to it instead of sending them, a manager fixture on a
// manual clock whose events the tests play, and a recorder of request
// callbacks.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "door/protocol/WDXKnock.h"
#include "door/requests/ORVODoorStreamManager.h"
#include "platform/device/AnalyticsSink.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/net/NetworkMonitor.h"
#include "support/LogCapture.h"

namespace doortest {

// A connection object that never connects; the requests written to it are
// kept in order.
class RecordingKnock : public WDXKnock {
public:
    static std::shared_ptr<RecordingKnock> make();
    void sendOMSRequest(const platform::Value& request, bool requiresAuthorization, bool logRequest) override;
    std::vector<platform::Value> sent() const;
    std::vector<std::string> sentIDs() const;

private:
    mutable std::mutex mutex_;
    std::vector<platform::Value> sent_;
};

struct MemoryAnalyticsSink : platform::AnalyticsSink {
    std::mutex mutex;
    std::vector<std::pair<std::string, platform::Dictionary>> events;
    void configure(const platform::Dictionary&) override {}
    void logEvent(const std::string& name, const platform::Dictionary& parameters) override;
    void setUserProperty(const std::optional<std::string>&, const std::string&) override {}
};

// Everything one request reported, in order: "fragment:<text>",
// "success:<error type or ->:<response text>", "failure:<code>".
struct CallRecorder : std::enable_shared_from_this<CallRecorder> {
    mutable std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<platform::Value> responses;
    std::vector<std::shared_ptr<ORVOOMSErrorResponseData>> serviceErrors;

    ORVODoorStreamManager::SuccessBlock success(const std::string& tag = "");
    ORVODoorStreamManager::FailureBlock failure(const std::string& tag = "");
    ORVODoorStreamManager::FragmentBlock fragment(const std::string& tag = "");
    std::vector<std::string> list() const;
    std::size_t size() const;
};

std::string describe(const platform::Value& v);

class ManagerFixture {
public:
    static constexpr const char* kDomain = "door.test";
    static constexpr const char* kPrefix = "Test";

    ManagerFixture();
    ~ManagerFixture();

    // Waits until both of the manager's queues are idle.
    void drain();
    // Moves the clock and lets the queues work after each step.
    void advance(double seconds);
    // The ID the manager gives its n-th request (the clock does not move
    // between dispatches in these tests).
    std::string requestID(int n) const;
    void connect();
    void authenticate();
    void disconnect();
    void respond(const std::string& json);
    // Dispatches with the common arguments.
    void send(std::uint64_t QOS, bool requiresAuth, const std::shared_ptr<CallRecorder>& rec,
              const std::string& tag = "", std::optional<std::string> uniquingID = std::nullopt,
              const ORVOModelSchema* responseClass = nullptr, const ORVOModelSchema* fragmentClass = nullptr);

    cstest::LogCapture logs;
    std::shared_ptr<platform::ManualClock> clock;
    std::shared_ptr<platform::Clock> previousClock;
    std::shared_ptr<RecordingKnock> knock;
    std::shared_ptr<MemoryAnalyticsSink> sink;
    std::shared_ptr<ORVOAnalyticsManager> analytics;
    std::shared_ptr<ORVODoorStreamManager> manager;
    double startMilliseconds = 0;
};

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace doortest
