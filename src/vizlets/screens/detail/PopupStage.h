// The popup machinery behind the Vizlet popup presenter: one popup at a time
// with the template ID it shows, placed as an anchored popup, a centred
// popup, a bottom sheet or a full-screen overlay, the one-shot time-out of
// full-screen popups on the main queue's clock, and the dismissal that
// waits for a popup still animating in. It knows views only; the presenter
// makes the Vizlets whose views it shows. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Timer.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"
#include "ui/navigation/ORVOPopup.h"

namespace vizlets::detail {

class PopupStage : public std::enable_shared_from_this<PopupStage> {
public:
    using ShowType = platform::ui::Popup::ShowType;
    using DismissType = platform::ui::Popup::DismissType;

    static std::shared_ptr<PopupStage> make() { return std::make_shared<PopupStage>(); }

    const std::shared_ptr<ORVOPopup>& popup() const { return popup_; }
    const std::optional<std::string>& templateID() const { return templateID_; }
    bool hasTimer() const { return timer_.isValid(); }

    // Gives the view the height it takes at `width` and the frame (0, 0,
    // width, height), leaving it sized by its autoresizing mask.
    static void sizeView(const std::shared_ptr<platform::ui::View>& view, double width);

    // Each `show…` expects the stage to be idle (the presenter dismisses
    // first) and shows `view` as the popup's content.

    // As wide as `inView` less the margins, its centre `top` plus half its
    // height below the top of `inView` (moved up so that its lower edge does
    // not pass that of `inView`'s frame). The two callbacks tell when it has
    // appeared and when it is about to go; a duration above 0 dismisses it
    // by itself.
    void showAnchored(std::string templateID, const std::shared_ptr<platform::ui::View>& view, double horizontalMargin,
                      double top, const std::shared_ptr<platform::ui::View>& inView, double duration,
                      double dimmingOverlayAlpha, bool shouldDismissOnBackgroundTouch,
                      std::function<void()> willDismiss, std::function<void()> didFinishShowing);
    // As wide as the screen less the margins, at the centre of `centerToView`.
    void showCentred(std::string templateID, const std::shared_ptr<platform::ui::View>& view, double horizontalMargin,
                     const std::shared_ptr<platform::ui::View>& centerToView, double dimmingOverlayAlpha);
    // As wide as the screen, sliding in onto the screen's bottom edge.
    void showBottomSheet(std::string templateID, const std::shared_ptr<platform::ui::View>& view,
                         double dimmingOverlayAlpha);
    // A clear container of `containerFrame` holding the view as wide as it
    // and resting on its bottom (reaching up as far as the view's own
    // constraints allow), without mask, at the bottom of the screen; a
    // time-out above 0 dismisses it, animated, that many seconds later.
    void showFullscreen(std::string templateID, const std::shared_ptr<platform::ui::View>& view,
                        const platform::ui::Rect& containerFrame, ShowType showType, DismissType dismissType,
                        double timeout);

    // Stops the time-out, dismisses the popup (one still animating in goes,
    // without animation, as soon as it has appeared) and forgets it and its
    // template ID; then the dismissal callback runs.
    void dismiss(bool animated);
    // Told after every dismiss() (the presenter lets its Vizlet go).
    void setDismissalCallback(std::function<void()> callback) { onDismiss_ = std::move(callback); }

    void hide(bool hidden);
    void invalidateTimer() { timer_ = platform::Timer(); }
    // Replaces the time-out; an interval of 0 or less sets none. The timer
    // holds the stage until it fires or is stopped.
    void addTimeoutWithInterval(double interval);

    bool shouldNotAllowContentTouch() const { return shouldNotAllowContentTouch_; }
    // Kept, and applied to the popup shown now; a later popup starts without.
    void setShouldNotAllowContentTouch(bool on);

private:
    void handlePopupTimeout();
    void keep(std::string templateID, const std::shared_ptr<platform::ui::View>& content);

    std::shared_ptr<ORVOPopup> popup_;
    std::optional<std::string> templateID_;
    platform::Timer timer_;
    bool shouldNotAllowContentTouch_ = false;
    std::function<void()> onDismiss_;
};

}  // namespace vizlets::detail
