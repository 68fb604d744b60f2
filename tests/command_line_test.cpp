// SPDX-License-Identifier: MIT
// The command line, the camera presets and the data file reader seen from outside: the built
// rigcal is run and its standard error, standard output and exit status compared exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "app/options.h"
#include "app/outputs.h"
#include "model/presets.h"
#include "noncoplanar/context.h"
#include "support/process.h"
#include "support/report_compare.h"

using namespace rigcal;
using namespace rigcal::detail;

namespace {

// The start of the report on standard error, compared byte for byte, so the space before the
// newline counts.
const std::string kHeader = "\nNon Coplanar calibration (Tz, f, kappa1 optimization) \n";

// The report up to the camera line, which is printed before the data file is opened. Errors in the
// data therefore come after this text.
std::string header(const std::string& camera) {
    return kHeader + "\ncamera type: " + camera + "\n";
}

// The path appears as it was given on the command line, with two spaces after it:
// summary("empty.dat", 0) holds "data file: empty.dat  (0 points)".
std::string summary(const std::string& path, int points) {
    return "\ndata file: " + path + "  (" + std::to_string(points) + " points)\n\n";
}

// Covers no argument and one argument; both stop before any header is printed.
TEST(CommandLine, FewerThanTwoArgumentsPrintsTheUsageLine) {
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"data.dat"}}) {
        const process_result r = run_rigcal_binary(args);
        EXPECT_EQ(r.err, "syntax: rigcal CalibData.dat Cameratype\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 255);
    }
    // The syntax line repeats argv[0], which is set here to a name other than the binary's.
    // Valgrind hands its client the program's path as argv[0], so the chosen name would not arrive
    // there.
    if (!under_valgrind()) {
        const process_result named = run_process(RIGCAL_BINARY, "./bin/calibrate", {"x"});
        EXPECT_EQ(named.err, "syntax: ./bin/calibrate CalibData.dat Cameratype\n");
    }
}

TEST(CommandLine, FileThatCannotBeOpenedComesAfterTheHeader) {
    const temp_dir dir;
    // The absolute path must come back unchanged in the message. The header above it shows that
    // type 2 was resolved first.
    const process_result r = run_rigcal_binary({dir.path() + "/missing.dat", "2"});
    EXPECT_EQ(r.err, header("DV Kamera") + "rigcal: unable to open file \"" + dir.path() +
                         "/missing.dat\"\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 255);
}

// Only the first character decides: "12" acts as "1" and "2x" as "2". Anything else, the empty
// type included, falls to the Photometrics preset. The third argument has no effect.
TEST(CommandLine, FirstCharacterOfTheCameraTypeChoosesThePreset) {
    const temp_dir dir;
    dir.write("empty.dat", "");
    const struct {
        const char* type;
        const char* camera;
    } cases[] = {
        {"1", "Logitech Quickcam Pro 4000"},
        {"12", "Logitech Quickcam Pro 4000"},
        {"2", "DV Kamera"},
        {"2x", "DV Kamera"},
        {"3", "Photometrics Star I"},
        {"x", "Photometrics Star I"},
        {"", "Photometrics Star I"},
    };
    for (const auto& c : cases) {
        const process_result r = run_rigcal_binary({"empty.dat", c.type, "ignored"}, dir.path());
        // Only the start is compared, because a run on an empty file goes on to print an error.
        // substr with a length beyond the end returns the whole string, so a short report fails
        // the comparison instead of throwing.
        EXPECT_EQ(r.err.substr(0, header(c.camera).size()), header(c.camera)) << c.type;
    }
}

// White space alone, carriage returns included, counts as no points. 500 points is the largest
// file accepted; the next test shows 501 refused.
TEST(CommandLine, DataFileSummaryCountsThePoints) {
    const temp_dir dir;
    std::string five_hundred;
    // i % 7 gives the first value seven different settings, so the lines are not all the same.
    // What the calibration makes of them is not checked here.
    for (int i = 0; i < 500; ++i)
        five_hundred += std::to_string(i % 7) + " 1 2 3 4\n";
    const struct {
        const char* name;
        std::string contents;
        int points;
    } cases[] = {
        {"empty.dat", "", 0},
        {"blank.dat", "  \n\t\n\r\n", 0},
        {"500.dat", five_hundred, 500},
    };
    for (const auto& c : cases) {
        dir.write(c.name, c.contents);
        const process_result r = run_rigcal_binary({c.name, "1"}, dir.path());
        const std::string expected =
            header("Logitech Quickcam Pro 4000") + summary(c.name, c.points);
        EXPECT_EQ(r.err.substr(0, expected.size()), expected) << c.name;
    }
}

// The messages differ in what they can point to. A bad value is given by line, point and position,
// with the rest of its line quoted ("four 5"). A file that ends early gives the point and the 3
// values found. "nan" is read as a number and then refused as not finite.
TEST(CommandLine, BadDataFilesEndWithOneMessageAndNothingOnStandardOutput) {
    const temp_dir dir;
    std::string five_hundred_one;
    for (int i = 0; i < 501; ++i)
        five_hundred_one += "1 2 3 4 5\n";
    const struct {
        const char* name;
        std::string contents;
        const char* message;
    } cases[] = {
        {"501.dat", five_hundred_one, "load_cd_data: too many points, compiled in limit is 500\n"},
        {"text.dat", "1 2 3 4 5\n1 2 3 four 5\n",
         "load_cd_data: line 2: point 2: value 4 of 5 is not a number: \"four 5\"\n"},
        {"short.dat", "1 2 3 4 5\n1 2 3\n",
         "load_cd_data: point 2: the file ends after 3 of its 5 values\n"},
        {"nan.dat", "1 2 3 4 nan\n", "load_cd_data: point 1: value 5 of 5 is not finite\n"},
    };
    for (const auto& c : cases) {
        dir.write(c.name, c.contents);
        const process_result r = run_rigcal_binary({c.name, "x"}, dir.path());
        // The whole of standard error is compared, not a prefix, so the summary line must be
        // absent when loading fails.
        EXPECT_EQ(r.err, header("Photometrics Star I") + c.message) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.status, 255) << c.name;
    }
}

// An empty file is not a loading error. It is read as 0 points, the summary is printed, and the
// run ends in the first stage of the calibration with that stage's own message.
TEST(CommandLine, EmptyDataFileEndsInTheFirstStage) {
    const temp_dir dir;
    dir.write("empty.dat", "");
    const process_result r = run_rigcal_binary({"empty.dat", "1"}, dir.path());
    EXPECT_EQ(r.err, header("Logitech Quickcam Pro 4000") + summary("empty.dat", 0) +
                         "ncc compute U: unable to allocate matrix M\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 255);
}

TEST(CommandLine, AWriteThatFailsEndsTheRunWithStatusMinusOne) {
    const std::string examples = RIGCAL_EXAMPLES;
    // A dump that cannot be written: the report is complete, then one line says why.
    process_result r = run_rigcal_binary({"example.dat", "1"}, examples, {"/dev/full", ""});
    EXPECT_EQ(r.status, 255);
    const std::string expected = read_file(examples + "/example.stderr") +
                                 "rigcal: unable to write the parameter dump to standard "
                                 "output: No space left on device\n";
    EXPECT_EQ(compare_report(expected, r.err), "");
    // A report that cannot be written: there is no one to tell, but the status says it.
    r = run_rigcal_binary({"example.dat", "1"}, examples, {"", "/dev/full"});
    EXPECT_EQ(r.status, 255);
    // With one argument even the syntax line cannot be written, and the status is still 255.
    r = run_rigcal_binary({"example.dat"}, examples, {"", "/dev/full"});
    EXPECT_EQ(r.status, 255);
}

// An option error comes before the count of arguments, so "--bogus" alone is reported as unknown.
// An unknown option is quoted with its "=3", while a known one that takes no value is named
// without it. In the last case --full does not count as an argument, which leaves one, and the
// syntax line stands alone.
TEST(Options, AnUnknownOptionIsRefusedWhereverItStands) {
    const std::string syntax = "syntax: rigcal CalibData.dat Cameratype\n";
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--bogus", "example.dat", "1"}, "rigcal: unknown option \"--bogus\"\n"},
        {{"example.dat", "--bogus=3", "1"}, "rigcal: unknown option \"--bogus=3\"\n"},
        {{"example.dat", "1", "--bogus"}, "rigcal: unknown option \"--bogus\"\n"},
        {{"example.dat", "1", "--help=yes"}, "rigcal: option \"--help\" takes no value\n"},
        {{"--bogus"}, "rigcal: unknown option \"--bogus\"\n"},
        {{"--full=yes", "example.dat", "1"}, "rigcal: option \"--full\" takes no value\n"},
        {{"example.dat", "1", "--fit-center=1"},
         "rigcal: option \"--fit-center\" takes no value\n"},
        {{"--fit-centre", "example.dat", "1"}, "rigcal: unknown option \"--fit-centre\"\n"},
        {{"--kappa2=1", "example.dat", "1"}, "rigcal: option \"--kappa2\" takes no value\n"},
        {{"example.dat", "1", "--robust=yes"}, "rigcal: option \"--robust\" takes no value\n"},
        {{"--full", "example.dat"}, ""},
    };
    for (const auto& c : cases) {
        const process_result r = run_rigcal_binary(c.args, RIGCAL_EXAMPLES);
        EXPECT_EQ(r.err, c.message + syntax) << c.args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 255);
    }
}

// The file name starts with two dashes, so without the "--" before it, it would be taken for an
// unknown option. The dump must equal that of the example under its usual name.
TEST(Options, DoubleDashEndsTheOptions) {
    const temp_dir dir;
    dir.write("--odd.dat", read_file(std::string(RIGCAL_EXAMPLES) + "/example.dat"));
    const process_result r = run_rigcal_binary({"--", "--odd.dat", "1"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find(summary("--odd.dat", 120)), std::string::npos);
    EXPECT_EQ(r.out, read_file(std::string(RIGCAL_EXAMPLES) + "/example.stdout"));
}

// Help succeeds with too few arguments and also between two others, and no calibration is started.
TEST(Options, HelpPrintsTheSummaryOnStandardOutput) {
    for (const auto& args : {std::vector<std::string>{"--help"},
                             std::vector<std::string>{"example.dat", "--help", "1"}}) {
        const process_result r = run_rigcal_binary(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // rfind from position 0 can match only at the start, so this tests that the text begins
        // with the usage line.
        EXPECT_EQ(r.out.rfind("usage: rigcal [OPTIONS] CalibData.dat Cameratype\n", 0), 0u);
        EXPECT_NE(r.out.find("\n  --help "), std::string::npos);
    }
}

// The example's camera under another name: a camera file changes the report's name line and
// nothing else.
const std::string kRenamedQuickcam =
    "name = my camera\nsensor_cols = 640\nframe_cols = 640\nsensor_dx = 0.01\nsensor_dy = 0.01\n"
    "Cx = 320\nCy = 240\n";

// The file gives the Quickcam's numbers under another name, so the dump must equal the example's
// byte for byte and only the report differs.
TEST(Options, ACameraFileTakesThePlaceOfTheCameraType) {
    const temp_dir dir;
    dir.write("cam.camera", kRenamedQuickcam);
    dir.write("points.dat", read_file(std::string(RIGCAL_EXAMPLES) + "/example.dat"));
    std::string expected_report = read_file(std::string(RIGCAL_EXAMPLES) + "/example.stderr");
    const std::string name_line = "camera type: Logitech Quickcam Pro 4000\n";
    // If the name line were missing, find would return npos and replace would throw, so a changed
    // example cannot go unnoticed.
    expected_report.replace(expected_report.find(name_line), name_line.size(),
                            "camera type: my camera\n");
    // 11 is the length of "example.dat". Only its first occurrence is replaced.
    expected_report.replace(expected_report.find("example.dat"), 11, "points.dat");
    // The value as a separate argument or after "=", the option before or after the data file, and
    // a "--" once the option is complete.
    const std::vector<std::string> forms[] = {
        {"--camera", "cam.camera", "points.dat"},
        {"--camera=cam.camera", "points.dat"},
        {"points.dat", "--camera", "cam.camera"},
        {"--camera", "cam.camera", "--", "points.dat"},
    };
    for (const auto& args : forms) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const process_result r = run_rigcal_binary(args, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(compare_report(expected_report, r.err), "");
        EXPECT_EQ(r.out, read_file(std::string(RIGCAL_EXAMPLES) + "/example.stdout"));
    }
}

// With a camera file only the data file may remain, so a second plain argument is read as a camera
// type and refused. The message names that argument, "2", and not the "extra" after it. Unlike the
// output options, --camera may not be repeated.
TEST(Options, TheCameraOptionMisusedIsAnOptionError) {
    const std::string syntax = "syntax: rigcal CalibData.dat Cameratype\n";
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"example.dat", "--camera"}, "rigcal: option \"--camera\" needs a value (FILE)\n"},
        {{"--camera"}, "rigcal: option \"--camera\" needs a value (FILE)\n"},
        {{"--camera", "c.camera", "example.dat", "1"},
         "rigcal: both a camera file and a camera type (\"1\") given\n"},
        {{"example.dat", "2", "--camera=c.camera", "extra"},
         "rigcal: both a camera file and a camera type (\"2\") given\n"},
        {{"--camera", "c.camera"}, "rigcal: no data file given\n"},
        {{"--camera=a.camera", "example.dat", "--camera=b.camera"},
         "rigcal: option \"--camera\" given twice\n"},
        {{"--camera", "--", "example.dat", "1"},  // "--" is the value, the type is one too many
         "rigcal: both a camera file and a camera type (\"1\") given\n"},
    };
    for (const auto& c : cases) {
        const process_result r = run_rigcal_binary(c.args, RIGCAL_EXAMPLES);
        EXPECT_EQ(r.err, c.message + syntax) << c.args.back();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 255);
    }
}

TEST(Options, HelpDescribesTheCameraFile) {
    const process_result r = run_rigcal_binary({"--help"});
    // The seven spaces put the second form under the first, past the width of "usage: ".
    EXPECT_NE(r.out.find("\n       rigcal [OPTIONS] --camera FILE CalibData.dat\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("\n  --camera FILE "), std::string::npos);
}

// The pitches are held to the last bit, since a change in how they are computed would shift
// results that other tests compare exactly.
TEST(Presets, PixelPitchesAreTheExactDoubles) {
    const auto ctx = std::make_unique<calib_context>();
    // The state before a preset is chosen: a placeholder name and a pitch of zero.
    EXPECT_STREQ(ctx->camera_type, "unknown");
    EXPECT_EQ(ctx->camera_spec.pixel_dx, 0.0);

    // pixel_dx is sensor_dx * sensor_cols times the rounded reciprocal of frame_cols.
    for (void (*preset)(calib_context&) : {preset_quickcam, preset_dv, preset_photometrics}) {
        // One context is reused for all three presets, so each must overwrite the fields left by
        // the one before.
        preset(*ctx);
        const camera_parameters& s = ctx->camera_spec;
        // The order matters: a division by frame_cols would round once where this multiplies by a
        // reciprocal that is already rounded, and the last bit could differ.
        const double derived = s.sensor_dx * s.sensor_cols * (1 / s.frame_cols);
        // Compares the bytes, which is stricter than ==: that would accept 0.0 for -0.0.
        EXPECT_EQ(std::memcmp(&s.pixel_dx, &derived, sizeof derived), 0) << ctx->camera_type;
        EXPECT_EQ(s.sx, 1.0);
    }
    // The double's bits as an integer. For positive doubles the next larger value has the next
    // integer, so adding 1 means one step up in the last place. memcpy reads the bits without
    // breaking the aliasing rules.
    const auto bits = [](double v) {
        std::uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    preset_quickcam(*ctx);
    // The reciprocal's rounding leaves the pitch one step above 0.01, while pixel_dy is 0.01
    // itself.
    EXPECT_EQ(bits(ctx->camera_spec.pixel_dx), bits(0.01) + 1);
    EXPECT_EQ(ctx->camera_spec.pixel_dy, 0.01);
    preset_photometrics(*ctx);
    // Here the same formula lands one step below 0.023, so the error has no fixed direction.
    EXPECT_EQ(bits(ctx->camera_spec.pixel_dx), bits(0.023) - 1);
    preset_dv(*ctx);
    EXPECT_EQ(ctx->camera_spec.pixel_dy, ctx->camera_spec.sensor_dy * 1.5);
    // Seventeen significant digits are enough to name a single double, so this equality is exact.
    EXPECT_EQ(ctx->camera_spec.pixel_dx, 0.0070555555199999995);
}

}  // namespace

namespace {

// A camera name with control characters is echoed with them escaped: the report cannot colour
// or move about the terminal it is read on.
TEST(Options, ControlCharactersOfACameraNameAreShownEscaped) {
    const temp_dir dir;
    dir.write("cam.camera",
              "name = \x1b[31mred\x7f\nsensor_cols = 640\nframe_cols = 640\nsensor_dx = 0.01\n"
              "sensor_dy = 0.01\nCx = 320\nCy = 240\n");
    const process_result r = run_rigcal_binary(
        {"--camera", "cam.camera", std::string(RIGCAL_EXAMPLES) + "/example.dat"}, dir.path());
    EXPECT_EQ(r.status, 0);
    // The expected text holds a backslash, an x and two hex digits as visible characters, where
    // the camera file had one byte. The printable "[31m" is left as it was.
    EXPECT_NE(r.err.find("\ncamera type: \\x1b[31mred\\x7f\n"), std::string::npos) << r.err;
    // Searches the whole report, so the raw escape byte may not slip through on another line
    // either.
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
}

}  // namespace

// The output files come from their table: each format is an option that takes its file, listed
// by --help with its explanation; an output given again names its file anew, once.
TEST(Options, EachOutputOfTheTableIsAnOption) {
    const std::string help = rigcal::cli::usage_text("rigcal");
    // f must be a reference: the checks below compare its address with the pointers that
    // find_output and the parser return, which point to the table's own entry.
    for (const rigcal::cli::output_format& f : rigcal::cli::output_formats()) {
        SCOPED_TRACE(f.option);
        EXPECT_EQ(rigcal::cli::find_output(f.name), &f);
        EXPECT_EQ(rigcal::cli::find_output(f.option), &f);
        EXPECT_NE(help.find(std::string("  ") + f.option + " FILE"), std::string::npos);
        EXPECT_NE(help.find(f.help), std::string::npos);
        // Kept in a named string because argv holds only a pointer to its characters, which must
        // stay valid while the parsed line is examined.
        const std::string again = std::string(f.option) + "=b";
        const char* argv[] = {"rigcal", f.option, "a", "data.dat", again.c_str(), "1"};
        // Calls the parser directly with six entries, the program name included. The option comes
        // first with "a" and again as "=b" after the data file: one output must remain, with path
        // "b", and neither value may be taken for the data file.
        const rigcal::cli::command_line line = rigcal::cli::parse_command_line(6, argv);
        ASSERT_EQ(line.outputs.size(), 1u);
        EXPECT_EQ(line.outputs[0].format, &f);
        EXPECT_STREQ(line.outputs[0].path, "b");
        EXPECT_STREQ(line.data_path, "data.dat");
    }
    // A name that is not in the table gives a null pointer, which callers have to test for.
    EXPECT_EQ(rigcal::cli::find_output("pdf"), nullptr);
}
