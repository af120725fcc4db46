// JSON reading and writing: against Python's json module on the fixture set,
// and tables of malformed input, numbers, escaping and write failures.
#include "platform/core/JSON.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ProgramPath.h"
#include "support/Skip.h"
#include "support/TempDir.h"

namespace json_test {

using namespace platform;

namespace {

// CS_TEST_DIR is a string set by the build, so the fixtures are found whatever directory the test
// runs in.
const std::string kFixtures = std::string(CS_TEST_DIR) + "/json_fixtures";

// python3 as the shell finds it; empty when there is none.
const std::string& python() {
    // PATH is searched on the first call only; the tests ask for the interpreter several times.
    static const std::string path = cstest::findOnPath("python3");
    return path;
}

// Binary mode keeps the bytes as stored, which matters because the tests compare byte offsets. A
// file that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Collects what the command prints on standard output. A command that cannot be started gives an
// empty string and the exit status is not passed on, so callers judge a run by its text alone.
std::string runCommand(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Python's expectations for every fixture (see json_fixtures/expect.py).
const Value& pythonExpectations() {
    // The script runs once per process and both fixture tests share its result. When its output
    // does not parse, the failure is recorded here and the value stays nil, which the
    // isDictionary() assertion in the first fixture test then stops on.
    static const Value expectations = [] {
        std::string text = runCommand(python() + " " + kFixtures + "/expect.py " + kFixtures);
        ErrorPtr error;
        Value v = json::parse(text, {}, &error);
        if (!v) ADD_FAILURE() << "expectations unreadable: " << (error ? error->localizedDescription() : "");
        return v;
    }();
    return expectations;
}

bool havePython() { return !python().empty(); }

// Either the value is set or the error is; a nil value means the text was refused. JSON null is a
// value of its own and not nil.
struct ReadResult {
    Value value;
    ErrorPtr error;
};

std::string describe(const ErrorPtr& e) { return e ? e->localizedDescription() : "(no error)"; }

// The tests read through this helper instead of calling json::parse directly, so each text they
// try also checks that json::read agrees. A mismatch is reported in the test that supplied the
// text.
ReadResult read(std::string_view text, json::ParseOptions options = {}) {
    ReadResult r;
    r.value = json::parse(text, options, &r.error);
    // Reading in place accepts and refuses exactly the same texts, with the same errors and values.
    ErrorPtr inPlaceError;
    Value inPlace;
    // The element is turned into a Value inside the callback, so the comparison below works on a
    // value of its own and not on the parser's document.
    const bool ok = json::read(text, options, &inPlaceError, [&](const json::Element& e) { inPlace = e.toValue(); });
    EXPECT_EQ(ok, !r.value.isNil());
    if (ok) {
        EXPECT_TRUE(inPlace == r.value);
    } else {
        // The descriptions carry the line, the column and the cause, so equal texts mean both
        // readers blame the same place for the same reason.
        EXPECT_EQ(describe(inPlaceError), describe(r.error));
    }
    return r;
}

// A failed write is recorded without ending the test, and the placeholder returned is not JSON, so
// the caller's comparison fails too instead of passing by chance.
std::string writeOrDie(const Value& v, json::WriteOptions options = {}) {
    ErrorPtr error;
    auto text = json::write(v, options, &error);
    EXPECT_TRUE(text) << (error ? error->localizedDescription() : "");
    return text.value_or("<failed>");
}

}  // namespace

// ---- against Python, on the fixture set ----

TEST(JSONFixtures, ReadAndWriteAsPythonDoes) {
    if (!havePython()) CS_SKIP_MISSING("python3 is not on PATH");
    const Value& all = pythonExpectations();
    ASSERT_TRUE(all.isDictionary());
    // Counts the fixtures really compared. Without the check at the end, a script that listed no
    // readable fixtures would let the loop pass without testing anything.
    int checked = 0;
    // Kept across fixtures on purpose: writeInto must replace the earlier text whole, even when
    // the new one is shorter.
    std::string reused = "left over from before";        // one text written into, fixture after fixture
    // Writing at offset 4 keeps the four bytes of "HEAD" and replaces all that follows. The first
    // round has to remove "old", the later ones the previous fixture.
    Bytes framed = {'H', 'E', 'A', 'D', 'o', 'l', 'd'};  // the same behind a header that stays
    for (const auto& [name, expected] : all.dictionaryRef()) {
        SCOPED_TRACE(name);
        // Fixtures that Python refuses are left to the next test, which takes exactly the ones
        // skipped here.
        if (expected["error"]) continue;
        json::ParseOptions options;
        // These nest deeper than the default bound of 512, so with default options they would be
        // refused although Python reads them.
        if (name.rfind("deep_", 0) == 0) options.maxDepth = json::kMaxDepthLimit;
        auto fixture = read(readFile(kFixtures + "/" + name), options);
        ASSERT_TRUE(fixture.value) << describe(fixture.error);

        EXPECT_EQ(writeOrDie(fixture.value), expected["compact"].stringRef());
        EXPECT_EQ(writeOrDie(fixture.value, {.sortedKeys = true}), expected["sorted"].stringRef());
        ASSERT_TRUE(json::writeInto(reused, fixture.value));
        EXPECT_EQ(reused, expected["compact"].stringRef());
        ASSERT_TRUE(json::writeInto(framed, 4, fixture.value));
        EXPECT_EQ(std::string(framed.begin(), framed.end()), "HEAD" + expected["compact"].stringRef());
        // The pretty form is compared only where the script supplies one.
        if (expected["pretty"].isString()) {
            EXPECT_EQ(writeOrDie(fixture.value, {.prettyPrinted = true}), expected["pretty"].stringRef());
        }

        // Python's escaping (\u escapes, surrogate pairs) reads back to the same value.
        auto ascii = read(expected["ascii"].stringRef(), options);
        // The options are those of the fixture itself, since the escaped text nests just as deep.
        ASSERT_TRUE(ascii.value) << describe(ascii.error);
        EXPECT_TRUE(ascii.value == fixture.value);
        ++checked;
    }
    EXPECT_GE(checked, 7);
}

TEST(JSONFixtures, RefusedAsPythonRefusesThem) {
    if (!havePython()) CS_SKIP_MISSING("python3 is not on PATH");
    const Value& all = pythonExpectations();
    int checked = 0;
    for (const auto& [name, expected] : all.dictionaryRef()) {
        // The opposite of the filter in the test above, so between them the two tests cover each
        // fixture the script lists.
        if (!expected["error"]) continue;
        SCOPED_TRACE(name + ": Python says " + expected["error"].stringRef());
        auto r = read(readFile(kFixtures + "/" + name));
        EXPECT_TRUE(r.value.isNil());
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->code(), json::kReadErrorCode);
        ++checked;
    }
    // An exact count, unlike the lower bound above: adding or removing a refused fixture means
    // changing this number.
    EXPECT_EQ(checked, 3);
}

TEST(JSONFixtures, DeepNestingBeyondTheBound) {
    const std::string deep = readFile(kFixtures + "/deep_600.json");
    // Python reads it (see above); our default bound of 512 refuses it at the 513th container.
    auto r = read(deep);
    EXPECT_TRUE(r.value.isNil());
    ASSERT_TRUE(r.error);
    std::size_t offset = 0;
    // Finds the expected offset by counting brackets. The increment also runs after the 512th
    // opening bracket, so the loop ends one byte past it, and the next loop moves on to the 513th.
    // This counts raw characters, so the fixture must not have brackets inside strings before that
    // point.
    for (int opened = 0; opened < 512; ++offset)
        if (deep[offset] == '[' || deep[offset] == '{') ++opened;
    while (deep[offset] != '[' && deep[offset] != '{') ++offset;
    // The index is a byte offset from 0 while the column in the message counts from 1. On the
    // first line of plain ASCII text they differ by exactly one.
    EXPECT_EQ(r.error->userInfo()[json::kErrorIndexKey], Value(static_cast<int>(offset)));
    EXPECT_EQ(describe(r.error), "Invalid JSON at line 1, column " + std::to_string(offset + 1) +
                                     ": too many nested arrays or dictionaries (the limit is 512).");

    // The bound is inclusive: 600 containers pass with a bound of 600 and fail with 599.
    EXPECT_TRUE(read(deep, {.maxDepth = 600}).value);
    EXPECT_TRUE(read(deep, {.maxDepth = 599}).error);
}

// ---- reading ----

TEST(JSONRead, NumberTypes) {
    // The type a number gets depends on how it is written and on its size. Without a point or an
    // exponent it is Int if it fits 64 signed bits, else UInt if it fits 64 unsigned bits, else
    // Double. With either of them it is Double even when whole, as 1e2 is.
    struct Case {
        const char* text;
        Value::Type type;
        Value value;
    };
    // The rows sit on both sides of each limit: 9223372036854775807 is the last Int and one more
    // is UInt; 18446744073709551615 is the last UInt and one more is Double. Below the smallest
    // Int there is no unsigned range to fall into, so the next number is Double at once. A number
    // too small for a double, such as 1E-400, becomes zero, while one too large is refused (see
    // the malformed table).
    const Case cases[] = {
        {"[0]", Value::Type::Int, Value(0)},
        {"[-0]", Value::Type::Int, Value(0)},
        {"[9223372036854775807]", Value::Type::Int, Value::integer(std::numeric_limits<std::int64_t>::max())},
        {"[-9223372036854775808]", Value::Type::Int, Value::integer(std::numeric_limits<std::int64_t>::min())},
        {"[9223372036854775808]", Value::Type::UInt, Value::unsignedInteger(9223372036854775808ull)},
        {"[18446744073709551615]", Value::Type::UInt, Value::unsignedInteger(18446744073709551615ull)},
        {"[18446744073709551616]", Value::Type::Double, Value(18446744073709551616.0)},
        {"[-9223372036854775809]", Value::Type::Double, Value(-9223372036854775808.0)},
        {"[123456789012345678901234567890]", Value::Type::Double, Value(1.2345678901234568e29)},
        {"[1.0]", Value::Type::Double, Value(1.0)},
        {"[1e2]", Value::Type::Double, Value(100.0)},
        {"[-0.0]", Value::Type::Double, Value(-0.0)},
        {"[0.1]", Value::Type::Double, Value(0.1)},
        {"[1E-400]", Value::Type::Double, Value(0.0)},
        {"[1.7976931348623157e308]", Value::Type::Double, Value(1.7976931348623157e308)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = read(c.text);
        ASSERT_TRUE(r.value) << describe(r.error);
        // The type is checked apart from the value, so a number of the right size held in the
        // wrong kind fails here.
        EXPECT_EQ(r.value[0].type(), c.type);
        EXPECT_EQ(r.value[0], c.value);
    }
    // Floating-point comparison takes -0.0 and 0.0 as equal, so only the sign bit shows that the
    // minus was kept.
    EXPECT_TRUE(std::signbit(*read("[-0.0]").value[0].asNumber()));
    // Big integers in the middle of a document, among other values.
    auto r = read(R"({"a": [1, 99999999999999999999, "x", -99999999999999999999e0], "b": 2})");
    ASSERT_TRUE(r.value) << describe(r.error);
    // Both integers have twenty nines and do not fit 64 bits. The nearest double to each is a
    // whole 1e20 away from zero, which is why the expected values look rounded.
    EXPECT_EQ(r.value["a"], Value({Value(1), Value(1e20), Value("x"), Value(-1e20)}));
    EXPECT_EQ(r.value["b"], Value(2));
}

TEST(JSONRead, DuplicateKeysKeepFirstPositionAndLastValue) {
    auto r = read(R"({"a": 1, "b": 2, "a": 3, "c": {"x": 1, "x": null}})");
    ASSERT_TRUE(r.value);
    const auto& d = r.value.dictionaryRef();
    ASSERT_EQ(d.size(), 3u);
    // "a" is given as 1 and later as 3: it stays in front of "b" but holds 3. In "c" the second
    // "x" replaces the 1 with null, leaving one entry.
    EXPECT_EQ(d.entries()[0].first, "a");
    EXPECT_EQ(d.entries()[0].second, Value(3));
    EXPECT_EQ(d.entries()[1].first, "b");
    EXPECT_TRUE(r.value["c"]["x"].isNull());
    EXPECT_EQ(r.value["c"].count(), 1u);
}

TEST(JSONRead, ScalarsAndContainers) {
    auto r = read(R"({"s": "t\u00e9\n", "t": true, "f": false, "n": null, "a": [], "o": {}})");
    ASSERT_TRUE(r.value);
    EXPECT_EQ(r.value["s"], Value("t\xC3\xA9\n"));
    EXPECT_EQ(r.value["t"].type(), Value::Type::Bool);
    EXPECT_EQ(r.value["t"].asBool(), true);
    EXPECT_EQ(r.value["f"].asBool(), false);
    EXPECT_TRUE(r.value["n"].isNull());
    EXPECT_TRUE(r.value["a"].isArray());
    EXPECT_TRUE(r.value["o"].isDictionary());
    auto nul = read(R"(["a\u0000b"])");
    ASSERT_TRUE(nul.value);
    // The length is given because a string built from the literal alone would end at the NUL byte.
    EXPECT_EQ(nul.value[0].stringRef(), std::string("a\0b", 3));
}

// Each malformed text with the cause and the position its error names.
TEST(JSONRead, MalformedTable) {
    // cause is a piece of the message, not all of it. Line and column count from 1 and offset
    // counts bytes from 0.
    struct Case {
        std::string text;
        const char* cause;
        std::size_t line, column, offset;
    };
    const Case cases[] = {
        {"", "no value", 1, 1, 0},
        {" \n\t ", "no value", 2, 3, 4},
        {"3", "JSON text did not start with array or object and option to allow fragments not set", 1, 1, 0},
        {"  \"s\"", "JSON text did not start with array or object", 1, 3, 2},
        {"[1,]", "unexpected character ']', expected a value", 1, 4, 3},
        {"{\"a\":1,}", "unexpected character '}', expected a string key in object", 1, 8, 7},
        {"{1:2}", "expected a string key in object", 1, 2, 1},
        {"{\"a\" 1}", "unexpected character '1', expected ':' after object key", 1, 6, 5},
        {"[1 2]", "unexpected character '2', expected ',' or ']' in array", 1, 4, 3},
        {"{\"a\":1 \"b\":2}", "expected ',' or '}' in object", 1, 8, 7},
        {"[1]]", "unexpected character ']' after the JSON text", 1, 4, 3},
        {"[1] x", "unexpected character 'x' after the JSON text", 1, 5, 4},
        {std::string("[1]\0", 4), "unexpected byte 0x00 after the JSON text", 1, 4, 3},
        {"[", "unexpected end of text inside an array, expected a value", 1, 2, 1},
        {"[1,\n2", "unexpected end of text inside an array, expected ',' or ']'", 2, 2, 5},
        {"{\"a\"", "unexpected end of text inside an object, expected ':'", 1, 5, 4},
        {"{\"a\":", "unexpected end of text inside an object, expected a value", 1, 6, 5},
        {"[tru]", "invalid literal (expected true)", 1, 2, 1},
        {"[nul]", "invalid literal (expected null)", 1, 2, 1},
        {"[nulll]", "unexpected character 'l', expected ',' or ']' in array", 1, 6, 5},
        {"[NaN]", "unexpected character 'N', expected a value", 1, 2, 1},
        {"[Infinity]", "unexpected character 'I', expected a value", 1, 2, 1},
        {"['a']", "unexpected character ''', expected a value", 1, 2, 1},
        {"[01]", "invalid number (leading zero)", 1, 2, 1},
        {"[-]", "invalid number (no digits)", 1, 2, 1},
        {"[+1]", "unexpected character '+', expected a value", 1, 2, 1},
        {"[.5]", "unexpected character '.', expected a value", 1, 2, 1},
        {"[1.]", "invalid number (no digits after the decimal point)", 1, 2, 1},
        {"[1e]", "invalid number (no digits in the exponent)", 1, 2, 1},
        {"[1e400]", "number out of range", 1, 2, 1},
        {"[-1e400]", "number out of range", 1, 2, 1},
        {"[123abc]", "unexpected character 'a', expected ',' or ']' in array", 1, 5, 4},
        {"[\"abc]", "unterminated string", 1, 2, 1},
        {"[\"a\x01\"]", "unescaped control character in string", 1, 4, 3},
        {"[\"a\nb\"]", "unescaped control character in string", 1, 4, 3},
        {"[\"\\x\"]", "invalid escape sequence in string", 1, 3, 2},
        {"[\"\\u12\"]", "invalid \\u escape (expected four hexadecimal digits)", 1, 3, 2},
        {"[\"\\u12G4\"]", "invalid \\u escape", 1, 3, 2},
        {"[\"\\ud800\"]", "unpaired surrogate in \\u escape", 1, 3, 2},
        {"[\"\\udc00\"]", "unpaired surrogate in \\u escape", 1, 3, 2},
        {"[\"\\ud800\\u0041\"]", "unpaired surrogate in \\u escape", 1, 3, 2},
        {"[\"\\ud800\\ue000\"]", "unpaired surrogate in \\u escape", 1, 3, 2},
        {"[\"\\ud83d\\ude00\", \"\\ude00\"]", "unpaired surrogate", 1, 19, 18},
        {"[\"\xC3\xA9\", \"\xC3\"]", "invalid UTF-8 in string", 1, 8, 8},
        {"\xEF\xBB\xBF[1,]", "unexpected character ']'", 1, 5, 6},
        {"\xEF\xBB\xBF", "no value", 1, 2, 3},
        {"[\xC3\xA9]", "unexpected byte 0xC3, expected a value", 1, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = read(c.text);
        EXPECT_TRUE(r.value.isNil());
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->domain(), "NSCocoaErrorDomain");
        EXPECT_EQ(r.error->code(), 3840);
        // Rebuilt from the row and compared as a whole prefix, so a wrong line or column fails
        // even if the cause is right.
        const std::string prefix =
            "Invalid JSON at line " + std::to_string(c.line) + ", column " + std::to_string(c.column) + ": ";
        const std::string text = r.error->localizedDescription();
        EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
        EXPECT_NE(text.find(c.cause), std::string::npos) << text;
        EXPECT_EQ(r.error->userInfo()[json::kErrorIndexKey], Value(static_cast<int>(c.offset)));
        // The debug description in the user info must be the same text as the localized one.
        EXPECT_EQ(r.error->userInfo()[json::kDebugDescriptionKey], Value(text));
    }
}

// Damaged texts: every refusal names its cause and position (the position
// finder agrees with simdjson on what is wrong), and nothing is accepted
// that Python refuses.
TEST(JSONRead, DamagedTextsAreRefusedWithAPosition) {
    const std::string seeds[] = {readFile(kFixtures + "/nested.json"), readFile(kFixtures + "/unicode.json"),
                                 readFile(kFixtures + "/numbers.json")};
    // Structural characters, the characters of numbers, letters of the literals, white space, a
    // control byte and bytes from 0x80 up, so that an edit often lands close to valid JSON or
    // UTF-8.
    const char alphabet[] = "{}[]\",:\\u0123456789.eE+-tfnrl \n\x01\x80\xC3\xA9\xED\xF0";
    // A fixed seed gives the same damaged texts on each run, so a failure can be repeated.
    std::mt19937 random(99);
    std::vector<std::string> accepted;
    int refused = 0;
    for (int i = 0; i < 30000; ++i) {
        std::string text = seeds[random() % 3];
        // One to three edits, each of which overwrites, inserts or erases a single byte. The
        // position is taken modulo the current size, so the fixtures must be long enough not to be
        // erased to nothing.
        for (int edits = 1 + random() % 3; edits > 0; --edits) {
            const std::size_t at = random() % text.size();
            // The size is reduced by one to leave out the literal's closing NUL.
            const char c = alphabet[random() % (sizeof alphabet - 1)];
            switch (random() % 3) {
                case 0:
                    text[at] = c;
                    break;
                case 1:
                    text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
                    break;
                default:
                    text.erase(at, 1);
            }
        }
        auto r = read(text);
        if (r.value) {
            accepted.push_back(text);
            continue;
        }
        ++refused;
        ASSERT_TRUE(r.error);
        const std::string message = describe(r.error);
        // A message with this wording names no cause, so it must not turn up for any of the texts.
        ASSERT_EQ(message.find("could not be parsed"), std::string::npos) << message << "\n" << text;
    }
    // Both outcomes have to be common among the 30000 texts; otherwise the edits would be too
    // harsh or too mild to test one of the two sides.
    EXPECT_GT(refused, 20000);
    EXPECT_GT(accepted.size(), 1000u);
    // The skip comes this late so that the checks above still run on a machine without Python.
    if (!havePython()) CS_SKIP_MISSING("python3 is not on PATH (it must accept every text we accepted)");
    // Python must accept every text we accepted (its extras, NaN and lone surrogates, never occur:
    // we refuse those).
    cstest::TempDir folder;
    const std::string path = folder / "accepted";
    {
        std::ofstream out(path, std::ios::binary);
        // Each text is stored behind its length, since the texts may contain line breaks
        // themselves: "[1]" becomes a line with 3 and then the three bytes.
        for (const auto& t : accepted) out << t.size() << "\n" << t;
    }
    // Walks the records by their lengths and prints how many json.loads refuses. The script is
    // passed to the shell in double quotes, so it uses only single quotes inside.
    const std::string script =
        "import json,sys\n"
        "d=open(sys.argv[1],'rb').read();i=0;bad=0\n"
        "while i<len(d):\n"
        "  j=d.index(b'\\n',i);n=int(d[i:j]);t=d[j+1:j+1+n];i=j+1+n\n"
        "  try: json.loads(t)\n"
        "  except Exception: bad+=1\n"
        "print(bad)\n";
    // The whole output is compared, so a script that crashed and printed nothing fails as well.
    const std::string verdict = runCommand(python() + " -c \"" + script + "\" " + path);
    EXPECT_EQ(verdict, "0\n") << accepted.size() << " accepted texts";
}

TEST(JSONRead, InvalidUtf8IsRefused) {
    const char* bad[] = {
        "\x80",              // lone continuation byte
        "\xC0\xAF",          // overlong "/"
        "\xE0\x80\xAF",      // overlong, three bytes
        "\xED\xA0\x80",      // encoded surrogate U+D800
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xF8\x88\x80\x80\x80",
        "\xE2\x82",  // truncated
        "\xFF",
    };
    for (const char* b : bad) {
        SCOPED_TRACE(testing::PrintToString(std::string(b)));
        auto r = read(std::string("[\"ok ") + b + " x\"]");
        EXPECT_TRUE(r.value.isNil());
        ASSERT_TRUE(r.error);
        // The text before the bad bytes is five characters long, so the sequence starts in column
        // 6. That holds for each row: the error points at the first byte of the sequence, even
        // where a later byte makes it wrong.
        EXPECT_NE(describe(r.error).find("column 6: invalid UTF-8 in string"), std::string::npos) << describe(r.error);
    }
    // The largest and smallest multi-byte forms are fine.
    EXPECT_TRUE(read("[\"\xC2\x80 \xF4\x8F\xBF\xBF \xEF\xBF\xBF\"]").value);
}

TEST(JSONRead, DepthBound) {
    // Builds depth arrays inside one another: 2 gives "[[]]".
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(read(nested(512)).value);
    auto r = read(nested(513));
    ASSERT_TRUE(r.error);
    EXPECT_EQ(describe(r.error),
              "Invalid JSON at line 1, column 513: too many nested arrays or dictionaries (the limit is 512).");

    // Arrays and objects count alike, and an empty container is a level too. Here the array, the
    // object and the inner array make 3; the next line adds a fourth and is refused.
    EXPECT_TRUE(read("[{\"a\":[]}]", {.maxDepth = 3}).value);
    EXPECT_TRUE(read("[{\"a\":[[]]}]", {.maxDepth = 3}).error);
    EXPECT_TRUE(read("[]", {.maxDepth = 1}).value);
    EXPECT_TRUE(read("[[]]", {.maxDepth = 1}).error);
    // 0 is raised to 1, anything above the ceiling lowered to it.
    EXPECT_TRUE(read("[]", {.maxDepth = 0}).value);
    // A request far above the ceiling must behave as the ceiling itself: a text exactly that deep
    // reads, and one level more is refused on the next line.
    EXPECT_TRUE(read(nested(json::kMaxDepthLimit), {.maxDepth = 1000000}).value);
    EXPECT_TRUE(read(nested(json::kMaxDepthLimit + 1), {.maxDepth = 1000000}).error);
}

TEST(JSONRead, FragmentsOnlyWhenAllowed) {
    const json::ParseOptions fragments{.fragmentsAllowed = true};
    struct Case {
        const char* text;
        Value value;
    };
    const Case cases[] = {
        {"3", Value(3)},         {" \"s\" ", Value("s")},    {"true", Value(true)},
        {"null", Value::null()}, {"-1.5e3", Value(-1500.0)}, {"18446744073709551616", Value(18446744073709551616.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The same text without the option must fail, which shows that the option is what lets it
        // through.
        EXPECT_TRUE(read(c.text).error);
        auto r = read(c.text, fragments);
        ASSERT_TRUE(r.value) << describe(r.error);
        EXPECT_EQ(r.value, c.value);
    }
    // The option allows a single value of any kind, not several values and not an empty text.
    EXPECT_TRUE(read("3 4", fragments).error);
    EXPECT_TRUE(read("", fragments).error);
}

TEST(JSONRead, BytesAndByteOrderMark) {
    const std::string text = "\xEF\xBB\xBF{\"k\": [1, \"v\"]}";
    const Bytes bytes(text.begin(), text.end());
    ErrorPtr error;
    // Reads through the overload for raw bytes. The byte order mark is skipped and leaves no trace
    // in the value.
    Value v = json::parse(bytes, {}, &error);
    ASSERT_TRUE(v) << describe(error);
    EXPECT_EQ(v["k"], Value({Value(1), Value("v")}));
    EXPECT_FALSE(error);
    // The error slot may be left out.
    EXPECT_TRUE(json::parse(std::string_view("[")).isNil());
}

TEST(JSONRead, LargeTextReadsWhole) {
    // Larger than the per-thread cached parser takes, so it takes the private path.
    std::string text = "[";
    // Each item takes up to 14 bytes with its comma and quotes, so the text comes to about two
    // million bytes.
    for (int i = 0; i < 150000; ++i) text += (i ? ",\"item " : "\"item ") + std::to_string(i) + "\"";
    text += "]";
    // Guards the purpose of the test: if the loop were shortened, the text could drop under one
    // mebibyte and no longer take the path for large texts.
    ASSERT_GT(text.size(), 1u << 20);
    auto r = read(text);
    ASSERT_TRUE(r.value) << describe(r.error);
    EXPECT_EQ(r.value.count(), 150000u);
    EXPECT_EQ(r.value[149999], Value("item 149999"));
    // A small text right after the large one must still read as usual.
    EXPECT_TRUE(read("[1]").value);
}

TEST(JSONRead, ThreadsReadAtOnce) {
    // Each thread keeps its own parser; texts of both sizes go through at once.
    const std::string small = readFile(kFixtures + "/nested.json");
    const std::string large = readFile(kFixtures + "/random_floats.json");
    // Both expected values are built before the threads start and only read afterwards, so the
    // threads can share them without a lock.
    const Value smallWant = read(small).value, largeWant = read(large).value;
    ASSERT_TRUE(smallWant && largeWant);
    std::vector<std::thread> threads;
    // Atomic because the four threads count into it; the total is checked once, after they have
    // joined.
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // A thread alternates between the two texts, and neighbouring threads start on
                // different ones. In round 0, threads 0 and 2 take the large text while 1 and 3
                // take the small one.
                const bool big = (i + t) % 2 == 0;
                if (json::parse(big ? large : small) != (big ? largeWant : smallWant)) ++mismatches;
                // Two writes of the same shared value must agree while other threads write it too.
                if (json::write(big ? largeWant : smallWant) != json::write(big ? largeWant : smallWant)) ++mismatches;
            }
        });
    }
    // The threads use locals of this test by reference, so they have to end before it returns.
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// ---- writing ----

TEST(JSONWrite, EscapingAsThePlatform) {
    struct Case {
        std::string in, out;
    };
    // The slash is escaped although JSON does not require it. DEL and characters beyond ASCII go
    // out unchanged. Control characters without a short form become four-digit escapes in lower
    // case.
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"a/b", "\"a\\/b\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
        {"\x7f", "\"\x7f\""},
        {"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // Each text is written as an array element and as a dictionary key, which must be escaped
        // alike.
        EXPECT_EQ(writeOrDie(Value({Value(c.in)})), "[" + c.out + "]");
        Dictionary d;
        d.set(c.in, Value(1));
        EXPECT_EQ(writeOrDie(Value(d)), "{" + c.out + ":1}");
    }
}

// Plain texts are checked and copied in whole blocks: every length around
// the block sizes, with one byte to escape at every place (or none), comes
// out as the escaping rules say, as a string and as a key.
TEST(JSONWrite, EscapesAtEveryPlaceOfTextsOfEveryLength) {
    // Pairs of input and expected output. The last one is a two-byte character that must pass
    // unchanged, so bytes above 0x7F are met at each kind of place without being escaped.
    const std::pair<std::string, std::string> specials[] = {
        {"/", "\\/"}, {"\"", "\\\""}, {"\n", "\\n"}, {"\x01", "\\u0001"}, {"\xC3\xA9", "\xC3\xA9"}};
    for (std::size_t length = 0; length <= 40; ++length) {
        // The last round has at equal to length, which no index reaches, so that text is plain
        // letters only.
        for (std::size_t at = 0; at <= length; ++at) {
            // The sum rotates through the five specials, so a given place meets different ones as
            // the length grows. For length 2 and place 0 the index is 2, the newline: the input is
            // a newline and "b", and the output has a backslash and "n" in front of "b".
            const auto& [special, escaped] = specials[(length + at) % std::size(specials)];
            std::string in, out = "\"";
            for (std::size_t i = 0; i < length; ++i) {
                const char c = static_cast<char>('a' + i % 26);
                in += i == at ? special : std::string(1, c);
                out += i == at ? escaped : std::string(1, c);
            }
            out += '"';
            SCOPED_TRACE(in);
            EXPECT_EQ(writeOrDie(Value({Value(in)})), "[" + out + "]");
            Dictionary d;
            d.set(in, Value(1));
            EXPECT_EQ(writeOrDie(Value(d)), "{" + out + ":1}");
        }
    }
}

TEST(JSONWrite, NumberForms) {
    struct Case {
        Value in;
        const char* out;
    };
    // Doubles use the fewest digits that read back to the same number, and whole ones get no ".0".
    // Exponents appear from 1e16 upwards and below 0.0001, with a sign and at least two digits:
    // 1e15 is written out in full, 1e16 is "1e+16", and 0.00001 is "1e-05". Integers are written
    // in full whatever their size.
    const Case cases[] = {
        {Value(0), "0"},
        {Value::integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {Value::unsignedInteger(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {Value(0.1), "0.1"},
        {Value(-2.5), "-2.5"},
        {Value(100.0), "100"},
        {Value(0.0), "0"},
        {Value(-0.0), "-0"},
        {Value(1e15), "1000000000000000"},
        {Value(1e16), "1e+16"},
        {Value(1e20), "1e+20"},
        {Value(1.5e300), "1.5e+300"},
        {Value(123456789012345680000.0), "1.2345678901234568e+20"},
        {Value(0.0001), "0.0001"},
        {Value(0.00001), "1e-05"},
        {Value(5e-324), "5e-324"},
        {Value(1.7976931348623157e308), "1.7976931348623157e+308"},
        {Value(0.30000000000000004), "0.30000000000000004"},
        {Value(true), "true"},
        {Value(false), "false"},
        {Value::null(), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(writeOrDie(Value({c.in})), std::string("[") + c.out + "]");
    }
}

TEST(JSONWrite, DoublesReadBackBitForBit) {
    std::mt19937_64 random(12345);
    std::uniform_int_distribution<int> exponents(-320, 308);
    Array values;
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t bits = random();
        double d;
        // Copies the random bits into a double, so all exponents turn up, very small numbers
        // included.
        std::memcpy(&d, &bits, sizeof d);
        // Infinities and NaN have no JSON form and would make the whole write fail.
        if (!std::isfinite(d)) continue;
        values.push_back(Value(d));
        // Random bit patterns are mostly huge or tiny, so this adds numbers of middling size. The
        // shift leaves 53 bits, which a double holds exactly, and the divided exponent scales them
        // by powers of two from -80 to 77.
        values.push_back(Value(std::ldexp(static_cast<double>(random() >> 11), exponents(random) / 4)));
    }
    const std::string text = writeOrDie(Value(values));
    auto back = read(text);
    ASSERT_TRUE(back.value) << describe(back.error);
    const Array& got = back.value.arrayRef();
    // The sizes are compared first because the loop below indexes both arrays.
    ASSERT_EQ(got.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A whole double is written without a point and may come back as an integer type, so both
        // sides are taken as doubles before their bytes are compared.
        const double want = *values[i].asNumber(), have = *got[i].asNumber();
        ASSERT_EQ(std::memcmp(&want, &have, sizeof want), 0) << want << " came back as " << have;
    }
}

// Strings of plain runs of every length around the eight-byte scan, with escapes and
// multi-byte characters at every offset, and doubles over the whole range: each
// written as Python writes it (Python leaves '/' as it is and gives integral doubles
// a ".0"; both are mended on its side, and it reads integral numbers as doubles).
TEST(JSONWrite, StringsAndDoublesAsPythonWritesThem) {
    if (!havePython()) CS_SKIP_MISSING("python3 is not on PATH");
    std::mt19937_64 random(2028);
    // The NUL is built with a count because a plain literal would give an empty string.
    const std::vector<std::string> pieces = {
        "\"",          "\\",   "/", "\b",   "\f", "\n",       "\r",           "\t",           std::string(1, '\0'),
        "\x01",        "\x1f", " ", "\x7f", "~",  "\xC3\xA9", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xF0\x9F\x98\x80",
        "\xEF\xBF\xBF"};
    Array strings;
    for (int n = 0; n < 600; ++n) {
        std::string s;
        const int parts = static_cast<int>(random() % 5);
        // One to five rounds, each with up to 19 copies of one letter and, three times in four, a
        // special piece after them. This shifts the specials to varying offsets within the scanned
        // blocks.
        for (int k = 0; k <= parts; ++k) {
            s.append(random() % 20, static_cast<char>('a' + random() % 26));
            if (random() % 4) s += pieces[random() % pieces.size()];
        }
        strings.push_back(Value(s));
    }
    Array doubles;
    // Hand-picked values around the changes of notation (1e15 and 1e16, 1e-4 and 1e-5), both
    // zeros, the smallest and largest magnitudes, and 9007199254740993, which no double holds and
    // which is rounded when compiled.
    for (double d : {0.0, -0.0, 1e15, 1e16, -1e16, 9007199254740993.0, 1e-4, 1e-5, 123456.5, -0.000123, 5e-324,
                     2.2250738585072014e-308, 1.7976931348623157e308, 0.1, 1.0 / 3, 100.0, 1e21, 1e22})
        doubles.push_back(Value(d));
    std::uniform_int_distribution<int> exponents(-1100, 1023);
    for (int n = 0; n < 3000; ++n) {
        std::uint64_t bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (std::isfinite(d)) doubles.push_back(Value(d));
        // Divided by 16, the exponents run from -68 to 63, which gives numbers of everyday size
        // beside the raw bit patterns.
        doubles.push_back(Value(std::ldexp(static_cast<double>(random() >> 11), exponents(random) / 16)));
        // Eighths between -125000 and 124999.875: whole numbers and short fractions, which random
        // bits would hardly ever produce.
        doubles.push_back(Value(static_cast<double>(static_cast<std::int64_t>(random() % 2000000) - 1000000) / 8));
    }
    const Value input({Value(strings), Value(doubles)});
    const std::string ours = writeOrDie(input);

    // Python reads our text back and writes it its own way.
    cstest::TempDir folder;
    const std::string path = folder / "ours.json";
    // The stream is a temporary, so the file is closed by the end of this statement and complete
    // when Python opens it.
    ASSERT_TRUE(std::ofstream(path, std::ios::binary) << ours);
    // With parse_int=float a written 100 is read as 100.0; json.dumps prints "100.0" and the ".0"
    // is cut off, giving "100" again. Slashes get their backslash by a replacement over the
    // finished string array, and the brackets and commas around the doubles are put together by
    // hand to match the compact form.
    const std::string script =
        "import json,sys\n"
        "s,d=json.load(open(sys.argv[1],encoding='utf-8'),parse_int=float)\n"
        "f=lambda x:(lambda t:t[:-2] if t.endswith('.0') else t)(json.dumps(x))\n"
        "sys.stdout.write('['+json.dumps(s,ensure_ascii=False,separators=(',',':')).replace('/','\\\\/')"
        "+',['+','.join(map(f,d))+']]')\n";
    // Saved to a file instead of passed with -c, because the shell would alter the backslashes
    // inside double quotes.
    const std::string scriptPath = folder / "rewrite.py";
    ASSERT_TRUE(std::ofstream(scriptPath) << script);
    // Compares the full text, so a single digit or escape that differs from Python's fails the
    // test.
    EXPECT_EQ(ours, runCommand(python() + " " + scriptPath + " " + path));
    // And the values come back as they went.
    auto back = read(ours);
    ASSERT_TRUE(back.value) << describe(back.error);
    EXPECT_TRUE(back.value == input);
}

TEST(JSONWrite, PrettyFormAsThePlatform) {
    auto v = read(R"({"b": [1, {"c": null, "d": []}, {}], "a": "x", "e": {}})").value;
    ASSERT_TRUE(v);
    // The colon has a space on both sides, each level indents by two spaces, and an empty array or
    // object spans three lines with an empty one in the middle. Keys stay in the order they were
    // read.
    EXPECT_EQ(writeOrDie(v, {.prettyPrinted = true}),
              "{\n"
              "  \"b\" : [\n"
              "    1,\n"
              "    {\n"
              "      \"c\" : null,\n"
              "      \"d\" : [\n"
              "\n"
              "      ]\n"
              "    },\n"
              "    {\n"
              "\n"
              "    }\n"
              "  ],\n"
              "  \"a\" : \"x\",\n"
              "  \"e\" : {\n"
              "\n"
              "  }\n"
              "}");
    // The options combine: sorting brings "a" to the front, and the first 15 characters are the
    // brace line and that whole entry.
    EXPECT_EQ(writeOrDie(v, {.prettyPrinted = true, .sortedKeys = true}).substr(0, 15), "{\n  \"a\" : \"x\",\n");
    EXPECT_EQ(writeOrDie(Value(Array{}), {.prettyPrinted = true}), "[\n\n]");
    EXPECT_EQ(writeOrDie(Value(Array{}), {}), "[]");
    EXPECT_EQ(writeOrDie(Value(Dictionary{}), {}), "{}");
    // The compact form of the same value has no white space, keeps the order of the keys and
    // closes empty containers at once.
    EXPECT_EQ(writeOrDie(v), R"({"b":[1,{"c":null,"d":[]},{}],"a":"x","e":{}})");
}

namespace {
// An object with nothing to offer but its class name, which the write error below must quote.
class Card : public Object {
public:
    std::string className() const override { return "Card"; }
};
}  // namespace

TEST(JSONWrite, InvalidValuesFail) {
    struct Case {
        const char* name;
        Value value;
        const char* message;
    };
    // Faults inside a container and faults at the top level have different messages; a string, a
    // number or null is refused only for being at the top. For an object the message gives its
    // className(), and for the nested date it names the type found deep inside, not the dictionary
    // around it.
    const Case cases[] = {
        {"nan", Value({Value(std::nan(""))}), "Invalid number value (NaN) in JSON write"},
        {"inf", Value({Value(-HUGE_VAL)}), "Invalid number value (infinite) in JSON write"},
        {"data", Value({Value(Bytes{1, 2})}), "Invalid type in JSON write (data)"},
        {"date", Value({Value(Date{0})}), "Invalid type in JSON write (date)"},
        {"url", Value({Value::url("https://x")}), "Invalid type in JSON write (url)"},
        {"object", Value({Value(std::make_shared<Card>())}), "Invalid type in JSON write (Card)"},
        {"nil", Value({Value()}), "Invalid type in JSON write (nil)"},
        {"nested", Value(Dictionary{{"a", Value({Value(1), Value(Date{1})})}}), "Invalid type in JSON write (date)"},
        {"bad string", Value({Value(std::string("a\xC3("))}), "Invalid string in JSON write (not valid UTF-8)"},
        {"bad key", Value(Dictionary{{std::string("\xFF"), Value(1)}}),
         "Invalid dictionary key in JSON write (not valid UTF-8)"},
        {"top string", Value("s"), "Invalid top-level type in JSON write (string)"},
        {"top number", Value(1), "Invalid top-level type in JSON write (number)"},
        {"top null", Value::null(), "Invalid top-level type in JSON write (null)"},
        {"top nil", Value(), "Invalid top-level type in JSON write (nil)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorPtr error;
        EXPECT_FALSE(json::write(c.value, {}, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
        EXPECT_EQ(error->code(), 3851);
        EXPECT_EQ(error->localizedDescription(), c.message);
        // The check without writing must reach the same verdict as the write.
        EXPECT_FALSE(json::isValidJSONObject(c.value));
        // Filled beforehand to show that a failed writeInto empties the target, leaving neither
        // the old text nor a partial new one.
        std::string text = "{}";
        EXPECT_FALSE(json::writeInto(text, c.value));
        EXPECT_TRUE(text.empty());
        // With an offset, only what follows it is dropped on failure: the header stays and the old
        // "{}" goes.
        Bytes framed = {'H', 'E', 'A', 'D', '{', '}'};
        EXPECT_FALSE(json::writeInto(framed, 4, c.value));
        EXPECT_EQ(framed, (Bytes{'H', 'E', 'A', 'D'}));
    }
}

TEST(JSONWrite, FragmentsAndValidity) {
    const json::WriteOptions fragments{.fragmentsAllowed = true};
    EXPECT_EQ(writeOrDie(Value("a/b"), fragments), "\"a\\/b\"");
    EXPECT_EQ(writeOrDie(Value(2.5), fragments), "2.5");
    EXPECT_EQ(writeOrDie(Value::null(), fragments), "null");
    // Nil stays invalid even where fragments are allowed. It means no value at all, while
    // Value::null() is written as null.
    EXPECT_FALSE(json::write(Value(), fragments));
    EXPECT_FALSE(json::write(Value(std::nan("")), fragments));

    EXPECT_TRUE(json::isValidJSONObject(Value(Array{})));
    EXPECT_TRUE(json::isValidJSONObject(Value(Dictionary{{"a", Value({Value::null(), Value(true), Value(1.5)})}})));
    // A bare string is not valid here: the check takes no options and follows the rule without
    // fragments.
    EXPECT_FALSE(json::isValidJSONObject(Value("text")));
}

TEST(JSONWrite, NestingLimit) {
    Value v = Value(Array{});
    // Starts with one empty array and wraps it kMaxDepthLimit - 1 times, so v ends up nested
    // exactly as deep as the limit.
    for (std::size_t i = 1; i < json::kMaxDepthLimit; ++i) v = Value(Array{v});
    auto text = json::write(v);
    ASSERT_TRUE(text);
    // Each level adds one opening and one closing bracket and nothing else, hence twice the depth.
    EXPECT_EQ(text->size(), 2 * json::kMaxDepthLimit);
    ErrorPtr error;
    // One more array around v goes past the limit, and the write fails with the same code as an
    // invalid value.
    EXPECT_FALSE(json::write(Value(Array{v}), {}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 3851);
}

// ---- reading in place ----

TEST(JSONReadInPlace, ElementsShowKindsTextAndMembers) {
    // One member of each kind, and "s" twice, at the start and at the end, to show how repeated
    // keys are seen in place.
    const std::string text = R"({"s":"caf\u00e9","i":-3,"u":18446744073709551615,"d":2.5,"b":true,"n":null,)"
                             R"("a":[1,"x",{}],"o":{"k":1},"s":"second"})";
    // The expectations sit inside the callback. If it were not run they would pass unnoticed, so
    // the flag is checked afterwards.
    bool called = false;
    ASSERT_TRUE(json::read(text, {}, nullptr, [&](const json::Element& root) {
        called = true;
        EXPECT_EQ(root.kind(), json::Element::Kind::Object);
        // Counts members as written, so the repeated "s" counts twice; the value built from the
        // same text would have eight keys.
        EXPECT_EQ(root.count(), 9u);
        std::vector<std::string> keys;
        std::vector<json::Element::Kind> kinds;
        root.forEachMember([&](std::string_view key, const json::Element& e) {
            keys.emplace_back(key);
            kinds.push_back(e.kind());
            return true;
        });
        using K = json::Element::Kind;
        EXPECT_EQ(keys, (std::vector<std::string>{"s", "i", "u", "d", "b", "n", "a", "o", "s"}));
        EXPECT_EQ(kinds, (std::vector<K>{K::String, K::Int, K::UInt, K::Double, K::Bool, K::Null, K::Array, K::Object,
                                         K::String}));
        // A key given twice: both are seen; the built value keeps the first position and the last value.
        EXPECT_EQ(root.toValue()["s"], Value("second"));
        EXPECT_EQ(root.toValue().dictionaryRef().keys().front(), "s");

        int seen = 0;
        root.forEachMember([&](std::string_view key, const json::Element& e) {
            ++seen;
            // Returning true goes on to the next member and returning false ends the walk. "a" is
            // the seventh member, so seen must be 7 and the last two are not visited.
            if (key != "a") return true;
            EXPECT_EQ(e.count(), 3u);
            std::vector<Value> elements;
            e.forEachElement([&](const json::Element& x) {
                elements.push_back(x.toValue());
                // After the first element the size is 1 and the walk goes on; after the second it
                // is 2 and the walk stops, so the empty object is not collected.
                return elements.size() < 2;  // stops early
            });
            EXPECT_EQ(elements, (std::vector<Value>{Value(1), Value("x")}));
            return false;
        });
        EXPECT_EQ(seen, 7);
        root.forEachMember([&](std::string_view key, const json::Element& e) {
            if (key == "s") {
                EXPECT_EQ(e.string(), "caf\xC3\xA9");
            } else if (key == "i") {
                EXPECT_EQ(e.string(), "");  // not a string
            } else if (key == "n") {
                EXPECT_EQ(e.toValue(), Value::null());
            }
            // Ends the walk at "n", before the second "s", whose text is "second" and would fail
            // the comparison made for the first.
            return key != "n";
        });
    }));
    EXPECT_TRUE(called);
}

TEST(JSONReadInPlace, ReadersMayReadOtherTextsMeanwhile) {
    ASSERT_TRUE(json::read(R"({"outer":["a","b"]})", {}, nullptr, [](const json::Element& outer) {
        // A text parsed and one read in place inside the reader leave the outer document alone.
        EXPECT_EQ(json::parse(R"(["inner"])"), Value(Array{Value("inner")}));
        ASSERT_TRUE(json::read(R"({"x":[1,2,3]})", {}, nullptr,
                               [](const json::Element& inner) { EXPECT_EQ(inner.toValue()["x"].count(), 3u); }));
        // Checked after both inner reads, since the outer element has to remain usable once other
        // texts have been read inside its callback.
        EXPECT_EQ(outer.toValue(), json::parse(R"({"outer":["a","b"]})"));
    }));
    // A refused text never reaches the reader.
    ErrorPtr error;
    bool called = false;
    // The text breaks off after its first element. The reader must not be called with the part
    // that was fine; only the error tells what happened.
    EXPECT_FALSE(json::read("[1,", {}, &error, [&](const json::Element&) { called = true; }));
    EXPECT_FALSE(called);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), json::kReadErrorCode);
}

TEST(JSONReadInPlace, DepthBoundAtItsEdge) {
    // Containers nested exactly as deep as the bound (empty or not innermost),
    // and one deeper: both readers agree with the bound (checked in read()).
    const auto nest = [](std::size_t depth, const char* inner) {
        std::string s;
        // Even levels are arrays and odd ones objects, and the second loop closes them in reverse.
        // Depth 3 around "1" gives [{"k":[1]}].
        for (std::size_t i = 0; i < depth; ++i) s += i % 2 ? "{\"k\":" : "[";
        s += inner;
        for (std::size_t i = depth; i-- > 0;) s += i % 2 ? "}" : "]";
        return s;
    };
    for (std::size_t bound : {1u, 2u, 3u, 7u, 512u}) {
        SCOPED_TRACE(bound);
        // A number is not a level of its own, so it fits inside as many containers as the bound
        // allows.
        EXPECT_TRUE(read(nest(bound, "1"), {.maxDepth = bound}).value);
        // An empty container inside bound - 1 others reaches the bound exactly. With a bound of 1
        // the text is just "[]".
        EXPECT_TRUE(read(nest(bound - 1, "[]"), {.maxDepth = bound}).value);
        EXPECT_TRUE(read(nest(bound - 1, "{}"), {.maxDepth = bound}).value);
        // The same empty array one level further in is refused: being empty does not exempt it
        // from the bound.
        EXPECT_TRUE(read(nest(bound, "[]"), {.maxDepth = bound}).error);
        EXPECT_TRUE(read(nest(bound, "[1]"), {.maxDepth = bound}).error);
        // An integer too large for 64 bits, at the deepest place allowed, must read like any other
        // number there.
        EXPECT_TRUE(read(nest(bound, "123456789012345678901234567890"), {.maxDepth = bound}).value);
    }
}

}  // namespace json_test
