// The main of every test program: the process's locale comes from the
// environment first, as a host's (or GTK's) setlocale(LC_ALL, "") makes it,
// so that a run under a decimal-comma locale (LC_ALL=de_DE.UTF-8) shows any
// number text that follows it.
// CTest runs a program once per suite (a --gtest_filter of Suite.*): a run in
// which every test skipped itself ends with kAllSkipped, which CTest shows
// as skipped rather than passed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    ::testing::InitGoogleMock(&argc, argv);
    const int result = RUN_ALL_TESTS();
    const auto& run = *::testing::UnitTest::GetInstance();
    constexpr int kAllSkipped = 77;
    if (result == 0 && run.successful_test_count() == 0 && run.skipped_test_count() > 0) return kAllSkipped;
    return result;
}
