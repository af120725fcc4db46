/*
 * Joins an IPv4 and an IPv6 monitor into one reachability state and reports changes.
 * startNotifier() records each family's status and then starts the monitors; their callbacks lead
 * to familyDidChange(), which drops reports without a change, then informs the observers and last
 * queues the notification. The queries ask the monitors directly, so they work without the
 * notifier. The mutex guards just the last seen statuses.
 */
#include "door/transport/DAXONetworkReachability.h"

#include <sys/socket.h>

#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/BindWeak.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/NotificationCenter.h"

const char* const DAXONetworkReachabilityDidChangeNotification = "WDXReachabilityDidChangeNotification";

std::shared_ptr<DAXONetworkReachability> DAXONetworkReachability::create(
    std::shared_ptr<platform::NetworkMonitor> ipv4, std::shared_ptr<platform::NetworkMonitor> ipv6) {
    // The constructor is private, so std::make_shared cannot reach it. The object must be owned by
    // a shared_ptr, or weak_from_this() would be empty and the callbacks would do nothing.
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

std::shared_ptr<platform::NetworkMonitor> DAXONetworkReachability::daxo_reachabilityWithAddress(
    const struct sockaddr* address) {
    if (!address) return nullptr;
    if (address->sa_family == AF_INET) return platform::NetworkMonitor::systemMonitor(platform::AddressFamily::IPv4);
    if (address->sa_family == AF_INET6) return platform::NetworkMonitor::systemMonitor(platform::AddressFamily::IPv6);
    return nullptr;
}

// The monitors are shared and may outlive this object, so they are stopped here.
DAXONetworkReachability::~DAXONetworkReachability() { stopNotifier(); }

bool DAXONetworkReachability::isReachable() const {
    if (ipv4_ && ipv4_->isReachable()) return true;
    return ipv6_ && ipv6_->isReachable();
}

DAXONetworkStatus DAXONetworkReachability::currentReachabilityStatus() const {
    auto s4 = ipv4_ ? ipv4_->status() : platform::NetworkMonitor::None;
    auto s6 = ipv6_ ? ipv6_->status() : platform::NetworkMonitor::None;
    // The local network wins over cellular whichever family has it: IPv4 on Cellular with IPv6 on
    // LocalNetwork gives WiFi. A missing monitor counts as None.
    if (s4 == platform::NetworkMonitor::LocalNetwork || s6 == platform::NetworkMonitor::LocalNetwork)
        return DAXONetworkStatusWiFi;
    if (s4 == platform::NetworkMonitor::Cellular || s6 == platform::NetworkMonitor::Cellular)
        return DAXONetworkStatusWWAN;
    return DAXONetworkStatusNone;
}

void DAXONetworkReachability::familyDidChange(int family) {
    // Family 0 is IPv4 and 1 is IPv6, matching the indexes of lastStatus_.
    const auto& monitor = family == 0 ? ipv4_ : ipv6_;
    int status = monitor ? static_cast<int>(monitor->status()) : 0;
    int changeCount = 0;
    {
        // Comparing and storing form one step under the lock, which is released before the
        // observers run, so a callback may call startNotifier() without waiting on its own
        // thread's lock.
        platform::MutexLock lock(mutex_);
        if (lastStatus_[family] == status) return;
        lastStatus_[family] = status;
    }
    changeCount = changes_.get() + 1;
    changes_.set(changeCount);
    // The notification names this watcher as its object; it is posted only
    // while the watcher exists.
    platform::Queue::main()->async(platform::bindWeak(weak_from_this(), [](DAXONetworkReachability& self) {
        platform::NotificationCenter::defaultCenter().post(DAXONetworkReachabilityDidChangeNotification, &self);
    }));
}

platform::ObservationToken DAXONetworkReachability::observeChanges(std::function<void()> callback) {
    return changes_.observe([callback = std::move(callback)](int) { callback(); });
}

void DAXONetworkReachability::startNotifier() {
    // The monitors belong to this object, so a strong reference in their callbacks would form a
    // cycle and keep it alive.
    std::weak_ptr<DAXONetworkReachability> weak = weak_from_this();
    {
        // Changes are measured from the status at the start.
        platform::MutexLock lock(mutex_);
        // Done before the monitors start, because their callbacks compare against these values. A
        // restart takes them afresh instead of using those left from the earlier run.
        lastStatus_[0] = ipv4_ ? static_cast<int>(ipv4_->status()) : 0;
        lastStatus_[1] = ipv6_ ? static_cast<int>(ipv6_->status()) : 0;
    }
    if (ipv4_)
        ipv4_->start([weak] {
            if (auto self = weak.lock()) self->familyDidChange(0);
        });
    if (ipv6_)
        ipv6_->start([weak] {
            if (auto self = weak.lock()) self->familyDidChange(1);
        });
}

void DAXONetworkReachability::stopNotifier() {
    // Observers stay registered and the last statuses stay stored; only the monitors' reports end.
    if (ipv4_) ipv4_->stop();
    if (ipv6_) ipv6_->stop();
}
