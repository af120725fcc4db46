/*
 * Turns a template ID plus injected data into a Vizlet and hands that Vizlet's view to a
 * PopupStage, which does the showing, timing and dismissing. Each present path runs in the same
 * order: dismiss the old popup, build and keep the new Vizlet, get its view, then call the stage
 * method for the style. The presenter holds the Vizlet while the stage holds the popup state, and
 * the dismissal callback set by the factory ties the two together. A Vizlet without a view is
 * dropped before the stage is asked to show anything.
 */
#include "vizlets/screens/ORVOVizletPopupPresenter.h"

#include "foundation/WDXLog.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "ui/navigation/ViewControllerAdditions.h"
#include "vizlets/screens/detail/PopupStage.h"
#include "vizlets/screens/detail/TopController.h"

using namespace platform::ui;
using vizlets::detail::PopupStage;

namespace {

// "{n keys}": what a log line may tell of injected data.
std::string describeKeys(const platform::Value& object) {
    // Just the number of keys goes into the log, so injected values stay out of it. A dictionary
    // with two entries gives "{2 keys}"; a value that is not a dictionary gives "{0 keys}".
    auto dict = object.asDictionary();
    return "{" + std::to_string(dict ? dict->size() : 0) + " keys}";
}

}  // namespace

// Create presenters through this factory: it fills the stores and wires the stage's dismissal
// callback, neither of which the bare constructor does. Without that callback a dismissal would
// leave vizlet_ set.
std::shared_ptr<ORVOVizletPopupPresenter> ORVOVizletPopupPresenter::initWithReadingMOC(
    platform::ManagedObjectContextPtr readingMOC, std::shared_ptr<ORVOVantorUserStore> vantorUserStore,
    std::weak_ptr<ORVOVizletAuthManager> authManager) {
    auto presenter = std::make_shared<ORVOVizletPopupPresenter>();
    presenter->readingMOC_ = std::move(readingMOC);
    presenter->vantorUserStore_ = std::move(vantorUserStore);
    presenter->authManager_ = std::move(authManager);
    std::weak_ptr<ORVOVizletPopupPresenter> weak = presenter;
    // The presenter owns the stage and the stage keeps this callback, so capturing a shared
    // pointer would form a cycle and neither would be freed. The weak pointer also makes a late
    // dismissal do nothing once the presenter is gone.
    presenter->stage_->setDismissalCallback([weak] {
        if (auto self = weak.lock()) self->vizlet_.reset();
    });
    return presenter;
}

ORVOVizletPopupPresenter::ORVOVizletPopupPresenter() : stage_(PopupStage::make()) {}

// The stage is held by shared pointer and could outlive the presenter, so it gets an empty
// callback here.
ORVOVizletPopupPresenter::~ORVOVizletPopupPresenter() { stage_->setDismissalCallback({}); }

const std::optional<std::string>& ORVOVizletPopupPresenter::popupViewTemplateID() const { return stage_->templateID(); }
std::shared_ptr<ORVOPopup> ORVOVizletPopupPresenter::alertPopup() const { return stage_->popup(); }
bool ORVOVizletPopupPresenter::hasTimer() const { return stage_->hasTimer(); }
bool ORVOVizletPopupPresenter::shouldNotAllowContentTouch() const { return stage_->shouldNotAllowContentTouch(); }

// ---- making the Vizlet

std::shared_ptr<ORVOVizlet> ORVOVizletPopupPresenter::vizletForTemplateID(
    const std::string& templateID, const platform::Value& templateData, const std::shared_ptr<ORVOModel>& object,
    const std::shared_ptr<ViewController>& presentingViewController) {
    // A null model becomes an empty Value, so the Vizlet is still built, just without injected
    // data from a model.
    return vizletForTemplateID(templateID, templateData, object ? object->orvo_JSONDictionary() : platform::Value(),
                               presentingViewController);
}

std::shared_ptr<ORVOVizlet> ORVOVizletPopupPresenter::vizletForTemplateID(
    const std::string& templateID, const platform::Value& templateData, const platform::Value& objectDictionary,
    const std::shared_ptr<ViewController>& presentingViewController) {
    // A null controller falls back to the top one at the time of the call, so the anchored style
    // can pass null.
    auto presenting = presentingViewController ? presentingViewController : vizlets::detail::topPresentViewController();
    // Template data counts just when it is a dictionary; it is then passed along with the ID. Any
    // other value, including an empty Value, takes the path below, which works from the template
    // ID and passes no default template ID.
    if (templateData.isDictionary()) {
        return ORVOVizlet::initWithTemplateIDTemplateData(templateID, objectDictionary, nullptr, templateData,
                                                          presenting, readingMOC_, authManager_, vantorUserStore_,
                                                          true);
    }
    return ORVOVizlet::initWithTemplateIDDefaultTemplateID(templateID, objectDictionary, nullptr, std::nullopt,
                                                           presenting, readingMOC_, authManager_, vantorUserStore_,
                                                           true);
}

std::shared_ptr<View> ORVOVizletPopupPresenter::viewOfVizlet(const std::string& templateID) {
    // Covers both a Vizlet that could not be made and one that has no view. Callers must test the
    // result and reset vizlet_ themselves.
    auto view = vizlet_ ? vizlet_->view() : nullptr;
    if (!view) WDXLogError("Failed to create vizletView with templateID: %@", templateID);
    return view;
}

// ---- the styles

void ORVOVizletPopupPresenter::presentPopupWithTemplateID(
    const std::string& templateID, const platform::Value& templateData, const std::shared_ptr<ORVOModel>& object,
    const platform::Value& objectDictionary, double horizontalMargin, double top, const std::shared_ptr<View>& view,
    double duration, double dimmingOverlayAlpha, bool shouldDismissOnBackgroundTouch) {
    // Must come before vizlet_ is assigned: the stage's dismissal callback resets vizlet_, so
    // dismissing afterwards could drop the new Vizlet.
    dismiss(false);
    // A model wins over the dictionary; objectDictionary is read just when object is null.
    vizlet_ = object ? vizletForTemplateID(templateID, templateData, object, nullptr)
                     : vizletForTemplateID(templateID, templateData, objectDictionary, nullptr);
    auto content = viewOfVizlet(templateID);
    // The earlier popup is already dismissed by now, so a failure here leaves nothing new on
    // screen. Clearing vizlet_ keeps later configure or delegate calls from reaching a Vizlet that
    // was never shown.
    if (!content || !view) {
        vizlet_.reset();
        return;
    }
    // The stage keeps the two callbacks below, so they hold the presenter weakly, as the dismissal
    // callback does.
    std::weak_ptr<ORVOVizletPopupPresenter> weak = weak_from_this();
    stage_->showAnchored(
        templateID, content, horizontalMargin, top, view, duration, dimmingOverlayAlpha, shouldDismissOnBackgroundTouch,
        [weak] {
            // The locked pointer keeps the presenter alive while the delegate runs. The delegate
            // is looked up at this moment, so one set after the popup appeared is still told.
            auto self = weak.lock();
            if (auto d = self ? self->delegate() : nullptr) d->vizletPopupPresenterWillDismiss(*self);
        },
        [weak] {
            auto self = weak.lock();
            if (auto d = self ? self->delegate() : nullptr) d->vizletPopupPresenterDidFinishShowingCompletion(*self);
        });
}

void ORVOVizletPopupPresenter::presentPopupWithTemplateID(
    const std::string& templateID, const platform::Value& templateData, const std::shared_ptr<ORVOModel>& object,
    double horizontalMargin, const std::shared_ptr<View>& centerToView, double dimmingOverlayAlpha,
    const std::shared_ptr<ViewController>& presenting) {
    dismiss(false);
    vizlet_ = vizletForTemplateID(templateID, templateData, object, presenting);
    auto content = viewOfVizlet(templateID);
    // Same rule as for the anchored style: with no content or no view to centre in, the new Vizlet
    // is released and nothing is shown.
    if (!content || !centerToView) {
        vizlet_.reset();
        return;
    }
    stage_->showCentred(templateID, content, horizontalMargin, centerToView, dimmingOverlayAlpha);
}

void ORVOVizletPopupPresenter::presentPopupWithTemplateID(const std::string& templateID,
                                                          const platform::Value& templateData,
                                                          const std::shared_ptr<ORVOModel>& object, double,
                                                          double dimmingOverlayAlpha,
                                                          const std::shared_ptr<ViewController>& presenting) {
    dismiss(false);
    vizlet_ = vizletForTemplateID(templateID, templateData, object, presenting);
    auto content = viewOfVizlet(templateID);
    if (!content) {
        vizlet_.reset();
        return;
    }
    stage_->showBottomSheet(templateID, content, dimmingOverlayAlpha);
}

bool ORVOVizletPopupPresenter::presentFullscreenPopupWithTemplateID(const std::optional<std::string>& templateID,
                                                                    const platform::Value& object, double timeout) {
    // The short form fixes the styles to a fade both ways and keeps the caller's timeout.
    return presentFullscreenPopupWithTemplateID(templateID, object, ShowType::FadeIn, DismissType::FadeOut, timeout);
}

bool ORVOVizletPopupPresenter::presentFullscreenPopupWithTemplateID(const std::optional<std::string>& templateID,
                                                                    const platform::Value& object, ShowType showType,
                                                                    DismissType dismissType) {
    return presentFullscreenPopupWithTemplateID(templateID, object, showType, dismissType, 0);
}

bool ORVOVizletPopupPresenter::presentFullscreenPopupWithTemplateID(const std::optional<std::string>& templateID,
                                                                    const platform::Value& object, ShowType showType,
                                                                    DismissType dismissType, double timeout) {
    // The screen bounds serve just when there is no top controller. Otherwise the view's bounds
    // are converted with a null target, meaning window coordinates: a 320 by 400 view sitting 80
    // below the window's top gives a frame that starts at y 80, not 0.
    Rect frame = Application::shared().screen().bounds();
    if (auto top = vizlets::detail::topPresentViewController()) {
        auto view = top->view();
        frame = view->convertRectTo(view->bounds(), nullptr);
    }
    return presentFullscreenPopupWithTemplateID(templateID, object, frame, showType, dismissType, timeout, nullptr);
}

bool ORVOVizletPopupPresenter::presentFullscreenPopupWithTemplateID(const std::optional<std::string>& templateID,
                                                                    const platform::Value& object,
                                                                    const Rect& containerFrame, ShowType showType,
                                                                    DismissType dismissType,
                                                                    const std::shared_ptr<ViewController>& presenting) {
    return presentFullscreenPopupWithTemplateID(templateID, object, containerFrame, showType, dismissType, 0,
                                                presenting);
}

bool ORVOVizletPopupPresenter::presentFullscreenPopupWithTemplateID(const std::optional<std::string>& templateID,
                                                                    const platform::Value& object,
                                                                    const Rect& containerFrame, ShowType showType,
                                                                    DismissType dismissType, double timeout,
                                                                    const std::shared_ptr<ViewController>& presenting) {
    // Checked before anything is dismissed, so a missing or empty ID returns false and leaves the
    // current popup alone.
    if (!templateID || templateID->empty()) return false;
    // The ID is known to be set here, so it cannot match a stage that has no template ID. On a
    // match the popup stays up and gets the new data; the frame, styles, timeout and controller of
    // this call are ignored.
    if (templateID == stage_->templateID()) {
        configureCurrentVizletWithObject(object);
        return true;
    }
    dismiss(false);
    vizlet_ = vizletForTemplateID(*templateID, platform::Value(), object, presenting);
    // Reads the view directly instead of through viewOfVizlet, so a failure here is reported by
    // the false result and not by that method's error line.
    auto content = vizlet_ ? vizlet_->view() : nullptr;
    if (!content) {
        vizlet_.reset();
        return false;
    }
    stage_->showFullscreen(*templateID, content, containerFrame, showType, dismissType, timeout);
    return true;
}

// ---- the shown Vizlet and its popup

void ORVOVizletPopupPresenter::configureCurrentVizletWithObject(const platform::Value& object) {
    if (!vizlet_) {
        WDXLogError("Cannot configure vizlet with injected data: %@ since vizlet is nil", describeKeys(object));
        return;
    }
    vizlet_->updateInjectedDataAndRefresh(object, true);
}

void ORVOVizletPopupPresenter::dismissPopupWithTemplateID(const std::string& templateID, bool animated) {
    // With no template ID on the stage the comparison is false for any string, so the call does
    // nothing.
    if (stage_->templateID() == templateID) dismiss(animated);
}

// vizlet_ is not touched here; it is released when the stage runs the dismissal callback.
void ORVOVizletPopupPresenter::dismiss(bool animated) { stage_->dismiss(animated); }

void ORVOVizletPopupPresenter::hide(bool hidden) { stage_->hide(hidden); }

void ORVOVizletPopupPresenter::invalidateTimer() { stage_->invalidateTimer(); }

void ORVOVizletPopupPresenter::setVizletDelegate(std::weak_ptr<ORVOVizletDelegate> delegate) {
    // The delegate is stored on the Vizlet and not in the presenter, so call this after a present
    // call, and again after the next one that builds a new Vizlet.
    if (!vizlet_) {
        WDXLogError("Trying to set a vizlet delegate for nil vizlet");
        return;
    }
    vizlet_->setDelegate(std::move(delegate));
}

void ORVOVizletPopupPresenter::setShouldNotAllowContentTouch(bool on) { stage_->setShouldNotAllowContentTouch(on); }
