/*
 * Runs a tour from element data to button taps. Each configuration of the tour view turns the list
 * items into pages and builds a fresh manager and controller around them; loading the controller's
 * view then pulls its settings from the manager and makes the manager the collection view's data
 * source and delegate. A drag goes from the collection view to the manager, which picks the page,
 * tells the controller and animates the scroll. A button tap goes from the controller to the tour
 * view, which sends a deep link to the actions receiver. The tour view owns both helpers, and they
 * refer to each other weakly.
 */
#include "vizlets/render/ORVOVizletTour.h"

#include "foundation/BundleAdditions.h"
#include "foundation/StringAdditions.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/CollectionViewLayout.h"
#include "ui/additions/ViewConstraints.h"
#include "ui/theme/ORVOColor.h"
#include "ui/theme/ORVOFont.h"
#include "ui/theme/ThemedBackgrounds.h"
#include "vizlets/data/ORVOVizletAction.h"
#include "vizlets/render/ORVOTapGestureRecognizer.h"
#include "vizlets/render/ORVOVizletManager.h"
#include "vizlets/render/detail/NestedVizletSupport.h"
#include "vizlets/render/detail/VizletListGeometry.h"

using platform::IndexPath;
using platform::ui::LayoutAttribute;
using platform::ui::LayoutConstraint;
using platform::ui::LayoutRelation;

// The extern declarations in the header give these two external linkage; a const at namespace
// scope would otherwise be private to this source file.
const char* const NextDeeplinkURLString = "orvo://next";
const char* const DismissDeeplinkURLString = "orvo://dismiss";

// ---- pages

std::shared_ptr<ORVOVizletTourData> ORVOVizletTourData::vizletTourDataWithMessage(
    const ORVOGenericMessagePayload& message) {
    // The Vizlet data decides whether there is a page at all, so it is made first and the page
    // index is looked up after that.
    auto data = ORVOVizletData::vizletDataWithMessage(message);
    if (!data) return nullptr;
    std::size_t page = 0;
    // Each lookup may fail on its own: with no payloads, no "payload1", a "payload1" that is not a
    // dictionary, or a "pageIndex" that is missing or not a number, the page stays 0. A negative
    // index is raised to 0 before the cast, since -1 as a std::size_t would become a huge number.
    if (message.payloads)
        if (const platform::Value* p1 = message.payloads->find("payload1"))
            if (const platform::Dictionary* d = p1->asDictionary())
                if (const platform::Value* index = d->find("pageIndex"); index && index->isNumber())
                    page = static_cast<std::size_t>(std::max<long long>(0, index->int64Value()));
    return std::make_shared<ORVOVizletTourData>(std::move(data), page);
}

// ---- manager

ORVOVizletTourManager::ORVOVizletTourManager(std::vector<std::shared_ptr<ORVOVizletTourData>> tourItems,
                                             platform::Dictionary attrs, platform::ManagedObjectContextPtr readingMOC,
                                             std::weak_ptr<ORVOVizletAuthManager> authManager,
                                             std::shared_ptr<ORVOVantorUserStore> vantorUserStore,
                                             std::weak_ptr<ORVOVizletActionsReceiver> actionsReceiver)
    : tourItems_(std::move(tourItems)),
      attrs_(std::move(attrs)),
      actionsReceiver_(std::move(actionsReceiver)),
      readingMOC_(std::move(readingMOC)),
      vantorUserStore_(std::move(vantorUserStore)),
      authManager_(std::move(authManager)) {}

std::shared_ptr<ORVOVizletData> ORVOVizletTourManager::vizletDataForVizletTourViewController(
    ORVOVizletTourViewController&, std::size_t index) {
    // The controller's question and the collection view's cells go through the same lookup, so
    // both see the same page for an index.
    return dataAtIndex(index);
}

// Gives null for an index past the end, for a null entry and for a page made from a list item
// without child data. Callers therefore need one null test and no range check of their own.
std::shared_ptr<ORVOVizletData> ORVOVizletTourManager::dataAtIndex(std::size_t index) const {
    return index < tourItems_.size() && tourItems_[index] ? tourItems_[index]->vizletData() : nullptr;
}

std::optional<std::string> ORVOVizletTourManager::genericButtonTextForVizletTourViewController(
    ORVOVizletTourViewController&, std::size_t index) {
    // Written as index + 1 rather than size() - 1, which would wrap around for an empty tour. With
    // 3 pages index 2 passes (2 + 1 == 3); with none, index 0 gives 1 != 0 and no text.
    if (index + 1 != tourItems_.size()) return std::nullopt;
    const platform::Value* text = attrs_.find("LastTourPageButtonString");
    // An attribute that is not a string is treated like an absent one, and the localized default
    // is used. Upper-casing comes last, so it applies to both.
    const std::string title = text && text->isString() ? text->stringRef() : ORVOLocalizedString("OK, Lets see", "");
    return orvo_uppercaseStringInUserLocale(title);
}

std::optional<platform::ui::Color> ORVOVizletTourManager::genericButtonTitleColorForVizletTourViewController(
    ORVOVizletTourViewController&) {
    return orvo_KYCYellow();
}

bool ORVOVizletTourManager::shouldShowCharacterAnimationOnLastTourPageForVizletTourViewController(
    ORVOVizletTourViewController&) {
    // Tests that the key is present and doesn't read its value: an attribute set to false still
    // turns the animation on. The skip button's attribute works the same way.
    return attrs_.find("LastTourPageCharacterAnimation") != nullptr;
}

bool ORVOVizletTourManager::shouldShowSkipButtonOnLastTourPageForVizletTourViewController(
    ORVOVizletTourViewController&) {
    return attrs_.find("LastTourPageSkipButton") != nullptr;
}

double ORVOVizletTourManager::vizletCellWidthForContainerView() {
    // Based on the width of the screen, not of the view that holds the tour. The cell sizes come
    // from here too, so a tour in a narrower container still gets pages cut for the full screen.
    return orvo::detail::tourPageWidth(platform::ui::Application::shared().screen().bounds().size.width);
}

// Builds the nested Vizlet for both uses: the one shown in a cell and the throwaway one that gives
// a page its height. The actions receiver is not among the arguments, so the cell code has to set
// it afterwards.
ORVONestedVizletPtr ORVOVizletTourManager::makeVizlet(const std::shared_ptr<ORVOVizletData>& data,
                                                      bool measuring) const {
    // The measuring Vizlet has no auth manager and configures its data.
    return orvo::detail::makeNestedVizlet(data, {}, readingMOC_,
                                          measuring ? std::weak_ptr<ORVOVizletAuthManager>() : authManager_,
                                          vantorUserStore_, measuring);
}

std::shared_ptr<platform::ui::CollectionViewCell> ORVOVizletTourManager::cellForItemAtIndexPath(
    platform::ui::CollectionView& view, const IndexPath& indexPath) {
    auto data = dataAtIndex(indexPath.row);
    // Cells are pooled by template ID, so a recycled cell carries a Vizlet whose views were built
    // for the same template and needs new data, not new views.
    const std::string reuseID = data ? data->templateID().value_or("") : std::string();
    // Registered on every call because the IDs depend on the pages' data and are not known
    // beforehand. It has to come before the dequeue, which asks for a cell of this ID.
    view.registerCell(reuseID, [](const std::string&) { return ORVOVizletCollectionViewCell::create({}); });
    auto cell = std::dynamic_pointer_cast<ORVOVizletCollectionViewCell>(view.dequeueReusableCell(reuseID, indexPath));
    if (!cell) return ORVOVizletCollectionViewCell::create({});
    if (!data) return cell;  // a page without data: an empty cell of height 0
    // A new cell has no Vizlet yet; a recycled one keeps its own, which saves building the views
    // again. If no Vizlet or no view can be made, the cell is returned empty and the next request
    // for it tries again.
    auto vizlet = cell->vizlet();
    if (!vizlet) {
        vizlet = makeVizlet(data, false);
        if (!vizlet || !vizlet->view()) return cell;
        cell->updateVizlet(vizlet);
    }
    // Runs for new and recycled Vizlets alike. The receiver goes in before the data, so it is
    // already in place while the update runs.
    vizlet->setActionsReceiver(actionsReceiver_);
    vizlet->updateVizletData(data, true);
    return cell;
}

std::optional<platform::ui::Size> ORVOVizletTourManager::sizeForItemAtIndexPath(platform::ui::CollectionView&,
                                                                                platform::ui::CollectionViewLayout&,
                                                                                const IndexPath& indexPath) {
    // The width is the same for every page; the height differs by content. It is measured by
    // building a second, separate Vizlet on each call, and nothing is cached here. A page without
    // data or without a view gets height 0 but keeps its full width, so the spacing of the other
    // pages doesn't shift.
    const double width = vizletCellWidthForContainerView();
    auto data = dataAtIndex(indexPath.row);
    auto vizlet = data ? makeVizlet(data, true) : nullptr;
    if (!vizlet || !vizlet->view()) return platform::ui::Size{width, 0};
    return platform::ui::Size{width, heightForContainerWidth(vizlet->view(), width)};
}

// Works out the page step from where the drag stands, where the scroll view meant to stop, the
// visible width and the number of pages. When there is a step, this method takes the movement over
// from the scroll view completely.
void ORVOVizletTourManager::scrollViewWillEndDragging(platform::ui::ScrollView& scrollView, platform::ui::Point,
                                                      platform::ui::Point& targetContentOffset) {
    const platform::ui::Point current = scrollView.contentOffset();
    auto snap =
        orvo::detail::tourSnap(current.x, targetContentOffset.x, scrollView.frame().size.width, tourItems_.size());
    if (!snap) return;  // no page step: the drag ends as the scroll view decides
    // Touches stay off until the animation's completion handler turns them on again, so a second
    // drag can't start halfway between two pages. Any new exit after this line must switch them
    // back on.
    scrollView.setUserInteractionEnabled(false);
    const platform::ui::Point offset{snap->offsetX, current.y};
    // The controller hears of the new page before the scrolling starts, so the page control and
    // buttons change along with the movement and not after it.
    if (auto delegate = delegate_.lock()) {
        if (snap->forward)
            delegate->vizletTourManagerDidSwipeRightToIndex(*this, snap->page);
        else
            delegate->vizletTourManagerDidSwipeLeftToIndex(*this, snap->page);
    }
    // Stops the deceleration, then settles on the page.
    scrollView.setContentOffset(platform::ui::Point{current.x - 1, current.y - 1});
    // Takes back the one-point nudge, so the animation starts exactly where the finger let go.
    scrollView.setContentOffset(current);
    // This is an in-out parameter: the scroll view reads its resting place back from it. It must
    // match the end of the animation below, or the two would pull towards different offsets.
    targetContentOffset.x = offset.x;
    // Both animation blocks hold the scroll view strongly, so it outlives the animation even if
    // the tour is rebuilt meanwhile. The cast needs a scroll view that is owned by a shared_ptr.
    auto held = std::static_pointer_cast<platform::ui::ScrollView>(scrollView.shared_from_this());
    platform::ui::Animation::animate(
        0.2, [held, offset] { held->setContentOffset(offset); },
        [held](bool) { held->setUserInteractionEnabled(true); });
}

// ---- controller

void ORVOVizletTourViewController::loadView() {
    // Subviews are added from back to front: background, pages, character, page control, then the
    // two buttons. Later ones lie on top, which keeps the buttons tappable over the collection
    // view.
    auto root = std::make_shared<platform::ui::View>();
    setView(root);
    backgroundImage_ = std::make_shared<platform::ui::ImageView>();
    orvo_addSameSizedSubView(*root, backgroundImage_);
    auto layout = std::make_shared<platform::ui::CollectionViewFlowLayout>();
    layout->setScrollDirection(platform::ui::CollectionViewScrollDirection::Horizontal);
    // The scroll direction is horizontal, so the gap between neighbouring pages is the line
    // spacing; the interitem spacing applies within a column. Both are set to the same 16 points.
    layout->setMinimumInteritemSpacing(InterItemSpacing);
    layout->setMinimumLineSpacing(InterItemSpacing);
    layout->setSectionInset({ScrollTopInset, ScrollLeftInset, 0, ScrollLeftInset});
    collectionView_ = std::make_shared<platform::ui::CollectionView>(platform::ui::Rect(), layout);
    orvo_addSameSizedSubView(*root, collectionView_);
    characterImageView_ = std::make_shared<platform::ui::ImageView>();
    orvo_addSubView(*root, characterImageView_, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    orvo_centerChildHorizontally(*root, characterImageView_);
    // Kept in a member because each refresh changes its constant; the other constraints made here
    // stay as they are.
    characterBottom_ =
        LayoutConstraint::make(std::shared_ptr<platform::ui::View>(characterImageView_), LayoutAttribute::Bottom,
                               LayoutRelation::Equal, root, LayoutAttribute::Bottom, 1, 0);
    root->addConstraint(characterBottom_);
    pageControl_ = std::make_shared<platform::ui::PageControl>();
    orvo_addSubView(*root, pageControl_, std::nullopt, std::nullopt, 20.0, std::nullopt);
    orvo_centerChildHorizontally(*root, pageControl_);
    genericButton_ = platform::ui::Button::make();
    orvo_addSubView(*root, genericButton_, std::nullopt, std::nullopt, OnboardingTourGenericButtonRightAndBottomMargin,
                    OnboardingTourGenericButtonRightAndBottomMargin);
    skipButton_ = platform::ui::Button::make();
    orvo_addSubView(*root, skipButton_, 30.0, std::nullopt, std::nullopt, 20.0);
    skipButton_->setTitle(ORVOLocalizedString("Skip", ""));
    // The buttons belong to this controller and keep their handlers, so a strong capture would
    // form a cycle and the controller would never be freed. shared_from_this also means the
    // controller must be owned by a shared_ptr before its view loads.
    std::weak_ptr<ORVOVizletTourViewController> weak =
        std::static_pointer_cast<ORVOVizletTourViewController>(shared_from_this());
    genericButton_->addTarget(platform::ui::TouchUpInside, [weak](platform::ui::Control&, unsigned) {
        if (auto self = weak.lock()) self->onGenericButtonTapped();
    });
    skipButton_->addTarget(platform::ui::TouchUpInside, [weak](platform::ui::Control&, unsigned) {
        if (auto self = weak.lock()) self->onSkipButtonTapped();
    });
}

void ORVOVizletTourViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setupView();
}

void ORVOVizletTourViewController::viewDidLayoutSubviews() {
    // Asked again on each layout pass, not once at load, so a change in the data source's answer
    // takes effect with the next layout.
    auto source = dataSource_.lock();
    if (source && source->shouldApplyThemeGradientBackgroundForVizletTourViewController(*this))
        orvo_setThemeGradientBackground(*this);
}

void ORVOVizletTourViewController::setupView() {
    auto source = dataSource_.lock();
    // Without a data source nothing is set up and the collection view stays without pages. This
    // runs once, when the view loads, so the data source has to be set before anything asks for
    // the view.
    if (!source) return;
    backgroundImage_->setImage(source->backgroundImageForVizletTourViewController(*this));
    genericButton_->setTitleColor(source->genericButtonTitleColorForVizletTourViewController(*this));
    genericButton_->titleLabel()->setFont(orvo_H0Semibold());
    // The starting state. A refresh touches the skip button's visibility only when the data source
    // wants it on the last page; otherwise this value stays.
    skipButton_->setHidden(!source->isSkipButtonVisibleForVizletTourViewController(*this));
    // The colours go to the appearance object of the PageControl class, not to pageControl_
    // itself.
    auto& appearance = platform::ui::PageControl::appearance();
    appearance.pageIndicatorTintColor = platform::ui::Color::white(0.5);
    appearance.currentPageIndicatorTintColor = orvo_KYCYellow();
    appearance.backgroundColor = platform::ui::Color::clear();
    pageControl_->setNumberOfPages(static_cast<int>(source->numberOfPagesForVizletTourViewController(*this)));
    // The data source interface doesn't derive from the collection view's interfaces, so the
    // object is asked at run time whether it offers them. If it doesn't, the cast gives null and
    // the collection view gets no data source or delegate.
    collectionView_->setDataSource(std::weak_ptr<platform::ui::CollectionViewDataSource>(
        std::dynamic_pointer_cast<platform::ui::CollectionViewDataSource>(source)));
    collectionView_->setDelegate(std::weak_ptr<platform::ui::CollectionViewDelegate>(
        std::dynamic_pointer_cast<platform::ui::CollectionViewDelegate>(source)));
    // Closes the loop: from here on the manager reports page changes to this controller. The
    // manager keeps the reference weakly, so no cycle arises.
    source->setDelegate(std::static_pointer_cast<ORVOVizletTourViewController>(shared_from_this()));
    collectionView_->setBackgroundColor(platform::ui::Color::clear());
    collectionView_->setShowsHorizontalScrollIndicator(false);
    // The first page is not reached by a swipe, so it needs its own refresh. In a tour of one
    // page, page 0 is also the last, and its button title shows at once.
    refreshViewControllerConfigurationForIndex(0);
}

bool ORVOVizletTourViewController::isLastViewControllerIndex(std::size_t index) {
    auto source = dataSource_.lock();
    // False without a data source, and false for index 0 of an empty tour, since 0 is not 0 + 1.
    return source && source->numberOfPagesForVizletTourViewController(*this) == index + 1;
}

// Brings all the furniture in line with one page. It works from the index alone and not from the
// page shown before, so it can be called for any page in any order.
void ORVOVizletTourViewController::refreshViewControllerConfigurationForIndex(std::size_t index) {
    auto source = dataSource_.lock();
    const bool last = isLastViewControllerIndex(index);
    const bool character =
        source && source->shouldShowCharacterAnimationOnLastTourPageForVizletTourViewController(*this);
    const bool skipOnLast = source && source->shouldShowSkipButtonOnLastTourPageForVizletTourViewController(*this);
    if (characterBottom_)
        characterBottom_->setConstant(last && character ? 0 : -characterImageView_->frame().size.height);
    // The constant changed above takes effect with the next layout pass. Running that pass inside
    // the animation block is what makes the character glide instead of jump. Without the character
    // attribute there is no animation.
    if (character) {
        platform::ui::AnimationOptions options;
        options.curve = last ? platform::ui::AnimationCurve::EaseIn : platform::ui::AnimationCurve::EaseOut;
        auto root = view();
        platform::ui::Animation::animate(CharacterComingUpAnimationDuration, options,
                                         [root] { root->layoutIfNeeded(); });
    }
    // On the last page the page control gives way to the generic button, which gets its title
    // there; on other pages the title is nullopt.
    pageControl_->setHidden(last);
    auto title = source ? source->genericButtonTextForVizletTourViewController(*this, index) : std::nullopt;
    genericButton_->setTitle(title);
    if (skipOnLast) skipButton_->setHidden(!last);
}

void ORVOVizletTourViewController::pageChanged(std::size_t index) {
    // Compares before the new page is stored. The other way round the two would always be equal
    // and the refresh would never run. A swipe reported for the current page changes nothing.
    if (pageControl_->currentPage() != static_cast<int>(index)) refreshViewControllerConfigurationForIndex(index);
    pageControl_->setCurrentPage(static_cast<int>(index));
}

void ORVOVizletTourViewController::vizletTourManagerDidSwipeRightToIndex(ORVOVizletTourManager&, std::size_t index) {
    pageChanged(index);
}

void ORVOVizletTourViewController::vizletTourManagerDidSwipeLeftToIndex(ORVOVizletTourManager&, std::size_t index) {
    pageChanged(index);
}

void ORVOVizletTourViewController::onGenericButtonTapped() {
    if (auto delegate = delegate_.lock()) delegate->genericButtonPressedForVizletTourViewController(*this);
}

void ORVOVizletTourViewController::onSkipButtonTapped() {
    if (auto delegate = delegate_.lock()) delegate->skipButtonPressedForVizletTourViewController(*this);
}

// ---- element view

std::shared_ptr<ORVOVizletTourView> ORVOVizletTourView::initWithVizletManager(
    ORVOVizletElementPtr vizletElement, std::weak_ptr<ORVOVizletAuthManager> authManager,
    std::shared_ptr<ORVOVantorUserStore> vantorUserStore, platform::ManagedObjectContextPtr readingMOC) {
    // The constructor takes the element alone; the collaborators are filled in here. They must be
    // set before the first configuration, which passes them on to the manager.
    auto tour = std::make_shared<ORVOVizletTourView>(std::move(vizletElement));
    tour->authManager_ = std::move(authManager);
    tour->vantorUserStore_ = std::move(vantorUserStore);
    tour->readingMOC_ = std::move(readingMOC);
    return tour;
}

void ORVOVizletTourView::registerWithViewBuilder() {
    // Must run before tour elements are built. The factory takes the collaborators from the
    // manager that asks for the view, at the time it asks, so nothing is captured at registration.
    ORVOVizletManager::registerCollaboratorViewFactory(
        ORVOVizletManager::CollaboratorKind::Tour,
        [](const std::shared_ptr<ORVOVizletManager>& manager,
           const ORVOVizletElementPtr& element) -> std::shared_ptr<platform::ui::View> {
            if (!manager) return nullptr;
            return initWithVizletManager(element, manager->authManager(), manager->vantorUserStore(),
                                         manager->readingMOC());
        });
}

// Styles add up over successive configurations, while the pages, attributes and receiver are
// replaced each time. All of them have to be in place before reloadItems, which copies them into
// the new manager.
void ORVOVizletTourView::configureWithElementData(const ORVOVizletElementDataPtr& elementData,
                                                  const std::shared_ptr<ORVOVizletActionsReceiver>& actionsReceiver) {
    const auto& style = elementData ? elementData->style : nullptr;
    if (!currentStyle_)
        currentStyle_ = style ? std::make_shared<ORVOVizletElementStyle>(*style) : nullptr;
    else if (style)
        currentStyle_->styleByMergingStyle(style);
    if (currentStyle_) setBackgroundColor(currentStyle_->fetchThemedBackgroundColor());
    actionsReceiver_ = actionsReceiver;
    listItems_.clear();
    if (elementData && elementData->listItems) {
        std::size_t index = 0;
        // A null item still becomes a page, with null data, so the positions of the pages after it
        // match the server's list. Three items with a null in the middle give pages 0, 1 and 2,
        // and page 1 is empty.
        for (const auto& item : *elementData->listItems)
            listItems_.push_back(std::make_shared<ORVOVizletTourData>(item ? item->childVizletData : nullptr, index++));
    }
    // Falls back to an empty dictionary, so attributes of an earlier configuration, such as the
    // last page's button title, don't carry over.
    attrs_ = elementData && elementData->attrs ? *elementData->attrs : platform::Dictionary();
    reloadItems();
}

// Starts the tour over: the new controller begins at page 0 even if the user had moved on. The
// data source and delegate are set before view() is called below, because loading the view reads
// the data source.
void ORVOVizletTourView::reloadItems() {
    vizletTourManager_ = std::make_shared<ORVOVizletTourManager>(listItems_, attrs_, readingMOC_, authManager_,
                                                                 vantorUserStore_, actionsReceiver_);
    tourViewController_ = std::make_shared<ORVOVizletTourViewController>();
    tourViewController_->setDataSource(vizletTourManager_);
    tourViewController_->setDelegate(std::weak_ptr<ORVOVizletTourViewControllerDelegate>(
        std::static_pointer_cast<ORVOVizletTourView>(shared_from_this())));
    // The previous controller's view leaves with the constraints that pinned it.
    const auto previous = subviews();
    // Collected first and removed afterwards, so the view's list of constraints doesn't change
    // while it is being walked.
    std::vector<std::shared_ptr<LayoutConstraint>> pins;
    for (const auto& constraint : constraints())
        for (const auto& subview : previous)
            if (constraint->firstItem().view() == subview || constraint->secondItem().view() == subview)
                pins.push_back(constraint);
    removeConstraints(pins);
    for (const auto& subview : previous) subview->removeFromSuperview();
    // Comes after the clean-up, because everything that is a subview before this point is removed.
    orvo_addSameSizedSubView(*this, tourViewController_->view());
}

void ORVOVizletTourView::genericButtonPressedForVizletTourViewController(ORVOVizletTourViewController&) {
    triggerTapActionForURL(NextDeeplinkURLString);
}

void ORVOVizletTourView::skipButtonPressedForVizletTourViewController(ORVOVizletTourViewController&) {
    triggerTapActionForURL(DismissDeeplinkURLString);
}

void ORVOVizletTourView::triggerTapActionForURL(const std::string& url) {
    // Keeps the receiver alive for the whole call, even if handling the action drops its last
    // other owner, for example by dismissing the tour.
    auto receiver = actionsReceiver_.lock();
    if (!receiver) return;
    auto action = ORVOVizletAction::initWithURL(platform::Url{url});
    // The receiver's interface takes a recogniser, so one is made to carry the action although no
    // touch belongs to it. It is attached to no view; the receiver is called directly and reads
    // the action from it.
    auto recognizer = ORVOTapGestureRecognizer::make();
    recognizer->addActionData(action, *receiver, ORVOVizletSelector::TapAction);
    receiver->vizletDidReceiveTapAction(*recognizer);
}
