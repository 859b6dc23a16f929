// What every fuzz target asserts with: an abort, which the fuzzer reports
// with the input that led to it, in every build type (assert is gone where
// NDEBUG is set).
#pragma once

#include <cstdlib>

inline void check(bool condition)
{
    if (!condition)
        std::abort();
}
