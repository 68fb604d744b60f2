/*
 * Builds the description of one of three fixed cameras and copies it into a calibration context.
 * Every function that writes a context ends in apply_camera, which replaces the name and geometry
 * and leaves points and results alone.
 */
#include "calib/presets.h"

#include <cstring>

namespace {

// pixel_dx is sensor_dx * sensor_cols * (1 / frame_cols), with the reciprocal rounded first:
// hence 0.010000000000000002 and 0.022999999999999996 rather than 0.01 and 0.023.

camera_description quickcam() {
    // The numbers are positional, in the order of camera_parameters; frame_rows is omitted and so
    // stays 0.
    return {"Logitech Quickcam Pro 4000",
            {640, 640, 0.01, 0.01, 0.010000000000000002, 0.01, 320, 240, 1.0}};
}

camera_description dv() {
    // The frame buffer resamples 1152 sensor columns to 720 and stretches rows by 1.5.
    return {"DV Kamera",
            {1152, 720, 0.0044097222, 0.0044097222, 0.0070555555199999995, 0.006614583299999999,
             360, 288, 1.0}};
}

camera_description photometrics() {
    return {"Photometrics Star I",
            {576, 576, 0.023, 0.023, 0.022999999999999996, 0.023, 258, 204, 1.0}};
}

}  // namespace

camera_description preset_camera(const char* camera_type) {
    // The pointer must not be null, as its first character is read at once; "25" selects the same
    // camera as "2".
    switch (camera_type[0]) {
        case '1':
            return quickcam();
        case '2':
            return dv();
        default:
            return photometrics();
    }
}

void apply_camera(calib_context& ctx, const camera_description& camera) {
    // At most 255 bytes are copied, so a 300-byte name loses its last 45 and the NUL still fits.
    const std::size_t length = camera.name.size() < CAMERA_TYPE_SIZE - 1
                                   ? camera.name.size()
                                   : static_cast<std::size_t>(CAMERA_TYPE_SIZE - 1);
    std::memcpy(ctx.camera_type, camera.name.data(), length);
    ctx.camera_type[length] = '\0';
    ctx.camera_spec = camera.geometry;
}

void preset_quickcam(calib_context& ctx) {
    apply_camera(ctx, quickcam());
}

void preset_dv(calib_context& ctx) {
    apply_camera(ctx, dv());
}

void preset_photometrics(calib_context& ctx) {
    apply_camera(ctx, photometrics());
}

void apply_camera_preset(calib_context& ctx, const char* camera_type) {
    apply_camera(ctx, preset_camera(camera_type));
}
