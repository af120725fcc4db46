// CallGuard: the gate between a callback and whoever may revoke it.
//
// A callback that can be cancelled from another thread (a delayed task, a
// timer, a notification observer) runs only inside enter()/exit(). Once
// revoke() has returned, no new call starts; calls already running on other
// threads have finished, except those on the revoking thread itself (a
// callback that cancels itself) and those whose thread is itself waiting in
// a revoke() (two callbacks that cancel each other), so revoking never
// deadlocks on the guard's own calls.
#pragma once

#include <thread>
#include <vector>
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

namespace platform {

class CallGuard {
public:
    CallGuard() = default;
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;

    // Starts a call; false once revoked (the call must then not run).
    bool enter();
    // Ends a call started by a successful enter() on the same thread.
    void exit();
    // Stops new calls and waits for the calls in progress (see above).
    void revoke();
    bool isRevoked() const;

    // enter()/exit() as a scope: `CallGuard::Scope s(guard); if (s) run();`
    class Scope {
    public:
        explicit Scope(CallGuard& guard) : guard_(guard), entered_(guard.enter()) {}
        ~Scope() {
            if (entered_) guard_.exit();
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        explicit operator bool() const { return entered_; }

    private:
        CallGuard& guard_;
        bool entered_;
    };

private:
    bool revoked_ = false;
    std::vector<std::thread::id> running_;  // one entry per call in progress
};

}  // namespace platform

CARDSERVICES_API_END
