// card-demo: a small host program that embeds the card-services framework
// the way an app does. It makes a bundle folder its main bundle (an
// Info.plist whose "TrelvaneSdk" entry names the SDK property list beside
// it), creates the card manager, asks for one card with the tenant token its
// back end issued, runs the main loop until the answer arrives on it, and
// prints the card record with its decrypted sensitive value.
//
// Usage: card-demo --bundle DIR --tenant-token-file FILE [--card-id ID] [--ifi N]
//                  [--ca FILE] [--data DIR] [--timeout SECONDS]
//   --bundle             the host's bundle folder (Info.plist and the SDK property list)
//   --tenant-token-file  a file holding the tenant token (kept off the command line)
//   --ca                 a PEM file of CA certificates trusted in addition to the system's
//   --data               the application's data folder (its keychain lives there)
// scripts/demo runs it against the local card sandbox.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "cards/VantorCardManager.h"
#include "platform/core/JSON.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/net/HTTPClient.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/Bundle.h"

namespace {

struct Options {
    std::string bundle;
    std::string tenantTokenFile;
    std::string cardID = "demo-card-1";
    std::int64_t ifi = 7;
    std::string ca;
    std::string data;
    double timeout = 60;
};

int usage() {
    std::fprintf(stderr,
                 "usage: card-demo --bundle DIR --tenant-token-file FILE [--card-id ID] [--ifi N] [--ca FILE] "
                 "[--data DIR] [--timeout SECONDS]\n");
    return 64;
}

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        std::string value = argv[++i];
        try {
            if (arg == "--bundle")
                o.bundle = value;
            else if (arg == "--tenant-token-file")
                o.tenantTokenFile = value;
            else if (arg == "--card-id")
                o.cardID = value;
            else if (arg == "--ifi")
                o.ifi = std::stoll(value);
            else if (arg == "--ca")
                o.ca = value;
            else if (arg == "--data")
                o.data = value;
            else if (arg == "--timeout")
                o.timeout = std::stod(value);
            else
                return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (o.bundle.empty() || o.tenantTokenFile.empty()) return std::nullopt;
    return o;
}

std::optional<std::string> readToken(const std::string& path) {
    std::ifstream in(path);
    std::string token;
    if (!in || !std::getline(in, token)) return std::nullopt;
    while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) token.pop_back();
    return token;
}

std::string text(const std::optional<std::string>& v) { return v ? *v : "(none)"; }

std::string json(const platform::Value& v, bool pretty = false) {
    if (v.isNil()) return "(none)";
    platform::json::WriteOptions options;
    options.prettyPrinted = pretty;
    options.fragmentsAllowed = true;
    return platform::json::write(v, options).value_or(v.description());
}

void printCard(const VantorCard& card) {
    std::printf("Card record\n");
    std::printf("  cardID           : %s\n", text(card.cardID()).c_str());
    std::printf("  crn              : %s\n", text(card.crn()).c_str());
    std::printf("  cardType         : %s\n", text(card.cardType()).c_str());
    std::printf("  maskedPan        : %s\n", text(card.maskedPan()).c_str());
    std::printf("  cardStatus       : %s\n", text(card.cardStatus()).c_str());
    std::printf("  associatedAt     : %s\n", text(card.associatedAt()).c_str());
    std::printf("  orderDetails     : %s\n", text(card.orderDetails()).c_str());
    std::printf("  tenantAttributes : %s\n", text(card.tenantAttributes()).c_str());
    if (card.binRange()) {
        std::printf("  binRange         : bin %s, range %s\n", text(card.binRange()->bin).c_str(),
                    text(card.binRange()->range).c_str());
    }
    std::printf("  vectors          : %s\n",
                card.vectors() ? json(platform::Value(*card.vectors())).c_str() : "(none)");
    std::printf("  cardSku          : %s\n", text(card.cardSku()).c_str());
    std::printf("  headers          : %s\n", text(card.headers()).c_str());
    if (card.sensitiveView()) {
        std::printf("  sensitiveView    : algo %s, encrypted value %s\n", text(card.sensitiveView()->algo).c_str(),
                    card.sensitiveView()->value ? "present" : "absent");
    }
    std::printf("Decrypted sensitive value\n%s\n", json(card.decryptedData(), true).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse(argc, argv);
    if (!options) return usage();
    auto tenantToken = readToken(options->tenantTokenFile);
    if (!tenantToken) {
        std::fprintf(stderr, "card-demo: cannot read the tenant token file\n");
        return 66;
    }

    // What an app has by being an app: its bundle, its data folder, its trust store.
    auto bundle = platform::Bundle::bundleWithPath(options->bundle);
    if (!bundle) {
        std::fprintf(stderr, "card-demo: %s is not a folder\n", options->bundle.c_str());
        return 66;
    }
    platform::Bundle::setMainBundle(bundle);
    if (!options->data.empty()) platform::AppFolders::setRoot(options->data);
    if (!options->ca.empty()) {
        auto http = platform::HTTPClientConfiguration::defaultConfiguration();
        http.extraCAFile = options->ca;
        platform::HTTPClientConfiguration::setDefaultConfiguration(http);
    }

    auto manager = VantorCardManager::make();
    if (!manager) {
        std::fprintf(stderr, "card-demo: the card SDK refused its configuration (see the log above)\n");
        return 78;
    }

    int status = 1;
    auto loop = platform::MainLoop::main();
    manager->getCardWithCardID(
        options->cardID, options->ifi, *tenantToken,
        [&](const VantorCardPtr& card) {
            printCard(*card);
            status = card->decryptedData().isDictionary() ? 0 : 3;
            loop->quit();
        },
        [&](const platform::ErrorPtr& error) {
            std::fprintf(stderr, "card-demo: no card: %s (code %ld)\n", error ? error->domain().c_str() : "?",
                         error ? error->code() : 0L);
            status = 2;
            loop->quit();
        });
    auto timeout = loop->asyncAfter(options->timeout, [&] {
        std::fprintf(stderr, "card-demo: no answer within %.0f s\n", options->timeout);
        status = 4;
        loop->quit();
    });
    loop->run();
    timeout.cancel();
    std::fflush(stdout);
    return status;
}
