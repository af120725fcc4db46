// The one log writer and the log-site operations every subsystem uses.
//
// A log line is "<LEVEL> <function> #<line> <message>"; WDXLog writes it to
// standard error behind a UTC millisecond timestamp, then the site hands the
// same line (without timestamp) to the host's hooks: WDXLogErrorWarningHook
// for ERROR and WARN lines, WDXLoggingHook for every line. Nothing is
// filtered.
#pragma once

#include <string>
#include <string_view>

#include "platform/Format.h"
#include "platform/Value.h"

// Receivers of finished log lines. Null at load; only the host sets them.
// They are called on the logging thread, possibly from several at once.
using WDXLogHookFunction = void (*)(const std::string& line);
extern WDXLogHookFunction WDXLogErrorWarningHook;
extern WDXLogHookFunction WDXLoggingHook;

// "yyyy'-'MM'-'dd'T'HH':'mm':'ss'.'SSS'Z'"
extern const char* const ISO8601DateFormat;

enum class WDXLogLevel { Error, Warn, Info, Verbose };

// Writes "<timestamp> <text>\n" to standard error in one call. Never calls
// the hooks; log sites do that.
void WDXLog(std::string_view text);

// The timestamp text of a date in the log's format (UTC, Gregorian, 24-hour).
std::string WDXLogTimestamp(platform::Date date);

namespace wdx::detail {
// The calling function's name as log lines show it: "Class::method" for a
// member, the bare name for a free function, "<enclosing>_block_invoke" for
// a closure. Computed once per site.
const char* logFunctionName(const char* prettyFunction);
void logLine(WDXLogLevel level, const char* function, int line, const std::string& message);

template <class... Args>
void logSite(WDXLogLevel level, const char* function, int line, std::string_view fmt, const Args&... args) {
    logLine(level, function, line, platform::format(fmt, args...));
}
}  // namespace wdx::detail

#define WDX_LOG_FUNCTION_NAME_                                                          \
    ({                                                                                  \
        static const char* const wdx_log_fn_ = ::wdx::detail::logFunctionName(__PRETTY_FUNCTION__); \
        wdx_log_fn_;                                                                    \
    })

// Log-site operations: a message format (Foundation-style, "%@" allowed) and
// its arguments.
#define WDXLogError(...) ::wdx::detail::logSite(WDXLogLevel::Error, WDX_LOG_FUNCTION_NAME_, __LINE__, __VA_ARGS__)
#define WDXLogWarn(...) ::wdx::detail::logSite(WDXLogLevel::Warn, WDX_LOG_FUNCTION_NAME_, __LINE__, __VA_ARGS__)
#define WDXLogInfo(...) ::wdx::detail::logSite(WDXLogLevel::Info, WDX_LOG_FUNCTION_NAME_, __LINE__, __VA_ARGS__)
#define WDXLogVerbose(...) ::wdx::detail::logSite(WDXLogLevel::Verbose, WDX_LOG_FUNCTION_NAME_, __LINE__, __VA_ARGS__)
