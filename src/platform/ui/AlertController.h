// An alert controller: a title, a message and a list of actions, shown as
// a centred alert or as an action sheet along the bottom, over a dimmed
// screen. The user (a tap on a button in the window) or a test
// (chooseAction) picks an action: the alert dismisses itself and the
// action's handler runs once it has gone. At most one action has the
// cancel style; a tap on the dimmed area of an action sheet, or Escape,
// picks it.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/ViewController.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class ChromeTextView;
class ItemButton;

enum class AlertControllerStyle : int { ActionSheet = 0, Alert = 1 };
enum class AlertActionStyle : int { Default = 0, Cancel = 1, Destructive = 2 };

class AlertAction {
public:
    using Handler = std::function<void(AlertAction& action)>;
    static std::shared_ptr<AlertAction> make(std::string title, AlertActionStyle style, Handler handler = {}) {
        return std::make_shared<AlertAction>(std::move(title), style, std::move(handler));
    }
    AlertAction(std::string title, AlertActionStyle style, Handler handler)
        : title_(std::move(title)), style_(style), handler_(std::move(handler)) {}

    const std::string& title() const { return title_; }
    AlertActionStyle style() const { return style_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    const Handler& handler() const { return handler_; }

    // The alert showing the action hears of its changes here.
    void setChangeListener(std::function<void()> listener) { changed_ = std::move(listener); }

private:
    std::string title_;
    AlertActionStyle style_;
    Handler handler_;
    bool enabled_ = true;
    std::function<void()> changed_;
};

using AlertActionPtr = std::shared_ptr<AlertAction>;

class AlertController : public ViewController {
public:
    static constexpr double kAlertWidth = 270;
    static constexpr double kButtonHeight = 44;

    static std::shared_ptr<AlertController> make(std::optional<std::string> title, std::optional<std::string> message,
                                                 AlertControllerStyle style) {
        return std::make_shared<AlertController>(std::move(title), std::move(message), style);
    }
    AlertController(std::optional<std::string> title, std::optional<std::string> message, AlertControllerStyle style);
    ~AlertController() override;

    const std::optional<std::string>& message() const { return message_; }
    void setMessage(std::optional<std::string> message);
    AlertControllerStyle preferredStyle() const { return style_; }

    // Adds an action (a second cancel action is refused with an ERROR line).
    void addAction(AlertActionPtr action);
    const std::vector<AlertActionPtr>& actions() const { return actions_; }
    // The action shown emphasised (one of the actions).
    const AlertActionPtr& preferredAction() const { return preferred_; }
    void setPreferredAction(AlertActionPtr action);

    // Picks the action at `index` (or the first titled `title`) as a tap on
    // its button does. False, with nothing done, when there is no such
    // enabled action, the alert is not presented or an action was picked.
    bool chooseAction(std::size_t index);
    bool chooseActionTitled(const std::string& title);
    // Picks the cancel action; false when there is none.
    bool cancel();

    // Routes taps on the action buttons to `handler` (with the action's
    // index) instead of picking the action: for alert forms built on this one.
    void setButtonTapHandler(std::function<void(std::size_t index)> handler) { tapHandler_ = std::move(handler); }

    // The button of each action, in action order (once the view is loaded);
    // each has the accessibility identifier "AlertAction<index>".
    const std::vector<std::shared_ptr<ItemButton>>& actionButtons() const { return buttons_; }

    void loadView() override;
    void viewWillAppear(bool animated) override;
    // While shown, the alert takes the window's keys: Escape cancels,
    // Return picks the preferred action (or the only one that does not
    // cancel).
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    std::string typeName() const override { return "AlertController"; }

protected:
    ModalPresentationStyle effectivePresentationStyle() const override {
        return ModalPresentationStyle::OverFullScreen;
    }

private:
    class DimmedView;
    void rebuildButtons();
    void layoutAlert();

    std::optional<std::string> message_;
    AlertControllerStyle style_;
    std::vector<AlertActionPtr> actions_;
    AlertActionPtr preferred_;
    bool chosen_ = false;
    std::function<void(std::size_t)> tapHandler_;
    std::shared_ptr<View> card_;
    std::shared_ptr<ChromeTextView> titleLabel_;
    std::shared_ptr<ChromeTextView> messageLabel_;
    std::vector<std::shared_ptr<ItemButton>> buttons_;
};

}  // namespace platform::ui

CARDSERVICES_API_END
