// SPDX-License-Identifier: MIT
// A target's boards as the renderer's textured planes: each printed board, margin included,
// placed where the target file puts it. The tests of detection and rigcal-render render these.
#pragma once

#include <vector>

#include "rigcal/detect.h"
#include "synth/render.h"

namespace rigcal::detail {

// The boards' images at texels_per_mm: with 10 texels a mm, every edge of a board of whole
// millimetres (squares of 30 mm, markers of 18 mm in cells of 3 mm) falls between texels, so
// that the rendered edges lie exactly where the board has them.
std::vector<textured_plane> target_planes(const charuco_target& t, double texels_per_mm = 10);

}  // namespace rigcal::detail
