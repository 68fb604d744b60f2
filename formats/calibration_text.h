// SPDX-License-Identifier: MIT
// A stored calibration as rigcal reads it back: a parameter dump (formats/dump_file.h) or the
// JSON of rigcal --json (formats/json.h), told apart by their first character. A byte-order
// mark that some editors put before UTF-8 text is no part of either and is skipped.
#pragma once

#include <string>
#include <string_view>

#include "rigcal/types.h"

namespace rigcal::detail {

// The text of the calibration file at path, at most kMaxJsonSize bytes read; rigcal::error
// cannot_open "unable to open calibration \"PATH\"\n" when it cannot be read.
std::string read_calibration_text(const std::string& path);

// The camera of a dump or a JSON text, refused as the reader of each refuses it.
// view (from 1) chooses the pose of that view of a JSON calibration of several views; a dump
// holds one view.
camera parse_calibration_text(std::string_view text, const std::string& name, int view = 1);

// The camera, its covariance and the fit's sigma of a JSON text (a dump holds no covariance
// and is refused with invalid_input). The covariance's block is not yet checked against the
// layouts of a full fit (refine/uncertainty.h, checked_block).
camera_with_covariance parse_covariance_text(std::string_view text, const std::string& name,
                                             int view = 1);

}  // namespace rigcal::detail
