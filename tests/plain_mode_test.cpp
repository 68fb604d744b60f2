// SPDX-License-Identifier: MIT
// The plain mode's own judgements: a weak Ty or a far world origin moved for its closed form,
// and the lines that call its fit poor.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "rigcal/rigcal.h"
#include "rigcal/thresholds.h"
#include "support/calibrate.h"
#include "support/fits.h"
#include "support/process.h"
#include "support/scenes.h"

namespace {

// The world origin at the target's centre, seen 1 mm from the row through Cy: the plain mode
// moves the origin, says so before the report, and calibrates as well as from a corner.
// A Ty that is not near zero keeps the data's own origin however noisy the view: the default
// scene at 2 px (Ty = 20 mm, a target of +-100 mm), where t falls below 100, for every camera.
TEST(WeakTy, ANoisyViewOfAnOrdinaryTyKeepsItsOrigin) {
    rigcal::target object;
    object.points = 200;
    for (const char* type : {"1", "2", "3"}) {
        const rigcal::camera truth =
            rigcal::make_camera(rigcal::preset(type), 8, 0.001, 1, -30, 20, 700, 8.6 * M_PI / 180,
                                -14.3 * M_PI / 180, 4.6 * M_PI / 180);
        for (const std::uint64_t seed : {1, 2, 3, 4, 5}) {
            SCOPED_TRACE(std::string(type) + " " + std::to_string(seed));
            const std::vector<rigcal::point> points = rigcal::synthesize(truth, object, 2, seed);
            EXPECT_EQ(rigcal::calibrate(points, rigcal::preset(type)).moved_origin, 0);
        }
    }
}

// A world origin far from the target (the world moved by 10 m, the pixels as they were): the
// plain mode moves it for its closed form, says so, and calibrates to within 2x of the same
// view with its own origin.
TEST(FarOrigin, ThePlainModeMovesIt) {
    const rigcal::camera truth = default_truth();
    const rigcal::target object;
    const std::vector<rigcal::point> points = rigcal::synthesize(truth, object, 0.3, 6);
    const std::vector<rigcal::point> holdout = rigcal::synthesize_holdout(truth, object, 6, 200);
    const auto rms = [](const rigcal::camera& c, const std::vector<rigcal::point>& at) {
        double sum = 0;
        for (const rigcal::point& p : at) {
            const rigcal::pixel q = rigcal::project(c, p.x, p.y, p.z);
            sum += std::pow(q.column - p.column, 2) + std::pow(q.row - p.row, 2);
        }
        return std::sqrt(sum / at.size());
    };
    const rigcal::calibration own = rigcal::calibrate(points, rigcal::preset("1"));
    EXPECT_EQ(own.moved_origin, 0);
    std::vector<rigcal::point> far = points, far_holdout = holdout;
    for (std::vector<rigcal::point>* v : {&far, &far_holdout})
        for (rigcal::point& p : *v) {
            p.x += 8000;
            p.y -= 6000;
        }
    const rigcal::calibration c = rigcal::calibrate(far, rigcal::preset("1"));
    EXPECT_GT(c.moved_origin, 0);
    EXPECT_TRUE(c.far_origin);
    EXPECT_LT(rms(c.result, far_holdout), 2 * rms(own.result, holdout));
    const memory_stream report;
    rigcal::write_report_results(report.get(), c);
    EXPECT_NE(report.str().find("(the data's own origin lies far from the target)"),
              std::string::npos);
}

TEST(WeakTy, ThePlainModeMovesTheOrigin) {
    const rigcal::camera truth =
        rigcal::make_camera(rigcal::preset("1"), 8, 0.001, 1, -30, 1, 700, 0.15, -0.25, 0.08);
    const rigcal::target object;
    const std::vector<rigcal::point> points = rigcal::synthesize(truth, object, 0.3, 4);
    const std::vector<rigcal::point> holdout = rigcal::synthesize_holdout(truth, object, 4, 200);
    const auto rms = [](const rigcal::camera& c, const std::vector<rigcal::point>& at) {
        double sum = 0;
        for (const rigcal::point& p : at) {
            const rigcal::pixel q = rigcal::project(c, p.x, p.y, p.z);
            sum +=
                (q.column - p.column) * (q.column - p.column) + (q.row - p.row) * (q.row - p.row);
        }
        return std::sqrt(sum / at.size());
    };
    const rigcal::calibration c = rigcal::calibrate(points, rigcal::preset("1"));
    ASSERT_GT(c.moved_origin, 0);
    // The same view with the origin at a corner of the target.
    std::vector<rigcal::point> cornered = points, cornered_holdout = holdout;
    for (std::vector<rigcal::point>* v : {&cornered, &cornered_holdout})
        for (rigcal::point& p : *v) {
            p.x += 100;
            p.y += 100;
            p.z += 50;
        }
    const rigcal::calibration corner = rigcal::calibrate(cornered, rigcal::preset("1"));
    EXPECT_EQ(corner.moved_origin, 0);
    EXPECT_LT(rms(c.result, holdout), 2 * rms(corner.result, cornered_holdout));

    const memory_stream report;
    rigcal::write_report_results(report.get(), c);
    const std::string line = "       closed form computed with the world origin moved to point " +
                             std::to_string(c.moved_origin) +
                             ", seen far from the image row through Cy (Ty is weakly determined "
                             "from the data's own)\n\n       f = ";
    EXPECT_EQ(report.str().substr(0, line.size()), line);
}

// The report of the plain mode, whole, on 30 noise-free points of the default scene with a
// second radial term that it cannot fit (kappa2 = 3e-4): the line after it names --kappa2,
// the dump is the plain mode's, and --kappa2 then fits the points exactly.
TEST(PlainVerdict, AMissingSecondTermIsNamedEndToEnd) {
    const temp_dir dir;
    const process_result synth = run_process(RIGCAL_SYNTH_BINARY, "rigcal-synth",
                                             {"--kappa2", "3e-4", "--points", "30", "--decimals",
                                              "-1", "--truth", dir.path() + "/truth"});
    ASSERT_EQ(synth.status, 0) << synth.err;
    dir.write("k.dat", synth.out);
    const process_result r = run_rigcal_binary({"k.dat", "1"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "\nNon Coplanar calibration (Tz, f, kappa1 optimization) \n\n"
              "camera type: Logitech Quickcam Pro 4000\n\n"
              "data file: k.dat  (30 points)\n\n"
              "       f = 8.004355  [mm]\n\n"
              "       kappa1 = 2.119698e-03  [1/mm^2]\n\n"
              "       Tx = -30.000000,  Ty = 20.000000,  Tz = 699.813696  [mm]\n\n"
              "       Rx = 8.600000,  Ry = -14.300000,  Rz = 4.600000  [deg]\n\n"
              "       R\n"
              "        0.965894  -0.116113  -0.231443\n"
              "        0.077714   0.982609  -0.168640\n"
              "        0.246999   0.144902   0.958120\n\n"
              "       sx = 1.000000\n"
              "       Cx = 320.000000,  Cy = 240.000000  [pixels]\n\n"
              "       Tz / f = 87.429119\n\n"
              "       distorted image plane error:\n"
              "         mean = 0.016081,  stddev = 0.010284,  max = 0.044093  [pix],  sse = "
              "0.010825  [pix^2]\n\n"
              "       undistorted image plane error:\n"
              "         mean = 0.016235,  stddev = 0.010436,  max = 0.044973  [pix],  sse = "
              "0.011066  [pix^2]\n\n"
              "       object space error:\n"
              "         mean = 0.013865,  stddev = 0.008850,  max = 0.038856  [mm],  sse = "
              "0.008038  [mm^2]\n\n"
              "       normalized calibration error:  0.039768\n\n"
              "warning: the specified method's fit is poor: mean error 0.016081  [pix], 0.000000  "
              "[pix] with every parameter and kappa2 refined (try rigcal --kappa2)\n\n");
    const rigcal::calibration c =
        rigcal::calibrate(rigcal::parse_points(synth.out), rigcal::preset("1"));
    const memory_stream dump;
    rigcal::write_dump(dump.get(), c.result);
    EXPECT_EQ(r.out, dump.str());
    EXPECT_EQ(c.full_mean, 0);
    EXPECT_GT(c.kappa2_mean, 0);
    EXPECT_LT(c.kappa2_mean, 1e-6);
    const process_result fitted = run_rigcal_binary({"--kappa2", "k.dat", "1"}, dir.path());
    ASSERT_EQ(fitted.status, 0) << fitted.err;
    EXPECT_NE(fitted.err.find("         mean = 0.000000,  stddev = 0.000000,  max = 0.000000  "
                              "[pix]"),
              std::string::npos);
}

// Where a second radial term does not pay, or cannot be judged, the plain mode's report keeps
// its last line: a lens of kappa1 alone, with and without noise; a second term whose misfit
// is below 0.005 px, or below the noise; 19 points; small noisy files that every full fit
// mends alike (to a third of the error: the --full line names that instead).
TEST(PlainVerdict, NoKappa2LineWhereTheTermDoesNotPay) {
    const temp_dir dir;
    const struct {
        const char* name;
        const char* type;
        std::vector<std::string> recipe;
        bool full_line;
    } cases[] = {
        {"kappa1 alone", "1", {"--points", "200"}, false},
        {"kappa1 alone, 30 points", "2", {"--camera", "2", "--points", "30"}, false},
        {"kappa1 alone, 0.3 px", "1", {"--points", "200", "--noise", "0.3"}, false},
        {"a small kappa2", "1", {"--kappa2", "1e-5", "--points", "30"}, false},
        {"kappa2 below the noise",
         "1",
         {"--kappa2", "3e-4", "--points", "200", "--noise", "0.5"},
         false},
        {"19 points", "1", {"--kappa2", "3e-4", "--points", "19"}, false},
        // 21 points, 0.6 px: a fit of kappa2 halves the mean error, the fit without it as much.
        {"a noisy small file that every full fit mends alike", "1", small_file_mended_alike(),
         false},
        {"a noisy small file that the full fit mends", "1", small_file_mended_by_full(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.recipe;
        args.insert(args.end(), {"--decimals", "-1", "--truth", dir.path() + "/truth"});
        const process_result synth = run_process(RIGCAL_SYNTH_BINARY, "rigcal-synth", args);
        ASSERT_EQ(synth.status, 0) << synth.err;
        dir.write("p.dat", synth.out);
        const process_result r = run_rigcal_binary({"p.dat", c.type}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("kappa2"), std::string::npos);
        const rigcal::calibration k =
            rigcal::calibrate(rigcal::parse_points(synth.out), rigcal::preset(c.type));
        EXPECT_EQ(k.kappa2_mean, 0);
        EXPECT_EQ(k.full_mean > 0, c.full_line);
        const std::string last = last_line_of(r.err);
        ASSERT_FALSE(last.empty());
        EXPECT_EQ(last.rfind("warning: ", 0) == 0, c.full_line) << last;
        if (c.full_line) {
            EXPECT_NE(last.find("with every parameter refined (try rigcal --full)"),
                      std::string::npos);
        }
    }
}

// The plain mode's camera judged by how far it departs over the target from the refined one,
// where the mean errors alone do not call the fit poor, end to end: 20 points seen from 610 m
// (in micrometres) with 0.95 px of noise, whose full fit lowers the mean error only 3.0 times
// but whose camera departs from the plain mode's by 5.3 px, 5.8 times its s; and 43
// noise-free points (in metres) of a lens with a second radial term, whose mean error of
// 0.002 px lies below the kappa2 line's margin while the plain mode's camera departs from the
// one fitted with kappa2 by 0.0064 px over the target, as far as --full refuses. The same
// scenes without the noise, and without kappa2, keep the report's last line.
TEST(PlainVerdict, ACameraThatDepartsOverTheTargetIsNamed) {
    const temp_dir dir;
    const std::vector<std::string> far_noisy = far_micrometre_view();
    const std::vector<std::string> second_term = second_term_view();
    const struct {
        const char* name;
        const char* type;
        const std::vector<std::string>& recipe;
        std::vector<std::string> more;
        const char* line;  // the report's last line, or nullptr for none
    } cases[] = {
        {"20 noisy points",
         "3",
         far_noisy,
         {"--noise", "0.946273545278639"},
         "warning: the specified method's fit is poor: mean error 3.019526  [pix], 1.013295  "
         "[pix] with every parameter refined (try rigcal --full)"},
        {"the same points without noise", "3", far_noisy, {"--noise", "0"}, nullptr},
        {"a second radial term, noise-free",
         "2",
         second_term,
         {"--kappa2", kSecondTermKappa2},
         "warning: the specified method's fit is poor: mean error 0.002012  [pix], 0.000000  "
         "[pix] with every parameter and kappa2 refined (try rigcal --kappa2)"},
        {"the same lens without kappa2", "2", second_term, {"--kappa2", "0"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.recipe;
        args.insert(args.end(), c.more.begin(), c.more.end());
        args.insert(args.end(), {"--decimals", "-1", "--truth", dir.path() + "/truth"});
        const process_result synth = run_process(RIGCAL_SYNTH_BINARY, "rigcal-synth", args);
        ASSERT_EQ(synth.status, 0) << synth.err;
        dir.write("p.dat", synth.out);
        const process_result r = run_rigcal_binary({"p.dat", c.type}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const rigcal::calibration k =
            rigcal::calibrate(rigcal::parse_points(synth.out), rigcal::preset(c.type));
        const memory_stream dump;
        rigcal::write_dump(dump.get(), k.result);
        EXPECT_EQ(r.out, dump.str());
        const std::string last = last_line_of(r.err);
        ASSERT_FALSE(last.empty());
        const double plain = k.accuracy.distorted_plane.mean;
        if (!c.line) {
            EXPECT_EQ(last.rfind("warning: ", 0), std::string::npos) << last;
            EXPECT_EQ(k.full_mean + k.kappa2_mean + k.refined_departure, 0);
            continue;
        }
        EXPECT_EQ(last, c.line);
        if (k.full_mean > 0) {
            // Not by the third of the mean error: by the departure.
            EXPECT_GT(k.full_mean, plain / 3);
            EXPECT_GT(k.refined_departure, 5 * k.full_mean);
        } else {
            ASSERT_GT(k.kappa2_mean, 0);
            EXPECT_LT(plain - k.kappa2_mean, 0.005);
            EXPECT_GT(k.refined_departure, 0.006);
            // --full refuses these points for the same departure.
            const process_result full = run_rigcal_binary({"--full", "p.dat", c.type}, dir.path());
            EXPECT_EQ(full.status, 255);
            EXPECT_NE(full.err.find("the lens needs a second radial term"), std::string::npos);
        }
    }
}

// A round trip through the library: 120 points of a known camera with a second radial term
// and 0.001 px of noise, for each camera type, both signs and a range of strengths: the plain
// mode sets kappa2_mean, and it is the mean error of the --kappa2 fit of the same points,
// which recovers the truth's kappa2.
TEST(PlainVerdict, TheKappa2MeanIsThatOfAFitWithKappa2) {
    rigcal::target object;
    object.points = 120;
    for (const char* type : {"1", "2", "3"}) {
        for (const double kappa2 : {-3e-4, 3e-4, 1e-3}) {
            SCOPED_TRACE(std::string(type) + " " + std::to_string(kappa2));
            rigcal::camera truth = rigcal::make_camera(rigcal::preset(type), 8, 0.001, 1, -30, 20,
                                                       700, 0.15, -0.25, 0.08);
            truth.kappa2 = kappa2;
            const std::vector<rigcal::point> points = rigcal::synthesize(truth, object, 0.001, 3);
            const rigcal::calibration c = rigcal::calibrate(points, rigcal::preset(type));
            EXPECT_EQ(c.full_mean, 0);
            ASSERT_GT(c.kappa2_mean, 0);
            EXPECT_LT(c.kappa2_mean, c.accuracy.distorted_plane.mean / 2);
            rigcal::calibration_options options;
            options.how = rigcal::mode::full;
            options.lens = rigcal::lens_model::radial_kappa1_kappa2;
            const rigcal::calibration fitted =
                rigcal::calibrate(points, rigcal::preset(type), options);
            EXPECT_NEAR(c.kappa2_mean, fitted.accuracy.distorted_plane.mean, 1e-6);
            EXPECT_NEAR(fitted.result.kappa2, kappa2, 0.05 * std::fabs(kappa2));
        }
    }
}

}  // namespace

namespace {

// The example's points with point n (from 1) changed by change, or every point by it (n = 0).
std::string example_with(int n, void (*change)(rigcal::point&)) {
    std::vector<rigcal::point> points =
        rigcal::read_points(std::string(RIGCAL_EXAMPLES) + "/example.dat");
    for (std::size_t i = 0; i < points.size(); ++i)
        if (n == 0 || static_cast<int>(i) + 1 == n) change(points[i]);
    return rigcal::format_points(points, -1);
}

// The last line of a report, without its blank line.
std::string last_line(const std::string& err) {
    std::string text = err;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text.substr(text.rfind('\n') + 1);
}

}  // namespace

// One mistyped point, 60 px off, is named after the plain mode's report; the example as it is,
// noise-free points and a point 2 px off (within the floor) gain no line.
TEST(PlainVerdict, AGrossPointIsNamedAfterTheReport) {
    const temp_dir dir;
    dir.write("moved.dat", example_with(50, [](rigcal::point& p) { p.column += 60; }));
    const process_result r = run_rigcal_binary({"moved.dat", "1"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(last_line(r.err),
              "warning: point 50: error 59.1 [pix], 70 times the others' rms: a gross error? "
              "(try rigcal --robust)");
    const rigcal::calibration c = rigcal::calibrate(
        rigcal::parse_points(read_file(dir.path() + "/moved.dat")), rigcal::preset("1"));
    EXPECT_EQ(c.gross_point, 50);
    EXPECT_NEAR(c.gross_point_error, 59.1, 0.05);
    EXPECT_GT(c.gross_point_ratio, rigcal::thresholds::gross_point_ratio.value);

    scene s;
    s.object.points = 60;
    const std::vector<rigcal::point> exact = scene_points(s);
    std::vector<rigcal::point> two_px = exact;
    two_px[7].column += 2;
    for (const auto& points :
         {rigcal::read_points(std::string(RIGCAL_EXAMPLES) + "/example.dat"), exact, two_px}) {
        const rigcal::calibration clean = rigcal::calibrate(points, rigcal::preset("1"));
        EXPECT_EQ(clean.gross_point, 0);
        EXPECT_EQ(clean.points_outside, 0);
    }
}

// Points seen by a 1280 x 960 camera given to the 576 x 408 preset: the plain mode warns after
// its report, the full modes refuse naming --camera (--fit-center, whose fit explains them,
// for the centre it moves outside the frame). An image of twice the camera's resolution
// (the example's pixels doubled) is warned of in the plain mode too, but --full, which fits it
// within a pixel, calibrates it; --fit-center refuses it for its centre beyond the frame.
TEST(PlainVerdict, PointsOutsideTheFrameCallTheCameraWrong) {
    const temp_dir dir;
    const process_result synth = run_process(
        RIGCAL_SYNTH_BINARY, "rigcal-synth",
        {"--camera", std::string(RIGCAL_EXAMPLES) + "/detect/cube.camera", "--points", "120",
         "--noise", "0.2", "--kappa1", "0.002", "--f", "6", "--translation", "-30,20,400"});
    ASSERT_EQ(synth.status, 0) << synth.err;
    dir.write("big.dat", synth.out);
    dir.write("doubled.dat", example_with(0, [](rigcal::point& p) {
                  p.column *= 2;
                  p.row *= 2;
              }));
    const std::string star = "576 x 408 frame of the camera \"Photometrics Star I\"";
    const std::string quickcam = "640 x 480 frame of the camera \"Logitech Quickcam Pro 4000\"";
    const std::string wrong = ": the wrong camera? (name a camera file with --camera)";
    const struct {
        const char* file;
        const char* type;
        const char* option;
        int status;
        std::string line;
    } runs[] = {
        {"big.dat", "3", nullptr, 0, "warning: 103 of 120 points lie outside the " + star + wrong},
        {"big.dat", "3", "--full", 255,
         "full calibration: error - 103 of 120 points lie outside the " + star +
             ", and its fit leaves s = 4.461265 [pix], more than the 3 pixels of a measurement" +
             wrong},
        {"big.dat", "3", "--fit-center", 255,
         "full calibration: error - 103 of 120 points lie outside the " + star +
             ", and the centre its fit gives, (641.8, 479.6), lies outside that frame" + wrong},
        {"big.dat", "3", "--robust", 255,
         "robust calibration: error - 103 of 120 points lie outside the " + star +
             ", and no camera of this model fits them" + wrong},
        {"doubled.dat", "1", nullptr, 0,
         "warning: 83 of 120 points lie outside the " + quickcam + wrong},
        {"doubled.dat", "1", "--full", 0, ""},
        {"doubled.dat", "1", "--fit-center", 255,
         "full calibration: error - 83 of 120 points lie outside the " + quickcam +
             ", and the centre its fit gives, (633.5, 489.3), lies outside that frame" + wrong},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(std::string(run.file) + " " + (run.option ? run.option : "plain"));
        std::vector<std::string> args = {run.file, run.type};
        if (run.option) args.insert(args.begin(), run.option);
        const process_result r = run_rigcal_binary(args, dir.path());
        EXPECT_EQ(r.status, run.status);
        EXPECT_EQ(r.out.empty(), run.status != 0);
        if (!run.line.empty()) {
            EXPECT_EQ(last_line(r.err), run.line);
        }
        if (run.line.empty()) {
            EXPECT_EQ(r.err.find("wrong camera"), std::string::npos);
        }
    }
    const rigcal::calibration c =
        rigcal::calibrate(rigcal::parse_points(synth.out), rigcal::preset("3"));
    EXPECT_EQ(c.points_outside, 103);
}
