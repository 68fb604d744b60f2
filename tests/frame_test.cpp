// SPDX-License-Identifier: MIT
// A camera known by its frame alone: a sensor of another pitch, and an optical centre off the
// frame's middle, calibrated with --frame's nominal pixel predicts points it did not see as
// well as the true camera does; and rigcal's --frame on the command line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "rigcal/rigcal.h"
#include "support/process.h"

namespace {

// [pixels] The two calibrations are one model in two units: they agree to the solver's
// tolerance, far below the noise.
constexpr double kSameHeldOutError = 1e-4;

// The true camera: 1280 x 960 pixels of 4.8 um, its optical centre 12.5 px right of and 9.75 px
// above the frame's middle.
rigcal::camera_model true_model() {
    return rigcal::parse_camera_file(
        "name = true\nsensor_cols = 1280\nframe_cols = 1280\nsensor_dx = 0.0048\n"
        "sensor_dy = 0.0048\nCx = 652.5\nCy = 470.25\nframe_rows = 960\n",
        "true.camera");
}

double held_out_rms(const rigcal::camera& c, const std::vector<rigcal::point>& held_out) {
    double sum = 0;
    for (const rigcal::point& p : held_out) {
        const rigcal::pixel q = rigcal::project(c, p.x, p.y, p.z);
        sum += (q.column - p.column) * (q.column - p.column) + (q.row - p.row) * (q.row - p.row);
    }
    return std::sqrt(sum / static_cast<double>(held_out.size()));
}

TEST(Frame, CalibratesAsWellAsTheTrueCameraWithTheImageCentreFitted) {
    const rigcal::camera_model model = true_model();
    const rigcal::camera_model frame = rigcal::frame_camera("1280x960");
    EXPECT_EQ(frame.name, "frame 1280 x 960 (nominal 0.01 mm pixels)");
    EXPECT_EQ(frame.Cx, 640);
    EXPECT_EQ(frame.Cy, 480);
    EXPECT_EQ(frame.frame_rows, 960);
    rigcal::target object;
    object.points = 120;
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const rigcal::camera truth =
            rigcal::make_camera(model, 4.2, 0.004, 1.0003, -30, 20, 900, 0.15, -0.25, 0.08);
        const std::vector<rigcal::point> points = rigcal::synthesize(truth, object, 0.3, seed);
        const std::vector<rigcal::point> held_out =
            rigcal::synthesize_holdout(truth, object, seed, 500);
        const rigcal::calibration by_model =
            rigcal::calibrate(points, model, rigcal::mode::full_with_image_centre);
        const rigcal::calibration by_frame =
            rigcal::calibrate(points, frame, rigcal::mode::full_with_image_centre);
        EXPECT_NEAR(held_out_rms(by_frame.result, held_out),
                    held_out_rms(by_model.result, held_out), kSameHeldOutError);
        // f in pixels is the same whatever the pitch; f in mm scales with it.
        EXPECT_NEAR(by_frame.result.f / rigcal::nominal_pixel_mm, by_model.result.f / 0.0048, 1e-3);
        EXPECT_NEAR(by_frame.result.Cx, by_model.result.Cx, 1e-4);
        EXPECT_NEAR(by_frame.result.Cy, by_model.result.Cy, 1e-4);
    }
}

TEST(Frame, ACommandLineFrameIsACameraOfThatFrame) {
    const temp_dir dir;
    const rigcal::camera truth = rigcal::make_camera(rigcal::frame_camera(640, 480), 8, 0.001, 1,
                                                     -30, 20, 700, 0.15, -0.25, 0.08);
    std::string data;
    for (const rigcal::point& p : rigcal::synthesize(truth, {}, 0, 1))
        data += rigcal::number_text(p.x) + " " + rigcal::number_text(p.y) + " " +
                rigcal::number_text(p.z) + " " + rigcal::number_text(p.column) + " " +
                rigcal::number_text(p.row) + "\n";
    dir.write("points.dat", data);
    const process_result r = run_rigcal_binary({"--frame", "640x480", "points.dat"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\ncamera type: frame 640 x 480 (nominal 0.01 mm pixels)\n"),
              std::string::npos);
    // The line after the report, its figures those of the camera drawn.
    const std::size_t at = r.err.find("\n       focal length in pixels: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    double fx = 0, fy = 0;
    ASSERT_EQ(std::sscanf(r.err.c_str() + at,
                          "\n       focal length in pixels: fx = %lf,  fy = %lf  [pix]", &fx, &fy),
              2);
    EXPECT_NEAR(fx, 800, 1e-5);
    EXPECT_NEAR(fy, 800, 1e-5);
    EXPECT_EQ(r.err.substr(r.err.find("  [pix]  (", at)),
              "  [pix]  (the pixel pitch is nominal)\n\n");

    const char* const usage = "syntax: rigcal CalibData.dat Cameratype\n";
    const struct {
        std::vector<std::string> args;
        std::string message;
    } refusals[] = {
        {{"--frame", "640", "points.dat"},
         "rigcal: the frame must be COLSxROWS, two whole numbers of pixels from 1 to 100000 (such "
         "as 1280x960), not \"640\"\n"},
        {{"--frame", "0x480", "points.dat"},
         "rigcal: the frame must be COLSxROWS, two whole "
         "numbers of pixels from 1 to 100000 (such as "
         "1280x960), not \"0x480\"\n"},
        {{"--frame", "640x480", "points.dat", "1"},
         "rigcal: both a frame and a camera type (\"1\") given\n" + std::string(usage)},
        {{"--frame", "640x480", "--camera", "c.camera", "points.dat"},
         "rigcal: both a camera file and a frame given\n" + std::string(usage)},
    };
    for (const auto& c : refusals) {
        const process_result bad = run_rigcal_binary(c.args, dir.path());
        EXPECT_EQ(bad.status, 255);
        EXPECT_EQ(bad.out, "");
        EXPECT_EQ(bad.err.substr(bad.err.find("rigcal:")), c.message);
    }
}

}  // namespace
