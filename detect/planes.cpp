// SPDX-License-Identifier: MIT
#include "detect/planes.h"

#include <utility>

namespace rigcal::detail {

// Turns each board of the target into a plane carrying its printed image, widened by the margin on
// all four sides so that plane and image cover the same area.
std::vector<textured_plane> target_planes(const charuco_target& t, double texels_per_mm) {
    std::vector<textured_plane> planes;
    for (std::size_t k = 0; k < t.boards.size(); ++k) {
        const charuco_board& b = t.boards[k];
        const double m = board_margin(b);
        grey_image texture = board_image(t, static_cast<int>(k), texels_per_mm);
        textured_plane p;
        // The board's origin excludes the margin, so the plane's corner lies one margin back along
        // both axes.
        for (std::size_t i = 0; i < 3; ++i)
            p.origin[i] = b.origin[i] - m * b.x_axis[i] - m * b.y_axis[i];
        p.u_axis = b.x_axis;
        p.v_axis = b.y_axis;
        p.width = b.columns * b.square + 2 * m;
        p.height = b.rows * b.square + 2 * m;
        p.columns = texture.width;
        p.rows = texture.height;
        p.texels = std::move(texture.pixels);
        planes.push_back(std::move(p));
    }
    return planes;
}

}  // namespace rigcal::detail
