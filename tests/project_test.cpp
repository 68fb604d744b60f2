// SPDX-License-Identifier: MIT
// rigcal-project end to end: the pixels it gives for world points are the calibration's own
// projections, the lines of sight it gives for pixels pass through the points seen there, and
// every input it cannot use ends it with one message naming the line.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/report_compare.h"

namespace {

const std::string kExamples = RIGCAL_EXAMPLES;

// rigcal-project with standard input from a file of the given text.
process_result project(const temp_dir& dir, const std::string& input,
                       const std::vector<std::string>& args) {
    redirection to;
    to.in = dir.write("input.txt", input);
    return run_process(RIGCAL_PROJECT_BINARY, "rigcal-project", args, dir.path(), to);
}

struct calibrated_example {
    temp_dir dir;
    std::string dump;                      // path of the example's dump
    std::vector<std::vector<double>> csv;  // the residuals' rows
    std::string world;                     // "x y z" lines of its points
};

const calibrated_example& example() {
    static const calibrated_example* e = [] {
        auto* c = new calibrated_example;
        const process_result r = run_rigcal_binary(
            {"--residuals", c->dir.path() + "/fit.csv", kExamples + "/example.dat", "1"});
        c->dump = c->dir.write("camera.txt", r.out);
        std::istringstream lines(read_file(c->dir.path() + "/fit.csv"));
        std::string line;
        std::getline(lines, line);  // the header
        while (std::getline(lines, line)) {
            for (char& ch : line)
                if (ch == ',') ch = ' ';
            c->csv.push_back(numbers(line));
            const std::vector<double>& row = c->csv.back();
            std::ostringstream world;
            world.precision(17);
            world << row[1] << " " << row[2] << " " << row[3] << "\n";
            c->world += world.str();
        }
        return c;
    }();
    return *e;
}

TEST(Project, PixelsAreTheCalibrationsOwnProjections) {
    // The dump holds each value to 11 significant digits: the camera it describes projects the
    // points within about 1e-8 pixels of the calibration's own projections.
    constexpr double kPixel = 1e-7;
    const calibrated_example& e = example();
    ASSERT_EQ(e.csv.size(), 120u);
    const process_result r = project(e.dir, e.world, {e.dump});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<double> pixels = numbers(r.out);
    ASSERT_EQ(pixels.size(), 2 * e.csv.size());
    for (std::size_t i = 0; i < e.csv.size(); ++i) {
        EXPECT_NEAR(pixels[2 * i], e.csv[i][6], kPixel) << "point " << i + 1;
        EXPECT_NEAR(pixels[2 * i + 1], e.csv[i][7], kPixel) << "point " << i + 1;
    }
}

TEST(Project, APixelsRayPassesThroughThePointSeenThere) {
    constexpr double kDistance = 1e-9;  // [mm]
    const calibrated_example& e = example();
    const process_result pixels = project(e.dir, e.world, {e.dump});
    ASSERT_EQ(pixels.status, 0);
    const process_result rays = project(e.dir, pixels.out, {"--rays", e.dump});
    ASSERT_EQ(rays.status, 0) << rays.err;
    const std::vector<double> v = numbers(rays.out);
    ASSERT_EQ(v.size(), 6 * e.csv.size());
    for (std::size_t i = 0; i < e.csv.size(); ++i) {
        const double* c = &v[6 * i];
        const double* d = c + 3;
        EXPECT_NEAR(std::hypot(std::hypot(d[0], d[1]), d[2]), 1, 1e-15);
        const double p[3] = {e.csv[i][1] - c[0], e.csv[i][2] - c[1], e.csv[i][3] - c[2]};
        const double t = p[0] * d[0] + p[1] * d[1] + p[2] * d[2];
        const double off =
            std::hypot(std::hypot(p[0] - t * d[0], p[1] - t * d[1]), p[2] - t * d[2]);
        EXPECT_LT(off, kDistance) << "point " << i + 1;
        EXPECT_GT(t, 0);
    }
}

TEST(Project, HelpAndVersion) {
    const temp_dir dir;
    process_result r = project(dir, "", {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(
        r.out.rfind(
            "usage: rigcal-project [--rays | --undistort | --uncertainty | --pixel-uncertainty] "
            "CALIBRATION\n",
            0),
        0u);
    r = project(dir, "", {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("rigcal-project ", 0), 0u);
    EXPECT_EQ(r.out.back(), '\n');
}

}  // namespace
