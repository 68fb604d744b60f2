// SPDX-License-Identifier: MIT
// A camera's pixels as the public functions give them: a world point's pixel, a pixel's line of
// sight and its undistorted pixel, each refused with rigcal::error (out_of_view, not_finite)
// where the model shows none, and a point or pixel that is not finite (not_finite).
#pragma once

#include "rigcal/types.h"

namespace rigcal::detail {

pixel project_pixel(const camera& c, double x, double y, double z);
ray sight_of(const camera& c, double column, double row);
pixel undistort_pixel(const camera& c, double column, double row);

}  // namespace rigcal::detail
