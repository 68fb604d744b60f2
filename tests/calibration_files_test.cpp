// SPDX-License-Identifier: MIT
// The files for other tools end to end: rigcal's --json, --opencv and --ros beside its dump,
// as output files (staged, refused when they would replace an input or one another), and
// rigcal-project on a JSON calibration, with --undistort and with data-file lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "rigcal/rigcal.h"
#include "support/process.h"

namespace {

// Tests append "/example.dat" or "/cameras" to this, so the macro has to be a string literal
// naming a directory, fixed when the test is built.
const std::string kExamples = RIGCAL_EXAMPLES;

// Splits the text into one row per line and keeps the leading numbers of each. Reading a row stops
// at the first thing that is not a number, so a blank line or one that starts with a word still
// gives a row, an empty one. Row indexes therefore equal line indexes, on which callers that look
// for a value at [6][0] or [7][0] of a dump depend.
std::vector<std::vector<double>> rows_of(const std::string& text) {
    std::vector<std::vector<double>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // A new stream for each line keeps a failed read on one line from ending the reading of
        // the next.
        std::istringstream numbers(line);
        rows.emplace_back();
        for (double v; numbers >> v;)
            rows.back().push_back(v);
    }
    return rows;
}

// Runs rigcal-project with the input text on its standard input, by way of input.txt in the test's
// directory. The directory is also handed to the run, so arguments such as "a.json" can be
// relative names.
process_result project(const temp_dir& dir, const std::vector<std::string>& args,
                       const std::string& input) {
    redirection to;
    to.in = dir.write("input.txt", input);
    return run_process(RIGCAL_PROJECT_BINARY, "rigcal-project", args, dir.path(), to);
}

// Reads the number right after the first occurrence of the key, so "image_width: 640" with the key
// "image_width: " gives 640. A missing key gives -1, which none of the sizes and errors asked for
// here can be; a key that is followed by no number makes std::stod throw and fails the test. A key
// that might also occur inside a longer one is passed with its leading newline.
double number_after(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::stod(text.substr(at + key.size()));
}

TEST(CalibrationFiles, AFullRunWritesTheThreeFilesBesideItsDump) {
    const temp_dir dir;
    dir.write("example.dat", read_file(kExamples + "/example.dat"));
    // The run without output options is the baseline: asking for the files must change neither
    // standard output nor standard error.
    const process_result plain = run_rigcal_binary({"--full", "example.dat", "1"}, dir.path());
    const process_result r = run_rigcal_binary(
        {"--full", "--json", "a.json", "--opencv", "a.yaml", "--ros", "r.yaml", "example.dat", "1"},
        dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.err, plain.err);
    // The exact list also shows that no temporary file of the staged writing stays behind.
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"a.json", "a.yaml", "example.dat", "r.yaml"}));

    // The files are the library's texts of the same calibration.
    const rigcal::calibration c = rigcal::calibrate(
        rigcal::read_points(dir.path() + "/example.dat"), rigcal::preset("1"), rigcal::mode::full);
    // The comparison is of whole texts, so the in-process calibration has to use the same data,
    // preset and mode as the command line. The name given to to_json is the one typed in the
    // arguments, not the full path.
    const std::string json = read_file(dir.path() + "/a.json");
    EXPECT_EQ(json, rigcal::to_json(c, "example.dat"));
    const rigcal::opencv_model m = rigcal::to_opencv(c);
    EXPECT_EQ(read_file(dir.path() + "/a.yaml"), rigcal::opencv_text(m));
    EXPECT_EQ(read_file(dir.path() + "/r.yaml"), rigcal::ros_text(m, c.camera_name));

    // The JSON's values are the dump's, to the dump's 11 digits.
    const rigcal::camera from_json = rigcal::parse_calibration(json, "a.json");
    const rigcal::camera from_dump = rigcal::parse_dump(r.out, "dump");
    // Both arrays hold the nine parameters in the same order; a parameter added to one must be
    // added at the same place in the other, and the loop's 9 raised.
    const double a[] = {from_json.sx, from_json.f,  from_json.kappa1, from_json.Tx, from_json.Ty,
                        from_json.Tz, from_json.Rx, from_json.Ry,     from_json.Rz};
    const double b[] = {from_dump.sx, from_dump.f,  from_dump.kappa1, from_dump.Tx, from_dump.Ty,
                        from_dump.Tz, from_dump.Rx, from_dump.Ry,     from_dump.Rz};
    // Rounding to 11 significant digits moves a value by at most half a unit of the last one.
    // Relative to the value this is largest just above a power of ten: 1.0000000000 may be off by
    // 5e-11. A value of 0 has to match exactly.
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(a[i], b[i], 5e-11 * std::fabs(b[i])) << i;
    const std::string yaml = read_file(dir.path() + "/a.yaml");
    // rfind with position 0 can match only at the start of the text, so this is a test for the
    // prefix.
    EXPECT_EQ(yaml.rfind("%YAML:1.0\n---\n", 0), 0u);
    EXPECT_LE(number_after(yaml, "\nconversion_max_error: "), 0.01);
    // The lower bound catches a missing key: number_after would then give -1, which passes the
    // upper bound above.
    EXPECT_GE(number_after(yaml, "\nconversion_max_error: "), 0);
    EXPECT_NE(json.find("\"mode\": \"full\""), std::string::npos);
    EXPECT_NE(json.find("\"covariance\": {"), std::string::npos);
}

// The exports' image height is the camera's frame_rows where it gives one (a camera file,
// the presets of types 1 and 2), and twice the camera's own Cy where it does not (type 3 and
// its camera file): never the centre that --fit-center moved (489 for type 1 before).
TEST(CalibrationFiles, TheFrameHeightIsTheCamerasOrTwiceItsCy) {
    const temp_dir dir;
    const std::string cameras = kExamples + "/cameras";
    ASSERT_EQ(run_rigcal_binary({"--json", "a.json", "--ros", "a.yaml", "--camera",
                                 cameras + "/768x576.camera", cameras + "/768x576.dat"},
                                dir.path())
                  .status,
              0);
    EXPECT_NE(read_file(dir.path() + "/a.json").find("\"frame_rows\": 576,"), std::string::npos);
    // Without --full the run is a plain one, which has no covariance; the key is still written,
    // with null as its value.
    EXPECT_NE(read_file(dir.path() + "/a.json").find("\"mode\": \"plain\""), std::string::npos);
    EXPECT_NE(read_file(dir.path() + "/a.json").find("\"covariance\": null"), std::string::npos);
    EXPECT_EQ(number_after(read_file(dir.path() + "/a.yaml"), "image_height: "), 576);
    // A camera of one string is a type, a positional argument; one of two strings is the --camera
    // option with its file. The expected sizes are in pixels.
    const struct {
        std::vector<std::string> camera;
        double width, height;
    } cases[] = {
        {{"1"}, 640, 480},
        {{"2"}, 720, 576},
        {{"x"}, 576, 408},
        {{"--camera", cameras + "/photometrics.camera"}, 576, 408},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.camera.back());
        std::vector<std::string> args = {
            "--opencv", "b.yaml", "--ros",        "b.ros",
            "--json",   "b.json", "--fit-center", kExamples + "/example.dat"};
        // The type has to follow the data file, while the option and its file go in front: {"1"}
        // gives "... --fit-center example.dat 1", and the last case gives "--camera
        // photometrics.camera --opencv b.yaml ...".
        args.insert(c.camera.size() == 1 ? args.end() : args.begin(), c.camera.begin(),
                    c.camera.end());
        // The dump's eighth line, row 7, starts with the fitted Cy. If it equalled half the
        // expected height, for example 204 for 408 rows, twice the fitted centre would give the
        // right height too, and the checks of the files could not tell the two sources apart.
        const process_result r = run_rigcal_binary(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        // The fitted centre is not the camera's.
        EXPECT_NE(rows_of(r.out)[7][0], c.height / 2);
        for (const char* file : {"/b.yaml", "/b.ros"}) {
            const std::string yaml = read_file(dir.path() + file);
            EXPECT_EQ(number_after(yaml, "image_width: "), c.width) << file;
            EXPECT_EQ(number_after(yaml, "image_height: "), c.height) << file;
        }
    }
}

// A calibration read back from its JSON keeps the frame that the calibration used: preset 3
// gives no frame_rows, and a centre fitted 12 px below its Cy made 2 Cy of the file's camera
// 431 rows, against the calibration's 408. The map, the exports and the frame are the same.
TEST(CalibrationFiles, AJsonReadBackKeepsTheFrameOfItsCalibration) {
    const rigcal::camera_model model = rigcal::preset("3");
    rigcal::camera truth = rigcal::make_camera(model, 8, 0.001, 1, -30, 20, 700, 0.15, -0.25, 0.08);
    // Only the camera that makes the points has the moved centre. The calibration below is given
    // the unmoved model, so its fit has to find the shift by itself.
    truth.Cy += 12;
    rigcal::target object;
    object.points = 200;
    rigcal::calibration_options options;
    options.how = rigcal::mode::full_with_image_centre;
    const rigcal::calibration c =
        rigcal::calibrate(rigcal::synthesize(truth, object, 0.2, 5), model, options);
    // Guards the premise: with Cy moved by more than 6 px, a frame wrongly taken as twice the
    // fitted centre would be more than 12 rows off 408, and the exact comparisons below would show
    // it.
    ASSERT_GT(c.result.Cy - model.Cy, 6);
    const rigcal::camera_with_covariance back =
        rigcal::parse_calibration_with_covariance(rigcal::to_json(c, "points.dat"), "c.json");
    EXPECT_EQ(rigcal::frame_of(back.cam).rows, 408);
    EXPECT_EQ(rigcal::frame_of(c.result).rows, 408);
    // One map comes from the calibration in memory and one from the covariance that went through
    // the JSON text. The last grid row lies on the frame's lower edge, so a wrong frame height
    // would change the grid itself.
    const rigcal::uncertainty_map made = rigcal::pixel_uncertainty_map(rigcal::covariance_of(c), 0);
    const rigcal::uncertainty_map read = rigcal::pixel_uncertainty_map(back, 0);
    EXPECT_EQ(made.rows.back(), 408);
    EXPECT_EQ(read.rows, made.rows);
    EXPECT_EQ(read.columns, made.columns);
    // The sizes must agree before the loop indexes both vectors with one counter.
    ASSERT_EQ(read.sd_major.size(), made.sd_major.size());
    for (std::size_t k = 0; k < made.sd_major.size(); ++k)
        EXPECT_NEAR(read.sd_major[k], made.sd_major[k], 1e-9 * made.sd_major[k]) << k;
    const rigcal::opencv_model exported = rigcal::to_opencv(c);
    EXPECT_EQ(exported.image_height, 408);
    // Equal texts mean that every exported number agrees as printed, not just the image height.
    EXPECT_EQ(rigcal::opencv_text(rigcal::to_opencv(back.cam, 0)), rigcal::opencv_text(exported));
    // The reader that drops the covariance must keep the frame as well, so the ROS text is made
    // through parse_calibration rather than from the camera read above. The camera's name is
    // passed in both times.
    EXPECT_EQ(
        rigcal::ros_text(
            rigcal::to_opencv(rigcal::parse_calibration(rigcal::to_json(c, "points.dat"), "c"), 0),
            c.camera_name),
        rigcal::ros_text(exported, c.camera_name));
}

// Every case must fail before anything is written: the message is the whole of standard error,
// standard output is empty, and the directory and both inputs are as they were.
TEST(CalibrationFiles, AnOutputThatWouldReplaceAnInputOrAnotherIsRefused) {
    const temp_dir dir;
    const std::string data = read_file(kExamples + "/example.dat");
    dir.write("example.dat", data);
    const std::string camera = read_file(kExamples + "/cameras/quickcam.camera");
    dir.write("q.camera", camera);
    // The folder serves two cases: as a step in a roundabout path to the data file, and as an
    // output name that is a directory.
    std::filesystem::create_directory(dir.path() + "/folder");
    // Messages quote the path as typed, but the comparison is by the file it leads to:
    // "./folder/../example.dat" is found to be the data file, and "a.out" and "./a.out" count as
    // one output although neither exists yet.
    const struct {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"--json", "example.dat"},
         "rigcal: unable to write \"example.dat\": it is the data file\n"},
        {{"--ros", "./folder/../example.dat"},
         "rigcal: unable to write \"./folder/../example.dat\": it is the data file\n"},
        {{"--opencv", "q.camera", "--camera", "q.camera"},
         "rigcal: unable to write \"q.camera\": it is the camera file\n"},
        {{"--json", "a.out", "--ros", "./a.out"},
         "rigcal: unable to write \"./a.out\": named for both --json and --ros\n"},
        {{"--opencv", "a.out", "--residuals", "a.out"},
         "rigcal: unable to write \"a.out\": named for both --residuals and --opencv\n"},
        {{"--ros", "folder"}, "rigcal: unable to write \"folder\": Is a directory\n"},
        {{"--json", "missing/a.json"},
         "rigcal: unable to write \"missing/a.json\": No such file or directory\n"},
    };
    // Taken once all the inputs are in place; any later difference is something that a refused run
    // left or removed.
    const std::vector<std::string> before = names_in(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = c.options;
        args.push_back("example.dat");
        // A camera type is added only where the case does not bring a camera file, so that each
        // command line is complete and the output name is its one error.
        if (std::find(args.begin(), args.end(), "--camera") == args.end()) args.push_back("1");
        const process_result r = run_rigcal_binary(args, dir.path());
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
        // An exit status of -1 reaches the parent process as 255, since only the low eight bits
        // are kept.
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(names_in(dir.path()), before);
        EXPECT_EQ(read_file(dir.path() + "/example.dat"), data);
        EXPECT_EQ(read_file(dir.path() + "/q.camera"), camera);
    }
}

TEST(CalibrationFiles, AFailedRunLeavesTheOldFilesAsTheyWere) {
    const temp_dir dir;
    // The first line is a good point and the second has a word as its fourth value, so the run
    // fails while reading its data, with all three outputs already named.
    dir.write("text.dat", "1 2 3 4 5\n1 2 3 four 5\n");
    dir.write("a.json", "old json");
    dir.write("a.yaml", "old yaml");
    const process_result r = run_rigcal_binary(
        {"--json", "a.json", "--opencv", "a.yaml", "--ros", "r.yaml", "text.dat", "1"}, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    // r.yaml did not exist before and must not appear, not even empty or under a temporary name.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.json", "a.yaml", "text.dat"}));
    EXPECT_EQ(read_file(dir.path() + "/a.json"), "old json");
    EXPECT_EQ(read_file(dir.path() + "/a.yaml"), "old yaml");
}

TEST(CalibrationFiles, RigcalProjectReadsTheJsonAsItReadsTheDump) {
    const temp_dir dir;
    // This run is given no directory, so its paths are absolute.
    const process_result r = run_rigcal_binary(
        {"--full", "--json", dir.path() + "/a.json", kExamples + "/example.dat", "1"});
    ASSERT_EQ(r.status, 0);
    dir.write("camera.txt", r.out);
    // Two inputs are made from the same points: three columns for the plain projection, and all
    // five, with the observed pixel, for the projection with its error.
    std::string world, data_lines;
    for (const rigcal::point& p : rigcal::read_points(kExamples + "/example.dat")) {
        char line[160];
        // 17 significant digits bring a double back exactly, so the program projects the very
        // points that are compared below.
        std::snprintf(line, sizeof line, "%.17g %.17g %.17g", p.x, p.y, p.z);
        world += std::string(line) + "\n";
        // Continues in the same buffer, over the terminating null of the three coordinates. A
        // number in this format takes at most 24 characters, so the first part ends by 74, and the
        // 80 allowed here stay within the 160.
        std::snprintf(line + std::string(line).size(), 80, " %.17g %.17g", p.column, p.row);
        data_lines += std::string(line) + "\n";
    }
    const process_result from_json = project(dir, {"a.json"}, world);
    const process_result from_dump = project(dir, {"camera.txt"}, world);
    ASSERT_EQ(from_json.status, 0) << from_json.err;
    // The dump carries rounded parameters and the JSON finer ones, so the pixels are compared with
    // a tolerance and not for equality.
    const auto a = rows_of(from_json.out), b = rows_of(from_dump.out);
    ASSERT_EQ(a.size(), 120u);
    ASSERT_EQ(b.size(), 120u);
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int k = 0; k < 2; ++k)
            EXPECT_NEAR(a[i][k], b[i][k], 1e-6) << i;

    // Data-file lines: the pixel as for the world point, and its distance from the observed.
    const process_result with_error = project(dir, {"a.json"}, data_lines);
    ASSERT_EQ(with_error.status, 0) << with_error.err;
    const auto e = rows_of(with_error.out);
    const std::vector<rigcal::point> points = rigcal::read_points(kExamples + "/example.dat");
    ASSERT_EQ(e.size(), 120u);
    // The pixel columns must be identical, since the calibration file and the coordinates' text
    // are the same as in the run for a. The third column is checked against the distance worked
    // out here from the printed pixel and the observed one.
    for (std::size_t i = 0; i < e.size(); ++i) {
        ASSERT_EQ(e[i].size(), 3u);
        EXPECT_EQ(e[i][0], a[i][0]);
        EXPECT_EQ(e[i][1], a[i][1]);
        EXPECT_NEAR(e[i][2], std::hypot(a[i][0] - points[i].column, a[i][1] - points[i].row),
                    1e-12);
    }
}

// What rigcal writes, rigcal-project reads back: a narrow, distant view whose fitted centre
// lies far beside the frame (Cx about 3,650 px) gives a dump and a JSON file that both read
// back and give the same pixels.
TEST(CalibrationFiles, AFittedCentreOutsideTheFrameReadsBack) {
    const temp_dir dir;
    const process_result synth = run_process(RIGCAL_SYNTH_BINARY, "rigcal-synth",
                                             {"--f", "100", "--translation", "-30,20,9000",
                                              "--noise", "1", "--points", "60", "--seed", "5"},
                                             dir.path());
    ASSERT_EQ(synth.status, 0);
    // The synthesizer's standard output is itself a data file, so it is saved as it is and
    // calibrated.
    dir.write("far.dat", synth.out);
    const process_result r =
        run_rigcal_binary({"--fit-center", "--json", "far.json", "far.dat", "1"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    dir.write("far.txt", r.out);
    // The fit ends with Cx far beyond the frame's 640 columns.
    ASSERT_GT(rows_of(r.out)[6][0], 1000);
    // Two world points are enough: the origin, and one away from it in all three coordinates, so
    // that the rotation has a part in its pixel.
    const process_result from_json = project(dir, {"far.json"}, "0 0 0\n50 -50 20\n");
    const process_result from_dump = project(dir, {"far.txt"}, "0 0 0\n50 -50 20\n");
    ASSERT_EQ(from_json.status, 0) << from_json.err;
    ASSERT_EQ(from_dump.status, 0) << from_dump.err;
    const auto a = rows_of(from_json.out), b = rows_of(from_dump.out);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int k = 0; k < 2; ++k)
            EXPECT_NEAR(a[i][k], b[i][k], 1e-4) << i;
}

TEST(CalibrationFiles, UndistortGivesThePinholePixel) {
    const temp_dir dir;
    // Both signs of the distortion are tried, and zero, where the undistorted pixel is the given
    // one.
    for (const double kappa1 : {0.005, -0.005, 0.0}) {
        SCOPED_TRACE(kappa1);
        const rigcal::camera truth = rigcal::make_camera(rigcal::preset("1"), 6, kappa1, 1.002, 30,
                                                         -20, 800, 0.3, -0.2, 0.1);
        std::FILE* out = std::fopen((dir.path() + "/camera.txt").c_str(), "w");
        rigcal::write_dump(out, truth);
        // Closing flushes the buffered text; read_dump on the next line could otherwise find the
        // file empty or cut short.
        std::fclose(out);
        // The camera read back, and not truth, makes both the input and the expected pixels. Its
        // values are those that the program will read from the same file, so the dump's rounding
        // cannot use up the 1e-7 px tolerance.
        const rigcal::camera c = rigcal::read_dump(dir.path() + "/camera.txt");
        // The expected result is the same camera with kappa1 set to zero: undistorting the
        // observed pixel of a world point must give the pixel where a lens without distortion puts
        // that point.
        rigcal::camera pinhole = c;
        pinhole.kappa1 = 0;
        rigcal::target t;
        t.points = 200;
        t.shape = rigcal::target_shape::box;
        t.size = 300;
        std::string input;
        std::vector<rigcal::pixel> expected;
        // The points are made without noise, so each pixel is the distorted image of its world
        // point. Input lines and expected pixels are added in step, which lets the output be
        // compared by index.
        for (const rigcal::point& p : rigcal::synthesize(c, t, 0, 3)) {
            char line[80];
            std::snprintf(line, sizeof line, "%.17g %.17g\n", p.column, p.row);
            input += line;
            expected.push_back(rigcal::project(pinhole, p.x, p.y, p.z));
        }
        const process_result r = project(dir, {"--undistort", "camera.txt"}, input);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto got = rows_of(r.out);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i][0], expected[i].column, 1e-7) << i;
            EXPECT_NEAR(got[i][1], expected[i].row, 1e-7) << i;
        }
    }
}

}  // namespace

// A lens that five terms cannot hold (f = 4 mm, kappa1 = 0.02): --opencv-model forces the model
// of every export, each file is still written as the library writes it, and each forced model
// beyond 0.1 px is named on standard error with the model that would hold the lens; the
// cameras.txt's error, which the file has no place for, is always there.
TEST(CalibrationFiles, TheForcedModelIsWrittenAndItsErrorNamed) {
    const temp_dir dir;
    const process_result synth = run_process(
        RIGCAL_SYNTH_BINARY, "rigcal-synth",
        {"--f", "4", "--kappa1", "0.02", "--points", "300", "--decimals", "-1"}, dir.path());
    ASSERT_EQ(synth.status, 0) << synth.err;
    dir.write("strong.dat", synth.out);
    // Fitted once in this process from the same file; each case exports it with its own choice to
    // get the expected texts.
    const rigcal::calibration c = rigcal::calibrate(rigcal::read_points(dir.path() + "/strong.dat"),
                                                    rigcal::preset("1"), rigcal::mode::full);
    // The standard error of this run is the start of what each case expects; the export messages
    // are appended to it.
    const process_result plain = run_rigcal_binary({"--full", "strong.dat", "1"}, dir.path());
    using choice = rigcal::distortion_choice;
    // The last two members are read only in the plumb_bob case, whose warnings name the better
    // model and the option value that selects it; the other rows just fill them.
    const struct {
        const char* option;
        choice forced, other;
        std::string other_option;
    } cases[] = {
        {"auto", choice::automatic, choice::automatic, ""},
        {"plumb_bob", choice::plumb_bob, choice::rational, "rational"},
        {"rational", choice::rational, choice::plumb_bob, "plumb_bob"},
    };
    // Every pass writes to the same four names, so from the second on the files of the pass before
    // have to be replaced.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.option);
        const process_result r = run_rigcal_binary(
            {"--full", "--opencv-model", k.option, "--opencv", "a.yaml", "--ros", "r.yaml",
             "--colmap", "cameras.txt", "--cameramodel", "m.cameramodel", "strong.dat", "1"},
            dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, plain.out);
        // One OpenCV model supplies both the YAML and the ROS file, so those two share their
        // error; the other two formats have conversions and errors of their own.
        const rigcal::opencv_model m = rigcal::to_opencv(c, k.forced);
        const rigcal::colmap_model colmap = rigcal::to_colmap(c, k.forced);
        const rigcal::opencv_model peer = rigcal::to_cameramodel(c, k.forced);
        EXPECT_EQ(read_file(dir.path() + "/a.yaml"), rigcal::opencv_text(m));
        EXPECT_EQ(read_file(dir.path() + "/r.yaml"), rigcal::ros_text(m, c.camera_name));
        EXPECT_EQ(read_file(dir.path() + "/cameras.txt"), rigcal::colmap_text(colmap));
        EXPECT_EQ(read_file(dir.path() + "/m.cameramodel"), rigcal::cameramodel_text(peer));
        std::string expected = plain.err;
        // Appends one warning line to the expected text, for example "rigcal: warning: --ros:
        // plumb_bob holds the lens to ... px at most over the frame, more than 0.1 px;
        // rational_polynomial holds it to ... px (--opencv-model rational)".
        const auto warning = [&](const char* option, const std::string& model, double error,
                                 const std::string& other, double other_error) {
            expected += std::string("rigcal: warning: ") + option + ": " + model +
                        " holds the lens to " + rigcal::number_text(error) +
                        " px at most over the frame, more than 0.1 px; " + other + " holds it to " +
                        rigcal::number_text(other_error) + " px (--opencv-model " + k.other_option +
                        ")\n";
        };
        // The whole of standard error is compared, so these calls must stay in the order in which
        // the program reports: --opencv, --ros, --colmap, --cameramodel. Each format calls the
        // models by its own names. The assertion first makes sure that the lens is strong enough
        // to go beyond the limit.
        if (k.forced == choice::plumb_bob) {
            ASSERT_GT(m.max_error, 0.1);
            const rigcal::opencv_model o = rigcal::to_opencv(c, k.other);
            const rigcal::opencv_model p = rigcal::to_cameramodel(c, k.other);
            warning("--opencv", "plumb_bob", m.max_error, "rational_polynomial", o.max_error);
            warning("--ros", "plumb_bob", m.max_error, "rational_polynomial", o.max_error);
            warning("--colmap", colmap.model, colmap.max_error, "FULL_OPENCV",
                    rigcal::to_colmap(c, k.other).max_error);
            warning("--cameramodel", "LENSMODEL_OPENCV5", peer.max_error, "LENSMODEL_OPENCV8",
                    p.max_error);
        } else {
            // For this lens auto arrives at the same model as rational, so both cases share this
            // branch. The error is under the limit and no warning is due, but the line for
            // --colmap still appears, as a plain note.
            EXPECT_EQ(m.distortion_model, "rational_polynomial");
            EXPECT_LT(m.max_error, 0.01);
            expected += "rigcal: --colmap: FULL_OPENCV holds the lens to " +
                        rigcal::number_text(colmap.max_error) + " px at most over the frame\n";
        }
        EXPECT_EQ(r.err, expected);
    }
    // The data file and type are good, so the refusal can only come from the option's value; the
    // syntax line follows the message.
    const process_result bad =
        run_rigcal_binary({"--opencv-model", "pinhole", "strong.dat", "1"}, dir.path());
    EXPECT_EQ(bad.status, 255);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err,
              "rigcal: --opencv-model takes auto, plumb_bob or rational, not \"pinhole\"\n"
              "syntax: rigcal CalibData.dat Cameratype\n");
}
