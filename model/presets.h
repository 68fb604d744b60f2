// SPDX-License-Identifier: MIT
// The three built-in cameras, each a name and the whole geometry of its sensor and frame
// buffer.
#pragma once

#include "rigcal/types.h"

namespace rigcal::detail {

// The preset chosen by the first character of a camera-type argument: '1', '2', anything else
// (an empty type included).
camera_model preset_camera(const char* camera_type);

}  // namespace rigcal::detail
