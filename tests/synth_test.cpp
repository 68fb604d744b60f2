// SPDX-License-Identifier: MIT
// rigcal-synth end to end: the file it writes, calibrated by rigcal, gives back the camera it
// was made with, whose parameters it wrote in the format of the dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/report_compare.h"

namespace {

TEST(Synth, ItsFileCalibratesBackToItsTruth) {
    const temp_dir dir;
    const process_result made =
        run_process(RIGCAL_SYNTH_BINARY, "rigcal-synth",
                    {"--camera",      "2",          "--f",      "6.5",      "--kappa1",
                     "-0.002",        "--sx",       "1.015",    "--angles", "12,-20,35",
                     "--translation", "25,-40,900", "--target", "grid",     "--points",
                     "216",           "--decimals", "-1",       "--truth",  dir.path() + "/truth"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(numbers(made.out).size(), 216u * 5);
    dir.write("points.dat", made.out);

    const process_result calibrated = run_rigcal_binary({"points.dat", "2"}, dir.path());
    ASSERT_EQ(calibrated.status, 0) << calibrated.err;
    const std::vector<double> truth = numbers(read_file(dir.path() + "/truth"));
    const std::vector<double> dump = numbers(calibrated.out);
    ASSERT_EQ(truth.size(), 19u);
    ASSERT_EQ(dump.size(), 19u);
    // Printed to eleven significant digits; f, Tz and kappa1 are refined to about 1e-6.
    for (std::size_t k = 0; k < 19; ++k)
        EXPECT_NEAR(dump[k], truth[k], 2e-6 * std::max(1.0, std::abs(truth[k])))
            << "line " << k + 1;
}

TEST(Synth, BadOptionsPrintTheUsage) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"--points", "1000001"},
                                                                  {"--f", "eight"},
                                                                  {"--angles", "1,2"},
                                                                  {"--bogus", "1"},
                                                                  {"--target"}}) {
        const process_result r = run_process(RIGCAL_SYNTH_BINARY, "rigcal-synth", args);
        EXPECT_EQ(r.status, 255) << args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage: rigcal-synth"), std::string::npos);
    }
}

}  // namespace

namespace {

process_result synth(const std::vector<std::string>& args, const redirection& to = {}) {
    return run_process(RIGCAL_SYNTH_BINARY, "rigcal-synth", args, "", to);
}

TEST(Synth, LongNumbersAreWrittenWhole) {
    // Lines far longer than any fixed buffer: sixty decimals, and coordinates of 1e120 mm
    // written out in fixed point.
    const process_result decimals = synth({"--decimals", "60", "--truth", "/dev/null"});
    ASSERT_EQ(decimals.status, 0) << decimals.err;
    const std::vector<double> values = numbers(decimals.out);
    ASSERT_EQ(values.size(), 90u * 5);
    EXPECT_EQ(values[0], -100.0);
    EXPECT_NE(decimals.out.find("-100." + std::string(60, '0') + " "), std::string::npos);

    const process_result huge = synth({"--size", "1e120", "--angles", "0,0,0", "--translation",
                                       "0,0,1e125", "--truth", "/dev/null"});
    ASSERT_EQ(huge.status, 0) << huge.err;
    const std::vector<double> big = numbers(huge.out);
    ASSERT_EQ(big.size(), 90u * 5);
    EXPECT_DOUBLE_EQ(big[0], -1e120);
}

TEST(Synth, OutOfRangeValuesAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"--seed", "-1"},
        {"--seed", "1.5"},
        {"--seed", "18446744073709551616"},
        {"--points", "2.5"},
        {"--points", "0"},
        {"--planes", "0"},
        {"--planes", "1e9"},
        {"--decimals", "-2"},
        {"--decimals", "101"},
        {"--noise", "-0.5"},
        {"--f", "0"},
        {"--f", "1e400"},
        {"--sx", "-1"},
        {"--size", "0"},
        {"--depth", "-1"},
        {"--kappa1", "nan"},
        {"--kappa2", "inf"},
        {"--outliers", "1.5,5,50"},
        {"--outliers", "0.1,50,5"},
        {"--outliers", "0.1,-1,5"},
        {"--outliers", "0.1,5"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const process_result r = synth(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(": " + args[1] + "\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: rigcal-synth"), std::string::npos);
    }
}

// The holdout file: further points of the target, seen without noise by the same camera, and
// the calibration points unchanged beside it.
TEST(Synth, HoldoutPointsAreSeenWithoutNoiseByTheSameCamera) {
    const temp_dir dir;
    const std::vector<std::string> recipe = {"--camera", "2",       "--f", "6",          "--kappa1",
                                             "-0.002",   "--noise", "1",   "--decimals", "-1"};
    std::vector<std::string> with_holdout = recipe;
    with_holdout.insert(with_holdout.end(), {"--holdout", "60", dir.path() + "/holdout.dat",
                                             "--truth", dir.path() + "/truth"});
    const process_result made = synth(with_holdout);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, synth(recipe).out);
    const std::string holdout = read_file(dir.path() + "/holdout.dat");
    EXPECT_EQ(numbers(holdout).size(), 60u * 5);

    // Noise-free points of one camera: a full calibration of them alone gives it back.
    const process_result r = run_rigcal_binary({"--full", "holdout.dat", "2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<double> truth = numbers(read_file(dir.path() + "/truth"));
    const std::vector<double> dump = numbers(r.out);
    ASSERT_EQ(dump.size(), 19u);
    for (std::size_t k = 0; k < 19; ++k)
        EXPECT_NEAR(dump[k], truth[k], 1e-9 * std::max(1e-3, std::abs(truth[k])))
            << "line " << k + 1;
}

TEST(Synth, BadHoldoutOptions) {
    const temp_dir dir;
    const std::string file = dir.path() + "/holdout.dat";
    for (const auto& args : std::vector<std::vector<std::string>>{{"--holdout", "0", file},
                                                                  {"--holdout", "1000001", file},
                                                                  {"--holdout", "ten", file},
                                                                  {"--holdout", "10"}}) {
        SCOPED_TRACE(args[1]);
        const process_result r = synth(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage: rigcal-synth"), std::string::npos);
    }
    const std::string missing = dir.path() + "/no/such/folder/holdout.dat";
    process_result r = synth({"--holdout", "10", missing});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "rigcal-synth: unable to open file \"" + missing + "\": No such file or directory\n");
    r = synth({"--holdout", "10", "/dev/full", "--truth", "/dev/null"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "rigcal-synth: unable to write /dev/full: No space left on device\n");
}

TEST(Synth, WritesThatFailAreReported) {
    const temp_dir dir;
    // A truth file that cannot be opened is found before any data is written.
    const std::string missing = dir.path() + "/no/such/folder/truth";
    process_result r = synth({"--truth", missing});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "rigcal-synth: unable to open file \"" + missing + "\": No such file or directory\n");

    r = synth({"--truth", dir.path() + "/truth"}, {"/dev/full", ""});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "rigcal-synth: unable to write standard output: No space left on device\n");

    r = synth({"--truth", "/dev/full"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "rigcal-synth: unable to write /dev/full: No space left on device\n");
}

}  // namespace

namespace {

const std::string kCameras = std::string(RIGCAL_EXAMPLES) + "/cameras";

TEST(Synth, ACameraFileMakesDataThatCalibratesBackWithIt) {
    const temp_dir dir;
    const std::string camera = kCameras + "/768x576.camera";
    const process_result made =
        synth({"--camera", camera, "--f", "12", "--kappa1", "-0.0025", "--angles", "10,-18,3",
               "--translation", "-20,15,750", "--planes", "2", "--points", "98", "--decimals", "-1",
               "--truth", dir.path() + "/truth"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "");  // every point lies in the 768 x 576 frame
    dir.write("points.dat", made.out);
    const std::vector<double> truth = numbers(read_file(dir.path() + "/truth"));
    ASSERT_EQ(truth.size(), 19u);
    const std::vector<double> geometry = {
        768, 768, 0.00808, 0.00808, 0.00808 * 768 * (1 / 768.0), 0.00808, 384, 288, 1};
    for (std::size_t k = 0; k < geometry.size(); ++k)
        EXPECT_EQ(truth[k], geometry[k]) << "line " << k + 1;  // as printed, to 11 digits

    const process_result calibrated =
        run_rigcal_binary({"--camera", camera, "points.dat"}, dir.path());
    ASSERT_EQ(calibrated.status, 0) << calibrated.err;
    const std::vector<double> dump = numbers(calibrated.out);
    ASSERT_EQ(dump.size(), 19u);
    // f, Tz and kappa1 are refined to about 1e-6; kappa1 relative to itself.
    for (std::size_t k = 0; k < 19; ++k) {
        const double tolerance =
            k == 10 ? 1e-4 * std::abs(truth[k]) : 2e-6 * std::max(1.0, std::abs(truth[k]));
        EXPECT_NEAR(dump[k], truth[k], tolerance) << "line " << k + 1;
    }
}

TEST(Synth, APresetsCameraFileMakesThePresetsData) {
    const struct {
        const char* file;
        const char* type;
    } presets[] = {{"quickcam.camera", "1"}, {"dv.camera", "2"}, {"photometrics.camera", "x"}};
    for (const auto& p : presets) {
        SCOPED_TRACE(p.file);
        const std::vector<std::string> scene = {"--noise", "0.4", "--target", "box"};
        std::vector<std::string> with_file = {"--camera", kCameras + "/" + p.file};
        std::vector<std::string> with_type = {"--camera", p.type};
        with_file.insert(with_file.end(), scene.begin(), scene.end());
        with_type.insert(with_type.end(), scene.begin(), scene.end());
        const process_result from_file = synth(with_file);
        const process_result from_type = synth(with_type);
        EXPECT_EQ(from_file.status, 0);
        EXPECT_EQ(from_file.out, from_type.out);
        EXPECT_EQ(from_file.err, from_type.err);  // the truth
    }
}

// The number of points of a data file outside the frame of cols x rows pixels.
int outside(const std::string& data_file, double cols, double rows) {
    const std::vector<double> v = numbers(data_file);
    int count = 0;
    for (std::size_t i = 0; i + 4 < v.size(); i += 5)
        if (v[i + 3] < 0 || v[i + 3] > cols || v[i + 4] < 0 || v[i + 4] > rows) ++count;
    return count;
}

TEST(Synth, PointsOutsideTheFrameOfACameraFileAreCounted) {
    // A target so wide that its corners fall outside the frame.
    const process_result r =
        synth({"--camera", kCameras + "/768x576.camera", "--size", "300", "--truth", "/dev/null"});
    EXPECT_EQ(r.status, 0);
    const int expected = outside(r.out, 768, 576);
    ASSERT_GT(expected, 0);
    ASSERT_LT(expected, 90);
    EXPECT_EQ(r.err, "rigcal-synth: warning: " + std::to_string(expected) +
                         " of 90 points lie outside the 768 x 576 frame\n");

    // Without frame_rows the frame is not known: no check.
    const process_result unbounded =
        synth({"--camera", kCameras + "/quickcam.camera", "--size", "300", "--truth", "/dev/null"});
    EXPECT_EQ(unbounded.status, 0);
    EXPECT_GT(outside(unbounded.out, 640, 480), 0);
    EXPECT_EQ(unbounded.err, "");
}

TEST(Synth, AValueOfOneCharacterIsAPresetAnyOtherACameraFile) {
    const temp_dir dir;
    dir.write("bad.camera", "name = x\nsensor_cols = 640\n");
    const struct {
        std::string value;
        std::string message;
    } cases[] = {
        {"12", "rigcal-synth: unable to open camera file \"12\"\n"},
        {"", "rigcal-synth: unable to open camera file \"\"\n"},
        {dir.path(), "rigcal-synth: unable to open camera file \"" + dir.path() + "\"\n"},
        {dir.path() + "/bad.camera", "rigcal-synth: camera file \"" + dir.path() +
                                         "/bad.camera\": \"frame_cols\" is missing\n"},
    };
    for (const auto& c : cases) {
        const process_result r = synth({"--camera", c.value});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message);
    }
    // The last --camera counts, as with every option of rigcal-synth.
    EXPECT_EQ(synth({"--camera", kCameras + "/768x576.camera", "--camera", "2"}).out,
              synth({"--camera", "2"}).out);
}

}  // namespace

namespace {

// A pose that puts a target point in the camera's plane or behind it makes no data file: one
// message naming the first such point, and nothing on standard output.
// A point that the camera shows nowhere, behind it or beyond the lens's reach, is refused,
// named by its number and its coordinates in the file.
TEST(Synth, APoseThatPutsAPointBehindTheCameraIsRefused) {
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--angles", "0,0,0", "--translation", "0,0,0"},
         "rigcal-synth: target point 1 (-100, -100, -50) lies in the camera's plane or behind it; "
         "change --angles or --translation\n"},
        {{"--translation", "0,0,-700"},
         "rigcal-synth: target point 1 (-100, -100, -50) lies in the camera's plane or behind it; "
         "change --angles or --translation\n"},
        {{"--angles", "0,0,0", "--translation", "0,0,50", "--left-handed"},
         "rigcal-synth: target point 1 (-100, -100, 50) lies in the camera's plane or behind it; "
         "change --angles or --translation\n"},
        // A strong pincushion cannot show the target's corners: never moved onto its reach.
        {{"--kappa1", "-0.05", "--points", "200"},
         "rigcal-synth: target point 2 (-100, -100, 0) lies beyond the reach of the lens's "
         "distortion; change --angles or --translation\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const process_result r = run_process(RIGCAL_SYNTH_BINARY, "rigcal-synth", c.args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
