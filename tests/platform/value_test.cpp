/*
 * Checks the dynamic Value type with its Dictionary and Array containers, and the text made from
 * them by descriptions, format() and predicate formats. Containers are built both by ordinary
 * edits and straight into a Value's own block, then copied, moved and changed to show that no copy
 * disturbs another. Equality is checked together with hashing, since values serve as keys of
 * hashed sets. Static assertions settle at compile time which assignments exist. The tests build
 * their own data and share no state, so they can run in any order; one of them needs Python for
 * its expected text.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include "platform/core/Error.h"
#include "platform/core/Format.h"
#include "platform/core/Value.h"
#include "platform/storage/Predicate.h"
#include "support/TempDir.h"

namespace value_test {

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// A minimal Object subclass whose instances are equal when their x is equal, so that tests can
// tell equality from identity.
struct Point : platform::Object {
    int x = 0;
    explicit Point(int x) : x(x) {}
    std::string className() const override { return "Point"; }
    bool isEqual(const Object& o) const override {
        // The pointer form of dynamic_cast gives null for another class, so such a comparison is
        // false instead of throwing.
        auto* p = dynamic_cast<const Point*>(&o);
        return p && p->x == x;
    }
    // Hashes the same field that isEqual compares; equal points must hash alike for the
    // unordered_set used further down.
    std::size_t hash() const override { return std::hash<int>{}(x); }
};

// A lookup hands back a copy, so writing through it would change nothing:
// such a statement must not compile. Each concept says whether the
// statement compiles for the given types; the checks on Array and on a
// named Value show that the concepts do see an assignment that works.
template <class D>
concept AssignsThroughKeyLookup = requires(D d) {
    // `d` is an lvalue in this expression whatever D is. What decides is the result of the lookup,
    // and whether it can stand on the left of an assignment.
    d["k"] = Value::string("v");
};
// A literal is checked separately because it is a const char array and not a Value, so overload
// resolution runs differently.
template <class D>
concept AssignsLiteralThroughKeyLookup = requires(D d) {
    d["k"] = "v";
};
template <class D>
concept AssignsThroughIndex = requires(D d) {
    d[0] = Value(1);
};
// Covers assignment from a temporary and from an lvalue.
template <class V>
concept AssignsToNamedValue = requires(V& v) {
    v = Value::string("v");
    v = v;
};
static_assert(!AssignsThroughKeyLookup<Dictionary>);
static_assert(!AssignsThroughKeyLookup<Dictionary&>);
static_assert(!AssignsLiteralThroughKeyLookup<Dictionary>);
static_assert(!AssignsThroughKeyLookup<Value>);
static_assert(!AssignsThroughIndex<Value>);
// is_assignable_v with a plain type on the left tests assignment to an rvalue, which is the form a
// returned copy has.
static_assert(!std::is_assignable_v<Value, Value>);
static_assert(!std::is_assignable_v<Value&&, const Value&>);
static_assert(AssignsThroughIndex<Array>);
static_assert(AssignsToNamedValue<Value>);
static_assert(std::is_nothrow_copy_assignable_v<Value> && std::is_nothrow_move_assignable_v<Value>);

TEST(Value, NumbersCompareByValueAcrossRepresentations) {
    // 18446744073709551615 is 2^64-1 and has the same bits as a signed -1, so a comparison by cast
    // would wrongly call them equal. 9007199254740993 is 2^53+1, which becomes 2^53 when converted
    // to double. The null object and nil are two different values.
    struct Case {
        Value a, b;
        bool equal;
    } cases[] = {
        {Value(1), Value(1.0), true},
        {Value(true), Value(1), true},
        {Value(false), Value(0.0), true},
        {Value::unsignedInteger(18446744073709551615ULL), Value(-1), false},
        {Value::unsignedInteger(5), Value(5), true},
        {Value(0.5), Value(0), false},
        {Value(9007199254740993LL), Value(9007199254740992.0), false},  // no rounding through double
        {Value("1"), Value(1), false},
        {Value::null(), Value(), false},
        {Value::null(), Value::null(), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.description() << " vs " << c.b.description();
        EXPECT_EQ(c.b == c.a, c.equal);
        // Equal values must hash alike, so 1, 1.0 and true share one hash. Unequal ones may
        // collide, so nothing is asked of them.
        if (c.equal) {
            EXPECT_EQ(c.a.hash(), c.b.hash());
        }
    }
}

TEST(Value, BooleansStayApartFromNumbersInType) {
    Value b(true);
    EXPECT_TRUE(b.isBool());
    EXPECT_TRUE(b.isNumber());
    // A boolean counts as a number but not as an integer, although it compares equal to 1.
    EXPECT_FALSE(b.isInteger());
    EXPECT_FALSE(Value(1).isBool());
    // Only an unsigned number too large for a signed 64-bit integer keeps the UInt type; 42ULL
    // fits and becomes Int.
    EXPECT_EQ(Value(18446744073709551615ULL).type(), Value::Type::UInt);
    EXPECT_EQ(Value(42ULL).type(), Value::Type::Int);
}

TEST(Value, DictionaryKeepsInsertionOrderAndReplacesInPlace) {
    Dictionary d{{"b", 1}, {"a", 2}};
    d.set("c", 3);
    // Setting an existing key replaces the value where it stands, so "b" stays first and the order
    // is b, a, c.
    d.set("b", 4);
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(d.get("b"), Value(4));
    EXPECT_TRUE(d.remove("a"));
    // remove reports whether the key was there, so the second call returns false.
    EXPECT_FALSE(d.remove("a"));
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"b", "c"}));
    // Equality ignores order, as the platform's dictionaries do.
    EXPECT_EQ(Value(Dictionary{{"x", 1}, {"y", 2}}), Value(Dictionary{{"y", 2}, {"x", 1}}));
}

TEST(Value, LargeDictionaryLookupSurvivesGrowthCopiesAndRemovals) {
    Dictionary d;
    for (int i = 0; i < 200; ++i) {
        d.set("key" + std::to_string(i), i);
        // Looks up an older key after every insertion, so each size from 1 to 200 is tested,
        // including those just after the storage grew. At i = 199 this is key99.
        ASSERT_EQ(d.get("key" + std::to_string(i / 2)), Value(i / 2));
    }
    // Taken before the removal: the copy has to keep key7 when `d` loses it.
    Dictionary copy = d;
    d.remove("key7");
    EXPECT_FALSE(d.contains("key7"));
    EXPECT_EQ(d.get("key199"), Value(199));
    EXPECT_EQ(copy.get("key7"), Value(7));
    Dictionary moved = std::move(copy);
    EXPECT_EQ(moved.get("key150"), Value(150));
}

TEST(Value, CopiesShareMovesEmptyAndAssignmentsReleaseTheOldValue) {
    Value a(std::string(100, 'a'));
    Value copy = a;
    // asString() returns a pointer, so this compares addresses and not text.
    EXPECT_EQ(copy.asString(), a.asString());  // one payload, shared
    Value moved = std::move(copy);
    EXPECT_TRUE(copy.isNil());  // a moved-from Value is nil
    EXPECT_EQ(moved.asString(), a.asString());

    Value target(Dictionary{{"k", Value{1, 2}}});
    target = moved;  // the dictionary goes, the string is shared a third time
    EXPECT_EQ(target.asString(), a.asString());
    target = Value(2.5);
    EXPECT_EQ(target, Value(2.5));
    target = std::move(moved);
    EXPECT_TRUE(moved.isNil());
    // The reference makes the next two lines a self-assignment and a self-move. An assignment that
    // released the old payload before taking the new one would destroy the string here.
    Value& alias = target;
    target = alias;
    target = std::move(alias);
    EXPECT_EQ(target.stringRef(), std::string(100, 'a'));

    // A null C string and an empty shared_ptr become nil, whereas an empty string_view is still a
    // string.
    EXPECT_TRUE(Value(static_cast<const char*>(nullptr)).isNil());
    EXPECT_TRUE(Value(std::shared_ptr<Point>()).isNil());
    EXPECT_TRUE(Value(std::string_view("")).isString());
    // The Ref accessors return an empty object of their type when the Value holds something else,
    // so callers may use the result without checking.
    EXPECT_EQ(Value().stringRef(), "");
    EXPECT_TRUE(Value(1).arrayRef().empty());
    EXPECT_TRUE(Value("x").dictionaryRef().empty());
    EXPECT_TRUE(Value::null().dataRef().empty());
}

TEST(Value, LargeDictionaryKeepsItsLookupsThroughMoveAssignment) {
    Dictionary d;
    for (int i = 0; i < 30; ++i) d.set("key" + std::to_string(i), i);
    ASSERT_EQ(d.get("key3"), Value(3));  // builds the key index
    Dictionary target{{"old", 1}};
    // The target takes over the entries together with a working lookup: "old" must no longer be
    // found, and keys of `d` must be.
    target = std::move(d);
    EXPECT_FALSE(target.contains("old"));
    EXPECT_EQ(target.get("key29"), Value(29));
    target.set("key30", 30);
    // One new key and one existing key set after the move. A lookup gone stale would append a
    // second "key3", which the size check exposes: 30 entries plus key30 make 31.
    target.set("key3", "three");
    EXPECT_EQ(target.get("key30"), Value(30));
    EXPECT_EQ(target.get("key3"), Value("three"));
    EXPECT_EQ(target.size(), 31u);
    Value wrapped(std::move(target));
    EXPECT_EQ(wrapped["key30"], Value(30));
}

TEST(Value, AccessorsAreCheckedAndIndexingIsSafe) {
    // The inner braces make an array Value of three elements.
    Value v(Dictionary{{"list", Value{1, "two", Value::null()}}});
    EXPECT_EQ(v["list"][1], Value("two"));
    EXPECT_TRUE(v["list"][2].isNull());
    // An index past the end gives nil, and so does a lookup in nil, which lets chains such as the
    // next one run without checks in between.
    EXPECT_TRUE(v["list"][9].isNil());
    EXPECT_TRUE(v["missing"]["deeper"].isNil());
    // asString() is null for another type, unlike stringRef(), which gives an empty string.
    EXPECT_EQ(v["list"].asString(), nullptr);
    // The argument is the fallback for a Value that is no number.
    EXPECT_EQ(Value("x").int64Value(7), 7);
    EXPECT_EQ(Value(2.9).int64Value(), 2);
    // Conversion truncates toward zero: -2.9 gives -2, where rounding down would give -3.
    EXPECT_EQ(Value(-2.9).int64Value(), -2);
}

TEST(Value, ObjectsCompareThroughTheirClass) {
    // `a` and `b` are separate objects with equal content, so they match only if isEqual is asked.
    Value a(std::make_shared<Point>(3)), b(std::make_shared<Point>(3)), c(std::make_shared<Point>(4));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(a.objectAs<Point>()->x, 3);
    // Five insertions leave three elements: `a` and `b` merge, and so do 1 and 1.0.
    std::unordered_set<Value, platform::ValueHash> set{a, b, c, Value(1), Value(1.0)};
    EXPECT_EQ(set.size(), 3u);
}

TEST(Value, DescriptionsFollowThePlatform) {
    EXPECT_EQ(Value().description(), "(null)");
    EXPECT_EQ(Value::null().description(), "<null>");
    EXPECT_EQ(Value(0.1).description(), "0.1");
    EXPECT_EQ(Value(platform::Date{0}).description(), "1970-01-01 00:00:00 +0000");
    // Half a second before the epoch rounds down to second -1; truncating toward zero would give
    // 1970-01-01 00:00:00.
    EXPECT_EQ(Value(platform::Date{-0.5}).description(), "1969-12-31 23:59:59 +0000");
    // Any double can arrive as a date (a binary property list holds one):
    // years outside 1000-9999 and beyond time_t are described without
    // converting out of range.
    EXPECT_EQ(Value(platform::Date{-32535216000.0}).description(), "0939-01-01 00:00:00 +0000");
    // The first second after 9999-12-31, so the year takes five digits.
    EXPECT_EQ(Value(platform::Date{253402300800.0}).description(), "10000-01-01 00:00:00 +0000");
    // -62135596800 is the start of year 1. Year 0 is a leap year, so its start lies 366 days
    // earlier, and the start of year -1 another 365 days before that.
    EXPECT_EQ(Value(platform::Date{-62135596800.0 - 86400 * 366}).description(), "0000-01-01 00:00:00 +0000");
    EXPECT_EQ(Value(platform::Date{-62135596800.0 - 86400 * (366 + 365)}).description(), "-0001-01-01 00:00:00 +0000");
    // The largest double below 2^63, so it still fits a signed 64-bit count of seconds. 1e300 does
    // not and is printed as a plain number.
    EXPECT_EQ(Value(platform::Date{9223372036854774784.0}).description(), "292277026596-12-04 15:13:04 +0000");
    EXPECT_EQ(Value(platform::Date{1e300}).description(), "<date 1.0000000000000001e+300 seconds since 1970>");
    EXPECT_EQ(Value(platform::Date{-INFINITY}).description(), "<date -inf seconds since 1970>");
    EXPECT_EQ(Value(platform::Date{NAN}).description(), "<date nan seconds since 1970>");
    // Each nesting level indents by four spaces. The plain word `a` stands bare, while "b c" and
    // "x y" are quoted for their space.
    EXPECT_EQ(Value(Dictionary{{"a", 1}, {"b c", Value{"x y", 2}}}).description(),
              "{\n    a = 1;\n    \"b c\" = (\n        \"x y\",\n        2\n    );\n}");
}

// Value descriptions and predicate formats quote strings the same way: the
// escapes they use are JSON's (Python's json.dumps gives the expected text);
// other control bytes go between the quotes as they are, and a predicate
// format reads back to the same string.
TEST(Value, QuotedStringsEscapeLikeJSON) {
    const std::vector<std::string> escaped = {"cr\rhere", "line\nbreak", "tab\there",
                                              "q\"uote",  "back\\slash", "\r\n\t"};
    cstest::TempDir dir;
    {
        // The inner block closes the stream before Python opens the file. Strings are ended by a
        // zero byte because several contain line breaks and none contains a zero.
        std::ofstream in(dir / "in.bin", std::ios::binary);
        for (const auto& s : escaped) in << s << '\0';
    }
    // The input ends with a separator, so split yields an empty last piece, which [:-1] drops.
    const std::string script =
        "import json,sys\n"
        "for s in open(sys.argv[1],'rb').read().decode().split('\\0')[:-1]: print(json.dumps(s))\n";
    { std::ofstream(dir / "q.py") << script; }
    int status = 0;
    std::string lines = cstest::runCommand(
        "/usr/bin/python3 '" + (dir / "q.py").string() + "' '" + (dir / "in.bin").string() + "'", &status);
    ASSERT_EQ(status, 0) << lines;

    // The string is put in an array because a string described on its own appears without quotes.
    // The same expected text is then used for the predicate, whose format is parsed again and must
    // give back the original string.
    auto check = [](const std::string& s, const std::string& expected) {
        const std::string described = Value(Array{Value(s)}).description();
        EXPECT_EQ(described, "(\n    " + expected + "\n)") << expected;
        auto p = platform::Predicate::comparison("name", platform::Predicate::Operator::Equal, Value(s));
        EXPECT_EQ(p->predicateFormat(), "name == " + expected);
        auto back = platform::Predicate::predicateWithFormat(p->predicateFormat());
        ASSERT_TRUE(back) << expected;
        EXPECT_EQ(back->value(), Value(s)) << expected;
    };
    // json.dumps escapes line breaks, so its output is exactly one line per string and can be cut
    // at '\n' in step with `escaped`.
    std::size_t start = 0;
    for (const auto& s : escaped) {
        const std::size_t end = lines.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        check(s, lines.substr(start, end - start));
        start = end + 1;
    }
    // The expected text is just the raw string between quotes: even "\b" and "\f", which JSON
    // would shorten to an escape, stay as single bytes.
    for (const std::string s : {"\x01", "\b", "\f", "\x1f", "\x7f", "a\vb"}) check(s, "\"" + s + "\"");
}

TEST(Format, ConversionsTakeTheirArgumentsSafely) {
    using platform::format;
    EXPECT_EQ(format("%@ and %@", Value("a"), Value(2)), "a and 2");
    EXPECT_EQ(format("%s #%d %@", "f", 12, std::string("x")), "f #12 x");
    EXPECT_EQ(format("%d%%", 50), "50%");
    // The double nearest to 1.005 lies slightly below it, so two decimals give 1.00 and not 1.01.
    EXPECT_EQ(format("%.2f|%5d|%-3s|", 1.005, 42, "a"), "1.00|   42|a  |");
    EXPECT_EQ(format("%@", Value()), "(null)");
    EXPECT_EQ(format("%@ %@", Value(1)), "1 (null)");      // missing argument
    EXPECT_EQ(format("%d", std::string("text")), "text");  // mismatched conversion prints the text
    EXPECT_EQ(format("%lu %lld %zu", 1UL, -2LL, std::size_t{3}), "1 -2 3");
    // A percent sign with no conversion after it is printed as it is.
    EXPECT_EQ(format("100%"), "100%");
    auto err = platform::Error::withDescription("D", 3, "went wrong");
    EXPECT_EQ(format("%@", err),
              "Error Domain=D Code=3 \"went wrong\" UserInfo={\n    NSLocalizedDescription = \"went wrong\";\n}");
    // An empty error pointer prints like nil.
    EXPECT_EQ(format("%@", platform::ErrorPtr()), "(null)");
}

}  // namespace

namespace {

TEST(Value, FromEntriesKeepsFirstPositionAndLastValueForRepeatedKeys) {
    const auto key = [](int i) {
        std::string k = "k";
        k += std::to_string(i);
        return k;
    };
    // Every size gets n distinct keys and then "k1" again, so n + 1 inputs must give n entries,
    // with k1 still at position 1 but holding "last".
    for (int n : {3, 16, 17, 40}) {
        SCOPED_TRACE(n);
        std::vector<Dictionary::Entry> entries;
        std::vector<std::string> keys;
        std::vector<Value> values;
        for (int i = 0; i < n; ++i) {
            entries.emplace_back(key(i), i);
            keys.push_back(key(i));
            values.emplace_back(i);
        }
        entries.emplace_back("k1", Value("last"));
        keys.emplace_back("k1");
        values.emplace_back("last");
        // The views point into the strings of `keys`, so they are made once that vector has
        // stopped growing; a reallocation would leave them dangling.
        const std::vector<std::string_view> keyViews(keys.begin(), keys.end());

        const Dictionary built = Dictionary::fromEntries(std::move(entries));
        const Value inBlock = Value::dictionaryMovingFrom(keyViews, values);
        // Both ways of building must agree: one from a list of entries, the other from parallel
        // lists of keys and values.
        for (const Dictionary* d : {&built, &inBlock.dictionaryRef()}) {
            EXPECT_EQ(d->size(), static_cast<std::size_t>(n));
            EXPECT_EQ(d->keys()[1], "k1");
            EXPECT_EQ(d->get("k1"), Value("last"));
            // For n = 3 this is k2 with 2. As n is at least 3, the key is never the repeated k1.
            EXPECT_EQ(d->get(key(n - 1)), Value(n - 1));
        }
        EXPECT_EQ(Value(built), inBlock);
    }
}

// A dictionary built straight into a Value keeps its entries in the Value's
// block; copies taken from it are ordinary dictionaries of their own.
TEST(Value, DictionariesBuiltInOneBlockCopyOutAsOrdinaryDictionaries) {
    for (int n : {0, 1, 11, 12, 30}) {
        SCOPED_TRACE(n);
        std::vector<std::string> keys;
        std::vector<Value> values;
        for (int i = 0; i < n; ++i) {
            keys.push_back("a long key that does not fit in place " + std::to_string(i));
            values.emplace_back(Value{Value(i), Value("v" + std::to_string(i))});
        }
        const std::vector<std::string_view> keyViews(keys.begin(), keys.end());
        // dictionaryMovingFrom takes the contents of the vector it is given, so it gets a copy and
        // `values` stays intact for the comparisons.
        std::vector<Value> moved = values;
        const Value v = Value::dictionaryMovingFrom(keyViews, moved);
        ASSERT_EQ(v.count(), static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) EXPECT_EQ(v[keys[i]], values[i]);
        EXPECT_TRUE(v["absent"].isNil());

        Dictionary copy = v.dictionaryRef();
        copy.set("added", 1);
        if (n > 0) {
            copy.set(keys[0], "replaced");
            // With n = 1 the last key is also the first, so the entry just replaced is removed
            // again. That is why "replaced" is looked for only when n > 1.
            EXPECT_TRUE(copy.remove(keys[n - 1]));
        }
        Dictionary moved2 = std::move(copy);
        moved2.set("after move", 2);
        EXPECT_EQ(moved2.get("after move"), Value(2));
        // The edits above went to the copy; `v` must still have its original count and values.
        EXPECT_EQ(v.count(), static_cast<std::size_t>(n));
        if (n > 0) {
            EXPECT_EQ(v[keys[0]], values[0]);
            EXPECT_EQ(v[keys[n - 1]], values[n - 1]);
            if (n > 1) {
                EXPECT_EQ(moved2.get(keys[0]), Value("replaced"));
            }
            EXPECT_TRUE(moved2.get(keys[n - 1]).isNil());
            // One key added, one removed and one added after the move: n = 11 gives 12.
            EXPECT_EQ(moved2.size(), static_cast<std::size_t>(n + 1));
        }
        EXPECT_TRUE(v["added"].isNil());

        // Shared copies of the Value see one block; dropping them leaves the others whole.
        Value shared = v;
        { Value another = shared; }
        EXPECT_EQ(shared, v);
    }
}

TEST(Value, DictionaryStorageGrowsAndShrinksInOrder) {
    Dictionary d;
    for (int i = 0; i < 100; ++i) d.set("k" + std::to_string(i), i);
    // Removes the even numbers, which leaves the 50 odd ones from 1 to 99 in their original order,
    // as the loop below expects.
    for (int i = 0; i < 100; i += 2) EXPECT_TRUE(d.remove("k" + std::to_string(i)));
    EXPECT_FALSE(d.remove("k0"));
    ASSERT_EQ(d.size(), 50u);
    int expected = 1;
    for (const auto& [k, v] : d) {
        EXPECT_EQ(k, "k" + std::to_string(expected));
        EXPECT_EQ(v, Value(expected));
        expected += 2;
    }
    EXPECT_EQ(d.get("k99"), Value(99));
    Dictionary other;
    other = d;
    other.set("k1", "changed");
    // Changing the copy must not reach the original.
    EXPECT_EQ(d.get("k1"), Value(1));
    // Assigning over a filled dictionary replaces its contents, so k1 is back to 1 and "changed"
    // is gone.
    other = std::move(d);
    EXPECT_EQ(other.size(), 50u);
    EXPECT_EQ(other.get("k1"), Value(1));
}

}  // namespace

namespace {

// Values cross threads freely: several threads copy, read and drop copies of
// one shared tree while the last owner may be any of them.
TEST(Value, CopiesOfOneValueAreSharedAndReleasedAcrossThreads) {
    Dictionary big;
    for (int i = 0; i < 40; ++i) big.set("key" + std::to_string(i), Value("text number " + std::to_string(i)));
    auto shared = std::make_unique<Value>(Value{Value(std::move(big)), Value(std::string(64, 'x')), 7});
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    // Sized in advance, so each thread writes to its own slot without a lock and the vector never
    // reallocates meanwhile.
    std::vector<Value> lastCopies(8);
    for (int t = 0; t < 8; ++t) {
        // The copy is captured while the thread is being created in the main thread, so no thread
        // reads *shared itself and the reset below may happen while they run.
        threads.emplace_back([&, t, copy = *shared] {
            // A start barrier: each thread waits until all eight have arrived, so that their
            // copying and dropping overlaps.
            ready.fetch_add(1);
            while (ready.load() < 8) std::this_thread::yield();
            for (int round = 0; round < 2000; ++round) {
                Value again = copy;
                Value moved = std::move(again);
                // Goes in turn through the dictionary, the 64-character string and the number 7.
                // The count of a string is its length, hence 64 when round % 3 is 1.
                Value element = moved[static_cast<std::size_t>(round % 3)];
                // Lookups in a large dictionary from many threads at once.
                EXPECT_EQ(moved[std::size_t{0}]["key" + std::to_string(round % 40)],
                          Value("text number " + std::to_string(round % 40)));
                if (round % 3 == 1) {
                    EXPECT_EQ(element.count(), 64u);
                }
            }
            lastCopies[static_cast<std::size_t>(t)] = copy;
        });
    }
    // Drops the first owner while the threads may still be working, so the payload must live on
    // through their copies.
    shared.reset();
    for (auto& th : threads) th.join();
    for (const auto& c : lastCopies) EXPECT_EQ(c[2], Value(7));
}

}  // namespace

namespace {

// Array is used as std::vector<Value> is: a random run of edits applied to
// both must leave them with the same elements.
TEST(Array, EditsMatchStdVector) {
    // The fixed seed repeats the same run of edits every time, so a failure can be reproduced.
    std::mt19937 random(11);
    Array a;
    std::vector<Value> v;
    // The ASSERT inside leaves only this lambda, not the test, and the size check comes first so
    // that a[i] stays within range.
    const auto same = [&] {
        ASSERT_EQ(a.size(), v.size());
        for (std::size_t i = 0; i < v.size(); ++i) ASSERT_EQ(a[i], v[i]) << "at " << i;
    };
    for (int step = 0; step < 4000; ++step) {
        // Ranges from 0 to the size inclusive, which suits an insertion; an erase of one element
        // has to rule out the end itself.
        const std::size_t pos = v.empty() ? 0 : random() % (v.size() + 1);
        const Value item = random() % 3 ? Value(static_cast<int>(random() % 1000)) : Value("s" + std::to_string(step));
        switch (random() % 10) {
            case 0:
            case 1:
                a.push_back(item);
                v.push_back(item);
                break;
            case 2:
                a.insert(a.begin() + pos, item);
                v.insert(v.begin() + static_cast<std::ptrdiff_t>(pos), item);
                break;
            case 3: {
                // Three elements at once, with a nil among them, which an array must store like
                // any other value.
                const std::vector<Value> more{item, Value(step), Value()};
                a.insert(a.begin() + pos, more.begin(), more.end());
                v.insert(v.begin() + static_cast<std::ptrdiff_t>(pos), more.begin(), more.end());
                break;
            }
            case 4:
                if (!v.empty() && pos < v.size()) {
                    a.erase(a.begin() + pos);
                    v.erase(v.begin() + static_cast<std::ptrdiff_t>(pos));
                }
                break;
            case 5: {
                // Clamped to the size. The range may be empty, and erasing nothing must then
                // change nothing.
                const std::size_t end = std::min(v.size(), pos + random() % 4);
                a.erase(a.begin() + pos, a.begin() + end);
                v.erase(v.begin() + static_cast<std::ptrdiff_t>(pos), v.begin() + static_cast<std::ptrdiff_t>(end));
                break;
            }
            case 6:
                if (!v.empty()) {
                    // An element of the array itself, appended while the array may have to grow.
                    a.push_back(a[pos % a.size()]);
                    v.push_back(Value(v[pos % v.size()]));
                }
                break;
            case 7: {
                // Half the time grows by 0 to 4 elements filled with `item`, otherwise cuts the
                // size in half.
                const std::size_t n = random() % 2 ? v.size() + random() % 5 : v.size() / 2;
                a.resize(n, item);
                v.resize(n, item);
                break;
            }
            case 8:
                if (!v.empty()) {
                    a.pop_back();
                    v.pop_back();
                }
                break;
            case 9: {
                // Copying and moving back must leave the elements as they were, so `v` needs no
                // matching step. The clear applies to both and lets later edits start from empty.
                Array copy = a;
                a = std::move(copy);
                if (step % 50 == 0) {
                    a.clear();
                    v.clear();
                }
                break;
            }
        }
        same();
    }
    EXPECT_EQ(Array(v), a);
    // at() checks its index: the size itself is already one past the last element.
    EXPECT_THROW(a.at(a.size()), std::out_of_range);
}

// An array built straight into a Value keeps its elements in the Value's
// block; copies taken from it are ordinary arrays of their own.
TEST(Array, ArraysBuiltInOneBlockCopyOutAsOrdinaryArrays) {
    for (std::size_t n : {0u, 1u, 5u, 64u}) {
        SCOPED_TRACE(n);
        std::vector<Value> values;
        for (std::size_t i = 0; i < n; ++i) values.emplace_back(Value{Value(static_cast<int>(i)), Value("x")});
        // arrayMovingFrom empties the elements it is given, so `values` is kept as the reference.
        std::vector<Value> moved = values;
        const Value v = Value::arrayMovingFrom(moved);
        ASSERT_EQ(v.count(), n);
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(v[i], values[i]);
        // An array in its own block compares equal to one built the ordinary way.
        EXPECT_EQ(v, Value(Array(values)));

        Array copy = v.arrayRef();
        copy.push_back("added");
        // An element of an Array can be assigned through its index, unlike one reached through a
        // Value. The write must not show in `v`, as v[0] confirms below.
        if (n > 0) copy[0] = "replaced";
        Array taken = std::move(copy);
        taken.insert(taken.begin(), "first");
        // The original n elements plus "added" at the end and "first" at the front; the
        // replacement does not change the count.
        EXPECT_EQ(taken.size(), n + 2);
        EXPECT_EQ(v.count(), n);
        if (n > 0) {
            EXPECT_EQ(v[0], values[0]);
        }

        // Dropping one of several owners must leave the block intact for the rest.
        Value shared = v;
        { Value another = shared; }
        EXPECT_EQ(shared, v);
    }
}

}  // namespace

}  // namespace value_test
