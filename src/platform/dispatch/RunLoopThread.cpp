#include "platform/dispatch/RunLoopThread.h"

#include <pthread.h>

#include "platform/dispatch/TaskLoop.h"

namespace platform {

struct RunLoopThread::Impl {
    TaskLoop loop;
    std::thread thread;
};

RunLoopThread::RunLoopThread(std::string name, std::shared_ptr<Clock> clock)
    : Queue(std::move(name), std::move(clock)), impl_(std::make_shared<Impl>()) {}

std::shared_ptr<RunLoopThread> RunLoopThread::create(std::string name, std::shared_ptr<Clock> clock) {
    std::shared_ptr<RunLoopThread> thread(new RunLoopThread(std::move(name), std::move(clock)));
    std::string threadName = thread->label().substr(0, 15);  // the kernel keeps 15 bytes
    thread->impl_->thread = std::thread([impl = thread->impl_, weak = std::weak_ptr<Queue>(thread),
                                         identity = static_cast<const Queue*>(thread.get()), threadName] {
        if (!threadName.empty()) pthread_setname_np(pthread_self(), threadName.c_str());
        CurrentScope scope(identity, weak);
        impl->loop.runUntilClosed();
    });
    thread->threadId_ = thread->impl_->thread.get_id();
    return thread;
}

RunLoopThread::~RunLoopThread() {
    stop();
    if (!impl_->thread.joinable()) return;
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
        impl_->thread.detach();
    } else {
        impl_->thread.join();
    }
}

bool RunLoopThread::async(Task task) { return impl_->loop.post(std::move(task)); }

void RunLoopThread::stop() { impl_->loop.close(true); }

bool RunLoopThread::isRunning() const { return !impl_->loop.isClosed(); }

}  // namespace platform
