// Which sanitizer instruments this test build. GCC says so with
// __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__, clang through __has_feature;
// tests ask CS_TEST_ASAN, CS_TEST_TSAN and CS_TEST_SANITIZED (either).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define CS_TEST_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define CS_TEST_TSAN 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(CS_TEST_ASAN)
#define CS_TEST_ASAN 1
#endif
#if __has_feature(thread_sanitizer) && !defined(CS_TEST_TSAN)
#define CS_TEST_TSAN 1
#endif
#endif
#if defined(CS_TEST_ASAN) || defined(CS_TEST_TSAN)
#define CS_TEST_SANITIZED 1
#endif
