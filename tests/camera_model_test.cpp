// SPDX-License-Identifier: MIT
// The forward camera model, chiefly the inversion of the radial distortion and its edges.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "formats/report.h"
#include "model/camera_model.h"
#include "model/lens.h"
#include "model/presets.h"
#include "support/calibrate.h"

using namespace rigcal;
using namespace rigcal::detail;

namespace {

constexpr double kRoundOff = 1e-12;

calib_context camera_with_kappa1(double kappa1) {
    calib_context ctx;
    preset_quickcam(ctx);
    ctx.calib_result.kappa1 = kappa1;
    return ctx;
}

// distort_point on the camera of ctx, with the warning the report would print for a clamp
// written to warnings.
void distort_point(const calib_context& ctx, double Xu, double Yu, double* Xd, double* Yd,
                   std::FILE* warnings) {
    barrel_warning clamp;
    if (rigcal::detail::distort_point(camera_of(ctx).c, Xu, Yu, Xd, Yd, &clamp) &&
        warnings != nullptr)
        print_barrel_warning(warnings, clamp);
}

double r_max(double kappa1) {
    return std::sqrt(-1 / (3 * kappa1));
}

TEST(DistortPoint, InvertsTheDistortionOfTheModel) {
    // Distorted radii inside the reach of each distortion, at several directions.
    const struct {
        double kappa1;
        double Rd;
    } cases[] = {
        {0.001, 0.5},
        {0.001, 4},
        {0.05, 10},
        {1e-6, 3},
        {-0.002, 1},
        {-0.002, 0.99 * r_max(-0.002)},
        {-0.03, 0.5 * r_max(-0.03)},
    };
    for (const auto& c : cases) {
        const calib_context ctx = camera_with_kappa1(c.kappa1);
        for (const double angle : {0.0, 0.7, 2.0, -2.5}) {
            const double Xd = c.Rd * std::cos(angle), Yd = c.Rd * std::sin(angle);
            const double g = 1 + c.kappa1 * (Xd * Xd + Yd * Yd);
            double X, Y;
            const memory_stream warnings;
            distort_point(ctx, g * Xd, g * Yd, &X, &Y, warnings.get());
            EXPECT_NEAR(X, Xd, kRoundOff * c.Rd) << c.kappa1 << " " << c.Rd;
            EXPECT_NEAR(Y, Yd, kRoundOff * c.Rd) << c.kappa1 << " " << c.Rd;
            EXPECT_EQ(warnings.str(), "");
            if (c.kappa1 > 0) {
                EXPECT_LT(std::hypot(X, Y), std::hypot(g * Xd, g * Yd));
            }
        }
    }
}

TEST(DistortPoint, IdentityWithoutDistortionOrAtTheCentre) {
    const calib_context none = camera_with_kappa1(0);
    double X, Y;
    distort_point(none, 3.5, -1.25, &X, &Y, nullptr);
    EXPECT_EQ(X, 3.5);
    EXPECT_EQ(Y, -1.25);
    for (const double kappa1 : {0.01, -0.01}) {
        distort_point(camera_with_kappa1(kappa1), 0, 0, &X, &Y, nullptr);
        EXPECT_EQ(X, 0);
        EXPECT_EQ(Y, 0);
    }
}

// Points a hair off the axis of a pincushion lens: the trigonometric root cancels to its
// rounding there and once came out negative, which clamped them as if beyond the reach.
TEST(DistortPoint, APointNextToTheAxisOfAPincushionIsItself) {
    for (const double kappa1 : {-5.59778497896608e-05, -0.025})
        for (const double Ru : {7.4e-16, 1e-15, 3e-13, 1e-12}) {
            const calib_context ctx = camera_with_kappa1(kappa1);
            const memory_stream warnings;
            double X, Y;
            distort_point(ctx, Ru / std::sqrt(2.0), Ru / std::sqrt(2.0), &X, &Y, warnings.get());
            EXPECT_EQ(warnings.str(), "") << kappa1 << " " << Ru;
            // The root's absolute rounding is some R_max eps: 1e-14 mm, 1e-12 pixels.
            EXPECT_NEAR(std::hypot(X, Y), Ru, 1e-13) << kappa1 << " " << Ru;
        }
}

TEST(DistortPoint, JustInsideThePincushionReachStaysOnTheTrigonometricBranch) {
    const double kappa1 = -0.025;
    const calib_context ctx = camera_with_kappa1(kappa1);
    const double reach = 2.0 / 3.0 * r_max(kappa1);
    const memory_stream warnings;
    double X, Y;
    distort_point(ctx, 0.0, reach * (1 - 1e-9), &X, &Y, warnings.get());
    EXPECT_EQ(warnings.str(), "");
    EXPECT_EQ(X, 0.0);
    EXPECT_LT(Y, r_max(kappa1));
    EXPECT_GT(Y, 0.999 * r_max(kappa1));
}

TEST(DistortPoint, AtAndBeyondThePincushionReachWarnsAndClamps) {
    const double kappa1 = -0.025;  // R_max = 3.651484 mm, reach 2.434322 mm
    const calib_context ctx = camera_with_kappa1(kappa1);
    const double R_max = r_max(kappa1);
    for (const double factor : {1.0 + 1e-9, 1.2, 3.0}) {
        const double Ru = 2.0 / 3.0 * R_max * factor;
        const double Xu = 0.6 * Ru, Yu = -0.8 * Ru;
        const memory_stream warnings;
        double X, Y;
        distort_point(ctx, Xu, Yu, &X, &Y, warnings.get());
        EXPECT_NEAR(std::hypot(X, Y), R_max, kRoundOff);
        EXPECT_NEAR(X / Y, Xu / Yu, kRoundOff);
        char expected[512];
        std::snprintf(expected, sizeof expected,
                      "\nWarning: undistorted image point to distorted image point mapping "
                      "limited by\n"
                      "         maximum barrel distortion radius of 3.651484\n"
                      "         (Xu = %f, Yu = %f) -> (Xd = %f, Yd = %f)\n\n",
                      Xu, Yu, 0.6 * R_max, -0.8 * R_max);
        EXPECT_EQ(warnings.str(), expected) << factor;
    }
}

// Lenses with and without a reach: kappa1 alone, kappa2 folding a barrel (kappa1 > 0) back, and
// kappa2 that keeps dRu/dRd positive everywhere.
const struct lens_case {
    double kappa1, kappa2;
    double R_max;  // [mm] the quadratic formula's, to 9 decimals; 0 for no reach
} kLenses[] = {
    {-0.02, 0, 4.08248290463863},  // sqrt(1 / 0.06)
    {0.001, 0, 0},
    {-0.02, -4e-4, 3.453378641},
    {0.002, -1e-3, 3.841205257},
    {0.002, 1e-4, 0},
    {-0.02, 1e-3, 0},  // the slope's minimum, 0.82 at s = 6, stays above 0
};

TEST(Lens, TheReachIsWhereTheRadiusStopsRisingAndPointsBeyondItAreClamped) {
    for (const lens_case& c : kLenses) {
        SCOPED_TRACE(testing::Message() << c.kappa1 << ", " << c.kappa2);
        const lens l{{c.kappa1, c.kappa2}};
        const lens_reach r = reach_of(l);
        ASSERT_EQ(r.limited, c.R_max > 0);
        // A radius in the lens's range: up to the reach, or to 5 mm.
        const double Ru_top = r.limited ? r.Ru_max : undistorted_radius(l, 5.0);
        if (r.limited) {
            EXPECT_NEAR(r.R_max, c.R_max, 1e-6);
            EXPECT_NEAR(radius_slope(l, r.R_max * r.R_max), 0, 1e-12);
            EXPECT_GT(radius_slope(l, 0.999 * r.R_max * 0.999 * r.R_max), 0);
            EXPECT_NEAR(r.Ru_max, undistorted_radius(l, r.R_max), 1e-12);
            for (const double beyond : {1.0, 1.5}) {
                double X, Y;
                barrel_warning w{};
                EXPECT_TRUE(
                    distort(l, 0.6 * beyond * r.Ru_max, 0.8 * beyond * r.Ru_max, &X, &Y, &w));
                EXPECT_NEAR(X, 0.6 * r.R_max, kRoundOff);
                EXPECT_NEAR(Y, 0.8 * r.R_max, kRoundOff);
                EXPECT_EQ(w.R_max, r.R_max);
            }
        }
        // Inside the range the forward map inverts the factor.
        for (const double part : {0.01, 0.3, 0.7, 0.999}) {
            const double Ru = part * Ru_top;
            double X, Y;
            EXPECT_FALSE(distort(l, -0.8 * Ru, 0.6 * Ru, &X, &Y));
            double Xu, Yu;
            undistorted_point(l, X, Y, &Xu, &Yu);
            EXPECT_NEAR(Xu, -0.8 * Ru, kRoundOff);
            EXPECT_NEAR(Yu, 0.6 * Ru, kRoundOff);
        }
    }
}

// Newton's method, as the full modes solve the distortion, solves the lens's equation to the
// rounding over the whole range, near the reach included (where the closed-form root of the
// cubic loses digits near the centre, to some 2.5e-10 relative at 1e-6 of the range), and gives
// the lens's own clamp beyond it.
TEST(Lens, NewtonsSolveSolvesTheLensEquation) {
    for (const lens_case& c : kLenses) {
        SCOPED_TRACE(testing::Message() << c.kappa1 << ", " << c.kappa2);
        const lens l{{c.kappa1, c.kappa2}};
        const lens_reach r = reach_of(l);
        const newton_distortion newton(l);
        const double Ru_top = r.limited ? r.Ru_max : undistorted_radius(l, 5.0);
        for (const double part : {0.0, 1e-6, 0.01, 0.3, 0.7, 0.89, 0.91, 0.999, 1.0, 1.5}) {
            if (!r.limited && part >= 1) continue;
            SCOPED_TRACE(part);
            const double Ru = part * Ru_top, Xu = -0.8 * Ru, Yu = 0.6 * Ru;
            double X, Y, Xn, Yn;
            const bool clamped = distort(l, Xu, Yu, &X, &Y);
            ASSERT_EQ(newton.distort(Xu, Yu, &Xn, &Yn), clamped);
            EXPECT_NEAR(Xn, X, 1e-9 * std::fabs(X));
            EXPECT_NEAR(Yn, Y, 1e-9 * std::fabs(Y));
            if (clamped) {
                EXPECT_EQ(Xn, X);
                EXPECT_EQ(Yn, Y);
                continue;
            }
            double Xb, Yb;
            undistorted_point(l, Xn, Yn, &Xb, &Yb);
            // Near the reach dRu/dRd is small and a unit of Rd's last place moves Ru little.
            EXPECT_NEAR(Xb, Xu, 1e-15 * std::fabs(Xu));
            EXPECT_NEAR(Yb, Yu, 1e-15 * std::fabs(Yu));
        }
    }
}

// The distorted point of (Xu, Yu) through the lens m.
std::array<double, 2> distorted(const lens& m, double Xu, double Yu) {
    std::array<double, 2> p;
    distort(m, Xu, Yu, &p[0], &p[1]);
    return p;
}

// The derivatives d of the lens l at (Xu, Yu) against central differences of the forward map:
// dd/du and dd/dkappa_j.
void expect_derivatives_match(const lens& l, double Xu, double Yu,
                              const distortion_derivatives& d) {
    const double h = 1e-6;
    const auto px = distorted(l, Xu + h, Yu), mx = distorted(l, Xu - h, Yu);
    const auto py = distorted(l, Xu, Yu + h), my = distorted(l, Xu, Yu - h);
    EXPECT_NEAR(d.B00, (px[0] - mx[0]) / (2 * h), 1e-6);
    EXPECT_NEAR(d.B01, (px[1] - mx[1]) / (2 * h), 1e-6);
    EXPECT_NEAR(d.B01, (py[0] - my[0]) / (2 * h), 1e-6);
    EXPECT_NEAR(d.B11, (py[1] - my[1]) / (2 * h), 1e-6);
    const double step = 1e-9;
    for (int j = 0; j < kRadialTerms; ++j) {
        lens plus = l, minus = l;
        plus.kappa[j] += step;
        minus.kappa[j] -= step;
        const auto p = distorted(plus, Xu, Yu), m = distorted(minus, Xu, Yu);
        for (int k = 0; k < 2; ++k)
            EXPECT_NEAR(d.kappa[j][k], (p[k] - m[k]) / (2 * step),
                        1e-5 * (1 + std::fabs(d.kappa[j][k])))
                << kRadialTermNames[j] << " " << k;
    }
}

TEST(Lens, TheDerivativesMatchCentralDifferences) {
    for (const lens_case& c : kLenses) {
        const lens l{{c.kappa1, c.kappa2}};
        const lens_reach r = reach_of(l);
        const double top = r.limited ? r.Ru_max : 3.0;
        // Inside the reach, and beyond it where the point is clamped.
        for (const double part : {0.2, 0.9, 1.3}) {
            if (part > 1 && !r.limited) continue;
            SCOPED_TRACE(testing::Message() << c.kappa1 << ", " << c.kappa2 << " at " << part);
            const double Xu = 0.6 * part * top, Yu = -0.8 * part * top;
            double Xd, Yd;
            distort(l, Xu, Yu, &Xd, &Yd);
            const distortion_derivatives d = derivatives_at(l, r, Xu, Yu, Xd, Yd);
            expect_derivatives_match(l, Xu, Yu, d);
        }
    }
}

// Lenses with decentering terms of a real lens's size (1e-4 to 1e-3 per mm), with kappa1
// alone and with kappa2, the radial terms of either sign.
const struct decentering_case {
    double kappa1, kappa2, p1, p2;
} kDecentering[] = {
    {-0.02, 0, 1e-4, -1e-3},
    {0.001, 0, -5e-4, 5e-4},
    {0.002, -1e-3, 1e-3, 2e-4},
    {0.0, 0.0, -3e-4, -8e-4},
};

// The forward map inverts the closed form to rounding over the lens's range, and with p1 = p2
// = 0 a lens with the decentering entries is the radial lens bit for bit.
TEST(Lens, DecenteringTermsRoundTripThroughTheInverse) {
    for (const decentering_case& c : kDecentering) {
        SCOPED_TRACE(testing::Message()
                     << c.kappa1 << ", " << c.kappa2 << ", " << c.p1 << ", " << c.p2);
        const lens l{{c.kappa1, c.kappa2}, {c.p1, c.p2}};
        const lens_reach r = reach_of(l);
        const double top = r.limited ? 0.95 * r.Ru_max : 4.0;
        const newton_distortion newton(l);
        for (const double part : {0.0, 1e-6, 0.2, 0.6, 1.0})
            for (const double angle : {0.3, 2.0, 4.0}) {
                const double Xu = part * top * std::cos(angle), Yu = part * top * std::sin(angle);
                double Xd, Yd, Xn, Yn, Xb, Yb;
                ASSERT_FALSE(distort(l, Xu, Yu, &Xd, &Yd));
                ASSERT_FALSE(newton.distort(Xu, Yu, &Xn, &Yn));
                EXPECT_EQ(Xn, Xd);
                EXPECT_EQ(Yn, Yd);
                undistorted_point(l, Xd, Yd, &Xb, &Yb);
                EXPECT_NEAR(Xb, Xu, 1e-13 * (1 + top));
                EXPECT_NEAR(Yb, Yu, 1e-13 * (1 + top));
                // The radial lens is untouched by the entries.
                const lens radial{{c.kappa1, c.kappa2}};
                double Xr, Yr, Xs, Ys;
                distort(radial, Xu, Yu, &Xr, &Yr);
                distort(radial_part(l), Xu, Yu, &Xs, &Ys);
                EXPECT_EQ(Xr, Xs);
                EXPECT_EQ(Yr, Ys);
            }
    }
}

// dd/du, dd/dkappa_j and dd/dp_k of a lens with decentering terms, and dd/dp_k of a radial
// lens (where a fit of them starts), against central differences of the forward map.
TEST(Lens, TheDecenteringDerivativesMatchCentralDifferences) {
    std::vector<decentering_case> cases(std::begin(kDecentering), std::end(kDecentering));
    cases.push_back({-0.02, 0, 0, 0});
    cases.push_back({0.002, -1e-3, 0, 0});
    for (const decentering_case& c : cases) {
        const lens l{{c.kappa1, c.kappa2}, {c.p1, c.p2}};
        const lens_reach r = reach_of(l);
        const double top = r.limited ? r.Ru_max : 3.0;
        for (const double part : {0.2, 0.8}) {
            SCOPED_TRACE(testing::Message() << c.kappa1 << ", " << c.kappa2 << ", " << c.p1 << ", "
                                            << c.p2 << " at " << part);
            const double Xu = 0.6 * part * top, Yu = -0.8 * part * top;
            double Xd, Yd;
            distort(l, Xu, Yu, &Xd, &Yd);
            const distortion_derivatives d = derivatives_at(l, r, Xu, Yu, Xd, Yd);
            double dp[kTangentialTerms][2];
            decentering_derivatives(d, Xd, Yd, dp);
            expect_derivatives_match(l, Xu, Yu, d);
            const double step = 1e-9;
            for (int j = 0; j < kTangentialTerms; ++j) {
                lens plus = l, minus = l;
                plus.p[j] += step;
                minus.p[j] -= step;
                const auto p = distorted(plus, Xu, Yu), m = distorted(minus, Xu, Yu);
                for (int k = 0; k < 2; ++k)
                    EXPECT_NEAR(dp[j][k], (p[k] - m[k]) / (2 * step),
                                1e-5 * (1 + std::fabs(dp[j][k])))
                        << kTangentialTermNames[j] << " " << k;
            }
        }
    }
}

TEST(SignedCbrt, KeepsTheSign) {
    EXPECT_EQ(signed_cbrt(0), 0);
    EXPECT_NEAR(signed_cbrt(-8), -2, 4e-16);
    EXPECT_NEAR(signed_cbrt(27), 3, 8e-16);
}

TEST(WorldToImage, OpticalAxisMapsToTheImageCentreAndNoDistortionIsAPinhole) {
    calib_context ctx = camera_with_kappa1(0);
    ctx.calib_result.f = 8;
    ctx.calib_result.Rx = 0.1;
    ctx.calib_result.Ry = -0.2;
    ctx.calib_result.Rz = 0.3;
    rotation_from_angles(ctx.calib_result);
    ctx.calib_result.Tx = 0;
    ctx.calib_result.Ty = 0;
    ctx.calib_result.Tz = 500;
    const calibration_constants& r = ctx.calib_result;
    // The world point on the optical axis at depth 100 is R^T (0, 0, 100 - Tz).
    const double d = 100 - r.Tz;
    double Xf, Yf;
    world_to_image(camera_of(ctx), r.r31 * d, r.r32 * d, r.r33 * d, &Xf, &Yf);
    EXPECT_NEAR(Xf, ctx.camera_spec.Cx, 1e-9);
    EXPECT_NEAR(Yf, ctx.camera_spec.Cy, 1e-9);

    double xc, yc, zc;
    world_to_camera(camera_of(ctx), 30, -40, 20, &xc, &yc, &zc);
    world_to_image(camera_of(ctx), 30, -40, 20, &Xf, &Yf);
    EXPECT_DOUBLE_EQ(Xf, r.f * xc / zc / ctx.camera_spec.pixel_dx + ctx.camera_spec.Cx);
    EXPECT_DOUBLE_EQ(Yf, r.f * yc / zc / ctx.camera_spec.pixel_dy + ctx.camera_spec.Cy);
}

// The line of sight of the pixel at which a world point is seen passes through the point, for
// distortions of both signs and points all over the frame.
TEST(ImageToRay, ThePixelsRayPassesThroughItsWorldPoint) {
    constexpr double kDistanceTolerance = 1e-9;  // [mm]
    for (const double kappa1 : {0.0, 0.002, -0.004}) {
        scene s;
        s.camera.type = '2';
        s.camera.kappa1 = kappa1;
        s.camera.sx = 1.02;
        s.camera.Rx = 0.3;
        s.camera.Ry = -1.2;
        s.camera.Rz = 2.5;
        s.object.shape = target_shape::box;
        s.object.points = 300;
        const auto ctx = true_context(s);
        const posed_camera cam = camera_of(*ctx);
        const calibration_data& d = ctx->calib_data;
        for (int i = 0; i < d.point_count; ++i) {
            double c[3], v[3];
            ASSERT_TRUE(image_to_ray(cam, d.frame_x[i], d.frame_y[i], c, v));
            EXPECT_NEAR(std::hypot(std::hypot(v[0], v[1]), v[2]), 1, 1e-15);
            const double p[3] = {d.world_x[i] - c[0], d.world_y[i] - c[1], d.world_z[i] - c[2]};
            const double t = p[0] * v[0] + p[1] * v[1] + p[2] * v[2];
            EXPECT_GT(t, 0) << "the point lies ahead of the camera";
            const double off[3] = {p[0] - t * v[0], p[1] - t * v[1], p[2] - t * v[2]};
            EXPECT_LT(std::hypot(std::hypot(off[0], off[1]), off[2]), kDistanceTolerance)
                << kappa1 << " point " << i;
        }
    }
}

TEST(ImageToRay, NoRayBeyondTheReachOfAPincushion) {
    calib_context ctx = camera_with_kappa1(-0.025);  // R_max = 3.651484 mm = 365 pixels
    ctx.calib_result.f = 8;
    rotation_from_angles(ctx.calib_result);
    double c[3], v[3];
    EXPECT_TRUE(image_to_ray(camera_of(ctx), 320 + 365, 240, c, v));
    EXPECT_FALSE(image_to_ray(camera_of(ctx), 320 + 366, 240, c, v));
}

}  // namespace
