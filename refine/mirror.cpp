// SPDX-License-Identifier: MIT
#include "refine/mirror.h"

namespace rigcal::detail {

// Negates z in a copy, so the caller's points stay unchanged and indices still match.
std::vector<point> mirrored_points(std::span<const point> points) {
    std::vector<point> mirror(points.begin(), points.end());
    for (point& p : mirror)
        p.z = -p.z;
    return mirror;
}

}  // namespace rigcal::detail
