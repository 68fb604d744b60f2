// SPDX-License-Identifier: MIT
// rigcal-render: a photo of a target file's boards as a known camera sees it, rendered through
// rigcal's own camera model, with the true pixel of every corner in the frame as a data file.
// For scripts/measure-detection and the manual's worked example; not installed.
//
//   rigcal-render --target TARGET --camera FILE --from X,Y,Z --at X,Y,Z [options] IMAGE.png
//
// The camera stands at --from and looks at --at, the world's z axis upwards in the image
// (turned by --roll); --truth writes the true corners, --dump the true camera.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/cli.h"
#include "detect/planes.h"
#include "rigcal/detect.h"
#include "rigcal/rigcal.h"
#include "synth/render.h"

namespace {

using vec = std::array<double, 3>;

// What the command line sets, with the defaults of the options left out. A camera position has no
// sensible default, so posed records that --from was given, while at stays at the world origin (0,
// 0, 0) without --at. The width and height inside render are not options: run fills them from the
// camera file.
struct settings {
    const char* target = nullptr;
    const char* camera = nullptr;
    const char* truth = nullptr;
    const char* dump = nullptr;
    vec from{}, at{};
    bool posed = false;
    double f = 8, kappa1 = 0, kappa2 = 0, roll = 0, texels_per_mm = 10;
    rigcal::detail::render_settings render;
};

// Takes the whole text as one finite number or refuses it. "1e3" gives 1000; "5px" is refused
// because parsing stops before the end, an empty text because nothing parses, and "inf" and "nan",
// which from_chars accepts, by the isfinite test. A leading blank or plus sign is refused too.
double number(const char* text) {
    double v = 0;
    const char* end = text + std::strlen(text);
    const auto r = std::from_chars(text, end, v);
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v))
        throw rigcal::cli::refused(std::string("not a number: ") + text);
    return v;
}

// Cuts one piece off the front of rest in each round. "1,2,3" gives 1 with "2,3" left, then 2 with
// "3" left, then 3. An empty piece, as in "1,,3", reaches number and is refused there.
vec triple(const char* text) {
    vec out{};
    std::string rest = text;
    for (int k = 0; k < 3; ++k) {
        const std::size_t comma = rest.find(',');
        // The first two pieces must be followed by a comma and the third must not. "1,2" fails at
        // k = 1, where no comma is left, and "1,2,3,4" at k = 2, where one still is.
        if ((k < 2) == (comma == std::string::npos))
            throw rigcal::cli::refused(std::string("expected X,Y,Z: ") + text);
        // For the last piece comma is npos, and substr(0, npos) takes all that is left.
        out[static_cast<std::size_t>(k)] = number(rest.substr(0, comma).c_str());
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
    return out;
}

// Returns true only if every byte was accepted and the close succeeded as well. An existing file
// at path is replaced.
bool write_file(const char* path, const std::string& bytes) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The close comes first in the condition so that the file is closed even after a short write.
    // Its result counts because buffered bytes may reach the disk only then, and a full disk can
    // show up as late as this.
    return std::fclose(f) == 0 && ok;
}

// Works in two phases: the command line, whose errors are printed as they are, then the rendering,
// whose errors get the program's name in front. Returns 0 after a complete run or an answer such
// as --help, and -1 after either kind of error.
int run(int argc, char** argv) {
    settings s;
    using rigcal::cli::option;
    // Adapts a function of one text to the handler form of the syntax, which receives an array of
    // values. The inner lambdas refer to s, so s is declared before the syntax and must outlive
    // it.
    const auto value = [](auto apply) { return [apply](const char* const* v) { apply(v[0]); }; };
    const rigcal::cli::syntax syntax{
        "rigcal-render",
        "usage: rigcal-render --target TARGET --camera FILE --from X,Y,Z --at X,Y,Z [options] "
        "IMAGE.png\n",
        "usage: rigcal-render --target TARGET --camera FILE --from X,Y,Z --at X,Y,Z [options] "
        "IMAGE.png\n",
        "",
        22,
        {
            {"--target", "FILE", "the target file", value([&s](const char* v) { s.target = v; })},
            {"--camera", "FILE", "the camera file (with frame_rows)",
             value([&s](const char* v) { s.camera = v; })},
            {"--from", "X,Y,Z", "the camera's centre [mm]", value([&s](const char* v) {
                 s.from = triple(v);
                 s.posed = true;
             })},
            {"--at", "X,Y,Z", "the point it looks at [mm]",
             value([&s](const char* v) { s.at = triple(v); })},
            {"--roll", "DEG", "the turn about the line of sight (default 0)",
             value([&s](const char* v) { s.roll = number(v); })},
            {"--f", "MM", "focal length (default 8)",
             value([&s](const char* v) { s.f = number(v); })},
            {"--kappa1", "K", "radial distortion (default 0)",
             value([&s](const char* v) { s.kappa1 = number(v); })},
            {"--kappa2", "K", "second radial term (default 0)",
             value([&s](const char* v) { s.kappa2 = number(v); })},
            {"--supersampling", "N", "samples a pixel along each axis (default 4)",
             value([&s](const char* v) { s.render.supersampling = static_cast<int>(number(v)); })},
            {"--blur", "PX", "Gaussian blur (default 0.7)",
             value([&s](const char* v) { s.render.blur = number(v); })},
            {"--noise", "GREY", "Gaussian noise (default 2)",
             value([&s](const char* v) { s.render.noise = number(v); })},
            {"--seed", "N", "the noise's seed (default 1)",
             value([&s](const char* v) { s.render.seed = static_cast<std::uint64_t>(number(v)); })},
            {"--truth", "FILE", "write the true corners in the frame as a data file",
             value([&s](const char* v) { s.truth = v; })},
            {"--dump", "FILE", "write the true camera as a parameter dump",
             value([&s](const char* v) { s.dump = v; })},
            {"--help", nullptr, "print this summary and exit", nullptr},
        },
    };
    const char* image_path = nullptr;
    try {
        const rigcal::cli::parsed p = rigcal::cli::parse(syntax, argc, argv);
        if (p.what != rigcal::cli::action::run) {
            std::fputs(rigcal::cli::answer_text(p, syntax).c_str(), stdout);
            return 0;
        }
        if (s.target == nullptr || s.camera == nullptr || !s.posed || p.plain.size() != 1)
            rigcal::cli::refuse(syntax, "--target, --camera, --from and one image are needed");
        image_path = p.plain[0];
    } catch (const rigcal::cli::usage_error& e) {
        std::fputs(e.what(), stderr);
        return -1;
    }
    try {
        const rigcal::charuco_target t = rigcal::read_target(s.target);
        const rigcal::camera_model model = rigcal::read_camera_file(s.camera);
        // The image height comes from frame_rows, so it has to be positive. Written as a negated
        // comparison, the test also refuses NaN, for which every ordering comparison is false.
        if (!(model.frame_rows > 0))
            throw rigcal::error(rigcal::error_code::invalid_input,
                                "the camera file must give frame_rows\n");
        // look_at takes the roll in radians, so --roll 90 is passed as about 1.5708.
        rigcal::camera truth = rigcal::detail::look_at(model, s.f, s.kappa1, s.from, s.at,
                                                       s.roll / rigcal::degrees_per_radian);
        // look_at has no parameter for the second radial term. It must be set before the
        // rendering, the projection of the corners and the dump, which all use this one camera and
        // so agree with each other.
        truth.kappa2 = s.kappa2;
        const std::vector<rigcal::detail::textured_plane> planes =
            rigcal::detail::target_planes(t, s.texels_per_mm);
        // The casts drop any fraction, so 575.5 rows would give 575. The size must be set before
        // render_image, and the image record takes the same numbers.
        s.render.width = static_cast<int>(model.frame_cols);
        s.render.height = static_cast<int>(model.frame_rows);
        rigcal::grey_image image;
        image.width = s.render.width;
        image.height = s.render.height;
        image.pixels = rigcal::detail::render_image(truth, planes, s.render);
        if (!write_file(image_path, rigcal::encode_png(image)))
            throw rigcal::error(rigcal::error_code::cannot_write,
                                std::string("unable to write ") + image_path + "\n");
        if (s.truth != nullptr) {
            std::vector<rigcal::point> points;
            for (const auto& w : rigcal::target_corners(t)) {
                // A corner that project rejects with an error has no pixel to record. It is left
                // out and the loop goes on, instead of the error ending the run.
                try {
                    const rigcal::pixel px = rigcal::project(truth, w[0], w[1], w[2]);
                    // Both borders count as inside: in an image 640 wide, columns 0 and 640 are
                    // kept and 640.01 is dropped.
                    if (px.column >= 0 && px.row >= 0 && px.column <= image.width &&
                        px.row <= image.height)
                        points.push_back({w[0], w[1], w[2], px.column, px.row});
                } catch (const rigcal::error&) {
                }
            }
            if (!write_file(s.truth, rigcal::format_points(points, -1)))
                throw rigcal::error(rigcal::error_code::cannot_write,
                                    std::string("unable to write ") + s.truth + "\n");
        }
        if (s.dump != nullptr) {
            std::FILE* f = std::fopen(s.dump, "w");
            if (f == nullptr)
                throw rigcal::error(rigcal::error_code::cannot_write,
                                    std::string("unable to write ") + s.dump + "\n");
            rigcal::write_dump(f, truth);
            std::fclose(f);
        }
    } catch (const rigcal::error& e) {
        // The format adds no newline, as the messages thrown above bring their own.
        std::fprintf(stderr, "rigcal-render: %s", e.what());
        return -1;
    }
    return 0;
}

}  // namespace

// On POSIX only the low eight bits of the status reach the calling process, so a script sees the
// -1 of a failed run as 255.
int main(int argc, char** argv) {
    return run(argc, argv);
}
