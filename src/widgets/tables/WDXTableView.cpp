/*
 * Provides a table view with height estimates set to 0, a data source that builds cells from an
 * item array through two callbacks, and a table that shows a placeholder view while it has no
 * rows. The placeholder's state is not stored: updateEmptyPage compares what the data source
 * reports with whether the view has a superview. It runs after reloadData, endUpdates and a change
 * of empty view, so changed data shows only after one of these.
 */
#include "widgets/tables/WDXTableView.h"

#include "platform/core/AssertionHandler.h"

using namespace platform::ui;

WDXTableView::WDXTableView(const Rect& frame, TableViewStyle style) : TableView(frame, style) { setup(); }

void WDXTableView::setup() {
    setEstimatedRowHeight(0);
    setEstimatedSectionHeaderHeight(0);
    setEstimatedSectionFooterHeight(0);
}

std::shared_ptr<WDXTableViewArrayDataSource> WDXTableViewArrayDataSource::make(IdentificationBlock identification,
                                                                               ConfigurationBlock configuration) {
    // Both callbacks are required because cellForRowAtIndexPath calls them without a check.
    if (!identification || !configuration) {
        PLATFORM_ASSERT_FAILURE("Wrong initializer called");
        return nullptr;
    }
    auto source = std::make_shared<WDXTableViewArrayDataSource>();
    source->identification_ = std::move(identification);
    source->configuration_ = std::move(configuration);
    return source;
}

std::shared_ptr<WDXTableViewArrayDataSource> WDXTableViewArrayDataSource::make(const std::string& identifier,
                                                                               ConfigurationBlock configuration) {
    return make([identifier](const platform::Value&) { return identifier; }, std::move(configuration));
}

// Only the row picks the item, so every section would show the same items. When no cell is
// dequeued, configuration is skipped and the empty pointer is returned.
std::shared_ptr<TableViewCell> WDXTableViewArrayDataSource::cellForRowAtIndexPath(TableView& table,
                                                                                  const platform::IndexPath& path) {
    const platform::Value& item = items_.at(path.row);
    auto cell = table.dequeueReusableCell(identification_(item), path);
    if (cell) configuration_(*cell, item, path);
    return cell;
}

WDXTableViewWithEmptyView::WDXTableViewWithEmptyView(const Rect& frame, TableViewStyle style,
                                                     std::shared_ptr<View> emptyView)
    : WDXTableView(frame, style) {
    initCommonWithEmptyView(std::move(emptyView));
}

void WDXTableViewWithEmptyView::initCommonWithEmptyView(std::shared_ptr<View> view) {
    emptyView_ = std::move(view);
    if (emptyView_) emptyView_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
}

void WDXTableViewWithEmptyView::setEmptyView(std::shared_ptr<View> view) {
    if (view == emptyView_) return;
    // With the old view detached, updateEmptyPage sees nothing shown and installs the new one if
    // the table is empty.
    if (emptyView_) emptyView_->removeFromSuperview();
    emptyView_ = std::move(view);
    if (!emptyView_) return;
    emptyView_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    updateEmptyPage();
}

// No data source counts as no rows, and an unanswered section count as one section. Sections of 0,
// 0 and 3 rows give true at the third.
bool WDXTableViewWithEmptyView::hasRows() {
    auto source = dataSource();
    if (!source) return false;
    std::size_t sections = source->numberOfSectionsInTableView(*this).value_or(1);
    for (std::size_t s = 0; s < sections; ++s)
        if (source->numberOfRowsInSection(*this, s) > 0) return true;
    return false;
}

void WDXTableViewWithEmptyView::updateEmptyPage() {
    bool empty = !hasRows();
    bool shown = emptyView_ && emptyView_->superview();
    // Acts only on a change of state, so repeated reloads leave header, footer and scrolling
    // alone.
    if (empty == shown) return;
    if (empty) {
        if (!emptyView_) return;
        if (tableHeaderView()) tableHeaderView()->setHidden(true);
        setBackgroundView(emptyView_);
        if (tableFooterView()) tableFooterView()->setHidden(true);
        setScrollEnabled(false);
    } else {
        setBackgroundView(nullptr);
        if (tableHeaderView()) tableHeaderView()->setHidden(false);
        if (tableFooterView()) tableFooterView()->setHidden(false);
        setScrollEnabled(true);
    }
}

void WDXTableViewWithEmptyView::reloadData() {
    WDXTableView::reloadData();
    updateEmptyPage();
}

// Batched inserts and deletes can empty or fill the table without reloadData, so the check is
// repeated here.
void WDXTableViewWithEmptyView::endUpdates() {
    WDXTableView::endUpdates();
    updateEmptyPage();
}

std::shared_ptr<View> WDXTableViewWithEmptyView::hitTest(Point point, const TouchEvent* event) {
    // While the empty view is up it alone answers touches, with the point converted to its own
    // coordinates; the table's normal hit test is bypassed.
    if (emptyView_ && emptyView_->superview())
        return emptyView_->hitTest(convertPointTo(point, emptyView_.get()), event);
    return WDXTableView::hitTest(point, event);
}
