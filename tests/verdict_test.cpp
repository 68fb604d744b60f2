// SPDX-License-Identifier: MIT
// The verdicts on a fit as values: each scene made by the generator from a camera chosen for
// what it shows, calibrated, and its findings read (what was judged, how it came out, what would
// help), with the figures that the report prints from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "model/camera_model.h"
#include "rigcal/rigcal.h"
#include "rigcal/thresholds.h"
#include "verdict/verdict.h"

namespace {

using rigcal::outcome;
using rigcal::remedy;
using rigcal::verdict;

// A camera of preset 1 looking at a box of points that fills most of its frame, from 350 mm.
rigcal::camera camera_of(double kappa1, double kappa2, double Cx_shift = 0) {
    rigcal::camera_model model = rigcal::preset("1");
    model.Cx += Cx_shift;
    rigcal::camera c = rigcal::make_camera(model, 8, kappa1, 1, -10, 10, 350, 0.15, -0.25, 0.08);
    c.kappa2 = kappa2;
    return c;
}

std::vector<rigcal::point> box_view(const rigcal::camera& truth, int points, double noise,
                                    std::uint64_t seed) {
    rigcal::target object;
    object.shape = rigcal::target_shape::box;
    object.points = points;
    object.size = 120;
    object.depth = 100;
    return rigcal::synthesize(truth, object, noise, seed);
}

rigcal::calibration calibrated(const std::vector<rigcal::point>& points, rigcal::mode how,
                               bool robust = false) {
    rigcal::calibration_options options;
    options.how = how;
    options.robust.enabled = robust;
    return rigcal::calibrate(points, rigcal::preset("1"), options);
}

std::optional<rigcal::finding> found(const rigcal::calibration& c, verdict what) {
    for (const rigcal::finding& f : c.findings)
        if (f.what == what) return f;
    return std::nullopt;
}

// Each scene, the verdict it shows, how it comes out and what would help; the finding's figures
// are those that the report prints (the calibration's diagnostics).
TEST(Verdicts, EachSceneGivesItsFindingWithTheReportsFigures) {
    const std::vector<rigcal::point> clean = box_view(camera_of(0.001, 0), 150, 0.2, 1);
    const std::vector<rigcal::point> gross = rigcal::with_outliers(clean, 0.05, 20, 40, 2);
    const std::vector<rigcal::point> second_term =
        box_view(camera_of(0.0015, 1.6e-4), 200, 0.05, 3);
    const std::vector<rigcal::point> off_centre = box_view(camera_of(0.001, 0, 25), 150, 0.05, 4);
    std::vector<rigcal::point> one_moved = clean, doubled = clean;
    one_moved[40].row += 60;
    for (rigcal::point& p : doubled)
        p.column *= 2, p.row *= 2;
    const struct {
        const char* scene;
        const std::vector<rigcal::point>& points;
        rigcal::mode how;
        verdict what;
        outcome result;
        remedy advice;
    } cases[] = {
        {"clean, full", clean, rigcal::mode::full, verdict::far_points, outcome::pass,
         remedy::none},
        {"clean, full", clean, rigcal::mode::full, verdict::centre_gain, outcome::pass,
         remedy::none},
        {"clean, full", clean, rigcal::mode::full, verdict::kappa2_gain, outcome::pass,
         remedy::none},
        {"clean, plain", clean, rigcal::mode::plain, verdict::plain_full, outcome::pass,
         remedy::none},
        {"gross errors, full", gross, rigcal::mode::full, verdict::far_points, outcome::warn,
         remedy::robust},
        {"a second radial term, plain", second_term, rigcal::mode::plain, verdict::plain_kappa2,
         outcome::warn, remedy::fit_kappa2},
        {"the centre 25 px off, full", off_centre, rigcal::mode::full, verdict::centre_gain,
         outcome::warn, remedy::fit_centre},
        {"the camera's centre, fitted", clean, rigcal::mode::full_with_image_centre,
         verdict::centre_shift, outcome::warn, remedy::refine_fully},
        {"the centre 25 px off, fitted", off_centre, rigcal::mode::full_with_image_centre,
         verdict::centre_shift, outcome::pass, remedy::none},
        {"clean, plain", clean, rigcal::mode::plain, verdict::gross_point, outcome::pass,
         remedy::robust},
        {"one point 60 px off, plain", one_moved, rigcal::mode::plain, verdict::gross_point,
         outcome::warn, remedy::robust},
        {"clean, plain", clean, rigcal::mode::plain, verdict::frame_outside, outcome::pass,
         remedy::none},
        {"the pixels doubled, plain", doubled, rigcal::mode::plain, verdict::frame_outside,
         outcome::warn, remedy::none},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.scene);
        const rigcal::calibration c = calibrated(t.points, t.how);
        const std::optional<rigcal::finding> f = found(c, t.what);
        ASSERT_TRUE(f) << rigcal::verdict_name(t.what);
        EXPECT_EQ(f->result, t.result);
        EXPECT_EQ(f->advice, t.advice);
        const rigcal::fit_diagnostics& d = c.diagnostics;
        const bool warned = f->result == outcome::warn;
        switch (t.what) {
            case verdict::far_points:
                EXPECT_EQ(f->figure, d.far_points);
                EXPECT_EQ(f->limit, d.far_limit);
                EXPECT_EQ(warned, f->figure > 0);
                break;
            case verdict::centre_gain:
                EXPECT_EQ(f->limit, d.centre_gain_level);
                EXPECT_EQ(warned ? f->figure : 0, d.centre_gain);
                EXPECT_EQ(f->limit, rigcal::thresholds::centre_gain_level.value * c.summary->sigma *
                                        c.summary->sigma);
                break;
            case verdict::kappa2_gain:
                EXPECT_EQ(f->limit, d.kappa2_gain_level);
                EXPECT_EQ(warned ? f->figure : 0, d.kappa2_gain);
                break;
            case verdict::centre_shift:
                EXPECT_EQ(f->figure, d.centre_shift);
                EXPECT_EQ(f->limit, rigcal::thresholds::centre_shift_level.value);
                EXPECT_EQ(warned, d.centre_undetermined);
                EXPECT_EQ(warned, f->figure < f->limit);
                break;
            case verdict::plain_full:
                EXPECT_EQ(warned ? f->figure : 0, c.full_mean);
                break;
            case verdict::plain_kappa2:
                EXPECT_EQ(f->figure, c.kappa2_mean);
                EXPECT_LT(f->figure, f->limit * rigcal::thresholds::missing_kappa2_share.value);
                EXPECT_EQ(f->limit, c.accuracy.distorted_plane.mean);
                break;
            case verdict::gross_point:
                EXPECT_EQ(f->limit, rigcal::thresholds::gross_point_ratio.value);
                EXPECT_EQ(warned ? f->figure : 0, c.gross_point_ratio);
                EXPECT_EQ(c.gross_point, warned ? 41 : 0);
                break;
            case verdict::frame_outside:
                EXPECT_EQ(f->limit, rigcal::thresholds::outside_frame_share.value * c.point_count);
                EXPECT_EQ(warned ? f->figure : 0, c.points_outside);
                EXPECT_EQ(warned, f->figure > f->limit);
                break;
            default:
                break;
        }
    }
}

// A verdict that refuses ends the calibration with its code; a full fit that passes the same
// verdict lists it as passed.
TEST(Verdicts, ARefusalEndsTheCalibrationWithItsCode) {
    const std::vector<rigcal::point> strong = box_view(camera_of(0.0015, 3e-4), 200, 0.1, 5);
    try {
        calibrated(strong, rigcal::mode::full);
        ADD_FAILURE() << "calibrated";
    } catch (const rigcal::error& e) {
        EXPECT_EQ(e.code(), rigcal::error_code::needs_kappa2);
        EXPECT_EQ(e.advice(), remedy::none);
    }
    rigcal::calibration_options options;
    options.how = rigcal::mode::full;
    options.lens = rigcal::lens_model::radial_kappa1_kappa2;
    const rigcal::calibration c = rigcal::calibrate(strong, rigcal::preset("1"), options);
    const std::optional<rigcal::finding> fold = found(c, verdict::folded_lens);
    ASSERT_TRUE(fold);
    EXPECT_EQ(fold->result, outcome::pass);
    EXPECT_GE(fold->figure, fold->limit);
    EXPECT_FALSE(found(c, verdict::missing_kappa2));
}

// A mirrored target is refused with the remedy as a value; its message states the fault alone.
TEST(Verdicts, AMirroredTargetNamesItsRemedy) {
    rigcal::target object;
    object.shape = rigcal::target_shape::box;
    object.left_handed = true;
    const std::vector<rigcal::point> mirrored =
        rigcal::synthesize(camera_of(0.001, 0), object, 0.1, 6);
    try {
        calibrated(mirrored, rigcal::mode::full);
        ADD_FAILURE() << "calibrated";
    } catch (const rigcal::error& e) {
        EXPECT_EQ(e.code(), rigcal::error_code::handedness);
        EXPECT_EQ(e.advice(), remedy::mirror_axis);
        EXPECT_EQ(std::string(e.what()).find("negate"), std::string::npos) << e.what();
    }
}

// Pixels mirrored against their world points (rows counted upwards, or columns and rows
// swapped) of scenes whose fits once reached such pixels with a negative sx: every full mode
// refuses them with the handedness code, and no mode gives a camera with sx <= 0.
TEST(Verdicts, MirroredPixelsGiveNoCameraWithANegativeSx) {
    const double deg = 1 / rigcal::degrees_per_radian;
    const struct {
        rigcal::target_shape shape;
        int points;
        double angles[3], translation[3], size, depth, noise, kappa1, f;
        std::uint64_t seed;
        bool swapped;  // columns and rows swapped; else rows counted upwards
    } scenes[] = {
        {rigcal::target_shape::grid,
         14,
         {22.36, 13.73, -149.47},
         {-31.91, -54.20, 1056.02},
         122.57,
         76.60,
         1.12,
         0.0016,
         13.5,
         32,
         false},
        {rigcal::target_shape::box,
         58,
         {-23.85, 27.57, 115.81},
         {5.85, 63.18, 599.78},
         79.83,
         122.01,
         1.46,
         0.0029,
         7.95,
         46,
         false},
        {rigcal::target_shape::planes,
         32,
         {-2.10, -10.87, -113.71},
         {-16.35, 41.13, 1212.73},
         137.93,
         93.95,
         1.25,
         0.0021,
         15.46,
         16,
         true},
        {rigcal::target_shape::grid,
         65,
         {-21.65, -29.95, 128.13},
         {11.26, -10.78, 665.31},
         86.01,
         129.99,
         0.06,
         0.0032,
         19.1,
         18,
         true},
    };
    int refused = 0;
    for (const auto& v : scenes) {
        const rigcal::camera truth = rigcal::make_camera(
            rigcal::preset("1"), v.f, v.kappa1, 1, v.translation[0], v.translation[1],
            v.translation[2], v.angles[0] * deg, v.angles[1] * deg, v.angles[2] * deg);
        rigcal::target object;
        object.shape = v.shape;
        object.points = v.points;
        object.size = v.size;
        object.depth = v.depth;
        std::vector<rigcal::point> points = rigcal::synthesize(truth, object, v.noise, v.seed);
        for (rigcal::point& p : points) {
            const double column = p.column;
            p.column = v.swapped ? p.row * 640 / 480 : column;
            p.row = v.swapped ? column * 480 / 640 : 480 - p.row;
        }
        for (const rigcal::mode how : {rigcal::mode::full, rigcal::mode::full_with_image_centre})
            for (const int variant : {0, 1, 2}) {
                SCOPED_TRACE(std::to_string(v.seed) + " " + rigcal::mode_name(how) + " " +
                             std::to_string(variant));
                rigcal::calibration_options options;
                options.how = how;
                options.robust.enabled = variant == 1;
                if (variant == 2) options.lens = rigcal::lens_model::radial_kappa1_kappa2;
                try {
                    const rigcal::calibration c =
                        rigcal::calibrate(points, rigcal::preset("1"), options);
                    EXPECT_GT(c.result.sx, 0);
                } catch (const rigcal::error& e) {
                    ++refused;
                    EXPECT_EQ(e.code(), rigcal::error_code::handedness) << e.what();
                }
            }
    }
    EXPECT_GE(refused, 12);
}

// A distant view whose rows are counted upwards: its fit ends in parallel projection (f some
// 1e11 mm), where the mirrored pixels are a view of the reflected pose, with s near the noise.
// The points with z negated fit a camera of finite f with a lower s: the target is mirrored,
// in every full mode. The view itself calibrates, with its f near the truth.
TEST(Verdicts, AMirroredViewInParallelProjectionIsRefused) {
    const double deg = 1 / rigcal::degrees_per_radian;
    const rigcal::camera truth =
        rigcal::make_camera(rigcal::preset("1"), 13.9675, -0.00128559, 1, -27.2531, 29.8092,
                            1951.33, -6.55447 * deg, -14.9849 * deg, 39.4481 * deg);
    rigcal::target object;
    object.shape = rigcal::target_shape::box;
    object.points = 19;
    object.size = 126.812;
    object.depth = 80.895;
    const std::vector<rigcal::point> points = rigcal::synthesize(truth, object, 1.15053, 1);
    std::vector<rigcal::point> upwards = points;
    for (rigcal::point& p : upwards)
        p.row = 480 - p.row;
    for (const int variant : {0, 1, 2, 3}) {
        SCOPED_TRACE(variant);
        rigcal::calibration_options options;
        options.how = variant == 1 ? rigcal::mode::full_with_image_centre : rigcal::mode::full;
        options.robust.enabled = variant == 2;
        if (variant == 3) options.lens = rigcal::lens_model::radial_kappa1_kappa2;
        const rigcal::calibration c = rigcal::calibrate(points, rigcal::preset("1"), options);
        EXPECT_NEAR(c.result.f, truth.f, 0.3 * truth.f);
        try {
            const rigcal::calibration m = rigcal::calibrate(upwards, rigcal::preset("1"), options);
            ADD_FAILURE() << "calibrated with f = " << m.result.f;
        } catch (const rigcal::error& e) {
            EXPECT_EQ(e.code(), rigcal::error_code::handedness) << e.what();
            EXPECT_EQ(e.advice(), remedy::mirror_axis);
        }
    }
}

// Noise-free rows counted upwards of a grid seen from afar: the robust fit once kept half of
// the points, a camera of them, and rejected the rest as gross errors. The mirrored points'
// robust fit keeps every point at a lower truncated cost: the target is mirrored. The points as
// they are keep all 36.
TEST(Verdicts, AMirroredViewIsNoConsensusOfHalfThePoints) {
    const double deg = 1 / rigcal::degrees_per_radian;
    const rigcal::camera truth =
        rigcal::make_camera(rigcal::preset("1"), 21.1844, 0.000856, 1, -7.105, 10.245, 1371.282,
                            11.6306 * deg, -4.9464 * deg, -71.0510 * deg);
    rigcal::target object;
    object.shape = rigcal::target_shape::grid;
    object.points = 36;
    object.size = 142.306;
    object.depth = 145.533;
    const std::vector<rigcal::point> points = rigcal::synthesize(truth, object, 0.0588, 402);
    std::vector<rigcal::point> upwards = points;
    for (rigcal::point& p : upwards)
        p.row = 480 - p.row;
    const rigcal::calibration c = calibrated(points, rigcal::mode::full, true);
    EXPECT_EQ(std::count(c.inliers.begin(), c.inliers.end(), true), 36);
    try {
        calibrated(upwards, rigcal::mode::full, true);
        ADD_FAILURE() << "calibrated";
    } catch (const rigcal::error& e) {
        EXPECT_EQ(e.code(), rigcal::error_code::handedness) << e.what();
        EXPECT_EQ(e.advice(), remedy::mirror_axis);
    }
}

// The misfit over the target is the RMS distance of two cameras' pixels: none between a camera
// and itself, and a centre moved by 1.5 px moves every pixel by exactly that.
TEST(Verdicts, TheMisfitOverTheTargetMeasuresPixels) {
    const rigcal::camera a = camera_of(0.001, 0);
    rigcal::camera b = a;
    b.Cx += 1.5;
    const std::vector<rigcal::point> points = box_view(a, 40, 0, 7);
    const rigcal::detail::posed_camera pa = rigcal::detail::posed(a), pb = rigcal::detail::posed(b);
    EXPECT_EQ(rigcal::detail::misfit_over_target(pa, pa, points), 0);
    EXPECT_NEAR(rigcal::detail::misfit_over_target(pa, pb, points), 1.5, 1e-9);
    EXPECT_NEAR(rigcal::detail::misfit_at_points(pa, pb, points), 1.5, 1e-9);
}

// The table of levels: a derived level is the quantile it names.
TEST(Verdicts, DerivedLevelsAreTheirQuantiles) {
    namespace th = rigcal::thresholds;
    // The chi-square quantile of two degrees of freedom: -2 ln (1 - p); of one, from erfc.
    EXPECT_NEAR(th::centre_gain_level.value, -2 * std::log(1 - th::centre_gain_level.quantile),
                1e-12);
    EXPECT_NEAR(th::centre_shift_level.value, -2 * std::log(1 - th::centre_shift_level.quantile),
                1e-12);
    EXPECT_NEAR(std::erfc(std::sqrt(th::kappa2_gain_level.value / 2)),
                1 - th::kappa2_gain_level.quantile, 1e-12);
}

}  // namespace
