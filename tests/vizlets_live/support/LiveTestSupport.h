// Shared pieces of the live Vizlet tests: stored templates with the test
// bundle's Underscore, a recording owner, an analytics recorder and main
// loop waits.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/NotificationCenter.h"
#include "support/CollectionSyncFixture.h"
#include "vizlets/live/ORVOVizlet.h"

namespace livetest {

// A row of a list: a title, three states (the default "closed", "open" and
// "default") and a subscription to the app-data key "balance".
inline constexpr const char* kRowTemplate = R"({"version":"v2","defaultState":"closed","states":{)"
                                            R"("closed":{"title":{"label":"<%= name %>"}},)"
                                            R"("open":{"title":{"label":"Open <%= name %>"}},)"
                                            R"("default":{"title":{"label":"Default"}}},)"
                                            R"("subscribers":{"appData":["balance"]}})";

// Owns the object store fixture with the templates "row" and "list"
// (both with kRowTemplate as data template) and makes Vizlets of them.
class LiveFixture {
public:
    LiveFixture();
    ORVOVizletPtr make(const std::string& templateID, const std::string& injectedJSON = R"({"name":"Ann"})",
                       const std::shared_ptr<platform::ui::ViewController>& presenting = nullptr);
    synctest::SyncFixture f;
};

// Records what a Vizlet asks its owner; takes actions when `takes`.
class RecordingOwner : public ORVOVizletDelegate {
public:
    explicit RecordingOwner(bool takes = true) : takes_(takes) {}
    bool vizletHandleAction(ORVOVizlet&, const ORVOVizletActionPtr& action) override {
        actions.push_back(action);
        return takes_;
    }
    void vizletDidUpdateData(ORVOVizlet&) override { ++updates; }
    // "type url" of each action asked about.
    std::vector<std::string> summary() const;

    std::vector<ORVOVizletActionPtr> actions;
    int updates = 0;

private:
    bool takes_;
};

// Records the names of the analytics events posted while it lives.
class AnalyticsRecorder {
public:
    AnalyticsRecorder();
    std::vector<std::string> names() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
    platform::ObservationToken token_;
};

// An action read from JSON text.
ORVOVizletActionPtr action(const std::string& json);
// The text of the "title" element of a Vizlet's view.
std::string titleOf(const ORVOVizlet& vizlet);
// Pumps the main loop until `done` (20 s at most); then once more when idle.
bool waitFor(const std::function<bool()>& done, double seconds = 20);
void pumpMain();

}  // namespace livetest
