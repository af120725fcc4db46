/*
 * Checks the functional, array, dictionary and set helpers, on the platform's dynamic Value
 * containers and in many cases on typed standard containers too. Expected results are mostly built
 * with two short literal builders and compared as whole values, so a mismatch at any depth shows.
 * Where the output is an encoding, a test writes a small script into a temporary folder and lets
 * Python judge the result, so the helpers are not checked against themselves. Log captures and
 * assertion recorders count from their creation on, so they are set up ahead of the calls they
 * watch.
 */
#include "foundation/CollectionHelpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <sstream>

#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace collection_helpers_test {

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// Wrapping every level explicitly keeps nested literals unambiguous: A({A({1, 2}), A({})}) is one
// array that holds two arrays.
Value A(std::initializer_list<Value> items) { return Value(Array(items)); }
Value D(std::initializer_list<Dictionary::Entry> entries) { return Value(Dictionary(entries)); }
// The null marker is a real value that a container can hold. It differs from Value(), which is nil
// and stands for no object at all, and the tests below depend on that difference.
const Value kNull = Value::null();

// Keys in order, to check insertion order where it matters.
std::vector<std::string> keysOf(const Dictionary& d) { return d.keys(); }

// The stream sits in its own block so that the script is closed and fully on disk before Python
// starts. The output is returned, and the exit status goes to the caller's variable, which should
// be checked before the output is used.
std::string runPython(const cstest::TempDir& dir, const std::string& script, int* status) {
    { std::ofstream(dir / "check.py") << script; }
    return cstest::runCommand("/usr/bin/python3 " + (dir / "check.py").string(), status);
}

// Offers one const method with a result and one that changes the object, for the mapping selector
// and the applying selector.
struct Widget {
    int size = 0;
    int doubled() const { return size * 2; }
    void grow() { ++size; }
};

// A plain platform object that is neither a container nor a simple value, used to show that null
// removal passes such objects through.
class Token : public platform::Object {
public:
    std::string className() const override { return "Token"; }
};

}  // namespace

// ---------------------------------------------------------------------------
// Functional operations.

TEST(CollectionFunctionalTest, EmptyArrayGivesNeutralResults) {
    const Array empty;
    // Fails the test as soon as it is called. The return value is there only to satisfy the
    // signature.
    auto never = [](const Value&) -> bool {
        ADD_FAILURE() << "block called on an empty array";
        return true;
    };
    EXPECT_TRUE(wdx_arrayByMappingWithBlock(empty, [](const Value& v) { return v; }).empty());
    EXPECT_TRUE(wdx_filteredArrayUsingBlock(empty, never).empty());
    EXPECT_TRUE(wdx_objectPassingTest(empty, never).isNil());
    EXPECT_FALSE(wdx_anyWithBlock(empty, never));
    // With no elements "all" is true and "any" is false. A partition still has its two halves,
    // both empty, and a reduction returns the initial object untouched.
    EXPECT_TRUE(wdx_allWithBlock(empty, never));
    EXPECT_EQ(Value(wdx_partitionUsingBlock(empty, never)), A({A({}), A({})}));
    EXPECT_EQ(wdx_reduceWithInitialObject(empty, Value("init"), [](Value, const Value&) { return Value(); }),
              Value("init"));
}

TEST(CollectionFunctionalTest, OperationsVisitInOrderAndStopWhereDecided) {
    const Array numbers{1, 2, 3, 4, 5};
    auto isEven = [](const Value& v) { return v.int64Value() % 2 == 0; };

    EXPECT_EQ(Value(wdx_arrayByMappingWithBlock(numbers, [](const Value& v) { return Value(v.int64Value() * 10); })),
              A({10, 20, 30, 40, 50}));
    // The result takes the method's return type, so this gives a vector of strings and not an
    // Array.
    EXPECT_EQ(wdx_arrayByMappingWithSelector(numbers, &Value::description),
              (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(Value(wdx_filteredArrayUsingBlock(numbers, isEven)), A({2, 4}));
    EXPECT_EQ(Value(wdx_partitionUsingBlock(numbers, isEven)), A({A({2, 4}), A({1, 3, 5})}));
    // Folding from the left gives 1, 12, 123, 1234 and 12345. A different visiting order would
    // leave the digits in a different order.
    EXPECT_EQ(
        wdx_reduceWithInitialObject(
            numbers, Value(0), [](Value acc, const Value& v) { return Value(acc.int64Value() * 10 + v.int64Value()); }),
        Value(12345));

    std::vector<Value> visited;
    wdx_applyBlock(numbers, [&](const Value& v) { visited.push_back(v); });
    EXPECT_EQ(Value(Array(visited)), Value(numbers));

    // (operation, answers, expected result, blocks called)
    int calls = 0;
    // Builds a predicate with a fixed answer. The answer is captured by value because the returned
    // lambda outlives this call, while the counter is captured by reference so that the test can
    // read it.
    auto counting = [&](bool answer) {
        return [&calls, answer](const Value&) {
            ++calls;
            return answer;
        };
    };
    // Answers true from 3 upwards, so a search over 1 to 5 has to stop on its third call.
    auto countingEvenAt3 = [&](const Value& v) {
        ++calls;
        return v.int64Value() >= 3;
    };
    calls = 0;
    EXPECT_EQ(wdx_objectPassingTest(numbers, countingEvenAt3), Value(3));
    EXPECT_EQ(calls, 3);
    calls = 0;
    EXPECT_TRUE(wdx_objectPassingTest(numbers, counting(false)).isNil());
    // Without a match the whole array has to be visited, hence five calls.
    EXPECT_EQ(calls, 5);
    calls = 0;
    EXPECT_TRUE(wdx_anyWithBlock(numbers, countingEvenAt3));
    EXPECT_EQ(calls, 3);
    calls = 0;
    EXPECT_FALSE(wdx_anyWithBlock(numbers, counting(false)));
    EXPECT_EQ(calls, 5);
    calls = 0;
    // The first false decides: 1 passes, 2 fails, and 3 to 5 are not asked, which makes two calls.
    EXPECT_FALSE(wdx_allWithBlock(numbers, [&](const Value& v) {
        ++calls;
        return v.int64Value() < 2;
    }));
    EXPECT_EQ(calls, 2);
    calls = 0;
    EXPECT_TRUE(wdx_allWithBlock(numbers, counting(true)));
    EXPECT_EQ(calls, 5);
}

TEST(CollectionFunctionalTest, TypedContainersAndSelectors) {
    auto small = std::make_shared<Widget>(Widget{1});
    auto big = std::make_shared<Widget>(Widget{7});
    const std::vector<std::shared_ptr<Widget>> widgets{small, big};

    EXPECT_EQ(wdx_arrayByMappingWithSelector(widgets, &Widget::doubled), (std::vector<int>{2, 14}));
    EXPECT_EQ(wdx_objectPassingTest(widgets, [](const auto& w) { return w->size > 5; }), big);
    // Pointer elements already have an empty state, so a miss gives a null pointer rather than an
    // optional.
    EXPECT_EQ(wdx_objectPassingTest(widgets, [](const auto& w) { return w->size > 50; }), nullptr);
    // Works on the pointed-to objects themselves, so the sizes seen through small and big go from
    // 1 to 2 and from 7 to 8.
    wdx_applySelector(widgets, &Widget::grow);
    EXPECT_EQ(small->size, 2);
    EXPECT_EQ(big->size, 8);

    // A list offers no access by index, so the helpers have to manage with iteration alone.
    const std::list<int> numbers{3, 1, 2};
    // The visiting order is 3, 1, 2, so the first element below 3 is 1. An int has no empty state,
    // hence the optional.
    EXPECT_EQ(wdx_objectPassingTest(numbers, [](int n) { return n < 3; }), std::optional<int>(1));
    EXPECT_EQ(wdx_objectPassingTest(numbers, [](int n) { return n > 3; }), std::nullopt);
    EXPECT_EQ(wdx_reversedArray(numbers), (std::vector<int>{2, 1, 3}));
    // The matching elements come first, and both halves keep the receiver's order.
    const auto [low, high] = wdx_partitionUsingBlock(numbers, [](int n) { return n < 3; });
    EXPECT_EQ(low, (std::vector<int>{1, 2}));
    EXPECT_EQ(high, (std::vector<int>{3}));
    // The accumulator may have a different type from the elements: ">" grows to ">3", ">31" and
    // ">312".
    EXPECT_EQ(wdx_reduceWithInitialObject(numbers, std::string(">"),
                                          [](std::string s, int n) { return s + std::to_string(n); }),
              ">312");
}

TEST(CollectionFunctionalTest, DictionaryFromPairs) {
    // The first object is the key and the last is the value, so the single object "b" acts as
    // both. For the repeated key "a" the later value 2 wins.
    EXPECT_EQ(Value(wdx_dictionaryFromPairs({A({"a", 1}), A({"a", 2}), A({"b"})})), D({{"a", 2}, {"b", "b"}}));
    // Here the second object is the value and anything after it is ignored, so ["b", 3, 4] adds
    // only 3. Repeated keys collect their values in order instead of replacing them.
    EXPECT_EQ(Value(wdx_dictionaryFromCombinedPairs({A({"a", 1}), A({"a", 2}), A({"b", 3, 4})})),
              D({{"a", A({1, 2})}, {"b", A({3})}}));
    // [key, middle, value]: the last object is the value.
    EXPECT_EQ(Value(wdx_dictionaryFromPairs({A({"k", 1, 2})})), D({{"k", 2}}));
    // Keys that are not texts are keyed by their description.
    EXPECT_EQ(Value(wdx_dictionaryFromPairs({A({7, "seven"})})), D({{"7", "seven"}}));
    // Malformed pairs are skipped rather than crashing.
    EXPECT_EQ(Value(wdx_dictionaryFromPairs({A({}), Value("x"), A({"ok", 1})})), D({{"ok", 1}}));
    // A single object has no second one to use as a value, so it is skipped here, whereas
    // wdx_dictionaryFromPairs accepts it.
    EXPECT_EQ(Value(wdx_dictionaryFromCombinedPairs({A({"only"}), Value(5), A({"ok", 1})})), D({{"ok", A({1})}}));
    // A later pair replaces the value; the key keeps its first place.
    EXPECT_EQ(keysOf(wdx_dictionaryFromPairs({A({"z", 1}), A({"y", 2}), A({"z", 3})})),
              (std::vector<std::string>{"z", "y"}));
}

// ---------------------------------------------------------------------------
// Other array operations.

TEST(CollectionArrayTest, FlattenCountAndOrder) {
    // Only one level is opened: [3] stays an array inside the result, and an empty array adds
    // nothing.
    EXPECT_EQ(Value(wdx_flatten({A({1, 2}), A({}), A({2, A({3})})})), A({1, 2, 2, A({3})}));
    // An element that is not an array is carried over as it is.
    EXPECT_EQ(Value(wdx_flatten({A({1}), Value("loose")})), A({1, "loose"}));
    EXPECT_EQ(wdx_flatten(std::vector<std::vector<int>>{{1}, {}, {2, 3}}), (std::vector<int>{1, 2, 3}));

    const Array two{1, 2};
    const Array one{Value("x")};
    EXPECT_FALSE(wdx_isNonEmpty(Array{}));
    EXPECT_TRUE(wdx_isNonEmpty(one));
    // The cast gives the null a pointer type. A null array counts as empty.
    EXPECT_FALSE(wdx_isNonEmpty(static_cast<const Array*>(nullptr)));
    EXPECT_TRUE(wdx_isNonEmpty(&two));

    EXPECT_EQ(wdx_onlyObjectOrNil(one), Value("x"));
    // Two elements are treated like none: the answer is nil unless there is exactly one.
    EXPECT_TRUE(wdx_onlyObjectOrNil(two).isNil());
    EXPECT_TRUE(wdx_onlyObjectOrNil(Array{}).isNil());
    EXPECT_EQ(wdx_onlyObjectOrNil(std::set<int>{4}), std::optional<int>(4));
    EXPECT_EQ(wdx_onlyObjectOrNil(std::set<int>{4, 5}), std::nullopt);

    EXPECT_EQ(Value(wdx_reversedArray(Array{1, "b", 3})), A({3, "b", 1}));
}

TEST(CollectionArrayTest, NullRemovalReachesEveryDepth) {
    auto token = std::make_shared<Token>();
    struct Case {
        Value input;
        Value expected;
    };
    // Removing nulls may empty a container, but the container itself stays. Under "y" the list [1,
    // null, {z: null}] becomes [1, {}], and the "w" that was empty from the start is kept.
    const std::vector<Case> dictionaryCases = {
        {D({{"x", kNull}, {"y", A({1, kNull, D({{"z", kNull}})})}, {"w", D({})}}),
         D({{"y", A({1, D({})})}, {"w", D({})}})},
        {D({{"a", D({{"b", D({{"c", kNull}, {"d", 0}})}})}}), D({{"a", D({{"b", D({{"d", 0}})}})}})},
        {D({{"only", kNull}}), D({})},
        // Other values, model objects included, are kept as they are.
        {D({{"t", Value(token)}, {"f", false}, {"s", ""}}), D({{"t", Value(token)}, {"f", false}, {"s", ""}})},
    };
    for (const Case& c : dictionaryCases)
        EXPECT_EQ(Value(wdx_dictionaryByRemovingNulls(c.input.dictionaryRef())), c.expected) << c.input.description();

    // The two outer nulls disappear, while the inner array and dictionary lose their content and
    // remain, giving [[], {}, 1].
    EXPECT_EQ(Value(wdx_arrayByRemovingNulls({kNull, A({kNull}), D({{"a", kNull}}), 1, kNull})), A({A({}), D({}), 1}));
    // Order of the kept keys follows the receiver.
    EXPECT_EQ(keysOf(wdx_dictionaryByRemovingNulls(Dictionary{{"c", 1}, {"b", kNull}, {"a", 2}})),
              (std::vector<std::string>{"c", "a"}));
}

TEST(CollectionArrayTest, RangesRefuseIndexesAtOrBeyondTheCount) {
    const Array five{1, 2, 3, 4, 5};
    platform::ScopedAssertionRecorder recorder;
    // A range is a start and a length, and the given index is not part of the range that leads up
    // to it: {0, 2} covers positions 0 and 1. From index 2 of five elements, three remain.
    EXPECT_EQ(wdx_rangeToIndex(five, 2), (WDXRange{0, 2}));
    EXPECT_EQ(wdx_rangeToIndex(five, 0), (WDXRange{0, 0}));
    EXPECT_EQ(wdx_rangeFromIndex(five, 2), (WDXRange{2, 3}));
    EXPECT_EQ(wdx_rangeFromIndex(five, 4), (WDXRange{4, 1}));
    EXPECT_EQ(recorder.count(), 0u);

    // An index equal to the count is refused in both directions, even though a range of all five
    // elements could be written as {0, 5}. For an empty array this rules out index 0 as well.
    EXPECT_EQ(wdx_rangeToIndex(five, 5), std::nullopt);
    EXPECT_EQ(wdx_rangeFromIndex(five, 5), std::nullopt);
    EXPECT_EQ(wdx_rangeToIndex(Array{}, 0), std::nullopt);
    // Each of the three refusals is reported once, with an empty description.
    EXPECT_EQ(recorder.descriptions(), (std::vector<std::string>{"", "", ""}));
}

// ---------------------------------------------------------------------------
// Partial-structure equality.

struct SubsetCase {
    // The name is printed when a row fails. The receiver is the side whose content must be found
    // in the argument, so swapping the two can change the answer.
    const char* name;
    Value receiver;
    Value argument;
    bool expected;
};

TEST(CollectionSubsetTest, Table) {
    const std::vector<SubsetCase> cases = {
        {"extra keys allowed", D({{"a", 1}}), D({{"a", 1}, {"b", 2}}), true},
        {"array counts differ", D({{"a", A({1, 2})}}), D({{"a", A({1, 2, 3})}}), false},
        {"null against a missing key", D({{"a", D({{"b", kNull}})}}), D({{"a", D({})}}), false},
        {"null against null", D({{"a", kNull}}), D({{"a", kNull}}), true},
        {"empty dictionary, any dictionary", D({}), D({{"x", 1}}), true},
        {"empty against empty", D({}), D({}), true},
        {"dictionary against array", D({}), A({}), false},
        {"dictionary against nil", D({}), Value(), false},
        {"different value", D({{"a", 1}}), D({{"a", 2}}), false},
        {"numbers by value", D({{"a", 1}}), D({{"a", 1.0}}), true},
        {"nested dictionaries compare only the receiver's keys", D({{"a", D({{"b", 1}})}}),
         D({{"a", D({{"b", 1}, {"c", 2}})}}), true},
        {"arrays position by position", A({1, D({{"k", 1}})}), A({1, D({{"k", 1}, {"m", 2}})}), true},
        {"arrays in another order", A({1, 2}), A({2, 1}), false},
        {"array against dictionary", A({}), D({}), false},
        {"empty arrays", A({}), A({}), true},
        {"text against number", D({{"a", "1"}}), D({{"a", 1}}), false},
    };
    for (const SubsetCase& c : cases) {
        // The helper has one form for dictionaries and one for arrays. Anything that is not a
        // dictionary is read as an array here, so a table row needs one of the two as its
        // receiver.
        const bool got = c.receiver.isDictionary() ? wdx_isSubsetOf(c.receiver.dictionaryRef(), c.argument)
                                                   : wdx_isSubsetOf(c.receiver.arrayRef(), c.argument);
        EXPECT_EQ(got, c.expected) << c.name;
        // The free function takes the same pair as plain values and has to agree with the helpers
        // on every row.
        EXPECT_EQ(WDXPartialStructureEqualityIsMatch(c.receiver, c.argument), c.expected) << c.name;
    }
    // Nil matches nothing, not even another nil, although the null marker does match itself in the
    // table. Values that are not containers fall back to ordinary equality.
    EXPECT_FALSE(WDXPartialStructureEqualityIsMatch(Value(), Value()));
    EXPECT_FALSE(WDXPartialStructureEqualityIsMatch(Value(), Value(1)));
    EXPECT_FALSE(WDXPartialStructureEqualityIsMatch(Value(1), Value()));
    EXPECT_TRUE(WDXPartialStructureEqualityIsMatch(Value("s"), Value("s")));
}

// ---------------------------------------------------------------------------
// Dictionary operations.

TEST(CollectionDictionaryTest, MergeAndRemove) {
    const Dictionary receiver{{"a", 1}, {"b", 2}};
    // "b" takes the argument's value but keeps its place from the receiver, and the new key "c"
    // goes to the end.
    const Dictionary merged = wdx_dictionaryByMergingDictionary(receiver, Dictionary{{"b", 3}, {"c", 4}});
    EXPECT_EQ(Value(merged), D({{"a", 1}, {"b", 3}, {"c", 4}}));
    EXPECT_EQ(keysOf(merged), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(Value(wdx_dictionaryByMergingDictionary(receiver, Dictionary{})), Value(receiver));
    EXPECT_EQ(Value(wdx_dictionaryByMergingDictionary(Dictionary{}, receiver)), Value(receiver));

    EXPECT_EQ(Value(wdx_dictionaryByRemovingEntryForKey(receiver, "a")), D({{"b", 2}}));
    // Removing a key that is not there is no error and gives an equal dictionary.
    EXPECT_EQ(Value(wdx_dictionaryByRemovingEntryForKey(receiver, "zz")), Value(receiver));
    EXPECT_EQ(receiver.size(), 2u);  // the receiver is never changed
}

TEST(CollectionDictionaryTest, MappingAndFiltering) {
    const Dictionary d{{"keep", 1}, {"drop", 2}, {"also", 3}};
    // A nil result drops the entry: "drop" holds 2 and disappears, while 1 and 3 become 100 and
    // 300.
    EXPECT_EQ(Value(wdx_dictionaryByMappingValuesWithBlock(
                  d, [](const Value& v) { return v.int64Value() == 2 ? Value() : Value(v.int64Value() * 100); })),
              D({{"keep", 100}, {"also", 300}}));
    EXPECT_EQ(wdx_arrayByMappingEntriesWithBlock(
                  d, [](const std::string& k, const Value& v) { return k + "=" + v.description(); }),
              (std::vector<std::string>{"keep=1", "drop=2", "also=3"}));
    EXPECT_EQ(Value(wdx_dictionaryByFilteringUsingPredicate(
                  d, [](const std::string& k, const Value&) { return k != "drop"; })),
              D({{"keep", 1}, {"also", 3}}));

    const std::map<std::string, int> typed{{"a", 1}, {"b", 2}};
    // In a typed map std::nullopt plays the part of nil. The result holds the type inside the
    // optional, so a map of ints becomes a map of strings.
    const auto mapped = wdx_dictionaryByMappingValuesWithBlock(
        typed, [](int v) { return v == 1 ? std::optional<std::string>() : std::optional<std::string>("two"); });
    EXPECT_EQ(mapped, (std::map<std::string, std::string>{{"b", "two"}}));
    EXPECT_EQ(wdx_dictionaryByFilteringUsingPredicate(typed, [](const std::string&, int v) { return v > 1; }),
              (std::map<std::string, int>{{"b", 2}}));
}

TEST(CollectionDictionaryTest, QueryStringAndURLEncoding) {
    // "&", "=" and "+" inside a key or value are escaped, so that neither can
    // add a pair or change one; the other fragment characters stay.
    EXPECT_EQ(wdx_queryString(Dictionary{{"q", "a b&c"}}), "?q=a%20b%26c");
    // The question mark is written even when there are no pairs to follow it.
    EXPECT_EQ(wdx_queryString(Dictionary{}), "?");
    // True is written as 1 and "é" as its two UTF-8 bytes, %C3%A9. The slash and question mark
    // stay as they are, but the equals sign becomes %3D.
    EXPECT_EQ(wdx_queryString(Dictionary{{"z", 1}, {"a b", true}, {"u", "é/?="}}), "?z=1&a%20b=1&u=%C3%A9/?%3D");
    EXPECT_EQ(wdx_queryString(Dictionary{{"k=1&admin", "x+y"}}), "?k%3D1%26admin=x%2By");

    // Against Python's quote() with the URL-fragment characters as safe.
    const std::vector<std::string> samples = {
        "plain",     "a b",
        "100%",      "#frag",
        "x[0]{1}",   "\"quoted\"",
        "tab\there", "new\nline",
        "ü€😀",       "-._~!$&'()*+,;=:/?@",
        "<>\\^`|",   std::string("nul\0in", 6),
        "\x7f\xff",
    };
    // The samples reach Python as hex, because quotes, newlines, a NUL and bytes that are not
    // valid UTF-8 could not be pasted into the script's text.
    std::string script = "import sys, urllib.parse\nfor h in [";
    for (const std::string& s : samples) {
        std::string hex;
        // The unsigned type matters: where char is signed, a byte such as 0xff would be negative,
        // and shifting it would give an index outside the digit table. As it is, 0xff gives "ff".
        for (unsigned char c : s) {
            static const char* digits = "0123456789abcdef";
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        script += "'" + hex + "',";
    }
    script += "]:\n print(urllib.parse.quote(bytes.fromhex(h), safe=\"-._~!$&'()*+,;=:/?@\"))\n";
    cstest::TempDir dir;
    int status = 0;
    std::stringstream lines(runPython(dir, script, &status));
    // Without a successful run there are no expected texts, so the comparison does not start.
    ASSERT_EQ(status, 0);
    for (const std::string& s : samples) {
        std::string expected;
        // Python prints one line per sample in the same order. A newline inside a sample is
        // escaped as %0A, so it cannot split a line and shift the ones after it.
        std::getline(lines, expected);
        EXPECT_EQ(urlEncodedString(s), expected) << s;
    }
}

TEST(CollectionDictionaryTest, JSONStringIsCompactAndReadsBackInPython) {
    const Dictionary d{{"name", "Zoë \"q\""}, {"n", 12},       {"f", 1.5},
                       {"ok", true},          {"none", kNull}, {"list", A({1, "two", D({{"x", A({})}})})}};
    const std::optional<std::string> text = wdx_JSONString(d);
    ASSERT_TRUE(text);
    // Keys keep their insertion order, no spaces are added, the quotation marks are escaped and
    // "ë" is written directly. This fixes the exact text, and the Python run then checks its
    // meaning.
    EXPECT_EQ(*text, R"({"name":"Zoë \"q\"","n":12,"f":1.5,"ok":true,"none":null,"list":[1,"two",{"x":[]}]})");

    cstest::TempDir dir;
    { std::ofstream(dir / "out.json") << *text; }
    int status = 0;
    const std::string result = runPython(dir,
                                         "import json\nv = json.load(open('" + (dir / "out.json").string() +
                                             "', encoding='utf-8'))\n"
                                             "print(v == {'name': 'Zoë \"q\"', 'n': 12, 'f': 1.5, 'ok': True, 'none': "
                                             "None, 'list': [1, 'two', {'x': []}]})\n",
                                         &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(result, "True\n");
}

TEST(CollectionDictionaryTest, JSONStringFailureLogsAWarningWithoutValues) {
    cstest::LogCapture capture;
    // The date is what JSON cannot represent. The null marker in the list would be accepted, as
    // the previous test shows.
    const Dictionary d{{"token", "s3cr3t-token"}, {"when", Value(platform::Date{0})}, {"list", A({1, kNull})}};
    EXPECT_EQ(wdx_JSONString(d), std::nullopt);

    platform::ErrorPtr error;
    // Repeats the failing write directly to obtain the error that the helper's warning is expected
    // to quote.
    ASSERT_FALSE(platform::json::write(Value(d), {}, &error));
    // The warning shows the shape of the data: keys and nesting stay, while each value is replaced
    // by the name of its kind, inside the list too.
    const Value shape = D({{"token", "<string>"}, {"when", "<date>"}, {"list", A({"<number>", "<null>"})}});
    EXPECT_EQ(capture.warnings(),
              std::vector<std::string>{platform::format("Parsing for JSON: %@ failed with error: %@", shape, error)});
    EXPECT_EQ(capture.errorWarningLines().size(), 1u);
    // Looks at the captured lines of any level, so the text value may not slip out through a debug
    // line either.
    EXPECT_FALSE(capture.anyLineContains("s3cr3t"));
}

TEST(CollectionDictionaryTest, BinaryPropertyListReadsBackInPython) {
    cstest::TempDir dir;
    // Covers the value kinds one by one. The number under "big" is 2 to the power of 64 minus 1,
    // which does not fit a signed 64-bit integer and therefore has to keep its unsigned form in
    // the file.
    const Dictionary d{{"s", "tëxt"},
                       {"i", -3},
                       {"big", Value::unsignedInteger(18446744073709551615ull)},
                       {"r", 0.25},
                       {"b", false},
                       {"bytes", Value(platform::Bytes{0, 1, 255})},
                       {"nested", D({{"list", A({1, "x"})}})}};
    for (const bool atomically : {true, false}) {
        const std::string path = (dir / (atomically ? "atomic.plist" : "plain.plist")).string();
        { std::ofstream(path) << "old content that is longer than nothing at all, to be replaced"; }
        // The target already exists in both modes, so the write has to replace it completely. A
        // binary property list is read from its trailer at the end of the file, so leftover old
        // bytes there would spoil it.
        ASSERT_TRUE(wdx_writeInBinaryFormatToFile(d, path, atomically));
        int status = 0;
        const std::string result =
            runPython(dir,
                      "import plistlib\nraw = open('" + path +
                          "', 'rb').read()\nv = plistlib.loads(raw)\n"
                          "print(raw[:8] == b'bplist00', v == {'s': 'tëxt', 'i': -3, 'big': "
                          "18446744073709551615, 'r': 0.25, 'b': False, 'bytes': b'\\x00\\x01\\xff', "
                          "'nested': {'list': [1, 'x']}})\n",
                      &status);
        EXPECT_EQ(status, 0);
        // The first True is the binary format's signature, the second the equality of the content
        // after reading it back.
        EXPECT_EQ(result, "True True\n") << (atomically ? "atomically" : "in place");
    }
}

TEST(CollectionDictionaryTest, BinaryPropertyListRefusals) {
    cstest::TempDir dir;
    const std::string path = (dir / "out.plist").string();
    // Not a property list: the null marker, a URL.
    EXPECT_FALSE(wdx_writeInBinaryFormatToFile(Dictionary{{"n", kNull}}, path, true));
    EXPECT_FALSE(wdx_writeInBinaryFormatToFile(Dictionary{{"u", Value(platform::Url{"https://x"})}}, path, false));
    // Neither refusal, atomic or in place, may leave a file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(path));
    // A folder that does not exist.
    EXPECT_FALSE(wdx_writeInBinaryFormatToFile(Dictionary{{"a", 1}}, (dir / "missing" / "x.plist").string(), true));
    EXPECT_FALSE(wdx_writeInBinaryFormatToFile(Dictionary{{"a", 1}}, (dir / "missing" / "x.plist").string(), false));

    platform::ScopedAssertionRecorder recorder;
    // An empty path counts as a caller's mistake, so it is reported to the assertion handler as
    // well as returning false.
    EXPECT_FALSE(wdx_writeInBinaryFormatToFile(Dictionary{{"a", 1}}, "", true));
    EXPECT_EQ(recorder.descriptions(), std::vector<std::string>{"Invalid parameter not satisfying: path"});
}

// ---------------------------------------------------------------------------
// Sets.

TEST(CollectionSetTest, SetWithCollection) {
    // 1.0 and true equal 1, so only the first of them is kept, and the result follows the order of
    // first appearance.
    EXPECT_EQ(wdx_setWithCollection(A({1, "a", 1, 1.0, "a", true})), A({1, "a"}));
    // A dictionary contributes its values, not its keys: 1, 2, 1 becomes 1, 2.
    EXPECT_EQ(wdx_setWithCollection(D({{"x", 1}, {"y", 2}, {"z", 1}})), A({1, 2}));
    EXPECT_EQ(wdx_setWithCollection(A({})), A({}));

    platform::ScopedAssertionRecorder recorder;
    // A text, nil and the null marker are all refused with nil, and each adds one report with the
    // same wording.
    EXPECT_TRUE(wdx_setWithCollection(Value("text")).isNil());
    EXPECT_TRUE(wdx_setWithCollection(Value()).isNil());
    EXPECT_TRUE(wdx_setWithCollection(kNull).isNil());
    EXPECT_EQ(recorder.descriptions(),
              std::vector<std::string>(3, "collection should be either an NSSet, NSArray or NSDictionary"));
}

TEST(CollectionSetTest, MappingMergesEqualResults) {
    const Array set{1, 2, 3, 4};
    // The remainders are 1, 0, 1, 0. Equal results merge and the first appearance sets the order,
    // so 1 stands before 0, whereas the std::set further down sorts them.
    EXPECT_EQ(Value(wdx_setByMappingWithBlock(set, [](const Value& v) { return Value(v.int64Value() % 2); })),
              A({1, 0}));
    // The number 1 and the number 1.0 end up as a single "1".
    EXPECT_EQ(Value(wdx_setByMappingWithSelector(Array{1, 10, 1.0}, &Value::description)), A({"1", "10"}));
    EXPECT_EQ(Value(wdx_filteredSetUsingBlock(set, [](const Value& v) { return v.int64Value() > 2; })), A({3, 4}));
    EXPECT_TRUE(wdx_anyWithBlock(set, [](const Value& v) { return v == Value(4); }));
    EXPECT_EQ(wdx_onlyObjectOrNil(Array{1, 2}), Value());

    const std::set<int> typed{1, 2, 3, 4};
    EXPECT_EQ(wdx_setByMappingWithBlock(typed, [](int v) { return v % 2; }), (std::set<int>{0, 1}));
    EXPECT_EQ(wdx_filteredSetUsingBlock(typed, [](int v) { return v > 2; }), (std::set<int>{3, 4}));
    const std::unordered_set<std::string> words{"a", "bb", "cc"};
    // The lengths are 1, 2 and 2, which merge into two entries. The result stays an unordered_set
    // but takes the element type that the selector returns.
    EXPECT_EQ(wdx_setByMappingWithSelector(words, [](const std::string& w) { return w.size(); }),
              (std::unordered_set<std::size_t>{1, 2}));
    // An unordered set has no fixed visiting order, so only the number of visits is checked.
    int visited = 0;
    wdx_applyBlock(words, [&](const std::string&) { ++visited; });
    EXPECT_EQ(visited, 3);
}

}  // namespace collection_helpers_test
