#include "door/transport/DAXONetworkReachability.h"

#include "platform/dispatch/BindWeak.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/NotificationCenter.h"

const char* const DAXONetworkReachabilityDidChangeNotification = "WDXReachabilityDidChangeNotification";

std::shared_ptr<DAXONetworkReachability> DAXONetworkReachability::create(
    std::shared_ptr<platform::NetworkMonitor> ipv4, std::shared_ptr<platform::NetworkMonitor> ipv6) {
    return std::shared_ptr<DAXONetworkReachability>(new DAXONetworkReachability(std::move(ipv4), std::move(ipv6)));
}

std::shared_ptr<DAXONetworkReachability> DAXONetworkReachability::reachabilityForInternetConnection() {
    return create(daxo_reachabilityForInternetConnectionIPv4Only(), daxo_reachabilityForInternetConnectionIPv6Only());
}

std::shared_ptr<platform::NetworkMonitor> DAXONetworkReachability::daxo_reachabilityForInternetConnectionIPv4Only() {
    return platform::NetworkMonitor::systemMonitor(platform::AddressFamily::IPv4);
}

std::shared_ptr<platform::NetworkMonitor> DAXONetworkReachability::daxo_reachabilityForInternetConnectionIPv6Only() {
    return platform::NetworkMonitor::systemMonitor(platform::AddressFamily::IPv6);
}

DAXONetworkReachability::~DAXONetworkReachability() { stopNotifier(); }

bool DAXONetworkReachability::isReachable() const {
    if (ipv4_ && ipv4_->isReachable()) return true;
    return ipv6_ && ipv6_->isReachable();
}

DAXONetworkStatus DAXONetworkReachability::currentReachabilityStatus() const {
    auto s4 = ipv4_ ? ipv4_->status() : platform::NetworkMonitor::None;
    auto s6 = ipv6_ ? ipv6_->status() : platform::NetworkMonitor::None;
    if (s4 == platform::NetworkMonitor::LocalNetwork || s6 == platform::NetworkMonitor::LocalNetwork)
        return DAXONetworkStatusWiFi;
    if (s4 == platform::NetworkMonitor::Cellular || s6 == platform::NetworkMonitor::Cellular)
        return DAXONetworkStatusWWAN;
    return DAXONetworkStatusNone;
}

void DAXONetworkReachability::familyDidChange() {
    // The notification names this watcher as its object; it is posted only
    // while the watcher exists.
    platform::Queue::main()->async(platform::bindWeak(weak_from_this(), [](DAXONetworkReachability& self) {
        platform::NotificationCenter::defaultCenter().post(DAXONetworkReachabilityDidChangeNotification, &self);
    }));
}

void DAXONetworkReachability::startNotifier() {
    auto onChange = platform::bindWeak(weak_from_this(), [](DAXONetworkReachability& self) { self.familyDidChange(); });
    if (ipv4_) ipv4_->start(onChange);
    if (ipv6_) ipv6_->start(onChange);
}

void DAXONetworkReachability::stopNotifier() {
    if (ipv4_) ipv4_->stop();
    if (ipv6_) ipv6_->stop();
}
