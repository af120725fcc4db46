// One layout pass of the paged grid (page count, indicator, current page
// and its neighbours) at 100 and at 10,000 items: the pass builds three
// pages whatever the item count, so the two should cost about the same.
#include <benchmark/benchmark.h>

#include "widgets/tables/WDXPagedGridView.h"

using namespace platform::ui;

namespace {

struct Items : WDXPagedGridViewDataSource {
    unsigned long count = 0;
    unsigned long numberOfItemsInPagedGridView(WDXPagedGridView&) override { return count; }
    std::shared_ptr<Button> pagedGridViewButtonForItemAtIndex(WDXPagedGridView&, long) override {
        return makeView<Button>();
    }
};

void BM_PagedGridLayoutPass(benchmark::State& state) {
    auto items = std::make_shared<Items>();
    items->count = static_cast<unsigned long>(state.range(0));
    auto grid = WDXPagedGridView::make(Rect(0, 0, 320, 250), Size{60, 60}, EdgeInsets{10, 10, 10, 10}, 10, 10, 30);
    grid->setDataSource(items);
    grid->layoutIfNeeded();
    grid->scrollView()->setContentOffset(Point{320, 0});  // a middle page: three pages per pass
    for (auto _ : state) {
        grid->setNeedsLayout();
        grid->layoutIfNeeded();
        benchmark::DoNotOptimize(grid->pageViews().size());
    }
}
BENCHMARK(BM_PagedGridLayoutPass)->Arg(100)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
