/*
 * Looks up value transformers by name and checks their results, success flags, errors and log
 * lines. Nearly every test goes through the run helper, which performs one conversion in either
 * direction and gathers all its outputs. The tests separate three kinds of failure: a wrong input
 * type clears success, fills the error and logs; unparsable JSON clears success and fills the
 * error without logging; a URL failure fills the error but leaves success true. Some tests change
 * the process locale or the main bundle and put them back afterwards.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <fstream>
#include <limits>

#include "foundation/NamedValueTransformers.h"
#include "foundation/ValueTransformer.h"
#include "platform/core/JSON.h"
#include "platform/device/Device.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/PropertyList.h"
#include "support/LogCapture.h"
#include "support/Skip.h"
#include "support/TempDir.h"

namespace named_value_transformers_test {

using platform::Date;
using platform::Dictionary;
using platform::Value;

namespace {

struct Outcome {
    Value result;
    bool success;
    platform::ErrorPtr error;
};

// Performs one conversion, forwards by default or backwards with reverse set. The name has to
// belong to a registered transformer.
Outcome run(const char* name, const Value& input, bool reverse = false) {
    auto t = ValueTransformer::valueTransformerForName(name);
    EXPECT_TRUE(t) << name;
    // Success starts as true and the error as null, so a transformer that leaves both untouched
    // reads as a success.
    Outcome o{Value(), true, nullptr};
    o.result = reverse ? t->reverseTransformedValue(input, &o.success, &o.error)
                       : t->transformedValue(input, &o.success, &o.error);
    return o;
}

TEST(NamedValueTransformers, TableOfConversions) {
    // The timestamp rows count in milliseconds while Date holds seconds: 1500 becomes 1.5, and
    // -0.0019 s is -1.9 ms, which becomes -1 on the way back. The reference date rows also shift
    // by 978307200 seconds, so 1000 gives 1 + 978307200 = 978307201.
    struct Case {
        const char* name;
        Value input;
        bool reverse;
        Value expected;
    } cases[] = {
        {ORVOStringValueTransformerName, Value(42), false, Value("42")},
        {ORVOStringValueTransformerName, Value("x"), true, Value("x")},
        {ORVONumberValueTransformerName, Value("12.5"), false, Value(12.5)},
        {ORVONumberValueTransformerName, Value("abc"), false, Value(0)},
        {ORVONumberValueTransformerName, Value("7"), true, Value(7)},
        {ORVOBooleanValueTransformerName, Value(), false, Value(false)},
        {ORVOBooleanValueTransformerName, Value("TRUE"), false, Value(true)},
        {ORVOBooleanValueTransformerName, Value("false"), true, Value(false)},
        {ORVOTimestampValueTransformerName, Value(1500), false, Value(Date{1.5})},
        {ORVOTimestampValueTransformerName, Value("1500"), false, Value(Date{1.5})},
        {ORVOTimestampValueTransformerName, Value(Date{1.5}), true, Value(1500)},
        {ORVOTimestampValueTransformerName, Value(Date{-0.0019}), true, Value(-1)},  // truncated toward zero
        {ORVOReferenceDateValueTransformerName, Value(1000), false, Value(Date{978307201.0})},
        {ORVOReferenceDateValueTransformerName, Value(Date{978307201.0}), true, Value(1000)},
        {ORVODictionaryValueTransformerName, Value(R"({"a":1})"), false, Value(Dictionary{{"a", 1}})},
        {ORVOArrayValueTransformerName, Value("[1]"), false, Value{1}},
        {ORVOBase64EncodedDataValueTransformerName, Value("YWI="), false, Value(platform::Bytes{'a', 'b'})},
        {ORVOBase64EncodedDataValueTransformerName, Value("YWI"), false, Value()},  // not valid: nil, still success
        {ORVOBase64EncodedDataValueTransformerName, Value(platform::Bytes{'a', 'b'}), true, Value("YWI=")},
        {ORVOEscapedJSONStringTransfomerName, Value(R"({"k": [1, 2]})"), false, Value(Dictionary{{"k", Value{1, 2}}})},
        {ORVOEscapedJSONStringTransfomerName, Value(Dictionary{{"k", Value{1, 2}}}), true, Value(R"({"k":[1,2]})")},
        {ORVOURLJSONTransformerName, Value("https://example.test/a?b=c"), false,
         Value(platform::Url{"https://example.test/a?b=c"})},
        {ORVOURLJSONTransformerName, Value(platform::Url{"https://example.test/"}), true,
         Value("https://example.test/")},
    };
    for (const auto& c : cases) {
        auto o = run(c.name, c.input, c.reverse);
        EXPECT_TRUE(o.success) << c.name << " " << c.input.description();
        EXPECT_EQ(o.result, c.expected) << c.name << " " << c.input.description() << " gave " << o.result.description();
    }
    // Checks the type as well as the value: the milliseconds must come back as an integer, not as
    // a floating-point number.
    EXPECT_EQ(run(ORVOTimestampValueTransformerName, Value(Date{1.5}), true).result.type(), Value::Type::Int);
}

TEST(NamedValueTransformers, WrongTypesTakeTheCommonFailurePath) {
    // The boolean and URL transformers are left out because they do not fail this way: the boolean
    // one accepts odd values with a warning, and the URL one keeps success true.
    const char* names[] = {ORVOStringValueTransformerName,
                           ORVONumberValueTransformerName,
                           ORVOTimestampValueTransformerName,
                           ORVOReferenceDateValueTransformerName,
                           ORVODictionaryValueTransformerName,
                           ORVOArrayValueTransformerName,
                           ORVOBase64EncodedDataValueTransformerName,
                           ORVOEscapedJSONStringTransfomerName};
    for (const char* name : names) {
        // A fresh capture for each name keeps the count below at exactly one error per conversion.
        cstest::LogCapture log;
        // An array is a wrong input for each listed transformer except the array one, which gets a
        // dictionary instead.
        Value bad(platform::Array{Value(true)});
        if (std::string(name) == ORVOArrayValueTransformerName) bad = Value(Dictionary{{"k", 1}});
        auto o = run(name, bad);
        EXPECT_FALSE(o.success) << name;
        EXPECT_TRUE(o.result.isNil()) << name;
        ASSERT_TRUE(o.error) << name;
        EXPECT_EQ(o.error->domain(), ORVOValueTransformerErrorDomain);
        EXPECT_EQ(o.error->code(), ORVOValueTransformerErrorInvalidInput);
        // The error carries the rejected value itself, so a caller can see what was refused.
        EXPECT_EQ(o.error->userInfo()["value"], bad);
        ASSERT_EQ(log.errors().size(), 1u) << name;
        // Calling rfind with position 0 and comparing with 0 is a starts-with test; the text after
        // the prefix is left open.
        EXPECT_EQ(log.errors()[0].rfind("Got invalid input while transforming value: ", 0), 0u);
    }
}

TEST(NamedValueTransformers, DatesBeyondSixtyFourBitMillisecondsAreRefusedOnTheWayBack) {
    // Milliseconds have to fit a signed 64-bit integer, whose range is lopsided: -2^63 fits but
    // 2^63 does not. The literal 9223372036854775.808 is not exact as a double and becomes
    // 9223372036854776, but multiplying that by 1000 in double arithmetic rounds to exactly 2^63,
    // so the two rows do sit on the limits.
    struct Case {
        double seconds;
        bool written;
    } cases[] = {
        {9.2e15, true},  // 9.2e18 ms, inside
        {-9.2e15, true},
        {-9223372036854775.808, true},  // -2^63 ms exactly
        {9223372036854775.808, false},  // 2^63 ms
        {1.6e28, false},
        {-1.6e28, false},
        {std::numeric_limits<double>::infinity(), false},
        {std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const auto& c : cases) {
        cstest::LogCapture log;
        auto o = run(ORVOTimestampValueTransformerName, Value(Date{c.seconds}), true);
        EXPECT_EQ(o.success, c.written) << c.seconds;
        // A refused date gives nil and no clamped number, so the result alone already shows the
        // refusal.
        EXPECT_EQ(o.result.isNil(), !c.written) << c.seconds;
        if (c.written) {
            EXPECT_EQ(o.result.type(), Value::Type::Int) << c.seconds;
        }
    }
}

TEST(NamedValueTransformers, BooleanWarnsOnOddValues) {
    cstest::LogCapture log;
    EXPECT_EQ(run(ORVOBooleanValueTransformerName, Value(2)).result, Value(true));
    // Text other than a recognised true word converts to false, so yes does not mean true here.
    EXPECT_EQ(run(ORVOBooleanValueTransformerName, Value("yes")).result, Value(false));
    EXPECT_EQ(run(ORVOBooleanValueTransformerName, Value(1)).result, Value(true));
    EXPECT_EQ(run(ORVOBooleanValueTransformerName, Value(true)).result, Value(true));
    // The list is compared as a whole, which also proves that 1 and true were converted without a
    // warning.
    EXPECT_EQ(log.warnings(), (std::vector<std::string>{"Implicitly casting number [2] to boolean [1]",
                                                        "Implicitly casting string [yes] to boolean [NO]"}));
}

TEST(NamedValueTransformers, BooleanWarnsOnlyWhenTheIntegerValueIsNeitherZeroNorOne) {
    // The warning looks at the integer value (0.5 is 0, 1.5 is 1); the
    // result is the number's truth value.
    struct Case {
        // For example, -0.5 has the integer value 0 and stays silent, yet the result is true
        // because the number itself is not zero. 2.5 has the integer value 2 and therefore warns.
        Value input;
        bool result;
        const char* warning;  // nullptr: no warning
    } cases[] = {
        {Value(0.5), true, nullptr},
        {Value(1.5), true, nullptr},
        {Value(-0.5), true, nullptr},
        {Value(0.0), false, nullptr},
        {Value(2.5), true, "Implicitly casting number [2.5] to boolean [1]"},
        {Value(-1), true, "Implicitly casting number [-1] to boolean [1]"},
        {Value::unsignedInteger(18446744073709551615ULL), true,
         "Implicitly casting number [18446744073709551615] to boolean [1]"},
        {Value(NAN), true, "Implicitly casting number [nan] to boolean [1]"},
    };
    for (const auto& c : cases) {
        // A new capture per case lets the rows without a warning require an empty list.
        cstest::LogCapture log;
        EXPECT_EQ(run(ORVOBooleanValueTransformerName, c.input).result, Value(c.result)) << c.input.description();
        if (c.warning)
            EXPECT_EQ(log.warnings(), std::vector<std::string>{c.warning}) << c.input.description();
        else
            EXPECT_TRUE(log.warnings().empty()) << c.input.description();
    }
}

TEST(NamedValueTransformers, NumbersFromTextIgnoreTheLocaleAndAreDecimalOnly) {
    // The same table runs once per locale, and the where text tells in a failure message which
    // pass it was.
    auto check = [](const char* where) {
        struct Case {
            const char* text;
            // Parsing takes the longest decimal prefix: 0x1A stops at the x and gives 0, and 12,5
            // stops at the comma and gives 12 even where the comma is the decimal sign. Text with
            // no leading number, such as inf or nan, gives 0.
            double expected;
        } cases[] = {{"12.5", 12.5},   {" -3.25e1 ", -32.5}, {"0x1A", 0}, {"inf", 0},
                     {"-infinity", 0}, {"nan", 0},           {"12,5", 12}};
        for (const auto& c : cases) {
            EXPECT_EQ(run(ORVONumberValueTransformerName, Value(c.text)).result, Value(c.expected))
                << where << ": " << c.text;
            // The timestamp transformer has to read text in the same way before dividing by 1000,
            // so 12.5 becomes 0.0125 seconds.
            EXPECT_EQ(run(ORVOTimestampValueTransformerName, Value(c.text)).result, Value(Date{c.expected / 1000}))
                << where << ": " << c.text;
        }
    };
    check("C locale");
    // The name is copied into a string because a later setlocale call may overwrite the buffer the
    // returned pointer refers to.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // A failed setlocale returns null and leaves the locale as it was, so nothing has to be
    // restored before skipping. The C locale pass has already run by then.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) CS_SKIP_MISSING("the de_DE.UTF-8 locale is not installed");
    check("de_DE");
    // The locale belongs to the whole process, so tests that run later would otherwise inherit the
    // German one.
    std::setlocale(LC_ALL, previous.c_str());
}

TEST(NamedValueTransformers, URLFailuresFillTheErrorButKeepSuccess) {
    cstest::LogCapture log;
    auto o = run(ORVOURLJSONTransformerName, Value("not a url"));
    // Success stays true although nothing was converted; callers of this transformer have to look
    // at the error or at the nil result.
    EXPECT_TRUE(o.success);
    EXPECT_TRUE(o.result.isNil());
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->userInfo()["NSLocalizedFailureReason"], Value("Input URL string not a url was malformed"));
    EXPECT_EQ(o.error->localizedDescription(), "Could not convert string to URL");
    auto r = run(ORVOURLJSONTransformerName, Value("text"), true);
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.error->userInfo()["NSLocalizedFailureReason"], Value("Expected an NSURL, got: text."));
    // Neither direction logs, unlike the common failure path for wrong types.
    EXPECT_TRUE(log.lines().empty());
}

TEST(NamedValueTransformers, URLErrorTextsComeFromTheMainBundlesStrings) {
    cstest::TempDir dir;
    // The development region de matches both the folder created next and the preferred language
    // set below, so the lookup ends in this one table.
    ASSERT_TRUE(platform::PropertyList::writeFile(dir / "Info.plist",
                                                  Value(Dictionary{{"CFBundleDevelopmentRegion", Value("de")}}),
                                                  platform::PropertyList::Format::XML));
    std::filesystem::create_directories(dir / "de.lproj");
    // The stream is a temporary that closes at the end of the statement, so the table is fully
    // written before the bundle is used. It leaves out two of the texts on purpose, to show what
    // happens to a text without a translation.
    std::ofstream(dir / "de.lproj" / "Localizable.strings")
        << "\"Could not convert string to URL\" = \"Text nicht in URL umwandelbar\";\n"
           "\"Input URL string %@ was malformed\" = \"URL-Text %@ ist fehlerhaft\";\n"
           "\"Expected an NSURL, got: %@.\" = \"URL erwartet, erhalten: %@.\";\n";
    platform::Device::current().setPreferredLanguages(std::vector<std::string>{"de"});
    platform::Bundle::setMainBundle(std::make_shared<platform::Bundle>(dir.path()));
    // All three conversions have to run while the bundle is installed. Their errors are read after
    // the reset and are still German, so the texts are settled during the conversion and not when
    // they are read.
    auto o = run(ORVOURLJSONTransformerName, Value("not a url"));
    auto r = run(ORVOURLJSONTransformerName, Value("text"), true);
    auto s = run(ORVOURLJSONTransformerName, Value(3));
    // The bundle and device are shared state, so they are put back before the ASSERT below, which
    // may leave the test early.
    platform::Bundle::setMainBundle(nullptr);
    platform::Device::current().reset();
    ASSERT_TRUE(o.error && r.error && s.error);
    EXPECT_EQ(o.error->localizedDescription(), "Text nicht in URL umwandelbar");
    EXPECT_EQ(o.error->userInfo()["NSLocalizedFailureReason"], Value("URL-Text not a url ist fehlerhaft"));
    EXPECT_EQ(r.error->localizedDescription(), "Could not convert URL to string") << "a text the table lacks";
    EXPECT_EQ(r.error->userInfo()["NSLocalizedFailureReason"], Value("URL erwartet, erhalten: text."));
    // This text has no entry in the table either, so the English format is used and its
    // placeholder is still filled in with 3.
    EXPECT_EQ(s.error->userInfo()["NSLocalizedFailureReason"], Value("Expected an NSString, got: 3."));
}

TEST(NamedValueTransformers, EscapedJSONFailsWithoutLogging) {
    cstest::LogCapture log;
    // The input has the right type but is not valid JSON, so success is cleared and the error
    // filled without the log line that a wrong type causes.
    auto o = run(ORVOEscapedJSONStringTransfomerName, Value("{broken"));
    EXPECT_FALSE(o.success);
    EXPECT_TRUE(o.error);
    auto bare = run(ORVOEscapedJSONStringTransfomerName, Value("3"));  // top-level scalar does not parse
    EXPECT_FALSE(bare.success);
    EXPECT_TRUE(log.lines().empty());
}

TEST(NamedValueTransformers, MultiplePathsPickTheFirstPresentKey) {
    // The order of the key list decides, not the dictionary: b comes first, so with a = 0 and b =
    // 1 the result is true.
    auto t =
        ValueTransformer::orvo_multiplePathsTransformerWithTransformerName(ORVOBooleanValueTransformerName, {"b", "a"});
    EXPECT_EQ(t->transformedValue(Value(Dictionary{{"a", 0}, {"b", 1}})), Value(true));
    EXPECT_EQ(t->transformedValue(Value(Dictionary{{"a", 1}})), Value(true));
    // With none of the keys present the result is false, which is also what the boolean
    // transformer gives for nil.
    EXPECT_EQ(t->transformedValue(Value(Dictionary{})), Value(false));
    EXPECT_FALSE(t->allowsReverseTransformation());
    // An unknown transformer name still yields a usable object; its conversions return nil and
    // leave success untouched.
    auto missing = ValueTransformer::orvo_multiplePathsTransformerWithTransformerName("NoSuchName", {"a"});
    bool ok = true;
    EXPECT_TRUE(missing->transformedValue(Value(Dictionary{{"a", 1}}), &ok, nullptr).isNil());
    EXPECT_TRUE(ok);
}

}  // namespace

}  // namespace named_value_transformers_test
