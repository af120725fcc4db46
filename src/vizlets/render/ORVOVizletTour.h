// The tour element: a paged walkthrough whose pages are nested Vizlets side
// by side in a horizontal collection view, neighbours peeking in at both
// edges; a drag always ends on a whole page. A page control, a generic
// button and a skip button sit over the pages; the last page can slide a
// character image up. The buttons send "orvo://next" and "orvo://dismiss"
// to the Vizlet's actions receiver.
//
// ORVOVizletTourView (the element view) builds, on every configuration, an
// ORVOVizletTourManager (pages, paging) and an ORVOVizletTourViewController
// (the screen furniture, built in code). Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "collections/state/ORVOGenericMessagePayload.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/PageControl.h"
#include "platform/ui/layout/LayoutConstraint.h"
#include "vizlets/render/ORVONestedVizlet.h"
#include "vizlets/render/ORVOVizletCells.h"
#include "vizlets/render/ORVOVizletElementView.h"

CARDSERVICES_API_BEGIN

extern const char* const NextDeeplinkURLString;     // "orvo://next"
extern const char* const DismissDeeplinkURLString;  // "orvo://dismiss"
// The gap between two pages. The first page starts at the left inset, so on a screen 375 points
// wide a page is 375 − 64 = 311 wide and spans 32 to 343; the next starts at 343 + 16 = 359 and
// shows 16 points.
inline constexpr double InterItemSpacing = 16;
// How much of a neighbour stays visible at each edge.
inline constexpr double ExtraPortionToBeShownOfOtherView = 16;
// The gap plus the visible strip, 16 + 16. The three values belong together: changing one alone
// shifts the pages off centre or alters the strip.
inline constexpr double ScrollLeftInset = 32;
// Space above the pages; the section's bottom inset is 0.
inline constexpr double ScrollTopInset = 30;
// Used when the button is laid out and also given as the data source's answer. The controller lays
// the button out from this constant.
inline constexpr double OnboardingTourGenericButtonRightAndBottomMargin = 30;
// In seconds. The manager's page snap also lasts 0.2, so the character and the page move over the
// same time; the snap has its own literal, so change both together.
inline constexpr double CharacterComingUpAnimationDuration = 0.2;

// One page of the tour. Its place on screen comes from its position in the manager's list;
// pageIndex() is a record and doesn't sort anything.
class ORVOVizletTourData : public platform::Object {
public:
    // Null data is allowed and stands for an empty page.
    ORVOVizletTourData(std::shared_ptr<ORVOVizletData> vizletData, std::size_t pageIndex)
        : vizletData_(std::move(vizletData)), pageIndex_(pageIndex) {}
    // The page of a stored message ("pageIndex" of "payload1", 0 when absent); nil without Vizlet data.
    static std::shared_ptr<ORVOVizletTourData> vizletTourDataWithMessage(const ORVOGenericMessagePayload& message);
    // May be null, so test it before use.
    const std::shared_ptr<ORVOVizletData>& vizletData() const { return vizletData_; }
    std::size_t pageIndex() const { return pageIndex_; }
    std::string className() const override { return "ORVOVizletTourData"; }

private:
    std::shared_ptr<ORVOVizletData> vizletData_;
    std::size_t pageIndex_ = 0;
};

// Declared ahead because the delegate's methods take the manager by reference, while the manager
// in turn holds a delegate.
class ORVOVizletTourManager;

// Implemented by the controller.
class ORVOVizletTourManagerDelegate {
public:
    virtual ~ORVOVizletTourManagerDelegate() = default;
    // Called for a forward step, with the index of the page the tour is about to settle on. The
    // scroll animation has not started yet, so the content offset still belongs to the old place.
    virtual void vizletTourManagerDidSwipeRightToIndex(ORVOVizletTourManager&, std::size_t index) = 0;
    // The same for a step back. The controller treats both directions alike.
    virtual void vizletTourManagerDidSwipeLeftToIndex(ORVOVizletTourManager&, std::size_t index) = 0;
};

class ORVOVizletTourViewController;

// What the tour controller asks of its data source (the manager answers
// it). The collection view of the pages takes the data source object as its
// own data source and delegate where it offers them, and the object's
// delegate becomes the controller.
class ORVOVizletTourViewControllerDataSource {
public:
    virtual ~ORVOVizletTourViewControllerDataSource() = default;
    virtual std::shared_ptr<ORVOVizletData> vizletDataForVizletTourViewController(ORVOVizletTourViewController&,
                                                                                  std::size_t index) = 0;
    // Sets the number of dots and decides which page is the last, so it has to agree with the
    // number of items the collection view is given.
    virtual std::size_t numberOfPagesForVizletTourViewController(ORVOVizletTourViewController&) = 0;
    // Read once, when the view loads; may be null.
    virtual platform::ui::ImagePtr backgroundImageForVizletTourViewController(ORVOVizletTourViewController&) = 0;
    virtual bool isPageControlVisibleForVizletTourViewController(ORVOVizletTourViewController&) = 0;
    // The state the skip button starts in, read once when the view loads.
    virtual bool isSkipButtonVisibleForVizletTourViewController(ORVOVizletTourViewController&) = 0;
    // Asked on each refresh with the page being shown; nullopt means no title on that page.
    virtual std::optional<std::string> genericButtonTextForVizletTourViewController(ORVOVizletTourViewController&,
                                                                                    std::size_t index) = 0;
    virtual platform::ui::Point genericButtonRightAndBottomMarginForVizletTourViewController(
        ORVOVizletTourViewController&) = 0;
    // Read once when the view loads, so one colour serves all the pages.
    virtual std::optional<platform::ui::Color> genericButtonTitleColorForVizletTourViewController(
        ORVOVizletTourViewController&) = 0;
    // Asked on each layout pass, so the answer should be cheap.
    virtual bool shouldApplyThemeGradientBackgroundForVizletTourViewController(ORVOVizletTourViewController&) = 0;
    // Asked on each refresh, for any page and not just the last: the controller combines the
    // answer with its own test for the last page.
    virtual bool shouldShowCharacterAnimationOnLastTourPageForVizletTourViewController(
        ORVOVizletTourViewController&) = 0;
    // When true, the controller shows the skip button on the last page and hides it on the others,
    // which overrides the starting state. When false, the button is left as it was.
    virtual bool shouldShowSkipButtonOnLastTourPageForVizletTourViewController(ORVOVizletTourViewController&) = 0;
    // Optional.
    virtual void didOpenPageAtIndexForVizletTourViewController(std::size_t, ORVOVizletTourViewController&) {}
    virtual void forwardSwipeHappenedForVizletTourViewController(ORVOVizletTourViewController&) {}
    virtual void backwardSwipeHappenedForVizletTourViewController(ORVOVizletTourViewController&) {}
    // Where the controller hears of page changes.
    virtual void setDelegate(std::weak_ptr<ORVOVizletTourManagerDelegate> delegate) = 0;
};

// Implemented by the tour view.
class ORVOVizletTourViewControllerDelegate {
public:
    virtual ~ORVOVizletTourViewControllerDelegate() = default;
    virtual void vizletTourViewControllerDidFinishTour(ORVOVizletTourViewController&) {}
    // Sent on each tap of the generic button, whatever the page; the controller itself does
    // nothing more with it.
    virtual void genericButtonPressedForVizletTourViewController(ORVOVizletTourViewController&) = 0;
    virtual void skipButtonPressedForVizletTourViewController(ORVOVizletTourViewController&) = 0;
};

// The pages, the answers the controller asks for, and the paging.
class ORVOVizletTourManager : public ORVOVizletTourViewControllerDataSource,
                              public platform::ui::CollectionViewDataSource,
                              public platform::ui::CollectionViewDelegateFlowLayout,
                              public std::enable_shared_from_this<ORVOVizletTourManager> {
public:
    // The pages and attributes are fixed from here on: there is no setter for them, and new
    // content means a new manager. Only the delegate can be set later.
    ORVOVizletTourManager(std::vector<std::shared_ptr<ORVOVizletTourData>> tourItems, platform::Dictionary attrs,
                          platform::ManagedObjectContextPtr readingMOC,
                          std::weak_ptr<ORVOVizletAuthManager> authManager,
                          std::shared_ptr<ORVOVantorUserStore> vantorUserStore,
                          std::weak_ptr<ORVOVizletActionsReceiver> actionsReceiver);

    const std::vector<std::shared_ptr<ORVOVizletTourData>>& tourItems() const { return tourItems_; }
    // Called by the controller while its view loads. Until then a drag still snaps to a page, but
    // nobody is told.
    void setDelegate(std::weak_ptr<ORVOVizletTourManagerDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }

    // ---- the controller's data source
    std::shared_ptr<ORVOVizletData> vizletDataForVizletTourViewController(ORVOVizletTourViewController&,
                                                                          std::size_t index) override;
    // Counts pages without data too, exactly as numberOfItemsInSection does, so the dots and the
    // cells match.
    std::size_t numberOfPagesForVizletTourViewController(ORVOVizletTourViewController&) override {
        return tourItems_.size();
    }
    // No image of its own, so whatever lies behind the tour shows through the clear collection
    // view.
    platform::ui::ImagePtr backgroundImageForVizletTourViewController(ORVOVizletTourViewController&) override {
        return nullptr;
    }
    bool isPageControlVisibleForVizletTourViewController(ORVOVizletTourViewController&) override { return true; }
    // The skip button starts hidden; the "LastTourPageSkipButton" attribute is what can bring it
    // up, on the last page.
    bool isSkipButtonVisibleForVizletTourViewController(ORVOVizletTourViewController&) override { return false; }
    // On the last page the "LastTourPageButtonString" attr (else "OK, Lets see"), upper-cased; nil elsewhere.
    std::optional<std::string> genericButtonTextForVizletTourViewController(ORVOVizletTourViewController&,
                                                                            std::size_t index) override;
    platform::ui::Point genericButtonRightAndBottomMarginForVizletTourViewController(
        ORVOVizletTourViewController&) override {
        return {OnboardingTourGenericButtonRightAndBottomMargin, OnboardingTourGenericButtonRightAndBottomMargin};
    }
    std::optional<platform::ui::Color> genericButtonTitleColorForVizletTourViewController(
        ORVOVizletTourViewController&) override;
    // The tour keeps the background colour its view takes from the element's style.
    bool shouldApplyThemeGradientBackgroundForVizletTourViewController(ORVOVizletTourViewController&) override {
        return false;
    }
    bool shouldShowCharacterAnimationOnLastTourPageForVizletTourViewController(ORVOVizletTourViewController&) override;
    bool shouldShowSkipButtonOnLastTourPageForVizletTourViewController(ORVOVizletTourViewController&) override;

    // ---- collection
    std::optional<std::size_t> numberOfSectionsInCollectionView(platform::ui::CollectionView&) override { return 1; }
    // There is a single section, so the row of an index path is the page index and the section
    // needs no check.
    std::size_t numberOfItemsInSection(platform::ui::CollectionView&, std::size_t) override {
        return tourItems_.size();
    }
    std::shared_ptr<platform::ui::CollectionViewCell> cellForItemAtIndexPath(platform::ui::CollectionView&,
                                                                             const platform::IndexPath&) override;
    std::optional<platform::ui::Size> sizeForItemAtIndexPath(platform::ui::CollectionView&,
                                                             platform::ui::CollectionViewLayout&,
                                                             const platform::IndexPath&) override;
    // Snaps to a whole page (never when the page step is 0 or less).
    void scrollViewWillEndDragging(platform::ui::ScrollView& scrollView, platform::ui::Point velocity,
                                   platform::ui::Point& targetContentOffset) override;

    // Screen width − 64: a page leaves 16 points of each neighbour showing.
    static double vizletCellWidthForContainerView();

private:
    // With `measuring` the Vizlet is only for finding a height and is dropped afterwards; without
    // it, it goes into a cell and still needs its receiver and data.
    ORVONestedVizletPtr makeVizlet(const std::shared_ptr<ORVOVizletData>& data, bool measuring) const;
    // Null when there is no such page or the page has no data.
    std::shared_ptr<ORVOVizletData> dataAtIndex(std::size_t index) const;

    // In display order: the position is the page index, the row in the collection view and the dot
    // in the page control.
    std::vector<std::shared_ptr<ORVOVizletTourData>> tourItems_;
    platform::Dictionary attrs_;
    // Weak, like the auth manager and the delegate below: the manager uses them but must not keep
    // them alive.
    std::weak_ptr<ORVOVizletActionsReceiver> actionsReceiver_;
    platform::ManagedObjectContextPtr readingMOC_;
    // Shared ownership, unlike the auth manager: the store lives at least as long as this object.
    std::shared_ptr<ORVOVantorUserStore> vantorUserStore_;
    std::weak_ptr<ORVOVizletAuthManager> authManager_;
    std::weak_ptr<ORVOVizletTourManagerDelegate> delegate_;
};

// The screen furniture over the pages, built in code.
class ORVOVizletTourViewController : public platform::ui::ViewController, public ORVOVizletTourManagerDelegate {
public:
    // Creates no views; they are made when the view is first asked for, so the data source and
    // delegate can be set in between.
    ORVOVizletTourViewController() = default;
    // Must be called before the view loads, since the setup reads the source once. The source is
    // held weakly, so the caller has to keep it alive.
    void setDataSource(std::weak_ptr<ORVOVizletTourViewControllerDataSource> dataSource) {
        dataSource_ = std::move(dataSource);
    }
    // Looked up at each tap, so unlike the data source it may also be set or changed after the
    // view has loaded.
    void setDelegate(std::weak_ptr<ORVOVizletTourViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    // This and the accessors after it return null until the view has loaded.
    const std::shared_ptr<platform::ui::Button>& genericButton() const { return genericButton_; }
    const std::shared_ptr<platform::ui::Button>& skipButton() const { return skipButton_; }
    const std::shared_ptr<platform::ui::PageControl>& pageControl() const { return pageControl_; }
    const std::shared_ptr<platform::ui::CollectionView>& collectionView() const { return collectionView_; }
    const std::shared_ptr<platform::ui::LayoutConstraint>& characterImageViewBottomConstraint() const {
        return characterBottom_;
    }

    // Needs a loaded view, since it writes to the buttons and the page control. It doesn't move
    // the page control's current page or scroll the pages.
    void refreshViewControllerConfigurationForIndex(std::size_t index);
    bool isLastViewControllerIndex(std::size_t index);
    void onGenericButtonTapped();
    void onSkipButtonTapped();

    // Both callbacks lead to the same private step, which ignores a page that is already current.
    void vizletTourManagerDidSwipeRightToIndex(ORVOVizletTourManager&, std::size_t index) override;
    void vizletTourManagerDidSwipeLeftToIndex(ORVOVizletTourManager&, std::size_t index) override;

    // The tour asks for the whole screen.
    bool prefersStatusBarHidden() const override { return true; }

protected:
    // Builds the views and the button handlers without asking the data source anything; that
    // happens in viewDidLoad, once the views exist.
    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

private:
    void setupView();
    // Refreshes the furniture if the page differs from the page control's, then records it there.
    // The page control is the controller's one record of the current page.
    void pageChanged(std::size_t index);

    // Weak, because the manager is owned by the tour view; every use locks it and copes with null.
    std::weak_ptr<ORVOVizletTourViewControllerDataSource> dataSource_;
    std::weak_ptr<ORVOVizletTourViewControllerDelegate> delegate_;
    std::shared_ptr<platform::ui::Button> genericButton_, skipButton_;
    std::shared_ptr<platform::ui::ImageView> backgroundImage_, characterImageView_;
    std::shared_ptr<platform::ui::PageControl> pageControl_;
    std::shared_ptr<platform::ui::CollectionView> collectionView_;
    std::shared_ptr<platform::ui::LayoutConstraint> characterBottom_;
};

// The owner of the whole tour: it holds the manager and the controller strongly, while they and
// the collection view refer to each other weakly. Dropping this view therefore releases them, and
// nothing else here keeps the manager alive.
class ORVOVizletTourView : public platform::ui::View,
                           public ORVOVizletElementView,
                           public ORVOVizletTourViewControllerDelegate {
public:
    // Leaves the collaborators empty; initWithVizletManager is the way to get a view that has
    // them.
    explicit ORVOVizletTourView(ORVOVizletElementPtr vizletElement) : vizletElement_(std::move(vizletElement)) {}
    static std::shared_ptr<ORVOVizletTourView> initWithVizletManager(
        ORVOVizletElementPtr vizletElement, std::weak_ptr<ORVOVizletAuthManager> authManager,
        std::shared_ptr<ORVOVantorUserStore> vantorUserStore, platform::ManagedObjectContextPtr readingMOC);
    // Lets the view builder make tours for "tour" elements.
    static void registerWithViewBuilder();

    const ORVOVizletElementPtr& vizletElement() const override { return vizletElement_; }
    void configureWithElementData(const ORVOVizletElementDataPtr& elementData,
                                  const std::shared_ptr<ORVOVizletActionsReceiver>& actionsReceiver) override;
    // Null before the first configuration, and replaced by each later one, so don't hold on to it
    // across configurations. The same goes for the manager.
    const std::shared_ptr<ORVOVizletTourViewController>& tourViewController() const { return tourViewController_; }
    const std::shared_ptr<ORVOVizletTourManager>& vizletTourManager() const { return vizletTourManager_; }

    void genericButtonPressedForVizletTourViewController(ORVOVizletTourViewController&) override;
    void skipButtonPressedForVizletTourViewController(ORVOVizletTourViewController&) override;
    // Sends a tap action with the URL to the actions receiver (nothing without one).
    void triggerTapActionForURL(const std::string& url);
    std::string typeName() const override { return "ORVOVizletTourView"; }

private:
    // Replaces the manager, the controller and the controller's view with new ones built from the
    // members below.
    void reloadItems();

    ORVOVizletElementPtr vizletElement_;
    // The view's own copy with all the styles so far merged in; null until a configuration brings
    // a style.
    ORVOVizletElementStylePtr currentStyle_;
    std::weak_ptr<ORVOVizletActionsReceiver> actionsReceiver_;
    // Rebuilt on each configuration, then copied into the new manager.
    std::vector<std::shared_ptr<ORVOVizletTourData>> listItems_;
    platform::Dictionary attrs_;
    std::shared_ptr<ORVOVizletTourViewController> tourViewController_;
    // The one lasting strong reference to the manager; the controller and the collection view
    // would lose their data source without it.
    std::shared_ptr<ORVOVizletTourManager> vizletTourManager_;
    // This and the two members after it are set once at creation and passed to each new manager,
    // so a tour can be rebuilt without asking the Vizlet manager again.
    std::shared_ptr<ORVOVantorUserStore> vantorUserStore_;
    platform::ManagedObjectContextPtr readingMOC_;
    std::weak_ptr<ORVOVizletAuthManager> authManager_;
};

CARDSERVICES_API_END
