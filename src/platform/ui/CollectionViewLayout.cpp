#include "platform/ui/CollectionViewLayout.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/CollectionView.h"

namespace platform::ui {

namespace {
double sanitize(double v) { return std::isnan(v) || v < 0 ? 0 : v; }
}  // namespace

bool CollectionViewLayout::shouldInvalidateLayoutForBoundsChange(const Rect& newBounds) const {
    return !(preparedSize_ == newBounds.size);
}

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
    sections_.clear();
    contentSize_ = {};
    auto cv = collectionView();
    if (!cv) return;
    auto flow = std::dynamic_pointer_cast<CollectionViewDelegateFlowLayout>(cv->delegate());
    const bool vertical = direction_ == CollectionViewScrollDirection::Vertical;
    Size b = cv->bounds().size;
    EdgeInsets ci = cv->adjustedContentInset();
    const double crossExtent = std::max(0.0, vertical ? b.width - ci.left - ci.right : b.height - ci.top - ci.bottom);
    // Maps (main, cross, mainLength, crossLength) to a rectangle.
    auto rect = [vertical](double main, double cross, double mainLen, double crossLen) {
        return vertical ? Rect(cross, main, crossLen, mainLen) : Rect(main, cross, mainLen, crossLen);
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
        if (headerLen > 0) {
            CollectionViewLayoutAttributes a;
            a.indexPath = {s, 0};
            a.category = CollectionElementCategory::SupplementaryView;
            a.elementKind = kCollectionElementKindSectionHeader;
            a.frame = rect(pos, 0, headerLen, crossExtent);
            sec.header = a;
            pos += headerLen;
        }
        double mainStart = vertical ? in.top : in.left, mainEnd = vertical ? in.bottom : in.right;
        double crossStart = vertical ? in.left : in.top, crossEnd = vertical ? in.right : in.bottom;
        double avail = std::max(0.0, crossExtent - crossStart - crossEnd);
        pos += mainStart;
        const std::size_t count = cv->numberOfItemsInSection(s);
        sec.items.resize(count);
        std::vector<std::size_t> line;
        double lineCross = 0;
        bool firstLine = true;
        auto closeLine = [&] {
            if (line.empty()) return;
            if (!firstLine) pos += lineSp;
            firstLine = false;
            double thickness = 0;
            for (auto i : line) {
                Size sz = sec.items[i].frame.size;
                thickness = std::max(thickness, vertical ? sz.height : sz.width);
            }
            double cross = crossStart;
            for (auto i : line) {
                Size sz = sec.items[i].frame.size;
                double mainLen = vertical ? sz.height : sz.width, crossLen = vertical ? sz.width : sz.height;
                sec.items[i].frame = rect(pos + (thickness - mainLen) / 2, cross, mainLen, crossLen);
                cross += crossLen + itemSp;
            }
            pos += thickness;
            line.clear();
            lineCross = 0;
        };
        for (std::size_t i = 0; i < count; ++i) {
            IndexPath ip{s, i};
            Size sz = itemSize_;
            if (flow)
                if (auto v = flow->sizeForItemAtIndexPath(*cv, *this, ip)) sz = *v;
            sz = {sanitize(sz.width), sanitize(sz.height)};
            auto& a = sec.items[i];
            a.indexPath = ip;
            a.frame = Rect({0, 0}, sz);
            double crossLen = vertical ? sz.width : sz.height;
            if (!line.empty() && lineCross + itemSp + crossLen > avail + 1e-9) closeLine();
            lineCross += (line.empty() ? 0 : itemSp) + crossLen;
            line.push_back(i);
        }
        closeLine();
        pos += mainEnd;
        double footerLen = sanitize(vertical ? fs.height : fs.width);
        if (footerLen > 0) {
            CollectionViewLayoutAttributes a;
            a.indexPath = {s, 0};
            a.category = CollectionElementCategory::SupplementaryView;
            a.elementKind = kCollectionElementKindSectionFooter;
            a.frame = rect(pos, 0, footerLen, crossExtent);
            sec.footer = a;
            pos += footerLen;
        }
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
    if (ip.section >= sections_.size() || ip.row >= sections_[ip.section].items.size()) return std::nullopt;
    return sections_[ip.section].items[ip.row];
}

std::optional<CollectionViewLayoutAttributes> CollectionViewFlowLayout::layoutAttributesForSupplementaryViewOfKind(
    const std::string& kind, const IndexPath& ip) const {
    if (ip.section >= sections_.size()) return std::nullopt;
    if (kind == kCollectionElementKindSectionHeader) return sections_[ip.section].header;
    if (kind == kCollectionElementKindSectionFooter) return sections_[ip.section].footer;
    return std::nullopt;
}

}  // namespace platform::ui
