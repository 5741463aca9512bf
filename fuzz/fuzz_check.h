#pragma once

#include <cstdio>
#include <cstdlib>

// A property every fuzz target asserts: on failure it names the condition and aborts, so
// libFuzzer saves the input and the replay driver stops on it. Active in every build type.
#define FUZZ_CHECK(cond)                                                               \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)
