#pragma once

// Which sanitizer a test program is built with, whichever the compiler:
// GCC predefines __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__, clang says it
// only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define KIRV_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIRV_TEST_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define KIRV_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KIRV_TEST_TSAN 1
#endif
#endif
