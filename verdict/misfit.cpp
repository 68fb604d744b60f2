// SPDX-License-Identifier: MIT
// How far apart two cameras put the pixels of a target: the measure by which a missing lens
// term and the plain mode's fit are judged.
#include <algorithm>
#include <cmath>

#include "model/statistics.h"
#include "verdict/verdict.h"

namespace rigcal::detail {

namespace {

// The squared distance [pixels^2] between the pixels of two cameras at a world point.
double pixel_distance2(const posed_camera& a, const posed_camera& b, const point& p) {
    const image_residual u = distorted_plane_residual(a, p);
    const image_residual v = distorted_plane_residual(b, p);
    return (u.Xf - v.Xf) * (u.Xf - v.Xf) + (u.Yf - v.Yf) * (u.Yf - v.Yf);
}

}  // namespace

// The box is widened by twice the empty margin that n points spread at random leave at each
// end: the target reaches beyond the points seen, and a camera is used there too. It is
// integrated by the Gauss-Legendre rule of 8 nodes along x and y and of 4 along z. The misfit
// of a missing lens term grows steeply towards the edges, which the rule's nodes reach and a
// plain average of the points does not weigh as a point of the target there would.
double misfit_over_target(const posed_camera& a, const posed_camera& b,
                          std::span<const point> points) {
    // The nodes on [0, 1] and their weights (summing to 1).
    static constexpr double kNodes8[8] = {
        0.019855071751231856, 0.10166676129318658, 0.2372337950418355, 0.4082826787521751,
        0.5917173212478248,   0.7627662049581645,  0.8983332387068135, 0.9801449282487682};
    static constexpr double kWeights8[8] = {
        0.05061426814518839, 0.11119051722668723, 0.1568533229389437,  0.181341891689181,
        0.181341891689181,   0.1568533229389437,  0.11119051722668723, 0.05061426814518839};
    static constexpr double kNodes4[4] = {0.06943184420297371, 0.33000947820757187,
                                          0.6699905217924281, 0.9305681557970262};
    static constexpr double kWeights4[4] = {0.17392742256872687, 0.3260725774312732,
                                            0.3260725774312732, 0.17392742256872687};
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const point& p : points) {
        const double v[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], v[k]);
            hi[k] = std::max(hi[k], v[k]);
        }
    }
    const double widen = 2 / (static_cast<double>(points.size()) + 1);
    for (int k = 0; k < 3; ++k) {
        const double margin = widen * (hi[k] - lo[k]);
        lo[k] -= margin;
        hi[k] += margin;
    }
    double sum = 0, weight = 0;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            for (int l = 0; l < 4; ++l) {
                const point p{lo[0] + (hi[0] - lo[0]) * kNodes8[i],
                              lo[1] + (hi[1] - lo[1]) * kNodes8[j],
                              lo[2] + (hi[2] - lo[2]) * kNodes4[l], 0, 0};
                const double d = pixel_distance2(a, b, p);
                if (!std::isfinite(d)) continue;  // a node that a camera does not see
                const double w = kWeights8[i] * kWeights8[j] * kWeights4[l];
                sum += w * d;
                weight += w;
            }
    return weight > 0 ? std::sqrt(sum / weight) : 0;
}

double misfit_at_points(const posed_camera& a, const posed_camera& b,
                        std::span<const point> points) {
    double sum = 0;
    for (const point& p : points)
        sum += pixel_distance2(a, b, p);
    return points.empty() ? 0 : std::sqrt(sum / static_cast<double>(points.size()));
}

}  // namespace rigcal::detail
