// SPDX-License-Identifier: MIT
// The verdicts on the points themselves: most of them outside the camera's frame (a wrong
// camera), and in the plain mode one point far beyond the others' errors (a gross error).
#pragma once

#include <span>
#include <string>

#include "rigcal/types.h"
#include "verdict/verdict.h"

namespace rigcal::detail {

// The points seen outside the camera model's frame (frame_of) against outside_frame_share of
// them: figure the points outside, limit that share of the points; warned beyond it.
finding judge_frame(std::span<const point> points, const camera_model& model);

// The plain mode's largest error against the rms of the others' errors: figure that multiple,
// limit gross_point_ratio; warned beyond it where the error exceeds gross_point_floor too. point:
// the point (from 1), with its error [pixels]; 0 where none is warned.
struct gross_point_judgement {
    finding found;
    int point = 0;
    double error = 0;
};
gross_point_judgement judge_gross_point(const judged_fit& f);

// The full modes' refusal of points most of which lie outside the camera's frame
// (error_code::invalid_input): where the fit failed (s < 0), leaves an s above max_noise, or
// (fitted, the camera of a fit of the centre) moves the centre outside the frame, where no lens
// of the camera can have it. stage names the fit ("full calibration"); nothing is thrown for
// points inside the frame or a fit that explains them with a centre in the frame.
void refuse_wrong_camera(std::span<const point> points, const camera_model& model,
                         const char* stage, double s, const camera* fitted = nullptr);

}  // namespace rigcal::detail
