// SPDX-License-Identifier: MIT
// An image checked against the frame of the camera said to have taken it.
#include <cstdio>
#include <string>

#include "rigcal/detect.h"

namespace rigcal {

// Returns quietly when the sizes agree and throws invalid_input otherwise, so code after the call
// can rely on a match. A frame_rows of zero or less counts as an unknown height: only the width is
// then compared, and the message shows the height as "?".
void check_image_frame(const grey_image& image, const camera_model& camera,
                       const std::string& name) {
    // Compared exactly, with no tolerance: a 1920-wide image fails against a frame of 1919.
    const bool cols_differ = image.width != camera.frame_cols;
    const bool rows_differ = camera.frame_rows > 0 && image.height != camera.frame_rows;
    if (!cols_differ && !rows_differ) return;
    char frame[64];
    if (camera.frame_rows > 0)
        std::snprintf(frame, sizeof frame, "%.0f x %.0f", camera.frame_cols, camera.frame_rows);
    else
        std::snprintf(frame, sizeof frame, "%.0f x ?", camera.frame_cols);
    throw error(error_code::invalid_input,
                "image \"" + name + "\" is " + std::to_string(image.width) + " x " +
                    std::to_string(image.height) + " pixels, not the " + frame +
                    " frame of camera \"" + camera.name + "\"\n");
}

}  // namespace rigcal
