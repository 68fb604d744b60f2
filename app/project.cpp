// SPDX-License-Identifier: MIT
#include "app/project.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/output_files.h"
#include "rigcal/rigcal.h"

namespace rigcal::cli {

namespace {

// Answers each line of an input stream with one line of numbers, computed with a camera read from
// a calibration. In run_project the command line settles the task and the view, then the
// calibration is loaded, and answer_lines takes over: it gathers a line, answer has read_numbers
// check it, passes the values to the library and formats the result. Malformed lines surface as
// input_error and library refusals as rigcal::error; either becomes one message through fail and
// ends the run at that line. Apart from the line number, nothing carries over from one line to the
// next.
const char* const kProgram = "rigcal-project";

// What each line of the input is turned into.
enum class task { project, rays, undistort, uncertainty, pixel_uncertainty };

// The option actions keep the three pointers, so the variables behind them must live as long as
// the returned syntax is used. The task options overwrite what but accumulate bits in chosen,
// which lets run_project notice conflicting options after parsing.
syntax project_syntax(task* what, int* chosen, int* view) {
    const auto choose = [what, chosen](task t) {
        return [what, chosen, t](const char* const*) {
            *what = t;
            *chosen |= 1 << static_cast<int>(t);  // an option given twice is one choice
        };
    };
    return {
        kProgram,
        "usage: rigcal-project [--rays | --undistort | --uncertainty | --pixel-uncertainty] "
        "CALIBRATION\n",
        "usage: rigcal-project [--rays | --undistort | --uncertainty | --pixel-uncertainty] "
        "CALIBRATION\n"
        "Reads lines of standard input and writes one line to standard output for each, with the\n"
        "camera of CALIBRATION, a parameter dump or a JSON file as rigcal writes them:\n"
        "  x y z          a world point [mm]: prints \"column row\", the frame-buffer pixel\n"
        "                 at which the camera sees it\n"
        "  x y z column row\n"
        "                 a line of a data file: prints \"column row error\", the pixel and its\n"
        "                 distance [pixels] from the observed one\n"
        "  column row     with --rays, a frame-buffer pixel: prints \"cx cy cz dx dy dz\", the\n"
        "                 camera centre [mm] and the unit direction of the pixel's line of sight,\n"
        "                 in world coordinates\n"
        "  column row     with --undistort, a frame-buffer pixel: prints \"column row\", the\n"
        "                 pixel of the same line of sight without lens distortion\n"
        "  x y z          with --uncertainty (a JSON calibration of a full mode): prints \"column\n"
        "                 row sd_major sd_minor angle\", the pixel and the 1-sigma ellipse of its\n"
        "                 uncertainty under the fit's covariance, pose and intrinsics: the\n"
        "                 semi-axes [pixels] and the major axis's angle [degrees] from the\n"
        "                 column axis towards the row axis\n"
        "  column row     with --pixel-uncertainty (likewise): prints the same five numbers for\n"
        "                 the line of sight of the pixel held fixed in the camera's frame, under\n"
        "                 the intrinsics' covariance alone\n"
        "Numbers are separated by blanks or tabs and written as C's strtod reads them; the output\n"
        "gives each number in the shortest form that reads back to the same double.\n"
        "options:\n",
        "",
        23,
        {
            {"--rays", nullptr, "pixels to lines of sight instead of points to pixels",
             choose(task::rays)},
            {"--undistort", nullptr, "pixels to undistorted pixels instead of points to pixels",
             choose(task::undistort)},
            {"--uncertainty", nullptr, "points to pixels with their uncertainty ellipses",
             choose(task::uncertainty)},
            {"--pixel-uncertainty", nullptr,
             "pixels to the uncertainty ellipses of the intrinsics alone",
             choose(task::pixel_uncertainty)},
            {"--view", "N",
             "the pose of view N (from 1) of a JSON calibration of several views (default 1)",
             [view](const char* const* values) {
                 // strtol reports overflow only through errno and does not clear it, hence the
                 // reset first. An argument without digits leaves end at its start, and \"2x\"
                 // leaves end at the x; both are refused. The upper bound also guarantees that the
                 // cast to int keeps the value.
                 char* end = nullptr;
                 errno = 0;
                 const long n = std::strtol(values[0], &end, 10);
                 if (end == values[0] || *end != '\0' || errno != 0 || n < 1 || n > 1000000)
                     throw refused(std::string("--view takes the number of a view from 1, not \"") +
                                   values[0] + "\"");
                 *view = static_cast<int>(n);
             }},
            {"--help", nullptr, "print this summary and exit (also -h)", nullptr},
            {"--version", nullptr, "print the version and exit", nullptr},
        },
    };
}

// A line longer than this is no line of two or three numbers.
constexpr std::size_t kMaxLine = 4096;

// Its message already names the line, unlike that of a rigcal::error, to which answer_lines adds
// the line number itself.
struct input_error {
    std::string message;
};

// Counting the carriage return as a blank lets lines ending in CR LF be read. The line feed is
// absent because answer_lines has already removed it.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The numbers of one line, which must be count finite numbers, or also_count when that is
// not 0; returns how many there were.
int read_numbers(const std::string& line, int line_number, int count, int also_count,
                 const char* names, double* values) {
    // The caller's array must have room for this many values.
    const int most = also_count > count ? also_count : count;
    const char* p = line.c_str();
    int got = 0;
    for (;;) {
        while (is_blank(*p))
            ++p;
        if (*p == '\0') break;
        char* end = nullptr;
        const double value = std::strtod(p, &end);
        // A token must end at a blank or at the end of the line, so \"1,2\" is refused at the
        // comma. A number beyond the permitted most is refused before it is stored, which keeps
        // values within bounds. Setting got to -1 matches neither permitted count, so the check
        // after the loop throws.
        if (end == p || (*end != '\0' && !is_blank(*end)) || got == most) {
            got = -1;
            break;
        }
        // This catches \"nan\" and \"inf\" as well as numbers too large for a double, which strtod
        // returns as infinity.
        if (!std::isfinite(value))
            throw input_error{"line " + std::to_string(line_number) + ": a value is not finite"};
        values[got++] = value;
        p = end;
    }
    // With count 3 and also_count 5, a line of four numbers fails here although it stayed below
    // the maximum. An empty line gives 0 and fails too, so blank lines are not skipped.
    if (got != count && (also_count == 0 || got != also_count))
        throw input_error{"line " + std::to_string(line_number) + ": expected " +
                          std::to_string(count) + " numbers, " + names};
    return got;
}

void append(std::string& text, double value) {
    if (!text.empty()) text += ' ';
    text += rigcal::number_text(value);
}

// Returning the failure status lets callers report and leave in one statement. The line break is
// added here, so messages come without one.
int fail(std::FILE* err, const std::string& message) {
    std::fprintf(err, "rigcal-project: %s\n", message.c_str());
    std::fflush(err);
    return -1;
}

// A flush can succeed after an earlier write has failed; the stream's error flag still remembers
// that failure.
bool flushed(std::FILE* stream) {
    return std::fflush(stream) == 0 && !std::ferror(stream);
}

// A message of the library without its line break, to follow "rigcal-project: ".
std::string message_of(const rigcal::error& e) {
    std::string message = e.what();
    if (!message.empty() && message.back() == '\n') message.pop_back();
    return message;
}

// The answer to one line of input, without its line break.
std::string answer(task what, const rigcal::camera_with_covariance& known, const std::string& line,
                   int line_number) {
    const rigcal::camera& camera = known.cam;
    std::string text;
    // Five places cover the longest accepted line, x y z column row. Entries beyond the count read
    // stay unset.
    double v[5];
    if (what == task::uncertainty || what == task::pixel_uncertainty) {
        rigcal::uncertainty_ellipse e;
        if (what == task::uncertainty) {
            read_numbers(line, line_number, 3, 0, "x y z", v);
            e = rigcal::projection_uncertainty(known, v[0], v[1], v[2]);
        } else {
            read_numbers(line, line_number, 2, 0, "column row", v);
            e = rigcal::pixel_uncertainty(known, v[0], v[1]);
        }
        for (const double value : {e.column, e.row, e.sd_major, e.sd_minor, e.angle})
            append(text, value);
    } else if (what == task::undistort) {
        read_numbers(line, line_number, 2, 0, "column row", v);
        const rigcal::pixel p = rigcal::undistort(camera, v[0], v[1]);
        append(text, p.column);
        append(text, p.row);
    } else if (what == task::rays) {
        read_numbers(line, line_number, 2, 0, "column row", v);
        const rigcal::ray r = rigcal::line_of_sight(camera, v[0], v[1]);
        for (const double value : r.centre)
            append(text, value);
        for (const double value : r.direction)
            append(text, value);
    } else {
        // Only a line of five numbers fills v[3] and v[4], so the distance below depends on got.
        // For a projected pixel of 103, 204 and an observed one of 100, 200 it is the hypotenuse
        // of 3 and 4, which is 5.
        const int got = read_numbers(line, line_number, 3, 5, "x y z, or 5, x y z column row", v);
        const rigcal::pixel p = rigcal::project(camera, v[0], v[1], v[2]);
        append(text, p.column);
        append(text, p.row);
        if (got == 5) append(text, std::hypot(p.column - v[3], p.row - v[4]));
    }
    return text;
}

// Answers every line of in on out; the program's status.
int answer_lines(task what, const rigcal::camera_with_covariance& known, std::FILE* in,
                 std::FILE* out, std::FILE* err) {
    std::string line, text;
    int line_number = 0;
    int c = 0;
    while (c != EOF) {
        line.clear();
        while ((c = std::getc(in)) != EOF && c != '\n') {
            // The test comes before the append, so 4096 characters are accepted and the next one
            // is refused. It bounds the memory a line can take; line_number is not yet advanced
            // here, hence the + 1.
            if (line.size() == kMaxLine)
                return fail(err, "line " + std::to_string(line_number + 1) + ": longer than " +
                                     std::to_string(kMaxLine) + " characters");
            line += static_cast<char>(c);
        }
        // A final line without a line break is still answered, while the empty remainder after a
        // last line break is not counted as a line.
        if (c == EOF && line.empty()) break;
        ++line_number;
        // The string keeps a NUL byte, but read_numbers works on a C string and would stop there,
        // silently ignoring the rest of the line.
        if (line.find('\0') != std::string::npos)
            return fail(err,
                        "line " + std::to_string(line_number) + ": a NUL byte: not a text line");
        try {
            text = answer(what, known, line, line_number);
        } catch (const input_error& e) {
            return fail(err, e.message);
        } catch (const rigcal::error& e) {
            return fail(err, "line " + std::to_string(line_number) + ": " + message_of(e));
        }
        text += '\n';
        // A failed write sets the stream's error flag, so leaving the loop is enough: flushed
        // reports it below.
        if (std::fputs(text.c_str(), out) == EOF) break;
    }
    // getc returns EOF both at the end of the input and on a read error; only ferror tells them
    // apart.
    if (std::ferror(in))
        return fail(err, std::string("unable to read standard input: ") + std::strerror(errno));
    if (!flushed(out))
        return fail(err,
                    std::string("unable to write to standard output: ") + std::strerror(errno));
    return 0;
}

}  // namespace

int run_project(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err) {
    // The descriptor check is called first, whatever out is, but the run is refused only when its
    // answers would go to the real standard output.
    if (ensure_standard_descriptors() && out == stdout) {
        std::fputs(closed_output_message(kProgram).c_str(), err);
        std::fflush(err);
        return -1;
    }
    task what = task::project;
    int chosen = 0;
    int view = 1;
    // From here on the name syntax means this object and hides the type.
    const syntax syntax = project_syntax(&what, &chosen, &view);
    const char* calibration_path = nullptr;
    try {
        const parsed p = parse(syntax, argc, argv);
        if (p.what != action::run) {
            if (!put(out, answer_text(p, syntax)))
                return fail(err, std::string("unable to write to standard output: ") +
                                     std::strerror(errno));
            return 0;
        }
        // Clearing the lowest set bit leaves something only when two different tasks were given.
        // With --rays and --undistort, chosen is 2 | 4 = 6, and 6 & 5 is 4, so they are refused;
        // --rays twice stays 2, and 2 & 1 is 0. No task option at all gives 0 and passes as plain
        // projection.
        if ((chosen & (chosen - 1)) != 0)
            refuse(syntax,
                   "--rays, --undistort, --uncertainty and --pixel-uncertainty exclude each other");
        if (p.plain.empty()) throw usage_error(syntax.usage_line);
        if (p.plain.size() > 1)
            refuse(syntax, std::string("one calibration, not \"") + p.plain[1] + "\" as well");
        calibration_path = p.plain[0];
    } catch (const usage_error& e) {
        // The text is printed as it stands, without the prefix and line break that fail would add.
        std::fputs(e.what(), err);
        std::fflush(err);
        return -1;
    }

    rigcal::camera_with_covariance known;
    try {
        // Only the two uncertainty tasks load a covariance. The others fill known.cam alone, which
        // is all that answer reads for them.
        if (what == task::uncertainty || what == task::pixel_uncertainty)
            known = view == 1 ? rigcal::read_calibration_with_covariance(calibration_path)
                              : rigcal::read_calibration_with_covariance(calibration_path, view);
        else
            known.cam = view == 1 ? rigcal::read_calibration(calibration_path)
                                  : rigcal::read_calibration(calibration_path, view);
    } catch (const rigcal::error& e) {
        return fail(err, message_of(e));
    }
    return answer_lines(what, known, in, out, err);
}

}  // namespace rigcal::cli
