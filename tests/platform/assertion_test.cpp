// The assertion handler: recording in tests, the default's report on
// standard error without aborting in a release build, the checking macros.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/core/AssertionHandler.h"

namespace assertion_test {

using namespace platform;

namespace {
// A caller check as framework operations write it: report, then go on.
int takesPositive(const int* value) {
    // The macro yields the result of the condition, so the early return keeps the next line from
    // dereferencing a null pointer once the failure has been reported.
    if (!PLATFORM_ASSERT_PARAM(value != nullptr)) return -1;
    // The number fills the "%@" place: for -3 the recorded text ends in "got -3" and the caller
    // gets 0.
    if (!PLATFORM_ASSERT(*value > 0, "Value must be positive, got %@", *value)) return 0;
    return *value;
}
}  // namespace

TEST(AssertionHandlerTest, ParameterCheckReportsTheConditionTextAndLetsTheCallerGoOn) {
    ScopedAssertionRecorder recorder;
    int good = 5, bad = -3;
    EXPECT_EQ(takesPositive(&good), 5);
    EXPECT_EQ(recorder.count(), 0u);
    EXPECT_EQ(takesPositive(nullptr), -1);
    EXPECT_EQ(takesPositive(&bad), 0);
    auto records = recorder.records();
    // The call with 5 leaves no record, so index 0 belongs to the null call and index 1 to the
    // call with -3. The count is asserted first because the lines below index into the vector.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].description, "Invalid parameter not satisfying: value != nullptr");
    EXPECT_EQ(records[0].function, "takesPositive");
    EXPECT_NE(records[0].file.find("assertion_test.cpp"), std::string::npos);
    EXPECT_GT(records[0].line, 0);
    EXPECT_EQ(records[1].description, "Value must be positive, got -3");
    recorder.clear();
    EXPECT_EQ(recorder.count(), 0u);
}

TEST(AssertionHandlerTest, FailureTextIsAnArgumentNeverAFormat) {
    ScopedAssertionRecorder recorder;
    std::string hostile = "%@ %d %s %n";
    // Only the literal "%@" is read as a format. The specifiers inside the argument must come out
    // unchanged, without being expanded a second time.
    PLATFORM_ASSERT_FAILURE("%@", hostile);
    EXPECT_EQ(recorder.descriptions(), std::vector<std::string>{"%@ %d %s %n"});
}

TEST(AssertionHandlerTest, RecordersNestAndRestoreTheHandlerBefore) {
    std::vector<std::string> custom;
    // The replaced handler is kept and put back at the end, since this lambda refers to a local
    // vector that dies with the test.
    auto previous =
        AssertionHandler::setHandler([&](const std::string& d, const char*, const char*, int) { custom.push_back(d); });
    {
        ScopedAssertionRecorder outer;
        {
            // While it lives, the inner recorder takes the reports in place of the outer one,
            // which is why the outer list below holds "outer" alone.
            ScopedAssertionRecorder inner;
            PLATFORM_ASSERT_FAILURE("inner");
            EXPECT_EQ(inner.count(), 1u);
        }
        PLATFORM_ASSERT_FAILURE("outer");
        EXPECT_EQ(outer.descriptions(), std::vector<std::string>{"outer"});
    }
    PLATFORM_ASSERT_FAILURE("custom");
    // A single entry shows that neither recorder passed its reports on to the handler beneath it.
    EXPECT_EQ(custom, std::vector<std::string>{"custom"});
    AssertionHandler::setHandler(previous);
}

TEST(AssertionHandlerTest, ReportsFromManyThreadsAreAllRecorded) {
    ScopedAssertionRecorder recorder;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            // The condition is false for each i from 0 to 99, so four threads make 4 * 100 = 400
            // records.
            for (int i = 0; i < 100; ++i) PLATFORM_ASSERT_PARAM(i < 0);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(recorder.count(), 400u);
}

#ifdef NDEBUG
TEST(AssertionHandlerTest, DefaultHandlerWritesToStandardErrorAndDoesNotAbortInRelease) {
    testing::internal::CaptureStderr();
    bool held = PLATFORM_ASSERT_PARAM(1 + 1 == 3);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(held);
    EXPECT_NE(err.find("Invalid parameter not satisfying: 1 + 1 == 3"), std::string::npos);
    EXPECT_NE(err.find("assertion_test.cpp"), std::string::npos);
}
#else
TEST(AssertionHandlerDeathTest, DefaultHandlerAbortsInDebugBuilds) {
    EXPECT_DEATH(PLATFORM_ASSERT_FAILURE("boom"), "boom");
}
#endif

}  // namespace assertion_test
