// The grid element view: a collection view with a flow layout whose items
// are nested Vizlets. Static "listItems" (optionally sections with "header",
// "footer" and "nestedItems") are its own data; without "listItems" its
// "sql" data selects stored messages shown by the carousel manager. With
// the layout's orientation "horizontal" it is a carousel that shows a share
// of the next item. All items share the tallest height measured so far.
// Main thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/CollectionView.h"
#include "vizlets/render/ORVONestedVizlet.h"
#include "vizlets/render/ORVOVizletCells.h"
#include "vizlets/render/ORVOVizletElementView.h"
#include "vizlets/render/ORVOVizletMessageCollectionViewManager.h"

CARDSERVICES_API_BEGIN

CARDSERVICES_DETAIL_BEGIN
namespace orvo::detail {
// Only declared here, so code including this header can pass the geometry by reference but must
// include the full definition before reading its fields.
struct GridGeometry;
}  // namespace orvo::detail
CARDSERVICES_DETAIL_END

class ORVOVizletManager;

// Besides being the view, the class implements the data source and flow delegate interfaces, so
// section counts, cells and sizes can come from the same members. It also implements the carousel
// manager's delegate, which is how a height found by the manager reaches the view.
class ORVOVizletCollectionView : public platform::ui::CollectionView,
                                 public ORVOVizletElementView,
                                 public platform::ui::CollectionViewDataSource,
                                 public platform::ui::CollectionViewDelegateFlowLayout,
                                 public ORVOVizletMessageCollectionViewManagerDelegate {
public:
    static std::shared_ptr<ORVOVizletCollectionView> initWithVizletManager(
        std::shared_ptr<ORVOVizletManager> vizletManager, ORVOVizletElementPtr vizletElement,
        std::weak_ptr<ORVOVizletAuthManager> authManager, std::shared_ptr<ORVOVantorUserStore> vantorUserStore,
        platform::ManagedObjectContextPtr readingMOC);
    // Takes only the element and the layout. The Vizlet manager, auth manager, user store and
    // reading context are arguments of initWithVizletManager alone, so build through that function
    // to get a view that has them.
    ORVOVizletCollectionView(ORVOVizletElementPtr vizletElement,
                             std::shared_ptr<platform::ui::CollectionViewLayout> layout);
    // Must be defined where GridGeometry is a complete type, because destroying geometry_ there
    // needs its full definition. Defaulting the destructor in this header would not compile.
    ~ORVOVizletCollectionView() override;
    // Lets the view builder make grids for "list" elements of list type "grid".
    static void registerWithViewBuilder();

    const ORVOVizletElementPtr& vizletElement() const override { return vizletElement_; }
    // The receiver arrives as a shared pointer but the matching member is weak, so the caller has
    // to keep the receiver alive for as long as actions should reach it.
    void configureWithElementData(const ORVOVizletElementDataPtr& elementData,
                                  const std::shared_ptr<ORVOVizletActionsReceiver>& actionsReceiver) override;

    // Dereferences geometry_ without a check, so it may be called only once geometry_ is set. The
    // reference lasts no longer than the object geometry_ owns.
    const orvo::detail::GridGeometry& geometry() const { return *geometry_; }
    double maxCollectionItemHeight() const { return maxCollectionItemHeight_; }
    // Not const, unlike collectionViewHeight(), so const members such as intrinsicContentSize()
    // cannot call it on this view.
    double collectionItemWidth();
    double collectionViewHeight() const;
    bool isListNFRCBased() const { return isListNFRCBased_; }
    // The pointer is null until a manager has been assigned, so test it before use.
    const std::shared_ptr<ORVOVizletMessageCollectionViewManager>& collectionViewManager() const {
        return collectionViewManager_;
    }

    // ---- static items
    using CollectionView::cellForItemAtIndexPath;
    using CollectionView::numberOfItemsInSection;
    std::optional<std::size_t> numberOfSectionsInCollectionView(platform::ui::CollectionView&) override;
    std::size_t numberOfItemsInSection(platform::ui::CollectionView&, std::size_t section) override;
    std::shared_ptr<platform::ui::CollectionViewCell> cellForItemAtIndexPath(platform::ui::CollectionView&,
                                                                             const platform::IndexPath&) override;
    std::shared_ptr<platform::ui::CollectionReusableView> viewForSupplementaryElementOfKind(
        platform::ui::CollectionView&, const std::string& kind, const platform::IndexPath&) override;
    std::optional<platform::ui::Size> sizeForItemAtIndexPath(platform::ui::CollectionView&,
                                                             platform::ui::CollectionViewLayout&,
                                                             const platform::IndexPath&) override;
    std::optional<platform::ui::Size> referenceSizeForHeaderInSection(platform::ui::CollectionView&,
                                                                      platform::ui::CollectionViewLayout&,
                                                                      std::size_t section) override;
    std::optional<platform::ui::Size> referenceSizeForFooterInSection(platform::ui::CollectionView&,
                                                                      platform::ui::CollectionViewLayout&,
                                                                      std::size_t section) override;

    // ---- the carousel manager's delegate
    std::optional<bool> isVizletMessageCollectionViewVisible(ORVOVizletMessageCollectionViewManager&) override;
    void vizletMessageCollectionViewManagerDidUpdateCollectionViewHeight(ORVOVizletMessageCollectionViewManager&,
                                                                         double height) override;

    // Being const, it can read collectionViewHeight() but cannot measure items through the
    // non-const sizing methods below.
    platform::ui::Size intrinsicContentSize() const override;
    std::string typeName() const override { return "ORVOVizletCollectionView"; }

protected:
    void didMoveToWindow() override;

private:
    void updateAndApplyStyle(const ORVOVizletElementStylePtr& style, const ORVOVizletElementLayoutPtr& layout);
    void setupFetchedResultsController();
    void configureCollectionViewLayoutAttributes();
    ORVOVizletElementDataPtr vizletElementDataForItemAtIndexPath(const platform::IndexPath& indexPath) const;
    ORVOVizletElementDataPtr vizletElementDataForSupplementaryViewAtSection(std::size_t section,
                                                                            const std::string& kind) const;
    // The sizing methods are not const, which lets them write to the height caches, whereas the
    // data lookups and makeVizlet() leave the view's members untouched.
    platform::ui::Size sizeOfCollectionItemAtIndex(const platform::IndexPath& indexPath);
    platform::ui::Size sizeOfSupplementaryItemAtSection(std::size_t section, const std::string& kind);
    double heightForViewFromVizletData(const std::shared_ptr<ORVOVizletData>& data);
    ORVONestedVizletPtr makeVizlet(const std::shared_ptr<ORVOVizletData>& data) const;
    // Returns a reference to a shared pointer, so the result has to name a pointer that outlives
    // the call, never a local one.
    const ORVOVizletElementLayoutPtr& templateLayout() const;

    std::shared_ptr<ORVOVizletManager> vizletManager_;
    ORVOVizletElementPtr vizletElement_;
    ORVOVizletElementStylePtr currentStyle_;
    ORVOVizletElementLayoutPtr currentLayout_;
    ORVOVizletElementDataPtr elementData_;
    std::vector<ORVOVizletElementDataPtr> listItems_;
    // Starts at 50, so maxCollectionItemHeight() reports 50 before anything has been measured.
    double maxCollectionItemHeight_ = 50;
    // Empty means that no width is held, which keeps that state apart from a real width of 0.
    std::optional<double> collectionItemWidth_;
    // Keyed by a pair of indexes, so (1, 2) and (2, 1) are separate entries. An entry describes
    // the data it was measured from and is out of date once that data changes.
    std::map<std::pair<std::size_t, std::size_t>, double> cachedHeights_;
    // The string in the key keeps two kinds of supplementary view with the same index apart, such
    // as the header and footer of section 0.
    std::map<std::pair<std::string, std::size_t>, double> supplementaryItemCachedHeights_;
    // Weak, so the view does not keep its receiver alive. Lock it for each use and expect null.
    std::weak_ptr<ORVOVizletActionsReceiver> actionsReceiver_;
    // Held by pointer because the type is incomplete in this header. That also allows its layout
    // to change without recompiling the users of this class.
    std::unique_ptr<orvo::detail::GridGeometry> geometry_;
    bool isListNFRCBased_ = false;
    std::shared_ptr<ORVOVizletMessageCollectionViewManager> collectionViewManager_;
    // Zero until a height is stored, so a carousel has no height from its manager at first.
    double collectionViewHeightSourcedFromManager_ = 0;
    // Weak, unlike the Vizlet manager and user store next to it, which this view shares ownership
    // of. Lock it before use.
    std::weak_ptr<ORVOVizletAuthManager> authManager_;
    std::shared_ptr<ORVOVantorUserStore> vantorUserStore_;
    platform::ManagedObjectContextPtr readingMOC_;
};

CARDSERVICES_API_END
