// SPDX-License-Identifier: MIT
#include "refine/views.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <charconv>
#include <string>
#include <system_error>
#include "model/camera_model.h"
#include "model/statistics.h"
#include "noncoplanar/noncoplanar.h"
#include "refine/homography.h"
#include "refine/lm.h"
#include "refine/refine.h"
#include "refine/robust.h"

namespace rigcal::detail {

namespace {

// Calibrates one camera from several views, each with its own pose and all with the same
// intrinsics. joint_start finds a pose for every view under common intrinsics, refine_views lowers
// the summed squared error by damped steps, and joint_calibration repeats that fit while it
// rejects points and sets views aside. Each step eliminates the poses view by view, so that only a
// small system in the intrinsics is solved jointly. The elimination is the shared workspace:
// eliminate must have succeeded on the current state before step, joint_covariance or joint_gain
// reads it.
constexpr int kPose = 6;                // parameters of a view's pose
constexpr double kStartDamping = 1e-3;  // of the equilibrated system
constexpr double kMaxDamping = 1e20;

// The joint problem's state: each view's parameter vector x_v (its pose, then the intrinsics,
// which the fit keeps equal in every view) and the normal equations at it.
struct joint_state {
    // A view's start camera and parameter set; x[v] has a meaning only together with blocks[v], as
    // the rotation vector in it is relative to that start.
    std::vector<parameter_block> blocks;
    std::vector<std::array<double, kMaxParameters>> x;
    // Belongs to the x of the last evaluate; after any change of x or blocks it is stale until
    // evaluate runs again.
    std::vector<normal_equations> systems;
    double sse = 0;
};

// Fills each view's normal equations and sums their squared errors. The state's vectors must
// already have one entry per view.
void evaluate(joint_state& s, std::span<const std::span<const point>> views) {
    s.sse = 0;
    for (std::size_t v = 0; v < views.size(); ++v) {
        image_normal_equations(s.blocks[v], views[v], s.x[v].data(), &s.systems[v]);
        s.sse += s.systems[v].sse;
    }
}

// The workspace of one solve: the equilibration, each view's factor and eliminated blocks.
struct elimination {
    // The number of shared intrinsics; in each view's system they follow the kPose pose
    // parameters.
    int q = 0;
    std::vector<std::array<double, kPose>> pose_scale;
    std::array<double, kMaxParameters> intrinsic_scale{};
    std::vector<std::array<std::array<double, kMaxParameters>, kMaxParameters>> L;  // of A_v
    std::vector<std::array<std::array<double, kMaxParameters>, kPose>> Y;           // A_v^-1 B_v
    std::vector<std::array<double, kPose>> y;                                       // A_v^-1 g_v
    double S[kLmMaxParameters][kLmMaxParameters] = {};
    double SL[kLmMaxParameters][kLmMaxParameters] = {};
    double r[kLmMaxParameters] = {};
};

// The square root of a diagonal entry, so that dividing row and column by it makes the diagonal 1.
// A zero, negative or non-finite entry gives 1, which keeps the divisions defined.
double scale_of(double a) {
    return a > 0 && std::isfinite(a) ? std::sqrt(a) : 1;
}

// Factors the equilibrated system with damping lambda: false when a factor fails.
bool eliminate(const joint_state& s, double lambda, elimination& e) {
    // Views are coupled only through the intrinsics. With A_v the pose block, B_v the mixed block
    // and D_v the intrinsic block of view v, the poses drop out and leave S = sum of D_v - B_v^T
    // A_v^-1 B_v and r = sum of g_i - B_v^T A_v^-1 g_v, g_i being the intrinsic part of the view's
    // gradient.
    const int q = e.q;
    const std::size_t V = s.systems.size();
    // The scale comes from the sum over the views, because the terms that every view adds to S
    // must be in the same units.
    for (int a = 0; a < q; ++a) {
        double sum = 0;
        for (const normal_equations& n : s.systems)
            sum += n.A[kPose + a][kPose + a];
        e.intrinsic_scale[a] = scale_of(sum);
    }
    // The workspace is reused from step to step and S and r are accumulated, so the last call's
    // sums must go first.
    for (int a = 0; a < q; ++a) {
        e.r[a] = 0;
        for (int b = 0; b < q; ++b)
            e.S[a][b] = 0;
    }
    for (std::size_t v = 0; v < V; ++v) {
        const normal_equations& n = s.systems[v];
        std::array<double, kPose>& d = e.pose_scale[v];
        for (int k = 0; k < kPose; ++k)
            d[k] = scale_of(n.A[k][k]);
        const auto& di = e.intrinsic_scale;
        double A[kLmMaxParameters][kLmMaxParameters];
        // The scaled diagonal is 1, so lambda is relative: 1e-3 raises each diagonal entry by a
        // thousandth whatever the parameter's unit.
        for (int j = 0; j < kPose; ++j)
            for (int k = 0; k < kPose; ++k)
                A[j][k] = n.A[j][k] / (d[j] * d[k]) + (j == k ? lambda : 0);
        double L[kLmMaxParameters][kLmMaxParameters];
        // The workspace is left half written on this return; the caller must not take a step from
        // it.
        if (!cholesky(A, kPose, L)) return false;
        for (int j = 0; j < kPose; ++j)
            for (int k = 0; k < kPose; ++k)
                e.L[v][j][k] = L[j][k];
        // Y = A^-1 B column by column, y = A^-1 g.
        for (int a = 0; a < q; ++a) {
            double col[kLmMaxParameters];
            for (int k = 0; k < kPose; ++k)
                col[k] = n.A[k][kPose + a] / (d[k] * di[a]);
            solve_factored(L, kPose, col);
            for (int k = 0; k < kPose; ++k)
                e.Y[v][k][a] = col[k];
        }
        double g[kLmMaxParameters];
        for (int k = 0; k < kPose; ++k)
            g[k] = n.g[k] / d[k];
        solve_factored(L, kPose, g);
        for (int k = 0; k < kPose; ++k)
            e.y[v][k] = g[k];
        for (int a = 0; a < q; ++a) {
            // This view's share of the reduced gradient: its intrinsic gradient less what its own
            // pose can absorb.
            double ra = n.g[kPose + a] / di[a];
            for (int k = 0; k < kPose; ++k)
                ra -= n.A[k][kPose + a] / (d[k] * di[a]) * e.y[v][k];
            e.r[a] += ra;
            // Only the lower triangle is summed; the upper one is mirrored from it once all views
            // are in.
            for (int b = 0; b <= a; ++b) {
                double sab = n.A[kPose + a][kPose + b] / (di[a] * di[b]);
                for (int k = 0; k < kPose; ++k)
                    sab -= n.A[k][kPose + a] / (d[k] * di[a]) * e.Y[v][k][b];
                e.S[a][b] += sab;
            }
        }
    }
    for (int a = 0; a < q; ++a) {
        // Added once, after the sum over the views: the intrinsics are one set of variables, and
        // damping them inside the loop would count lambda once per view.
        e.S[a][a] += lambda;
        for (int b = 0; b < a; ++b)
            e.S[b][a] = e.S[a][b];
    }
    return cholesky(e.S, q, e.SL);
}

// The step from the factors: into trial (each view's x), and its length in the equilibrated
// variables relative to theirs.
double step(const joint_state& s, const elimination& e, joint_state& trial) {
    // Solves S di = -r for the intrinsics, then gets each pose back by dp = -y_v - Y_v di.
    const int q = e.q;
    double di[kLmMaxParameters];
    for (int a = 0; a < q; ++a)
        di[a] = -e.r[a];
    solve_factored(e.SL, q, di);
    double step_sq = 0, x_sq = 0;
    for (int a = 0; a < q; ++a) {
        step_sq += di[a] * di[a];
        // The first view's intrinsics stand for all, as they are equal in every view; they enter
        // the length once.
        const double xa = s.x[0][kPose + a] * e.intrinsic_scale[a];
        x_sq += xa * xa;
    }
    for (std::size_t v = 0; v < s.x.size(); ++v) {
        // Starts from the accepted x, so that nothing of a rejected trial remains.
        trial.x[v] = s.x[v];
        for (int k = 0; k < kPose; ++k) {
            double dp = -e.y[v][k];
            for (int a = 0; a < q; ++a)
                dp -= e.Y[v][k][a] * di[a];
            step_sq += dp * dp;
            const double xk = s.x[v][k] * e.pose_scale[v][k];
            x_sq += xk * xk;
            // The solve works in x times scale, so the step is divided by the scale on its way
            // back: 0.5 at a scale of 100 moves the parameter by 0.005.
            trial.x[v][k] += dp / e.pose_scale[v][k];
        }
        // The same increment goes to every view, which is what keeps the shared intrinsics equal.
        for (int a = 0; a < q; ++a)
            trial.x[v][kPose + a] += di[a] / e.intrinsic_scale[a];
    }
    // Relative to the length of x, or absolute when x is all zeros.
    return x_sq > 0 ? std::sqrt(step_sq / x_sq) : std::sqrt(step_sq);
}

// The inverse of the symmetric positive definite M of factor L (count x count).
void inverse_from_factor(const double L[kLmMaxParameters][kLmMaxParameters], int count,
                         double M[kLmMaxParameters][kLmMaxParameters]) {
    // Column c of the inverse is the solution of M z = e_c, found with the factor already at hand.
    for (int c = 0; c < count; ++c) {
        double col[kLmMaxParameters] = {};
        col[c] = 1;
        solve_factored(L, count, col);
        for (int k = 0; k < count; ++k)
            M[k][c] = col[k];
    }
}

// The covariance of every view's pose with the intrinsics, from the factors without damping.
void joint_covariance(const joint_state& s, const elimination& e, double s2,
                      const parameter_set& set, joint_fit* fit) {
    // Expects the elimination made with lambda 0 at the solution, and the cameras already stored
    // in fit->views, which the angle deviations read.
    const int q = e.q, p = kPose + q;
    double Si[kLmMaxParameters][kLmMaxParameters];
    // The inverse of the reduced matrix is the intrinsics' covariance up to s2. It already holds
    // the effect of every view's free pose, so it is computed once for all views.
    inverse_from_factor(e.SL, q, Si);
    for (std::size_t v = 0; v < s.x.size(); ++v) {
        double L[kLmMaxParameters][kLmMaxParameters];
        for (int j = 0; j < kPose; ++j)
            for (int k = 0; k < kPose; ++k)
                L[j][k] = e.L[v][j][k];
        double Ai[kLmMaxParameters][kLmMaxParameters];
        inverse_from_factor(L, kPose, Ai);
        // In equilibrated variables: C_pp = A^-1 + Y Si Y^T, C_pi = -Y Si, C_ii = Si.
        double C[kMaxParameters][kMaxParameters];
        // Y Si, used both for the pose block and, negated, for the mixed block.
        double YS[kPose][kLmMaxParameters];
        for (int k = 0; k < kPose; ++k)
            for (int b = 0; b < q; ++b) {
                double sum = 0;
                for (int a = 0; a < q; ++a)
                    sum += e.Y[v][k][a] * Si[a][b];
                YS[k][b] = sum;
            }
        for (int j = 0; j < kPose; ++j) {
            for (int k = 0; k < kPose; ++k) {
                // A^-1 is the pose's covariance for known intrinsics; the term added to it is what
                // their uncertainty contributes.
                double sum = Ai[j][k];
                for (int b = 0; b < q; ++b)
                    sum += YS[j][b] * e.Y[v][k][b];
                C[j][k] = sum;
            }
            for (int b = 0; b < q; ++b)
                C[j][kPose + b] = C[kPose + b][j] = -YS[j][b];
        }
        for (int a = 0; a < q; ++a)
            for (int b = 0; b < q; ++b)
                C[kPose + a][kPose + b] = Si[a][b];
        // Undoes the equilibration: a covariance of scaled variables is divided by both scales. An
        // entry of 2 with scales 10 and 4 becomes 0.05, times s2.
        double scale[kMaxParameters];
        for (int k = 0; k < kPose; ++k)
            scale[k] = e.pose_scale[v][k];
        for (int a = 0; a < q; ++a)
            scale[kPose + a] = e.intrinsic_scale[a];
        covariance_estimate& ce = fit->views[v].covariance;
        ce.status = covariance_status::available;
        ce.parameters.clear();
        ce.matrix.clear();
        for (int j = 0; j < p; ++j) {
            ce.parameters.push_back(set.name(j));
            for (int k = 0; k < p; ++k)
                ce.matrix.push_back(s2 * C[j][k] / (scale[j] * scale[k]));
        }
        // Reads the finished matrix of this view, so it can be used only after the loop above.
        const auto sd = [&](int k) { return std::sqrt(ce.matrix[k * p + k]); };
        standard_deviations d{};
        d.Tx = sd(kTx);
        d.Ty = sd(kTy);
        d.Tz = sd(kTz);
        d.f = sd(kF);
        d.kappa1 = sd(kKappa1);
        d.sx = sd(kSx);
        if (set.centre) {
            d.Cx = sd(kCx);
            d.Cy = sd(kCy);
        }
        // A negative index means that the set has no such parameter; its deviation then keeps the
        // 0 of the initialisation.
        if (set.radial_index(1) >= 0) d.kappa2 = sd(set.radial_index(1));
        for (int j = 0; j < kTangentialTerms; ++j) {
            const int k = set.tangential_index(j);
            if (k >= 0) (j == 0 ? d.p1 : d.p2) = sd(k);
        }
        double Cw[3][kMaxParameters];
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                Cw[j][k] = ce.matrix[j * p + k];
        // The rotation vector is 0 because refine_views has made the solution its own start, so
        // the covariance belongs to a small rotation about it.
        const double w[3] = {0, 0, 0};
        double angles[3];
        angle_deviations(fit->views[v].cam.c, w, Cw, angles);
        d.Rx = angles[0] * degrees_per_radian;
        d.Ry = angles[1] * degrees_per_radian;
        d.Rz = angles[2] * degrees_per_radian;
        ce.deviations = d;
    }
}

}  // namespace

joint_fit refine_views(std::span<const posed_camera> starts,
                       std::span<const std::span<const point>> views, const parameter_set& set,
                       const solver_options& solver, bool covariance) {
    // Takes one start per view, in the order of the views. What the set holds beyond a pose is
    // shared.
    const std::size_t V = views.size();
    const int q = set.count() - kPose;
    joint_state s;
    s.blocks.resize(V);
    s.x.resize(V);
    s.systems.resize(V);
    std::size_t points = 0;
    for (std::size_t v = 0; v < V; ++v) {
        s.blocks[v] = {starts[v], set};
        // The equality set up here has to hold from the outset: step adds equal increments and so
        // would carry any difference between the views along unchanged.
        start_parameters(s.blocks[v], s.x[v].data());
        // Every view starts from the first one's intrinsics.
        if (v > 0)
            for (int a = 0; a < q; ++a)
                s.x[v][kPose + a] = s.x[0][kPose + a];
        points += views[v].size();
    }
    joint_fit fit;
    // The intrinsics count once and the pose once per view: q = 3 and three views make 3 + 18 = 21
    // parameters.
    fit.summary.parameters = q + kPose * static_cast<int>(V);
    evaluate(s, views);
    int evaluations = 1;
    fit.summary.initial_cost = s.sse;
    elimination e;
    e.q = q;
    e.pose_scale.resize(V);
    e.L.resize(V);
    e.Y.resize(V);
    e.y.resize(V);
    // A copy gives trial the same blocks and sizes; after that only its x and systems are
    // rewritten.
    joint_state trial = s;
    double lambda = kStartDamping;
    int status = 0;
    // Each point gives two residuals, and there must be more of them than parameters. For 21
    // parameters, 10 points (20 residuals) are too few and 11 (22) are enough.
    const bool fits = 2 * points > static_cast<std::size_t>(fit.summary.parameters);
    while (fits && status == 0) {
        // Leaves status at 0, which is reported as 6 below.
        if (!std::isfinite(s.sse)) break;
        // An exact fit has nothing left to lower, and the relative fall below would divide by 0.
        if (s.sse == 0) {
            status = 4;
            break;
        }
        // More damping can make a matrix factor that did not. The retry costs no evaluation, and
        // kMaxDamping bounds how often it happens.
        if (!eliminate(s, lambda, e)) {
            lambda = lambda * 10;
            if (lambda > kMaxDamping) status = 6;
            continue;
        }
        const double relative_step = step(s, e, trial);
        // The evaluation at the start counts, so a limit of 1 allows no step at all.
        if (evaluations >= solver.max_evaluations) {
            status = 5;
            break;
        }
        evaluate(trial, views);
        ++evaluations;
        // Only a strict fall is accepted, so the squared error of s never rises; a trial that
        // overflowed is rejected here as well.
        if (std::isfinite(trial.sse) && trial.sse < s.sse) {
            // The relative fall: from 200 to 150 is 0.25.
            const double fall = (s.sse - trial.sse) / s.sse;
            // s takes over the trial's x together with the systems evaluated there, so the next
            // elimination needs no new evaluation. The old state in trial is overwritten by the
            // next step.
            std::swap(s, trial);
            // The floor keeps lambda above 0, from which multiplying by 10 could never raise it
            // again.
            lambda = std::max(lambda / 10, 1e-12);
            const bool small_cost = fall <= solver.cost_tolerance;
            const bool small_step = relative_step <= solver.step_tolerance;
            if (small_cost && small_step)
                status = 3;
            else if (small_cost)
                status = 1;
            else if (small_step)
                status = 2;
        } else {
            // A step this short that still does not lower the error ends the fit as converged in
            // the step. Otherwise the larger lambda makes the next one shorter.
            if (relative_step <= solver.step_tolerance) status = 2;
            lambda *= 10;
            if (lambda > kMaxDamping) status = 6;
        }
    }
    // The solution, each view's rotation taken as its start: the rotation vectors are 0 there,
    // and the covariance's rotation is a small rotation of the solution's R.
    for (std::size_t v = 0; v < V; ++v) {
        // The order matters: the camera is read with the old start and rotation vector, then
        // becomes the start, and only then is the vector cleared. Clearing first would lose the
        // rotation found. The other parameters stay as they are in x.
        posed_camera cam = camera_at(s.blocks[v], s.x[v].data());
        s.blocks[v].start = cam;
        s.x[v][kOmega1] = s.x[v][kOmega2] = s.x[v][kOmega3] = 0;
    }
    // The systems still hold derivatives for the old start's rotation vector; the covariance needs
    // them about the new one.
    if (fits && covariance) {
        evaluate(s, views);
        ++evaluations;
    }
    // Status 0 is left only by a squared error that is not finite.
    fit.summary.stop = fits ? termination_of(status == 0 ? 6 : status) : termination::no_fit;
    fit.summary.evaluations = evaluations;
    fit.summary.jacobians = evaluations;
    fit.summary.final_cost = s.sse;
    // Residuals less parameters: 60 points and 21 parameters leave 120 - 21 = 99.
    const double dof = 2.0 * static_cast<double>(points) - fit.summary.parameters;
    fit.summary.sigma = dof > 0 ? std::sqrt(s.sse / dof) : 0;
    fit.views.resize(V);
    for (std::size_t v = 0; v < V; ++v) {
        fit.views[v].cam = camera_with_angles(camera_at(s.blocks[v], s.x[v].data()));
        fit.views[v].sse = s.systems[v].sse;
    }
    if (!fits || !covariance) return fit;
    // Factored without damping, which would make the covariance too small. When that fails the
    // cameras are still returned, with each view's covariance marked singular.
    if (!eliminate(s, 0, e)) {
        for (view_part& part : fit.views)
            part.covariance.status = covariance_status::singular;
        return fit;
    }
    // dof is positive here, since fits has held.
    joint_covariance(s, e, s.sse / dof, set, &fit);
    return fit;
}

double joint_gain(std::span<const posed_camera> cams, std::span<const std::span<const point>> views,
                  const parameter_set& larger) {
    // Returns the fall in squared error that one undamped step under the larger set predicts,
    // without taking it or refitting. The cameras should already share their intrinsics, because
    // they are not made equal here.
    const std::size_t V = views.size();
    joint_state s;
    s.blocks.resize(V);
    s.x.resize(V);
    s.systems.resize(V);
    for (std::size_t v = 0; v < V; ++v) {
        s.blocks[v] = {cams[v], larger};
        start_parameters(s.blocks[v], s.x[v].data());
    }
    evaluate(s, views);
    elimination e;
    e.q = larger.count() - kPose;
    e.pose_scale.resize(V);
    e.L.resize(V);
    e.Y.resize(V);
    e.y.resize(V);
    // A system that does not factor, or an error that is not finite, counts as no gain.
    if (!std::isfinite(s.sse) || !eliminate(s, 0, e)) return 0;
    // g^T A^-1 g by the elimination: sum_v g_v^T A_v^-1 g_v + r^T S^-1 r, r the reduced
    // gradient, in the equilibrated variables.
    double gain = 0;
    // y_v is A_v^-1 g_v in scaled variables, left by eliminate, so the gradient is scaled the same
    // way before the product.
    for (std::size_t v = 0; v < V; ++v)
        for (int k = 0; k < kPose; ++k)
            gain += s.systems[v].g[k] / e.pose_scale[v][k] * e.y[v][k];
    double y[kLmMaxParameters];
    // solve_factored overwrites its argument, and r is needed once more for the product.
    for (int a = 0; a < e.q; ++a)
        y[a] = e.r[a];
    solve_factored(e.SL, e.q, y);
    for (int a = 0; a < e.q; ++a)
        gain += e.r[a] * y[a];
    return std::isfinite(gain) ? gain : 0;
}

namespace {

// A camera of the model with the given intrinsics, posed nowhere yet.
camera model_camera(const camera_model& model) {
    // f and sx of 1 and a kappa1 of 0 are placeholders. joint_start replaces them from a solid
    // view; when all views are flat it replaces f alone, from the homographies.
    camera c{};
    c.sensor_cols = model.sensor_cols;
    c.frame_cols = model.frame_cols;
    c.sensor_dx = model.sensor_dx;
    c.sensor_dy = model.sensor_dy;
    c.pixel_dx = model.pixel_dx;
    c.pixel_dy = model.pixel_dy;
    c.Cx = model.Cx;
    c.Cy = model.Cy;
    c.sx = 1;
    c.f = 1;
    c.frame_rows = model.frame_rows;
    return c;
}

// The given name, or the position counted from 1 when the name is absent or empty: index 0 is
// "view 1".
std::string view_label(std::span<const std::string> names, std::size_t v) {
    if (v < names.size() && !names[v].empty()) return names[v];
    return "view " + std::to_string(v + 1);
}

}  // namespace

std::vector<posed_camera> joint_start(std::span<const std::span<const point>> views,
                                      std::span<const std::string> names, const camera_model& model,
                                      const solver_options& solver, std::vector<bool>* flat,
                                      const robust_options* robust) {
    // Views with depth are calibrated singly, flat ones get their pose from a homography. The
    // second group needs intrinsics, so it waits until the first is done.
    const std::size_t V = views.size();
    flat->assign(V, false);
    std::vector<std::optional<posed_camera>> solid(V);
    std::vector<plane_frame> planes(V);
    std::optional<std::size_t> best;
    for (std::size_t v = 0; v < V; ++v) {
        planes[v] = plane_of(views[v]);
        if (is_flat(planes[v])) {
            (*flat)[v] = true;
            continue;
        }
        // Each solid view is fitted with the centre fixed and kappa1 alone, whatever model is
        // asked for later; this is only a start.
        try {
            solid[v] =
                robust != nullptr
                    ? robust_calibration(views[v], model, false, lens_model::radial_kappa1, *robust,
                                         solver)
                          .fit.cam
                    : full_calibration(views[v], model, false, lens_model::radial_kappa1, solver)
                          .cam;
        } catch (const error& e) {
            // A view that passed is_flat may still be refused as coplanar and is then handled as
            // flat. Any other error goes on with its code and advice, and the view's label in
            // front.
            if (e.code() != error_code::coplanar)
                throw error(e.code(), view_label(names, v) + ": " + e.what(), e.advice());
            (*flat)[v] = true;
            continue;
        }
        // Only views that calibrated get here. The strict comparison keeps the first among views
        // of equal size.
        if (!best || views[v].size() > views[*best].size()) best = v;
    }
    camera intrinsics = model_camera(model);
    // The common intrinsics are those of the solid view with the most points, not a mean over the
    // views.
    if (best) {
        const camera& b = solid[*best]->c;
        intrinsics.f = b.f;
        intrinsics.kappa1 = b.kappa1;
        intrinsics.sx = b.sx;
    }
    std::vector<std::optional<std::array<double, 9>>> H(V);
    std::vector<std::array<double, 9>> found;
    for (std::size_t v = 0; v < V; ++v) {
        // Every flat view has a homography after this loop or the call has thrown, so H[v] can be
        // dereferenced below.
        if (!(*flat)[v]) continue;
        H[v] = plane_homography(views[v], planes[v], intrinsics);
        if (!H[v])
            throw error(error_code::undetermined,
                        view_label(names, v) +
                            ": views calibration: error - the flat view's points determine no "
                            "homography\n");
        found.push_back(*H[v]);
    }
    // Without a solid view all views are flat, and the focal length has to come from their
    // homographies taken together.
    if (!best) {
        const std::optional<double> f = focal_from_homographies(found);
        if (!f)
            throw error(error_code::undetermined,
                        "views calibration: error - the flat views do not determine the focal "
                        "length: tilt the board by different angles between the views\n");
        intrinsics.f = *f;
    }
    std::vector<posed_camera> starts(V);
    for (std::size_t v = 0; v < V; ++v) {
        if ((*flat)[v]) {
            starts[v] = pose_from_homography(*H[v], planes[v], intrinsics);
        } else {
            camera c = solid[v]->c;
            c.f = intrinsics.f;
            c.kappa1 = intrinsics.kappa1;
            // The ratio below is taken from solid[v], since c.f has been overwritten by now. With
            // f going from 10 to 12, a Tz of 500 becomes 600 and Tz / f stays 50.
            c.sx = intrinsics.sx;
            // The view's own scale Tz / f kept under the shared f.
            c.Tz *= intrinsics.f / solid[v]->c.f;
            starts[v] = posed(c);
        }
    }
    return starts;
}

}  // namespace rigcal::detail

namespace rigcal::detail {

namespace {

// The fit of the model asked for: kappa1 with the centre fixed first, then the model from there.
joint_fit fit_model(std::span<const posed_camera> starts,
                    std::span<const std::span<const point>> views, const parameter_set& set,
                    const solver_options& solver) {
    // The smaller model, with its fixed centre and single distortion term, is fitted first so that
    // the further parameters start from cameras that already agree.
    const parameter_set inner{false, lens_model::radial_kappa1};
    if (set.centre == inner.centre && set.lens == inner.lens)
        return refine_views(starts, views, set, solver);
    // Only the cameras of this fit are used, so its covariance is not computed.
    const joint_fit first = refine_views(starts, views, inner, solver, false);
    std::vector<posed_camera> from;
    for (const view_part& part : first.views)
        from.push_back(part.cam);
    return refine_views(from, views, set, solver);
}

// Takes its values by copy because it sorts them. {9, 1, 4, 2} gives (2 + 4) / 2 = 3, and no
// values give 0.
double median_of(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The view that fits the others worst, when it does not fit them: its index among the kept.
std::optional<std::size_t> misfit_view(const std::vector<double>& rms,
                                       const std::vector<double>& inlier_share, bool robust,
                                       double* figure, double* others) {
    // A single view has no others to be measured against.
    if (rms.size() < 2) return std::nullopt;
    std::optional<std::size_t> worst;
    // Starting at 1 makes this the limit as well as the maximum: a view is named only when its
    // ratio exceeds 1, and otherwise figure and others stay untouched.
    double worst_ratio = 1;
    for (std::size_t v = 0; v < rms.size(); ++v) {
        // The view itself is left out, so that its own large error cannot raise the median it is
        // compared with.
        std::vector<double> rest;
        for (std::size_t w = 0; w < rms.size(); ++w)
            if (w != v) rest.push_back(rms[w]);
        // The floor keeps others that fit almost exactly from making an ordinary small error look
        // like a misfit.
        const double m = std::max(median_of(rest), kSigmaFloor);
        double ratio = rms[v] / (kViewMisfitFactor * m);
        // Too few inliers count as a misfit even when the points that remain fit well. A share 0.2
        // below the limit gives a ratio of at least 1.2.
        if (robust && inlier_share[v] < kViewInlierShare)
            ratio = std::max(ratio, 1 + (kViewInlierShare - inlier_share[v]));
        if (ratio > worst_ratio) {
            worst_ratio = ratio;
            worst = v;
            *figure = rms[v];
            *others = median_of(rest);
        }
    }
    return worst;
}

// A number with six decimals, in any locale.
std::string fixed6(double value) {
    // A value too long for the buffer is written as "nan".
    char text[64];
    const std::to_chars_result r =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return r.ec == std::errc() ? std::string(text, r.ptr) : std::string("nan");
}

// The refusal of a view that does not fit the others.
std::string detail_view_misfit_message(const std::string& name, double figure, double others,
                                       double share, bool robust) {
    // The inlier share is named as the cause whenever it is below the limit, even if the error is
    // large too. A share of 0.304 is shown as 30 %.
    if (robust && share < kViewInlierShare)
        return "views calibration: error - " + name + " does not fit the other views: " +
               std::to_string(static_cast<int>(std::lround(100 * share))) +
               " % of its points are inliers (a view of another target, or a mislabelled "
               "file)\n";
    return "views calibration: error - " + name +
           " does not fit the other views: its points' error is " + fixed6(figure) +
           " px (root mean square) where the other views' median is " + fixed6(others) +
           " px (a view of another target, or a mislabelled file)\n";
}

// v is an index into the caller's views, not into the kept ones.
std::string label_of(std::span<const std::string> names, std::size_t v) {
    if (v < names.size() && !names[v].empty()) return names[v];
    return "view " + std::to_string(v + 1);
}

}  // namespace

// False for points on a line or all in one place. With a first spread of 1000 the second must
// exceed 0.001: 0.002 passes, 0.0005 does not. NaN fails the comparisons and gives false.
bool spans_a_plane(std::span<const point> points) {
    const plane_frame plane = plane_of(points);
    return std::isfinite(plane.spread[0]) && plane.spread[1] > 1e-100 &&
           plane.spread[1] > 1e-6 * plane.spread[0];
}

joint_calibration_result joint_calibration(std::span<const std::span<const point>> views,
                                           std::span<const std::string> names,
                                           const camera_model& model, const parameter_set& set,
                                           const calibration_options& options) {
    // Two loops are nested: the inner one rejects points for a fixed set of views, the outer one
    // removes a view and begins again. kept, inliers, flat and starts run in parallel, one entry
    // per view still in the fit, and kept[k] leads back to the caller's index.
    joint_calibration_result r;
    const bool robust = options.robust.enabled;
    std::vector<bool> flat;
    std::vector<posed_camera> starts =
        joint_start(views, names, model, options.solver, &flat, robust ? &options.robust : nullptr);
    for (std::size_t v = 0; v < views.size(); ++v) {
        r.kept.push_back(v);
        r.inliers.emplace_back(views[v].size(), 1);
    }
    r.flat = flat;
    r.account.enabled = robust;
    // Each pass ends the loop, throws or removes one view, so there are at most as many passes as
    // views.
    for (;;) {
        const std::size_t V = r.kept.size();
        std::vector<std::vector<point>> kept_points(V);
        std::vector<std::span<const point>> spans(V);
        // The spans point into kept_points and have to be taken again after each refill, as the
        // vectors may have moved their storage.
        const auto gather = [&]() {
            for (std::size_t k = 0; k < V; ++k) {
                const std::span<const point> all = views[r.kept[k]];
                kept_points[k].clear();
                for (std::size_t i = 0; i < all.size(); ++i)
                    if (r.inliers[k][i]) kept_points[k].push_back(all[i]);
                spans[k] = kept_points[k];
            }
        };
        gather();
        r.fit = fit_model(starts, spans, set, options.solver);
        if (robust) {
            // The first fit counts as round 1. The count begins anew when a view has been set
            // aside.
            r.account.rounds = 1;
            for (int round = 0; round < options.robust.max_rounds; ++round) {
                // The errors of every point under its view's camera.
                std::vector<double> errors;
                // The errors cover rejected points as well, so that a point can come back once the
                // fit has improved.
                std::size_t kept_count = 0;
                for (std::size_t k = 0; k < V; ++k)
                    for (const point& p : views[r.kept[k]]) {
                        const image_residual e = distorted_plane_residual(r.fit.views[k].cam, p);
                        errors.push_back(std::hypot(e.dX, e.dY));
                    }
                for (const std::vector<char>& mask : r.inliers)
                    for (char c : mask)
                        kept_count += c != 0;
                double sigma = r.fit.summary.sigma;
                // The first fit still contains the outliers, which inflate its sigma; the median
                // of the errors is hardly moved by them. Later rounds use the sigma of the fit to
                // the inliers.
                if (round == 0) sigma = median_of(errors) / kRayleighMedian;
                // Keeps a nearly exact fit from shrinking the threshold until rounding errors are
                // rejected.
                sigma = std::max(sigma, kSigmaFloor);
                const int k = static_cast<int>(kept_count);
                // A positive threshold in the options is used as the factor; otherwise it follows
                // from the degrees of freedom and the points kept, for 60 points and 21 parameters
                // from 99 and 60.
                double factor = options.robust.threshold > 0
                                    ? options.robust.threshold
                                    : rejection_factor(2 * k - r.fit.summary.parameters, k);
                if (!std::isfinite(factor)) factor = 3 * kRejectionLevel;
                const double threshold = factor * sigma;
                bool changed = false;
                // Runs through the errors in the order they were appended, by view and then by
                // point; the two loops must stay alike.
                std::size_t at = 0;
                for (std::size_t j = 0; j < V; ++j)
                    for (std::size_t i = 0; i < views[r.kept[j]].size(); ++i, ++at) {
                        const char in = errors[at] <= threshold;
                        if (in != r.inliers[j][i]) changed = true;
                        r.inliers[j][i] = in;
                    }
                r.account.threshold = threshold;
                r.account.threshold_sigma = factor;
                // An unchanged mask means that the present fit was made from exactly these points,
                // so another would repeat it.
                if (!changed) break;
                gather();
                std::vector<posed_camera> from;
                for (const view_part& part : r.fit.views)
                    from.push_back(part.cam);
                // Starts from cameras already fitted under the full set, so the two stages of
                // fit_model are not needed.
                r.fit = refine_views(from, spans, set, options.solver);
                ++r.account.rounds;
            }
        }
        // Whether a view does not fit the others.
        std::vector<double> rms(V), share(V);
        for (std::size_t k = 0; k < V; ++k) {
            const double n = static_cast<double>(spans[k].size());
            // Per coordinate, hence 2 n: a squared error of 8 over 16 points gives sqrt(8 / 32) =
            // 0.5. A view with no points left gets 0 and can stand out only by its share.
            rms[k] = n > 0 ? std::sqrt(r.fit.views[k].sse / (2 * n)) : 0;
            share[k] = n / static_cast<double>(views[r.kept[k]].size());
        }
        double figure = 0, others = 0;
        const std::optional<std::size_t> bad = misfit_view(rms, share, robust, &figure, &others);
        if (!bad) break;
        const std::string name = label_of(names, r.kept[*bad]);
        // Without the robust option a misfit is an error, not something to drop. With two views
        // each is the other's only reference, so neither can be set aside.
        if (!robust || V <= 2)
            throw error(error_code::outliers,
                        detail_view_misfit_message(name, figure, others, share[*bad], robust));
        // Recorded before the erase, while kept still holds the caller's index.
        r.set_aside.push_back(r.kept[*bad]);
        r.kept.erase(r.kept.begin() + static_cast<std::ptrdiff_t>(*bad));
        r.inliers.erase(r.inliers.begin() + static_cast<std::ptrdiff_t>(*bad));
        r.flat.erase(r.flat.begin() + static_cast<std::ptrdiff_t>(*bad));
        // The points were judged by a fit that the removed view had pulled on, so all of them are
        // admitted again.
        for (std::vector<char>& mask : r.inliers)
            std::fill(mask.begin(), mask.end(), 1);
        starts.clear();
        // V is still the count before the erase, which matches r.fit.views; the cameras of the
        // remaining views become the next starts.
        for (std::size_t k = 0; k < V; ++k)
            if (k != *bad) starts.push_back(r.fit.views[k].cam);
    }
    if (robust) {
        r.account.sigma = r.fit.summary.sigma;
        // Counts the rejected points of the views still kept; the masks of views set aside are
        // gone.
        r.account.outliers = 0;
        for (const std::vector<char>& mask : r.inliers)
            for (char c : mask)
                r.account.outliers += c == 0;
    }
    return r;
}

}  // namespace rigcal::detail
