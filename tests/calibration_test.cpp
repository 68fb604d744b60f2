// SPDX-License-Identifier: MIT
// The calibration stages, tested from known cameras: points generated through the forward
// model are calibrated and the camera is recovered.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "model/camera_model.h"
#include "model/presets.h"
#include "noncoplanar/noncoplanar.h"
#include "support/calibrate.h"

using namespace rigcal;
using namespace rigcal::detail;

namespace {

// The closed-form stages are exact up to rounding on noise-free data; the refinement of f, Tz
// and kappa1 stops on its step tolerance, not at machine precision.
constexpr double kLinearTolerance = 1e-12;
constexpr double kRefinedTolerance = 1e-6;

void expect_close(double actual, double expected, double tolerance, const char* what) {
    const double scale = std::fabs(expected) > 1 ? std::fabs(expected) : 1.0;
    EXPECT_NEAR(actual, expected, tolerance * scale) << what;
}

struct round_trip_case {
    const char* name;
    scene s;
};

round_trip_case rotated(round_trip_case c, double Rx, double Ry, double Rz) {
    c.s.camera.Rx = Rx;
    c.s.camera.Ry = Ry;
    c.s.camera.Rz = Rz;
    return c;
}

void PrintTo(const round_trip_case& c, std::ostream* out) {
    *out << c.name;
}

// Forgets the true camera of a generated context and runs the stages that come before the
// handedness correction.
void run_stages_up_to_the_first_focal_length(calib_context& c) {
    c.calib_result = {};
    c.camera_spec.sx = 1.0;
    ncc_sensor_coords(c);
    ncc_compute_U(c);
    ncc_translation_xy(c);
    ncc_scale_factor(c);
    ncc_sensor_coords(c);
    ncc_rotation(c);
    ncc_compute_apx(c);
}

class RoundTrip : public testing::TestWithParam<round_trip_case> {};

TEST_P(RoundTrip, RecoversTheCamera) {
    const scene& s = GetParam().s;
    const calibration_outcome got = calibrate_scene(s);
    ASSERT_EQ(got.error, "");
    const calibration_constants& r = got.ctx->calib_result;
    expect_close(r.Tx, s.camera.Tx, kLinearTolerance, "Tx");
    expect_close(r.Ty, s.camera.Ty, kLinearTolerance, "Ty");
    expect_close(got.ctx->camera_spec.sx, s.camera.sx, kLinearTolerance, "sx");
    expect_close(r.Rx, s.camera.Rx, kLinearTolerance, "Rx");
    expect_close(r.Ry, s.camera.Ry, kLinearTolerance, "Ry");
    expect_close(r.Rz, s.camera.Rz, kLinearTolerance, "Rz");
    expect_close(r.f, s.camera.f, kRefinedTolerance, "f");
    expect_close(r.Tz, s.camera.Tz, kRefinedTolerance, "Tz");
    EXPECT_NEAR(r.kappa1, s.camera.kappa1, kRefinedTolerance * 1e-3) << "kappa1";
    EXPECT_EQ(r.spare1, 0.0);
    EXPECT_EQ(r.spare2, 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    KnownCameras, RoundTrip,
    testing::Values(
        round_trip_case{"quickcam_barrel", make_scene('1', 8, 0.001, 1, target_shape::planes)},
        round_trip_case{"dv_pincushion", make_scene('2', 6, -0.002, 1, target_shape::grid)},
        round_trip_case{"photometrics_no_distortion", make_scene('x', 24, 0, 1, target_shape::box)},
        round_trip_case{"sx_below_one", make_scene('1', 8, 0.001, 0.98, target_shape::planes)},
        round_trip_case{"sx_above_one", make_scene('2', 6, 0.0005, 1.02, target_shape::box)},
        rotated({"strongly_rotated", make_scene('x', 20, 0.0003, 1.02, target_shape::grid)}, -0.6,
                0.5, 2.5)),
    [](const testing::TestParamInfo<round_trip_case>& info) { return info.param.name; });

TEST(Refinement, ChangesOnlyFTzAndKappa1) {
    scene s = make_scene('1', 8, 0.002, 1.01, target_shape::planes);
    s.noise = 0.5;
    auto ctx = true_context(s);
    calib_context& c = *ctx;
    run_stages_up_to_the_first_focal_length(c);
    EXPECT_EQ(c.calib_result.kappa1, 0.0);
    auto before = std::make_unique<calib_context>(c);
    ncc_refine(c);
    calibration_constants expected = before->calib_result;
    expected.f = c.calib_result.f;
    expected.Tz = c.calib_result.Tz;
    expected.kappa1 = c.calib_result.kappa1;
    EXPECT_EQ(std::memcmp(&expected, &c.calib_result, sizeof expected), 0);
    EXPECT_EQ(std::memcmp(before->Xd.data(), c.Xd.data(), c.Xd.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(before->radius_sq.data(), c.radius_sq.data(),
                          c.radius_sq.size() * sizeof(double)),
              0);
    EXPECT_EQ(c.camera_spec.sx, before->camera_spec.sx);
    EXPECT_NE(c.calib_result.kappa1, 0.0);
}

TEST(Refinement, ResidualsVanishAtTheGeneratingCamera) {
    const scene s = make_scene('2', 6, -0.003, 1.02, target_shape::grid);
    auto ctx = true_context(s);
    ncc_sensor_coords(*ctx);
    const calibration_constants& r = ctx->calib_result;
    // Started at the generating camera, the refinement has nothing to improve: the residual
    // function removes exactly the distortion that the forward model applied.
    ncc_refine(*ctx);
    EXPECT_NEAR(r.f, s.camera.f, 1e-9);
    EXPECT_NEAR(r.Tz, s.camera.Tz, 1e-9 * s.camera.Tz);
    EXPECT_NEAR(r.kappa1, s.camera.kappa1, 1e-12);
}

TEST(SensorCoords, SecondPassChangesXdButNotYd) {
    auto ctx = true_context(make_scene('1', 8, 0.001, 1.0, target_shape::planes));
    ncc_sensor_coords(*ctx);
    auto first = std::make_unique<calib_context>(*ctx);
    ctx->camera_spec.sx = 1.05;
    ncc_sensor_coords(*ctx);
    EXPECT_EQ(std::memcmp(first->Yd.data(), ctx->Yd.data(), ctx->Yd.size() * sizeof(double)), 0);
    EXPECT_NE(first->Xd[1], ctx->Xd[1]);
    EXPECT_EQ(ctx->Xd.size(), static_cast<std::size_t>(ctx->calib_data.point_count));
}

TEST(TranslationXY, SignOfTyIsJudgedOnTheWholeReferencePoint) {
    // One point far out along x whose image row lies a hair above the centre, observed a hair
    // below it through noise. Judged coordinate by coordinate, the row would flip Ty.
    calib_context ctx;
    const double Tx = -30, Ty = 20;
    resize_points(ctx, 1);
    ctx.calib_data.world_x[0] = 100;
    ctx.calib_data.world_y[0] = -Ty + 0.01;  // camera y = 0.01 mm
    ctx.Xd[0] = 0.8;
    ctx.Yd[0] = -0.00001;
    ctx.radius_sq[0] = ctx.Xd[0] * ctx.Xd[0] + ctx.Yd[0] * ctx.Yd[0];
    // U of an identity rotation with sx = 1.
    const double U[7] = {1 / Ty, 0, 0, Tx / Ty, 0, 1 / Ty, 0};
    std::memcpy(ctx.U, U, sizeof U);
    ncc_translation_xy(ctx);
    EXPECT_DOUBLE_EQ(ctx.calib_result.Ty, Ty);
    EXPECT_DOUBLE_EQ(ctx.calib_result.Tx, Tx);
}

TEST(TranslationXY, ReferenceIsTheFirstFarthestPoint) {
    calib_context ctx;
    resize_points(ctx, 3);
    const double U[7] = {1, 0, 0, 0, 0, 1, 0};
    std::memcpy(ctx.U, U, sizeof U);
    // Points 1 and 2 are equally far; point 1 agrees with Ty > 0, point 2 does not.
    ctx.radius_sq[0] = 1;
    ctx.radius_sq[1] = ctx.radius_sq[2] = 4;
    ctx.calib_data.world_x[1] = 1;
    ctx.Xd[1] = 1;
    ctx.calib_data.world_x[2] = 1;
    ctx.Xd[2] = -1;
    ncc_translation_xy(ctx);
    EXPECT_EQ(ctx.calib_result.Ty, 1.0);
}

TEST(Rotation, AnglesOfTheRebuiltMatrixAreTheAngles) {
    calib_context ctx;
    set_camera(ctx, camera_with(preset_camera("1"), 8, 0, 1, 0, 0, 500, 0.4, -1.2, 2.9));
    ctx.calib_result.Rx = ctx.calib_result.Ry = ctx.calib_result.Rz = 0;  // the matrix alone
    rotation_angles(ctx);
    EXPECT_NEAR(ctx.calib_result.Rx, 0.4, 1e-15);
    EXPECT_NEAR(ctx.calib_result.Ry, -1.2, 1e-15);
    EXPECT_NEAR(ctx.calib_result.Rz, 2.9, 1e-15);
}

struct failure_case {
    const char* name;
    std::string log;    // what solve_system wrote before the stage's message
    std::string error;  // the message that ends the run
};

const std::string kCoplanar =
    "ncc compute U: error - non-coplanar calibration tried with data which may possibly be "
    "coplanar\n\n";

calibration_data points_of(const scene& s) {
    return true_context(s)->calib_data;
}

TEST(Calibrate, DegenerateTargetsEndTheRun) {
    scene flat = make_scene('1', 8, 0.001, 1, target_shape::planes);
    flat.object.planes = 1;  // the plane z = 0
    calibration_data z0 = points_of(flat);
    calibration_data z50 = z0;
    calibration_data tilted = z0;
    for (int i = 0; i < z0.point_count; ++i) {
        z50.world_z[i] = 50;
        tilted.world_z[i] = 0.3 * tilted.world_x[i] - 0.2 * tilted.world_y[i] + 40;
    }
    calibration_data six = points_of(make_scene('1', 8, 0.001, 1, target_shape::box));
    six.point_count = 6;
    calibration_data none{};
    calibration_data huge = points_of(make_scene('1', 8, 0.001, 1, target_shape::planes));
    for (int i = 0; i < huge.point_count; ++i) {
        huge.world_x[i] *= 1e200;
        huge.world_y[i] *= 1e200;
        huge.world_z[i] *= 1e200;
    }
    const struct {
        const char* name;
        const calibration_data& points;
        std::string log;
        std::string error;
        error_code code;
    } cases[] = {
        {"plane z = 0", z0, "solve_system: determinant of matrix M_transpose_M is too small\n",
         kCoplanar, error_code::coplanar},
        {"plane z = 50", z50, "", kCoplanar, error_code::coplanar},
        {"tilted plane", tilted, "", kCoplanar, error_code::coplanar},
        {"six points", six, "solve_system: matrix M has more columns than rows\n", kCoplanar,
         error_code::too_few_points},
        {"no points", none, "", "ncc compute U: unable to allocate matrix M\n",
         error_code::too_few_points},
        {"overflowing coordinates", huge, "",
         "ncc calibrate: error - the calibration did not produce finite constants\n",
         error_code::not_finite},
    };
    for (const auto& c : cases) {
        const calibration_outcome got = calibrate_points('1', ::points_of(c.points));
        EXPECT_EQ(got.log, c.log) << c.name;
        EXPECT_EQ(got.error, c.error) << c.name;
        EXPECT_EQ(got.code, c.code) << c.name;
    }
}

// The closed form divides by Ty: a world origin seen on the image row through Cy leaves Ty to
// the noise, and the U stage refuses the fit with a message of its own type and the code of an
// undetermined parameter (the program adds its advice).
TEST(Calibrate, AFitThatDoesNotDetermineTyIsRefused) {
    const std::string undetermined =
        "ncc compute U: error - Ty is not determined by the data: the world origin is seen too "
        "near the image row through Cy\n";
    const struct {
        const char* name;
        double Ty;     // [mm] of the true camera
        double noise;  // [pixels]
        bool refused;
    } cases[] = {
        {"origin on the row, exact data", 0, 0, true},
        {"origin on the row, noisy data", 0, 0.5, true},
        {"origin 0.1 mm off the row, exact data", 0.1, 0, false},
        {"well-placed origin, noisy data", 20, 0.5, false},
        {"well-placed origin, noisy data, Ty < 0", -20, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char type : {'1', '2', 'x'}) {
            scene s = make_scene(type, type == 'x' ? 24 : 8, 0.0005, 1, target_shape::planes);
            s.object.points = 200;
            s.camera.Ty = c.Ty;
            s.noise = c.noise;
            auto ctx = std::make_unique<calib_context>();
            const char name[2] = {type, '\0'};
            apply_camera_preset(*ctx, name);
            ctx->calib_data = points_of(s);
            std::string error;
            try {
                ncc_calibrate(*ctx);
            } catch (const ty_undetermined_error& e) {
                EXPECT_EQ(e.code(), error_code::undetermined);
                error = e.what();
            }
            EXPECT_EQ(error, c.refused ? undetermined : "") << type;
        }
    }
}

TEST(Calibrate, SevenPointsInGeneralPositionSuffice) {
    scene s = make_scene('2', 6, -0.001, 1, target_shape::box);
    s.object.points = 7;
    const calibration_outcome got = calibrate_scene(s);
    EXPECT_EQ(got.error, "");
    EXPECT_NEAR(got.ctx->calib_result.f, 6, 1e-6);
}

// A target measured in left-handed world coordinates (z mirrored) gives a negative first
// focal length, and the handedness correction takes over.
scene left_handed(double depth, double Rx, double Ry) {
    scene s = make_scene('1', 8, 0.001, 1, target_shape::planes);
    s.object.left_handed = true;
    s.object.depth = depth;
    s.camera.Rx = Rx;
    s.camera.Ry = Ry;
    return s;
}

TEST(Handedness, ThinLeftHandedTargetYieldsAUsableCamera) {
    const scene s = left_handed(2, 0.3, -0.2);
    const calibration_outcome got = calibrate_scene(s);
    ASSERT_EQ(got.error, "");
    const calibration_constants& r = got.ctx->calib_result;
    EXPECT_NEAR(r.f, 8, 0.05);
    // The correction negates exactly four elements of the rotation the linear stage built.
    auto ctx = true_context(s);
    calib_context& c = *ctx;
    run_stages_up_to_the_first_focal_length(c);
    ASSERT_LT(c.calib_result.f, 0);
    const calibration_constants& first = c.calib_result;
    EXPECT_EQ(r.r11, first.r11);
    EXPECT_EQ(r.r22, first.r22);
    EXPECT_EQ(r.r33, first.r33);
    EXPECT_EQ(r.r13, -first.r13);
    EXPECT_EQ(r.r31, -first.r31);
    EXPECT_EQ(r.r23, -first.r23);
    EXPECT_EQ(r.r32, -first.r32);
    EXPECT_EQ(r.r12, first.r12);
    EXPECT_EQ(r.r21, first.r21);
    EXPECT_EQ(r.Tx, first.Tx);
    EXPECT_EQ(r.Ty, first.Ty);
}

TEST(Handedness, LeftHandedTargetSeenHeadOnIsAHandednessError) {
    const calibration_outcome got = calibrate_scene(left_handed(100, 0, 0));
    EXPECT_EQ(got.error, "error - possible handedness problem with data\n");
}

TEST(Handedness, DeepLeftHandedTargetIsRejectedAfterTheRefinement) {
    const calibration_outcome got = calibrate_scene(left_handed(50, 0.3, -0.2));
    EXPECT_EQ(got.error,
              "ncc calibrate: error - the calibrated camera has f <= 0 or points behind it (a "
              "possible handedness problem with the data)\n");
}

}  // namespace
