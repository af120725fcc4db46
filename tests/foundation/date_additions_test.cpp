// Date operations: millisecond and second conversions at their rounding
// edges, five-year offsets and "since" counts on a manual clock, and time-zone
// offset texts (checked against Python's zoneinfo).
#include "foundation/DateAdditions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "platform/dispatch/ManualClock.h"
#include "support/TempDir.h"

namespace date_additions_test {

using platform::Date;

namespace {

// Replaces the shared clock with a manual one for the test's lifetime.
class ScopedManualClock {
public:
    // Installs the manual clock and keeps the one that was shared before, so code that asks the
    // shared clock for "now" sees the given start.
    explicit ScopedManualClock(Date start) : clock_(std::make_shared<platform::ManualClock>(start)) {
        previous_ = platform::Clock::setShared(clock_);
    }
    // Restoring in the destructor also covers a test that leaves early through a failed ASSERT.
    // Nested instances have to end in reverse order, which block scope gives.
    ~ScopedManualClock() { platform::Clock::setShared(previous_); }

private:
    std::shared_ptr<platform::ManualClock> clock_;
    std::shared_ptr<platform::Clock> previous_;
};

constexpr double kJan2020 = 1577836800.0;  // 2020-01-01T00:00:00Z

}  // namespace

// The two operations differ for negative fractions: -0.0005 s is -0.5 ms, which truncates to 0 and
// floors to -1, and -1.9999 s gives -1999 and -2000. The value 1577836800.123 has no exact double,
// yet both have to arrive at the full 123 ms.
TEST(DateConversionTest, MillisecondsTruncateOrFloorAsEachOperationSays) {
    struct Case {
        double seconds;
        std::int64_t truncatedMs;
        std::int64_t flooredMs;
    };
    for (const Case& c :
         {Case{0.0005, 0, 0}, Case{-0.0005, 0, -1}, Case{1.9999, 1999, 1999}, Case{-1.9999, -1999, -2000},
          Case{1577836800.123, 1577836800123, 1577836800123}, Case{0, 0, 0}}) {
        EXPECT_EQ(orvo_timeIntervalSince1970InMs(Date{c.seconds}), c.truncatedMs) << c.seconds;
        EXPECT_EQ(wdx_millisecondsSinceEpoch(Date{c.seconds}), c.flooredMs) << c.seconds;
    }
    // Out of range and NaN never reach an undefined conversion.
    EXPECT_EQ(orvo_timeIntervalSince1970InMs(Date{1e300}), std::numeric_limits<std::int64_t>::max());
    // Values too large for 64 bits saturate at the nearer limit, and NaN becomes 0.
    EXPECT_EQ(wdx_millisecondsSinceEpoch(Date{-1e300}), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(orvo_timeIntervalSince1970InMs(Date{std::nan("")}), 0);

    EXPECT_EQ(orvo_timeIntervalSinceReferenceDate(Date::fromSecondsSinceReferenceDate(12.9)), 12);
    // Whole seconds truncate toward zero, so -1.5 gives -1 and not -2.
    EXPECT_EQ(orvo_timeIntervalSinceReferenceDate(Date::fromSecondsSinceReferenceDate(-1.5)), -1);
    // The reference date lies 978307200 seconds after the 1970 epoch, which puts the epoch itself
    // at a negative count.
    EXPECT_EQ(orvo_timeIntervalSinceReferenceDate(Date{0}), -978307200);

    EXPECT_DOUBLE_EQ(orvo_dateWithMillisecondsSinceEpoch(1500).secondsSince1970, 1.5);
    EXPECT_DOUBLE_EQ(orvo_dateWithMillisecondsSinceEpoch(-1).secondsSince1970, -0.001);
    // A round trip through seconds held as a double must not lose a millisecond: a product
    // slightly below the whole number would truncate to 122.
    EXPECT_EQ(orvo_timeIntervalSince1970InMs(orvo_dateWithMillisecondsSinceEpoch(1577836800123)), 1577836800123);
}

// Five times 365 days is 1825 days, or 157680000 seconds. Leap days are not added, so from
// 2020-01-01 the result is 2024-12-30, two days short of the calendar anniversary.
TEST(DateConversionTest, FiveYearsAreFiveTimes365Days) {
    ScopedManualClock clock(Date{kJan2020});
    EXPECT_DOUBLE_EQ(orvo_dateAfter5YearsFromNow().secondsSince1970, kJan2020 + 157680000.0);
    EXPECT_DOUBLE_EQ(orvo_dateAfter5Years(Date{10}).secondsSince1970, 157680010.0);
}

TEST(DateComparisonTest, EarlierThanAndAbsentDates) {
    const Date a{100}, b{200};
    EXPECT_TRUE(wdx_isEarlierThanDate(a, b));
    EXPECT_FALSE(wdx_isEarlierThanDate(b, a));
    // Equal dates are what separates the strict comparison from the one that allows equality.
    EXPECT_FALSE(wdx_isEarlierThanDate(a, a));
    EXPECT_TRUE(wdx_isEarlierThanOrEqualToDate(a, a));
    EXPECT_FALSE(wdx_isEarlierThanOrEqualToDate(b, a));

    // Declared after the valid comparisons, so it records just the four calls with an absent date.
    // Each reports once and returns false or 0.
    platform::ScopedAssertionRecorder recorder;
    EXPECT_FALSE(wdx_isEarlierThanDate(a, std::nullopt));
    EXPECT_FALSE(wdx_isEarlierThanOrEqualToDate(a, std::nullopt));
    EXPECT_EQ(wdx_hoursSinceDate("UTC", std::nullopt), 0);
    EXPECT_EQ(wdx_daysSinceDate("UTC", std::nullopt), 0);
    EXPECT_EQ(recorder.descriptions(), std::vector<std::string>(4, "Invalid parameter not satisfying: date"));
}

TEST(DateComponentsTest, HoursAndDaysSinceFollowTheCalendarsZone) {
    // Now: 2020-03-30 12:00 in Paris (10:00Z, summer time). The date: 2020-03-28
    // 12:00 in Paris (11:00Z, winter time). 47 hours lie between them, which
    // are two calendar days in Paris and one whole day in UTC.
    ScopedManualClock clock(Date{1585562400.0});
    const Date date{1585393200.0};
    EXPECT_EQ(wdx_hoursSinceDate("Europe/Paris", date), 47);
    EXPECT_EQ(wdx_daysSinceDate("Europe/Paris", date), 2);
    EXPECT_EQ(wdx_hoursSinceDate("UTC", date), 47);
    EXPECT_EQ(wdx_daysSinceDate("UTC", date), 1);

    // Future dates count negative; partial units do not count.
    EXPECT_EQ(wdx_hoursSinceDate("UTC", Date{1585562400.0 + 90 * 60}), -1);
    // Fifty-nine minutes truncate to 0 hours, and the 90 minutes ahead in the line before truncate
    // toward zero as well, to -1 and not -2.
    EXPECT_EQ(wdx_hoursSinceDate("UTC", Date{1585562400.0 - 59 * 60}), 0);
    EXPECT_EQ(wdx_daysSinceDate("UTC", Date{1585562400.0 + 3 * 86400}), -3);
}

// January and July instants are mixed so that the offset has to be looked up for the given date:
// St. John's is at -03:30 in one and -02:30 in the other.
TEST(DateTimeZoneTest, OffsetTextsMatchPythonZoneinfo) {
    struct Case {
        const char* zone;
        double at;
    };
    const std::vector<Case> cases = {
        {"America/St_Johns", kJan2020},      // -03:30
        {"America/St_Johns", 1593561600.0},  // July: -02:30
        {"Asia/Kolkata", kJan2020},          // +05:30
        {"Asia/Kathmandu", kJan2020},        // +05:45
        {"UTC", kJan2020},
        {"America/Los_Angeles", 1593561600.0},  // -07:00
        {"Pacific/Chatham", kJan2020},          // +13:45
        {"Europe/London", 1593561600.0},        // +01:00
    };
    std::string script = "import datetime, json, zoneinfo\ncases = [";
    // The cast writes whole seconds; std::to_string on the double itself would add six decimals.
    for (const Case& c : cases)
        script += "('" + std::string(c.zone) + "', " + std::to_string(static_cast<long long>(c.at)) + "),";
    // The script takes the sign first and splits the absolute value, because Python's // rounds
    // down: -210 minutes would give -4 hours, while 210 gives 3 and 30, hence "-03:30".
    script += R"py(]
out = []
for zone, at in cases:
    offset = datetime.datetime.fromtimestamp(at, zoneinfo.ZoneInfo(zone)).utcoffset()
    minutes = int(offset.total_seconds()) // 60
    sign = '-' if minutes < 0 else '+'
    out.append('%s%02d:%02d' % (sign, abs(minutes) // 60, abs(minutes) % 60))
print(json.dumps(out))
)py";
    cstest::TempDir dir;
    std::ofstream(dir / "zones.py") << script;
    int status = -1;
    const auto expected =
        platform::json::parse(cstest::runCommand("/usr/bin/python3 " + (dir / "zones.py").string(), &status));
    ASSERT_EQ(status, 0);
    // Guards the indexing below, where the results are matched to the zones by position.
    ASSERT_EQ(expected.count(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(wdx_timeNumoffset(cases[i].zone, Date{cases[i].at}), expected[i].stringRef()) << cases[i].zone;

    // Fixed-offset zones, an unknown zone (UTC), and "now" from the shared clock.
    EXPECT_EQ(wdx_timeNumoffset("GMT-03:30", Date{kJan2020}), "-03:30");
    // A zero offset is written with a plus sign.
    EXPECT_EQ(wdx_timeNumoffset("GMT+00:00", Date{kJan2020}), "+00:00");
    EXPECT_EQ(wdx_timeNumoffset("No/Such_Zone", Date{kJan2020}), "+00:00");
    // The earlier calls pass their date explicitly; this one omits it and so reads the shared
    // clock. A July start expects summer time, -02:30.
    ScopedManualClock clock(Date{1593561600.0});
    EXPECT_EQ(wdx_timeNumoffset("America/St_Johns"), "-02:30");
}

}  // namespace date_additions_test
