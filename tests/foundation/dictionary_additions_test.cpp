// The newer dictionary operations: merge rules, the receiver-shaped deep
// merge, key operations, JSON text failures and the query text (checked
// against Python's urllib.parse.urlencode).
#include "foundation/DictionaryAdditions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace dictionary_additions_test {

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// A nil parse result only records a test failure and the caller carries on with it, so a bad
// literal shows up here with its text. Tests that need a nil receiver write Value() themselves.
Value J(std::string_view text) {
    platform::ErrorPtr error;
    Value v = platform::json::parse(text, {}, &error);
    EXPECT_FALSE(v.isNil()) << text;
    return v;
}

// Keys are sorted so that comparing two texts does not depend on the order in which a dictionary
// was built. A value that cannot be written yields a marker that is not JSON, so it can never
// match a JSON literal.
std::string jsonOf(const Value& v) { return platform::json::write(v, {.sortedKeys = true}).value_or("<not JSON>"); }

struct Tile : ORVOModel {
    // The model behind the property key map test, where only the registered property names matter
    // and no Tile is ever created.
    ORVO_MODEL(Tile)
    std::optional<std::string> name;
    double size = 0;
};
ORVO_MODEL_PROPERTIES(Tile, property("name", &Tile::name), property("size", &Tile::size))

struct NotAModel {};

}  // namespace

// ---------------------------------------------------------------------------
// Deep merge.

TEST(DictionaryDeepMergeTest, KeepsTheReceiversShape) {
    // Each row is receiver, argument and expected result as JSON text, and the three are parsed
    // afresh for every comparison.
    struct Case {
        const char* receiver;
        const char* argument;
        // The expected text is parsed and written again too, so a row may list its keys in any
        // order.
        const char* expected;
    } cases[] = {
        // Values the argument knows win; keys only the argument has are not added.
        {R"({"a":1,"b":{"c":2,"d":3},"e":[1,{"f":1}]})", R"({"a":9,"b":{"c":8,"x":7},"e":[5,{"f":2,"g":3}],"z":0})",
         R"({"a":9,"b":{"c":8,"d":3},"e":[5,{"f":2}]})"},
        // Arrays of different lengths keep the receiver's.
        {R"({"a":1,"b":{"c":2,"d":3},"e":[1,{"f":1}]})", R"({"a":9,"b":{"c":8,"x":7},"e":[5],"z":0})",
         R"({"a":9,"b":{"c":8,"d":3},"e":[1,{"f":1}]})"},
        // The argument's value replaces across types.
        {R"({"a":{"b":1}})", R"({"a":5})", R"({"a":5})"},
        {R"({"a":5})", R"({"a":{"b":1}})", R"({"a":{"b":1}})"},
        {R"({"a":[1,2]})", R"({"a":"x"})", R"({"a":"x"})"},
        // Null markers are values like any other.
        {R"({"a":1,"b":2})", R"({"a":null})", R"({"a":null,"b":2})"},
        // Empty receiver gives the argument, empty argument the receiver.
        {R"({})", R"({"z":1})", R"({"z":1})"},
        {R"({"a":1})", R"({})", R"({"a":1})"},
        // Deeper nesting through dictionaries inside arrays.
        {R"({"l":[{"m":{"n":1,"o":2}}]})", R"({"l":[{"m":{"n":7,"p":3}}]})", R"({"l":[{"m":{"n":7,"o":2}}]})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jsonOf(orvo_dictionaryByDeepMergingDictionary(J(c.receiver), J(c.argument))), jsonOf(J(c.expected)))
            << c.receiver << " <- " << c.argument;
    }
    // A nil argument counts as an empty one: the receiver comes back with equal contents. This
    // compares Values directly instead of their text.
    EXPECT_EQ(orvo_dictionaryByDeepMergingDictionary(J(R"({"a":1})"), Value()), J(R"({"a":1})"));
}

TEST(DictionaryMergeTest, ArgumentWinsAndBothSidesKeepTheirKeys) {
    // Unlike the deep merge, keys that only the argument has are added: a stays 1, b is in both
    // and becomes 3, and c arrives as 4.
    Value merged = orvo_dictionaryByMergingDictionary(J(R"({"a":1,"b":2})"), J(R"({"b":3,"c":4})"));
    EXPECT_EQ(jsonOf(merged), R"({"a":1,"b":3,"c":4})");
    // A nil receiver gives nil even though the argument has entries. That differs from the empty
    // receiver of the deep merge, which gives the argument.
    EXPECT_TRUE(orvo_dictionaryByMergingDictionary(Value(), J(R"({"a":1})")).isNil());

    // Adding under a key that exists replaces its value, here 1 by 9, and leaves the other entries
    // as they were.
    EXPECT_EQ(jsonOf(orvo_dictionaryByAddingKey(J(R"({"a":1,"b":2})"), "a", Value(9))), R"({"a":9,"b":2})");
    EXPECT_EQ(jsonOf(orvo_dictionaryByAddingKey(J(R"({"a":1})"), "n", Value("x"))), R"({"a":1,"n":"x"})");
    // The receiver is not changed.
    const Value receiver = J(R"({"a":1})");
    (void)orvo_dictionaryByAddingKey(receiver, "a", Value(2));
    // The call above asked for a to become 2 and its result was dropped, so a 1 here shows that it
    // worked on a copy.
    EXPECT_EQ(receiver, J(R"({"a":1})"));

    // The recorder has to exist before the call it watches. A nil value cannot be stored, so the
    // call gives nil and raises exactly one assertion.
    platform::ScopedAssertionRecorder assertions;
    EXPECT_TRUE(orvo_dictionaryByAddingKey(receiver, "a", Value()).isNil());
    EXPECT_EQ(assertions.count(), 1u);
}

// ---------------------------------------------------------------------------
// Key operations.

TEST(DictionaryKeyOperationsTest, RemoveMapApplyAndEmptiness) {
    const Value d = J(R"({"a":1,"b":2,"c":3})");
    // Only "a" is removed. A key that is not there ("zz") and a key that is not a string (the
    // number 1) are passed over without failing the call.
    EXPECT_EQ(jsonOf(orvo_dictionaryByRemovingEntriesForKeys(d, {"a", "zz", Value(1)})), R"({"b":2,"c":3})");
    EXPECT_EQ(jsonOf(orvo_dictionaryByRemovingEntriesForKeys(d, {})), jsonOf(d));

    // Two old keys that map to one new key: the one enumerated last wins.
    Value mapped =
        orvo_dictionaryByMappingKeysWithBlock(d, [](const std::string& k) { return k == "c" ? "x" : "x" + k; });
    // The block turns a into xa, b into xb and c into x, so these new keys are all different and
    // three entries remain.
    EXPECT_EQ(jsonOf(mapped), R"({"x":3,"xa":1,"xb":2})");
    mapped = orvo_dictionaryByMappingKeysWithBlock(d, [](const std::string&) { return std::string("same"); });
    // Here all three keys collapse into one. The survivor is 3, the value of c, because c is
    // enumerated last; the order check below pins that order down.
    EXPECT_EQ(jsonOf(mapped), R"({"same":3})");

    // Collecting the calls in a vector checks their order as well as their contents, which a
    // dictionary of results would not do.
    std::vector<std::string> seen;
    orvo_applyBlock(d, [&](const std::string& k, const Value& v) { seen.push_back(k + "=" + v.description()); });
    EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "b=2", "c=3"}));

    EXPECT_TRUE(orvo_isNonEmpty(d));
    // Empty and nil both count as not non-empty, so callers need no separate nil check.
    EXPECT_FALSE(orvo_isNonEmpty(J("{}")));
    EXPECT_FALSE(orvo_isNonEmpty(Value()));
}

TEST(DictionaryKeyOperationsTest, ValuesInTheOrderOfTheirKeys) {
    // The keys are written out of order, with an upper-case one and one that is a prefix of
    // another, so that enumeration order cannot pass for sorted order.
    const Value d = J(R"({"b":2,"C":3,"a":1,"aa":4})");
    // Keys sort as C, a, aa, b: upper case comes before lower case and a prefix before the longer
    // key. Their values are 3, 1, 4, 2.
    EXPECT_EQ(Value(orvo_valuesAfterSortingKeys(d)), J("[3,1,4,2]"));
    // The comparison returns a negative, zero or positive number, not a less-than bool. Swapping
    // the operands reverses the order to b, aa, a, C, hence 2, 4, 1, 3.
    auto descending = [](const std::string& x, const std::string& y) { return y.compare(x); };
    EXPECT_EQ(Value(orvo_valuesAfterSortingKeysUsingSelector(d, descending)), J("[2,4,1,3]"));
    // With a nil receiver the result is an empty array, so callers can loop over it directly.
    EXPECT_TRUE(orvo_valuesAfterSortingKeys(Value()).empty());
}

// ---------------------------------------------------------------------------
// JSON text.

TEST(DictionaryJSONStringTest, CompactTextAndFailureLinesWithoutValues) {
    // The output has no blanks between tokens, while the one inside "x y" is kept.
    EXPECT_EQ(orvo_JSONString(J(R"({"a":[1,"x y"],"b":{"c":null}})")), R"({"a":[1,"x y"],"b":{"c":null}})");
    EXPECT_EQ(orvo_JSONString(J(R"([1,{"a":true}])")), R"([1,{"a":true}])");

    // The capture starts after the successful calls and before the failing ones, so it holds the
    // lines of the two failures below.
    cstest::LogCapture log;
    Dictionary bad;
    bad.set("token", Value("secret-token-value"));
    // A date has no JSON form, so this one entry makes the whole dictionary fail although the
    // token entry could be written.
    bad.set("when", Value(platform::Date{1}));
    EXPECT_FALSE(orvo_JSONString(Value(bad)));
    Array badArray{Value("secret-token-value"), Value(platform::Bytes{1, 2})};
    EXPECT_FALSE(orvo_JSONString(Value(badArray)));

    auto errors = log.errors();
    // The size is asserted, not just expected, because the checks below index both entries.
    ASSERT_EQ(errors.size(), 2u);
    // Searching backwards from position 0 can match only at position 0, which makes this a
    // starts-with test.
    EXPECT_EQ(errors[0].rfind("Could not convert JSON dictionary [", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("] into data. [Error = "), std::string::npos);
    EXPECT_NE(errors[0].find("token"), std::string::npos);  // keys are shown
    EXPECT_EQ(errors[1].rfind("Could not convert JSON array [", 0), 0u) << errors[1];
    // Log lines may name the keys but not the values. The same string sits in both the dictionary
    // and the array, and no captured line of any level may contain it.
    EXPECT_FALSE(log.anyLineContains("secret-token-value"));
}

// ---------------------------------------------------------------------------
// Query text.

TEST(DictionaryQueryTextTest, EdgeCases) {
    struct Case {
        // This is a Value and not JSON text so that a row can hold nil.
        Value dictionary;
        std::optional<std::string> expected;
    } cases[] = {
        {J(R"({"k":[1,2]})"), "k=1&k=2"},
        {J(R"({"k":[]})"), std::nullopt},
        {J("{}"), std::nullopt},
        {Value(), std::nullopt},
        {J(R"({"k":[],"j":"v"})"), "j=v"},
        // Blank, ampersand and equals sign are encoded in keys and values; the
        // value is the one stored under its key.
        {J(R"({"a b":"c&d","e=f":"g h=i"})"), "a%20b=c%26d&e%3Df=g%20h%3Di"},
        {J(R"({"t":true,"n":1.5,"z":null})"), "t=1&n=1.5&z=%3Cnull%3E"},
        {J(R"({"u":"caf\u00e9 ~-._"})"), "u=caf%C3%A9%20~-._"},
    };
    // An array repeats its key once per element, so an empty array adds nothing, not even a stray
    // ampersand, and a dictionary left without pairs gives no text at all. True becomes 1, null
    // becomes its description <null> in encoded form, and é becomes the two UTF-8 bytes C3 A9.
    for (const auto& c : cases)
        EXPECT_EQ(orvo_stringFromQueryComponents(c.dictionary), c.expected) << c.dictionary.description();
}

TEST(DictionaryQueryTextTest, AppendingToAnExistingQuery) {
    const Value a = J(R"({"a":1})");
    // The dictionary's own pairs come first and the existing query follows unchanged.
    EXPECT_EQ(orvo_stringifiedQueryParamsByAppendingQueryParams(a, "x=2"), "a=1&x=2");
    // With nothing to append, no trailing ampersand is left behind.
    EXPECT_EQ(orvo_stringifiedQueryParamsByAppendingQueryParams(a, ""), "a=1");
    EXPECT_EQ(orvo_stringifiedQueryParamsByAppendingQueryParams(a, std::nullopt), "a=1");
    // An empty dictionary gives no result even when there is an existing query, so a caller must
    // not expect "x=2" back.
    EXPECT_EQ(orvo_stringifiedQueryParamsByAppendingQueryParams(J("{}"), "x=2"), std::nullopt);
}

// The query text equals Python's urlencode with quote (nothing but letters,
// digits and - . _ ~ left unencoded), for keys and values of every kind.
TEST(DictionaryQueryTextTest, MatchesPythonUrlencode) {
    cstest::TempDir dir;
    Array dictionaries;
    // The texts cover reserved characters, UTF-8 sequences of two, three and four bytes, a control
    // character and the marks that stay unencoded.
    const char* texts[] = {"plain",
                           "a b",
                           "a+b",
                           "x&y=z",
                           "100%",
                           "#frag",
                           "/path?q",
                           "!*'();:@&=+$,/?%#[]",
                           "\u00e9\u4e2d\U0001F600",
                           "tab\there",
                           "~-._",
                           "\"quoted\" <tag> {x} | ^ `"};
    for (const char* k : texts) {
        Dictionary d;
        // The key's length picks the value, so keys and values are paired differently but
        // repeatably: "a b" has 3 bytes and gets texts[3], "x&y=z".
        d.set(k, Value(texts[(std::string(k).size()) % std::size(texts)]));
        // The suffix keeps this key apart from the plain one. Its list value exercises the
        // repeated-key form, which doseq=True produces on the Python side.
        d.set(std::string(k) + "#list", Value(Array{Value(k), Value("second value")}));
        dictionaries.push_back(Value(std::move(d)));
    }
    { std::ofstream(dir / "in.json") << platform::json::write(Value(dictionaries)).value(); }
    {
        // The stream is a temporary, so the script is flushed and closed at the end of this
        // statement, before Python opens it. In the script, quote_via=quote writes a blank as %20
        // instead of a plus sign, and safe='' makes it encode the slash too.
        std::ofstream(dir / "check.py") << R"PY(
import json, sys
from urllib.parse import urlencode, quote
out = []
for d in json.load(open(sys.argv[1])):
    out.append(urlencode(list(d.items()), doseq=True, safe='', quote_via=quote))
print(json.dumps(out))
)PY";
    }
    // Starting from -1 means that a run which never reports a status fails the check below.
    int status = -1;
    std::string text = cstest::runCommand(
        "/usr/bin/python3 " + (dir / "check.py").string() + " " + (dir / "in.json").string(), &status);
    ASSERT_EQ(status, 0) << text;
    Value expected = J(text);
    // The script prints one text per dictionary in input order, so equal counts make the index
    // below valid on both sides.
    ASSERT_EQ(expected.count(), dictionaries.size());
    for (std::size_t i = 0; i < dictionaries.size(); ++i)
        EXPECT_EQ(orvo_stringFromQueryComponents(dictionaries[i]), expected[i].stringRef()) << i;
}

// ---------------------------------------------------------------------------
// Property key map.

TEST(DictionaryPropertyKeyMapTest, PrefixedAndPlainPaths) {
    // Each property maps to two key paths, and the flag decides only which comes first: true puts
    // the prefixed path in front, false the plain one.
    EXPECT_EQ(jsonOf(orvo_identityPropertyMapAndPrefixPropertyMapWithModel<Tile>("ios:", true)),
              R"({"name":["ios:name","name"],"size":["ios:size","size"]})");
    EXPECT_EQ(jsonOf(orvo_identityPropertyMapAndPrefixPropertyMapWithModel<Tile>("ios:", false)),
              R"({"name":["name","ios:name"],"size":["size","ios:size"]})");

    cstest::LogCapture log;
    platform::ScopedAssertionRecorder assertions;
    // A type that is not a model still compiles here and is refused at run time, with a nil
    // result, one assertion and one error line.
    EXPECT_TRUE(orvo_identityPropertyMapAndPrefixPropertyMapWithModel<NotAModel>("ios:", true).isNil());
    EXPECT_EQ(assertions.count(), 1u);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Model class must be a subclass of ORVOModel"});
}

}  // namespace dictionary_additions_test
