// SPDX-License-Identifier: MIT
// rigcal-render: a photo of a target file's boards as a known camera sees it, rendered through
// rigcal's own camera model, with the true pixel of every corner in the frame as a data file.
// For scripts/measure-detection and the README's worked example; not installed.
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
#include "model/rotation.h"
#include "rigcal/detect.h"
#include "rigcal/rigcal.h"
#include "synth/render.h"

namespace {

using vec = std::array<double, 3>;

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

double number(const char* text) {
    double v = 0;
    const char* end = text + std::strlen(text);
    const auto r = std::from_chars(text, end, v);
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v))
        throw rigcal::cli::refused(std::string("not a number: ") + text);
    return v;
}

vec triple(const char* text) {
    vec out{};
    std::string rest = text;
    for (int k = 0; k < 3; ++k) {
        const std::size_t comma = rest.find(',');
        if ((k < 2) == (comma == std::string::npos))
            throw rigcal::cli::refused(std::string("expected X,Y,Z: ") + text);
        out[static_cast<std::size_t>(k)] = number(rest.substr(0, comma).c_str());
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
    return out;
}

vec cross(const vec& a, const vec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

vec unit(const vec& a) {
    const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    return {a[0] / n, a[1] / n, a[2] / n};
}

bool write_file(const char* path, const std::string& bytes) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

int run(int argc, char** argv) {
    settings s;
    using rigcal::cli::option;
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
        if (!(model.frame_rows > 0)) throw rigcal::error("the camera file must give frame_rows\n");
        // The camera's axes: z along the line of sight, y downwards in the image.
        const vec z = unit({s.at[0] - s.from[0], s.at[1] - s.from[1], s.at[2] - s.from[2]});
        vec x = unit(cross({0, 0, -1}, z));
        vec y = cross(z, x);
        const double a = s.roll / 57.29577951308232;
        const vec xr{std::cos(a) * x[0] + std::sin(a) * y[0],
                     std::cos(a) * x[1] + std::sin(a) * y[1],
                     std::cos(a) * x[2] + std::sin(a) * y[2]};
        y = cross(z, xr);
        x = xr;
        const rigcal::detail::rotation_matrix R{x[0], x[1], x[2], y[0], y[1],
                                                y[2], z[0], z[1], z[2]};
        double Rx, Ry, Rz;
        rigcal::detail::angles_from_rotation(R, &Rx, &Ry, &Rz);
        rigcal::camera truth = rigcal::make_camera(model, s.f, s.kappa1, 1, 0, 0, 0, Rx, Ry, Rz);
        truth.kappa2 = s.kappa2;
        const auto Rt = truth.R();
        truth.Tx = -(Rt[0] * s.from[0] + Rt[1] * s.from[1] + Rt[2] * s.from[2]);
        truth.Ty = -(Rt[3] * s.from[0] + Rt[4] * s.from[1] + Rt[5] * s.from[2]);
        truth.Tz = -(Rt[6] * s.from[0] + Rt[7] * s.from[1] + Rt[8] * s.from[2]);

        std::vector<rigcal::detail::textured_plane> planes;
        for (std::size_t k = 0; k < t.boards.size(); ++k) {
            const rigcal::charuco_board& b = t.boards[k];
            const double m = rigcal::board_margin(b);
            rigcal::grey_image texture =
                rigcal::board_image(t, static_cast<int>(k), s.texels_per_mm);
            rigcal::detail::textured_plane p;
            for (int i = 0; i < 3; ++i)
                p.origin[static_cast<std::size_t>(i)] = b.origin[static_cast<std::size_t>(i)] -
                                                        m * b.x_axis[static_cast<std::size_t>(i)] -
                                                        m * b.y_axis[static_cast<std::size_t>(i)];
            p.u_axis = b.x_axis;
            p.v_axis = b.y_axis;
            p.width = b.columns * b.square + 2 * m;
            p.height = b.rows * b.square + 2 * m;
            p.columns = texture.width;
            p.rows = texture.height;
            p.texels = std::move(texture.pixels);
            planes.push_back(std::move(p));
        }
        s.render.width = static_cast<int>(model.frame_cols);
        s.render.height = static_cast<int>(model.frame_rows);
        rigcal::grey_image image;
        image.width = s.render.width;
        image.height = s.render.height;
        image.pixels = rigcal::detail::render_image(truth, planes, s.render);
        if (!write_file(image_path, rigcal::encode_png(image)))
            throw rigcal::error(std::string("unable to write ") + image_path + "\n");
        if (s.truth != nullptr) {
            std::vector<rigcal::point> points;
            for (const auto& w : rigcal::target_corners(t)) {
                try {
                    const rigcal::pixel px = rigcal::project(truth, w[0], w[1], w[2]);
                    if (px.column >= 0 && px.row >= 0 && px.column <= image.width &&
                        px.row <= image.height)
                        points.push_back({w[0], w[1], w[2], px.column, px.row});
                } catch (const rigcal::error&) {
                }
            }
            if (!write_file(s.truth, rigcal::format_points(points, -1)))
                throw rigcal::error(std::string("unable to write ") + s.truth + "\n");
        }
        if (s.dump != nullptr) {
            std::FILE* f = std::fopen(s.dump, "w");
            if (f == nullptr) throw rigcal::error(std::string("unable to write ") + s.dump + "\n");
            rigcal::write_dump(f, truth);
            std::fclose(f);
        }
    } catch (const rigcal::error& e) {
        std::fprintf(stderr, "rigcal-render: %s", e.what());
        return -1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return run(argc, argv);
}
