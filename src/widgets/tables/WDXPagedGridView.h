// A grid of equally sized item buttons laid out page by page in a
// horizontally paging scroll view, with a page indicator below. Each page
// takes as many columns and rows as the item size and the minimum spacings
// allow, spread evenly between the edge insets. Only the current page and
// its neighbours are built; a layout pass re-reads the item count and
// builds them again.
#pragma once

#include <memory>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/PageControl.h"

CARDSERVICES_API_BEGIN

class WDXPagedGridView;

// Both methods are required and sent without a check.
class WDXPagedGridViewDataSource {
public:
    virtual ~WDXPagedGridViewDataSource() = default;
    virtual unsigned long numberOfItemsInPagedGridView(WDXPagedGridView& grid) = 0;
    virtual std::shared_ptr<platform::ui::Button> pagedGridViewButtonForItemAtIndex(WDXPagedGridView& grid,
                                                                                    long index) = 0;
};

class WDXPagedGridViewDelegate {
public:
    virtual ~WDXPagedGridViewDelegate() = default;
    virtual void pagedGridViewDidSelectItemAtIndex(WDXPagedGridView& grid, long index) = 0;
};

class WDXPagedGridView : public platform::ui::View, public platform::ui::ScrollViewDelegate {
public:
    // Empty when the item size has a width or height not above 0 (reported
    // to the assertion handler).
    static std::shared_ptr<WDXPagedGridView> make(const platform::ui::Rect& frame, platform::ui::Size itemSize,
                                                  platform::ui::EdgeInsets edgeInsets, double minHorizontalSpacing,
                                                  double minVerticalSpacing, double pageControlHeight);
    explicit WDXPagedGridView(const platform::ui::Rect& frame) : View(frame) {}

    platform::ui::Size itemSize() const { return itemSize_; }
    void setItemSize(platform::ui::Size size) { itemSize_ = size; }
    platform::ui::EdgeInsets edgeInsets() const { return edgeInsets_; }
    void setEdgeInsets(platform::ui::EdgeInsets insets) { edgeInsets_ = insets; }
    double minHorizontalSpacing() const { return minHorizontalSpacing_; }
    void setMinHorizontalSpacing(double v) { minHorizontalSpacing_ = v; }
    double minVerticalSpacing() const { return minVerticalSpacing_; }
    void setMinVerticalSpacing(double v) { minVerticalSpacing_ = v; }
    double pageControlHeight() const { return pageControlHeight_; }
    void setPageControlHeight(double v) { pageControlHeight_ = v; }

    std::shared_ptr<platform::ui::PageControl> pageControl();
    std::shared_ptr<platform::ui::ScrollView> scrollView();
    // The page views built since the last layout pass, in building order.
    const std::vector<std::shared_ptr<platform::ui::View>>& pageViews() const { return pageViews_; }

    std::shared_ptr<WDXPagedGridViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WDXPagedGridViewDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<WDXPagedGridViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(std::weak_ptr<WDXPagedGridViewDataSource> d) { dataSource_ = std::move(d); }

    // Counts for a frame size. With no column or no row fitting, or no
    // items, there are 0 pages.
    long numberOfColumnsForFrameSize(platform::ui::Size size) const;
    long numberOfRowsForFrameSize(platform::ui::Size size) const;
    long numberOfPagesForFrameSize(platform::ui::Size size);
    double xMarginForButtonInColumn(long column, long columns);
    double yMarginForButtonInRow(long row, long rows);

    void setAppropriateFrameForPageControl();
    void setCurrentPage(long page, bool purgeCurrentPages);
    void setPage(long page);
    bool requireToSetPageViewForIndex(long index);
    void setInputPageViewInScrollView(platform::ui::ScrollView& scrollView, long index);
    std::shared_ptr<platform::ui::View> synthesizeInputPageView(long rows, long columns, long pageNumber);

    void scrollViewDidScroll(platform::ui::ScrollView& scrollView) override;
    void pageControlTouched();
    void buttonPressed(platform::ui::Button& sender);

    std::string typeName() const override { return "WDXPagedGridView"; }

protected:
    void layoutSubviews() override;

private:
    platform::ui::Size itemSize_;
    platform::ui::EdgeInsets edgeInsets_;
    double minHorizontalSpacing_ = 0, minVerticalSpacing_ = 0, pageControlHeight_ = 0;
    std::shared_ptr<platform::ui::PageControl> pageControl_;
    std::shared_ptr<platform::ui::ScrollView> scrollView_;
    std::vector<std::shared_ptr<platform::ui::View>> pageViews_;
    std::weak_ptr<WDXPagedGridViewDelegate> delegate_;
    std::weak_ptr<WDXPagedGridViewDataSource> dataSource_;
};

CARDSERVICES_API_END
