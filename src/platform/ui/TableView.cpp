/*
 * Lays out a scrolling list of rows in sections, with cell views only for the part on screen and
 * pools that hand used cells out again. A reload reads the counts and heights from the data source
 * and delegate into sections_, recomputeGeometry turns them into positions, and tile, run on
 * layout, brings the cells, headers and footers in line with those positions. Heights may start as
 * estimates and become exact once their rows come into view. Batch changes are collected in
 * pending_ and applied together when the outermost batch ends, by mapping old rows to new ones.
 * The flags reloading_ and tiling_ keep callbacks from starting a reload or a tiling pass inside a
 * running one, so they see the state as it stands.
 */
#include "platform/ui/TableView.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/core/AssertionHandler.h"
#include "platform/core/ErrorReporter.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Control.h"
#include "platform/ui/detail/VisibleCells.h"

namespace platform::ui {

namespace {
// Heights are summed into row positions, so one NaN would spoil the position of all that follows,
// and a negative height would break the ascending order that rowsIn searches by. Both become 0.
double sanitize(double h) { return std::isnan(h) || h < 0 ? 0 : h; }
constexpr double kSeparatorThickness = 0.5;
}  // namespace

// --- cell

TableViewCell::TableViewCell(std::string reuseIdentifier, const Rect& frame)
    : View(frame), reuseIdentifier_(std::move(reuseIdentifier)) {}

// contentView_ doubles as the "already built" mark: the content view and the separator are made
// together or not at all. The other methods call this first because they place their views
// relative to contentView_ or use separator_ unchecked.
void TableViewCell::ensureParts() {
    if (contentView_) return;
    contentView_ = View::make(Rect({0, 0}, bounds().size));
    addSubview(contentView_);
    separator_ = View::make();
    separator_->setHidden(true);
    separator_->setUserInteractionEnabled(false);
    addSubview(separator_);
}

const std::shared_ptr<View>& TableViewCell::contentView() {
    ensureParts();
    return contentView_;
}

void TableViewCell::setBackgroundView(std::shared_ptr<View> view) {
    ensureParts();
    if (backgroundView_) backgroundView_->removeFromSuperview();
    backgroundView_ = std::move(view);
    // Index 0 is below the content view and below a selected background already there. A selected
    // background set later goes directly under the content view, so it still covers this one.
    if (backgroundView_) insertSubview(backgroundView_, 0);
    setNeedsLayout();
}

void TableViewCell::setSelectedBackgroundView(std::shared_ptr<View> view) {
    ensureParts();
    if (selectedBackgroundView_) selectedBackgroundView_->removeFromSuperview();
    selectedBackgroundView_ = std::move(view);
    // The view now comes from the caller, even when it is null. After a null, updateSelectionLook
    // makes a default grey view again as soon as the selection has to show.
    defaultSelectedBackground_ = false;
    if (selectedBackgroundView_) insertSubviewBelow(selectedBackgroundView_, contentView_.get());
    updateSelectionLook();
    setNeedsLayout();
}

void TableViewCell::setSelectionStyle(TableViewCellSelectionStyle style) {
    selectionStyle_ = style;
    updateSelectionLook();
}

void TableViewCell::setSelected(bool selected, bool) {
    selected_ = selected;
    updateSelectionLook();
}

void TableViewCell::setHighlighted(bool highlighted, bool) {
    highlighted_ = highlighted;
    updateSelectionLook();
}

void TableViewCell::setSeparatorInset(const EdgeInsets& insets) {
    separatorInset_ = insets;
    setNeedsLayout();
}

// The same cell object goes on to serve another row, so the old row's state must not leak into it.
// Afterwards applyCellLook sets the selection again from the table's own record.
void TableViewCell::prepareForReuse() {
    setSelected(false);
    setHighlighted(false);
}

// Selected and highlighted share one background, so ending a highlight leaves it showing while the
// cell is still selected. The default view is made only when first needed; after that it is just
// hidden and shown. With style None it stays hidden whatever the flags say.
void TableViewCell::updateSelectionLook() {
    ensureParts();
    bool show = (selected_ || highlighted_) && selectionStyle_ != TableViewCellSelectionStyle::None;
    if (show && !selectedBackgroundView_) {
        selectedBackgroundView_ = View::make(Rect({0, 0}, bounds().size));
        selectedBackgroundView_->setBackgroundColor(Color::white(0.85));
        defaultSelectedBackground_ = true;
        insertSubviewBelow(selectedBackgroundView_, contentView_.get());
    }
    if (selectedBackgroundView_) selectedBackgroundView_->setHidden(!show);
}

void TableViewCell::setSeparator(bool visible, const Color& color) {
    ensureParts();
    separator_->setHidden(!visible);
    separator_->setBackgroundColor(color);
}

void TableViewCell::layoutSubviews() {
    ensureParts();
    Rect b(Point{0, 0}, bounds().size);
    if (backgroundView_) backgroundView_->setFrame(b);
    if (selectedBackgroundView_) selectedBackgroundView_->setFrame(b);
    contentView_->setFrame(b);
    // A cell of 320 by 44 with a left inset of 15 and a right inset of 0 gets a line at x 15, y
    // 43.5, 305 wide and 0.5 high. The max keeps the width from going negative when the insets are
    // wider than the cell.
    separator_->setFrame(Rect(separatorInset_.left, b.size.height - kSeparatorThickness,
                              std::max(0.0, b.size.width - separatorInset_.left - separatorInset_.right),
                              kSeparatorThickness));
    // Subviews added to the cell since the last layout would otherwise cover the line.
    bringSubviewToFront(separator_.get());
}

// --- header and footer view

TableViewHeaderFooterView::TableViewHeaderFooterView(std::string reuseIdentifier)
    : View(Rect(0, 0, 320, 28)), reuseIdentifier_(std::move(reuseIdentifier)) {}

const std::shared_ptr<View>& TableViewHeaderFooterView::contentView() {
    if (!contentView_) {
        contentView_ = View::make(Rect(Point{0, 0}, bounds().size));
        addSubview(contentView_);
    }
    return contentView_;
}

// Goes through contentView() and not the field, so the first layout creates the content view if
// nobody has asked for it yet.
void TableViewHeaderFooterView::layoutSubviews() { contentView()->setFrame(Rect(Point{0, 0}, bounds().size)); }

// --- table

std::shared_ptr<TableView> TableView::make(const Rect& frame, TableViewStyle style) {
    return std::make_shared<TableView>(frame, style);
}

TableView::TableView(const Rect& frame, TableViewStyle style) : ScrollView(frame), style_(style) {
    setAlwaysBounceVertical(true);
}

TableView::~TableView() = default;

// Only marks the table as stale. The new source is first asked for its counts by the next layout
// or by the next query that calls ensureLoaded.
void TableView::setDataSource(std::weak_ptr<TableViewDataSource> dataSource) {
    dataSource_ = std::move(dataSource);
    needsReload_ = true;
    setNeedsLayout();
}

// The scroll view base keeps its own delegate pointer, so it is given the same object and scroll
// events reach it too. A pointer that has already expired clears the base's delegate. The heights
// come from the delegate, hence the reload.
void TableView::setDelegate(std::weak_ptr<TableViewDelegate> delegate) {
    delegate_ = delegate;
    if (auto d = delegate.lock())
        ScrollView::setDelegate(std::static_pointer_cast<ScrollViewDelegate>(d));
    else
        ScrollView::setDelegate(std::weak_ptr<ScrollViewDelegate>());
    needsReload_ = true;
    setNeedsLayout();
}

void TableView::didMoveToWindow() {
    ScrollView::didMoveToWindow();
    // tap_ also records that the recognizer is installed, so moving between windows does not add a
    // second one.
    if (!window() || tap_) return;
    // The constructor could not do this, since shared_from_this needs an existing owner. The
    // handler holds the table weakly because the table owns the recognizer, and a strong pointer
    // would keep both alive for ever.
    std::weak_ptr<TableView> weak = std::static_pointer_cast<TableView>(shared_from_this());
    tap_ = TapGestureRecognizer::make([weak](GestureRecognizer& r) {
        if (auto t = weak.lock()) t->handleTap(r);
    });
    tap_->setCancelsTouchesInView(false);
    addGestureRecognizer(tap_);
}

// --- heights

void TableView::setRowHeight(double h) {
    rowHeight_ = sanitize(h);
    needsReload_ = true;
    setNeedsLayout();
}

// A value above 0 lets a reload skip asking for exact row heights, which resolveVisibleHeights
// then asks for as rows come into view. With 0, rows are measured during the reload unless the
// delegate gives an estimate of its own.
void TableView::setEstimatedRowHeight(double h) {
    estimatedRowHeight_ = sanitize(h);
    needsReload_ = true;
    setNeedsLayout();
}

void TableView::setSectionHeaderHeight(double h) {
    sectionHeaderHeight_ = sanitize(h);
    needsReload_ = true;
    setNeedsLayout();
}

void TableView::setSectionFooterHeight(double h) {
    sectionFooterHeight_ = sanitize(h);
    needsReload_ = true;
    setNeedsLayout();
}

void TableView::setEstimatedSectionHeaderHeight(double h) {
    estimatedHeaderHeight_ = sanitize(h);
    needsReload_ = true;
    setNeedsLayout();
}

void TableView::setEstimatedSectionFooterHeight(double h) {
    estimatedFooterHeight_ = sanitize(h);
    needsReload_ = true;
    setNeedsLayout();
}

// The delegate's answer wins and rowHeight_ fills in when it gives none. An answer of 0 counts as
// an answer: the row gets no height, not the default one.
double TableView::exactRowHeight(const IndexPath& ip) {
    auto d = delegate();
    auto h = d ? d->heightForRowAtIndexPath(*this, ip) : std::nullopt;
    return sanitize(h.value_or(rowHeight_));
}

double TableView::exactHeaderHeight(std::size_t s) {
    auto d = delegate();
    auto h = d ? d->heightForHeaderInSection(*this, s) : std::nullopt;
    return sanitize(h.value_or(sectionHeaderHeight_));
}

double TableView::exactFooterHeight(std::size_t s) {
    auto d = delegate();
    auto h = d ? d->heightForFooterInSection(*this, s) : std::nullopt;
    return sanitize(h.value_or(sectionFooterHeight_));
}

// Header and footer are decided separately, so one may be an estimate while the other is exact.
// The exact flags tell resolveVisibleHeights which of them still need asking.
void TableView::measureSection(std::size_t s, Section& sec, bool exactOnly) {
    if (!exactOnly && estimatedHeaderHeight_ > 0) {
        sec.header = estimatedHeaderHeight_;
        sec.headerExact = false;
    } else {
        sec.header = exactHeaderHeight(s);
        sec.headerExact = true;
    }
    if (!exactOnly && estimatedFooterHeight_ > 0) {
        sec.footer = estimatedFooterHeight_;
        sec.footerExact = false;
    } else {
        sec.footer = exactFooterHeight(s);
        sec.footerExact = true;
    }
}

// --- accessory views

void TableView::setTableHeaderView(std::shared_ptr<View> view) {
    // The height is read from the view's frame by recomputeGeometry and pushes down all sections.
    // Resizing the view later moves the rows only at the next recomputation.
    if (tableHeaderView_) tableHeaderView_->removeFromSuperview();
    tableHeaderView_ = std::move(view);
    if (tableHeaderView_) addSubview(tableHeaderView_);
    recomputeGeometry();
    setNeedsLayout();
}

void TableView::setTableFooterView(std::shared_ptr<View> view) {
    if (tableFooterView_) tableFooterView_->removeFromSuperview();
    tableFooterView_ = std::move(view);
    if (tableFooterView_) addSubview(tableFooterView_);
    recomputeGeometry();
    setNeedsLayout();
}

void TableView::setBackgroundView(std::shared_ptr<View> view) {
    if (backgroundView_) backgroundView_->removeFromSuperview();
    backgroundView_ = std::move(view);
    if (backgroundView_) {
        insertSubview(backgroundView_, 0);
        backgroundView_->setFrame(bounds());
    }
    setNeedsLayout();
}

void TableView::setSeparatorStyle(TableViewCellSeparatorStyle style) {
    separatorStyle_ = style;
    // Only cells on screen need the change now; others get the current style from applyCellLook
    // when tile brings them in.
    for (auto& [ip, cell] : visible_) applyCellLook(*cell, ip);
}

void TableView::setSeparatorColor(const Color& color) {
    separatorColor_ = color;
    for (auto& [ip, cell] : visible_) applyCellLook(*cell, ip);
}

void TableView::applyCellLook(TableViewCell& cell, const IndexPath& ip) {
    cell.setSeparator(separatorStyle_ == TableViewCellSeparatorStyle::SingleLine, separatorColor_);
    // selected_ is the record and the cell's flag follows it. The comparison avoids calling
    // setSelected on cells that already agree.
    bool sel = selected_.count(ip) > 0;
    if (cell.isSelected() != sel) cell.setSelected(sel);
}

// --- registration and reuse

void TableView::registerCell(const std::string& id, CellBuilder builder) {
    // An empty builder removes the registration. Cells already in the pool stay there and can
    // still be dequeued.
    if (builder)
        cellBuilders_[id] = std::move(builder);
    else
        cellBuilders_.erase(id);
}

void TableView::registerHeaderFooterView(const std::string& id, HeaderFooterBuilder builder) {
    if (builder)
        headerFooterBuilders_[id] = std::move(builder);
    else
        headerFooterBuilders_.erase(id);
}

bool TableView::hasRegisteredCell(const std::string& id) const { return cellBuilders_.count(id) > 0; }

// Prefers a pooled cell, the one put back last, over building a new one. Returns null when the
// pool is empty and either no builder is registered or the builder gives nothing.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& id) {
    auto pool = reusableCells_.find(id);
    if (pool != reusableCells_.end() && !pool->second.empty()) {
        auto cell = pool->second.back();
        pool->second.pop_back();
        cell->prepareForReuse();
        return cell;
    }
    auto b = cellBuilders_.find(id);
    if (b == cellBuilders_.end()) return nullptr;
    auto cell = b->second(id);
    // Stamps the identifier on the new cell whatever the builder set, so that recycleCell later
    // files it in the pool that this method looks in.
    if (cell) cell->reuseIdentifier_ = id;
    return cell;
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& id, const IndexPath&) {
    // The index path plays no part in choosing the cell. The find comes before operator[] because
    // the latter would add an empty pool for an unknown identifier.
    if (!cellBuilders_.count(id) && (reusableCells_.find(id) == reusableCells_.end() || reusableCells_[id].empty())) {
        PLATFORM_ASSERT_FAILURE("unable to dequeue a cell with identifier %s: no builder is registered for it",
                                id.c_str());
        return nullptr;
    }
    return dequeueReusableCell(id);
}

std::shared_ptr<TableViewHeaderFooterView> TableView::dequeueReusableHeaderFooterView(const std::string& id) {
    auto pool = reusableHeaderFooters_.find(id);
    if (pool != reusableHeaderFooters_.end() && !pool->second.empty()) {
        auto v = pool->second.back();
        pool->second.pop_back();
        v->prepareForReuse();
        return v;
    }
    // Unlike a cell, a new header or footer view keeps the identifier its builder gave it, and
    // that one names the pool it returns to.
    auto b = headerFooterBuilders_.find(id);
    if (b == headerFooterBuilders_.end()) return nullptr;
    return b->second(id);
}

std::shared_ptr<TableViewCell> TableView::makePlaceholderCell() { return std::make_shared<TableViewCell>(); }

// --- data

void TableView::ensureLoaded() {
    // The reloading_ test stops endless recursion when the data source or delegate asks for counts
    // or rectangles while being read.
    if (needsReload_ && !reloading_) reloadNow();
}

void TableView::reloadData() {
    needsReload_ = true;
    reloadNow();
}

void TableView::reloadNow() {
    // Keeps the table alive to the end even if a callback drops the last outside reference to it.
    auto hold = shared_from_this();
    reloading_ = true;
    // Cleared before any callback runs, so a setter called from one of them marks the table stale
    // again and that mark survives this reload.
    needsReload_ = false;
    detail::recycleAllVisible(visible_, [&](const IndexPath& ip, const auto& cell) { recycleCell(ip, cell); });
    for (auto* group : {&headers_, &footers_}) {
        for (auto& [s, v] : *group) {
            v->removeFromSuperview();
            // Only header and footer views with an identifier can be reused; plain views are
            // simply let go.
            if (auto hf = std::dynamic_pointer_cast<TableViewHeaderFooterView>(v); hf && !hf->reuseIdentifier().empty())
                reusableHeaderFooters_[hf->reuseIdentifier()].push_back(hf);
        }
        group->clear();
    }
    selected_.clear();
    auto ds = dataSource();
    auto d = delegate();
    // A data source that does not answer has one section; without a data source the table has
    // none.
    std::size_t n = ds ? ds->numberOfSectionsInTableView(*this).value_or(1) : 0;
    // All sections exist, empty, before the first is read. A query made by a callback during the
    // loop therefore finds 0 rows in a section not reached yet.
    sections_.assign(n, Section{});
    for (std::size_t s = 0; s < n; ++s) {
        Section& sec = sections_[s];
        std::size_t rows = ds->numberOfRowsInSection(*this, s);
        sec.rows.resize(rows);
        sec.exact.resize(rows);
        measureSection(s, sec, false);
        for (std::size_t r = 0; r < rows; ++r) {
            IndexPath ip{s, r};
            auto e = d ? d->estimatedHeightForRowAtIndexPath(*this, ip) : std::nullopt;
            if (!e && estimatedRowHeight_ > 0) e = estimatedRowHeight_;
            // The delegate's estimate comes first, then the table-wide one. With no delegate
            // estimate and estimatedRowHeight_ at 50, the row stands at 50 and is marked inexact.
            // Only a row without either is measured here, which for long tables is the costly
            // case.
            if (e) {
                sec.rows[r] = sanitize(*e);
                sec.exact[r] = 0;
            } else {
                sec.rows[r] = exactRowHeight(ip);
                sec.exact[r] = 1;
            }
        }
    }
    recomputeGeometry();
    // Must follow recomputeGeometry, which sets the content size. If the table was scrolled to 400
    // and its shorter content now allows 100 at most, it moves to 100 and does not show emptiness
    // below the last row.
    Point off = contentOffset(), max = maximumContentOffset();
    if (off.y > max.y) setContentOffset({off.x, max.y});
    // Has to be reset before the next layout, because tile returns at once while it is set.
    reloading_ = false;
    setNeedsLayout();
}

std::size_t TableView::numberOfSections() {
    ensureLoaded();
    return sections_.size();
}

std::size_t TableView::numberOfRowsInSection(std::size_t section) {
    ensureLoaded();
    return section < sections_.size() ? sections_[section].rows.size() : 0;
}

std::vector<std::size_t> TableView::currentCounts() const {
    std::vector<std::size_t> c;
    for (auto& s : sections_) c.push_back(s.rows.size());
    return c;
}

// Stacks everything from the top down. With a table header of 50, a section header of 28, two rows
// of 44 and a footer of 10, the section's top is 50, its rows start at 78 and 122, and its height
// is 126, so the next section starts at 176. Must run after any change to a stored height, since
// lookups read only these positions.
void TableView::recomputeGeometry() {
    double y = tableHeaderView_ ? tableHeaderView_->frame().size.height : 0;
    for (auto& sec : sections_) {
        sec.top = y;
        y += sec.header;
        sec.rowTops.resize(sec.rows.size());
        for (std::size_t r = 0; r < sec.rows.size(); ++r) {
            sec.rowTops[r] = y;
            y += sec.rows[r];
        }
        y += sec.footer;
        sec.height = y - sec.top;
    }
    if (tableFooterView_) y += tableFooterView_->frame().size.height;
    contentHeight_ = y;
    setContentSize({bounds().size.width, contentHeight_});
}

// --- geometry

Rect TableView::rectForSection(std::size_t s) {
    ensureLoaded();
    if (s >= sections_.size()) return Rect();
    return Rect(0, sections_[s].top, bounds().size.width, sections_[s].height);
}

Rect TableView::rectForHeaderInSection(std::size_t s) {
    ensureLoaded();
    if (s >= sections_.size()) return Rect();
    return Rect(0, sections_[s].top, bounds().size.width, sections_[s].header);
}

Rect TableView::rectForFooterInSection(std::size_t s) {
    ensureLoaded();
    if (s >= sections_.size()) return Rect();
    const Section& sec = sections_[s];
    // Measured back from the section's end: top 50, height 126 and footer 10 give y 166.
    return Rect(0, sec.top + sec.height - sec.footer, bounds().size.width, sec.footer);
}

Rect TableView::rectForRowAtIndexPath(const IndexPath& ip) {
    ensureLoaded();
    if (ip.section >= sections_.size() || ip.row >= sections_[ip.section].rows.size()) return Rect();
    const Section& sec = sections_[ip.section];
    return Rect(0, sec.rowTops[ip.row], bounds().size.width, sec.rows[ip.row]);
}

// Relies on section and row tops being in ascending order, as recomputeGeometry leaves them. That
// allows stopping at the first section or row at or past `bottom` and a binary search inside a
// section. The result is in index path order.
std::vector<IndexPath> TableView::rowsIn(double top, double bottom) const {
    std::vector<IndexPath> out;
    for (std::size_t s = 0; s < sections_.size(); ++s) {
        const Section& sec = sections_[s];
        if (sec.top >= bottom) break;
        if (sec.top + sec.height < top || sec.rows.empty()) continue;
        // The first row whose bottom lies below `top`.
        auto it = std::upper_bound(sec.rowTops.begin(), sec.rowTops.end(), top);
        // With row tops 78 and 122 and `top` at 100, upper_bound stops at 122, and one step back
        // gives row 0, which spans 78 to 122. If `top` lies above the first row, there is no step
        // back to take.
        std::size_t r = it == sec.rowTops.begin() ? 0 : static_cast<std::size_t>(it - sec.rowTops.begin()) - 1;
        for (; r < sec.rows.size(); ++r) {
            double y = sec.rowTops[r], h = sec.rows[r];
            if (y >= bottom) break;
            // A row whose bottom just meets `top` shows nothing and is left out. The second test
            // admits a row of height 0 lying exactly at `top`, which the first would drop.
            if (y + h > top || (h == 0 && y >= top)) out.push_back({s, r});
        }
    }
    return out;
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) {
    ensureLoaded();
    if (p.x < 0 || p.x >= bounds().size.width) return std::nullopt;
    // rowsIn needs a span, so the point becomes a very thin one. The check below then treats rows
    // as half-open: with rows 0 to 44 and 44 to 88, a y of 44 belongs to the second. Headers,
    // footers and rows of height 0 are never hit.
    for (auto& ip : rowsIn(p.y, p.y + 1e-9)) {
        const Section& sec = sections_[ip.section];
        if (p.y >= sec.rowTops[ip.row] && p.y < sec.rowTops[ip.row] + sec.rows[ip.row]) return ip;
    }
    return std::nullopt;
}

std::vector<IndexPath> TableView::indexPathsForRowsInRect(const Rect& rect) {
    ensureLoaded();
    Rect r = standardized(rect);
    if (isNull(r)) return {};
    return rowsIn(minY(r), maxY(r));
}

// --- tiling

void TableView::resolveVisibleHeights() {
    Rect vis = bounds();
    // Exact heights can bring further rows into view, so it takes several passes. If rows
    // estimated at 100 fill a view of 400, four are measured; should they turn out to be 50 high,
    // four more move in and are measured in the next pass. It stops once a pass changes no height,
    // or after eight.
    for (int pass = 0; pass < 8; ++pass) {
        bool changed = false;
        for (auto& ip : rowsIn(minY(vis), maxY(vis))) {
            Section& sec = sections_[ip.section];
            if (sec.exact[ip.row]) continue;
            double h = exactRowHeight(ip);
            // Marked even when the estimate was right, so the delegate is not asked again on later
            // layouts.
            sec.exact[ip.row] = 1;
            if (h != sec.rows[ip.row]) {
                sec.rows[ip.row] = h;
                changed = true;
            }
        }
        for (std::size_t s = 0; s < sections_.size(); ++s) {
            Section& sec = sections_[s];
            if (sec.top >= maxY(vis) || sec.top + sec.height < minY(vis)) continue;
            if (!sec.headerExact) {
                double h = exactHeaderHeight(s);
                sec.headerExact = true;
                changed |= h != sec.header;
                sec.header = h;
            }
            if (!sec.footerExact) {
                double h = exactFooterHeight(s);
                sec.footerExact = true;
                changed |= h != sec.footer;
                sec.footer = h;
            }
        }
        if (!changed) break;
        // Done once per pass and not per row: the positions stay fixed while a pass walks over
        // them.
        recomputeGeometry();
    }
}

void TableView::layoutSubviews() {
    ScrollView::layoutSubviews();
    tile();
}

void TableView::recycleCell(const IndexPath& ip, const std::shared_ptr<TableViewCell>& cell) {
    // The delegate hears of it while the cell is still in the table. A cell without an identifier
    // is not pooled and goes away with its last reference.
    if (auto d = delegate()) d->didEndDisplayingCell(*this, *cell, ip);
    cell->removeFromSuperview();
    if (!cell->reuseIdentifier().empty()) reusableCells_[cell->reuseIdentifier()].push_back(cell);
}

void TableView::placeSupplementary(bool header, std::size_t s, const Rect& r, bool visible) {
    auto& group = header ? headers_ : footers_;
    auto it = group.find(s);
    // A height of 0 counts as not visible, so the delegate is not asked for a view that would have
    // no room.
    if (!visible || r.size.height <= 0) {
        if (it != group.end()) {
            it->second->removeFromSuperview();
            if (auto hf = std::dynamic_pointer_cast<TableViewHeaderFooterView>(it->second);
                hf && !hf->reuseIdentifier().empty())
                reusableHeaderFooters_[hf->reuseIdentifier()].push_back(hf);
            group.erase(it);
        }
        return;
    }
    std::shared_ptr<View> v;
    if (it != group.end()) {
        v = it->second;
    } else {
        auto d = delegate();
        if (!d) return;
        v = header ? d->viewForHeaderInSection(*this, s) : d->viewForFooterInSection(*this, s);
        if (!v) return;
        // A new view is put in place without animation so that it does not slide in from its old
        // frame during an animated batch. A view already showing skips this, and the setFrame at
        // the end moves it with the running animation.
        Animation::performWithoutAnimation([&] { v->setFrame(r); });
        group[s] = v;
        addSubview(v);
    }
    v->setFrame(r);
}

// Brings the views in line with the geometry: settles the heights first, then recycles what left
// the screen, then fills in missing cells, then headers and footers. The order matters, as each
// step uses the positions or pools left by the one before.
void TableView::tile() {
    // Data source and delegate calls made while tiling may ask what is on
    // screen: they get the state as it stands.
    if (reloading_ || tiling_) return;
    ensureLoaded();
    auto hold = shared_from_this();
    tiling_ = true;
    // Resets the flag on every way out, an exception from a callback included; a flag left set
    // would stop the table from tiling ever again.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{tiling_};
    resolveVisibleHeights();
    double w = bounds().size.width;
    if (contentSize().width != w) setContentSize({w, contentHeight_});
    Rect vis = bounds();
    // The origin of the bounds moves with scrolling, so taking the whole bounds as frame makes the
    // background stand still behind the rows.
    if (backgroundView_) backgroundView_->setFrame(vis);
    if (tableHeaderView_) tableHeaderView_->setFrame(Rect(0, 0, w, tableHeaderView_->frame().size.height));
    if (tableFooterView_) {
        double h = tableFooterView_->frame().size.height;
        // contentHeight_ already includes the footer view, so its top is one footer height above
        // the end.
        tableFooterView_->setFrame(Rect(0, contentHeight_ - h, w, h));
    }
    // Cells only where the table shows.
    vis = detail::onScreenBounds(*this);
    auto wanted = isNull(vis) ? std::vector<IndexPath>() : rowsIn(minY(vis), maxY(vis));
    std::set<IndexPath> wantedSet(wanted.begin(), wanted.end());
    // Recycling comes before the data source is asked for new cells, so that a cell that has just
    // left can be dequeued for a row coming in.
    detail::recycleUnwantedVisible(
        visible_, [&](const IndexPath& ip) { return wantedSet.count(ip) > 0; },
        [&](const IndexPath& ip, const auto& cell) { recycleCell(ip, cell); });
    auto ds = dataSource();
    for (auto& ip : wanted) {
        Rect r = rectForRowAtIndexPath(ip);
        auto found = visible_.find(ip);
        if (found != visible_.end()) {
            found->second->setFrame(r);
            continue;
        }
        if (!ds) break;
        auto cell = ds->cellForRowAtIndexPath(*this, ip);
        if (!cell) {
            PLATFORM_ASSERT_FAILURE("the data source gave no cell for row %zu of section %zu", ip.row, ip.section);
            cell = makePlaceholderCell();
        }
        if (cell->superview() && cell->superview().get() != this) cell->removeFromSuperview();
        detail::forgetVisibleCell(visible_, cell);
        // Only rows that a running animated batch inserted fade in; rows that merely scroll or
        // shift into view appear at once.
        bool fadeIn = animatingUpdate_ && appearing_.count(ip);
        Animation::performWithoutAnimation([&] {
            cell->setFrame(r);
            cell->setAlpha(fadeIn ? 0 : 1);
        });
        applyCellLook(*cell, ip);
        // Cells go in at the bottom, just above the background view if there is one, so headers,
        // footers and other subviews stay on top of them.
        insertSubview(cell, backgroundView_ && backgroundView_->superview().get() == this ? 1 : 0);
        // Runs inside the animation block of applyUpdates, so the change from 0 to 1 is the fade.
        if (fadeIn) cell->setAlpha(1);
        // Recorded before the delegate is told, so that willDisplayCell can already find the cell
        // by its index path.
        visible_[ip] = cell;
        if (auto d = delegate()) d->willDisplayCell(*this, *cell, ip);
    }
    // Goes through all sections and not just the visible ones, since those that left the screen
    // must give up their views here.
    for (std::size_t s = 0; s < sections_.size(); ++s) {
        Rect hr = rectForHeaderInSection(s), fr = rectForFooterInSection(s);
        placeSupplementary(true, s, hr, !isNull(vis) && intersects(hr, vis));
        placeSupplementary(false, s, fr, !isNull(vis) && intersects(fr, vis));
    }
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() {
    // Tiles first so that the answer matches the current offset and data. Called from inside a
    // tiling pass, it returns what has been placed so far.
    tile();
    return detail::visibleCellList(visible_);
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() {
    tile();
    return detail::visibleIndexPaths(visible_);
}

std::shared_ptr<TableViewCell> TableView::cellForRowAtIndexPath(const IndexPath& ip) {
    tile();
    return detail::visibleCellAt(visible_, ip);
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell& cell) {
    // Does not tile first, so it answers for the rows as they were last placed.
    return detail::indexPathOfVisibleCell(visible_, cell);
}

std::shared_ptr<View> TableView::headerViewForSection(std::size_t s) {
    tile();
    auto it = headers_.find(s);
    return it == headers_.end() ? nullptr : it->second;
}

std::shared_ptr<View> TableView::footerViewForSection(std::size_t s) {
    tile();
    auto it = footers_.find(s);
    return it == footers_.end() ? nullptr : it->second;
}

void TableView::scrollToRowAtIndexPath(const IndexPath& ip, TableViewScrollPosition position, bool animated) {
    ensureLoaded();
    if (!PLATFORM_ASSERT(ip.section < sections_.size() && ip.row < sections_[ip.section].rows.size(),
                         "attempt to scroll to an invalid index path: row %zu of section %zu", ip.row, ip.section))
        return;
    Section& sec = sections_[ip.section];
    // Makes the target's own height exact before aiming at it. Rows above it keep their estimates,
    // so its position is only as good as those.
    if (!sec.exact[ip.row]) {
        sec.rows[ip.row] = exactRowHeight(ip);
        sec.exact[ip.row] = 1;
        recomputeGeometry();
    }
    Rect r = rectForRowAtIndexPath(ip);
    EdgeInsets in = adjustedContentInset();
    double h = bounds().size.height;
    double y = 0;
    switch (position) {
        case TableViewScrollPosition::None:
            scrollRectToVisible(r, animated);
            return;
        case TableViewScrollPosition::Top:
            y = minY(r) - in.top;
            break;
        case TableViewScrollPosition::Middle:
            // Centres the row in the area the insets leave free. A row from 1000 to 1050 in a view
            // 600 high with insets of 100 and 50 gives 1025 - 225 - 100 = 700; the free area then
            // runs from 800 to 1250, with 1025 in its middle.
            y = midY(r) - (h - in.top - in.bottom) / 2 - in.top;
            break;
        case TableViewScrollPosition::Bottom:
            y = maxY(r) - h + in.bottom;
            break;
    }
    // Rows near either end cannot reach the wanted place without showing space past the content,
    // so the offset stops at the limit.
    y = std::clamp(y, minimumContentOffset().y, maximumContentOffset().y);
    setContentOffset({contentOffset().x, y}, animated);
}

// --- batch updates

void TableView::beginUpdates() {
    // Any pending reload happens now, because applyUpdates compares the counts held in sections_
    // with those the data source reports at the end of the batch.
    ensureLoaded();
    if (updateDepth_++ == 0) {
        pending_.clear();
        pendingAnimated_ = false;
    }
}

void TableView::endUpdates() {
    // An end without a matching begin is ignored; the unsigned counter would otherwise wrap
    // around.
    if (updateDepth_ == 0) return;
    if (--updateDepth_ > 0) return;
    applyUpdates({});
}

void TableView::performBatchUpdates(const std::function<void()>& updates, Completion completion) {
    beginUpdates();
    if (updates) updates();
    if (updateDepth_ > 1) {
        // Inside an outer batch: the outer end applies the changes.
        --updateDepth_;
        // Runs later on the main queue with true, without waiting for the outer batch to be
        // applied.
        if (completion) platform::Queue::main()->async([completion] { completion(true); });
        return;
    }
    // Back at 0 before applying, so that a change made from one of the callbacks starts a batch of
    // its own.
    updateDepth_ = 0;
    applyUpdates(std::move(completion));
}

// A single change outside a batch is wrapped in one and applied before this returns, so the data
// source must already hold the new data when an insert, delete or move is called. One change with
// an animation is enough to animate the whole batch.
void TableView::recordUpdate(const std::function<void()>& change, TableViewRowAnimation animation) {
    bool outer = updateDepth_ == 0;
    if (outer) beginUpdates();
    change();
    if (animation != TableViewRowAnimation::None) pendingAnimated_ = true;
    if (outer) endUpdates();
}

void TableView::insertSections(const std::vector<std::size_t>& sections, TableViewRowAnimation a) {
    recordUpdate([&] { pending_.insertedSections.insert(sections.begin(), sections.end()); }, a);
}

void TableView::deleteSections(const std::vector<std::size_t>& sections, TableViewRowAnimation a) {
    recordUpdate([&] { pending_.deletedSections.insert(sections.begin(), sections.end()); }, a);
}

void TableView::reloadSections(const std::vector<std::size_t>& sections, TableViewRowAnimation a) {
    // The indices count sections as they were before the batch: applyUpdates looks up the old
    // section that each new one came from in this set.
    recordUpdate([&] { pending_.reloadedSections.insert(sections.begin(), sections.end()); }, a);
}

void TableView::moveSection(std::size_t section, std::size_t to) {
    recordUpdate([&] { pending_.movedSections.emplace_back(section, to); }, TableViewRowAnimation::Automatic);
}

void TableView::insertRowsAtIndexPaths(const std::vector<IndexPath>& ips, TableViewRowAnimation a) {
    recordUpdate([&] { pending_.insertedItems.insert(ips.begin(), ips.end()); }, a);
}

void TableView::deleteRowsAtIndexPaths(const std::vector<IndexPath>& ips, TableViewRowAnimation a) {
    recordUpdate([&] { pending_.deletedItems.insert(ips.begin(), ips.end()); }, a);
}

void TableView::reloadRowsAtIndexPaths(const std::vector<IndexPath>& ips, TableViewRowAnimation a) {
    recordUpdate([&] { pending_.reloadedItems.insert(ips.begin(), ips.end()); }, a);
}

void TableView::moveRowAtIndexPath(const IndexPath& from, const IndexPath& to) {
    recordUpdate([&] { pending_.movedItems.emplace_back(from, to); }, TableViewRowAnimation::Automatic);
}

// When animated, the cell only turns transparent here and stays a subview. The completion in
// applyUpdates takes it out and pools it once the fade is over.
void TableView::dropCellAnimated(const IndexPath& ip, const std::shared_ptr<TableViewCell>& cell, bool animated) {
    if (!animated) {
        recycleCell(ip, cell);
        return;
    }
    if (auto d = delegate()) d->didEndDisplayingCell(*this, *cell, ip);
    cell->setAlpha(0);
}

void TableView::applyUpdates(Completion completion) {
    auto hold = shared_from_this();
    // Works on a copy and clears the original first, so changes recorded by callbacks below do not
    // mix with the ones being applied.
    ListUpdates ups = pending_;
    pending_.clear();
    // An empty batch re-reads the heights, animated like any other.
    bool animated = (pendingAnimated_ || ups.empty()) && window();
    auto finish = [completion](bool finished) {
        if (completion) platform::Queue::main()->async([completion, finished] { completion(finished); });
    };
    auto ds = dataSource();
    auto d = delegate();
    // sections_ still has the counts from before the batch, while the data source already reports
    // the new ones. The recorded changes must account for the difference: 5 rows with 2 inserted
    // and 1 deleted have to be 6 now.
    std::vector<std::size_t> oldCounts = currentCounts(), newCounts;
    std::size_t n = ds ? ds->numberOfSectionsInTableView(*this).value_or(1) : 0;
    for (std::size_t s = 0; s < n; ++s) newCounts.push_back(ds->numberOfRowsInSection(*this, s));
    std::string why;
    auto m = mapListUpdates(oldCounts, newCounts, ups, &why);
    if (!m) {
        PLATFORM_ASSERT_FAILURE("%s", why.c_str());
        platform::reportError(__func__, __LINE__, why + "; the table reloads all of its rows instead");
        // The fallback also drops the selection and recycles all visible cells, and the completion
        // gets false.
        reloadNow();
        finish(false);
        return;
    }
    // The new sections are built in the buffers of the ones before last
    // (no allocation once they have grown to the table's size), while the
    // current ones stay in place for what the delegate asks meanwhile.
    std::vector<Section> fresh = std::move(spareSections_);
    // The reused buffers still hold old values, so the loop and recomputeGeometry must between
    // them write each field of a section. A new field needs the same care.
    fresh.resize(n);
    appearing_.clear();
    for (std::size_t s = 0; s < n; ++s) {
        Section& sec = fresh[s];
        auto src = m->sectionSource[s];
        // A section that stays keeps its estimates, but exact heights are asked again under its
        // new index. A reloaded or inserted section is measured like one in a fresh reload.
        if (src && !ups.reloadedSections.count(*src)) {
            const Section& old = sections_[*src];
            sec.headerExact = old.headerExact;
            sec.header = old.headerExact ? exactHeaderHeight(s) : old.header;
            sec.footerExact = old.footerExact;
            sec.footer = old.footerExact ? exactFooterHeight(s) : old.footer;
        } else {
            measureSection(s, sec, false);
        }
        sec.rows.resize(newCounts[s]);
        sec.exact.resize(newCounts[s]);
        m->forEachItemSource(s, newCounts[s], [&](std::size_t r, const std::optional<IndexPath>& from) {
            const IndexPath ip{s, r};
            // `from` is the row's old path. When row 0 of three is deleted, new rows 0 and 1 come
            // from old rows 1 and 2; a row without an old path is new and gets an estimate or a
            // measurement.
            if (from) {
                // Rows that stay keep their estimates; exact heights are asked again.
                const bool exact = sections_[from->section].exact[from->row];
                sec.rows[r] = exact ? exactRowHeight(ip) : sections_[from->section].rows[from->row];
                sec.exact[r] = exact;
                return;
            }
            auto e = d ? d->estimatedHeightForRowAtIndexPath(*this, ip) : std::nullopt;
            if (!e && estimatedRowHeight_ > 0) e = estimatedRowHeight_;
            sec.rows[r] = e ? sanitize(*e) : exactRowHeight(ip);
            sec.exact[r] = e ? 0 : 1;
            appearing_.insert(ip);
        });
    }
    // Cells of rows that stay follow them; the others leave.
    auto leaving = detail::remapVisible(visible_, *m);
    // The selection moves with its rows: with row 2 selected, deleting row 0 leaves row 1
    // selected. A deleted row drops out without a call to the delegate.
    std::set<IndexPath> selection;
    for (auto& ip : selected_)
        if (auto to = m->newIndexPath(ip)) selection.insert(*to);
    // Header and footer views follow their section to its new index. Those of deleted or reloaded
    // sections are removed, and tile asks the delegate for new ones where needed.
    for (auto* group : {&headers_, &footers_}) {
        std::map<std::size_t, std::shared_ptr<View>> moved;
        for (auto& [s, v] : *group) {
            bool found = false;
            for (std::size_t t = 0; t < n && !found; ++t)
                if (m->sectionSource[t] == s && !ups.reloadedSections.count(s)) {
                    moved[t] = v;
                    found = true;
                }
            if (!found) v->removeFromSuperview();
        }
        *group = std::move(moved);
    }
    // From here on queries see the new rows. It has to come after the loops above, which still
    // read the old sections, and the old buffers become the spares for the next batch.
    spareSections_ = std::exchange(sections_, std::move(fresh));
    selected_ = std::move(selection);
    recomputeGeometry();
    Point off = contentOffset(), max = maximumContentOffset();
    // When the content is shorter than the view, the maximum can lie above the minimum offset; the
    // larger of the two is then the resting position.
    if (off.y > max.y) setContentOffset({off.x, std::max(max.y, minimumContentOffset().y)});
    if (!animated) {
        // Recycled before tiling so that these cells can serve the new rows straight away.
        for (auto& [ip, cell] : leaving) recycleCell(ip, cell);
        tile();
        appearing_.clear();
        finish(true);
        return;
    }
    std::weak_ptr<TableView> weak = std::static_pointer_cast<TableView>(shared_from_this());
    // The fading cells stay the list's subviews until the animation ends;
    // the completion names them weakly, since their own layers hold it: a
    // list let go mid-animation takes its cells with it.
    std::vector<std::weak_ptr<TableViewCell>> fading;
    for (auto& entry : leaving) fading.push_back(entry.second);
    // Set only while the animation block runs. The block captures locals by reference and relies
    // on this flag, so it has to run before animate returns.
    animatingUpdate_ = true;
    Animation::animate(
        kUpdateAnimationDuration,
        [&] {
            for (auto& [ip, cell] : leaving) dropCellAnimated(ip, cell, true);
            // Frames set by tile inside the block are animated, which makes the cells that stay
            // slide to their new places.
            tile();
        },
        [weak, fading = std::move(fading), completion](bool finished) {
            if (auto t = weak.lock()) {
                for (auto& faded : fading) {
                    auto cell = faded.lock();
                    if (!cell) continue;
                    cell->removeFromSuperview();
                    // The fade left the cell at alpha 0; it is made opaque again, without
                    // animation, before it goes to the pool.
                    Animation::performWithoutAnimation([view = cell] { view->setAlpha(1); });
                    if (!cell->reuseIdentifier().empty()) t->reusableCells_[cell->reuseIdentifier()].push_back(cell);
                }
            }
            // Called even if the table itself is gone by then.
            if (completion) completion(finished);
        });
    animatingUpdate_ = false;
    appearing_.clear();
}

// --- selection

std::optional<IndexPath> TableView::indexPathForSelectedRow() const {
    if (selected_.empty()) return std::nullopt;
    // The set is ordered by index path, so with several rows selected this is the topmost one and
    // not the latest.
    return *selected_.begin();
}

std::vector<IndexPath> TableView::indexPathsForSelectedRows() const {
    return std::vector<IndexPath>(selected_.begin(), selected_.end());
}

// Selecting in code does not tell the delegate of the selection; only selectByUser does. No index
// path clears the selection, and one outside the table is ignored.
void TableView::selectRowAtIndexPath(const std::optional<IndexPath>& ip, bool animated,
                                     TableViewScrollPosition position) {
    ensureLoaded();
    if (!ip) {
        // Loops over a copy, because deselectRowAtIndexPath erases from selected_.
        for (auto& s : std::vector<IndexPath>(selected_.begin(), selected_.end())) deselectRowAtIndexPath(s, animated);
        return;
    }
    if (ip->section >= sections_.size() || ip->row >= sections_[ip->section].rows.size()) return;
    if (!allowsMultipleSelection_)
        for (auto& s : std::vector<IndexPath>(selected_.begin(), selected_.end()))
            if (s != *ip) deselectRowAtIndexPath(s, animated);
    selected_.insert(*ip);
    // Only a visible cell can be updated now; a row off screen gets its look from applyCellLook
    // when it is tiled.
    if (auto it = visible_.find(*ip); it != visible_.end()) it->second->setSelected(true, animated);
    if (position != TableViewScrollPosition::None) scrollToRowAtIndexPath(*ip, position, animated);
}

void TableView::deselectRowAtIndexPath(const IndexPath& ip, bool animated) {
    selected_.erase(ip);
    if (auto it = visible_.find(ip); it != visible_.end()) it->second->setSelected(false, animated);
}

void TableView::handleTap(GestureRecognizer& r) {
    if (r.state() != GestureRecognizer::Recognized || !allowsSelection_) return;
    auto hold = shared_from_this();
    Point p = r.locationInView(this);
    // Taps on a control inside a row belong to the control.
    for (auto v = hitTest(p, nullptr); v && v.get() != this; v = v->superview())
        if (dynamic_cast<Control*>(v.get())) return;
    auto ip = indexPathForRowAtPoint(p);
    if (!ip) return;
    auto d = delegate();
    // Only an explicit false stops the tap; no answer lets it go on.
    if (d && d->shouldHighlightRowAtIndexPath(*this, *ip) == std::optional<bool>(false)) return;
    selectByUser(*ip);
}

void TableView::selectByUser(const IndexPath& ip) {
    auto d = delegate();
    // With multiple selection, tapping a selected row deselects it. The delegate may answer with
    // another path, which is then deselected instead, or with none, which leaves things as they
    // are.
    if (allowsMultipleSelection_ && selected_.count(ip)) {
        auto t = d ? d->willDeselectRowAtIndexPath(*this, ip) : std::optional<IndexPath>(ip);
        if (!t) return;
        deselectRowAtIndexPath(*t, false);
        if (d) d->didDeselectRowAtIndexPath(*this, *t);
        return;
    }
    // The delegate can redirect the tap: if it answers row 3 to a tap on row 2, row 3 is selected
    // and reported. No path cancels the tap before anything else is deselected.
    auto t = d ? d->willSelectRowAtIndexPath(*this, ip) : std::optional<IndexPath>(ip);
    if (!t) return;
    if (!allowsMultipleSelection_) {
        for (auto& prev : std::vector<IndexPath>(selected_.begin(), selected_.end())) {
            // Tapping the row that is already selected does not deselect it first, but
            // didSelectRowAtIndexPath is still called for it below.
            if (prev == *t) continue;
            auto pd = d ? d->willDeselectRowAtIndexPath(*this, prev) : std::optional<IndexPath>(prev);
            if (!pd) continue;
            deselectRowAtIndexPath(*pd, false);
            if (d) d->didDeselectRowAtIndexPath(*this, *pd);
        }
    }
    selectRowAtIndexPath(*t, false, TableViewScrollPosition::None);
    if (d) d->didSelectRowAtIndexPath(*this, *t);
}

}  // namespace platform::ui
