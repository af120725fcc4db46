// Attributed strings: UTF-16 ranges, runs after adding, removing and
// replacing, enumeration, appending, and caller errors on bad ranges.
#include <gtest/gtest.h>

#include "platform/core/AssertionHandler.h"
#include "platform/ui/text/AttributedString.h"

namespace text_attributed_string_test {

using namespace platform::ui;

namespace {

// Edits attributed strings through their public calls and checks text, lengths and attribute runs
// after each edit. The runs() helper flattens a whole string into one line of locations, lengths
// and colours, so one comparison covers run borders, order and merging. Within a test the edits
// build on each other, so moving one changes what the later expectations mean. The last two tests
// cover rejected ranges and attachments held by shared pointer.
const Color kRed = Color::rgba(1, 0, 0), kBlue = Color::rgba(0, 0, 1);

// "<text>[<foreground colour hex or ->]" for each run, to compare runs at a glance.
std::string runs(const AttributedString& s) {
    std::string out;
    s.enumerateAttributes([&](const Attributes& attrs, TextRange r, bool&) {
        out += "(" + std::to_string(r.location) + "," + std::to_string(r.length) + ":";
        auto it = attrs.find(attr::kForegroundColor);
        // substr(2) drops the first two characters of hexString and leaves the six colour digits,
        // ff0000 for kRed.
        out += it == attrs.end() ? "-" : std::get<Color>(it->second).hexString().substr(2);
        // Only the presence of the underline attribute is shown; its value is not looked at.
        if (attrs.count(std::string(attr::kUnderlineStyle))) out += "_";
        out += ")";
    });
    return out;
}

}  // namespace

TEST(AttributedString, LengthsAndRangesAreInUTF16Units) {
    AttributedString s("a😀bé");
    EXPECT_EQ(s.length(), 5u);  // the emoji is a surrogate pair
    EXPECT_EQ(s.string(), "a😀bé");
    // The range takes both halves of the surrogate pair, so the five units split into 1, 2 and 2.
    ASSERT_TRUE(s.addAttribute(attr::kForegroundColor, kRed, {1, 2}));
    EXPECT_EQ(runs(s), "(0,1:-)(1,2:ff0000)(3,2:-)");
    EXPECT_EQ(s.attributedSubstring({1, 2}).string(), "😀");
    // UTF-8 has no form for half a pair, so U+FFFD takes its place. The y ends each hex escape
    // because it is not a hex digit; a letter from a to f would be read as part of the number.
    EXPECT_EQ(AttributedString::fromUTF16(u"x\xD800y").string(), "x\xEF\xBF\xBDy");  // lone surrogate
}

TEST(AttributedString, AddRemoveAndEnumerateRuns) {
    AttributedString s("Hello World", {{std::string(attr::kForegroundColor), kBlue}});
    s.addAttribute(attr::kForegroundColor, kRed, {0, 5});
    s.addAttribute(attr::kUnderlineStyle, platform::Value::integer(1), {3, 5});
    // Red covers units 0 to 4 and the underline 3 to 7, so the borders fall at 3, 5 and 8.
    EXPECT_EQ(runs(s), "(0,3:ff0000)(3,2:ff0000_)(5,3:0000ff_)(8,3:0000ff)");

    // One attribute's value ranges span runs that differ in others.
    std::vector<std::pair<TextRange, bool>> colours;
    // The search range ends before unit 10, so red is clipped to {1,4} and blue to {5,5}. The
    // underline borders at 3 and 8 cause no split.
    s.enumerateAttribute(attr::kForegroundColor, {1, 9}, [&](const AttributeValue* v, TextRange r, bool&) {
        colours.push_back({r, v && attributeValuesEqual(*v, kRed)});
    });
    ASSERT_EQ(colours.size(), 2u);
    EXPECT_EQ(colours[0].first, (TextRange{1, 4}));
    EXPECT_TRUE(colours[0].second);
    EXPECT_EQ(colours[1].first, (TextRange{5, 5}));

    s.removeAttribute(attr::kUnderlineStyle, {0, s.length()});
    s.addAttribute(attr::kForegroundColor, kBlue, {0, 5});
    EXPECT_EQ(runs(s), "(0,11:0000ff)");  // equal neighbours merge

    TextRange effective;
    auto at = s.attributeAt(attr::kForegroundColor, 7, &effective);
    ASSERT_TRUE(at);
    EXPECT_EQ(effective, (TextRange{0, 11}));
    EXPECT_FALSE(s.attributeAt(attr::kFont, 7));

    int visited = 0;
    // Kerning in the middle makes three runs again. With a single run the count below would be 1
    // even if stop were ignored.
    s.addAttribute(attr::kKern, platform::Value::real(1), {2, 2});
    s.enumerateAttributes([&](const Attributes&, TextRange, bool& stop) {
        ++visited;
        stop = true;
    });
    EXPECT_EQ(visited, 1);
}

TEST(AttributedString, ReplaceInsertDeleteAndAppend) {
    AttributedString s("one two", {{std::string(attr::kForegroundColor), kRed}});
    s.replaceCharacters({4, 3}, "three");  // takes the replaced text's attributes
    EXPECT_EQ(s.string(), "one three");
    EXPECT_EQ(runs(s), "(0,9:ff0000)");
    // The insertion moves the red run along by one, and the plain text appended next does not pick
    // up the red before it.
    s.insert(AttributedString("[", {{std::string(attr::kForegroundColor), kBlue}}), 0);
    s.append("]");
    EXPECT_EQ(s.string(), "[one three]");
    EXPECT_EQ(runs(s), "(0,1:0000ff)(1,9:ff0000)(10,1:-)");
    // Five units go: the blue bracket and the first four red ones, which leaves 9 - 4 = 5 red.
    s.deleteCharacters({0, 5});
    EXPECT_EQ(s.string(), "three]");
    EXPECT_EQ(runs(s), "(0,5:ff0000)(5,1:-)");
    s.setAttributes({}, {0, s.length()});
    EXPECT_EQ(runs(s), "(0,6:-)");
}

TEST(AttributedString, BadRangesAreCallerErrorsAndChangeNothing) {
    platform::ScopedAssertionRecorder recorder;
    AttributedString s("abc", {{std::string(attr::kForegroundColor), kRed}});
    AttributedString before = s;
    // The text has three units: {2,2} would end at 4, {4,0} is empty but starts past the end, and
    // {1,5} would end at 6.
    EXPECT_FALSE(s.addAttribute(attr::kForegroundColor, kBlue, {2, 2}));
    EXPECT_FALSE(s.removeAttribute(attr::kForegroundColor, {4, 0}));
    EXPECT_FALSE(s.replaceCharacters({1, 5}, "x"));
    // The location is the largest size_t, so adding 2 wraps round to 1. A bounds check that simply
    // added the two would let this range through.
    EXPECT_FALSE(s.deleteCharacters({static_cast<std::size_t>(-1), 2}));
    // Index 3 equals the length, one past the last unit. It yields no attributes and is the fifth
    // report counted below.
    EXPECT_TRUE(s.attributesAt(3).empty());
    EXPECT_EQ(recorder.count(), 5u);
    EXPECT_TRUE(s == before);
    EXPECT_NE(recorder.descriptions()[0].find("out of bounds"), std::string::npos);
}

TEST(AttributedString, AttachmentsAreSharedAndTravelInValues) {
    auto attachment = std::make_shared<TextAttachment>(nullptr, Rect(0, -2, 0, 0));
    AttributedString a = AttributedString::withAttachment(attachment);
    // Copied before the image is set, so finding the image through the copy shows that both
    // strings hold the same attachment object.
    AttributedString copy = a;
    EXPECT_EQ(a.length(), 1u);
    EXPECT_EQ(a.utf16()[0], kAttachmentCharacter);
    auto image = Image::withBitmap(Bitmap::make(8, 4, 2));
    attachment->setImage(image);
    auto held = copy.attributeAs<TextAttachmentPtr>(attr::kAttachment, 0);
    ASSERT_TRUE(held);
    EXPECT_EQ((*held)->image(), image);
    // 8 by 4 pixels at scale 2 make 4 by 2 points. The zero width and height give way to the
    // image's size, while the origin of -2 is kept.
    EXPECT_EQ((*held)->layoutBounds(), Rect(0, -2, 4, 2));

    platform::Value v = platform::Value::object(std::make_shared<AttributedString>(a));
    auto back = v.objectAs<const AttributedString>();
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == a);
    EXPECT_TRUE(back->isEqual(copy));
    EXPECT_FALSE(back->isEqual(AttributedString("x")));
}

}  // namespace text_attributed_string_test
