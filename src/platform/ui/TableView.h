// A table view: a vertical scroll view of rows in sections, with section
// headers and footers, a table header and footer view and a background
// view. Rows come from a data source as cells, which the table places for
// the rows on screen only, takes back when they leave and hands out again
// through the reuse queues (cells are registered as builders under a reuse
// identifier). Heights come from the delegate, the table's row height or,
// while estimates are on, from estimates until a row first shows. Batch
// updates insert, delete, reload and move sections and rows, keeping the
// cells of rows that stay; selection follows taps and calls.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/IndexPath.h"
#include "platform/ui/ListUpdates.h"
#include "platform/ui/ScrollView.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class TableView;
using platform::IndexPath;

enum class TableViewStyle { Plain, Grouped };
enum class TableViewRowAnimation { Fade, Right, Left, Top, Bottom, None, Middle, Automatic };
enum class TableViewScrollPosition { None, Top, Middle, Bottom };
enum class TableViewCellSelectionStyle { None, Blue, Gray, Default };
enum class TableViewCellSeparatorStyle { None, SingleLine };

// One row's view. Its subviews go into contentView; a background view and a
// selected background view (shown while selected or highlighted) sit below
// it, the separator line above it.
class TableViewCell : public View {
public:
    explicit TableViewCell(std::string reuseIdentifier = {}, const Rect& frame = Rect(0, 0, 320, 44));
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    // Made on first use (as are the cell's other parts): subviews can join a
    // view only once it is owned.
    const std::shared_ptr<View>& contentView();
    const std::shared_ptr<View>& backgroundView() const { return backgroundView_; }
    void setBackgroundView(std::shared_ptr<View> view);
    // Shown while selected or highlighted; a light grey one by default unless
    // the selection style is None.
    const std::shared_ptr<View>& selectedBackgroundView() const { return selectedBackgroundView_; }
    void setSelectedBackgroundView(std::shared_ptr<View> view);
    TableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(TableViewCellSelectionStyle style);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated = false);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted, bool animated = false);
    // Left and right insets of the separator line.
    EdgeInsets separatorInset() const { return separatorInset_; }
    void setSeparatorInset(const EdgeInsets& insets);
    // Called when the cell is dequeued again; resets selection state.
    virtual void prepareForReuse();
    std::string typeName() const override { return "TableViewCell"; }

protected:
    void layoutSubviews() override;

private:
    friend class TableView;
    void ensureParts();
    void updateSelectionLook();
    void setSeparator(bool visible, const Color& color);
    std::string reuseIdentifier_;
    std::shared_ptr<View> contentView_;
    std::shared_ptr<View> backgroundView_;
    std::shared_ptr<View> selectedBackgroundView_;
    std::shared_ptr<View> separator_;
    TableViewCellSelectionStyle selectionStyle_ = TableViewCellSelectionStyle::Default;
    EdgeInsets separatorInset_{0, 15, 0, 0};
    bool defaultSelectedBackground_ = false;
    bool selected_ = false;
    bool highlighted_ = false;
};

// A reusable section header or footer.
class TableViewHeaderFooterView : public View {
public:
    explicit TableViewHeaderFooterView(std::string reuseIdentifier = {});
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    // Made on first use.
    const std::shared_ptr<View>& contentView();
    virtual void prepareForReuse() {}
    std::string typeName() const override { return "TableViewHeaderFooterView"; }

protected:
    void layoutSubviews() override;

private:
    std::string reuseIdentifier_;
    std::shared_ptr<View> contentView_;
};

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    // Optional: one section when not answered.
    virtual std::optional<std::size_t> numberOfSectionsInTableView(TableView&) { return std::nullopt; }
    virtual std::size_t numberOfRowsInSection(TableView&, std::size_t section) = 0;
    virtual std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, const IndexPath&) = 0;
};

// Every operation is optional.
class TableViewDelegate : public virtual ScrollViewDelegate {
public:
    virtual std::optional<double> heightForRowAtIndexPath(TableView&, const IndexPath&) { return std::nullopt; }
    virtual std::optional<double> estimatedHeightForRowAtIndexPath(TableView&, const IndexPath&) {
        return std::nullopt;
    }
    virtual std::optional<double> heightForHeaderInSection(TableView&, std::size_t) { return std::nullopt; }
    virtual std::optional<double> heightForFooterInSection(TableView&, std::size_t) { return std::nullopt; }
    virtual std::shared_ptr<View> viewForHeaderInSection(TableView&, std::size_t) { return nullptr; }
    virtual std::shared_ptr<View> viewForFooterInSection(TableView&, std::size_t) { return nullptr; }
    virtual void willDisplayCell(TableView&, TableViewCell&, const IndexPath&) {}
    virtual void didEndDisplayingCell(TableView&, TableViewCell&, const IndexPath&) {}
    virtual std::optional<bool> shouldHighlightRowAtIndexPath(TableView&, const IndexPath&) { return std::nullopt; }
    // The row to select instead (the same by default); empty: none.
    virtual std::optional<IndexPath> willSelectRowAtIndexPath(TableView&, const IndexPath& indexPath) {
        return indexPath;
    }
    virtual std::optional<IndexPath> willDeselectRowAtIndexPath(TableView&, const IndexPath& indexPath) {
        return indexPath;
    }
    virtual void didSelectRowAtIndexPath(TableView&, const IndexPath&) {}
    virtual void didDeselectRowAtIndexPath(TableView&, const IndexPath&) {}
};

class TableView : public ScrollView {
public:
    using CellBuilder = std::function<std::shared_ptr<TableViewCell>(const std::string& reuseIdentifier)>;
    using HeaderFooterBuilder =
        std::function<std::shared_ptr<TableViewHeaderFooterView>(const std::string& reuseIdentifier)>;
    using Completion = std::function<void(bool finished)>;
    static constexpr double kDefaultRowHeight = 44;
    // Seconds of the animations of batch updates.
    static constexpr double kUpdateAnimationDuration = 0.3;

    static std::shared_ptr<TableView> make(const Rect& frame = {}, TableViewStyle style = TableViewStyle::Plain);
    explicit TableView(const Rect& frame = {}, TableViewStyle style = TableViewStyle::Plain);
    ~TableView() override;

    TableViewStyle style() const { return style_; }
    std::shared_ptr<TableViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(std::weak_ptr<TableViewDataSource> dataSource);
    std::shared_ptr<TableViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<TableViewDelegate> delegate);

    // --- heights
    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double h);
    // 0 turns estimates off: every height is asked at each reload.
    double estimatedRowHeight() const { return estimatedRowHeight_; }
    void setEstimatedRowHeight(double h);
    double sectionHeaderHeight() const { return sectionHeaderHeight_; }
    void setSectionHeaderHeight(double h);
    double sectionFooterHeight() const { return sectionFooterHeight_; }
    void setSectionFooterHeight(double h);
    double estimatedSectionHeaderHeight() const { return estimatedHeaderHeight_; }
    void setEstimatedSectionHeaderHeight(double h);
    double estimatedSectionFooterHeight() const { return estimatedFooterHeight_; }
    void setEstimatedSectionFooterHeight(double h);

    // --- accessory views
    const std::shared_ptr<View>& tableHeaderView() const { return tableHeaderView_; }
    void setTableHeaderView(std::shared_ptr<View> view);
    const std::shared_ptr<View>& tableFooterView() const { return tableFooterView_; }
    void setTableFooterView(std::shared_ptr<View> view);
    // Fills the visible area behind every row.
    const std::shared_ptr<View>& backgroundView() const { return backgroundView_; }
    void setBackgroundView(std::shared_ptr<View> view);
    TableViewCellSeparatorStyle separatorStyle() const { return separatorStyle_; }
    void setSeparatorStyle(TableViewCellSeparatorStyle style);
    const Color& separatorColor() const { return separatorColor_; }
    void setSeparatorColor(const Color& color);

    // --- cells
    void registerCell(const std::string& reuseIdentifier, CellBuilder builder);
    void registerHeaderFooterView(const std::string& reuseIdentifier, HeaderFooterBuilder builder);
    bool hasRegisteredCell(const std::string& reuseIdentifier) const;
    // A cell waiting for reuse, else a new one from the registered builder,
    // else empty.
    std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& reuseIdentifier);
    // As above, but the identifier must be registered: an unregistered one
    // is reported to the assertion handler and gives empty.
    std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& reuseIdentifier, const IndexPath& indexPath);
    std::shared_ptr<TableViewHeaderFooterView> dequeueReusableHeaderFooterView(const std::string& reuseIdentifier);

    // --- data
    // Drops every cell and reads the counts (and, with estimates off, every
    // height) again; clears the selection.
    // Virtual, as are the batch calls below, so that a table can follow its
    // own data (an empty state, for example).
    virtual void reloadData();
    std::size_t numberOfSections();
    std::size_t numberOfRowsInSection(std::size_t section);

    // --- geometry (content coordinates)
    Rect rectForSection(std::size_t section);
    Rect rectForHeaderInSection(std::size_t section);
    Rect rectForFooterInSection(std::size_t section);
    Rect rectForRowAtIndexPath(const IndexPath& indexPath);
    std::optional<IndexPath> indexPathForRowAtPoint(Point point);
    std::vector<IndexPath> indexPathsForRowsInRect(const Rect& rect);

    // --- cells on screen
    std::vector<std::shared_ptr<TableViewCell>> visibleCells();
    std::vector<IndexPath> indexPathsForVisibleRows();
    // The cell showing that row, if it is on screen.
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(const IndexPath& indexPath);
    std::optional<IndexPath> indexPathForCell(const TableViewCell& cell);
    std::shared_ptr<View> headerViewForSection(std::size_t section);
    std::shared_ptr<View> footerViewForSection(std::size_t section);
    void scrollToRowAtIndexPath(const IndexPath& indexPath, TableViewScrollPosition position, bool animated);

    // --- batch updates
    virtual void beginUpdates();
    virtual void endUpdates();
    // Runs `updates` as one batch; `completion` runs once its animations end.
    void performBatchUpdates(const std::function<void()>& updates, Completion completion = {});
    void insertSections(const std::vector<std::size_t>& sections, TableViewRowAnimation animation);
    void deleteSections(const std::vector<std::size_t>& sections, TableViewRowAnimation animation);
    void reloadSections(const std::vector<std::size_t>& sections, TableViewRowAnimation animation);
    void moveSection(std::size_t section, std::size_t toSection);
    void insertRowsAtIndexPaths(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation animation);
    void deleteRowsAtIndexPaths(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation animation);
    void reloadRowsAtIndexPaths(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation animation);
    void moveRowAtIndexPath(const IndexPath& indexPath, const IndexPath& newIndexPath);

    // --- selection
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool on) { allowsSelection_ = on; }
    bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
    void setAllowsMultipleSelection(bool on) { allowsMultipleSelection_ = on; }
    std::optional<IndexPath> indexPathForSelectedRow() const;
    std::vector<IndexPath> indexPathsForSelectedRows() const;
    // Programmatic selection: the delegate is not told.
    void selectRowAtIndexPath(const std::optional<IndexPath>& indexPath, bool animated,
                              TableViewScrollPosition position);
    void deselectRowAtIndexPath(const IndexPath& indexPath, bool animated);

    std::string typeName() const override { return "TableView"; }

protected:
    void layoutSubviews() override;
    void didMoveToWindow() override;

private:
    struct Section {
        double header = 0, footer = 0;
        bool headerExact = true, footerExact = true;
        std::vector<double> rows;
        std::vector<char> exact;
        double top = 0;               // of the header
        std::vector<double> rowTops;  // of each row
        double height = 0;            // header, rows and footer
    };
    void ensureLoaded();
    void reloadNow();
    void measureSection(std::size_t s, Section& sec, bool exactOnly);
    double exactRowHeight(const IndexPath& ip);
    double exactHeaderHeight(std::size_t s);
    double exactFooterHeight(std::size_t s);
    bool estimatesOn() const;
    void recomputeGeometry();
    void tile();
    void resolveVisibleHeights();
    std::vector<IndexPath> rowsIn(double top, double bottom) const;
    void recycleCell(const IndexPath& ip, const std::shared_ptr<TableViewCell>& cell);
    void dropCellAnimated(const IndexPath& ip, const std::shared_ptr<TableViewCell>& cell, bool animated);
    void placeSupplementary(bool header, std::size_t s, const Rect& r, bool visible);
    std::vector<std::size_t> currentCounts() const;
    void applyUpdates(Completion completion);
    void recordUpdate(const std::function<void()>& change, TableViewRowAnimation animation);
    void handleTap(GestureRecognizer& recognizer);
    void selectByUser(const IndexPath& ip);
    void applyCellLook(TableViewCell& cell, const IndexPath& ip);
    std::shared_ptr<TableViewCell> makePlaceholderCell();

    TableViewStyle style_;
    std::weak_ptr<TableViewDataSource> dataSource_;
    std::weak_ptr<TableViewDelegate> delegate_;
    double rowHeight_ = kDefaultRowHeight;
    double estimatedRowHeight_ = 0;
    double sectionHeaderHeight_ = 0;
    double sectionFooterHeight_ = 0;
    double estimatedHeaderHeight_ = 0;
    double estimatedFooterHeight_ = 0;
    std::shared_ptr<View> tableHeaderView_;
    std::shared_ptr<View> tableFooterView_;
    std::shared_ptr<View> backgroundView_;
    TableViewCellSeparatorStyle separatorStyle_ = TableViewCellSeparatorStyle::SingleLine;
    Color separatorColor_ = Color::rgba(0.78, 0.78, 0.8, 1);

    std::map<std::string, CellBuilder> cellBuilders_;
    std::map<std::string, HeaderFooterBuilder> headerFooterBuilders_;
    std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> reusableCells_;
    std::map<std::string, std::vector<std::shared_ptr<TableViewHeaderFooterView>>> reusableHeaderFooters_;

    bool needsReload_ = true;
    bool reloading_ = false;
    bool tiling_ = false;
    std::vector<Section> sections_;
    std::vector<Section> spareSections_;  // the buffers the next batch update fills
    double contentHeight_ = 0;
    std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
    std::map<std::size_t, std::shared_ptr<View>> headers_;
    std::map<std::size_t, std::shared_ptr<View>> footers_;
    std::set<IndexPath> selected_;
    bool allowsSelection_ = true;
    bool allowsMultipleSelection_ = false;
    std::shared_ptr<TapGestureRecognizer> tap_;

    int updateDepth_ = 0;
    ListUpdates pending_;
    bool pendingAnimated_ = false;
    // Rows inserted or reloaded by the batch being applied: they fade in.
    std::set<IndexPath> appearing_;
    bool animatingUpdate_ = false;
};

}  // namespace platform::ui

CARDSERVICES_API_END
