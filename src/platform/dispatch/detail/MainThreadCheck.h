// Main-thread checks, in the manner of a sequence checker: views, view
// controllers and vizlets belong to the main-loop thread
// (MainLoop::isMainThread: the thread that last pumped the main loop, or the
// process's main thread before any pumping). Their entry points call
// CS_CHECK_MAIN_THREAD(); when the checks are on, a call from any other
// thread stops the process at once with a message naming the call, so a host
// that reaches them from a worker thread learns it at the faulty call rather
// than from a corrupted view tree later.
//
// The checks are on from the start in builds with CS_THREAD_CHECKS defined
// (debug and sanitizer builds) and off elsewhere, where each entry point
// costs one relaxed load. setMainThreadChecksEnabled turns them on or off
// for the process (the death tests turn them on in every build). The
// checks are the library's own: nothing here is exported to a host.
#pragma once

#include <atomic>

namespace platform {

namespace detail {
extern std::atomic<bool> gMainThreadChecks;
bool isMainLoopThread();
[[noreturn]] void mainThreadCheckFailed(const char* function);
}  // namespace detail

inline bool mainThreadChecksEnabled() { return detail::gMainThreadChecks.load(std::memory_order_relaxed); }
void setMainThreadChecksEnabled(bool enabled);

// Stops the process when the checks are on and the caller is not on the
// main-loop thread.
inline void checkMainThread(const char* function) {
    if (mainThreadChecksEnabled() && !detail::isMainLoopThread()) detail::mainThreadCheckFailed(function);
}

}  // namespace platform

#define CS_CHECK_MAIN_THREAD() ::platform::checkMainThread(__PRETTY_FUNCTION__)
