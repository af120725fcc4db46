// Skips that say why, in one of three kinds. The bracketed kind leads the
// skip message, and scripts/test-summary groups a run's skips by it.
//  - CS_SKIP_MISSING: something the machine lacks (Xvfb, xdotool, a locale,
//    python3, ip, dbus, gnome-keyring). Under CI (CI=true in the
//    environment) the test fails instead: scripts/deps installs all of it,
//    and a CI run that tested less than it says would read as a pass.
//  - CS_SKIP_HELPER_CHILD: the child half of another test, which runs only
//    when that test starts the program again for it.
//  - CS_SKIP_BUILD: what the test measures does not hold in this build (a
//    sanitizer owns the allocator, say).
// Each expands to a statement that returns from the test (or its SetUp).
#pragma once

#include <gtest/gtest.h>

namespace cstest {

// True when the environment says this is a CI run (CI=true or CI=1).
bool underCI();

// What a missing tool makes of a test: a skip, or under CI a failure, with
// the words that say why it failed.
inline ::testing::TestPartResult::Type missingToolResult() {
    return underCI() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}
inline const char* missingToolSuffix() {
    return underCI() ? " (CI=true: a CI run may not skip a test for a missing tool; scripts/deps installs it)" : "";
}

}  // namespace cstest

// One statement without an `else`, so it can stand after a bare `if`.
#define CS_SKIP_MISSING(what)                                                                         \
    return ::testing::internal::AssertHelper(::cstest::missingToolResult(), __FILE__, __LINE__, "") = \
               ::testing::Message() << "[missing] " << what << ::cstest::missingToolSuffix()

#define CS_SKIP_HELPER_CHILD() GTEST_SKIP() << "[helper child] runs only as the child of another test"

#define CS_SKIP_BUILD(why) GTEST_SKIP() << "[build] " << why
