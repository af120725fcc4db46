/*
 * Computes where the items, headers and footers of a collection view go, and answers queries about
 * those positions. A property change only marks the layout invalid and asks the collection view
 * for a layout pass. prepareLayout then reads counts from the collection view and sizes from its
 * delegate, walks the sections with one running main-axis position, and has LineFlow break each
 * section's items into lines. The results stay in sections_ and contentSize_, which the const
 * lookups read without recomputing, so prepareLayout has to run before they can answer for current
 * data.
 */
#include "platform/ui/CollectionViewLayout.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/CollectionView.h"

namespace platform::ui {

namespace {
// NaN is tested explicitly because it compares false with everything: v < 0 alone would let it
// through, and it would then spread into every later position.
double sanitize(double v) { return std::isnan(v) || v < 0 ? 0 : v; }

// Maps (main, cross, mainLength, crossLength) to a rectangle.
Rect flowRect(bool vertical, double main, double cross, double mainLen, double crossLen) {
    // With main 40, cross 10, mainLen 50 and crossLen 100, vertical gives x 10, y 40, 100 wide and
    // 50 high; horizontal gives x 40, y 10, 50 wide and 100 high.
    return vertical ? Rect(cross, main, crossLen, mainLen) : Rect(main, cross, mainLen, crossLen);
}

// A section's supplement is always filed under row 0, even when the section has no items.
CollectionViewLayoutAttributes sectionSupplement(std::size_t section, const std::string& kind, const Rect& frame) {
    CollectionViewLayoutAttributes a;
    a.indexPath = {section, 0};
    a.category = CollectionElementCategory::SupplementaryView;
    a.elementKind = kind;
    a.frame = frame;
    return a;
}

// Packs a section's items into lines along the main axis: a line takes
// items while they fit in the available cross extent (always at least one),
// packed from crossStart at the item spacing and centred on the line's
// thickness. pos advances past each line closed.
class LineFlow {
public:
    // items and pos are held by reference: the vector must already have its final size, and the
    // caller sees pos move as lines close.
    LineFlow(bool vertical, double crossStart, double available, double lineSpacing, double itemSpacing,
             std::vector<CollectionViewLayoutAttributes>& items, double& pos)
        : vertical_(vertical),
          crossStart_(crossStart),
          available_(available),
          lineSpacing_(lineSpacing),
          itemSpacing_(itemSpacing),
          items_(items),
          pos_(pos) {}

    // Item i, whose frame holds its size.
    void add(std::size_t i) {
        const Size sz = items_[i].frame.size;
        const double crossLen = vertical_ ? sz.width : sz.height;
        // The spacing counts only between items. With 320 available, spacing 10 and items 100
        // wide, three reach exactly 320 and stay together; a fourth would need 430, so it starts a
        // new line. The small tolerance keeps rounding errors from breaking an exact fit, and the
        // empty check lets an item wider than the line have one to itself.
        if (!line_.empty() && lineCross_ + itemSpacing_ + crossLen > available_ + 1e-9) close();
        lineCross_ += (line_.empty() ? 0 : itemSpacing_) + crossLen;
        line_.push_back(i);
    }

    // Positions can be set only here, since centring needs the thickness of the whole line.
    // Closing with no open line changes nothing, so an empty section gains no height or spacing.
    void close() {
        if (line_.empty()) return;
        // Spacing is added before each line but the first, so none trails after the last one.
        if (!firstLine_) pos_ += lineSpacing_;
        firstLine_ = false;
        double thickness = 0;
        for (auto i : line_) {
            Size sz = items_[i].frame.size;
            thickness = std::max(thickness, vertical_ ? sz.height : sz.width);
        }
        double cross = crossStart_;
        for (auto i : line_) {
            Size sz = items_[i].frame.size;
            double mainLen = vertical_ ? sz.height : sz.width, crossLen = vertical_ ? sz.width : sz.height;
            // For a line at 50 that is 40 thick, an item of main length 20 starts at 50 + (40 -
            // 20) / 2 = 60.
            items_[i].frame = flowRect(vertical_, pos_ + (thickness - mainLen) / 2, cross, mainLen, crossLen);
            cross += crossLen + itemSpacing_;
        }
        pos_ += thickness;
        line_.clear();
        lineCross_ = 0;
    }

private:
    const bool vertical_;
    const double crossStart_, available_, lineSpacing_, itemSpacing_;
    std::vector<CollectionViewLayoutAttributes>& items_;
    double& pos_;
    std::vector<std::size_t> line_;
    // Cross extent of the open line, including the spacing between its items but none after the
    // last.
    double lineCross_ = 0;
    bool firstLine_ = true;
};

}  // namespace

bool CollectionViewLayout::shouldInvalidateLayoutForBoundsChange(const Rect& newBounds) const {
    // Only the size is compared, so scrolling, which moves just the bounds origin, does not ask
    // for a new layout.
    return !(preparedSize_ == newBounds.size);
}

// Computes nothing itself, so several property changes in a row do not each cost a full layout.
// Without a collection view only the flag changes.
void CollectionViewLayout::invalidateLayout() {
    valid_ = false;
    if (auto cv = collectionView()) cv->setNeedsLayout();
}

// --- flow layout

void CollectionViewFlowLayout::setScrollDirection(CollectionViewScrollDirection d) {
    direction_ = d;
    invalidateLayout();
}
void CollectionViewFlowLayout::setMinimumLineSpacing(double s) {
    lineSpacing_ = sanitize(s);
    invalidateLayout();
}
void CollectionViewFlowLayout::setMinimumInteritemSpacing(double s) {
    itemSpacing_ = sanitize(s);
    invalidateLayout();
}
void CollectionViewFlowLayout::setItemSize(Size s) {
    itemSize_ = {sanitize(s.width), sanitize(s.height)};
    invalidateLayout();
}
void CollectionViewFlowLayout::setSectionInset(const EdgeInsets& e) {
    // Stored as given: unlike sizes and spacings, insets may be negative.
    sectionInset_ = e;
    invalidateLayout();
}
void CollectionViewFlowLayout::setHeaderReferenceSize(Size s) {
    headerSize_ = {sanitize(s.width), sanitize(s.height)};
    invalidateLayout();
}
void CollectionViewFlowLayout::setFooterReferenceSize(Size s) {
    footerSize_ = {sanitize(s.width), sanitize(s.height)};
    invalidateLayout();
}

// Items flow along lines across the scroll direction ("cross" axis); lines
// stack along it ("main" axis). Within a line items are packed from the
// leading edge at the inter-item spacing and centred on the line's
// thickness; a line takes items while they fit in the width left by the
// section insets (always at least one).
void CollectionViewFlowLayout::prepareLayout() {
    // Cleared before the early return, so a layout without a collection view reports no elements
    // and an empty content size.
    sections_.clear();
    contentSize_ = {};
    auto cv = collectionView();
    if (!cv) return;
    // Null when the delegate is absent or does not implement the flow layout operations; the
    // layout's own properties then apply throughout.
    auto flow = std::dynamic_pointer_cast<CollectionViewDelegateFlowLayout>(cv->delegate());
    const bool vertical = direction_ == CollectionViewScrollDirection::Vertical;
    Size b = cv->bounds().size;
    EdgeInsets ci = cv->adjustedContentInset();
    const double crossExtent = std::max(0.0, vertical ? b.width - ci.left - ci.right : b.height - ci.top - ci.bottom);
    auto rect = [vertical](double main, double cross, double mainLen, double crossLen) {
        return flowRect(vertical, main, cross, mainLen, crossLen);
    };
    double pos = 0;
    const std::size_t n = cv->numberOfSections();
    sections_.resize(n);
    for (std::size_t s = 0; s < n; ++s) {
        Section& sec = sections_[s];
        double start = pos;
        EdgeInsets in = sectionInset_;
        if (flow)
            if (auto v = flow->insetForSectionAtIndex(*cv, *this, s)) in = *v;
        double lineSp = lineSpacing_, itemSp = itemSpacing_;
        if (flow) {
            if (auto v = flow->minimumLineSpacingForSectionAtIndex(*cv, *this, s)) lineSp = sanitize(*v);
            if (auto v = flow->minimumInteritemSpacingForSectionAtIndex(*cv, *this, s)) itemSp = sanitize(*v);
        }
        Size hs = headerSize_, fs = footerSize_;
        if (flow) {
            if (auto v = flow->referenceSizeForHeaderInSection(*cv, *this, s)) hs = *v;
            if (auto v = flow->referenceSizeForFooterInSection(*cv, *this, s)) fs = *v;
        }
        double headerLen = sanitize(vertical ? hs.height : hs.width);
        // A zero length leaves the header unset, so lookups return empty for it. Otherwise it
        // spans the full cross extent, because section insets apply to items only.
        if (headerLen > 0) {
            sec.header =
                sectionSupplement(s, kCollectionElementKindSectionHeader, rect(pos, 0, headerLen, crossExtent));
            pos += headerLen;
        }
        double mainStart = vertical ? in.top : in.left, mainEnd = vertical ? in.bottom : in.right;
        double crossStart = vertical ? in.left : in.top, crossEnd = vertical ? in.right : in.bottom;
        double avail = std::max(0.0, crossExtent - crossStart - crossEnd);
        pos += mainStart;
        const std::size_t count = cv->numberOfItemsInSection(s);
        // Sized before LineFlow takes its reference, and not resized afterwards.
        sec.items.resize(count);
        LineFlow lines(vertical, crossStart, avail, lineSp, itemSp, sec.items, pos);
        for (std::size_t i = 0; i < count; ++i) {
            IndexPath ip{s, i};
            Size sz = itemSize_;
            if (flow)
                if (auto v = flow->sizeForItemAtIndexPath(*cv, *this, ip)) sz = *v;
            sz = {sanitize(sz.width), sanitize(sz.height)};
            auto& a = sec.items[i];
            a.indexPath = ip;
            // The frame carries just the size for now; LineFlow reads it and fills in the origin
            // when the line closes.
            a.frame = Rect({0, 0}, sz);
            lines.add(i);
        }
        // The last line is still open after the loop. It must close before the end inset and
        // footer are added, because closing is what moves pos past it.
        lines.close();
        pos += mainEnd;
        double footerLen = sanitize(vertical ? fs.height : fs.width);
        if (footerLen > 0) {
            sec.footer =
                sectionSupplement(s, kCollectionElementKindSectionFooter, rect(pos, 0, footerLen, crossExtent));
            pos += footerLen;
        }
        // Covers header, insets, lines and footer. A header of 30, insets of 10 at both ends and
        // two lines of 50 spaced by 5 give 30 + 10 + 50 + 5 + 50 + 10 = 155.
        sec.bounds = rect(start, 0, pos - start, crossExtent);
    }
    contentSize_ = vertical ? Size{crossExtent, pos} : Size{pos, crossExtent};
}

std::vector<CollectionViewLayoutAttributes> CollectionViewFlowLayout::layoutAttributesForElementsInRect(
    const Rect& rect) const {
    std::vector<CollectionViewLayoutAttributes> out;
    auto meets = [&](const Rect& f) {
        // Zero-sized elements count when their origin lies inside.
        if (f.size.width <= 0 || f.size.height <= 0)
            return f.origin.x >= minX(rect) && f.origin.x <= maxX(rect) && f.origin.y >= minY(rect) &&
                   f.origin.y <= maxY(rect);
        return intersects(f, rect);
    };
    for (auto& sec : sections_) {
        // Rejecting a section by its bounds avoids testing each of its items.
        if (!meets(sec.bounds)) continue;
        if (sec.header && meets(sec.header->frame)) out.push_back(*sec.header);
        for (auto& a : sec.items)
            if (meets(a.frame)) out.push_back(a);
        if (sec.footer && meets(sec.footer->frame)) out.push_back(*sec.footer);
    }
    return out;
}

std::optional<CollectionViewLayoutAttributes> CollectionViewFlowLayout::layoutAttributesForItemAtIndexPath(
    const IndexPath& ip) const {
    // An index path beyond the prepared sections or items gives empty rather than reading out of
    // range.
    if (ip.section >= sections_.size() || ip.row >= sections_[ip.section].items.size()) return std::nullopt;
    return sections_[ip.section].items[ip.row];
}

// Only the section of the index path matters; the row is ignored. Empty also means a header or
// footer of zero length, or an unknown kind.
std::optional<CollectionViewLayoutAttributes> CollectionViewFlowLayout::layoutAttributesForSupplementaryViewOfKind(
    const std::string& kind, const IndexPath& ip) const {
    if (ip.section >= sections_.size()) return std::nullopt;
    if (kind == kCollectionElementKindSectionHeader) return sections_[ip.section].header;
    if (kind == kCollectionElementKindSectionFooter) return sections_[ip.section].footer;
    return std::nullopt;
}

}  // namespace platform::ui
