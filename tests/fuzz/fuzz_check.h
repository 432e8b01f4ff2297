// What every fuzz target uses to report a broken property: a message on
// stderr (libFuzzer then saves the input) and an abort.
#pragma once

#include <cstdio>
#include <cstdlib>

#define VL_FUZZ_CHECK(condition)                                                                  \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "property broken at %s:%d: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)
