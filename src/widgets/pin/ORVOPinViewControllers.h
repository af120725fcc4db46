// The PIN screens: the set screen (a new PIN typed twice) and the enter
// screen (the PIN typed once, with "Forgot PIN?"), on the pin view and the
// number pad. They implement the screen contracts of the key manager
// (security/PinScreens.h) and never check, count or store a PIN: the set
// screen keeps the first entry (in a wiping buffer) until the confirmation
// arrives, and both wipe the digits as soon as they have handed them over.
// ORVOPinScreenWindowPresenter shows them over the key window's top screen;
// a host registers it with ORVOPinScreenPresenter::setShared.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/SecretBytes.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"
#include "security/PinScreens.h"
#include "widgets/pin/ORVONumberPadView.h"
#include "widgets/pin/ORVOPinView.h"
#include "widgets/pin/PinViewControllerConfig.h"

CARDSERVICES_API_BEGIN

namespace widgets {

class ORVOSetPinViewController;

// What an owner implements besides the set screen's delegate to take the
// back button's tap.
class ORVOSetPinViewControllerDismissDelegate {
public:
    virtual ~ORVOSetPinViewControllerDismissDelegate() = default;
    virtual void setPinViewControllerDidTapDismiss(ORVOSetPinViewController& screen) = 0;
};

class ORVOSetPinViewController : public ::ORVOSetPinViewController,
                                 public platform::ui::ViewController,
                                 public ORVOPinViewDelegate {
public:
    // Flow type 0 reports "SetPin_Presented" and "ConfirmPin_Presented" to analytics.
    ORVOSetPinViewController(int setPinFlowType, std::shared_ptr<ORVOAnalyticsManager> analyticsManager,
                             bool backButtonEnabled = false);
    static std::shared_ptr<ORVOSetPinViewController> make(int setPinFlowType,
                                                          std::shared_ptr<ORVOAnalyticsManager> analyticsManager,
                                                          bool backButtonEnabled = false);

    bool backButtonEnabled() const { return backButtonEnabled_; }
    // Back to the first entry: its title, the first entry forgotten, no digits.
    void resetToSetPinState();
    // True while the first entry is held (the confirmation step).
    bool holdsFirstEntry() const { return enteredPin_.has_value(); }

    const std::shared_ptr<platform::ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<ORVOPinView>& pinView() const { return pinView_; }
    const std::shared_ptr<ORVONumberPadView>& keyboardView() const { return keyboardView_; }
    const std::shared_ptr<platform::ui::Button>& backButton() const { return backButton_; }

    void pinViewDidSetPin(ORVOPinView& pinView, std::string& pin) override;
    platform::ui::StatusBarStyle preferredStatusBarStyle() const override {
        return platform::ui::StatusBarStyle::LightContent;
    }
    std::string typeName() const override { return "ORVOSetPinViewController"; }

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidLayoutSubviews() override;

private:
    PinViewControllerConfigPtr configForView();
    std::string setPinTitle();
    void logEvent(const char* name);
    void backButtonTapped();

    bool backButtonEnabled_;
    std::optional<platform::SecretBytes> enteredPin_;
    std::shared_ptr<platform::ui::Label> titleLabel_;
    std::shared_ptr<ORVOPinView> pinView_;
    std::shared_ptr<ORVONumberPadView> keyboardView_;
    std::shared_ptr<platform::ui::Button> backButton_;
};

class ORVOEnterPinViewController : public ::ORVOEnterPinViewController,
                                   public platform::ui::ViewController,
                                   public ORVOPinViewDelegate {
public:
    ORVOEnterPinViewController(std::string appName, std::shared_ptr<ORVOAnalyticsManager> analyticsManager);
    static std::shared_ptr<ORVOEnterPinViewController> make(std::string appName,
                                                            std::shared_ptr<ORVOAnalyticsManager> analyticsManager);

    // Clears the typed digits for another try.
    void reset() override;
    // Where the forgot flow posts "ORVOLogoutNotification" (the default centre unless set).
    void setNotificationCenter(platform::NotificationCenter* center) { center_ = center; }

    const std::shared_ptr<ORVOPinView>& pinView() const { return pinView_; }
    const std::shared_ptr<platform::ui::Label>& enterPinLabel() const { return enterPinLabel_; }
    const std::shared_ptr<platform::ui::Button>& forgotPINButton() const { return forgotPINButton_; }
    const std::shared_ptr<ORVONumberPadView>& keyboardView() const { return keyboardView_; }
    const std::shared_ptr<platform::ui::ImageView>& appLogoImageView() const { return appLogoImageView_; }

    void forgotPINButtonTapped();
    void pinViewDidSetPin(ORVOPinView& pinView, std::string& pin) override;
    platform::ui::StatusBarStyle preferredStatusBarStyle() const override {
        return platform::ui::StatusBarStyle::LightContent;
    }
    std::string typeName() const override { return "ORVOEnterPinViewController"; }

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidLayoutSubviews() override;

private:
    platform::NotificationCenter* center_ = nullptr;
    std::shared_ptr<ORVOPinView> pinView_;
    std::shared_ptr<platform::ui::Label> enterPinLabel_;
    std::shared_ptr<platform::ui::Button> forgotPINButton_;
    std::shared_ptr<ORVONumberPadView> keyboardView_;
    std::shared_ptr<platform::ui::ImageView> appLogoImageView_;
};

// Makes the screens above and shows them in the key window.
class ORVOPinScreenWindowPresenter : public ORVOPinScreenPresenter {
public:
    std::shared_ptr<::ORVOSetPinViewController> makeSetPinViewController(
        int flowType, std::shared_ptr<ORVOAnalyticsManager> analyticsManager) override;
    std::shared_ptr<::ORVOEnterPinViewController> makeEnterPinViewController(
        const std::string& appName, std::shared_ptr<ORVOAnalyticsManager> analyticsManager) override;
    bool presentFromTopViewController(std::shared_ptr<ORVOPinViewController> screen, bool animated) override;
    bool setRootViewController(std::shared_ptr<ORVOPinViewController> screen) override;
    void dismiss(std::shared_ptr<ORVOPinViewController> screen, bool animated,
                 std::function<void()> completion) override;
    // The enter screens' forgot flow posts here (the default centre unless set).
    void setNotificationCenter(platform::NotificationCenter* center) { center_ = center; }

private:
    platform::NotificationCenter* center_ = nullptr;
};

}  // namespace widgets

CARDSERVICES_API_END
