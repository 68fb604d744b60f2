// SPDX-License-Identifier: MIT
// The texts of a check of a calibration on fresh points and of a comparison of two: the lines
// of rigcal-check and rigcal-diff on standard output, and their JSON files (see
// rigcal-check(1), rigcal-diff(1)).
#pragma once

#include <string>
#include <string_view>

#include "rigcal/types.h"

namespace rigcal::detail {

// "consistent", "drifted" and the pattern's name ("shift", "scale", "radial", "none").
const char* pattern_name(drift_pattern p);

// Five lines: the points, their rms and largest error, the expected rms, the chi-square, and
// the verdict ("consistent", or "drifted: ..." naming the figures and the pattern).
std::string check_report(const check_result& r);

// The figures and the verdict as one JSON object, naming the version that wrote it.
std::string check_json_text(const check_result& r, std::string_view version);

// rigcal-diff's four lines (the grid, the rms and largest difference, the expected rms and
// the chi-square, the verdict "same" or "different: ...") and its JSON object.
std::string diff_report(const diff_result& r);
std::string diff_json_text(const diff_result& r, std::string_view version);

}  // namespace rigcal::detail
