// The one log writer and the log-site operations every subsystem uses.
//
// A log line is "<LEVEL> <function> #<line> <message>"; WDXLog writes it to
// standard error behind a UTC millisecond timestamp, then the site hands the
// same line (without timestamp) to the host's hooks: WDXLogErrorWarningHook
// for ERROR and WARN lines, WDXLoggingHook for every line. Nothing is
// filtered.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "CardServicesExport.h"
#include "platform/core/DateFormatter.h"
#include "platform/core/Format.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

// Receivers of finished log lines. Null at load; only the host sets them
// (plain assignment: `WDXLoggingHook = &myHook;`). They are called on the
// logging thread, outside any lock, possibly from several threads at once.
// The variables are atomic so that a host may set or clear them while other
// threads log.
using WDXLogHookFunction = void (*)(const std::string& line);
extern std::atomic<WDXLogHookFunction> WDXLogErrorWarningHook;
extern std::atomic<WDXLogHookFunction> WDXLoggingHook;

// "yyyy'-'MM'-'dd'T'HH':'mm':'ss'.'SSS'Z'"
extern const char* const ISO8601DateFormat;

// A new date formatter with the format ISO8601DateFormat, the time zone "UTC"
// and the locale "en_US_POSIX": the form of the log's timestamps. Each call
// makes a new one (a formatter is for one thread at a time).
std::unique_ptr<platform::DateFormatter> wdx_ISO8601Formatter();

enum class WDXLogLevel { Error, Warn, Info, Verbose };

// Writes "<timestamp> <text>\n" to standard error, the timestamp taken at
// the call. The line is written by the log's own writer thread, a few
// milliseconds later and together with the lines logged meanwhile, in the
// order the lines were logged; everything is written at exit, and an ERROR
// line from a log site is written, with all lines before it, before the
// site returns. Never calls the hooks; log sites do that. When the write
// fails, the text (without timestamp) and the reason go to the system log
// instead.
void WDXLog(std::string_view text);

// The same with a Foundation-style format and its arguments ("%@" allowed).
template <class Arg, class... Args>
void WDXLog(std::string_view format, const Arg& arg, const Args&... args) {
    WDXLog(std::string_view(platform::format(format, arg, args...)));
}

// The timestamp text of a date in the log's format (UTC, Gregorian, 24-hour,
// whatever the process's time zone and locale), e.g. "2020-03-04T05:06:07.089Z".
std::string WDXLogTimestamp(platform::Date date);

CARDSERVICES_DETAIL_BEGIN
namespace wdx::detail {
// The calling function's name as log lines show it, from __PRETTY_FUNCTION__:
// "ns::Class::method" for a member (return type, parameters, qualifiers and
// template arguments dropped), the bare name for a free function, and
// "<enclosing>_block_invoke" for a closure (once more per nesting level).
// The text is interned: the pointer stays valid for the life of the process.
CARDSERVICES_EXPORT const char* logFunctionName(const char* prettyFunction);

// One log site: its level, function name and source line, and the line's
// beginning "<LEVEL> <function> #<line> " made once. Made on the first call
// of the site and kept for the life of the process.
struct LogSiteInfo {
    WDXLogLevel level;
    const char* function;
    int line;
    std::string prefix;
};
CARDSERVICES_EXPORT const LogSiteInfo* makeLogSite(WDXLogLevel level, const char* prettyFunction, int line);

// The log-site steps: build the line, WDXLog it, then the hooks.
CARDSERVICES_EXPORT void logLine(const LogSiteInfo& site, const std::string& message);
CARDSERVICES_EXPORT void logLine(WDXLogLevel level, const char* function, int line, const std::string& message);

template <class... Args>
void logSite(const LogSiteInfo& site, std::string_view fmt, const Args&... args) {
    logLine(site, platform::format(fmt, args...));
}
// A line made by the caller ("%@" and one text): the text is the message,
// without a copy through the formatter.
inline void logSite(const LogSiteInfo& site, std::string_view fmt, const std::string& text) {
    if (fmt == "%@")
        logLine(site, text);
    else
        logLine(site, platform::format(fmt, text));
}
template <class... Args>
void logSite(WDXLogLevel level, const char* function, int line, std::string_view fmt, const Args&... args) {
    logLine(level, function, line, platform::format(fmt, args...));
}

// Writes every line logged so far to standard error before it returns (for
// a caller about to redirect or read standard error).
void flushLog();

// Where WDXLog reports a failed write. Defaults to syslog(3); tests replace it.
// Returns the previous writer.
using SystemLogWriter = void (*)(const std::string& message);
SystemLogWriter setSystemLogWriter(SystemLogWriter writer);
}  // namespace wdx::detail
CARDSERVICES_DETAIL_END

#define WDX_LOG_FUNCTION_NAME_                                                                      \
    ({                                                                                              \
        static const char* const wdx_log_fn_ = ::wdx::detail::logFunctionName(__PRETTY_FUNCTION__); \
        wdx_log_fn_;                                                                                \
    })

#define WDX_LOG_SITE_(level)                                                    \
    (*({                                                                        \
        static const ::wdx::detail::LogSiteInfo* const wdx_log_site_ =          \
            ::wdx::detail::makeLogSite((level), __PRETTY_FUNCTION__, __LINE__); \
        wdx_log_site_;                                                          \
    }))

// Log-site operations: a message format (Foundation-style, "%@" allowed) and
// its arguments.
#define WDXLogError(...) ::wdx::detail::logSite(WDX_LOG_SITE_(WDXLogLevel::Error), __VA_ARGS__)
#define WDXLogWarn(...) ::wdx::detail::logSite(WDX_LOG_SITE_(WDXLogLevel::Warn), __VA_ARGS__)
#define WDXLogInfo(...) ::wdx::detail::logSite(WDX_LOG_SITE_(WDXLogLevel::Info), __VA_ARGS__)
#define WDXLogVerbose(...) ::wdx::detail::logSite(WDX_LOG_SITE_(WDXLogLevel::Verbose), __VA_ARGS__)

CARDSERVICES_API_END
