// The older alert form: an alert object with a title, a message, a cancel
// button and other buttons by index, and a delegate told which button was
// clicked and when the alert goes. It shows itself over the key window's
// top-most controller (as an alert controller) and keeps itself alive while
// shown. A tap on a button (or tapButton) tells the delegate the index,
// then dismisses; cancel() is the system cancelling the alert.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class AlertView;
class AlertController;

// Every method is optional.
class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void clickedButtonAtIndex(AlertView& /*alert*/, long /*index*/) {}
    // True when answered; otherwise a cancel clicks the cancel button.
    virtual bool alertViewCancel(AlertView& /*alert*/) { return false; }
    virtual void willDismissWithButtonIndex(AlertView& /*alert*/, long /*index*/) {}
    virtual void didDismissWithButtonIndex(AlertView& /*alert*/, long /*index*/) {}
};

class AlertView : public std::enable_shared_from_this<AlertView> {
public:
    AlertView(std::string title, std::string message, std::optional<std::string> cancelButtonTitle = std::nullopt,
              std::vector<std::string> otherButtonTitles = {});
    ~AlertView();

    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }
    // Returns the new button's index.
    long addButtonWithTitle(std::string title);
    long numberOfButtons() const { return static_cast<long>(buttons_.size()); }
    // Empty for an index out of range.
    std::string buttonTitleAtIndex(long index) const;
    long cancelButtonIndex() const { return cancelIndex_; }  // -1: none
    void setCancelButtonIndex(long index);
    long firstOtherButtonIndex() const;

    std::shared_ptr<AlertViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<AlertViewDelegate> delegate) { delegate_ = std::move(delegate); }

    // Shows the alert; an ERROR line and nothing shown when there is no key
    // window with a root controller, or it is shown already.
    void show();
    bool isVisible() const { return controller_ != nullptr; }
    // What a tap on the button at `index` does; false when not shown or
    // out of range.
    bool tapButton(long index);
    // Dismisses without a click (will/did dismiss only).
    void dismissWithClickedButtonIndex(long index, bool animated);
    // The system cancels the alert: alertViewCancel, or when the delegate
    // does not answer it, a click of the cancel button.
    void cancel();

    // The controller showing the alert while it is visible.
    std::shared_ptr<AlertController> controller() const { return controller_; }

private:
    std::string title_;
    std::string message_;
    std::vector<std::string> buttons_;
    long cancelIndex_ = -1;
    std::weak_ptr<AlertViewDelegate> delegate_;
    std::shared_ptr<AlertController> controller_;
    std::shared_ptr<AlertView> keepAlive_;
    bool dismissing_ = false;
};

}  // namespace platform::ui

CARDSERVICES_API_END
