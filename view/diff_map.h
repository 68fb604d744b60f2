// SPDX-License-Identifier: MIT
// The picture of two calibrations' difference over the frame (rigcal-diff --plot): each cell
// of the grid shaded by the difference at its corners' mean, white for none to dark red for
// the largest, and contour lines of the difference at round levels (1, 2 or 5 times a power of
// ten, some four over the range), by marching squares on the grid; pixels beyond a lens's
// reach are left blank.
#pragma once

#include <string>

#include "rigcal/types.h"

namespace rigcal::detail {

std::string diff_svg(const diff_result& r);

}  // namespace rigcal::detail
