// SPDX-License-Identifier: MIT
// The image centre: where fitting it pays, and where the view does not determine it.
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
    const std::size_t end = text.find("\n", at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(text.substr(end - 18, 19), ": try --fit-center\n");
    // Decentering terms take up part of an off centre too, but less of it than the centre.
    EXPECT_LT(bad.diagnostics.tangential_gain, bad.diagnostics.centre_gain);
    EXPECT_FALSE(bad.diagnostics.centre_undetermined);
}

}  // namespace
