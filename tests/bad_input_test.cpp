// SPDX-License-Identifier: MIT
// Hostile and unusual data files given to the built rigcal: each ends with one clear message,
// exit status -1 and nothing on standard output, or, where the input is valid after all, with
// a correct calibration. Never a crash, a hang or a plausible wrong answer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "formats/camera_file.h"
#include "formats/data_file.h"
#include "rigcal/rigcal.h"
#include "support/calibrate.h"
#include "support/process.h"
#include "support/view_files.h"

using namespace rigcal;
using namespace rigcal::detail;

namespace {

// Both ends matter: the second newline is part of the message, and the single-view cases append
// this text to the solver's determinant message to form the expected end of standard error.
const std::string kCoplanar =
    "ncc compute U: error - non-coplanar calibration tried with data which may possibly be "
    "coplanar\n\n";
// Expected where the file's numbers are themselves finite and readable, but the arithmetic on them
// leaves the range of double.
const std::string kNotFinite =
    "ncc calibrate: error - the calibration did not produce finite constants\n";

// Everything but the number of points keeps its default, so the camera is preset '1'. The tests
// pass "1" on the command line to match, and expect_each_outcome compares the reported f with this
// scene's f; a change here must keep all three in step.
scene base_scene(int points = 90) {
    scene s;
    s.object.points = points;
    return s;
}

std::vector<point> base_points(int points = 90) {
    return scene_points(base_scene(points));
}

std::string file_of(std::span<const point> points) {
    return format_data_file(points, -1);
}

// The points with every world coordinate multiplied by a factor.
std::string scaled_world(double factor) {
    // Only the world side is scaled; columns and rows stay as the camera saw them. The first
    // point's x of -100 times 1e306 is -1e308, still below the double limit of about 1.8e308, so
    // the file reads well and overflow can come only later, in products. At the other end, 100
    // times 1e-322 is about 1e-320, a subnormal number.
    std::vector<point> points = base_points();
    for (point& p : points) {
        p.x *= factor;
        p.y *= factor;
        p.z *= factor;
    }
    return file_of(points);
}

// Rewrites each line of a data file.
std::string each_line(const std::string& text, const std::function<std::string(std::string)>& f) {
    // getline takes the newline off, so f must put one back where the line is to end. That lets a
    // caller change the line ends ("\r\n"), double a line, drop it by returning nothing, or join
    // all lines into one by adding just a space.
    std::istringstream lines(text);
    std::string line, out;
    while (std::getline(lines, line))
        out += f(line);
    return out;
}

std::string hexadecimal(std::span<const point> points) {
    std::string text;
    // A double in %a takes at most 24 characters, such as -0x1.fffffffffffffp+1023, so five of
    // them with their spaces and newline need about 125 of these 256 bytes.
    char line[256];
    for (const point& p : points) {
        // %a writes the exact binary value, so no digits are lost on the way to the file and back.
        std::snprintf(line, sizeof line, "%a %a %a %a %a\n", p.x, p.y, p.z, p.column, p.row);
        text += line;
    }
    return text;
}

// One data file and its outcome in up to three modes. The two optional members come last with
// defaults, so that a case whose outcome is the same everywhere gives three values only.
struct bad_input {
    const char* name;
    std::string contents;
    // Compared with the end of standard error, not the whole of it, because the report's header
    // and earlier lines come before the message.
    std::string last_message;  // empty: the input is valid and calibrates
    // The full modes' own outcome, where it differs: they take any number of points.
    std::optional<std::string> full_mode_message = std::nullopt;
    // The outcome with --robust, where it differs from the full modes' ("": a calibration).
    std::optional<std::string> robust_message = std::nullopt;
};

// Builds every case anew from the same fixed scenes and the same fixed generator start, so each
// test that calls it sees identical files and the quoted fragments in the messages stay valid.
std::vector<bad_input> cases() {
    const std::string base = file_of(base_points());
    std::string garbage;
    // A linear congruential generator on 64 bits, where unsigned overflow is the intended modulus.
    // The start value must stay as it is: the expected message quotes the first bytes that come
    // out of it.
    std::uint64_t state = 99;
    for (int k = 0; k < 4096; ++k) {
        // The top eight bits are taken because the low bits of such a generator repeat with short
        // periods.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        garbage += static_cast<char>(state >> 56);
    }
    garbage[0] = '\x01';  // not white space, not a number
    // Exactly as many points as the plain mode takes. The case adds a single number to them, which
    // begins point 501: the plain mode reports its limit, while the full modes, without that
    // limit, report a point that ends after one of its five values.
    std::string five_hundred = format_data_file(base_points(500), 4);

    // The depth is tiny but not zero, so the points are not exactly coplanar and the refusal has
    // to come from the numerical test of the normal equations.
    scene nearly_flat = base_scene();
    nearly_flat.object.depth = 1e-5;
    // With the origin only 60 in front of the camera and a target 200 deep, some points fall
    // behind it. The forward model still gives them image positions, which contradict those of the
    // points in front; the robust message counts 30 of the 90 as rejected.
    scene behind = base_scene();  // part of a deep target behind the camera
    behind.camera.Tz = 60;
    behind.object.depth = 200;
    scene seven = base_scene(7);
    seven.object.shape = target_shape::box;

    // 1 << 20 is 1048576 blanks before the first number. The 90 points then follow on this same
    // line, each ended by a space instead of a newline, so the case also shows that the reader
    // separates values by white space and not by lines.
    std::string one_mb_line(1 << 20, ' ');
    one_mb_line += each_line(base, [](std::string l) { return l + ' '; });

    // Each entry gives name, contents and the plain outcome, then the full modes' and the robust
    // one where they differ; an empty outcome means a calibration. Quoted input is cut after 40
    // bytes: in the byte-order mark case that is the three bytes of the mark and 37 characters of
    // the first point. Bytes that do not print appear as \x escapes.
    return {
        {"binary garbage", garbage,
         R"(load_cd_data: line 1: point 1: value 1 of 5 is not a number: ")"
         R"(\x01w\xdd\x95'\x96\x16\x97\xd1\xe1\xc4@\xd1\xda\xa3\xde\xbb\x1f\xc6\xe5\xbc\x91%\xfb)"
         R"(\xd4\x9f\x16\xd6\x17\xecr+\x13\xa2\x5c\x5cD\xbe\x02\xdb...")"
         "\n"},
        {"byte-order mark", "\xEF\xBB\xBF" + base,
         R"(load_cd_data: line 1: point 1: value 1 of 5 is not a number: ")"
         R"(\xef\xbb\xbf-100 -100 -50 185.409234655635 138.99...")"
         "\n"},
        {"Windows line ends", each_line(base, [](std::string l) { return l + "\r\n"; }), ""},
        {"a 1 MB line", one_mb_line, ""},
        {"a number of 1 MB", std::string(1 << 20, '7') + " 1 2 3 4\n",
         "load_cd_data: line 1: point 1: value 1 of 5 is not a number: "
         "\"7777777777777777777777777777777777777777...\"\n"},
        {"coordinates of 1e306", scaled_world(1e306), kNotFinite},
        {"coordinates of -1e306", scaled_world(-1e306), kNotFinite},
        {"coordinates near 1e-320", scaled_world(1e-322),
         "solve_system: determinant of matrix M_transpose_M is too small\n" + kCoplanar},
        {"hexadecimal floats", hexadecimal(base_points()), ""},
        {"comma as decimal separator", "-100,5 20 30 300 200\n",
         "load_cd_data: line 1: point 1: value 2 of 5 is not a number: \",5 20 30 300 200\"\n"},
        {"every point twice", each_line(base, [](std::string l) { return l + "\n" + l + "\n"; }),
         ""},
        {"all points identical",
         each_line(base, [](std::string) { return std::string("10 20 30 300 200\n"); }),
         "solve_system: determinant of matrix M_transpose_M is too small\n" + kCoplanar},
        {"seven points in general position", file_of(scene_points(seven)), ""},
        // The points in front of the camera are most of them, and agree: --robust rejects the
        // others and finds the true camera, and the full modes name it.
        {"points behind the camera", file_of(scene_points(behind)),
         "error - possible handedness problem with data\n",
         "error - possible handedness problem with data\na robust start calibrates these points "
         "without 30 of them: gross errors in some of them may be the cause (try rigcal "
         "--robust)\n",
         ""},
        // A flat target alone: the full modes advise several views of it.
        {"a nearly coplanar target", format_data_file(scene_points(nearly_flat), 8), kCoplanar,
         "ncc compute U: error - non-coplanar calibration tried with data which may possibly be "
         "coplanar (a flat target needs several views: rigcal --full VIEW1.dat VIEW2.dat ... "
         "TYPE)\n"},
        {"500 points and one more number", five_hundred + "7\n",
         "load_cd_data: too many points, compiled in limit is 500\n",
         "load_cd_data: point 501: the file ends after 1 of its 5 values\n"},
    };
}

// The line f = ... of a report.
double reported_f(const std::string& report) {
    // The leading blanks are part of the search, which keeps it from matching an "f = " elsewhere
    // in a line. A report without the line gives 0, so the caller's comparison fails with a
    // readable message instead of an exception.
    const std::size_t at = report.find("       f = ");
    // 11 is the length of the searched text: seven blanks and the four characters of "f = ".
    return at == std::string::npos ? 0.0 : std::stod(report.substr(at + 11));
}

// Runs each case with the options given before the data file and the camera type.
void expect_each_outcome(const std::vector<std::string>& options) {
    const temp_dir dir;
    // Any option at all counts as a full mode here. An option that leaves the plain calibration in
    // place would be checked against the wrong messages, which is why the tests of output files do
    // not use this function.
    const bool full = !options.empty();
    for (const bad_input& c : cases()) {
        SCOPED_TRACE(c.name);
        dir.write("input.dat", c.contents);
        std::vector<std::string> args = options;
        // The type must be that of base_scene, or the valid files would calibrate to another f.
        // The file name is relative because the program runs inside the temporary directory.
        args.insert(args.end(), {"input.dat", "1"});
        const process_result r = run_rigcal_binary(args, dir.path());
        const bool robust = std::find(options.begin(), options.end(), "--robust") != options.end();
        // The most specific outcome wins, and a missing one falls back to the next. For the points
        // behind the camera, no option expects the handedness error, --full the same error with
        // advice, and --robust the empty string, a calibration. The nearly coplanar target has no
        // robust outcome, so --robust expects its full-mode message.
        const std::string& last_message = robust && c.robust_message    ? *c.robust_message
                                          : full && c.full_mode_message ? *c.full_mode_message
                                                                        : c.last_message;
        if (last_message.empty()) {
            EXPECT_EQ(r.status, 0);
            // The files describe a noise-free scene, so the true f is known and a valid file must
            // lead back to it; a run that merely completes is not enough.
            EXPECT_NEAR(reported_f(r.err), base_scene().camera.f, 0.01);
            // The dump on standard output has one constant a line, 19 in all.
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 19);
        } else {
            // The program returns -1, of which the system keeps the low eight bits: 255.
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.out, "");
            // Must come before the next line and must be fatal: with a shorter standard error the
            // subtraction would wrap around and substr would throw.
            ASSERT_GE(r.err.size(), last_message.size());
            EXPECT_EQ(r.err.substr(r.err.size() - last_message.size()), last_message);
        }
    }
}

TEST(BadInput, EachFileGetsOneMessageOrACorrectCalibration) {
    // No options: the plain calibration, judged by last_message alone.
    expect_each_outcome({});
}

TEST(BadInput, EachFileWithTheResidualsAndThePictureAskedFor) {
    const temp_dir dir;
    for (const bad_input& c : cases()) {
        SCOPED_TRACE(c.name);
        dir.write("input.dat", c.contents);
        // The same input without the extra files serves as the reference, so this test needs no
        // expected messages of its own and stays right when the texts in cases() change.
        const process_result plain = run_rigcal_binary({"input.dat", "1"}, dir.path());
        const process_result r = run_rigcal_binary(
            {"--residuals", "fit.csv", "--plot", "fit.svg", "input.dat", "1"}, dir.path());
        // The files change neither the report nor the dump nor the status.
        EXPECT_EQ(r.err, plain.err);
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(r.status, plain.status);
        const std::string csv = dir.path() + "/fit.csv", svg = dir.path() + "/fit.svg";
        if (c.last_message.empty()) {
            // The picture must be well-formed XML and hold as many point marks as the residual
            // file has rows, so neither output may drop a point that the other shows.
            EXPECT_EQ(xml_problems(svg), "");
            EXPECT_EQ(xpath_value(svg, "count(//*[@class='point'])"),
                      std::to_string(parse_residuals(read_file(csv)).size()));
        }
        // The whole directory is listed, not just the two names, so that a temporary file left
        // behind by a refused run would show as well.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        // A directory is iterated in no particular order, and the comparison is of ordered lists.
        std::sort(names.begin(), names.end());
        const std::vector<std::string> expected =
            c.last_message.empty() ? std::vector<std::string>{"fit.csv", "fit.svg", "input.dat"}
                                   : std::vector<std::string>{"input.dat"};
        EXPECT_EQ(names, expected);
        // All cases share one directory, so files of a valid case must go before a refused case
        // checks that none were made. Removing a file that does not exist just returns false.
        std::filesystem::remove(csv);
        std::filesystem::remove(svg);
    }
}

TEST(BadInput, EachFileWithTheFilesForOtherToolsAskedFor) {
    const temp_dir dir;
    for (const bad_input& c : cases()) {
        SCOPED_TRACE(c.name);
        dir.write("input.dat", c.contents);
        const process_result plain = run_rigcal_binary({"input.dat", "1"}, dir.path());
        // Three writers in one run: a refused calibration must leave none of their files, and a
        // valid one must leave all three under exactly these names.
        const process_result r = run_rigcal_binary(
            {"--json", "a.json", "--opencv", "a.yaml", "--ros", "r.yaml", "input.dat", "1"},
            dir.path());
        // The files change neither the report nor the dump nor the status.
        EXPECT_EQ(r.err, plain.err);
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(r.status, plain.status);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        const std::vector<std::string> expected =
            c.last_message.empty()
                ? std::vector<std::string>{"a.json", "a.yaml", "input.dat", "r.yaml"}
                : std::vector<std::string>{"input.dat"};
        EXPECT_EQ(names, expected);
        // Checks the content too, through two independent readers: the JSON file and the dump on
        // standard output must describe the same camera.
        if (c.last_message.empty()) {
            // The JSON reads back as the camera of the dump.
            const rigcal::camera a = rigcal::read_calibration(dir.path() + "/a.json");
            const rigcal::camera b = rigcal::parse_dump(r.out, "dump");
            // The dump rounds to ten decimals of the mantissa, a relative error of at most 5e-11,
            // so a relative tolerance of 1e-10 allows for the rounding and little more. Tz may be
            // negative, hence its absolute value in the next comparison.
            EXPECT_NEAR(a.f, b.f, 1e-10 * b.f);
            EXPECT_NEAR(a.Tz, b.Tz, 1e-10 * std::fabs(b.Tz));
        }
        for (const char* name : {"a.json", "a.yaml", "r.yaml"})
            std::filesystem::remove(dir.path() + "/" + name);
    }
}

// The full refinement starts from the plain calibration and refuses what it refuses, with
// the same message; what calibrates, calibrates in full mode too.
TEST(BadInput, EachFileGetsTheSameOutcomeInFullMode) {
    expect_each_outcome({"--full"});
}

// So do the full mode with kappa2 and the robust one: no bad input calibrates with outliers
// rejected that the full mode refuses, nor the other way round.
TEST(BadInput, EachFileGetsTheSameOutcomeWithKappa2AndRobust) {
    expect_each_outcome({"--kappa2"});
    expect_each_outcome({"--robust"});
    // The robust outcomes have to hold with further parameters freed as well; expect_each_outcome
    // finds --robust wherever it stands in the list.
    expect_each_outcome({"--robust", "--fit-center", "--kappa2"});
}

TEST(BadInput, FilesThatAreNoDataFiles) {
    const temp_dir dir;
    // The report's header is written before the data file is opened, so it precedes the message
    // even when opening fails. These runs compare the whole of standard error, not just its end.
    const std::string header =
        "\nNon Coplanar calibration (Tz, f, kappa1 optimization) \n\ncamera type: "
        "Logitech Quickcam Pro 4000\n";
    // A directory opens for reading on Linux but is no data file.
    process_result r = run_rigcal_binary({dir.path(), "1"});
    EXPECT_EQ(r.err, header + "rigcal: unable to open file \"" + dir.path() + "\"\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");

    // An empty file is opened and read without complaint, as 0 points. The refusal comes one step
    // later, when the first least-squares stage asks for a matrix without rows.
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
    // Mode 0 takes the read permission from the owner too, so opening must fail although the file
    // exists and holds numbers.
    chmod(locked.c_str(), 0);
    const process_result r = run_rigcal_binary({locked, "1"});
    EXPECT_EQ(r.err, header + "rigcal: unable to open file \"" + locked + "\"\n");
    EXPECT_EQ(r.status, 255);
}

// Camera files: each fault ends the run with exactly one message, naming the file and, where
// one line is at fault, the line; nothing is printed before it, not even the report's header,
// which names the camera.
const std::string kCamera =
    "name = test camera\n"  // line 1
    "sensor_cols = 640\n"   // 2
    "frame_cols = 640\n"    // 3
    "sensor_dx = 0.01\n"    // 4
    "sensor_dy = 0.01\n"    // 5
    "Cx = 320\n"            // 6
    "Cy = 240\n";           // 7

// kCamera with the line of a key replaced (by nothing when line is empty).
std::string camera_with(const std::string& key, const std::string& line) {
    // The " =" after the key makes the whole key match and not a mere beginning of it. The
    // replacement brings its own newline; an empty one removes the line and moves the later ones
    // up by one. The function shares its name with the library's camera_with, and the argument
    // types tell the two apart.
    return each_line(kCamera,
                     [&](std::string l) { return l.starts_with(key + " =") ? line : l + "\n"; });
}

// Unlike bad_input, the message is compared with the complete standard error, which proves that no
// header was printed before it.
struct bad_camera {
    std::string name;
    std::string contents;
    std::string message;  // after "rigcal: "; empty: the file is valid
};

std::vector<bad_camera> camera_cases() {
    const std::string at = "camera file \"cam.camera\", line ";
    // One sensor element of 1e-300 mm spread over 1e300 pixels: a width below the least double.
    const std::string tiny_pixels =
        "name = n\nsensor_cols = 1\nframe_cols = 1e300\nsensor_dx = 1e-300\nsensor_dy = 0.01\n"
        "Cx = 320\nCy = 240\n";
    // kCamera and a comment, size bytes in all.
    const auto padded = [](std::size_t size) {
        // The 2 stands for the "#" and the final newline. kCamera has 106 bytes, so a size of
        // 65536 takes 65428 blanks: 106 + 1 + 65428 + 1. The size must be at least that of kCamera
        // plus 2, or the unsigned difference wraps around.
        return kCamera + "#" + std::string(size - kCamera.size() - 2, ' ') + "\n";
    };
    std::vector<bad_camera> cases = {
        {"unknown key", kCamera + "sensor_colz = 640\n", at + "8: unknown key \"sensor_colz\"\n"},
        {"key in the wrong case", kCamera + "cx = 320\n", at + "8: unknown key \"cx\"\n"},
        {"a key with an escape sequence", kCamera + "\x1b[31mred = 1\n",
         at + "8: unknown key \"\\x1b[31mred\"\n"},
        {"a value with a control character", camera_with("Cx", "Cx = 3\x07\n"),
         at + "6: \"Cx\" = \"3\\x07\" is not a finite number\n"},
        {"byte-order mark", "\xEF\xBB\xBF" + kCamera, at + "1: unknown key \"\xEF\xBB\xBFname\"\n"},
        {"repeated key", kCamera + "  Cx = 300\n",
         at + "8: \"Cx\" given again (first on line 6)\n"},
        {"repeated name", kCamera + "name = again\n",
         at + "8: \"name\" given again (first on line 1)\n"},
        {"line without =", kCamera + "frame_rows 480\n", at + "8: expected \"key = value\"\n"},
        {"no key", kCamera + " = 480\n", at + "8: no key before \"=\"\n"},
        {"empty name", camera_with("name", "name =   # none\n"), at + "1: the name is empty\n"},
        {"name of 256 bytes", camera_with("name", "name = " + std::string(256, 'n') + "\n"),
         at + "1: the name is longer than 255 bytes\n"},
        {"NUL byte", kCamera + std::string("# \0\n", 4), at + "8: a NUL byte: not a text file\n"},
        {"comma as decimal separator", camera_with("sensor_dx", "sensor_dx = 0,01\n"),
         at + "4: \"sensor_dx\" = \"0,01\" is not a finite number\n"},
        {"unit after the number", camera_with("Cx", "Cx = 320 px\n"),
         at + "6: \"Cx\" = \"320 px\" is not a finite number\n"},
        {"two numbers", camera_with("Cy", "Cy = 240 1\n"),
         at + "7: \"Cy\" = \"240 1\" is not a finite number\n"},
        {"no value", camera_with("Cy", "Cy =\n"), at + "7: \"Cy\" = \"\" is not a finite number\n"},
        {"nan", camera_with("sensor_dy", "sensor_dy = nan\n"),
         at + "5: \"sensor_dy\" = \"nan\" is not a finite number\n"},
        {"infinity", camera_with("Cx", "Cx = -inf\n"),
         at + "6: \"Cx\" = \"-inf\" is not a finite number\n"},
        {"overflow", kCamera + "pixel_dy = 1e400\n",
         at + "8: \"pixel_dy\" = \"1e400\" is not a finite number\n"},
        {"zero sensor_cols", camera_with("sensor_cols", "sensor_cols = 0\n"),
         at + "2: \"sensor_cols\" = \"0\" is not positive\n"},
        {"negative frame_cols", camera_with("frame_cols", "frame_cols = -640\n"),
         at + "3: \"frame_cols\" = \"-640\" is not positive\n"},
        {"zero sensor_dx", camera_with("sensor_dx", "sensor_dx = -0\n"),
         at + "4: \"sensor_dx\" = \"-0\" is not positive\n"},
        {"negative sensor_dy", camera_with("sensor_dy", "sensor_dy = -0.01\n"),
         at + "5: \"sensor_dy\" = \"-0.01\" is not positive\n"},
        {"zero pixel_dy", kCamera + "pixel_dy = 0\n",
         at + "8: \"pixel_dy\" = \"0\" is not positive\n"},
        {"zero frame_rows", kCamera + "frame_rows = 0\n",
         at + "8: \"frame_rows\" = \"0\" is not positive\n"},
        {"fractional sensor_cols", camera_with("sensor_cols", "sensor_cols = 640.5\n"),
         at + "2: \"sensor_cols\" = \"640.5\" is not a whole number\n"},
        {"fractional frame_rows", kCamera + "frame_rows = 479.9\n",
         at + "8: \"frame_rows\" = \"479.9\" is not a whole number\n"},
        {"Cx beyond the frame", camera_with("Cx", "Cx = 640.5\n"),
         at + "6: \"Cx\" = \"640.5\" lies outside the frame (0 to 640)\n"},
        {"Cx before the frame",
         "name = n\nsensor_cols = 640\nframe_cols = 6.4e2\nsensor_dx = 0.01\nsensor_dy = 0.01\n"
         "Cy = 240\nCx = -0.5\n",
         at + "7: \"Cx\" = \"-0.5\" lies outside the frame (0 to 6.4e2)\n"},
        {"Cy above the frame", camera_with("Cy", "Cy = -1\n"),
         at + "7: \"Cy\" = \"-1\" lies outside the frame (0 or more)\n"},
        {"Cy below the frame", camera_with("Cy", "Cy = 480.5\n") + "frame_rows = 480\n",
         at + "7: \"Cy\" = \"480.5\" lies outside the frame (0 to 480)\n"},
        {"a pixel width that underflows", tiny_pixels,
         "camera file \"cam.camera\": the pixel width sensor_dx * sensor_cols / frame_cols is "
         "not a positive finite number\n"},
        {"a file one byte too large", padded(kMaxCameraFileSize + 1),
         "camera file \"cam.camera\": larger than 65536 bytes\n"},
        {"the largest camera file", padded(kMaxCameraFileSize), ""},
    };
    // Each of the seven keys of kCamera is required. An absent key has no line to name, so these
    // messages give the file only.
    for (const char* key :
         {"name", "sensor_cols", "frame_cols", "sensor_dx", "sensor_dy", "Cx", "Cy"})
        cases.push_back({std::string("no ") + key, camera_with(key, ""),
                         "camera file \"cam.camera\": \"" + std::string(key) + "\" is missing\n"});
    // With everything missing, just the first required key is reported.
    cases.push_back({"an empty file", "", "camera file \"cam.camera\": \"name\" is missing\n"});
    return cases;
}

TEST(BadInput, EachCameraFileGetsOneMessageNamingItsLine) {
    const temp_dir dir;
    const std::string examples = RIGCAL_EXAMPLES;
    for (const bad_camera& c : camera_cases()) {
        SCOPED_TRACE(c.name);
        dir.write("cam.camera", c.contents);
        const process_result r =
            run_rigcal_binary({"--camera", "cam.camera", examples + "/example.dat"}, dir.path());
        if (c.message.empty()) {
            // The example's own camera, under another name: its calibration.
            EXPECT_EQ(r.status, 0) << r.err;
            // The dump is identical byte for byte although the name differs, so the name has no
            // part in the standard output.
            EXPECT_EQ(r.out, read_file(examples + "/example.stdout"));
        } else {
            EXPECT_EQ(r.err, "rigcal: " + c.message);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.status, 255);
        }
    }
}

TEST(BadInput, FilesThatAreNoCameraFiles) {
    const temp_dir dir;
    const std::string missing = dir.path() + "/missing.camera";
    // The paths are absolute or empty, so no working directory is needed. /dev/zero never ends:
    // the run finishes only because reading stops at the size limit. /dev/null reads as an empty
    // file and gets that file's message.
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {dir.path(), "rigcal: unable to open camera file \"" + dir.path() + "\"\n"},
        {missing, "rigcal: unable to open camera file \"" + missing + "\"\n"},
        {"", "rigcal: unable to open camera file \"\"\n"},
        {"/dev/zero", "rigcal: camera file \"/dev/zero\": larger than 65536 bytes\n"},
        {"/dev/null", "rigcal: camera file \"/dev/null\": \"name\" is missing\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const process_result r =
            run_rigcal_binary({"--camera", c.path, std::string(RIGCAL_EXAMPLES) + "/example.dat"});
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 255);
    }
}

}  // namespace

namespace {

// rigcal-project, with the example's calibration, given input it cannot use: one message naming
// the line (or the calibration, or the command line), status -1; the lines before the fault
// keep their output and nothing follows it.
TEST(BadInput, EachProjectionInputGetsOneMessageNamingItsLine) {
    const temp_dir dir;
    const std::string examples = RIGCAL_EXAMPLES;
    const std::string dump = read_file(examples + "/example.stdout");
    dir.write("camera.txt", dump);
    // The same camera with a pincushion distortion (negative kappa1), whose reach ends 3.65 mm
    // (365 px) out.
    std::string pincushion = dump;
    pincushion.replace(10 * 18, 17, "-2.5000000000e-02");
    dir.write("pincushion.txt", pincushion);
    std::string bad = dump;
    bad.replace(9 * 18, 17, "seven and a half");
    dir.write("bad.txt", bad);
    // Dumps whose lines disagree: pixel_dx (line 5) with sx (line 9) swapped, frame_cols
    // (line 2) with Cx (line 7), a centre beyond the frame, a value with an escape sequence.
    const auto line_of = [&dump](int k) { return dump.substr(18 * (k - 1), 17); };
    // Replaces whole lines, numbered from 1, at their fixed offsets. A value must have 17
    // characters if another replacement further down follows it, or that one lands in the wrong
    // place; a shorter value is fine as the only or last one.
    const auto with = [&dump](std::initializer_list<std::pair<int, std::string>> lines) {
        std::string text = dump;
        for (const auto& [k, value] : lines)
            text.replace(18 * (k - 1), 17, value);
        return text;
    };
    // Both swapped values are positive finite numbers, so no check of a single line can notice.
    // What gives them away is that pixel_dx has to equal sensor_dx * sensor_cols / frame_cols.
    dir.write("swapped_sx.txt", with({{5, line_of(9)}, {9, line_of(5)}}));
    dir.write("swapped_cx.txt", with({{2, line_of(7)}, {7, line_of(2)}}));
    // The leading blank keeps the width of 17. The limit is 100 * 640 = 64000 columns, and 700000
    // is far past it.
    dir.write("outside.txt", with({{7, " 7.0000000000e+05"}}));
    dir.write("escape.txt", with({{10, "\x1b[31m"}}));
    dir.write("bad.json", "{\n,}\n");
    dir.write("empty.json", "{}");
    // A full fit's JSON calibration whose covariance is no covariance: negated (negative
    // variances), or its first row's second entry apart from the first column's.
    const std::string json = rigcal::to_json(
        rigcal::calibrate(base_points(), rigcal::preset("1"), rigcal::mode::full), "p.dat");
    // The edits below work on the text, so they depend on to_json's exact layout, line break and
    // indentation included. If that changes, this search has to change with it.
    const std::string matrix = "\"matrix\": [\n      [";
    const std::size_t row = json.find(matrix) + matrix.size();
    const std::size_t second = json.find(", ", row) + 2;
    std::string negated = json, asymmetric = json;
    // One minus sign is enough: the first entry is a variance, and no positive semi-definite
    // matrix has a negative number on its diagonal. The entry has no mirror image, so the matrix
    // stays symmetric and the other check is not the one that refuses it.
    negated.insert(row, "-");
    // Only the entry in row 1, column 2 changes, up to the next separator; its partner in row 2,
    // column 1 keeps its value.
    asymmetric.replace(second, json.find(", ", second) - second, "1e-3");
    dir.write("negated.json", negated);
    dir.write("asymmetric.json", asymmetric);
    // Serves two purposes: the expected text of the case without a calibration, and the mark by
    // which the loop below recognises a usage error.
    const std::string usage_start =
        "usage: rigcal-project [--rays | --undistort | --uncertainty | --pixel-uncertainty] "
        "CALIBRATION\n";

    // Feeds the text through a file as standard input and runs in the temporary directory, so the
    // cases name their calibrations by bare file names. The input file is written anew for each
    // run.
    const auto run = [&dir](const std::vector<std::string>& args, const std::string& input) {
        redirection to;
        to.in = dir.write("input.txt", input);
        return run_process(RIGCAL_PROJECT_BINARY, "rigcal-project", args, dir.path(), to);
    };
    // The program's own answer to one good line is the reference for the output that must survive
    // a fault on a later line. The pixel's correctness is not judged here, just that there are two
    // numbers.
    const std::string first_pixel = run({"camera.txt"}, "10 20 0\n").out;
    ASSERT_EQ(std::count(first_pixel.begin(), first_pixel.end(), ' '), 1) << first_pixel;
    // Five spaces mean six numbers for a line of sight. A fatal check, because the cases below
    // would compare with a meaningless reference otherwise.
    const std::string centre_ray = run({"--rays", "pincushion.txt"}, "320 240\n").out;
    ASSERT_EQ(std::count(centre_ray.begin(), centre_ray.end(), ' '), 5) << centre_ray;
    // The distortion leaves its own centre where it is, so this answer is known exactly.
    const std::string centre = run({"--undistort", "pincushion.txt"}, "320 240\n").out;
    ASSERT_EQ(centre, "320 240\n");

    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        std::string out;
        std::string err;  // for a usage error: its first line, the usage follows
    } cases[] = {
        {"two numbers",
         {"camera.txt"},
         "10 20 0\n4 5\n",
         first_pixel,
         "rigcal-project: line 2: expected 3 numbers, x y z, or 5, x y z column row\n"},
        {"four numbers",
         {"camera.txt"},
         "1 2 3 4\n",
         "",
         "rigcal-project: line 1: expected 3 numbers, x y z, or 5, x y z column row\n"},
        {"an empty line",
         {"camera.txt"},
         "10 20 0\n\n10 20 0\n",
         first_pixel,
         "rigcal-project: line 2: expected 3 numbers, x y z, or 5, x y z column row\n"},
        {"text",
         {"camera.txt"},
         "1 2 x\n",
         "",
         "rigcal-project: line 1: expected 3 numbers, x y z, or 5, x y z column row\n"},
        {"commas",
         {"camera.txt"},
         "1,2,3\n",
         "",
         "rigcal-project: line 1: expected 3 numbers, x y z, or 5, x y z column row\n"},
        {"nan", {"camera.txt"}, "1 nan 3\n", "", "rigcal-project: line 1: a value is not finite\n"},
        {"an overflow",
         {"camera.txt"},
         "1 1e999 3\n",
         "",
         "rigcal-project: line 1: a value is not finite\n"},
        {"behind the camera",
         {"camera.txt"},
         "10 20 0\n0 0 -5000\n",
         first_pixel,
         "rigcal-project: line 2: the point lies behind the camera\n"},
        {"a ray beyond the pincushion's reach",
         {"--rays", "pincushion.txt"},
         "320 240\n686 240\n",
         centre_ray,
         "rigcal-project: line 2: the pixel lies beyond the reach of the pincushion distortion\n"},
        {"a point beyond the pincushion's reach",
         {"pincushion.txt"},
         "800 0 700\n",
         "",
         "rigcal-project: line 1: the point lies beyond the reach of the pincushion distortion\n"},
        {"a point far beyond it",
         {"pincushion.txt"},
         "5000 0 700\n",
         "",
         "rigcal-project: line 1: the point lies beyond the reach of the pincushion distortion\n"},
        {"a point whose pixel overflows",
         {"camera.txt"},
         "1.7e308 -1.7e308 1.7e308\n",
         "",
         "rigcal-project: line 1: the point gives no finite pixel\n"},
        {"a point whose sensor position overflows",
         {"camera.txt"},
         "1e308 0 1.7e308\n",
         "",
         "rigcal-project: line 1: the point gives no finite pixel\n"},
        {"a ray of a pixel far out",
         {"--rays", "camera.txt"},
         "1e60 240\n",
         "",
         "rigcal-project: line 1: the pixel gives no finite line of sight\n"},
        {"a dump with pixel_dx and sx swapped",
         {"swapped_sx.txt"},
         "1 2 3\n",
         "",
         "rigcal-project: calibration \"swapped_sx.txt\", line 5: pixel_dx = \"9.9999975652e-01\" "
         "is "
         "not sensor_dx * sensor_cols / frame_cols\n"},
        {"a dump with frame_cols and Cx swapped",
         {"swapped_cx.txt"},
         "1 2 3\n",
         "",
         "rigcal-project: calibration \"swapped_cx.txt\", line 5: pixel_dx = \"1.0000000000e-02\" "
         "is "
         "not sensor_dx * sensor_cols / frame_cols\n"},
        {"a dump whose centre lies a thousand frames away",
         {"outside.txt"},
         "1 2 3\n",
         "",
         "rigcal-project: calibration \"outside.txt\", line 7: Cx = \"7.0000000000e+05\" lies "
         "more than 100 frame widths from the frame (100 x frame_cols)\n"},
        {"a dump with a control character",
         {"escape.txt"},
         "1 2 3\n",
         "",
         "rigcal-project: calibration \"escape.txt\", line 10: f = \"\\x1b[31m\" is not a finite "
         "number\n"},
        {"six numbers",
         {"camera.txt"},
         "1 2 3 4 5 6\n",
         "",
         "rigcal-project: line 1: expected 3 numbers, x y z, or 5, x y z column row\n"},
        {"a pixel beyond the pincushion's reach to undistort",
         {"--undistort", "pincushion.txt"},
         "320 240\n686 240\n",
         centre,
         "rigcal-project: line 2: the pixel lies beyond the reach of the pincushion distortion\n"},
        {"three numbers to undistort",
         {"--undistort", "camera.txt"},
         "1 2 3\n",
         "",
         "rigcal-project: line 1: expected 2 numbers, column row\n"},
        {"a malformed JSON calibration",
         {"bad.json"},
         "1 2 3\n",
         "",
         "rigcal-project: calibration \"bad.json\", line 2: expected a key in double quotes\n"},
        {"a JSON calibration without its camera",
         {"empty.json"},
         "1 2 3\n",
         "",
         "rigcal-project: calibration \"empty.json\", line 1: \"calibration\" has no key "
         "\"camera\"\n"},
        {"a negated covariance",
         {"--uncertainty", "negated.json"},
         "1 2 3\n",
         "",
         "rigcal-project: calibration \"negated.json\": the covariance is not positive "
         "semi-definite\n"},
        {"an asymmetric covariance",
         {"--pixel-uncertainty", "asymmetric.json"},
         "320 240\n",
         "",
         "rigcal-project: calibration \"asymmetric.json\": the covariance is not symmetric\n"},
        {"both --rays and --undistort",
         {"--rays", "--undistort", "camera.txt"},
         "",
         "",
         "rigcal-project: --rays, --undistort, --uncertainty and --pixel-uncertainty exclude "
         "each other\n"},
        {"three numbers for a ray",
         {"--rays", "camera.txt"},
         "1 2 3\n",
         "",
         "rigcal-project: line 1: expected 2 numbers, column row\n"},
        {"a line of 5000 characters",
         {"camera.txt"},
         std::string(5000, ' ') + "1 2 3\n",
         "",
         "rigcal-project: line 1: longer than 4096 characters\n"},
        {"a NUL byte",
         {"camera.txt"},
         std::string("1 2\0 3\n", 7),
         "",
         "rigcal-project: line 1: a NUL byte: not a text line\n"},
        {"a missing calibration",
         {"missing.txt"},
         "1 2 3\n",
         "",
         "rigcal-project: unable to open calibration \"missing.txt\"\n"},
        {"a calibration that is a folder",
         {"."},
         "1 2 3\n",
         "",
         "rigcal-project: unable to open calibration \".\"\n"},
        {"a calibration that is no dump",
         {"bad.txt"},
         "1 2 3\n",
         "",
         "rigcal-project: calibration \"bad.txt\", line 10: f = \"seven and a half\" is not a "
         "finite number\n"},
        {"no calibration", {}, "", "", usage_start},
        {"an unknown option",
         {"--bogus", "camera.txt"},
         "",
         "",
         "rigcal-project: unknown option \"--bogus\"\n"},
        {"two calibrations",
         {"camera.txt", "bad.txt"},
         "",
         "",
         "rigcal-project: one calibration, not \"bad.txt\" as well\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const process_result r = run(c.args, c.input);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, c.out);
        // After a fault on the command line the usage text follows the message, so just the
        // beginning is compared. In all other cases the whole must match, which shows that a
        // single message was given and nothing came after it.
        if (r.err.find(usage_start) != std::string::npos) {
            EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        } else {
            EXPECT_EQ(r.err, c.err);
        }
    }
    // Windows line ends are white space.
    const process_result crlf = run({"camera.txt"}, "10 20 0\r\n");
    EXPECT_EQ(crlf.status, 0);
    // The carriage return must not count as a further value or as text, and the answer must equal
    // that for the same point with a plain newline.
    EXPECT_EQ(crlf.out, first_pixel);
}

}  // namespace
