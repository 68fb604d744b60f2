// SPDX-License-Identifier: MIT
#include "refine/cluster.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace rigcal::detail {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The points bucketed in a square grid of some one point a cell: cell c holds the points
// start[c] to start[c + 1] - 1 of the cell order, in the order given; order[k] is the index of
// the k-th of them, and x, y their coordinates, kept in that order so that a search of
// neighbouring cells reads memory that lies together.
struct grid {
    double x0 = 0, y0 = 0, cell = 1;
    int columns = 1, rows = 1;
    std::vector<int> start, order;
    std::vector<double> x, y;

    int column_of(double v) const {
        return std::clamp(static_cast<int>((v - x0) / cell), 0, columns - 1);
    }
    int row_of(double v) const {
        return std::clamp(static_cast<int>((v - y0) / cell), 0, rows - 1);
    }
};

// The points at (column_scale * projected_column, row_scale * projected_row) of the
// residuals, bucketed; false when one of them is not finite. The coordinates are made where
// they are used rather than kept twice.
bool bucket(std::span<const residual> residuals, double column_scale, double row_scale, grid* out) {
    grid& g = *out;
    const std::size_t n = residuals.size();
    const auto x_of = [&](std::size_t i) { return residuals[i].projected_column * column_scale; };
    const auto y_of = [&](std::size_t i) { return residuals[i].projected_row * row_scale; };
    double xmin = kInfinity, xmax = -kInfinity, ymin = kInfinity, ymax = -kInfinity;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = x_of(i), y = y_of(i);
        if (!std::isfinite(x) || !std::isfinite(y)) return false;
        xmin = std::min(xmin, x);
        xmax = std::max(xmax, x);
        ymin = std::min(ymin, y);
        ymax = std::max(ymax, y);
    }
    g.x0 = xmin;
    g.y0 = ymin;
    const double w = xmax - xmin, h = ymax - ymin;
    const double area = std::max(w * h, std::max(w, h) * std::max(w, h) * 1e-6);
    g.cell = area > 0 ? std::sqrt(area / static_cast<double>(n)) : 1;
    constexpr double kMaxSide = 4096;  // cells along a side
    g.cell = std::max({g.cell, w / kMaxSide, h / kMaxSide});
    if (!(g.cell > 0) || !std::isfinite(g.cell)) g.cell = 1;
    g.columns = static_cast<int>(std::min(kMaxSide, std::floor(w / g.cell) + 1));
    g.rows = static_cast<int>(std::min(kMaxSide, std::floor(h / g.cell) + 1));
    const std::size_t cells = static_cast<std::size_t>(g.columns) * g.rows;
    g.start.assign(cells + 1, 0);
    std::vector<int> cell_of(n);
    for (std::size_t i = 0; i < n; ++i) {
        cell_of[i] = g.row_of(y_of(i)) * g.columns + g.column_of(x_of(i));
        ++g.start[static_cast<std::size_t>(cell_of[i]) + 1];
    }
    for (std::size_t c = 0; c < cells; ++c)
        g.start[c + 1] += g.start[c];
    g.order.resize(n);
    g.x.resize(n);
    g.y.resize(n);
    std::vector<int> next(g.start.begin(), g.start.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k =
            static_cast<std::size_t>(next[static_cast<std::size_t>(cell_of[i])]++);
        g.order[k] = static_cast<int>(i);
        g.x[k] = x_of(i);
        g.y[k] = y_of(i);
    }
    return true;
}

// The nearest other point of the point at (px, py) at a distance above 0, as its index, or
// -1: the rings of cells around its own are searched outwards until the ring lies beyond the
// best distance found.
int nearest(const grid& g, double px, double py) {
    const int ci = g.column_of(px), ri = g.row_of(py);
    int best = -1;
    double best_d2 = std::numeric_limits<double>::infinity();
    const int most = std::max(g.columns, g.rows);
    for (int ring = 0; ring <= most; ++ring) {
        // Every point of a cell of this ring lies at least (ring - 1) cells from it.
        const double reach = (ring - 1) * g.cell;
        if (ring > 1 && reach * reach > best_d2) break;
        for (int r = ri - ring; r <= ri + ring; ++r) {
            if (r < 0 || r >= g.rows) continue;
            const bool edge = r == ri - ring || r == ri + ring;
            for (int c = ci - ring; c <= ci + ring; c += edge ? 1 : 2 * ring) {
                if (c >= 0 && c < g.columns) {
                    const std::size_t cell = static_cast<std::size_t>(r) * g.columns + c;
                    const auto end = static_cast<std::size_t>(g.start[cell + 1]);
                    for (auto k = static_cast<std::size_t>(g.start[cell]); k < end; ++k) {
                        const double dx = g.x[k] - px, dy = g.y[k] - py;
                        const double d2 = dx * dx + dy * dy;
                        if (d2 > 0 && d2 < best_d2) {
                            best_d2 = d2;
                            best = g.order[k];
                        }
                    }
                }
                if (ring == 0) break;
            }
        }
    }
    return best;
}

}  // namespace

cluster_count rejected_cluster(std::span<const residual> residuals, const std::vector<bool>& inlier,
                               double column_scale, double row_scale) {
    cluster_count out;
    const std::size_t n = residuals.size();
    if (n < 4 || inlier.size() != n) return out;
    grid g;
    if (!bucket(residuals, column_scale, row_scale, &g)) return out;
    std::vector<int> a(n), indegree(n, 0);
    double k = 0;
    // In the grid's order, so that successive searches read the same cells.
    for (std::size_t q = 0; q < n; ++q) {
        const auto i = static_cast<std::size_t>(g.order[q]);
        a[i] = nearest(g, g.x[q], g.y[q]);
        if (a[i] >= 0) ++indegree[static_cast<std::size_t>(a[i])];
        if (!inlier[i]) ++k;
    }
    // Y, and the counts of ordered pairs of edges (i, a(i)), (j, a(j)) by the number of
    // points they span: two (the same edge, or a mutual pair), three (one shared point).
    double edges = 0, mutual = 0, shared = 0;
    for (std::size_t i = 0; i < n; ++i) {
        shared += static_cast<double>(indegree[i]) * (indegree[i] - 1);
        if (a[i] < 0) continue;
        const std::size_t j = static_cast<std::size_t>(a[i]);
        ++edges;
        if (a[j] == static_cast<int>(i)) ++mutual;  // counted from each end: ordered pairs
        if (!inlier[i] && !inlier[j]) ++out.linked;
    }
    const double m = static_cast<double>(n);
    const double p2 = k * (k - 1) / (m * (m - 1));
    const double p3 = p2 * (k - 2) / (m - 2);
    const double p4 = p3 * (k - 3) / (m - 3);
    const double s2 = edges + mutual;
    const double s3 = 2 * (edges - mutual) + shared;
    const double s4 = edges * edges - s2 - s3;
    out.expected = edges * p2;
    const double variance =
        s2 * p2 + s3 * std::max(p3, 0.0) + s4 * std::max(p4, 0.0) - out.expected * out.expected;
    out.deviation = std::sqrt(std::max(variance, 0.0));
    return out;
}

}  // namespace rigcal::detail
