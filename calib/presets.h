// The three built-in cameras. Each preset writes its name and its whole sensor and frame-buffer
// geometry into the context, with the scale factor sx at 1.0.
#pragma once

#include <string>

#include "calib/context.h"

// A camera as a run is given it: the name the report prints after "camera type: " and the
// geometry of its sensor and frame buffer, sx at 1.0. frame_rows is the number of frame-buffer
// lines when it is known (a camera file may give it), 0 otherwise.
struct camera_description {
    std::string name;
    camera_parameters geometry;
    double frame_rows = 0;
};

// The preset chosen by the first character of a camera-type argument: '1', '2', anything else.
camera_description preset_camera(const char* camera_type);

// Writes the camera's name (cut to fit camera_type) and geometry into the context.
void apply_camera(calib_context& ctx, const camera_description& camera);

void preset_quickcam(calib_context& ctx);      // camera type '1'
void preset_dv(calib_context& ctx);            // camera type '2'
void preset_photometrics(calib_context& ctx);  // any other camera type

// Applies the preset chosen by the first character of a camera-type argument.
void apply_camera_preset(calib_context& ctx, const char* camera_type);
