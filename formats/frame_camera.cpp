// SPDX-License-Identifier: MIT
#include "formats/frame_camera.h"

#include <string>

#include "formats/text.h"

namespace rigcal::detail {

namespace {

// Turns a frame size, given as two numbers or as COLSxROWS text, into a nominal camera model with
// square pixels and its centre in the middle of the frame. This largest side applies to both
// forms.
constexpr int kLargest = 100000;

// A whole number of at most six digits, no sign, no spaces.
bool whole(std::string_view text, int* value) {
    // Six digits cannot overflow the int, yet still admit values above kLargest, such as 999999,
    // so the caller must check the range.
    if (text.empty() || text.size() > 6) return false;
    int v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        v = 10 * v + (c - '0');
    }
    *value = v;
    return true;
}

}  // namespace

camera_model frame_camera(int cols, int rows, double pixel_mm) {
    if (cols < 1 || rows < 1 || cols > kLargest || rows > kLargest)
        throw error(error_code::invalid_input,
                    format("the frame must be from 1 x 1 to %d x %d pixels, not %d x %d\n",
                           kLargest, kLargest, cols, rows));
    camera_model m;
    m.name = format("frame %d x %d (nominal %g mm pixels)", cols, rows, pixel_mm);
    m.sensor_cols = m.frame_cols = cols;
    m.sensor_dx = m.sensor_dy = m.pixel_dx = m.pixel_dy = pixel_mm;
    // Dividing by 2.0 keeps the half pixel of an odd size: 1281 columns give 640.5.
    m.Cx = cols / 2.0;
    m.Cy = rows / 2.0;
    m.frame_rows = rows;
    return m;
}

camera_model frame_camera(std::string_view size, double pixel_mm) {
    const std::size_t x = size.find('x');
    int cols = 0, rows = 0;
    // The npos test must come first, as the size is split at x. A second "x", as in "1280x960x2",
    // stays in the rows part and is refused there.
    if (x == std::string_view::npos || !whole(size.substr(0, x), &cols) ||
        !whole(size.substr(x + 1), &rows) || cols < 1 || rows < 1 || cols > kLargest ||
        rows > kLargest)
        throw error(error_code::invalid_input,
                    "the frame must be COLSxROWS, two whole numbers of pixels from 1 to 100000 "
                    "(such as 1280x960), not \"" +
                        std::string(size) + "\"\n");
    return frame_camera(cols, rows, pixel_mm);
}

}  // namespace rigcal::detail
