// WDXReachabilityDetector: tells its delegate, on the delegate's queue,
// whenever the network is reachable after a change. It listens to the
// watcher's changes directly (not through the main queue), so a host that
// never pumps its main loop still hears that the network came back when it
// sets a delegate queue.
#pragma once

#include <memory>

#include "CardServicesExport.h"
#include "door/transport/DAXONetworkReachability.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/Queue.h"

CARDSERVICES_API_BEGIN

class WDXReachabilityDetector;

class WDXReachabilityDetectorDelegate {
public:
    virtual ~WDXReachabilityDetectorDelegate() = default;
    virtual void reachabilityDetectorDidBecomeReachable(WDXReachabilityDetector& detector) = 0;
};

class WDXReachabilityDetector : public std::enable_shared_from_this<WDXReachabilityDetector> {
public:
    static std::shared_ptr<WDXReachabilityDetector> create();
    static std::shared_ptr<WDXReachabilityDetector> create(std::shared_ptr<DAXONetworkReachability> reachability);
    ~WDXReachabilityDetector();

    const std::shared_ptr<DAXONetworkReachability>& reachability() const { return reachability_; }
    bool isReachable() const { return reachability_->isReachable(); }

    void setDelegate(std::weak_ptr<WDXReachabilityDetectorDelegate> delegate);
    // Where the delegate is called; the main queue when none is set.
    void setDelegateQueue(std::weak_ptr<platform::Queue> queue);

private:
    explicit WDXReachabilityDetector(std::shared_ptr<DAXONetworkReachability> reachability)
        : reachability_(std::move(reachability)) {}
    void start();
    void reachabilityDidChange();

    std::shared_ptr<DAXONetworkReachability> reachability_;
    platform::ObservationToken token_;
    mutable platform::Mutex mutex_;
    std::weak_ptr<WDXReachabilityDetectorDelegate> delegate_ CS_GUARDED_BY(mutex_);
    std::weak_ptr<platform::Queue> delegateQueue_ CS_GUARDED_BY(mutex_);
};

CARDSERVICES_API_END
