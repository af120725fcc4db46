// The newer array operations: copies with elements added, removed and
// replaced, positional neighbours and their caller errors, the comma joins,
// keyed dictionaries and element copies.
#include "foundation/ArrayAdditions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/ORVOModel.h"
#include "platform/core/AssertionHandler.h"
#include "support/LogCapture.h"

namespace array_additions_test {

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// A model with one optional text and one number. Both fields are registered by name below the
// struct, and the copy test relies on both arriving in the new instance.
struct Badge : ORVOModel {
    ORVO_MODEL(Badge)
    std::optional<std::string> label;
    long rank = 0;
};
ORVO_MODEL_PROPERTIES(Badge, property("label", &Badge::label), property("rank", &Badge::rank))

const Array kABC{Value("a"), Value("b"), Value("c")};

}  // namespace

TEST(ArrayListOperationsTest, AddRemoveAndUpdate) {
    EXPECT_EQ(orvo_arrayByAddingObject(kABC, Value("d")), (Array{"a", "b", "c", "d"}));
    EXPECT_EQ(orvo_arrayByAddingObjectsFromArray(kABC, {Value(1), Value("a")}), (Array{"a", "b", "c", 1, "a"}));
    // Every equal element goes, under the platform's equality (1 == 1.0 == true).
    const Array mixed{Value(1), Value("x"), Value(1.0), Value(true), Value(2)};
    // The values 1, 1.0 and true all equal 1 and are removed, so only "x" and 2 stay, in their old
    // order.
    EXPECT_EQ(orvo_arrayByRemovingObject(mixed, Value(1)), (Array{"x", 2}));
    // The order of the removal list does not matter, and an entry that matches nothing, such as
    // "zz", is ignored.
    EXPECT_EQ(orvo_arrayByRemovingObjectsFromArray(kABC, {Value("c"), Value("a"), Value("zz")}), (Array{"b"}));
    EXPECT_EQ(orvo_arrayByRemovingObjectsFromArray(kABC, {}), kABC);
    EXPECT_EQ(orvo_arrayByRemovingObjectAtIndex(kABC, 1), (Array{"a", "c"}));
    EXPECT_EQ(orvo_arrayByUpdatingObject(kABC, Value("B"), 1), (Array{"a", "B", "c"}));
    EXPECT_EQ(orvo_arrayByUpdatingObject(kABC, Value("d"), 3), (Array{"a", "b", "c", "d"}));  // index == count appends

    // Typed arrays take the same operations.
    std::vector<int> numbers{1, 2, 3, 2};
    // Both 2s go, not just the first: 1, 2, 3, 2 becomes 1, 3.
    EXPECT_EQ(orvo_arrayByRemovingObject(numbers, 2), (std::vector<int>{1, 3}));
    EXPECT_EQ(orvo_arrayByAddingObject(numbers, 9).back(), 9);
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 2}));  // receiver unchanged

    // With three elements, removal accepts the indexes 0 to 2 and update accepts 0 to 3, since 3
    // appends. One step beyond, each call reports an assertion and hands back the receiver's
    // content unchanged.
    platform::ScopedAssertionRecorder assertions;
    EXPECT_EQ(orvo_arrayByRemovingObjectAtIndex(kABC, 3), kABC);
    EXPECT_EQ(orvo_arrayByUpdatingObject(kABC, Value("x"), 4), kABC);
    EXPECT_EQ(assertions.count(), 2u);
}

TEST(ArrayNeighbourTest, NeighboursAndMissingObjects) {
    // Both recorders must exist before the first lookup, because the checks for no log line and no
    // report cover the successful lookups as well.
    cstest::LogCapture log;
    platform::ScopedAssertionRecorder assertions;
    EXPECT_EQ(orvo_objectAfterObject(kABC, Value("a")), Value("b"));
    EXPECT_EQ(orvo_objectBeforeObject(kABC, Value("c")), Value("b"));
    // The first equal element counts.
    const Array repeated{Value("x"), Value("y"), Value("x"), Value("z")};
    EXPECT_EQ(orvo_objectAfterObject(repeated, Value("x")), Value("y"));
    // Off the ends: nil without any log line or report.
    EXPECT_TRUE(orvo_objectAfterObject(kABC, Value("c")).isNil());
    EXPECT_TRUE(orvo_objectBeforeObject(kABC, Value("a")).isNil());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(assertions.count(), 0u);

    // Not in the array: reported, logged, nil.
    EXPECT_TRUE(orvo_objectAfterObject(kABC, Value("q")).isNil());
    EXPECT_TRUE(orvo_objectBeforeObject(kABC, Value("q")).isNil());
    // The two texts differ by the space before the colon, so each lookup has its own message. The
    // lines come in call order, "after" first.
    EXPECT_EQ(log.errors(), (std::vector<std::string>{"object passed doesnt belong to the array : q",
                                                      "object passed doesnt belong to the array: q"}));
    EXPECT_EQ(assertions.count(), 2u);

    // Typed elements give optionals.
    std::vector<std::string> names{"p", "q"};
    // A std::string has no nil state, so a typed lookup returns an optional: "q" follows "p", and
    // std::nullopt says that nothing follows "q".
    EXPECT_EQ(orvo_objectAfterObject(names, "p"), std::optional<std::string>("q"));
    EXPECT_EQ(orvo_objectAfterObject(names, "q"), std::nullopt);
}

TEST(ArrayJoinTest, CommaJoins) {
    // Each row holds an array and its two joins. The plain join puts a bare comma between
    // elements. The other uses a comma and a space, except before the last element, where it
    // writes " and ".
    struct Case {
        Array array;
        std::string comma;
        std::string commaAndAnd;
    } cases[] = {
        {{"a"}, "a", "a"},
        // One element gives its text, whatever the element is.
        {{Value(5)}, "5", "5"},
        {{Value(true)}, "1", "1"},
        {{"a", "b"}, "a,b", "a and b"},
        {{"a", "b", "c"}, "a,b,c", "a, b and c"},
        {{Value(1), Value(2.5), "x y", "d"}, "1,2.5,x y,d", "1, 2.5, x y and d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orvo_componentsJoinedByComma(c.array), c.comma);
        EXPECT_EQ(orvo_componentsJoinedByCommaAndAnd(c.array), c.commaAndAnd);
    }
    EXPECT_EQ(orvo_componentsJoinedByComma({}), "");

    // The recorder starts after the plain join of an empty array, so the single report counted
    // below belongs to the "and" join, which still returns an empty text.
    platform::ScopedAssertionRecorder assertions;
    EXPECT_EQ(orvo_componentsJoinedByCommaAndAnd({}), "");
    EXPECT_EQ(assertions.count(), 1u);
}

TEST(ArrayKeyingTest, LaterElementWinsOnAnEqualKey) {
    const Array people{Value(Dictionary{{"id", Value("u1")}, {"n", Value(1)}}),
                       Value(Dictionary{{"id", Value("u2")}, {"n", Value(2)}}),
                       Value(Dictionary{{"id", Value("u1")}, {"n", Value(3)}})};
    // "u1" comes up at positions 0 and 2. The third person replaces the first as its value, so n
    // is 3, while the key list still names "u1" once and ahead of "u2".
    Dictionary byID = orvo_dictionaryByKeyingWithBlock(people, [](const Value& p) { return p["id"]; });
    EXPECT_EQ(byID.keys(), (std::vector<std::string>{"u1", "u2"}));
    EXPECT_EQ(byID["u1"]["n"], Value(3));
    EXPECT_EQ(byID["u2"]["n"], Value(2));

    // The selector's result serves only as the key. The value stays the element itself, so "1"
    // leads to the number 1 and not to a text.
    Dictionary byText = orvo_dictionaryByKeyingWithSelector(Array{Value(1), Value("x")}, &Value::description);
    EXPECT_EQ(byText["1"], Value(1));
    EXPECT_EQ(byText["x"], Value("x"));

    platform::ScopedAssertionRecorder assertions;
    // The block finds no key for any of the three people, so each one is left out and reported
    // once: an empty dictionary and three reports.
    Dictionary partial = orvo_dictionaryByKeyingWithBlock(people, [](const Value& p) { return p["missing"]; });
    EXPECT_TRUE(partial.empty());
    EXPECT_EQ(assertions.count(), 3u);
}

TEST(ArrayCopyTest, ModelsAreCopiedIntoNewInstances) {
    auto badge = std::make_shared<Badge>();
    badge->label = "gold";
    badge->rank = 1;
    const Array original{Value(badge), Value("text"), Value(Array{Value(1)})};
    Array copy = orvo_copy(original);
    // A fatal check, because copy[0] is read below.
    ASSERT_EQ(copy.size(), 3u);
    EXPECT_EQ(copy, original);
    auto copied = copy[0].objectAs<Badge>();
    ASSERT_TRUE(copied);
    // The arrays compare equal although the badge is a different instance, so equality alone
    // cannot prove a copy. The pointers have to be compared too.
    EXPECT_NE(copied.get(), badge.get());
    badge->rank = 7;  // changing the original leaves the copy alone
    EXPECT_EQ(copied->rank, 1);
    EXPECT_EQ(copied->label, "gold");
}

}  // namespace array_additions_test
