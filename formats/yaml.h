// SPDX-License-Identifier: MIT
// The camera in the common vision library's model as YAML: the file that the library's
// FileStorage reads (its dialect: "%YAML:1.0", matrices as "!!opencv-matrix"), and the
// camera_info file of robot middleware's calibration parsers. See rigcal(5).
#pragma once

#include <string>
#include <string_view>

#include "rigcal/types.h"

namespace rigcal::detail {

// Each text names the version of the library that wrote it.
std::string opencv_yaml(const opencv_model& m, std::string_view version);
std::string ros_yaml(const opencv_model& m, const std::string& camera_name,
                     std::string_view version);

}  // namespace rigcal::detail
