// DAXONetworkReachability: one reachable flag and one status over an IPv4 and
// an IPv6 watcher, re-posting each change as
// "WDXReachabilityDidChangeNotification" on the main queue.
#pragma once

#include <memory>
#include <mutex>

#include "platform/net/NetworkMonitor.h"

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

    bool isReachable() const;
    DAXONetworkStatus currentReachabilityStatus() const;
    void startNotifier();
    void stopNotifier();

    const std::shared_ptr<platform::NetworkMonitor>& reachabilityIPv4() const { return ipv4_; }
    const std::shared_ptr<platform::NetworkMonitor>& reachabilityIPv6() const { return ipv6_; }

private:
    DAXONetworkReachability(std::shared_ptr<platform::NetworkMonitor> ipv4,
                            std::shared_ptr<platform::NetworkMonitor> ipv6)
        : ipv4_(std::move(ipv4)), ipv6_(std::move(ipv6)) {}
    void familyDidChange();

    std::shared_ptr<platform::NetworkMonitor> ipv4_;
    std::shared_ptr<platform::NetworkMonitor> ipv6_;
};
