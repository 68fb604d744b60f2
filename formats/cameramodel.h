// SPDX-License-Identifier: MIT
// The camera as the .cameramodel text of the uncertainty-aware calibration tool: a Python
// literal dictionary of the lens model, the intrinsics (fx, fy, cx, cy and the distortion
// coefficients, with pixel centres at whole numbers), the camera's pose as its extrinsics (the
// rotation vector and translation from the world to the camera) and the imager's size. See
// rigcal(5).
#pragma once

#include <string>
#include <string_view>

#include "rigcal/types.h"

namespace rigcal::detail {

// m as convert_to_cameramodel gives it; the text names the version that wrote it and the
// conversion's error.
std::string cameramodel_text(const opencv_model& m, std::string_view version);

}  // namespace rigcal::detail
