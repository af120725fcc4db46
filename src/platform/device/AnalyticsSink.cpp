/*
 * Turns analytics calls into JSON lines appended to a file, and holds the process-wide sink those
 * calls go through. An event or user property becomes a dictionary, has its parameters reduced to
 * what JSON can hold, then gets a timestamp and is written out under the sink's mutex. The file is
 * opened and closed for each line, so no descriptor is kept between calls. Failures are not thrown
 * or returned by the logging calls; they are stored for lastError().
 */
#include "platform/device/AnalyticsSink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "platform/core/Base64.h"
#include "platform/core/JSON.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/storage/AppFolders.h"

namespace platform {

namespace {

class DroppingAnalyticsSink : public AnalyticsSink {
public:
    void configure(const Dictionary&) override {}
    void logEvent(const std::string&, const Dictionary&) override {}
    void setUserProperty(const std::optional<std::string>&, const std::string&) override {}
};

platform::Mutex gSharedMutex;
std::shared_ptr<AnalyticsSink> gShared CS_GUARDED_BY(gSharedMutex);

std::string isoDate(Date d) {
    double s = d.secondsSince1970;
    // This check must precede the cast below, since converting NaN or an out-of-range double to
    // time_t is undefined. The limit is the last second of year 9999.
    if (!std::isfinite(s) || std::fabs(s) > 253402300799.0) return "invalid date";
    // Floor, not truncation, keeps the fraction non-negative before 1970: -0.25 gives whole -1 and
    // ms 750, printed as 1969-12-31T23:59:59.750Z.
    double whole = std::floor(s);
    auto t = static_cast<std::time_t>(whole);
    int ms = static_cast<int>((s - whole) * 1000.0);
    // A tiny negative time such as -1e-20 has a fraction that rounds to 1.0, giving 1000, which
    // would print as four digits.
    if (ms > 999) ms = 999;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buf;
}

// The value with everything JSON cannot hold turned into text.
Value jsonSafe(const Value& v, int depth = 0) {
    // Bounds the recursion: the outermost value has depth 0, so anything nested 65 levels down is
    // replaced by this text.
    if (depth > 64) return Value("…");
    switch (v.type()) {
        case Value::Type::Nil:
        case Value::Type::Null:
            return Value::null();
        case Value::Type::Double:
            return std::isfinite(v.doubleValue()) ? v : Value(v.description());
        case Value::Type::Data:
            return Value(base64Encode(v.dataRef()));
        case Value::Type::Date:
            return Value(isoDate(*v.asDate()));
        case Value::Type::Url:
            return Value(v.asUrl()->text);
        case Value::Type::Object:
            return Value((*v.asObject())->description());
        case Value::Type::Array: {
            Array out;
            for (const Value& item : v.arrayRef()) out.push_back(jsonSafe(item, depth + 1));
            return Value(std::move(out));
        }
        case Value::Type::Dictionary: {
            Dictionary out;
            for (const auto& [k, item] : v.dictionaryRef()) out.set(k, jsonSafe(item, depth + 1));
            return Value(std::move(out));
        }
        default:
            return v;
    }
}

}  // namespace

std::shared_ptr<AnalyticsSink> AnalyticsSink::shared() {
    platform::MutexLock lock(gSharedMutex);
    // Created on first use, and again after setShared(nullptr). The returned pointer shares
    // ownership, so a caller can finish with its sink even if another replaces it meanwhile.
    if (!gShared) gShared = std::make_shared<DroppingAnalyticsSink>();
    return gShared;
}

void AnalyticsSink::setShared(std::shared_ptr<AnalyticsSink> sink) {
    platform::MutexLock lock(gSharedMutex);
    gShared = std::move(sink);
}

JsonLinesAnalyticsSink::JsonLinesAnalyticsSink(std::filesystem::path file) : path_(std::move(file)) {}

// A later call replaces the earlier options. Logging does not depend on this call, as append()
// never checks configured_.
void JsonLinesAnalyticsSink::configure(const Dictionary& options) {
    platform::MutexLock lock(mutex_);
    options_ = options;
    configured_ = true;
}

bool JsonLinesAnalyticsSink::isConfigured() const {
    platform::MutexLock lock(mutex_);
    return configured_;
}

ErrorPtr JsonLinesAnalyticsSink::lastError() const {
    platform::MutexLock lock(mutex_);
    return lastError_;
}

void JsonLinesAnalyticsSink::logEvent(const std::string& name, const Dictionary& parameters) {
    Dictionary line;
    line.set("type", Value("event"));
    line.set("name", Value(name));
    line.set("parameters", jsonSafe(Value(parameters)));
    append(std::move(line));
}

void JsonLinesAnalyticsSink::setUserProperty(const std::optional<std::string>& value, const std::string& name) {
    Dictionary line;
    line.set("type", Value("userProperty"));
    line.set("name", Value(name));
    line.set("value", value ? Value(*value) : Value::null());
    append(std::move(line));
}

void JsonLinesAnalyticsSink::append(Dictionary line) {
    // Taken before the lock, so with several threads the lines may not be in timestamp order.
    line.set("timestamp", Value::integer(static_cast<std::int64_t>(std::floor(Date::now().secondsSince1970 * 1000))));
    ErrorPtr error;
    auto text = json::write(Value(std::move(line)), {}, &error);
    // Held until the file is closed, so that lines from threads sharing this sink cannot mix when
    // a write takes several rounds.
    platform::MutexLock lock(mutex_);
    if (!text) {
        lastError_ = error;
        return;
    }
    text->push_back('\n');
    // O_NOFOLLOW makes the open fail if the path's last component is a symbolic link. The mode
    // applies only when the file is created.
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        lastError_ = AppFolders::fileError(AppFolders::FileWriteUnknown, path_, "Could not open", errno);
        return;
    }
    const char* p = text->data();
    std::size_t n = text->size();
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            lastError_ = AppFolders::fileError(AppFolders::FileWriteUnknown, path_, "Could not append to", errno);
            break;
        }
        // write() may take fewer bytes than asked, so the loop goes on with the rest.
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    ::close(fd);
}

}  // namespace platform
