// SPDX-License-Identifier: MIT
// The options of a calibration checked before anything is fitted (rigcal.h,
// calibration_options::check).
#pragma once

#include "rigcal/types.h"

namespace rigcal::detail {

// Throws rigcal::error invalid_input "calibration_options: WHY" for options that no fit takes:
// kappa2 or robust in the plain mode, a lens model not in the lens module's list, tolerances
// that are not finite and at least 0, fewer than one evaluation, and robust settings out of
// range (a subset of fewer than the 7 points that the closed form's seven unknowns need).
void check_options(const calibration_options& options);

}  // namespace rigcal::detail
