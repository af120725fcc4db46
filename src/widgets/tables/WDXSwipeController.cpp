/*
 * Slides a row's customView left over the menu view lying beneath it, and settles it open or
 * closed when the pan ends. Pan events enter through draggedToSwipe, which picks the row on Began,
 * moves its cell on Changed and hands over to endSwipe on Ended or Cancelled. The swiping fields
 * describe the pan in progress, while the lastSwiped fields with isSwipeViewVisible describe the
 * row left open; hideSwipeView closes that row. Table scrolling is off from an accepted Began
 * until endSwipe, so the two must stay paired.
 */
#include "widgets/tables/WDXSwipeController.h"

#include <cmath>

#include "platform/dispatch/Queue.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "ui/theme/ColorAdditions.h"

using namespace platform::ui;
using platform::IndexPath;

// ---- WDXSwipeCell

WDXSwipeCell::WDXSwipeCell(std::string reuseIdentifier, const Rect& frame)
    : TableViewCell(std::move(reuseIdentifier), frame) {}

// The menu view joins the content view at once, covered by customView, so the first drag finds it
// in place. Passing null only drops the pointer.
void WDXSwipeCell::setMenuView(std::shared_ptr<View> view) {
    menuView_ = std::move(view);
    if (!menuView_) return;
    menuView_->setFrame(contentView()->bounds());
    menuView_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    contentView()->insertSubviewBelow(menuView_, customView.get());
}

void WDXSwipeCell::redisplay() {
    if (customView) customView->setNeedsDisplay();
}

// Tells whether the menu view is in the view tree, not whether it is uncovered: it is already true
// after setMenuView, before any swipe, and turns false once hideMenuView has finished.
bool WDXSwipeCell::isMenuViewVisible() const { return menuView_ && menuView_->superview(); }

// The width is the pan's whole translation since it began, not a step, so the position is set
// afresh each time and does not accumulate. With the menu at x 0 and 320 wide, -50 puts the row at
// -50, 30 is held at 0 and -400 at -320.
void WDXSwipeCell::showMenuViewPartiallyWithWidth(double width) {
    if (!menuView_ || !customView) return;
    // hideMenuView takes the menu out of the content view, so a later swipe has to put it back, at
    // index 0 to stay beneath customView.
    if (!menuView_->superview()) {
        menuView_->setFrame(customView->frame());
        contentView()->insertSubview(menuView_, 0);
    }
    double x = std::max(std::min(menuView_->frame().origin.x + width, 0.0), -menuView_->frame().size.width);
    Rect f = customView->frame();
    customView->setFrame(Rect(x, f.origin.y, f.size.width, f.size.height));
    // A flexible width would stretch the displaced row when the content view resizes; only the
    // right margin may give until the row is closed again.
    customView->setAutoresizingMask(FlexibleRightMargin);
}

void WDXSwipeCell::showMenuView(bool animated) {
    if (!menuView_ || !customView) return;
    if (!menuView_->superview()) {
        menuView_->setFrame(contentView()->bounds());
        contentView()->insertSubviewBelow(menuView_, customView.get());
    }
    Rect target = customView->frame();
    // The row moves left by its full width, so a 320-point row ends at -320 and the whole menu is
    // uncovered.
    target.origin.x = -customView->frame().size.width;
    if (animated) {
        // While this is set, draggedToSwipe will not start a swipe on the cell. The completion
        // holds the cell weakly, so a running animation does not keep it alive.
        isAnimating = true;
        std::weak_ptr<WDXSwipeCell> weak = std::static_pointer_cast<WDXSwipeCell>(shared_from_this());
        auto custom = customView;
        Animation::animate(
            kPhaseDuration, [custom, target] { custom->setFrame(target); },
            [weak](bool) {
                if (auto self = weak.lock()) self->isAnimating = false;
            });
    } else {
        customView->setFrame(target);
    }
    customView->setAutoresizingMask(FlexibleRightMargin);
}

// Closes in three phases of kPhaseDuration: back to the menu's frame, a short bounce to the left,
// then to x 0. Does nothing when the menu is not in the view tree, so a second call after closing
// is harmless.
void WDXSwipeCell::hideMenuView(bool animated) {
    if (!menuView_ || !menuView_->superview() || !customView) return;
    // A row already level with the menu has no distance to travel, so it takes the immediate path
    // and skips the bounce.
    if (customView->frame().origin.x == menuView_->frame().origin.x) animated = false;
    if (!animated) {
        customView->setFrame(menuView_->frame());
        customView->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        menuView_->removeFromSuperview();
        setUserInteractionEnabled(true);
        return;
    }
    isAnimating = true;
    setUserInteractionEnabled(false);
    // Read before the first phase moves the row, because the bounce depends on how far open it
    // was: from -320 it swings back to -32, from -60 to -6.
    const double x0 = customView->frame().origin.x;
    std::weak_ptr<WDXSwipeCell> weak = std::static_pointer_cast<WDXSwipeCell>(shared_from_this());
    auto custom = customView;
    Rect menuFrame = menuView_->frame();
    // Each phase follows the end of the one before, finished or cut short,
    // so the cell always ends closed, not animating and touchable.
    AnimationOptions linear;
    linear.curve = AnimationCurve::Linear;
    Animation::animate(
        kPhaseDuration, linear, [custom, menuFrame] { custom->setFrame(menuFrame); },
        [weak, custom, x0, linear](bool) {
            Animation::animate(
                kPhaseDuration,
                [custom, x0] {
                    Rect f = custom->frame();
                    f.origin.x = bounceLimitForDisplacement(x0);
                    custom->setFrame(f);
                },
                [weak, custom, linear](bool) {
                    Animation::animate(
                        kPhaseDuration, linear,
                        [custom] {
                            Rect f = custom->frame();
                            f.origin.x = 0;
                            custom->setFrame(f);
                            custom->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
                        },
                        [weak](bool) {
                            if (auto self = weak.lock()) self->finishClosing();
                        });
                });
        });
}

void WDXSwipeCell::finishClosing() {
    if (menuView_) menuView_->removeFromSuperview();
    isAnimating = false;
    setUserInteractionEnabled(true);
}

// A tenth of the displacement, except that anything above kBounceLimit gives -10: 150 yields -10,
// 80 yields 8 and -320 yields -32.
double WDXSwipeCell::bounceLimitForDisplacement(double d) { return d > kBounceLimit ? -10 : d / 10; }

// ---- WDXSwipeMenuView

WDXSwipeMenuView::WDXSwipeMenuView(const Rect& frame, std::vector<std::shared_ptr<Button>> buttons)
    : View(frame), buttons_(std::move(buttons)) {
    setBackgroundColor(wdx_colorWithIntegerValue(0x2E3438, 1));
}

std::shared_ptr<WDXSwipeMenuView> WDXSwipeMenuView::make(const Rect& frame,
                                                         std::vector<std::shared_ptr<Button>> buttons) {
    auto view = makeView<WDXSwipeMenuView>(frame, std::move(buttons));
    for (auto& b : view->buttons_) view->addSubview(b);
    return view;
}

// The gap is each button's share of the width less the button itself, with half of it on either
// side. Two buttons in 320 points give a gap of 116 and x positions 58 and 218, so their centres
// fall at 80 and 240. The early return also avoids dividing by zero.
void WDXSwipeMenuView::layoutSubviews() {
    if (buttons_.empty()) return;
    const double n = static_cast<double>(buttons_.size());
    const double W = frame().size.width;
    const double gap = (W - kButtonSize * n) / n;
    const double y = frame().origin.y + frame().size.height / 2;
    double x = gap / 2;
    for (auto& b : buttons_) {
        b->setFrame(integral(Rect(x, y - kButtonSize / 2, kButtonSize, kButtonSize)));
        x += gap + kButtonSize;
    }
}

// ---- WDXSwipeController

WDXSwipeController::WDXSwipeController(bool observesResignActive) : observes_(observesResignActive) {}

WDXSwipeController::~WDXSwipeController() {
    if (observes_) platform::NotificationCenter::defaultCenter().removeObserver(resignToken_);
}

// Empty when the controller's view is not a table view.
std::shared_ptr<TableView> WDXSwipeController::tableView() { return std::dynamic_pointer_cast<TableView>(view()); }

void WDXSwipeController::loadView() {
    auto table = makeView<TableView>(Application::shared().screen().bounds());
    auto self = std::dynamic_pointer_cast<WDXSwipeController>(shared_from_this());
    table->setDataSource(std::static_pointer_cast<TableViewDataSource>(self));
    table->setDelegate(std::static_pointer_cast<TableViewDelegate>(self));
    setView(table);
}

void WDXSwipeController::viewDidLoad() {
    ViewController::viewDidLoad();
    isSwipeViewVisible = false;
    lastSwipedIndexPath.reset();
    lastSwipedCell.reset();
    swipingOnIndexPath.reset();
    swipingCell.reset();
    translationInX = 0;
    deltaX = 0;
    auto self = std::dynamic_pointer_cast<WDXSwipeController>(shared_from_this());
    // The pan and notification callbacks hold the controller weakly, so neither keeps it alive and
    // the destructor can still run to remove the observer.
    std::weak_ptr<WDXSwipeController> weak = self;
    dragGestureRecognizer = PanGestureRecognizer::make([weak](GestureRecognizer& r) {
        if (auto s = weak.lock()) s->draggedToSwipe(static_cast<PanGestureRecognizer&>(r));
    });
    dragGestureRecognizer->setDelegate(std::static_pointer_cast<GestureRecognizerDelegate>(self));
    tableView()->addGestureRecognizer(dragGestureRecognizer);
    // The token check keeps a repeated viewDidLoad from registering a second observer.
    if (observes_ && !resignToken_.isValid())
        resignToken_ = platform::NotificationCenter::defaultCenter().addObserver(
            ApplicationWillResignActiveNotification, nullptr, platform::Queue::main(),
            [weak](const platform::Notification&) {
                if (auto s = weak.lock()) s->applicationWillResignActive();
            });
}

void WDXSwipeController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    hideSwipeView(false);
}

std::shared_ptr<TableViewCell> WDXSwipeController::cellForRowAtIndexPath(TableView& table, const IndexPath&) {
    return table.dequeueReusableCell("Cell");
}

std::shared_ptr<WDXSwipeMenuView> WDXSwipeController::viewForSwipeWithButtons(
    std::vector<std::shared_ptr<Button>> buttons) {
    return WDXSwipeMenuView::make(Rect(), std::move(buttons));
}

void WDXSwipeController::hideSwipeView(bool animated) {
    if (!isSwipeViewVisible) return;
    if (auto cell = lastSwipedCell.lock()) cell->hideMenuView(animated);
    isSwipeViewVisible = false;
    std::weak_ptr<WDXSwipeController> weak = std::dynamic_pointer_cast<WDXSwipeController>(shared_from_this());
    platform::Queue::main()->asyncAfter(kDidCloseDelay, [weak] {
        if (auto s = weak.lock()) s->swipeViewDidClose();
    });
}

void WDXSwipeController::forgetSwipe() {
    swipingCell.reset();
    swipingOnIndexPath.reset();
}

void WDXSwipeController::draggedToSwipe(PanGestureRecognizer& pan) {
    auto table = tableView();
    draggedToSwipe(pan.state(), pan.locationInView(table.get()), pan.translationInView(table.get()),
                   pan.velocityInView(table.get()));
}

void WDXSwipeController::draggedToSwipe(GestureRecognizer::State state, Point location, Point translation,
                                        Point velocity) {
    auto table = tableView();
    auto path = table->indexPathForRowAtPoint(location);
    Rect rowRect = path ? table->rectForRowAtIndexPath(*path) : Rect();
    // A pan that has left the rows still gets through while a swipe is under way, so the swipe can
    // be ended and scrolling restored.
    if (!path && !swipingOnIndexPath) return;
    using State = GestureRecognizer::State;
    if (state == State::Began) {
        const bool horizontal = std::abs(velocity.x) > std::abs(velocity.y) && std::abs(velocity.x) > 0;
        // A pan on the open row can only close it. With the swipe forgotten, the later events of
        // this pan stop at the swipingOnIndexPath check.
        if (isSwipeViewVisible && path && lastSwipedIndexPath == path) {
            forgetSwipe();
            if (horizontal) hideSwipeView(true);
            return;
        }
        if (isSwipeViewVisible) hideSwipeView(true);
        // Equal speeds count as vertical, so a pan with no velocity is refused too and the table
        // keeps scrolling.
        if (!contains(rowRect, location) || std::abs(velocity.x) <= std::abs(velocity.y)) {
            forgetSwipe();
            return;
        }
        auto cell = table->cellForRowAtIndexPath(*path);
        auto swipe = std::dynamic_pointer_cast<WDXSwipeCell>(cell);
        if (swipe && !swipe->isSwipable) return;
        isSwiping = true;
        swipingOnIndexPath = path;
        swipingCell = swipe;
        if (swipe && !swipe->isAnimating) {
            translationInX = translation.x;
            swipeDirection = 0;
            table->setScrollEnabled(false);
        } else {
            forgetSwipe();
            // No row moves: nothing will end this swipe, so it is not one.
            isSwiping = false;
        }
        return;
    }
    if (!swipingOnIndexPath) return;
    if (state == State::Changed) {
        // An unchanged translation keeps the last direction. Going from -40 to -55 gives direction
        // 0 and a deltaX of -15, the last step that endSwipe judges.
        if (translationInX > translation.x)
            swipeDirection = 0;
        else if (translationInX < translation.x)
            swipeDirection = 1;
        deltaX = translation.x - translationInX;
        translationInX = translation.x;
        if (auto cell = swipingCell.lock()) cell->showMenuViewPartiallyWithWidth(translation.x);
    } else if (state == State::Ended || state == State::Cancelled) {
        isSwiping = false;
        endSwipe();
    }
}

void WDXSwipeController::endSwipe() {
    auto cell = swipingCell.lock();
    if (cell && cell->customView) {
        double x = cell->customView->frame().origin.x;
        // The row must be past -130, and a fast last step to the right vetoes opening. At -150, a
        // last step of 5 still opens and 15 closes; at -130 exactly, or at -100 after a fast flick
        // left, it closes.
        bool open = x < kOpenThreshold && (std::abs(deltaX) <= kFastStep || swipeDirection == 0);
        if (open) {
            cell->showMenuView(true);
            lastSwipedIndexPath = swipingOnIndexPath;
            lastSwipedCell = cell;
            isSwipeViewVisible = true;
        } else {
            cell->hideMenuView(true);
        }
    }
    // Comes after the path has been copied to lastSwipedIndexPath. Scrolling is restored even if
    // the cell has gone.
    forgetSwipe();
    if (auto table = tableView()) table->setScrollEnabled(true);
}

std::optional<IndexPath> WDXSwipeController::willSelectRowAtIndexPath(TableView&, const IndexPath& path) {
    // A tap on the open row selects nothing and leaves it open; any other row closes it without
    // animation and is then selected.
    if (isSwipeViewVisible && lastSwipedIndexPath == path) return std::nullopt;
    hideSwipeView(false);
    return path;
}

void WDXSwipeController::scrollViewWillBeginDragging(ScrollView&) { hideSwipeView(true); }

std::optional<bool> WDXSwipeController::scrollViewShouldScrollToTop(ScrollView&) {
    hideSwipeView(false);
    return true;
}

// Lets the swipe pan run beside other recognizers such as the table's scrolling; draggedToSwipe
// then decides by velocity which one acts.
std::optional<bool> WDXSwipeController::shouldRecognizeSimultaneously(GestureRecognizer& a, GestureRecognizer& b) {
    return &a == dragGestureRecognizer.get() || &b == dragGestureRecognizer.get();
}

void WDXSwipeController::applicationWillResignActive() { hideSwipeView(false); }
