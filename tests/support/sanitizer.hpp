// Whether the tests run under AddressSanitizer, which some faults made for a
// test would break rather than the code under test.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool ADDRESS_SANITIZER = true;
#else
inline constexpr bool ADDRESS_SANITIZER = false;
#endif
#else
inline constexpr bool ADDRESS_SANITIZER = false;
#endif

// Why a test that fails the writes to files is skipped there: the sanitizer
// tells readable memory by writing it into a pipe of its own, and takes any
// other failure than its own for a fault of its own.
inline constexpr const char* SANITIZER_WRITES =
    "the sanitizer's own probes write to descriptors that the fault fails";
