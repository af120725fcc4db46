// AssertionHandler: where callers' precondition failures are reported.
//
// A report carries a description and the function, file and line of the
// check. The default handler writes it to standard error; in a build
// without NDEBUG it then aborts, in a release build it never does and the
// reporting operation goes on as its contract says (typically logging and
// returning an empty value, false or 0). Tests install a ScopedAssertionRecorder to
// collect reports instead. Reports may come from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Format.h"
#include "platform/core/ThreadAnnotations.h"

CARDSERVICES_API_BEGIN

namespace platform {

class AssertionHandler {
public:
    using Handler =
        std::function<void(const std::string& description, const char* function, const char* file, int line)>;

    static void handleFailure(const std::string& description, const char* function, const char* file, int line);
    // Installs a handler (empty: the default) and returns the previous one.
    static Handler setHandler(Handler handler);
    static void defaultHandler(const std::string& description, const char* function, const char* file, int line);
};

// Records every report while it exists, instead of the handler it replaces,
// which it puts back when destroyed. Recorders nest.
class ScopedAssertionRecorder {
public:
    struct Record {
        std::string description;
        std::string function;
        std::string file;
        int line = 0;
    };

    ScopedAssertionRecorder();
    ~ScopedAssertionRecorder();
    ScopedAssertionRecorder(const ScopedAssertionRecorder&) = delete;
    ScopedAssertionRecorder& operator=(const ScopedAssertionRecorder&) = delete;

    std::vector<Record> records() const;
    std::vector<std::string> descriptions() const;
    std::size_t count() const;
    void clear();

private:
    struct Store {
        mutable platform::Mutex mutex;
        std::vector<Record> records CS_GUARDED_BY(mutex);
    };
    std::shared_ptr<Store> store_;
    AssertionHandler::Handler previous_;
};

}  // namespace platform

// Reports a failure with a Foundation-style description ("%@" allowed).
#define PLATFORM_ASSERT_FAILURE(...) \
    ::platform::AssertionHandler::handleFailure(::platform::format(__VA_ARGS__), __func__, __FILE__, __LINE__)

// An expression: true when `cond` holds; otherwise reports the formatted
// description and gives false, so that callers can go on as their contract
// says: `if (!PLATFORM_ASSERT(key, "...")) return {};`
#define PLATFORM_ASSERT(cond, ...) (static_cast<bool>(cond) ? true : (PLATFORM_ASSERT_FAILURE(__VA_ARGS__), false))

// A caller's parameter check, reported as "Invalid parameter not satisfying: <cond>".
#define PLATFORM_ASSERT_PARAM(cond)                                                                            \
    (static_cast<bool>(cond) ? true                                                                            \
                             : (::platform::AssertionHandler::handleFailure(                                   \
                                    "Invalid parameter not satisfying: " #cond, __func__, __FILE__, __LINE__), \
                                false))

CARDSERVICES_API_END
