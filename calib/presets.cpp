#include "calib/presets.h"

#include <cstring>

namespace {

void apply(calib_context& ctx, const char* name, const camera_parameters& camera) {
    std::memcpy(ctx.camera_type, name, std::strlen(name) + 1);
    ctx.camera_spec = camera;
}

}  // namespace

// pixel_dx is sensor_dx * sensor_cols * (1 / frame_cols), with the reciprocal rounded first:
// hence 0.010000000000000002 and 0.022999999999999996 rather than 0.01 and 0.023.

void preset_quickcam(calib_context& ctx) {
    apply(ctx, "Logitech Quickcam Pro 4000",
          {640, 640, 0.01, 0.01, 0.010000000000000002, 0.01, 320, 240, 1.0});
}

void preset_dv(calib_context& ctx) {
    // The frame buffer resamples 1152 sensor columns to 720 and stretches rows by 1.5.
    apply(ctx, "DV Kamera",
          {1152, 720, 0.0044097222, 0.0044097222, 0.0070555555199999995, 0.006614583299999999, 360,
           288, 1.0});
}

void preset_photometrics(calib_context& ctx) {
    apply(ctx, "Photometrics Star I",
          {576, 576, 0.023, 0.023, 0.022999999999999996, 0.023, 258, 204, 1.0});
}

void apply_camera_preset(calib_context& ctx, const char* camera_type) {
    switch (camera_type[0]) {
        case '1':
            preset_quickcam(ctx);
            break;
        case '2':
            preset_dv(ctx);
            break;
        default:
            preset_photometrics(ctx);
            break;
    }
}
