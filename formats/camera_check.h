// SPDX-License-Identifier: MIT
// The checks of a camera read back from a calibration, one set for both readers (the parameter
// dump and the JSON file), so that whatever rigcal writes reads back from either and both
// refuse the same values:
//   - every value finite; the sizes (sensor_cols to pixel_dy), sx and f positive;
//   - pixel_dx equal to sensor_dx * sensor_cols / frame_cols, to 1e-9 relative, as every camera
//     makes it;
//   - the image centre within 100 frame widths of the frame's corner (|Cx|, |Cy| at most
//     100 x frame_cols): a fitted centre may lie outside the frame, but not a thousand frames
//     away, where no view determines it;
//   - the angles Rx, Ry, Rz within two turns (|angle| at most 4 pi).
#pragma once

#include "rigcal/types.h"

namespace rigcal::detail {

// The values of a camera, in the order of the dump's lines.
inline constexpr int kCameraValues = 18;
extern const char* const kCameraValueNames[kCameraValues];

// A value that the checks refuse: its index in the dump's order and the reason, a phrase that
// follows the value's name ("is not positive"). No fault: value -1.
struct camera_fault {
    int value = -1;
    const char* why = nullptr;
    error_code code = error_code::invalid_input;  // not_finite for a value that is not finite
};

// The camera's values in the dump's order.
void camera_values_of(const camera& c, double* values);

// The first fault of the camera: the values' own faults (not finite, not positive) first, in
// the dump's order, then the ones that relate values to each other.
camera_fault first_camera_fault(const camera& c);

// Throws rigcal::error (invalid_input; not_finite for a value that is not finite) for a camera
// model that no camera file describes: a size (sensor_cols to pixel_dy) that is not positive,
// a centre that is not finite, frame_rows negative: "the camera model's sensor_dx = 0 is not
// positive".
void check_camera_model(const camera_model& model);

// Throws rigcal::error for the camera's first fault: "the camera's f = 0 is not positive".
void check_camera(const camera& c);

}  // namespace rigcal::detail
