// Location grid throughput on one core: point-to-cell lookups on one grid
// and through the grid set, and city / state lookups.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "location/ORVOJailer.h"
#include "location/ORVOLocationCell.h"
#include "location/ORVOLocationGrid.h"
#include "platform/device/Location.h"

namespace {

// A default grid over India with 2.5-unit hexagons and 0.5-unit city grids.
const ORVOJailer& jailer() {
    // Bounds are given as degrees times 3600, x (longitude) before y (latitude): 68 to 98 east is
    // 244800 to 352800 arc-seconds. The function static is built once, on the first call, which
    // each benchmark makes before its timed loop.
    static const ORVOJailer j(68.0 * 3600, 6.0 * 3600, 98.0 * 3600, 37.0 * 3600, 2.5, 0.5, 100);
    return j;
}

struct Point {
    double lat, lon;  // arc-seconds
};

// 64k points: anywhere in the default grid, or (cityShare of them) inside a
// city rectangle.
const std::vector<Point>& points(int cityPercent) {
    // One slot per percentage from 0 to 100, hence 101. The array never moves, so the returned
    // references stay valid while other slots are filled.
    static std::vector<Point> cache[101];
    std::vector<Point>& p = cache[cityPercent];
    if (!p.empty()) return p;
    std::vector<std::shared_ptr<const ORVOLocationGrid>> cities;
    for (const auto& [name, grid] : jailer().denseGrids()) cities.push_back(grid);
    // The fixed seed gives the same points on each run, so figures from two runs can be compared.
    std::mt19937_64 random(1);
    std::uniform_real_distribution<double> unit(0, 1);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<std::size_t> pick(0, cities.size() - 1);
    for (int i = 0; i < 65536; ++i) {
        // The draw is 0 to 99, so 0 never picks a city, 100 always does, and 50 does so for about
        // half the points.
        if (percent(random) < cityPercent) {
            const ORVOLocationGrid& g = *cities[pick(random)];
            // Point holds latitude first, so the y range of the rectangle comes before the x
            // range.
            p.push_back({g.originY() + unit(random) * (g.endY() - g.originY()),
                         g.originX() + unit(random) * (g.endX() - g.originX())});
        } else {
            p.push_back({(6 + 31 * unit(random)) * 3600, (68 + 30 * unit(random)) * 3600});
        }
    }
    return p;
}

void BM_GridCellForPoint(benchmark::State& state) {
    const ORVOLocationGrid& grid = *jailer().defaultGrid();
    const std::vector<Point>& p = points(0);
    std::size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index after 65536 points, the number that points() makes. Change the
        // two together.
        const Point& q = p[i++ & 0xFFFF];
        benchmark::DoNotOptimize(grid.cellForLatitude(q.lat, q.lon));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GridCellForPoint);

// The grid set: every city rectangle is tried before the default grid.
void BM_JailerCellForPoint(benchmark::State& state) {
    const ORVOJailer& j = jailer();
    const std::vector<Point>& p = points(static_cast<int>(state.range(0)));
    std::size_t i = 0;
    for (auto _ : state) {
        const Point& q = p[i++ & 0xFFFF];
        benchmark::DoNotOptimize(j.cellForLatitude(q.lat, q.lon));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::to_string(state.range(0)) + "% in cities");
}
BENCHMARK(BM_JailerCellForPoint)->Arg(0)->Arg(50)->Arg(100);

void BM_JailerStateAndCityFromLocation(benchmark::State& state) {
    const ORVOJailer& j = jailer();
    const std::vector<Point>& p = points(50);
    std::vector<platform::Location> locations;
    for (const Point& q : p) {
        // Coordinates are in degrees, so arc-seconds are divided by 3600: 21600 becomes 6.
        // Building the locations here keeps that work out of the timed loop.
        locations.emplace_back(platform::LocationCoordinate{q.lat / 3600, q.lon / 3600}, 0, 5, -1, -1, -1,
                               platform::Date{0});
    }
    std::size_t i = 0;
    for (auto _ : state) {
        const platform::Location& l = locations[i++ & 0xFFFF];
        // Both lookups together count as one item in the rate.
        benchmark::DoNotOptimize(j.stateCodeFromLocation(l));
        benchmark::DoNotOptimize(j.cityNameFromLocation(l));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JailerStateAndCityFromLocation);

void BM_CellHiveIDs(benchmark::State& state) {
    std::int32_t x = 1;
    for (auto _ : state) {
        // The cell is built inside the timed loop, so its construction is part of the figure. x
        // runs from 1 to 1000 and then returns to 1, which varies the input.
        benchmark::DoNotOptimize(ORVOLocationCell(x, 500, 100).cellHiveIDs());
        x = x % 1000 + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CellHiveIDs);

}  // namespace

BENCHMARK_MAIN();
