// Property lists: what we write is read by Python's plistlib (XML and binary,
// UIDs, wide integers, dates), what plistlib writes is read by us, and
// malformed or hostile input (cycles, depth, references out of range,
// shared-object blow-up, truncation, bad XML) fails with an error.
#include "platform/storage/PropertyList.h"

#include "platform/storage/AppFolders.h"
#include "platform/storage/KeyedArchiver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iomanip>
#include <limits>
#include <random>
#include <string>

#include "support/TempDir.h"

namespace property_list_test {

using namespace platform;

namespace {

// Exercises the property list reader and writer in both formats, using a Python interpreter as an
// independent judge. Shared helpers build one sample value, run scripts in a temporary folder and
// assemble raw binary files object by object. The tests first compare written and read values with
// plistlib and with the writer's own round trip, then feed in values and bytes that must be
// refused and check the error code and part of its text. The later tests pin the bounds on
// nesting, objects and expanded bytes with inputs whose cost is worked out by hand.
const char* kPython = "/usr/bin/python3";

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a script or reader opens it. Binary mode keeps the bytes as given.
void writeText(const std::filesystem::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Runs a Python script with the given arguments; returns its output (stderr included).
std::string python(const cstest::TempDir& dir, const std::string& script, const std::string& args = "") {
    // Each call overwrites script.py in the caller's folder, so one test can run several scripts
    // in turn. args is pasted into the command line as it stands, and spaces in it separate what
    // the script sees as sys.argv[1], sys.argv[2] and so on.
    writeText(dir / "script.py", script);
    int status = 0;
    std::string out =
        cstest::runCommand(std::string(kPython) + " " + (dir / "script.py").string() + " " + args + " 2>&1", &status);
    // A failing exit is added to the output, so a script that prints its success word and then
    // fails still differs from the exact text the tests compare with.
    if (status != 0) out += "\n[exit " + std::to_string(status) + "]";
    return out;
}

// 2150-01-01T00:00:00.5Z and 1800-01-01T00:00:00Z: outside what a 32-bit
// second count from 2001 can hold.
const double kFuture = 5680281600.5;
// Counted from 2001, which is 978307200 seconds after 1970, these are 4701974400.5 and
// -6342969600, while a signed 32-bit count ends near 2147483647 either way. The half second in
// kFuture also shows which format keeps fractions.
const double kPast = -5364662400.0;

// Builds the value that kCheckSample checks field by field in Python, so a change to a key or
// value here needs the same change there. It covers both ends of the 64-bit integers, the smallest
// positive double, empty containers, text outside ASCII and characters that XML must escape.
Value sample(bool withUid) {
    // The keys are deliberately out of alphabetical order: a writer or reader that sorted them
    // would give a, z and fail the order checks.
    Dictionary nested{{"z", Value(1)}, {"a", Value(2)}};
    Bytes allBytes;
    // All 256 byte values go in, so the XML form has to carry bytes that could never stand in
    // text.
    for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<std::uint8_t>(i));
    Dictionary d{
        {"text", Value("h\xC3\xA9llo <&> \xF0\x9F\x98\x80 \"q\"")},
        {"negative", Value::integer(-5)},
        {"min", Value::integer(std::numeric_limits<std::int64_t>::min())},
        {"max", Value::integer(std::numeric_limits<std::int64_t>::max())},
        {"umax", Value::unsignedInteger(std::numeric_limits<std::uint64_t>::max())},
        {"real", Value::real(0.1)},
        {"tiny", Value::real(5e-324)},
        {"yes", Value(true)},
        {"no", Value(false)},
        {"bytes", Value(allBytes)},
        {"empty", Value(Bytes{})},
        {"future", Value(Date{kFuture})},
        {"past", Value(Date{kPast})},
        {"list", Value(Array{Value(1), Value("x"), Value(Array{}), Value(Dictionary{})})},
        {"ordered", Value(nested)},
        {"\xC3\xBCnicode key", Value("")},
        {"k<&>\"'", Value("v")},
    };
    // Binary has a UID type of its own, while XML shows the same value as a dictionary with the
    // single key CF$UID. That is why kCheckSample expects a different type for each format.
    if (withUid) d.set("uid", PropertyListUID::make(7));
    return Value(d);
}

// Checks, in Python, a file written from sample(); prints "ok" or the failure.
const char* kCheckSample = R"PY(
import plistlib, sys, datetime
fmt = sys.argv[2]
with open(sys.argv[1], 'rb') as f:
    data = f.read()
assert data.startswith(b'bplist00') == (fmt == 'binary'), 'format'
p = plistlib.loads(data)
assert p['text'] == 'h\u00e9llo <&> \U0001F600 "q"', p['text']
assert p['negative'] == -5
assert p['min'] == -2**63 and p['max'] == 2**63 - 1
assert p['umax'] == 2**64 - 1, p['umax']
assert p['real'] == 0.1 and p['tiny'] == 5e-324
assert p['yes'] is True and p['no'] is False
assert p['bytes'] == bytes(range(256)) and p['empty'] == b''
fut = datetime.datetime(2150, 1, 1, 0, 0, 0, 500000 if fmt == 'binary' else 0)
assert p['future'] == fut, p['future']
assert p['past'] == datetime.datetime(1800, 1, 1), p['past']
assert p['list'] == [1, 'x', [], {}]
assert list(p['ordered'].items()) == [('z', 1), ('a', 2)]
assert p['\u00fcnicode key'] == ''
assert p['k<&>"\''] == 'v'
if fmt == 'binary':
    assert p['uid'] == plistlib.UID(7), p['uid']
else:
    assert p['uid'] == {'CF$UID': 7}, p['uid']
print('ok')
)PY";

TEST(PropertyListTest, WhatWeWriteIsReadByPlistlib) {
    cstest::TempDir dir;
    // The name goes to the script as its second argument and selects what it expects: the bplist00
    // header, the half second in the future date, and a real UID or its dictionary form.
    for (auto [format, name] :
         {std::pair{PropertyList::Format::Binary, "binary"}, {PropertyList::Format::XML, "xml"}}) {
        ErrorPtr error;
        ASSERT_TRUE(PropertyList::writeFile(dir / "out.plist", sample(true), format, &error))
            << (error ? error->description() : "");
        // The script stops at its first failed assert, and stderr is part of the output, so a
        // mismatch prints the Python traceback instead of a bare inequality.
        EXPECT_EQ(python(dir, kCheckSample, (dir / "out.plist").string() + " " + name), "ok\n") << name;
    }
}

// Reads back what the writer produced without Python in between, so it can also check details of
// the Value itself: signed or unsigned type, bool against number, and key order.
TEST(PropertyListTest, RoundTripsThroughBothFormats) {
    for (auto format : {PropertyList::Format::Binary, PropertyList::Format::XML}) {
        auto bytes = PropertyList::write(sample(true), format);
        ASSERT_TRUE(bytes);
        // The reader works out the format from the bytes alone and reports it here; comparing it
        // with the format written shows that the detection was right.
        PropertyList::Format seen{};
        ErrorPtr error;
        Value back = PropertyList::read(*bytes, {}, &seen, &error);
        ASSERT_TRUE(back.isDictionary()) << (error ? error->description() : "");
        EXPECT_EQ(seen, format);
        Value expected = sample(true);
        if (format == PropertyList::Format::XML) {
            // XML dates carry whole seconds.
            Dictionary d = expected.dictionaryRef();
            // The future date drops from 5680281600.5 to 5680281600 in XML. The past date is
            // already whole and needs no change.
            d.set("future", Value(Date{std::floor(kFuture)}));
            expected = Value(d);
        }
        EXPECT_EQ(back, expected);
        // The maximum of 64 unsigned bits does not fit a signed integer, so it must come back as
        // UInt, while the minimum below must stay Int. A detour through double would lose the low
        // digits of both.
        EXPECT_EQ(back["umax"].type(), Value::Type::UInt);
        EXPECT_EQ(back["min"].type(), Value::Type::Int);
        // A boolean must not come back as the number 1; the type is checked apart from the value.
        EXPECT_TRUE(back["yes"].isBool());
        EXPECT_EQ(back["ordered"].dictionaryRef().keys(), (std::vector<std::string>{"z", "a"}));
        EXPECT_EQ(PropertyListUID::of(back["uid"]), std::optional<std::uint64_t>(7));
    }
}

TEST(PropertyListTest, ReadsWhatPlistlibWrites) {
    cstest::TempDir dir;
    // The UID is added only to the binary copy. Key sorting is switched off for both files, so the
    // order in which the reader returns the keys can be checked too.
    const char* script = R"PY(
import plistlib, sys, datetime
value = {
    'name': 'Zo\u00eb \U0001F600', 'count': 42, 'neg': -7, 'big': 2**64 - 1, 'min': -2**63,
    'pi': 3.141592653589793, 'on': True, 'off': False, 'blob': b'\x00\x01\xfe\xff',
    'when': datetime.datetime(2024, 2, 29, 12, 30, 15), 'old': datetime.datetime(1850, 6, 1),
    'items': [1, [2, [3]], {'k': 'v'}], 'empty': {}, 'none': [],
}
binary = dict(value, ref=plistlib.UID(12))
with open(sys.argv[1] + '/p.xml', 'wb') as f: plistlib.dump(value, f, fmt=plistlib.FMT_XML, sort_keys=False)
with open(sys.argv[1] + '/p.bin', 'wb') as f: plistlib.dump(binary, f, fmt=plistlib.FMT_BINARY, sort_keys=False)
print('written')
)PY";
    // The exact output is required before any file is read, so a Python failure is reported as
    // such and not as a reader error.
    ASSERT_EQ(python(dir, script, dir.path().string()), "written\n");
    for (const char* file : {"p.xml", "p.bin"}) {
        ErrorPtr error;
        Value v = PropertyList::readFile(dir / file, {}, nullptr, &error);
        ASSERT_TRUE(v.isDictionary()) << file << ": " << (error ? error->description() : "");
        EXPECT_EQ(v["name"], Value("Zo\xC3\xAB \xF0\x9F\x98\x80"));
        EXPECT_EQ(v["count"], Value(42));
        EXPECT_EQ(v["neg"], Value(-7));
        EXPECT_EQ(v["big"].asUInt64(), std::optional<std::uint64_t>(std::numeric_limits<std::uint64_t>::max()));
        EXPECT_EQ(v["min"].asInt64(), std::optional<std::int64_t>(std::numeric_limits<std::int64_t>::min()));
        EXPECT_EQ(v["pi"].doubleValue(), 3.141592653589793);
        EXPECT_TRUE(v["on"].isBool() && v["on"].boolValue());
        EXPECT_TRUE(v["off"].isBool() && !v["off"].boolValue());
        EXPECT_EQ(v["blob"], Value(Bytes{0, 1, 0xFE, 0xFF}));
        // 2024-02-29 begins at 1709164800, and 12:30:15 adds 45015 seconds, giving 1709209815. The
        // leap day would expose a calendar that skips it.
        EXPECT_EQ(v["when"], Value(Date{1709209815}));
        // 1850-06-01 lies 43678 days before 1970, and 43678 times 86400 is 3773779200. The 29 leap
        // days in between leave out 1900, which is not a leap year.
        EXPECT_EQ(v["old"], Value(Date{-3773779200}));
        EXPECT_EQ(v["items"], Value(Array{Value(1), Value(Array{Value(2), Value(Array{Value(3)})}),
                                          Value(Dictionary{{"k", Value("v")}})}));
        EXPECT_EQ(v["empty"], Value(Dictionary{}));
        EXPECT_EQ(v["none"], Value(Array{}));
        // The script puts name first and does not sort, so any other first key means the file's
        // order was lost.
        EXPECT_EQ(v.dictionaryRef().keys().front(), "name");
    }
    // Read again outside the loop because only the binary file has the ref entry. The call also
    // uses the default options, with no format or error requested.
    Value bin = PropertyList::readFile(dir / "p.bin");
    EXPECT_EQ(PropertyListUID::of(bin["ref"]), std::optional<std::uint64_t>(12));
}

// Seconds since 1970 of a UTC calendar moment, computed by Python's datetime
// (proleptic Gregorian, years 1 to 9999) rather than by our own calendar.
const char* kDatesScript = R"PY(
import plistlib, sys, datetime
epoch = datetime.datetime(1970, 1, 1)
mode = sys.argv[2]
if mode == 'check':
    # Our XML: every date as plistlib reads it, against the seconds we meant.
    with open(sys.argv[1] + '/ours.xml', 'rb') as f:
        p = plistlib.loads(f.read())
    bad = [(s, str(d)) for s, d in zip(p['seconds'], p['dates']) if epoch + datetime.timedelta(seconds=s) != d]
    print('ok' if not bad else bad[:3])
else:
    # plistlib's XML for dates at the edges of its range, with their seconds.
    dates = [datetime.datetime(1, 1, 1), datetime.datetime(956, 2, 29 - 1, 23, 59, 59), datetime.datetime(999, 12, 31),
             datetime.datetime(1000, 1, 1), datetime.datetime(1600, 2, 29), datetime.datetime(9999, 12, 31, 23, 59, 59)]
    seconds = [int((d - epoch).total_seconds()) for d in dates]
    with open(sys.argv[1] + '/theirs.xml', 'wb') as f:
        plistlib.dump({'dates': dates, 'seconds': seconds}, f, fmt=plistlib.FMT_XML)
    print('written')
)PY";

TEST(PropertyListTest, DatesRoundTripOverTheWholeRange) {
    // Every date whose whole seconds fit 64 bits is written in a form our
    // reader accepts: years before 1000 with leading zeros, years after 9999
    // with more digits, years before 1 with a sign. XML keeps whole seconds
    // (floor); binary keeps the double.
    std::vector<double> seconds = {0,
                                   -62135596800.0,          // 0001-01-01
                                   -62135596800.0 - 86400,  // 0000-12-31
                                   -32535216000.0,          // 0939-01-01
                                   -30610224000.0,          // 1000-01-01
                                   -30610224001.0,          // 0999-12-31T23:59:59
                                   253402300799.0,          // 9999-12-31T23:59:59
                                   253402300800.0,          // 10000-01-01
                                   -9223372036854775808.0,  // the first 64-bit second
                                   9223372036854774784.0,   // the last double below 2^63
                                   1.5,
                                   -0.25};
    // A fixed seed gives the same engine output in every run, so a failing date can be met again.
    std::mt19937_64 rng(7);
    // The exponent is spread evenly, not the seconds, so small and huge dates are equally
    // frequent. Its upper end keeps the values in range: ten to the power 18.96 is about 9.12e18,
    // just below the 9.22e18 where 64-bit seconds end.
    std::uniform_real_distribution<double> exponent(0, 18.96);
    for (int i = 0; i < 3000; ++i) seconds.push_back((rng() & 1 ? 1 : -1) * std::pow(10.0, exponent(rng)));
    Array dates;
    for (double s : seconds) dates.push_back(Value(Date{s}));
    for (auto format : {PropertyList::Format::XML, PropertyList::Format::Binary}) {
        ErrorPtr error;
        // One list holds all the dates, so a single date the writer refuses fails the whole write
        // and the error is shown.
        auto bytes = PropertyList::write(Value(dates), format, &error);
        ASSERT_TRUE(bytes) << error->description();
        Value back = PropertyList::read(*bytes, {}, nullptr, &error);
        ASSERT_TRUE(back.isArray()) << (error ? error->description() : "");
        // The count must match before the loop below, which pairs each date read with the input at
        // the same index.
        ASSERT_EQ(back.count(), seconds.size());
        for (std::size_t i = 0; i < seconds.size(); ++i) {
            // Binary lists count from 2001, as the platform's do.
            double expected = format == PropertyList::Format::XML
                                  ? std::floor(seconds[i])
                                  : Date::fromSecondsSinceReferenceDate(Date{seconds[i]}.secondsSinceReferenceDate())
                                        .secondsSince1970;
            // The comparison is exact, with no tolerance. Seventeen digits are enough to identify
            // a double, so the printed input can be used to repeat a failure.
            ASSERT_EQ(back[i].asDate()->secondsSince1970, expected) << std::setprecision(17) << seconds[i];
        }
    }
    // These pin the written text, which a round trip through the same code cannot do. The third
    // date starts at 0001-01-01 and goes back 366 days over year 0, a leap year in this calendar,
    // and 365 days over year -1, which lands on -0001-01-01.
    auto xml = PropertyList::write(Value(Array{Value(Date{-32535216000.0}), Value(Date{253402300800.0}),
                                               Value(Date{-62135596800.0 - 86400 * (366 + 365)})}),
                                   PropertyList::Format::XML);
    std::string text(xml->begin(), xml->end());
    EXPECT_NE(text.find("<date>0939-01-01T00:00:00Z</date>"), std::string::npos) << text;
    EXPECT_NE(text.find("<date>10000-01-01T00:00:00Z</date>"), std::string::npos) << text;
    EXPECT_NE(text.find("<date>-0001-01-01T00:00:00Z</date>"), std::string::npos) << text;

    // Beyond 64-bit seconds an XML list cannot hold the date: refused on writing, not lost on reading.
    for (double s : {1e19, -1e300, double(INFINITY), double(NAN)}) {
        ErrorPtr error;
        EXPECT_FALSE(
            PropertyList::write(Value(Dictionary{{"when", Value(Date{s})}}), PropertyList::Format::XML, &error))
            << s;
        ASSERT_TRUE(error);
        EXPECT_NE(error->localizedDescription().find("when is a date"), std::string::npos)
            << error->localizedDescription();
    }
    // The binary format stores the date as a double, so a date far outside 64-bit seconds is still
    // accepted there.
    EXPECT_TRUE(PropertyList::write(Value(Array{Value(Date{1e300})}), PropertyList::Format::Binary));
}

TEST(PropertyListTest, DatesAgreeWithPlistlibFromYearOneToYear9999) {
    cstest::TempDir dir;
    // Ours, read by plistlib: whole seconds spread over its range.
    std::mt19937_64 rng(11);
    // Both ends are included and are the first and last second of the years 1 to 9999, the span
    // that Python's datetime can represent.
    std::uniform_int_distribution<std::int64_t> any(-62135596800, 253402300799);
    Array dates, seconds;
    // The two ends and the last second of year 999 are added by hand, since a random draw would
    // hardly ever hit them. The last one needs a leading zero in the written year.
    for (std::int64_t s : {std::int64_t{-62135596800}, std::int64_t{-30610224001}, std::int64_t{253402300799}}) {
        dates.push_back(Value(Date{static_cast<double>(s)}));
        // Dates and seconds are filled in step: the script zips the two lists, so an entry missing
        // from one would shift every later pair.
        seconds.push_back(Value(s));
    }
    // All these seconds are far below two to the power 53, so the cast to double is exact and any
    // difference comes from the calendar work.
    for (int i = 0; i < 2000; ++i) {
        std::int64_t s = any(rng);
        dates.push_back(Value(Date{static_cast<double>(s)}));
        seconds.push_back(Value(s));
    }
    ASSERT_TRUE(PropertyList::writeFile(dir / "ours.xml",
                                        Value(Dictionary{{"dates", Value(dates)}, {"seconds", Value(seconds)}}),
                                        PropertyList::Format::XML));
    // In check mode the script turns the plain integers into dates with Python's own arithmetic
    // and prints up to three mismatches instead of ok.
    EXPECT_EQ(python(dir, kDatesScript, dir.path().string() + " check"), "ok\n");

    // Theirs, read by us.
    ASSERT_EQ(python(dir, kDatesScript, dir.path().string() + " write"), "written\n");
    ErrorPtr error;
    Value theirs = PropertyList::readFile(dir / "theirs.xml", {}, nullptr, &error);
    ASSERT_TRUE(theirs.isDictionary()) << (error ? error->description() : "");
    // The loop below indexes both lists by the length of the first, so their lengths must agree
    // beforehand.
    ASSERT_EQ(theirs["dates"].count(), theirs["seconds"].count());
    for (std::size_t i = 0; i < theirs["dates"].count(); ++i)
        EXPECT_EQ(theirs["dates"][i].asDate()->secondsSince1970, theirs["seconds"][i].doubleValue()) << i;
}

TEST(PropertyListTest, RefusesValuesAPropertyListCannotHold) {
    // This text is placed inside several refused values, so the loop can check that an error names
    // the place and the reason but never quotes the content.
    const std::string secret = "4111111111111111";
    struct Case {
        const char* name;
        Value value;
        PropertyList::Format format;
        const char* expect;  // part of the error text
    };
    // The expected texts also fix how a place is named: card for a dictionary key, [1] for the
    // second array item. The key with an embedded U+0000 is built with an explicit length of 3,
    // since a plain literal would end at the zero after k.
    const Case cases[] = {
        {"nil at top", Value(), PropertyList::Format::Binary, "top level is nil"},
        {"null marker", Value(Dictionary{{"card", Value::null()}}), PropertyList::Format::Binary,
         "card is the null marker"},
        {"nil in array", Value(Array{Value(1), Value()}), PropertyList::Format::XML, "[1] is nil"},
        {"URL", Value(Dictionary{{"u", Value(Url{"https://x"})}}), PropertyList::Format::Binary, "u is a URL"},
        {"model object", Value(Dictionary{{"e", Value(Error::make("d", 1))}}), PropertyList::Format::XML,
         "model object"},
        {"NUL in string", Value(Dictionary{{"pan", Value(secret + std::string(1, '\0'))}}),
         PropertyList::Format::Binary, "U+0000"},
        {"NUL in key", Value(Dictionary{{std::string("k\0y", 3), Value(1)}}), PropertyList::Format::Binary, "U+0000"},
        {"invalid UTF-8", Value(Array{Value(secret + "\xC3")}), PropertyList::Format::Binary, "not valid UTF-8"},
        {"control char in XML", Value(Array{Value(secret + "\x01")}), PropertyList::Format::XML, "control character"},
        {"NaN in XML", Value(Array{Value::real(NAN)}), PropertyList::Format::XML, "not finite"},
    };
    for (const auto& c : cases) {
        ErrorPtr error;
        EXPECT_FALSE(PropertyList::write(c.value, c.format, &error)) << c.name;
        ASSERT_TRUE(error) << c.name;
        // The same domain and code are required for every refused value, whatever the reason; only
        // the text tells the cases apart. Failed reads use code 3840 instead.
        EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
        EXPECT_EQ(error->code(), 3851);
        EXPECT_NE(error->localizedDescription().find(c.expect), std::string::npos)
            << c.name << ": " << error->localizedDescription();
        // The full description is searched here, not just the localized text, since either may end
        // up in a log.
        EXPECT_EQ(error->description().find(secret), std::string::npos) << c.name << " leaks the value";
        // The validity check must agree with the writer for the same format, so a caller may ask
        // first and then write.
        EXPECT_FALSE(PropertyList::isValid(c.value, c.format)) << c.name;
    }
    // What XML refuses, binary holds.
    EXPECT_TRUE(PropertyList::write(Value(Array{Value("\x01"), Value::real(INFINITY)}), PropertyList::Format::Binary));
}

// A binary property list from raw objects (reference and offset size 4).
Bytes binaryPlist(const std::vector<Bytes>& objects, std::uint64_t top = 0) {
    // Lays out the file by hand: an 8-byte header, the objects, the table of their offsets and a
    // 32-byte trailer. The objects are copied unchecked and top is not compared with their number,
    // which lets the tests describe broken files.
    Bytes out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint32_t> offsets;
    for (const auto& o : objects) {
        // The offset is taken before the object is added and counts from the start of the file, so
        // object 0 is at 8.
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        out.insert(out.end(), o.begin(), o.end());
    }
    // The start of the table has to be noted before the first offset is written, because out grows
    // from there on.
    std::uint64_t table = out.size();
    // Appends the low n bytes of v with the highest first, as the format requires: be(1, 4) gives
    // 0, 0, 0, 1.
    auto be = [&](std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    for (auto o : offsets) be(o, 4);
    // The trailer takes 6 zero bytes, the two sizes of 4, and three 8-byte numbers, 32 bytes
    // together. The sizes must match the 4-byte offsets written above and the 4-byte references
    // that arrayOf and the hand-written objects use.
    out.insert(out.end(), 6, 0);
    out.push_back(4);
    out.push_back(4);
    be(objects.size(), 8);
    be(top, 8);
    be(table, 8);
    return out;
}

// Encodes an array as the marker 0xA0 with the count in its low four bits, then one 4-byte
// reference per item: arrayOf({1, 2}) is 0xA2 followed by 1 and 2 in nine bytes altogether. It
// holds at most 14 items, since a low nibble of 15 announces a separate count; longer arrays are
// built by hand.
Bytes arrayOf(std::initializer_list<std::uint32_t> refs) {
    Bytes o{static_cast<std::uint8_t>(0xA0 | refs.size())};
    for (auto r : refs)
        for (int i = 3; i >= 0; --i) o.push_back(static_cast<std::uint8_t>(r >> (8 * i)));
    return o;
}

TEST(PropertyListTest, RefusesHostileBinaryInput) {
    // Object i is an array holding object i + 1, for i from 0 to 599, and an empty array ends the
    // chain, which makes 601 arrays inside one another.
    std::vector<Bytes> deep;
    for (std::uint32_t i = 0; i < 600; ++i) deep.push_back(arrayOf({i + 1}));
    deep.push_back(Bytes{0xA0});
    std::vector<Bytes> dag;  // each level refers twice to the next: 2^60 objects once expanded
    for (std::uint32_t i = 0; i < 60; ++i) dag.push_back(arrayOf({i + 1, i + 1}));
    dag.push_back(Bytes{0x08});
    // A small valid file, the array of "a" and 5. It has 3 objects and 65 bytes, and the limit
    // checks at the end of this test are set just below those numbers.
    Bytes good = binaryPlist({arrayOf({1, 2}), Bytes{0x51, 'a'}, Bytes{0x10, 0x05}});

    struct Case {
        const char* name;
        Bytes data;
        const char* expect;
    };
    // Each case breaks one rule. The huge count announces two to the power 40 items in a file of
    // under a hundred bytes, so it must be refused by comparing with the data left, before memory
    // is reserved. The 16-byte integer is exactly two to the power 64. The non-string key is a
    // dictionary whose key and value both refer to the integer object.
    const std::vector<Case> cases = {
        {"array holding itself", binaryPlist({arrayOf({0})}), "refers to itself"},
        {"two arrays in a cycle", binaryPlist({arrayOf({1}), arrayOf({0})}), "refers to itself"},
        {"reference out of range", binaryPlist({arrayOf({5})}), "missing object"},
        {"nesting 601 deep", binaryPlist(deep), "nesting deeper than 512"},
        {"shared objects blow up", binaryPlist(dag), "more than"},
        {"huge count", binaryPlist({Bytes{0xAF, 0x13, 0, 0, 1, 0, 0, 0, 0, 0}}), "runs past"},
        {"top object out of range", binaryPlist({Bytes{0x08}}, 3), "top object"},
        {"key that is not a string", binaryPlist({Bytes{0xD1, 0, 0, 0, 1, 0, 0, 0, 1}, Bytes{0x10, 1}}),
         "not a string"},
        {"ASCII string with a high byte", binaryPlist({Bytes{0x51, 0xE9}}), "invalid byte"},
        {"UTF-16 lone surrogate", binaryPlist({Bytes{0x61, 0xD8, 0x3D}}), "lone surrogate"},
        {"string holding U+0000", binaryPlist({Bytes{0x61, 0x00, 0x00}}), "U+0000"},
        {"16-byte integer beyond 64 bits", binaryPlist({Bytes{0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}}),
         "out of range"},
        {"set type", binaryPlist({Bytes{0xC0}}), "unsupported type"},
        {"trailer only", Bytes(good.begin(), good.begin() + 12), "too short"},
    };
    for (const auto& c : cases) {
        ErrorPtr error;
        Value v = PropertyList::read(c.data, {}, nullptr, &error);
        // A refused read gives nil and an error together, never a partly read value.
        EXPECT_TRUE(v.isNil()) << c.name;
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->code(), 3840) << c.name;
        EXPECT_NE(error->localizedDescription().find(c.expect), std::string::npos)
            << c.name << ": " << error->localizedDescription();
    }
    // The file from the same helper reads well when its objects are sound, so the failures above
    // come from the objects and not from the layout.
    ASSERT_TRUE(PropertyList::read(good).isArray());

    // The bounds are the caller's to set.
    PropertyList::ReadOptions shallow;
    // An array inside an array is two levels and refused, while an array holding false passes:
    // only containers count towards the depth.
    shallow.maxDepth = 1;
    EXPECT_TRUE(PropertyList::read(binaryPlist({arrayOf({1}), Bytes{0xA0}}), shallow).isNil());
    EXPECT_TRUE(PropertyList::read(binaryPlist({arrayOf({1}), Bytes{0x08}}), shallow).isArray());
    PropertyList::ReadOptions few;
    // The valid file has three objects, the array and its two items, so a limit of two is one too
    // few.
    few.maxObjects = 2;
    EXPECT_TRUE(PropertyList::read(good, few).isNil());
    PropertyList::ReadOptions small;
    // One byte less than the file's size, so this is the smallest excess the size check can meet.
    small.maxBytes = good.size() - 1;
    ErrorPtr error;
    EXPECT_TRUE(PropertyList::read(good, small, nullptr, &error).isNil());
    EXPECT_NE(error->localizedDescription().find("larger than"), std::string::npos);
}

TEST(PropertyListTest, RefusesAReferenceBombBeforeLibplist) {
    // Object k (1 ≤ k ≤ n) is the array [object k - 1]; object 0 is an empty
    // string; the top array refers to every chain. Each object is met first
    // near the top, so the walk's own stack stays shallow, but object k
    // nests k deep wherever it is used: expanded, the top holds n²/2 objects
    // nested n + 1 deep. It must be refused by the nesting bound, before
    // libplist expands it (seconds of CPU and hundreds of MB).
    const std::uint32_t n = 1400;
    std::vector<Bytes> objects;
    objects.push_back(Bytes{0x50});
    for (std::uint32_t k = 1; k <= n; ++k) objects.push_back(arrayOf({k - 1}));
    // The count does not fit the marker's low four bits, so 0x11 announces a two-byte integer
    // after it: 1400 is written as 0x05, 0x78.
    Bytes top{0xAF, 0x11, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    for (std::uint32_t k = 1; k <= n; ++k)
        for (int i = 3; i >= 0; --i) top.push_back(static_cast<std::uint8_t>(k >> (8 * i)));
    objects.push_back(top);
    // Objects 0 to n come first and the top array is appended last, so its index is n + 1, here
    // 1401.
    Bytes bomb = binaryPlist(objects, n + 1);
    ErrorPtr error;
    EXPECT_TRUE(PropertyList::read(bomb, {}, nullptr, &error).isNil());
    ASSERT_TRUE(error);
    EXPECT_NE(error->localizedDescription().find("nesting deeper than 512"), std::string::npos)
        << error->localizedDescription();
    // The keyed unarchiver reads its bytes through the same check, and
    // refuses a top level that is not a dictionary before any of it.
    ErrorPtr archiveError;
    EXPECT_TRUE(
        KeyedUnarchiver::unarchivedObjectOfClasses({KeyedClass::named(keyed::kArray)}, bomb, &archiveError).isNil());
    ASSERT_TRUE(archiveError);
    // The unarchiver wraps the reader's failure in an error of its own, so the actual reason has
    // to be fetched from the user info.
    Value underlying = archiveError->userInfo()[kUnderlyingErrorKey];
    ASSERT_TRUE(underlying.objectAs<Error>());
    EXPECT_NE(underlying.objectAs<Error>()->localizedDescription().find("top level is not a dictionary"),
              std::string::npos);

    // Within the nesting bound, a chain 510 deep used 1950 times stands for a
    // million objects in 12 KB: refused for its expansion, not expanded.
    std::vector<Bytes> wide(objects.begin(), objects.begin() + 511);
    Bytes uses{0xAF, 0x11, 1950 >> 8, 1950 & 0xFF};
    for (int k = 0; k < 1950; ++k)
        for (int i = 3; i >= 0; --i) uses.push_back(static_cast<std::uint8_t>(510u >> (8 * i)));
    wide.push_back(uses);
    // The 511 copied objects have the indexes 0 to 510, so the array of uses is object 511. Each
    // use stands for 510 arrays and one string, and 1950 times 511 plus the top array is the
    // 996451 in the message below.
    EXPECT_TRUE(PropertyList::read(binaryPlist(wide, 511), {}, nullptr, &error).isNil());
    EXPECT_NE(error->localizedDescription().find("shared objects expand to 996451 objects"), std::string::npos)
        << error->localizedDescription();

    // A shared object used where it fits stays readable.
    std::vector<Bytes> fits(objects.begin(), objects.begin() + 11);
    // Refers twice to object 10 and once to object 5. Sharing by itself is allowed; it is refused
    // only when the expansion grows out of proportion.
    fits.push_back(arrayOf({10, 10, 5}));
    Value ok = PropertyList::read(binaryPlist(fits, 11), {}, nullptr, &error);
    ASSERT_TRUE(ok.isArray()) << error->description();
    EXPECT_EQ(ok.count(), 3u);
    PropertyList::ReadOptions shallow;
    // Object 10 is ten arrays deep and the top array makes eleven, one more than this limit. The
    // same bytes were read just above with the default options.
    shallow.maxDepth = 10;
    EXPECT_TRUE(PropertyList::read(binaryPlist(fits, 11), shallow, nullptr, &error).isNil())
        << "object 10 nests 11 deep under the top array";
}

// Python's plistlib writes a list object used many times once: 65,000
// references to one list of 14 references make a 64 KB file that stands for
// 975,000 objects, far more than any file of its size without sharing. It is
// refused before libplist expands it; the same shape unshared still reads.
// The keyed unarchiver refuses its top level (an array) before anything else.
TEST(PropertyListTest, RefusesExpansionBeyondTheFilesSize) {
    cstest::TempDir dir;
    const std::string script = R"(
import plistlib, sys
inner = ["a"] * 14
with open(sys.argv[1] + "/shared.plist", "wb") as f:
    plistlib.dump([inner] * 65000, f, fmt=plistlib.FMT_BINARY)
with open(sys.argv[1] + "/plain.plist", "wb") as f:
    plistlib.dump([["a"] * 14 for _ in range(4000)], f, fmt=plistlib.FMT_BINARY)
print("ok")
)";
    ASSERT_EQ(python(dir, script, dir.path().string()), "ok\n");
    // The file is loaded as raw bytes because the same data goes to both the reader and the
    // unarchiver. The 1 MiB cap is well above the size asserted next.
    const Bytes shared = AppFolders::readFile(dir / "shared.plist", 1u << 20).value();
    ASSERT_LT(shared.size(), 70000u);
    ErrorPtr error;
    EXPECT_TRUE(PropertyList::read(shared, {}, nullptr, &error).isNil());
    ASSERT_TRUE(error);
    // Each of the 65,000 uses counts the inner list and its 14 strings, 15 objects, which makes
    // 975,000, and the top array is the one more in the message.
    EXPECT_NE(error->localizedDescription().find("shared objects expand to 975001 objects"), std::string::npos)
        << error->localizedDescription();

    // Here the 4,000 inner lists are separate objects in the file. It stands for 4,000 times 15
    // plus 1, or 60,001 objects, which its size can justify.
    const Bytes plain = AppFolders::readFile(dir / "plain.plist", 1u << 20).value();
    Value read = PropertyList::read(plain, {}, nullptr, &error);
    ASSERT_TRUE(read.isArray()) << error->localizedDescription();
    EXPECT_EQ(read.count(), 4000u);

    ErrorPtr archiveError;
    EXPECT_TRUE(
        KeyedUnarchiver::unarchivedObjectOfClasses({KeyedClass::named(keyed::kArray)}, shared, &archiveError).isNil());
    // The unarchiver expects a dictionary at the top, so this array is refused for its shape, and
    // the underlying error must say so instead of naming the expansion.
    ASSERT_TRUE(archiveError);
    Value underlying = archiveError->userInfo()[kUnderlyingErrorKey];
    ASSERT_TRUE(underlying.objectAs<Error>()) << archiveError->localizedDescription();
    EXPECT_NE(underlying.objectAs<Error>()->localizedDescription().find("top level is not a dictionary"),
              std::string::npos)
        << underlying.objectAs<Error>()->localizedDescription();
}

// One string shared by many references costs its bytes at each of them
// once read: what a read may produce is bounded by the file's size (with a
// floor for small files), so 120 KB cannot stand for 62 MB. At the floor the
// bound is exact: the same shape one byte longer is refused.
TEST(PropertyListTest, RefusesBytesBeyondTheFilesSize) {
    cstest::TempDir dir;
    const std::string script = R"(
import plistlib, sys
out = sys.argv[1]
def dump(name, value):
    with open(out + "/" + name, "wb") as f:
        plistlib.dump(value, f, fmt=plistlib.FMT_BINARY)
# plistlib writes equal strings once: 60,000 references to one 1 KiB string.
dump("bomb.plist", ["x" * 1024] * 60000)
# 1023 references to a 16,000-byte string and one to a tail string: the
# top array (16) plus 1023 * (16 + 16000) plus 16 + tail bytes.
for name, tail in (("at.plist", 392816), ("over.plist", 392817)):
    dump(name, ["a" * 16000] * 1023 + ["b" * tail])
print("ok")
)";
    ASSERT_EQ(python(dir, script, dir.path().string()), "ok\n");
    const Bytes bomb = AppFolders::readFile(dir / "bomb.plist", 1u << 20).value();
    // Confirms that plistlib really stored the string once. Written out 60,000 times it would take
    // over 60 MB, and the test would no longer be about sharing.
    ASSERT_LT(bomb.size(), 130000u);
    ErrorPtr error;
    EXPECT_TRUE(PropertyList::read(bomb, {}, nullptr, &error).isNil());
    ASSERT_TRUE(error);
    EXPECT_NE(error->localizedDescription().find("expand to more than 16777216 bytes"), std::string::npos)
        << error->localizedDescription();

    // The string lengths in the script were worked out from these constants: 16 + 1023 * 16016 +
    // 16 + 392816 is exactly 16777216. If either constant changes, the build stops here until the
    // lengths are worked out again.
    static_assert(PropertyList::kExpandedBytesFloor == 16777216 && PropertyList::kExpandedObjectBytes == 16);
    const Bytes at = AppFolders::readFile(dir / "at.plist", 1u << 20).value();
    // Shows that the fixed floor decides for this file: what its own size would allow is less, so
    // the exact sum applies.
    ASSERT_LT(at.size() * PropertyList::kExpandedBytesPerInputByte, PropertyList::kExpandedBytesFloor);
    Value read = PropertyList::read(at, {}, nullptr, &error);
    ASSERT_TRUE(read.isArray()) << error->localizedDescription();
    EXPECT_EQ(read.count(), 1024u);
    // The last item is the long tail string. Its full length shows that a file exactly at the
    // bound is read whole and not cut off.
    EXPECT_EQ(read[std::size_t{1023}].stringRef().size(), 392816u);
    // The variable still takes part from the reads above; clearing it means that the error checked
    // below can only come from the file that is one byte too long.
    error.reset();
    EXPECT_TRUE(
        PropertyList::read(AppFolders::readFile(dir / "over.plist", 1u << 20).value(), {}, nullptr, &error).isNil());
    ASSERT_TRUE(error);
    EXPECT_NE(error->localizedDescription().find("more than 16777216 bytes"), std::string::npos)
        << error->localizedDescription();
}

// libplist finds an array item by index by walking the list: read item by
// item that way, 100,000 members took minutes. They are read in one pass.
TEST(PropertyListTest, ReadsALongArrayInOnePass) {
    cstest::TempDir dir;
    ASSERT_EQ(python(dir, R"(
import plistlib, sys
with open(sys.argv[1] + "/long.plist", "wb") as f:
    plistlib.dump({"items": list(range(100000))}, f, fmt=plistlib.FMT_BINARY)
print("ok")
)",
                     dir.path().string()),
              "ok\n");
    // There is no timing check: reading item by item would show up as a test that runs for
    // minutes.
    ErrorPtr error;
    Value read = PropertyList::readFile(dir / "long.plist", {}, nullptr, &error);
    ASSERT_TRUE(read.isDictionary()) << error->localizedDescription();
    // One arm is an existing value and the other a new one, so the expression yields a temporary,
    // which the const reference keeps alive until the end of the test. If the key is missing, the
    // empty value fails the count check below instead of a null pointer being followed.
    const Value& items = read.dictionaryRef().find("items") ? *read.dictionaryRef().find("items") : Value();
    ASSERT_EQ(items.count(), 100000u);
    // The explicit std::size_t selects access by position; a bare 0 is also a null pointer
    // constant and could match a lookup by key. The first and last items show that the order was
    // kept and nothing was dropped.
    EXPECT_EQ(items[std::size_t{0}].int64Value(), 0);
    EXPECT_EQ(items[std::size_t{99999}].int64Value(), 99999);
}

TEST(PropertyListTest, DamagedDataNeverCrashes) {
    // Every truncation and many random byte changes of valid files: each read
    // either succeeds or fails with an error.
    for (auto format : {PropertyList::Format::Binary, PropertyList::Format::XML}) {
        Bytes good = *PropertyList::write(sample(true), format);
        // Starts with no bytes at all and stops one short of the whole file or a little earlier.
        // XML is cut at every seventh length only, to save time.
        for (std::size_t n = 0; n < good.size(); n += (format == PropertyList::Format::XML ? 7 : 1)) {
            ErrorPtr error;
            Value v = PropertyList::read(Bytes(good.begin(), good.begin() + n), {}, nullptr, &error);
            // A shortened file may still be complete, for example when only the final line break
            // of the XML is gone, so success is allowed. What must not happen is a nil result
            // without an error.
            EXPECT_TRUE(!v.isNil() || error);
        }
        // The seed is fixed, so the same damaged files are produced in every run and a crash can
        // be repeated.
        std::mt19937 rng(42);
        for (int round = 0; round < 3000; ++round) {
            Bytes bad = good;
            // One to four bytes are replaced by random ones. A new byte can equal the old one, so
            // some rounds may leave the file intact, another reason why a successful read is
            // accepted.
            int flips = 1 + static_cast<int>(rng() % 4);
            for (int k = 0; k < flips; ++k) bad[rng() % bad.size()] = static_cast<std::uint8_t>(rng());
            ErrorPtr error;
            Value v = PropertyList::read(bad, {}, nullptr, &error);
            EXPECT_TRUE(!v.isNil() || error);
        }
    }
}

TEST(PropertyListTest, RefusesMalformedXml) {
    // Wraps a body in a correct header and plist element, so that the body is the only thing
    // wrong. Cases about the outer structure give their text without it.
    auto doc = [](const std::string& body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n" +
               body + "\n</plist>\n";
    };
    // 600 arrays inside one another, correctly closed, so that the nesting bound is the only rule
    // broken.
    std::string deep;
    for (int i = 0; i < 600; ++i) deep += "<array>";
    for (int i = 0; i < 600; ++i) deep += "</array>";
    struct Case {
        const char* name;
        std::string text;
        const char* expect;
    };
    // The integer cases sit directly next to the limits: two to the power 64 is one above the
    // largest unsigned value, and the negative one is one below the smallest signed value. The
    // real cases include forms that common C number parsers accept, such as inf, nan and 0x1p3,
    // but which are refused here.
    const std::vector<Case> cases = {
        {"key without value", doc("<dict><key>a</key></dict>"), "key without a value"},
        {"value without key", doc("<dict><string>x</string></dict>"), "without a key"},
        {"integer beyond 64 bits", doc("<integer>18446744073709551616</integer>"), "out of range"},
        {"integer below INT64_MIN", doc("<integer>-9223372036854775809</integer>"), "out of range"},
        {"integer with letters", doc("<integer>12abc</integer>"), "invalid <integer>"},
        {"bad date", doc("<date>2024-13-01T00:00:00Z</date>"), "invalid <date>"},
        {"bad real", doc("<real>1.5x</real>"), "invalid <real>"},
        // A real the writer would refuse to write again is refused on reading.
        {"real beyond the double range", doc("<real>1e999</real>"), "<real> out of range"},
        {"negative real beyond the range", doc("<real>-1e999</real>"), "<real> out of range"},
        {"inf", doc("<real>inf</real>"), "invalid <real>"},
        {"infinity", doc("<real>+infinity</real>"), "invalid <real>"},
        {"nan", doc("<real>nan</real>"), "invalid <real>"},
        {"hexadecimal real", doc("<real>0x1p3</real>"), "invalid <real>"},
        {"decimal comma", doc("<real>12,5</real>"), "invalid <real>"},
        {"date with a three-digit year", doc("<date>956-01-01T00:00:00Z</date>"), "invalid <date>"},
        {"date beyond 64-bit seconds", doc("<date>999999999999-01-01T00:00:00Z</date>"), "<date> out of range"},
        {"bad base64", doc("<data>@@@@</data>"), "invalid base64"},
        {"unknown element", doc("<set/>"), "unknown element"},
        {"two objects", doc("<true/><false/>"), "exactly one"},
        {"text between elements", doc("<array>x<true/></array>"), "text outside"},
        {"mismatched close", doc("<array></dict>"), "unexpected"},
        {"unterminated", "<plist><array>", "unterminated"},
        {"no plist element", "<array/>", "outside <plist>"},
        {"nesting 600 deep", doc(deep), "nesting deeper than 512"},
        {"unknown entity", doc("<string>&bogus;</string>"), "unknown entity"},
        {"NUL reference", doc("<string>a&#0;b</string>"), "character reference"},
        {"not a plist at all", "hello", "neither"},
        {"empty", "", "no data"},
    };
    for (const auto& c : cases) {
        ErrorPtr error;
        Value v = PropertyList::read(Bytes(c.text.begin(), c.text.end()), {}, nullptr, &error);
        EXPECT_TRUE(v.isNil()) << c.name;
        ASSERT_TRUE(error) << c.name;
        // Malformed XML gives the same code as malformed binary data, so a caller need not know
        // the format to handle the failure.
        EXPECT_EQ(error->code(), 3840);
        EXPECT_NE(error->localizedDescription().find(c.expect), std::string::npos)
            << c.name << ": " << error->localizedDescription();
    }
    // Well-formed variants: comments, CDATA, character references, empty forms, a byte-order mark.
    std::string ok =
        "\xEF\xBB\xBF" + doc("<!-- c --><dict><key>a&amp;b</key><string><![CDATA[<x>]]>&#x41;&#66;</string>"
                             "<key>e</key><string/><key>d</key><data>AAE=</data><key>t</key><true></true>"
                             "<key>arr</key><array/><key>uid</key><dict><key>CF$UID</key><integer>3</integer>"
                             "</dict></dict>");
    ErrorPtr error;
    Value v = PropertyList::read(Bytes(ok.begin(), ok.end()), {}, nullptr, &error);
    ASSERT_TRUE(v.isDictionary()) << (error ? error->description() : "");
    // The string is joined from three pieces: the CDATA text is taken literally as <x>, and the
    // references for hexadecimal 41 and decimal 66 add A and B. The key shows that entities are
    // decoded in keys as well.
    EXPECT_EQ(v["a&b"], Value("<x>AB"));
    EXPECT_EQ(v["e"], Value(""));
    // The base64 text AAE= stands for the two bytes 0 and 1; the single padding sign marks the
    // missing third byte.
    EXPECT_EQ(v["d"], Value(Bytes{0, 1}));
    EXPECT_EQ(v["t"], Value(true));
    EXPECT_EQ(v["arr"], Value(Array{}));
    // XML has no UID element, so a dictionary with the integer key CF$UID is read back as a UID,
    // the reverse of what the writer does.
    EXPECT_EQ(PropertyListUID::of(v["uid"]), std::optional<std::uint64_t>(3));
}

}  // namespace

}  // namespace property_list_test
