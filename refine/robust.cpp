// SPDX-License-Identifier: MIT
#include "refine/robust.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/camera_model.h"
#include "model/random.h"
#include "model/statistics.h"
#include "noncoplanar/errors.h"
#include "noncoplanar/noncoplanar.h"

namespace rigcal::detail {

namespace {

// The error of every point under cam [pixels]; a point at or behind the camera has an
// infinite error.
void point_errors(const posed_camera& cam, std::span<const point> points, double* e) {
    for (std::size_t i = 0; i < points.size(); ++i) {
        const point& p = points[i];
        double xc, yc, zc;
        world_to_camera(cam, p.x, p.y, p.z, &xc, &yc, &zc);
        if (!(zc > 0)) {
            e[i] = std::numeric_limits<double>::infinity();
            continue;
        }
        const image_residual r = distorted_plane_residual(cam, p);
        e[i] = std::sqrt(r.dX * r.dX + r.dY * r.dY);
        if (std::isnan(e[i])) e[i] = std::numeric_limits<double>::infinity();
    }
}

// The median of values[0 .. n-1] (n > 0), reordering them.
double median_of(double* values, int n) {
    double* middle = values + n / 2;
    std::nth_element(values, middle, values + n);
    if (n % 2 == 1) return *middle;
    const double upper = *middle;
    const double lower = *std::max_element(values, middle);
    return 0.5 * (lower + upper);
}

}  // namespace

int points_beyond(std::span<const residual> residuals, double limit) {
    int count = 0;
    for (const residual& r : residuals)
        if (r.error > limit) ++count;
    return count;
}

double robust_sigma(std::span<const residual> residuals) {
    if (residuals.empty()) return 0;
    std::vector<double> errors(residuals.size());
    for (std::size_t i = 0; i < residuals.size(); ++i)
        errors[i] = std::isnan(residuals[i].error) ? std::numeric_limits<double>::infinity()
                                                   : residuals[i].error;
    return median_of(errors.data(), static_cast<int>(errors.size())) / kRayleighMedian;
}

bool robust_start(std::span<const point> points, const camera_model& model, posed_camera* start) {
    const int n = static_cast<int>(points.size());
    const int m = std::min(kSubsetSize, n);
    // The points that score a candidate: every point, or kScorePoints spread evenly over the
    // file.
    const int s = std::min(n, kScorePoints);
    std::vector<point> scored(static_cast<std::size_t>(s));
    for (int k = 0; k < s; ++k)
        scored[k] = points[static_cast<std::size_t>(static_cast<long>(k) * n / s)];
    std::vector<int> order(static_cast<std::size_t>(n));
    std::vector<double> errors(static_cast<std::size_t>(s));
    std::vector<point> subset(static_cast<std::size_t>(m));
    for (int i = 0; i < n; ++i)
        order[i] = i;
    splitmix64 random(kSubsetSeed);
    double best = std::numeric_limits<double>::infinity();
    int trials = n <= m ? 1 : kMaxSubsetTrials;
    for (int trial = 0; trial < trials; ++trial) {
        // The first m entries of order become a uniform random subset (a partial shuffle).
        for (int k = 0; k < m; ++k) {
            const int pick =
                k + static_cast<int>(random.next() % static_cast<std::uint64_t>(n - k));
            std::swap(order[k], order[pick]);
            subset[k] = points[static_cast<std::size_t>(order[k])];
        }
        posed_camera candidate;
        try {
            int origin = 0;
            candidate = refine_camera(full_start(subset, model, &origin), subset, false).cam;
        } catch (const error&) {
            continue;  // a subset the closed form cannot calibrate: flat, too near a row, ...
        }
        point_errors(candidate, scored, errors.data());
        const double median = median_of(errors.data(), s);
        if (!(median < best)) continue;
        best = median;
        *start = candidate;
        // Enough subsets for one of them to be free of outliers with kConfidence, the share
        // of outliers taken from the best candidate so far: its errors beyond three times the
        // rejection level (a quick fit on a few points extrapolates worse than the final fit).
        const double limit = 3 * kRejectionLevel * std::max(median / kRayleighMedian, kSigmaFloor);
        int inliers = 0;
        for (int k = 0; k < s; ++k)
            inliers += errors[k] <= limit;
        const double clean = std::pow(static_cast<double>(inliers) / s, m);
        const double needed = clean >= 1 ? 0 : std::log(1 - kConfidence) / std::log1p(-clean);
        if (needed < trials)
            trials = std::max(kMinSubsetTrials, static_cast<int>(std::ceil(needed)));
    }
    return std::isfinite(best);
}

robust_result robust_calibration(std::span<const point> points, const camera_model& model,
                                 bool fit_center, bool kappa2) {
    const int n = static_cast<int>(points.size());
    posed_camera start;
    if (!robust_start(points, model, &start)) {
        int origin = 0;
        start = full_start(points, model, &origin);  // throws the closed form's own message
    }
    std::vector<double> errors(static_cast<std::size_t>(n)), scratch(static_cast<std::size_t>(n));
    std::vector<char> inlier(static_cast<std::size_t>(n)), next(static_cast<std::size_t>(n));
    std::vector<point> chosen;
    chosen.reserve(static_cast<std::size_t>(n));

    // The first inliers: the start's errors, sigma from all points.
    point_errors(start, points, errors.data());
    std::copy(errors.begin(), errors.end(), scratch.begin());
    double sigma = std::max(median_of(scratch.data(), n) / kRayleighMedian, kSigmaFloor);
    for (int i = 0; i < n; ++i)
        inlier[i] = errors[i] <= kRejectionLevel * sigma;

    robust_result result{};
    posed_camera current = start;
    for (;;) {
        chosen.clear();
        for (int i = 0; i < n; ++i)
            if (inlier[i]) chosen.push_back(points[static_cast<std::size_t>(i)]);
        result.fit = refine_camera(current, chosen, fit_center, kappa2);
        ++result.rounds;
        current = result.fit.cam;
        point_errors(current, points, errors.data());
        int kept = 0;
        for (int i = 0; i < n; ++i)
            if (inlier[i]) scratch[kept++] = errors[i];
        sigma = std::max(median_of(scratch.data(), kept) / kRayleighMedian, kSigmaFloor);
        result.threshold = kRejectionLevel * sigma;
        int next_count = 0;
        for (int i = 0; i < n; ++i) {
            next[i] = errors[i] <= result.threshold;
            next_count += next[i];
        }
        // Too few points left to fit is no inlier set: the last one stands.
        if (next == inlier || result.rounds >= kMaxRounds || next_count < 8) break;
        inlier.swap(next);
    }
    for (int i = 0; i < n; ++i)
        if (!inlier[i]) result.outliers.push_back(i);
    // The camera must see the inliers in front of it; a rejected point may be a typo in its
    // world coordinates that puts it anywhere.
    chosen.clear();
    for (int i = 0; i < n; ++i)
        if (inlier[i]) chosen.push_back(points[static_cast<std::size_t>(i)]);
    check_calibrated_camera(result.fit.cam, chosen);
    return result;
}

}  // namespace rigcal::detail
