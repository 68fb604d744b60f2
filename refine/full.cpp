// SPDX-License-Identifier: MIT
// The driver of the full refinement's minimiser, the covariance and the start of the full
// calibration.
#include <cminpack.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <string>

#include "matrix/zalloc.h"
#include "model/statistics.h"
#include "noncoplanar/errors.h"
#include "noncoplanar/noncoplanar.h"
#include "refine/lm.h"
#include "refine/mirror.h"
#include "refine/parameters.h"
#include "refine/refine.h"
#include "refine/robust.h"
#include "refine/uncertainty.h"

namespace rigcal::detail {

namespace {

// The workspaces' message, with the name of each.
constexpr const char* kWorkspaceMessage = "full refinement: unable to allocate workspace ";

// What the function handed to the minimiser sees through its user pointer; initial_sse is the
// sum of squares of its first evaluation, at the start.
struct problem {
    const parameter_block* block;
    std::span<const point> points;
    double initial_sse = -1;
};

void normal_equations_at(void* p, const double* x, normal_equations* s) {
    problem& pb = *static_cast<problem*>(p);
    image_normal_equations(*pb.block, pb.points, x, s);
    if (pb.initial_sse < 0) pb.initial_sse = s->sse;
}

// The covariance (J^T J)^-1 from the normal equations at the solution, equilibrated by their
// diagonal and inverted through a Cholesky factor. Its relative accuracy is about the
// condition number of the equilibrated matrix times eps, which is at most count times the
// trace of its inverse: false when that bound exceeds kNormalConditionLimit (or a pivot is
// not positive), and the covariance is then taken from a QR factorisation of J.
constexpr double kNormalConditionLimit = 1e8;

// The relative rise of the sum of squares within its rounding, which a polishing step may
// bring (the sum of 2n squares is rounded to some n eps).
constexpr double kPolishRounding = 1e-12;
// [standard deviations] The least step of a parameter for which the polishing pass is made.
constexpr double kPolishStep = 1e-8;

// The Cholesky factor L of the normal matrix equilibrated by its diagonal, M = D^-1 A D^-1 with
// scale = diag(D) = sqrt(diag(A)): false where a diagonal entry is not positive and finite or
// M is not positive definite.
bool equilibrated_factor(const normal_equations& s, int p, double scale[],
                         double L[][kLmMaxParameters]) {
    for (int k = 0; k < p; ++k) {
        if (!(s.A[k][k] > 0) || !std::isfinite(s.A[k][k])) return false;
        scale[k] = std::sqrt(s.A[k][k]);
    }
    double M[kLmMaxParameters][kLmMaxParameters];
    for (int j = 0; j < p; ++j)
        for (int k = 0; k <= j; ++k)
            M[j][k] = s.A[j][k] / (scale[j] * scale[k]);
    return cholesky(M, p, L);
}

// The inverse of a lower triangular L, itself lower triangular, column by column.
void lower_inverse(const double L[][kLmMaxParameters], int p, double Li[][kLmMaxParameters]) {
    for (int c = 0; c < p; ++c) {
        for (int i = 0; i < c; ++i)
            Li[i][c] = 0;
        Li[c][c] = 1 / L[c][c];
        for (int i = c + 1; i < p; ++i) {
            double sum = 0;
            for (int k = c; k < i; ++k)
                sum -= L[i][k] * Li[k][c];
            Li[i][c] = sum / L[i][i];
        }
    }
}

bool normal_covariance(const normal_equations& s, int p, double C[][kMaxParameters]) {
    double scale[kMaxParameters];
    double L[kLmMaxParameters][kLmMaxParameters];
    if (!equilibrated_factor(s, p, scale, L)) return false;
    double Li[kLmMaxParameters][kLmMaxParameters];
    lower_inverse(L, p, Li);
    // M^-1 = L^-T L^-1.
    double trace = 0;
    for (int j = 0; j < p; ++j) {
        for (int k = 0; k <= j; ++k) {
            double sum = 0;
            for (int i = j; i < p; ++i)
                sum += Li[i][j] * Li[i][k];
            C[j][k] = C[k][j] = sum / (scale[j] * scale[k]);
            if (j == k) trace += sum;
        }
    }
    return std::isfinite(trace) && trace * p <= kNormalConditionLimit;
}

// The covariance of x from the QR factorisation J P = Q R, left in the upper p x p block of
// fjac (leading dimension ldfjac). Scales the columns of R to unit length first (the scaled
// diagonal is then unit-free), refuses a rank below p, and has covar invert the scaled R^T R;
// C[j][k] comes back in the parameters' order, unscaled.
bool covariance_of(double* fjac, int ldfjac, const int* ipvt, int p, double C[][kMaxParameters]) {
    double norm[kMaxParameters];  // of column k of R, which is column ipvt[k] - 1 of J
    for (int k = 0; k < p; ++k) {
        double sum = 0;
        for (int i = 0; i <= k; ++i)
            sum += fjac[i + k * ldfjac] * fjac[i + k * ldfjac];
        norm[k] = std::sqrt(sum);
        if (!(norm[k] > 0) || !std::isfinite(norm[k])) return false;
        if (!(std::fabs(fjac[k + k * ldfjac]) / norm[k] > kRankTolerance)) return false;
    }
    double scale[kMaxParameters];  // in the parameters' order
    for (int k = 0; k < p; ++k) {
        for (int i = 0; i <= k; ++i)
            fjac[i + k * ldfjac] /= norm[k];
        scale[ipvt[k] - 1] = norm[k];
    }
    double wa[kMaxParameters];
    covar(p, fjac, ldfjac, ipvt, 0.0, wa);
    for (int j = 0; j < p; ++j)
        for (int k = 0; k < p; ++k)
            C[j][k] = fjac[j + k * ldfjac] / (scale[j] * scale[k]);
    return true;
}

// The covariance from MINPACK's QR factorisation of the Jacobian at x, with column pivoting,
// as covariance_of takes it; false when J does not have full rank.
bool qr_covariance(const parameter_block& block, std::span<const point> points, const double* x,
                   double C[][kMaxParameters]) {
    const int m = 2 * static_cast<int>(points.size()), p = block.set.count();
    const double_block fvec =
        allocate_workspace(static_cast<std::size_t>(m), kWorkspaceMessage, "fvec");
    const double_block fjac =
        allocate_workspace(static_cast<std::size_t>(m) * p, kWorkspaceMessage, "fjac");
    image_residuals(block, points, x, fvec.get());
    image_jacobian(block, points, x, fvec.get(), fjac.get(), m);
    int ipvt[kMaxParameters] = {};
    double rdiag[kMaxParameters], acnorm[kMaxParameters], wa[kMaxParameters];
    qrfac(m, p, fjac.get(), m, 1, ipvt, p, rdiag, acnorm, wa);
    for (int k = 0; k < p; ++k)
        fjac[k + static_cast<std::size_t>(k) * m] = rdiag[k];
    return covariance_of(fjac.get(), m, ipvt, p, C);
}

}  // namespace

// Standard deviations of Rx, Ry, Rz [rad] from the covariance Cw of the rotation vector w.
// A small rotation d applied on the left changes the angles of R = Rz Ry Rx by E^-1 d, with
// the columns of E the axes of Rx, Ry and Rz in the camera frame; d = Jl(w) dw.
void angle_deviations(const camera& r, const double* w, const double Cw[][kMaxParameters],
                      double* sd) {
    const double cb = std::cos(r.Ry), sb = std::sin(r.Ry);
    const double cg = std::cos(r.Rz), sg = std::sin(r.Rz);
    const double E_inverse[3][3] = {
        {cg / cb, sg / cb, 0},
        {-sg, cg, 0},
        {sb * cg / cb, sb * sg / cb, 1},
    };
    double Jl[3][3];
    left_jacobian(w, Jl);
    double G[3][3];
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            G[a][b] = E_inverse[a][0] * Jl[0][b] + E_inverse[a][1] * Jl[1][b] +
                      E_inverse[a][2] * Jl[2][b];
    for (int a = 0; a < 3; ++a) {
        double var = 0;
        for (int b = 0; b < 3; ++b)
            for (int c = 0; c < 3; ++c)
                var += G[a][b] * Cw[b][c] * G[a][c];
        sd[a] = std::sqrt(var);
    }
}

namespace {

// One Gauss-Newton step from the minimiser's end, x + p with A p = -g from the normal
// equations there (equilibrated by their diagonal, solved through a Cholesky factor), taken
// when it does not raise the sum of squares beyond its rounding. The minimiser stops once its
// steps are small against x; along a flat valley of the sum of squares x may still lie where
// the covariance differs from that at the minimum by some 1e-6 relative (a --fit-center view
// whose centre is determined to +-30 px: a step of 1.1e-6 standard deviations moved the sd of
// kappa1 by 0.8e-6), and this step ends at the minimum of the local quadratic. It costs one
// more pass over the points, made only where the step exceeds kPolishStep standard
// deviations of some parameter (a well-determined fit ends within some 1e-10 of them).
// Returns whether the pass was made.
bool polish(const parameter_block& block, std::span<const point> points, double* x,
            normal_equations* at_x) {
    const int p = block.set.count();
    double scale[kMaxParameters];
    double L[kLmMaxParameters][kLmMaxParameters];
    if (!equilibrated_factor(*at_x, p, scale, L)) return false;
    double y[kMaxParameters];
    for (int i = 0; i < p; ++i)
        y[i] = -at_x->g[i] / scale[i];
    solve_factored(L, p, y);
    // The step in units of each parameter's standard deviation, sqrt(s^2 (M^-1)_kk) in the
    // equilibrated variables: (M^-1)_kk is the squared norm of column k of L^-1.
    const double s2 = at_x->sse / (2 * static_cast<double>(points.size()) - p);
    double largest = 0;
    {
        double Li[kLmMaxParameters][kLmMaxParameters];
        lower_inverse(L, p, Li);
        for (int k = 0; k < p; ++k) {
            double v = 0;
            for (int i = k; i < p; ++i)
                v += Li[i][k] * Li[i][k];
            largest = std::max(largest, std::fabs(y[k]) / std::sqrt(s2 * v));
        }
    }
    if (!(largest > kPolishStep)) return false;
    double trial[kMaxParameters];
    for (int k = 0; k < p; ++k)
        trial[k] = x[k] + y[k] / scale[k];
    normal_equations at_trial;
    image_normal_equations(block, points, trial, &at_trial);
    if (at_trial.sse <= at_x->sse * (1 + kPolishRounding)) {
        std::copy(trial, trial + p, x);
        *at_x = at_trial;
    }
    return true;
}

}  // namespace

termination termination_of(int status) {
    switch (status) {
        case 1:
            return termination::small_cost_change;
        case 2:
            return termination::small_step;
        case 3:
            return termination::cost_and_step;
        case 4:
            return termination::zero_gradient;
        case 5:
            return termination::max_evaluations;
        case 6:
        case 7:
        case 8:
            return termination::machine_precision;
        default:
            return termination::no_fit;
    }
}

namespace {

// refine_camera, with the final polish where polished and the covariance where covariance.
full_fit refine_with(const posed_camera& start, std::span<const point> points, bool fit_center,
                     lens_model lens, const solver_options& solver, bool polished,
                     bool covariance) {
    const int n = static_cast<int>(points.size());
    const parameter_block block{start, parameter_set{fit_center, lens}};
    const int p = block.set.count();
    const int m = 2 * n;
    double x[kMaxParameters];
    start_parameters(block, x);

    full_fit fit{};
    solver_summary& result = fit.summary;
    covariance_estimate& v = fit.covariance;
    result.parameters = p;
    if (m <= p) {
        // Nothing to fit: a fit with m = p has no estimate of s^2.
        fit.cam = camera_with_angles(camera_at(block, x));
        for (const point& pt : points) {
            const image_residual r = distorted_plane_residual(fit.cam, pt);
            result.final_cost += r.dX * r.dX + r.dY * r.dY;
        }
        result.initial_cost = result.final_cost;
        return fit;
    }

    problem pb{&block, points};
    normal_equations at_x;
    const lm_outcome outcome = levenberg_marquardt(normal_equations_at, &pb, p, x, solver, &at_x);
    result.stop = termination_of(outcome.status);
    result.evaluations = outcome.evaluations;
    result.jacobians = outcome.evaluations;
    result.initial_cost = pb.initial_sse;
    if (polished && std::isfinite(at_x.sse) && polish(block, points, x, &at_x)) {
        ++result.evaluations;
        ++result.jacobians;
    }

    fit.cam = camera_with_angles(camera_at(block, x));
    result.final_cost = at_x.sse;
    const double s2 = result.final_cost / (m - p);
    result.sigma = std::sqrt(s2);
    fit.system = at_x;
    if (!covariance) return fit;

    double C[kMaxParameters][kMaxParameters];
    if (!normal_covariance(at_x, p, C) && !qr_covariance(block, points, x, C)) {
        v.status = covariance_status::singular;
        return fit;
    }
    v.status = covariance_status::available;
    for (int j = 0; j < p; ++j) {
        v.parameters.push_back(block.set.name(j));
        for (int k = 0; k < p; ++k)
            v.matrix.push_back(s2 * C[j][k]);
    }
    // The rotation's block as that of a small rotation of the solution's R, which is all that a
    // reader of the covariance knows of the rotation.
    rotation_at_solution(x + kOmega1, p, v.matrix.data());
    const auto sd = [&](int k) { return std::sqrt(s2 * C[k][k]); };
    standard_deviations d{};
    d.Tx = sd(kTx);
    d.Ty = sd(kTy);
    d.Tz = sd(kTz);
    d.f = sd(kF);
    d.kappa1 = sd(kKappa1);
    d.sx = sd(kSx);
    if (fit_center) {
        d.Cx = sd(kCx);
        d.Cy = sd(kCy);
    }
    if (fits_kappa2(lens)) d.kappa2 = sd(block.set.radial_index(1));
    for (int j = 0; j < kTangentialTerms; ++j) {
        const int k = block.set.tangential_index(j);
        if (k >= 0) (j == 0 ? d.p1 : d.p2) = sd(k);
    }
    double Cw[3][kMaxParameters];
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k)
            Cw[j][k] = s2 * C[kOmega1 + j][kOmega1 + k];
    double angles[3];
    angle_deviations(fit.cam.c, x + kOmega1, Cw, angles);
    d.Rx = angles[0] * degrees_per_radian;
    d.Ry = angles[1] * degrees_per_radian;
    d.Rz = angles[2] * degrees_per_radian;
    v.deviations = d;
    return fit;
}

}  // namespace

full_fit refine_camera(const posed_camera& start, std::span<const point> points, bool fit_center,
                       lens_model lens, const solver_options& solver, bool covariance) {
    return refine_with(start, points, fit_center, lens, solver, covariance, covariance);
}

namespace {

// The start from the closed form on the world points shifted so that point `origin` is the
// origin, mapped back to the data's own frame.
posed_camera start_from_shifted_origin(std::span<const point> points, const camera_model& model,
                                       std::size_t origin) {
    try {
        return closed_form_start(points, model, &points[origin]);
    } catch (const ty_undetermined_error&) {
        throw error(error_code::undetermined,
                    "full calibration: error - Ty is not determined even with the world origin at "
                    "point " +
                        std::to_string(origin + 1) +
                        ": the points are seen too near one image row\n");
    }
}

// The power of two that takes size into [lo, hi) (hi = 256 lo), 1 when it lies there already
// or is no positive finite number.
double power_of_two_scale(double size, double lo, double hi) {
    double scale = 1;
    if (!(size > 0) || !std::isfinite(size)) return scale;
    while (size * scale < lo && scale < 0x1p+500)
        scale *= 16;
    while (size * scale >= hi && scale > 0x1p-500)
        scale /= 16;
    return scale;
}

// The closed form with the fallback to a shifted origin; *origin is 0 or that point from 1.
posed_camera unscaled_start(std::span<const point> points, const camera_model& model, int* origin) {
    *origin = 0;
    try {
        return closed_form_start(points, model);
    } catch (const ty_undetermined_error&) {
        const std::size_t o = farthest_from_centre_row(points, model.Cy);
        *origin = static_cast<int>(o) + 1;
        return start_from_shifted_origin(points, model, o);
    }
}

// full_start on the points as they are.
posed_camera full_start_on(std::span<const point> points, const camera_model& model, int* origin);

}  // namespace

posed_camera full_start(std::span<const point> points, const camera_model& model, int* origin) {
    const std::size_t n = points.size();
    if (n <= kStartPoints) return full_start_on(points, model, origin);
    // The closed form's stages hold several copies of their points: a large file gives its
    // start from kStartPoints of its points, spread evenly over it, and the start is checked
    // against every point.
    std::vector<point> spread(kStartPoints);
    for (std::size_t k = 0; k < kStartPoints; ++k)
        spread[k] = points[k * n / kStartPoints];
    const posed_camera start = full_start_on(spread, model, origin);
    if (*origin > 0)
        *origin = static_cast<int>(static_cast<std::size_t>(*origin - 1) * n / kStartPoints) + 1;
    check_calibrated_camera(start, points);
    return start;
}

namespace {

posed_camera full_start_on(std::span<const point> points, const camera_model& model, int* origin) {
    // The root mean square distance of the world points from their centroid, and of the
    // observed points on the sensor from the image centre [mm].
    const double n = static_cast<double>(points.size());
    const world_point o = world_centroid(points);
    double world = 0, sensor = 0;
    for (const point& p : points) {
        world += (p.x - o.x) * (p.x - o.x) + (p.y - o.y) * (p.y - o.y) + (p.z - o.z) * (p.z - o.z);
        const double Xd = (p.column - model.Cx) * model.pixel_dx;
        const double Yd = (p.row - model.Cy) * model.pixel_dy;
        sensor += Xd * Xd + Yd * Yd;
    }
    const double sw = points.empty() ? 1 : power_of_two_scale(std::sqrt(world / n), 16, 4096);
    const double ss = points.empty() ? 1 : power_of_two_scale(std::sqrt(sensor / n), 1.0 / 16, 16);
    if (sw == 1 && ss == 1) return unscaled_start(points, model, origin);
    std::vector<point> scaled(points.begin(), points.end());
    for (point& p : scaled) {
        p.x *= sw;
        p.y *= sw;
        p.z *= sw;
    }
    camera_model m = model;
    m.pixel_dx *= ss;
    m.pixel_dy *= ss;
    m.sensor_dx *= ss;
    m.sensor_dy *= ss;
    posed_camera start = unscaled_start(scaled, m, origin);
    camera& c = start.c;
    c.Tx /= sw;
    c.Ty /= sw;
    c.Tz /= sw;
    c.f /= ss;
    c.kappa1 *= ss * ss;
    c.pixel_dx = model.pixel_dx;
    c.pixel_dy = model.pixel_dy;
    c.sensor_dx = model.sensor_dx;
    c.sensor_dy = model.sensor_dy;
    check_calibrated_camera(start, points);
    return start;
}

}  // namespace

// The least relative drop of the sum of squares for which the retry's fit is kept.
constexpr double kRetryGain = 1e-6;

namespace {

// The fit from the closed-form start, tried again from a shifted origin when it ends far
// above the noise; not yet checked.
full_fit fit_from_closed_form(std::span<const point> points, const camera_model& model,
                              bool fit_center, lens_model lens, const solver_options& solver,
                              bool covariance) {
    int origin = 0;
    const posed_camera start = full_start(points, model, &origin);
    full_fit result = refine_with(start, points, fit_center, lens, solver, true, covariance);
    result.summary.start_origin = origin;

    // The test of Ty in the closed form does not catch every origin near the row through Cy;
    // the start it then gives can lead into a local minimum far above the noise. Such a fit
    // is tried again from a shifted origin, and the better of the two is kept.
    if (origin == 0 && result.summary.sigma > kRetryResidual) {
        const std::size_t other = farthest_from_centre_row(points, model.Cy);
        std::optional<posed_camera> again;
        try {
            again = start_from_shifted_origin(points, model, other);
        } catch (const error&) {
            // no other start: the first fit stands
        }
        if (again) {
            full_fit retry =
                refine_with(*again, points, fit_center, lens, solver, true, covariance);
            // Two fits that reach the same minimum differ in the last digits of their sums
            // of squares: only a retry that is clearly better replaces the first fit.
            if (retry.summary.final_cost < result.summary.final_cost * (1 - kRetryGain)) {
                result = retry;
                result.summary.start_origin = static_cast<int>(other) + 1;
            }
        }
    }
    return result;
}

// The best fit so far: a candidate replaces it when it is a camera that sees every point in
// front of it and its sum of squares is clearly lower.
bool keep_better(std::optional<full_fit>& best, full_fit candidate, std::span<const point> points) {
    try {
        check_calibrated_camera(candidate.cam, points);
    } catch (const error&) {
        return false;
    }
    if (best && !(candidate.summary.final_cost < best->summary.final_cost * (1 - kRetryGain)))
        return false;
    best = std::move(candidate);
    return true;
}

// A narrow, distant view sees the target nearly in parallel projection, where only the weak
// perspective over the target's depth tells the pose from its reflection in the image plane
// (Rx and Ry of the other sign, the depths of the points reversed). A start can come out on
// that reflection, and the fit from it then bends f and kappa1 to absurd values; the
// reflected start, with the lens undistorted, leads to the pose itself. An f beyond
// kReflectedFocalShare frame widths (the limit of parallel projection that a start from the
// mirrored points may reach) is brought back to that, Tz with it, so that the view's scale
// Tz / f is kept. No start for an f that is not positive.
constexpr double kReflectedFocalShare = 1000;

std::optional<posed_camera> reflected(const camera& start) {
    if (!(start.f > 0) || !std::isfinite(start.f) || !std::isfinite(start.Tz)) return std::nullopt;
    camera c = start;
    c.Rx = -c.Rx;
    c.Ry = -c.Ry;
    c.kappa1 = 0;
    c.kappa2 = 0;
    const double widest = kReflectedFocalShare * c.pixel_dx * c.frame_cols;
    if (c.f > widest && widest > 0) {
        c.Tz *= widest / c.f;
        c.f = widest;
    }
    return posed(c);
}

// The fit from start, and from its reflection, each kept when better; *reflection tells
// whether the best fit is now the reflection's.
void try_start_and_reflection(std::optional<full_fit>& best, const posed_camera& start,
                              std::span<const point> points, bool fit_center, lens_model lens,
                              const solver_options& solver, bool covariance, bool* reflection) {
    try {
        if (keep_better(best,
                        refine_with(start, points, fit_center, lens, solver, true, covariance),
                        points))
            *reflection = false;
    } catch (const error&) {
    }
    const std::optional<posed_camera> other = reflected(start.c);
    if (!other) return;
    try {
        if (keep_better(best,
                        refine_with(*other, points, fit_center, lens, solver, true, covariance),
                        points))
            *reflection = true;
    } catch (const error&) {
    }
}

}  // namespace

namespace {

// The points' first_of_kind, found once for the several fits of one calibration that judge
// their residuals (the nested fits of full_calibration), and only where one is judged.
class kinds_memo {
  public:
    explicit kinds_memo(std::span<const point> points) : points_(points) {}
    std::span<const char> first() {
        if (!computed_) {
            first_ = first_of_kind(points_);
            computed_ = true;
        }
        return first_;
    }

  private:
    std::span<const point> points_;
    std::vector<char> first_;
    bool computed_ = false;
};

bool bears_out_s(const full_fit& fit, std::span<const point> points, kinds_memo& kinds) {
    if (!(fit.summary.sigma > 0)) return true;
    const double median = median_sigma(fit.cam, points, kinds.first());
    return !(fit.summary.sigma > tail_bound(static_cast<int>(points.size())) * median &&
             median > kSigmaFloor);
}

}  // namespace

bool residuals_bear_out_s(const full_fit& fit, std::span<const point> points) {
    kinds_memo kinds(points);
    return bears_out_s(fit, points, kinds);
}

// The standard deviation of the image centre [pixels] above which its fit from the optimum
// without it may stop elsewhere in the flat valley of a weakly determined centre than the fit
// from the closed form (of 2,000 synthetic views with --fit-center, the closed form's fit ended
// lower in 6, each with a deviation of 18 px or more; 10 px or more in some 16 % of them).
constexpr double kWeakCentre = 10;

// Whether the fit of a model from the optimum of the one it contains reaches the optimum that
// the closed form's own fit would: where it ends near the noise with residuals that bear out
// its s, and any centre it fits is not weakly determined. (Of 2,500 synthetic views with
// --kappa2, the closed form's fit never ended lower.)
bool nested_suffices(const full_fit& fit, std::span<const point> points, bool fit_center,
                     kinds_memo& kinds) {
    if (!(fit.summary.sigma <= kRetryResidual) || !bears_out_s(fit, points, kinds)) return false;
    if (!fit_center) return true;
    const std::optional<standard_deviations>& sd = fit.covariance.deviations;
    return sd && std::max(sd->Cx, sd->Cy) <= kWeakCentre;
}

namespace {

// full_calibration, each fit with its covariance or, where only its camera is wanted as the
// start of a further fit, without it. The final polish is made either way: the further fit
// starts from the same camera to the bit, and reaches the same optimum to the bit.
full_fit full_calibration_with(std::span<const point> points, const camera_model& model,
                               bool fit_center, lens_model lens, const solver_options& solver,
                               robust_start_memo* memo, kinds_memo& kinds, bool covariance) {
    std::optional<full_fit> best;
    std::optional<error> failure;  // the closed form's own refusal
    // A model that contains another ends no higher than that one's optimum: it is fitted from
    // there (the image centre from the fit without it, kappa2 from the fit with kappa2 = 0).
    // Where nested_suffices, that is the optimum the closed form's own fit of the whole model
    // reaches too, and that fit is not made; elsewhere it is, and the better of the two kept.
    std::optional<full_fit> nested;
    if (fit_center || lens != lens_model::radial_kappa1) {
        try {
            // The fits that only give the next one its start need no covariance.
            const bool further = lens != lens_model::radial_kappa1;
            full_fit inner = full_calibration_with(points, model, false, lens_model::radial_kappa1,
                                                   solver, memo, kinds, false);
            if (fit_center)
                inner = refine_with(inner.cam, points, true, lens_model::radial_kappa1, solver,
                                    true, covariance && !further);
            if (further)
                inner = refine_with(inner.cam, points, fit_center, lens, solver, true, covariance);
            nested = std::move(inner);
        } catch (const error&) {
            // the nested model has no calibration either
        }
    }
    // Whether best is known to end near the noise with residuals that bear out its s.
    const bool borne_out = nested && nested_suffices(*nested, points, fit_center, kinds) &&
                           keep_better(best, *nested, points);
    if (!best) {
        try {
            full_fit first =
                fit_from_closed_form(points, model, fit_center, lens, solver, covariance);
            check_calibrated_camera(first.cam, points);
            best = std::move(first);
        } catch (const error& e) {
            failure = e;
        }
        // A flat target, or too few points, is refused the same by every start (a subset of
        // such points is such points too): no further start is tried.
        if (failure && (failure->code() == error_code::coplanar ||
                        failure->code() == error_code::too_few_points))
            throw *failure;
        if (nested) keep_better(best, std::move(*nested), points);
    }
    // Where the closed form failed, or the fit ends far above the noise (s above
    // kRetryResidual) or with residuals that do not bear out its own s (a local minimum),
    // further starts: the plain mode's calibration and the robust start.
    bool reflection = false;  // the best fit is that of a reflected start
    double mirror_s = std::numeric_limits<double>::infinity();  // of the mirrored points' fit
    if (!borne_out &&
        (!best || best->summary.sigma > kRetryResidual || !bears_out_s(*best, points, kinds))) {
        try {
            try_start_and_reflection(best, posed(plain_calibration(points, model)), points,
                                     fit_center, lens, solver, covariance, &reflection);
        } catch (const error&) {
        }
        // A closed form refused for its handedness may be that of a nearly parallel view: the
        // closed form of the mirrored points gives the reflection of the pose.
        if (failure && failure->code() == error_code::handedness) {
            try {
                int origin = 0;
                const std::vector<point> mirrored = mirrored_points(points);
                const posed_camera mirror = full_start(mirrored, model, &origin);
                try {
                    mirror_s =
                        refine_with(mirror, mirrored, fit_center, lens, solver, true, covariance)
                            .summary.sigma;
                } catch (const error&) {
                }
                const std::optional<posed_camera> other = reflected(mirror.c);
                if (other && keep_better(best,
                                         refine_with(*other, points, fit_center, lens, solver, true,
                                                     covariance),
                                         points))
                    reflection = true;
            } catch (const error&) {
            }
        }
        if (!memo->computed) {
            robust_options search;
            search.max_subsets = kSearchSubsets;
            memo->found = robust_start(points, model, &memo->start, search, solver);
            memo->computed = true;
        }
        if (memo->found)
            try_start_and_reflection(best, memo->start.cam, points, fit_center, lens, solver,
                                     covariance, &reflection);
    }
    // A start other than the closed form's is taken only when its fit bears out its s; a
    // reflected one, only when the mirrored points do not fit far better (a mirrored target,
    // whose points no pose fits, keeps the closed form's refusal, as the verdict on mirrors
    // would judge it: verdict/fit.cpp).
    if (failure && (!best || !bears_out_s(*best, points, kinds) ||
                    (reflection && mirror_s < kMirrorGain * best->summary.sigma)))
        throw *failure;
    if (!best) throw *failure;
    return *best;
}

}  // namespace

full_fit full_calibration(std::span<const point> points, const camera_model& model, bool fit_center,
                          lens_model lens, const solver_options& solver, robust_start_memo* memo) {
    robust_start_memo own;
    kinds_memo kinds(points);
    return full_calibration_with(points, model, fit_center, lens, solver,
                                 memo == nullptr ? &own : memo, kinds, true);
}

}  // namespace rigcal::detail
