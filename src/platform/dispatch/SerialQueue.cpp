/*
 * Runs one thread over a TaskLoop that async() posts to and close() ends. The loop sits in an Impl
 * owned by both the queue and the thread, so it outlives a queue destroyed from inside one of its
 * own tasks.
 */
#include "platform/dispatch/SerialQueue.h"

#include <pthread.h>

#include "platform/dispatch/TaskLoop.h"

namespace platform {

struct SerialQueue::Impl {
    TaskLoop loop;
    std::thread thread;
};

SerialQueue::SerialQueue(std::string label, std::shared_ptr<Clock> clock)
    : Queue(std::move(label), std::move(clock)), impl_(std::make_shared<Impl>()) {}

std::shared_ptr<SerialQueue> SerialQueue::create(std::string label, std::shared_ptr<Clock> clock) {
    std::shared_ptr<SerialQueue> queue(new SerialQueue(std::move(label), std::move(clock)));
    startThread(queue);
    return queue;
}

void SerialQueue::startThread(const std::shared_ptr<SerialQueue>& queue) {
    std::string name = queue->label().substr(0, 15);  // the kernel keeps 15 bytes
    // The thread holds the queue weakly: a strong reference would keep it alive, and the
    // destructor that ends the loop would not run.
    queue->impl_->thread = std::thread([impl = queue->impl_, weak = std::weak_ptr<Queue>(queue),
                                        identity = static_cast<const Queue*>(queue.get()), name] {
        if (!name.empty()) pthread_setname_np(pthread_self(), name.c_str());
        CurrentScope scope(identity, weak);
        impl->loop.runUntilClosed();
    });
    queue->threadId_ = queue->impl_->thread.get_id();
}

SerialQueue::~SerialQueue() {
    // Must precede the join, which would otherwise wait on a loop still open for work; false keeps
    // the queued tasks.
    impl_->loop.close(false);
    if (!impl_->thread.joinable()) return;
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
        impl_->thread.detach();
    } else {
        impl_->thread.join();
    }
}

bool SerialQueue::async(Task task) { return impl_->loop.post(std::move(task)); }

void SerialQueue::close(bool dropPending) { impl_->loop.close(dropPending); }

bool SerialQueue::isClosed() const { return impl_->loop.isClosed(); }

}  // namespace platform
