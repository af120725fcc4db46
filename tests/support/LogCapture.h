// Records every log line that reaches the two log hooks while it is alive, so
// tests can assert on exact ERROR lines and scan all lines for secrets.
//
// Any number of captures may be alive at once (each sees every line); the
// first one installs recording hooks, the last one puts back whatever hooks
// were set before. Lines from any thread are recorded.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace cstest {

class LogCapture {
public:
    // Which hook a line reached.
    enum class Hook { ErrorWarning, Logging };

    struct Event {
        Hook hook;
        std::string line;
    };

    // A line split into its parts: "<level> <function> #<line> <message>".
    struct Parsed {
        std::string level;
        std::string function;
        int sourceLine = 0;
        std::string message;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every hook call, in the order the hooks were called.
    std::vector<Event> events() const;
    // Lines handed to WDXLoggingHook (every level).
    std::vector<std::string> lines() const;
    // Lines handed to WDXLogErrorWarningHook (ERROR and WARN only).
    std::vector<std::string> errorWarningLines() const;
    // Messages (the text after "#<line> ") of the lines of one level ("ERROR",
    // "WARN", "INFO", "VERBOSE"), in order.
    std::vector<std::string> messages(std::string_view level) const;
    std::vector<std::string> errors() const { return messages("ERROR"); }
    std::vector<std::string> warnings() const { return messages("WARN"); }
    // True when a line of that level has exactly this message.
    bool hasMessage(std::string_view level, std::string_view message) const;
    // True when any recorded line contains the text anywhere (for secrets).
    bool anyLineContains(std::string_view text) const;
    void clear();

    // Splits a line; false when it is not shaped like a log line.
    static bool parse(std::string_view line, Parsed& out);

private:
    friend struct LogCaptureRegistry;
    void record(Hook hook, const std::string& line);

    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

}  // namespace cstest
