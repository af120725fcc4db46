// orvo_attributedStringComponentsJoinedByString over typed and dynamic arrays.
#include <gtest/gtest.h>

#include "foundation/AttributedStringJoining.h"
#include "platform/core/AssertionHandler.h"
#include "platform/ui/text/AttributedString.h"
#include "support/LogCapture.h"

namespace text_join_test {

using namespace platform::ui;

// Joins attributed strings with a separator, first from a typed vector and then from a dynamic
// array that may hold other kinds of value. The typed case checks text and attributes, including
// empty and single-element lists. The dynamic case checks that a wrong element is left out and
// reported twice, as an assertion and as a log line, so both recorders are created before the join
// runs.
TEST(AttributedStringJoin, SeparatorBetweenElementsOnly) {
    const Attributes red{{std::string(attr::kForegroundColor), Color::rgba(1, 0, 0)}};
    AttributedString separator(" | ", red);
    std::vector<AttributedString> parts{AttributedString("a"), AttributedString("bc"), AttributedString("d")};
    AttributedString joined = orvo_attributedStringComponentsJoinedByString(parts, separator);
    EXPECT_EQ(joined.string(), "a | bc | d");
    TextRange range;
    EXPECT_TRUE(joined.attributesAt(1, &range).count(std::string(attr::kForegroundColor)));
    // Index 1 is the separator's first unit, and its red run is exactly the three units of " | ".
    // The parts carry no attributes, so red at index 0 would mean the separator's colour had
    // leaked.
    EXPECT_EQ(range, (TextRange{1, 3}));
    EXPECT_TRUE(joined.attributesAt(0).empty());

    EXPECT_TRUE(orvo_attributedStringComponentsJoinedByString(std::vector<AttributedString>{}, separator).empty());
    EXPECT_EQ(orvo_attributedStringComponentsJoinedByString(std::vector{AttributedString("x")}, separator).string(),
              "x");
}

TEST(AttributedStringJoin, ElementsThatAreNotAttributedTextAreReportedAndSkipped) {
    platform::ScopedAssertionRecorder recorder;
    cstest::LogCapture log;
    platform::Array array{platform::Value::object(std::make_shared<AttributedString>("a")),
                          platform::Value::string("plain"),
                          platform::Value::object(std::make_shared<AttributedString>("b"))};
    AttributedString joined = orvo_attributedStringComponentsJoinedByString(array, AttributedString(", "));
    // One separator, not two: the skipped element leaves none of its own behind.
    EXPECT_EQ(joined.string(), "a, b");
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.descriptions()[0], "Object added in the array should be of type NSAttributedString");
    auto lines = log.errorWarningLines();
    ASSERT_EQ(lines.size(), 1u);
    cstest::LogCapture::Parsed parsed;
    // The line is split into its fields so that level, function and message are each compared
    // exactly, whatever else the line holds.
    ASSERT_TRUE(cstest::LogCapture::parse(lines[0], parsed));
    EXPECT_EQ(parsed.level, "ERROR");
    EXPECT_EQ(parsed.function, "orvo_attributedStringComponentsJoinedByString");
    EXPECT_EQ(parsed.message, "Object added in the array should be of type NSAttributedString");
}

}  // namespace text_join_test
