// SPDX-License-Identifier: MIT
// Levenberg-Marquardt refinement of f, Tz and kappa1 with MINPACK's lmdif, the rotation, Tx,
// Ty, sx and the sensor coordinates held fixed.
#include <cminpack.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "matrix/zalloc.h"
#include "model/lens.h"
#include "noncoplanar/errors.h"
#include "noncoplanar/noncoplanar.h"

namespace rigcal::detail {

namespace {

// What the residual function sees through lmdif's user pointer. Only f, Tz and kappa1 move
// between evaluations, so each point's camera x and y and the part of its depth without Tz
// are computed once. Caching the left part of a left-to-right sum keeps every residual
// bit-identical to the formula written out in full.
struct lmdif_state {
    const calib_context* ctx;
    std::vector<double> xc, yc, zc_without_Tz;
};

// The workspaces' message, with the name of each.
constexpr const char* kWorkspaceMessage = "calloc: Cannot allocate workspace ";

}  // namespace

int ncc_residuals(void* p, int m, int /*n*/, const double* x, double* fvec, int /*iflag*/) {
    const lmdif_state& state = *static_cast<const lmdif_state*>(p);
    const calib_context& ctx = *state.ctx;
    const double f = x[0], Tz = x[1];
    const lens l = cubic_lens(x[2]);
    for (int i = 0; i < m; ++i) {
        const double zc = state.zc_without_Tz[i] + Tz;
        const double q = 1 / zc;
        const double Xu = state.xc[i] * q * f;
        const double Yu = state.yc[i] * q * f;
        const double g = distortion_factor(l, ctx.radius_sq[i]);
        fvec[i] = std::hypot(Xu - g * ctx.Xd[i], Yu - g * ctx.Yd[i]);
    }
    return 0;
}

void ncc_refine(calib_context& ctx) {
    const calibration_data& data = ctx.calib_data;
    calibration_constants& r = ctx.calib_result;
    const int m = data.point_count;
    constexpr int n = 3;
    const double_block fvec =
        allocate_workspace(static_cast<std::size_t>(m), kWorkspaceMessage, "fvec");
    const double_block fjac =
        allocate_workspace(static_cast<std::size_t>(n) * m, kWorkspaceMessage, "fjac");
    const double_block wa4 =
        allocate_workspace(static_cast<std::size_t>(m), kWorkspaceMessage, "wa4");

    lmdif_state state;
    state.ctx = &ctx;
    state.xc.resize(static_cast<std::size_t>(m));
    state.yc.resize(static_cast<std::size_t>(m));
    state.zc_without_Tz.resize(static_cast<std::size_t>(m));
    for (int i = 0; i < m; ++i) {
        const double xw = data.world_x[i], yw = data.world_y[i], zw = data.world_z[i];
        state.zc_without_Tz[i] = r.r32 * yw + r.r31 * xw + r.r33 * zw;
        state.xc[i] = r.r12 * yw + r.r11 * xw + r.r13 * zw + r.Tx;
        state.yc[i] = r.r22 * yw + r.r21 * xw + r.r23 * zw + r.Ty;
    }

    double x[n] = {r.f, r.Tz, r.kappa1};
    double diag[n] = {}, qtf[n] = {}, wa1[n] = {}, wa2[n] = {}, wa3[n] = {};
    int ipvt[n] = {};
    int nfev = 0;
    // Tolerances: stop when the sum of squares falls by less than 1e-5 relative, or the step
    // is below 1e-7 relative; no gradient test; at most 3000 evaluations. An epsfcn below the
    // machine precision makes the forward-difference steps sqrt(machine precision) relative.
    // Whatever lmdif reports, its last x is taken.
    lmdif(ncc_residuals, &state, m, n, x, fvec.get(), 1e-5, 1e-7, 0.0, 3000, 1e-16, diag, 1, 100.0,
          0, &nfev, fjac.get(), m, ipvt, qtf, wa1, wa2, wa3, wa4.get());
    r.f = x[0];
    r.Tz = x[1];
    r.kappa1 = x[2];
}

}  // namespace rigcal::detail
