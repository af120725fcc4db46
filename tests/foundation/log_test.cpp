/*
 * Exercises the logger from the outside: what a log call writes to standard error, what the hooks
 * receive, how timestamps and function names come out, and what survives when a process ends. Most
 * tests point descriptor 2 at a file, log, then read the file back; a hook capture often runs
 * beside it so that both outputs can be compared. Lines leave through the log's own thread, so the
 * redirect flushes the log before each switch of the descriptor. The exit, abort and fork cases
 * need a process of their own: the program starts itself again with an environment variable set,
 * and a static initializer plays the scenario before main.
 */
#include "foundation/WDXLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace log_test {

using cstest::LogCapture;
using platform::Value;

namespace {

// Sends file descriptor 2 to a file (or a device) for the life of the object.
class StderrRedirect {
public:
    // Flushes the log and stdio first, because lines still pending from earlier code would
    // otherwise land in the new file. The old descriptor 2 is kept as a duplicate so restore() can
    // put it back.
    explicit StderrRedirect(const std::string& path) : path_(path) {
        wdx::detail::flushLog();
        std::fflush(stderr);
        saved_ = dup(2);
        // O_TRUNC makes the file start empty, so offsets and line counts in the tests refer to
        // this redirect alone.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrRedirect() { restore(); }
    // Runs its body once: saved_ becomes -1 afterwards, so the destructor does nothing when
    // contents() has already restored.
    void restore() {
        if (saved_ < 0) return;
        // The flush has to come before dup2: pending lines belong to the file, and after the
        // switch they would go to the old stderr.
        wdx::detail::flushLog();
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
        // A write that failed while redirected leaves the error flag set on the stream, which
        // would outlast the switch back.
        clearerr(stderr);
    }
    // Everything written so far (after restoring stderr).
    std::string contents() {
        // Ends the redirect as well as flushing, so lines logged after contents() no longer reach
        // the file.
        restore();
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string path_;
    // Holds the duplicate of the old descriptor 2; a negative value means there is nothing to put
    // back.
    int saved_ = -1;
};

// "dddd-dd-ddTdd:dd:dd.dddZ"
bool isTimestamp(std::string_view s) {
    // The shape is 24 characters long. That is why the tests take substr(0, 24) for the stamp and
    // find the space at index 24 and the rest of the line from index 25.
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (s.size() != shape.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both arms of the conditional yield true for a mismatch: a 'd' in the shape asks for a
        // digit, and other characters must be equal.
        if (shape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != shape[i]) return false;
    }
    return true;
}

// A final newline adds no empty element: "a\nb\n" gives two strings and an empty text gives none.
// Line counts therefore equal the number of lines written.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

// Hooks cleared for one test, whatever the environment set.
class NoHooks {
public:
    // exchange reads the old hook and clears it in one step, so there is no gap in which another
    // value could be lost between the two.
    NoHooks() : errorWarning_(WDXLogErrorWarningHook.exchange(nullptr)), logging_(WDXLoggingHook.exchange(nullptr)) {}
    // Puts back whatever was installed before, which also undoes hooks that the test set itself in
    // the meantime.
    ~NoHooks() {
        WDXLogErrorWarningHook = errorWarning_;
        WDXLoggingHook = logging_;
    }

private:
    WDXLogHookFunction errorWarning_;
    WDXLogHookFunction logging_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Function names, from the texts g++ 12 gives for __PRETTY_FUNCTION__.

struct FunctionNameCase {
    const char* pretty;
    const char* expected;
};

// The plain TEST cases below use the same suite name without this fixture. They don't clash,
// because the parameterized suite is registered with the prefix GccForms/.
class LogFunctionNameTest : public testing::TestWithParam<FunctionNameCase> {};

TEST_P(LogFunctionNameTest, TrimsPrettyFunction) {
    EXPECT_STREQ(wdx::detail::logFunctionName(GetParam().pretty), GetParam().expected) << GetParam().pretty;
}

// Each row pairs a full signature with the short name wanted. Return type, parameters, trailing
// qualifiers and template arguments go; scopes stay; each closure level turns into
// "_block_invoke". For "ns::Foo::c() const::<lambda()>" the "() const" is dropped and the lambda
// becomes the suffix, giving "ns::Foo::c_block_invoke". The operator rows matter because their
// '<', '(' and spaces belong to the name and must not be taken for template brackets, parameters
// or the end of a return type.
INSTANTIATE_TEST_SUITE_P(
    GccForms, LogFunctionNameTest,
    testing::Values(
        FunctionNameCase{"int main()", "main"}, FunctionNameCase{"void freeFn()", "freeFn"},
        FunctionNameCase{"void {anonymous}::anonFn()", "{anonymous}::anonFn"},
        FunctionNameCase{"ns::inner::Foo::Foo()", "ns::inner::Foo::Foo"},
        FunctionNameCase{"ns::inner::Foo::~Foo()", "ns::inner::Foo::~Foo"},
        FunctionNameCase{"int ns::inner::Foo::bar(int, const std::string&) const", "ns::inner::Foo::bar"},
        FunctionNameCase{"static void ns::inner::Foo::sb()", "ns::inner::Foo::sb"},
        FunctionNameCase{"virtual void ns::inner::Foo::v()", "ns::inner::Foo::v"},
        FunctionNameCase{"void ns::inner::Foo::ref() &", "ns::inner::Foo::ref"},
        FunctionNameCase{"void ns::C::r() &&", "ns::C::r"},
        FunctionNameCase{"void ns::inner::Foo::vol() volatile", "ns::inner::Foo::vol"},
        FunctionNameCase{"std::map<int, std::__cxx11::basic_string<char> > ns::mf()", "ns::mf"},
        FunctionNameCase{"decltype(auto) ns::df()", "ns::df"}, FunctionNameCase{"auto ns::af()", "ns::af"},
        FunctionNameCase{"int (* retfp(int))(int)", "retfp"},
        FunctionNameCase{"void withFp(void (*)(int), int (&)[3])", "withFp"},
        // operators
        FunctionNameCase{"bool ns::inner::Foo::operator==(const ns::inner::Foo&) const", "ns::inner::Foo::operator=="},
        FunctionNameCase{"ns::inner::Foo& ns::inner::Foo::operator=(const ns::inner::Foo&)",
                         "ns::inner::Foo::operator="},
        FunctionNameCase{"bool ns::inner::Foo::operator()(int)", "ns::inner::Foo::operator()"},
        FunctionNameCase{"int ns::inner::Foo::operator<(int)", "ns::inner::Foo::operator<"},
        FunctionNameCase{"int ns::inner::Foo::operator<<(int)", "ns::inner::Foo::operator<<"},
        FunctionNameCase{"int ns::inner::Foo::operator->*(int)", "ns::inner::Foo::operator->*"},
        FunctionNameCase{"static void* ns::inner::Foo::operator new(size_t)", "ns::inner::Foo::operator new"},
        FunctionNameCase{"static void* ns::C::operator new [](size_t)", "ns::C::operator new[]"},
        FunctionNameCase{"static void ns::C::operator delete [](void*)", "ns::C::operator delete[]"},
        FunctionNameCase{"ns::inner::Foo::operator bool() const", "ns::inner::Foo::operator bool"},
        FunctionNameCase{"ns::C::operator void*() const", "ns::C::operator void*"},
        FunctionNameCase{"Conv::operator std::vector<int>()", "Conv::operator std::vector<int>"},
        FunctionNameCase{"int ns::operator\"\"_k(long long unsigned int)", "ns::operator\"\"_k"},
        // templates: the same name for every instantiation
        FunctionNameCase{"T ns::inner::Foo::tm(T) [with T = std::__cxx11::basic_string<char>]", "ns::inner::Foo::tm"},
        FunctionNameCase{"void ns::inner::Tpl<T>::m(T) [with T = std::vector<int>]", "ns::inner::Tpl::m"},
        FunctionNameCase{"ns::Tpl<T>::~Tpl() [with T = int]", "ns::Tpl::~Tpl"},
        FunctionNameCase{"int tfree() [with int N = 3]", "tfree"},
        FunctionNameCase{"static void ns::Two<T, U>::s(V) [with V = char; T = std::map<int, int>; U = int]",
                         "ns::Two::s"},
        // members of local classes
        FunctionNameCase{"void main()::Local::m()", "main::Local::m"},
        FunctionNameCase{"void ns::C::q() const volatile::L::m()", "ns::C::q::L::m"},
        // closures
        FunctionNameCase{"main()::<lambda()>", "main_block_invoke"},
        FunctionNameCase{"main()::<lambda()>::<lambda()>", "main_block_invoke_block_invoke"},
        FunctionNameCase{"ns::inner::Foo::lam()::<lambda(int)>", "ns::inner::Foo::lam_block_invoke"},
        FunctionNameCase{"ns::Foo::c() const::<lambda()>", "ns::Foo::c_block_invoke"},
        FunctionNameCase{"ns::Foo::Foo()::<lambda()>", "ns::Foo::Foo_block_invoke"},
        FunctionNameCase{"ns::Foo::operator<(int)::<lambda()>", "ns::Foo::operator<_block_invoke"},
        FunctionNameCase{"ns::Foo::tm<double>(double)::<lambda(auto:11)> [with auto:11 = int]",
                         "ns::Foo::tm_block_invoke"},
        FunctionNameCase{"ns::inner::Tpl<int>::f()::<lambda()>", "ns::inner::Tpl::f_block_invoke"},
        FunctionNameCase{"ns::Two<std::map<int, int> >::s<char>(char)::<lambda()>", "ns::Two::s_block_invoke"},
        FunctionNameCase{"main()::<lambda(auto:12&& ...)> [with auto:12 = {int, const char (&)[2]}]",
                         "main_block_invoke"},
        FunctionNameCase{"void main()::<lambda()>::L::m()", "main_block_invoke::L::m"},
        FunctionNameCase{"ns::M::<lambda()>", "ns::M_block_invoke"}, FunctionNameCase{"<lambda()>", "_block_invoke"},
        // mutable closures
        FunctionNameCase{"ORVOSecureStore::setData(int, WriteCompletion)::<lambda()> mutable",
                         "ORVOSecureStore::setData_block_invoke"},
        FunctionNameCase{"ORVOSecureStore::setData(int, WriteCompletion)::<lambda()> mutable::<lambda(int)> mutable",
                         "ORVOSecureStore::setData_block_invoke_block_invoke"},
        FunctionNameCase{"ns::Foo::c() const::<lambda()> mutable::<lambda()>",
                         "ns::Foo::c_block_invoke_block_invoke"}));

// EXPECT_EQ on two const char* compares addresses, while EXPECT_STREQ compares text. Equal
// signatures must therefore lead to one shared result, not to two equal copies.
TEST(LogFunctionNameTest, SameTextGivesSamePointer) {
    const char* a = wdx::detail::logFunctionName("void ns::X::y(int)");
    const char* b = wdx::detail::logFunctionName("void ns::X::y(int)");
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a, "ns::X::y");
}

}  // namespace log_test

// The same forms, as the compiler produces them at real log sites.
namespace logsites {

// Every member here logs from its own body or closures, and the expected list in NamesAtRealSites
// follows the calls made on them. A new log site or call in that path needs a new entry there.
struct Widget {
    Widget() { WDXLogInfo("site"); }
    void method() const { WDXLogInfo("site"); }
    static void classMethod() { WDXLogInfo("site"); }
    bool operator<(const Widget&) const {
        WDXLogInfo("site");
        return false;
    }
    // Called with an int and with a std::string, so two instantiations must report one name.
    template <class T>
    void templated(T) {
        WDXLogInfo("site");
    }
    // Writes three lines per call: one from the outer closure, one from the closure nested in it,
    // then one from the mutable closure.
    void withClosure() {
        auto outer = [] {
            WDXLogInfo("site");
            [] { WDXLogInfo("site"); }();
        };
        outer();
        int count = 0;
        // Being mutable, this closure covers the signatures in which that word follows the lambda
        // and must not end up in the name.
        auto counting = [count]() mutable {
            ++count;
            WDXLogInfo("site");
        };
        counting();
    }
};

template <class T>
struct Box {
    void put(T) { WDXLogInfo("site"); }
};

void freeFunction() { WDXLogInfo("site"); }

// The log site sits inside the closure alone, so the name must lose the value of N and still gain
// the closure suffix.
template <int N>
void templateFunction() {
    [] { WDXLogInfo("site"); }();
}

}  // namespace logsites

namespace log_test {

// Compares names in call order, so the sequence of statements below is part of the test.
TEST(LogFunctionNameTest, NamesAtRealSites) {
    LogCapture capture;
    logsites::Widget w;
    w.method();
    logsites::Widget::classMethod();
    (void)(w < w);
    w.templated(1);
    w.templated(std::string("x"));
    w.withClosure();
    logsites::Box<int>().put(1);
    logsites::Box<std::vector<double>>().put({});
    logsites::freeFunction();
    logsites::templateFunction<1>();
    logsites::templateFunction<2>();

    std::vector<std::string> functions;
    // The captured lines carry no timestamp; parse splits them into level, function and message.
    // ASSERT stops at the first line that doesn't fit, before a half-filled result is used.
    for (const std::string& line : capture.lines()) {
        LogCapture::Parsed p;
        ASSERT_TRUE(LogCapture::parse(line, p)) << line;
        functions.push_back(p.function);
    }
    // Fourteen lines in all: one constructor line, as w is built once, two each for templated, put
    // and templateFunction because of their two instantiations, three for withClosure, and one for
    // each of the other four calls.
    const std::vector<std::string> expected = {
        "logsites::Widget::Widget",
        "logsites::Widget::method",
        "logsites::Widget::classMethod",
        "logsites::Widget::operator<",
        "logsites::Widget::templated",
        "logsites::Widget::templated",
        "logsites::Widget::withClosure_block_invoke",
        "logsites::Widget::withClosure_block_invoke_block_invoke",
        "logsites::Widget::withClosure_block_invoke",
        "logsites::Box::put",
        "logsites::Box::put",
        "logsites::freeFunction",
        "logsites::templateFunction_block_invoke",
        "logsites::templateFunction_block_invoke",
    };
    EXPECT_EQ(functions, expected);
}

// ---------------------------------------------------------------------------
// Lines on standard error.

TEST(WDXLogTest, SiteWritesTimestampBlankLineAndNewlineToStderr) {
    // Declared before the redirect and so destroyed after it: descriptor 2 is back in place before
    // the directory object goes away. The other tests keep this order too.
    cstest::TempDir dir;
    StderrRedirect redirect((dir / "stderr").string());
    const std::string before = WDXLogTimestamp(platform::Date::now());
    // Must stay directly above the log call, since the expected text contains that call's line
    // number.
    const int line = __LINE__ + 1;
    WDXLogError("value %@ and %d", Value("x"), 5);
    const std::string after = WDXLogTimestamp(platform::Date::now());
    const std::string out = redirect.contents();

    // Makes sure the stamp and the space after it are there, so the substr calls below can't start
    // past the end.
    ASSERT_GT(out.size(), 25u);
    ASSERT_EQ(out.back(), '\n');
    const std::string timestamp = out.substr(0, 24);
    EXPECT_TRUE(isTimestamp(timestamp)) << out;
    // Comparing stamps as text gives their order in time, because the fields have fixed widths and
    // run from year down to millisecond.
    EXPECT_LE(before, timestamp);
    EXPECT_GE(after, timestamp);
    // The function part is the class that the TEST macro generates, with its TestBody method.
    // Renaming the test changes this text.
    EXPECT_EQ(out.substr(24),
              " ERROR log_test::WDXLogTest_SiteWritesTimestampBlankLineAndNewlineToStderr_Test::TestBody #" +
                  std::to_string(line) + " value x and 5\n");
}

TEST(WDXLogTest, WriterFormatsItsArgumentsAndNeverCallsTheHooks) {
    cstest::TempDir dir;
    LogCapture capture;
    StderrRedirect redirect((dir / "stderr").string());
    WDXLog("%@ and %d", Value("a"), 3);
    // Without arguments the text is written as it stands, although "% p" could be read as a
    // conversion in a format.
    WDXLog("100% plain");
    const std::vector<std::string> lines = splitLines(redirect.contents());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(24), " a and 3");
    EXPECT_EQ(lines[1].substr(24), " 100% plain");
    // The capture was active during both calls, so an empty list shows that the hooks were left
    // out and not just missing.
    EXPECT_TRUE(capture.events().empty());
}

TEST(WDXLogTest, PercentSignsInArgumentsPassThroughUnchanged) {
    cstest::TempDir dir;
    LogCapture capture;
    StderrRedirect redirect((dir / "stderr").string());
    // The arguments look like formats themselves. Formatting the finished line a second time, for
    // instance on its way to stderr, would alter them or read arguments that don't exist.
    WDXLogWarn("got %@ and %s", Value("100%d %@ %s %%"), std::string("%n%n"));
    const std::string out = redirect.contents();

    ASSERT_EQ(capture.lines().size(), 1u);
    const std::string line = capture.lines()[0];
    EXPECT_EQ(capture.warnings(), std::vector<std::string>{"got 100%d %@ %s %% and %n%n"});
    // The hooks receive exactly what follows the timestamp on standard error.
    EXPECT_EQ(out.substr(25), line + "\n");
}

TEST(WDXLogTest, OneTextThroughPercentAtIsTheMessageAsItIs) {
    // A site given "%@" and a ready text takes the text whole; any other
    // format with one text still formats.
    cstest::TempDir dir;
    LogCapture capture;
    StderrRedirect redirect((dir / "stderr").string());
    // Ends in a two-byte UTF-8 character, so bytes outside ASCII are covered as well as percent
    // signs.
    const std::string text = "100%d %@ %s %% \xc3\xa9";
    const std::string empty;
    WDXLogInfo("%@", text);
    WDXLogInfo("%@", empty);
    WDXLogInfo("[%@]", text);
    // The width applies to a text too: "ab" is padded on the left to five characters, which gives
    // "   ab|".
    WDXLogInfo("%5@|", std::string("ab"));
    const std::string out = redirect.contents();
    EXPECT_EQ(capture.messages("INFO"), (std::vector<std::string>{text, "", "[" + text + "]", "   ab|"}));
    // The space before and the newline after pick out the line from the bare "%@" call; in the
    // bracketed line neither stands next to the text.
    EXPECT_NE(out.find(" " + text + "\n"), std::string::npos);
}

TEST(WDXLogTest, WithoutHooksALineGoesToStderrOnly) {
    NoHooks noHooks;
    cstest::TempDir dir;
    StderrRedirect redirect((dir / "stderr").string());
    WDXLogError("e");
    WDXLogVerbose("v");
    const std::vector<std::string> lines = splitLines(redirect.contents());
    ASSERT_EQ(lines.size(), 2u);
    // The spaces around the level make it match as a word of its own and not as part of another
    // one.
    EXPECT_NE(lines[0].find(" ERROR "), std::string::npos);
    EXPECT_NE(lines[1].find(" VERBOSE "), std::string::npos);
}

// ---------------------------------------------------------------------------
// Hooks.

struct HookCase {
    WDXLogLevel level;
    const char* word;
    // True when the error and warning hook is expected in addition to the logging hook, which runs
    // for all four levels.
    bool errorWarningHook;
};

class LogHookTest : public testing::TestWithParam<HookCase> {};

TEST_P(LogHookTest, LevelDecidesWhichHooksRunAndInWhichOrder) {
    cstest::TempDir dir;
    StderrRedirect redirect((dir / "stderr").string());
    LogCapture capture;
    const int line = __LINE__ + 1;
    // Calls the function beneath the macros directly, since the level is a parameter here.
    // Function name and line are plain arguments, so the output must repeat exactly what was
    // passed in.
    wdx::detail::logSite(GetParam().level, "Site::run", line, "text %@", Value(7));
    const std::string expected = std::string(GetParam().word) + " Site::run #" + std::to_string(line) + " text 7";

    // Error and Warn give two events with the same text, the error and warning hook first. Info
    // and Verbose give one event.
    std::vector<LogCapture::Event> want;
    if (GetParam().errorWarningHook) want.push_back({LogCapture::Hook::ErrorWarning, expected});
    want.push_back({LogCapture::Hook::Logging, expected});
    const std::vector<LogCapture::Event> got = capture.events();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].hook, want[i].hook) << i;
        EXPECT_EQ(got[i].line, want[i].line) << i;
    }
    EXPECT_EQ(redirect.contents().substr(24), " " + expected + "\n");
}

INSTANTIATE_TEST_SUITE_P(Levels, LogHookTest,
                         testing::Values(HookCase{WDXLogLevel::Error, "ERROR", true},
                                         HookCase{WDXLogLevel::Warn, "WARN", true},
                                         HookCase{WDXLogLevel::Info, "INFO", false},
                                         HookCase{WDXLogLevel::Verbose, "VERBOSE", false}));

namespace {
// The hook is a plain function pointer and can't capture anything, so it stores its lines at
// namespace scope. The test clears the list first, as it would keep its content when tests are
// repeated in one process.
std::vector<std::string> onlyErrorWarningLines;
void recordErrorWarning(const std::string& line) { onlyErrorWarningLines.push_back(line); }
}  // namespace

TEST(LogHookTest, ErrorWarningHookAloneSeesOnlyErrorsAndWarnings) {
    NoHooks noHooks;
    cstest::TempDir dir;
    StderrRedirect redirect((dir / "stderr").string());
    onlyErrorWarningLines.clear();
    WDXLogErrorWarningHook = &recordErrorWarning;
    WDXLogInfo("i");
    WDXLogVerbose("v");
    WDXLogWarn("w");
    WDXLogError("e");
    WDXLogErrorWarningHook = nullptr;
    // Nothing is flushed before this check: it counts on the hooks having run by the time a log
    // call returns.
    ASSERT_EQ(onlyErrorWarningLines.size(), 2u);
    // rfind with position 0 can match at the start only, so this tests for a prefix.
    EXPECT_EQ(onlyErrorWarningLines[0].rfind("WARN ", 0), 0u);
    EXPECT_EQ(onlyErrorWarningLines[1].rfind("ERROR ", 0), 0u);
}

namespace {
std::vector<std::string> reentrantLines;
void recordAll(const std::string& line) { reentrantLines.push_back(line); }
// Logs at INFO, a level that doesn't reach the error and warning hook where this function is
// installed. At WARN or ERROR it would call itself without end.
void logFromHook(const std::string&) { WDXLogInfo("nested"); }
}  // namespace

// The error line first runs logFromHook, whose nested INFO line goes through the logging hook at
// once; only then does the logging hook get the outer line. So "nested" is recorded before "outer
// 1", and the outer text must survive the formatting done in between.
TEST(LogHookTest, HookThatLogsLeavesTheOuterLineIntact) {
    NoHooks noHooks;
    cstest::TempDir dir;
    StderrRedirect redirect((dir / "stderr").string());
    reentrantLines.clear();
    WDXLoggingHook = &recordAll;
    WDXLogErrorWarningHook = &logFromHook;
    WDXLogError("outer %d", 1);
    WDXLogErrorWarningHook = nullptr;
    WDXLoggingHook = nullptr;

    ASSERT_EQ(reentrantLines.size(), 2u);
    LogCapture::Parsed nested, outer;
    ASSERT_TRUE(LogCapture::parse(reentrantLines[0], nested));
    ASSERT_TRUE(LogCapture::parse(reentrantLines[1], outer));
    EXPECT_EQ(nested.level + " " + nested.message, "INFO nested");
    EXPECT_EQ(outer.level + " " + outer.message, "ERROR outer 1");
    EXPECT_EQ(splitLines(redirect.contents()).size(), 2u);
}

// ---------------------------------------------------------------------------
// A failed write goes to the system log; the hooks still run.

namespace {
// Guards the list because a failed write may be reported from the log's own thread while the test
// runs on another.
std::mutex systemLogMutex;
std::vector<std::string> systemLogMessages;
void recordSystemLog(const std::string& message) {
    std::lock_guard<std::mutex> lock(systemLogMutex);
    systemLogMessages.push_back(message);
}
}  // namespace

TEST(WDXLogTest, FailedWriteIsReportedToTheSystemLog) {
    systemLogMessages.clear();
    LogCapture capture;
    // Keeps the former writer so it can be put back once the failure has been recorded.
    const auto previous = wdx::detail::setSystemLogWriter(&recordSystemLog);
    {
        // On Linux, writes to /dev/full fail with ENOSPC. The end of this block destroys the
        // redirect, which flushes the log, so the failure has happened before the writer is
        // swapped back and the messages are read.
        StderrRedirect full("/dev/full");
        WDXLogError("disk %@", Value("x"));
    }
    wdx::detail::setSystemLogWriter(previous);

    ASSERT_EQ(capture.lines().size(), 1u);
    ASSERT_EQ(systemLogMessages.size(), 1u);
    // The report quotes the line as the hooks see it, without its timestamp, followed by the
    // system's text for the error.
    EXPECT_EQ(systemLogMessages[0],
              "Couldn't print (" + capture.lines()[0] + ") to stderr because: " + std::string(std::strerror(ENOSPC)));
    EXPECT_EQ(capture.errors(), std::vector<std::string>{"disk x"});
}

// ---------------------------------------------------------------------------
// Timestamps.

TEST(WDXLogTimestampTest, MatchesPythonForDatesAcrossTheCalendar) {
    // Microseconds since 1970; Python's datetime does the calendar here.
    const std::vector<long long> micros = {
        0,
        1583298367089000LL,
        1583298367089999LL,
        1583298367999999LL,
        -1,
        -1000,
        -86400000001LL,
        951782400000000LL,
        951868799999000LL,
        4107542399999000LL,
        4107542400000000LL,
        253402300799999000LL,
        1700000000123456LL,
        -62135596800000000LL,
        -2208988800000000LL,
    };
    // Python adds the microseconds to 1970 and cuts to milliseconds with //, so the expected texts
    // round down before 1970 too: -1 gives 1969-12-31T23:59:59.999Z, not the start of 1970.
    std::string script = "import datetime\nfor us in [";
    for (long long us : micros) script += std::to_string(us) + ",";
    script +=
        "]:\n d = datetime.datetime(1970, 1, 1) + datetime.timedelta(microseconds=us)\n"
        " print('%04d-%02d-%02dT%02d:%02d:%02d.%03dZ' % (d.year, d.month, d.day, d.hour, d.minute, d.second, "
        "d.microsecond // 1000))\n";
    cstest::TempDir dir;
    { std::ofstream(dir / "ts.py") << script; }
    int status = 0;
    const std::vector<std::string> expected =
        splitLines(cstest::runCommand("/usr/bin/python3 " + (dir / "ts.py").string(), &status));
    // Stops here if Python is missing or fails; the size check after it keeps expected[i] within
    // range.
    ASSERT_EQ(status, 0);
    ASSERT_EQ(expected.size(), micros.size());
    // Seconds in a double get coarse far from 1970: near 253402300800 neighbouring values lie
    // about 0.00003 apart. The fraction passed in is then slightly off, and the right millisecond
    // must come out all the same.
    for (std::size_t i = 0; i < micros.size(); ++i)
        EXPECT_EQ(WDXLogTimestamp(platform::Date{static_cast<double>(micros[i]) / 1e6}), expected[i]) << micros[i];
}

TEST(WDXLogTimestampTest, TheISO8601FormatterWritesTheLogsTimestamps) {
    auto formatter = wdx_ISO8601Formatter();
    ASSERT_TRUE(formatter);
    EXPECT_EQ(formatter->dateFormat(), "yyyy'-'MM'-'dd'T'HH':'mm':'ss'.'SSS'Z'");
    EXPECT_EQ(formatter->dateFormat(), ISO8601DateFormat);
    EXPECT_EQ(formatter->timeZoneName(), "UTC");
    EXPECT_EQ(formatter->localeIdentifier(), "en_US_POSIX");
    // The first formatter is still held here, so the second can't be given the same address by
    // reuse.
    EXPECT_NE(wdx_ISO8601Formatter().get(), formatter.get()) << "each call makes a new formatter";

    // The same text as the log's own timestamps, Gregorian back to year 1,
    // whatever the process's zone and locale.
    const std::string savedLocale = std::setlocale(LC_ALL, nullptr);
    // If the locale isn't installed, setlocale returns null and changes nothing; the loop then
    // runs under the current one.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    for (double s : {0.0, 1583298367.089, 1583355600.5, -0.001, 951782400.0, 253402300799.999, -62135596800.0,
                     -12219292800.0, -12219292801.0, 1700000000.123}) {
        const std::string text = formatter->stringFromDate(platform::Date{s});
        EXPECT_EQ(text, WDXLogTimestamp(platform::Date{s})) << s;
        auto back = formatter->dateFromString(text);
        ASSERT_TRUE(back) << text;
        // The text stops at milliseconds, so the date read back equals s cut down to the
        // millisecond, as in 1583298367.089.
        EXPECT_EQ(back->secondsSince1970, std::floor(s * 1000) / 1000) << text;
    }
    std::setlocale(LC_ALL, savedLocale.c_str());
    // Parsing is strict: this text lacks the 'T', the fraction and the 'Z', and the next one has a
    // good stamp followed by extra characters. Neither may yield a date.
    EXPECT_FALSE(formatter->dateFromString("2020-03-04 05:06:07"));
    EXPECT_FALSE(formatter->dateFromString("2020-03-04T05:06:07.089Zjunk"));
}

TEST(WDXLogTimestampTest, IgnoresTimeZoneAndLocale) {
    const char* oldTz = std::getenv("TZ");
    // Copied because setenv may invalidate the text that getenv returned. After that, oldTz serves
    // just to tell whether the variable was set.
    const std::string savedTz = oldTz ? oldTz : "";
    // setlocale returns a buffer that later calls may overwrite, hence the copy.
    const std::string savedLocale = std::setlocale(LC_ALL, nullptr);
    // In POSIX notation a plus sign means west of UTC, so this zone is 11:30 behind. Local time
    // for the first date below would be 17:36:07 on the day before.
    setenv("TZ", "XST+11:30", 1);  // a zone far from UTC, with a half hour
    tzset();
    std::setlocale(LC_ALL, "");
    // Returns null when the Thai locale isn't installed, and the test goes on with C.UTF-8.
    if (!std::setlocale(LC_TIME, "th_TH.UTF-8")) std::setlocale(LC_TIME, "C.UTF-8");

    EXPECT_EQ(WDXLogTimestamp(platform::Date{1583298367.089}), "2020-03-04T05:06:07.089Z");
    // 21:00 UTC: a 12-hour clock would say 09, a zone at -11:30 another day.
    EXPECT_EQ(WDXLogTimestamp(platform::Date{1583355600.5}), "2020-03-04T21:00:00.500Z");

    cstest::TempDir dir;
    StderrRedirect redirect((dir / "stderr").string());
    // The logger reads CLOCK_REALTIME; time() reads the coarse clock, which
    // can still say the last second when the precise one has turned over.
    const platform::Date before = platform::Date::now();
    WDXLog("tz");
    const platform::Date after = platform::Date::now();
    const std::string out = redirect.contents();

    // Done before the first ASSERT, which leaves the function on failure and would let the zone
    // leak into other tests. An unset TZ means the system's zone while an empty one means UTC, so
    // the two cases are restored differently.
    if (oldTz)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    std::setlocale(LC_ALL, savedLocale.c_str());

    ASSERT_GE(out.size(), 24u);
    const std::string stamp = out.substr(0, 24);
    // A millisecond of slack below: dates keep whole microseconds, rounded.
    const std::string low = WDXLogTimestamp(platform::Date{before.secondsSince1970 - 0.001});
    const std::string high = WDXLogTimestamp(after);
    EXPECT_LE(low, stamp);
    EXPECT_GE(high, stamp);
}

// ---------------------------------------------------------------------------
// Many threads at once: whole lines, every one delivered.

TEST(WDXLogTest, LinesFromManyThreadsStayWhole) {
    // Eight threads with 400 lines each give 3200 lines. Each thread has its own padding letter,
    // 'a' to 'h', and its own length, 100 to 191, so pieces of two lines run together would show.
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    cstest::TempDir dir;
    LogCapture capture;
    StderrRedirect redirect((dir / "stderr").string());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string padding(100 + t * 13, 'a' + t);
            for (int i = 0; i < kLines; ++i) WDXLogInfo("thread %d line %d %@", t, i, Value(padding));
        });
    }
    // Joined before contents() flushes, so every line has been handed to the log by then.
    for (auto& th : threads) th.join();
    const std::vector<std::string> lines = splitLines(redirect.contents());

    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    // Pairs of thread and line number; duplicates collapse. With 3200 lines read, a set of 3200
    // pairs means each line arrived exactly once.
    std::set<std::pair<int, int>> seen;
    for (const std::string& line : lines) {
        // "<timestamp> INFO <function> #<n> thread <t> line <i> <padding>"
        ASSERT_GT(line.size(), 25u) << line;
        EXPECT_TRUE(isTimestamp(line.substr(0, 24))) << line;
        LogCapture::Parsed p;
        ASSERT_TRUE(LogCapture::parse(line.substr(25), p)) << line;
        EXPECT_EQ(p.level, "INFO");
        int t = -1, i = -1;
        // Leaves room for the 255 characters that sscanf may store and the terminator. Longer
        // paddings would be cut and fail the comparison.
        char padding[256] = {};
        ASSERT_EQ(std::sscanf(p.message.c_str(), "thread %d line %d %255s", &t, &i, padding), 3) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(std::string(padding), std::string(100 + t * 13, 'a' + t)) << line;
        seen.insert({t, i});
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
    EXPECT_EQ(capture.lines().size(), static_cast<std::size_t>(kThreads * kLines));
}

// ---------------------------------------------------------------------------
// Lines are written by the log's own thread in batches: none is lost when the
// process exits, when it dies right after an ERROR line, or in a forked
// child; each thread's lines keep their order.
//
// The scenarios run in a fresh copy of this program, chosen by an
// environment variable and run before main.

namespace {

constexpr const char* kSinkScenarioVariable = "CS_LOG_SINK_SCENARIO";
constexpr int kSinkThreads = 4;
// Four threads with 500 lines each put 2000 lines into the log shortly before the process ends, so
// some may still be pending at that moment.
constexpr int kSinkLines = 500;

// Returns after the joins, so a line logged by the caller afterwards comes after all the thread
// lines.
void logFromThreads() {
    std::vector<std::thread> threads;
    for (int t = 0; t < kSinkThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kSinkLines; ++i) WDXLogInfo("thread %d line %d", t, i);
        });
    }
    for (auto& th : threads) th.join();
}

// Runs during static initialization. Without the variable it returns false and the tests start as
// usual; with it, every path ends the process, so the copy never reaches main or starts further
// copies.
[[maybe_unused]] const bool sinkScenarioRan = [] {
    const char* scenario = std::getenv(kSinkScenarioVariable);
    if (!scenario) return false;
    const std::string name(scenario);
    logFromThreads();
    if (name == "exit") {
        WDXLogInfo("last line before exit");
        // std::exit runs the exit handlers, which is the last chance for pending lines to be
        // written.
        std::exit(0);
    }
    if (name == "error") {
        WDXLogError("last line before abort");
        // A core size of zero keeps the intended abort from leaving a core file behind.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        // abort runs no exit handlers, so the error line and those before it must have been
        // written by now.
        std::abort();
    }
    if (name == "fork") {
        // fork copies the calling thread alone, so the log's own thread doesn't exist in the child
        // and its line has to get out without it.
        const pid_t child = fork();
        if (child == 0) {
            WDXLogInfo("line of the child");
            // _exit skips the exit handlers, so the child's line can't rely on them.
            _exit(0);
        }
        int status = 0;
        // Waiting puts the child's line ahead of the parent's last one, the order the test
        // expects.
        waitpid(child, &status, 0);
        WDXLogInfo("last line before exit");
        std::exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1);
    }
    // An unknown scenario name ends here with a status that the test doesn't accept as success.
    std::_Exit(2);
}();

struct SinkRun {
    // The raw status from waitpid, to be read with WIFEXITED and its relatives. It stays -1 if the
    // process couldn't be started.
    int status = -1;
    std::vector<std::string> lines;
};

SinkRun runSinkScenario(const std::string& scenario) {
    cstest::TempDir dir;
    const std::string errPath = (dir / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file is opened as descriptor 2 before the program starts, so it holds output from static
    // initialization too. A forked child shares its file offset, so parent and child don't write
    // over each other.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string(kSinkScenarioVariable) + "=" + scenario);
    std::vector<char*> envp;
    // The pointers refer to the strings inside env, so env must be complete first: a later
    // push_back could move them. The null added below marks the end of the list.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t pid = -1;
    SinkRun run;
    // The file is read after the process has ended, so nothing is still being added to it.
    if (posix_spawn(&pid, self, &actions, nullptr, argv, envp.data()) == 0) waitpid(pid, &run.status, 0);
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(errPath);
    for (std::string line; std::getline(in, line);) run.lines.push_back(line);
    return run;
}

// Every "thread t line i" line once, each thread's in order; the messages
// of the other lines in the order written.
std::vector<std::string> checkThreadLines(const std::vector<std::string>& lines) {
    // For each thread, the line number that must come next. A lost, repeated or swapped line shows
    // as a difference.
    std::vector<int> next(kSinkThreads, 0);
    std::vector<std::string> others;
    for (const std::string& line : lines) {
        LogCapture::Parsed p;
        // The length is tested first because substr(25) throws on a shorter line.
        if (line.size() < 25 || !isTimestamp(line.substr(0, 24)) || !LogCapture::parse(line.substr(25), p)) {
            ADD_FAILURE() << "not a log line: " << line;
            continue;
        }
        int t = -1, i = -1;
        if (std::sscanf(p.message.c_str(), "thread %d line %d", &t, &i) == 2 && t >= 0 && t < kSinkThreads) {
            EXPECT_EQ(i, next[t]) << "thread " << t << " out of order";
            // Continues from the number found, so one gap is reported once: after 0, 1, 3 the
            // check fails at 3 and then expects 4.
            next[t] = i + 1;
        } else {
            others.push_back(p.level + " " + p.message);
        }
    }
    // Catches lines missing at the end, which the order check can't notice as no later line
    // follows them.
    for (int t = 0; t < kSinkThreads; ++t) EXPECT_EQ(next[t], kSinkLines) << "lines of thread " << t << " lost";
    return others;
}

}  // namespace

TEST(WDXLogSinkTest, NothingIsLostAtExitAfterAnErrorOrInAForkedChild) {
    struct Case {
        const char* scenario;
        bool exitsNormally;
        // What must remain once the thread lines are taken out, in order. An extra or missing line
        // fails the comparison just as a wrong one does.
        std::vector<std::string> lastLines;
    };
    const std::vector<Case> cases = {
        {"exit", true, {"INFO last line before exit"}},
        {"error", false, {"ERROR last line before abort"}},
        {"fork", true, {"INFO line of the child", "INFO last line before exit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        const SinkRun run = runSinkScenario(c.scenario);
        if (c.exitsNormally) {
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
        } else {
            // The error scenario must end by the signal of abort; a normal exit would mean that it
            // never got that far.
            EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGABRT) << run.status;
        }
        EXPECT_EQ(checkThreadLines(run.lines), c.lastLines);
    }
}

TEST(WDXLogSinkTest, FlushWritesWhatIsPendingAndLaterLinesFollowInOrder) {
    cstest::TempDir dir;
    StderrRedirect redirect((dir / "stderr").string());
    logFromThreads();
    // The joins in logFromThreads show that the lines were logged, not that they were written.
    // Without this call the file could still be short of some.
    wdx::detail::flushLog();
    // Read while still redirected: everything logged so far is there.
    std::ifstream in((dir / "stderr").string());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Nothing else was logged, so no other lines may remain; checkThreadLines itself reports lost
    // or misplaced ones.
    EXPECT_TRUE(checkThreadLines(lines).empty());
}

}  // namespace log_test
