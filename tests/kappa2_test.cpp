// SPDX-License-Identifier: MIT
// A second radial term: --kappa2 recovers it, every full mode without it refuses a lens that
// needs it, and the misfit of a lens is not taken for gross errors.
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
#include "support/fits.h"
#include "support/process.h"
#include "support/scenes.h"

namespace {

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
                    with(lens_misfit_grid(), {"--decimals", "-1"}), dir.path());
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
        run_process(RIGCAL_SYNTH_BINARY, "rigcal-synth", with(folding_view(), {"--decimals", "-1"}),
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
    options.lens = rigcal::lens_model::radial_kappa1_kappa2;
    const rigcal::calibration c = rigcal::calibrate(points, wide, options);
    ASSERT_TRUE(c.summary);
    EXPECT_EQ(c.lens, rigcal::lens_model::radial_kappa1_kappa2);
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
    options.lens = rigcal::lens_model::radial_kappa1_kappa2;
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

}  // namespace
