// OMSServerFixture: a request manager on a real WDXKnock against the Node
// Door server over TLS (certificates made afresh by openssl), with scripted
// OMS services described in JSON by the test, fake network watchers and a
// manual clock for the time-outs and reconnect delays. A small
// authenticator answers the connected notification with the "auth" data the
// server checks, unless the test holds it back.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "door/requests/ORVODoorStreamManager.h"
#include "door/support/DoorServerProcess.h"
#include "door/support/OMSTestSupport.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/net/NetworkMonitor.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace doortest {

class OMSServerFixture {
public:
    struct Options {
        bool compress = false;
        bool authenticateOnConnect = true;
        std::string services = "[]";                   // the --services file's JSON
        std::vector<std::string> extraArguments = {};  // further server arguments
    };

    explicit OMSServerFixture(Options options);
    ~OMSServerFixture();

    // Makes the connection object and the manager on it (nothing connects).
    void makeManager();
    // Sends the "auth" packet now (while connected).
    void authenticate();
    // Waits (real time) for the manager's flags.
    bool waitConnected(bool connected = true);
    bool waitAuthenticated();
    // The request IDs of the "request" packets the server received, in order.
    std::vector<std::string> requestsReceived();
    // Moves the manual clock in one-second steps.
    void advance(double seconds);
    // Dispatches to service/method with a payload model made from JSON.
    void send(const std::string& service, const std::string& method, std::uint64_t QOS, bool requiresAuth,
              const std::shared_ptr<CallRecorder>& rec, const std::string& tag, const std::string& payloadJSON = "{}",
              std::optional<std::string> uniquingID = std::nullopt);
    // Waits until both of the manager's queues are idle.
    void drain();

    Options options;
    cstest::TempDir dir;
    cstest::LogCapture logs;
    std::shared_ptr<platform::ManualClock> clock;
    std::shared_ptr<platform::Clock> previousClock;
    std::shared_ptr<platform::FakeNetworkMonitor> ipv4;
    std::shared_ptr<platform::FakeNetworkMonitor> ipv6;
    std::unique_ptr<DoorServerProcess> server;
    // Accepts the server the standard verification accepted, as a host does.
    std::shared_ptr<WDXKnockSecurityDelegate> security;
    std::shared_ptr<WDXKnock> knock;
    std::shared_ptr<ORVODoorStreamManager> manager;
    std::atomic<bool> authenticateOnConnect{true};
    std::atomic<int> counter{10};
    platform::ObservationToken connectedObservation;
};

}  // namespace doortest
