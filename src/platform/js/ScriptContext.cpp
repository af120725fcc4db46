#include "platform/js/ScriptContext.h"

#include <JavaScriptCore/JavaScript.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <unordered_map>

#include "platform/core/JSON.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/UTF8.h"
#include "platform/js/detail/EngineOptions.h"

// The execution time limit of a context group: exported by JavaScriptCore
// but not declared in the headers it installs. Declared here only.
extern "C" {
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void* context);
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   JSShouldTerminateCallback callback, void* context);
JS_EXPORT void JSContextGroupClearExecutionTimeLimit(JSContextGroupRef group);
}

namespace platform {

namespace {

// How often a running script is checked against the limits.
constexpr double kCheckIntervalSeconds = 0.02;

// Owns one engine string.
class JSText {
public:
    explicit JSText(JSStringRef s) : s_(s) {}
    explicit JSText(std::string_view utf8) : s_(create(utf8)) {}
    // A text that already ends in NUL is handed over without a copy.
    explicit JSText(const std::string& utf8) : s_(create(utf8)) {}
    ~JSText() {
        if (s_) JSStringRelease(s_);
    }
    JSText(const JSText&) = delete;
    JSText& operator=(const JSText&) = delete;
    JSStringRef get() const { return s_; }

    // UTF-8 to UTF-16; a byte that starts no well-formed sequence becomes
    // U+FFFD. Well-formed text without NUL goes to the engine as it is (it
    // keeps Latin-1 text in one byte per character).
    static JSStringRef create(const std::string& s) {
        if (s.find('\0') == std::string::npos && isValidUTF8(s)) return JSStringCreateWithUTF8CString(s.c_str());
        return createConverted(s);
    }
    static JSStringRef create(std::string_view s) {
        if (s.find('\0') == std::string_view::npos && isValidUTF8(s))
            return JSStringCreateWithUTF8CString(std::string(s).c_str());
        return createConverted(s);
    }
    static JSStringRef createConverted(std::string_view s) {
        std::u16string out;
        out.reserve(s.size());
        for (std::size_t i = 0; i < s.size();) {
            const std::size_t n = utf8SequenceLength(s, i);
            if (n == 0) {
                out.push_back(u'\uFFFD');
                ++i;
                continue;
            }
            const auto b = [&](std::size_t k) {
                return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k]));
            };
            std::uint32_t cp = 0;
            switch (n) {
                case 1:
                    cp = b(0);
                    break;
                case 2:
                    cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
                    break;
                case 3:
                    cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
                    break;
                default:
                    cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
            }
            if (cp >= 0x10000) {
                cp -= 0x10000;
                out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
                out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
            } else {
                out.push_back(static_cast<char16_t>(cp));
            }
            i += n;
        }
        return JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(out.data()), out.size());
    }

    // UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
    static std::string utf8(JSStringRef s) {
        // The engine's own conversion, kept when it converted every code unit
        // (it stops at an unpaired surrogate). It writes into a buffer of
        // this thread's (the largest case, three bytes a unit, is rarely
        // used), so the text costs one allocation of its own size.
        const std::size_t units = JSStringGetLength(s);
        const std::size_t capacity = JSStringGetMaximumUTF8CStringSize(s);
        thread_local std::unique_ptr<char[]> buffer;
        thread_local std::size_t bufferSize = 0;
        constexpr std::size_t kKeptBufferSize = std::size_t(256) << 10;
        std::unique_ptr<char[]> once;
        char* target = nullptr;
        if (capacity <= kKeptBufferSize) {
            if (bufferSize < capacity) {
                bufferSize = std::max<std::size_t>(capacity, 4096);
                buffer = std::make_unique_for_overwrite<char[]>(bufferSize);
            }
            target = buffer.get();
        } else {
            once = std::make_unique_for_overwrite<char[]>(capacity);
            target = once.get();
        }
        const std::size_t written = JSStringGetUTF8CString(s, target, capacity);
        std::string_view fast(target, written > 0 ? written - 1 : 0);
        if (utf16Length(fast) == units) return std::string(fast);
        const JSChar* p = JSStringGetCharactersPtr(s);
        const std::size_t n = units;
        std::string out;
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t c = p[i];
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
                ++i;
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                c = 0xFFFD;
            }
            appendUTF8(out, c);
        }
        return out;
    }

private:
    // The UTF-16 length of well-formed UTF-8 text.
    static std::size_t utf16Length(std::string_view s) {
        std::size_t n = 0;
        // ASCII eight bytes at a time: one unit each.
        std::size_t i = 0;
        for (; i + 8 <= s.size(); i += 8) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            if (word & 0x8080808080808080ull) break;
            n += 8;
        }
        s.remove_prefix(i);
        for (unsigned char c : s) {
            if ((c & 0xC0) != 0x80) ++n;
            if (c >= 0xF0) ++n;
        }
        return n;
    }

    JSStringRef s_;
};

// The resident set size of the process in bytes, read from an open
// /proc/self/statm (0 when it cannot be read).
std::size_t residentBytes(int fd) {
    if (fd < 0) return 0;
    char buf[128];
    const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return 0;
    buf[n] = '\0';
    unsigned long long size = 0, resident = 0;
    if (std::sscanf(buf, "%llu %llu", &size, &resident) != 2) return 0;
    static const long page = sysconf(_SC_PAGESIZE);
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(page > 0 ? page : 4096);
}

// The engine's own heap. JavaScriptCore allocates everything it keeps (its
// collected heap, strings, array storage, compiled code) through its own
// allocator, which the rest of the process does not use; that allocator
// exports, though no header declares them, the bytes of address space it has
// taken from the system and a count of the free bytes inside it. Their
// difference is what the engine holds. The count walks the allocator's heaps
// (well under a millisecond), so it is read only by the periodic check; the
// address-space figure is one load and is read at every entry.
//
// The engine turns its allocator off and allocates through the system heap
// (malloc) when the process runs under a sanitizer or with the engine's
// debug-heap setting in the environment; its allocator figures then stand
// still however much the engine allocates. The allocator's own switch
// (bmalloc::api::isEnabled, exported, undeclared) tells; the bound then
// counts the bytes the system heap has handed out (the sanitizer's count
// where one runs, else glibc's), which includes other threads' allocations.
//
// Looked up at run time: an engine that has none of these symbols (or
// renames them) leaves the bound on the process's resident memory.
struct EngineHeap {
    enum class Source { EngineAllocator, SystemHeap, Resident };
    Source source = Source::Resident;
    const std::size_t* reservedBytes = nullptr;
    std::size_t (*freeBytes)(int lockHoldMode) = nullptr;  // 0: the allocator's lock is not held
    std::size_t (*sanitizerAllocatedBytes)() = nullptr;

    static const EngineHeap& get() {
        static const EngineHeap heap = [] {
            EngineHeap h;
            // bool bmalloc::api::isEnabled(bmalloc::HeapKind); HeapKind::Primary is 0.
            auto* allocatorEnabled = reinterpret_cast<bool (*)(unsigned char)>(
                dlsym(RTLD_DEFAULT, "_ZN7bmalloc3api9isEnabledENS_8HeapKindE"));
            if (allocatorEnabled && !allocatorEnabled(0)) {
                h.source = Source::SystemHeap;
                h.sanitizerAllocatedBytes =
                    reinterpret_cast<std::size_t (*)()>(dlsym(RTLD_DEFAULT, "__sanitizer_get_current_allocated_bytes"));
                return h;
            }
            h.reservedBytes =
                static_cast<const std::size_t*>(dlsym(RTLD_DEFAULT, "pas_page_malloc_num_allocated_bytes"));
            h.freeBytes =
                reinterpret_cast<std::size_t (*)(int)>(dlsym(RTLD_DEFAULT, "pas_all_heaps_get_num_free_bytes"));
            if (h.reservedBytes && h.freeBytes)
                h.source = Source::EngineAllocator;
            else
                h = EngineHeap();
            return h;
        }();
        return heap;
    }
    std::size_t reserved() const { return __atomic_load_n(reservedBytes, __ATOMIC_RELAXED); }
    std::size_t used() const {
        const std::size_t r = reserved();
        const std::size_t f = freeBytes(0);
        return r > f ? r - f : 0;
    }
    // Bytes in use in the system heap (SystemHeap only).
    std::size_t systemHeapUsed() const {
        if (sanitizerAllocatedBytes) return sanitizerAllocatedBytes();
        const struct mallinfo2 info = mallinfo2();
        return info.uordblks + info.hblkhd;
    }
};

// The engine's lock. Every engine call takes it and lets it go again, and
// letting it go does work of its own (the microtask queue, the collector's
// access); a sequence of calls made while it is already held only counts
// re-entries. The engine exports its lock holder (a class of one pointer,
// its constructor and destructor, undeclared in the headers it installs);
// looked up at run time, and without it each call takes the lock itself.
struct EngineLockHolder {
    void (*construct)(void* holder, void* globalObject) = nullptr;
    void (*destruct)(void* holder) = nullptr;

    static const EngineLockHolder& get() {
        static const EngineLockHolder holder = [] {
            EngineLockHolder h;
            // JSC::JSLockHolder::JSLockHolder(JSC::JSGlobalObject*), ~JSLockHolder().
            h.construct = reinterpret_cast<void (*)(void*, void*)>(
                dlsym(RTLD_DEFAULT, "_ZN3JSC12JSLockHolderC1EPNS_14JSGlobalObjectE"));
            h.destruct = reinterpret_cast<void (*)(void*)>(dlsym(RTLD_DEFAULT, "_ZN3JSC12JSLockHolderD1Ev"));
            if (!h.construct || !h.destruct) h = EngineLockHolder();
            return h;
        }();
        return holder;
    }
    bool available() const { return construct != nullptr; }
};

std::string exceptionText(JSContextRef ctx, JSValueRef exception) {
    JSValueRef nested = nullptr;
    JSStringRef s = JSValueToStringCopy(ctx, exception, &nested);
    if (!s) return "(exception without text)";
    JSText text(s);
    return JSText::utf8(s);
}

}  // namespace

struct ScriptContext::Limits {
    std::atomic<double> timeLimit{kDefaultTimeLimitSeconds};
    std::atomic<std::size_t> memoryBound{kDefaultMemoryBoundBytes};
};

struct ScriptContext::Impl {
    JSContextGroupRef group = nullptr;
    JSGlobalContextRef ctx = nullptr;
    JSClassRef nativeClass = nullptr;
    // Defines one own, enumerable property; used for keys that a plain
    // assignment would treat specially ("__proto__").
    JSObjectRef defineOwn = nullptr;
    // Object.prototype, to tell plain objects (kept from the collector).
    JSObjectRef objectPrototype = nullptr;
    JSStringRef lengthName = nullptr;
    JSStringRef toJSONName = nullptr;
    // Functions handed out by globalFunction (kept from the collector).
    std::vector<JSObjectRef> keptFunctions;
    // Engine strings of the global names asked for (a few fixed names).
    std::unordered_map<std::string, JSStringRef> names;
    JSStringRef nameOf(std::string_view name) {
        auto it = names.find(std::string(name));
        if (it != names.end()) return it->second;
        if (names.size() >= 64) {
            for (auto& [key, value] : names) JSStringRelease(value);
            names.clear();
        }
        return names.emplace(std::string(name), JSText::create(name)).first->second;
    }
    ExceptionHandler exceptionHandler;

    // Engine strings of texts passed again and again (template texts), kept
    // from the collector: up to 64 texts of up to 256 KiB each, and 4 MiB in
    // all (all dropped when the next one would pass either). A longer text
    // is converted on every call.
    struct KeptText {
        std::string text;
        JSValueRef value;
    };
    static constexpr std::size_t kMaxKeptTexts = 64;
    static constexpr std::size_t kMaxKeptTextBytes = std::size_t(256) << 10;
    static constexpr std::size_t kMaxKeptTextsBytes = std::size_t(4) << 20;
    std::vector<KeptText> keptTexts;
    std::size_t keptTextsBytes = 0;
    JSValueRef keptText(std::string_view text) {
        for (const KeptText& k : keptTexts)
            if (k.text.size() == text.size() && std::memcmp(k.text.data(), text.data(), text.size()) == 0)
                return k.value;
        if (text.size() > kMaxKeptTextBytes) return JSValueMakeString(ctx, JSText(text).get());
        if (keptTexts.size() >= kMaxKeptTexts || keptTextsBytes + text.size() > kMaxKeptTextsBytes) {
            for (const KeptText& k : keptTexts) JSValueUnprotect(ctx, k.value);
            keptTexts.clear();
            keptTextsBytes = 0;
        }
        JSValueRef value = JSValueMakeString(ctx, JSText(text).get());
        JSValueProtect(ctx, value);
        keptTexts.push_back({std::string(text), value});
        keptTextsBytes += text.size();
        return value;
    }

    // The engine text of the last data object passed as a kept Value, with
    // a copy of the Value (which keeps its payload from being changed or
    // reused while the text is kept).
    static constexpr std::size_t kMaxKeptValueText = std::size_t(1) << 20;
    Value keptValue;
    JSStringRef keptValueText = nullptr;
    static const void* payloadOf(const Value& v) {
        if (const Dictionary* d = v.asDictionary()) return d;
        if (const Array* a = v.asArray()) return a;
        return nullptr;
    }
    // The script form of a Value passed as kept: collections are read from
    // their JSON text, kept for the next call with the same Value.
    JSValueRef keptValueToJS(const Value& v) {
        const void* payload = payloadOf(v);
        if (!payload || v.count() == 0) return toJS(ctx, v, this);
        if (!keptValueText || payloadOf(keptValue) != payload) {
            std::optional<std::string> text = json::write(v);
            if (!text || text->size() > kMaxKeptValueText) return toJS(ctx, v, this);
            if (keptValueText) JSStringRelease(keptValueText);
            // The writer's text is well-formed UTF-8 without NUL.
            keptValueText = JSStringCreateWithUTF8CString(text->c_str());
            keptValue = v;
        }
        if (JSValueRef parsed = JSValueMakeFromJSONString(ctx, keptValueText)) return parsed;
        return toJS(ctx, v, this);
    }

    // Calls a function and reads a global right after it, in one entry
    // (made once, before any other script runs, so that the built-ins it
    // keeps are the engine's own). Its answer is the call's value itself
    // when that is a text no longer than the given number of characters
    // and the global is an object that reads as an empty dictionary (a
    // plain object without toJSON and without enumerable keys); otherwise
    // the pair marker, with the value and the global in its members. An
    // argument that is the empty-dictionary marker becomes a new empty
    // object. Neither marker is reachable from scripts.
    JSObjectRef readingCall = nullptr;
    JSObjectRef emptyDictionaryMarker = nullptr;
    JSObjectRef pairMarker = nullptr;
    JSStringRef pairValueName = nullptr;
    JSStringRef pairGlobalName = nullptr;
    static constexpr std::size_t kMaxReadingCallArguments = 8;
    static constexpr const char* kReadingCallScript = R"JS((function () {
  var getPrototypeOf = Object.getPrototypeOf, objectPrototype = Object.prototype;
  var global = globalThis;
  // No own enumerable key (for-in also sees inherited ones: a plain object
  // with one of those is read through JSON, which decides).
  var noEnumerableKey = function (o) { for (var k in o) return false; return true; };
  var emptyDictionary = {}, pair = {value: undefined, global: undefined};
  var made = function (a) { return a === emptyDictionary ? {} : a; };
  var call = function (fn, name, maxLength, n, a0, a1, a2, a3, a4, a5, a6, a7) {
    var r;
    switch (n) {
      case 0: r = fn(); break;
      case 1: r = fn(made(a0)); break;
      case 2: r = fn(made(a0), made(a1)); break;
      case 3: r = fn(made(a0), made(a1), made(a2)); break;
      case 4: r = fn(made(a0), made(a1), made(a2), made(a3)); break;
      case 5: r = fn(made(a0), made(a1), made(a2), made(a3), made(a4)); break;
      case 6: r = fn(made(a0), made(a1), made(a2), made(a3), made(a4), made(a5)); break;
      case 7: r = fn(made(a0), made(a1), made(a2), made(a3), made(a4), made(a5), made(a6)); break;
      default: r = fn(made(a0), made(a1), made(a2), made(a3), made(a4), made(a5), made(a6), made(a7));
    }
    var g = global[name];
    if (typeof r === 'string' && r.length <= maxLength && typeof g === 'object' && g !== null &&
        getPrototypeOf(g) === objectPrototype && typeof g.toJSON !== 'function' && noEnumerableKey(g))
      return r;
    pair.value = r;
    pair.global = g;
    return pair;
  };
  return [call, emptyDictionary, pair];
})())JS";

    // Numbers are immediate values on a 64-bit engine (no cell, nothing to
    // keep from the collector), so their engine values can be kept; the
    // argument counts and the memory bound of the reading call.
    static constexpr bool kImmediateNumbers = sizeof(void*) == 8;
    JSValueRef argumentCounts[kMaxReadingCallArguments + 1] = {};
    double boundNumber = -1;
    JSValueRef boundValue = nullptr;
    JSValueRef memoryBoundValue() {
        const double bound = static_cast<double>(limits->memoryBound.load());
        if (!kImmediateNumbers) return JSValueMakeNumber(ctx, bound);
        if (bound != boundNumber || !boundValue) {
            boundValue = JSValueMakeNumber(ctx, bound);
            boundNumber = bound;
        }
        return boundValue;
    }
    JSValueRef argumentCount(std::size_t n) {
        if (!kImmediateNumbers) return JSValueMakeNumber(ctx, static_cast<double>(n));
        if (!argumentCounts[n]) argumentCounts[n] = JSValueMakeNumber(ctx, static_cast<double>(n));
        return argumentCounts[n];
    }

    const Limits* limits = nullptr;  // the context's

    // The outermost entry in progress (guarded by the context's lock; the
    // time-limit callback runs on the entering thread).
    int entryDepth = 0;
    std::chrono::steady_clock::time_point entryStart;
    Stop stop = Stop::None;
    int statmFd = -1;
    // The engine heap at the entry: its address space then, and, from the
    // first check on, the bytes held at the first check and the address space
    // added before it (the growth that the first check cannot see otherwise).
    std::size_t entryReserved = 0;
    bool heapBaselineTaken = false;
    std::size_t firstCheckUsed = 0;
    std::size_t growthBeforeFirstCheck = 0;
    std::size_t entryResident = 0;
    std::size_t entrySystemHeap = 0;

    // How far the engine's heap grew since the outermost entry.
    std::size_t heapGrowth() {
        const EngineHeap& heap = EngineHeap::get();
        if (heap.source == EngineHeap::Source::Resident) {
            const std::size_t resident = residentBytes(statmFd);
            return resident > entryResident ? resident - entryResident : 0;
        }
        if (heap.source == EngineHeap::Source::SystemHeap) {
            const std::size_t used = heap.systemHeapUsed();
            return used > entrySystemHeap ? used - entrySystemHeap : 0;
        }
        const std::size_t used = heap.used();
        if (!heapBaselineTaken) {
            heapBaselineTaken = true;
            firstCheckUsed = used;
            const std::size_t reserved = heap.reserved();
            growthBeforeFirstCheck = reserved > entryReserved ? reserved - entryReserved : 0;
        }
        return growthBeforeFirstCheck + (used > firstCheckUsed ? used - firstCheckUsed : 0);
    }

    // Called by the engine every check interval while a script runs (the
    // engine times each entry; the callback fires once per arming, so it
    // arms the next check when it lets the script go on).
    static bool shouldTerminate(JSContextRef, void* context) {
        auto* self = static_cast<Impl*>(context);
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - self->entryStart).count();
        if (elapsed >= self->limits->timeLimit.load()) {
            self->stop = Stop::TimeLimit;
            return true;
        }
        if (self->heapGrowth() > self->limits->memoryBound.load()) {
            self->stop = Stop::MemoryLimit;
            return true;
        }
        JSContextGroupSetExecutionTimeLimit(self->group, kCheckIntervalSeconds, &Impl::shouldTerminate, self);
        return false;
    }

    // Marks one entry into the engine; the outermost starts the clock and
    // notes the heap.
    struct Entry {
        explicit Entry(Impl& impl) : impl(impl) {
            if (impl.entryDepth++ == 0) {
                impl.stop = Stop::None;
                impl.entryStart = std::chrono::steady_clock::now();
                impl.heapBaselineTaken = false;
                const EngineHeap& heap = EngineHeap::get();
                switch (heap.source) {
                    case EngineHeap::Source::EngineAllocator:
                        impl.entryReserved = heap.reserved();
                        break;
                    case EngineHeap::Source::SystemHeap:
                        impl.entrySystemHeap = heap.systemHeapUsed();
                        break;
                    case EngineHeap::Source::Resident:
                        impl.entryResident = residentBytes(impl.statmFd);
                        break;
                }
            }
        }
        ~Entry() { --impl.entryDepth; }
        bool outermost() const { return impl.entryDepth == 1; }
        Impl& impl;
    };

    static void finalizeNative(JSObjectRef object) { delete static_cast<NativeFunction*>(JSObjectGetPrivate(object)); }

    static JSValueRef callNative(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc,
                                 const JSValueRef argv[], JSValueRef* exception) {
        auto* fn = static_cast<NativeFunction*>(JSObjectGetPrivate(function));
        if (!fn) return JSValueMakeUndefined(ctx);
        try {
            Value result = (*fn)(Arguments(ctx, argc, reinterpret_cast<const void* const*>(argv)));
            return toJS(ctx, result, nullptr);
        } catch (const std::exception& e) {
            if (exception)
                *exception = JSValueMakeString(ctx, JSText(std::string("native function failed: ") + e.what()).get());
        } catch (...) {
            if (exception)
                *exception = JSValueMakeString(ctx, JSText(std::string_view("native function failed")).get());
        }
        return JSValueMakeUndefined(ctx);
    }

    // The script form of a value. Collections go through the engine's JSON
    // reader when our writer can write them (own properties only, no setter
    // runs), else member by member.
    static JSValueRef toJS(JSContextRef ctx, const Value& v, Impl* impl) {
        switch (v.type()) {
            case Value::Type::Nil:
                return JSValueMakeUndefined(ctx);
            case Value::Type::Null:
                return JSValueMakeNull(ctx);
            case Value::Type::Bool:
                return JSValueMakeBoolean(ctx, v.boolValue());
            case Value::Type::Int:
            case Value::Type::UInt:
            case Value::Type::Double:
                return JSValueMakeNumber(ctx, v.doubleValue());
            case Value::Type::String:
                return JSValueMakeString(ctx, JSText(v.stringRef()).get());
            case Value::Type::Url:
                return JSValueMakeString(ctx, JSText(v.asUrl()->text).get());
            case Value::Type::Date: {
                JSValueRef ms = JSValueMakeNumber(ctx, v.asDate()->secondsSince1970 * 1000.0);
                JSObjectRef d = JSObjectMakeDate(ctx, 1, &ms, nullptr);
                return d ? d : JSValueMakeUndefined(ctx);
            }
            case Value::Type::Array:
            case Value::Type::Dictionary: {
                if (v.count() == 0) {
                    JSObjectRef empty =
                        v.isArray() ? JSObjectMakeArray(ctx, 0, nullptr, nullptr) : JSObjectMake(ctx, nullptr, nullptr);
                    if (empty) return empty;
                }
                if (auto text = json::write(v)) {
                    // The writer's text is well-formed UTF-8 without NUL
                    // (it refuses malformed strings and escapes controls).
                    JSText t(JSStringCreateWithUTF8CString(text->c_str()));
                    if (JSValueRef parsed = JSValueMakeFromJSONString(ctx, t.get())) return parsed;
                }
                return collectionToJS(ctx, v, impl);
            }
            default:
                return JSValueMakeUndefined(ctx);
        }
    }

    // Member by member, each attached as soon as it is made so that the
    // collector always reaches it through the object on the stack.
    static JSValueRef collectionToJS(JSContextRef ctx, const Value& v, Impl* impl) {
        if (const Array* a = v.asArray()) {
            JSObjectRef array = JSObjectMakeArray(ctx, 0, nullptr, nullptr);
            if (!array) return JSValueMakeUndefined(ctx);
            unsigned i = 0;
            for (const Value& e : *a) JSObjectSetPropertyAtIndex(ctx, array, i++, toJS(ctx, e, impl), nullptr);
            return array;
        }
        JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
        for (const auto& [key, value] : v.dictionaryRef()) {
            JSValueRef member = toJS(ctx, value, impl);
            if (key == "__proto__") {
                if (impl && impl->defineOwn) {
                    JSValueRef args[] = {object, JSValueMakeString(ctx, JSText(key).get()), member};
                    JSObjectCallAsFunction(ctx, impl->defineOwn, nullptr, 3, args, nullptr);
                }
                continue;
            }
            JSText name(key);
            JSObjectSetProperty(ctx, object, name.get(), member, kJSPropertyAttributeNone, nullptr);
        }
        return object;
    }

    // True when the value is a plain object (its prototype Object.prototype,
    // which has no toJSON) without enumerable own properties: it reads as an
    // empty dictionary without a trip through JSON.
    static bool isEmptyPlainObject(JSContextRef ctx, JSValueRef v, const Impl* impl) {
        if (!impl || !impl->objectPrototype) return false;
        JSObjectRef object = JSValueToObject(ctx, v, nullptr);
        if (!object || JSObjectGetPrototype(ctx, object) != impl->objectPrototype) return false;
        if (JSObjectHasProperty(ctx, impl->objectPrototype, impl->toJSONName)) return false;
        JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, object);
        const std::size_t count = JSPropertyNameArrayGetCount(names);
        JSPropertyNameArrayRelease(names);
        return count == 0;
    }

    static Value fromJS(JSContextRef ctx, JSValueRef v, const Impl* impl = nullptr) {
        if (!v) return {};
        switch (JSValueGetType(ctx, v)) {
            case kJSTypeUndefined:
                return {};
            case kJSTypeNull:
                return Value::null();
            case kJSTypeBoolean:
                return Value(JSValueToBoolean(ctx, v));
            case kJSTypeNumber: {
                const double d = JSValueToNumber(ctx, v, nullptr);
                if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9007199254740992.0)
                    return Value::integer(static_cast<std::int64_t>(d));
                return Value::real(d);
            }
            case kJSTypeString: {
                JSStringRef s = JSValueToStringCopy(ctx, v, nullptr);
                if (!s) return {};
                JSText text(s);
                return Value(JSText::utf8(s));
            }
            default: {
                if (isEmptyPlainObject(ctx, v, impl)) return Value(Dictionary());
                JSValueRef exception = nullptr;
                JSStringRef s = JSValueCreateJSONString(ctx, v, 0, &exception);
                if (!s) return {};
                JSText text(s);
                return json::parse(JSText::utf8(s));
            }
        }
    }

    Result finish(JSValueRef value, JSValueRef exception, const Entry& entry) {
        Result r;
        if (exception || !value) {
            r.threw = true;
            r.exceptionText = exception ? platform::exceptionText(ctx, exception) : "(no value)";
            if (entry.outermost()) r.stop = stop;
            if (exceptionHandler) exceptionHandler(r.exceptionText);
            return r;
        }
        // A text longer than the memory bound is not made flat to be read
        // (a text the script joined from pieces can be far larger than the
        // heap that holds it): the entry ends as stopped by the bound.
        if (JSValueIsString(ctx, value)) {
            JSObjectRef wrapper = JSValueToObject(ctx, value, nullptr);
            const double units =
                wrapper ? JSValueToNumber(ctx, JSObjectGetProperty(ctx, wrapper, lengthName, nullptr), nullptr) : 0;
            if (units > static_cast<double>(limits->memoryBound.load())) {
                r.threw = true;
                r.exceptionText = "RangeError: result of " + std::to_string(static_cast<unsigned long long>(units)) +
                                  " characters exceeds the memory bound";
                r.stop = Stop::MemoryLimit;
                if (exceptionHandler) exceptionHandler(r.exceptionText);
                return r;
            }
        }
        r.value = fromJS(ctx, value, this);
        return r;
    }
};

std::size_t ScriptContext::Arguments::count() const { return count_; }

std::optional<std::string> ScriptContext::Arguments::stringAt(std::size_t i) const {
    if (i >= count_) return std::nullopt;
    auto ctx = static_cast<JSContextRef>(context_);
    auto v = static_cast<JSValueRef>(values_[i]);
    if (JSValueIsUndefined(ctx, v) || JSValueIsNull(ctx, v)) return std::nullopt;
    JSValueRef exception = nullptr;
    JSStringRef s = JSValueToStringCopy(ctx, v, &exception);
    if (!s) return std::nullopt;
    JSText text(s);
    return JSText::utf8(s);
}

Value ScriptContext::Arguments::valueAt(std::size_t i) const {
    if (i >= count_) return {};
    return Impl::fromJS(static_cast<JSContextRef>(context_), static_cast<JSValueRef>(values_[i]));
}

std::shared_ptr<ScriptContext> ScriptContext::create() { return std::shared_ptr<ScriptContext>(new ScriptContext()); }

ScriptContext::ScriptContext() : limits_(std::make_unique<Limits>()), impl_(std::make_unique<Impl>()) {
    impl_->limits = limits_.get();
    detail::preferPollingEngineTraps();
    impl_->group = JSContextGroupCreate();
    if (EngineHeap::get().source == EngineHeap::Source::Resident)
        impl_->statmFd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    // The engine times every entry from here on: it calls the check once per
    // interval of a running script.
    JSContextGroupSetExecutionTimeLimit(impl_->group, kCheckIntervalSeconds, &Impl::shouldTerminate, impl_.get());
    impl_->ctx = JSGlobalContextCreateInGroup(impl_->group, nullptr);
    JSClassDefinition def = kJSClassDefinitionEmpty;
    def.className = "NativeFunction";
    def.callAsFunction = &Impl::callNative;
    def.finalize = &Impl::finalizeNative;
    impl_->nativeClass = JSClassCreate(&def);
    JSText body(std::string_view(
        "Object.defineProperty(o, k, {value: v, writable: true, enumerable: true, configurable: true});"));
    JSText names[] = {JSText(std::string_view("o")), JSText(std::string_view("k")), JSText(std::string_view("v"))};
    JSStringRef params[] = {names[0].get(), names[1].get(), names[2].get()};
    impl_->defineOwn = JSObjectMakeFunction(impl_->ctx, nullptr, 3, params, body.get(), nullptr, 1, nullptr);
    if (impl_->defineOwn) JSValueProtect(impl_->ctx, impl_->defineOwn);
    JSValueRef prototype = JSObjectGetPrototype(impl_->ctx, JSObjectMake(impl_->ctx, nullptr, nullptr));
    impl_->objectPrototype = prototype ? JSValueToObject(impl_->ctx, prototype, nullptr) : nullptr;
    if (impl_->objectPrototype) JSValueProtect(impl_->ctx, impl_->objectPrototype);
    impl_->lengthName = JSStringCreateWithUTF8CString("length");
    impl_->toJSONName = JSStringCreateWithUTF8CString("toJSON");
    JSText reading{std::string_view(Impl::kReadingCallScript)};
    JSValueRef parts = JSEvaluateScript(impl_->ctx, reading.get(), nullptr, nullptr, 1, nullptr);
    JSObjectRef partsObject =
        parts && JSValueIsObject(impl_->ctx, parts) ? JSValueToObject(impl_->ctx, parts, nullptr) : nullptr;
    if (partsObject) {
        JSGlobalContextRef ctx = impl_->ctx;
        const auto part = [&](unsigned i) {
            JSValueRef v = JSObjectGetPropertyAtIndex(ctx, partsObject, i, nullptr);
            return v && JSValueIsObject(ctx, v) ? JSValueToObject(ctx, v, nullptr) : nullptr;
        };
        JSObjectRef call = part(0), emptyDictionary = part(1), pair = part(2);
        if (call && emptyDictionary && pair) {
            for (JSObjectRef o : {call, emptyDictionary, pair}) JSValueProtect(impl_->ctx, o);
            impl_->readingCall = call;
            impl_->emptyDictionaryMarker = emptyDictionary;
            impl_->pairMarker = pair;
            impl_->pairValueName = JSStringCreateWithUTF8CString("value");
            impl_->pairGlobalName = JSStringCreateWithUTF8CString("global");
        }
    }
}

ScriptContext::~ScriptContext() {
    // The mutex alone: the engine's lock holder would keep the engine alive
    // past its release below.
    platform::RecursiveMutexLock guard(mutex_);
    if (impl_->defineOwn) JSValueUnprotect(impl_->ctx, impl_->defineOwn);
    if (impl_->readingCall) {
        for (JSObjectRef o : {impl_->readingCall, impl_->emptyDictionaryMarker, impl_->pairMarker})
            JSValueUnprotect(impl_->ctx, o);
        JSStringRelease(impl_->pairValueName);
        JSStringRelease(impl_->pairGlobalName);
    }
    for (const auto& kept : impl_->keptTexts) JSValueUnprotect(impl_->ctx, kept.value);
    if (impl_->keptValueText) JSStringRelease(impl_->keptValueText);
    if (impl_->objectPrototype) JSValueUnprotect(impl_->ctx, impl_->objectPrototype);
    for (JSObjectRef f : impl_->keptFunctions) JSValueUnprotect(impl_->ctx, f);
    JSStringRelease(impl_->lengthName);
    for (auto& [key, value] : impl_->names) JSStringRelease(value);
    JSStringRelease(impl_->toJSONName);
    JSContextGroupClearExecutionTimeLimit(impl_->group);
    JSGlobalContextRelease(impl_->ctx);
    JSClassRelease(impl_->nativeClass);
    JSContextGroupRelease(impl_->group);
    if (impl_->statmFd >= 0) ::close(impl_->statmFd);
}

ScriptContext::Lock::Lock(ScriptContext& context) : mutex_(context.mutex_) {
    const EngineLockHolder& holder = EngineLockHolder::get();
    if (holder.available()) {
        holder.construct(engineHolder_, const_cast<OpaqueJSContext*>(context.impl_->ctx));
        engineHeld_ = true;
    }
}

ScriptContext::Lock::Lock(Lock&& other) noexcept : mutex_(std::move(other.mutex_)) {
    // The holder is one pointer: it moves as bytes.
    std::memcpy(engineHolder_, other.engineHolder_, sizeof engineHolder_);
    engineHeld_ = other.engineHeld_;
    other.engineHeld_ = false;
}

ScriptContext::Lock::~Lock() {
    if (engineHeld_) EngineLockHolder::get().destruct(engineHolder_);
}

void ScriptContext::setLimits(double timeLimitSeconds, std::size_t memoryBoundBytes) {
    if (timeLimitSeconds > 0) limits_->timeLimit.store(timeLimitSeconds);
    if (memoryBoundBytes > 0) limits_->memoryBound.store(memoryBoundBytes);
}

double ScriptContext::timeLimitSeconds() const { return limits_->timeLimit.load(); }
std::size_t ScriptContext::memoryBoundBytes() const { return limits_->memoryBound.load(); }

bool ScriptContext::memoryBoundCountsEngineHeapOnly() {
    return EngineHeap::get().source == EngineHeap::Source::EngineAllocator;
}

void ScriptContext::setExceptionHandler(ExceptionHandler handler) {
    Held guard(*this);
    impl_->exceptionHandler = std::move(handler);
}

ScriptContext::Result ScriptContext::evaluate(std::string_view script, std::string_view sourceName) {
    Held guard(*this);
    JSText text(script);
    std::optional<JSText> source;
    if (!sourceName.empty()) source.emplace(sourceName);
    Impl::Entry entry(*impl_);
    JSValueRef exception = nullptr;
    JSValueRef value =
        JSEvaluateScript(impl_->ctx, text.get(), nullptr, source ? source->get() : nullptr, 1, &exception);
    return impl_->finish(value, exception, entry);
}

ScriptContext::Result ScriptContext::callGlobalFunction(std::string_view name, const std::vector<Value>& arguments) {
    Held guard(*this);
    Impl::Entry entry(*impl_);
    JSContextRef ctx = impl_->ctx;
    JSText fname(name);
    JSValueRef exception = nullptr;
    JSValueRef fv = JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), fname.get(), &exception);
    if (exception) return impl_->finish(nullptr, exception, entry);
    JSObjectRef function = fv ? JSValueToObject(ctx, fv, nullptr) : nullptr;
    if (!function || !JSObjectIsFunction(ctx, function)) {
        Result r;
        r.threw = true;
        r.exceptionText = "TypeError: " + std::string(name) + " is not a function";
        if (impl_->exceptionHandler) impl_->exceptionHandler(r.exceptionText);
        return r;
    }
    return callFunction(function, arguments, &entry);
}

ScriptContext::Function ScriptContext::globalFunction(std::string_view name) {
    Held guard(*this);
    JSContextRef ctx = impl_->ctx;
    JSText fname(name);
    JSValueRef fv = JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), fname.get(), nullptr);
    JSObjectRef function = fv && JSValueIsObject(ctx, fv) ? JSValueToObject(ctx, fv, nullptr) : nullptr;
    if (!function || !JSObjectIsFunction(ctx, function)) return Function();
    JSValueProtect(ctx, function);
    impl_->keptFunctions.push_back(function);
    return Function(function);
}

ScriptContext::Result ScriptContext::call(const Function& function, const std::vector<Value>& arguments) {
    Held guard(*this);
    Impl::Entry entry(*impl_);
    if (!function.valid()) {
        Result r;
        r.threw = true;
        r.exceptionText = "TypeError: not a function";
        if (impl_->exceptionHandler) impl_->exceptionHandler(r.exceptionText);
        return r;
    }
    return callFunction(function.object_, arguments, &entry);
}

ScriptContext::Result ScriptContext::callFunction(const void* functionObject, const std::vector<Value>& arguments,
                                                  const void* entryMark) {
    const auto& entry = *static_cast<const Impl::Entry*>(entryMark);
    JSContextRef ctx = impl_->ctx;
    auto function = static_cast<JSObjectRef>(const_cast<void*>(functionObject));
    // Arguments in the array on this thread's stack are seen by the
    // collector's stack scan; ones in a heap array are protected until the
    // call returns.
    JSValueRef args[8];
    std::vector<JSValueRef> more;
    JSValueRef* argv = args;
    const bool onHeap = arguments.size() > std::size(args);
    if (onHeap) {
        more.resize(arguments.size());
        argv = more.data();
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        argv[i] = Impl::toJS(ctx, arguments[i], impl_.get());
        if (onHeap) JSValueProtect(ctx, argv[i]);
    }
    JSValueRef exception = nullptr;
    JSValueRef value = JSObjectCallAsFunction(ctx, function, nullptr, arguments.size(), argv, &exception);
    Result r = impl_->finish(value, exception, entry);
    if (onHeap)
        for (std::size_t i = 0; i < arguments.size(); ++i) JSValueUnprotect(ctx, argv[i]);
    return r;
}

ScriptContext::CallAndGlobal ScriptContext::callReadingGlobal(const Function& function,
                                                              std::initializer_list<Argument> arguments,
                                                              std::string_view globalName) {
    Held guard(*this);
    Impl::Entry entry(*impl_);
    CallAndGlobal out;
    if (!impl_->readingCall || arguments.size() > Impl::kMaxReadingCallArguments) {
        std::vector<Value> values;
        for (const Argument& a : arguments) values.push_back(a.value_ ? *a.value_ : Value(std::string(a.text_)));
        out.result = function.valid() ? callFunction(function.object_, values, &entry) : call(function, values);
        if (!out.result.threw) out.global = globalValue(globalName);
        return out;
    }
    if (!function.valid()) {
        out.result.threw = true;
        out.result.exceptionText = "TypeError: not a function";
        if (impl_->exceptionHandler) impl_->exceptionHandler(out.result.exceptionText);
        return out;
    }
    JSContextRef ctx = impl_->ctx;
    // On this thread's stack, so the collector's stack scan sees each.
    JSValueRef argv[4 + Impl::kMaxReadingCallArguments];
    std::size_t argc = 0;
    argv[argc++] = static_cast<JSObjectRef>(const_cast<void*>(function.object_));
    argv[argc++] = impl_->keptText(globalName);
    argv[argc++] = impl_->memoryBoundValue();
    argv[argc++] = impl_->argumentCount(arguments.size());
    for (const Argument& a : arguments) {
        if (a.value_)
            argv[argc++] = a.value_->isDictionary() && a.value_->count() == 0 ? impl_->emptyDictionaryMarker
                           : a.kept_                                          ? impl_->keptValueToJS(*a.value_)
                                                                              : Impl::toJS(ctx, *a.value_, impl_.get());
        else if (a.kept_)
            argv[argc++] = impl_->keptText(a.text_);
        else
            argv[argc++] = JSValueMakeString(ctx, JSText(a.text_).get());
    }
    JSValueRef exception = nullptr;
    JSValueRef value = JSObjectCallAsFunction(ctx, impl_->readingCall, nullptr, argc, argv, &exception);
    if (exception || !value) {
        out.result = impl_->finish(value, exception, entry);
        return out;
    }
    if (value != impl_->pairMarker) {
        // A text within the bound, and a global that reads as an empty dictionary.
        JSStringRef text = JSValueToStringCopy(ctx, value, nullptr);
        if (text) {
            JSText owned(text);
            out.result.value = Value(JSText::utf8(text));
        }
        out.global = Value(Dictionary());
        return out;
    }
    JSObjectRef pair = impl_->pairMarker;
    JSValueRef result = JSObjectGetProperty(ctx, pair, impl_->pairValueName, nullptr);
    JSValueRef global = JSObjectGetProperty(ctx, pair, impl_->pairGlobalName, nullptr);
    // The pair lets go of both (they stay on this stack while read).
    JSObjectSetProperty(ctx, pair, impl_->pairValueName, JSValueMakeUndefined(ctx), kJSPropertyAttributeNone, nullptr);
    JSObjectSetProperty(ctx, pair, impl_->pairGlobalName, JSValueMakeUndefined(ctx), kJSPropertyAttributeNone, nullptr);
    out.result = impl_->finish(result ? result : JSValueMakeUndefined(ctx), nullptr, entry);
    out.global = Impl::fromJS(ctx, global, impl_.get());
    return out;
}

Value ScriptContext::globalValue(std::string_view name) {
    Held guard(*this);
    Impl::Entry entry(*impl_);
    JSValueRef v = JSObjectGetProperty(impl_->ctx, JSContextGetGlobalObject(impl_->ctx), impl_->nameOf(name), nullptr);
    return Impl::fromJS(impl_->ctx, v, impl_.get());
}

void ScriptContext::setGlobalValue(std::string_view name, const Value& value) {
    Held guard(*this);
    Impl::Entry entry(*impl_);
    JSObjectSetProperty(impl_->ctx, JSContextGetGlobalObject(impl_->ctx), impl_->nameOf(name),
                        Impl::toJS(impl_->ctx, value, impl_.get()), kJSPropertyAttributeNone, nullptr);
}

bool ScriptContext::setNativeFunction(std::string_view objectName, std::string_view name, NativeFunction function) {
    Held guard(*this);
    JSContextRef ctx = impl_->ctx;
    JSText on(objectName);
    JSValueRef ov = JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), on.get(), nullptr);
    if (!ov || !JSValueIsObject(ctx, ov)) return false;
    JSObjectRef object = JSValueToObject(ctx, ov, nullptr);
    JSObjectRef fn = JSObjectMake(ctx, impl_->nativeClass, new NativeFunction(std::move(function)));
    JSText n(name);
    JSObjectSetProperty(ctx, object, n.get(), fn, kJSPropertyAttributeNone, nullptr);
    return true;
}

void ScriptContext::collectGarbage() {
    Held guard(*this);
    JSGarbageCollect(impl_->ctx);
}

}  // namespace platform
