#pragma once

#include <cstdio>
#include <cstdlib>

// A broken invariant ends the run at once, so the fuzzer keeps the input and the
// replay test fails; the message says which rule broke and where.
#define FUZZ_CHECK(cond, what)                                                                               \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "%s:%d: invariant broken: %s (%s)\n", __FILE__, __LINE__, what, #cond);     \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)
