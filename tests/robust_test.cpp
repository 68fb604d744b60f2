// SPDX-License-Identifier: MIT
// What real data holds: gross outliers (--robust), a second radial term (--kappa2), a weakly
// determined Ty in the plain mode. Round trips through the library from known cameras, and the
// program end to end.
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
#include "support/calibrate.h"
#include "support/process.h"
#include "support/scenes.h"

namespace {

const std::string kExamples = RIGCAL_EXAMPLES;

rigcal::camera default_truth(double kappa1 = 0.001, double kappa2 = 0) {
    rigcal::camera c = rigcal::make_camera(rigcal::preset("1"), 8, kappa1, 1, -30, 20, 700,
                                           8.6 * M_PI / 180, -14.3 * M_PI / 180, 4.6 * M_PI / 180);
    c.kappa2 = kappa2;
    return c;
}

// Moves every step-th point, starting at the first, by 5 to 50 pixels in varying directions;
// returns their indices.
std::vector<int> move_points(std::vector<rigcal::point>& points, int step) {
    std::vector<int> moved;
    for (int i = 0, k = 0; i < static_cast<int>(points.size()); i += step, ++k) {
        const double length = 5 + (45.0 * ((k * 7) % 10)) / 9;
        const double angle = 2.399963 * k;
        points[i].column += length * std::cos(angle);
        points[i].row += length * std::sin(angle);
        moved.push_back(i);
    }
    return moved;
}

// The last line of a report that is not empty ("" when there is none).
std::string last_line_of(const std::string& report) {
    std::vector<std::string> lines = lines_of(report);
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines.empty() ? std::string() : lines.back();
}

// The points that the calibration rejected, from 0.
std::vector<int> indices_of(const rigcal::calibration& c) {
    std::vector<int> indices;
    for (std::size_t i = 0; i < c.inliers.size(); ++i)
        if (!c.inliers[i]) indices.push_back(static_cast<int>(i));
    return indices;
}

rigcal::calibration calibrate(const std::vector<rigcal::point>& points, rigcal::mode how,
                              bool robust, bool kappa2 = false) {
    rigcal::calibration_options options;
    options.how = how;
    options.robust.enabled = robust;
    options.kappa2 = kappa2;
    return rigcal::calibrate(points, rigcal::preset("1"), options);
}

// --- Outliers ----------------------------------------------------------------------------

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
             o.kappa2 = true;
         },
         "kappa2 and robust need a full mode"},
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

// Moves the points i with i % 10 < tenths (that share of them) by 5 to 50 pixels.
void move_share(std::vector<rigcal::point>& points, int tenths) {
    for (int i = 0, k = 0; i < static_cast<int>(points.size()); ++i) {
        if (i % 10 >= tenths) continue;
        const double length = 5 + 45.0 * (((k * 7) % 13) / 12.0);
        const double angle = 2.399963 * k++;
        points[i].column += length * std::cos(angle);
        points[i].row += length * std::sin(angle);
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
        {"--camera",      "3",
         "--f",           "25.418221136140474",
         "--kappa1",      "0.0002999328900076061",
         "--kappa2",      "-3.267917981768187e-07",
         "--angles",      "12.402041054649985,9.068029199252159,0.28346157935717997",
         "--translation", "-0.05885359574412301,-0.058915254430434855,2.8026095470111283",
         "--target",      "box",
         "--points",      "28",
         "--size",        "0.2785906020222836",
         "--depth",       "0.183076469261577",
         "--noise",       "0.7916097196998284",
         "--seed",        "407",
         "--decimals",    "-1",
         "--truth",       "/dev/null"},
        dir.path());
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
                        EXPECT_NE(message.find("negate one axis"), std::string::npos);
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

// A lens with a strong second radial term (0.1 px of noise): every full mode without kappa2
// refuses it, naming the term and both errors, and rigcal adds the advice; --kappa2
// calibrates it.
TEST(Kappa2, AMissingSecondTermIsRefusedEndToEnd) {
    const temp_dir dir;
    const process_result synth =
        run_process(RIGCAL_SYNTH_BINARY, "rigcal-synth",
                    {"--f", "12", "--kappa2", "3e-4", "--noise", "0.1", "--points", "200", "--size",
                     "150", "--translation", "0,0,500", "--seed", "2"},
                    dir.path());
    ASSERT_EQ(synth.status, 0);
    dir.write("k.dat", synth.out);
    const struct {
        const char* option;
        const char* stage;
    } cases[] = {{"--full",
                  "full calibration: error - the lens needs a second radial term: without it "
                  "the camera departs by "},
                 {"--fit-center",
                  "full calibration: error - the lens needs a second radial term: without it "
                  "the camera departs by "},
                 {"--robust",
                  "robust calibration: error - the lens needs a second radial term: without "
                  "it the camera departs by "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const process_result r = run_rigcal_binary({c.option, "k.dat", "1"}, dir.path());
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        const std::string last = last_line_of(r.err);
        ASSERT_FALSE(last.empty());
        EXPECT_EQ(last.rfind(c.stage, 0), 0u) << last;
        const std::string advice = " [pix] with it fitted (try rigcal --kappa2)";
        ASSERT_GE(last.size(), advice.size());
        EXPECT_EQ(last.substr(last.size() - advice.size()), advice) << last;
    }
    const process_result fitted = run_rigcal_binary({"--kappa2", "k.dat", "1"}, dir.path());
    EXPECT_EQ(fitted.status, 0) << fitted.err;
}

// A noise-free view of 43 points through a lens with a second radial term that the fits of
// kappa1 alone follow to a mean error of 0.002 px: their cameras were printed with status 0,
// yet wrong by 0.0103 px (--full) to 0.0172 px (--robust) at points of the target they never
// saw, beyond the points seen. Every full mode without kappa2 refuses it now, naming how far
// its camera departs over the target from the one fitted with kappa2; --kappa2 calibrates it.
TEST(Kappa2, ASmallMisfitThatIsWrongAwayFromThePointsIsRefusedEndToEnd) {
    const temp_dir dir;
    std::vector<std::string> args = second_term_view();
    args.insert(args.end(), {"--kappa2", kSecondTermKappa2, "--decimals", "-1"});
    const process_result synth = run_process(RIGCAL_SYNTH_BINARY, "rigcal-synth", args, dir.path());
    ASSERT_EQ(synth.status, 0) << synth.err;
    dir.write("k.dat", synth.out);
    const struct {
        const char* option;
        const char* last;
    } cases[] = {
        {"--full",
         "full calibration: error - the lens needs a second radial term: without it the camera "
         "departs by 0.006368 [pix] over the target from the one fitted with it; mean error "
         "0.002025 [pix] without kappa2, 0.000000 [pix] with it fitted (try rigcal --kappa2)"},
        {"--fit-center",
         "full calibration: error - the lens needs a second radial term: without it the camera "
         "departs by 0.006783 [pix] over the target from the one fitted with it; mean error "
         "0.001946 [pix] without kappa2, 0.000000 [pix] with it fitted (try rigcal --kappa2)"},
        {"--robust",
         "robust calibration: error - the lens needs a second radial term: without it the "
         "camera departs by 0.006368 [pix] over the target from the one fitted with it; rms "
         "error over every point 0.002383 [pix] without kappa2, 0.000000 [pix] with it fitted "
         "(try rigcal --kappa2)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const process_result r = run_rigcal_binary({c.option, "k.dat", "2"}, dir.path());
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(last_line_of(r.err), c.last);
    }
    const process_result fitted = run_rigcal_binary({"--kappa2", "k.dat", "2"}, dir.path());
    EXPECT_EQ(fitted.status, 0) << fitted.err;
}

// A noise-free grid of 23 points through a lens with a second radial term: the robust rounds
// took the lens's misfit at the edge for gross errors and rejected 5 points, and the camera of
// the other 18 departs by 0.0077 px over the target, so --robust refused the file, where
// --full calibrates it within 0.01 px. The fit with kappa2 explains the 5 points: they are
// taken back, named as the misfit in one line, and the camera is --full's.
TEST(Kappa2, RejectedPointsThatTheLensExplainsAreTakenBackEndToEnd) {
    const temp_dir dir;
    const process_result synth =
        run_process(RIGCAL_SYNTH_BINARY, "rigcal-synth",
                    {"--camera",      "2",
                     "--f",           "7.044135087152697",
                     "--kappa1",      "-0.0016586838961080753",
                     "--kappa2",      "4.6153072711873445e-05",
                     "--angles",      "22.846983553407178,-4.211477804836484,-6.444513941572929",
                     "--translation", "13.804456356807181,98.8535847600491,2189.2071364653184",
                     "--target",      "grid",
                     "--points",      "23",
                     "--size",        "266.03120602067486",
                     "--depth",       "205.37923441484722",
                     "--seed",        "15311",
                     "--decimals",    "-1"},
                    dir.path());
    ASSERT_EQ(synth.status, 0) << synth.err;
    dir.write("k.dat", synth.out);
    const process_result robust = run_rigcal_binary({"--robust", "k.dat", "2"}, dir.path());
    ASSERT_EQ(robust.status, 0) << robust.err;
    EXPECT_NE(robust.err.find("\n       5 points beyond the threshold taken back: a fit with "
                              "kappa2 too explains them, the misfit of the lens rather than "
                              "gross errors (try --kappa2)\n\n"),
              std::string::npos)
        << robust.err;
    EXPECT_NE(robust.err.find("\n       outliers: 0 of 23 points rejected, their error under "
                              "the fit with kappa2 above "),
              std::string::npos)
        << robust.err;
    const process_result full = run_rigcal_binary({"--full", "k.dat", "2"}, dir.path());
    ASSERT_EQ(full.status, 0) << full.err;
    const rigcal::camera a = rigcal::parse_dump(robust.out, "robust");
    const rigcal::camera b = rigcal::parse_dump(full.out, "full");
    EXPECT_NEAR(a.f, b.f, 1e-8 * b.f);
    EXPECT_NEAR(a.kappa1, b.kappa1, 1e-8 * std::abs(b.kappa1));
    EXPECT_NEAR(a.Tz, b.Tz, 1e-8 * b.Tz);
    EXPECT_NEAR(a.Rx, b.Rx, 1e-9);
}

// Gross errors in a tenth of the points of a lens with a weak second radial term: --robust's
// fit of kappa2 keeps them out (it starts from the inliers and takes back only the points it
// explains), so the misfit it measures is the lens's, 0.06 px held-out against 0.1 px of
// noise, and the camera is printed; a fit of kappa2 to every point, gross errors and all, had
// "halved" the error and refused it. The report still names --kappa2.
TEST(Kappa2, GrossErrorsDoNotMakeAWeakSecondTermARefusalEndToEnd) {
    const temp_dir dir;
    const process_result synth =
        run_process(RIGCAL_SYNTH_BINARY, "rigcal-synth",
                    {"--f", "12", "--size", "150", "--translation", "0,0,500", "--points", "200",
                     "--noise", "0.1", "--kappa2", "5e-6", "--outliers", "0.1,5,50", "--seed", "1"},
                    dir.path());
    ASSERT_EQ(synth.status, 0) << synth.err;
    dir.write("g.dat", synth.out);
    const process_result r = run_rigcal_binary({"--robust", "g.dat", "1"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("       outliers: 21 of 200 points rejected"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(": try --kappa2\n"), std::string::npos) << r.err;
}

// Noise-free points written to 17 digits fit to some 1e-13 px: a gain of kappa2 or of the
// centre, or an error of five such sigmas, is rounding there, and the report names no misfit
// and no gross error.
TEST(Misfit, NoiseFreePointsNameNeitherMisfitNorGrossErrors) {
    const temp_dir dir;
    for (const char* type : {"1", "2", "3"}) {
        const process_result synth =
            run_process(RIGCAL_SYNTH_BINARY, "rigcal-synth",
                        {"--camera", type, "--points", "200", "--decimals", "-1"}, dir.path());
        ASSERT_EQ(synth.status, 0) << synth.err;
        dir.write("clean.dat", synth.out);
        for (const char* option : {"--full", "--robust", "--kappa2"}) {
            SCOPED_TRACE(testing::Message() << type << " " << option);
            const process_result r = run_rigcal_binary({option, "clean.dat", type}, dir.path());
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err.find(": try --"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("gross errors"), std::string::npos) << r.err;
        }
    }
}

// 20 points with 0.83 px of noise and a lens of kappa1 alone: a kappa2 fit folds the lens
// at Rd = 1.52 mm, 1.4 times the 1.09 mm of the points seen, and --kappa2 refuses it; --full
// calibrates the points.
TEST(Kappa2, ALensFoldedInsideTheFrameIsRefusedEndToEnd) {
    const temp_dir dir;
    const process_result synth =
        run_process(RIGCAL_SYNTH_BINARY, "rigcal-synth",
                    {"--f",           "5.451594803061125",
                     "--kappa1",      "0.0006786883100518963",
                     "--angles",      "6.712138107822252,-17.184194864232854,-20.00715385337028",
                     "--translation", "0.0731521472409803,0.052905979470800175,0.9633313610628473",
                     "--points",      "20",
                     "--size",        "0.12481405727257965",
                     "--depth",       "0.06530396873533288",
                     "--noise",       "0.8341116119609389",
                     "--seed",        "10006",
                     "--decimals",    "-1",
                     "--planes",      "4"},
                    dir.path());
    ASSERT_EQ(synth.status, 0);
    dir.write("few.dat", synth.out);
    for (const char* option : {"--kappa2", "--robust"}) {
        std::vector<std::string> args = {"--kappa2", "few.dat", "1"};
        if (option != std::string("--kappa2")) args.insert(args.begin(), option);
        const process_result r = run_rigcal_binary(args, dir.path());
        EXPECT_EQ(r.status, 255) << option;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(" calibration: error - the fitted lens folds back at Rd = 1.5"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("these points do not determine kappa1 and kappa2\n"),
                  std::string::npos);
    }
    EXPECT_EQ(run_rigcal_binary({"--full", "few.dat", "1"}, dir.path()).status, 0);
}

// One typo in the example's file (point 50's column 3200) ends --full with the handedness
// message and the suggestion; --robust rejects point 50 alone, names it in the report, the
// CSV and the picture, and calibrates the rest as the clean file does.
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
        "a robust start calibrates these points: gross errors in some of them may be the cause "
        "(try rigcal --robust)\n";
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

// --- kappa2 ------------------------------------------------------------------------------

// A synthetic second radial term is recovered, the dump carries it on line 18, and the dump
// read back projects as the calibration does.
TEST(Kappa2, ASyntheticSecondTermIsRecoveredAndReadBack) {
    // A camera of large sensor, where kappa2 Rd^4 is many pixels at the corners.
    const rigcal::camera_model wide = rigcal::preset("x");
    rigcal::camera truth = rigcal::make_camera(wide, 12, -0.002, 1, -30, 20, 600, 0.1, -0.2, 0.05);
    truth.kappa2 = 2e-5;
    rigcal::target object;
    object.points = 150;
    object.size = 150;
    const std::vector<rigcal::point> points = rigcal::synthesize(truth, object, 0, 3);
    rigcal::calibration_options options;
    options.how = rigcal::mode::full;
    options.kappa2 = true;
    const rigcal::calibration c = rigcal::calibrate(points, wide, options);
    ASSERT_TRUE(c.summary);
    EXPECT_TRUE(c.kappa2);
    EXPECT_EQ(c.summary->parameters, 10);
    EXPECT_NEAR(c.result.kappa2, truth.kappa2, 1e-12);
    EXPECT_NEAR(c.result.kappa1, truth.kappa1, 1e-10);
    EXPECT_NEAR(c.result.f, truth.f, 1e-8);
    // Without kappa2 every full mode refuses the lens, naming the second radial term.
    for (const rigcal::mode how : {rigcal::mode::full, rigcal::mode::full_with_image_centre}) {
        for (const bool robust : {false, true}) {
            rigcal::calibration_options without;
            without.how = how;
            without.robust.enabled = robust;
            try {
                rigcal::calibrate(points, wide, without);
                ADD_FAILURE() << "calibrated without kappa2";
            } catch (const rigcal::error& e) {
                EXPECT_EQ(e.code(), rigcal::error_code::needs_kappa2);
                EXPECT_NE(std::string(e.what()).find("the lens needs a second radial term"),
                          std::string::npos)
                    << e.what();
            }
        }
    }

    const memory_stream dump;
    rigcal::write_dump(dump.get(), c.result);
    const std::vector<std::string> lines = lines_of(dump.str());
    ASSERT_EQ(lines.size(), 19u);
    EXPECT_NEAR(std::stod(lines[17]), truth.kappa2, 1e-12);
    const rigcal::camera back = rigcal::parse_dump(dump.str(), "dump");
    EXPECT_EQ(back.kappa2, std::stod(lines[17]));
    for (const rigcal::point& p : points) {
        const rigcal::pixel a = rigcal::project(back, p.x, p.y, p.z);
        EXPECT_NEAR(a.column, p.column, 1e-5);
        EXPECT_NEAR(a.row, p.row, 1e-5);
        // The line of sight of the pixel passes through the point.
        const rigcal::ray r = rigcal::line_of_sight(back, p.column, p.row);
        const double d[3] = {p.x - r.centre[0], p.y - r.centre[1], p.z - r.centre[2]};
        const std::array<double, 3>& u = r.direction;
        const double cross[3] = {d[1] * u[2] - d[2] * u[1], d[2] * u[0] - d[0] * u[2],
                                 d[0] * u[1] - d[1] * u[0]};
        EXPECT_LT(std::hypot(cross[0], cross[1], cross[2]), 1e-6);
    }
}

// The bundled example of a lens with a second radial term (kappa2 = -3.09e-5 /mm^4, the value
// of a real two-plane target of 491 points seen by a 768 x 576 camera): --kappa2 finds it
// within three of its standard deviations, several from zero, and fits better than --full.
TEST(Kappa2, TheBundledExampleWithASecondTerm) {
    const std::string dir = kExamples + "/cameras";
    const process_result k2 =
        run_rigcal_binary({"--kappa2", "--camera", "768x576.camera", "768x576_kappa2.dat"}, dir);
    ASSERT_EQ(k2.status, 0) << k2.err;
    const std::vector<std::string> truth = lines_of(read_file(dir + "/768x576_kappa2.truth"));
    const double kappa2 = std::stod(lines_of(k2.out)[17]);
    const double sd = std::stod(k2.err.substr(k2.err.rfind("kappa2 = ") + 9));
    EXPECT_NEAR(kappa2, std::stod(truth[17]), 3 * sd);
    EXPECT_GT(std::fabs(kappa2), 4 * sd);
    const process_result full =
        run_rigcal_binary({"--full", "--camera", "768x576.camera", "768x576_kappa2.dat"}, dir);
    ASSERT_EQ(full.status, 0);
    const auto s_of = [](const std::string& err) {
        return std::stod(err.substr(err.find("parameters, s = ") + 16));
    };
    EXPECT_LT(s_of(k2.err), s_of(full.err));
}

// kappa2 in the JSON, read back from it, and in the conversion for the vision library: its
// fitted distortion follows the model with kappa2 as closely as without.
TEST(Kappa2, TheJsonAndTheConversionCarryIt) {
    const std::vector<rigcal::point> points =
        rigcal::read_points(kExamples + "/cameras/768x576_kappa2.dat");
    const rigcal::camera_model model =
        rigcal::read_camera_file(kExamples + "/cameras/768x576.camera");
    rigcal::calibration_options options;
    options.how = rigcal::mode::full;
    options.kappa2 = true;
    const rigcal::calibration c = rigcal::calibrate(points, model, options);
    ASSERT_NE(c.result.kappa2, 0);
    const std::string json = rigcal::to_json(c, "768x576_kappa2.dat");
    const rigcal::camera back = rigcal::parse_calibration(json, "c.json");
    EXPECT_EQ(back.kappa2, c.result.kappa2);
    EXPECT_NE(json.find("\"kappa2\": true"), std::string::npos);
    const rigcal::opencv_model m = rigcal::to_opencv(c);
    EXPECT_LT(m.max_error, 0.01);
    // Without kappa2 in the conversion the fit would follow another lens.
    rigcal::camera without = c.result;
    without.kappa2 = 0;
    const rigcal::opencv_model w = rigcal::to_opencv(without, c.frame_rows);
    double largest = 0;
    for (std::size_t k = 0; k < std::min(m.distortion.size(), w.distortion.size()); ++k)
        largest = std::max(largest, std::fabs(m.distortion[k] - w.distortion[k]));
    EXPECT_TRUE(m.distortion_model != w.distortion_model || largest > 1e-3)
        << m.distortion_model << " " << largest;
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

// The report's kappa2 lines, and line 18 of the dump, end to end; the plain mode is refused.
TEST(Kappa2, TheReportAndTheDumpEndToEnd) {
    const process_result r = run_rigcal_binary({"--kappa2", "example.dat", "1"}, kExamples);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t k1 = r.err.find("       kappa1 = ");
    const std::size_t k2 = r.err.find("       kappa2 = ");
    ASSERT_NE(k2, std::string::npos);
    EXPECT_LT(k1, k2);
    EXPECT_NE(r.err.find("  [1/mm^4]\n\n", k2), std::string::npos);
    EXPECT_NE(r.err.find("       standard deviations (10 parameters, s = "), std::string::npos);
    const std::size_t sd2 = r.err.find("       kappa2 = ", k2 + 1);
    ASSERT_NE(sd2, std::string::npos);
    EXPECT_GT(sd2, r.err.find("standard deviations"));
    const std::vector<std::string> dump = lines_of(r.out);
    ASSERT_EQ(dump.size(), 19u);
    EXPECT_NE(std::stod(dump[17]), 0.0);
    EXPECT_EQ(dump[18], " 0.0000000000e+00");
    // Without --kappa2 the line stays 0.
    const process_result full = run_rigcal_binary({"--full", "example.dat", "1"}, kExamples);
    EXPECT_EQ(lines_of(full.out)[17], " 0.0000000000e+00");
    EXPECT_EQ(full.err.find("kappa2"), std::string::npos);
}

// --- Any unit ------------------------------------------------------------------------------

// The same view measured in metres, millimetres and micrometres, and seen by a sensor with
// elements a thousand times smaller (and a focal length to match), calibrates in every full
// mode to the same pixels; the plain mode refuses the metres as it always did.
TEST(AnyUnit, MetresMillimetresAndMicrometresCalibrateAlike) {
    const rigcal::camera truth = default_truth();
    rigcal::target object;
    object.points = 120;
    const std::vector<rigcal::point> mm = rigcal::synthesize(truth, object, 0.2, 9);
    const auto scaled = [&mm](double k) {
        std::vector<rigcal::point> v = mm;
        for (rigcal::point& p : v) {
            p.x *= k;
            p.y *= k;
            p.z *= k;
        }
        return v;
    };
    rigcal::camera_model tiny = rigcal::preset("1");
    tiny.sensor_dx *= 1e-3;
    tiny.sensor_dy *= 1e-3;
    tiny.pixel_dx *= 1e-3;
    tiny.pixel_dy *= 1e-3;
    for (const rigcal::mode how : {rigcal::mode::full, rigcal::mode::full_with_image_centre}) {
        for (const bool robust : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(how)) + (robust ? " robust" : ""));
            rigcal::calibration_options options;
            options.how = how;
            options.robust.enabled = robust;
            const rigcal::calibration reference =
                rigcal::calibrate(mm, rigcal::preset("1"), options);
            const struct {
                double k;
                const rigcal::camera_model* model;
            } units[] = {{1e-3, nullptr}, {1e3, nullptr}, {1, &tiny}};
            for (const auto& u : units) {
                const std::vector<rigcal::point> points = scaled(u.k);
                const rigcal::calibration c =
                    rigcal::calibrate(points, u.model ? *u.model : rigcal::preset("1"), options);
                EXPECT_NEAR(c.result.Tz, u.k * reference.result.Tz, 1e-6 * u.k * 700);
                EXPECT_NEAR(c.accuracy.distorted_plane.sse, reference.accuracy.distorted_plane.sse,
                            1e-6 * reference.accuracy.distorted_plane.sse);
                for (std::size_t i = 0; i < points.size(); ++i) {
                    const rigcal::pixel a =
                        rigcal::project(c.result, points[i].x, points[i].y, points[i].z);
                    const rigcal::pixel b =
                        rigcal::project(reference.result, mm[i].x, mm[i].y, mm[i].z);
                    EXPECT_NEAR(a.column, b.column, 1e-6);
                    EXPECT_NEAR(a.row, b.row, 1e-6);
                }
            }
        }
    }
    try {
        rigcal::calibrate(scaled(1e-3), rigcal::preset("1"));
        FAIL();
    } catch (const rigcal::error& e) {
        EXPECT_NE(std::string(e.what()).find("may possibly be coplanar"), std::string::npos);
    }
}

// A narrow, distant, noisy view of a strong pincushion (f 18 mm at 2.7 m, 133 points, 0.8 px),
// whose centre the view barely determines: --fit-center gives the same pixels to 1e-6 px in
// metres, millimetres and micrometres, where the former minimiser, which stopped on its tests
// of the sum of squares, ended 2e-6 px apart.
TEST(AnyUnit, FitCenterGivesTheSamePixelsInEveryUnit) {
    const rigcal::camera_model model = rigcal::preset("2");
    const rigcal::camera truth =
        rigcal::make_camera(model, 18.337261820663841, -0.0043221455800783971, 1,
                            8.6400695144735593, -22.748092392854875, 2747.4188687620717,
                            0.058037175086302205, 0.29522677235406325, 0.25566423969074026);
    rigcal::target object;
    object.points = 133;
    const std::vector<rigcal::point> mm =
        rigcal::synthesize(truth, object, 0.81030952311816229, 247);
    rigcal::calibration_options options;
    options.how = rigcal::mode::full_with_image_centre;
    const rigcal::calibration reference = rigcal::calibrate(mm, model, options);
    for (const double k : {1e-3, 1e3}) {
        SCOPED_TRACE(k);
        std::vector<rigcal::point> points = mm;
        for (rigcal::point& p : points) {
            p.x *= k;
            p.y *= k;
            p.z *= k;
        }
        const rigcal::calibration c = rigcal::calibrate(points, model, options);
        double worst = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const rigcal::pixel a =
                rigcal::project(c.result, points[i].x, points[i].y, points[i].z);
            const rigcal::pixel b = rigcal::project(reference.result, mm[i].x, mm[i].y, mm[i].z);
            worst = std::max({worst, std::fabs(a.column - b.column), std::fabs(a.row - b.row)});
        }
        EXPECT_LE(worst, 1e-6);
    }
}

// --- The image centre --------------------------------------------------------------------

// --fit-center's warning after the standard deviations, end to end. A shift of the fitted
// centre that its own uncertainty explains (a chi-square below its 95 % level) says that
// fitting the centre does not pay: the narrow, distant view (its true centre the camera's,
// the fitted one 88 px off with an sd of 171 px) and the example (the camera's centre too).
// A centre fitted outside the frame is not determined by the view. A wide view of a camera
// whose centre lies 16 px off gets no warning.
TEST(ImageCentre, TheWarningSaysWhereFittingTheCentreDoesNotPay) {
    struct view {
        const char* name;
        std::vector<std::string> synth;  // rigcal-synth's arguments, or none for the example
        std::string camera;              // the true camera's Cx and Cy, for a camera file
        std::string warning;             // what the line says up to the centre, or none
        std::string tail;                // how the line ends
    };
    const std::string does_not_pay =
        "       warning: fitting the image centre does not pay in this view: Cx = ";
    const std::vector<view> views = {
        {"narrow",
         {"--f", "100", "--translation", "-30,20,9000", "--noise", "1", "--points", "60"},
         "",
         does_not_pay,
         ", below its 95 % level of 5.9915 (try --full)\n\n"},
        {"example", {}, "", does_not_pay, ", below its 95 % level of 5.9915 (try --full)\n\n"},
        {"outside", narrow_distant_view(), "",
         "       warning: the image centre is not determined by this view: Cx = ",
         "  [pixels], the frame 640 columns wide and 480 rows high\n\n"},
        {"off centre",
         {"--kappa1", "-0.002", "--f", "6", "--translation", "-20,15,500", "--points", "200",
          "--noise", "0.2", "--seed", "4"},
         "Cx = 336\nCy = 230\n",
         "",
         ""},
    };
    const temp_dir dir;
    for (const view& v : views) {
        SCOPED_TRACE(v.name);
        std::string data = "example.dat", cwd = kExamples;
        if (!v.synth.empty()) {
            std::vector<std::string> args = v.synth;
            if (!v.camera.empty()) {
                const std::string file =
                    dir.write("true.camera",
                              "name = true\nsensor_cols = 640\nframe_cols = 640\n"
                              "sensor_dx = 0.01\nsensor_dy = 0.01\n" +
                                  v.camera);
                args.insert(args.end(), {"--camera", file});
            }
            args.insert(args.end(), {"--truth", "/dev/null"});
            const process_result synth =
                run_process(RIGCAL_SYNTH_BINARY, "rigcal-synth", args, dir.path());
            ASSERT_EQ(synth.status, 0) << synth.err;
            dir.write("view.dat", synth.out);
            data = "view.dat";
            cwd = dir.path();
        }
        const process_result r = run_rigcal_binary({"--fit-center", data, "1"}, cwd);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::size_t at = r.err.find("       warning: ");
        if (v.warning.empty()) {
            EXPECT_EQ(at, std::string::npos) << r.err;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(at, v.warning.size()), v.warning);
        EXPECT_GT(at, r.err.find("standard deviations"));
        const std::size_t end = r.err.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(r.err.substr(end + 2 - v.tail.size(), v.tail.size()), v.tail);
    }
}

// A camera whose true centre lies 16 px from the one it is calibrated with: --full says that
// fitting the centre would pay, and names --fit-center; with the true centre it says nothing.
TEST(ImageCentre, FullNamesFitCenterWhenTheCentreIsOff) {
    const rigcal::camera_model model = rigcal::preset("1");
    rigcal::camera truth = default_truth();
    rigcal::target object;
    object.points = 200;
    const std::vector<rigcal::point> centred = rigcal::synthesize(truth, object, 0.2, 5);
    truth.Cx += 16;
    truth.Cy -= 10;
    const std::vector<rigcal::point> off = rigcal::synthesize(truth, object, 0.2, 5);
    const rigcal::calibration good = rigcal::calibrate(centred, model, rigcal::mode::full);
    EXPECT_EQ(good.diagnostics.centre_gain, 0);
    const rigcal::calibration bad = rigcal::calibrate(off, model, rigcal::mode::full);
    EXPECT_GT(bad.diagnostics.centre_gain, 13.8155 * bad.summary->sigma * bad.summary->sigma);
    EXPECT_DOUBLE_EQ(bad.diagnostics.centre_gain_level,
                     13.815510557964274 * bad.summary->sigma * bad.summary->sigma);
    // The predicted gain is the one that the fit of the centre reaches.
    const rigcal::calibration fitted =
        rigcal::calibrate(off, model, rigcal::mode::full_with_image_centre);
    EXPECT_NEAR(bad.diagnostics.centre_gain,
                bad.accuracy.distorted_plane.sse - fitted.accuracy.distorted_plane.sse,
                0.02 * bad.diagnostics.centre_gain);
    const memory_stream report;
    rigcal::write_report_results(report.get(), bad);
    const std::string text = report.str();
    const std::size_t at = text.find("       fitting the image centre too would lower the sse by ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(text.find("above the 99.9 % level of 13.8155 s^2 = ", at), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 20), ": try --fit-center\n\n");
    EXPECT_FALSE(bad.diagnostics.centre_undetermined);
}

// --- A weak Ty in the plain mode -------------------------------------------------------------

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

// --- The plain mode's verdict on its own fit ------------------------------------------------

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
        {"a noisy small file that every full fit mends alike",
         "1",
         {"--camera",      "1",
          "--f",           "14.012710601095463",
          "--kappa1",      "0.0005745194800049216",
          "--kappa2",      "-7.630895149417569e-06",
          "--angles",      "17.598391511402205,10.964819162947457,14.086470881882853",
          "--translation", "11.335657913514238,-4.723162459793547,757.0644299349956",
          "--target",      "planes",
          "--planes",      "5",
          "--points",      "21",
          "--size",        "93.80779293405735",
          "--depth",       "89.30844089355965",
          "--noise",       "0.6030301587957848",
          "--seed",        "8038"},
         false},
        {"a noisy small file that the full fit mends",
         "1",
         {"--camera",      "1",
          "--f",           "16.37424855310877",
          "--kappa1",      "-0.0014837015450083777",
          "--kappa2",      "4.527486044223362e-06",
          "--angles",      "-8.833893435966477,18.441973535531474,-1.1506953988941682",
          "--translation", "-11.495485999158628,-8.504875759473032,1012.2879903599145",
          "--target",      "grid",
          "--points",      "20",
          "--size",        "64.6640323088219",
          "--depth",       "29.363770852882695",
          "--noise",       "0.7946212341671227",
          "--seed",        "12612"},
         true},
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
    const std::vector<std::string> far_noisy = {
        "--camera",      "3",
        "--f",           "6.8207886727163505",
        "--kappa1",      "0.00018851372208809073",
        "--kappa2",      "-1.2466853494564618e-06",
        "--angles",      "-11.239366574066445,-21.9397158326047,-17.27111312330884",
        "--translation", "65413.03731973054,-22541.38264235031,610604.0085677123",
        "--target",      "box",
        "--points",      "20",
        "--size",        "236522.56687288455",
        "--depth",       "126277.71155803264",
        "--seed",        "12065"};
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
            options.kappa2 = true;
            const rigcal::calibration fitted =
                rigcal::calibrate(points, rigcal::preset(type), options);
            EXPECT_NEAR(c.kappa2_mean, fitted.accuracy.distorted_plane.mean, 1e-6);
            EXPECT_NEAR(fitted.result.kappa2, kappa2, 0.05 * std::fabs(kappa2));
        }
    }
}

}  // namespace
