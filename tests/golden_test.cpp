// SPDX-License-Identifier: MIT
// Complete runs of the built rigcal on the reference data files of tests/data/golden, made by
// rigcal-synth from the recipes in its `cases` file: the whole standard error, standard output
// and exit status are compared with the files checked in beside each data file.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/report_compare.h"

namespace {

const std::string kDir = std::string(RIGCAL_TEST_DATA) + "/golden";

struct golden_case {
    std::string name;
    std::string camera_type;
    std::string recipe;  // the rigcal-synth arguments that made the data file
};

std::vector<golden_case> read_cases() {
    std::vector<golden_case> cases;
    std::ifstream in(kDir + "/cases");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        golden_case c;
        words >> c.name >> c.camera_type;
        std::getline(words >> std::ws, c.recipe);
        cases.push_back(c);
    }
    return cases;
}

TEST(Golden, EveryReferenceRunIsReproduced) {
    const std::vector<golden_case> cases = read_cases();
    ASSERT_FALSE(cases.empty());
    for (const golden_case& c : cases) {
        SCOPED_TRACE(c.name);
        const process_result r = run_rigcal_binary({c.name + ".dat", c.camera_type}, kDir);
        EXPECT_EQ(std::to_string(r.status) + "\n", read_file(kDir + "/" + c.name + ".status"));
        EXPECT_EQ(compare_report(read_file(kDir + "/" + c.name + ".stderr"), r.err), "");
        EXPECT_EQ(compare_report(read_file(kDir + "/" + c.name + ".stdout"), r.out), "");
        if (r.status != 0) {
            EXPECT_EQ(r.out, "");
        }
    }
}

// A noise-free recipe that calibrates is a known answer: its dump is the camera that made the
// data (in its .truth file), up to the refinement's step tolerance and the decimals of the
// data file. Recipes with points beyond the lens's reach are no such answer: the generator
// writes those points where the forward model clamps them.
TEST(Golden, EveryNoiseFreeRecipeRecoversItsTruth) {
    constexpr double kRelative = 1e-6;        // every line but kappa1, relative to max(|v|, 1)
    constexpr double kKappa1Relative = 1e-4;  // kappa1, relative to itself
    int checked = 0;
    for (const golden_case& c : read_cases()) {
        const std::string status = read_file(kDir + "/" + c.name + ".status");
        const std::string report = read_file(kDir + "/" + c.name + ".stderr");
        if (c.recipe.find("--noise") != std::string::npos || status != "0\n" ||
            report.find("Warning") != std::string::npos)
            continue;
        SCOPED_TRACE(c.name);
        const process_result r = run_rigcal_binary({c.name + ".dat", c.camera_type}, kDir);
        const std::vector<double> dump = numbers(r.out);
        const std::vector<double> truth = numbers(read_file(kDir + "/" + c.name + ".truth"));
        ASSERT_EQ(dump.size(), 19u);
        ASSERT_EQ(truth.size(), 19u);
        for (std::size_t k = 0; k < 19; ++k) {
            const double tolerance = k == 10 ? kKappa1Relative * std::fabs(truth[k])
                                             : kRelative * std::fmax(std::fabs(truth[k]), 1);
            EXPECT_NEAR(dump[k], truth[k], tolerance) << "line " << k + 1;
        }
        ++checked;
    }
    EXPECT_GE(checked, 2);
}

TEST(Golden, TheBundledExampleIsReproduced) {
    const std::string dir = RIGCAL_EXAMPLES;
    const process_result r = run_rigcal_binary({"example.dat", "1"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(compare_report(read_file(dir + "/example.stderr"), r.err), "");
    EXPECT_EQ(compare_report(read_file(dir + "/example.stdout"), r.out), "");
}

// The camera file that writes out the preset of a camera type.
std::string preset_camera_file(const std::string& camera_type) {
    const char* file = camera_type[0] == '1'   ? "quickcam.camera"
                       : camera_type[0] == '2' ? "dv.camera"
                                               : "photometrics.camera";
    return std::string(RIGCAL_EXAMPLES) + "/cameras/" + file;
}

// A preset's camera file in place of its camera type: every reference run, and the bundled
// example, prints the very same bytes with the same status; the names are the presets' own.
TEST(Golden, EachPresetsCameraFileReproducesEveryRunByteForByte) {
    struct run {
        std::string dir, name, camera_type;
    };
    std::vector<run> runs;
    for (const golden_case& c : read_cases())
        runs.push_back({kDir, c.name, c.camera_type});
    runs.push_back({RIGCAL_EXAMPLES, "example", "1"});
    for (const run& c : runs) {
        SCOPED_TRACE(c.name);
        const process_result preset = run_rigcal_binary({c.name + ".dat", c.camera_type}, c.dir);
        const process_result file = run_rigcal_binary(
            {"--camera", preset_camera_file(c.camera_type), c.name + ".dat"}, c.dir);
        EXPECT_EQ(file.status, preset.status);
        EXPECT_EQ(file.err, preset.err);
        EXPECT_EQ(file.out, preset.out);
    }
}

TEST(Golden, TheExampleOfACameraWithoutPresetIsReproduced) {
    const std::string dir = std::string(RIGCAL_EXAMPLES) + "/cameras";
    const process_result r = run_rigcal_binary({"--camera", "768x576.camera", "768x576.dat"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(compare_report(read_file(dir + "/768x576.stderr"), r.err), "");
    EXPECT_EQ(compare_report(read_file(dir + "/768x576.stdout"), r.out), "");
}

TEST(ReportCompare, AcceptsOnlyALastDigitOfDifference) {
    EXPECT_EQ(compare_report("f = 7.500000  [mm]\n", "f = 7.500001  [mm]\n"), "");
    EXPECT_EQ(compare_report(" 1.2345678901e+02\n", " 1.2345678900e+02\n"), "");
    EXPECT_NE(compare_report("f = 7.500000  [mm]\n", "f = 7.500002  [mm]\n"), "");
    EXPECT_NE(compare_report("f = 7.500000  [mm]\n", "f = 7.500000 [mm]\n"), "");
    EXPECT_NE(compare_report("x = 1.000000\n", "x = 1.000000\ny = 2.000000\n"), "");
}

TEST(ReportCompare, ARelativeToleranceAcceptsSmallDifferencesOfLongNumbers) {
    EXPECT_EQ(compare_report(" 1.2345678901e+02\n", " 1.2345679001e+02\n", 1e-8), "");
    EXPECT_NE(compare_report(" 1.2345678901e+02\n", " 1.2345680901e+02\n", 1e-8), "");
    EXPECT_EQ(compare_report("f = 7.500000  [mm]\n", "f = 7.500001  [mm]\n", 1e-8), "");
    EXPECT_NE(compare_report("f = 7.500000  [mm]\n", "f = 7.500000 [mm]\n", 1e-2), "");
}

}  // namespace
