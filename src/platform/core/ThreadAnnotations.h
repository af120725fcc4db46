// Lock annotations that Clang's thread-safety analysis checks, the mutex and
// scoped-lock types they describe, and a small locked-value holder.
//
// A field written `int count_ CS_GUARDED_BY(mutex_);` may only be touched while
// `mutex_` is held; a method written `void step() CS_REQUIRES(mutex_);` may only
// be called with it held. Under Clang with -Wthread-safety the compiler checks
// both (scripts/check-thread-safety); under other compilers the annotations
// expand to nothing and the types behave as their std:: counterparts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

#if defined(__clang__)
#define CS_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define CS_THREAD_ANNOTATION(x)
#endif

#define CS_CAPABILITY(x) CS_THREAD_ANNOTATION(capability(x))
#define CS_SCOPED_CAPABILITY CS_THREAD_ANNOTATION(scoped_lockable)
#define CS_GUARDED_BY(x) CS_THREAD_ANNOTATION(guarded_by(x))
#define CS_PT_GUARDED_BY(x) CS_THREAD_ANNOTATION(pt_guarded_by(x))
#define CS_ACQUIRED_BEFORE(...) CS_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define CS_ACQUIRED_AFTER(...) CS_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define CS_REQUIRES(...) CS_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define CS_REQUIRES_SHARED(...) CS_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define CS_ACQUIRE(...) CS_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define CS_ACQUIRE_SHARED(...) CS_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define CS_RELEASE(...) CS_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define CS_RELEASE_SHARED(...) CS_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define CS_RELEASE_GENERIC(...) CS_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define CS_TRY_ACQUIRE(...) CS_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define CS_EXCLUDES(...) CS_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define CS_ASSERT_CAPABILITY(x) CS_THREAD_ANNOTATION(assert_capability(x))
#define CS_RETURN_CAPABILITY(x) CS_THREAD_ANNOTATION(lock_returned(x))
#define CS_NO_THREAD_SAFETY_ANALYSIS CS_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace platform {

// A std::mutex the analysis knows about. Lock it through MutexLock or
// UniqueLock rather than by hand.
class CS_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() CS_ACQUIRE() { mutex_.lock(); }
    void unlock() CS_RELEASE() { mutex_.unlock(); }
    bool try_lock() CS_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

    // Tells the analysis the caller holds the lock where it cannot see it
    // (a callback that a locked caller runs). Checks nothing at run time.
    void assertHeld() const CS_ASSERT_CAPABILITY(this) {}

private:
    friend class UniqueLock;
    std::mutex mutex_;
};

// A std::recursive_mutex the analysis knows about. The analysis does not
// model re-entry: a function that may run with the lock already held must
// not be marked CS_EXCLUDES.
class CS_CAPABILITY("mutex") RecursiveMutex {
public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void lock() CS_ACQUIRE() { mutex_.lock(); }
    void unlock() CS_RELEASE() { mutex_.unlock(); }
    void assertHeld() const CS_ASSERT_CAPABILITY(this) {}

private:
    std::recursive_mutex mutex_;
};

// A std::shared_mutex the analysis knows about: many readers or one writer.
class CS_CAPABILITY("mutex") SharedMutex {
public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void lock() CS_ACQUIRE() { mutex_.lock(); }
    void unlock() CS_RELEASE() { mutex_.unlock(); }
    void lock_shared() CS_ACQUIRE_SHARED() { mutex_.lock_shared(); }
    void unlock_shared() CS_RELEASE_SHARED() { mutex_.unlock_shared(); }

private:
    std::shared_mutex mutex_;
};

// Holds a lock for the scope it lives in (std::lock_guard).
template <typename M>
class CS_SCOPED_CAPABILITY BasicLock {
public:
    explicit BasicLock(M& mutex) CS_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~BasicLock() CS_RELEASE() { mutex_.unlock(); }
    BasicLock(const BasicLock&) = delete;
    BasicLock& operator=(const BasicLock&) = delete;

private:
    M& mutex_;
};

using MutexLock = BasicLock<Mutex>;
using RecursiveMutexLock = BasicLock<RecursiveMutex>;

// Holds a SharedMutex for reading for the scope it lives in.
class CS_SCOPED_CAPABILITY ReaderLock {
public:
    explicit ReaderLock(SharedMutex& mutex) CS_ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex_.lock_shared(); }
    ~ReaderLock() CS_RELEASE() { mutex_.unlock_shared(); }
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

private:
    SharedMutex& mutex_;
};

// A lock on a Mutex that can be let go and taken again inside its scope, and
// that waits on a std::condition_variable (std::unique_lock). Write waits as
// loops, `while (!ready_) lock.wait(changed_);`, so that the analysis sees the
// condition read under the lock.
class CS_SCOPED_CAPABILITY UniqueLock {
public:
    explicit UniqueLock(Mutex& mutex) CS_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    ~UniqueLock() CS_RELEASE() {}
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    void lock() CS_ACQUIRE() { lock_.lock(); }
    void unlock() CS_RELEASE() { lock_.unlock(); }

    void wait(std::condition_variable& condition) { condition.wait(lock_); }
    // False when the deadline passed first.
    template <typename ClockType, typename Duration>
    bool waitUntil(std::condition_variable& condition, const std::chrono::time_point<ClockType, Duration>& deadline) {
        return condition.wait_until(lock_, deadline) == std::cv_status::no_timeout;
    }
    // False when the time ran out first.
    template <typename Rep, typename Period>
    bool waitFor(std::condition_variable& condition, const std::chrono::duration<Rep, Period>& time) {
        return condition.wait_for(lock_, time) == std::cv_status::no_timeout;
    }

private:
    std::unique_lock<std::mutex> lock_;
};

// A value read and written under its own lock: the locked getter and setter
// pair in one place. `withLock` runs a function on the value with the lock
// held, for a read-modify-write or for reading several parts at once; the
// function must not call back into the same holder.
template <typename T>
class Synchronized {
public:
    Synchronized() = default;
    explicit Synchronized(T value) : value_(std::move(value)) {}
    Synchronized(const Synchronized&) = delete;
    Synchronized& operator=(const Synchronized&) = delete;

    T get() const CS_EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        return value_;
    }
    void set(T value) CS_EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        value_ = std::move(value);
    }
    // Stores `value` and returns what was there before.
    T exchange(T value) CS_EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        std::swap(value_, value);
        return value;
    }
    template <typename F>
    decltype(auto) withLock(F&& function) CS_EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        return std::forward<F>(function)(value_);
    }
    template <typename F>
    decltype(auto) withLock(F&& function) const CS_EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        return std::forward<F>(function)(static_cast<const T&>(value_));
    }

private:
    mutable Mutex mutex_;
    T value_ CS_GUARDED_BY(mutex_);
};

}  // namespace platform

CARDSERVICES_API_END
