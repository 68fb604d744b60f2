// SPDX-License-Identifier: MIT
// Images of a textured target as a known camera sees it, through the project's own camera
// model (kappa1 and kappa2 included): the photo that the tests of detection start from, with
// its answer known to a fraction of a pixel.
//
// Every pixel is the mean of supersampling x supersampling samples over its area (the pixel
// (i, j) covers the columns i to i + 1 and the rows j to j + 1, so that its centre is at
// (i + 0.5, j + 0.5), as in the data file). A sample follows its line of sight to the nearest
// plane that it meets within the plane's extent and takes the plane's texture there (bilinear
// between the texels' centres); a sample that meets none is background. The image is then
// blurred by a Gaussian and given Gaussian noise from a seeded generator, and rounded to 8 bits.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "rigcal/types.h"

namespace rigcal::detail {

// A flat picture in the world: its texel (0, 0) is at the top left, at origin; its columns run
// along u_axis and its rows along v_axis (unit vectors at right angles), width and height mm.
struct textured_plane {
    std::array<double, 3> origin{}, u_axis{}, v_axis{};
    double width = 0, height = 0;      // [mm]
    int columns = 0, rows = 0;         // texels
    std::vector<std::uint8_t> texels;  // row by row, 0 black and 255 white
};

struct render_settings {
    int width = 1280, height = 960;  // [pixels]
    int supersampling = 4;           // samples a pixel along each axis
    double blur = 0.7;               // [pixels] the Gaussian's standard deviation, 0 for none
    double noise = 2;                // [grey levels] standard deviation
    std::uint64_t seed = 1;
    // The grey levels of the texture's black and white, and of the background.
    double black = 20, white = 235, background = 90;
};

// The camera of the model with focal length f and distortion kappa1 at the world point from
// [mm], looking at the point at, the world's z axis upwards in the image, turned by roll
// [rad] about its line of sight (sx = 1, kappa2 0).
camera look_at(const camera_model& model, double f, double kappa1,
               const std::array<double, 3>& from, const std::array<double, 3>& at, double roll);

// The image, row by row from the top left.
std::vector<std::uint8_t> render_image(const camera& c, std::span<const textured_plane> planes,
                                       const render_settings& s);

}  // namespace rigcal::detail
