/*
 * Implements two Vizlet element views: a segmented pager whose tabs open flows, and a
 * slide-to-confirm button that sends actions. Both take a style from their element, combine it
 * with the style in each set of element data, and read the result through shared helpers that
 * tolerate a missing style. The pager rebuilds its controller on each configuration, answers that
 * controller's questions from one filtered item list, and fills in the icons later from
 * asynchronous batches. The slide view creates its control once, through a replaceable factory,
 * and forwards a completed swipe to a weakly held receiver.
 */
#include "vizlets/render/ORVOVizletControlViews.h"

#include <mutex>

#include "foundation/URLAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Bitmap.h"
#include "platform/ui/image/Image.h"
#include "ui/additions/ViewConstraints.h"
#include "ui/controls/ORVOSwipeActionButton.h"
#include "ui/images/ORVOImageProvider.h"
#include "ui/navigation/ORVODeeplinkURLOpener.h"
#include "ui/theme/ORVOColor.h"
#include "vizlets/data/VizletColorAndFontAdditions.h"

using namespace platform::ui;

namespace {

// The first style is adopted by pointer, not copied, so the view then shares that object with the
// element or data it came from. If that style is null, current stays null, which is why readers go
// through orEmpty().
void mergeStyle(ORVOVizletElementStylePtr& current, const ORVOVizletElementStylePtr& style) {
    if (!current) {
        current = style;
    } else {
        current->styleByMergingStyle(style);
    }
}

// Lets callers read style fields without null checks. The result refers either to the static empty
// style or to the object behind the pointer, so don't keep it past a change of that pointer.
const ORVOVizletElementStyle& orEmpty(const ORVOVizletElementStylePtr& style) {
    static const ORVOVizletElementStyle empty;
    return style ? *style : empty;
}

// The function-local static is built on first use, so a factory can be installed during static
// initialisation without depending on the order of source files. The Synchronized wrapper guards
// reads and writes of it.
platform::Synchronized<ORVOVizletSwipeActionView::ControlFactory>& swipeFactory() {
    static platform::Synchronized<ORVOVizletSwipeActionView::ControlFactory> factory;
    return factory;
}

}  // namespace

// ---- segment

std::shared_ptr<ORVOVizletSegmentView> ORVOVizletSegmentView::initWithVizletElement(ORVOVizletElementPtr element) {
    return makeView<ORVOVizletSegmentView>(std::move(element));
}

// Only the style is applied here. Building the pager needs shared_from_this(), which does not work
// until a shared pointer owns the view, so that waits for configureWithElementData().
ORVOVizletSegmentView::ORVOVizletSegmentView(ORVOVizletElementPtr element) : element_(std::move(element)) {
    updateAndApplyStyle(element_ ? element_->style : nullptr);
}

void ORVOVizletSegmentView::updateAndApplyStyle(const ORVOVizletElementStylePtr& style) {
    mergeStyle(currentStyle_, style);
    setBackgroundColor(currentStyle_ ? currentStyle_->fetchThemedBackgroundColor() : std::nullopt);
}

void ORVOVizletSegmentView::configureWithElementData(const ORVOVizletElementDataPtr& elementData,
                                                     const std::shared_ptr<ORVOVizletActionsReceiver>&) {
    // Marks icon batches of earlier configurations as stale. For example, a batch started at 1 and
    // finishing after this becomes 2 fails the comparison in its callback and changes nothing.
    ++configuration_;
    elementData_ = elementData;
    updateAndApplyStyle(elementData ? elementData->style : nullptr);
    listItems_.clear();
    auto router = ORVODeeplinkURLOpener::sharedInstance();
    if (router && elementData && elementData->listItems) {
        for (const auto& item : *elementData->listItems) {
            // Null items and items whose URL no flow supports are dropped here, so later loops can
            // dereference each entry. Titles, icons and pages are all built from this filtered
            // list, which keeps their indexes aligned.
            if (item && router->isFlowManagerSupportedForURL(item->URL)) listItems_.push_back(item);
        }
    }
    // Must come before reloadItems(), because the new controller's request for pages appends to
    // this list. Clearing it afterwards could release flows that the new pages belong to.
    flowManagers_.clear();
    reloadItems();
}

// Starts from a fresh controller, so no page or icon of the previous configuration carries over.
// The view must already be owned by a shared pointer.
void ORVOVizletSegmentView::reloadItems() {
    segmentViewController_ = std::make_shared<ORVOSegmentedViewController>();
    segmentViewController_->setDataSource(std::static_pointer_cast<ORVOVizletSegmentView>(shared_from_this()));
    // Removing a subview changes the list being walked, so the views are noted first and each is
    // then looked up again. The noted pointers are only compared, never dereferenced, and the
    // break leaves the inner loop as soon as the list has changed.
    std::vector<const View*> old;
    for (const auto& sub : subviews()) old.push_back(sub.get());
    for (const auto* sub : old) {
        for (const auto& s : subviews()) {
            if (s.get() == sub) {
                s->removeFromSuperview();
                break;
            }
        }
    }
    auto pagerView = segmentViewController_->view();
    // Fully transparent, so the background colour set on this view from its style shows through
    // the pager.
    pagerView->setBackgroundColor(Color::rgba(0, 0, 0, 0));
    orvo_addSameSizedSubView(*this, pagerView);
    loadSegmentImages();
}

// Items without an icon still add an empty URL, so image i belongs to item i. The callbacks hold
// the view weakly and carry the configuration number, because a download may outlast both the view
// and its current items.
void ORVOVizletSegmentView::loadSegmentImages() {
    std::vector<std::optional<platform::Url>> selected, deselected;
    for (const auto& item : listItems_) {
        selected.push_back(item->selectedIcon);
        deselected.push_back(item->deselectedIcon);
    }
    std::weak_ptr<ORVOVizletSegmentView> weak = std::static_pointer_cast<ORVOVizletSegmentView>(shared_from_this());
    std::uint64_t configuration = configuration_;
    imagesFromURLArray(selected, [weak, configuration](std::vector<ImagePtr> images) {
        auto view = weak.lock();
        if (view && view->configuration_ == configuration) view->updateSelectedImages(images);
    });
    imagesFromURLArray(deselected, [weak, configuration](std::vector<ImagePtr> images) {
        auto view = weak.lock();
        if (view && view->configuration_ == configuration) view->updateDeselectedImages(images);
    });
}

void ORVOVizletSegmentView::imagesFromURLArray(const std::vector<std::optional<platform::Url>>& urls,
                                               std::function<void(std::vector<ImagePtr>)> completion) {
    ImagePtr placeholder;
    // The placeholder is needed at once, so only a bundle image is accepted for it. Any other URL,
    // or a bundle image that is not found, falls back to the 1 by 1 image below.
    if (elementData_ && elementData_->placeholderURL && orvo_isOrvoFileURL(*elementData_->placeholderURL)) {
        placeholder = ORVOImageProvider::bundleImageForURL(*elementData_->placeholderURL);
    }
    if (!placeholder) {
        auto bitmap = Bitmap::make(1, 1);
        placeholder = Image::withBitmap(bitmap);
    }
    // Shared by the continuations of one call, which may end on different threads and in any
    // order. The mutex guards the images and the counter, while the completion needs no lock
    // because it is set before anything else can see the batch.
    struct Batch {
        platform::Mutex mutex;
        std::vector<ImagePtr> images CS_GUARDED_BY(mutex);
        std::size_t outstanding CS_GUARDED_BY(mutex) = 0;
        std::function<void(std::vector<ImagePtr>)> completion;  // set before the batch is shared
    };
    auto batch = std::make_shared<Batch>();
    batch->completion = std::move(completion);
    {
        platform::MutexLock lock(batch->mutex);
        batch->images.assign(urls.size(), placeholder);
        // The extra count belongs to the loop below and stops early finishes from completing the
        // batch while fetches are still being started. With two URLs it starts at 3: two finishes
        // bring it to 1, and the final call after the loop brings it to 0. With no URLs that last
        // call alone delivers an empty list.
        batch->outstanding = urls.size() + 1;
    }
    // Only the call that brings the counter to zero goes on to deliver. It copies the images under
    // the lock and posts the completion to the main loop, so the completion runs on the main
    // thread, outside the lock, and never before imagesFromURLArray() has returned to a
    // main-thread caller.
    auto finish = [batch] {
        std::vector<ImagePtr> images;
        {
            platform::MutexLock lock(batch->mutex);
            if (--batch->outstanding > 0) return;
            images = batch->images;
        }
        auto done = batch->completion;
        platform::MainLoop::main()->async([done, images] { done(images); });
    };
    for (std::size_t i = 0; i < urls.size(); ++i) {
        // Icons come from the bundle or over https through the image caches.
        const auto& url = urls[i];
        // The search from position 0 is a prefix test, so "https:" must open the text. An absent
        // URL or another scheme, such as "http:", counts as finished at once and keeps the
        // placeholder.
        bool fetchable = url && (orvo_isOrvoFileURL(*url) || url->text.rfind("https:", 0) == 0);
        if (!fetchable) {
            finish();
            continue;
        }
        auto task = ORVOImageProvider::imageFetchTaskFromURL(url);
        task->continueWith([batch, finish, i](const ORVOImageProvider::Task& done) {
            auto result = done.result();
            // A failed fetch or a null image leaves the placeholder in slot i, so one bad icon
            // does not hold back the others. The image is stored before finish() so that the final
            // copy includes it, and the lock is released first because finish() takes the same
            // mutex.
            if (done.state() == ORVOImageProvider::Task::State::Succeeded && result && *result) {
                platform::MutexLock lock(batch->mutex);
                batch->images[i] = *result;
            }
            finish();
        });
    }
    // Gives up the loop's own count. Without this call the counter would stop at 1 and the
    // completion would never run.
    finish();
}

void ORVOVizletSegmentView::updateSelectedImages(const std::vector<ImagePtr>& images) {
    if (!segmentViewController_ || !segmentViewController_->segmentedControl()) return;
    auto control = segmentViewController_->segmentedControl();
    // Set in both update methods because the selected and deselected batches are independent and
    // either may arrive first.
    control->setType(static_cast<SegmentedControl::Type>(orEmpty(currentStyle_).segmentType));
    control->setSectionSelectedImages(images);
}

void ORVOVizletSegmentView::updateDeselectedImages(const std::vector<ImagePtr>& images) {
    if (!segmentViewController_ || !segmentViewController_->segmentedControl()) return;
    auto control = segmentViewController_->segmentedControl();
    control->setType(static_cast<SegmentedControl::Type>(orEmpty(currentStyle_).segmentType));
    control->setSectionImages(images);
}

std::vector<std::string> ORVOVizletSegmentView::segmentedViewControllerSectionTitles(ORVOSegmentedViewController&) {
    std::vector<std::string> titles;
    // A missing label becomes an empty title instead of being skipped, so the titles keep the same
    // count and order as the icons and pages.
    for (const auto& item : listItems_) titles.push_back(item->label.value_or(""));
    return titles;
}

int ORVOVizletSegmentView::segmentedViewControllerSelectionIndicatorLocation(ORVOSegmentedViewController&) {
    return static_cast<int>(orEmpty(currentStyle_).selectionIndicatorLocation);
}

std::vector<std::shared_ptr<ViewController>> ORVOVizletSegmentView::segmentedViewControllerViewControllers(
    ORVOSegmentedViewController&) {
    std::vector<std::shared_ptr<ViewController>> pages;
    auto router = ORVODeeplinkURLOpener::sharedInstance();
    for (const auto& item : listItems_) {
        auto flow = router ? router->flowManagerForURL(item->URL) : nullptr;
        std::shared_ptr<ViewController> page;
        if (flow) {
            // Keeping the flow here holds it alive beyond this call, while its page is on show.
            // Each call appends, and the list is emptied only by the next configuration.
            flowManagers_.push_back(flow);
            page = flow->startViewController();
        }
        // An item without a flow or start page gets an empty controller, so later pages do not
        // shift onto the wrong tab.
        pages.push_back(page ? page : std::make_shared<ViewController>());
    }
    return pages;
}

// A font or colour the style does not give is left out of the map, so the result may be empty but
// is never nullopt.
std::optional<Attributes> ORVOVizletSegmentView::segmentedViewControllerTitleAttributes(ORVOSegmentedViewController&) {
    Attributes attributes;
    const auto& s = orEmpty(currentStyle_);
    if (auto font = orvo_fontWithVizletStyle(s)) attributes[std::string(attr::kFont)] = font;
    if (auto color = s.fetchThemedTextColor()) attributes[std::string(attr::kForegroundColor)] = *color;
    return attributes;
}

std::optional<Attributes> ORVOVizletSegmentView::segmentedViewControllerSelectedTitleAttributes(
    ORVOSegmentedViewController&) {
    Attributes attributes;
    const auto& s = orEmpty(currentStyle_);
    if (auto font = orvo_selectedFontWithVizletStyle(s)) attributes[std::string(attr::kFont)] = font;
    if (auto color = s.fetchThemedSelectedTextColor()) attributes[std::string(attr::kForegroundColor)] = *color;
    return attributes;
}

std::optional<Color> ORVOVizletSegmentView::segmentedViewControllerIndicatorColor(ORVOSegmentedViewController&) {
    return orEmpty(currentStyle_).fetchThemedSelectionIndicatorColor();
}

std::optional<double> ORVOVizletSegmentView::segmentedViewControllerIndicatorHeight(ORVOSegmentedViewController&) {
    // The style's indicator width supplies the height here: it is the thickness of the indicator
    // line.
    return orEmpty(currentStyle_).selectionIndicatorWidth;
}

// ---- swipe

namespace {

// The UI foundation's slide-to-confirm control as the swipe view uses it.
class SwipeActionButtonControl : public ORVOSwipeActionControl,
                                 public ORVOSwipeActionButtonDelegate,
                                 public std::enable_shared_from_this<SwipeActionButtonControl> {
public:
    // The delegate is set after make_shared because the button has to be given a shared pointer to
    // the finished control, which a constructor could not supply.
    static std::shared_ptr<SwipeActionButtonControl> make(double holderPadding) {
        auto control = std::make_shared<SwipeActionButtonControl>();
        control->button_ = ORVOSwipeActionButton::make();
        control->button_->setHolderPadding(holderPadding);
        control->button_->setDelegate(control);
        return control;
    }
    std::shared_ptr<View> controlView() override { return button_; }
    // Held weakly because the swipe view owns this control and is also its delegate. A strong
    // pointer here would form a cycle and neither would be freed.
    void setSwipeDelegate(std::weak_ptr<ORVOSwipeActionControlDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }
    void setTrackColor(const Color& color) override { button_->setBackgroundColor(color); }
    void setHolderColor(const Color& color) override { button_->setHolderFillColor(color); }
    void setTitleColor(const Color& color) override {
        if (auto title = button_->titleLabel()) title->setTextColor(color);
    }
    // A null font is ignored, so the label keeps the font it already has.
    void setTitleFont(const FontPtr& font) override {
        if (auto title = button_->titleLabel(); title && font) title->setFont(font);
    }
    void setTitle(const std::optional<std::string>& text) override {
        if (auto title = button_->titleLabel()) title->setText(text.value_or(""));
    }
    // Returns true whether or not the delegate still exists, so the button gets the same answer in
    // both cases.
    bool swipeActionButtonDidSwipe(ORVOSwipeActionButton& button) override {
        if (auto delegate = delegate_.lock()) delegate->swipeActionButtonDidSwipe(button);
        return true;
    }

private:
    std::shared_ptr<ORVOSwipeActionButton> button_;
    std::weak_ptr<ORVOSwipeActionControlDelegate> delegate_;
};

}  // namespace

// The factory is read only while a view is being set up, so a change affects views created later
// and not existing ones. Passing an empty function brings back the built-in control.
void ORVOVizletSwipeActionView::setControlFactory(ControlFactory factory) { swipeFactory().set(std::move(factory)); }

std::shared_ptr<ORVOVizletSwipeActionView> ORVOVizletSwipeActionView::initWithVizletElement(
    ORVOVizletElementPtr element) {
    auto view = makeView<ORVOVizletSwipeActionView>(std::move(element));
    // The order matters: setup needs the shared pointer made on the line above, and styling
    // returns early if there is no control to colour yet.
    view->setupSwipeActionButton();
    view->updateAndApplyStyle(view->element_ ? view->element_->style : nullptr);
    return view;
}

void ORVOVizletSwipeActionView::setupSwipeActionButton() {
    // Works on its own copy of the factory, so a replacement made meanwhile does not disturb this
    // call.
    ControlFactory factory = swipeFactory().get();
    swipeActionButton_ = factory ? factory(DefaultHolderPadding) : SwipeActionButtonControl::make(DefaultHolderPadding);
    // Reached when an installed factory returns null, as the built-in control is used only if no
    // factory is set. The view then stays empty, and later styling and configuration skip the
    // control.
    if (!swipeActionButton_) {
        WDXLogError("No slide control is available for ORVOVizletSwipeActionView");
        return;
    }
    swipeActionButton_->setSwipeDelegate(std::static_pointer_cast<ORVOVizletSwipeActionView>(shared_from_this()));
    orvo_addSameSizedSubView(*this, swipeActionButton_->controlView());
}

void ORVOVizletSwipeActionView::updateAndApplyStyle(const ORVOVizletElementStylePtr& style) {
    mergeStyle(currentStyle_, style);
    // The view itself stays clear because the style's background colour goes to the control's
    // track instead.
    setBackgroundColor(Color::rgba(0, 0, 0, 0));
    if (!swipeActionButton_) return;
    const auto& s = orEmpty(currentStyle_);
    // The style's colour wins, then the theme colour. If neither exists, the control keeps the
    // track colour it has, and the holder below follows the same rule.
    if (auto track = s.fetchThemedBackgroundColor() ? s.fetchThemedBackgroundColor() : orvo_P1()) {
        swipeActionButton_->setTrackColor(*track);
    }
    if (auto holder = s.fetchThemedSliderBackgroundColor() ? s.fetchThemedSliderBackgroundColor() : orvo_purple12()) {
        swipeActionButton_->setHolderColor(*holder);
    }
    swipeActionButton_->setTitleColor(s.fetchThemedTextColor().value_or(Color::white(1)));
    swipeActionButton_->setTitleFont(orvo_fontWithVizletStyle(s));
}

void ORVOVizletSwipeActionView::configureWithElementData(
    const ORVOVizletElementDataPtr& elementData, const std::shared_ptr<ORVOVizletActionsReceiver>& actionsReceiver) {
    actionsReceiver_ = actionsReceiver;
    // Replaces the whole list, so a reused view cannot send actions of its earlier data. Null data
    // or data without actions leaves it empty, and a swipe then sends nothing.
    actions_ = elementData && elementData->actions ? *elementData->actions : std::vector<ORVOVizletActionPtr>{};
    updateAndApplyStyle(elementData ? elementData->style : nullptr);
    if (swipeActionButton_) swipeActionButton_->setTitle(elementData ? elementData->label : std::nullopt);
}

void ORVOVizletSwipeActionView::swipeActionButtonDidSwipe(View&) {
    // The locked pointer keeps the receiver alive through the whole loop, even if handling an
    // action drops its last other owner.
    auto receiver = actionsReceiver_.lock();
    if (!receiver) return;
    for (const auto& action : actions_) {
        if (!action) continue;
        // Actions go out in list order and the first one refused ends the run. With three actions
        // and the second refused, the first has already been handled and the third is never sent.
        if (!receiver->vizletDidReceiveSwipeActionWithActionData(action)) {
            WDXLogError("actionsReceiver for ORVOVizletSwipeActionView does not handle swipe action");
            return;
        }
    }
}
