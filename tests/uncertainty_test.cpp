// SPDX-License-Identifier: MIT
// The propagation of a fit's covariance to pixels: the leverages of the calibration's own
// points add up to the number of parameters (which holds only when the Jacobian, the order of
// the covariance and its rotation block agree), the ellipse of a covariance, what the model
// takes as exact, and rigcal-project's two options end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "refine/uncertainty.h"
#include "rigcal/rigcal.h"
#include "support/process.h"
#include "support/report_compare.h"

namespace {

// The build defines RIGCAL_EXAMPLES as the directory that holds example.dat; only the end-to-end
// test at the bottom reads it.
const std::string kExamples = RIGCAL_EXAMPLES;

// Synthesizes 150 points with 0.4 px of noise from a fixed pose, with the angles in radians. The
// seed fixes the noise, so a failure can be repeated. kappa2 is set on the camera afterwards,
// because the make_camera call carries only the first radial term.
std::vector<rigcal::point> scene_points(double kappa2, std::uint64_t seed) {
    rigcal::camera truth =
        rigcal::make_camera(rigcal::preset("1"), 8, 1e-3, 1.01, -30, 20, 700, 0.15, -0.25, 0.08);
    truth.kappa2 = kappa2;
    rigcal::target t;
    t.points = 150;
    return rigcal::synthesize(truth, t, 0.4, seed);
}

TEST(Uncertainty, TheLeveragesOfTheFitsOwnPointsAddUpToItsParameters) {
    // With C = s^2 (J^T J)^-1, sum_i trace(J_i C J_i^T) = s^2 trace(I_p) = p s^2 over the
    // points of the fit.
    const struct {
        rigcal::mode how;
        rigcal::lens_model lens;
        bool robust;
        // The expected sum. The fixed-centre fit with kappa1 has 9; fitting the centre adds 2 and
        // fitting kappa2 adds 1, so the last case has 9 + 2 + 1 = 12.
        int parameters;
    } cases[] = {
        {rigcal::mode::full, rigcal::lens_model::radial_kappa1, false, 9},
        {rigcal::mode::full_with_image_centre, rigcal::lens_model::radial_kappa1, false, 11},
        {rigcal::mode::full, rigcal::lens_model::radial_kappa1_kappa2, false, 10},
        {rigcal::mode::full_with_image_centre, rigcal::lens_model::radial_kappa1_kappa2, true, 12},
    };
    for (const auto& k : cases) {
        const bool kappa2 = k.lens == rigcal::lens_model::radial_kappa1_kappa2;
        // The true lens has a second radial term only where the fitted model has one too.
        std::vector<rigcal::point> points = scene_points(kappa2 ? 2e-5 : 0, 3);
        if (k.robust) points[7].column += 30;  // an outlier, which is not one of the fit's
        rigcal::calibration_options options;
        options.how = k.how;
        options.lens = k.lens;
        options.robust.enabled = k.robust;
        const rigcal::calibration c = rigcal::calibrate(points, rigcal::preset("1"), options);
        const rigcal::camera_with_covariance known = rigcal::covariance_of(c);
        // Checked before the sum, so that a covariance of the wrong size is told apart from a
        // wrong propagation.
        ASSERT_EQ(static_cast<int>(known.covariance.parameters.size()), k.parameters);
        double sum = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            // The identity holds only over the points that entered the fit. The robust fit should
            // drop point 7, so its share must stay out of the sum; if it dropped another point as
            // well, the sum would miss the tolerance.
            if (k.robust && i == 7) continue;
            const rigcal::point& p = points[i];
            const rigcal::uncertainty_ellipse e =
                rigcal::projection_uncertainty(known, p.x, p.y, p.z);
            // Entries 0 and 2 are the column and row variances, so this adds the trace of the
            // point's 2x2 covariance.
            sum += e.covariance[0] + e.covariance[2];
            // The squared semi-axes are the eigenvalues of that covariance, whose sum is its trace
            // however the ellipse is turned.
            EXPECT_NEAR(e.sd_major * e.sd_major + e.sd_minor * e.sd_minor,
                        e.covariance[0] + e.covariance[2], 1e-12);
        }
        const double s = c.summary->sigma;
        // Dividing by s^2 leaves a pure count, so the tolerance can be tight: 9e-6 for 9
        // parameters, although the points carry 0.4 px of noise.
        EXPECT_NEAR(sum / (s * s), k.parameters, 1e-6 * k.parameters) << k.parameters;
    }
}

TEST(Uncertainty, TheEllipseOfACovariance) {
    const struct {
        // Column variance, column-row covariance, row variance. For {2.5, 1.5, 2.5} the
        // eigenvalues are 2.5 + 1.5 = 4 and 2.5 - 1.5 = 1, so the deviations are 2 and 1, with the
        // major axis along (1, 1) at 45 degrees. A negative covariance turns it to -45. Where both
        // variances are equal and uncorrelated no direction stands out, and the angle is expected
        // to be 0.
        std::array<double, 3> cov;
        double major, minor, angle;
    } cases[] = {
        {{4, 0, 1}, 2, 1, 0},          {{1, 0, 4}, 2, 1, 90}, {{2.5, 1.5, 2.5}, 2, 1, 45},
        {{2.5, -1.5, 2.5}, 2, 1, -45}, {{1, 0, 1}, 1, 1, 0},  {{0, 0, 0}, 0, 0, 0},
    };
    for (const auto& k : cases) {
        // The centre of the ellipse is passed through unchanged; 3 and 4 differ so that swapped
        // coordinates would show.
        const rigcal::uncertainty_ellipse e = rigcal::detail::ellipse_of(3, 4, k.cov);
        EXPECT_EQ(e.column, 3);
        EXPECT_EQ(e.row, 4);
        EXPECT_NEAR(e.sd_major, k.major, 1e-15);
        EXPECT_NEAR(e.sd_minor, k.minor, 1e-15);
        EXPECT_NEAR(e.angle, k.angle, 1e-12);
    }
}

TEST(Uncertainty, AFixedCentreIsExact) {
    const std::vector<rigcal::point> points = scene_points(0, 5);
    const rigcal::camera_model model = rigcal::preset("1");
    const rigcal::camera_with_covariance fixed =
        rigcal::covariance_of(rigcal::calibrate(points, model, rigcal::mode::full));
    const rigcal::camera_with_covariance fitted = rigcal::covariance_of(
        rigcal::calibrate(points, model, rigcal::mode::full_with_image_centre));
    // A fixed centre is not among the parameters of the covariance, so the pixel at the centre
    // must have a deviation of exactly 0, not merely a small one. Once the centre is fitted, the
    // same pixel takes on its uncertainty.
    const rigcal::uncertainty_ellipse at_centre = rigcal::pixel_uncertainty(fixed, 320, 240);
    EXPECT_EQ(at_centre.sd_major, 0);
    EXPECT_EQ(at_centre.sd_minor, 0);
    EXPECT_GT(rigcal::pixel_uncertainty(fitted, 320, 240).sd_major, 0.1);
    // Away from the centre the error is radial: the major axis points at the centre.
    const rigcal::uncertainty_ellipse corner = rigcal::pixel_uncertainty(fixed, 0, 0);
    // From the corner (0, 0) the centre lies 320 columns and 240 rows away, which is a direction
    // of about 36.87 degrees.
    EXPECT_NEAR(corner.angle, std::atan2(240.0, 320.0) * 180 / M_PI, 1.0);
    EXPECT_GT(corner.sd_major, 5 * corner.sd_minor);
    // The map shows the same numbers, NaN nowhere in a frame that the distortion reaches.
    const rigcal::uncertainty_map map = rigcal::pixel_uncertainty_map(fixed, 480);
    // These sizes are asserted because the reads below index sd_major directly, up to entry 31 of
    // the 9 x 7 = 63.
    ASSERT_EQ(map.columns.size(), 9u);
    ASSERT_EQ(map.rows.size(), 7u);
    EXPECT_EQ(map.columns.back(), 640);
    EXPECT_EQ(map.rows.back(), 480);
    EXPECT_EQ(map.sd_major[0], corner.sd_major);
    // The map is stored row by row. Row 3 of 7 and column 4 of 9 are the middle of the 640 x 480
    // frame, which is the fixed centre.
    EXPECT_EQ(map.sd_major[3 * 9 + 4], 0);
}

TEST(Uncertainty, WhatHasNoCovarianceIsRefused) {
    const std::vector<rigcal::point> points = scene_points(0, 5);
    // Without a mode argument the calibration is the plain one, which gives no covariance.
    const rigcal::calibration plain = rigcal::calibrate(points, rigcal::preset("1"));
    EXPECT_FALSE(rigcal::has_covariance(plain));
    EXPECT_THROW(rigcal::covariance_of(plain), rigcal::error);
    const rigcal::calibration full =
        rigcal::calibrate(points, rigcal::preset("1"), rigcal::mode::full);
    const std::string json = rigcal::to_json(full, "p.dat");
    // Turns the outcome of a parse into text, so that success and each refusal can be compared in
    // the same way. An exception of another type would escape and fail the test.
    const auto message = [](const std::string& text) {
        try {
            rigcal::parse_calibration_with_covariance(text, "c.json");
        } catch (const rigcal::error& e) {
            return std::string(e.what());
        }
        return std::string("accepted");
    };
    EXPECT_EQ(message(json), "accepted");
    EXPECT_NE(message("1\n2\n").find("--json"), std::string::npos);
    EXPECT_EQ(message(rigcal::to_json(plain, "p.dat")),
              "calibration \"c.json\": it holds no covariance (a full mode gives one where it "
              "gives standard deviations)\n");
    // A covariance too large for its propagation to stay finite gives no ellipse.
    rigcal::camera_with_covariance huge = rigcal::covariance_of(full);
    // Each entry is finite by itself, but sums of their products with the derivatives pass the
    // largest double, about 1.8e308.
    for (double& v : huge.covariance.matrix)
        v = 1e307;
    // The unary plus turns each lambda into a plain function pointer. Two lambdas have different
    // types, and the braced list needs a single one.
    for (const auto& propagate :
         {+[](const rigcal::camera_with_covariance& k) {
              rigcal::projection_uncertainty(k, 10, 20, 30);
          },
          +[](const rigcal::camera_with_covariance& k) { rigcal::pixel_uncertainty(k, 0, 0); }}) {
        try {
            propagate(huge);
            ADD_FAILURE() << "accepted";
        } catch (const rigcal::error& e) {
            EXPECT_STREQ(e.what(), "the pixel's uncertainty is not finite\n");
            EXPECT_EQ(e.code(), rigcal::error_code::not_finite);
        }
    }
    // A matrix that is no covariance: a negative variance (the matrix negated), or an entry
    // apart from its mirror (the first row's second entry doubled).
    const std::string matrix = "\"matrix\": [\n      [";
    // The position of the first digit of the matrix, just past the opening bracket of its first
    // row. The second entry lies between the two commas found next. Each edit below works on its
    // own copy of the text, so these positions stay valid.
    const std::size_t row = json.find(matrix) + matrix.size();
    const std::size_t comma = json.find(", ", row), next = json.find(", ", comma + 2);
    std::string negated = json;
    // A minus sign before the first diagonal entry makes that variance negative and leaves the
    // symmetry intact.
    negated.insert(row, "-");
    std::string asymmetric = json;
    const double entry = std::stod(json.substr(comma + 2, next - comma - 2));
    // The added 1e-3 changes the entry even if it is 0, which doubling alone would not. Its mirror
    // in the second row keeps the old value.
    asymmetric.replace(comma + 2, next - comma - 2, rigcal::number_text(2 * entry + 1e-3));
    EXPECT_EQ(message(negated),
              "calibration \"c.json\": the covariance is not positive semi-definite\n");
    EXPECT_EQ(message(asymmetric), "calibration \"c.json\": the covariance is not symmetric\n");
    rigcal::camera_with_covariance negative = rigcal::covariance_of(full);
    // Negating every entry keeps the matrix symmetric. This covariance never passes through the
    // parser, so the propagation itself has to refuse it.
    for (double& v : negative.covariance.matrix)
        v = -v;
    EXPECT_THROW(rigcal::pixel_uncertainty(negative, 0, 0), rigcal::error);
    std::string renamed = json;
    // The 8 characters replaced include both quotes, and the new name has the same length.
    renamed.replace(renamed.find("\"omega2\""), 8, "\"omegaX\"");
    EXPECT_EQ(message(renamed),
              "calibration \"c.json\": the covariance's parameters are not those of a full fit\n");
}

// rigcal-project with standard input from a file of the given text.
process_result project(const temp_dir& dir, const std::string& input,
                       const std::vector<std::string>& args) {
    redirection to;
    to.in = dir.write("input.txt", input);
    return run_process(RIGCAL_PROJECT_BINARY, "rigcal-project", args, dir.path(), to);
}

TEST(Uncertainty, RigcalProjectPrintsTheLibrarysEllipses) {
    const temp_dir dir;
    const std::string json = dir.path() + "/c.json";
    // One run gives both forms of the calibration: the JSON file, and the dump on standard output
    // that the refusals below use.
    const process_result cal =
        run_rigcal_binary({"--fit-center", "--json", json, kExamples + "/example.dat", "1"});
    ASSERT_EQ(cal.status, 0) << cal.err;
    // The expected values come from the same JSON file that the program reads, so both sides start
    // from identical numbers.
    const rigcal::camera_with_covariance known = rigcal::read_calibration_with_covariance(json);
    const struct {
        const char* option;
        std::string input;
        bool world;
    } cases[] = {
        {"--uncertainty", "0 0 0\n-110 -110 -60\n50 20 60\n", true},
        {"--pixel-uncertainty", "320 240\n0 0\n600.5 17.25\n", false},
    };
    for (const auto& k : cases) {
        const process_result r = project(dir, k.input, {k.option, json});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::vector<double> in = numbers(k.input), out = numbers(r.out);
        const std::size_t per = k.world ? 3 : 2;
        // Five numbers are printed per input line. The world case has 9 / 3 = 3 lines and so
        // expects 15.
        ASSERT_EQ(out.size(), 5 * (in.size() / per));
        for (std::size_t i = 0; i < in.size() / per; ++i) {
            const double* v = &in[per * i];
            const rigcal::uncertainty_ellipse e =
                k.world ? rigcal::projection_uncertainty(known, v[0], v[1], v[2])
                        : rigcal::pixel_uncertainty(known, v[0], v[1]);
            // In the order in which the program prints them. They are compared for exact equality,
            // so the printed digits must read back to the same doubles.
            const double expected[5] = {e.column, e.row, e.sd_major, e.sd_minor, e.angle};
            for (int m = 0; m < 5; ++m)
                EXPECT_EQ(out[5 * i + m], expected[m]) << k.option << " line " << i + 1;
        }
    }
    // A dump, which holds no covariance, and a calibration without one are refused; so is a
    // line of the other option's shape.
    const std::string dump = dir.write("c.dump", cal.out);
    const struct {
        std::vector<std::string> args;
        std::string input, message;
    } refusals[] = {
        {{"--uncertainty", dump},
         "0 0 0\n",
         "rigcal-project: calibration \"" + dump +
             "\" is not a JSON file: a parameter dump holds no covariance (write the calibration "
             "with rigcal --json in a full mode)\n"},
        {{"--pixel-uncertainty", json},
         "1 2 3\n",
         "rigcal-project: line 1: expected 2 numbers, column row\n"},
        {{"--uncertainty", "--rays", json},
         "",
         "rigcal-project: --rays, --undistort, --uncertainty and --pixel-uncertainty exclude "
         "each other\n"
         "usage: rigcal-project [--rays | --undistort | --uncertainty | --pixel-uncertainty] "
         "CALIBRATION\n"},
    };
    for (const auto& k : refusals) {
        const process_result r = project(dir, k.input, k.args);
        // A refusal prints nothing on standard output, and its message is compared whole,
        // including the line number or the usage text.
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, k.message);
    }
}

}  // namespace
