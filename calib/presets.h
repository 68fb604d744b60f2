// The three built-in cameras. Each preset writes its name and its whole sensor and frame-buffer
// geometry into the context, with the scale factor sx at 1.0.
#pragma once

#include "calib/context.h"

void preset_quickcam(calib_context& ctx);      // camera type '1'
void preset_dv(calib_context& ctx);            // camera type '2'
void preset_photometrics(calib_context& ctx);  // any other camera type

// Applies the preset chosen by the first character of a camera-type argument.
void apply_camera_preset(calib_context& ctx, const char* camera_type);
