// SPDX-License-Identifier: MIT
// The maps of a camera's image undistorted through its lens model (undistortion_maps in
// rigcal.h): for each pixel of the undistorted view, the pixel of the image that sees it.
#pragma once

#include "rigcal/types.h"

namespace rigcal::detail {

undistortion_map undistortion_maps_of(const camera& c, undistorted_field field);

}  // namespace rigcal::detail
