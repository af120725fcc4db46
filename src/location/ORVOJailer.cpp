/*
 * Resolves a point to a hexagon cell by trying the dense city grids first and falling back to one
 * default grid. Construction builds the grids, then sorts the city rectangles into one-degree
 * latitude bands, which lookups use to narrow the candidates. Lookups by point work in
 * arc-seconds; those taking a location convert its degrees first. City and state answers go the
 * other way, from a cell's grid ID back to a table position, so grid IDs and table order must stay
 * in step.
 */
#include "location/ORVOJailer.h"

#include <algorithm>
#include <cmath>

#include "foundation/WDXLog.h"
#include "location/ORVOLocationUtils.h"

namespace {

struct CityRow {
    const char* cityName;
    const char* stateCode;
    double minLongitude, minLatitude, maxLongitude, maxLatitude;  // degrees
};

// The dense grids' rectangles, by index 1-39. The state codes are answered
// exactly as listed: servers key on them.
constexpr CityRow kCities[] = {
    {"MUMBAI", "MH", 72.654574, 18.837248, 73.353265, 19.551541},
    {"DELHI", "DL", 76.809919, 28.270560, 77.609175, 28.925276},
    {"BANGALORE", "KA", 77.418213, 12.743402, 77.840114, 13.150776},
    {"HYDERABAD", "TS", 78.191409, 17.191748, 78.635335, 17.599745},
    {"CHENNAI", "TN", 80.071364, 12.826792, 80.341819, 13.262524},
    {"AHMEDABAD", "GJ", 72.474343, 22.925834, 72.685829, 23.117317},
    {"PUNE", "MH", 73.756788, 18.428899, 73.966823, 18.605818},
    {"SURAT", "GJ", 72.709473, 21.053191, 72.919586, 21.262588},
    {"KOLKATA", "WB", 87.975139, 22.345239, 88.565654, 23.024375},
    {"JAIPUR", "RJ", 75.649452, 26.750703, 75.917931, 27.021394},
    {"LUCKNOW", "UP", 80.838486, 26.739899, 81.037613, 26.963501},
    {"KANPUR", "UP", 80.205937, 26.362804, 80.440521, 26.563770},
    {"NAGPUR", "MH", 78.967127, 21.067465, 79.166752, 21.258546},
    {"INDORE", "MP", 75.745111, 22.608035, 75.957971, 22.849964},
    {"BHOPAL", "RJ", 77.251865, 23.078033, 77.530518, 23.335347},
    {"VISAKHAPATNAM", "AN", 83.071573, 17.533807, 83.486711, 17.941545},
    {"PIMPRI_CHINCHWAD", "MH", 73.676696, 18.620000, 73.903553, 18.707209},
    {"PATNA", "BR", 85.016872, 25.562363, 85.264407, 25.651838},
    {"VADODARA", "GJ", 73.078556, 22.232749, 73.254254, 22.419318},
    {"LUDHIANA", "PB", 75.765521, 30.840377, 75.948512, 30.964398},
    {"AGRA", "UP", 77.883024, 27.114309, 78.074255, 27.251741},
    {"NASHIK", "MH", 73.689303, 19.900063, 73.921756, 20.080147},
    {"MEERUT", "UP", 77.623481, 28.896182, 77.778939, 29.078503},
    {"RAJKOT", "GJ", 70.695159, 22.182484, 70.946379, 22.364469},
    {"VARANASI", "UP", 82.919869, 25.242377, 83.068872, 25.395376},
    {"SRINAGAR", "JK", 74.712145, 34.001792, 74.892243, 34.213414},
    {"AURANGABAD", "MH", 75.180861, 19.797590, 75.417640, 19.942890},
    {"DHANBAD", "JH", 86.361861, 23.743657, 86.504295, 23.858845},
    {"AMRITSAR", "PB", 74.772742, 31.572087, 74.978439, 31.695640},
    {"ALLAHABAD", "UP", 81.664803, 25.275219, 81.938570, 25.523463},
    {"RANCHI", "JH", 85.189662, 23.233620, 85.440616, 23.459197},
    {"COIMBATORE", "TN", 76.859417, 10.897584, 77.078668, 11.131098},
    {"JABALPUR", "MP", 79.849105, 23.103557, 80.087371, 23.251895},
    {"GWALIOR", "MP", 78.097858, 26.095511, 78.277073, 26.325910},
    {"VIJAYAWADA", "AN", 80.553129, 16.450332, 80.734062, 16.570292},
    {"JODHPUR", "RJ", 72.920321, 26.182271, 73.140911, 26.363830},
    {"MADURAI", "TN", 78.065832, 9.855920, 78.172090, 9.981727},
    {"RAIPUR", "CG", 81.535662, 21.179495, 81.697179, 21.340753},
    {"KOTA", "RJ", 75.761633, 25.092124, 75.933981, 25.251833},
};

constexpr const char* kDefaultGridStateCode = "KA";

// One degree of latitude, the height of a lookup band, in arc-seconds.
constexpr double kBandHeight = 3600;
// How far a rectangle reaches into neighbouring bands, so that rounding in
// a point's band number can never hide the rectangle that holds it.
constexpr double kBandMargin = 1;

// startGridID + index in two's complement, so that an extreme start ID
// cannot overflow.
std::int32_t gridIDAt(std::int32_t startGridID, std::int32_t index) {
    // Start 2147483647 with index 1 wraps to -2147483648, and denseGridWithID undoes the wrap with
    // the same unsigned arithmetic.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(startGridID) + static_cast<std::uint32_t>(index));
}

}  // namespace

ORVOJailer::ORVOJailer(double bottomLeftX, double bottomLeftY, double topRightX, double topRightY, double hexSideLength,
                       double denseHexSideLength, std::int32_t startGridID)
    : defaultGridBottomLeftX_(bottomLeftX),
      defaultGridBottomLeftY_(bottomLeftY),
      defaultGridTopRightX_(topRightX),
      defaultGridTopRightY_(topRightY),
      defaultGridCellSideLength_(hexSideLength),
      denseGridCellSideLength_(denseHexSideLength),
      startGridID_(startGridID) {
    setupGrids();
}

// Meant to run once per object: it appends to denseGridsInOrder_ and the bands without clearing
// them, so a second run would add every city again.
void ORVOJailer::setupGrids() {
    defaultGrid_ = std::make_shared<const ORVOLocationGrid>(
        startGridID_, defaultGridBottomLeftX_, defaultGridBottomLeftY_, defaultGridTopRightX_, defaultGridTopRightY_,
        defaultGridCellSideLength_, kDefaultGridStateCode);
    std::int32_t index = 1;
    for (const CityRow& row : kCities) {
        auto grid = std::make_shared<const ORVOLocationGrid>(
            gridIDAt(startGridID_, index++), 3600 * row.minLongitude, 3600 * row.minLatitude, 3600 * row.maxLongitude,
            3600 * row.maxLatitude, denseGridCellSideLength_, row.stateCode);
        // The map takes a copy of the pointer before the next line moves it into the vector; in
        // the reverse order the map would store null.
        denseGrids_.emplace(row.cityName, grid);
        denseGridsInOrder_.push_back({row.cityName, std::move(grid)});
    }

    double low = denseGridsInOrder_.front().grid->originY(), high = denseGridsInOrder_.front().grid->endY();
    for (const DenseGrid& dense : denseGridsInOrder_) {
        low = std::min(low, dense.grid->originY());
        high = std::max(high, dense.grid->endY());
    }
    // Starts a whole band below the lowest rectangle. With the table's lowest edge at 9.855920
    // degrees, the floor gives 32400 and the base becomes 28800 arc-seconds, so band 0 covers 8 to
    // 9 degrees.
    bandBase_ = std::floor(low / kBandHeight) * kBandHeight - kBandHeight;
    // The cast drops the fraction, so one extra band holds the top edge and a second lies above
    // it. The highest edge, 34.213414 degrees, gives 26.2, hence 28 bands.
    bands_.resize(static_cast<std::size_t>((high - bandBase_) / kBandHeight) + 2);
    for (std::size_t k = 0; k < bands_.size(); ++k) {
        const double bottom = bandBase_ + static_cast<double>(k) * kBandHeight - kBandMargin;
        const double top = bandBase_ + static_cast<double>(k + 1) * kBandHeight + kBandMargin;
        for (const DenseGrid& dense : denseGridsInOrder_) {
            const ORVOLocationGrid& g = *dense.grid;
            // Closed-interval overlap, so a rectangle enters each band it touches: Bangalore,
            // 12.743402 to 13.150776 degrees, goes into bands 4 and 5.
            if (g.originY() <= top && g.endY() >= bottom) {
                // The raw pointer stays valid because denseGridsInOrder_ shares ownership of the
                // grid for as long as the bands exist.
                bands_[k].push_back({g.originX(), g.originY(), g.endX(), g.endY(), &g});
            }
        }
    }
}

const ORVOJailer::DenseGrid* ORVOJailer::denseGridWithID(std::int32_t gridID) const {
    // Unsigned subtraction turns an ID below the start into a huge index: one less gives
    // 4294967295, which the range test rejects. Index 0 is the default grid and yields null as
    // well.
    const std::int64_t index = static_cast<std::uint32_t>(gridID) - static_cast<std::uint32_t>(startGridID_);
    if (index < 1 || index > static_cast<std::int64_t>(denseGridsInOrder_.size())) return nullptr;
    return &denseGridsInOrder_[static_cast<std::size_t>(index - 1)];
}

// The result is also empty when the chosen grid finds that the box number does not fit 32 bits.
std::optional<ORVOLocationCell> ORVOJailer::cellForLatitude(double latitude, double longitude) const {
    // NaN would fall through every test below to the default grid's origin cell.
    if (!std::isfinite(latitude) || !std::isfinite(longitude)) {
        WDXLogWarn("No cell for a coordinate that is not a finite number");
        return std::nullopt;
    }
    // The rectangles do not overlap, so the order of the tests cannot change the answer.
    const double band = (latitude - bandBase_) * (1 / kBandHeight);
    // The range test comes before the cast to an index, which is undefined for a negative or
    // oversized double. Latitudes outside the bands go straight to the default grid.
    if (band >= 0 && band < static_cast<double>(bands_.size())) {
        for (const BandEntry& e : bands_[static_cast<std::size_t>(band)]) {
            // The rectangle first (cheap); the grid then applies its full rule.
            if (e.minX <= longitude && longitude <= e.maxX && e.minY <= latitude && latitude <= e.maxY &&
                e.grid->locationLiesInsideWithLatitude(latitude, longitude)) {
                return e.grid->cellForLatitude(latitude, longitude);
            }
        }
    }
    // Also reached by points inside a city rectangle that its grid turns down: those more than one
    // hexagon side above the bottom edge and within half a box width of the left edge.
    return defaultGrid_->cellForLatitude(latitude, longitude);
}

std::optional<ORVOLocationCell> ORVOJailer::cellForLocation(const platform::Location& location) const {
    const double latitude = ORVOLocationUtils::secondsFromLocationInDegrees(location.coordinate().latitude);
    const double longitude = ORVOLocationUtils::secondsFromLocationInDegrees(location.coordinate().longitude);
    return cellForLatitude(latitude, longitude);
}

std::optional<std::string> ORVOJailer::cityNameForCell(const ORVOLocationCell& cell) const {
    if (const DenseGrid* dense = denseGridWithID(cell.gridID())) return dense->cityName;
    return std::nullopt;
}

// A cell whose ID matches no dense grid, even one from an unrelated grid, gets the default grid's
// code.
std::string ORVOJailer::stateCodeForCell(const ORVOLocationCell& cell) const {
    if (const DenseGrid* dense = denseGridWithID(cell.gridID())) return dense->grid->stateCode();
    return defaultGrid_->stateCode();
}

std::optional<std::string> ORVOJailer::cityNameFromLocation(const platform::Location& location) const {
    auto cell = cellForLocation(location);
    // Empty both for a point without a cell and for one in the default grid, so callers cannot
    // tell the two apart.
    return cell ? cityNameForCell(*cell) : std::nullopt;
}

std::optional<std::string> ORVOJailer::stateCodeFromLocation(const platform::Location& location) const {
    auto cell = cellForLocation(location);
    if (!cell) return std::nullopt;
    return stateCodeForCell(*cell);
}
