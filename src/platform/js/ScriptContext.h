// ScriptContext: one JavaScript global context, in a context group of its
// own, on JavaScriptCore.
//
// It owns the engine handles (group, global context, native function
// objects) and releases each in one place. Values cross the boundary as
// platform::Value: strings, numbers, booleans, null, arrays and dictionaries
// map to their JavaScript forms, dates to Date objects, URLs to their text;
// bytes and model objects have no script form and arrive as undefined.
// Objects coming back are read through JSON (functions and undefined members
// drop out, cyclic ones read as nil).
//
// Limits: every entry into the engine (evaluate, call) runs under a time
// limit and a memory bound on the growth of the engine's own heap since the
// entry (what the engine's allocator holds; other threads' memory does not
// count). Where the engine runs without its own allocator (under a
// sanitizer, or with its debug heap asked for), it allocates from the
// system heap like everything else, and the bound counts the growth of the
// bytes in use there, other threads' included. Both are checked every 20 ms while a script runs; a script past
// either is terminated, and the entry reports which limit stopped it. A text
// result longer (in characters) than the bound is not read: the entry ends as
// stopped by the bound. One native operation (joining a text, growing an
// array) completes before the next check, so the heap can pass the bound by
// that operation's size plus what the script allocated since the last check.
//
// Threads: the engine may be entered from any thread, but a sequence of
// steps on shared globals must not interleave with another one. lock()
// gives the context's re-entrant lock; callers hold it around every such
// sequence. Native functions run on the entering thread, inside the lock.
// The lock holds the engine's own lock as well (where the engine exports
// it), so that the engine calls of a sequence do not each take and release
// it.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

namespace platform {

class ScriptContext {
public:
    // Why an entry ended without a value.
    enum class Stop {
        None,         // it returned, or threw an ordinary exception
        TimeLimit,    // terminated: ran past the time limit
        MemoryLimit,  // terminated: the engine's heap grew past the bound
    };

    // The outcome of one evaluate or call.
    struct Result {
        Value value;  // the result (nil when it threw or was stopped)
        bool threw = false;
        std::string exceptionText;  // the exception's text when it threw
        Stop stop = Stop::None;
    };

    // The arguments of one native call.
    class Arguments {
    public:
        std::size_t count() const;
        // The argument's text (the script's String() of it); nullopt when it
        // is missing, undefined or null.
        std::optional<std::string> stringAt(std::size_t i) const;
        // The argument as a Value (nil when missing or undefined).
        Value valueAt(std::size_t i) const;

    private:
        friend class ScriptContext;
        Arguments(const void* context, std::size_t count, const void* const* values)
            : context_(context), count_(count), values_(values) {}
        const void* context_;
        std::size_t count_;
        const void* const* values_;
    };

    // A native function; its result becomes the call's value (nil: undefined).
    using NativeFunction = std::function<Value(const Arguments&)>;
    // Receives the text of every exception that an entry ends with.
    using ExceptionHandler = std::function<void(const std::string& text)>;

    static constexpr double kDefaultTimeLimitSeconds = 3.0;
    static constexpr std::size_t kDefaultMemoryBoundBytes = std::size_t(256) << 20;

    static std::shared_ptr<ScriptContext> create();
    ~ScriptContext();
    ScriptContext(const ScriptContext&) = delete;
    ScriptContext& operator=(const ScriptContext&) = delete;

    // The re-entrant lock that keeps sequences of steps apart. Held by one
    // thread; released (engine first) when it goes.
    class Lock {
    public:
        Lock(Lock&& other) noexcept;
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        Lock& operator=(Lock&&) = delete;
        ~Lock();

    private:
        friend class ScriptContext;
        explicit Lock(ScriptContext& context);
        std::unique_lock<platform::RecursiveMutex> mutex_;
        // The engine's lock holder, when the engine exports one: one pointer
        // (room left for more).
        alignas(alignof(void*)) unsigned char engineHolder_[4 * sizeof(void*)];
        bool engineHeld_ = false;
    };
    Lock lock() { return Lock(*this); }

    // Limits of each entry from now on (seconds > 0, bytes > 0).
    void setLimits(double timeLimitSeconds, std::size_t memoryBoundBytes);
    double timeLimitSeconds() const;
    std::size_t memoryBoundBytes() const;
    // True when the memory bound counts the engine's own allocations only;
    // false when the engine allocates from the system heap (see above).
    static bool memoryBoundCountsEngineHeapOnly();

    void setExceptionHandler(ExceptionHandler handler);

    // Evaluates a script text; the source name shows in exception texts.
    Result evaluate(std::string_view script, std::string_view sourceName = {});
    // Calls the global function of that name with the arguments.
    Result callGlobalFunction(std::string_view name, const std::vector<Value>& arguments);

    // One argument of callReadingGlobal: a Value, a text, or a kept text.
    class Argument {
    public:
        Argument(const Value& value) : value_(&value) {}
        // A text (as a Value string would go in, without making the Value).
        static Argument text(std::string_view text) { return Argument(text, false); }
        // A text passed again and again (a template): the context keeps its
        // engine string (64 texts of up to 256 KiB, 4 MiB in all), so that a
        // later call with the same text passes the same string value,
        // neither converted again nor hashed again by the engine.
        static Argument keptText(std::string_view text) { return Argument(text, true); }
        // A data object passed again and again (the same Value, or a copy of
        // it, run by template after template): the context keeps the engine
        // text of the last one it converted (up to 1 MiB) with a copy of the
        // Value, so the same Value is not written out and converted again.
        // (A Value is immutable: while the copy holds its payload, the same
        // payload means the same contents.)
        static Argument keptValue(const Value& value) {
            Argument a(value);
            a.kept_ = true;
            return a;
        }

    private:
        friend class ScriptContext;
        Argument(std::string_view text, bool kept) : text_(text), kept_(kept) {}
        const Value* value_ = nullptr;
        std::string_view text_;
        bool kept_ = false;
    };

    // A function kept by the context (for a global that no script can
    // replace, so that calls skip the lookup); valid while the context lives.
    class Function {
    public:
        Function() = default;
        bool valid() const { return object_ != nullptr; }

    private:
        friend class ScriptContext;
        explicit Function(const void* object) : object_(object) {}
        const void* object_ = nullptr;
    };
    // The global function of that name, kept; invalid when it is not a function.
    Function globalFunction(std::string_view name);
    Result call(const Function& function, const std::vector<Value>& arguments);
    // Calls a kept function (at most 8 arguments) and reads the global of
    // that name right after it returned, in the same engine entry: as
    // call() followed by globalValue(). The global is read only when the
    // call returned a value (not when it threw or was stopped).
    struct CallAndGlobal {
        Result result;
        Value global;
    };
    CallAndGlobal callReadingGlobal(const Function& function, std::initializer_list<Argument> arguments,
                                    std::string_view globalName);
    // The global of that name as a Value (nil when undefined).
    Value globalValue(std::string_view name);
    // Sets a global to the script form of a Value.
    void setGlobalValue(std::string_view name, const Value& value);
    // Sets `object.name` (object a global that holds an object) to a native
    // function; false when the global is not an object.
    bool setNativeFunction(std::string_view objectName, std::string_view name, NativeFunction function);

    // Runs the engine's garbage collector.
    void collectGarbage();

private:
    struct Impl;
    struct Limits;
    // lock() as the analysis sees it: this class's own methods take the lock
    // through it (callers outside hold what lock() gives, which it cannot see).
    class CS_SCOPED_CAPABILITY Held {
    public:
        explicit Held(ScriptContext& context) CS_ACQUIRE(context.mutex_) : lock_(context.lock()) {}
        ~Held() CS_RELEASE() {}
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        Lock lock_;
    };

    ScriptContext();
    Result callFunction(const void* function, const std::vector<Value>& arguments, const void* entry)
        CS_REQUIRES(mutex_);
    platform::RecursiveMutex mutex_;
    // The limits are atomics, set and read without the lock (the engine's
    // checks read them while a script runs).
    std::unique_ptr<Limits> limits_;
    // The engine state: touched only with the lock held.
    std::unique_ptr<Impl> impl_ CS_PT_GUARDED_BY(mutex_);
};

}  // namespace platform

CARDSERVICES_API_END
