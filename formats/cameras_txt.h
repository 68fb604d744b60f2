// SPDX-License-Identifier: MIT
// The camera as the cameras.txt of structure-from-motion tools: comment lines ("#"), then one
// line "CAMERA_ID MODEL WIDTH HEIGHT PARAMS...", in the file's own convention (pixel centres at
// i + 0.5, as rigcal's). See rigcal(5).
#pragma once

#include <string>
#include <string_view>

#include "rigcal/types.h"

namespace rigcal::detail {

// The text names the version of the library that wrote it and the conversion's error.
std::string cameras_txt(const colmap_model& m, std::string_view version);

}  // namespace rigcal::detail
