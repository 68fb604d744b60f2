// SPDX-License-Identifier: MIT
#include "model/presets.h"

namespace rigcal::detail {

namespace {

// pixel_dx is sensor_dx * sensor_cols * (1 / frame_cols), with the reciprocal rounded first:
// hence 0.010000000000000002 and 0.022999999999999996 rather than 0.01 and 0.023.

// The frame heights: the Quickcam's frame is VGA, 640 x 480, and the DV frame 720 x 576, each
// centred on its preset's centre. The Star I's centre (258, 204) is not the middle of a frame
// that the camera defines, so its preset gives no height, and what needs one takes 2 Cy.

camera_model quickcam() {
    return {"Logitech Quickcam Pro 4000", 640,  640, 0.01, 0.01,
            0.010000000000000002,         0.01, 320, 240,  480};
}

camera_model dv() {
    // The frame buffer resamples 1152 sensor columns to 720 and stretches rows by 1.5.
    return {"DV Kamera",          1152, 720, 0.0044097222, 0.0044097222, 0.0070555555199999995,
            0.006614583299999999, 360,  288, 576};
}

camera_model photometrics() {
    return {"Photometrics Star I", 576,   576, 0.023, 0.023,
            0.022999999999999996,  0.023, 258, 204,   0};
}

}  // namespace

camera_model preset_camera(const char* camera_type) {
    switch (camera_type[0]) {
        case '1':
            return quickcam();
        case '2':
            return dv();
        default:
            return photometrics();
    }
}

}  // namespace rigcal::detail
