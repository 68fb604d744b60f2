// Calibrating a synthetic scene in-process, as the tests of the stages need it.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "calib/context.h"
#include "synth/scene.h"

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

// A context with the scene's true camera and its generated points.
std::unique_ptr<calib_context> true_context(const scene& s);

struct calibration_outcome {
    std::unique_ptr<calib_context> ctx;  // as the calibration left it
    std::string error;                   // the stage's message of the calib_error, empty on success
    std::string log;  // the toolkit's lines that came before it (solve_system's messages)
};

// Runs ncc_calibrate on a fresh context with the scene's preset and the given points.
calibration_outcome calibrate_points(char camera_type, const calibration_data& points);

// Generates the scene's points and calibrates them.
calibration_outcome calibrate_scene(const scene& s);
