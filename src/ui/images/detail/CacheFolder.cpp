#include "ui/images/detail/CacheFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <vector>

#include "foundation/StringAdditions.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/URL.h"

namespace fs = std::filesystem;

namespace orvo::images::detail {
namespace {

// The caches name their files by a 40-digit SHA-1 (with a suffix or an
// extension); nothing else in a folder is ever removed by the size cap.
bool isCacheFileName(const std::string& name) {
    if (name.size() < 40) return false;
    for (std::size_t i = 0; i < 40; ++i) {
        char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The temporary name writeFileAtomically gives a cache file while it is
// written: ".", the file's name, "." and six letters or digits.
bool isTemporaryFileName(const std::string& name) {
    constexpr std::size_t kRandom = 6;
    if (name.size() < 2 + kRandom || name[0] != '.' || name[name.size() - kRandom - 1] != '.') return false;
    for (std::size_t i = name.size() - kRandom; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return isCacheFileName(name.substr(1, name.size() - kRandom - 2));
}

// A temporary file changed this recently may belong to a writer that has
// not locked it yet.
constexpr std::time_t kTemporaryFileSettleSeconds = 2;

// Removes the temporary files of writers that died midway (a writer at work
// holds a lock on its file) and anything else under such a name.
void removeStaleTemporaryFiles(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!isTemporaryFileName(it->path().filename().string())) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode)) {
            std::error_code removeError;
            fs::remove_all(it->path(), removeError);
            continue;
        }
        if (st.st_mtime + kTemporaryFileSettleSeconds >= ::time(nullptr)) continue;
        int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(it->path().c_str());
        ::close(fd);
    }
}

}  // namespace

CacheFolder::CacheFolder(fs::path path, std::size_t capBytes) : path_(std::move(path)), capBytes_(capBytes) {}

bool CacheFolder::setup(platform::ErrorPtr* error) {
    std::error_code ec;
    if (fs::exists(path_, ec)) {
        removeStaleTemporaryFiles(path_);
        return true;
    }
    // Each folder made here, parents included, is private to the user.
    std::vector<fs::path> missing;
    for (fs::path p = path_; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            if (error) {
                *error =
                    platform::Error::withDescription("NSCocoaErrorDomain", 513,
                                                     "You don't have permission to save the file \"" +
                                                         it->filename().string() + "\": " + std::strerror(errno) + ".");
            }
            return false;
        }
    }
    return true;
}

bool writeFileAtomically(const fs::path& file, const platform::Bytes& data) {
    std::string tmpl = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());  // mode 0600
    if (fd < 0) return false;
    // The lock tells a sweep that this file is being written; it goes with
    // the descriptor, also when the process dies.
    ::flock(fd, LOCK_EX);
    const std::uint8_t* p = data.data();
    std::size_t left = data.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Renamed while still open (and locked), so that no sweep takes the
    // finished file away before it is in place.
    if (ok && ::rename(name.data(), file.c_str()) != 0) ok = false;
    if (!ok) ::unlink(name.data());
    if (::close(fd) != 0) ok = false;
    return ok;
}

bool CacheFolder::write(const std::string& name, const platform::Bytes& data) {
    if (!isSafeName(name)) return false;
    fs::path file = path_ / name;
    std::error_code ec;
    auto oldSize = fs::file_size(file, ec);
    if (ec) oldSize = 0;
    if (!writeFileAtomically(file, data)) return false;
    platform::MutexLock lock(mutex_);
    if (counted_) bytes_ = bytes_ - std::min<std::size_t>(bytes_, oldSize) + data.size();
    trimLocked();
    return true;
}

std::size_t CacheFolder::knownBytes() {
    platform::MutexLock lock(mutex_);
    trimLocked();
    return bytes_;
}

void CacheFolder::trimLocked() {
    struct File {
        fs::path path;
        fs::file_time_type time;
        std::size_t size;
    };
    std::vector<File> files;
    auto list = [&] {
        files.clear();
        std::size_t total = 0;
        std::error_code ec;
        for (fs::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code fe;
            // Every file counts against the cap; only cache files go.
            if (!it->is_regular_file(fe)) continue;
            auto size = it->file_size(fe);
            if (fe) continue;
            total += size;
            if (!isCacheFileName(it->path().filename().string())) continue;
            auto time = it->last_write_time(fe);
            if (fe) continue;
            files.push_back({it->path(), time, static_cast<std::size_t>(size)});
        }
        return total;
    };
    if (!counted_) {
        bytes_ = list();
        counted_ = true;
        if (bytes_ <= capBytes_) return;
    } else if (bytes_ <= capBytes_) {
        return;
    } else {
        bytes_ = list();
        if (bytes_ <= capBytes_) return;
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.time < b.time; });
    const std::size_t target = capBytes_ / 10 * 9;
    for (const auto& f : files) {
        if (bytes_ <= target) break;
        std::error_code ec;
        if (fs::remove(f.path, ec)) bytes_ -= std::min(bytes_, f.size);
    }
}

std::optional<platform::Bytes> CacheFolder::read(const fs::path& file, std::size_t maxBytes) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return std::nullopt;
    }
    platform::Bytes out(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != out.size()) return std::nullopt;
    return out;
}

std::string redactedURL(const std::string& url) {
    auto parts = platform::parseURL(url);
    if (!parts) {
        // Not a URL the parser takes: cut at the first query or fragment mark.
        return url.substr(0, url.find_first_of("?#"));
    }
    parts->user.reset();
    parts->password.reset();
    parts->query.reset();
    parts->fragment.reset();
    return parts->string();
}

std::string redactedURL(const std::optional<platform::Url>& url) {
    return url ? redactedURL(url->text) : std::string("(null)");
}

bool isBlankURL(const std::optional<platform::Url>& url) {
    return !url || wdx_isBlankAfterTrimmingWhitespaces(url->text);
}

platform::ErrorPtr invalidURLError(const char* domain, const std::optional<platform::Url>& url) {
    platform::Dictionary info;
    info.set("URL", url ? url->text : std::string("nil"));
    return platform::Error::make(domain, 1, platform::Value(std::move(info)));
}

bool isSafeName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) return false;
    return name.find("..") == std::string::npos;
}

}  // namespace orvo::images::detail
