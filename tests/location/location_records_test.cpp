// The location wire records and the stored form of a location.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <string>

#include "foundation/ORVOModel.h"
#include "location/ORVOBasicLocationPayload.h"
#include "location/ORVOLocationBundle.h"
#include "platform/core/JSON.h"
#include "platform/device/Location.h"
#include "platform/storage/KeyedArchiver.h"
#include "support/TempDir.h"

namespace location_records_test {

namespace {

// Checks the two wire records built from a location and the archived form of the location itself.
// A fix goes through a record into a JSON value, whose key set and numbers are compared, and JSON
// goes back through the model reader into a record. Two tests also write their output to a
// temporary file and let Python read it, so the writer is not judged by its own reader alone. The
// archive tests cover a full round trip and the refusal of coordinates outside their range. The
// tests share no state, so they can run in any order.
std::set<std::string> keysOf(const platform::Value& json) {
    std::set<std::string> keys;
    for (const auto& [key, value] : json.dictionaryRef()) keys.insert(key);
    return keys;
}

TEST(LocationBundle, ARecordOfAFixHasAllNineKeysAsNumbers) {
    // No floor information; invalid speed and course markers pass unchanged.
    const platform::Location location({12.9716, 77.5946}, 920.5, 65.0, 10.0, -1.0, -1.0, platform::Date{1.9999});
    const auto bundle = ORVOLocationBundle::orvo_locationBundleFromLocation(location);
    const platform::Value json = bundle->orvo_JSONDictionary();
    ASSERT_TRUE(json.isDictionary());
    // The whole set is compared, so an unexpected extra key fails the test just as a missing one
    // does.
    EXPECT_EQ(keysOf(json),
              (std::set<std::string>{"latitude", "longitude", "ios:horizontalAccuracy", "ios:verticalAccuracy",
                                     "ios:floor", "speed", "bearing", "altitude", "timestamp"}));
    for (const auto& [key, value] : json.dictionaryRef()) EXPECT_TRUE(value.isNumber()) << key;
    EXPECT_EQ(json["latitude"].doubleValue(), 12.9716);
    EXPECT_EQ(json["longitude"].doubleValue(), 77.5946);
    EXPECT_EQ(json["ios:horizontalAccuracy"].doubleValue(), 65.0);
    EXPECT_EQ(json["ios:verticalAccuracy"].doubleValue(), 10.0);
    // The fix was built without a floor, yet the key is present with 0. On the wire an unknown
    // floor from a fix therefore looks the same as floor 0.
    EXPECT_EQ(json["ios:floor"].int64Value(), 0);
    EXPECT_EQ(json["speed"].doubleValue(), -1.0);
    EXPECT_EQ(json["bearing"].doubleValue(), -1.0);
    EXPECT_EQ(json["altitude"].doubleValue(), 920.5);
    // 1.9999 s is 1999 whole milliseconds, truncated.
    EXPECT_EQ(json["timestamp"].int64Value(), 1999);
    // 1.9999 s is 1999.9 ms, so rounding would have given 2000. The value must also be held as an
    // integer, or the text could carry a decimal point.
    EXPECT_TRUE(json["timestamp"].isInteger());

    // The JSON text, read back by an independent parser, is the same object.
    const auto text = platform::json::write(json);
    ASSERT_TRUE(text);
    cstest::TempDir dir;
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before Python opens it.
    std::ofstream(dir / "bundle.json") << *text;
    int status = 0;
    const std::string out = cstest::runCommand(
        "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
        "print(sorted(d)); print(d[\"ios:floor\"], d[\"timestamp\"], type(d[\"latitude\"]).__name__)' " +
            (dir / "bundle.json").string(),
        &status);
    ASSERT_EQ(status, 0) << out;
    // Python prints floats with a decimal point, so 0 and 1999 without one show that both were
    // written as integers. The latitude has to arrive as a float.
    EXPECT_EQ(out,
              "['altitude', 'bearing', 'ios:floor', 'ios:horizontalAccuracy', 'ios:verticalAccuracy', 'latitude', "
              "'longitude', 'speed', 'timestamp']\n0 1999 float\n");
}

TEST(LocationBundle, AFloorIsItsLevelAndMissingFieldsAreLeftOut) {
    const platform::Location upstairs({1, 2}, 0, 5, 5, 0, 0, platform::Date{1.7e9}, 4);
    EXPECT_EQ(ORVOLocationBundle::orvo_locationBundleFromLocation(upstairs)->floor, std::optional<std::int64_t>(4));

    // The two nullopt arguments are what removes ios:floor and timestamp, leaving seven of the
    // nine keys. The 0.0 argument still produces its key, because a zero is a value and not a
    // missing field.
    const ORVOLocationBundle partial(12.0, 77.0, 5.0, 3.0, std::nullopt, 0.0, 10.0, 900.0, std::nullopt);
    const platform::Value json = partial.orvo_JSONDictionary();
    EXPECT_EQ(keysOf(json), (std::set<std::string>{"latitude", "longitude", "ios:horizontalAccuracy",
                                                   "ios:verticalAccuracy", "speed", "bearing", "altitude"}));
}

TEST(LocationBundle, ReadsBackFromJSON) {
    // The input mixes number forms on purpose: whole numbers for fields held as doubles, and a
    // timestamp given as a string. The vertical accuracy is left out to show that a missing key
    // reads as nullopt and does not make the whole record fail.
    const platform::Value json = platform::json::parse(
        R"({"latitude": 18.52, "longitude": 73.85, "ios:horizontalAccuracy": 12, "ios:floor": 2,
            "speed": 1.5, "bearing": 270, "altitude": 560, "timestamp": "1700000000250"})");
    const auto bundle = orvo_modelFromJSONDictionary<ORVOLocationBundle>(json);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->latitude, std::optional<double>(18.52));
    EXPECT_EQ(bundle->horizontalAccuracy, std::optional<double>(12.0));
    EXPECT_EQ(bundle->verticalAccuracy, std::nullopt);
    EXPECT_EQ(bundle->floor, std::optional<std::int64_t>(2));
    ASSERT_TRUE(bundle->time);
    // The wire carries milliseconds and the record holds seconds, so 1700000000250 becomes
    // 1700000000.25 with the fraction kept.
    EXPECT_DOUBLE_EQ(bundle->time->secondsSince1970, 1700000000.25);
}

TEST(BasicLocationPayload, CarriesCoordinateAndStateCode) {
    // Altitude, accuracies, course, speed and time are all given here, but none of them may show
    // up among the payload's keys.
    const platform::Location location({28.6139, 77.2090}, 0, 5, -1, -1, -1, platform::Date{0});
    const ORVOBasicLocationPayload payload(location, std::string("DL"));
    const platform::Value json = payload.orvo_JSONDictionary();
    EXPECT_EQ(keysOf(json), (std::set<std::string>{"latitude", "longitude", "stateCode"}));
    EXPECT_EQ(json["latitude"].doubleValue(), 28.6139);
    EXPECT_TRUE(json["longitude"].isNumber());
    EXPECT_EQ(json["stateCode"].stringRef(), "DL");

    const auto back = orvo_modelFromJSONDictionary<ORVOBasicLocationPayload>(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->longitude, std::optional<double>(77.2090));
    EXPECT_EQ(back->stateCode, std::optional<std::string>("DL"));
}

// The stored form is a keyed archive that Python's plistlib reads as the
// platform's layout.
TEST(LocationArchive, IsAKeyedArchiveOfTheFix) {
    // The time is written as 978307200 plus 86400.5 because the archive counts its seconds from
    // 978307200, the start of 2001 in UTC, while Date counts from 1970. The script must therefore
    // print 86400.5.
    const auto location =
        std::make_shared<platform::Location>(platform::LocationCoordinate{12.9716, 77.5946}, 920.5, 65.0, 10.0, 45.0,
                                             2.5, platform::Date{978307200.0 + 86400.5}, 1);
    const auto archive = platform::KeyedArchiver::archivedData(platform::Value(location));
    ASSERT_TRUE(archive);
    cstest::TempDir dir;
    std::ofstream(dir / "location.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(archive->data()), static_cast<std::streamsize>(archive->size()));
    int status = 0;
    // Objects in a keyed archive refer to one another by index. The script takes the root
    // reference from $top, looks it up in $objects, and follows the root's $class reference the
    // same way to reach the class name.
    const std::string out = cstest::runCommand(
        "/usr/bin/python3 -c 'import plistlib,sys; p=plistlib.load(open(sys.argv[1],\"rb\")); "
        "o=p[\"$objects\"]; r=o[p[\"$top\"][\"root\"].data]; c=o[r[\"$class\"].data]; "
        "print(p[\"$archiver\"], c[\"$classname\"], r[\"kCLLocationCodingKeyCoordinateLatitude\"], "
        "r[\"kCLLocationCodingKeyTimestamp\"], r[\"kCLLocationCodingKeyFloor\"])' " +
            (dir / "location.plist").string(),
        &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out, "NSKeyedArchiver CLLocation 12.9716 86400.5 1\n");

    const auto back = platform::KeyedUnarchiver::unarchivedObjectOfClass<platform::Location>(*archive);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->hasSameValues(*location));
}

TEST(LocationArchive, RefusesFixesOutsideTheirRanges) {
    // 91 is just past the limit of 90 degrees and HUGE_VAL is infinite. NaN needs its own case
    // because every ordered comparison with it is false, so a check such as latitude > 90 would
    // let it through.
    for (double latitude : {91.0, std::nan(""), HUGE_VAL}) {
        const auto bad = std::make_shared<platform::Location>(platform::LocationCoordinate{latitude, 0}, 0, 0, 0, 0, 0,
                                                              platform::Date{0});
        const auto archive = platform::KeyedArchiver::archivedData(platform::Value(bad));
        // Archiving accepts the bad coordinate, so the refusal belongs to the reading side.
        ASSERT_TRUE(archive);
        platform::ErrorPtr error;
        EXPECT_EQ(platform::KeyedUnarchiver::unarchivedObjectOfClass<platform::Location>(*archive, &error), nullptr);
        EXPECT_TRUE(error);
    }
}

}  // namespace

}  // namespace location_records_test
