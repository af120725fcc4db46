/*
 * Slides a centre view sideways to uncover a drawer lying beneath it at the left or right edge.
 * The centre sits in a container together with a tap catcher that covers it while a drawer is open
 * and closes the drawer on a tap. Opening, closing and toggling all end in moveTo, which keeps two
 * states: open_ is the side being moved to, and showing_ is the drawer still visible, which
 * outlasts open_ until a closing slide ends. generation_ lets a newer move overrule the cleanup of
 * an older one.
 */
#include "platform/ui/controls/SideDrawerView.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Animation.h"
#include "platform/ui/GestureRecognizer.h"

namespace platform::ui {

std::shared_ptr<SideDrawerView> SideDrawerView::make(const Rect& frame, std::shared_ptr<View> center,
                                                     std::shared_ptr<View> left, std::shared_ptr<View> right) {
    auto drawer = std::make_shared<SideDrawerView>(frame);
    // The container and the catcher must exist before the three setters below run, because those
    // insert a view only when the container is there.
    drawer->centerContainer_ = View::make(drawer->bounds());
    drawer->tapCatcher_ = View::make(drawer->bounds());
    drawer->tapCatcher_->setHidden(true);
    drawer->addSubview(drawer->centerContainer_);
    drawer->centerContainer_->addSubview(drawer->tapCatcher_);
    // The drawer holds the catcher and so its recognizer; a strong pointer in the handler would
    // keep the drawer alive through a cycle.
    std::weak_ptr<View> weak = drawer;
    auto tap = TapGestureRecognizer::make([weak](GestureRecognizer&) {
        if (auto self = std::static_pointer_cast<SideDrawerView>(weak.lock())) self->closeDrawer(true);
    });
    drawer->tapCatcher_->addGestureRecognizer(tap);
    drawer->setLeftDrawerView(std::move(left));
    drawer->setRightDrawerView(std::move(right));
    drawer->setCenterView(std::move(center));
    return drawer;
}

SideDrawerView::SideDrawerView(const Rect& frame) : View(frame) {}

std::shared_ptr<SideDrawerView> SideDrawerView::enclosing(const View& view) {
    // The search starts at the superview, so passing a drawer finds the one around it, not itself.
    // The nearest one wins.
    for (auto v = view.superview(); v; v = v->superview())
        if (auto drawer = std::dynamic_pointer_cast<SideDrawerView>(v)) return drawer;
    return nullptr;
}

void SideDrawerView::setCenterView(std::shared_ptr<View> view) {
    if (center_) center_->removeFromSuperview();
    center_ = std::move(view);
    if (center_ && centerContainer_) {
        center_->setFrame(centerContainer_->bounds());
        center_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        // Kept below the catcher, so that with a drawer open the catcher lies over the centre and
        // takes the tap.
        centerContainer_->insertSubviewBelow(center_, tapCatcher_.get());
    }
}

void SideDrawerView::setLeftDrawerView(std::shared_ptr<View> view) {
    if (left_) left_->removeFromSuperview();
    left_ = std::move(view);
    // Kept below the container, so the closed centre covers the drawer.
    if (left_ && centerContainer_) insertSubviewBelow(left_, centerContainer_.get());
    placeDrawers();
}

void SideDrawerView::setRightDrawerView(std::shared_ptr<View> view) {
    if (right_) right_->removeFromSuperview();
    right_ = std::move(view);
    if (right_ && centerContainer_) insertSubviewBelow(right_, centerContainer_.get());
    placeDrawers();
}

void SideDrawerView::setMaximumLeftDrawerWidth(double width) {
    leftWidth_ = std::max(0.0, width);
    setNeedsLayout();
}

void SideDrawerView::setMaximumRightDrawerWidth(double width) {
    rightWidth_ = std::max(0.0, width);
    setNeedsLayout();
}

Rect SideDrawerView::centerFrame(Side side) const {
    Rect b = bounds();
    // The centre is shifted, not narrowed: with bounds 320 wide and a drawer width of 280 it
    // starts at 280 for the left side and at -280 for the right.
    if (side == Side::Left) return offset(b, leftWidth_, 0);
    if (side == Side::Right) return offset(b, -rightWidth_, 0);
    return b;
}

void SideDrawerView::placeDrawers() {
    Rect b = bounds();
    if (left_) {
        left_->setFrame(Rect(minX(b), minY(b), leftWidth_, b.size.height));
        // Visibility follows showing_ rather than open_, which is already None while the centre
        // slides shut; the drawer would otherwise vanish at the start of the slide.
        left_->setHidden(showing_ != Side::Left);
    }
    if (right_) {
        right_->setFrame(Rect(maxX(b) - rightWidth_, minY(b), rightWidth_, b.size.height));
        right_->setHidden(showing_ != Side::Right);
    }
}

void SideDrawerView::layoutSubviews() {
    placeDrawers();
    // The model frame is already the target while the centre slides, so
    // this changes nothing then.
    if (centerContainer_) {
        centerContainer_->setFrame(centerFrame(open_));
        tapCatcher_->setFrame(centerContainer_->bounds());
    }
}

void SideDrawerView::moveTo(Side side, bool animated, Completion completion) {
    if (!centerContainer_) {
        if (completion) completion(false);
        return;
    }
    // A move begun during another makes the older one's cleanup step stale, though its completion
    // is still called.
    int generation = ++generation_;
    open_ = side;
    // On a close showing_ keeps its old side until the slide has finished.
    if (side != Side::None) showing_ = side;
    placeDrawers();
    tapCatcher_->setHidden(side == Side::None);
    Rect target = centerFrame(side);
    double distance = std::abs(minX(target) - minX(centerContainer_->frame()));
    std::weak_ptr<View> weak = weak_from_this();
    auto done = [weak, generation, completion](bool finished) {
        auto self = std::static_pointer_cast<SideDrawerView>(weak.lock());
        // The drawer is hidden only if this is still the latest move and it was a close. The
        // completion below runs regardless, even when the drawer view itself is gone.
        if (self && self->generation_ == generation && self->open_ == Side::None) {
            self->showing_ = Side::None;
            self->placeDrawers();
        }
        if (completion) completion(finished);
    };
    // Without a distance to cover there is nothing to animate, so the completion runs before
    // moveTo returns.
    if (!animated || distance == 0) {
        centerContainer_->setFrame(target);
        done(true);
        return;
    }
    // Time grows with distance to keep the speed even, and short moves are held to the minimum
    // duration.
    double duration = std::max(kMinimumAnimationDuration, distance / kAnimationVelocity);
    Animation::animate(
        duration, [&] { centerContainer_->setFrame(target); }, done);
}

void SideDrawerView::openDrawerSide(Side side, bool animated, Completion completion) {
    // Side::None, or a side without a view, is refused with false and nothing moves.
    bool available = (side == Side::Left && left_) || (side == Side::Right && right_);
    if (!available) {
        if (completion) completion(false);
        return;
    }
    // This move finishes before it returns, so the first drawer is hidden and the next slide
    // measures its distance from the closed position.
    if (open_ != Side::None && open_ != side) {
        // The other side closes first, at once.
        moveTo(Side::None, false, {});
    }
    moveTo(side, animated, std::move(completion));
}

void SideDrawerView::closeDrawer(bool animated, Completion completion) {
    // Also true while a close is still sliding, in which case the completion reports true straight
    // away.
    if (open_ == Side::None) {
        if (completion) completion(true);
        return;
    }
    moveTo(Side::None, animated, std::move(completion));
}

void SideDrawerView::toggleDrawerSide(Side side, bool animated, Completion completion) {
    if (side == Side::None) {
        if (completion) completion(false);
        return;
    }
    // Toggling one side while the other is open changes nothing and reports false; switching sides
    // takes openDrawerSide.
    if (open_ == Side::None)
        openDrawerSide(side, animated, std::move(completion));
    else if (open_ == side)
        closeDrawer(animated, std::move(completion));
    else if (completion)
        completion(false);
}

}  // namespace platform::ui
