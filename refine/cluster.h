// SPDX-License-Identifier: MIT
// Whether the points that a robust fit rejected cluster in the frame: the join count of their
// nearest neighbours against its distribution for rejected points drawn at random.
//
// Each point is joined to its nearest neighbour in the frame (the pixel at which the fitted
// camera projects it, so that a gross error's own displacement does not move it; points at
// the same pixel are not neighbours). The count Y is the number of rejected points whose
// neighbour was rejected too. Gross errors strike points at random, and if the k rejected
// points are any k of the n, Y has the exact mean and variance below, from the probabilities
// p2, p3, p4 that two, three or four given points are all rejected and the overlaps of the
// pairs (i, a(i)) of the graph (mutual pairs, shared neighbours). The misfit of a model that
// is too small (a fixed centre, a lens with a second radial term) leaves its largest errors
// together, in a corner or on the rim, where Y comes near k.
#pragma once

#include <span>
#include <vector>

#include "rigcal/types.h"

namespace rigcal::detail {

struct cluster_count {
    int linked = 0;        // Y: rejected points whose nearest neighbour was rejected
    double expected = 0;   // its mean for k points rejected at random
    double deviation = 0;  // and its standard deviation
};

// The join count of the rejected points (inlier[i] false) of residuals (the fitted camera's,
// point by point), with the pixel positions scaled by pixel_dx / sx and pixel_dy to the
// sensor's millimetres so that the frame is measured alike across and down. Allocates its
// grid of the points once; linear in the points for a spread target.
cluster_count rejected_cluster(std::span<const residual> residuals, const std::vector<bool>& inlier,
                               double column_scale, double row_scale);

}  // namespace rigcal::detail
