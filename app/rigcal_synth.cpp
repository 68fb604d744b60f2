// rigcal-synth: writes a calibration data file as a known camera sees a known target, through
// rigcal's own forward camera model. The true parameters go to standard error, or to the file
// given with --truth, in the format of rigcal's parameter dump. --holdout writes further points
// of the same target, noise-free, to a second data file.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include <vector>

#include "rigcal/rigcal.h"

namespace {

const char* const kUsage =
    "usage: rigcal-synth [options] > points.dat\n"
    "  --camera TYPE|FILE     a value of one character is a camera preset: 1, 2 or any\n"
    "                         other (default 1); any other value names a camera file\n"
    "  --f MM                 focal length, > 0 (default 8)\n"
    "  --kappa1 K             radial distortion [1/mm^2] (default 0.001)\n"
    "  --sx S                 horizontal scale factor, > 0 (default 1)\n"
    "  --angles RX,RY,RZ      rotation [deg] (default 8.6,-14.3,4.6)\n"
    "  --translation X,Y,Z    translation [mm] (default -30,20,700)\n"
    "  --target SHAPE         planes, grid or box (default planes)\n"
    "  --planes N             number of parallel planes, 1 to 500 (default 3)\n"
    "  --points N             number of points, 1 to 1000000 (default 90); rigcal's plain\n"
    "                         mode takes at most 500, its full modes any number\n"
    "  --size MM              half the target's extent in x and y, > 0 (default 100)\n"
    "  --depth MM             the target's extent in z, >= 0 (default 100)\n"
    "  --left-handed          write the target's z mirrored\n"
    "  --noise PX             standard deviation of Gaussian pixel noise, >= 0 (default 0)\n"
    "  --seed N               seed of the noise and of the box target, 0 to 2^64-1 (default 1)\n"
    "  --decimals N           decimals written per number, 0 to 100, or -1 for 17\n"
    "                         significant digits (default 4)\n"
    "  --truth FILE           write the true parameters to FILE instead of standard error\n"
    "  --version              print the version and exit\n"
    "  --holdout N FILE       also write N further points of the target (1 to 1000000),\n"
    "                         noise-free, to the data file FILE (for measuring held-out\n"
    "                         error)\n"
    "A camera file that gives frame_rows has its points checked: a warning on standard\n"
    "error counts those outside the frame.\n";

constexpr double kDegreesPerRadian = 57.29577951308232;
// The largest target the generator writes, and the most planes it divides it into.
constexpr int kMostPoints = 1000000;
constexpr int kMostPlanes = 500;

[[noreturn]] void usage_error(const char* what, const char* value) {
    std::fprintf(stderr, "rigcal-synth: %s%s%s\n%s", what, value ? ": " : "", value ? value : "",
                 kUsage);
    std::exit(2);
}

double number(const char* text) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value)) usage_error("not a number", text);
    return value;
}

// A number that must satisfy a condition, described in the message when it does not.
double number_where(const char* text, bool (*ok)(double), const char* condition) {
    const double value = number(text);
    if (!ok(value)) usage_error(condition, text);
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
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || value < lo || value > hi)
        usage_error(range, text);
    return value;
}

std::uint64_t seed_of(const char* text) {
    // strtoull would take "-1" as 2^64 - 1: only digits are a seed.
    bool digits = *text != '\0';
    for (const char* p = text; *p != '\0'; ++p)
        digits = digits && *p >= '0' && *p <= '9';
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = digits ? std::strtoull(text, &end, 10) : 0;
    if (!digits || errno == ERANGE)
        usage_error("the seed must be a whole number from 0 to 2^64-1", text);
    return value;
}

void triple(const char* text, double* a, double* b, double* c) {
    std::string copy(text);
    double* out[3] = {a, b, c};
    std::size_t start = 0;
    for (int k = 0; k < 3; ++k) {
        const std::size_t comma = copy.find(',', start);
        if ((k < 2) == (comma == std::string::npos)) usage_error("expected three numbers", text);
        *out[k] = number(copy.substr(start, comma - start).c_str());
        start = comma + 1;
    }
}

rigcal::camera_model camera_file(const char* path) {
    try {
        return rigcal::read_camera_file(path);
    } catch (const rigcal::error& error) {
        std::fprintf(stderr, "rigcal-synth: %s", error.what());
        std::exit(2);
    }
}

[[noreturn]] void write_error(const char* where) {
    std::fprintf(stderr, "rigcal-synth: unable to write %s: %s\n", where, std::strerror(errno));
    std::exit(2);
}

[[noreturn]] void open_error(const char* path) {
    std::fprintf(stderr, "rigcal-synth: unable to open file \"%s\": %s\n", path,
                 std::strerror(errno));
    std::exit(2);
}

}  // namespace

// What the options describe: the true camera and the target it sees.
struct scene {
    rigcal::camera_model model = rigcal::preset("1");
    bool camera_file = false;  // the model came from a camera file
    double f = 8.0, kappa1 = 0.001, sx = 1.0;
    double Tx = -30, Ty = 20, Tz = 700;
    double Rx = 8.6 / kDegreesPerRadian, Ry = -14.3 / kDegreesPerRadian,
           Rz = 4.6 / kDegreesPerRadian;
    rigcal::target object;
    double noise = 0;
    std::uint64_t seed = 1;
};

int main(int argc, char** argv) {
    scene s;
    int decimals = 4;
    const char* truth_path = nullptr;
    const char* holdout_path = nullptr;
    int holdout_points = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            if (std::fflush(stdout) != 0 || std::ferror(stdout)) write_error("standard output");
            return 0;
        }
        if (option == "--version") {
            std::printf("rigcal-synth %s\n", rigcal::version());
            if (std::fflush(stdout) != 0 || std::ferror(stdout)) write_error("standard output");
            return 0;
        }
        if (option == "--left-handed") {
            s.object.left_handed = true;
            continue;
        }
        if (option == "--holdout") {
            if (i + 2 >= argc) usage_error("missing values of", argv[i]);
            holdout_points = static_cast<int>(
                integer(argv[i + 1], 1, kMostPoints,
                        "holdout points must be a whole number from 1 to 1000000"));
            holdout_path = argv[i + 2];
            i += 2;
            continue;
        }
        if (i + 1 >= argc) usage_error("missing value of", argv[i]);
        const char* value = argv[++i];
        if (option == "--camera") {
            s.camera_file = std::strlen(value) != 1;
            s.model = s.camera_file ? camera_file(value) : rigcal::preset(value);
        } else if (option == "--f") {
            s.f = number_where(value, positive, "the focal length must be positive");
        } else if (option == "--kappa1") {
            s.kappa1 = number(value);
        } else if (option == "--sx") {
            s.sx = number_where(value, positive, "sx must be positive");
        } else if (option == "--angles") {
            double rx, ry, rz;
            triple(value, &rx, &ry, &rz);
            s.Rx = rx / kDegreesPerRadian;
            s.Ry = ry / kDegreesPerRadian;
            s.Rz = rz / kDegreesPerRadian;
        } else if (option == "--translation") {
            triple(value, &s.Tx, &s.Ty, &s.Tz);
        } else if (option == "--target") {
            const std::string shape = value;
            if (shape == "planes") {
                s.object.shape = rigcal::target_shape::planes;
            } else if (shape == "grid") {
                s.object.shape = rigcal::target_shape::grid;
            } else if (shape == "box") {
                s.object.shape = rigcal::target_shape::box;
            } else {
                usage_error("unknown target", value);
            }
        } else if (option == "--planes") {
            s.object.planes = static_cast<int>(
                integer(value, 1, kMostPlanes, "planes must be a whole number from 1 to 500"));
        } else if (option == "--points") {
            s.object.points = static_cast<int>(
                integer(value, 1, kMostPoints, "points must be a whole number from 1 to 1000000"));
        } else if (option == "--size") {
            s.object.size = number_where(value, positive, "the size must be positive");
        } else if (option == "--depth") {
            s.object.depth = number_where(value, not_negative, "the depth must not be negative");
        } else if (option == "--noise") {
            s.noise = number_where(value, not_negative, "the noise must not be negative");
        } else if (option == "--seed") {
            s.seed = seed_of(value);
        } else if (option == "--decimals") {
            decimals = static_cast<int>(
                integer(value, -1, 100, "decimals must be a whole number from -1 to 100"));
        } else if (option == "--truth") {
            truth_path = value;
        } else {
            usage_error("unknown option", argv[i - 1]);
        }
    }

    // The truth and holdout files are opened before anything is written, so that a path that
    // cannot be written leaves no data file behind it.
    std::FILE* holdout = nullptr;
    if (holdout_path != nullptr) {
        holdout = std::fopen(holdout_path, "w");
        if (holdout == nullptr) open_error(holdout_path);
    }
    std::FILE* truth = stderr;
    if (truth_path != nullptr) {
        truth = std::fopen(truth_path, "w");
        if (truth == nullptr) open_error(truth_path);
    }
    const rigcal::camera truth_camera =
        rigcal::make_camera(s.model, s.f, s.kappa1, s.sx, s.Tx, s.Ty, s.Tz, s.Rx, s.Ry, s.Rz);
    const std::vector<rigcal::point> points =
        rigcal::synthesize(truth_camera, s.object, s.noise, s.seed);
    if (s.camera_file && s.model.frame_rows > 0) {
        const double cols = s.model.frame_cols, rows = s.model.frame_rows;
        const int outside = rigcal::points_outside_frame(points, cols, rows);
        if (outside > 0)
            std::fprintf(stderr,
                         "rigcal-synth: warning: %d of %zu points lie outside the %.17g x %.17g "
                         "frame\n",
                         outside, points.size(), cols, rows);
    }
    const std::string text = rigcal::format_points(points, decimals);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0 || std::ferror(stdout))
        write_error("standard output");
    if (holdout != nullptr) {
        const std::string further = rigcal::format_points(
            rigcal::synthesize_holdout(truth_camera, s.object, s.seed, holdout_points), decimals);
        const bool written =
            std::fwrite(further.data(), 1, further.size(), holdout) == further.size() &&
            std::fflush(holdout) == 0 && !std::ferror(holdout);
        if (std::fclose(holdout) != 0 || !written) write_error(holdout_path);
    }
    rigcal::write_dump(truth, truth_camera);
    if (truth_path != nullptr) {
        const bool written = std::fflush(truth) == 0 && !std::ferror(truth);
        if (std::fclose(truth) != 0 || !written) write_error(truth_path);
    } else if (std::fflush(stderr) != 0 || std::ferror(stderr)) {
        return 2;
    }
    return 0;
}
