// Hostile and unusual data files given to the built rigcal: each ends with one clear message,
// exit status -1 and nothing on standard output, or, where the input is valid after all, with
// a correct calibration. Never a crash, a hang or a plausible wrong answer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/calibrate.h"
#include "support/process.h"

namespace {

const std::string kCoplanar =
    "ncc compute U: error - non-coplanar calibration tried with data which may possibly be "
    "coplanar\n\n";
const std::string kNotFinite =
    "ncc calibrate: error - the calibration did not produce finite constants\n";

scene base_scene(int points = 90) {
    scene s;
    s.object.points = points;
    return s;
}

calibration_data base_points(int points = 90) {
    return true_context(base_scene(points))->calib_data;
}

std::string file_of(const calibration_data& data) {
    return format_data_file(data, -1);
}

// The points with every world coordinate multiplied by a factor.
std::string scaled_world(double factor) {
    calibration_data data = base_points();
    for (int i = 0; i < data.point_count; ++i) {
        data.world_x[i] *= factor;
        data.world_y[i] *= factor;
        data.world_z[i] *= factor;
    }
    return file_of(data);
}

// Rewrites each line of a data file.
std::string each_line(const std::string& text, const std::function<std::string(std::string)>& f) {
    std::istringstream lines(text);
    std::string line, out;
    while (std::getline(lines, line))
        out += f(line);
    return out;
}

std::string hexadecimal(const calibration_data& data) {
    std::string text;
    char line[256];
    for (int i = 0; i < data.point_count; ++i) {
        std::snprintf(line, sizeof line, "%a %a %a %a %a\n", data.world_x[i], data.world_y[i],
                      data.world_z[i], data.frame_x[i], data.frame_y[i]);
        text += line;
    }
    return text;
}

struct bad_input {
    const char* name;
    std::string contents;
    std::string last_message;  // empty: the input is valid and calibrates
};

std::vector<bad_input> cases() {
    const std::string base = file_of(base_points());
    std::string garbage;
    std::uint64_t state = 99;
    for (int k = 0; k < 4096; ++k) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        garbage += static_cast<char>(state >> 56);
    }
    garbage[0] = '\x01';  // not white space, not a number
    std::string five_hundred = format_data_file(base_points(500), 4);

    scene nearly_flat = base_scene();
    nearly_flat.object.depth = 1e-5;
    scene behind = base_scene();  // part of a deep target behind the camera
    behind.camera.Tz = 60;
    behind.object.depth = 200;
    scene seven = base_scene(7);
    seven.object.shape = target_shape::box;

    std::string one_mb_line(1 << 20, ' ');
    one_mb_line += each_line(base, [](std::string l) { return l + ' '; });

    return {
        {"binary garbage", garbage, "load_cd_data: point 1: value 1 of 5 is not a number\n"},
        {"byte-order mark", "\xEF\xBB\xBF" + base,
         "load_cd_data: point 1: value 1 of 5 is not a number\n"},
        {"Windows line ends", each_line(base, [](std::string l) { return l + "\r\n"; }), ""},
        {"a 1 MB line", one_mb_line, ""},
        {"a number of 1 MB", std::string(1 << 20, '7') + " 1 2 3 4\n",
         "load_cd_data: point 1: value 1 of 5 is not a number\n"},
        {"coordinates of 1e306", scaled_world(1e306), kNotFinite},
        {"coordinates of -1e306", scaled_world(-1e306), kNotFinite},
        {"coordinates near 1e-320", scaled_world(1e-322),
         "solve_system: determinant of matrix M_transpose_M is too small\n" + kCoplanar},
        {"hexadecimal floats", hexadecimal(base_points()), ""},
        {"comma as decimal separator", "-100,5 20 30 300 200\n",
         "load_cd_data: point 1: value 2 of 5 is not a number\n"},
        {"every point twice", each_line(base, [](std::string l) { return l + "\n" + l + "\n"; }),
         ""},
        {"all points identical",
         each_line(base, [](std::string) { return std::string("10 20 30 300 200\n"); }),
         "solve_system: determinant of matrix M_transpose_M is too small\n" + kCoplanar},
        {"seven points in general position", file_of(true_context(seven)->calib_data), ""},
        {"points behind the camera", file_of(true_context(behind)->calib_data),
         "error - possible handedness problem with data\n"},
        {"a nearly coplanar target", format_data_file(true_context(nearly_flat)->calib_data, 8),
         kCoplanar},
        {"500 points and one more number", five_hundred + "7\n",
         "load_cd_data: too many points, compiled in limit is 500\n"},
    };
}

// The line f = ... of a report.
double reported_f(const std::string& report) {
    const std::size_t at = report.find("       f = ");
    return at == std::string::npos ? 0.0 : std::stod(report.substr(at + 11));
}

TEST(BadInput, EachFileGetsOneMessageOrACorrectCalibration) {
    const temp_dir dir;
    for (const bad_input& c : cases()) {
        SCOPED_TRACE(c.name);
        dir.write("input.dat", c.contents);
        const process_result r = run_rigcal_binary({"input.dat", "1"}, dir.path());
        if (c.last_message.empty()) {
            EXPECT_EQ(r.status, 0);
            EXPECT_NEAR(reported_f(r.err), base_scene().camera.f, 0.01);
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 19);
        } else {
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.out, "");
            ASSERT_GE(r.err.size(), c.last_message.size());
            EXPECT_EQ(r.err.substr(r.err.size() - c.last_message.size()), c.last_message);
        }
    }
}

// The full refinement starts from the plain calibration and refuses what it refuses, with
// the same message; what calibrates, calibrates in full mode too.
TEST(BadInput, EachFileGetsTheSameOutcomeInFullMode) {
    const temp_dir dir;
    for (const bad_input& c : cases()) {
        SCOPED_TRACE(c.name);
        dir.write("input.dat", c.contents);
        const process_result r = run_rigcal_binary({"--full", "input.dat", "1"}, dir.path());
        if (c.last_message.empty()) {
            EXPECT_EQ(r.status, 0);
            EXPECT_NEAR(reported_f(r.err), base_scene().camera.f, 0.01);
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 19);
        } else {
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.out, "");
            ASSERT_GE(r.err.size(), c.last_message.size());
            EXPECT_EQ(r.err.substr(r.err.size() - c.last_message.size()), c.last_message);
        }
    }
}

TEST(BadInput, FilesThatAreNoDataFiles) {
    const temp_dir dir;
    const std::string header =
        "\nNon Coplanar calibration (Tz, f, kappa1 optimization) \n\ncamera type: "
        "Logitech Quickcam Pro 4000\n";
    // A directory opens for reading on Linux but is no data file.
    process_result r = run_rigcal_binary({dir.path(), "1"});
    EXPECT_EQ(r.err, header + "rigcal: unable to open file \"" + dir.path() + "\"\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");

    r = run_rigcal_binary({"/dev/null", "1"});
    EXPECT_EQ(r.err, header + "\ndata file: /dev/null  (0 points)\n\n" +
                         "ncc compute U: unable to allocate matrix M\n");
    EXPECT_EQ(r.status, 255);
}

TEST(BadInput, AFileWithoutReadPermission) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads a file without read permission all the same";
    const temp_dir dir;
    const std::string header =
        "\nNon Coplanar calibration (Tz, f, kappa1 optimization) \n\ncamera type: "
        "Logitech Quickcam Pro 4000\n";
    const std::string locked = dir.write("locked.dat", "1 2 3 4 5\n");
    chmod(locked.c_str(), 0);
    const process_result r = run_rigcal_binary({locked, "1"});
    EXPECT_EQ(r.err, header + "rigcal: unable to open file \"" + locked + "\"\n");
    EXPECT_EQ(r.status, 255);
}

}  // namespace
