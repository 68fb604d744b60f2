// SPDX-License-Identifier: MIT
// The camera in the common vision library's model as YAML: the file that the library's
// FileStorage reads (its dialect: "%YAML:1.0", matrices as "!!opencv-matrix"), and the
// camera_info file of robot middleware's calibration parsers. See rigcal(5).
#pragma once

#include <string>

#include "rigcal/rigcal.h"

namespace rigcal::detail {

std::string opencv_yaml(const opencv_model& m);
std::string ros_yaml(const opencv_model& m, const std::string& camera_name);

}  // namespace rigcal::detail
