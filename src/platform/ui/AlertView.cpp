/*
 * Keeps an index-based list of button titles and shows it through an AlertController made anew for
 * each show. Button taps come back by index to tapButton, which tells the delegate and goes on to
 * dismissWithClickedButtonIndex, where the state is reset once the controller has gone. A set
 * controller_ means shown, and dismissing_ blocks a second dismissal meanwhile.
 */
#include "platform/ui/AlertView.h"

#include "platform/core/ErrorReporter.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace platform::ui {

// The cancel button goes in first and so gets index 0: cancel "No" with other "Yes" gives 0 and 1.
// Without a cancel title "Yes" is 0 and cancelIndex_ stays -1.
AlertView::AlertView(std::string title, std::string message, std::optional<std::string> cancelButtonTitle,
                     std::vector<std::string> otherButtonTitles)
    : title_(std::move(title)), message_(std::move(message)) {
    if (cancelButtonTitle) cancelIndex_ = addButtonWithTitle(*cancelButtonTitle);
    for (auto& t : otherButtonTitles) addButtonWithTitle(std::move(t));
}

AlertView::~AlertView() = default;

long AlertView::addButtonWithTitle(std::string title) {
    buttons_.push_back(std::move(title));
    return static_cast<long>(buttons_.size()) - 1;
}

std::string AlertView::buttonTitleAtIndex(long index) const {
    if (index < 0 || index >= numberOfButtons()) return {};
    return buttons_[static_cast<std::size_t>(index)];
}

void AlertView::setCancelButtonIndex(long index) {
    cancelIndex_ = index >= 0 && index < numberOfButtons() ? index : -1;
}

long AlertView::firstOtherButtonIndex() const {
    for (long i = 0; i < numberOfButtons(); ++i) {
        if (i != cancelIndex_) return i;
    }
    return -1;
}

void AlertView::show() {
    if (controller_) {
        platform::reportError(__func__, __LINE__, "The alert is shown already");
        return;
    }
    auto window = Application::shared().keyWindow();
    auto root = window ? std::dynamic_pointer_cast<ViewController>(window->rootController()) : nullptr;
    if (!root) {
        platform::reportError(__func__, __LINE__, "An alert needs a key window with a root view controller");
        return;
    }
    auto top = root;
    while (auto presented = top->presentedViewController()) top = presented;
    auto controller = AlertController::make(title_, message_, AlertControllerStyle::Alert);
    std::weak_ptr<AlertView> weak = weak_from_this();
    // Actions are added in button order, and at most one has the cancel style, so none is refused
    // and action indexes equal button indexes.
    for (long i = 0; i < numberOfButtons(); ++i) {
        auto style = i == cancelIndex_ ? AlertActionStyle::Cancel : AlertActionStyle::Default;
        // The buttons click through tapButton; the actions themselves do nothing more.
        controller->addAction(AlertAction::make(buttons_[static_cast<std::size_t>(i)], style));
    }
    controller_ = controller;
    // This deliberate self-reference lets the caller drop the alert while it is shown; the
    // dismissal's completion releases it. The object must be owned by a shared_ptr.
    keepAlive_ = shared_from_this();
    dismissing_ = false;
    controller->setButtonTapHandler([weak](std::size_t i) {
        if (auto s = weak.lock()) s->tapButton(static_cast<long>(i));
    });
    top->presentViewController(controller, true);
}

bool AlertView::tapButton(long index) {
    if (!controller_ || dismissing_ || index < 0 || index >= numberOfButtons()) return false;
    auto self = shared_from_this();
    if (auto d = delegate()) d->clickedButtonAtIndex(*this, index);
    // Does nothing if the delegate already dismissed the alert during the click.
    dismissWithClickedButtonIndex(index, true);
    return true;
}

void AlertView::dismissWithClickedButtonIndex(long index, bool animated) {
    if (!controller_ || dismissing_) return;
    // Set before the delegate is told, so a dismissal from inside its callback returns at once.
    dismissing_ = true;
    auto self = shared_from_this();
    if (auto d = delegate()) d->willDismissWithButtonIndex(*this, index);
    std::weak_ptr<AlertView> weak = weak_from_this();
    auto controller = controller_;
    controller->dismissViewController(animated, [weak, index] {
        auto s = weak.lock();
        if (!s) return;
        // The state is cleared before the last callback, so the delegate can call show() again
        // from there.
        s->controller_.reset();
        s->dismissing_ = false;
        auto keep = std::move(s->keepAlive_);
        if (auto d = s->delegate()) d->didDismissWithButtonIndex(*s, index);
    });
}

void AlertView::cancel() {
    if (!controller_ || dismissing_) return;
    auto self = shared_from_this();
    auto d = delegate();
    // The delegate's own answer means no click is reported. Otherwise the cancel button is
    // clicked, or, with none, the alert goes with index -1.
    if (d && d->alertViewCancel(*this)) {
        dismissWithClickedButtonIndex(cancelIndex_, false);
        return;
    }
    if (cancelIndex_ >= 0) {
        tapButton(cancelIndex_);
    } else {
        dismissWithClickedButtonIndex(-1, false);
    }
}

}  // namespace platform::ui
