// SPDX-License-Identifier: MIT
// A target's mirror image: its points with their world z negated. The full fit tries the
// reflection of a pose with it, and the verdict on a mirrored target (verdict/) calibrates it.
#pragma once

#include <span>
#include <vector>

#include "rigcal/thresholds.h"
#include "rigcal/types.h"

namespace rigcal::detail {

// The mirrored points must fit with s below this share of the points' own.
inline constexpr double kMirrorGain = thresholds::mirror_gain.value;

// The points with their world z negated.
std::vector<point> mirrored_points(std::span<const point> points);

}  // namespace rigcal::detail
