/*
 * Passes a change seen by the reachability watcher on to the delegate in two hops: the watcher's
 * callback posts a block to the delegate queue, and that block tests reachability and makes the
 * call. Both hops hold the detector weakly, so a waiting block does not keep it alive.
 */
#include "door/transport/WDXReachabilityDetector.h"

#include "foundation/WDXLog.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/BindWeak.h"

std::shared_ptr<WDXReachabilityDetector> WDXReachabilityDetector::create() {
    return create(DAXONetworkReachability::reachabilityForInternetConnection());
}

std::shared_ptr<WDXReachabilityDetector> WDXReachabilityDetector::create(
    std::shared_ptr<DAXONetworkReachability> reachability) {
    auto detector = std::shared_ptr<WDXReachabilityDetector>(new WDXReachabilityDetector(std::move(reachability)));
    // Not done in the constructor: weak_from_this is empty until a shared_ptr owns the object.
    detector->start();
    return detector;
}

void WDXReachabilityDetector::start() {
    // The change itself, not the main-queue notification: the delegate queue
    // hears of it even when nobody pumps the main loop.
    std::weak_ptr<WDXReachabilityDetector> weak = weak_from_this();
    token_ = reachability_->observeChanges([weak] {
        if (auto self = weak.lock()) self->reachabilityDidChange();
    });
    reachability_->startNotifier();
}

WDXReachabilityDetector::~WDXReachabilityDetector() {
    reachability_->stopNotifier();
    token_.reset();
}

void WDXReachabilityDetector::setDelegate(std::weak_ptr<WDXReachabilityDetectorDelegate> delegate) {
    platform::MutexLock lock(mutex_);
    delegate_ = std::move(delegate);
}

void WDXReachabilityDetector::setDelegateQueue(std::weak_ptr<platform::Queue> queue) {
    platform::MutexLock lock(mutex_);
    delegateQueue_ = std::move(queue);
}

void WDXReachabilityDetector::reachabilityDidChange() {
    std::shared_ptr<platform::Queue> queue;
    {
        platform::MutexLock lock(mutex_);
        queue = delegateQueue_.lock();
    }
    // Also reached when the queue that was set has since been destroyed.
    if (!queue) queue = platform::Queue::main();
    std::weak_ptr<WDXReachabilityDetector> weak = weak_from_this();
    queue->async([weak] {
        auto self = weak.lock();
        // Tested when the block runs, not when the change came: a loss and a return that both
        // precede it give two calls.
        if (!self || !self->isReachable()) return;
        WDXLogInfo("Network becomes reachable.");
        std::shared_ptr<WDXReachabilityDetectorDelegate> delegate;
        {
            // Released before the call, so the delegate may use setDelegate from inside it.
            platform::MutexLock lock(self->mutex_);
            delegate = self->delegate_.lock();
        }
        if (delegate) delegate->reachabilityDetectorDidBecomeReachable(*self);
    });
}
