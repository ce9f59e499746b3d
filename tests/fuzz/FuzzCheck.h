#pragma once

#include <cstdio>
#include <cstdlib>

// A finding: says which check failed, then aborts so libFuzzer keeps the input.
// Unformatted: clang-format would indent the body by the preprocessor's one space.
// clang-format off
#define check(condition) \
    do \
    { \
        if (! (condition)) \
        { \
            std::fprintf (stderr, "check failed at %s:%d: %s\n", __FILE__, __LINE__, #condition); \
            std::abort(); \
        } \
    } while (false)
// clang-format on
