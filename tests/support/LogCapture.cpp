/*
 * Collects log lines by replacing the two process-wide log hooks with static functions that pass
 * each line to the captures now alive. A registry shared by the process holds those captures and
 * the hooks that were set before; constructors and destructors add and remove themselves under its
 * mutex. Each capture keeps its events under a mutex of its own, and the query methods work on
 * copies or under that lock, so tests may read while other threads log.
 */
#include "support/LogCapture.h"

#include <algorithm>
#include <charconv>

#include "foundation/WDXLog.h"

namespace cstest {

struct LogCaptureRegistry {
    std::mutex mutex;
    std::vector<LogCapture*> active;
    WDXLogHookFunction previousErrorWarning = nullptr;
    WDXLogHookFunction previousLogging = nullptr;

    static LogCaptureRegistry& shared() {
        static LogCaptureRegistry* registry = new LogCaptureRegistry;  // outlives late logging threads
        return *registry;
    }

    static void deliver(LogCapture::Hook hook, const std::string& line) {
        LogCaptureRegistry& r = shared();
        // Held through the whole loop, so a capture's destructor waits for a delivery in progress
        // and no line reaches a destroyed capture. Locks are taken in the order registry, then
        // capture.
        std::lock_guard<std::mutex> lock(r.mutex);
        for (LogCapture* capture : r.active) capture->record(hook, line);
    }
    static void errorWarningHook(const std::string& line) { deliver(LogCapture::Hook::ErrorWarning, line); }
    static void loggingHook(const std::string& line) { deliver(LogCapture::Hook::Logging, line); }
};

LogCapture::LogCapture() {
    LogCaptureRegistry& r = LogCaptureRegistry::shared();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Only the first capture swaps the hooks; a second swap would save the recording hooks as the
    // previous ones, and the last destructor would then leave them installed.
    if (r.active.empty()) {
        r.previousErrorWarning = WDXLogErrorWarningHook.exchange(&LogCaptureRegistry::errorWarningHook);
        r.previousLogging = WDXLoggingHook.exchange(&LogCaptureRegistry::loggingHook);
    }
    r.active.push_back(this);
}

LogCapture::~LogCapture() {
    LogCaptureRegistry& r = LogCaptureRegistry::shared();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Removal is by address, so captures may end in any order.
    r.active.erase(std::remove(r.active.begin(), r.active.end(), this), r.active.end());
    if (r.active.empty()) {
        WDXLogErrorWarningHook.store(r.previousErrorWarning);
        WDXLoggingHook.store(r.previousLogging);
    }
}

void LogCapture::record(Hook hook, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(Event{hook, line});
}

std::vector<LogCapture::Event> LogCapture::events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const Event& e : events_)
        if (e.hook == Hook::Logging) out.push_back(e.line);
    return out;
}

std::vector<std::string> LogCapture::errorWarningLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const Event& e : events_)
        if (e.hook == Hook::ErrorWarning) out.push_back(e.line);
    return out;
}

std::vector<std::string> LogCapture::messages(std::string_view level) const {
    std::vector<std::string> out;
    // lines() locks and returns a copy; holding mutex_ here as well would deadlock, as std::mutex
    // is not recursive.
    for (const std::string& line : lines()) {
        Parsed p;
        if (parse(line, p) && p.level == level) out.push_back(p.message);
    }
    return out;
}

bool LogCapture::hasMessage(std::string_view level, std::string_view message) const {
    const std::vector<std::string> found = messages(level);
    return std::find(found.begin(), found.end(), message) != found.end();
}

bool LogCapture::anyLineContains(std::string_view text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(events_.begin(), events_.end(),
                       [&](const Event& e) { return e.line.find(text) != std::string::npos; });
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
}

// For "ERROR operator new #42 failed", levelEnd is 5, hash 18 and digitsEnd 22, giving "ERROR",
// "operator new", 42 and "failed".
bool LogCapture::parse(std::string_view line, Parsed& out) {
    const std::size_t levelEnd = line.find(' ');
    if (levelEnd == std::string_view::npos) return false;
    // Function names may hold blanks ("operator new"), never " #<digits> ".
    std::size_t hash = line.find(" #", levelEnd);
    while (hash != std::string_view::npos) {
        std::size_t digitsEnd = hash + 2;
        while (digitsEnd < line.size() && line[digitsEnd] >= '0' && line[digitsEnd] <= '9') ++digitsEnd;
        // Needs at least one digit and a blank after the digits; otherwise the search moves on to
        // the next " #".
        if (digitsEnd > hash + 2 && digitsEnd < line.size() && line[digitsEnd] == ' ') {
            out.level = std::string(line.substr(0, levelEnd));
            out.function = std::string(line.substr(levelEnd + 1, hash - levelEnd - 1));
            std::from_chars(line.data() + hash + 2, line.data() + digitsEnd, out.sourceLine);
            out.message = std::string(line.substr(digitsEnd + 1));
            return true;
        }
        hash = line.find(" #", hash + 1);
    }
    return false;
}

}  // namespace cstest
