/*
 * Holds the process-wide switch for main-thread checks, on by default only when CS_THREAD_CHECKS
 * is defined, and the failure path, which names the calling function on stderr and aborts.
 */
#include "platform/dispatch/detail/MainThreadCheck.h"

#include <cstdio>
#include <cstdlib>

#include "platform/dispatch/MainLoop.h"

namespace platform {

#if defined(CS_THREAD_CHECKS)
std::atomic<bool> detail::gMainThreadChecks{true};
#else
std::atomic<bool> detail::gMainThreadChecks{false};
#endif

// Relaxed order is enough because the flag publishes no other data.
void setMainThreadChecksEnabled(bool enabled) { detail::gMainThreadChecks.store(enabled, std::memory_order_relaxed); }

bool detail::isMainLoopThread() { return MainLoop::isMainThread(); }

void detail::mainThreadCheckFailed(const char* function) {
    std::fprintf(stderr, "Main thread check failed: %s called off the main-loop thread\n", function);
    std::fflush(stderr);
    std::abort();
}

}  // namespace platform
