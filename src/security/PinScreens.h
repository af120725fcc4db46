// The PIN screens as the key manager sees them: the set-PIN and enter-PIN
// screens, their delegate and data-source contracts, their look, and the
// presenter through which screens are made, shown and dismissed. The widget
// library implements the screens and a presenter and registers it at set-up
// (or the host does), so the security library depends on neither. The
// screens only collect digits; they never check, count or store a PIN.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

class ORVOAnalyticsManager;
class ORVOSetPinViewController;
class ORVOEnterPinViewController;

// The look of both PIN screens; colours as "#RRGGBB" texts.
struct PinViewControllerConfig {
    std::string titleColor = "#000000";
    std::string selectedDotColor = "#000000";
    std::string unselectedDotColor = "#C7C7CC";
    std::string forgotPinColor = "#007AFF";
    std::string appLogoImageName;

    static PinViewControllerConfig defaultConfig() { return {}; }
};
using PinViewControllerConfigPtr = std::shared_ptr<const PinViewControllerConfig>;

class ORVOSetPinViewControllerDataSource {
public:
    virtual ~ORVOSetPinViewControllerDataSource() = default;
    virtual std::string setPinTitleForSetPinViewController(ORVOSetPinViewController& screen) = 0;
    virtual std::string confirmPinTitleForSetPinViewController(ORVOSetPinViewController& screen) = 0;
};

// Each operation is optional: the defaults say "not answered" (nullopt or false).
class ORVOSetPinViewControllerDelegate {
public:
    virtual ~ORVOSetPinViewControllerDelegate() = default;
    // An answer may be a null configuration.
    virtual std::optional<PinViewControllerConfigPtr> setPinViewControllerDidRequestViewConfig(
        ORVOSetPinViewController&) {
        return std::nullopt;
    }
    // The second entry differed; calling `completion` returns the screen to its first entry.
    virtual bool setPinViewControllerDidEnterWrongPin(ORVOSetPinViewController&, std::function<void()> completion) {
        (void)completion;
        return false;
    }
    virtual bool setPinViewControllerDidCollectPin(ORVOSetPinViewController&, const std::string& pin) {
        (void)pin;
        return false;
    }
};

class ORVOEnterPinViewControllerDelegate {
public:
    virtual ~ORVOEnterPinViewControllerDelegate() = default;
    virtual std::optional<PinViewControllerConfigPtr> enterPinViewControllerDidRequestViewConfig(
        ORVOEnterPinViewController&) {
        return std::nullopt;
    }
    // "Forgot PIN?"; calling `completion` logs "ForgetPin_Logout" and posts "ORVOLogoutNotification".
    virtual bool enterPinViewControllerDidForgetPin(ORVOEnterPinViewController&, std::function<void()> completion) {
        (void)completion;
        return false;
    }
    virtual bool enterPinViewControllerDidCollectPin(ORVOEnterPinViewController&, const std::string& pin) {
        (void)pin;
        return false;
    }
};

// A screen the presenter shows; the owner presents and dismisses it.
class ORVOPinViewController {
public:
    virtual ~ORVOPinViewController() = default;
};

class ORVOSetPinViewController : public ORVOPinViewController {
public:
    ORVOSetPinViewController(int flowType, std::shared_ptr<ORVOAnalyticsManager> analyticsManager)
        : flowType_(flowType), analyticsManager_(std::move(analyticsManager)) {}

    int flowType() const { return flowType_; }
    const std::shared_ptr<ORVOAnalyticsManager>& analyticsManager() const { return analyticsManager_; }
    std::shared_ptr<ORVOSetPinViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ORVOSetPinViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<ORVOSetPinViewControllerDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(std::weak_ptr<ORVOSetPinViewControllerDataSource> dataSource) {
        dataSource_ = std::move(dataSource);
    }

private:
    int flowType_;
    std::shared_ptr<ORVOAnalyticsManager> analyticsManager_;
    std::weak_ptr<ORVOSetPinViewControllerDelegate> delegate_;
    std::weak_ptr<ORVOSetPinViewControllerDataSource> dataSource_;
};

class ORVOEnterPinViewController : public ORVOPinViewController {
public:
    ORVOEnterPinViewController(std::string appName, std::shared_ptr<ORVOAnalyticsManager> analyticsManager)
        : appName_(std::move(appName)), analyticsManager_(std::move(analyticsManager)) {}

    const std::string& appName() const { return appName_; }
    const std::shared_ptr<ORVOAnalyticsManager>& analyticsManager() const { return analyticsManager_; }
    std::shared_ptr<ORVOEnterPinViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ORVOEnterPinViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    // Clears the entered digits for a new try.
    virtual void reset() = 0;

private:
    std::string appName_;
    std::shared_ptr<ORVOAnalyticsManager> analyticsManager_;
    std::weak_ptr<ORVOEnterPinViewControllerDelegate> delegate_;
};

// Makes, shows and dismisses the PIN screens; called on the main queue.
class ORVOPinScreenPresenter {
public:
    virtual ~ORVOPinScreenPresenter() = default;

    virtual std::shared_ptr<ORVOSetPinViewController> makeSetPinViewController(
        int flowType, std::shared_ptr<ORVOAnalyticsManager> analyticsManager) = 0;
    virtual std::shared_ptr<ORVOEnterPinViewController> makeEnterPinViewController(
        const std::string& appName, std::shared_ptr<ORVOAnalyticsManager> analyticsManager) = 0;
    // Presents the screen over the top view controller; false when there is none.
    virtual bool presentFromTopViewController(std::shared_ptr<ORVOPinViewController> screen, bool animated) = 0;
    // Makes the screen the key window's root view controller; false when there is no window.
    virtual bool setRootViewController(std::shared_ptr<ORVOPinViewController> screen) = 0;
    // Dismisses the screen; `completion` runs on the main queue when it is gone.
    virtual void dismiss(std::shared_ptr<ORVOPinViewController> screen, bool animated,
                         std::function<void()> completion) = 0;

    // The presenter registered at set-up, or nullptr.
    static std::shared_ptr<ORVOPinScreenPresenter> shared();
    static void setShared(std::shared_ptr<ORVOPinScreenPresenter> presenter);
};

CARDSERVICES_API_END
