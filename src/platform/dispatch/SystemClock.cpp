/*
 * Keeps scheduled work in a map sorted by due time and runs it on a single thread, one entry at a
 * time with the mutex released. schedule() and cancel() change the map under that mutex, and an
 * index from handle to due time lets cancel() rebuild the map key. The thread shares ownership of
 * the Impl, which therefore survives a clock destroyed from scheduled work.
 */
#include "platform/dispatch/SystemClock.h"
#include "platform/core/ThreadAnnotations.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include <pthread.h>

namespace platform {

struct SystemClock::Impl {
    using Key = std::pair<TimePoint, Handle>;

    platform::Mutex mutex;
    std::condition_variable changed;
    // Equal due times are ordered by handle, hence by scheduling order: of handles 3 and 4 due
    // together, 3 runs first.
    std::map<Key, Task> entries CS_GUARDED_BY(mutex);
    std::unordered_map<Handle, TimePoint> index CS_GUARDED_BY(mutex);
    Handle next CS_GUARDED_BY(mutex) = 1;
    bool stopping CS_GUARDED_BY(mutex) = false;
    std::thread thread;

    static void loop(const std::shared_ptr<Impl>& self) {
        pthread_setname_np(pthread_self(), "cs.clock");
        platform::UniqueLock lock(self->mutex);
        while (!self->stopping) {
            if (self->entries.empty()) {
                lock.wait(self->changed);
                continue;
            }
            auto it = self->entries.begin();
            if (it->first.first > std::chrono::steady_clock::now()) {
                // A copy: cancel() may free the entry while the wait has the lock released.
                const TimePoint due = it->first.first;
                lock.waitUntil(self->changed, due);
                continue;
            }
            Task fn = std::move(it->second);
            // Once the entry has left both maps, cancel() returns false for it, even while the
            // work is still running.
            self->index.erase(it->first.second);
            self->entries.erase(it);
            lock.unlock();
            fn();
            fn = nullptr;  // release what the work holds outside the lock
            lock.lock();
        }
    }
};

SystemClock::SystemClock() : impl_(std::make_shared<Impl>()) {}

SystemClock::~SystemClock() {
    platform::UniqueLock lock(impl_->mutex);
    impl_->stopping = true;
    impl_->changed.notify_all();
    auto thread = std::move(impl_->thread);
    // Takes the entries out so that they are destroyed after the unlock; what they hold may call
    // back into this clock.
    std::map<Impl::Key, Task> dropped;
    dropped.swap(impl_->entries);
    impl_->index.clear();
    lock.unlock();
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();  // the last owner let go from scheduled work; the loop ends after it
        } else {
            thread.join();
        }
    }
}

Clock::Now SystemClock::now() const { return Now{Date::now(), std::chrono::steady_clock::now()}; }

Clock::Handle SystemClock::schedule(TimePoint due, Task fn) {
    if (!fn) return 0;
    platform::MutexLock lock(impl_->mutex);
    if (impl_->stopping) return 0;
    Handle h = impl_->next++;
    // Only a new first entry needs a wake: with the thread asleep until 10, work due at 5 must
    // shorten the sleep, while work due at 20 is found on a later pass.
    bool earliest = impl_->entries.empty() || Impl::Key{due, h} < impl_->entries.begin()->first;
    impl_->entries.emplace(Impl::Key{due, h}, std::move(fn));
    impl_->index.emplace(h, due);
    if (!impl_->thread.joinable()) {
        impl_->thread = std::thread([self = impl_] { Impl::loop(self); });
    } else if (earliest) {
        impl_->changed.notify_all();
    }
    return h;
}

bool SystemClock::cancel(Handle handle) {
    // Declared outside the locked block, so the task is destroyed with the mutex released.
    Task dropped;
    {
        platform::MutexLock lock(impl_->mutex);
        auto it = impl_->index.find(handle);
        if (it == impl_->index.end()) return false;
        auto node = impl_->entries.extract(Impl::Key{it->second, handle});
        impl_->index.erase(it);
        if (node) dropped = std::move(node.mapped());
    }
    return true;
}

}  // namespace platform
