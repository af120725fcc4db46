// find-package-host: the smallest host of the card-services framework, built
// against the installed package. It sets up what the framework needs in the
// order docs/HOST.md gives (main bundle, application folder, HTTP
// configuration, then the card manager), drives the main queue from its own
// event loop (a platform callback that wakes it, runUntilIdle on its thread),
// and asks for one card when the configuration passes.
//
// Usage: find-package-host BUNDLE DATA [--ca FILE] [--tenant-token TOKEN] [--card-id ID] [--ifi N]
// Exit status: 0 card with decrypted data, 2 failure callback, 4 no answer
// in time, 64 usage, 66 no bundle folder, 78 configuration refused.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "CardServices.h"
#include "cards/ErrorUtil.h"
#include "cards/VantorCardManager.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/net/HTTPClient.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/Bundle.h"

namespace {

// The host's own loop: the platform callback signals an eventfd whenever work
// is posted to the main queue; each wake-up runs what the queue holds.
class HostLoop {
public:
    HostLoop() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        int fd = wake_;
        platform::MainLoop::main()->setPlatformCallback([fd] {
            std::uint64_t one = 1;
            (void)!write(fd, &one, sizeof one);
        });
    }
    ~HostLoop() {
        platform::MainLoop::main()->setPlatformCallback(nullptr);
        close(wake_);
    }

    // Runs until done() holds or the time is up; false on time-out.
    template <class Done>
    bool runUntil(Done done, std::chrono::seconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        platform::MainLoop::main()->runUntilIdle();
        while (!done()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{wake_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) > 0) {
                std::uint64_t n;
                (void)!read(wake_, &n, sizeof n);
            }
            platform::MainLoop::main()->runUntilIdle();
        }
        return true;
    }

private:
    int wake_;
};

int usage() {
    std::fprintf(stderr,
                 "usage: find-package-host BUNDLE DATA [--ca FILE] [--tenant-token TOKEN] [--card-id ID] [--ifi N]\n");
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    std::string bundlePath = argv[1], dataPath = argv[2], ca, cardID = "demo-card-1";
    std::optional<std::string> tenantToken;
    std::int64_t ifi = 7;
    for (int i = 3; i + 1 < argc; i += 2) {
        std::string arg = argv[i], value = argv[i + 1];
        if (arg == "--ca")
            ca = value;
        else if (arg == "--tenant-token")
            tenantToken = value;
        else if (arg == "--card-id")
            cardID = value;
        else if (arg == "--ifi")
            ifi = std::atoll(value.c_str());
        else
            return usage();
    }
    std::printf("card-services %s\n", cardservices::versionString());

    // 1. The main bundle: its Info.plist names the SDK property list under "TrelvaneSdk".
    auto bundle = platform::Bundle::bundleWithPath(bundlePath);
    if (!bundle) {
        std::fprintf(stderr, "find-package-host: %s is not a folder\n", bundlePath.c_str());
        return 66;
    }
    platform::Bundle::setMainBundle(bundle);
    // 2. The application folder: the keychain and the defaults live there.
    platform::AppFolders::setRoot(dataPath);
    // 3. The HTTP configuration, here with a CA trusted beside the system's.
    if (!ca.empty()) {
        auto http = platform::HTTPClientConfiguration::defaultConfiguration();
        http.extraCAFile = ca;
        platform::HTTPClientConfiguration::setDefaultConfiguration(http);
    }

    // The main queue answers through the host's loop: one round trip from
    // another thread shows it is wired.
    HostLoop loop;
    bool pinged = false;
    std::thread([&] { platform::MainLoop::main()->async([&] { pinged = true; }); }).join();
    if (!loop.runUntil([&] { return pinged; }, std::chrono::seconds(10))) {
        std::fprintf(stderr, "find-package-host: the main queue did not run\n");
        return 4;
    }
    std::printf("main queue: answered through the host's loop\n");

    // 4. The card manager; a refused configuration comes back as an error.
    platform::ErrorPtr error;
    auto manager = VantorCardManager::make(&error);
    if (!manager) {
        std::fprintf(stderr, "find-package-host: configuration refused: %s (%s %ld)\n",
                     error ? error->localizedDescription().c_str() : "?", error ? error->domain().c_str() : "?",
                     error ? error->code() : 0L);
        return 78;
    }

    int status = 4;
    bool answered = false;
    manager->getCardWithCardID(
        cardID, ifi, tenantToken,
        [&](const VantorCardPtr& card) {
            std::printf("card %s: %s\n", card->cardID().value_or("?").c_str(),
                        card->decryptedData().isDictionary() ? "decrypted" : "not decrypted");
            status = card->decryptedData().isDictionary() ? 0 : 3;
            answered = true;
        },
        [&](const platform::ErrorPtr& failure) {
            // The service's own error code, when it sent one (ER007: the
            // tenant token was refused).
            auto info = ErrorUtil::parsedErrorUserInfoFromError(failure);
            std::fprintf(stderr, "find-package-host: no card: %s %ld%s%s\n", failure ? failure->domain().c_str() : "?",
                         failure ? failure->code() : 0L, info && info->errorCode ? ", service code " : "",
                         info && info->errorCode ? info->errorCode->c_str() : "");
            if (ErrorUtil::isTenantAuthFailureError(failure))
                std::fprintf(stderr, "find-package-host: the tenant token was refused\n");
            status = 2;
            answered = true;
        });
    if (!loop.runUntil([&] { return answered; }, std::chrono::seconds(60)))
        std::fprintf(stderr, "find-package-host: no answer in time\n");
    return status;
}
