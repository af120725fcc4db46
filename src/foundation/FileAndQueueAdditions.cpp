/*
 * Resolves application folders, creates uniquely named temporary files, moves items over existing
 * ones, and answers small questions about queues and the process. The functions share no state and
 * do not call each other; folder paths come from platform::AppFolders. Failures reach callers in
 * two ways: temporary file creation reports an assertion and returns nullopt, while a forced move
 * returns false and fills an optional error.
 */
#include "foundation/FileAndQueueAdditions.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <system_error>

#include "platform/storage/AppFolders.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTemporaryFileAttempts = 100;

// Five characters from [A-Za-z0-9].
std::string randomName() {
    // Each random byte modulo 62 is an index here; byte 200 gives 14, the letter O. The 62 is
    // written out because the array also holds a terminating NUL, which must not be picked.
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[5];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        std::random_device device;
        for (auto& b : bytes) b = static_cast<unsigned char>(device());
    }
    std::string out;
    for (unsigned char b : bytes) out.push_back(kChars[b % 62]);
    return out;
}

// A slash would put the file in another folder, and a NUL would cut the name short once c_str()
// reaches open().
bool isSafeNamePart(std::string_view part) {
    return part.find('/') == std::string_view::npos && part.find('\0') == std::string_view::npos;
}

}  // namespace

fs::path wdx_userURLForDirectory(WDXSearchPathDirectory directory) {
    using platform::AppFolders;
    switch (directory) {
        case WDXSearchPathDirectory::Library:
            return AppFolders::library();
        case WDXSearchPathDirectory::Caches:
            return AppFolders::caches();
        case WDXSearchPathDirectory::Documents:
            return AppFolders::documents();
        case WDXSearchPathDirectory::ApplicationSupport:
            return AppFolders::library() / "Application Support";
        case WDXSearchPathDirectory::Preferences:
            return AppFolders::preferences();
        case WDXSearchPathDirectory::Temporary:
            return AppFolders::temporary();
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return AppFolders::library();
}

std::optional<fs::path> wdx_fileURLToTemporaryFileWithNamePrefix(std::string_view prefix,
                                                                 const std::optional<std::string_view>& suffix) {
    const std::string suffixText = suffix ? "." + std::string(*suffix) : std::string();
    const fs::path folder = platform::AppFolders::temporary();
    if (isSafeNamePart(prefix) && isSafeNamePart(suffixText) && platform::AppFolders::createFolder(folder)) {
        for (int attempt = 0; attempt < kTemporaryFileAttempts; ++attempt) {
            const std::string name = std::string(prefix) + "-" + randomName() + suffixText;
            if (!platform::AppFolders::isSafeFileName(name)) break;
            const fs::path path = folder / name;
            // O_EXCL joins the existence check and the creation in one step, so two processes
            // cannot both obtain the same name.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd >= 0) {
                ::close(fd);
                return path;
            }
            // Only a name already taken is worth another random one; any other error ends the loop
            // at once.
            if (errno != EEXIST) break;
        }
    }
    PLATFORM_ASSERT_FAILURE("Could not create temporary file");
    return std::nullopt;
}

bool wdx_forceMoveItemAtPath(const fs::path& source, const fs::path& destination, platform::ErrorPtr* error) {
    std::error_code ec;
    fs::remove_all(destination, ec);  // whatever was there goes; a failure shows in the move
    fs::rename(source, destination, ec);
    if (ec == std::errc::cross_device_link) {
        // Another file system: copy, then remove the source.
        ec.clear();
        fs::copy(source, destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        // The source goes only after a complete copy; if removing it fails, the result is false
        // although the copy is in place.
        if (!ec) fs::remove_all(source, ec);
    }
    if (!ec) return true;
    if (error) {
        const long code = ec == std::errc::no_such_file_or_directory ? platform::AppFolders::FileNoSuchFile
                          : ec == std::errc::permission_denied       ? platform::AppFolders::FileWriteNoPermission
                                                                     : platform::AppFolders::FileWriteUnknown;
        *error = platform::AppFolders::fileError(code, source, "move to " + destination.string(), ec.value());
    }
    return false;
}

std::shared_ptr<platform::OperationQueue> wdx_serialOperationQueue() { return platform::OperationQueue::makeSerial(); }

bool wdx_isSerial(const platform::OperationQueue& queue) { return queue.maxConcurrentOperationCount() == 1; }

bool wdx_isRunningTests() {
    // A value of "0" does not force false: it only skips this shortcut, and the symbol lookup
    // below still decides.
    if (const char* flag = std::getenv("CS_RUNNING_TESTS"); flag && *flag && std::strcmp(flag, "0") != 0) return true;
    // testing::UnitTest::GetInstance(), present when GoogleTest's runner is linked dynamically or exported.
    return ::dlsym(RTLD_DEFAULT, "_ZN7testing8UnitTest11GetInstanceEv") != nullptr;
}
