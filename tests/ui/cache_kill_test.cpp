// A process writing media into the media cache's folder, or fetching files
// into the file data cache, is killed (SIGKILL) at random points and started
// again each time, 50 times. After every kill each file holds whole the last
// version the process reported as written (or the one it was writing when
// killed), never a torn or lost one; the temporary files that kills leave
// behind are swept by the next set-up once they are no longer fresh.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform/dispatch/MainLoop.h"
#include "platform/net/HTTPClient.h"
#include "platform/storage/AppFolders.h"
#include "support/ChildProcess.h"
#include "support/ImageTestSupport.h"
#include "support/LoopbackCertificate.h"
#include "support/Sanitizers.h"
#include "support/Skip.h"
#include "support/TempDir.h"
#include "ui/images/ORVOFileDataProvider.h"
#include "ui/images/ORVONetworkMediaProvider.h"

namespace cache_kill_test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRootVariable = "CS_MEDIA_CACHE_KILL_ROOT";
constexpr int kURLs = 40;
constexpr int kWritesPerRun = 20000;
#if defined(CS_TEST_SANITIZED)
constexpr int kKills = 12;
#else
constexpr int kKills = 50;
#endif
// Writes each round waits for before its kill: together more than one per URL.
constexpr std::size_t kWritesBeforeAKill = kURLs / kKills + 1;

platform::Url urlOf(int write) {
    return platform::Url{"https://media.example.test/clips/clip-" + std::to_string(write % kURLs) + ".gif"};
}

// Write i's bytes: its number, then a filler of a size and pattern of its own.
platform::Bytes contentOf(int write) {
    platform::Bytes out(8 + static_cast<std::size_t>(1 + (write * 7919) % 60000));
    for (int b = 0; b < 8; ++b)
        out[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(write) >> (56 - 8 * b));
    for (std::size_t k = 8; k < out.size(); ++k) out[k] = static_cast<std::uint8_t>(write * 31 + k);
    return out;
}

std::optional<platform::Bytes> fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return platform::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool isTemporary(const std::string& name) { return name.size() > 8 && name[0] == '.' && name[name.size() - 7] == '.'; }

}  // namespace

// Not a test of its own: the process that the test below kills. It goes on
// from the write after the last one reported.
TEST(MediaCacheKillChild, Run) {
    const char* root = std::getenv(kRootVariable);
    if (!root) CS_SKIP_HELPER_CHILD();
    const auto reported = synctest::reportedWrites(root);
    const int first = reported.empty() ? 0 : reported.back() + 1;
    auto provider = ORVONetworkMediaProvider::initWithDirectoryPath((fs::path(root) / "media").string());
    ASSERT_TRUE(provider);
    const int log = ::open((fs::path(root) / "written.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(log, 0);
    std::ofstream(fs::path(root) / "ready") << "1";
    for (int i = first; i < first + kWritesPerRun; ++i) {
        provider->setData(contentOf(i), urlOf(i));
        const std::string line = std::to_string(i) + "\n";
        ASSERT_EQ(::write(log, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    ::close(log);
}

TEST(MediaCacheKillTest, EveryReportedWriteSurvivesAKillWholeAndLeftoversAreSwept) {
    cstest::TempDir dir;
    std::mt19937 random(20261215);
    const fs::path media = dir / "media";
    int lastChecked = -1;
    for (int round = 0; round < kKills; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::error_code ec;
        fs::remove(dir / "ready", ec);
        const pid_t pid = synctest::spawnTestChild("MediaCacheKillChild.Run", kRootVariable, dir.path());
        ASSERT_GT(pid, 0);
        const int status =
            synctest::killAfterProgress(pid, dir.path(), kWritesBeforeAKill, std::chrono::microseconds(30000), random);
        ASSERT_TRUE(synctest::killedOrFinished(status)) << status;

        // Each URL's file holds the last version reported for it, or the
        // version being written when the kill came.
        const auto reported = synctest::reportedWrites(dir.path());
        const int last = reported.empty() ? -1 : reported.back();
        ASSERT_GE(last, lastChecked);
        lastChecked = last;
        for (int u = 0; u < kURLs; ++u) {
            int lastForURL = -1;
            for (int i = last; i >= 0 && lastForURL < 0; --i)
                if (i % kURLs == u) lastForURL = i;
            const auto stored = fileBytes(media / ORVONetworkMediaProvider::fileNameForURL(urlOf(u)));
            const bool inFlight = (last + 1) % kURLs == u;
            if (lastForURL < 0) {
                EXPECT_TRUE(!stored || (inFlight && *stored == contentOf(last + 1))) << "URL " << u;
                continue;
            }
            ASSERT_TRUE(stored) << "URL " << u << ", written " << lastForURL;
            EXPECT_TRUE(*stored == contentOf(lastForURL) || (inFlight && *stored == contentOf(last + 1)))
                << "URL " << u << ", written " << lastForURL;
        }
    }
    EXPECT_GT(lastChecked, kURLs);

    // Kills leave temporary files; made a moment ago they may be a live
    // writer's and stay, and once they are old the next set-up removes them.
    int temporaries = 0;
    for (const auto& entry : fs::directory_iterator(media)) {
        if (!isTemporary(entry.path().filename().string())) continue;
        ++temporaries;
        fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::minutes(1));
    }
    RecordProperty("temporaries_left_by_kills", temporaries);
    auto provider = ORVONetworkMediaProvider::initWithDirectoryPath(media.string());
    ASSERT_TRUE(provider);
    for (const auto& entry : fs::directory_iterator(media))
        EXPECT_FALSE(isTemporary(entry.path().filename().string())) << entry.path();
}

namespace {

constexpr const char* kFileRootVariable = "CS_FILE_CACHE_KILL_ROOT";

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

platform::Url scriptURL(const std::string& base, int fetch) {
    return platform::Url{base + "/script.js?copy=" + std::to_string(fetch)};
}

}  // namespace

// Not a test of its own: the process that the test below kills. It fetches
// copies of one script from the parent's loopback server into the file data
// cache, reporting each one stored, going on after the last reported.
TEST(FileCacheKillChild, Run) {
    const char* root = std::getenv(kFileRootVariable);
    if (!root) CS_SKIP_HELPER_CHILD();
    const std::string base = readText(fs::path(root) / "server.txt");
    auto configuration = platform::HTTPClientConfiguration::defaultConfiguration();
    configuration.extraCAFile = readText(fs::path(root) / "ca.txt");
    platform::HTTPClientConfiguration::setDefaultConfiguration(configuration);
    platform::AppFolders::setRoot(fs::path(root) / "app");
    const auto reported = synctest::reportedWrites(root);
    const int first = reported.empty() ? 0 : reported.back() + 1;
    auto provider = ORVOFileDataProvider::make();
    const int log = ::open((fs::path(root) / "written.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(log, 0);
    std::ofstream(fs::path(root) / "ready") << "1";
    for (int i = first; i < first + kWritesPerRun; ++i) {
        std::atomic<bool> done{false};
        platform::ErrorPtr failure;
        provider->fetchFileDataForFileWithURL(scriptURL(base, i), [&](platform::ErrorPtr error, auto) {
            failure = error;
            done = true;
        });
        ASSERT_TRUE(platform::MainLoop::main()->runUntil([&] { return done.load(); }, 20));
        ASSERT_EQ(failure, nullptr);
        const std::string line = std::to_string(i) + "\n";
        ASSERT_EQ(::write(log, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    ::close(log);
}

TEST(FileCacheKillTest, EveryReportedFetchSurvivesAKillWhole) {
    uitest::ImageServerFixture fixture;
    ASSERT_TRUE(fixture.server->isRunning());
    cstest::TempDir dir;
    std::ofstream(dir / "server.txt") << fixture.url("");
    std::ofstream(dir / "ca.txt") << cstest::loopbackCertificate()->cert.string();
    std::mt19937 random(20261216);
    const std::string expected = "window.answer = 42;\n";
    // The paths the child's provider uses, with the same application folder.
    platform::AppFolders::setRoot(dir / "app");
    auto paths = ORVOFileDataProvider::make();
    int lastChecked = -1;
    for (int round = 0; round < kKills; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::error_code ec;
        fs::remove(dir / "ready", ec);
        const pid_t pid = synctest::spawnTestChild("FileCacheKillChild.Run", kFileRootVariable, dir.path());
        ASSERT_GT(pid, 0);
        // A fetch is a loopback HTTPS round trip whose length depends on the
        // machine's load: the kill comes after one more reported fetch.
        const int status = synctest::killAfterProgress(pid, dir.path(), 1, std::chrono::microseconds(20000), random);
        ASSERT_TRUE(synctest::killedOrFinished(status)) << status;

        // Every fetch reported stored has its file, whole.
        const auto reported = synctest::reportedWrites(dir.path());
        const int last = reported.empty() ? -1 : reported.back();
        ASSERT_GE(last, lastChecked);
        lastChecked = last;
        for (int i = 0; i <= last; ++i) {
            const auto stored = fileBytes(paths->localPathForURL(scriptURL(fixture.url(""), i)));
            ASSERT_TRUE(stored) << "fetch " << i;
            ASSERT_EQ(std::string(stored->begin(), stored->end()), expected) << "fetch " << i;
        }
    }
    EXPECT_GT(lastChecked, 0);
}

}  // namespace cache_kill_test
