// SPDX-License-Identifier: MIT
// 200 random cameras, each calibrated from points generated through the forward model: no run
// may crash or report a non-finite constant as success, and noise-free runs must recover the
// camera. The seed is fixed, so every run of the test sees the same 200 scenes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "model/statistics.h"
#include "support/calibrate.h"
#include "support/uniform.h"

using namespace rigcal;
using namespace rigcal::detail;

namespace {

constexpr double kDegree = 0.017453292519943295;

scene random_scene(uniform_source& u, int index) {
    scene s;
    const char types[3] = {'1', '2', 'x'};
    s.camera.type = types[index % 3];
    s.camera.f = u(4, 30);
    s.camera.kappa1 = u(-0.5, 1) * 2e-3 * (8 / s.camera.f) * (8 / s.camera.f);
    s.camera.sx = u(0.97, 1.03);
    s.camera.Rx = u(-60, 60) * kDegree;
    s.camera.Ry = u(-60, 60) * kDegree;
    s.camera.Rz = u(-60, 60) * kDegree;
    s.object.shape = static_cast<target_shape>(index % 3);
    s.object.points = static_cast<int>(u(20, 500));
    s.object.size = u(50, 200);
    s.object.depth = u(0.5, 1.5) * s.object.size;
    // Far enough for the whole target to lie in front of the camera.
    s.camera.Tx = u(-0.3, 0.3) * s.object.size;
    // The method divides by Ty: a world origin near the camera's x-z plane (Ty near 0) is its
    // known degenerate case, where pixel noise is amplified without bound.
    s.camera.Ty = (u(0, 1) < 0.5 ? -1 : 1) * u(0.05, 0.3) * s.object.size;
    s.camera.Tz = s.camera.f * s.object.size * u(0.4, 1.0);
    s.camera.Tz = std::fmax(s.camera.Tz, 3 * s.object.size);
    s.noise = index % 2 ? u(0, 1) : 0;
    s.seed = static_cast<std::uint64_t>(index) + 1;
    return s;
}

TEST(Property, RandomCamerasCalibrateOrFailCleanly) {
    uniform_source u(20261221);
    int calibrated = 0;
    for (int index = 0; index < 200; ++index) {
        const scene s = random_scene(u, index);
        const calibration_outcome got = calibrate_scene(s);
        SCOPED_TRACE("scene " + std::to_string(index));
        if (!got.error.empty()) {
            // A noise-free scene of a right-handed camera must calibrate.
            EXPECT_NE(s.noise, 0.0) << got.error;
            continue;
        }
        ++calibrated;
        const calibration_constants& r = got.ctx->calib_result;
        for (const double v : {r.f, r.kappa1, r.Tx, r.Ty, r.Tz, r.Rx, r.Ry, r.Rz})
            EXPECT_TRUE(std::isfinite(v));
        const error_summary e = distorted_plane_error(
            image_residuals_of(camera_of(*got.ctx), points_of(got.ctx->calib_data)));
        EXPECT_TRUE(std::isfinite(e.mean) && std::isfinite(e.stddev));
        if (s.noise == 0) {
            EXPECT_NEAR(r.f, s.camera.f, 1e-5 * s.camera.f);
            EXPECT_NEAR(r.Tz, s.camera.Tz, 1e-5 * s.camera.Tz);
            EXPECT_NEAR(r.Rx, s.camera.Rx, 1e-9);
            EXPECT_NEAR(r.Ry, s.camera.Ry, 1e-9);
            EXPECT_NEAR(r.Rz, s.camera.Rz, 1e-9);
            EXPECT_NEAR(got.ctx->camera_spec.sx, s.camera.sx, 1e-9);
            EXPECT_LT(e.mean, 1e-3);
        } else {
            EXPECT_LT(e.mean, 3 * s.noise + 0.01);
        }
    }
    EXPECT_GT(calibrated, 190);
}

}  // namespace
