// Shared pieces of the bridge tests: a main bundle of page scripts in a
// temporary folder, a file source whose mini-app script answers are chosen
// by the test, and the envelope the top-frame script puts around a body.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"
#include "platform/device/AnalyticsSink.h"
#include "platform/storage/Bundle.h"
#include "platform/ui/web/WebEngine.h"
#include "security/ORVOJID.h"
#include "security/VantorAuthDataProtocol.h"
#include "webapps/bridge/ORVOBridge.h"

namespace webtest {

// A user with a JID and nothing else stored: what a sign-on starts from.
struct NoCredentials : VantorAuthDataProtocol {
    ORVOUserSessionPtr userSession() override { return nullptr; }
    bool setUserSession(const ORVOUserSessionPtr&) override { return false; }
    bool removeUserSession() override { return false; }
    std::optional<std::string> userSessionJID() override { return std::nullopt; }
    bool setUserSessionJID(const std::string&) override { return false; }
    std::optional<platform::Bytes> sharedSecret() override { return std::nullopt; }
    bool setSharedSecret(const platform::Bytes&) override { return false; }
    std::optional<std::int64_t> authCounter() override { return std::nullopt; }
    bool setAuthCounter(std::optional<std::int64_t>) override { return false; }
    ORVOJIDPtr userJID() override { return ORVOJID::make("alice@users.example.com/phone"); }
    ORVOPublicKeyPtr publicKey() override { return nullptr; }
    bool setPublicKey(const ORVOPublicKeyPtr&) override { return false; }
    std::optional<std::string> publicKeyCertificate() override { return std::nullopt; }
    bool setPublicKeyCertificate(const std::optional<std::string>&) override { return false; }
};

// Writes "<name>.js" for each entry into `folder` and makes it the main
// bundle until destroyed.
class ScriptBundle {
public:
    ScriptBundle(const std::filesystem::path& folder, const std::map<std::string, std::string>& scripts);
    ~ScriptBundle();
    ScriptBundle(const ScriptBundle&) = delete;
    ScriptBundle& operator=(const ScriptBundle&) = delete;

private:
    std::shared_ptr<platform::Bundle> previous_;
};

// Reads local files straight from disk; URL fetches are held until the test
// answers them (answerAll) or answered at once when `immediate` is set.
class FakeFileSource : public ORVOBridgeFileSource {
public:
    std::optional<platform::Bytes> dataForFileAtLocalFilePath(const std::string& path) override;
    void fileDataForFileWithURL(const platform::Url& url, bool shouldFetchAlways, Completion completion) override;
    // Answers every held fetch with the data (nullopt: the fetch failed).
    void answerAll(const std::optional<std::string>& data);

    std::optional<std::optional<std::string>> immediate;
    std::vector<std::string> fetchedURLs;
    std::vector<bool> fetchAlwaysFlags;

private:
    std::vector<Completion> held_;
};

// The page's top-frame token, read from the first user script the bridge
// installed on the engine (empty when there is none).
std::string frameTokenOf(const std::vector<platform::ui::web::UserScript>& scripts);

// A body as the top frame's wrapper posts it.
platform::Value wrapped(const std::string& token, const platform::Value& body);

// An analytics sink that keeps every event.
struct RecordingSink : platform::AnalyticsSink {
    std::vector<std::pair<std::string, platform::Dictionary>> events;
    void configure(const platform::Dictionary&) override {}
    void logEvent(const std::string& name, const platform::Dictionary& parameters) override {
        events.emplace_back(name, parameters);
    }
    void setUserProperty(const std::optional<std::string>&, const std::string&) override {}
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& event : events) out.push_back(event.first);
        return out;
    }
};

}  // namespace webtest
