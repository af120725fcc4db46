/*
 * Turns the live Vizlet stack into something a test can drive with JSON and check with plain
 * strings. A fixture stores its templates on construction, so Vizlets can be made from them at
 * once. Actions go in as parsed JSON; titles, action summaries and event names come back as text.
 * Work queued on the main loop runs when a test pumps it.
 */
#include "support/LiveTestSupport.h"

#include "platform/core/JSON.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/controls/Label.h"
#include "support/TemplateStoreSupport.h"
#include "support/VizletTestSupport.h"
#include "vizlets/data/ORVOVizletTemplateStore.h"

namespace livetest {

LiveFixture::LiveFixture() {
    vizlettest::useTestBundle();
    vizlettest::storeTemplate(f, ORVOTemplateCollectionIDV2, "row", vizlettest::templateItemData("row", kRowTemplate));
    vizlettest::storeTemplate(f, ORVOTemplateCollectionIDV2, "list",
                              vizlettest::templateItemData("list", kRowTemplate));
}

ORVOVizletPtr LiveFixture::make(const std::string& templateID, const std::string& injectedJSON,
                                const std::shared_ptr<platform::ui::ViewController>& presenting) {
    return ORVOVizlet::initWithTemplateIDDefaultTemplateID(templateID, platform::json::parse(injectedJSON), nullptr,
                                                           std::nullopt, presenting, f.backgroundMOC, {}, f.userStore,
                                                           true);
}

// Keeps the order in which actions were asked about, refused ones included. A type without a
// string becomes "none" and a missing URL "-", so an action with neither reads "none -".
std::vector<std::string> RecordingOwner::summary() const {
    std::vector<std::string> out;
    for (const auto& a : actions) {
        out.push_back(ORVOVizletAction::actionStringForType(a->type).value_or("none") + " " +
                      (a->URL ? a->URL->text : std::string("-")));
    }
    return out;
}

AnalyticsRecorder::AnalyticsRecorder() {
    // The callback holds this, so the token is the last member declared: it is destroyed first,
    // while the mutex and names still exist.
    token_ = platform::NotificationCenter::defaultCenter()
                 .addObserver("ORVOAnalyticsNotification", nullptr, nullptr,
                              [this](const platform::Notification& n) {
                                  std::lock_guard lock(mutex_);
                                  names_.push_back(n.userInfo["ORVOAnalyticsNotificationEventName"].stringRef());
                              })
                 .scoped();
}

std::vector<std::string> AnalyticsRecorder::names() const {
    std::lock_guard lock(mutex_);
    return names_;
}

ORVOVizletActionPtr action(const std::string& json) {
    return orvo_modelFromJSONDictionary<ORVOVizletAction>(platform::json::parse(json));
}

// The bracketed results tell a Vizlet without a view from one whose "title" is absent or not a
// Label.
std::string titleOf(const ORVOVizlet& vizlet) {
    if (!vizlet.view()) return "(no view)";
    auto label = std::dynamic_pointer_cast<platform::ui::Label>(vizlet.view()->elementViewForItemID("title"));
    return label ? label->text() : "(no label)";
}

bool waitFor(const std::function<bool()>& done, double seconds) {
    // The result is fixed before the idle run, which happens even after a timeout and may still
    // change what done looked at.
    bool ok = platform::MainLoop::main()->runUntil(done, seconds);
    platform::MainLoop::main()->runUntilIdle();
    return ok;
}

void pumpMain() { platform::MainLoop::main()->runUntilIdle(); }

}  // namespace livetest
