#include "foundation/WDXLog.h"
#include "platform/core/ThreadAnnotations.h"

#include <pthread.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

std::atomic<WDXLogHookFunction> WDXLogErrorWarningHook{nullptr};
std::atomic<WDXLogHookFunction> WDXLoggingHook{nullptr};

const char* const ISO8601DateFormat = "yyyy'-'MM'-'dd'T'HH':'mm':'ss'.'SSS'Z'";

std::unique_ptr<platform::DateFormatter> wdx_ISO8601Formatter() {
    return std::make_unique<platform::DateFormatter>(ISO8601DateFormat, "UTC", "en_US_POSIX");
}

namespace {

// ---- timestamps ----
//
// The text is computed from the UTC calendar fields alone (no time zone, no
// locale, no shared formatter object), so formatting needs no lock. Each
// thread keeps the text of the last second it formatted; within that second
// only the milliseconds change.

constexpr std::size_t kTimestampCapacity = 48;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

void writeDigits(char* out, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// Writes "yyyy-MM-ddTHH:mm:ss." for a count of seconds since 1970 (proleptic
// Gregorian calendar, UTC) and returns its length.
std::size_t formatSecondPrefix(std::int64_t secondsSince1970, char* out) {
    const std::int64_t days = floorDiv(secondsSince1970, 86400);
    const std::int64_t secondOfDay = secondsSince1970 - days * 86400;
    // Civil date from a day count (H. Hinnant's algorithm).
    const std::int64_t z = days + 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    // "yyyy" prints the year of the era: 1 BC is year 1, 2 BC year 2, ...
    if (year <= 0) year = 1 - year;

    std::size_t n = 0;
    char yearText[24];
    auto [end, ec] = std::to_chars(yearText, yearText + sizeof yearText, static_cast<unsigned long long>(year));
    (void)ec;
    const std::size_t yearLength = static_cast<std::size_t>(end - yearText);
    for (std::size_t i = yearLength; i < 4; ++i) out[n++] = '0';
    std::memcpy(out + n, yearText, yearLength);
    n += yearLength;
    out[n++] = '-';
    writeDigits(out + n, static_cast<std::uint64_t>(month), 2);
    n += 2;
    out[n++] = '-';
    writeDigits(out + n, static_cast<std::uint64_t>(day), 2);
    n += 2;
    out[n++] = 'T';
    writeDigits(out + n, static_cast<std::uint64_t>(secondOfDay / 3600), 2);
    n += 2;
    out[n++] = ':';
    writeDigits(out + n, static_cast<std::uint64_t>(secondOfDay / 60 % 60), 2);
    n += 2;
    out[n++] = ':';
    writeDigits(out + n, static_cast<std::uint64_t>(secondOfDay % 60), 2);
    n += 2;
    out[n++] = '.';
    return n;
}

// Writes the whole timestamp, NUL-terminated, and returns its length.
std::size_t formatTimestamp(std::int64_t seconds, int milliseconds, char* out) {
    std::size_t n = formatSecondPrefix(seconds, out);
    writeDigits(out + n, static_cast<std::uint64_t>(milliseconds), 3);
    n += 3;
    out[n++] = 'Z';
    out[n] = '\0';
    return n;
}

// Trivially constructible, so the thread-local needs no initialisation guard.
struct SecondCache {
    bool valid;
    std::int64_t second;
    std::size_t length;
    char prefix[kTimestampCapacity];
};
thread_local SecondCache tlsSecondCache;

// The current time's timestamp, NUL-terminated, into `out`.
void currentTimestamp(char* out) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t second = now.tv_sec;
    const int milliseconds = static_cast<int>(now.tv_nsec / 1000000);
    SecondCache& cache = tlsSecondCache;
    if (!cache.valid || cache.second != second) {
        cache.length = formatSecondPrefix(second, cache.prefix);
        cache.second = second;
        cache.valid = true;
    }
    std::memcpy(out, cache.prefix, cache.length);
    std::size_t n = cache.length;
    writeDigits(out + n, static_cast<std::uint64_t>(milliseconds), 3);
    n += 3;
    out[n++] = 'Z';
    out[n] = '\0';
}

// ---- the system log ----

void syslogWriter(const std::string& message) { syslog(LOG_ERR, "%s", message.c_str()); }

std::atomic<wdx::detail::SystemLogWriter> systemLogWriter{&syslogWriter};

void reportFailedWrite(std::string_view text, int error) {
    char reasonBuffer[256];
    const char* reason = strerror_r(error, reasonBuffer, sizeof reasonBuffer);
    const std::string message =
        platform::format("Couldn't print (%@) to stderr because: %@", std::string(text), std::string(reason));
    if (auto writer = systemLogWriter.load(std::memory_order_acquire)) writer(message);
}

// ---- the sink ----
//
// A log site does not write to standard error itself: it appends its
// finished line (timestamp, blank, text, newline) to the pending text and
// returns, and a thread of the log's own writes what is pending in one write
// call a few milliseconds later. A busy process thus pays one write per
// batch instead of one write per line, and no wake-up of the writer while
// lines keep coming. Lines keep the order in
// which they were added, so each thread's lines keep theirs.
//
// Lines are written before their site returns, together with everything
// pending before them:
// - ERROR lines (so nothing logged before an error that ends the process
//   is lost);
// - every line once the process exits (an exit handler writes what is
//   pending first) and in a child process after fork (the child has no
//   writer; what was pending at the fork is the parent's to write);
// - every line while more than kMaxPendingBytes are pending (standard
//   error slower than the logging), so that memory stays bounded;
// - every line when the writer thread could not be started.
class LogSink {
public:
    static LogSink& shared() {
        // Never destroyed: sites may log while the process exits.
        static LogSink* const sink = [] {
            auto* s = new LogSink;
            std::atexit([] { shared().stopWriting(); });
            pthread_atfork([] { shared().beforeFork(); }, [] { shared().afterForkInParent(); },
                           [] { shared().afterForkInChild(); });
            s->startWriter();
            return s;
        }();
        return *sink;
    }

    void add(const char* timestamp, std::string_view text, bool writeNow) {
        if (!writeNow) {
            bool wake = false;
            {
                platform::MutexLock lock(mutex_);
                writeNow = !threaded_ || pending_.bytes.size() >= kMaxPendingBytes;
                if (!writeNow) {
                    pending_.append(timestamp, text);
                    wake = writerIdle_;
                    writerIdle_ = false;
                }
            }
            if (!writeNow) {
                if (wake) wake_.notify_one();
                return;
            }
        }
        Failures failures;
        {
            platform::MutexLock writeLock(writeMutex_);
            {
                platform::MutexLock lock(mutex_);
                pending_.append(timestamp, text);
                writing_.swap(pending_);
            }
            failures = writeBatch();
        }
        failures.report();
    }

    // Writes everything pending before it returns.
    void flush() {
        Failures failures;
        {
            platform::MutexLock writeLock(writeMutex_);
            failures = takeAndWritePending();
        }
        failures.report();
    }

private:
    static constexpr std::size_t kMaxPendingBytes = std::size_t(1) << 20;
    static constexpr std::size_t kMaxRetainedBytes = std::size_t(1) << 20;
    // How long the writer lets lines gather after the first of a batch.
    static constexpr std::chrono::milliseconds kGatherTime{2};
    // Looks for lines that find none before the writer goes idle (20 ms).
    static constexpr int kQuietRounds = 10;

    // The texts of lines a write did not take, and why; reported once the
    // write lock is let go (a system log writer may log).
    struct Failures {
        int error = 0;
        std::vector<std::string> texts;
        void report() const {
            for (const std::string& text : texts) reportFailedWrite(text, error);
        }
    };

    struct Batch {
        std::string bytes;
        // Where each line's text starts and how long it is (for the report
        // of a failed write, which names the text without timestamp).
        std::vector<std::pair<std::size_t, std::size_t>> texts;

        void append(const char* timestamp, std::string_view text) {
            bytes += timestamp;
            bytes += ' ';
            texts.emplace_back(bytes.size(), text.size());
            bytes += text;
            bytes += '\n';
        }
        void swap(Batch& other) {
            bytes.swap(other.bytes);
            texts.swap(other.texts);
        }
        void clear() {
            bytes.clear();
            texts.clear();
            if (bytes.capacity() > kMaxRetainedBytes) {
                std::string().swap(bytes);
                std::vector<std::pair<std::size_t, std::size_t>>().swap(texts);
            }
        }
    };

    void startWriter() {
        try {
            std::thread([this] { runWriter(); }).detach();
            platform::MutexLock lock(mutex_);
            threaded_ = true;
        } catch (const std::system_error&) {
            // No thread: every line is written by its site.
        }
    }

    // While lines keep coming the writer stays awake, looking for them every
    // kGatherTime, so that a busy site never has to wake it (a wake-up is a
    // system call on the logging thread, for every batch). After
    // kQuietRounds looks that found nothing it goes idle, and the next line
    // wakes it.
    void runWriter() {
        pthread_setname_np(pthread_self(), "cs.log");
        int quietRounds = 0;
        for (;;) {
            {
                platform::UniqueLock lock(mutex_);
                if (pending_.bytes.empty() && quietRounds >= kQuietRounds) {
                    while (pending_.bytes.empty()) {
                        writerIdle_ = true;
                        lock.wait(wake_);
                    }
                    writerIdle_ = false;
                }
            }
            std::this_thread::sleep_for(kGatherTime);
            bool found = false;
            {
                platform::MutexLock lock(mutex_);
                found = !pending_.bytes.empty();
            }
            if (!found) {
                ++quietRounds;
                continue;
            }
            quietRounds = 0;
            flush();
        }
    }

    Failures takeAndWritePending() CS_REQUIRES(writeMutex_) {
        {
            platform::MutexLock lock(mutex_);
            writing_.swap(pending_);
        }
        return writeBatch();
    }

    // Writes `writing_` to standard error and empties it. A line that could
    // not be written (in whole or in part) is returned for the system log,
    // as each line's own failed write would be reported.
    Failures writeBatch() CS_REQUIRES(writeMutex_) {
        const std::string& bytes = writing_.bytes;
        std::size_t written = 0;
        int error = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(STDERR_FILENO, bytes.data() + written, bytes.size() - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            if (n == 0) {
                error = EIO;
                break;
            }
            written += static_cast<std::size_t>(n);
        }
        Failures failures;
        if (error != 0) {
            failures.error = error;
            for (const auto& [begin, length] : writing_.texts) {
                if (begin + length + 1 > written) failures.texts.emplace_back(bytes, begin, length);
            }
        }
        writing_.clear();
        return failures;
    }

    // At exit: what is pending is written, and every later line by its site.
    void stopWriting() {
        Failures failures;
        {
            platform::MutexLock writeLock(writeMutex_);
            {
                platform::MutexLock lock(mutex_);
                threaded_ = false;
            }
            failures = takeAndWritePending();
        }
        failures.report();
    }

    // The child of a fork gets both locks in a known state.
    void beforeFork() CS_NO_THREAD_SAFETY_ANALYSIS {
        writeMutex_.lock();
        mutex_.lock();
    }
    void afterForkInParent() CS_NO_THREAD_SAFETY_ANALYSIS {
        mutex_.unlock();
        writeMutex_.unlock();
    }
    void afterForkInChild() CS_NO_THREAD_SAFETY_ANALYSIS {
        pending_.clear();
        threaded_ = false;
        writerIdle_ = false;
        mutex_.unlock();
        writeMutex_.unlock();
    }

    // Order: writeMutex_ before mutex_.
    platform::Mutex writeMutex_;
    Batch writing_ CS_GUARDED_BY(writeMutex_);
    platform::Mutex mutex_;
    Batch pending_ CS_GUARDED_BY(mutex_);
    bool threaded_ CS_GUARDED_BY(mutex_) = false;
    bool writerIdle_ CS_GUARDED_BY(mutex_) = false;
    std::condition_variable wake_;
};

// ---- function names ----

bool isIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

bool isOperatorSymbol(char c) { return std::strchr("<>=!+-*/%^&|~,", c) != nullptr && c != '\0'; }

constexpr char kMaskStart = '\x01';
constexpr char kMaskEnd = '\x02';

// Replaces every operator name ("operator<<", "operator()", "operator new[]",
// "operator std::string", ...) by a placeholder, so that the brackets left in
// the text balance. The names go to `operators`.
std::string maskOperators(std::string_view s, std::vector<std::string>& operators) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const bool isOperator = s.compare(i, 8, "operator") == 0 && (i == 0 || !isIdentifierChar(s[i - 1])) &&
                                (i + 8 == s.size() || !isIdentifierChar(s[i + 8]));
        if (!isOperator) {
            out += s[i++];
            continue;
        }
        std::size_t k = i + 8;
        std::string name = "operator";
        while (k < s.size() && s[k] == ' ') ++k;
        std::size_t j = k;
        if (s.compare(k, 2, "()") == 0 || s.compare(k, 2, "[]") == 0) {
            j = k + 2;
            name.append(s.substr(k, 2));
        } else if (k < s.size() && isOperatorSymbol(s[k])) {
            while (j < s.size() && isOperatorSymbol(s[j])) ++j;
            name.append(s.substr(k, j - k));
        } else if (s.compare(k, 2, "\"\"") == 0) {
            j = k + 2;
            while (j < s.size() && isIdentifierChar(s[j])) ++j;
            name.append(s.substr(k, j - k));
        } else if (s.compare(k, 3, "new") == 0 || s.compare(k, 6, "delete") == 0 || s.compare(k, 8, "co_await") == 0) {
            while (j < s.size() && isIdentifierChar(s[j])) ++j;
            name += ' ';
            name.append(s.substr(k, j - k));
            std::size_t b = j;
            while (b < s.size() && s[b] == ' ') ++b;
            if (s.compare(b, 3, "[](") == 0) {
                name += "[]";
                j = b + 2;
            }
        } else {
            // A conversion operator: its type runs up to the parameter list.
            int depth = 0;
            while (j < s.size() && !(s[j] == '(' && depth == 0)) {
                if (s[j] == '<') ++depth;
                if (s[j] == '>') --depth;
                ++j;
            }
            std::size_t e = j;
            while (e > k && s[e - 1] == ' ') --e;
            name += ' ';
            name.append(s.substr(k, e - k));
        }
        out += kMaskStart;
        out += std::to_string(operators.size());
        out += kMaskEnd;
        operators.push_back(std::move(name));
        i = j;
    }
    return out;
}

std::string unmaskOperators(std::string_view s, const std::vector<std::string>& operators) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != kMaskStart) {
            out += s[i];
            continue;
        }
        const std::size_t end = s.find(kMaskEnd, i);
        if (end == std::string_view::npos) break;
        std::size_t index = 0;
        std::from_chars(s.data() + i + 1, s.data() + end, index);
        if (index < operators.size()) out += operators[index];
        i = end;
    }
    return out;
}

bool isOpening(char c) { return c == '(' || c == '<' || c == '[' || c == '{'; }
bool isClosing(char c) { return c == ')' || c == '>' || c == ']' || c == '}'; }

// Index of the bracket that opens the group closed at `close`, or npos.
std::size_t matchBackward(std::string_view s, std::size_t close) {
    int depth = 0;
    for (std::size_t i = close + 1; i-- > 0;) {
        if (isClosing(s[i])) ++depth;
        if (isOpening(s[i]) && --depth == 0) return i;
    }
    return std::string_view::npos;
}

bool isQualifierWord(std::string_view w) { return w == "const" || w == "volatile" || w == "&" || w == "&&"; }

// True when `rest` starts with qualifier words followed by "::", as in the
// scope "C::q() const::Local::m" of a member of a local class.
bool startsWithQualifiedScope(std::string_view rest) {
    std::size_t i = 0;
    bool sawWord = false;
    while (i < rest.size()) {
        std::size_t j = i;
        while (j < rest.size() && rest[j] != ' ' && rest[j] != ':') ++j;
        if (!isQualifierWord(rest.substr(i, j - i))) return false;
        sawWord = true;
        if (rest.compare(j, 2, "::") == 0) return sawWord;
        if (j >= rest.size() || rest[j] != ' ') return false;
        i = j + 1;
    }
    return false;
}

// Splits a qualified name at the top-level "::" and keeps of each part the
// bare name: template arguments, parameter lists and qualifiers go; a lambda
// scope becomes "_block_invoke" on the part before it.
std::string cleanQualifiedName(std::string_view name) {
    std::vector<std::string_view> parts;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (isOpening(name[i])) ++depth;
        if (isClosing(name[i])) --depth;
        if (depth == 0 && name.compare(i, 2, "::") == 0) {
            parts.push_back(name.substr(start, i - start));
            start = i + 2;
            ++i;
        }
    }
    parts.push_back(name.substr(start));

    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const std::string_view part = parts[k];
        if (part.rfind("<lambda", 0) == 0) {
            out += "_block_invoke";
            continue;
        }
        // Clang names a closure's call operator "(anonymous class)::operator()"
        // (newer releases "(lambda at <file>:<line>:<column>)::operator()").
        if (part == "(anonymous class)" || part.rfind("(lambda at ", 0) == 0) {
            out += "_block_invoke";
            if (k + 1 < parts.size() && !parts[k + 1].empty() && parts[k + 1][0] == kMaskStart) ++k;
            continue;
        }
        std::string bare;
        int d = 0;
        for (char c : part) {
            if (c == '(' && d == 0) break;  // parameters and qualifiers of an enclosing function
            if (c == '<' || c == '[') {
                ++d;
                continue;
            }
            if (c == '>' || c == ']') {
                --d;
                continue;
            }
            if (d == 0) bare += c;
        }
        while (!bare.empty() && bare.back() == ' ') bare.pop_back();
        if (!out.empty()) out += "::";
        out += bare;
    }
    return out;
}

// `s` has its operators masked and no "[with ...]" clause.
std::string trimSignature(std::string_view s) {
    // Closures: "<enclosing>::<lambda(...)>", possibly nested; a mutable
    // closure reads "<lambda(...)> mutable".
    constexpr std::string_view kMutable = " mutable";
    auto dropMutable = [&] {
        if (s.size() > kMutable.size() && s.substr(s.size() - kMutable.size()) == kMutable &&
            s[s.size() - kMutable.size() - 1] == '>')
            s.remove_suffix(kMutable.size());
    };
    int blocks = 0;
    dropMutable();
    while (!s.empty() && s.back() == '>') {
        const std::size_t open = matchBackward(s, s.size() - 1);
        if (open == std::string_view::npos || s.compare(open, 7, "<lambda") != 0) break;
        ++blocks;
        s = s.substr(0, open);
        if (s.size() >= 2 && s.substr(s.size() - 2) == "::") s.remove_suffix(2);
        dropMutable();
    }
    if (blocks > 0) {
        std::string out = s.empty() ? std::string() : trimSignature(s);
        for (int i = 0; i < blocks; ++i) out += "_block_invoke";
        return out;
    }

    // The parameter list of the function: the last top-level group "(...)";
    // a declarator in parentheses ("int (*f(int))(int)") is entered.
    std::size_t close = s.rfind(')');
    if (close == std::string_view::npos) return cleanQualifiedName(s);
    std::size_t open = matchBackward(s, close);
    while (open != std::string_view::npos && open > 0 && s[open - 1] == ')') {
        const std::size_t innerOpen = matchBackward(s, open - 1);
        if (innerOpen == std::string_view::npos) break;
        s = s.substr(innerOpen + 1, open - 1 - (innerOpen + 1));
        close = s.rfind(')');
        if (close == std::string_view::npos) return cleanQualifiedName(s);
        open = matchBackward(s, close);
    }
    if (open == std::string_view::npos) return cleanQualifiedName(s);

    // The qualified name runs back from the parameter list to the blank
    // after the return type (blanks inside brackets and after the
    // qualifiers of an enclosing function do not count).
    std::size_t begin = open;
    int depth = 0;
    while (begin > 0) {
        const char c = s[begin - 1];
        if (isClosing(c)) ++depth;
        if (isOpening(c)) --depth;
        if (c == ' ' && depth == 0 && !startsWithQualifiedScope(s.substr(begin))) break;
        --begin;
    }
    while (begin < open && (s[begin] == '*' || s[begin] == '&')) ++begin;
    return cleanQualifiedName(s.substr(begin, open - begin));
}

std::string computeFunctionName(std::string_view pretty) {
    if (pretty.size() > 1 && pretty.back() == ']') {
        const std::size_t with = pretty.rfind(" [with ");
        if (with != std::string_view::npos) pretty = pretty.substr(0, with);
    }
    std::vector<std::string> operators;
    const std::string masked = maskOperators(pretty, operators);
    std::string name = unmaskOperators(trimSignature(masked), operators);
    return name.empty() ? std::string(pretty) : name;
}

struct NameTable {
    platform::Mutex mutex;
    std::unordered_set<std::string> names CS_GUARDED_BY(mutex);
};

NameTable& nameTable() {
    static NameTable* table = new NameTable;  // never destroyed: log sites may run during exit
    return *table;
}

constexpr std::size_t kMaxRetainedLineCapacity = 16 * 1024;

const char* levelWord(WDXLogLevel level) {
    switch (level) {
        case WDXLogLevel::Error:
            return "ERROR";
        case WDXLogLevel::Warn:
            return "WARN";
        case WDXLogLevel::Info:
            return "INFO";
        case WDXLogLevel::Verbose:
            return "VERBOSE";
    }
    return "VERBOSE";
}

}  // namespace

namespace {

void writeLine(std::string_view text, bool writeNow) {
    char timestamp[kTimestampCapacity];
    currentTimestamp(timestamp);
    LogSink::shared().add(timestamp, text, writeNow);
}

}  // namespace

void WDXLog(std::string_view text) { writeLine(text, false); }

std::string WDXLogTimestamp(platform::Date date) {
    // Whole microseconds first (as the platform keeps dates), then the
    // milliseconds are cut off, never rounded up into the next second.
    double seconds = date.secondsSince1970;
    if (!std::isfinite(seconds)) seconds = 0;
    constexpr double kLimit = 9.0e12;  // about 285,000 years either side of 1970
    if (seconds > kLimit) seconds = kLimit;
    if (seconds < -kLimit) seconds = -kLimit;
    const auto micros = static_cast<std::int64_t>(std::llround(seconds * 1e6));
    const std::int64_t millis = floorDiv(micros, 1000);
    const std::int64_t whole = floorDiv(millis, 1000);
    char out[kTimestampCapacity];
    const std::size_t n = formatTimestamp(whole, static_cast<int>(millis - whole * 1000), out);
    return std::string(out, n);
}

namespace wdx::detail {

const char* logFunctionName(const char* prettyFunction) {
    std::string name = computeFunctionName(prettyFunction ? prettyFunction : "");
    NameTable& table = nameTable();
    platform::MutexLock lock(table.mutex);
    return table.names.insert(std::move(name)).first->c_str();
}

namespace {

std::string makePrefix(WDXLogLevel level, const char* function, int line) {
    char number[16];
    auto [end, ec] = std::to_chars(number, number + sizeof number, line);
    (void)ec;
    std::string prefix = levelWord(level);
    prefix += ' ';
    prefix += function ? function : "(null)";
    prefix += " #";
    prefix.append(number, end);
    prefix += ' ';
    return prefix;
}

void emitLine(WDXLogLevel level, std::string_view prefix, const std::string& message) {
    // Lines are built in a per-thread buffer, so a line costs no allocation.
    // A hook that logs gets a fresh string for its own line, so the line the
    // outer hooks are still reading stays intact; so does a line logged from
    // another thread-local's destructor after the buffer is gone.
    thread_local int depth = 0;
    thread_local bool bufferDestroyed = false;
    struct LineBuffer {
        std::string text;
        ~LineBuffer() { bufferDestroyed = true; }
    };
    std::string nested;
    const bool useBuffer = depth == 0 && !bufferDestroyed;
    thread_local LineBuffer buffer;
    std::string& text = useBuffer ? buffer.text : nested;
    struct DepthScope {
        int& d;
        explicit DepthScope(int& depth) : d(depth) { ++d; }
        ~DepthScope() { --d; }
    } scope(depth);

    text.clear();
    text.reserve(prefix.size() + message.size());
    text += prefix;
    text += message;

    writeLine(text, level == WDXLogLevel::Error);
    if (level == WDXLogLevel::Error || level == WDXLogLevel::Warn) {
        if (auto hook = WDXLogErrorWarningHook.load(std::memory_order_acquire)) hook(text);
    }
    if (auto hook = WDXLoggingHook.load(std::memory_order_acquire)) hook(text);
    // Do not keep a huge line's memory for the life of the thread.
    if (useBuffer && text.capacity() > kMaxRetainedLineCapacity) std::string().swap(text);
}

}  // namespace

const LogSiteInfo* makeLogSite(WDXLogLevel level, const char* prettyFunction, int line) {
    const char* function = logFunctionName(prettyFunction);
    // Never destroyed: sites may log while the process exits.
    return new LogSiteInfo{level, function, line, makePrefix(level, function, line)};
}

void logLine(const LogSiteInfo& site, const std::string& message) { emitLine(site.level, site.prefix, message); }

void logLine(WDXLogLevel level, const char* function, int line, const std::string& message) {
    emitLine(level, makePrefix(level, function, line), message);
}

void flushLog() { LogSink::shared().flush(); }

SystemLogWriter setSystemLogWriter(SystemLogWriter writer) {
    return systemLogWriter.exchange(writer ? writer : &syslogWriter);
}

}  // namespace wdx::detail
