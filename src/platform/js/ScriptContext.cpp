#include "platform/js/ScriptContext.h"

#include <JavaScriptCore/JavaScript.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/core/JSON.h"
#include "platform/core/UTF8.h"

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
    ~JSText() {
        if (s_) JSStringRelease(s_);
    }
    JSText(const JSText&) = delete;
    JSText& operator=(const JSText&) = delete;
    JSStringRef get() const { return s_; }

    // UTF-8 to UTF-16; a byte that starts no well-formed sequence becomes
    // U+FFFD. Well-formed text without NUL goes to the engine as it is (it
    // keeps Latin-1 text in one byte per character).
    static JSStringRef create(std::string_view s) {
        if (s.find('\0') == std::string_view::npos && isValidUTF8(s))
            return JSStringCreateWithUTF8CString(std::string(s).c_str());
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
        // (it stops at an unpaired surrogate).
        const std::size_t units = JSStringGetLength(s);
        std::string fast(JSStringGetMaximumUTF8CStringSize(s), '\0');
        const std::size_t written = JSStringGetUTF8CString(s, fast.data(), fast.size());
        fast.resize(written > 0 ? written - 1 : 0);
        if (utf16Length(fast) == units) return fast;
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

std::string exceptionText(JSContextRef ctx, JSValueRef exception) {
    JSValueRef nested = nullptr;
    JSStringRef s = JSValueToStringCopy(ctx, exception, &nested);
    if (!s) return "(exception without text)";
    JSText text(s);
    return JSText::utf8(s);
}

}  // namespace

struct ScriptContext::Impl {
    JSContextGroupRef group = nullptr;
    JSGlobalContextRef ctx = nullptr;
    JSClassRef nativeClass = nullptr;
    // Defines one own, enumerable property; used for keys that a plain
    // assignment would treat specially ("__proto__").
    JSObjectRef defineOwn = nullptr;
    ExceptionHandler exceptionHandler;

    std::atomic<double> timeLimit{kDefaultTimeLimitSeconds};
    std::atomic<std::size_t> memoryBound{kDefaultMemoryBoundBytes};

    // The outermost entry in progress (guarded by the context's lock; the
    // time-limit callback runs on the entering thread).
    int entryDepth = 0;
    std::chrono::steady_clock::time_point entryStart;
    std::size_t entryResident = 0;
    Stop stop = Stop::None;
    int statmFd = -1;

    static bool shouldTerminate(JSContextRef, void* context) {
        auto* self = static_cast<Impl*>(context);
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - self->entryStart).count();
        if (elapsed >= self->timeLimit.load()) {
            self->stop = Stop::TimeLimit;
            return true;
        }
        const std::size_t resident = residentBytes(self->statmFd);
        if (resident > self->entryResident && resident - self->entryResident > self->memoryBound.load()) {
            self->stop = Stop::MemoryLimit;
            return true;
        }
        // The callback fires once per arming: arm the next check.
        JSContextGroupSetExecutionTimeLimit(self->group, kCheckIntervalSeconds, &Impl::shouldTerminate, self);
        return false;
    }

    // Marks one entry into the engine; the outermost starts the clocks.
    struct Entry {
        explicit Entry(Impl& impl) : impl(impl) {
            if (impl.entryDepth++ == 0) {
                impl.stop = Stop::None;
                impl.entryStart = std::chrono::steady_clock::now();
                impl.entryResident = residentBytes(impl.statmFd);
                JSContextGroupSetExecutionTimeLimit(impl.group, kCheckIntervalSeconds, &Impl::shouldTerminate, &impl);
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
                if (auto text = json::write(v)) {
                    JSText t(*text);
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

    static Value fromJS(JSContextRef ctx, JSValueRef v) {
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
        r.value = fromJS(ctx, value);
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

ScriptContext::ScriptContext() : impl_(std::make_unique<Impl>()) {
    impl_->statmFd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    impl_->group = JSContextGroupCreate();
    impl_->ctx = JSGlobalContextCreateInGroup(impl_->group, nullptr);
    JSClassDefinition def = kJSClassDefinitionEmpty;
    def.className = "NativeFunction";
    def.callAsFunction = &Impl::callNative;
    def.finalize = &Impl::finalizeNative;
    impl_->nativeClass = JSClassCreate(&def);
    JSText body("Object.defineProperty(o, k, {value: v, writable: true, enumerable: true, configurable: true});");
    JSText names[] = {JSText(std::string_view("o")), JSText(std::string_view("k")), JSText(std::string_view("v"))};
    JSStringRef params[] = {names[0].get(), names[1].get(), names[2].get()};
    impl_->defineOwn = JSObjectMakeFunction(impl_->ctx, nullptr, 3, params, body.get(), nullptr, 1, nullptr);
    if (impl_->defineOwn) JSValueProtect(impl_->ctx, impl_->defineOwn);
}

ScriptContext::~ScriptContext() {
    auto guard = lock();
    if (impl_->defineOwn) JSValueUnprotect(impl_->ctx, impl_->defineOwn);
    JSContextGroupClearExecutionTimeLimit(impl_->group);
    JSGlobalContextRelease(impl_->ctx);
    JSClassRelease(impl_->nativeClass);
    JSContextGroupRelease(impl_->group);
    if (impl_->statmFd >= 0) ::close(impl_->statmFd);
}

void ScriptContext::setLimits(double timeLimitSeconds, std::size_t memoryBoundBytes) {
    if (timeLimitSeconds > 0) impl_->timeLimit.store(timeLimitSeconds);
    if (memoryBoundBytes > 0) impl_->memoryBound.store(memoryBoundBytes);
}

double ScriptContext::timeLimitSeconds() const { return impl_->timeLimit.load(); }
std::size_t ScriptContext::memoryBoundBytes() const { return impl_->memoryBound.load(); }

void ScriptContext::setExceptionHandler(ExceptionHandler handler) {
    auto guard = lock();
    impl_->exceptionHandler = std::move(handler);
}

ScriptContext::Result ScriptContext::evaluate(std::string_view script, std::string_view sourceName) {
    auto guard = lock();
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
    auto guard = lock();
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
    // Arguments stay protected from the collector until the call returns.
    std::vector<JSValueRef> args;
    args.reserve(arguments.size());
    for (const Value& a : arguments) {
        JSValueRef v = Impl::toJS(ctx, a, impl_.get());
        JSValueProtect(ctx, v);
        args.push_back(v);
    }
    JSValueRef value = JSObjectCallAsFunction(ctx, function, nullptr, args.size(), args.data(), &exception);
    Result r = impl_->finish(value, exception, entry);
    for (JSValueRef v : args) JSValueUnprotect(ctx, v);
    return r;
}

Value ScriptContext::globalValue(std::string_view name) {
    auto guard = lock();
    Impl::Entry entry(*impl_);
    JSText n(name);
    JSValueRef v = JSObjectGetProperty(impl_->ctx, JSContextGetGlobalObject(impl_->ctx), n.get(), nullptr);
    return Impl::fromJS(impl_->ctx, v);
}

void ScriptContext::setGlobalValue(std::string_view name, const Value& value) {
    auto guard = lock();
    Impl::Entry entry(*impl_);
    JSText n(name);
    JSObjectSetProperty(impl_->ctx, JSContextGetGlobalObject(impl_->ctx), n.get(),
                        Impl::toJS(impl_->ctx, value, impl_.get()), kJSPropertyAttributeNone, nullptr);
}

bool ScriptContext::setNativeFunction(std::string_view objectName, std::string_view name, NativeFunction function) {
    auto guard = lock();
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
    auto guard = lock();
    JSGarbageCollect(impl_->ctx);
}

}  // namespace platform
