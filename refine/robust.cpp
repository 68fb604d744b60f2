// SPDX-License-Identifier: MIT
#include "refine/robust.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "model/camera_model.h"
#include "model/random.h"
#include "model/statistics.h"
#include "noncoplanar/errors.h"
#include "noncoplanar/noncoplanar.h"
#include "refine/parameters.h"

namespace rigcal::detail {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The parameters of the quick fits and the local optimisation: the nine of the full fit.
const int kQuickParameters = parameter_set{false, lens_model::radial_kappa1}.count();

// The error of every point under cam [pixels], its distorted point by Newton's method as the
// fits take it; a point at or behind the camera has an infinite error.
void point_errors(const posed_camera& cam, std::span<const point> points, double* e) {
    const newton_distortion lens(lens_of(cam.c));
    for (std::size_t i = 0; i < points.size(); ++i) {
        const point& p = points[i];
        double xc, yc, zc;
        world_to_camera(cam, p.x, p.y, p.z, &xc, &yc, &zc);
        if (!(zc > 0)) {
            e[i] = kInfinity;
            continue;
        }
        // The projection of world_to_image, from the camera point at hand.
        const camera& g = cam.c;
        const double w = 1 / zc;
        double Xd, Yd;
        lens.distort((xc * w) * g.f, (yc * w) * g.f, &Xd, &Yd);
        const double dX = ((g.sx / g.pixel_dx) * Xd + g.Cx) - p.column;
        const double dY = (Yd / g.pixel_dy + g.Cy) - p.row;
        e[i] = std::sqrt(dX * dX + dY * dY);
        if (std::isnan(e[i])) e[i] = kInfinity;
    }
}

// The value of rank k (from 0) of values[0 .. n-1] (0 <= k < n), reordering them.
double rank_of(double* values, int n, int k) {
    std::nth_element(values, values + k, values + n);
    return values[k];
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

// The points are grouped by a hash of their numbers (0 and -0 alike, as == takes them), in
// file order within a group, and each is compared with the first ones of its group only.
std::vector<char> first_of_kind(std::span<const point> points) {
    const auto key = [&points](std::size_t i) {
        const point& p = points[i];
        return std::array<double, 5>{p.x, p.y, p.z, p.column, p.row};
    };
    const auto hash = [&key](std::size_t i) {
        std::uint64_t h = 0x9e3779b97f4a7c15ULL;
        for (const double v : key(i)) {
            const double canonical = v == 0 ? 0.0 : v;
            std::uint64_t bits;
            std::memcpy(&bits, &canonical, sizeof bits);
            h = (h ^ bits) * 0xbf58476d1ce4e5b9ULL;
            h ^= h >> 31;
        }
        return h;
    };
    const std::size_t n = points.size();
    std::vector<std::pair<std::uint64_t, std::size_t>> order(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = {hash(i), i};
    std::sort(order.begin(), order.end());
    std::vector<char> first(n, 1);
    std::vector<std::size_t> kinds;  // the first points of the kinds in one group
    for (std::size_t a = 0; a < n;) {
        std::size_t b = a + 1;
        while (b < n && order[b].first == order[a].first)
            ++b;
        kinds.clear();
        for (std::size_t j = a; j < b; ++j) {
            const std::size_t i = order[j].second;
            bool copy = false;
            for (const std::size_t k : kinds)
                if (key(k) == key(i)) {
                    copy = true;
                    break;
                }
            if (copy) {
                first[i] = 0;
            } else {
                kinds.push_back(i);
            }
        }
        a = b;
    }
    return first;
}

namespace {

// The sigmas of the errors of the points marked in chosen, each point with its copies once:
// from their median, and from their sum of squares over nu = 2k - p (0 when nu <= 0), the
// latter corrected for the truncation at the rejection level; *k receives the count.
struct sigmas {
    double median, s;
    int k;
};
// s from the sum of squares of k errors, over nu = 2k - p (0 when nu <= 0), corrected for the
// truncation at the rejection level.
double truncated_s(double sum, int k, int p) {
    const int nu = 2 * k - p;
    // E[e^2 | e < c sigma] = 2 sigma^2 (1 - (c^2 / 2) a / (1 - a)), a = exp(-c^2 / 2) the
    // level: the truncated sum of squares falls short of the untruncated one by that factor.
    const double a = rejection_level(k);
    const double truncation = 1 + a * std::log(a) / (1 - a);
    return nu > 0 ? std::max(std::sqrt(sum / nu / truncation), kSigmaFloor) : 0;
}

sigmas sigmas_of(const double* errors, const std::vector<char>& chosen,
                 const std::vector<char>& first, int p, std::vector<double>& scratch) {
    int k = 0;
    double sum = 0;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        if (!chosen[i] || !first[i]) continue;
        scratch[static_cast<std::size_t>(k++)] = errors[i];
        sum += errors[i] * errors[i];
    }
    sigmas r{0, 0, k};
    if (k == 0) return r;
    r.median = std::max(median_of(scratch.data(), k) / kRayleighMedian, kSigmaFloor);
    r.s = truncated_s(sum, k, p);
    return r;
}

// The quick fit of a subset: closed form, then the nine parameters on the subset's points.
bool quick_fit(std::span<const point> subset, const camera_model& model, posed_camera* cam,
               const solver_options& solver) {
    solver_options quick = solver;
    quick.max_evaluations = std::min(solver.max_evaluations, kQuickEvaluations);
    try {
        int origin = 0;
        *cam = refine_camera(full_start(subset, model, &origin), subset, false,
                             lens_model::radial_kappa1, quick, false)
                   .cam;
        return true;
    } catch (const error&) {
        return false;  // a subset the closed form cannot calibrate: flat, too near a row, ...
    }
}

// The state of the search: the options, the points, the scored ones, and the work arrays.
struct search {
    const robust_options& options;
    const solver_options& solver;
    std::span<const point> points;
    const std::vector<char>& first;
    std::vector<point> scored;
    std::vector<double> errors, scratch;
    std::vector<char> inlier, fitted;
    std::vector<point> chosen;
    // The threshold that marked s.inlier, and where it came from the errors of a fit, the
    // median sigma and the count of points it was made of (0 for the first threshold).
    double threshold = 0, threshold_median = 0;
    int threshold_k = 0;
};

// The score of a camera: the error of rank kScoreRank among the scored points' errors.
double score_of(const posed_camera& cam, search& s) {
    const int n = static_cast<int>(s.scored.size());
    point_errors(cam, s.scored, s.scratch.data());
    return rank_of(s.scratch.data(), n, static_cast<int>(kScoreRank * (n - 1)));
}

// Local optimisation of a candidate whose score gives sigma: fits of the nine parameters on
// the points it explains. Leaves the inliers of the result in s.inlier and returns the share
// of the points that they are, 0 when they do not pass the tests of the verdict (a
// compromise between gross errors explains many points with a large sigma); the camera in
// *cam (unchanged when no fit could be made).
// The local optimisation's fits choose inliers, which a cost settled to kLocalCostTolerance
// does as well as one settled to the last digits: the final fits on the chosen inliers take
// the solver's own tolerances.
solver_options local_solver(const solver_options& solver) {
    solver_options local = solver;
    local.cost_tolerance = std::max(solver.cost_tolerance, kLocalCostTolerance);
    return local;
}

double local_optimisation(posed_camera* cam, double sigma, search& s) {
    const int n = static_cast<int>(s.points.size());
    double threshold = 3 * kRejectionLevel * sigma;  // a quick fit extrapolates worse
    point_errors(*cam, s.points, s.errors.data());
    sigmas sg{};
    s.threshold_k = 0;
    for (int round = 0;; ++round) {
        int count = 0;
        for (int i = 0; i < n; ++i) {
            s.inlier[static_cast<std::size_t>(i)] =
                s.errors[static_cast<std::size_t>(i)] <= threshold;
            count += s.inlier[static_cast<std::size_t>(i)];
        }
        s.threshold = threshold;
        // A fit on the inliers of the last one would only polish it: the set is settled.
        if (round == kLocalRounds || (round > 0 && s.inlier == s.fitted)) break;
        if (2 * count <= kQuickParameters + s.options.subset_size) return 0;
        s.fitted = s.inlier;
        // Many inliers are fitted on kLocalPoints of them, spread evenly over the file (the
        // inliers of ranks k c / kLocalPoints, picked without copying the others): only the
        // final fits take them all.
        s.chosen.clear();
        const auto c = static_cast<std::size_t>(count);
        const std::size_t picks = std::min(c, static_cast<std::size_t>(kLocalPoints));
        for (std::size_t i = 0, rank = 0, k = 0; i < static_cast<std::size_t>(n) && k < picks;
             ++i) {
            if (!s.inlier[i]) continue;
            if (rank == (picks == c ? k : k * c / kLocalPoints)) {
                s.chosen.push_back(s.points[i]);
                ++k;
            }
            ++rank;
        }
        posed_camera refined;
        try {
            refined = refine_camera(*cam, s.chosen, false, lens_model::radial_kappa1,
                                    local_solver(s.solver), false)
                          .cam;
            check_calibrated_camera(refined, s.chosen);
        } catch (const error&) {
            return 0;
        }
        *cam = refined;
        point_errors(*cam, s.points, s.errors.data());
        sg = sigmas_of(s.errors.data(), s.inlier, s.first, kQuickParameters, s.scratch);
        threshold = rejection_factor(2 * sg.k - kQuickParameters, sg.k) * sg.median;
        s.threshold_median = sg.median;
        s.threshold_k = sg.k;
    }
    int count = 0;
    for (int i = 0; i < n; ++i)
        count += s.inlier[static_cast<std::size_t>(i)];
    const bool passes = sg.s <= tail_bound(sg.k) * sg.median && sg.median <= kMaxNoise;
    return passes ? static_cast<double>(count) / n : 0;
}

}  // namespace

double tail_bound(int k) {
    return 1 + kTailWidth / std::sqrt(std::max(k, 1));
}

double median_sigma(const posed_camera& cam, std::span<const point> points) {
    return median_sigma(cam, points, first_of_kind(points));
}

double median_sigma(const posed_camera& cam, std::span<const point> points,
                    std::span<const char> first) {
    std::vector<double> errors(points.size());
    point_errors(cam, points, errors.data());
    int k = 0;
    for (std::size_t i = 0; i < points.size(); ++i)
        if (first[i]) errors[static_cast<std::size_t>(k++)] = errors[i];
    if (k == 0) return kSigmaFloor;
    return std::max(median_of(errors.data(), k) / kRayleighMedian, kSigmaFloor);
}

double rejection_level(int k) {
    return std::min(kOutlierLevel, kFamilyLevel / std::max(k, 1));
}

double rejection_factor(int nu, int k) {
    if (nu <= 0) return kInfinity;
    return std::sqrt(nu * std::expm1(-2.0 / nu * std::log(rejection_level(k))));
}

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
        errors[i] = std::isnan(residuals[i].error) ? kInfinity : residuals[i].error;
    return median_of(errors.data(), static_cast<int>(errors.size())) / kRayleighMedian;
}

namespace {

// robust_start with the points' first_of_kind given.
bool robust_start_of(std::span<const point> points, const std::vector<char>& first,
                     const camera_model& model, robust_start_result* start,
                     const robust_options& options, const solver_options& solver) {
    const int n = static_cast<int>(points.size());
    // The subsets are drawn from the points given once each: copies of a point add nothing
    // to what a subset determines.
    std::vector<int> order;
    for (int i = 0; i < n; ++i)
        if (first[static_cast<std::size_t>(i)]) order.push_back(i);
    const int d = static_cast<int>(order.size());
    const int m = std::min(options.subset_size, d);
    // On many points the local optimisation works on an even sample of kLocalSample of them
    // (its fits take kLocalPoints of their inliers in any case); the inliers of a camera that
    // becomes the best are then judged on every point, by the threshold of the sample's.
    const bool sampled = n > kLocalSample;
    std::vector<point> sample;
    std::vector<char> sample_first;
    std::vector<double> all_errors;
    if (sampled) {
        sample.resize(static_cast<std::size_t>(kLocalSample));
        for (int k = 0; k < kLocalSample; ++k)
            sample[static_cast<std::size_t>(k)] =
                points[static_cast<std::size_t>(static_cast<long>(k) * n / kLocalSample)];
        // Each point of the sample with its copies in the sample once, as in a file of its own.
        sample_first = first_of_kind(sample);
        all_errors.resize(static_cast<std::size_t>(n));
    }
    const std::span<const point> local = sampled ? std::span<const point>(sample) : points;
    const int l = static_cast<int>(local.size());
    search s{options, solver, local, sampled ? sample_first : first, {}, {}, {}, {}, {}, {}};
    // The points that score a candidate: every point, or kScorePoints spread evenly over the
    // file.
    const int scored = std::min(n, kScorePoints);
    s.scored.resize(static_cast<std::size_t>(scored));
    for (int k = 0; k < scored; ++k)
        s.scored[static_cast<std::size_t>(k)] =
            points[static_cast<std::size_t>(static_cast<long>(k) * n / scored)];
    s.errors.resize(static_cast<std::size_t>(l));
    s.scratch.resize(static_cast<std::size_t>(std::max(l, scored)));
    s.inlier.resize(static_cast<std::size_t>(l));
    s.fitted.resize(static_cast<std::size_t>(l));
    s.chosen.reserve(static_cast<std::size_t>(std::min(l, kLocalPoints)));
    std::vector<point> subset(static_cast<std::size_t>(m));
    splitmix64 random(options.seed);
    // The score that a candidate must beat to be refined, and the best refined camera.
    double best_candidate = kInfinity, best = kInfinity;
    // The rank of the score as a quantile of the Rayleigh distribution: sigma = score / q.
    const double q = std::sqrt(-2 * std::log1p(-kScoreRank));
    int trials = d <= m ? 1 : options.max_subsets;
    int trial = 0, failures = 0;
    for (; trial < trials; ++trial) {
        // The first m entries of order become a uniform random subset (a partial shuffle).
        for (int k = 0; k < m; ++k) {
            const int pick =
                k + static_cast<int>(random.next() % static_cast<std::uint64_t>(d - k));
            std::swap(order[static_cast<std::size_t>(k)], order[static_cast<std::size_t>(pick)]);
            subset[static_cast<std::size_t>(k)] =
                points[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])];
        }
        posed_camera candidate;
        if (!quick_fit(subset, model, &candidate, solver)) {
            // A flat target, or too few points, leaves every subset the closed form's
            // refusal: after the first few, the closed form of every point says whether it
            // would, and ends the calibration with its message at once.
            if (++failures == kFailuresBeforeCheck && !std::isfinite(best)) {
                try {
                    int origin = 0;
                    full_start(points, model, &origin);
                } catch (const error& e) {
                    if (e.code() == error_code::coplanar || e.code() == error_code::too_few_points)
                        throw;
                }
            }
            continue;
        }
        const double score = score_of(candidate, s);
        if (!(score < best_candidate)) continue;
        best_candidate = score;
        const double share = local_optimisation(&candidate, std::max(score / q, kSigmaFloor), s);
        const double refined = score_of(candidate, s);
        if (!(refined < best)) continue;
        best = refined;
        start->cam = candidate;
        if (sampled) {
            // The sample's threshold, made for the count of points the whole file gives it
            // (its level falls with the count): so the rejection rounds start from the inliers
            // they end with, most often.
            double threshold = s.threshold;
            if (s.threshold_k > 0) {
                const int k = static_cast<int>(static_cast<long>(s.threshold_k) * n / l);
                threshold = rejection_factor(2 * k - kQuickParameters, k) * s.threshold_median;
            }
            point_errors(candidate, points, all_errors.data());
            start->inliers.resize(static_cast<std::size_t>(n));
            for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i)
                start->inliers[i] = all_errors[i] <= threshold;
        } else {
            start->inliers = s.inlier;
        }
        // Enough subsets for one of them to be free of outliers with the confidence, for the
        // share of inliers of the best refined camera.
        const double clean = std::pow(share, m);
        const double needed =
            clean >= 1 ? 0 : std::log(1 - options.confidence) / std::log1p(-clean);
        if (needed < trials)
            trials = std::max(options.min_subsets, static_cast<int>(std::ceil(needed)));
    }
    start->trials = trial;
    return std::isfinite(best);
}

}  // namespace

bool robust_start(std::span<const point> points, const camera_model& model,
                  robust_start_result* start, const robust_options& options,
                  const solver_options& solver) {
    return robust_start_of(points, first_of_kind(points), model, start, options, solver);
}

namespace {

// The rejection rounds from a start camera and its inliers: the result, its inliers and
// their sigmas.
struct rounds_result {
    robust_result result{};
    std::vector<char> inlier;
    sigmas sg{};
    int kept = 0;
    // The smallest error of a rejected point over the threshold (infinite with none rejected),
    // among the points of an even sample of at most kMarginalSample of them.
    double nearest_rejected = kInfinity;
};

rounds_result rejection_rounds(std::span<const point> points, const posed_camera& start,
                               std::vector<char> inlier, bool fit_center, lens_model lens,
                               const std::vector<char>& first, const robust_options& options,
                               const solver_options& solver) {
    const int n = static_cast<int>(points.size());
    const int p = parameter_set{fit_center, lens}.count();
    std::vector<double> errors(static_cast<std::size_t>(n)), scratch(static_cast<std::size_t>(n));
    std::vector<char> next(static_cast<std::size_t>(n));
    std::vector<point> chosen;
    chosen.reserve(static_cast<std::size_t>(n));
    rounds_result out;
    robust_result& result = out.result;
    robust_account& account = result.account;
    posed_camera current = start;
    for (;;) {
        chosen.clear();
        for (int i = 0; i < n; ++i)
            if (inlier[static_cast<std::size_t>(i)])
                chosen.push_back(points[static_cast<std::size_t>(i)]);
        result.fit = refine_camera(current, chosen, fit_center, lens, solver);
        ++account.rounds;
        current = result.fit.cam;
        point_errors(current, points, errors.data());
        out.sg = sigmas_of(errors.data(), inlier, first, p, scratch);
        const sigmas& sg = out.sg;
        // s, held to what the median bears, or the median alone where s has no degrees of
        // freedom.
        account.sigma = sg.s > 0 ? std::min(sg.s, tail_bound(sg.k) * sg.median) : sg.median;
        account.threshold_sigma = rejection_factor(sg.s > 0 ? 2 * sg.k - p : 0, sg.k);
        if (!std::isfinite(account.threshold_sigma)) account.threshold_sigma = 3 * kRejectionLevel;
        if (options.threshold > 0) account.threshold_sigma = options.threshold;
        account.threshold = account.threshold_sigma * account.sigma;
        int next_count = 0;
        for (int i = 0; i < n; ++i) {
            next[static_cast<std::size_t>(i)] =
                errors[static_cast<std::size_t>(i)] <= account.threshold;
            next_count += next[static_cast<std::size_t>(i)];
        }
        // Too few points left to fit is no inlier set: the last one stands.
        if (next == inlier || account.rounds >= options.max_rounds || next_count < 8) break;
        inlier.swap(next);
    }
    const int stride = (n + kMarginalSample - 1) / kMarginalSample;
    for (int i = 0; i < n; ++i) {
        if (!inlier[static_cast<std::size_t>(i)]) {
            result.outliers.push_back(i);
            if (i % stride == 0)
                out.nearest_rejected = std::min(
                    out.nearest_rejected, errors[static_cast<std::size_t>(i)] / account.threshold);
        } else {
            ++out.kept;
        }
    }
    out.inlier = std::move(inlier);
    return out;
}

// The verdict's bound on s over the median's sigma: tail_bound's, which holds the sigma of the
// rounds, with room for heavy-tailed errors.
double verdict_tail_bound(int k) {
    return tail_bound(k) + kTailAllowance;
}

// Whether the rounds' result passes the verdict below.
bool passes(const rounds_result& r, int n) {
    return 2 * r.kept >= n && std::isfinite(r.result.account.sigma) &&
           !(r.sg.s > verdict_tail_bound(r.sg.k) * r.sg.median && r.sg.median > kSigmaFloor) &&
           r.result.account.sigma <= kMaxNoise;
}

// Whether a is the better of two results of the rounds: the one that passes the verdict, or
// where both do or neither does, the one with the lower truncated sum of squares over every
// point, sum min(e^2, t^2), t the smaller of the two thresholds (a compromise between gross
// errors keeps more points, but at errors near t).
bool better_rounds(const rounds_result& a, const rounds_result& b, std::span<const point> points) {
    const int n = static_cast<int>(points.size());
    if (passes(a, n) != passes(b, n)) return passes(a, n);
    const double t = std::min(a.result.account.threshold, b.result.account.threshold);
    std::vector<double> errors(points.size());
    const auto cost = [&](const rounds_result& r) {
        point_errors(r.result.fit.cam, points, errors.data());
        double sum = 0;
        for (const double e : errors)
            sum += std::min(e * e, t * t);
        return sum;
    };
    return cost(a) < cost(b) * (1 - 1e-9);
}

// The verdict on the best rounds (no_consensus_error when they fail it), the result with the
// start's count of subsets.
robust_result judged(rounds_result best, int trials, std::span<const point> points);

// On more than kLocalSample points the rounds on every point start from a camera settled on
// an even sample of kLocalSample of them (the rounds on the sample's points, from the start
// and its inliers there), with the inliers that camera has on every point as a round judges
// them: so that the rounds on every point most often end after one fit. A sample whose rounds
// fail leaves the start as it was.
void settle_on_sample(std::span<const point> points, const std::vector<char>& first,
                      posed_camera* cam, std::vector<char>* inliers, bool fit_center,
                      lens_model lens, const robust_options& options,
                      const solver_options& solver) {
    const auto n = points.size();
    const std::size_t stride = (n + kLocalSample - 1) / kLocalSample;
    std::vector<point> sample;
    std::vector<char> inlier;
    sample.reserve(n / stride + 1);
    inlier.reserve(n / stride + 1);
    for (std::size_t i = 0; i < n; i += stride) {
        sample.push_back(points[i]);
        inlier.push_back((*inliers)[i]);
    }
    posed_camera settled;
    double median = 0;
    try {
        const rounds_result r = rejection_rounds(sample, *cam, inlier, fit_center, lens,
                                                 first_of_kind(sample), options, solver);
        settled = r.result.fit.cam;
        median = r.sg.median;
    } catch (const error&) {
        return;
    }
    // The threshold of a round, from the errors of every point against the inliers given (the
    // median, which only bounds s, the sample's).
    const int p = parameter_set{fit_center, lens}.count();
    std::vector<double> errors(n);
    point_errors(settled, points, errors.data());
    int k = 0;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!(*inliers)[i] || !first[i]) continue;
        ++k;
        sum += errors[i] * errors[i];
    }
    if (k == 0) return;
    const double s = truncated_s(sum, k, p);
    const double sigma = s > 0 ? std::min(s, tail_bound(k) * median) : median;
    double factor = rejection_factor(s > 0 ? 2 * k - p : 0, k);
    if (!std::isfinite(factor)) factor = 3 * kRejectionLevel;
    if (options.threshold > 0) factor = options.threshold;
    if (!(sigma > 0) || !std::isfinite(sigma)) return;
    *cam = settled;
    for (std::size_t i = 0; i < n; ++i)
        (*inliers)[i] = errors[i] <= factor * sigma;
}

// Whether the full calibration's start may win on a file of more than kMarginalSample points
// whose rounds passed, tried on the even sample that judged the margin: the full calibration
// of the sample's points and its rounds against the rounds on them from the best camera.
// A sample that cannot be calibrated leaves the question to the whole file.
bool second_start_may_win(std::span<const point> points, const rounds_result& best,
                          const camera_model& model, bool fit_center, lens_model lens,
                          const robust_options& options, const solver_options& solver) {
    const auto n = points.size();
    const std::size_t stride = (n + kMarginalSample - 1) / kMarginalSample;
    std::vector<point> sample;
    std::vector<char> inlier;
    sample.reserve(n / stride + 1);
    inlier.reserve(n / stride + 1);
    for (std::size_t i = 0; i < n; i += stride) {
        sample.push_back(points[i]);
        inlier.push_back(best.inlier[i]);
    }
    const std::vector<char> first = first_of_kind(sample);
    const std::vector<char> all(sample.size(), 1);
    try {
        const rounds_result mine = rejection_rounds(sample, best.result.fit.cam, inlier, fit_center,
                                                    lens, first, options, solver);
        const full_fit full = full_calibration(sample, model, fit_center, lens, solver);
        const rounds_result other =
            rejection_rounds(sample, full.cam, all, fit_center, lens, first, options, solver);
        return better_rounds(other, mine, sample);
    } catch (const error&) {
        return true;
    }
}

}  // namespace

robust_result robust_calibration(std::span<const point> points, const camera_model& model,
                                 bool fit_center, lens_model lens, const robust_options& options,
                                 const solver_options& solver) {
    const int n = static_cast<int>(points.size());
    const std::vector<char> first = first_of_kind(points);
    const std::vector<char> all(static_cast<std::size_t>(n), 1);
    std::optional<rounds_result> best;
    robust_start_result start;
    const bool started = robust_start_of(points, first, model, &start, options, solver);
    if (started) {
        posed_camera cam = start.cam;
        std::vector<char> inliers = start.inliers;
        if (n > kLocalSample)
            settle_on_sample(points, first, &cam, &inliers, fit_center, lens, options, solver);
        best = rejection_rounds(points, cam, std::move(inliers), fit_center, lens, first, options,
                                solver);
    }
    // The full calibration (with its own search of starts) is a start too: on a few noisy
    // points the subsets' cameras can all lead into a minimum that it avoids. The rounds that
    // keep more points win, then the smaller sigma. It is needed only where the rounds from
    // the robust start fail the verdict or reject a point near their threshold: a minimum
    // that keeps a few more points lies close by (every run where it won by more than the
    // rounding, 4 of some 2,100 that passed, rejected a point within 1.05 times the
    // threshold). Elsewhere it ends where these rounds ended, and is not run. On many points
    // the nearest of all the rejected ones lies within that margin almost surely, though no
    // few points then move the fit: the margin is judged on an even sample of the points, as
    // a file of kMarginalSample points would be; and where it is near, the full calibration
    // runs on all the points only where it wins on that sample.
    if (best && passes(*best, n) && n > kSmallFile &&
        (best->nearest_rejected > kMarginalRejection ||
         (n > kMarginalSample &&
          !second_start_may_win(points, *best, model, fit_center, lens, options, solver))))
        return judged(std::move(*best), start.trials, points);
    // The full calibration's own robust start is this one when the options of the subsets are
    // the defaults.
    const robust_options defaults{};
    robust_start_memo memo;
    if (options.subset_size == defaults.subset_size &&
        options.min_subsets == defaults.min_subsets &&
        options.max_subsets == defaults.max_subsets && options.confidence == defaults.confidence &&
        options.seed == defaults.seed)
        memo = {true, started, start};
    try {
        const full_fit full = full_calibration(points, model, fit_center, lens, solver, &memo);
        rounds_result other =
            rejection_rounds(points, full.cam, all, fit_center, lens, first, options, solver);
        if (!best || better_rounds(other, *best, points)) best = std::move(other);
    } catch (const error&) {
        if (!started) {
            int origin = 0;
            const posed_camera closed = full_start(points, model, &origin);  // its own message
            best = rejection_rounds(points, closed, all, fit_center, lens, first, options, solver);
        }
    }
    return judged(std::move(*best), start.trials, points);
}

namespace {

robust_result judged(rounds_result best, int trials, std::span<const point> points) {
    const int n = static_cast<int>(points.size());
    robust_result& result = best.result;
    robust_account& account = result.account;
    account.subsets = trials;
    const sigmas& sg = best.sg;
    const int kept = best.kept;
    // The verdict.
    if (2 * kept < n || !std::isfinite(account.sigma))
        throw no_consensus_error(no_consensus_reason::too_few_inliers, kept, n, sg.s, sg.median);
    if (sg.s > verdict_tail_bound(sg.k) * sg.median && sg.median > kSigmaFloor)
        throw no_consensus_error(no_consensus_reason::tail, kept, n, sg.s, sg.median);
    if (account.sigma > kMaxNoise)
        throw no_consensus_error(no_consensus_reason::scatter, kept, n, account.sigma, sg.median);
    // The camera must see the inliers in front of it; a rejected point may be a typo in its
    // world coordinates that puts it anywhere.
    std::vector<point> chosen;
    for (int i = 0; i < n; ++i)
        if (best.inlier[static_cast<std::size_t>(i)])
            chosen.push_back(points[static_cast<std::size_t>(i)]);
    check_calibrated_camera(result.fit.cam, chosen);
    account.enabled = true;
    account.outliers = static_cast<int>(result.outliers.size());
    return std::move(result);
}

}  // namespace

}  // namespace rigcal::detail
