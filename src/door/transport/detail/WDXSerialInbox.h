// WDXSerialInbox: hands tasks to one serial queue in the order they are
// posted, with at most one queue operation waiting for them at a time.
//
// Every Door hand-off between threads (a caller's dispatch, a connection
// event, an answer, a callback) used to be one queue operation, and with the
// queue's thread asleep between them, one wake-up of that thread each. Tasks
// posted while an operation is already waiting join it: a burst of hand-offs
// costs one operation and one wake-up. The order of the tasks posted to one
// inbox is kept exactly; against operations added to the queue directly, a
// task may run in the inbox's operation that was added before them.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/Queue.h"

namespace wdx::detail {

class SerialInbox : public std::enable_shared_from_this<SerialInbox> {
public:
    using Task = std::function<void()>;

    // The queue is held weakly: the inbox does not keep it alive.
    static std::shared_ptr<SerialInbox> create(const std::shared_ptr<platform::Queue>& queue) {
        return std::make_shared<SerialInbox>(queue);
    }
    explicit SerialInbox(const std::shared_ptr<platform::Queue>& queue) : queue_(queue), identity_(queue.get()) {}

    bool isFor(const platform::Queue* queue) const { return identity_ == queue; }

    // Any thread. False when the queue is gone or no longer takes operations
    // (the task is then dropped, as the queue would have dropped it).
    bool post(Task task) {
        {
            platform::MutexLock lock(mutex_);
            tasks_.push_back(std::move(task));
            if (scheduled_) return true;
            scheduled_ = true;
        }
        auto queue = queue_.lock();
        if (queue && queue->async([self = shared_from_this()] { self->drain(); })) return true;
        platform::MutexLock lock(mutex_);
        scheduled_ = false;
        tasks_.clear();
        return false;
    }

private:
    // Runs the tasks posted so far; those posted meanwhile wait for the next
    // operation, which the first of them adds.
    void drain() {
        std::vector<Task> tasks;
        {
            platform::MutexLock lock(mutex_);
            tasks.swap(tasks_);
            scheduled_ = false;
        }
        for (auto& task : tasks) {
            task();
            task = nullptr;  // released in order, before the next task runs
        }
    }

    const std::weak_ptr<platform::Queue> queue_;
    const platform::Queue* const identity_;
    platform::Mutex mutex_;
    std::vector<Task> tasks_ CS_GUARDED_BY(mutex_);
    bool scheduled_ CS_GUARDED_BY(mutex_) = false;
};

}  // namespace wdx::detail
