// DAXONetworkReachability: one reachable flag and one status over an IPv4 and
// an IPv6 watcher, re-posting each change of a family's status as
// "WDXReachabilityDidChangeNotification" on the main queue (so a host hears
// of it only while it pumps its main loop). The same changes reach
// observeChanges() callbacks at once, on the watcher's thread; the Door
// connection listens there, so it reconnects whether or not the host pumps
// the main loop. A watcher's report that leaves its family's status as it
// was (netlink talks about every address and link) is not a change.
#pragma once

#include <memory>
#include <mutex>

#include "CardServicesExport.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/Observable.h"
#include "platform/net/NetworkMonitor.h"

CARDSERVICES_API_BEGIN

struct sockaddr;

extern const char* const DAXONetworkReachabilityDidChangeNotification;  // "WDXReachabilityDidChangeNotification"

enum DAXONetworkStatus : long {
    DAXONetworkStatusNone = 0,
    DAXONetworkStatusWWAN = 1,
    DAXONetworkStatusWiFi = 2,
};

class DAXONetworkReachability : public std::enable_shared_from_this<DAXONetworkReachability> {
public:
    static std::shared_ptr<DAXONetworkReachability> reachabilityForInternetConnection();
    // Watchers given explicitly (either may be null: that family is unreachable).
    static std::shared_ptr<DAXONetworkReachability> create(std::shared_ptr<platform::NetworkMonitor> ipv4,
                                                           std::shared_ptr<platform::NetworkMonitor> ipv6);
    ~DAXONetworkReachability();

    // The single-family watchers, as the platform offers them.
    static std::shared_ptr<platform::NetworkMonitor> daxo_reachabilityForInternetConnectionIPv4Only();
    static std::shared_ptr<platform::NetworkMonitor> daxo_reachabilityForInternetConnectionIPv6Only();
    // A watcher for the family of a socket address (IPv4 or IPv6, any
    // address: the system's monitors watch the family as a whole); nullptr
    // for another family or a null address.
    static std::shared_ptr<platform::NetworkMonitor> daxo_reachabilityWithAddress(const struct sockaddr* address);

    bool isReachable() const;
    DAXONetworkStatus currentReachabilityStatus() const;
    void startNotifier();
    void stopNotifier();
    // Called on the watcher's thread after each change (between startNotifier
    // and stopNotifier), before the notification is posted.
    [[nodiscard]] platform::ObservationToken observeChanges(std::function<void()> callback);

    const std::shared_ptr<platform::NetworkMonitor>& reachabilityIPv4() const { return ipv4_; }
    const std::shared_ptr<platform::NetworkMonitor>& reachabilityIPv6() const { return ipv6_; }

private:
    DAXONetworkReachability(std::shared_ptr<platform::NetworkMonitor> ipv4,
                            std::shared_ptr<platform::NetworkMonitor> ipv6)
        : ipv4_(std::move(ipv4)), ipv6_(std::move(ipv6)) {}
    void familyDidChange(int family);

    std::shared_ptr<platform::NetworkMonitor> ipv4_;
    std::shared_ptr<platform::NetworkMonitor> ipv6_;
    platform::Mutex mutex_;
    int lastStatus_[2] CS_GUARDED_BY(mutex_) = {-1, -1};  // per family, as last seen
    platform::Observable<int> changes_{0};
};

CARDSERVICES_API_END
