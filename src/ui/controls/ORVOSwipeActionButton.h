// Slide-to-confirm: a round knob at the left end of a capsule track with a
// title. Dragging the knob right fades the title (gone half way) and the
// knob; releasing it past 0.7 of the travel tells the delegate once, then
// the knob springs back (after 0.4 s when confirmed, at once otherwise,
// over 0.2 s). The control keeps no state about a confirmation, so the
// user can slide again. A travel of zero or less (a knob as wide as the
// track) moves nothing and never confirms.
//
// The track is built in code: a same-sized content view holding the knob
// (square, as high as the track less the padding) and a centred title.
#pragma once

#include <memory>
#include <optional>

#include "CardServicesExport.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Path.h"
#include "platform/ui/View.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/layout/LayoutConstraint.h"

CARDSERVICES_API_BEGIN

class ORVOSwipeActionButton;

class ORVOSwipeActionButtonDelegate {
public:
    virtual ~ORVOSwipeActionButtonDelegate() = default;
    // Answers whether the delegate takes the message (false: not implemented).
    virtual bool swipeActionButtonDidSwipe(ORVOSwipeActionButton& button) = 0;
};

class ORVOSwipeActionButton : public platform::ui::View {
public:
    static constexpr double kConfirmRatio = 0.7;
    static constexpr double kMinimumKnobOffset = 5;
    static constexpr double kReturnDuration = 0.2;
    static constexpr double kConfirmedReturnDelay = 0.4;

    // Builds the track; call setUp() once the view is owned (make() does).
    explicit ORVOSwipeActionButton(const platform::ui::Rect& frame = {}) : View(frame) {}
    static std::shared_ptr<ORVOSwipeActionButton> make(const platform::ui::Rect& frame = {});
    void setUp();

    std::shared_ptr<platform::ui::View> holder() const { return holder_.lock(); }
    std::shared_ptr<platform::ui::Label> titleLabel() const { return titleLabel_.lock(); }
    const std::shared_ptr<platform::ui::LayoutConstraint>& holderXConstraint() const { return holderX_; }
    const std::shared_ptr<platform::ui::LayoutConstraint>& holderYConstraint() const { return holderY_; }
    const std::shared_ptr<platform::ui::LayoutConstraint>& holderBottomConstraint() const { return holderBottom_; }

    std::shared_ptr<ORVOSwipeActionButtonDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ORVOSwipeActionButtonDelegate> delegate) { delegate_ = std::move(delegate); }

    const std::optional<platform::ui::Color>& holderFillColor() const { return holderFillColor_; }
    void setHolderFillColor(std::optional<platform::ui::Color> color);
    double holderPadding() const { return holderPadding_; }
    void setHolderPadding(double padding) { holderPadding_ = padding; }

    // The drag handler; a recogniser that is not a pan is ignored.
    void onHolderPanned(platform::ui::GestureRecognizer& recognizer);
    // One event of a drag: its state and horizontal translation in the control.
    void holderPanned(platform::ui::GestureRecognizer::State state, double translationX);
    void handleHolderSwipe();

    std::string typeName() const override { return "ORVOSwipeActionButton"; }

protected:
    void layoutSubviews() override;

private:
    void buildTrack();

    std::weak_ptr<platform::ui::View> holder_;
    std::weak_ptr<platform::ui::Label> titleLabel_;
    std::shared_ptr<platform::ui::LayoutConstraint> holderX_, holderY_, holderBottom_;
    std::weak_ptr<ORVOSwipeActionButtonDelegate> delegate_;
    std::optional<platform::ui::Color> holderFillColor_;
    double holderPadding_ = 0;
};

// A button masked to a tab outline (rounded top corners, flared bottom corners).
class ORVOTabShapedButton : public platform::ui::Button {
public:
    explicit ORVOTabShapedButton(const platform::ui::Rect& frame = {})
        : Button(platform::ui::ButtonType::Custom, frame) {}
    // The tab outline of a bounds rectangle of that size.
    static platform::ui::Path tabPath(platform::ui::Size size);
    std::string typeName() const override { return "ORVOTabShapedButton"; }

protected:
    void layoutSubviews() override;
};

// A button with its image centred at the top and its title centred at the bottom.
class ORVOTopLabelButton : public platform::ui::Button {
public:
    explicit ORVOTopLabelButton(const platform::ui::Rect& frame = {})
        : Button(platform::ui::ButtonType::Custom, frame) {}
    std::string typeName() const override { return "ORVOTopLabelButton"; }

protected:
    void layoutSubviews() override;
};

CARDSERVICES_API_END
