/*
 * Works out where the application keeps its files and does the file operations that stores there
 * share. Paths are computed afresh from a process-wide root and identifier, both guarded by one
 * mutex, with fallbacks taken from the environment, the main bundle and the program name. Writing
 * goes through a locked temporary file that is renamed into place, and the stale-file sweep relies
 * on that same name pattern and lock to tell a dead writer's leftovers from work in progress.
 * Failures become error objects through a shared errno mapping, so errno has to be saved before
 * any cleanup call.
 */
#include "platform/storage/AppFolders.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>

#include "platform/core/ThreadAnnotations.h"
#include "platform/core/UTF8.h"
#include "platform/storage/Bundle.h"

namespace platform {

namespace {

// Guards the two settings below. It is released before any fallback is computed, because the
// fallbacks call into Bundle or lock it again.
platform::Mutex gMutex;
std::filesystem::path gRoot CS_GUARDED_BY(gMutex);         // empty: default
std::string gApplicationIdentifier CS_GUARDED_BY(gMutex);  // empty: default

// Accepts absolute paths alone, so a relative HOME cannot make the data folder depend on the
// working directory. The order is HOME, then the password entry of the effective user, then the
// system's temporary folder.
std::filesystem::path homeFolder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    if (passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return pw->pw_dir;
    return std::filesystem::temp_directory_path();
}

// The result becomes a single path component in root(), so each candidate from outside has to pass
// isSafeFileName. A bundle without an identifier yields an empty string, which fails that test and
// leads on to the program name.
std::string defaultApplicationIdentifier() {
    if (auto bundle = Bundle::mainBundle()) {
        std::string id = bundle->bundleIdentifier();
        if (AppFolders::isSafeFileName(id)) return id;
    }
    const char* name = program_invocation_short_name;
    if (name && AppFolders::isSafeFileName(name)) return name;
    return "cardservices";
}

// The same errno maps to a different code by direction: ENOENT gives FileReadNoSuchFile (260) for
// a read and FileNoSuchFile (4) for a write. The out-of-space cases ignore the flag.
long codeForErrno(int errnum, bool writing) {
    switch (errnum) {
        case ENOENT:
        case ENOTDIR:
            return writing ? AppFolders::FileNoSuchFile : AppFolders::FileReadNoSuchFile;
        case EACCES:
        case EPERM:
        case EROFS:
            return writing ? AppFolders::FileWriteNoPermission : AppFolders::FileReadNoPermission;
        case ENOSPC:
        case EDQUOT:
            return AppFolders::FileWriteOutOfSpace;
        case ENAMETOOLONG:
            return writing ? AppFolders::FileWriteInvalidFileName : AppFolders::FileReadInvalidFileName;
        default:
            return writing ? AppFolders::FileWriteUnknown : AppFolders::FileReadUnknown;
    }
}

// Loops because write may accept fewer bytes than asked: if 100 of 250 are taken, p moves on by
// 100 and 150 remain. On failure errno is left as write set it, for the caller to report. A length
// of zero succeeds without touching p.
bool writeAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

// An errnum of 0 means that no system call failed; the text then ends with the path and no
// underlying error is attached. Otherwise the system's message follows, as in "Could not open
// /a/b: No such file or directory".
ErrorPtr AppFolders::fileError(long code, const std::filesystem::path& path, const std::string& what, int errnum) {
    Dictionary info;
    std::string text = what + " " + path.string();
    if (errnum != 0) text += ": " + std::string(std::strerror(errnum));
    info.set(kLocalizedDescriptionKey, Value(text));
    info.set(kFilePathErrorKey, Value(path.string()));
    if (errnum != 0) info.set(kUnderlyingErrorKey, Value(Error::make("NSPOSIXErrorDomain", errnum)));
    return Error::make(kErrorDomain, code, Value(std::move(info)));
}

// Stores the path as given, without creating or checking it. Paths handed out earlier do not
// change; the getters pick up the new root on their next call.
void AppFolders::setRoot(std::filesystem::path root) {
    platform::MutexLock lock(gMutex);
    gRoot = std::move(root);
}

bool AppFolders::setApplicationIdentifier(std::string identifier) {
    // Empty has to be let through explicitly, since isSafeFileName refuses it although here it
    // means "use the default".
    if (!identifier.empty() && !isSafeFileName(identifier)) return false;
    platform::MutexLock lock(gMutex);
    gApplicationIdentifier = std::move(identifier);
    return true;
}

std::string AppFolders::applicationIdentifier() {
    {
        platform::MutexLock lock(gMutex);
        if (!gApplicationIdentifier.empty()) return gApplicationIdentifier;
    }
    // Runs after the lock is released: the default takes the main bundle's mutex and may read
    // Info.plist from disk.
    return defaultApplicationIdentifier();
}

std::filesystem::path AppFolders::root() {
    {
        platform::MutexLock lock(gMutex);
        // A root set by the host is used as it is, without the application identifier appended.
        if (!gRoot.empty()) return gRoot;
    }
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        base = homeFolder() / ".local" / "share";
    }
    return base / applicationIdentifier();
}

std::filesystem::path AppFolders::library() { return root() / "Library"; }
std::filesystem::path AppFolders::caches() { return library() / "Caches"; }
std::filesystem::path AppFolders::preferences() { return library() / "Preferences"; }
std::filesystem::path AppFolders::documents() { return root() / "Documents"; }
std::filesystem::path AppFolders::temporary() { return root() / "tmp"; }

// Guards names that get joined to a folder path: without "/" and the two dot names, a component
// cannot lead out of its folder. The limit of 255 counts bytes, not characters.
bool AppFolders::isSafeFileName(std::string_view name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    for (char c : name) {
        // Compared as unsigned, because where char is signed the bytes of non-ASCII UTF-8 are
        // negative and would pass for control characters.
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || u < 0x20 || u == 0x7F) return false;
    }
    return isValidUTF8(name);
}

bool AppFolders::createFolder(const std::filesystem::path& folder, ErrorPtr* error, mode_t mode) {
    if (folder.empty()) {
        setError(error, fileError(FileWriteInvalidFileName, folder, "Cannot create a folder without a path", 0));
        return false;
    }
    struct stat st {};
    // An existing folder is accepted with whatever mode it has; the chmod below is not reached for
    // it. When stat fails for any reason, the code goes on to mkdir, whose errno then explains the
    // problem.
    if (::stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        setError(error, fileError(FileWriteUnknown, folder, "Not a folder:", ENOTDIR));
        return false;
    }
    std::filesystem::path parent = folder.parent_path();
    // Parents come first: for "a/b/c" with just "a" present, the calls go down to "a", then "b"
    // and "c" are made on the way back. The recursion also stops at an empty parent (relative
    // path) and at "/", which is its own parent.
    if (!parent.empty() && parent != folder && !createFolder(parent, error, mode)) return false;
    // EEXIST is no failure, as another process may have made the folder since the stat above; the
    // second stat checks that it really is a folder.
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
        int e = errno;
        setError(error, fileError(codeForErrno(e, true), folder, "Could not create folder", e));
        return false;
    }
    // mkdir's mode is filtered by the umask; the folder gets exactly the mode asked for.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        setError(error, fileError(FileWriteUnknown, folder, "Could not create folder", ENOTDIR));
        return false;
    }
    // With a mode of 0755 and a umask of 077, mkdir yields 0700 and this raises it to 0755. A
    // folder owned by another user, made in the meantime, is left alone.
    if (st.st_uid == geteuid() && (st.st_mode & 07777) != mode) ::chmod(folder.c_str(), mode);
    return true;
}

std::optional<Bytes> AppFolders::readFile(const std::filesystem::path& path, std::size_t maxBytes, ErrorPtr* error) {
    // O_NONBLOCK: opening a FIFO in a file's place must not wait for a
    // writer; anything but a regular file is refused after fstat.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        int e = errno;
        setError(error, fileError(codeForErrno(e, false), path, "Could not open", e));
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        setError(error, fileError(FileReadUnknown, path, "Not a regular file:", 0));
        return std::nullopt;
    }
    // Checked before the reserve below, so that a huge file is refused without allocating memory
    // for it.
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        setError(error,
                 fileError(FileReadTooLarge, path, "File larger than " + std::to_string(maxBytes) + " bytes:", 0));
        return std::nullopt;
    }
    Bytes out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno.
            int e = errno;
            ::close(fd);
            setError(error, fileError(FileReadUnknown, path, "Could not read", e));
            return std::nullopt;
        }
        if (n == 0) break;
        // The file may grow while it is read; the bound holds all the same.
        if (out.size() + static_cast<std::size_t>(n) > maxBytes) {
            ::close(fd);
            setError(error,
                     fileError(FileReadTooLarge, path, "File larger than " + std::to_string(maxBytes) + " bytes:", 0));
            return std::nullopt;
        }
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return out;
}

bool AppFolders::writeFileAtomically(const std::filesystem::path& path, const void* bytes, std::size_t length,
                                     mode_t mode, ErrorPtr* error, bool sync) {
    // A path such as "dir/" has no file name and is refused here.
    if (path.empty() || !path.has_filename()) {
        setError(error, fileError(FileWriteInvalidFileName, path, "Invalid file path", 0));
        return false;
    }
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";

    // A temporary name in the same folder, so that the rename stays on one file system.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    int fd = -1;
    std::filesystem::path temp;
    // Another random name is tried just for EEXIST; any other error would come back with a new
    // name too, so it ends the loop. For "db" the name is ".db.tmp-" and 16 hex digits, which
    // removeStaleTemporaryFiles must keep matching.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".tmp-%016llx", static_cast<unsigned long long>(rng()));
        std::string name = ".";
        name.append(path.filename().string()).append(suffix);
        temp = folder / name;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        int e = errno;
        setError(error, fileError(codeForErrno(e, true), path, "Could not create a temporary file for", e));
        return false;
    }
    // The lock tells removeStaleTemporaryFiles that this file is being
    // written; it goes with the descriptor, also when the process dies.
    ::flock(fd, LOCK_EX);
    // Shared exit for the steps between creating the temporary file and renaming it. It reads
    // errno before close and unlink can change it, and leaves the target untouched.
    auto fail = [&](const char* what) {
        int e = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        setError(error, fileError(codeForErrno(e, true), path, what, e));
        return false;
    };
    // The mode passed to open was reduced by the umask; this sets the exact one before any content
    // is written.
    if (::fchmod(fd, mode) != 0) return fail("Could not set the mode of");
    if (!writeAll(fd, static_cast<const std::uint8_t*>(bytes), length)) return fail("Could not write");
    // The data must reach the disk before the rename, or a power loss could leave the new name
    // pointing at incomplete content.
    if (sync && ::fsync(fd) != 0) return fail("Could not flush");
    // Renamed while still open (and locked), so that no cleaner takes the
    // finished file away before it is in place.
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail("Could not replace");
    if (::close(fd) != 0) {
        int e = errno;
        setError(error, fileError(codeForErrno(e, true), path, "Could not write", e));
        return false;
    }
    if (!sync) return true;
    // Flushing the folder makes the rename itself durable. The new content is already in place, so
    // a failure here is not reported.
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

namespace {
// Covers the gap between a writer's open and its flock. With the strict comparison in whole
// seconds, a file modified at second 100 counts as settled from 103 on.
constexpr std::time_t kTemporaryFileSettleSeconds = 2;
}  // namespace

std::size_t AppFolders::removeStaleTemporaryFiles(const std::filesystem::path& path) {
    if (path.empty() || !path.has_filename()) return 0;
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    // The names writeFileAtomically makes: ".<name>.tmp-" and 16 hex digits.
    const std::string prefix = "." + path.filename().string() + ".tmp-";
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    std::size_t removed = 0;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The exact length and prefix keep other files' temporaries out: for "db" a match has 8 +
        // 16 = 24 characters, and ".db2.tmp-…" fails the comparison.
        if (name.size() != prefix.size() + 16 || name.compare(0, prefix.size(), prefix) != 0) continue;
        // Lowercase digits alone, as that is what the writer's "%016llx" prints.
        if (name.find_first_not_of("0123456789abcdef", prefix.size()) != std::string::npos) continue;
        int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            // A link or something else that is not ours to open: it goes too.
            if (errno == ELOOP && ::unlink(it->path().c_str()) == 0) ++removed;
            continue;
        }
        // A writer at work holds the lock; a dead one no longer does. A file
        // made a moment ago may be one whose writer has not locked it yet.
        struct stat st {};
        const bool known = ::fstat(fd, &st) == 0;
        if (known && !S_ISREG(st.st_mode)) {
            // No writer makes a folder (or anything else) under such a name:
            // it is left over from something else, and goes whole.
            ::close(fd);
            std::error_code removeError;
            if (std::filesystem::remove_all(it->path(), removeError) > 0) ++removed;
            continue;
        }
        const bool settled = known && st.st_mtime + kTemporaryFileSettleSeconds < ::time(nullptr);
        // The order matters: the lock is obtained before the unlink, and LOCK_NB makes a file held
        // by a live writer fail at once instead of waiting for it.
        if (settled && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(it->path().c_str()) == 0) ++removed;
        ::close(fd);
    }
    return removed;
}

std::optional<std::filesystem::path> AppFolders::moveAside(const std::filesystem::path& path, std::string_view suffix,
                                                           ErrorPtr* error) {
    int lastErrno = EEXIST;
    for (int n = 0; n < kMaxAsideCopies; ++n) {
        std::filesystem::path aside = path;
        // Appends to the last component without a separator: with the suffix ".bad", "db" becomes
        // "db.bad", then "db.bad.1", up to "db.bad.99".
        aside += std::string(suffix) + (n == 0 ? std::string() : "." + std::to_string(n));
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
        lastErrno = errno;
        if (lastErrno == EINVAL || lastErrno == ENOSYS) {
            // A file system without the no-replace rename: a new link never
            // replaces an existing name either.
            if (::link(path.c_str(), aside.c_str()) == 0) {
                // Between link and unlink the file has both names. If the old one cannot be
                // removed, the new one is taken away again, so that the file stays where it was.
                if (::unlink(path.c_str()) == 0) return aside;
                lastErrno = errno;
                ::unlink(aside.c_str());
                break;
            }
            lastErrno = errno;
        }
        // A taken name leads to the next number; any other error would hit the following names as
        // well. When all are taken, EEXIST is what gets reported.
        if (lastErrno != EEXIST) break;
    }
    setError(error, fileError(codeForErrno(lastErrno, true), path, "Cannot move aside", lastErrno));
    return std::nullopt;
}

}  // namespace platform
