// A popup: a content view shown above everything in the key window, over a
// mask (none, clear or dimmed), placed by a layout (left ... right, top ...
// bottom) or at a point of a view, appearing and going with an animation
// (fade, grow, shrink or a slide from an edge). It shows on a later turn of
// the main queue, so settings made right after `show` apply. A touch on the
// background can dismiss it (with no mask the touch then goes on to what
// lies beneath); a touch on the content can too when asked. A duration
// dismisses it by itself. Callbacks tell when it has finished showing,
// starts dismissing and has gone.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "CardServicesExport.h"
#include "platform/dispatch/TaskHandle.h"
#include "platform/ui/View.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class Window;

class Popup : public View {
public:
    // Numbered as the wire values that name them; other numbers show and
    // dismiss without animation.
    enum class ShowType {
        None = 0,
        FadeIn = 1,
        GrowIn = 2,
        ShrinkIn = 3,
        SlideInFromTop = 4,
        SlideInFromBottom = 5,
        SlideInFromLeft = 6,
        SlideInFromRight = 7,
    };
    enum class DismissType {
        None = 0,
        FadeOut = 1,
        GrowOut = 2,
        ShrinkOut = 3,
        SlideOutToTop = 4,
        SlideOutToBottom = 5,
        SlideOutToLeft = 6,
        SlideOutToRight = 7,
    };
    enum class MaskType { None = 0, Clear = 1, Dimmed = 2 };
    enum class HorizontalLayout { Custom = 0, Left = 1, LeftOfCenter = 2, Center = 3, RightOfCenter = 4, Right = 5 };
    enum class VerticalLayout { Custom = 0, Top = 1, AboveCenter = 2, Center = 3, BelowCenter = 4, Bottom = 5 };
    struct Layout {
        HorizontalLayout horizontal = HorizontalLayout::Center;
        VerticalLayout vertical = VerticalLayout::Center;
    };
    static constexpr double kFadeDuration = 0.15;
    static constexpr double kSlideDuration = 0.3;

    static std::shared_ptr<Popup> make(std::shared_ptr<View> content, ShowType show = ShowType::ShrinkIn,
                                       DismissType dismiss = DismissType::ShrinkOut, MaskType mask = MaskType::Dimmed,
                                       bool dismissOnBackgroundTouch = true, bool dismissOnContentTouch = false);
    Popup();
    ~Popup() override;

    // --- settings
    const std::shared_ptr<View>& contentView() const { return content_; }
    void setContentView(std::shared_ptr<View> content);
    ShowType showType() const { return showType_; }
    void setShowType(ShowType type) { showType_ = type; }
    DismissType dismissType() const { return dismissType_; }
    void setDismissType(DismissType type) { dismissType_ = type; }
    MaskType maskType() const { return maskType_; }
    void setMaskType(MaskType type) { maskType_ = type; }
    double dimmedMaskAlpha() const { return dimmedMaskAlpha_; }
    void setDimmedMaskAlpha(double alpha) { dimmedMaskAlpha_ = alpha; }
    bool shouldDismissOnBackgroundTouch() const { return dismissOnBackground_; }
    void setShouldDismissOnBackgroundTouch(bool on) { dismissOnBackground_ = on; }
    bool shouldDismissOnContentTouch() const { return dismissOnContent_; }
    void setShouldDismissOnContentTouch(bool on) { dismissOnContent_ = on; }
    void setDidFinishShowingCompletion(std::function<void()> fn) { didFinishShowing_ = std::move(fn); }
    void setWillStartDismissingCompletion(std::function<void()> fn) { willStartDismissing_ = std::move(fn); }
    void setDidFinishDismissingCompletion(std::function<void()> fn) { didFinishDismissing_ = std::move(fn); }

    // --- showing (duration > 0: dismissed, animated, that many seconds after it has shown)
    void show() { showWithLayout({}, 0); }
    void showWithLayout(Layout layout, double duration = 0);
    void showWithDuration(double duration) { showWithLayout({}, duration); }
    // The content's centre at `center`, a point in `view`'s coordinates.
    void showAtCenter(Point center, std::shared_ptr<View> view, double duration = 0);
    void dismiss(bool animated);

    bool isBeingShown() const { return phase_ == Phase::Showing; }
    bool isShowing() const { return phase_ == Phase::Shown; }
    bool isBeingDismissed() const { return phase_ == Phase::Dismissing; }

    std::shared_ptr<View> hitTest(Point point, const TouchEvent* event) override;
    std::string typeName() const override { return "Popup"; }

protected:
    // For subclasses made without `make`: adds the mask and the content's
    // container (once), as `make` does.
    void installParts();

private:
    enum class Phase { Idle, Queued, Showing, Shown, Dismissing };
    void present(std::optional<Layout> layout, std::optional<Point> center, std::weak_ptr<View> inView,
                 double duration);
    Rect contentFrame(const Rect& area, Layout layout) const;
    void finishShowing(double duration);
    void finishDismissing();

    std::shared_ptr<View> background_;  // the mask
    std::shared_ptr<View> container_;   // holds the content
    std::shared_ptr<View> content_;
    ShowType showType_ = ShowType::ShrinkIn;
    DismissType dismissType_ = DismissType::ShrinkOut;
    MaskType maskType_ = MaskType::Dimmed;
    double dimmedMaskAlpha_ = 0.5;
    bool dismissOnBackground_ = true;
    bool dismissOnContent_ = false;
    std::function<void()> didFinishShowing_, willStartDismissing_, didFinishDismissing_;
    Phase phase_ = Phase::Idle;
    int generation_ = 0;
    platform::TaskHandle autoDismiss_;
};

}  // namespace platform::ui

CARDSERVICES_API_END
