// URL and query operations: the percent-encodings against Python's
// urllib.parse, URLs we build read back by Python, and the edge-case tables
// of the scheme tests, query reading and building, and endpoint paths.
#include "foundation/URLAdditions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "foundation/DictionaryAdditions.h"
#include "foundation/ORVOModel.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace url_additions_test {

using platform::Array;
using platform::Dictionary;
using platform::Url;
using platform::Value;

namespace {

// A parse failure is recorded against the running test and the call still returns, so a caller
// goes on with a nil value. Code that indexes into the result has to check its size first.
Value J(std::string_view text) {
    platform::ErrorPtr error;
    Value v = platform::json::parse(text, {}, &error);
    EXPECT_FALSE(v.isNil()) << text;
    return v;
}

// Takes whatever text it is given, including the empty, blank and scheme-less ones that the
// emptiness and scheme tests pass in.
Url U(std::string text) { return Url{std::move(text)}; }

// Folds a nil URL into the marker "<nil>", so a table can state success and failure in the same
// expected column and no case dereferences an empty optional.
std::string textOf(const std::optional<Url>& url) { return url ? url->text : "<nil>"; }

// Runs a Python script on a JSON input and returns its JSON output.
Value python(const std::string& script, const Value& input) {
    // The directory object has to live until the command has run. Each stream below is a temporary
    // that is closed at the end of its statement, so both files are complete on disk before Python
    // opens them.
    cstest::TempDir dir;
    { std::ofstream(dir / "in.json") << platform::json::write(input).value(); }
    { std::ofstream(dir / "check.py") << script; }
    // Starts as a failing value, so the check below cannot pass on a status that was never filled
    // in.
    int status = -1;
    // The input path becomes sys.argv[1], which is where each script loads its JSON from.
    std::string out = cstest::runCommand(
        "/usr/bin/python3 " + (dir / "check.py").string() + " " + (dir / "in.json").string(), &status);
    // An ASSERT macro returns without a value and so cannot be used in a function that returns
    // one. After a failed run the output is shown here, and the parse of that same output may then
    // report a second failure.
    EXPECT_EQ(status, 0) << out;
    return J(out);
}

// Texts that exercise every class of character: the fixed cases and random
// ones drawn from all of ASCII (no NUL) and a few non-ASCII characters.
std::vector<std::string> sampleTexts() {
    // These 14 fixed texts come first, so an index of 14 or more in a failure message points to a
    // random text.
    std::vector<std::string> texts{"",
                                   "plain",
                                   "a b+c",
                                   "x&y=z",
                                   "50%#x",
                                   "a b~",
                                   "/?:@!$'()*,;",
                                   "[]{}|^`\\\"<>",
                                   "\t\r\n\x7f",
                                   "caf\u00e9",
                                   "\u4e2d\U0001F600",
                                   "\u2028\u0085",
                                   "++  ++",
                                   "=&=&"};
    // Pool entries are strings rather than single chars because the last five take two to four
    // bytes in UTF-8. Drawing whole entries keeps every random text valid UTF-8, which the JSON
    // exchange with Python and the decoder's round trip both need.
    const std::vector<std::string> pool = [] {
        std::vector<std::string> p;
        for (int c = 1; c < 0x80; ++c) p.emplace_back(1, static_cast<char>(c));
        for (const char* s : {"\u00e9", "\u00a0", "\u4e2d", "\U0001F600", "\u2028"}) p.emplace_back(s);
        return p;
    }();
    // The seed is fixed, and the numbers are reduced with "%" instead of a standard distribution,
    // whose results differ between libraries. Every run therefore builds the same texts, and a
    // reported index can be looked up again.
    std::mt19937 rng(20240613);
    for (int i = 0; i < 300; ++i) {
        std::string s;
        // Gives 0 to 11 pool entries, so a random text can also be empty.
        const int length = static_cast<int>(rng() % 12);
        for (int k = 0; k < length; ++k) s += pool[rng() % pool.size()];
        texts.push_back(s);
    }
    return texts;
}

// A model that can be written as JSON: one optional text and one number, which ModelParams turns
// into query pairs.
struct Pin : ORVOModel {
    ORVO_MODEL(Pin)
    std::optional<std::string> label;
    long zoom = 0;
};
// The names given here are the keys that appear in the URL, as in "label=...&zoom=12".
ORVO_MODEL_PROPERTIES(Pin, property("label", &Pin::label), property("zoom", &Pin::zoom))

struct Unwritable : ORVOModel {
    // This type passes the check for being an ORVOModel and is refused only because it declines
    // JSON serializing. That is how ModelParams reaches the second of the two error texts.
    ORVO_MODEL(Unwritable)
    bool supportsJSONSerializing() const override { return false; }
};
ORVO_MODEL_PROPERTIES(Unwritable)

class Plain : public platform::Object {
public:
    // Not an ORVOModel, so it fails the type check. The name returned here is the one quoted in
    // the expected message "not Plain".
    std::string className() const override { return "Plain"; }
};

}  // namespace

// ---------------------------------------------------------------------------
// Encodings against Python.

// wdx_stringByEncodingURLFormat is quote_plus keeping RFC 2396's marks and
// reserved characters except "+", "&" and "="; decoding is unquote_plus.
// The query-parameter encoding is quote keeping every ASCII character outside
// its 30 (Python always keeps "~", which this encoding does not: texts with
// "~" are left to the edge-case table).
TEST(URLEncodingTest, MatchesPythonQuoting) {
    // All texts go to Python in one run, so the test starts a single process instead of one for
    // each of the 314 texts.
    const std::vector<std::string> texts = sampleTexts();
    Array input;
    for (const auto& t : texts) input.push_back(Value(t));
    // For each text the script returns the form encoding, that encoding decoded again, and the
    // query-parameter encoding. Passing safe replaces Python's default of "/", so each list has to
    // name everything that stays. For "a b+c" the form is "a+b%2Bc" and the parameter is
    // "a%20b%2Bc". json.dumps escapes non-ASCII characters, so the printed result is plain ASCII
    // in any locale.
    Value expected = python(R"PY(
import json, sys
from urllib.parse import quote, quote_plus, unquote_plus
kept = ''.join(chr(c) for c in range(1, 128) if chr(c) not in "!*'();:@&=+$,/?%#[]|<>{}^~\" `\\")
out = []
for s in json.load(open(sys.argv[1])):
    form = quote_plus(s, safe="!*'();/?:@$,")
    out.append({"form": form, "back": unquote_plus(form), "param": quote(s, safe=kept)})
print(json.dumps(out))
)PY",
                            Value(input));
    // Stops the test here if the script failed, because the loop indexes the result by the
    // position of the text.
    ASSERT_EQ(expected.count(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The same encoded text is compared with Python's and then fed to our decoder, so the
        // checks below cover encoding, decoding and the two in sequence.
        const std::string form = wdx_stringByEncodingURLFormat(texts[i]);
        EXPECT_EQ(form, expected[i]["form"].stringRef()) << i << ": " << texts[i];
        EXPECT_EQ(wdx_stringByDecodingURLFormat(form), expected[i]["back"].stringRef()) << i;
        EXPECT_EQ(wdx_stringByDecodingURLFormat(form), texts[i]) << i;  // round trip: "+" stays "+"
        if (texts[i].find('~') == std::string::npos) {
            EXPECT_EQ(wdx_stringByEncodingQueryParameter(texts[i]), expected[i]["param"].stringRef())
                << i << ": " << texts[i];
        }
    }
}

TEST(URLEncodingTest, DecodingMatchesPythonOnWellFormedText) {
    // Covers lower-case and mixed hex digits, escaped letters that need no escape, and characters
    // of two, three and four bytes. "%25%2525" must become "%%25": a decoder that ran twice over
    // its own output would give "%%".
    const Array encoded{"a+b%2Bc",       "%c3%a9%C3%A9", "%41%5a%7e", "no-escapes", "%25%2525", "++",
                        "%F0%9F%98%80x", "%E2%80%A8",    ""};
    // With errors='strict' Python raises on bytes that are not UTF-8 instead of inserting a
    // replacement character. A bad sample then fails through the exit status rather than by a
    // puzzling mismatch.
    Value expected = python(R"PY(
import json, sys
from urllib.parse import unquote_plus
print(json.dumps([unquote_plus(s, errors='strict') for s in json.load(open(sys.argv[1]))]))
)PY",
                            Value(encoded));
    for (std::size_t i = 0; i < encoded.size(); ++i)
        EXPECT_EQ(wdx_stringByDecodingURLFormat(encoded[i].stringRef()), expected[i].stringRef())
            << encoded[i].stringRef();
}

TEST(URLEncodingTest, EdgeCases) {
    EXPECT_EQ(wdx_stringByDecodingURLFormat("a+b%2Bc"), "a b+c");
    // A "+" inside a value is encoded, so it no longer comes back as a blank.
    EXPECT_EQ(wdx_stringByEncodingURLFormat("a b+c"), "a+b%2Bc");
    // "&" and "=" separate pairs, so inside a key or value they have to be escaped or the text
    // would split when read back.
    EXPECT_EQ(wdx_stringByEncodingURLFormat("k&v=w"), "k%26v%3Dw");
    EXPECT_EQ(wdx_stringByEncodingURLFormat("50%#x"), "50%25%23x");
    EXPECT_EQ(wdx_stringByEncodingURLFormat("-_.!~*'();/?:@$,"), "-_.!~*'();/?:@$,");
    // Differs from the form encoding in two ways: a blank becomes "%20" rather than "+", and "~"
    // is escaped.
    EXPECT_EQ(wdx_stringByEncodingQueryParameter("a b~"), "a%20b%7E");
    EXPECT_EQ(wdx_stringByEncodingQueryParameter("\t-_.\x7f\u00e9"), "\t-_.\x7f%C3%A9");  // control characters stay

    // Malformed escapes and bytes that are not UTF-8 give nil.
    for (const char* bad : {"%", "%4", "%zz", "a%g1", "%C3", "%C0%AF", "%ED%A0%80", "%FF"})
        EXPECT_EQ(wdx_stringByDecodingURLFormat(bad), std::nullopt) << bad;
}

// ---------------------------------------------------------------------------
// Query components, older family.

TEST(URLQueryComponentsTest, ReadingQueryText) {
    // One text for three rules: a repeated key collects its values in order, a piece without "="
    // such as "c" is dropped, and "d=" is kept with an empty value.
    Dictionary c = wdx_dictionaryFromQueryComponents("a=1&b=2&a=3&c&d=");
    EXPECT_EQ(c.keys(), (std::vector<std::string>{"a", "b", "d"}));
    EXPECT_EQ(c["a"], Value(Array{"1", "3"}));
    // A value is held in an array even when the key occurs once, so callers need no separate case
    // for a single value.
    EXPECT_EQ(c["b"], Value(Array{"2"}));
    EXPECT_EQ(c["d"], Value(Array{""}));
    EXPECT_TRUE(wdx_dictionaryFromQueryComponents("").empty());
    // A value keeps every "=" after the first one (base64 padding arrives raw).
    EXPECT_EQ(wdx_dictionaryFromQueryComponents("a=b=c")["a"], Value(Array{"b=c"}));
    // orvo_simpleQueryParams starts from a URL and gives plain strings instead of arrays. The "=="
    // at the end of the value must survive the split into key and value.
    EXPECT_EQ(Value(orvo_simpleQueryParams(U("x://loginCallback?response=eyJhIjoxfQ==&e=1"))),
              J(R"({"response":"eyJhIjoxfQ==","e":"1"})"));
    // Keys are decoded like values, and both "%20" and "+" are read as a blank.
    EXPECT_EQ(wdx_dictionaryFromQueryComponents("k+1=v%20w+x")["k 1"], Value(Array{"v w x"}));
    // A piece that does not decode is left out; the others stay.
    Dictionary partial = wdx_dictionaryFromQueryComponents("a=%zz&b=1&%C3=2");
    // One bad half is enough to drop a pair: "%zz" fails as a value and "%C3", the first byte of a
    // two-byte character, fails as a key.
    EXPECT_EQ(partial.keys(), std::vector<std::string>{"b"});

    // A URL without "?" gives nil here but an empty dictionary from orvo_simpleQueryParams. A "?"
    // with nothing after it gives an empty dictionary that is not nil, so callers can tell a
    // missing query from an empty one.
    EXPECT_EQ(wdx_queryComponents(U("https://h/p")), std::nullopt);
    EXPECT_EQ(orvo_simpleQueryParams(U("https://h/p")), Dictionary());
    EXPECT_EQ(wdx_queryComponents(U("https://h/p?"))->size(), 0u);
    // Where a key repeats, the first value wins. The fragment is cut off before reading, so "f=9"
    // becomes neither a pair nor part of the value of "b".
    EXPECT_EQ(Value(orvo_simpleQueryParams(U("https://h/p?a=1&a=2&b=x+y#f=9"))), J(R"({"a":"1","b":"x y"})"));
}

// Outside query text of any size reads in one pass: many values under one
// key, and many keys.
TEST(URLQueryComponentsTest, LargeQueries) {
    // No time is measured. Work that grew with the square of the size would need about ten billion
    // steps for 100,000 pieces, and would show as a test that hardly finishes.
    std::string repeated, distinct;
    for (int i = 0; i < 100000; ++i) {
        // The separator is left out before the first piece, giving "k=0&k=1&..." here and
        // "k0=v&k1=v&..." below.
        repeated += (i ? "&k=" : "k=") + std::to_string(i);
        distinct += (i ? "&k" : "k") + std::to_string(i) + "=v";
    }
    Dictionary one = wdx_dictionaryFromQueryComponents(repeated);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one["k"].count(), 100000u);
    // The last value at the last index shows that order is kept and nothing was dropped on the
    // way.
    EXPECT_EQ(one["k"][99999], Value("99999"));
    Dictionary many = wdx_dictionaryFromQueryComponents(distinct);
    EXPECT_EQ(many.size(), 100000u);
    EXPECT_EQ(many["k77777"], Value(Array{"v"}));
}

TEST(URLQueryComponentsTest, BuildingPairText) {
    // With no pairs the result is nil, not empty text, so a caller can tell that there is no query
    // to write.
    EXPECT_EQ(wdx_stringFromQueryComponents(Dictionary()), std::nullopt);
    Dictionary d;
    // An array writes one pair for each element under the same key, and a number is written as its
    // digits.
    d.set("list", Value(Array{Value(1), Value("a b")}));
    // Uses the form encoding on both sides: the blank turns into "+", which is why a real "+" has
    // to become "%2B".
    d.set("k&=+", Value("v&=+ w"));
    EXPECT_EQ(wdx_stringFromQueryComponents(d), "list=1&list=a+b&k%26%3D%2B=v%26%3D%2B+w");
}

// Keys and values holding "+", "&", "=", "%" and non-ASCII text come back
// unchanged from the query that wdx_URLByAppendingQueryComponents writes:
// through our own reader and through Python's parse_qs.
TEST(URLQueryComponentsTest, ReplacedQueryReadsBackUnchanged) {
    Dictionary d;
    d.set("a+b", Value("1+1=2"));
    d.set("x&y", Value(Array{"p&q", "100%", "caf\u00e9 au lait"}));
    d.set("plain", Value("v"));
    // The starting URL has a port, a path, an old query and a fragment, so the checks below can
    // show that only the query is replaced.
    auto url = wdx_URLByAppendingQueryComponents(U("https://h:8443/p/q?old=1#frag"), d);
    ASSERT_TRUE(url);
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(url->text.rfind("https://h:8443/p/q?", 0), 0u) << url->text;
    EXPECT_EQ(url->text.substr(url->text.size() - 5), "#frag");
    EXPECT_EQ(url->text.find("%25%"), std::string::npos) << "double-encoded: " << url->text;

    // The reader returns arrays, so single values are wrapped before comparing: "v" is expected as
    // ["v"], while the array under "x&y" stays as it is. Python's parse_qs also returns a list for
    // each key, so the same dictionary serves both comparisons.
    Dictionary expected;
    for (const auto& [k, v] : d) expected.set(k, v.isArray() ? v : Value(Array{v}));
    EXPECT_EQ(*wdx_queryComponents(*url), expected);
    // The URL travels in a one-element array and the script takes element 0. With strict_parsing
    // Python raises on a malformed piece instead of skipping it.
    Value fromPython = python(R"PY(
import json, sys
from urllib.parse import urlsplit, parse_qs
u = json.load(open(sys.argv[1]))[0]
print(json.dumps(parse_qs(urlsplit(u).query, keep_blank_values=True, strict_parsing=True)))
)PY",
                              Value(Array{Value(url->text)}));
    EXPECT_EQ(fromPython, Value(expected));

    // An empty dictionary removes the query; the fragment stays.
    EXPECT_EQ(textOf(wdx_URLByAppendingQueryComponents(U("https://h/p?old=1#frag"), Dictionary())), "https://h/p#frag");
}

TEST(URLQueryComponentsTest, AddingQueryParameters) {
    struct Case {
        const char* url;
        Dictionary parameters;
        const char* expected;
    } cases[] = {
        {"https://h/p", {}, "https://h/p?"},
        {"https://h/p?x=1", {}, "https://h/p?x=1&"},
        {"https://h/p", {{"a", Value("1 2")}, {"b", Value("~&=")}}, "https://h/p?a=1%202&b=%7E%26%3D"},
        {"https://h/p?x=1", {{"n", Value(3)}}, "https://h/p?x=1&n=3"},
        // Keys are encoded like values: neither can add a pair or change one.
        {"https://h/p", {{"a b", Value("1")}}, "https://h/p?a%20b=1"},
        {"https://h/p", {{"role=admin&x", Value("1")}}, "https://h/p?role%3Dadmin%26x=1"},
        {"https://h/p", {{"k", Value("v&admin=1")}}, "https://h/p?k=v%26admin%3D1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textOf(wdx_URLWithQueryParameters(U(c.url), c.parameters)), c.expected) << c.url;
}

// ---------------------------------------------------------------------------
// Query reading and building, newer family.

TEST(URLQueryParamsTest, StringifiedAndUpdatedQueries) {
    // The result is everything after the "?", fragment included. A fragment alone, without a "?",
    // gives nil.
    EXPECT_EQ(orvo_stringifiedQueryParams(U("https://h/p?a=1&b=2#f")), "a=1&b=2#f");
    EXPECT_EQ(orvo_stringifiedQueryParams(U("https://h/p#f")), std::nullopt);

    // The new query is inserted as it stands, without encoding, so the caller must pass text that
    // is already escaped: "a b" holds a blank and the result is nil. Nil and empty text both
    // remove the query.
    struct Case {
        const char* url;
        std::optional<std::string> query;
        const char* expected;
    } cases[] = {
        {"https://h/p?x=1", "a=2", "https://h/p?a=2"},
        {"https://h/p?x=1#frag", "", "https://h/p"},  // the fragment goes with the query
        {"https://h/p?x=1", std::nullopt, "https://h/p"},
        {"https://h/p#frag", "a=2", "https://h/p#frag?a=2"},  // a fragment without a query stays part of the text
        {"https://h/p", "a b", "<nil>"},
    };
    for (const auto& c : cases) {
        // The view points into the string held by the case table, which outlives the call. Nil is
        // passed on as nil, not turned into empty text.
        EXPECT_EQ(textOf(orvo_URLByUpdatingQueryParams(
                      U(c.url), c.query ? std::optional<std::string_view>(*c.query) : std::nullopt)),
                  c.expected)
            << c.url;
    }
}

// New pairs go in front of the existing query, unlike wdx_URLWithQueryParameters, and a fragment
// stays at the end. An empty array writes no pair, so {"k":[]} behaves like an empty dictionary
// and leaves no stray "&".
TEST(URLQueryParamsTest, AddingQueryParams) {
    const Value a = J(R"({"a":"1"})");
    struct Case {
        const char* url;
        // A Value rather than a Dictionary, so that a case can pass nil, which leaves the URL
        // unchanged.
        Value dictionary;
        const char* expected;
    } cases[] = {
        {"https://h/p?x=2", a, "https://h/p?a=1&x=2"},
        {"https://h/p", a, "https://h/p?a=1"},
        {"https://h/p?x=2#f", a, "https://h/p?a=1&x=2#f"},
        {"https://h/p?x=2", Value(), "https://h/p?x=2"},
        // A dictionary without pairs keeps the existing query.
        {"https://h/p?x=2", J("{}"), "https://h/p?x=2"},
        {"https://h/p?x=2", J(R"({"k":[]})"), "https://h/p?x=2"},
        {"https://h/p", J(R"({"q":"a b&c=d","l":[1,2]})"), "https://h/p?q=a%20b%26c%3Dd&l=1&l=2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textOf(orvo_URLByAddingQueryParams(U(c.url), c.dictionary)), c.expected) << c.url;
}

TEST(URLQueryParamsTest, AddingFragmentParams) {
    // The value is escaped twice: "a b%" first becomes "a%20b%25", and escaping each "%" again
    // gives "a%2520b%2525". The "=" and "&" between the pairs are not escaped.
    const Value d = J(R"({"t":"a b%","n":1})");
    struct Case {
        const char* url;
        const char* expected;
    } cases[] = {
        // The query encoding's escapes, escaped again for the fragment.
        {"https://h/p", "https://h/p/#t=a%2520b%2525&n=1"},  // "/" before the "#"
        {"https://h/p/", "https://h/p/#t=a%2520b%2525&n=1"},
        {"https://h/p?x=1", "https://h/p?x=1#t=a%2520b%2525&n=1"},
        {"https://h/p?x=1#old", "https://h/p?x=1#t=a%2520b%2525&n=1"},  // an existing fragment is replaced
        {"https://h/p?#old", "https://h/p?#t=a%2520b%2525&n=1"},
    };
    for (const auto& c : cases) EXPECT_EQ(textOf(orvo_URLByAddingFragmentParams(U(c.url), d)), c.expected) << c.url;

    // Python reads the fragment back as the dictionary once each pair is
    // decoded a second time.
    auto url = orvo_URLByAddingFragmentParams(U("https://h/p"), J(R"({"k&=":"v+%é","l":["1","2"]})"));
    ASSERT_TRUE(url);
    // parse_qs undoes one layer of escaping and unquote the other: "v%252B" becomes "v%2B" and
    // then "v+". A reader that decodes only once is left with escapes in its values.
    Value fromPython = python(R"PY(
import json, sys
from urllib.parse import urlsplit, parse_qs, unquote
pairs = parse_qs(urlsplit(json.load(open(sys.argv[1]))[0]).fragment, strict_parsing=True)
print(json.dumps({unquote(k): [unquote(v) for v in vs] for k, vs in pairs.items()}))
)PY",
                              Value(Array{Value(url->text)}));
    EXPECT_EQ(fromPython, J(R"({"k&=":["v+%é"],"l":["1","2"]})"));
}

TEST(URLQueryParamsTest, ModelParams) {
    auto pin = std::make_shared<Pin>();
    pin->label = "Home & away";
    pin->zoom = 12;
    // The model's pairs go before the existing "x=1", and the "&" inside the label is escaped so
    // that it cannot start a new pair.
    EXPECT_EQ(textOf(orvo_URLByAddingQueryParamsFromModel(U("https://h/map?x=1"), Value(pin))),
              "https://h/map?label=Home%20%26%20away&zoom=12&x=1");

    // The log capture and the assertion recorder have to exist before the three refused calls,
    // because the counts and messages below are compared exactly.
    cstest::LogCapture log;
    platform::ScopedAssertionRecorder assertions;
    // Three ways to be refused: an object of another class, a plain string, and a model that
    // declines serializing. Each gives nil, one assertion and one error line.
    EXPECT_EQ(orvo_URLByAddingQueryParamsFromModel(U("https://h/map"), Value(std::make_shared<Plain>())), std::nullopt);
    EXPECT_EQ(orvo_URLByAddingQueryParamsFromModel(U("https://h/map"), Value("text")), std::nullopt);
    EXPECT_EQ(orvo_URLByAddingQueryParamsFromModel(U("https://h/map"), Value(std::make_shared<Unwritable>())),
              std::nullopt);
    EXPECT_EQ(assertions.count(), 3u);
    // The lines are compared in the order of the calls above. An object is named by its className
    // and text by "string".
    EXPECT_EQ(log.errors(), (std::vector<std::string>{"Model should be of type ORVOModel, not Plain",
                                                      "Model should be of type ORVOModel, not string",
                                                      "Model Unwritable should conform to ORVOJSONSerializing"}));
}

// A dictionary carried as JSON text: our reader gives it back, and Python
// reads the same record from the URL.
TEST(URLQueryParamsTest, SerializedParamsRoundTrip) {
    // Nests a dictionary in an array and mixes numbers, a boolean and text with "&", "=", "+", a
    // blank and a non-ASCII letter, so both the types and the escaping have to survive the trip.
    const Value carried = J(R"({"flow":"sso","n":[1,{"z":"caf\u00e9 & co=+"}],"ok":true})");
    auto url = orvo_URLBySerializingQueryParams(U("https://h/cb?x=2"), carried);
    ASSERT_TRUE(url);
    // The dictionary becomes two pairs, a type marker and the JSON text, placed before the query
    // that was already there.
    EXPECT_EQ(url->text.rfind("https://h/cb?type=jsonString&value=", 0), 0u) << url->text;
    EXPECT_EQ(url->text.substr(url->text.size() - 4), "&x=2");
    // Only the carried dictionary comes back; the unrelated "x=2" is not mixed into it.
    EXPECT_EQ(queryParamsFromSerialzedURL(*url), carried);

    // json.loads runs on the value after a single URL decoding, so the JSON must be escaped
    // exactly once.
    Value fromPython = python(R"PY(
import json, sys
from urllib.parse import urlsplit, parse_qs
q = parse_qs(urlsplit(json.load(open(sys.argv[1]))[0]).query, strict_parsing=True)
print(json.dumps({"type": q["type"], "value": json.loads(q["value"][0]), "x": q["x"]}))
)PY",
                              Value(Array{Value(url->text)}));
    EXPECT_EQ(fromPython["type"], Value(Array{"jsonString"}));
    EXPECT_EQ(fromPython["value"], carried);
    EXPECT_EQ(fromPython["x"], Value(Array{"2"}));
}

TEST(URLQueryParamsTest, UnserializedURLsGiveNilWithAnInfoLine) {
    cstest::LogCapture log;
    // The three ways to lack the marker: a query without a type, a type other than "jsonString",
    // and no query at all.
    const char* urls[] = {"https://user:pw@h/cb?code=secret-code#frag", "https://h/cb?type=other&value=%7B%7D",
                          "https://h/cb"};
    for (const char* u : urls) EXPECT_TRUE(queryParamsFromSerialzedURL(U(u)).isNil()) << u;
    // The logged URL is cut down to scheme, host and path, so the three inputs give the same line.
    // User info, query and fragment can carry credentials and must stay out of it.
    EXPECT_EQ(log.messages("INFO"),
              (std::vector<std::string>{"Serialized URL https://h/cb doesnt have any type corresponding to it",
                                        "Serialized URL https://h/cb doesnt have any type corresponding to it",
                                        "Serialized URL https://h/cb doesnt have any type corresponding to it"}));
    // A URL of another kind is an ordinary outcome here, so it must not log a warning or an error.
    EXPECT_TRUE(log.errorWarningLines().empty());
    EXPECT_FALSE(log.anyLineContains("secret-code"));
    EXPECT_FALSE(log.anyLineContains("pw"));
}

// ---------------------------------------------------------------------------
// URL tests and parts.

TEST(URLPartsTest, SchemeTestsAndNames) {
    struct Case {
        const char* url;
        bool file;
        std::optional<std::string> imageName;
        bool share;
        bool http;
    } cases[] = {
        {"FILE://logo", true, "logo", false, false},
        {"file:///x.png", true, "", false, false},
        {"logo", true, std::nullopt, false, false},  // no scheme
        {"share://x?message=hi", false, std::nullopt, true, false},
        {"ShArE:text", false, std::nullopt, true, false},
        {"http://h", false, std::nullopt, false, true},
        {"HTTPS://h/p", false, std::nullopt, false, true},
        {"tel:123", false, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orvo_isOrvoFileURL(U(c.url)), c.file) << c.url;
        EXPECT_EQ(orvo_imageName(U(c.url)), c.imageName) << c.url;
        EXPECT_EQ(orvo_isOrvoShareURL(U(c.url)), c.share) << c.url;
        EXPECT_EQ(orvo_isOrvoHTTPURL(U(c.url)), c.http) << c.url;
    }

    // The text is decoded, and the first "message" wins when there are several. Another scheme, or
    // a share URL without a message, gives nil.
    EXPECT_EQ(orvo_shareText(U("share://x?message=hi%20there&message=again")), "hi there");
    EXPECT_EQ(orvo_shareText(U("other://x?message=hi")), std::nullopt);
    EXPECT_EQ(orvo_shareText(U("share://x")), std::nullopt);

    // Compares the text exactly, so "h" and "H" differ although host names ignore case.
    EXPECT_TRUE(orvo_isSameURLString(U("https://h/p"), U("https://h/p")));
    EXPECT_FALSE(orvo_isSameURLString(U("https://h/p"), U("https://H/p")));
}

TEST(URLPartsTest, EmptinessAndBuiltURLs) {
    EXPECT_TRUE(orvo_isEmpty(U("")));
    // A newline, a no-break space and a line separator count as blank, not just the ASCII space.
    EXPECT_TRUE(orvo_isEmpty(U(" \n\u00a0\u2028")));
    EXPECT_FALSE(orvo_isEmpty(U("x")));
    EXPECT_TRUE(orvo_isNonEmpty(U("https://h")));
    EXPECT_FALSE(orvo_isNonEmpty(U(" ")));
    // An absent URL is neither empty nor non-empty, so one test cannot be replaced by the negation
    // of the other.
    const std::optional<Url> absent;
    EXPECT_FALSE(orvo_isEmpty(absent));
    EXPECT_FALSE(orvo_isNonEmpty(absent));

    EXPECT_EQ(textOf(orvo_phoneURLFromNumberString("9876543210")), "tel:9876543210");
    // The blank is not stripped: a number has to be cleaned up by the caller, or the result is
    // nil.
    EXPECT_EQ(orvo_phoneURLFromNumberString("987 654"), std::nullopt);
    EXPECT_EQ(textOf(orvo_fileURLFromImageName("logo")), "file://logo");
    EXPECT_EQ(orvo_imageName(*orvo_fileURLFromImageName("logo")), "logo");
}

// ---------------------------------------------------------------------------
// Endpoint paths and service names.

TEST(URLEndpointTest, PathsAndServiceNames) {
    // Empty parts are skipped along with their slash, so "cards", "", "list" gives "cards/list",
    // and a slash already ending the service is not doubled. An empty service still leaves the
    // leading slash, as in "/3/list", unless all parts are empty.
    struct Case {
        const char* service;
        const char* version;
        const char* method;
        const char* expected;
    } cases[] = {
        {"cards", "3", "list", "cards/3/list"}, {"cards", "", "list", "cards/list"},
        {"", "3", "list", "/3/list"},           {"", "", "", ""},
        {"cards/", "3", "", "cards/3"},         {"cards", "", "", "cards"},
    };
    for (const auto& c : cases) EXPECT_EQ(orvo_HTTPEndPointFromService(c.service, c.version, c.method), c.expected);

    // The path part is the first argument and the URL the second. One slash joins them whether or
    // not the URL already ends in one.
    EXPECT_EQ(addPathParameter("x", "https://h/api"), "https://h/api/x");
    EXPECT_EQ(addPathParameter("x", "https://h/api/"), "https://h/api/x");

    // Built from the constant, so this check keeps working when the default domain changes.
    const std::string suffix = std::string(".") + ORVOServiceDomain;
    EXPECT_EQ(orvo_extractDoorServiceNameFromServiceEndpoint("wallet" + suffix), "wallet");
    EXPECT_EQ(orvo_extractDoorServiceNameFromServiceEndpoint("wallet"), "wallet");
    // Every occurrence of the domain is removed, not just the one at the end: taking
    // ".example.net" out twice leaves "a.b".
    EXPECT_EQ(orvo_extractDoorServiceNameFromServiceEndpoint("a.example.net.b.example.net", "example.net"), "a.b");
}

}  // namespace url_additions_test
