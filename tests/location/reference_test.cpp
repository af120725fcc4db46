// The grid against independent references run with Debian's own Python:
// a model of the grid written from its formulas (100,000 random points),
// and GeographicLib's geodesic distances.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "location/ORVOJailer.h"
#include "location/ORVOLocationUtils.h"
#include "platform/core/NumberText.h"
#include "platform/device/Location.h"
#include "support/GridTestConfig.h"
#include "support/TempDir.h"

namespace reference_test {

namespace {

// Compares the grid and the distance calculation with Python programs that work out the same
// answers independently. Each test writes its inputs to a temporary file, runs a reference script
// on it, reads back one line per input and compares line by line, so the order of the lines ties a
// result to its input. The grid test compares whole text lines, which makes the field order in
// describe part of the agreement with the script. The distance test compares numbers within a
// small tolerance. Both use fixed random seeds so that a failure can be repeated.
const char* const kPython = "/usr/bin/python3";

std::string reference(const std::string& script) { return std::string(CS_TEST_DIR) + "/reference/" + script; }

// A file that cannot be opened gives an empty list and no error. The callers compare the number of
// lines with the number of inputs, which catches that case and also a script that stopped halfway.
std::vector<std::string> readLines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Builds one line of fields separated by spaces, with the hive IDs joined by commas and a dash
// where there is no city name. The text must match the script's line exactly, so a change to a
// field or its order here needs the same change there.
std::string describe(const ORVOJailer& j, double lat, double lon) {
    const ORVOLocationCell cell = *j.cellForLatitude(lat, lon);
    std::ostringstream out;
    out << cell.gridID() << ' ' << cell.cellX() << ' ' << cell.cellY() << ' ' << cell.cellID() << ' '
        << cell.homingNumber() << ' ' << cell.rowStartIndex() << ' ';
    const std::vector<std::int32_t> ids = cell.cellHiveIDs();
    for (std::size_t i = 0; i < ids.size(); ++i) out << (i ? "," : "") << ids[i];
    // The default grid's own cell is added beside the jailer's answer. Inside a city the two can
    // differ, and both have to agree with the model.
    const ORVOLocationCell plain = *j.defaultGrid()->cellForLatitude(lat, lon);
    out << ' ' << j.cityNameForCell(cell).value_or("-") << ' ' << j.stateCodeForCell(cell) << ' ' << plain.cellX()
        << ' ' << plain.cellY() << ' ' << (j.defaultGrid()->locationLiesInsideWithLatitude(lat, lon) ? 1 : 0);
    return out.str();
}

TEST(GridReference, AgreesWithThePythonModelOn100000RandomPoints) {
    cstest::TempDir dir;
    {
        std::ofstream config(dir / "config.txt");
        // 17 significant digits are enough to restore any double exactly. With fewer, Python would
        // work on slightly different numbers, and points close to a cell edge could land in
        // another cell.
        config.precision(17);
        config << loctest::kBottomLeftX << ' ' << loctest::kBottomLeftY << ' ' << loctest::kTopRightX << ' '
               << loctest::kTopRightY << ' ' << loctest::kDefaultSide << ' ' << loctest::kDenseSide << ' '
               << loctest::kStartGridID << '\n';
    }
    // Half the points anywhere in the configured area and a margin around
    // it (negative rows and columns included), half in and around the city
    // rectangles, where the dense grids and their west strips decide.
    const ORVOJailer& j = loctest::jailer();
    std::vector<std::shared_ptr<const ORVOLocationGrid>> cities;
    for (const auto& [name, grid] : j.denseGrids()) cities.push_back(grid);
    std::mt19937_64 random(20240611);
    // A factor from -0.02 to 1.02 covers a city rectangle plus 2 percent of its size on each side,
    // so points fall on both sides of its borders.
    std::uniform_real_distribution<double> unit(0.0, 1.0), near(-0.02, 1.02);
    std::uniform_int_distribution<std::size_t> pick(0, cities.size() - 1);
    std::vector<std::pair<double, double>> points;
    const double marginX = 0.05 * (loctest::kTopRightX - loctest::kBottomLeftX);
    const double marginY = 0.05 * (loctest::kTopRightY - loctest::kBottomLeftY);
    for (int i = 0; i < 100000; ++i) {
        if (i % 2 == 0) {
            // Latitude belongs to Y and longitude to X, and the pair is stored latitude first, as
            // the calls in describe expect.
            points.emplace_back(loctest::kBottomLeftY - marginY +
                                    unit(random) * (loctest::kTopRightY - loctest::kBottomLeftY + 2 * marginY),
                                loctest::kBottomLeftX - marginX +
                                    unit(random) * (loctest::kTopRightX - loctest::kBottomLeftX + 2 * marginX));
        } else {
            const ORVOLocationGrid& g = *cities[pick(random)];
            points.emplace_back(g.originY() + near(random) * (g.endY() - g.originY()),
                                g.originX() + near(random) * (g.endX() - g.originX()));
        }
    }
    {
        // The enclosing block closes the stream, so all the points are on disk before the script
        // starts.
        std::ofstream out(dir / "points.txt");
        out.precision(17);
        for (const auto& [lat, lon] : points) out << lat << ' ' << lon << '\n';
    }
    int status = 0;
    const std::string output = cstest::runCommand(
        std::string(kPython) + " " + reference("hexgrid_reference.py") + " " + (dir / "config.txt").string() + " " +
            (dir / "points.txt").string() + " " + (dir / "expected.txt").string() + " 2>&1",
        &status);
    // The command sends its error output to the same place as its normal output, so a Python
    // traceback appears in this message.
    ASSERT_EQ(status, 0) << output;
    const std::vector<std::string> expected = readLines(dir / "expected.txt");
    ASSERT_EQ(expected.size(), points.size());
    int mismatches = 0, inCities = 0, outside = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::string ours = describe(j, points[i].first, points[i].second);
        // The counter goes up only when the lines differ, because the comparison is evaluated
        // first. All mismatches are counted but only the first ten are printed, which keeps a
        // widespread failure readable.
        if (ours != expected[i] && ++mismatches <= 10) {
            ADD_FAILURE() << "point " << points[i].first << ", " << points[i].second << "\n  ours:      " << ours
                          << "\n  reference: " << expected[i];
        }
        // Counts the expected lines that do not contain the state code KA between spaces.
        inCities += expected[i].rfind(" KA ", expected[i].size()) == std::string::npos ? 1 : 0;
        // The last character of a line is the flag for lying inside the default grid, so 0 marks a
        // point outside it.
        outside += expected[i].back() == '0' ? 1 : 0;
    }
    EXPECT_EQ(mismatches, 0);
    // The sample reaches the dense grids and the area outside the default grid.
    EXPECT_GT(inCities, 30000);
    // The margin makes the sampled area 1.1 times as wide and as high, or 1.21 times as large.
    // About 17 percent of its 50,000 points, some 8,700, fall in the margin, so the bound leaves
    // plenty of room.
    EXPECT_GT(outside, 4000);
}

TEST(DistanceReference, AgreesWithGeographicLib) {
    cstest::TempDir dir;
    std::vector<std::array<double, 4>> pairs = {
        {12.9716, 77.5946, 12.9716, 77.5946},  // the same point
        {12.9716, 77.5946, 19.0760, 72.8777},  // Bangalore - Mumbai
        {28.6139, 77.2090, 28.6139, 77.2091},  // ten metres
        {0, 0, 0, 90},                         // along the equator
        {0, 0, 0, 179.5},                      // equator, nearly antipodal
        {0, 0, 0, 180},                        // antipodal on the equator: over a pole
        {30, 0, -30, 180},                     // antipodal
        {30, 0, -29.9, 179.8},                 // nearly antipodal
        {-41.32, 174.81, 40.96, -5.50},        // Wellington - Salamanca
        {90, 0, -90, 0},                       // pole to pole
        {89.9, 10, 89.9, -170},                // across the pole
        {10, 179.9, 10.1, -179.9},             // across the date line
    };
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> lat(-90, 90), lon(-180, 180), jitter(-0.7, 0.7), local(-0.5, 0.5);
    for (int i = 0; i < 3000; ++i) {
        const double a = lat(random), b = lon(random);
        if (i % 3 == 0) {  // anywhere
            pairs.push_back({a, b, lat(random), lon(random)});
        } else if (i % 3 == 1) {  // nearly antipodal
            // The opposite point has the negated latitude and a longitude 180 degrees further on,
            // each moved by up to 0.7 degrees. With b = 77.6 and a shift of 0.4 the longitude is
            // 258, which the next line brings back to -102.
            double c = std::clamp(-a + jitter(random), -90.0, 90.0), d = b + 180 + jitter(random);
            if (d > 180) d -= 360;
            pairs.push_back({a, b, c, d});
        } else {  // within a city's reach
            // Limiting the latitude to 89 degrees leaves room for the shift of up to 0.5, so the
            // second point stays below 90 without another clamp. The longitude has no such room
            // and is clamped after the shift.
            pairs.push_back({std::clamp(a, -89.0, 89.0), b, std::clamp(a, -89.0, 89.0) + local(random),
                             std::clamp(b + local(random), -180.0, 180.0)});
        }
    }
    {
        std::ofstream out(dir / "pairs.txt");
        out.precision(17);
        for (const auto& p : pairs) out << p[0] << ' ' << p[1] << ' ' << p[2] << ' ' << p[3] << '\n';
    }
    int status = 0;
    const std::string output =
        cstest::runCommand(std::string(kPython) + " " + reference("geodesic_reference.py") + " " +
                               (dir / "pairs.txt").string() + " " + (dir / "distances.txt").string() + " 2>&1",
                           &status);
    ASSERT_EQ(status, 0) << output;
    const std::vector<std::string> expected = readLines(dir / "distances.txt");
    ASSERT_EQ(expected.size(), pairs.size());
    int failures = 0;
    // Stops after ten failures, since each one prints a full line.
    for (std::size_t i = 0; i < pairs.size() && failures < 10; ++i) {
        const auto& p = pairs[i];
        const double ref = platform::strtodC(expected[i].c_str(), nullptr);
        const platform::Location from(p[0], p[1]);
        const double metres = from.distanceFromLocation(platform::Location(p[2], p[3]));
        const std::int32_t truncated = ORVOLocationUtils::distanceFrom(from, p[2], p[3]);
        // The operation answers whole metres, truncated: it must be the
        // reference's whole metres, or one less where the reference sits a
        // hair above a whole number.
        const auto refWhole = static_cast<std::int32_t>(ref);
        // If the reference is 1000.0004 and our value 999.9998, truncation gives 999 against 1000.
        // The two differ by less than a millimetre, so 999 is accepted. With a reference of 1000.4
        // it would not be.
        const bool wholeOk = truncated == refWhole || (truncated == refWhole - 1 && ref - refWhole < 1e-3);
        // The untruncated distance must agree within a millimetre and the truncated one must pass
        // as well. The pair marked ten metres is really about 9.8 m apart, so its whole-metre
        // answer is 9.
        if (std::fabs(metres - ref) > 1e-3 || !wholeOk) {
            ADD_FAILURE() << p[0] << ',' << p[1] << " -> " << p[2] << ',' << p[3] << ": ours " << metres << " ("
                          << truncated << "), GeographicLib " << expected[i];
            ++failures;
        }
    }
}

}  // namespace

}  // namespace reference_test
