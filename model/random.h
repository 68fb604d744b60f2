// SPDX-License-Identifier: MIT
// The project's one random stream, splitmix64: small and fully specified, so that a seed gives
// the same numbers on every machine and standard library. Generated data (points, noise,
// outliers) and the robust fit's subsets repeat exactly from their seeds.
#pragma once

#include <cmath>
#include <cstdint>

namespace rigcal::detail {

class splitmix64 {
  public:
    explicit splitmix64(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform in (0, 1): the midpoints of the grid of 2^-53.
    double uniform() { return (static_cast<double>(next() >> 11) + 0.5) * 0x1p-53; }
    // Uniform in [0, 1): the points of that grid.
    double uniform_from_zero() { return static_cast<double>(next() >> 11) * 0x1p-53; }
    // Standard normal, by the Box-Muller transform.
    double normal() {
        const double r = std::sqrt(-2 * std::log(uniform()));
        return r * std::cos(6.283185307179586 * uniform());
    }

  private:
    std::uint64_t state_;
};

}  // namespace rigcal::detail
