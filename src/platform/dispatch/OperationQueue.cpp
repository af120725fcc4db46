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

namespace {
// Operations a queue on an executor runs in one go before it lets the
// executor's other work (other queues, sockets) have a turn.
constexpr std::size_t kDrainBatch = 32;
}  // namespace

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
    // Set at creation only: the shared thread the queue runs on.
    std::shared_ptr<Executor> executor;
    // A drain is queued on the executor or running there.
    bool drainScheduled CS_GUARDED_BY(mutex) = false;

    std::size_t effectiveMax() const CS_REQUIRES(mutex) {
        if (executor) return 1;
        if (maxCount > 0) return static_cast<std::size_t>(maxCount);
        return std::max(2u, std::thread::hardware_concurrency());
    }

    // Starts workers until every pending or running operation that may run
    // at once has one.
    void spawnWorkersIfNeeded(const std::shared_ptr<Impl>& self) CS_REQUIRES(mutex) {
        if (executor) return;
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
            runFirst();
            workAvailable.notify_all();
        }
    }

    // Runs the first pending operation; the mutex is held before and after
    // (the caller's lock still owns it), and let go while the operation runs.
    void runFirst() CS_REQUIRES(mutex) {
        auto op = std::move(pending.front());
        pending.pop_front();
        running.push_back(op);
        mutex.unlock();
        op->start();
        mutex.lock();
        running.erase(std::find(running.begin(), running.end(), op));
        mutex.unlock();
        op.reset();  // release the operation outside the lock
        mutex.lock();
        if (pending.empty() && running.empty()) idle.notify_all();
    }

    // --- on an executor ---

    // True when the caller must hand a drain to the executor (none queued).
    bool needsDrain() CS_REQUIRES(mutex) {
        if (!executor || drainScheduled || pending.empty()) return false;
        drainScheduled = true;
        return true;
    }

    void postDrain(const std::shared_ptr<Impl>& self) {
        if (executor->execute([self] { self->drain(self); })) return;
        // The executor takes no more work: nothing would ever run these.
        std::deque<std::shared_ptr<Operation>> skipped;
        {
            platform::MutexLock lock(mutex);
            drainScheduled = false;
            skipped.swap(pending);
            if (running.empty()) idle.notify_all();
        }
        for (auto& op : skipped) {
            op->cancel();
            op->start();  // finishes it without running
        }
    }

    void drain(const std::shared_ptr<Impl>& self) {
        CurrentScope scope(identity, weak);
        platform::UniqueLock lock(mutex);
        // Operations run by a sync() on this thread meanwhile are gone from
        // the list already; only one drain is queued at a time.
        for (std::size_t n = 0; n < kDrainBatch && !pending.empty() && running.empty(); ++n) runFirst();
        drainScheduled = false;
        if (!needsDrain()) return;
        lock.unlock();
        postDrain(self);  // more to do: after the executor's other work
    }

    // On the executor's thread, with the queue not current: runs the
    // pending operations up to and including `until` (all of them without
    // it). False, running nothing, when an operation of the queue is in
    // progress further up this thread.
    bool runHere(const std::shared_ptr<Operation>& until) {
        CurrentScope scope(identity, weak);
        platform::UniqueLock lock(mutex);
        if (!running.empty()) return false;
        if (until) pending.push_back(until);
        while (!pending.empty()) {
            const bool last = pending.front() == until;
            runFirst();
            if (last) break;
        }
        return true;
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

std::shared_ptr<OperationQueue> OperationQueue::makeSerial(std::string name, std::shared_ptr<Clock> clock,
                                                           std::shared_ptr<Executor> executor) {
    auto queue = makeSerial(std::move(name), std::move(clock));
    queue->impl_->executor = std::move(executor);
    return queue;
}

const std::shared_ptr<Executor>& OperationQueue::executor() const { return impl_->executor; }

OperationQueue::~OperationQueue() {
    std::vector<std::thread> workers;
    {
        platform::MutexLock lock(impl_->mutex);
        impl_->closing = true;
        impl_->workAvailable.notify_all();
        workers.swap(impl_->workers);
    }
    if (impl_->executor) {
        // The queued drain holds what it needs and runs what is pending.
        if (impl_->executor->runsOnCurrentThread()) return;
        platform::UniqueLock lock(impl_->mutex);
        while (!(impl_->pending.empty() && impl_->running.empty())) lock.wait(impl_->idle);
        return;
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
    if (impl_->executor) return;  // serial on its executor, always
    platform::MutexLock lock(impl_->mutex);
    impl_->maxCount = count;
    impl_->spawnWorkersIfNeeded(impl_);
    impl_->workAvailable.notify_all();
}

bool OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
    if (!operation) return false;
    bool post = false;
    {
        platform::MutexLock lock(impl_->mutex);
        if (impl_->closing || !operation->claim()) return false;
        impl_->pending.push_back(std::move(operation));
        impl_->spawnWorkersIfNeeded(impl_);
        impl_->workAvailable.notify_one();
        post = impl_->needsDrain();
    }
    if (post) impl_->postDrain(impl_);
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
    if (impl_->executor && impl_->executor->runsOnCurrentThread()) {
        // Waiting would block the thread that runs the queue.
        if (!impl_->runHere(nullptr))
            PLATFORM_ASSERT_FAILURE("waitUntilAllOperationsAreFinished called while the queue's operation waits");
        return;
    }
    platform::UniqueLock lock(impl_->mutex);
    while (!(impl_->pending.empty() && impl_->running.empty())) lock.wait(impl_->idle);
}

bool OperationQueue::syncOnCallingThread(Task& task) {
    if (!impl_->executor || !impl_->executor->runsOnCurrentThread()) return false;
    auto operation = std::make_shared<Operation>([&task] { task(); });
    bool claimed = false;
    {
        platform::MutexLock lock(impl_->mutex);
        claimed = !impl_->closing && operation->claim();
    }
    if (!claimed) return false;  // sync() then reports the task as dropped
    if (impl_->runHere(operation)) return true;
    // An operation of this queue waits further up this thread: with a thread
    // of its own the queue would deadlock here. Said, and run at once.
    PLATFORM_ASSERT_FAILURE("sync onto a queue whose own operation waits on the same thread");
    operation->start();
    return true;
}

}  // namespace platform
