// SPDX-License-Identifier: MIT
// An image resampled through an undistortion map: bilinear, or bicubic with the cubic
// convolution kernel of a = -0.5 (Catmull-Rom), which reproduces a quadratic exactly. A tap
// outside the image is black, as OpenCV's remap with a constant border of 0 takes it.
#include <algorithm>
#include <cmath>

#include "rigcal/detect.h"

namespace rigcal {

namespace {

// The cubic convolution weights of the four taps at offsets -1, 0, 1, 2 from floor(x), t the
// fraction.
void cubic_weights(double t, double w[4]) {
    constexpr double a = -0.5;
    const auto near = [](double d) { return ((a + 2) * d - (a + 3)) * d * d + 1; };
    const auto far = [](double d) { return ((a * d - 5 * a) * d + 8 * a) * d - 4 * a; };
    w[0] = far(1 + t);
    w[1] = near(t);
    w[2] = near(1 - t);
    w[3] = far(2 - t);
}

}  // namespace

grey_image remap_image(const grey_image& image, const undistortion_map& m, sampling how) {
    if (static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) !=
            image.pixels.size() ||
        m.column.size() != static_cast<std::size_t>(m.width) * static_cast<std::size_t>(m.height) ||
        m.row.size() != m.column.size())
        throw error(error_code::invalid_input, "the image or the map does not fill its size\n");
    grey_image out;
    out.width = m.width;
    out.height = m.height;
    out.pixels.assign(m.column.size(), 0);
    const auto tap = [&](int i, int j) -> double {
        if (i < 0 || j < 0 || i >= image.width || j >= image.height) return 0;
        return image.pixels[static_cast<std::size_t>(j) * static_cast<std::size_t>(image.width) +
                            static_cast<std::size_t>(i)];
    };
    for (std::size_t k = 0; k < m.column.size(); ++k) {
        if (std::isnan(m.column[k]) || std::isnan(m.row[k])) continue;
        // Array coordinates: the centre of the pixel (0, 0) at 0, 0.
        const double x = m.column[k] - 0.5, y = m.row[k] - 0.5;
        if (!(x > -2 && y > -2 && x < image.width + 1 && y < image.height + 1)) continue;
        const int i = static_cast<int>(std::floor(x)), j = static_cast<int>(std::floor(y));
        const double tx = x - i, ty = y - j;
        double v = 0;
        if (how == sampling::bilinear) {
            v = (1 - ty) * ((1 - tx) * tap(i, j) + tx * tap(i + 1, j)) +
                ty * ((1 - tx) * tap(i, j + 1) + tx * tap(i + 1, j + 1));
        } else {
            double wx[4], wy[4];
            cubic_weights(tx, wx);
            cubic_weights(ty, wy);
            for (int b = 0; b < 4; ++b) {
                double row = 0;
                for (int a = 0; a < 4; ++a)
                    row += wx[a] * tap(i - 1 + a, j - 1 + b);
                v += wy[b] * row;
            }
        }
        out.pixels[k] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
    }
    return out;
}

}  // namespace rigcal
