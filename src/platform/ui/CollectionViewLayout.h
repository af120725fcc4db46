// Layouts of a collection view: a layout object places every item and
// supplementary view (section headers and footers) of a collection view and
// tells it its content size. CollectionViewFlowLayout is the line-based
// layout: items flow along lines across the scroll direction, lines stack
// along it, each section with its insets, spacings and optional header and
// footer. Sizes and spacings come from the layout's properties or, per item
// and section, from a flow delegate (the collection view's delegate).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/IndexPath.h"
#include "platform/ui/Geometry.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class CollectionView;
using platform::IndexPath;

// The kinds of the flow layout's supplementary views.
inline const std::string kCollectionElementKindSectionHeader = "CollectionElementKindSectionHeader";
inline const std::string kCollectionElementKindSectionFooter = "CollectionElementKindSectionFooter";

enum class CollectionElementCategory { Cell, SupplementaryView };

struct CollectionViewLayoutAttributes {
    IndexPath indexPath;
    CollectionElementCategory category = CollectionElementCategory::Cell;
    std::string elementKind;  // supplementary views only
    Rect frame;
    double alpha = 1;
    bool hidden = false;
    int zIndex = 0;
};

class CollectionViewLayout {
public:
    virtual ~CollectionViewLayout() = default;
    // The collection view the layout serves (set when it is installed).
    std::shared_ptr<CollectionView> collectionView() const { return collectionView_.lock(); }

    // Computes the layout again when it was invalidated (called by the
    // collection view before it asks anything else).
    virtual void prepareLayout() {}
    virtual Size collectionViewContentSize() const = 0;
    virtual std::vector<CollectionViewLayoutAttributes> layoutAttributesForElementsInRect(const Rect& rect) const = 0;
    virtual std::optional<CollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(
        const IndexPath& indexPath) const = 0;
    virtual std::optional<CollectionViewLayoutAttributes> layoutAttributesForSupplementaryViewOfKind(
        const std::string& /*kind*/, const IndexPath& /*indexPath*/) const {
        return std::nullopt;
    }
    // Whether a change of the collection view's bounds to `newBounds` needs a
    // new layout; the default: when the size differs from the one the layout
    // was last prepared for.
    virtual bool shouldInvalidateLayoutForBoundsChange(const Rect& newBounds) const;
    // Marks the layout stale: the collection view prepares it again before
    // its next use.
    void invalidateLayout();
    bool isValid() const { return valid_; }

protected:
    // The bounds size of the last preparation.
    Size preparedSize() const { return preparedSize_; }

private:
    friend class CollectionView;
    std::weak_ptr<CollectionView> collectionView_;
    bool valid_ = false;
    Size preparedSize_{-1, -1};
};

enum class CollectionViewScrollDirection { Vertical, Horizontal };

class CollectionViewFlowLayout : public CollectionViewLayout {
public:
    CollectionViewScrollDirection scrollDirection() const { return direction_; }
    void setScrollDirection(CollectionViewScrollDirection d);
    double minimumLineSpacing() const { return lineSpacing_; }
    void setMinimumLineSpacing(double s);
    double minimumInteritemSpacing() const { return itemSpacing_; }
    void setMinimumInteritemSpacing(double s);
    Size itemSize() const { return itemSize_; }
    void setItemSize(Size s);
    EdgeInsets sectionInset() const { return sectionInset_; }
    void setSectionInset(const EdgeInsets& e);
    // Only the extent along the scroll direction counts: the height of a
    // header in a vertical layout, its width in a horizontal one.
    Size headerReferenceSize() const { return headerSize_; }
    void setHeaderReferenceSize(Size s);
    Size footerReferenceSize() const { return footerSize_; }
    void setFooterReferenceSize(Size s);

    void prepareLayout() override;
    Size collectionViewContentSize() const override { return contentSize_; }
    std::vector<CollectionViewLayoutAttributes> layoutAttributesForElementsInRect(const Rect& rect) const override;
    std::optional<CollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(
        const IndexPath& indexPath) const override;
    std::optional<CollectionViewLayoutAttributes> layoutAttributesForSupplementaryViewOfKind(
        const std::string& kind, const IndexPath& indexPath) const override;

private:
    struct Section {
        Rect bounds;  // everything of the section, header and footer included
        std::optional<CollectionViewLayoutAttributes> header, footer;
        std::vector<CollectionViewLayoutAttributes> items;
    };
    CollectionViewScrollDirection direction_ = CollectionViewScrollDirection::Vertical;
    double lineSpacing_ = 10;
    double itemSpacing_ = 10;
    Size itemSize_{50, 50};
    EdgeInsets sectionInset_;
    Size headerSize_;
    Size footerSize_;
    std::vector<Section> sections_;
    Size contentSize_;
};

}  // namespace platform::ui

CARDSERVICES_API_END
