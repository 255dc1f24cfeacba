// What a fuzz target does when a promise does not hold: abort, which the
// fuzzer reports with the input that broke it.
#pragma once

#include <cstdlib>

#define CHECK(cond)       \
    do {                  \
        if (!(cond))      \
            std::abort(); \
    } while (0)
