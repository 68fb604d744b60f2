// SPDX-License-Identifier: MIT
// A program that calls rigcal's detection library: a target of one ChArUco board, given as the
// text of a target file, drawn as rigcal-target prints it and found again in that image. It
// prints how many corners the target has and how many were found, and the largest distance of
// a corner found from where it was drawn; it fails unless every corner is found within a tenth
// of a pixel, on its own world point.
#include <rigcal/detect.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace {

// Five by four squares of 20 mm, flat on the plane z = 0 with the board's axes the world's.
constexpr const char* kTarget = R"({"dictionary": "DICT_4X4_50", "boards": [
  {"squares": [5, 4], "square": 20, "marker": 12, "first_id": 0,
   "origin": [0, 0, 0], "x_axis": [1, 0, 0], "y_axis": [0, 1, 0]}]})";
constexpr double kPixelsPerMm = 5;

}  // namespace

int main() {
    try {
        const rigcal::charuco_target t = rigcal::parse_target(kTarget, "board");
        const std::vector<std::array<double, 3>> corners = rigcal::target_corners(t);
        const rigcal::grey_image image = rigcal::board_image(t, 0, kPixelsPerMm);
        const rigcal::detection d = rigcal::detect(image, t);
        // The image holds the board with its margin: the world point (x, y, 0) was drawn at
        // the pixel ((margin + x) k, (margin + y) k), k pixels a millimetre.
        const double margin = rigcal::board_margin(t.boards[0]);
        double farthest = 0;
        bool own_points = true;
        for (std::size_t i = 0; i < d.points.size(); ++i) {
            const rigcal::point& p = d.points[i];
            const std::array<double, 3>& w = corners.at(d.corner_of_point[i]);
            own_points = own_points && p.x == w[0] && p.y == w[1] && p.z == w[2];
            farthest = std::max(farthest, std::hypot(p.column - (margin + p.x) * kPixelsPerMm,
                                                     p.row - (margin + p.y) * kPixelsPerMm));
        }
        std::printf("%zu corners, %zu found, %s, farthest %.3f px from where drawn\n",
                    corners.size(), d.points.size(),
                    own_points ? "each on its world point" : "NOT each on its world point",
                    farthest);
        return d.points.size() == corners.size() && own_points && farthest < 0.1 ? 0 : 1;
    } catch (const rigcal::error& e) {
        std::fputs(e.what(), stderr);
        return 1;
    }
}
