/*
 * Puts the process-wide application root and image cache settings on test values while a fixture
 * lives, and restores both when it ends. The free helpers pump the main loop, hash text through
 * Python and read peak memory.
 */
#include "support/ImageTestSupport.h"

#include <sys/resource.h>

#include "foundation/FileAndQueueAdditions.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/storage/AppFolders.h"

namespace uitest {

ImageServerFixture::ImageServerFixture() : savedSettings(ORVOImageCacheSettings::current()) {
    platform::AppFolders::setRoot(dir / "app");
    auto settings = savedSettings;
    settings.maxDownloadBytes = 2u << 20;
    ORVOImageCacheSettings::setCurrent(settings);
    server = std::make_unique<ImageServer>(dir / "server");
}

ImageServerFixture::~ImageServerFixture() {
    // The server goes first and the loop is then drained, so work already queued still runs under
    // the test's folder and the 2 MiB cap.
    server.reset();
    platform::MainLoop::main()->runUntilIdle();
    platform::AppFolders::setRoot({});
    ORVOImageCacheSettings::setCurrent(savedSettings);
}

std::filesystem::path ImageServerFixture::caches() const {
    return wdx_userURLForDirectory(WDXSearchPathDirectory::Caches);
}

bool waitFor(const std::function<bool()>& done, double seconds) {
    return platform::MainLoop::main()->runUntil(done, seconds);
}

std::string pythonSHA1(const std::string& text) {
    std::string quoted;
    for (char c : text) {
        // A quote closes the shell's single-quoted argument, adds an escaped quote and opens it
        // again: a'b becomes a'\''b.
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    auto out = cstest::runCommand(
        "/usr/bin/python3 -c \"import hashlib,sys; "
        "print(hashlib.sha1(sys.argv[1].encode()).hexdigest())\" '" +
        quoted + "'");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

long peakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB.
    return usage.ru_maxrss * 1024L;
}

}  // namespace uitest
