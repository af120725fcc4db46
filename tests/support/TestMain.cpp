// The main of every test program: the process's locale comes from the
// environment first, as a host's (or GTK's) setlocale(LC_ALL, "") makes it,
// so that a run under a decimal-comma locale (LC_ALL=de_DE.UTF-8) shows any
// number text that follows it.
// CTest runs a program once per suite (a --gtest_filter of Suite.*): a run in
// which every test skipped itself ends with kAllSkipped, which CTest shows
// as skipped rather than passed.
// With CS_TEST_RESULTS naming a folder, each process writes there one line
// per test case it ran (result, name, and a skip's reason), which
// scripts/test-summary adds up for the whole pass.
// What tests write for a person to look at (the pictures of the window and
// picture tests, through ::testing::TempDir()) goes to "test-output" beside
// the program in its build folder, not into the shared temporary folder,
// where runs of two builds would overwrite each other's and a run would
// leave them behind. TEST_TMPDIR set in the environment still decides.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "support/Skip.h"

namespace cstest {

bool underCI() {
    const char* ci = std::getenv("CI");
    return ci && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

namespace {

// Points ::testing::TempDir() at "test-output" beside the running program,
// unless TEST_TMPDIR names a folder already.
void keepTestOutputInTheBuildFolder() {
    if (const char* set = std::getenv("TEST_TMPDIR"); set && *set) return;
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !program.has_parent_path()) return;
    const std::filesystem::path folder = program.parent_path() / "test-output";
    std::filesystem::create_directories(folder, ec);
    if (ec) return;
    ::setenv("TEST_TMPDIR", (folder.string() + "/").c_str(), 1);
}

// One line per finished test case: "passed|failed|skipped<TAB>Suite.Name<TAB>reason".
class ResultLines : public ::testing::EmptyTestEventListener {
public:
    explicit ResultLines(const std::string& path) : out_(path, std::ios::app) {}

    void OnTestEnd(const ::testing::TestInfo& info) override {
        const auto* result = info.result();
        const char* status = result->Skipped() ? "skipped" : result->Failed() ? "failed" : "passed";
        std::string reason;
        if (result->Skipped()) {
            for (int i = 0; i < result->total_part_count(); ++i) {
                const auto& part = result->GetTestPartResult(i);
                if (part.skipped()) {
                    reason = part.message();
                    break;
                }
            }
        }
        for (char& c : reason) {
            if (c == '\n' || c == '\t') c = ' ';
        }
        out_ << status << '\t' << info.test_suite_name() << '.' << info.name() << '\t' << reason << '\n';
        out_.flush();
    }

private:
    std::ofstream out_;
};

}  // namespace
}  // namespace cstest

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    cstest::keepTestOutputInTheBuildFolder();
    ::testing::InitGoogleMock(&argc, argv);
    if (const char* dir = std::getenv("CS_TEST_RESULTS"); dir && *dir && !::testing::GTEST_FLAG(list_tests)) {
        std::string program = argc > 0 ? argv[0] : "test";
        program = program.substr(program.find_last_of('/') + 1);
        const std::string path = std::string(dir) + "/" + program + "." + std::to_string(::getpid()) + ".tsv";
        ::testing::UnitTest::GetInstance()->listeners().Append(new cstest::ResultLines(path));
    }
    // The programs a test starts (helper children, the program again) are
    // that test's own work, not test cases of the pass.
    ::unsetenv("CS_TEST_RESULTS");
    const int result = RUN_ALL_TESTS();
    const auto& run = *::testing::UnitTest::GetInstance();
    constexpr int kAllSkipped = 77;
    if (result == 0 && run.successful_test_count() == 0 && run.skipped_test_count() > 0) return kAllSkipped;
    return result;
}
