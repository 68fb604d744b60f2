// SPDX-License-Identifier: MIT
// Calibrating a synthetic scene in-process, as the tests of the stages need it.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <span>
#include <vector>

#include "noncoplanar/context.h"
#include "synth/scene.h"

using namespace rigcal;
using namespace rigcal::detail;

// A stream in memory that collects what is written to it.
class memory_stream {
  public:
    memory_stream();
    ~memory_stream();
    memory_stream(const memory_stream&) = delete;
    memory_stream& operator=(const memory_stream&) = delete;
    std::FILE* get() const { return stream_; }
    std::string str() const;

  private:
    char* text_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

// The generator's default scene, seen by the preset of type with f, kappa1 and sx, of a target
// of the given shape.
scene make_scene(char type, double f, double kappa1, double sx, target_shape shape);

// The scene with every point kept where the forward model puts it (scene::unseen_points): the
// tests' scenes include points behind the camera and beyond the lens's reach.
scene unchecked(scene s);

// A context with the scene's true camera and its generated points.
std::unique_ptr<calib_context> true_context(const scene& s);

// The scene's generated points, as its true camera sees them.
std::vector<point> scene_points(const scene& s);

// The points held in a context, in its order.
std::vector<point> points_of(const calibration_data& data);

// The camera into a context's records: its geometry and sx, its constants and the matrix of
// its angles.
void set_camera(calib_context& ctx, const camera& c);

// The context's points replaced by count points at the origin, seen at pixel (0, 0), for a test
// to fill in.
void resize_points(calib_context& ctx, int count);

// The four statistics of the context's camera on its points, as a calibration measures them.
statistics accuracy_of(const calib_context& ctx);

// The matrix r11 .. r33 of the constants rebuilt from their angles.
void rotation_from_angles(calibration_constants& r);

struct calibration_outcome {
    std::unique_ptr<calib_context> ctx;  // as the calibration left it
    std::string error;                   // the stage's message of the error, empty on success
    std::string log;  // the toolkit's lines that came before it (solve_system's messages)
    std::optional<error_code> code;  // the error's code, none on success
};

// Runs ncc_calibrate on a fresh context with the scene's preset and the given points.
calibration_outcome calibrate_points(char camera_type, std::span<const point> points);

// Generates the scene's points and calibrates them.
calibration_outcome calibrate_scene(const scene& s);
