/*
 * Shows one page at a time in a paging scroll view, with the data source's neighbours laid out
 * beside it. slots_ holds the laid-out pages and currentSlot_ the place of current_ among them. A
 * drag or an animated setViewControllers() moves the scroll view, and settled() then takes the
 * page it stopped on as current and calls rebuild() to fetch new neighbours and recentre.
 * programmatic_ marks a slide started by code and pending_ the page a drag is heading for.
 */
#include "platform/ui/PageViewController.h"

#include <algorithm>
#include <cmath>

#include "platform/core/AssertionHandler.h"
#include "platform/dispatch/Queue.h"

namespace platform::ui {

namespace {
// The controller's view: lays the pager out whenever it lays out.
class PageContainerView : public View {
public:
    using View::View;
    std::function<void()> onLayout;
    std::string typeName() const override { return "PageViewControllerView"; }

protected:
    void layoutSubviews() override {
        if (onLayout) onLayout();
    }
};

// Posts the completion to the main queue, so it does not run inside the call that was given it. An
// empty one is ignored.
void later(std::function<void(bool)> completion, bool finished) {
    if (completion) platform::Queue::main()->async([completion, finished] { completion(finished); });
}
}  // namespace

class PageViewController::Pager : public ScrollViewDelegate {
public:
    std::weak_ptr<PageViewController> owner;
    void scrollViewDidScroll(ScrollView&) override {
        if (auto o = owner.lock()) o->didScroll();
    }
    void scrollViewDidEndDragging(ScrollView&, bool decelerate) override {
        // When the scroll view goes on decelerating, the page is not decided yet, and
        // scrollViewDidEndDecelerating() reports the end instead.
        if (!decelerate)
            if (auto o = owner.lock()) o->settled();
    }
    void scrollViewDidEndDecelerating(ScrollView&) override {
        if (auto o = owner.lock()) o->settled();
    }
    void scrollViewDidEndScrollingAnimation(ScrollView&) override {
        if (auto o = owner.lock()) o->settled();
    }
};

std::shared_ptr<PageViewController> PageViewController::make(PageViewControllerNavigationOrientation orientation,
                                                             double interPageSpacing) {
    return std::make_shared<PageViewController>(orientation, interPageSpacing);
}

// A negative or NaN spacing becomes 0, since it would spoil every page position computed from
// pageLength().
PageViewController::PageViewController(PageViewControllerNavigationOrientation orientation, double spacing)
    : orientation_(orientation), spacing_(std::isnan(spacing) || spacing < 0 ? 0 : spacing) {}

PageViewController::~PageViewController() {
    // scrollView() hands out shared ownership, so the scroll view may outlive this controller.
    if (scroll_) scroll_->setDelegate(std::weak_ptr<ScrollViewDelegate>());
}

const std::shared_ptr<View>& PageViewController::view() {
    ensureView();
    return view_;
}

std::shared_ptr<ScrollView> PageViewController::scrollView() {
    ensureView();
    return scroll_;
}

void PageViewController::ensureView() {
    if (view_) return;
    auto container = makeView<PageContainerView>(Rect(0, 0, 320, 480));
    std::weak_ptr<PageViewController> weak = weak_from_this();
    // The container belongs to this controller, so its layout callback holds the controller weakly
    // to avoid a cycle.
    container->onLayout = [weak] {
        if (auto o = weak.lock()) o->layoutPages();
    };
    container->setClipsToBounds(true);
    view_ = container;
    // The scroll view takes its delegate as a weak pointer, so pager_ is what keeps the delegate
    // alive.
    pager_ = std::make_shared<Pager>();
    pager_->owner = weak;
    scroll_ = ScrollView::make(view_->bounds());
    scroll_->setPagingEnabled(true);
    scroll_->setDirectionalLockEnabled(true);
    scroll_->setShowsHorizontalScrollIndicator(false);
    scroll_->setShowsVerticalScrollIndicator(false);
    scroll_->setScrollsToTop(false);
    // The scroll view is larger than the container by the page spacing, and clipping is left to
    // the container.
    scroll_->setClipsToBounds(false);
    scroll_->setDelegate(pager_);
    view_->addSubview(scroll_);
    rebuild();
}

void PageViewController::setDataSource(std::weak_ptr<PageViewControllerDataSource> dataSource) {
    dataSource_ = std::move(dataSource);
    // During a programmatic slide slots_ holds just the two pages involved, so the new source is
    // first asked when settled() rebuilds.
    if (view_ && !programmatic_) rebuild();
}

PageList PageViewController::viewControllers() const {
    if (!current_) return {};
    return {current_};
}

// The distance from one page to the next: a width of 320 with a spacing of 20 gives 340, so pages
// start at 0, 340 and 680.
double PageViewController::pageLength() const {
    Size b = view_ ? view_->bounds().size : Size{};
    return (orientation_ == PageViewControllerNavigationOrientation::Horizontal ? b.width : b.height) + spacing_;
}

void PageViewController::attach(const std::shared_ptr<RootController>& page, std::size_t) {
    auto v = page ? page->rootView() : nullptr;
    if (v && v->superview() != scroll_) scroll_->addSubview(v);
}

// Lays out up to three pages: the one before, the current one and the one after. Without a data
// source only the current page is there, so there is nowhere to swipe to.
void PageViewController::rebuild() {
    if (!view_) return;
    PageList old = slots_;
    slots_.clear();
    currentSlot_ = 0;
    if (current_) {
        auto ds = dataSource();
        auto before = ds ? ds->viewControllerBeforeViewController(*this, *current_) : nullptr;
        auto after = ds ? ds->viewControllerAfterViewController(*this, *current_) : nullptr;
        if (before == current_) before.reset();
        // A page's view can have only one place. When two pages follow each other in a circle, the
        // same page is both before and after, and only the one before is kept.
        if (after == current_ || after == before) after.reset();
        if (before) slots_.push_back(before);
        currentSlot_ = slots_.size();
        slots_.push_back(current_);
        if (after) slots_.push_back(after);
    }
    // Views of pages that are no longer neighbours are taken out, but only if they are still in
    // this scroll view and have not been moved elsewhere.
    for (auto& page : old)
        if (page && std::find(slots_.begin(), slots_.end(), page) == slots_.end())
            if (auto v = page->rootView(); v && v->superview() == scroll_) v->removeFromSuperview();
    for (std::size_t i = 0; i < slots_.size(); ++i) attach(slots_[i], i);
    layoutPages();
}

void PageViewController::layoutPages() {
    if (!view_ || !scroll_) return;
    // Setting the frame, content size or offset may report a scroll, and didScroll() must not take
    // that for a swipe.
    adjusting_ = true;
    Size b = view_->bounds().size;
    bool horizontal = orientation_ == PageViewControllerNavigationOrientation::Horizontal;
    double len = pageLength();
    scroll_->setFrame(horizontal ? Rect(0, 0, b.width + spacing_, b.height) : Rect(0, 0, b.width, b.height + spacing_));
    double n = static_cast<double>(slots_.size());
    scroll_->setContentSize(horizontal ? Size{len * n, b.height} : Size{b.width, len * n});
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        auto v = slots_[i] ? slots_[i]->rootView() : nullptr;
        if (!v) continue;
        double at = len * static_cast<double>(i);
        v->setFrame(horizontal ? Rect(at, 0, b.width, b.height) : Rect(0, at, b.width, b.height));
    }
    // Between motions the pager rests on the current page.
    if (!programmatic_ && !scroll_->isDragging() && !scroll_->isAnimatingScroll()) {
        double rest = len * static_cast<double>(currentSlot_);
        scroll_->setContentOffset(horizontal ? Point{rest, 0} : Point{0, rest});
    }
    adjusting_ = false;
}

// Rounds the offset to the nearest page and keeps it within the slots. With a length of 340, an
// offset of 500 gives slot 1 and 520 gives slot 2.
std::size_t PageViewController::slotAtRest() const {
    double len = pageLength();
    if (len <= 0 || slots_.empty()) return currentSlot_;
    Point off = scroll_->contentOffset();
    double at = orientation_ == PageViewControllerNavigationOrientation::Horizontal ? off.x : off.y;
    double slot = std::round(at / len);
    return static_cast<std::size_t>(std::clamp(slot, 0.0, static_cast<double>(slots_.size() - 1)));
}

void PageViewController::didScroll() {
    // pending_ is set at the first movement, so the delegate hears of a transition once per swipe,
    // even if the finger then turns back.
    if (adjusting_ || programmatic_ || pending_ || !scroll_->isDragging()) return;
    Point off = scroll_->contentOffset();
    double at = orientation_ == PageViewControllerNavigationOrientation::Horizontal ? off.x : off.y;
    double rest = pageLength() * static_cast<double>(currentSlot_);
    if (at == rest) return;
    // At slot 0 the subtraction wraps round, and the next line returns before the value is used.
    std::size_t slot = at > rest ? currentSlot_ + 1 : currentSlot_ - 1;
    if (at < rest && currentSlot_ == 0) return;
    if (slot >= slots_.size()) return;
    pending_ = slots_[slot];
    auto hold = shared_from_this();
    if (auto d = delegate()) d->willTransitionToViewControllers(*this, {pending_});
}

void PageViewController::settled() {
    auto hold = shared_from_this();
    if (programmatic_) {
        // Cleared before rebuild(), because layoutPages() leaves the offset alone while it is set
        // and the new page would not be brought to its resting place.
        programmatic_ = false;
        scroll_->setUserInteractionEnabled(true);
        std::size_t target = slotAtRest();
        if (target < slots_.size()) current_ = slots_[target];
        rebuild();
        // Moved out before the call, so a completion that starts another transition can store its
        // own without losing it.
        auto c = std::move(completion_);
        completion_ = nullptr;
        if (c) c(true);
        return;
    }
    // The pager was caught again before it came to rest, so the end of that drag will decide.
    if (scroll_->isDragging()) return;
    std::size_t slot = slotAtRest();
    auto previous = current_;
    bool completed = slot != currentSlot_ && slot < slots_.size();
    if (completed) current_ = slots_[slot];
    bool announced = pending_ != nullptr;
    pending_.reset();
    // With slots A, B, C and a swipe from B to C, current_ is now C. If D follows, the slots
    // become B, C, D and the offset returns from 680 to 340, where C now lies, so the picture
    // stays the same.
    rebuild();
    // A swipe that fell back to its page is still reported if it was announced, with `completed`
    // false.
    if (announced || completed)
        if (auto d = delegate()) d->didFinishAnimating(*this, true, {previous}, completed);
}

void PageViewController::setViewControllers(const PageList& pages, PageViewControllerNavigationDirection direction,
                                            bool animated, Completion completion) {
    if (!PLATFORM_ASSERT(pages.size() == 1 && pages[0],
                         "a page view controller shows exactly one page at a time; %zu given", pages.size())) {
        later(std::move(completion), false);
        return;
    }
    ensureView();
    auto hold = shared_from_this();
    // A transition still under way is interrupted.
    if (programmatic_) {
        programmatic_ = false;
        scroll_->setUserInteractionEnabled(true);
        scroll_->stopScrolling();
        // The interrupted slide's completion gets false. current_ was not changed by that slide,
        // so the new transition starts from the page before it.
        later(std::move(completion_), false);
        completion_ = nullptr;
    }
    pending_.reset();
    auto page = pages[0];
    if (!animated || !current_ || page == current_) {
        current_ = page;
        rebuild();
        later(std::move(completion), true);
        return;
    }
    // The new page waits beside the current one, on the side it comes from,
    // and the pager slides to it.
    bool forward = direction == PageViewControllerNavigationDirection::Forward;
    PageList old = slots_;
    // The data source's neighbours give way to just the two pages of this slide. current_ stays
    // the old page until settled() reads where the pager stopped.
    slots_ = forward ? PageList{current_, page} : PageList{page, current_};
    currentSlot_ = forward ? 0 : 1;
    for (auto& p : old)
        if (p && std::find(slots_.begin(), slots_.end(), p) == slots_.end())
            if (auto v = p->rootView(); v && v->superview() == scroll_) v->removeFromSuperview();
    for (std::size_t i = 0; i < slots_.size(); ++i) attach(slots_[i], i);
    scroll_->stopScrolling();
    layoutPages();
    // Set only after layoutPages(), which must first put the pager on the current page, the
    // slide's starting point.
    programmatic_ = true;
    completion_ = std::move(completion);
    scroll_->setUserInteractionEnabled(false);
    // Forward slides from 0 to one page length, for example 340. Backward starts at 340, since the
    // current page is in slot 1, and slides to 0.
    double target = forward ? pageLength() : 0;
    bool horizontal = orientation_ == PageViewControllerNavigationOrientation::Horizontal;
    scroll_->setContentOffset(horizontal ? Point{target, 0} : Point{0, target}, true);
}

}  // namespace platform::ui
