// SPDX-License-Identifier: MIT
// rigcal --full and --fit-center end to end: the built rigcal is run on the reference runs of
// tests/data/full and on files made by the built rigcal-synth, and its standard error,
// standard output and exit status compared with what they must be.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/report_compare.h"
#include "support/scenes.h"

namespace {

const std::string kDir = std::string(RIGCAL_TEST_DATA) + "/full";

struct reference_run {
    std::string name;
    std::string camera_type;
    std::string option;  // "-" for none
};

std::vector<reference_run> read_cases() {
    std::vector<reference_run> cases;
    std::ifstream in(kDir + "/cases");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        reference_run c;
        words >> c.name >> c.camera_type >> c.option;
        cases.push_back(c);
    }
    return cases;
}

std::vector<std::string> arguments(const std::string& option, const std::string& data,
                                   const std::string& type) {
    if (option == "-") return {data, type};
    return {option, data, type};
}

// A noisy full fit ends within about 1e-6 standard deviations of the minimum, where its sum
// of squares stops changing in double precision; its last digits are the arithmetic's.
constexpr double kFitReproducibility = 1e-6;

TEST(FullMode, EveryReferenceRunIsReproduced) {
    const std::vector<reference_run> cases = read_cases();
    ASSERT_GE(cases.size(), 8u);
    for (const reference_run& c : cases) {
        SCOPED_TRACE(c.name);
        const process_result r =
            run_rigcal_binary(arguments(c.option, c.name + ".dat", c.camera_type), kDir);
        EXPECT_EQ(std::to_string(r.status) + "\n", read_file(kDir + "/" + c.name + ".status"));
        EXPECT_EQ(
            compare_report(read_file(kDir + "/" + c.name + ".stderr"), r.err, kFitReproducibility),
            "");
        EXPECT_EQ(
            compare_report(read_file(kDir + "/" + c.name + ".stdout"), r.out, kFitReproducibility),
            "");
        if (r.status != 0) {
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(FullMode, TheFirstLineNamesTheMode) {
    const struct {
        const char* option;
        const char* title;
    } cases[] = {
        {"--full", "\nNon Coplanar calibration (full optimization) \n"},
        {"--fit-center", "\nNon Coplanar calibration (full optimization with image centre) \n"},
    };
    for (const auto& c : cases) {
        const process_result r = run_rigcal_binary({"example.dat", "1", c.option}, RIGCAL_EXAMPLES);
        EXPECT_EQ(r.status, 0) << c.option;
        EXPECT_EQ(
            r.err.rfind(std::string(c.title) + "\ncamera type: Logitech Quickcam Pro 4000\n", 0),
            0u)
            << c.option;
    }
}

// Noise-free files written to 17 digits give back the camera that made them, every line of
// the dump to what it prints (eleven significant digits), centre included.
TEST(FullMode, NoiseFreeFilesGiveBackTheirTruth) {
    constexpr double kPrinted = 1e-9;  // relative, against max(|truth|, 1e-3)
    const temp_dir dir;
    const struct {
        const char* option;
        const char* type;
        std::vector<std::string> recipe;
    } cases[] = {
        {"--full", "1", {"--camera", "1", "--kappa1", "-0.002", "--sx", "0.98"}},
        {"--full", "2", {"--camera", "2", "--f", "6", "--target", "grid", "--angles", "5,80,-20"}},
        {"--fit-center",
         "x",
         {"--camera", "x", "--f", "24", "--target", "box", "--points", "300", "--sx", "1.02"}},
        // More points than the plain mode takes.
        {"--full", "2", {"--camera", "2", "--target", "box", "--points", "2000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option + (" " + c.recipe[1]) + " " + c.recipe.back());
        std::vector<std::string> args = c.recipe;
        args.insert(args.end(), {"--decimals", "-1", "--truth", dir.path() + "/truth"});
        const process_result made = run_process(RIGCAL_SYNTH_BINARY, "rigcal-synth", args);
        ASSERT_EQ(made.status, 0) << made.err;
        dir.write("points.dat", made.out);
        const process_result r = run_rigcal_binary({c.option, "points.dat", c.type}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<double> dump = numbers(r.out);
        const std::vector<double> truth = numbers(read_file(dir.path() + "/truth"));
        ASSERT_EQ(dump.size(), 19u);
        ASSERT_EQ(truth.size(), 19u);
        for (std::size_t k = 0; k < 19; ++k)
            EXPECT_NEAR(dump[k], truth[k], kPrinted * std::fmax(std::fabs(truth[k]), 1e-3))
                << "line " << k + 1;
    }
}

// The full modes take any number of points; the plain mode keeps its limit and its message,
// and reads no point beyond it.
TEST(FullMode, ThousandsOfPointsCalibrateInTheFullModesAlone) {
    const temp_dir dir;
    const process_result made =
        run_process(RIGCAL_SYNTH_BINARY, "rigcal-synth", {"--points", "2000", "--noise", "0.3"});
    ASSERT_EQ(made.status, 0) << made.err;
    dir.write("points.dat", made.out);
    for (const char* option : {"--full", "--fit-center"}) {
        const process_result r = run_rigcal_binary({option, "points.dat", "1"}, dir.path());
        EXPECT_EQ(r.status, 0) << option << r.err;
        EXPECT_NE(r.err.find("data file: points.dat  (2000 points)"), std::string::npos);
    }
    const process_result plain = run_rigcal_binary({"points.dat", "1"}, dir.path());
    EXPECT_EQ(plain.status, 255);
    EXPECT_EQ(plain.out, "");
    EXPECT_EQ(plain.err,
              "\nNon Coplanar calibration (Tz, f, kappa1 optimization) \n\ncamera type: Logitech "
              "Quickcam Pro 4000\nload_cd_data: too many points, compiled in limit is 500\n");
}

// What the plain calibration refuses, a full run refuses with the same message, after
// the same lines; only the first line, which names the mode, differs. Too few points are named
// as such in the full modes, in place of the plain mode's texts.
TEST(FullMode, ErrorsOfTheCalibrationEndAFullRunAlike) {
    const std::string golden = std::string(RIGCAL_TEST_DATA) + "/golden";
    const temp_dir dir;
    dir.write("empty.dat", "");
    dir.write("six.dat", "1 2 3 4 5\n2 3 4 5 6\n3 1 2 7 8\n0 0 9 1 1\n5 5 5 5 5\n9 8 7 6 5\n");
    // The reference run's left-handed target: the full modes add that it is mirrored.
    const std::string mirrored =
        "the world coordinates are left-handed (mirrored) against the pixels: the points fit a "
        "camera only with one world axis reversed; negate one axis (z, say) of every point, or "
        "count the rows from the top if they are counted upwards, and calibrate again\n";
    // A flat target alone: the full modes advise several views of it, in place of the blank
    // line that ends the plain mode's message.
    const std::string flat =
        " (a flat target needs several views: rigcal --full VIEW1.dat VIEW2.dat ... TYPE)\n";
    const struct {
        std::string folder, file, type, added, too_few;
        bool flat = false;
    } cases[] = {
        {golden, "handedness_error.dat", "2", mirrored, ""},
        {golden, "plane_z0.dat", "1", flat, "", true},
        {dir.path(), "empty.dat", "1", "", "0"},
        {dir.path(), "six.dat", "x", "", "6"},
        {dir.path(), "missing.dat", "2", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const process_result plain = run_rigcal_binary({c.file, c.type}, c.folder);
        ASSERT_EQ(plain.status, 255);
        for (const char* option : {"--full", "--fit-center"}) {
            const process_result full = run_rigcal_binary({c.file, c.type, option}, c.folder);
            EXPECT_EQ(full.status, 255) << option;
            EXPECT_EQ(full.out, "") << option;
            const std::size_t after_title = plain.err.find("\ncamera type:");
            std::string expected = plain.err.substr(after_title);
            if (c.flat) expected.resize(expected.size() - 2);
            expected += c.added;
            if (!c.too_few.empty())
                expected = expected.substr(0, expected.find("points)\n\n") + 9) +
                           "full calibration: error - too few points: " + c.too_few +
                           ", where a calibration needs at least 7\n";
            EXPECT_EQ(full.err.substr(full.err.find("\ncamera type:")), expected) << option;
        }
    }
}

// A camera whose optical centre lies 16 px right of its frame centre, the case --fit-center is
// for: the data are made with a camera file that puts the centre there, and calibrated with
// the camera file of the frame centre.
TEST(FullMode, TheImageCentreOfACameraFileIsFound) {
    constexpr double kCentreOff = 16;          // [pixels] the true centre's column offset
    constexpr double kNoiseFreeCentre = 1e-6;  // [pixels]
    constexpr double kNoisyMedian = 1;         // [pixels] median centre error at 0.2 px noise
    const temp_dir dir;
    const std::string frame_centre = std::string(RIGCAL_EXAMPLES) + "/cameras/768x576.camera";
    std::string text = read_file(frame_centre);
    const std::size_t at = text.find("Cx          = 384");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 17, "Cx          = 400");
    const std::string true_centre = dir.write("true.camera", text);
    const double Cx = 384 + kCentreOff, Cy = 288;

    auto centre_error = [&](const std::string& noise, int seed) {
        const process_result made =
            run_process(RIGCAL_SYNTH_BINARY, "rigcal-synth", {"--camera",      true_centre,
                                                              "--f",           "8",
                                                              "--kappa1",      "-0.002",
                                                              "--angles",      "10,-18,3",
                                                              "--translation", "-20,15,600",
                                                              "--planes",      "2",
                                                              "--points",      "200",
                                                              "--size",        "150",
                                                              "--depth",       "150",
                                                              "--noise",       noise,
                                                              "--seed",        std::to_string(seed),
                                                              "--decimals",    "-1",
                                                              "--truth",       "/dev/null"});
        EXPECT_EQ(made.status, 0) << made.err;
        dir.write("points.dat", made.out);
        const process_result r =
            run_rigcal_binary({"--fit-center", "--camera", frame_centre, "points.dat"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<double> dump = numbers(r.out);
        if (dump.size() != 19) return HUGE_VAL;
        return std::hypot(dump[6] - Cx, dump[7] - Cy);
    };
    EXPECT_LT(centre_error("0", 1), kNoiseFreeCentre);
    std::vector<double> errors;
    for (int seed = 1; seed <= 20; ++seed)
        errors.push_back(centre_error("0.2", seed));
    std::sort(errors.begin(), errors.end());
    EXPECT_LT((errors[9] + errors[10]) / 2, kNoisyMedian);
}

// Narrow, distant views (f near 130 mm, the target some 12.6 m away) seen almost in parallel
// projection: the closed form comes out on the pose's reflection in the image plane and
// refuses the view for its handedness, or the plain mode's camera has the wrong pose and a
// bent lens. Every full mode calibrates them, and the held-out points of the target (which
// the fit never saw) are projected within the noise.
TEST(FullMode, ANarrowDistantViewIsCalibrated) {
    constexpr double kHeldOutRms = 0.5;  // [pixels] at 0.9 px of noise; the fits give 0.13-0.24
    const std::vector<std::vector<std::string>> views = {
        narrow_distant_view(),
        {"--f",           "127.3",
         "--kappa1",      "-0.00017",
         "--angles",      "-19.42,1.84,-24.22",
         "--translation", "36.9,5.45,12895",
         "--target",      "box",
         "--points",      "306",
         "--size",        "99.35",
         "--depth",       "20.76",
         "--noise",       "0.874",
         "--seed",        "4400"},
    };
    const temp_dir dir;
    for (const std::vector<std::string>& view : views) {
        std::vector<std::string> args = view;
        for (const char* more : {"--holdout", "200", "held.dat", "--truth", "/dev/null"})
            args.emplace_back(more);
        const process_result made =
            run_process(RIGCAL_SYNTH_BINARY, "rigcal-synth", args, dir.path());
        ASSERT_EQ(made.status, 0) << made.err;
        dir.write("points.dat", made.out);
        for (const char* option : {"--full", "--fit-center", "--robust"}) {
            SCOPED_TRACE(view[view.size() - 1] + std::string(" ") + option);
            const process_result r = run_rigcal_binary({option, "points.dat", "1"}, dir.path());
            ASSERT_EQ(r.status, 0) << r.err;
            dir.write("fit.dump", r.out);
            const process_result held =
                run_process(RIGCAL_PROJECT_BINARY, "rigcal-project", {"fit.dump"}, dir.path(),
                            {.in = dir.path() + "/held.dat"});
            ASSERT_EQ(held.status, 0) << held.err;
            double sum = 0;
            int count = 0;
            for (const std::string& line : lines_of(held.out)) {
                const std::vector<double> row = numbers(line);
                ASSERT_EQ(row.size(), 3u) << line;
                sum += row[2] * row[2];
                ++count;
            }
            ASSERT_EQ(count, 200);
            EXPECT_LT(std::sqrt(sum / count), kHeldOutRms);
        }
    }
}

TEST(Options, FullModeOptionsAreListedInTheHelp) {
    const process_result r = run_rigcal_binary({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\n  --full                "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  --fit-center          "), std::string::npos) << r.out;
}

}  // namespace

namespace {

// The retry from a moved world origin replaces the first fit only when it lowers the sum of
// squares by more than rounding does: two fits of the same minimum keep the first, and the
// report then tells of no moved origin.
TEST(FullMode, ARetryOfTheSameMinimumKeepsTheFirstFit) {
    const temp_dir dir;
    const process_result made =
        run_process(RIGCAL_SYNTH_BINARY, "rigcal-synth",
                    {"--noise", "3", "--seed", "7", "--truth", "/dev/null"});
    ASSERT_EQ(made.status, 0) << made.err;
    dir.write("points.dat", made.out);
    const process_result r = run_rigcal_binary({"--full", "points.dat", "1"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("world origin moved"), std::string::npos) << r.err;
}

}  // namespace
