// SPDX-License-Identifier: MIT
#include "app/synth.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/cli.h"
#include "app/output_files.h"
#include "rigcal/rigcal.h"

namespace rigcal::cli {

namespace {

// The largest target the generator writes, and the most planes it divides it into.
constexpr int kMostPoints = 1000000;
// The option help and the range messages in synth_syntax spell out this limit and the one above by
// hand, so a changed value needs the same change there. The point limit also bounds the holdout
// points.
constexpr int kMostPlanes = 500;
const char* const kProgram = "rigcal-synth";

// What the options describe: the true camera and the target it sees.
struct scene : rigcal::camera_constants {
    // The pointers in this struct are kept as they are handed over, without a copy of the text, so
    // the command line's strings must outlive the run.
    const char* camera = "1";  // a preset's type, or a camera file's path
    rigcal::target object;
    double noise = 0;
    std::uint64_t seed = 1;
    // The value -1 is not a count but asks for 17 significant digits.
    int decimals = 4;
    // Null sends the true parameters to err at the end of the run.
    const char* truth_path = nullptr;
    const char* holdout_path = nullptr;
    // Set together with holdout_path by --holdout; the run tests the path alone to decide whether
    // there is a holdout.
    int holdout_points = 0;
    double outlier_fraction = 0, outlier_min = 0, outlier_max = 0;  // [pixels]
};

// A decimal number, the whole text, finite; read without regard to the locale.
double number(const char* text) {
    // std::from_chars takes a leading minus but no plus, so one plus is stepped over by hand.
    const char* begin = text;
    if (*begin == '+') ++begin;
    const char* end = text + std::strlen(text);
    double value = 0;
    const std::from_chars_result r = std::from_chars(begin, end, value);
    // The end pointer must be reached, so "8mm" is refused although its 8 parses. An overflow such
    // as "1e999" sets r.ec, while "inf" and "nan" parse without an error and are caught by the
    // finiteness test.
    if (begin == end || *begin == '+' || r.ec != std::errc() || r.ptr != end ||
        !std::isfinite(value))
        throw refused(std::string("not a number: ") + text);
    return value;
}

// A number that must satisfy a condition, described in the message when it does not.
double number_where(const char* text, bool (*ok)(double), const char* condition) {
    // Text that is no number is refused by number with its own message, so the condition sees
    // finite values only.
    const double value = number(text);
    if (!ok(value)) throw refused(std::string(condition) + ": " + text);
    return value;
}

bool positive(double v) {
    return v > 0;
}
bool not_negative(double v) {
    return v >= 0;
}

// A whole number from lo to hi, written in decimal digits with an optional sign.
long integer(const char* text, long lo, long hi, const char* range) {
    // As in number, one plus is skipped because std::from_chars does not take it.
    const char* begin = *text == '+' ? text + 1 : text;
    const char* end = text + std::strlen(text);
    long value = 0;
    const std::from_chars_result r = std::from_chars(begin, end, value);
    // Every kind of failure gets the same range message: "3.5" stops at the point, a value too
    // large for long sets r.ec, and one outside lo to hi fails the comparison.
    if (begin == end || *begin == '+' || r.ec != std::errc() || r.ptr != end || value < lo ||
        value > hi)
        throw refused(std::string(range) + ": " + text);
    return value;
}

// Unlike integer, this reads the full unsigned 64-bit range and takes no plus.
// 18446744073709551615 is the last value accepted; the next one sets r.ec.
std::uint64_t seed_of(const char* text) {
    // Only digits are a seed: "-1" is none.
    const char* end = text + std::strlen(text);
    std::uint64_t value = 0;
    const std::from_chars_result r = std::from_chars(text, end, value);
    if (text == end || *text < '0' || *text > '9' || r.ec != std::errc() || r.ptr != end)
        throw refused(std::string("the seed must be a whole number from 0 to 2^64-1: ") + text);
    return value;
}

// Splits "a,b,c" at its commas and reads each part with number. The results are stored one at a
// time, so a bad third part throws after the first two have been written.
void triple(const char* text, double* a, double* b, double* c) {
    const std::string copy(text);
    double* out[3] = {a, b, c};
    std::size_t start = 0;
    for (int k = 0; k < 3; ++k) {
        const std::size_t comma = copy.find(',', start);
        // The first two parts must end at a comma and the third must not: "1,2" fails in the
        // second round and "1,2,3,4" in the third. In the last round comma is npos, so the
        // substring runs to the end of the text.
        if ((k < 2) == (comma == std::string::npos))
            throw refused(std::string("expected three numbers: ") + text);
        *out[k] = number(copy.substr(start, comma - start).c_str());
        // After the third part this sum wraps round to 0, which nothing reads because the loop is
        // over.
        start = comma + 1;
    }
}

// Builds the option table whose handlers check a value and store it in s. They hold s by
// reference, so the scene must outlive the returned syntax.
syntax synth_syntax(scene& s) {
    // Handlers receive an array of values because an option may take more than one, as --holdout
    // does. This adapter lets the handlers of one-value options take just the text.
    const auto value = [](auto apply) {
        return [apply](const char* const* values) { apply(values[0]); };
    };
    return {
        kProgram,
        "usage: rigcal-synth [options] > points.dat\n",
        "usage: rigcal-synth [options] > points.dat\n",
        "\nA camera file that gives frame_rows has its points checked: a warning on standard\n"
        "error counts those outside the frame. A pose that puts a target point in the camera's\n"
        "plane or behind it is refused.\n",
        25,
        {
            {"--camera", "TYPE|FILE",
             "a value of one character is a camera preset: 1, 2 or any\n"
             "other (default 1); any other value names a camera file",
             value([&s](const char* v) { s.camera = v; })},
            {"--f", "MM", "focal length, > 0 (default 8)", value([&s](const char* v) {
                 s.f = number_where(v, positive, "the focal length must be positive");
             })},
            {"--kappa1", "K",
             "radial distortion [1/mm^2], positive for barrel,\n"
             "negative for pincushion (default 0.001)",
             value([&s](const char* v) { s.kappa1 = number(v); })},
            {"--kappa2", "K", "second radial term [1/mm^4] (default 0)",
             value([&s](const char* v) { s.kappa2 = number(v); })},
            {"--sx", "S", "horizontal scale factor, > 0 (default 1)", value([&s](const char* v) {
                 s.sx = number_where(v, positive, "sx must be positive");
             })},
            {"--angles", "RX,RY,RZ", "rotation [deg] (default 8.6,-14.3,4.6)",
             value([&s](const char* v) {
                 // The degrees go through local variables so that the scene holds radians only:
                 // the default 8.6 degrees corresponds to about 0.1501.
                 double rx, ry, rz;
                 triple(v, &rx, &ry, &rz);
                 s.Rx = rx / rigcal::degrees_per_radian;
                 s.Ry = ry / rigcal::degrees_per_radian;
                 s.Rz = rz / rigcal::degrees_per_radian;
             })},
            {"--translation", "X,Y,Z", "translation [mm] (default -30,20,700)",
             value([&s](const char* v) { triple(v, &s.Tx, &s.Ty, &s.Tz); })},
            {"--target", "SHAPE", "planes, grid or box (default planes)",
             value([&s](const char* v) {
                 // The match is exact, so "Grid" is refused like an unknown word.
                 const std::string shape = v;
                 if (shape == "planes") {
                     s.object.shape = rigcal::target_shape::planes;
                 } else if (shape == "grid") {
                     s.object.shape = rigcal::target_shape::grid;
                 } else if (shape == "box") {
                     s.object.shape = rigcal::target_shape::box;
                 } else {
                     throw refused(std::string("unknown target: ") + v);
                 }
             })},
            {"--planes", "N", "number of parallel planes, 1 to 500 (default 3)",
             value([&s](const char* v) {
                 // The cast to int loses nothing, since integer has already held the value within
                 // the limits.
                 s.object.planes = static_cast<int>(
                     integer(v, 1, kMostPlanes, "planes must be a whole number from 1 to 500"));
             })},
            {"--points", "N",
             "number of points, 1 to 1000000 (default 90); rigcal's plain\n"
             "mode takes at most 500, its full modes any number",
             value([&s](const char* v) {
                 s.object.points = static_cast<int>(
                     integer(v, 1, kMostPoints, "points must be a whole number from 1 to 1000000"));
             })},
            {"--size", "MM", "half the target's extent in x and y, > 0 (default 100)",
             value([&s](const char* v) {
                 s.object.size = number_where(v, positive, "the size must be positive");
             })},
            {"--depth", "MM", "the target's extent in z, >= 0 (default 100)",
             value([&s](const char* v) {
                 // Zero is accepted here but not for the size, so a target may have no extent in
                 // z.
                 s.object.depth = number_where(v, not_negative, "the depth must not be negative");
             })},
            {"--left-handed", nullptr, "write the target's z mirrored",
             [&s](const char* const*) { s.object.left_handed = true; }},
            {"--noise", "PX", "standard deviation of Gaussian pixel noise, >= 0 (default 0)",
             value([&s](const char* v) {
                 s.noise = number_where(v, not_negative, "the noise must not be negative");
             })},
            {"--seed", "N", "seed of the noise and of the box target, 0 to 2^64-1 (default 1)",
             value([&s](const char* v) { s.seed = seed_of(v); })},
            {"--outliers", "F,MIN,MAX",
             "move the fraction F (0 to 1) of the points, chosen with the\n"
             "seed, by MIN to MAX pixels (0 <= MIN <= MAX) in a random\n"
             "direction: gross errors; the other points stay as they are",
             value([&s](const char* v) {
                 // The three numbers are stored first and checked together afterwards, because the
                 // last condition compares two of them. "0.1,5,20" moves a tenth of the points by
                 // 5 to 20 pixels; "0.1,20,5" is refused.
                 triple(v, &s.outlier_fraction, &s.outlier_min, &s.outlier_max);
                 if (!(s.outlier_fraction >= 0 && s.outlier_fraction <= 1 && s.outlier_min >= 0 &&
                       s.outlier_min <= s.outlier_max))
                     throw refused(std::string("outliers must be F,MIN,MAX with 0 <= F <= 1 and "
                                               "0 <= MIN <= MAX: ") +
                                   v);
             })},
            {"--decimals", "N",
             "decimals written per number, 0 to 100, or -1 for 17\n"
             "significant digits (default 4)",
             value([&s](const char* v) {
                 s.decimals = static_cast<int>(
                     integer(v, -1, 100, "decimals must be a whole number from -1 to 100"));
             })},
            {"--truth", "FILE", "write the true parameters to FILE instead of standard error",
             value([&s](const char* v) { s.truth_path = v; })},
            {"--holdout", "N FILE",
             "also write N further points of the target (1 to 1000000),\n"
             "noise-free, to the data file FILE (for measuring held-out\n"
             "error)",
             [&s](const char* const* values) {
                 // The count is checked before the path is stored, so a path in the scene implies
                 // a count of at least 1.
                 s.holdout_points = static_cast<int>(
                     integer(values[0], 1, kMostPoints,
                             "holdout points must be a whole number from 1 to 1000000"));
                 s.holdout_path = values[1];
             }},
            {"--help", nullptr, "print this summary and exit (also -h)", nullptr},
            {"--version", nullptr, "print the version and exit", nullptr},
        },
    };
}

std::string open_message(const std::string& program, const std::string& path,
                         const std::string& reason) {
    return program + ": unable to open file \"" + path + "\": " + reason + "\n";
}

std::string write_message(const std::string& program, const std::string& path,
                          const std::string& reason) {
    return program + ": unable to write " + path + ": " + reason + "\n";
}

// Handed to output_files so that its errors use the two wordings above, one for opening and one
// for writing.
const output_messages kMessages = {open_message, write_message};

// The generator's points, a refusal with the program's name: a point that the camera shows
// nowhere (behind it, or beyond its lens's reach) with the options that move it.
template <class Make>
std::vector<rigcal::point> generated(Make make) {
    try {
        return make();
    } catch (const rigcal::error& e) {
        // The closing newline is taken off so that the program name and any advice join the
        // message on one line; it is put back when the error is thrown again. "x\n" becomes
        // "rigcal-synth: x\n".
        std::string message = e.what();
        if (!message.empty() && message.back() == '\n') message.pop_back();
        // Only this code gets the advice, since these two options place the camera relative to the
        // target. The new error keeps the code of the old one.
        if (e.code() == rigcal::error_code::out_of_view)
            message += "; change --angles or --translation";
        throw rigcal::error(e.code(), std::string(kProgram) + ": " + message + "\n");
    }
}

}  // namespace

// Works in two stages: the command line is parsed into a scene, with usage errors answered at
// once, and then the scene is turned into points and files inside reported. All points and text
// are made before the first byte of data goes to out.
int run_synth(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err) {
    (void)in;
    // Comes before any file is opened, because a newly opened file takes the lowest free
    // descriptor and could otherwise land on that of a standard stream. The refusal concerns the
    // real standard output only, not another stream passed as out.
    if (ensure_standard_descriptors() && out == stdout)
        return failed(err, closed_output_message(kProgram));
    // Declared before the syntax, whose handlers write into it.
    scene s;
    const syntax syntax = synth_syntax(s);
    try {
        const parsed p = parse(syntax, argc, argv);
        // Help and version requests end here, before a camera is read or a file declared.
        if (p.what != action::run) {
            return put_output(kProgram, out, err, answer_text(p, syntax));
        }
        if (!p.plain.empty())
            refuse(syntax, std::string("unexpected argument \"") + p.plain[0] + "\"");
    } catch (const usage_error& e) {
        return failed(err, e.what());
    }

    return reported(kProgram, err, [&] {
        // The length alone decides: "1" is a preset, so a camera file with a name of one character
        // has to be given with a folder, as in "./c".
        const bool camera_file = std::strlen(s.camera) != 1;
        rigcal::camera_model model;
        if (camera_file) {
            model = named(kProgram, [&] { return rigcal::read_camera_file(s.camera); });
        } else {
            model = rigcal::preset(s.camera);
        }
        rigcal::camera truth =
            rigcal::make_camera(model, s.f, s.kappa1, s.sx, s.Tx, s.Ty, s.Tz, s.Rx, s.Ry, s.Rz);
        // make_camera takes no second radial term, so it is set here, before the camera is used to
        // project points or written out.
        truth.kappa2 = s.kappa2;

        // The files are declared, and their paths checked, before anything is written.
        std::vector<rigcal::point> holdout;
        // Declared after holdout and truth, which the writers below refer to, so it is destroyed
        // before them.
        output_files files(kProgram, kMessages);
        if (camera_file) files.input(s.camera, "the camera file");
        files.stream(out, "standard output");
        files.stream(err, "standard error");
        // The holdout vector is still empty at this point. The writer holds a reference and
        // formats whatever the vector contains when it runs, so the points must be generated
        // before the files are staged.
        if (s.holdout_path != nullptr)
            files.add("--holdout", s.holdout_path, [&holdout, &s](std::FILE* f) {
                const std::string text = rigcal::format_points(holdout, s.decimals);
                std::fwrite(text.data(), 1, text.size(), f);
            });
        if (s.truth_path != nullptr)
            files.add("--truth", s.truth_path,
                      [&truth](std::FILE* f) { rigcal::write_dump(f, truth); });

        // The same seed goes to this call, to the outliers and to the holdout, so one number
        // governs all the random choices of a run.
        std::vector<rigcal::point> points =
            generated([&] { return rigcal::synthesize(truth, s.object, s.noise, s.seed); });
        // Gross errors come on top of the noise and touch only the main points; the holdout is
        // generated separately from the true camera.
        points = rigcal::with_outliers(std::move(points), s.outlier_fraction, s.outlier_min,
                                       s.outlier_max, s.seed);
        if (s.holdout_path != nullptr)
            holdout = generated([&] {
                return rigcal::synthesize_holdout(truth, s.object, s.seed, s.holdout_points);
            });
        // A preset, or a camera file without frame_rows, gives no frame to check against, so the
        // test is skipped.
        if (camera_file && model.frame_rows > 0) {
            const double cols = model.frame_cols, rows = model.frame_rows;
            // Counted after noise and outliers, so a point that an outlier pushes over the edge is
            // included. The result is a warning only: the points are still written and the exit
            // status does not change.
            const int outside = rigcal::points_outside_frame(points, cols, rows);
            // Written without the locale's help: the frame's sizes are whole numbers, which the
            // shortest form writes as they are.
            if (outside > 0)
                std::fputs(
                    ("rigcal-synth: warning: " + std::to_string(outside) + " of " +
                     std::to_string(points.size()) + " points lie outside the " +
                     rigcal::number_text(cols) + " x " + rigcal::number_text(rows) + " frame\n")
                        .c_str(),
                    err);
        }
        const std::string text = rigcal::format_points(points, s.decimals);
        // The files in place only once standard output has its text.
        files.stage();
        // A failed write returns before put_in_place, so the data and its companion files do not
        // come apart.
        if (put_output(kProgram, out, err, text) != 0) return -1;
        files.put_in_place();
        // Written last, after the data and the files, so a run that fails earlier does not print
        // the camera.
        if (s.truth_path == nullptr) {
            rigcal::write_dump(err, truth);
            // A buffered stream may report a failed write only when flushed. Since err itself is
            // what failed, there is no message, just the status.
            if (std::fflush(err) != 0 || std::ferror(err)) return -1;
        }
        return 0;
    });
}

}  // namespace rigcal::cli
