// The share sheet: a controller that offers what can be done with a list of
// items (texts, URLs, data, images) as a sheet of activities. The built-in
// activity copies the items to the general pasteboard; the host adds its
// own. The user (a tap on an activity in the window) or a test
// (chooseActivity / cancel) answers; the activity runs, the sheet
// dismisses itself, and then the completion handler hears which activity
// ran and whether it completed.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/ui/ViewController.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class ItemButton;

// Activity types the toolkit names.
inline constexpr const char* ActivityTypeCopyToPasteboard = "copyToPasteboard";
inline constexpr const char* ActivityTypeAirDrop = "airDrop";
inline constexpr const char* ActivityTypePrint = "print";

// One thing the sheet can do with its items.
class Activity {
public:
    virtual ~Activity() = default;
    virtual std::string activityType() const = 0;
    virtual std::string activityTitle() const = 0;
    virtual bool canPerformWithActivityItems(const std::vector<platform::Value>& items) const = 0;
    // Does the work; calls `done` once, with whether it completed.
    virtual void performWithActivityItems(const std::vector<platform::Value>& items,
                                          std::function<void(bool completed)> done) = 0;
};

// Copies the first text, URL and image (an Image object or PNG data) among
// the items to the general pasteboard as one item.
class CopyToPasteboardActivity : public Activity {
public:
    std::string activityType() const override { return ActivityTypeCopyToPasteboard; }
    std::string activityTitle() const override { return "Copy"; }
    bool canPerformWithActivityItems(const std::vector<platform::Value>& items) const override;
    void performWithActivityItems(const std::vector<platform::Value>& items,
                                  std::function<void(bool completed)> done) override;
};

class ActivityViewController : public ViewController {
public:
    // The activity type (none when cancelled), whether it completed, and an
    // error when it failed.
    using CompletionHandler =
        std::function<void(std::optional<std::string> activityType, bool completed, platform::ErrorPtr error)>;
    static constexpr const char* kCancelButtonIdentifier = "ActivityCancel";

    explicit ActivityViewController(std::vector<platform::Value> items,
                                    std::vector<std::shared_ptr<Activity>> applicationActivities = {});

    const std::vector<platform::Value>& activityItems() const { return items_; }
    const std::vector<std::string>& excludedActivityTypes() const { return excluded_; }
    void setExcludedActivityTypes(std::vector<std::string> types) { excluded_ = std::move(types); }
    void setCompletionWithItemsHandler(CompletionHandler handler) { handler_ = std::move(handler); }

    // The activities offered: the host's, then the built-in ones, less the
    // excluded types and those that cannot use the items.
    std::vector<std::shared_ptr<Activity>> availableActivities() const;
    // Runs the offered activity of that type as a tap on it does; false,
    // with nothing done, when it is not offered, the sheet is not presented
    // or it was answered already.
    bool chooseActivity(const std::string& activityType);
    // Closes the sheet with no activity.
    bool cancel();

    // Buttons by activity ("Activity.<type>") and the cancel button.
    const std::vector<std::shared_ptr<ItemButton>>& buttons() const { return buttons_; }

    void loadView() override;
    void viewWillAppear(bool animated) override;
    std::string typeName() const override { return "ActivityViewController"; }

protected:
    ModalPresentationStyle effectivePresentationStyle() const override {
        return ModalPresentationStyle::OverFullScreen;
    }

private:
    void finish(std::optional<std::string> type, bool completed, platform::ErrorPtr error);
    std::vector<platform::Value> items_;
    std::vector<std::shared_ptr<Activity>> appActivities_;
    std::vector<std::string> excluded_;
    CompletionHandler handler_;
    bool answered_ = false;
    std::vector<std::shared_ptr<ItemButton>> buttons_;
};

}  // namespace platform::ui

CARDSERVICES_API_END
