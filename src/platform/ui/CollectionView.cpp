/*
 * Shows the part of a data source's items that is on screen, placed by a layout object. Data flows
 * from the data source into cached counts, from there through the layout into attributes, and
 * tile() turns the attributes into cells and supplementary views, recycling those that have left
 * the visible area into pools by key. Counts must be loaded before the layout is prepared, and the
 * layout prepared before tiling; the entry points see to this themselves. Batch updates compare
 * the cached counts with fresh ones, carry cells and selection over to their new index paths, then
 * tile inside an animation. Flags for reloading and tiling keep callbacks from re-entering this
 * work.
 */
#include "platform/ui/CollectionView.h"

#include <algorithm>

#include "platform/core/AssertionHandler.h"
#include "platform/core/ErrorReporter.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Control.h"
#include "platform/ui/detail/VisibleCells.h"

namespace platform::ui {

// --- cell

const std::shared_ptr<View>& CollectionViewCell::contentView() {
    // Made on first use, so a cell whose content view nobody asks for has none until its first
    // layout.
    if (!contentView_) {
        contentView_ = View::make(Rect(Point{0, 0}, bounds().size));
        addSubview(contentView_);
    }
    return contentView_;
}

void CollectionViewCell::setBackgroundView(std::shared_ptr<View> view) {
    if (backgroundView_) backgroundView_->removeFromSuperview();
    backgroundView_ = std::move(view);
    if (backgroundView_) insertSubview(backgroundView_, 0);
    setNeedsLayout();
}

void CollectionViewCell::setSelectedBackgroundView(std::shared_ptr<View> view) {
    if (selectedBackgroundView_) selectedBackgroundView_->removeFromSuperview();
    selectedBackgroundView_ = std::move(view);
    // The call to contentView() creates the content view if need be, so there is something to
    // insert below. The look is then updated at once, because a new view would otherwise show on
    // an unselected cell.
    if (selectedBackgroundView_) insertSubviewBelow(selectedBackgroundView_, contentView().get());
    updateSelectionLook();
    setNeedsLayout();
}

void CollectionViewCell::setSelected(bool selected) {
    selected_ = selected;
    updateSelectionLook();
}

void CollectionViewCell::setHighlighted(bool highlighted) {
    highlighted_ = highlighted;
    updateSelectionLook();
}

// Clears the look left by the previous item. tile() sets the selection again for the new index
// path after the data source has returned the cell.
void CollectionViewCell::prepareForReuse() {
    setSelected(false);
    setHighlighted(false);
}

void CollectionViewCell::updateSelectionLook() {
    if (selectedBackgroundView_) selectedBackgroundView_->setHidden(!(selected_ || highlighted_));
}

void CollectionViewCell::layoutSubviews() {
    Rect b(Point{0, 0}, bounds().size);
    contentView()->setFrame(b);
    if (backgroundView_) backgroundView_->setFrame(b);
    if (selectedBackgroundView_) selectedBackgroundView_->setFrame(b);
}

// --- collection view

std::shared_ptr<CollectionView> CollectionView::make(const Rect& frame, std::shared_ptr<CollectionViewLayout> layout) {
    // The layout is attached after construction because setCollectionViewLayout uses
    // shared_from_this, which needs a shared_ptr that already owns the object.
    auto cv = std::make_shared<CollectionView>(frame, nullptr);
    cv->setCollectionViewLayout(std::move(layout));
    return cv;
}

// Stores the layout without linking it back to this view; prepareLayoutIfNeeded makes that link
// when it finds it missing.
CollectionView::CollectionView(const Rect& frame, std::shared_ptr<CollectionViewLayout> layout)
    : ScrollView(frame), layout_(std::move(layout)) {}

CollectionView::~CollectionView() = default;

void CollectionView::setCollectionViewLayout(std::shared_ptr<CollectionViewLayout> layout) {
    // The old layout must lose its link first, or it would go on pointing at a view that no longer
    // uses it.
    if (layout_) layout_->collectionView_.reset();
    layout_ = std::move(layout);
    if (layout_) {
        layout_->collectionView_ = std::static_pointer_cast<CollectionView>(shared_from_this());
        layout_->valid_ = false;
    }
    setNeedsLayout();
}

void CollectionView::setDataSource(std::weak_ptr<CollectionViewDataSource> dataSource) {
    dataSource_ = std::move(dataSource);
    // Only marks the data as stale. The new source is first asked for counts when something needs
    // them, through ensureLoaded.
    needsReload_ = true;
    setNeedsLayout();
}

void CollectionView::setDelegate(std::weak_ptr<CollectionViewDelegate> delegate) {
    delegate_ = delegate;
    // The base class keeps its own delegate under its own type, so both are set together. The cast
    // needs a live object; an empty or expired delegate clears the base's one too.
    if (auto d = delegate.lock())
        ScrollView::setDelegate(std::static_pointer_cast<ScrollViewDelegate>(d));
    else
        ScrollView::setDelegate(std::weak_ptr<ScrollViewDelegate>());
    if (layout_) layout_->invalidateLayout();
}

void CollectionView::setBackgroundView(std::shared_ptr<View> view) {
    if (backgroundView_) backgroundView_->removeFromSuperview();
    backgroundView_ = std::move(view);
    if (backgroundView_) insertSubview(backgroundView_, 0);
    setNeedsLayout();
}

void CollectionView::didMoveToWindow() {
    ScrollView::didMoveToWindow();
    // The recogniser is added once, on the first move into a window, and kept when the view moves
    // out and back.
    if (!window() || tap_) return;
    // Captured weakly because the view holds the recogniser through tap_; a strong capture would
    // make a cycle and keep both alive.
    std::weak_ptr<CollectionView> weak = std::static_pointer_cast<CollectionView>(shared_from_this());
    tap_ = TapGestureRecognizer::make([weak](GestureRecognizer& r) {
        if (auto c = weak.lock()) c->handleTap(r);
    });
    tap_->setCancelsTouchesInView(false);
    addGestureRecognizer(tap_);
}

// --- registration and reuse

void CollectionView::registerCell(const std::string& id, CellBuilder builder) {
    if (builder)
        cellBuilders_[id] = std::move(builder);
    else
        cellBuilders_.erase(id);
}

void CollectionView::registerSupplementaryView(const std::string& kind, const std::string& id, ViewBuilder builder) {
    // The newline separates kind from identifier so that pairs such as "a" with "bc" and "ab" with
    // "c" get different keys. The same key names the builder and the reuse pool.
    std::string key = kind + "\n" + id;
    if (builder)
        viewBuilders_[key] = std::move(builder);
    else
        viewBuilders_.erase(key);
}

std::shared_ptr<CollectionReusableView> CollectionView::dequeue(const std::string& poolKey, const std::string& id) {
    auto pool = reusable_.find(poolKey);
    if (pool == reusable_.end() || pool->second.empty()) return nullptr;
    auto v = pool->second.back();
    pool->second.pop_back();
    // The identifier is set before prepareForReuse so that an override can already read it.
    v->reuseIdentifier_ = id;
    v->prepareForReuse();
    return v;
}

std::shared_ptr<CollectionViewCell> CollectionView::dequeueReusableCell(const std::string& id, const IndexPath&) {
    // A pooled cell is preferred and the builder runs when the pool has none. The index path isn't
    // used, since cells are pooled by identifier alone.
    if (auto v = std::dynamic_pointer_cast<CollectionViewCell>(dequeue("cell\n" + id, id))) return v;
    auto b = cellBuilders_.find(id);
    if (b == cellBuilders_.end()) {
        PLATFORM_ASSERT_FAILURE("could not dequeue a cell with identifier %s: no builder is registered for it",
                                id.c_str());
        return nullptr;
    }
    auto cell = b->second(id);
    if (cell) {
        cell->reuseIdentifier_ = id;
        // The pool key marks a cell as built here. recycleCell pools cells that have one; a cell
        // the data source made by itself has an empty key and is just removed.
        cell->poolKey_ = "cell\n" + id;
    }
    return cell;
}

std::shared_ptr<CollectionReusableView> CollectionView::dequeueReusableSupplementaryView(const std::string& kind,
                                                                                         const std::string& id,
                                                                                         const IndexPath&) {
    std::string key = kind + "\n" + id;
    if (auto v = dequeue(key, id)) return v;
    auto b = viewBuilders_.find(key);
    if (b == viewBuilders_.end()) {
        PLATFORM_ASSERT_FAILURE("could not dequeue a view of kind %s with identifier %s: no builder is registered",
                                kind.c_str(), id.c_str());
        return nullptr;
    }
    auto v = b->second(id);
    if (v) {
        v->reuseIdentifier_ = id;
        v->poolKey_ = key;
    }
    return v;
}

void CollectionView::recycleCell(const IndexPath& ip, const std::shared_ptr<CollectionViewCell>& cell) {
    // The delegate hears of it while the cell is still a subview and still shows the old item.
    if (auto d = delegate()) d->didEndDisplayingCell(*this, *cell, ip);
    cell->removeFromSuperview();
    if (!cell->poolKey_.empty()) reusable_[cell->poolKey_].push_back(cell);
}

void CollectionView::recycleSupplementary(const std::shared_ptr<CollectionReusableView>& view) {
    view->removeFromSuperview();
    if (!view->poolKey_.empty()) reusable_[view->poolKey_].push_back(view);
}

// --- data

void CollectionView::ensureLoaded() {
    // The reloading_ test stops a data source that asks for counts while they are being read from
    // starting a second reload inside the first.
    if (needsReload_ && !reloading_) reloadNow();
}

void CollectionView::reloadData() {
    needsReload_ = true;
    reloadNow();
}

void CollectionView::reloadNow() {
    // Delegate and data source calls may drop the last outside reference to the view; this one
    // keeps it alive until the reload ends.
    auto hold = shared_from_this();
    reloading_ = true;
    needsReload_ = false;
    detail::recycleAllVisible(visible_, [&](const IndexPath& ip, const auto& cell) { recycleCell(ip, cell); });
    // The map is emptied before its views are recycled, working from a copy, so it holds no views
    // that have already gone to the pools.
    auto views = supplementaries_;
    supplementaries_.clear();
    for (auto& [key, v] : views) recycleSupplementary(v);
    // Old index paths may name other items in the new data, so a reload drops the selection.
    selected_.clear();
    counts_.clear();
    if (auto ds = dataSource()) {
        // A data source that gives no section count has one section.
        std::size_t n = ds->numberOfSectionsInCollectionView(*this).value_or(1);
        for (std::size_t s = 0; s < n; ++s) counts_.push_back(ds->numberOfItemsInSection(*this, s));
    }
    if (layout_) layout_->valid_ = false;
    reloading_ = false;
    setNeedsLayout();
}

std::size_t CollectionView::numberOfSections() {
    ensureLoaded();
    return counts_.size();
}

std::size_t CollectionView::numberOfItemsInSection(std::size_t section) {
    ensureLoaded();
    return section < counts_.size() ? counts_[section] : 0;
}

// --- layout and tiling

void CollectionView::prepareLayoutIfNeeded() {
    ensureLoaded();
    if (!layout_) return;
    // Covers a layout passed to the constructor, which could not be linked there.
    if (layout_->collectionView_.expired())
        layout_->collectionView_ = std::static_pointer_cast<CollectionView>(shared_from_this());
    if (layout_->valid_ && layout_->shouldInvalidateLayoutForBoundsChange(bounds())) layout_->valid_ = false;
    if (layout_->valid_) return;
    // Marked valid before prepareLayout runs, so that a layout calling back into this view doesn't
    // prepare itself again without end. An invalidation made during preparation also survives,
    // since nothing sets the flag afterwards.
    layout_->valid_ = true;
    layout_->preparedSize_ = bounds().size;
    layout_->prepareLayout();
    setContentSize(layout_->collectionViewContentSize());
}

void CollectionView::layoutSubviews() {
    ScrollView::layoutSubviews();
    tile();
}

void CollectionView::tile() {
    // Setting frames, changing the content size or calling the data source can lead back here. A
    // nested call returns and leaves the work to the outer pass, and during a reload the counts
    // are incomplete.
    if (reloading_ || tiling_) return;
    tiling_ = true;
    auto hold = shared_from_this();
    prepareLayoutIfNeeded();
    Rect vis = bounds();
    if (backgroundView_) backgroundView_->setFrame(vis);
    // Cells only where the collection shows.
    vis = detail::onScreenBounds(*this);
    std::vector<CollectionViewLayoutAttributes> attrs;
    // With nothing on screen the list stays empty, so the steps below recycle every visible cell
    // and view.
    if (layout_ && !isNull(vis)) attrs = layout_->layoutAttributesForElementsInRect(vis);
    // Both maps point into attrs, which must stay unchanged until the end of the pass. If the
    // layout names an element twice, the later attributes win.
    std::map<IndexPath, const CollectionViewLayoutAttributes*> cells;
    std::map<SupplementaryKey, const CollectionViewLayoutAttributes*> views;
    for (auto& a : attrs) {
        if (a.category == CollectionElementCategory::Cell) {
            // A layout may still describe items past the loaded counts; they are dropped so that
            // the data source isn't asked for items it doesn't have.
            if (a.indexPath.section < counts_.size() && a.indexPath.row < counts_[a.indexPath.section])
                cells[a.indexPath] = &a;
        } else {
            views[{a.elementKind, a.indexPath}] = &a;
        }
    }
    // Recycling comes before new cells are requested, so a cell scrolled off in this pass can be
    // dequeued again in the same pass.
    detail::recycleUnwantedVisible(
        visible_, [&](const IndexPath& ip) { return cells.count(ip) > 0; },
        [&](const IndexPath& ip, const auto& cell) { recycleCell(ip, cell); });
    for (auto it = supplementaries_.begin(); it != supplementaries_.end();) {
        if (views.count(it->first)) {
            ++it;
            continue;
        }
        // The local copy keeps the view alive after its map entry is erased.
        auto v = it->second;
        it = supplementaries_.erase(it);
        recycleSupplementary(v);
    }
    auto ds = dataSource();
    // With the background at index 0, cells go in from index 1 and stay above it. They still land
    // below supplementary views, which are added at the top.
    std::size_t base = backgroundView_ && backgroundView_->superview().get() == this ? 1 : 0;
    auto apply = [](View& v, const CollectionViewLayoutAttributes& a) {
        v.setFrame(a.frame);
        v.setHidden(a.hidden);
    };
    for (auto& [ip, a] : cells) {
        auto found = visible_.find(ip);
        if (found != visible_.end()) {
            apply(*found->second, *a);
            // Cells that came in with the running update keep the alpha set for their fade;
            // existing cells take the layout's value.
            if (!animatingUpdate_ || !appearing_.count(ip)) found->second->setAlpha(a->alpha);
            continue;
        }
        if (!ds) break;
        auto cell = ds->cellForItemAtIndexPath(*this, ip);
        if (!cell) {
            PLATFORM_ASSERT_FAILURE("the data source gave no cell for item %zu of section %zu", ip.row, ip.section);
            // An empty cell fills the gap so that the pass can go on. It has no pool key and so
            // isn't reused.
            cell = std::make_shared<CollectionViewCell>();
        }
        detail::forgetVisibleCell(visible_, cell);
        bool fadeIn = animatingUpdate_ && appearing_.count(ip);
        const auto& attributes = *a;
        // Position and starting alpha are set without animation, or a reused cell would slide in
        // from its old place during an animated update. The alpha change after insertion is what
        // animates, from 0 to the layout's value.
        Animation::performWithoutAnimation([&] {
            apply(*cell, attributes);
            cell->setAlpha(fadeIn ? 0 : attributes.alpha);
        });
        cell->setSelected(selected_.count(ip) > 0);
        insertSubview(cell, base);
        if (fadeIn) cell->setAlpha(a->alpha);
        visible_[ip] = cell;
        // Called once the cell is inserted and recorded, so a delegate that looks it up by index
        // path finds it.
        if (auto d = delegate()) d->willDisplayCell(*this, *cell, ip);
    }
    for (auto& [key, a] : views) {
        auto found = supplementaries_.find(key);
        if (found != supplementaries_.end()) {
            apply(*found->second, *a);
            continue;
        }
        if (!ds) break;
        auto v = ds->viewForSupplementaryElementOfKind(*this, key.first, key.second);
        // Unlike a missing cell, a missing supplementary view is accepted. It isn't recorded, so
        // the data source is asked again in the next pass.
        if (!v) continue;
        const auto& attributes = *a;
        Animation::performWithoutAnimation([&] { apply(*v, attributes); });
        addSubview(v);
        supplementaries_[key] = v;
    }
    tiling_ = false;
}

std::vector<std::shared_ptr<CollectionViewCell>> CollectionView::visibleCells() {
    // Tiling first makes the answer match the current offset and data without waiting for the next
    // layout pass. The other lookups that call tile() rely on the same.
    tile();
    return detail::visibleCellList(visible_);
}

std::vector<IndexPath> CollectionView::indexPathsForVisibleItems() {
    tile();
    return detail::visibleIndexPaths(visible_);
}

std::shared_ptr<CollectionViewCell> CollectionView::cellForItemAtIndexPath(const IndexPath& ip) {
    tile();
    return detail::visibleCellAt(visible_, ip);
}

std::optional<IndexPath> CollectionView::indexPathForCell(const CollectionViewCell& cell) {
    return detail::indexPathOfVisibleCell(visible_, cell);
}

std::optional<IndexPath> CollectionView::indexPathForItemAtPoint(Point p) {
    prepareLayoutIfNeeded();
    if (!layout_) return std::nullopt;
    // Asks the layout for a 1 by 1 area around the point, for (10, 20) the rectangle from (9.5,
    // 19.5), then tests the exact frame. Since it uses attributes and not cells, it also finds
    // items that have no cell yet.
    for (auto& a : layout_->layoutAttributesForElementsInRect(Rect(p.x - 0.5, p.y - 0.5, 1, 1)))
        if (a.category == CollectionElementCategory::Cell && contains(a.frame, p)) return a.indexPath;
    return std::nullopt;
}

std::shared_ptr<CollectionReusableView> CollectionView::supplementaryViewForElementKind(const std::string& kind,
                                                                                        const IndexPath& ip) {
    tile();
    auto it = supplementaries_.find({kind, ip});
    return it == supplementaries_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<CollectionReusableView>> CollectionView::visibleSupplementaryViewsOfKind(
    const std::string& kind) {
    tile();
    std::vector<std::shared_ptr<CollectionReusableView>> out;
    for (auto& [key, v] : supplementaries_)
        if (key.first == kind) out.push_back(v);
    return out;
}

std::optional<CollectionViewLayoutAttributes> CollectionView::layoutAttributesForItemAtIndexPath(const IndexPath& ip) {
    prepareLayoutIfNeeded();
    if (!layout_) return std::nullopt;
    return layout_->layoutAttributesForItemAtIndexPath(ip);
}

void CollectionView::scrollToItemAtIndexPath(const IndexPath& ip, CollectionViewScrollPosition position,
                                             bool animated) {
    auto a = layoutAttributesForItemAtIndexPath(ip);
    if (!PLATFORM_ASSERT(a.has_value(), "attempt to scroll to an invalid index path: item %zu of section %zu", ip.row,
                         ip.section))
        return;
    Rect r = a->frame;
    Size b = bounds().size;
    EdgeInsets in = adjustedContentInset();
    Point off = contentOffset();
    switch (position) {
        case CollectionViewScrollPosition::None:
            scrollRectToVisible(r, animated);
            return;
        case CollectionViewScrollPosition::Top:
            off.y = minY(r) - in.top;
            break;
        case CollectionViewScrollPosition::CenteredVertically:
            // Centres the item in the area left between the insets. With an item centre of 1050,
            // height 600 and insets of 64 and 36, the offset is 1050 - 250 - 64 = 736; the free
            // area then runs from 800 to 1300, with 1050 in its middle.
            off.y = midY(r) - (b.height - in.top - in.bottom) / 2 - in.top;
            break;
        case CollectionViewScrollPosition::Bottom:
            off.y = maxY(r) - b.height + in.bottom;
            break;
        case CollectionViewScrollPosition::Left:
            off.x = minX(r) - in.left;
            break;
        case CollectionViewScrollPosition::CenteredHorizontally:
            off.x = midX(r) - (b.width - in.left - in.right) / 2 - in.left;
            break;
        case CollectionViewScrollPosition::Right:
            off.x = maxX(r) - b.width + in.right;
            break;
    }
    // Items near either end can't reach the requested position without scrolling past the content,
    // so the offset stops at the limits.
    Point lo = minimumContentOffset(), hi = maximumContentOffset();
    setContentOffset({std::clamp(off.x, lo.x, hi.x), std::clamp(off.y, lo.y, hi.y)}, animated);
}

// --- batch updates

void CollectionView::performBatchUpdates(const std::function<void()>& updates, Completion completion) {
    // The counts must be loaded before the block changes the data, because applyUpdates compares
    // them with the counts read afterwards.
    ensureLoaded();
    if (updateDepth_++ == 0) pending_.clear();
    if (updates) updates();
    // A nested batch adds its changes to the outer one, and the outermost call applies them
    // together. The inner completion is queued right away and doesn't wait for the outer
    // animation.
    if (--updateDepth_ > 0) {
        if (completion) platform::Queue::main()->async([completion] { completion(true); });
        return;
    }
    applyUpdates(std::move(completion));
}

void CollectionView::recordUpdate(const std::function<void()>& change) {
    // Inside a batch the change is just noted. Outside one it becomes a batch of its own, and the
    // data source is asked for new counts before the call returns, so its data must already have
    // changed.
    if (updateDepth_ > 0) {
        change();
        return;
    }
    performBatchUpdates(change);
}

void CollectionView::insertSections(const std::vector<std::size_t>& s) {
    recordUpdate([&] { pending_.insertedSections.insert(s.begin(), s.end()); });
}
void CollectionView::deleteSections(const std::vector<std::size_t>& s) {
    recordUpdate([&] { pending_.deletedSections.insert(s.begin(), s.end()); });
}
void CollectionView::reloadSections(const std::vector<std::size_t>& s) {
    recordUpdate([&] { pending_.reloadedSections.insert(s.begin(), s.end()); });
}
void CollectionView::moveSection(std::size_t from, std::size_t to) {
    recordUpdate([&] { pending_.movedSections.emplace_back(from, to); });
}
void CollectionView::insertItemsAtIndexPaths(const std::vector<IndexPath>& ips) {
    recordUpdate([&] { pending_.insertedItems.insert(ips.begin(), ips.end()); });
}
void CollectionView::deleteItemsAtIndexPaths(const std::vector<IndexPath>& ips) {
    recordUpdate([&] { pending_.deletedItems.insert(ips.begin(), ips.end()); });
}
void CollectionView::reloadItemsAtIndexPaths(const std::vector<IndexPath>& ips) {
    recordUpdate([&] { pending_.reloadedItems.insert(ips.begin(), ips.end()); });
}
void CollectionView::moveItemAtIndexPath(const IndexPath& from, const IndexPath& to) {
    recordUpdate([&] { pending_.movedItems.emplace_back(from, to); });
}

void CollectionView::applyUpdates(Completion completion) {
    auto hold = shared_from_this();
    // Works on its own copy, so changes recorded by callbacks from here on don't mix with this
    // batch.
    ListUpdates ups = pending_;
    pending_.clear();
    auto finish = [completion](bool finished) {
        if (completion) platform::Queue::main()->async([completion, finished] { completion(finished); });
    };
    std::vector<std::size_t> newCounts;
    if (auto ds = dataSource()) {
        std::size_t n = ds->numberOfSectionsInCollectionView(*this).value_or(1);
        for (std::size_t s = 0; s < n; ++s) newCounts.push_back(ds->numberOfItemsInSection(*this, s));
    }
    std::string why;
    auto m = mapListUpdates(counts_, newCounts, ups, &why);
    // The recorded changes don't explain the step from old to new counts. Everything is reloaded,
    // which also clears the selection, and the completion gets false.
    if (!m) {
        PLATFORM_ASSERT_FAILURE("%s", why.c_str());
        platform::reportError(__func__, __LINE__, why + "; the collection view reloads all of its items instead");
        reloadNow();
        tile();
        finish(false);
        return;
    }
    auto leaving = detail::remapVisible(visible_, *m);
    std::map<SupplementaryKey, std::shared_ptr<CollectionReusableView>> keptViews;
    std::vector<std::shared_ptr<CollectionReusableView>> leavingViews;
    for (auto& [key, v] : supplementaries_) {
        bool found = false;
        // A supplementary view follows its section and keeps its row. If section 0 is deleted, a
        // header of section 2 moves to section 1, whose source is 2. Views of reloaded or deleted
        // sections leave.
        for (std::size_t t = 0; t < newCounts.size() && !found; ++t)
            if (m->sectionSource[t] == key.second.section && !ups.reloadedSections.count(key.second.section)) {
                keptViews[{key.first, IndexPath{t, key.second.row}}] = v;
                found = true;
            }
        if (!found) leavingViews.push_back(v);
    }
    std::set<IndexPath> selection;
    for (auto& ip : selected_)
        if (auto to = m->newIndexPath(ip)) selection.insert(*to);
    appearing_.clear();
    for (std::size_t s = 0; s < newCounts.size(); ++s)
        m->forEachItemSource(s, newCounts[s], [&](std::size_t r, const std::optional<IndexPath>& from) {
            // Items without a source are new; tile() fades these in while the update animates.
            if (!from) appearing_.insert({s, r});
        });
    // The new state must be in place before the layout is prepared below, since a layout that asks
    // for counts has to see the new ones.
    counts_ = newCounts;
    supplementaries_ = std::move(keptViews);
    selected_ = std::move(selection);
    for (auto& v : leavingViews) recycleSupplementary(v);
    if (layout_) layout_->valid_ = false;
    prepareLayoutIfNeeded();
    Point off = contentOffset(), lo = minimumContentOffset(), hi = maximumContentOffset();
    // The content may have shrunk under the current offset. Without insets, a 600 point high view
    // at offset 1400 whose content drops to 1000 points moves back to 400.
    Point clamped{std::clamp(off.x, lo.x, hi.x), std::clamp(off.y, lo.y, hi.y)};
    if (!(clamped == off)) setContentOffset(clamped);
    // Off window nothing animates: leaving cells go to the pools first, so that tile() can reuse
    // them at once.
    if (!window()) {
        for (auto& [ip, cell] : leaving) recycleCell(ip, cell);
        tile();
        appearing_.clear();
        finish(true);
        return;
    }
    std::weak_ptr<CollectionView> weak = std::static_pointer_cast<CollectionView>(shared_from_this());
    // The fading cells stay the list's subviews until the animation ends;
    // the completion names them weakly, since their own layers hold it: a
    // list let go mid-animation takes its cells with it.
    std::vector<std::weak_ptr<CollectionViewCell>> fading;
    for (auto& entry : leaving) fading.push_back(entry.second);
    // The flag and appearing_ hold just for the animate call. The animations block takes locals by
    // reference and reads both, so it has to run before animate returns.
    animatingUpdate_ = true;
    Animation::animate(
        kUpdateAnimationDuration,
        [&] {
            for (auto& [ip, cell] : leaving) {
                // Reported as the fade starts. The completion therefore puts the cells into the
                // pool itself instead of calling recycleCell, which would report them a second
                // time.
                if (auto d = delegate()) d->didEndDisplayingCell(*this, *cell, ip);
                cell->setAlpha(0);
            }
            // Tiling inside the block makes the frame changes of remaining cells part of the
            // animation.
            tile();
        },
        [weak, fading = std::move(fading), completion](bool finished) {
            if (auto c = weak.lock()) {
                for (auto& faded : fading) {
                    auto cell = faded.lock();
                    if (!cell) continue;
                    cell->removeFromSuperview();
                    // The fade left the alpha at 0; it is restored so that the cell isn't
                    // invisible wherever it is used next.
                    Animation::performWithoutAnimation([view = cell] { view->setAlpha(1); });
                    if (!cell->poolKey_.empty()) c->reusable_[cell->poolKey_].push_back(cell);
                }
            }
            // Runs even if the view has gone in the meantime, so the caller still gets its answer.
            if (completion) completion(finished);
        });
    animatingUpdate_ = false;
    appearing_.clear();
}

// --- selection

std::vector<IndexPath> CollectionView::indexPathsForSelectedItems() const {
    return std::vector<IndexPath>(selected_.begin(), selected_.end());
}

void CollectionView::selectItemAtIndexPath(const std::optional<IndexPath>& ip, bool animated,
                                           CollectionViewScrollPosition position) {
    ensureLoaded();
    if (!ip) {
        // Loops over a copy because deselecting erases from selected_, which would invalidate the
        // iterator.
        for (auto& s : std::vector<IndexPath>(selected_.begin(), selected_.end())) deselectItemAtIndexPath(s, animated);
        return;
    }
    // Index paths outside the loaded data are ignored and leave the selection as it was.
    if (ip->section >= counts_.size() || ip->row >= counts_[ip->section]) return;
    if (!allowsMultipleSelection_)
        for (auto& s : std::vector<IndexPath>(selected_.begin(), selected_.end()))
            if (s != *ip) deselectItemAtIndexPath(s, animated);
    selected_.insert(*ip);
    // A selected item without a cell gets its look later, when tile() creates the cell. The
    // delegate isn't told from here; handleTap does that for taps.
    if (auto it = visible_.find(*ip); it != visible_.end()) it->second->setSelected(true);
    if (position != CollectionViewScrollPosition::None) scrollToItemAtIndexPath(*ip, position, animated);
}

void CollectionView::deselectItemAtIndexPath(const IndexPath& ip, bool) {
    selected_.erase(ip);
    if (auto it = visible_.find(ip); it != visible_.end()) it->second->setSelected(false);
}

void CollectionView::handleTap(GestureRecognizer& r) {
    if (r.state() != GestureRecognizer::Recognized || !allowsSelection_) return;
    auto hold = shared_from_this();
    Point p = r.locationInView(this);
    // Walks up from the touched view to this one. A control on the way, such as a button in a
    // cell, keeps the tap for itself and the selection doesn't change.
    for (auto v = hitTest(p, nullptr); v && v.get() != this; v = v->superview())
        if (dynamic_cast<Control*>(v.get())) return;
    auto ip = indexPathForItemAtPoint(p);
    if (!ip) return;
    auto d = delegate();
    if (allowsMultipleSelection_ && selected_.count(*ip)) {
        // Only an explicit false refuses; no answer counts as consent. The same holds for
        // selecting below.
        if (d && d->shouldDeselectItemAtIndexPath(*this, *ip) == std::optional<bool>(false)) return;
        deselectItemAtIndexPath(*ip, false);
        if (d) d->didDeselectItemAtIndexPath(*this, *ip);
        return;
    }
    // Asked before anything changes, so a refusal keeps the previous selection.
    if (d && d->shouldSelectItemAtIndexPath(*this, *ip) == std::optional<bool>(false)) return;
    // Previous items are deselected here because selectItemAtIndexPath would do it without telling
    // the delegate. With item 1 selected, a tap on item 4 reports the deselection of 1, then the
    // selection of 4. Tapping the selected item again reports another selection.
    if (!allowsMultipleSelection_)
        for (auto& prev : std::vector<IndexPath>(selected_.begin(), selected_.end())) {
            if (prev == *ip) continue;
            deselectItemAtIndexPath(prev, false);
            if (d) d->didDeselectItemAtIndexPath(*this, prev);
        }
    selectItemAtIndexPath(*ip, false, CollectionViewScrollPosition::None);
    if (d) d->didSelectItemAtIndexPath(*this, *ip);
}

}  // namespace platform::ui
