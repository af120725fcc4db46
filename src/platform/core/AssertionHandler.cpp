/*
 * Keeps one process-wide failure handler behind a mutex and passes reports to it, or to the
 * default that prints to standard error when none is set. A recorder installs a lambda that
 * appends to a store both of them share, and puts the former handler back on destruction.
 * Recorders must end in reverse order of creation: ending the outer one first takes the inner one
 * out of use.
 */
#include "platform/core/AssertionHandler.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/core/ThreadAnnotations.h"

namespace platform {

namespace {
struct HandlerSlot {
    platform::Mutex mutex;
    std::shared_ptr<const AssertionHandler::Handler> handler CS_GUARDED_BY(mutex);
};

HandlerSlot& slot() {
    static auto* s = new HandlerSlot();  // never destroyed: reports may come during exit
    return *s;
}
}  // namespace

void AssertionHandler::handleFailure(const std::string& description, const char* function, const char* file, int line) {
    std::shared_ptr<const Handler> handler;
    {
        auto& s = slot();
        platform::MutexLock lock(s.mutex);
        // Only the pointer is copied under the lock. The call runs after it is released, so a
        // handler may itself report or call setHandler without deadlock, and one replaced
        // meanwhile lives until its call returns.
        handler = s.handler;
    }
    // Null names become empty text, because "%s" and the recorder's strings need a real pointer.
    if (handler) {
        (*handler)(description, function ? function : "", file ? file : "", line);
    } else {
        defaultHandler(description, function ? function : "", file ? file : "", line);
    }
}

AssertionHandler::Handler AssertionHandler::setHandler(Handler handler) {
    // An empty handler is stored as a null pointer, which handleFailure reads as the default.
    auto next = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
    std::shared_ptr<const Handler> previous;
    {
        auto& s = slot();
        platform::MutexLock lock(s.mutex);
        previous = std::exchange(s.handler, std::move(next));
    }
    return previous ? *previous : Handler();
}

void AssertionHandler::defaultHandler(const std::string& description, const char* function, const char* file,
                                      int line) {
    std::fprintf(stderr, "*** Assertion failure in %s, %s:%d\n*** %s\n", function, file, line, description.c_str());
#ifndef NDEBUG
    std::abort();
#endif
}

// The lambda owns a reference to the store, so a report already under way on another thread can
// still write after the recorder is gone.
ScopedAssertionRecorder::ScopedAssertionRecorder() : store_(std::make_shared<Store>()) {
    previous_ = AssertionHandler::setHandler(
        [store = store_](const std::string& description, const char* function, const char* file, int line) {
            platform::MutexLock lock(store->mutex);
            store->records.push_back(Record{description, function, file, line});
        });
}

ScopedAssertionRecorder::~ScopedAssertionRecorder() { AssertionHandler::setHandler(std::move(previous_)); }

std::vector<ScopedAssertionRecorder::Record> ScopedAssertionRecorder::records() const {
    platform::MutexLock lock(store_->mutex);
    return store_->records;
}

std::vector<std::string> ScopedAssertionRecorder::descriptions() const {
    platform::MutexLock lock(store_->mutex);
    std::vector<std::string> out;
    for (const auto& r : store_->records) out.push_back(r.description);
    return out;
}

std::size_t ScopedAssertionRecorder::count() const {
    platform::MutexLock lock(store_->mutex);
    return store_->records.size();
}

void ScopedAssertionRecorder::clear() {
    platform::MutexLock lock(store_->mutex);
    store_->records.clear();
}

}  // namespace platform
