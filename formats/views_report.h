// SPDX-License-Identifier: MIT
// The report of a calibration of several views, after their data file lines: the intrinsics
// once, the statistics over every view, the robust account and the views set aside, the
// intrinsics' standard deviations, then each view's pose, its standard deviations, its error
// and its outliers.
#pragma once

#include <cstdio>

#include "rigcal/types.h"

namespace rigcal::detail {

void print_views_results(std::FILE* out, const calibration& c);

}  // namespace rigcal::detail
