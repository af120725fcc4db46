// NetworkMonitor: reachability of one address family, read from the
// system's network interfaces.
//
// The Linux monitor reads the interfaces with getifaddrs and listens on a
// netlink socket for address and link changes; a change is reported through
// the callback on the monitor's own thread. A fake monitor lets tests set the
// state and fire changes.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "CardServicesExport.h"
#include "platform/core/ThreadAnnotations.h"

CARDSERVICES_API_BEGIN

namespace platform {

enum class AddressFamily { IPv4, IPv6 };

class NetworkMonitor {
public:
    // 0 none, 1 cellular, 2 a local network (WiFi or wired).
    enum Status { None = 0, Cellular = 1, LocalNetwork = 2 };
    using ChangeCallback = std::function<void()>;

    virtual ~NetworkMonitor() = default;
    virtual Status status() const = 0;
    bool isReachable() const { return status() != None; }
    // Starts reporting changes; a second start replaces the callback.
    virtual bool start(ChangeCallback onChange) = 0;
    virtual void stop() = 0;

    // The system's monitor for a family; null when the system offers none.
    static std::shared_ptr<NetworkMonitor> systemMonitor(AddressFamily family);
    // Replaces what systemMonitor gives (tests); null restores the system's.
    using Factory = std::function<std::shared_ptr<NetworkMonitor>(AddressFamily)>;
    static void setFactory(Factory factory);
};

// Reads the interfaces of this machine: the best status over the interfaces
// that are up, not loopback, and hold an address of the family. Interfaces
// named wwan*, rmnet*, ccmni* or ppp* count as cellular.
NetworkMonitor::Status currentInterfaceStatus(AddressFamily family);

// A monitor whose state a test sets; `setStatus` reports a change when started.
class FakeNetworkMonitor : public NetworkMonitor {
public:
    explicit FakeNetworkMonitor(Status status = LocalNetwork) : status_(status) {}
    Status status() const override;
    bool start(ChangeCallback onChange) override;
    void stop() override;
    void setStatus(Status status);
    bool isStarted() const;

private:
    mutable platform::Mutex mutex_;
    Status status_ CS_GUARDED_BY(mutex_);
    ChangeCallback callback_ CS_GUARDED_BY(mutex_);
};

}  // namespace platform

CARDSERVICES_API_END
