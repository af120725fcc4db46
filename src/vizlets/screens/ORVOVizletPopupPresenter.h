// ORVOVizletPopupPresenter: shows one Vizlet at a time in a popup over the
// current screen: anchored at a height inside a view, centred in a view, as
// a bottom sheet, or full screen at the bottom of a frame with an optional
// time-out. It builds the Vizlet from a template ID and injected data,
// sizes its view for the popup's width and drives an ORVOPopup. Every
// present call first removes what is shown, except a full-screen call for
// the template already shown, which updates that Vizlet's injected data.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "collections/state/ORVOVantorUserStore.h"
#include "foundation/ORVOModel.h"
#include "platform/core/Value.h"
#include "platform/storage/ManagedObjectContext.h"
#include "platform/ui/ViewController.h"
#include "ui/navigation/ORVOPopup.h"
#include "vizlets/live/ORVOVizlet.h"

CARDSERVICES_API_BEGIN

CARDSERVICES_DETAIL_BEGIN
namespace vizlets::detail {
class PopupStage;
}
CARDSERVICES_DETAIL_END

class ORVOVizletPopupPresenter;

// Told about anchored popups only. Both optional.
class ORVOVizletPopupPresenterDelegate {
public:
    virtual ~ORVOVizletPopupPresenterDelegate() = default;
    virtual void vizletPopupPresenterWillDismiss(ORVOVizletPopupPresenter& presenter) { (void)presenter; }
    virtual void vizletPopupPresenterDidFinishShowingCompletion(ORVOVizletPopupPresenter& presenter) {
        (void)presenter;
    }
};

class ORVOVizletPopupPresenter : public std::enable_shared_from_this<ORVOVizletPopupPresenter> {
public:
    using ShowType = platform::ui::Popup::ShowType;
    using DismissType = platform::ui::Popup::DismissType;

    static std::shared_ptr<ORVOVizletPopupPresenter> initWithReadingMOC(
        platform::ManagedObjectContextPtr readingMOC, std::shared_ptr<ORVOVantorUserStore> vantorUserStore,
        std::weak_ptr<ORVOVizletAuthManager> authManager);
    ORVOVizletPopupPresenter();
    ~ORVOVizletPopupPresenter();

    // ---- anchored: as wide as `view` less the margins, `top` below its
    // top (lifted so that it does not pass the view's lower edge); a
    // duration above 0 dismisses it by itself. Tells the delegate.
    void presentPopupWithTemplateID(const std::string& templateID, const platform::Value& templateData,
                                    const std::shared_ptr<ORVOModel>& object, const platform::Value& objectDictionary,
                                    double horizontalMargin, double top,
                                    const std::shared_ptr<platform::ui::View>& view, double duration,
                                    double dimmingOverlayAlpha, bool shouldDismissOnBackgroundTouch);
    // ---- centred in `centerToView`, as wide as the screen less the margins.
    void presentPopupWithTemplateID(const std::string& templateID, const platform::Value& templateData,
                                    const std::shared_ptr<ORVOModel>& object, double horizontalMargin,
                                    const std::shared_ptr<platform::ui::View>& centerToView, double dimmingOverlayAlpha,
                                    const std::shared_ptr<platform::ui::ViewController>& presentingViewController);
    // ---- bottom sheet, as wide as the screen, flush on its bottom edge
    // (the bottom margin is not used).
    void presentPopupWithTemplateID(const std::string& templateID, const platform::Value& templateData,
                                    const std::shared_ptr<ORVOModel>& object, double bottomMargin,
                                    double dimmingOverlayAlpha,
                                    const std::shared_ptr<platform::ui::ViewController>& presentingViewController);

    // ---- full screen; `object` is the injected-data dictionary. True when
    // a popup is shown or updated. Without a frame: the top controller's
    // view bounds in window coordinates.
    bool presentFullscreenPopupWithTemplateID(const std::optional<std::string>& templateID,
                                              const platform::Value& object, double timeout);
    bool presentFullscreenPopupWithTemplateID(const std::optional<std::string>& templateID,
                                              const platform::Value& object, ShowType showType,
                                              DismissType dismissType);
    bool presentFullscreenPopupWithTemplateID(const std::optional<std::string>& templateID,
                                              const platform::Value& object, ShowType showType, DismissType dismissType,
                                              double timeout);
    bool presentFullscreenPopupWithTemplateID(
        const std::optional<std::string>& templateID, const platform::Value& object,
        const platform::ui::Rect& containerFrame, ShowType showType, DismissType dismissType,
        const std::shared_ptr<platform::ui::ViewController>& presentingViewController);
    bool presentFullscreenPopupWithTemplateID(
        const std::optional<std::string>& templateID, const platform::Value& object,
        const platform::ui::Rect& containerFrame, ShowType showType, DismissType dismissType, double timeout,
        const std::shared_ptr<platform::ui::ViewController>& presentingViewController);

    // Gives the shown Vizlet new injected data and refreshes it.
    void configureCurrentVizletWithObject(const platform::Value& object);
    // Dismisses only when `templateID` is the one shown.
    void dismissPopupWithTemplateID(const std::string& templateID, bool animated);
    // Dismisses whatever is shown; a popup still animating in goes, without
    // animation, as soon as it has appeared.
    void dismiss(bool animated);
    // The popup stays in place, hidden or shown.
    void hide(bool hidden);
    void invalidateTimer();
    // The shown Vizlet's delegate (not kept for later Vizlets).
    void setVizletDelegate(std::weak_ptr<ORVOVizletDelegate> delegate);
    void setShouldNotAllowContentTouch(bool on);
    bool shouldNotAllowContentTouch() const;

    // ---- the steps
    std::shared_ptr<ORVOVizlet> vizletForTemplateID(
        const std::string& templateID, const platform::Value& templateData, const std::shared_ptr<ORVOModel>& object,
        const std::shared_ptr<platform::ui::ViewController>& presentingViewController);
    std::shared_ptr<ORVOVizlet> vizletForTemplateID(
        const std::string& templateID, const platform::Value& templateData, const platform::Value& objectDictionary,
        const std::shared_ptr<platform::ui::ViewController>& presentingViewController);

    // ---- properties
    const platform::ManagedObjectContextPtr& readingMOC() const { return readingMOC_; }
    const std::optional<std::string>& popupViewTemplateID() const;
    std::shared_ptr<ORVOPopup> alertPopup() const;
    const std::shared_ptr<ORVOVizlet>& vizlet() const { return vizlet_; }
    bool hasTimer() const;
    const std::shared_ptr<ORVOVantorUserStore>& vantorUserStore() const { return vantorUserStore_; }
    std::shared_ptr<ORVOVizletAuthManager> authManager() const { return authManager_.lock(); }
    std::shared_ptr<ORVOVizletPopupPresenterDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ORVOVizletPopupPresenterDelegate> delegate) { delegate_ = std::move(delegate); }

private:
    // The Vizlet's view, or nothing after the ERROR line.
    std::shared_ptr<platform::ui::View> viewOfVizlet(const std::string& templateID);

    platform::ManagedObjectContextPtr readingMOC_;
    std::shared_ptr<ORVOVizlet> vizlet_;
    std::shared_ptr<ORVOVantorUserStore> vantorUserStore_;
    std::weak_ptr<ORVOVizletAuthManager> authManager_;
    std::weak_ptr<ORVOVizletPopupPresenterDelegate> delegate_;
    std::shared_ptr<vizlets::detail::PopupStage> stage_;
};

CARDSERVICES_API_END
