#include "refine/robust.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "calib/error.h"
#include "model/camera_model.h"
#include "model/statistics.h"
#include "ncc/ncc.h"

namespace {

// splitmix64: a small generator whose stream is fixed by its seed.
class subset_generator {
  public:
    explicit subset_generator(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

  private:
    std::uint64_t state_;
};

// The error of every point under cam [pixels]; a point at or behind the camera has an
// infinite error.
void point_errors(const camera& cam, const calibration_data& data, double* e) {
    for (int i = 0; i < data.point_count; ++i) {
        double xc, yc, zc;
        world_to_camera(cam, data.world_x[i], data.world_y[i], data.world_z[i], &xc, &yc, &zc);
        if (!(zc > 0)) {
            e[i] = std::numeric_limits<double>::infinity();
            continue;
        }
        const image_residual r = distorted_plane_residual(cam, data, i);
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

void copy_point(const calibration_data& from, int i, calibration_data& to, int k) {
    to.world_x[k] = from.world_x[i];
    to.world_y[k] = from.world_y[i];
    to.world_z[k] = from.world_z[i];
    to.frame_x[k] = from.frame_x[i];
    to.frame_y[k] = from.frame_y[i];
}

}  // namespace

int points_beyond(const camera& cam, const calibration_data& data, double limit) {
    int count = 0;
    for (int i = 0; i < data.point_count; ++i) {
        const image_residual r = distorted_plane_residual(cam, data, i);
        if (std::sqrt(r.dX * r.dX + r.dY * r.dY) > limit) ++count;
    }
    return count;
}

double robust_sigma(const camera& cam, const calibration_data& data) {
    if (data.point_count < 1) return 0;
    std::vector<double> errors(static_cast<std::size_t>(data.point_count));
    point_errors(cam, data, errors.data());
    return median_of(errors.data(), data.point_count) / kRayleighMedian;
}

bool robust_start(const calib_context& ctx, camera* start) {
    const calibration_data& data = ctx.calib_data;
    const int n = data.point_count;
    const int m = std::min(kSubsetSize, n);
    const auto sub = std::make_unique<calib_context>();
    std::copy(ctx.camera_type, ctx.camera_type + CAMERA_TYPE_SIZE, sub->camera_type);
    // The points that score a candidate: every point, or kScorePoints spread evenly over the
    // file.
    const auto scored = std::make_unique<calibration_data>();
    const int s = std::min(n, kScorePoints);
    for (int k = 0; k < s; ++k)
        copy_point(data, static_cast<int>(static_cast<long>(k) * n / s), *scored, k);
    scored->point_count = s;
    std::vector<int> order(static_cast<std::size_t>(n));
    std::vector<double> errors(static_cast<std::size_t>(s));
    for (int i = 0; i < n; ++i)
        order[i] = i;
    subset_generator random(kSubsetSeed);
    double best = std::numeric_limits<double>::infinity();
    int trials = n <= m ? 1 : kMaxSubsetTrials;
    for (int trial = 0; trial < trials; ++trial) {
        // The first m entries of order become a uniform random subset (a partial shuffle).
        for (int k = 0; k < m; ++k) {
            const int pick =
                k + static_cast<int>(random.next() % static_cast<std::uint64_t>(n - k));
            std::swap(order[k], order[pick]);
        }
        sub->camera_spec = ctx.camera_spec;
        sub->calib_data.point_count = m;
        for (int k = 0; k < m; ++k)
            copy_point(data, order[k], sub->calib_data, k);
        camera candidate;
        try {
            closed_form_start(*sub);
            candidate = refine_camera(camera_of(*sub), sub->calib_data, false).cam;
        } catch (const allocation_error&) {
            throw;
        } catch (const calib_error&) {
            continue;  // a subset the closed form cannot calibrate: flat, too near a row, ...
        }
        point_errors(candidate, *scored, errors.data());
        int inliers = 0;
        const double median = median_of(errors.data(), s);
        if (!(median < best)) continue;
        best = median;
        *start = candidate;
        // Enough subsets for one of them to be free of outliers with kConfidence, the share
        // of outliers taken from the best candidate so far: its errors beyond three times the
        // rejection level (a quick fit on a few points extrapolates worse than the final fit).
        const double limit = 3 * kRejectionLevel * std::max(median / kRayleighMedian, kSigmaFloor);
        for (int k = 0; k < s; ++k)
            inliers += errors[k] <= limit;
        const double clean = std::pow(static_cast<double>(inliers) / s, m);
        const double needed = clean >= 1 ? 0 : std::log(1 - kConfidence) / std::log1p(-clean);
        if (needed < trials)
            trials = std::max(kMinSubsetTrials, static_cast<int>(std::ceil(needed)));
    }
    return std::isfinite(best);
}

robust_result robust_calibration(calib_context& ctx, bool fit_center, bool kappa2) {
    const calibration_data& data = ctx.calib_data;
    const int n = data.point_count;
    camera start;
    if (!robust_start(ctx, &start)) {
        closed_form_start(ctx);  // throws the closed form's own message
        start = camera_of(ctx);
    }
    std::vector<double> errors(static_cast<std::size_t>(n)), scratch(static_cast<std::size_t>(n));
    std::vector<char> inlier(static_cast<std::size_t>(n)), next(static_cast<std::size_t>(n));
    const auto chosen = std::make_unique<calibration_data>();

    // The first inliers: the start's errors, sigma from all points.
    point_errors(start, data, errors.data());
    std::copy(errors.begin(), errors.end(), scratch.begin());
    double sigma = std::max(median_of(scratch.data(), n) / kRayleighMedian, kSigmaFloor);
    for (int i = 0; i < n; ++i)
        inlier[i] = errors[i] <= kRejectionLevel * sigma;

    robust_result result{};
    camera current = start;
    for (;;) {
        int count = 0;
        for (int i = 0; i < n; ++i)
            if (inlier[i]) copy_point(data, i, *chosen, count++);
        chosen->point_count = count;
        result.fit = refine_camera(current, *chosen, fit_center, kappa2);
        ++result.rounds;
        current = result.fit.cam;
        point_errors(current, data, errors.data());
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
    result.fit.start_origin = -1;
    ctx.camera_spec = result.fit.cam.geometry;
    ctx.calib_result = result.fit.cam.constants;
    // The camera must see the inliers in front of it; a rejected point may be a typo in its
    // world coordinates that puts it anywhere.
    const auto check = std::make_unique<calib_context>();
    check->camera_spec = ctx.camera_spec;
    check->calib_result = ctx.calib_result;
    int count = 0;
    for (int i = 0; i < n; ++i)
        if (inlier[i]) copy_point(data, i, check->calib_data, count++);
    check->calib_data.point_count = count;
    ncc_check_result(*check);
    return result;
}
