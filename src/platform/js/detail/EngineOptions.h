#pragma once

#include <cstdlib>
#include <mutex>

namespace platform::detail {

// JavaScriptCore stops a running script (our time and memory limits, through
// its watchdog) either by signalling the script's thread or by flags that the
// script's code polls. The signalling path now and then aborts the whole
// process inside the engine's own thread-stop request when the watchdog fires
// under load; the polling path sends no signal and has no such race. The
// engine reads its options from the environment once, when it is first
// initialised in the process, so the choice is put there before the first
// context or web view is made, unless the host has made it itself.
inline void preferPollingEngineTraps() {
    static std::once_flag once;
    std::call_once(once, [] { ::setenv("JSC_usePollingTraps", "true", /*overwrite=*/0); });
}

}  // namespace platform::detail
