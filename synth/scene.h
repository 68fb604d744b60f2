// Synthetic calibration data: a known camera looking at a known target, the frame-buffer
// positions computed through the project's forward camera model, with optional Gaussian pixel
// noise. It is how the tests start from a known answer and how users try rigcal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "calib/camera.h"
#include "calib/points.h"
#include "calib/presets.h"

struct true_camera {
    char type = '1';  // camera preset: '1', '2' or any other character
    // A camera of its own (from a camera file), in place of the preset of type.
    std::optional<camera_description> description;
    double f = 8.0;         // [mm]
    double kappa1 = 0.001;  // [1/mm^2]
    double sx = 1.0;
    double Tx = -30, Ty = 20, Tz = 700;       // [mm]
    double Rx = 0.15, Ry = -0.25, Rz = 0.08;  // [rad]
};

enum class target_shape {
    planes,  // parallel planes z = const, each a square grid of points
    grid,    // a cubic 3-D grid
    box,     // points drawn uniformly from a box
};

struct target {
    target_shape shape = target_shape::planes;
    int points = 90;
    int planes = 3;            // for target_shape::planes
    double size = 100;         // [mm] half the extent in x and y
    double depth = 100;        // [mm] extent in z, centred on z = 0
    bool left_handed = false;  // write the world points with z mirrored
};

struct scene {
    true_camera camera;
    target object;
    double noise = 0;  // [pixels] standard deviation of the noise on each frame coordinate
    std::uint64_t seed = 1;
};

// The camera value of a true camera: its description's geometry, or else its preset's, with its
// sx, and its constants with the rotation matrix built from its angles.
camera synthetic_camera(const true_camera& camera);

// Fills data with the scene's points as the camera cam sees them (points the forward model
// clamps at the barrel limit are written where it clamps them).
void generate_points(const camera& cam, const scene& s, calibration_data& data);

// The number of points whose frame-buffer position lies outside the frame: a column outside
// 0 to frame_cols or a row outside 0 to frame_rows (bounds included).
int points_outside_frame(const calibration_data& data, double frame_cols, double frame_rows);
// Fills data with count further points of the scene's target, noise-free, as the camera cam
// sees them, for measuring the error of a calibration on points that it did not use: drawn
// uniformly over the target's extent in x and y and, for target_shape::planes, on its planes,
// otherwise over its depth. They come from a random stream of their own (seeded with the
// complement of the scene's seed), so that the calibration points stay as they are.
void generate_holdout_points(const camera& cam, const scene& s, int count, calibration_data& data);

// The points as a data file, with the given number of decimals (17 significant digits when
// decimals is negative, which reads back bit for bit). Lines of any length are fine.
std::string format_data_file(const calibration_data& data, int decimals);
