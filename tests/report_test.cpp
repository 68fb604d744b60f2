// SPDX-License-Identifier: MIT
// The accuracy statistics and the printed report, on cameras and points built by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "formats/dump_file.h"
#include "formats/report.h"
#include "model/camera_model.h"
#include "model/presets.h"
#include "model/statistics.h"
#include "support/calibrate.h"

using namespace rigcal;
using namespace rigcal::detail;

namespace {

struct summary {
    double mean, stddev, max, sse;
};

summary summary_of(const error_summary& e) {
    return {e.mean, e.stddev, e.max, e.sse};
}
summary distorted(const calib_context& ctx) {
    return summary_of(accuracy_of(ctx).distorted_plane);
}
summary undistorted(const calib_context& ctx) {
    return summary_of(accuracy_of(ctx).undistorted_plane);
}
summary object_space(const calib_context& ctx) {
    return summary_of(accuracy_of(ctx).object_space);
}
double normalized(const calib_context& ctx) {
    return accuracy_of(ctx).normalized;
}

// A distortion-free camera looking straight down the world z axis from 1000 mm.
std::unique_ptr<calib_context> pinhole() {
    auto ctx = std::make_unique<calib_context>();
    preset_quickcam(*ctx);
    calibration_constants& r = ctx->calib_result;
    r.f = 8;
    r.Tz = 1000;
    rotation_from_angles(r);
    return ctx;
}

// Adds a world point seen at its projection shifted by (dx, dy) pixels.
void add_point(calib_context& ctx, double x, double y, double z, double dx, double dy) {
    std::vector<point> points = points_of(ctx.calib_data);
    double column, row;
    world_to_image(camera_of(ctx), x, y, z, &column, &row);
    points.push_back({x, y, z, column + dx, row + dy});
    set_points(ctx, points);
}

TEST(Statistics, NoPointsGiveZeros) {
    const auto ctx = pinhole();
    for (const summary& s : {distorted(*ctx), undistorted(*ctx), object_space(*ctx)}) {
        EXPECT_EQ(s.mean, 0);
        EXPECT_EQ(s.stddev, 0);
        EXPECT_EQ(s.max, 0);
        EXPECT_EQ(s.sse, 0);
    }
    EXPECT_EQ(normalized(*ctx), 0);
}

TEST(Statistics, SummariesOfKnownErrors) {
    const auto ctx = pinhole();
    add_point(*ctx, 10, 20, 0, 0, 3);
    summary one = distorted(*ctx);
    EXPECT_NEAR(one.mean, 3, 1e-9);
    EXPECT_EQ(one.stddev, 0);
    EXPECT_EQ(one.max, one.mean);
    EXPECT_NEAR(one.sse, 9, 1e-8);

    add_point(*ctx, -30, 5, 0, 1, 0);
    const summary two = distorted(*ctx);
    EXPECT_NEAR(two.mean, 2, 1e-9);
    EXPECT_NEAR(two.stddev, std::sqrt(2.0), 1e-9);
    EXPECT_NEAR(two.max, 3, 1e-9);
    EXPECT_NEAR(two.sse, 10, 1e-8);
    // Without distortion the two image-plane measures agree point by point.
    const summary plane = undistorted(*ctx);
    EXPECT_NEAR(plane.mean, two.mean, 1e-9);
    EXPECT_NEAR(plane.max, two.max, 1e-9);
}

TEST(Statistics, PointsOfTheCameraItselfScoreZero) {
    scene s;
    s.camera.kappa1 = 0.002;
    const auto ctx = true_context(s);
    for (const summary& e : {distorted(*ctx), undistorted(*ctx), object_space(*ctx)}) {
        EXPECT_LT(e.mean, 1e-9);
        EXPECT_LT(e.max, 1e-9);
        EXPECT_FALSE(std::isnan(e.stddev));
    }
    EXPECT_LT(normalized(*ctx), 1e-9);
}

TEST(Statistics, AStandardDeviationOfEqualErrorsIsZeroNotNan) {
    // Every point off by the same shift: the one-pass variance is pure rounding and comes out
    // negative for some of these shifts.
    for (int tenth = 1; tenth <= 20; ++tenth) {
        const auto ctx = pinhole();
        for (int i = 0; i < 40; ++i)
            add_point(*ctx, i * 7 - 140, i * 3 - 60, i, tenth / 10.0, 0);
        const summary s = distorted(*ctx);
        EXPECT_NEAR(s.mean, tenth / 10.0, 1e-9);
        EXPECT_FALSE(std::isnan(s.stddev)) << tenth;
        EXPECT_LT(s.stddev, 1e-6);
    }
}

TEST(Statistics, ErrorAlongTheLineOfSightCostsNothingInObjectSpace) {
    const auto ctx = pinhole();
    ctx->calib_result.kappa1 = 0.001;
    ctx->calib_result.Tx = 15;
    add_point(*ctx, 40, -25, 0, 0, 0);
    // Move the world point along its ray, to 1.5 times its camera coordinates.
    calibration_data& d = ctx->calib_data;
    double xc, yc, zc;
    world_to_camera(camera_of(*ctx), d.world_x[0], d.world_y[0], d.world_z[0], &xc, &yc, &zc);
    d.world_x[0] = 1.5 * xc - 15;
    d.world_y[0] = 1.5 * yc;
    d.world_z[0] = 1.5 * zc - 1000;
    EXPECT_LT(object_space(*ctx).mean, 1e-9);
    EXPECT_LT(distorted(*ctx).mean, 1e-9);  // the image did not change either
}

TEST(Statistics, NormalizedErrorOfOnePixelFootprint) {
    const auto ctx = pinhole();
    const camera_parameters& camera = ctx->camera_spec;
    const double f = ctx->calib_result.f;
    // Observed 10 pixels right of the centre, the world point 9 pixel footprints right of the
    // optical axis at depth 1000: one footprint of lateral error in x alone.
    calibration_data& d = ctx->calib_data;
    resize_points(*ctx, 1);
    d.frame_x[0] = camera.Cx + 10;
    d.frame_y[0] = camera.Cy;
    d.world_x[0] = 9 * camera.pixel_dx * 1000 / (f * camera.sx);
    const double a = f / camera.pixel_dx * camera.sx, b = f / camera.pixel_dy;
    EXPECT_NEAR(normalized(*ctx), std::sqrt(12 / (1 + a * a / (b * b))), 1e-9);
    EXPECT_NEAR(normalized(*ctx), std::sqrt(6.0), 1e-9);  // square pixels
}

TEST(Report, ConstantsInDegreesAndTheMatrixInColumns) {
    calib_context ctx;
    preset_dv(ctx);
    calibration_constants& r = ctx.calib_result;
    r.f = 6.25;
    r.kappa1 = -0.0025;
    r.Tx = 60;
    r.Ty = -30.5;
    r.Tz = 850;
    r.Rx = 1.5707963267948966;  // printed in degrees, and its matrix row by row
    rotation_from_angles(r);
    const camera c = camera_of(ctx).c;
    const memory_stream out;
    print_constants(out.get(), c);
    EXPECT_EQ(out.str(),
              "       f = 6.250000  [mm]\n\n"
              "       kappa1 = -2.500000e-03  [1/mm^2]\n\n"
              "       Tx = 60.000000,  Ty = -30.500000,  Tz = 850.000000  [mm]\n\n"
              "       Rx = 90.000000,  Ry = 0.000000,  Rz = 0.000000  [deg]\n\n"
              "       R\n"
              "        1.000000   0.000000   0.000000\n"
              "        0.000000   0.000000  -1.000000\n"
              "       -0.000000   1.000000   0.000000\n\n"
              "       sx = 1.000000\n"
              "       Cx = 360.000000,  Cy = 288.000000  [pixels]\n\n"
              "       Tz / f = 136.000000\n\n");

    const memory_stream dump;
    write_dump(dump.get(), c);
    EXPECT_EQ(dump.str(),
              " 1.1520000000e+03\n 7.2000000000e+02\n 4.4097222000e-03\n 4.4097222000e-03\n"
              " 7.0555555200e-03\n 6.6145833000e-03\n 3.6000000000e+02\n 2.8800000000e+02\n"
              " 1.0000000000e+00\n 6.2500000000e+00\n-2.5000000000e-03\n 6.0000000000e+01\n"
              "-3.0500000000e+01\n 8.5000000000e+02\n 1.5707963268e+00\n 0.0000000000e+00\n"
              " 0.0000000000e+00\n 0.0000000000e+00\n 0.0000000000e+00\n");
}

TEST(Report, WarningsComeBeforeTheFirstStatistic) {
    const auto ctx = pinhole();
    ctx->calib_result.kappa1 = -0.05;  // R_max = 2.58 mm: the point below lies beyond reach
    calibration_data& d = ctx->calib_data;
    resize_points(*ctx, 1);
    d.world_x[0] = 300;
    d.frame_x[0] = 500;
    d.frame_y[0] = 240;
    const memory_stream out;
    print_accuracy(out.get(), accuracy_of(*ctx));
    const std::string text = out.str();
    EXPECT_EQ(text.find("\nWarning: undistorted image point to distorted image point mapping "
                        "limited by\n"),
              0u);
    const std::size_t heading = text.find("       distorted image plane error:\n");
    EXPECT_GT(heading, text.find("maximum barrel distortion radius of 2.581989\n"));
    EXPECT_NE(text.find("       normalized calibration error:  "), std::string::npos);
}

}  // namespace
