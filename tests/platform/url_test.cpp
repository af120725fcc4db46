// URL parsing and reference resolution: resolution against Python's
// urllib.parse.urljoin on a table of bases and references (RFC 3986's own
// examples and end-point shapes), the few cases where Python departs from
// the RFC against the RFC's answers, and parsing against urlsplit.
#include "platform/core/URL.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/core/JSON.h"
#include "support/TempDir.h"

namespace url_test {

using namespace platform;

namespace {

// Runs a script under the system's Python 3 to get a second opinion on the same input. The input
// travels as a JSON file whose path is the script's sys.argv[1], and whatever the script prints
// must be one JSON document, since stderr aside the whole output is parsed. A failed run is only
// an EXPECT here, so control still returns to the caller, which has to check the result's size
// before indexing it.
Value python(const std::string& script, const Value& input) {
    cstest::TempDir dir;
    { std::ofstream(dir / "in.json") << json::write(input).value(); }
    { std::ofstream(dir / "check.py") << script; }
    // Each stream above is a temporary that closes at the end of its statement, so both files are
    // complete on disk before the interpreter opens them.
    int status = -1;
    std::string out = cstest::runCommand(
        "/usr/bin/python3 " + (dir / "check.py").string() + " " + (dir / "in.json").string(), &status);
    EXPECT_EQ(status, 0) << out;
    ErrorPtr error;
    Value v = json::parse(out, {}, &error);
    EXPECT_FALSE(v.isNil()) << out;
    return v;
}

const char* const kRFCBase = "http://a/b/c/d;p?q";

// References of RFC 3986 §5.4.1 and §5.4.2 (except "http:g", below).
const char* const kRFCReferences[] = {
    "g:h",       "g",          "./g",     "g/",         "/g",
    "//g",       "?y",         "g?y",     "#s",         "g#s",
    "g?y#s",     ";x",         "g;x",     "g;x?y#s",    "",
    ".",         "./",         "..",      "../",        "../g",
    "../..",     "../../",     "../../g", "../../../g", "../../../../g",
    "/./g",      "/../g",      "g.",      ".g",         "g..",
    "..g",       "./../g",     "./g/.",   "g/./h",      "g/../h",
    "g;x=1/./y", "g;x=1/../y", "g?y/./x", "g?y/../x",   "g#s/./x",
    "g#s/../x",
};

// End points resolved against service base URLs.
const std::pair<const char*, const char*> kEndpointCases[] = {
    {"https://api.example.com/v1/", "cards/3/list"},
    {"https://api.example.com/v1/", "/cards"},
    {"https://api.example.com/v1", "cards"},
    {"https://api.example.com:8443/a/b/", "../c?x=1&y=%20#f"},
    {"https://api.example.com", "cards"},
    {"https://api.example.com", "../cards"},
    {"https://u:p@api.example.com/a/b", "c"},
    {"https://[::1]:8080/a/b", "../c"},
    {"https://h/a%20b/c", "d%2Fe"},
    {"https://h/a/b?q#f", "#g"},
    {"https://h/a/b?q", "?r"},
    {"https://h/a/b", "HTTPS://Other.example/Y"},
    {"https://h/a/b", "//other.example:99/z"},
    {"https://h/a/b", "mailto:someone@example.com"},
    {"file:///a/b", "c"},
    {"https://h/a/b/", ".."},
    {"https://h/a/b/", "./"},
};

}  // namespace

// All pairs go to Python in one run, each as a two-element array of base and reference. The
// answers come back in the same order, so index i means the same case on both sides.
TEST(URLResolutionTest, MatchesPythonUrljoin) {
    Array pairs;
    for (const char* r : kRFCReferences) pairs.push_back(Value(Array{Value(kRFCBase), Value(r)}));
    for (const auto& [b, r] : kEndpointCases) pairs.push_back(Value(Array{Value(b), Value(r)}));
    Value expected = python(R"PY(
import json, sys
from urllib.parse import urljoin
print(json.dumps([urljoin(b, r) for b, r in json.load(open(sys.argv[1]))]))
)PY",
                            Value(pairs));
    // Stops the test if Python gave no list or a shorter one, because the loop indexes expected by
    // the positions in pairs.
    ASSERT_EQ(expected.count(), pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const std::string& base = pairs[i][0].stringRef();
        const std::string& ref = pairs[i][1].stringRef();
        EXPECT_EQ(resolveURL(base, ref), expected[i].stringRef()) << "base " << base << " reference \"" << ref << "\"";
    }
}

// Where urljoin departs from RFC 3986, the RFC's own answers.
TEST(URLResolutionTest, FollowsTheRFCWherePythonDeparts) {
    struct Case {
        const char* base;
        const char* reference;
        const char* expected;
    } cases[] = {
        {kRFCBase, "http:g", "http:g"},                // strict parsers (§5.4.2)
        {"https://h/a/b?q#f", "", "https://h/a/b?q"},  // the base's fragment is not inherited (§5.2.2)
        {"https://h/a/b", "?", "https://h/a/b?"},      // an empty query is a query
        {"https://h/a/b", "#", "https://h/a/b#"},
        {"https://h/a/b", ".//g", "https://h/a//g"},  // empty segments are kept
        {"https://h/a//b/c", "../../g", "https://h/a/g"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolveURL(c.base, c.reference), c.expected) << c.base << " + " << c.reference;

    // A base that is not absolute, or text that is not a URL, resolves nothing.
    EXPECT_EQ(resolveURL("/relative/base", "g"), std::nullopt);
    // Here the reference is at fault and the base is good; the next line swaps them, so both
    // arguments have to be checked.
    EXPECT_EQ(resolveURL("https://h/a", "a b"), std::nullopt);
    EXPECT_EQ(resolveURL("https://h/a b", "g"), std::nullopt);
}

TEST(URLParseTest, RefusesWhatAURLMayNotHold) {
    // Escapes need two hex digits, a port is decimal and at most 65535, and square brackets belong
    // only around an IP literal host. "a_b:c" fails both ways: an underscore can't be in a scheme,
    // and a relative path can't have a colon in its first segment.
    const char* refused[] = {
        "https://h/a b",    "https://h/\u00e9", "https://h/<x>", "https://h/\"",    "https://h/%zz",
        "https://h/%4",     "https://h:99999/", "https://h:8x/", "https://[::1/",   "a_b:c",
        "https://h/p?q=\\", "https://h/p#a#b",  "https://h/{x}", "https://h/p?[x]", "tel:1 2"};
    for (const char* text : refused) {
        EXPECT_EQ(parseURL(text), std::nullopt) << text;
        EXPECT_EQ(urlWithString(text), std::nullopt) << text;
    }
}

// Checks each part separately, including the difference between a part that is absent and one that
// is present but empty.
TEST(URLParseTest, PartsMatchPythonUrlsplit) {
    const char* accepted[] = {"https://User:pw@Host.example:8443/a/b;c?x=1&y=%20#frag/?",
                              "http://h",
                              "file:///x.png",
                              "FILE://logo",
                              "share://x?message=hi%20there",
                              "tel:9876543210",
                              "mailto:a@b.example",
                              "//h/p?q",
                              "/abs/path?q#f",
                              "rel/path",
                              "https://[2001:db8::1]:80/p",
                              "https://h/p?",
                              "https://h/p#",
                              "https://h:/p",
                              ""};
    Array input;
    for (const char* t : accepted) input.push_back(Value(t));
    // The host is cut out of netloc because urlsplit's hostname lowercases it and strips the
    // brackets of an IPv6 literal. The "?" test relies on an input with "?" in its fragment also
    // having a query, as the first one does.
    Value expected = python(R"PY(
import json, sys
from urllib.parse import urlsplit
out = []
for t in json.load(open(sys.argv[1])):
    s = urlsplit(t)
    host = None
    if s.netloc or t.startswith(s.scheme + "://") or t.startswith("//"):
        host = s.netloc.rpartition("@")[2]
        if host.startswith("["):
            host = host[: host.index("]") + 1]
        else:
            host = host.rpartition(":")[0] if ":" in host else host
    out.append({"scheme": s.scheme, "host": host, "port": s.port, "path": s.path,
                "query": s.query if "?" in t else None, "fragment": s.fragment if "#" in t else None,
                "user": s.username, "password": s.password})
print(json.dumps(out))
)PY",
                            Value(input));
    ASSERT_EQ(expected.count(), input.size());
    auto opt = [](const std::optional<std::string>& s) { return s ? Value(*s) : Value::null(); };
    for (std::size_t i = 0; i < input.size(); ++i) {
        const std::string& text = input[i].stringRef();
        auto parts = parseURL(text);
        ASSERT_TRUE(parts) << text;
        const Value& e = expected[i];
        // Scheme and path are plain strings with no absent state: "//h/p?q" has the scheme "" on
        // both sides.
        EXPECT_EQ(parts->scheme, e["scheme"].stringRef()) << text;
        EXPECT_EQ(opt(parts->host), e["host"]) << text;
        EXPECT_EQ(parts->port ? Value(*parts->port) : Value::null(), e["port"]) << text;
        EXPECT_EQ(parts->path, e["path"].stringRef()) << text;
        EXPECT_EQ(opt(parts->query), e["query"]) << text;
        EXPECT_EQ(opt(parts->fragment), e["fragment"]) << text;
        EXPECT_EQ(opt(parts->user), e["user"]) << text;
        EXPECT_EQ(opt(parts->password), e["password"]) << text;
    }
}

TEST(URLParseTest, RecomposesWhatItParsed) {
    for (const char* text :
         {"https://u:p@h:8443/a/b;c?x=1#f", "tel:1", "//h/p", "/p?q#f", "g", "file:///x", "https://h/p?#"})
        EXPECT_EQ(parseURL(text)->string(), text);
    // The "." vanishes and the two ".." remove c and then b.
    EXPECT_EQ(removeDotSegments("/a/b/c/./../../g"), "/a/g");
    EXPECT_EQ(removeDotSegments("mid/content=5/../6"), "mid/6");
}

// A long path of segments and ".." (as a server-sent end point could carry)
// resolves in one pass over the text.
TEST(URLParseTest, LongDotSegmentPaths) {
    // The path is 200000 segments followed by 100000 "..", about 1.1 million characters, so the
    // first 100000 segments survive. No time limit is asserted; rescanning the text for each ".."
    // would show as a very slow run.
    std::string path, kept;
    for (int i = 0; i < 200000; ++i) path += "/seg";
    for (int i = 0; i < 100000; ++i) kept += "/seg";
    for (int i = 0; i < 100000; ++i) path += "/..";
    // A final ".." leaves the slash after the segment it returns to. With "/x" appended below,
    // that slash is the one before x, so none is added to kept there.
    EXPECT_EQ(removeDotSegments(path), kept + "/");
    EXPECT_EQ(resolveURL("https://h/base", path + "/x"), "https://h" + kept + "/x");
}

}  // namespace url_test
