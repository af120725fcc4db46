/*
 * Swaps the process's main bundle for a folder of scripts, stands in for the bridge's file
 * fetches, and builds the token envelope a page posts. A test takes the token from the engine's
 * scripts with frameTokenOf and hands it to wrapped. A URL fetch is either answered inside the
 * call or queued until answerAll.
 */
#include "support/BridgeFixtures.h"

#include <fstream>
#include <iterator>
#include <regex>

#include "platform/core/Error.h"

namespace webtest {

ScriptBundle::ScriptBundle(const std::filesystem::path& folder, const std::map<std::string, std::string>& scripts)
    : previous_(platform::Bundle::mainBundle()) {
    std::filesystem::create_directories(folder);
    for (const auto& [name, text] : scripts) std::ofstream(folder / (name + ".js")) << text;
    platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(folder));
}

ScriptBundle::~ScriptBundle() { platform::Bundle::setMainBundle(previous_); }

std::optional<platform::Bytes> FakeFileSource::dataForFileAtLocalFilePath(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return platform::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void FakeFileSource::fileDataForFileWithURL(const platform::Url& url, bool shouldFetchAlways, Completion completion) {
    fetchedURLs.push_back(url.text);
    fetchAlwaysFlags.push_back(shouldFetchAlways);
    // The outer optional picks the timing and the inner one the outcome: unset holds the fetch, a
    // set nullopt fails it at once, and a set "" succeeds with zero bytes.
    if (!immediate) {
        held_.push_back(std::move(completion));
        return;
    }
    if (*immediate)
        completion(nullptr, platform::Bytes((*immediate)->begin(), (*immediate)->end()));
    else
        completion(platform::Error::withDescription("test", 2, "offline"), std::nullopt);
}

void FakeFileSource::answerAll(const std::optional<std::string>& data) {
    // The queue is emptied before any completion runs, so one that fetches again adds to the new
    // queue instead of the vector being looped over.
    auto held = std::move(held_);
    held_.clear();
    for (auto& completion : held) {
        if (data)
            completion(nullptr, platform::Bytes(data->begin(), data->end()));
        else
            completion(platform::Error::withDescription("test", 2, "offline"), std::nullopt);
    }
}

std::string frameTokenOf(const std::vector<platform::ui::web::UserScript>& scripts) {
    if (scripts.empty()) return {};
    std::smatch match;
    // Only lower-case hex between the quotes matches, so var token = "3fa9" gives 3fa9.
    static const std::regex token("var token = \"([0-9a-f]+)\"");
    return std::regex_search(scripts.front().source, match, token) ? match[1].str() : std::string();
}

platform::Value wrapped(const std::string& token, const platform::Value& body) {
    platform::Dictionary envelope;
    envelope.set("orvoFrameToken", platform::Value(token));
    envelope.set("body", body);
    return platform::Value(std::move(envelope));
}

}  // namespace webtest
