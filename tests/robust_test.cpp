// SPDX-License-Identifier: MIT
// Gross errors in the points: --robust rejects them and keeps the rest, refuses beyond half, and
// its options are checked; a mirrored target is refused in every full mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "rigcal/rigcal.h"
#include "support/calibrate.h"
#include "support/fits.h"
#include "support/process.h"
#include "support/scenes.h"

namespace {

// Noise-free points with a tenth of them moved: exactly the moved points are rejected, and the
// camera is the true one, in both full modes and with kappa2.
TEST(Robust, NoiseFreePointsWithOutliersGiveBackTheTruth) {
    const rigcal::camera truth = default_truth();
    rigcal::target object;
    object.points = 200;
    for (const rigcal::mode how : {rigcal::mode::full, rigcal::mode::full_with_image_centre}) {
        for (const bool kappa2 : {false, true}) {
            std::vector<rigcal::point> points = rigcal::synthesize(truth, object, 0, 1);
            const std::vector<int> moved = move_points(points, 10);
            const rigcal::calibration c = calibrate(points, how, true, kappa2);
            ASSERT_TRUE(c.summary);
            EXPECT_TRUE(c.robust.enabled);
            ASSERT_EQ(c.inliers.size(), points.size());
            EXPECT_EQ(indices_of(c), moved);
            EXPECT_EQ(c.robust.outliers, static_cast<int>(moved.size()));
            EXPECT_GE(c.robust.rounds, 1);
            EXPECT_NEAR(c.robust.threshold, c.robust.threshold_sigma * c.robust.sigma, 1e-9);
            EXPECT_GE(c.robust.subsets, 30);
            EXPECT_NEAR(c.result.f, truth.f, 1e-7);
            EXPECT_NEAR(c.result.Tz, truth.Tz, 1e-5);
            EXPECT_NEAR(c.result.kappa1, truth.kappa1, 1e-9);
            EXPECT_NEAR(c.result.kappa2, 0, 1e-10);
            EXPECT_LT(c.accuracy.distorted_plane.max, 1e-6);
            ASSERT_TRUE(c.robust.all_points);
            EXPECT_GT(c.robust.all_points->max, 5);
        }
    }
}

// Noisy points (0.3 px) with 1 % to 10 % moved by at least 5 px: every moved point is rejected,
// and the fit on the rest is as good as the fit of the clean points.
TEST(Robust, MovedPointsAreRejectedAndTheFitIsTheCleanOne) {
    const rigcal::camera truth = default_truth();
    rigcal::target object;
    object.points = 200;
    const std::vector<rigcal::point> holdout = rigcal::synthesize_holdout(truth, object, 7, 200);
    const auto held_out_rms = [&holdout](const rigcal::camera& c) {
        double sum = 0;
        for (const rigcal::point& p : holdout) {
            const rigcal::pixel q = rigcal::project(c, p.x, p.y, p.z);
            sum +=
                (q.column - p.column) * (q.column - p.column) + (q.row - p.row) * (q.row - p.row);
        }
        return std::sqrt(sum / holdout.size());
    };
    const std::vector<rigcal::point> clean = rigcal::synthesize(truth, object, 0.3, 7);
    const double clean_rms = held_out_rms(calibrate(clean, rigcal::mode::full, false).result);
    for (const int step : {100, 33, 10}) {
        SCOPED_TRACE(step);
        std::vector<rigcal::point> points = clean;
        const std::vector<int> moved = move_points(points, step);
        const rigcal::calibration c = calibrate(points, rigcal::mode::full, true);
        const std::vector<int> rejected = indices_of(c);
        for (const int i : moved)
            EXPECT_TRUE(std::binary_search(rejected.begin(), rejected.end(), i)) << i;
        EXPECT_LE(rejected.size(), moved.size() + 2);
        EXPECT_LT(held_out_rms(c.result), 1.2 * clean_rms);
        // Without --robust, the moved points spoil the fit and the report says so, or they
        // break the closed form and the error says that gross errors are the cause.
        try {
            const rigcal::calibration plain = calibrate(points, rigcal::mode::full, false);
            EXPECT_GT(plain.diagnostics.far_points, 0);
            EXPECT_EQ(indices_of(plain).size(), 0u);
        } catch (const rigcal::error& e) {
            EXPECT_EQ(e.code(), rigcal::error_code::outliers);
            const std::string message = e.what();
            EXPECT_NE(message.find("gross errors in some of them may be the cause\n"),
                      std::string::npos);
            EXPECT_EQ(message.find("rigcal --"), std::string::npos);
        }
    }
}

// Clean points lose none (or a rare one) to the rejection, and the fit is the --full one.
TEST(Robust, CleanPointsKeepTheFullFit) {
    const rigcal::camera truth = default_truth();
    rigcal::target object;
    object.points = 200;
    const std::vector<rigcal::point> points = rigcal::synthesize(truth, object, 0.3, 11);
    const rigcal::calibration full = calibrate(points, rigcal::mode::full, false);
    const rigcal::calibration robust = calibrate(points, rigcal::mode::full, true);
    EXPECT_LE(indices_of(robust).size(), 1u);
    EXPECT_EQ(full.diagnostics.far_points, 0);
    if (indices_of(robust).empty()) {
        EXPECT_NEAR(robust.result.f, full.result.f, 1e-6 * full.result.f);
        EXPECT_NEAR(robust.accuracy.distorted_plane.sse, full.accuracy.distorted_plane.sse,
                    1e-9 * full.accuracy.distorted_plane.sse);
    }
}

// Many points, where the start, the margin near the threshold and the second start are judged
// on even samples of them: noise-free, exactly the moved points are rejected and the camera is
// the true one; with 0.6 px of noise (where some moved point lies near the threshold), every
// moved point is rejected, at most a few others, and the camera is the fit of the clean points
// to a tenth of its standard deviation.
TEST(Robust, ManyPointsAreJudgedOnSamplesAlike) {
    const rigcal::camera truth = default_truth();
    rigcal::target object;
    object.points = 20000;
    for (const rigcal::mode how : {rigcal::mode::full, rigcal::mode::full_with_image_centre}) {
        SCOPED_TRACE(static_cast<int>(how));
        std::vector<rigcal::point> points = rigcal::synthesize(truth, object, 0, 3);
        const std::vector<int> moved = move_points(points, 20);
        const rigcal::calibration c = calibrate(points, how, true);
        EXPECT_EQ(indices_of(c), moved);
        EXPECT_NEAR(c.result.f, truth.f, 1e-7);
        EXPECT_NEAR(c.result.Tz, truth.Tz, 1e-5);
        EXPECT_NEAR(c.result.kappa1, truth.kappa1, 1e-9);
    }
    const std::vector<rigcal::point> clean = rigcal::synthesize(truth, object, 0.6, 3);
    const rigcal::calibration fit = calibrate(clean, rigcal::mode::full, false);
    std::vector<rigcal::point> points = clean;
    const std::vector<int> moved = move_points(points, 20);
    const rigcal::calibration c = calibrate(points, rigcal::mode::full, true);
    const std::vector<int> rejected = indices_of(c);
    for (const int i : moved)
        EXPECT_TRUE(std::binary_search(rejected.begin(), rejected.end(), i)) << i;
    EXPECT_LE(rejected.size(), moved.size() + 3);
    ASSERT_TRUE(fit.covariance && fit.covariance->deviations);
    const rigcal::standard_deviations& sd = *fit.covariance->deviations;
    EXPECT_NEAR(c.result.f, fit.result.f, 0.1 * sd.f);
    EXPECT_NEAR(c.result.Tz, fit.result.Tz, 0.1 * sd.Tz);
    EXPECT_NEAR(c.result.kappa1, fit.result.kappa1, 0.1 * sd.kappa1);
}

// Clean 12-point files (0.3 px) where the rounds from the robust start reject 2 or 3 good
// points far beyond their threshold (their sigma from the few points left): the rounds from
// the full calibration, always compared on so few points, keep every point and win by the
// truncated cost, and the fit is the --full one.
TEST(Robust, SmallFilesCompareTheFullCalibration) {
    const rigcal::camera truth = default_truth();
    rigcal::target object;
    object.points = 12;
    for (const std::uint64_t seed : {13u, 62u, 74u}) {
        const std::vector<rigcal::point> points = rigcal::synthesize(truth, object, 0.3, seed);
        const rigcal::calibration full = calibrate(points, rigcal::mode::full, false);
        const rigcal::calibration robust = calibrate(points, rigcal::mode::full, true);
        EXPECT_TRUE(indices_of(robust).empty()) << "seed " << seed;
        EXPECT_NEAR(robust.result.f, full.result.f, 1e-6 * full.result.f) << "seed " << seed;
    }
}

// Clean points with heavy-tailed errors (Student-t of 3 and 5 degrees of freedom, 0.2 px), as
// detected corners have: the inliers' s over their median's sigma stays near 1.18 and 1.12
// however many they are, which is no sign of gross errors; on 2,000 points --robust calibrates
// them, keeps nearly all and ends near the truth.
TEST(Robust, HeavyTailedNoiseIsNotGrossError) {
    const rigcal::camera truth = default_truth();
    rigcal::target object;
    object.points = 2000;
    for (const double dof : {3.0, 5.0}) {
        SCOPED_TRACE(dof);
        std::vector<rigcal::point> points = rigcal::synthesize(truth, object, 0, 1);
        std::mt19937_64 generator(7);
        std::student_t_distribution<double> t(dof);
        for (rigcal::point& p : points) {
            p.column += 0.2 * t(generator);
            p.row += 0.2 * t(generator);
        }
        const rigcal::calibration c = calibrate(points, rigcal::mode::full, true);
        ASSERT_TRUE(c.summary);
        EXPECT_LT(indices_of(c).size(), points.size() / 20);
        EXPECT_NEAR(c.result.f, truth.f, 0.01 * truth.f);
    }
}

// Options that cannot be met together are refused before anything is computed, each with its
// reason; the defaults pass.
TEST(Options, CheckRefusesWhatCannotBeMet) {
    const auto full = [] {
        rigcal::calibration_options o;
        o.how = rigcal::mode::full;
        o.robust.enabled = true;
        return o;
    };
    const struct {
        const char* name;
        void (*edit)(rigcal::calibration_options&);
        const char* why;  // empty: accepted
    } cases[] = {
        {"the defaults", [](rigcal::calibration_options&) {}, ""},
        {"robust in the plain mode",
         [](rigcal::calibration_options& o) { o.how = rigcal::mode::plain; },
         "kappa2 and robust need a full mode"},
        {"kappa2 in the plain mode",
         [](rigcal::calibration_options& o) {
             o.how = rigcal::mode::plain;
             o.robust.enabled = false;
             o.lens = rigcal::lens_model::radial_kappa1_kappa2;
         },
         "kappa2 and robust need a full mode"},
        {"a lens that is no lens model",
         [](rigcal::calibration_options& o) { o.lens = static_cast<rigcal::lens_model>(7); },
         "no such lens model"},
        {"a negative tolerance",
         [](rigcal::calibration_options& o) { o.solver.step_tolerance = -1; },
         "the solver's tolerances must be finite and at least 0"},
        {"no evaluations", [](rigcal::calibration_options& o) { o.solver.max_evaluations = 0; },
         "the solver needs at least one evaluation"},
        {"a threshold of NaN", [](rigcal::calibration_options& o) { o.robust.threshold = NAN; },
         "the robust threshold must be a number of sigma, or 0"},
        {"subsets of six", [](rigcal::calibration_options& o) { o.robust.subset_size = 6; },
         "a robust subset needs at least 7 points"},
        {"more subsets at least than at most",
         [](rigcal::calibration_options& o) { o.robust.min_subsets = 6000; },
         "the robust fit needs 1 <= min_subsets <= max_subsets"},
        {"a confidence of 1", [](rigcal::calibration_options& o) { o.robust.confidence = 1; },
         "the robust confidence must lie between 0 and 1"},
        {"no rounds", [](rigcal::calibration_options& o) { o.robust.max_rounds = 0; },
         "the robust fit needs at least one round"},
        {"robust limits without robust",
         [](rigcal::calibration_options& o) {
             o.robust.enabled = false;
             o.robust.subset_size = 0;
         },
         ""},
    };
    const std::vector<rigcal::point> points = rigcal::read_points(kExamples + "/example.dat");
    for (const auto& c : cases) {
        rigcal::calibration_options options = full();
        c.edit(options);
        std::string message;
        try {
            options.check();
            rigcal::calibrate(points, rigcal::preset("1"), options);
        } catch (const rigcal::error& e) {
            EXPECT_EQ(e.code(), rigcal::error_code::invalid_input) << c.name;
            message = e.what();
        }
        EXPECT_EQ(message, *c.why ? std::string("calibration_options: ") + c.why : "") << c.name;
    }
}

// The verdict: up to half of the points moved, the camera is the true one; beyond half, a
// refusal that names the count of inliers, never a camera.
TEST(Robust, BeyondHalfTheVerdictRefuses) {
    const rigcal::camera truth = default_truth();
    rigcal::target object;
    object.points = 200;
    const std::vector<rigcal::point> holdout = rigcal::synthesize_holdout(truth, object, 5, 100);
    for (const int tenths : {3, 5, 6, 7, 9}) {
        SCOPED_TRACE(tenths);
        std::vector<rigcal::point> points = rigcal::synthesize(truth, object, 0.3, 5);
        move_share(points, tenths);
        try {
            const rigcal::calibration c = calibrate(points, rigcal::mode::full, true);
            EXPECT_LE(tenths, 5);
            EXPECT_EQ(indices_of(c).size(), 20u * tenths);
            double sum = 0;
            for (const rigcal::point& p : holdout) {
                const rigcal::pixel q = rigcal::project(c.result, p.x, p.y, p.z);
                sum += std::pow(q.column - p.column, 2) + std::pow(q.row - p.row, 2);
            }
            EXPECT_LT(std::sqrt(sum / holdout.size()), 0.3);
        } catch (const rigcal::error& e) {
            EXPECT_GT(tenths, 5);
            EXPECT_EQ(std::string(e.what()).rfind("robust calibration: error - no consensus: ", 0),
                      0u)
                << e.what();
            EXPECT_NE(std::string(e.what()).find(" of 200 points"), std::string::npos);
        }
    }
}

// Copies of one point do not shrink sigma: 190 copies of a point and 10 other points of the
// same clean view keep all of them; and 20 clean points lose none.
TEST(Robust, CopiesAndSmallFilesKeepTheirPoints) {
    const rigcal::camera truth = default_truth();
    rigcal::target object;
    object.points = 20;
    std::vector<rigcal::point> points = rigcal::synthesize(truth, object, 0.3, 3);
    EXPECT_TRUE(indices_of(calibrate(points, rigcal::mode::full, true)).empty());
    std::vector<rigcal::point> copies;
    for (std::size_t i = 0; i < points.size(); i += 2)
        copies.push_back(points[i]);
    copies.insert(copies.end(), 190, points[1]);
    points = copies;
    const rigcal::calibration c = calibrate(points, rigcal::mode::full, true);
    EXPECT_TRUE(indices_of(c).empty());
}

// A clean view of 28 points with 0.79 px of noise (a random scene of scripts/measure-trust, in
// metres): the rounds from the robust start end in a minimum that rejects one point just
// beyond their threshold, and those from the full calibration, tried because of it, keep every
// point.
TEST(Robust, ARejectionNearTheThresholdTriesTheFullCalibrationToo) {
    const temp_dir dir;
    const process_result synth = run_process(
        RIGCAL_SYNTH_BINARY, "rigcal-synth",
        with(near_threshold_view(), {"--decimals", "-1", "--truth", "/dev/null"}), dir.path());
    ASSERT_EQ(synth.status, 0) << synth.err;
    dir.write("clean.dat", synth.out);
    const process_result r = run_rigcal_binary({"--robust", "clean.dat", "3"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("outliers: 0 of 28 points rejected"), std::string::npos) << r.err;
}

// A mirrored target (z written negated), and the example with its rows counted upwards: every
// full mode refuses it, naming the mirror, with no hint of gross errors.
TEST(Mirror, EveryFullModeNamesIt) {
    rigcal::target object;
    object.points = 200;
    object.left_handed = true;
    std::vector<rigcal::point> mirrored = rigcal::synthesize(default_truth(), object, 0.3, 2);
    std::vector<rigcal::point> upwards = rigcal::read_points(kExamples + "/example.dat");
    for (rigcal::point& p : upwards)
        p.row = 480 - p.row;
    for (const std::vector<rigcal::point>* points : {&mirrored, &upwards}) {
        for (const rigcal::mode how : {rigcal::mode::full, rigcal::mode::full_with_image_centre}) {
            for (const bool robust : {false, true}) {
                for (const bool kappa2 : {false, true}) {
                    SCOPED_TRACE(std::to_string(points == &upwards) + std::to_string(robust) +
                                 std::to_string(kappa2) + std::to_string(static_cast<int>(how)));
                    try {
                        calibrate(*points, how, robust, kappa2);
                        ADD_FAILURE() << "calibrated";
                    } catch (const rigcal::error& e) {
                        EXPECT_EQ(e.code(), rigcal::error_code::handedness);
                        const std::string message = e.what();
                        EXPECT_NE(message.find("left-handed (mirrored)"), std::string::npos)
                            << message;
                        EXPECT_EQ(e.advice(), rigcal::remedy::mirror_axis);
                        EXPECT_EQ(message.find("robust start"), std::string::npos);
                    }
                }
            }
        }
    }
}

// The solver's options reach the fit: a limit of evaluations ends it there, with its
// termination, and the report says that it did not converge.
TEST(Options, TheSolversLimitEndsTheFit) {
    rigcal::calibration_options options;
    options.how = rigcal::mode::full;
    options.solver.max_evaluations = 2;
    const rigcal::calibration c = rigcal::calibrate(rigcal::read_points(kExamples + "/example.dat"),
                                                    rigcal::preset("1"), options);
    ASSERT_TRUE(c.summary);
    EXPECT_EQ(c.summary->stop, rigcal::termination::max_evaluations);
    EXPECT_FALSE(c.summary->converged());
    EXPECT_LE(c.summary->evaluations, 3);
    const memory_stream report;
    rigcal::write_report_results(report.get(), c);
    EXPECT_NE(report.str().find("warning: the full optimization stopped after"), std::string::npos);
    options.solver = {};
    const rigcal::calibration free = rigcal::calibrate(
        rigcal::read_points(kExamples + "/example.dat"), rigcal::preset("1"), options);
    EXPECT_TRUE(free.summary->converged());
    EXPECT_NE(free.summary->stop, rigcal::termination::no_fit);
}

// One typo in the example's file (point 50's column 3200) ends --full with the handedness
// message and the suggestion, which names the point; --robust rejects point 50 alone, names it in
// the report, the CSV and the picture, and calibrates the rest as the clean file does.
TEST(Robust, OneTypoInTheExampleEndToEnd) {
    const temp_dir dir;
    std::string text = read_file(kExamples + "/example.dat");
    std::vector<std::string> lines = lines_of(text);
    ASSERT_GE(lines.size(), 50u);
    std::istringstream fields(lines[49]);
    std::string x, y, z, column, row;
    fields >> x >> y >> z >> column >> row;
    lines[49] = x + " " + y + " " + z + " 3200 " + row;
    std::string typo;
    for (const std::string& line : lines)
        typo += line + "\n";
    dir.write("typo.dat", typo);

    const process_result full = run_rigcal_binary({"--full", "typo.dat", "1"}, dir.path());
    EXPECT_EQ(full.status, 255);
    EXPECT_EQ(full.out, "");
    const std::string suggestion =
        "ncc calibrate: error - the calibrated camera has f <= 0 or points behind it (a possible "
        "handedness problem with the data)\n"
        "a robust start calibrates these points without point 50 (its error 2946.9 [pix]): gross "
        "errors in some of them may be the cause (try rigcal --robust)\n";
    ASSERT_GE(full.err.size(), suggestion.size());
    EXPECT_EQ(full.err.substr(full.err.size() - suggestion.size()), suggestion);

    const process_result robust = run_rigcal_binary(
        {"--robust", "--residuals", "r.csv", "--plot", "p.svg", "typo.dat", "1"}, dir.path());
    ASSERT_EQ(robust.status, 0) << robust.err;
    // 119 inliers: the level 0.05 / 119 of the F distribution of 2 and 2 x 119 - 9 degrees of
    // freedom.
    EXPECT_NE(robust.err.find("       outliers: 1 of 120 points rejected, their error above "
                              "4.01 sigma = "),
              std::string::npos);
    EXPECT_NE(robust.err.find("         point 50:  error = "), std::string::npos);
    EXPECT_NE(robust.err.find("       all 120 points:  mean = "), std::string::npos);
    const std::vector<std::string> csv = lines_of(read_file(dir.path() + "/r.csv"));
    ASSERT_EQ(csv.size(), 121u);
    // The outlier column follows error; radial and tangential come after it.
    EXPECT_EQ(csv[0].substr(csv[0].size() - 32), ",error,outlier,radial,tangential");
    for (std::size_t i = 1; i < csv.size(); ++i) {
        std::string cells = csv[i];
        cells.erase(cells.rfind(','));
        cells.erase(cells.rfind(','));
        EXPECT_EQ(cells.back(), i == 50 ? '1' : '0') << i;
    }
    const std::string svg = read_file(dir.path() + "/p.svg");
    // Ringed in the frame panel and in both lower panels, and nothing else.
    for (const char* ring : {"o50", "or50", "ot50"})
        EXPECT_NE(svg.find("<circle id=\"" + std::string(ring) + "\" class=\"outlier\""),
                  std::string::npos)
            << ring;
    std::size_t rings = 0;
    for (std::size_t at = svg.find("class=\"outlier\""); at != std::string::npos;
         at = svg.find("class=\"outlier\"", at + 1))
        ++rings;
    EXPECT_EQ(rings, 3u);

    // The other 119 points, calibrated alone with --full, give the same camera.
    std::string rest;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (i != 49) rest += lines[i] + "\n";
    dir.write("rest.dat", rest);
    const process_result alone = run_rigcal_binary({"--full", "rest.dat", "1"}, dir.path());
    ASSERT_EQ(alone.status, 0);
    const std::vector<std::string> a = lines_of(alone.out), b = lines_of(robust.out);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR(std::stod(b[i]), std::stod(a[i]),
                    1e-8 * std::max(1.0, std::fabs(std::stod(a[i]))))
            << "line " << i + 1;
}

// --full on a file with moved points names --robust in one line after the statistics.
TEST(Robust, FullAloneNamesRobust) {
    const temp_dir dir;
    const process_result synth = run_process(
        RIGCAL_SYNTH_BINARY, "rigcal-synth",
        {"--points", "200", "--noise", "0.3", "--outliers", "0.03,20,50", "--truth", "truth.dump"},
        dir.path());
    ASSERT_EQ(synth.status, 0);
    dir.write("o.dat", synth.out);
    const process_result full = run_rigcal_binary({"--full", "o.dat", "1"}, dir.path());
    ASSERT_EQ(full.status, 0);
    const std::size_t at = full.err.find(" an error above 5 sigma = ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(full.err.find(": gross errors, which --robust would reject\n\n", at),
              std::string::npos);
    const process_result robust = run_rigcal_binary({"--robust", "o.dat", "1"}, dir.path());
    ASSERT_EQ(robust.status, 0);
    EXPECT_NE(robust.err.find("       outliers: 6 of 200 points rejected"), std::string::npos);
    EXPECT_EQ(robust.err.find("--robust would reject"), std::string::npos);
}

// Misfit is not gross error, end to end. A camera whose centre lies 35 px right and 30 px down
// of the one it is calibrated with, behind a strong pincushion: the fixed centre's misfit
// leaves its largest errors in the corners, and --robust rejects 31 points there, 30 of which
// have a rejected nearest neighbour. The report says so in one line, naming --fit-center,
// before the outliers; the JSON gives the count. Points moved at random (20 % of them by 5 to
// 50 px) are gross errors: no such line, and the JSON's count is not clustered.
TEST(Robust, ClusteredRejectionsAreCalledMisfit) {
    const temp_dir dir;
    const std::string off = dir.write("off.camera",
                                      "name = off\nsensor_cols = 640\nframe_cols = 640\n"
                                      "sensor_dx = 0.01\nsensor_dy = 0.01\nCx = 355\nCy = 270\n");
    struct file {
        const char* name;
        std::vector<std::string> synth;
        std::string line;  // the report's line, empty for none
    };
    const std::vector<file> files = {
        {"misfit",
         {"--camera", off, "--points", "491", "--noise", "0.1", "--kappa1", "-0.02", "--f", "5",
          "--translation", "-30,20,500", "--seed", "3"},
         "       the rejected points cluster in the frame: 30 of the 31 have a rejected nearest "
         "neighbour, where 1.9 +- 1.7 would of points rejected at random: the misfit of the "
         "model rather than gross errors (try --fit-center)\n\n"},
        {"gross errors",
         {"--points", "200", "--noise", "0.3", "--outliers", "0.2,5,50", "--seed", "5"},
         ""},
    };
    for (const file& f : files) {
        SCOPED_TRACE(f.name);
        std::vector<std::string> args = f.synth;
        args.insert(args.end(), {"--truth", "/dev/null"});
        const process_result made =
            run_process(RIGCAL_SYNTH_BINARY, "rigcal-synth", args, dir.path());
        ASSERT_EQ(made.status, 0) << made.err;
        dir.write("points.dat", made.out);
        const process_result r =
            run_rigcal_binary({"--robust", "--json", "fit.json", "points.dat", "1"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string json = read_file(dir.path() + "/fit.json");
        const std::size_t at = r.err.find("       the rejected points cluster");
        if (f.line.empty()) {
            EXPECT_EQ(at, std::string::npos) << r.err;
            EXPECT_NE(json.find("\"rejected_cluster\": {\n      \"clustered\": false,"),
                      std::string::npos);
            continue;
        }
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(at, f.line.size()), f.line);
        EXPECT_EQ(r.err.find("       all ", at), at + f.line.size());
        EXPECT_NE(json.find("\"rejected_cluster\": {\n      \"clustered\": true,\n      "
                            "\"linked\": 30,"),
                  std::string::npos)
            << json;
        EXPECT_NE(json.find("\"try\": \"--fit-center\""), std::string::npos);
    }
}

// The JSON lists the rejected points by their numbers, and says whether the centre is
// determined.
TEST(Robust, TheJsonListsTheOutliers) {
    std::vector<rigcal::point> points = rigcal::read_points(kExamples + "/example.dat");
    points[49].column = 3200;
    rigcal::calibration_options options;
    options.how = rigcal::mode::full;
    options.robust.enabled = true;
    const std::string json =
        rigcal::to_json(rigcal::calibrate(points, rigcal::preset("1"), options), "typo.dat");
    const std::size_t at = json.find("\"outliers\": [");
    ASSERT_NE(at, std::string::npos);
    const std::size_t close = json.find(']', at);
    std::string list = json.substr(at + 13, close - at - 13);
    list.erase(std::remove_if(list.begin(), list.end(), [](char ch) { return std::isspace(ch); }),
               list.end());
    EXPECT_EQ(list, "50");
    EXPECT_NE(json.find("\"centre_undetermined\": false"), std::string::npos);
    const std::string full =
        rigcal::to_json(rigcal::calibrate(rigcal::read_points(kExamples + "/example.dat"),
                                          rigcal::preset("1"), rigcal::mode::full),
                        "example.dat");
    EXPECT_NE(full.find("\"outliers\": null"), std::string::npos);
}

}  // namespace
