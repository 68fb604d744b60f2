// SPDX-License-Identifier: MIT
#include "app/check.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/output_files.h"
#include "rigcal/rigcal.h"

namespace rigcal::cli {

namespace {

const char* const kProgram = "rigcal-check";

struct check_line {
    rigcal::check_options options;
    const char* json = nullptr;
};

// The option functions keep the pointer and write through it while parse runs, so the check_line
// must outlive the returned table.
syntax check_syntax(check_line* line) {
    return {
        kProgram,
        "usage: rigcal-check [OPTIONS] CALIBRATION.json POINTS\n",
        "usage: rigcal-check [OPTIONS] CALIBRATION.json POINTS\n"
        "Judges a calibration, a JSON file of rigcal --json in a full mode, on a fresh data file\n"
        "of the same camera and target: fits the new view's pose with the stored intrinsics,\n"
        "and compares the points' errors with those expected from their noise and the\n"
        "calibration's uncertainty (a chi-square test at the " +
            rigcal::number_text(100 * rigcal::thresholds::agreement_level.value) +
            " % level). Prints the figures and\n"
            "\"consistent\" (status 0) or \"drifted: ...\" (status 1).\n"
            "options:\n",
        "",
        20,
        {
            {"--same-pose", nullptr, "judge the stored pose too, not only the intrinsics",
             [line](const char* const*) { line->options.same_pose = true; }},
            {"--noise", "PX", "the new points' sigma [pixels] (default: the calibration's s)",
             [line](const char* const* values) {
                 const char* text = values[0];
                 // The end is needed to see whether the whole argument was read, since from_chars
                 // stops quietly at the first character that doesn't fit.
                 const char* end = text + std::strlen(text);
                 double value = 0;
                 const std::from_chars_result r = std::from_chars(text, end, value);
                 // Each test catches a different input: an empty text sets ec, "0.5px" stops
                 // before the end, and "inf" is read as a number but is not finite. Written as
                 // !(value > 0), the test also refuses NaN, which value <= 0 would let through.
                 if (r.ec != std::errc() || r.ptr != end || !(value > 0) || !std::isfinite(value))
                     throw refused(std::string("--noise takes a positive number of pixels, not "
                                               "\"") +
                                   text + "\"");
                 line->options.noise = value;
             }},
            {"--json", "FILE", "write the figures and the verdict to FILE as JSON",
             [line](const char* const* values) { line->json = values[0]; }},
            {"--help", nullptr, "print this summary and exit (also -h)", nullptr},
            {"--version", nullptr, "print the version and exit", nullptr},
        },
    };
}

}  // namespace

int run_check(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    // Runs before any file is opened, because a new file could otherwise take the descriptor
    // number of a closed standard stream and receive its text.
    if (ensure_standard_descriptors() && out == stdout)
        return failed(err, closed_output_message(kProgram));
    check_line line;
    const syntax syntax = check_syntax(&line);
    const char* calibration_path = nullptr;
    const char* points_path = nullptr;
    // A usage_error is no library error, and reported would not catch it, so the command line is
    // read in a block of its own.
    try {
        const parsed p = parse(syntax, argc, argv);
        if (p.what != action::run) {
            if (!put(out, answer_text(p, syntax)))
                return failed(err, std::string(kProgram) +
                                       ": unable to write to standard output: " +
                                       std::strerror(errno) + "\n");
            return 0;
        }
        // Too few arguments bring the usage line alone. With too many, the message names the first
        // one left over: for "a.json b.dat c.dat" that is c.dat.
        if (p.plain.size() < 2) throw usage_error(syntax.usage_line);
        if (p.plain.size() > 2)
            refuse(syntax, std::string("one calibration and one data file, not \"") + p.plain[2] +
                               "\" as well");
        calibration_path = p.plain[0];
        points_path = p.plain[1];
    } catch (const usage_error& e) {
        return failed(err, e.what());
    }
    return reported(kProgram, err, [&] {
        output_files files(kProgram);
        files.input(calibration_path, "the calibration");
        files.input(points_path, "the data file");
        files.stream(out, "standard output");
        files.stream(err, "standard error");
        // Still empty when the writer below is registered. The writer holds a reference and sends
        // what the string contains at the commit, so json must be filled before that.
        std::string json;
        if (line.json != nullptr)
            files.add("--json", line.json,
                      [&json](std::FILE* f) { std::fwrite(json.data(), 1, json.size(), f); });
        const rigcal::camera_with_covariance known = named(
            kProgram, [&] { return rigcal::read_calibration_with_covariance(calibration_path); });
        const std::vector<rigcal::point> points = named(kProgram, [&] {
            try {
                return rigcal::read_points(points_path);
            } catch (const rigcal::error& e) {
                // A file that cannot be opened keeps its own message. Other errors keep their code
                // and get the path of the data file in front, and then named puts the program's
                // name before that.
                if (e.code() == rigcal::error_code::cannot_open) throw;
                throw rigcal::error(e.code(),
                                    std::string("data file \"") + points_path + "\": " + e.what());
            }
        });
        const rigcal::check_result r =
            named(kProgram, [&] { return rigcal::check_calibration(known, points, line.options); });
        json = rigcal::check_json(r);
        // By now the check has succeeded, so a refused calibration or data file never gets this
        // far. The verdict is printed after the commit, and a failure to print it gives -1 instead
        // of the verdict's status.
        files.commit();
        if (put_output(kProgram, out, err, rigcal::check_text(r)) != 0) return -1;
        return r.consistent ? 0 : 1;
    });
}

}  // namespace rigcal::cli
