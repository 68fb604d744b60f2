// The lmder driver, the covariance and the start of the full calibration.
#include <cminpack.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "calib/error.h"
#include "matrix/zalloc.h"
#include "model/statistics.h"
#include "ncc/ncc.h"
#include "refine/parameters.h"
#include "refine/refine.h"

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

using workspace = double_block;

workspace allocate_workspace(std::size_t count, const char* name) {
    workspace block = zalloc_doubles(count);
    if (!block)
        throw allocation_error(
            format_message("full refinement: unable to allocate workspace %s\n", name));
    return block;
}

// What the function handed to lmder sees through its user pointer.
struct problem {
    const parameter_block* block;
    const calibration_data* data;
};

int residuals_and_jacobian(void* p, int /*m*/, int /*n*/, const double* x, double* fvec,
                           double* fjac, int ldfjac, int iflag) {
    const problem& pb = *static_cast<const problem*>(p);
    if (iflag == 1) image_residuals(*pb.block, *pb.data, x, fvec);
    if (iflag == 2) image_jacobian(*pb.block, *pb.data, x, fvec, fjac, ldfjac);
    return 0;
}

// The covariance of x from lmder's factorisation J P = Q R, left in the upper p x p block of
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

// Standard deviations of Rx, Ry, Rz [rad] from the covariance Cw of the rotation vector w.
// A small rotation d applied on the left changes the angles of R = Rz Ry Rx by E^-1 d, with
// the columns of E the axes of Rx, Ry and Rz in the camera frame; d = Jl(w) dw.
void angle_deviations(const calibration_constants& r, const double* w,
                      const double Cw[][kMaxParameters], double* sd) {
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

}  // namespace

full_result refine_camera(const camera& start, const calibration_data& data, bool fit_center) {
    const int n = data.point_count;
    const int p = fit_center ? kParametersWithCentre : kParametersWithoutCentre;
    const int m = 2 * n;
    const parameter_block block{start, p};
    double x[kMaxParameters];
    start_parameters(block, x);

    full_result result{};
    result.parameters = p;
    result.residuals = m;
    result.start_origin = -1;
    result.covariance = covariance_status::no_degrees_of_freedom;
    if (m <= p) {
        // Nothing to fit: lmder needs m >= p, and a fit with m = p has no estimate of s^2.
        result.cam = camera_at(block, x);
        angles_from_rotation(result.cam.constants);
        for (int i = 0; i < n; ++i) {
            const image_residual r = distorted_plane_residual(result.cam, data, i);
            result.sse += r.dX * r.dX + r.dY * r.dY;
        }
        return result;
    }

    const workspace fvec = allocate_workspace(static_cast<std::size_t>(m), "fvec");
    const workspace fjac = allocate_workspace(static_cast<std::size_t>(m) * p, "fjac");
    const workspace wa4 = allocate_workspace(static_cast<std::size_t>(m), "wa4");
    problem pb{&block, &data};
    double diag[kMaxParameters] = {}, qtf[kMaxParameters] = {};
    double wa1[kMaxParameters] = {}, wa2[kMaxParameters] = {}, wa3[kMaxParameters] = {};
    int ipvt[kMaxParameters] = {};
    result.info =
        lmder(residuals_and_jacobian, &pb, m, p, x, fvec.get(), fjac.get(), m, kRelativeReduction,
              kRelativeStep, 0.0, kMaxEvaluations, diag, 1, 100.0, 0, &result.evaluations,
              &result.jacobians, ipvt, qtf, wa1, wa2, wa3, wa4.get());

    result.cam = camera_at(block, x);
    angles_from_rotation(result.cam.constants);
    for (int row = 0; row < m; ++row)
        result.sse += fvec[row] * fvec[row];
    const double s2 = result.sse / (m - p);
    result.s = std::sqrt(s2);

    double C[kMaxParameters][kMaxParameters];
    if (!covariance_of(fjac.get(), m, ipvt, p, C)) {
        result.covariance = covariance_status::singular;
        return result;
    }
    result.covariance = covariance_status::available;
    for (int j = 0; j < p; ++j)
        for (int k = 0; k < p; ++k)
            result.covariance_matrix[j][k] = s2 * C[j][k];
    const auto sd = [&](int k) { return std::sqrt(s2 * C[k][k]); };
    parameter_deviations& d = result.deviation;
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
    double Cw[3][kMaxParameters];
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k)
            Cw[j][k] = s2 * C[kOmega1 + j][kOmega1 + k];
    double angles[3];
    angle_deviations(result.cam.constants, x + kOmega1, Cw, angles);
    d.Rx = angles[0] * kDegreesPerRadian;
    d.Ry = angles[1] * kDegreesPerRadian;
    d.Rz = angles[2] * kDegreesPerRadian;
    return result;
}

namespace {

// The point seen farthest from the image row through Cy, the lowest index on a tie.
int farthest_from_centre_row(const calib_context& ctx) {
    const calibration_data& data = ctx.calib_data;
    int best = 0;
    double largest = -1;
    for (int i = 0; i < data.point_count; ++i) {
        const double distance = std::fabs(data.frame_y[i] - ctx.camera_spec.Cy);
        if (distance > largest) {
            largest = distance;
            best = i;
        }
    }
    return best;
}

// The world points shifted so that point `origin` is the origin, for as long as it lives; the
// points are restored exactly when it ends.
class shifted_world {
  public:
    shifted_world(calibration_data& data, int origin)
        : data_(data),
          ox_(data.world_x[origin]),
          oy_(data.world_y[origin]),
          oz_(data.world_z[origin]) {
        for (int i = 0; i < data.point_count; ++i) {
            x_[i] = data.world_x[i];
            y_[i] = data.world_y[i];
            z_[i] = data.world_z[i];
            data.world_x[i] -= ox_;
            data.world_y[i] -= oy_;
            data.world_z[i] -= oz_;
        }
    }
    shifted_world(const shifted_world&) = delete;
    shifted_world& operator=(const shifted_world&) = delete;
    ~shifted_world() {
        for (int i = 0; i < data_.point_count; ++i) {
            data_.world_x[i] = x_[i];
            data_.world_y[i] = y_[i];
            data_.world_z[i] = z_[i];
        }
    }

    // T = T' - R o: the translation of the camera in the unshifted world.
    void map_back(calibration_constants& r) const {
        r.Tx -= r.r11 * ox_ + r.r12 * oy_ + r.r13 * oz_;
        r.Ty -= r.r21 * ox_ + r.r22 * oy_ + r.r23 * oz_;
        r.Tz -= r.r31 * ox_ + r.r32 * oy_ + r.r33 * oz_;
    }

  private:
    calibration_data& data_;
    double ox_, oy_, oz_;
    double x_[MAX_POINTS], y_[MAX_POINTS], z_[MAX_POINTS];
};

// The start from the closed form on the world points shifted so that point `origin` is the
// origin, mapped back to the data's own frame; ctx holds it afterwards (its camera geometry
// starts again from the preset's).
void start_from_shifted_origin(calib_context& ctx, const camera_parameters& preset, int origin) {
    ctx.camera_spec = preset;
    const shifted_world shifted(ctx.calib_data, origin);
    try {
        ncc_closed_form(ctx);
    } catch (const ty_undetermined_error&) {
        throw calib_error(format_message(
            "full calibration: error - Ty is not determined even with the world origin at "
            "point %d: the points are seen too near one image row\n",
            origin + 1));
    }
    shifted.map_back(ctx.calib_result);
}

}  // namespace

full_result full_calibration(calib_context& ctx, bool fit_center) {
    const camera_parameters preset = ctx.camera_spec;
    int origin = -1;
    try {
        ncc_closed_form(ctx);
    } catch (const ty_undetermined_error&) {
        origin = farthest_from_centre_row(ctx);
        start_from_shifted_origin(ctx, preset, origin);
    }
    ncc_check_result(ctx);
    full_result result = refine_camera(camera_of(ctx), ctx.calib_data, fit_center);
    result.start_origin = origin;

    // The test of Ty in the closed form does not catch every origin near the row through Cy;
    // the start it then gives can lead into a local minimum far above the noise. Such a fit
    // is tried again from a shifted origin, and the better of the two is kept.
    if (origin < 0 && result.s > kRetryResidual) {
        const int other = farthest_from_centre_row(ctx);
        bool started = true;
        try {
            start_from_shifted_origin(ctx, preset, other);
            ncc_check_result(ctx);
        } catch (const allocation_error&) {
            throw;
        } catch (const calib_error&) {
            started = false;  // no other start: the first fit stands
        }
        if (started) {
            full_result retry = refine_camera(camera_of(ctx), ctx.calib_data, fit_center);
            if (retry.sse < result.sse) {
                result = retry;
                result.start_origin = other;
            }
        }
    }
    ctx.camera_spec = result.cam.geometry;
    ctx.calib_result = result.cam.constants;
    ncc_check_result(ctx);
    return result;
}
