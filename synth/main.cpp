// rigcal-synth: writes a calibration data file as a known camera sees a known target, through
// rigcal's own forward camera model. The true parameters go to standard error, or to the file
// given with --truth, in the format of rigcal's parameter dump.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "model/report.h"
#include "synth/scene.h"

namespace {

// Printed to standard output for --help and to standard error after a usage error. The defaults
// quoted here are only text: those of the angles and decimals are set in main, the others by the
// scene itself, and both places must agree.
const char* const kUsage =
    "usage: rigcal-synth [options] > points.dat\n"
    "  --camera TYPE          camera preset: 1, 2 or any other (default 1)\n"
    "  --f MM                 focal length (default 8)\n"
    "  --kappa1 K             radial distortion [1/mm^2] (default 0.001)\n"
    "  --sx S                 horizontal scale factor (default 1)\n"
    "  --angles RX,RY,RZ      rotation [deg] (default 8.6,-14.3,4.6)\n"
    "  --translation X,Y,Z    translation [mm] (default -30,20,700)\n"
    "  --target SHAPE         planes, grid or box (default planes)\n"
    "  --planes N             number of parallel planes (default 3)\n"
    "  --points N             number of points, at most 500 (default 90)\n"
    "  --size MM              half the target's extent in x and y (default 100)\n"
    "  --depth MM             the target's extent in z (default 100)\n"
    "  --left-handed          write the target's z mirrored\n"
    "  --noise PX             standard deviation of Gaussian pixel noise (default 0)\n"
    "  --seed N               seed of the noise and of the box target (default 1)\n"
    "  --decimals N           decimals written per number (default 4)\n"
    "  --truth FILE           write the true parameters to FILE instead of standard error\n";

// Callers rely on this not returning: they go on without checking their values again. value may be
// null when there is nothing to quote.
[[noreturn]] void usage_error(const char* what, const char* value) {
    std::fprintf(stderr, "rigcal-synth: %s%s%s\n%s", what, value ? ": " : "", value ? value : "",
                 kUsage);
    std::exit(2);
}

// The whole text must be one finite number: "8mm" stops at the m, an empty text leaves end at its
// start, and "inf", "nan" or an overflowing value fails isfinite.
double number(const char* text) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value)) usage_error("not a number", text);
    return value;
}

// Reads exactly three numbers separated by commas; each part passes through number, so an empty
// part such as in "1,,3" is refused too.
void triple(const char* text, double* a, double* b, double* c) {
    std::string copy(text);
    double* out[3] = {a, b, c};
    std::size_t start = 0;
    for (int k = 0; k < 3; ++k) {
        const std::size_t comma = copy.find(',', start);
        // The first two numbers must be followed by a comma and the third must not: "1,2" fails at
        // k = 1, "1,2,3,4" at k = 2.
        if ((k < 2) == (comma == std::string::npos)) usage_error("expected three numbers", text);
        *out[k] = number(copy.substr(start, comma - start).c_str());
        // After the third number comma is npos and this wraps to 0, but the loop ends there. The
        // npos also made the last substr run to the end of the text.
        start = comma + 1;
    }
}

}  // namespace

// Options are read from left to right, a later one overriding an earlier one, before anything is
// generated. Thus a usage error leaves standard output empty. The exit status is 0 on success and
// 2 on a bad option or a truth file that cannot be opened.
int main(int argc, char** argv) {
    scene s;
    // The scene holds its angles in radians, so degrees are divided by 180 / pi: 8.6 degrees
    // become about 0.1501.
    s.camera.Rx = 8.6 / 57.29577951308232;
    s.camera.Ry = -14.3 / 57.29577951308232;
    s.camera.Rz = 4.6 / 57.29577951308232;
    int decimals = 4;
    const char* truth_path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Handled before the check for a value, since this option takes none and may stand last.
        if (option == "--left-handed") {
            s.object.left_handed = true;
            continue;
        }
        // From here on each option consumes the next argument whatever it looks like, so a value
        // may begin with a minus sign, as in --translation -30,20,700.
        if (i + 1 >= argc) usage_error("missing value of", argv[i]);
        const char* value = argv[++i];
        if (option == "--camera") {
            // The type is kept as a character, not as a number: "2" is stored as '2'.
            s.camera.type = value[0];
        } else if (option == "--f") {
            s.camera.f = number(value);
        } else if (option == "--kappa1") {
            s.camera.kappa1 = number(value);
        } else if (option == "--sx") {
            s.camera.sx = number(value);
        } else if (option == "--angles") {
            // The angles pass through locals because they arrive in degrees; the translation below
            // needs no conversion and is written straight into the camera.
            double rx, ry, rz;
            triple(value, &rx, &ry, &rz);
            s.camera.Rx = rx / 57.29577951308232;
            s.camera.Ry = ry / 57.29577951308232;
            s.camera.Rz = rz / 57.29577951308232;
        } else if (option == "--translation") {
            triple(value, &s.camera.Tx, &s.camera.Ty, &s.camera.Tz);
        } else if (option == "--target") {
            const std::string shape = value;
            if (shape == "planes") {
                s.object.shape = target_shape::planes;
            } else if (shape == "grid") {
                s.object.shape = target_shape::grid;
            } else if (shape == "box") {
                s.object.shape = target_shape::box;
            } else {
                usage_error("unknown target", value);
            }
        } else if (option == "--planes") {
            s.object.planes = static_cast<int>(number(value));
        } else if (option == "--points") {
            const double points = number(value);
            // The range is tested on the double, before the cast, so that a huge value cannot
            // overflow the int. A fraction within the range is cut off: 90.7 gives 90 points.
            if (points < 1 || points > MAX_POINTS) usage_error("points must be 1 to 500", value);
            s.object.points = static_cast<int>(points);
        } else if (option == "--size") {
            s.object.size = number(value);
        } else if (option == "--depth") {
            s.object.depth = number(value);
        } else if (option == "--noise") {
            s.noise = number(value);
        } else if (option == "--seed") {
            s.seed = static_cast<std::uint64_t>(number(value));
        } else if (option == "--decimals") {
            decimals = static_cast<int>(number(value));
        } else if (option == "--truth") {
            truth_path = value;
        } else {
            // i has already moved on to the value, so the option's own name is one back.
            usage_error("unknown option", argv[i - 1]);
        }
    }

    const auto ctx = std::make_unique<calib_context>();
    // The context gets its camera first, then the points, and both outputs below are written from
    // it.
    set_true_camera(*ctx, s.camera);
    generate_points(*ctx, s);
    std::fputs(format_data_file(ctx->calib_data, decimals).c_str(), stdout);

    std::FILE* truth = truth_path ? std::fopen(truth_path, "w") : stderr;
    // Only a failed fopen gives null here, so truth_path is set whenever the message prints it.
    // The points have already gone to standard output by then.
    if (truth == nullptr) {
        std::fprintf(stderr, "rigcal-synth: unable to open file \"%s\"\n", truth_path);
        return 2;
    }
    dump_parameters(truth, ctx->camera_spec, ctx->calib_result);
    // Standard error was not opened here and is left open.
    if (truth != stderr) std::fclose(truth);
    return 0;
}
