// The grid set: dense city grids over the default grid, city names and
// state codes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "location/ORVOCellDerivationUtil.h"
#include "location/ORVOJailer.h"
#include "location/ORVOLocationUtils.h"
#include "platform/device/Location.h"
#include "support/GridTestConfig.h"
#include "support/LogCapture.h"

namespace jailer_test {

namespace {

// index is the city's place in the table, counted from 1, and its grid ID is the start ID plus
// index: 100 + 22 = 122 for NASHIK. Bounds are in degrees with longitude before latitude, the
// reverse of the argument order of at() and cellForLatitude.
struct City {
    int index;
    const char* name;
    const char* state;
    double minLon, minLat, maxLon, maxLat;
};

// The city table as published, kept here separately from the code's copy.
const City kCities[] = {
    {1, "MUMBAI", "MH", 72.654574, 18.837248, 73.353265, 19.551541},
    {2, "DELHI", "DL", 76.809919, 28.270560, 77.609175, 28.925276},
    {3, "BANGALORE", "KA", 77.418213, 12.743402, 77.840114, 13.150776},
    {4, "HYDERABAD", "TS", 78.191409, 17.191748, 78.635335, 17.599745},
    {5, "CHENNAI", "TN", 80.071364, 12.826792, 80.341819, 13.262524},
    {6, "AHMEDABAD", "GJ", 72.474343, 22.925834, 72.685829, 23.117317},
    {7, "PUNE", "MH", 73.756788, 18.428899, 73.966823, 18.605818},
    {8, "SURAT", "GJ", 72.709473, 21.053191, 72.919586, 21.262588},
    {9, "KOLKATA", "WB", 87.975139, 22.345239, 88.565654, 23.024375},
    {10, "JAIPUR", "RJ", 75.649452, 26.750703, 75.917931, 27.021394},
    {11, "LUCKNOW", "UP", 80.838486, 26.739899, 81.037613, 26.963501},
    {12, "KANPUR", "UP", 80.205937, 26.362804, 80.440521, 26.563770},
    {13, "NAGPUR", "MH", 78.967127, 21.067465, 79.166752, 21.258546},
    {14, "INDORE", "MP", 75.745111, 22.608035, 75.957971, 22.849964},
    {15, "BHOPAL", "RJ", 77.251865, 23.078033, 77.530518, 23.335347},
    {16, "VISAKHAPATNAM", "AN", 83.071573, 17.533807, 83.486711, 17.941545},
    {17, "PIMPRI_CHINCHWAD", "MH", 73.676696, 18.620000, 73.903553, 18.707209},
    {18, "PATNA", "BR", 85.016872, 25.562363, 85.264407, 25.651838},
    {19, "VADODARA", "GJ", 73.078556, 22.232749, 73.254254, 22.419318},
    {20, "LUDHIANA", "PB", 75.765521, 30.840377, 75.948512, 30.964398},
    {21, "AGRA", "UP", 77.883024, 27.114309, 78.074255, 27.251741},
    {22, "NASHIK", "MH", 73.689303, 19.900063, 73.921756, 20.080147},
    {23, "MEERUT", "UP", 77.623481, 28.896182, 77.778939, 29.078503},
    {24, "RAJKOT", "GJ", 70.695159, 22.182484, 70.946379, 22.364469},
    {25, "VARANASI", "UP", 82.919869, 25.242377, 83.068872, 25.395376},
    {26, "SRINAGAR", "JK", 74.712145, 34.001792, 74.892243, 34.213414},
    {27, "AURANGABAD", "MH", 75.180861, 19.797590, 75.417640, 19.942890},
    {28, "DHANBAD", "JH", 86.361861, 23.743657, 86.504295, 23.858845},
    {29, "AMRITSAR", "PB", 74.772742, 31.572087, 74.978439, 31.695640},
    {30, "ALLAHABAD", "UP", 81.664803, 25.275219, 81.938570, 25.523463},
    {31, "RANCHI", "JH", 85.189662, 23.233620, 85.440616, 23.459197},
    {32, "COIMBATORE", "TN", 76.859417, 10.897584, 77.078668, 11.131098},
    {33, "JABALPUR", "MP", 79.849105, 23.103557, 80.087371, 23.251895},
    {34, "GWALIOR", "MP", 78.097858, 26.095511, 78.277073, 26.325910},
    {35, "VIJAYAWADA", "AN", 80.553129, 16.450332, 80.734062, 16.570292},
    {36, "JODHPUR", "RJ", 72.920321, 26.182271, 73.140911, 26.363830},
    {37, "MADURAI", "TN", 78.065832, 9.855920, 78.172090, 9.981727},
    {38, "RAIPUR", "CG", 81.535662, 21.179495, 81.697179, 21.340753},
    {39, "KOTA", "RJ", 75.761633, 25.092124, 75.933981, 25.251833},
};

platform::Location at(double latitude, double longitude) {
    return platform::Location({latitude, longitude}, 0, 5, -1, -1, -1, platform::Date{0});
}

TEST(Jailer, BuildsTheDefaultGridAndTheCityGrids) {
    const ORVOJailer& j = loctest::jailer();
    EXPECT_EQ(j.startGridID(), 100);
    EXPECT_EQ(j.defaultGrid()->gridID(), 100);
    EXPECT_EQ(j.defaultGrid()->stateCode(), "KA");
    EXPECT_EQ(j.defaultGrid()->originX(), loctest::kBottomLeftX);  // arc-seconds taken unchanged
    EXPECT_EQ(j.defaultGrid()->endY(), loctest::kTopRightY);
    EXPECT_EQ(j.defaultGrid()->hexSideLength(), loctest::kDefaultSide);
    EXPECT_EQ(j.denseGridCellSideLength(), loctest::kDenseSide);
    ASSERT_EQ(j.denseGrids().size(), 39u);
    for (const City& c : kCities) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(j.denseGrids().count(c.name));
        const ORVOLocationGrid& g = *j.denseGrids().at(c.name);
        EXPECT_EQ(g.gridID(), 100 + c.index);
        EXPECT_EQ(g.stateCode(), c.state);
        // Compared without tolerance: a city's bounds are degrees times 3600, and computing them
        // another way could change the last bit. The default grid's bounds above were given in
        // arc-seconds already.
        EXPECT_EQ(g.originX(), 3600 * c.minLon);
        EXPECT_EQ(g.originY(), 3600 * c.minLat);
        EXPECT_EQ(g.endX(), 3600 * c.maxLon);
        EXPECT_EQ(g.endY(), 3600 * c.maxLat);
        EXPECT_EQ(g.hexSideLength(), loctest::kDenseSide);
    }
    EXPECT_EQ(j.denseGrids().at("MUMBAI")->gridID(), 101);
    EXPECT_EQ(j.denseGrids().at("KOTA")->gridID(), 139);
}

// Takes both routes to an answer: the cell first and then its city by grid ID, and straight from
// the location. A centre is well clear of the west strip that a city grid leaves to the default
// one.
TEST(Jailer, AnswersEachCityAndItsStateCodeAsListed) {
    const ORVOJailer& j = loctest::jailer();
    for (const City& c : kCities) {
        SCOPED_TRACE(c.name);
        const platform::Location centre = at((c.minLat + c.maxLat) / 2, (c.minLon + c.maxLon) / 2);
        const ORVOLocationCell cell = *j.cellForLocation(centre);
        EXPECT_EQ(cell.gridID(), 100 + c.index);
        EXPECT_GE(cell.cellX(), 0);
        EXPECT_GE(cell.cellY(), 0);
        EXPECT_EQ(j.cityNameForCell(cell), std::optional<std::string>(c.name));
        EXPECT_EQ(j.stateCodeForCell(cell), c.state);
        EXPECT_EQ(j.cityNameFromLocation(centre), std::optional<std::string>(c.name));
        EXPECT_EQ(j.stateCodeFromLocation(centre), c.state);
    }
}

// The default grid's rectangle does not limit this lookup: points beyond it still get one of its
// cells, with negative numbers west or south of its origin. London's longitude -0.12 is west of 68
// and gives a negative column; latitude 5.9 is south of 6 and gives a negative row.
TEST(Jailer, PointsOutsideEveryCityFallToTheDefaultGrid) {
    const ORVOJailer& j = loctest::jailer();
    struct Case {
        const char* what;
        double lat, lon;
        bool negativeRowOrColumn;
    };
    const Case cases[] = {
        {"rural Karnataka", 15.0, 75.0, false},
        {"between Pune and Mumbai", 18.7, 73.5, false},
        {"London, north-west of the default grid", 51.5, -0.12, true},
        {"Sri Lanka's south, south of the default grid", 5.9, 80.5, true},
        {"the far south-west", -33.9, -70.6, true},
        {"the default grid's origin", 6.0, 68.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ORVOLocationCell cell = *j.cellForLocation(at(c.lat, c.lon));
        EXPECT_EQ(cell.gridID(), 100);
        EXPECT_EQ(j.cityNameForCell(cell), std::nullopt);
        EXPECT_EQ(j.stateCodeForCell(cell), "KA");
        EXPECT_EQ(j.cityNameFromLocation(at(c.lat, c.lon)), std::nullopt);
        EXPECT_EQ(j.stateCodeFromLocation(at(c.lat, c.lon)), "KA");
        EXPECT_EQ(cell.cellX() < 0 || cell.cellY() < 0, c.negativeRowOrColumn);
    }
    EXPECT_EQ(j.cellForLatitude(6.0 * 3600, 68.0 * 3600)->cellX(), 0);
    // A cell of an unknown grid has no city and the default state.
    EXPECT_EQ(j.cityNameForCell(ORVOLocationCell(1, 1, 140)), std::nullopt);
    // With start ID 100 the city grids take 101 to 139, so 99 and the 140 above are the nearest
    // IDs on either side that match no grid.
    EXPECT_EQ(j.stateCodeForCell(ORVOLocationCell(1, 1, 99)), "KA");
}

TEST(Jailer, TheWestStripOfACityAboveItsFirstSideBelongsToTheDefaultGrid) {
    const ORVOJailer& j = loctest::jailer();
    const ORVOLocationGrid& pune = *j.denseGrids().at("PUNE");
    // Half a box width turned from grid units into arc-seconds, at 36 / 1.06 seconds per unit of
    // longitude; latitude below uses 36 / 1.13.
    const double halfBoxSeconds = pune.boundingBoxWidth() / 2 * 36 / 1.06;
    const double high = pune.originY() + 2 * loctest::kDenseSide * 36 / 1.13;  // two sides above the south edge
    const double low = pune.originY() + 0.5 * loctest::kDenseSide * 36 / 1.13;

    // In Pune's own grid this point would lie before the first column. A height of two sides is in
    // row floor(2 / 1.5) = 1, an odd row that starts half a box east, and a quarter box from the
    // edge gives floor(0.25 - 0.5) = -1. The city grid does not claim it, so the default grid
    // answers.
    ORVOLocationCell strip = *j.cellForLatitude(high, pune.originX() + 0.5 * halfBoxSeconds);
    EXPECT_EQ(strip.gridID(), 100);
    EXPECT_EQ(j.cityNameForCell(strip), std::nullopt);
    EXPECT_EQ(j.stateCodeForCell(strip), "KA");

    // Three quarters of a box from the edge gives floor(0.75 - 0.5) = 0, the first column of the
    // odd row.
    ORVOLocationCell east = *j.cellForLatitude(high, pune.originX() + 1.5 * halfBoxSeconds);
    EXPECT_EQ(j.cityNameForCell(east), std::optional<std::string>("PUNE"));
    EXPECT_EQ(j.stateCodeForCell(east), "MH");
    // Below the first side the strip is still the city's.
    EXPECT_EQ(j.cellForLatitude(low, pune.originX() + 0.5 * halfBoxSeconds)->gridID(), 107);
    // Bounds are inclusive: the rectangle's corners are in.
    EXPECT_EQ(j.cellForLatitude(pune.originY(), pune.originX())->gridID(), 107);
    EXPECT_EQ(j.cellForLatitude(pune.endY(), pune.endX())->gridID(), 107);
}

// One path takes degrees, the other arc-seconds. Their conversions have to match to the last bit,
// because a tiny difference near a rectangle's edge or a cell line can change the cell.
TEST(Jailer, LocationAndArcSecondPathsAgree) {
    const ORVOJailer& j = loctest::jailer();
    // The fixed seed repeats the same points on each run, but the standard leaves the
    // distributions' algorithms open, so another standard library may draw different ones.
    std::mt19937_64 random(42);
    std::uniform_int_distribution<std::size_t> pickCity(0, std::size(kCities) - 1);
    // Reaches 5% past each side of the rectangle, so about (1 / 1.1)^2 = 83% of the points fall
    // within it and the others just outside, which exercises the choice between grids.
    std::uniform_real_distribution<double> unit(-0.05, 1.05);
    for (int i = 0; i < 5000; ++i) {
        const City& c = kCities[pickCity(random)];
        const double lat = c.minLat + unit(random) * (c.maxLat - c.minLat);
        const double lon = c.minLon + unit(random) * (c.maxLon - c.minLon);
        const platform::Location location = at(lat, lon);
        const ORVOLocationCell cell = *j.cellForLatitude(lat * 3600, lon * 3600);
        ASSERT_TRUE(j.cellForLocation(location)->isEqualToLocationCell(cell));
        ASSERT_EQ(j.cityNameFromLocation(location), j.cityNameForCell(cell));
        ASSERT_EQ(j.stateCodeFromLocation(location), j.stateCodeForCell(cell));
    }
}

TEST(Jailer, ACoordinateThatIsNotFiniteGivesNoCell) {
    // NaN fails every comparison, so it once fell through to the default
    // grid's south-west cell: a real cell with the state "KA".
    const ORVOJailer& j = loctest::jailer();
    const double nan = std::nan(""), inf = INFINITY;
    // Latitude comes first, in arc-seconds. The second and third pairs have one finite coordinate
    // each, so checking only latitude or only longitude would not be enough.
    const std::pair<double, double> points[] = {{nan, nan}, {nan, 77.0 * 3600}, {12.0 * 3600, inf}, {-inf, -inf}};
    for (const auto& [lat, lon] : points) {
        cstest::LogCapture log;
        EXPECT_FALSE(j.cellForLatitude(lat, lon)) << lat << ", " << lon;
        EXPECT_FALSE(j.defaultGrid()->cellForLatitude(lat, lon)) << lat << ", " << lon;
        // One warning for each of the two calls, so the jailer must not report a refusal again
        // after a grid has done so.
        EXPECT_EQ(log.messages("WARN").size(), 2u);
    }
    cstest::LogCapture log;
    const platform::Location nowhere = at(nan, nan);
    EXPECT_FALSE(j.cellForLocation(nowhere));
    EXPECT_EQ(j.cityNameFromLocation(nowhere), std::nullopt);
    // Unlike stateCodeForCell, which falls back to KA for an unknown grid, this has to answer
    // nothing: without a cell there is no grid ID to look up.
    EXPECT_EQ(j.stateCodeFromLocation(nowhere), std::nullopt);
    ASSERT_EQ(log.messages("WARN").size(), 3u);
    EXPECT_EQ(log.messages("WARN")[0], "No cell for a coordinate that is not a finite number");
    // The real point at the default grid's corner still has its cell.
    EXPECT_TRUE(j.cellForLatitude(6.0 * 3600, 68.0 * 3600));
}

// City grid IDs are start + index. The start here is 2147483645, so indexes 1 and 2 reach
// 2147483646 and 2147483647, and index 3 wraps to -2147483648. Signed overflow is undefined in
// C++, so the sum cannot be a plain 32-bit int addition.
TEST(Jailer, AnExtremeStartIDWrapsInsteadOfOverflowing) {
    const ORVOJailer j(0, 0, 3600, 3600, 1, 0.5, INT32_MAX - 2);
    EXPECT_EQ(j.denseGrids().at("MUMBAI")->gridID(), INT32_MAX - 1);
    EXPECT_EQ(j.denseGrids().at("DELHI")->gridID(), INT32_MAX);
    EXPECT_EQ(j.denseGrids().at("BANGALORE")->gridID(), INT32_MIN);
    // The way back from ID to city has to survive the wrap as well: BANGALORE's ID is now below
    // the start ID, so a test such as ID > start would reject it.
    EXPECT_EQ(j.cityNameForCell(ORVOLocationCell(0, 0, INT32_MIN)), std::optional<std::string>("BANGALORE"));
    EXPECT_EQ(j.stateCodeForCell(ORVOLocationCell(0, 0, INT32_MAX - 2)), "KA");
}

// -1 marks a distance that cannot be computed and is never a real result, since distances are 0 or
// more. Either end can cause it: a latitude beyond 90 or a NaN in the target, or a NaN in the
// location itself.
TEST(LocationUtils, DistanceIsTruncatedMetres) {
    const platform::Location bangalore = at(12.9716, 77.5946);
    EXPECT_EQ(ORVOLocationUtils::distanceFrom(bangalore, 12.9716, 77.5946), 0);
    // Checked against GeographicLib: 845.3 km and 1.1 m.
    const std::int32_t toMumbai = ORVOLocationUtils::distanceFrom(bangalore, 19.0760, 72.8777);
    EXPECT_GT(toMumbai, 840000);
    EXPECT_LT(toMumbai, 850000);
    // 0.00001 of a degree at roughly 111 km per degree is about 1.1 m, which truncates to 1.
    EXPECT_EQ(ORVOLocationUtils::distanceFrom(bangalore, 12.97161, 77.5946), 1);
    EXPECT_EQ(ORVOLocationUtils::distanceFrom(bangalore, 91.0, 0.0), -1);
    EXPECT_EQ(ORVOLocationUtils::distanceFrom(bangalore, NAN, 0.0), -1);
    EXPECT_EQ(ORVOLocationUtils::distanceFrom(at(NAN, 0), 0.0, 0.0), -1);
}

}  // namespace

}  // namespace jailer_test
