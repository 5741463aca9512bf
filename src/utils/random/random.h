#pragma once

#include <cstdint>

namespace morvane::random {

// The process-wide pseudo-random generator, behind a mutex. Seeded from the system's
// random device at first use. Not for secrets that an attacker must not guess.

// A number from 0 to n-1, uniformly chosen; 0 when n is 0. Safe from any thread.
std::uint64_t Below(std::uint64_t n);

// A number from lo to hi, both included, uniformly chosen; lo when hi < lo. Safe from any
// thread.
std::int64_t Between(std::int64_t lo, std::int64_t hi);

// Restarts the generator from `seed`, so that a test can replay a sequence. Safe from
// any thread.
void Seed(std::uint64_t seed);

}  // namespace morvane::random
