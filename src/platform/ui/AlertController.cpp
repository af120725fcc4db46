/*
 * Builds and runs a modal alert or action sheet from a list of actions. loadView makes a dimming
 * view holding one card with two labels, and rebuildButtons fills the card with a button per
 * action, again after each change to the actions. Layout comes back from the dimming view into
 * layoutAlert, which measures the text and stacks the buttons. A tap, a key or a direct call ends
 * in chooseAction, unless a tap handler is set to take the taps; chooseAction starts the dismissal
 * and leaves the action's handler to its completion.
 */
#include "platform/ui/AlertController.h"

#include <algorithm>

#include "platform/core/ErrorReporter.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarItemViews.h"

namespace platform::ui {

namespace {
constexpr double kPadding = 16;
constexpr double kSheetMargin = 8;
const Color kDimColor = Color::white(0, 0.4);
const Color kButtonColor = Color::rgba(0, 0.478, 1);
const Color kDestructiveColor = Color::rgba(1, 0.231, 0.188);
}  // namespace

void AlertAction::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    if (changed_) {
        auto listener = changed_;
        listener();
    }
}

// The alert's root view: the dimmed screen, which lays the card out and
// takes taps outside it.
class AlertController::DimmedView : public Control {
public:
    // The owner is weak because the controller holds this view, and a strong pointer back would
    // keep both alive. It must be an AlertController: the methods below cast to it without a
    // check.
    DimmedView(const Rect& frame, std::weak_ptr<ViewController> owner) : Control(frame), owner_(std::move(owner)) {}
    std::string typeName() const override { return "AlertDimmedView"; }
    bool canBecomeFirstResponder() const override { return true; }
    // Escape cancels; Return picks the preferred action, or the only one
    // that does not cancel.
    bool keyPressed(const KeyPress& key) override {
        auto o = owner_.lock();
        if (!o) return false;
        auto& alert = static_cast<AlertController&>(*o);
        if (key.key == Key::Escape) return alert.cancel();
        if (key.key != Key::Return) return false;
        const auto& actions = alert.actions();
        // The preferred action wins outright. With none set, Cancel and Delete give Delete;
        // Cancel, Save and Delete give nothing; a lone Cancel is not picked either. A disabled
        // pick is refused by chooseAction.
        std::optional<std::size_t> pick;
        for (std::size_t i = 0; i < actions.size(); ++i) {
            if (actions[i] == alert.preferredAction()) pick = i;
        }
        if (!pick) {
            for (std::size_t i = 0; i < actions.size(); ++i) {
                if (actions[i]->style() == AlertActionStyle::Cancel) continue;
                if (pick) return false;  // more than one: no default
                pick = i;
            }
        }
        return pick && alert.chooseAction(*pick);
    }

protected:
    void layoutSubviews() override {
        if (auto o = owner_.lock()) static_cast<AlertController&>(*o).layoutAlert();
    }

private:
    std::weak_ptr<ViewController> owner_;
};

namespace {
// The alert's card: touches on it between the buttons go nowhere.
class AlertCardView : public View {
public:
    // The empty overrides keep a touch on the card from reaching the dimmed view behind it, where
    // a tap would cancel an action sheet.
    void touchesBegan(const TouchList&, const TouchEvent&) override {}
    void touchesMoved(const TouchList&, const TouchEvent&) override {}
    void touchesEnded(const TouchList&, const TouchEvent&) override {}
    void touchesCancelled(const TouchList&, const TouchEvent&) override {}
    std::string typeName() const override { return "AlertCardView"; }
};
}  // namespace

AlertController::AlertController(std::optional<std::string> title, std::optional<std::string> message,
                                 AlertControllerStyle style)
    : message_(std::move(message)), style_(style) {
    if (title) setTitle(*title);
    setModalTransitionStyle(ModalTransitionStyle::CrossDissolve);
}

AlertController::~AlertController() {
    for (auto& a : actions_) a->setChangeListener({});
}

// Before loadView there is no label, so the text is only stored and loadView reads it. Later, new
// text can change the card's height, hence the layout request.
void AlertController::setMessage(std::optional<std::string> message) {
    message_ = std::move(message);
    if (messageLabel_) {
        messageLabel_->setText(message_.value_or(""));
        if (auto v = viewIfLoaded()) v->setNeedsLayout();
    }
}

void AlertController::addAction(AlertActionPtr action) {
    if (!action) return;
    if (action->style() == AlertActionStyle::Cancel &&
        std::any_of(actions_.begin(), actions_.end(),
                    [](const AlertActionPtr& a) { return a->style() == AlertActionStyle::Cancel; })) {
        platform::reportError(__func__, __LINE__, "An alert controller can only have one action with the cancel style");
        return;
    }
    std::weak_ptr<ViewController> weak = weak_from_this();
    // The alert owns the action, so a strong capture in the action's listener would make a cycle.
    action->setChangeListener([weak] {
        if (auto s = weak.lock()) static_cast<AlertController&>(*s).rebuildButtons();
    });
    actions_.push_back(std::move(action));
    rebuildButtons();
}

void AlertController::setPreferredAction(AlertActionPtr action) {
    // Null clears the preference; an action that was not added is ignored and the old preference
    // stays.
    if (action && std::find(actions_.begin(), actions_.end(), action) == actions_.end()) return;
    preferred_ = std::move(action);
    rebuildButtons();
}

bool AlertController::chooseAction(std::size_t index) {
    if (index >= actions_.size() || chosen_) return false;
    auto action = actions_[index];
    if (!action->isEnabled() || !presentingViewController() || isBeingDismissed()) return false;
    // Set before the dismissal starts, so a second tap or key press while the alert goes away is
    // refused. viewWillAppear clears it, so the same alert can be shown again.
    chosen_ = true;
    // The closure holds the action and not the alert, so the handler can run even if the alert is
    // released first.
    dismissViewController(true, [action] {
        if (action->handler()) {
            auto handler = action->handler();
            handler(*action);
        }
    });
    return true;
}

bool AlertController::chooseActionTitled(const std::string& title) {
    for (std::size_t i = 0; i < actions_.size(); ++i) {
        if (actions_[i]->title() == title) return chooseAction(i);
    }
    return false;
}

bool AlertController::cancel() {
    for (std::size_t i = 0; i < actions_.size(); ++i) {
        if (actions_[i]->style() == AlertActionStyle::Cancel) return chooseAction(i);
    }
    return false;
}

void AlertController::viewWillAppear(bool) { chosen_ = false; }

void AlertController::viewDidAppear(bool) {
    // The root view has to be first responder for its keyPressed to get Escape and Return.
    if (auto v = viewIfLoaded()) v->becomeFirstResponder();
}

void AlertController::viewWillDisappear(bool) {
    if (auto v = viewIfLoaded()) v->resignFirstResponder();
}

void AlertController::loadView() {
    auto root = std::make_shared<DimmedView>(Application::shared().screen().bounds(), weak_from_this());
    root->setBackgroundColor(kDimColor);
    std::weak_ptr<ViewController> weak = weak_from_this();
    root->addTarget(TouchUpInside, [weak](Control&, unsigned) {
        auto s = weak.lock();
        if (!s) return;
        auto& alert = static_cast<AlertController&>(*s);
        if (alert.style_ == AlertControllerStyle::ActionSheet) alert.cancel();
    });
    card_ = makeView<AlertCardView>();
    card_->setBackgroundColor(Color::white(0.98));
    card_->layer().setCornerRadius(13);
    card_->setClipsToBounds(true);
    root->addSubview(card_);
    titleLabel_ = makeView<ChromeTextView>(title(), Font::boldSystemFont(17));
    titleLabel_->setAlignment(TextAlignment::Center);
    titleLabel_->setNumberOfLines(0);
    messageLabel_ = makeView<ChromeTextView>(message_.value_or(""), Font::systemFont(13));
    messageLabel_->setAlignment(TextAlignment::Center);
    messageLabel_->setNumberOfLines(0);
    card_->addSubview(titleLabel_);
    card_->addSubview(messageLabel_);
    setView(root);
    rebuildButtons();
}

// Replaces the buttons as a whole, so that buttons_[i] stays the button of actions_[i] and the
// index captured in each closure stays right. Before loadView there is no card and nothing to do;
// loadView calls this itself.
void AlertController::rebuildButtons() {
    if (!card_) return;
    for (auto& b : buttons_) b->removeFromSuperview();
    buttons_.clear();
    for (std::size_t i = 0; i < actions_.size(); ++i) {
        auto& action = *actions_[i];
        auto button = makeView<ItemButton>(action.title());
        button->setAccessibilityIdentifier("AlertAction" + std::to_string(i));
        button->setTintColor(action.style() == AlertActionStyle::Destructive ? kDestructiveColor : kButtonColor);
        bool bold = action.style() == AlertActionStyle::Cancel || actions_[i] == preferred_;
        button->setFont(bold ? Font::boldSystemFont(17) : Font::systemFont(17));
        button->setEnabled(action.isEnabled());
        std::weak_ptr<ViewController> weak = weak_from_this();
        button->addTarget(TouchUpInside, [weak, i](Control&, unsigned) {
            auto s = weak.lock();
            if (!s) return;
            auto& alert = static_cast<AlertController&>(*s);
            // Looked up at tap time, so a handler set after the buttons were built still takes
            // effect.
            if (alert.tapHandler_) {
                auto handler = alert.tapHandler_;
                handler(i);
            } else {
                alert.chooseAction(i);
            }
        });
        card_->addSubview(button);
        buttons_.push_back(button);
    }
    if (auto v = viewIfLoaded()) v->setNeedsLayout();
}

void AlertController::layoutAlert() {
    auto root = viewIfLoaded();
    if (!root || !card_) return;
    Rect b = root->bounds();
    EdgeInsets safe = root->safeAreaInsets();
    const bool sheet = style_ == AlertControllerStyle::ActionSheet;
    // In bounds 390 wide a sheet is 374 wide with 342 for text; an alert is 270 with 238. The
    // floor at zero prevents negative widths in very narrow bounds.
    const double width = sheet ? std::max(0.0, b.size.width - 2 * kSheetMargin) : kAlertWidth;
    const double textWidth = std::max(0.0, width - 2 * kPadding);
    titleLabel_->setText(title());
    double y = kPadding;
    for (auto& label : {titleLabel_, messageLabel_}) {
        // An empty label gets no height and adds no gap, so what follows starts at the same y.
        if (label->text().empty()) {
            label->setFrame({kPadding, y, textWidth, 0});
            continue;
        }
        Size s = label->sizeThatFits({textWidth, 0});
        label->setFrame({kPadding, y, textWidth, s.height});
        y += s.height + 4;
    }
    // The last label already left 4, so this makes the gap above the buttons 16. A title 20 high
    // and a message 16 high give 16 + 24 + 20 + 12 = 72 for the first button.
    y += kPadding - 4;
    // Cancel comes last; the others keep their order.
    std::vector<std::size_t> order;
    // The order holds indexes into actions_: Cancel, Delete, Save gives 1, 2, 0. Only positions
    // change; buttons_ keeps action order.
    for (std::size_t i = 0; i < actions_.size(); ++i) {
        if (actions_[i]->style() != AlertActionStyle::Cancel) order.push_back(i);
    }
    for (std::size_t i = 0; i < actions_.size(); ++i) {
        if (actions_[i]->style() == AlertActionStyle::Cancel) order.push_back(i);
    }
    for (std::size_t i : order) {
        if (i < buttons_.size()) buttons_[i]->setFrame({0, y, width, kButtonHeight});
        y += kButtonHeight;
    }
    const double height = y;
    if (sheet) {
        // With bounds 800 high, a bottom inset of 34 and a card 160 high, the top is at 800 - 34 -
        // 8 - 160 = 598.
        card_->setFrame({kSheetMargin, b.size.height - safe.bottom - kSheetMargin - height, width, height});
    } else {
        card_->setFrame({(b.size.width - width) / 2, (b.size.height - height) / 2, width, height});
    }
}

}  // namespace platform::ui
