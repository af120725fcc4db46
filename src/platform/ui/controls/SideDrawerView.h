// A side drawer: a centre view with a drawer view on its left and one on
// its right, under it. Opening a side slides the centre over by that
// drawer's width (animated on the clock at a fixed speed, or at once) and
// shows the drawer; while a side is open a tap on the centre closes it.
// Toggling a side opens it when no side is open and closes it when it is
// the open one; toggling the other side then does nothing. Views inside the
// drawer find it with `enclosing`.
#pragma once

#include <functional>
#include <memory>

#include "CardServicesExport.h"
#include "platform/ui/View.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class SideDrawerView : public View {
public:
    enum class Side { None, Left, Right };
    using Completion = std::function<void(bool finished)>;
    // Points per second the centre moves at; shortest animation.
    static constexpr double kAnimationVelocity = 840;
    static constexpr double kMinimumAnimationDuration = 0.15;
    static constexpr double kDefaultDrawerWidth = 280;

    static std::shared_ptr<SideDrawerView> make(const Rect& frame, std::shared_ptr<View> center,
                                                std::shared_ptr<View> left = nullptr,
                                                std::shared_ptr<View> right = nullptr);
    explicit SideDrawerView(const Rect& frame = {});

    // The drawer `view` is in (the nearest one above it), if any.
    static std::shared_ptr<SideDrawerView> enclosing(const View& view);

    const std::shared_ptr<View>& centerView() const { return center_; }
    void setCenterView(std::shared_ptr<View> view);
    const std::shared_ptr<View>& leftDrawerView() const { return left_; }
    void setLeftDrawerView(std::shared_ptr<View> view);
    const std::shared_ptr<View>& rightDrawerView() const { return right_; }
    void setRightDrawerView(std::shared_ptr<View> view);
    double maximumLeftDrawerWidth() const { return leftWidth_; }
    void setMaximumLeftDrawerWidth(double width);
    double maximumRightDrawerWidth() const { return rightWidth_; }
    void setMaximumRightDrawerWidth(double width);

    Side openSide() const { return open_; }
    // Sides without a drawer view do not open (the completion gets false).
    void openDrawerSide(Side side, bool animated, Completion completion = {});
    void closeDrawer(bool animated, Completion completion = {});
    void toggleDrawerSide(Side side, bool animated, Completion completion = {});

    std::string typeName() const override { return "SideDrawerView"; }

protected:
    void layoutSubviews() override;

private:
    Rect centerFrame(Side side) const;
    void moveTo(Side side, bool animated, Completion completion);
    void placeDrawers();
    std::shared_ptr<View> center_, left_, right_;
    std::shared_ptr<View> centerContainer_;  // holds the centre and the tap catcher
    std::shared_ptr<View> tapCatcher_;
    double leftWidth_ = kDefaultDrawerWidth, rightWidth_ = kDefaultDrawerWidth;
    Side open_ = Side::None;
    Side showing_ = Side::None;  // the drawer shown under the centre (during a close too)
    int generation_ = 0;
};

}  // namespace platform::ui

CARDSERVICES_API_END
