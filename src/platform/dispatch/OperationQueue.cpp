#include "platform/dispatch/OperationQueue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

#include "platform/core/AssertionHandler.h"
#include "platform/core/ThreadAnnotations.h"

namespace platform {

struct OperationQueue::Impl {
    mutable platform::Mutex mutex;
    std::condition_variable workAvailable;
    std::condition_variable idle;
    std::deque<std::shared_ptr<Operation>> pending CS_GUARDED_BY(mutex);
    std::vector<std::shared_ptr<Operation>> running CS_GUARDED_BY(mutex);
    std::vector<std::thread> workers;
    int maxCount CS_GUARDED_BY(mutex) = kDefaultMaxConcurrentOperationCount;
    bool closing CS_GUARDED_BY(mutex) = false;
    std::string threadName;
    std::weak_ptr<Queue> weak;
    const Queue* identity = nullptr;

    std::size_t effectiveMax() const CS_REQUIRES(mutex) {
        if (maxCount > 0) return static_cast<std::size_t>(maxCount);
        return std::max(2u, std::thread::hardware_concurrency());
    }

    // Starts workers until every pending or running operation that may run
    // at once has one.
    void spawnWorkersIfNeeded(const std::shared_ptr<Impl>& self) CS_REQUIRES(mutex) {
        std::size_t wanted = std::min(effectiveMax(), pending.size() + running.size());
        while (workers.size() < wanted) {
            workers.emplace_back([self] { self->work(); });
        }
    }

    void work() {
        if (!threadName.empty()) pthread_setname_np(pthread_self(), threadName.c_str());
        CurrentScope scope(identity, weak);
        platform::UniqueLock lock(mutex);
        for (;;) {
            while (!((closing && pending.empty()) || (!pending.empty() && running.size() < effectiveMax())))
                lock.wait(workAvailable);
            if (pending.empty()) return;
            auto op = std::move(pending.front());
            pending.pop_front();
            running.push_back(op);
            lock.unlock();
            op->start();
            lock.lock();
            running.erase(std::find(running.begin(), running.end(), op));
            lock.unlock();
            op.reset();  // release the operation outside the lock
            lock.lock();
            workAvailable.notify_all();
            if (pending.empty() && running.empty()) idle.notify_all();
        }
    }
};

OperationQueue::OperationQueue(std::string name, std::shared_ptr<Clock> clock)
    : Queue(std::move(name), std::move(clock)), impl_(std::make_shared<Impl>()) {}

std::shared_ptr<OperationQueue> OperationQueue::create(std::string name, std::shared_ptr<Clock> clock) {
    std::shared_ptr<OperationQueue> queue(new OperationQueue(std::move(name), std::move(clock)));
    queue->impl_->threadName = queue->label().substr(0, 15);  // the kernel keeps 15 bytes
    queue->impl_->weak = queue;
    queue->impl_->identity = queue.get();
    return queue;
}

std::shared_ptr<OperationQueue> OperationQueue::makeSerial(std::string name, std::shared_ptr<Clock> clock) {
    auto queue = create(std::move(name), std::move(clock));
    queue->setMaxConcurrentOperationCount(1);
    return queue;
}

OperationQueue::~OperationQueue() {
    std::vector<std::thread> workers;
    {
        platform::MutexLock lock(impl_->mutex);
        impl_->closing = true;
        impl_->workAvailable.notify_all();
        workers.swap(impl_->workers);
    }
    auto me = std::this_thread::get_id();
    for (auto& worker : workers) {
        if (worker.get_id() == me) {
            worker.detach();
        } else {
            worker.join();
        }
    }
}

int OperationQueue::maxConcurrentOperationCount() const {
    platform::MutexLock lock(impl_->mutex);
    return impl_->maxCount;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    if (count != kDefaultMaxConcurrentOperationCount && count < 1) count = 1;
    platform::MutexLock lock(impl_->mutex);
    impl_->maxCount = count;
    impl_->spawnWorkersIfNeeded(impl_);
    impl_->workAvailable.notify_all();
}

bool OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
    if (!operation) return false;
    platform::MutexLock lock(impl_->mutex);
    if (impl_->closing || !operation->claim()) return false;
    impl_->pending.push_back(std::move(operation));
    impl_->spawnWorkersIfNeeded(impl_);
    impl_->workAvailable.notify_one();
    return true;
}

std::shared_ptr<Operation> OperationQueue::addOperation(std::function<void()> block) {
    if (!block) return nullptr;
    auto operation = std::make_shared<Operation>(std::move(block));
    return addOperation(operation) ? operation : nullptr;
}

void OperationQueue::cancelAllOperations() {
    std::deque<std::shared_ptr<Operation>> skipped;
    {
        platform::MutexLock lock(impl_->mutex);
        skipped.swap(impl_->pending);
        for (auto& op : impl_->running) op->cancel();
        if (impl_->running.empty()) impl_->idle.notify_all();
        impl_->workAvailable.notify_all();
    }
    for (auto& op : skipped) {
        op->cancel();
        op->start();  // finishes it without running
    }
}

std::size_t OperationQueue::operationCount() const {
    platform::MutexLock lock(impl_->mutex);
    return impl_->pending.size() + impl_->running.size();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    if (isCurrent()) {
        PLATFORM_ASSERT_FAILURE("waitUntilAllOperationsAreFinished called from an operation of the same queue");
        return;
    }
    platform::UniqueLock lock(impl_->mutex);
    while (!(impl_->pending.empty() && impl_->running.empty())) lock.wait(impl_->idle);
}

}  // namespace platform
