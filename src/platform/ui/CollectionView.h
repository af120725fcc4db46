// A collection view: a scroll view of items in sections placed by a layout
// object (CollectionViewLayout), with supplementary views such as section
// headers and footers. Like the table view it asks a data source for the
// views of what is on screen only, takes them back when they leave and
// hands them out again by reuse identifier (registered builders), applies
// batch updates (sections and items inserted, deleted, reloaded, moved)
// keeping the cells of items that stay, and selects items on taps.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/CollectionViewLayout.h"
#include "platform/ui/ListUpdates.h"
#include "platform/ui/ScrollView.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class CollectionView;

// A view a collection view places and reuses.
class CollectionReusableView : public View {
public:
    explicit CollectionReusableView(std::string reuseIdentifier = {}, const Rect& frame = {})
        : View(frame), reuseIdentifier_(std::move(reuseIdentifier)) {}
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    virtual void prepareForReuse() {}
    std::string typeName() const override { return "CollectionReusableView"; }

private:
    friend class CollectionView;
    std::string reuseIdentifier_;
    std::string poolKey_;  // the reuse queue it returns to
};

// One item's view: its subviews go into contentView (made on first use),
// above an optional background view and a selected background view shown
// while selected or highlighted.
class CollectionViewCell : public CollectionReusableView {
public:
    using CollectionReusableView::CollectionReusableView;
    const std::shared_ptr<View>& contentView();
    const std::shared_ptr<View>& backgroundView() const { return backgroundView_; }
    void setBackgroundView(std::shared_ptr<View> view);
    const std::shared_ptr<View>& selectedBackgroundView() const { return selectedBackgroundView_; }
    void setSelectedBackgroundView(std::shared_ptr<View> view);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted);
    void prepareForReuse() override;
    std::string typeName() const override { return "CollectionViewCell"; }

protected:
    void layoutSubviews() override;

private:
    void updateSelectionLook();
    std::shared_ptr<View> contentView_;
    std::shared_ptr<View> backgroundView_;
    std::shared_ptr<View> selectedBackgroundView_;
    bool selected_ = false;
    bool highlighted_ = false;
};

class CollectionViewDataSource {
public:
    virtual ~CollectionViewDataSource() = default;
    // Optional: one section when not answered.
    virtual std::optional<std::size_t> numberOfSectionsInCollectionView(CollectionView&) { return std::nullopt; }
    virtual std::size_t numberOfItemsInSection(CollectionView&, std::size_t section) = 0;
    virtual std::shared_ptr<CollectionViewCell> cellForItemAtIndexPath(CollectionView&, const IndexPath&) = 0;
    // Optional: empty shows nothing there.
    virtual std::shared_ptr<CollectionReusableView> viewForSupplementaryElementOfKind(CollectionView&,
                                                                                      const std::string& /*kind*/,
                                                                                      const IndexPath&) {
        return nullptr;
    }
};

// Every operation is optional.
class CollectionViewDelegate : public virtual ScrollViewDelegate {
public:
    virtual void willDisplayCell(CollectionView&, CollectionViewCell&, const IndexPath&) {}
    virtual void didEndDisplayingCell(CollectionView&, CollectionViewCell&, const IndexPath&) {}
    virtual std::optional<bool> shouldSelectItemAtIndexPath(CollectionView&, const IndexPath&) { return std::nullopt; }
    virtual std::optional<bool> shouldDeselectItemAtIndexPath(CollectionView&, const IndexPath&) {
        return std::nullopt;
    }
    virtual void didSelectItemAtIndexPath(CollectionView&, const IndexPath&) {}
    virtual void didDeselectItemAtIndexPath(CollectionView&, const IndexPath&) {}
};

// What the flow layout asks the collection view's delegate, per item and
// section; every operation is optional and falls back on the layout's own
// property.
class CollectionViewDelegateFlowLayout : public virtual CollectionViewDelegate {
public:
    virtual std::optional<Size> sizeForItemAtIndexPath(CollectionView&, CollectionViewLayout&, const IndexPath&) {
        return std::nullopt;
    }
    virtual std::optional<EdgeInsets> insetForSectionAtIndex(CollectionView&, CollectionViewLayout&, std::size_t) {
        return std::nullopt;
    }
    virtual std::optional<double> minimumLineSpacingForSectionAtIndex(CollectionView&, CollectionViewLayout&,
                                                                      std::size_t) {
        return std::nullopt;
    }
    virtual std::optional<double> minimumInteritemSpacingForSectionAtIndex(CollectionView&, CollectionViewLayout&,
                                                                           std::size_t) {
        return std::nullopt;
    }
    virtual std::optional<Size> referenceSizeForHeaderInSection(CollectionView&, CollectionViewLayout&, std::size_t) {
        return std::nullopt;
    }
    virtual std::optional<Size> referenceSizeForFooterInSection(CollectionView&, CollectionViewLayout&, std::size_t) {
        return std::nullopt;
    }
};

enum class CollectionViewScrollPosition { None, Top, CenteredVertically, Bottom, Left, CenteredHorizontally, Right };

class CollectionView : public ScrollView {
public:
    using CellBuilder = std::function<std::shared_ptr<CollectionViewCell>(const std::string& reuseIdentifier)>;
    using ViewBuilder = std::function<std::shared_ptr<CollectionReusableView>(const std::string& reuseIdentifier)>;
    using Completion = std::function<void(bool finished)>;
    static constexpr double kUpdateAnimationDuration = 0.3;

    static std::shared_ptr<CollectionView> make(const Rect& frame, std::shared_ptr<CollectionViewLayout> layout);
    CollectionView(const Rect& frame, std::shared_ptr<CollectionViewLayout> layout);
    ~CollectionView() override;

    // May be empty: then nothing is shown.
    const std::shared_ptr<CollectionViewLayout>& collectionViewLayout() const { return layout_; }
    void setCollectionViewLayout(std::shared_ptr<CollectionViewLayout> layout);
    std::shared_ptr<CollectionViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(std::weak_ptr<CollectionViewDataSource> dataSource);
    std::shared_ptr<CollectionViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<CollectionViewDelegate> delegate);
    const std::shared_ptr<View>& backgroundView() const { return backgroundView_; }
    void setBackgroundView(std::shared_ptr<View> view);

    // --- registration and reuse
    void registerCell(const std::string& reuseIdentifier, CellBuilder builder);
    void registerSupplementaryView(const std::string& kind, const std::string& reuseIdentifier, ViewBuilder builder);
    // A waiting view of that identifier or a new one from its builder; an
    // identifier without a builder is reported to the assertion handler and
    // gives empty.
    std::shared_ptr<CollectionViewCell> dequeueReusableCell(const std::string& reuseIdentifier,
                                                            const IndexPath& indexPath);
    std::shared_ptr<CollectionReusableView> dequeueReusableSupplementaryView(const std::string& kind,
                                                                             const std::string& reuseIdentifier,
                                                                             const IndexPath& indexPath);

    // --- data
    virtual void reloadData();
    std::size_t numberOfSections();
    std::size_t numberOfItemsInSection(std::size_t section);

    // --- what is on screen
    std::vector<std::shared_ptr<CollectionViewCell>> visibleCells();
    std::vector<IndexPath> indexPathsForVisibleItems();
    std::shared_ptr<CollectionViewCell> cellForItemAtIndexPath(const IndexPath& indexPath);
    std::optional<IndexPath> indexPathForCell(const CollectionViewCell& cell);
    std::optional<IndexPath> indexPathForItemAtPoint(Point point);
    std::shared_ptr<CollectionReusableView> supplementaryViewForElementKind(const std::string& kind,
                                                                            const IndexPath& indexPath);
    std::vector<std::shared_ptr<CollectionReusableView>> visibleSupplementaryViewsOfKind(const std::string& kind);
    std::optional<CollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(const IndexPath& indexPath);
    void scrollToItemAtIndexPath(const IndexPath& indexPath, CollectionViewScrollPosition position, bool animated);

    // --- batch updates (each call outside performBatchUpdates is a batch of its own)
    void performBatchUpdates(const std::function<void()>& updates, Completion completion = {});
    void insertSections(const std::vector<std::size_t>& sections);
    void deleteSections(const std::vector<std::size_t>& sections);
    void reloadSections(const std::vector<std::size_t>& sections);
    void moveSection(std::size_t section, std::size_t toSection);
    void insertItemsAtIndexPaths(const std::vector<IndexPath>& indexPaths);
    void deleteItemsAtIndexPaths(const std::vector<IndexPath>& indexPaths);
    void reloadItemsAtIndexPaths(const std::vector<IndexPath>& indexPaths);
    void moveItemAtIndexPath(const IndexPath& indexPath, const IndexPath& newIndexPath);

    // --- selection
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool on) { allowsSelection_ = on; }
    bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
    void setAllowsMultipleSelection(bool on) { allowsMultipleSelection_ = on; }
    std::vector<IndexPath> indexPathsForSelectedItems() const;
    // Programmatic: the delegate is not told.
    void selectItemAtIndexPath(const std::optional<IndexPath>& indexPath, bool animated,
                               CollectionViewScrollPosition position);
    void deselectItemAtIndexPath(const IndexPath& indexPath, bool animated);

    std::string typeName() const override { return "CollectionView"; }

protected:
    void layoutSubviews() override;
    void didMoveToWindow() override;

private:
    using SupplementaryKey = std::pair<std::string, IndexPath>;
    void ensureLoaded();
    void reloadNow();
    void prepareLayoutIfNeeded();
    void tile();
    void recycleCell(const IndexPath& ip, const std::shared_ptr<CollectionViewCell>& cell);
    void recycleSupplementary(const std::shared_ptr<CollectionReusableView>& view);
    void recordUpdate(const std::function<void()>& change);
    void applyUpdates(Completion completion);
    void handleTap(GestureRecognizer& recognizer);
    std::shared_ptr<CollectionReusableView> dequeue(const std::string& poolKey, const std::string& id);

    std::shared_ptr<CollectionViewLayout> layout_;
    std::weak_ptr<CollectionViewDataSource> dataSource_;
    std::weak_ptr<CollectionViewDelegate> delegate_;
    std::shared_ptr<View> backgroundView_;
    std::map<std::string, CellBuilder> cellBuilders_;
    std::map<std::string, ViewBuilder> viewBuilders_;  // by kind + "\n" + identifier
    std::map<std::string, std::vector<std::shared_ptr<CollectionReusableView>>> reusable_;

    bool needsReload_ = true;
    bool reloading_ = false;
    bool tiling_ = false;
    std::vector<std::size_t> counts_;
    std::map<IndexPath, std::shared_ptr<CollectionViewCell>> visible_;
    std::map<SupplementaryKey, std::shared_ptr<CollectionReusableView>> supplementaries_;
    std::set<IndexPath> selected_;
    bool allowsSelection_ = true;
    bool allowsMultipleSelection_ = false;
    std::shared_ptr<TapGestureRecognizer> tap_;

    int updateDepth_ = 0;
    ListUpdates pending_;
    std::set<IndexPath> appearing_;
    bool animatingUpdate_ = false;
};

}  // namespace platform::ui

CARDSERVICES_API_END
