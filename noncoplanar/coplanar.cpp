// SPDX-License-Identifier: MIT
// Whether the world points of a calibration lie in one plane.
//
// The non-coplanar method needs a target with depth. The least-squares solve of the U system
// refuses a target in the plane z = 0 (two columns of its matrix are zero), but any other
// flat target gives a matrix that is singular only up to rounding and passes. The test here
// looks at the point cloud itself: it is flat when the smallest eigenvalue of its 3x3
// covariance, which is the mean squared distance from the best-fitting plane, is negligible
// next to the largest.
#include <algorithm>
#include <cmath>

#include "noncoplanar/noncoplanar.h"

namespace rigcal::detail {

namespace {

// Eigenvalues of a symmetric 3x3 matrix by cyclic Jacobi rotations, which stay accurate for
// eigenvalues far smaller than the largest.
void symmetric_eigenvalues(double a[3][3], double eigenvalues[3]) {
    for (int sweep = 0; sweep < 50; ++sweep) {
        const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
        if (off == 0.0) break;
        for (int p = 0; p < 2; ++p) {
            for (int q = p + 1; q < 3; ++q) {
                if (a[p][q] == 0.0) continue;
                const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
                const double t =
                    std::copysign(1.0, theta) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (int k = 0; k < 3; ++k) {  // columns p and q
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                for (int k = 0; k < 3; ++k) {  // rows p and q
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
                a[p][q] = a[q][p] = 0.0;
            }
        }
    }
    for (int k = 0; k < 3; ++k)
        eigenvalues[k] = a[k][k];
}

}  // namespace

bool world_points_coplanar(const calibration_data& data) {
    const int n = data.point_count;
    if (n < 1) return true;
    // Scaled by the largest coordinate, the covariance can neither overflow nor underflow.
    double scale = 0.0;
    for (int i = 0; i < n; ++i)
        scale = std::max({scale, std::fabs(data.world_x[i]), std::fabs(data.world_y[i]),
                          std::fabs(data.world_z[i])});
    if (scale == 0.0) return true;
    const double* world[3] = {data.world_x.data(), data.world_y.data(), data.world_z.data()};
    double mean[3] = {0, 0, 0};
    for (int axis = 0; axis < 3; ++axis) {
        for (int i = 0; i < n; ++i)
            mean[axis] += world[axis][i] / scale;
        mean[axis] /= n;
    }
    double covariance[3][3] = {};
    for (int i = 0; i < n; ++i) {
        double d[3];
        for (int axis = 0; axis < 3; ++axis)
            d[axis] = world[axis][i] / scale - mean[axis];
        for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q)
                covariance[p][q] += d[p] * d[q];
    }
    double eigenvalues[3];
    symmetric_eigenvalues(covariance, eigenvalues);
    const double largest = std::max({eigenvalues[0], eigenvalues[1], eigenvalues[2]});
    const double smallest = std::min({eigenvalues[0], eigenvalues[1], eigenvalues[2]});
    return smallest <= 1e-12 * largest;
}

}  // namespace rigcal::detail
