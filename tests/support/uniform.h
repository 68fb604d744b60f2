// SPDX-License-Identifier: MIT
// A small, fully specified source of uniform numbers (a 64-bit linear congruential generator),
// so that a test's random cases are the same on every machine and standard library.
#pragma once

#include <cstdint>

class uniform_source {
  public:
    explicit uniform_source(std::uint64_t seed) : state_(seed) {}
    // Uniform in [lo, hi).
    double operator()(double lo, double hi) {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return lo + (hi - lo) * static_cast<double>(state_ >> 11) * 0x1p-53;
    }

  private:
    std::uint64_t state_;
};
