// SPDX-License-Identifier: MIT
// Synthetic calibration data: a known camera looking at a known target, the frame-buffer
// positions computed through the project's forward camera model, with optional Gaussian pixel
// noise. It is how the tests start from a known answer and how users try rigcal.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rigcal/types.h"

namespace rigcal::detail {

// The most points, and further points, that a scene holds: rigcal-synth's limit, and a bound
// that keeps a mistyped count from asking for gigabytes.
inline constexpr int kMostSyntheticPoints = 1000000;

// A known camera as the generator takes it: a preset or a camera model of its own, and its
// constants (rigcal-synth's defaults unless set).
struct true_camera : camera_constants {
    char type = '1';  // camera preset: '1', '2' or any other character
    // A camera of its own (from a camera file), in place of the preset of type.
    std::optional<camera_model> description;
};

struct scene {
    true_camera camera;
    target object;
    double noise = 0;  // [pixels] standard deviation of the noise on each frame coordinate
    std::uint64_t seed = 1;
    // Every point written where the forward model puts it, behind the camera or clamped onto
    // the lens's reach too, where no camera shows it: data for the tests of such files.
    bool unseen_points = false;
};

// The camera of a model with its constants: the model's geometry with sx.
camera camera_with(const camera_model& model, double f, double kappa1, double sx, double Tx,
                   double Ty, double Tz, double Rx, double Ry, double Rz);

// The camera value of a true camera: its description's geometry, or else its preset's.
camera synthetic_camera(const true_camera& camera);

// The scene's points (its target, noise and seed) as the camera cam sees them. Throws error
// (invalid_input) for a camera or a scene that no camera takes a picture of (a value that is
// not finite; a size, sx or f that is not positive; a negative number of points or noise;
// fewer than one plane), and error (out_of_view) naming the first point that the camera shows
// nowhere: in its plane or behind it, or beyond the lens's reach, which the forward model
// would clamp onto the reach's circle.
std::vector<point> generate_points(const camera& cam, const scene& s);

// The number of points whose frame-buffer position lies outside the frame: a column outside
// 0 to frame_cols or a row outside 0 to frame_rows (bounds included).
int points_outside_frame(std::span<const point> points, double frame_cols, double frame_rows);

// count further points of the scene's target, noise-free, as the camera cam sees them, for
// measuring the error of a calibration on points that it did not use: drawn uniformly over the
// target's extent in x and y and, for target_shape::planes, on its planes, otherwise over its
// depth. They come from a random stream of their own (seeded with the complement of the
// scene's seed), so that the calibration points stay as they are. Refuses as generate_points
// does, and a negative count.
std::vector<point> generate_holdout_points(const camera& cam, const scene& s, int count);

// Moves round(fraction * n) of the points (fraction from 0 to 1), chosen without repetition
// from a stream of the seed's own, by a length drawn uniformly from min_error to max_error
// pixels in a direction drawn uniformly: gross errors. The other points stay as they are.
// Throws rigcal::error invalid_input "outliers must be F,MIN,MAX ..." for a fraction outside 0
// to 1 or errors not with 0 <= min_error <= max_error, finite.
void move_outliers(std::vector<point>& points, double fraction, double min_error, double max_error,
                   std::uint64_t seed);

}  // namespace rigcal::detail
