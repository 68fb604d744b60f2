// SPDX-License-Identifier: MIT
// The picture as a real browser draws it: rigcal's SVG rendered by headless Chromium (Debian's
// chromium, found on PATH) into a PNG screenshot, whose pixels must show every point's mark
// and every error vector in its colour, in the plain mode and in a full mode, whose vectors are
// drawn over the shaded map of the uncertainty. Without chromium the test fails, unless the
// environment variable RIGCAL_SKIP_BROWSER_TESTS is set (not to 0), which skips it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/data_file.h"
#include "support/calibrate.h"
#include "support/png.h"
#include "support/process.h"
#include "support/view_files.h"

using namespace rigcal;
using namespace rigcal::detail;

namespace {

// How far a pixel's channels may stray from a colour and still count as it.
constexpr int kColourTolerance = 12;
// [pixels] vectors shorter than this are hidden under their mark; they are not looked for.
constexpr double kVisibleVector = 8;
// [pixels] a point of a vector closer than this to any mark may be under the mark.
constexpr double kMarkReach = 4;

bool skip_requested() {
    const char* value = std::getenv("RIGCAL_SKIP_BROWSER_TESTS");
    return value != nullptr && *value != '\0' && std::string(value) != "0";
}

rgb parse_colour(const std::string& hex) {
    const auto channel = [&](int at) { return std::stoi(hex.substr(at, 2), nullptr, 16); };
    return {channel(1), channel(3), channel(5)};
}

bool near(const rgb& a, const rgb& b) {
    return std::abs(a.r - b.r) <= kColourTolerance && std::abs(a.g - b.g) <= kColourTolerance &&
           std::abs(a.b - b.b) <= kColourTolerance;
}

// Whether the colour is in the 3 x 3 pixels around (x, y).
bool shows(const rgb_image& image, double x, double y, const rgb& colour) {
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int px = static_cast<int>(std::floor(x)) + dx;
            const int py = static_cast<int>(std::floor(y)) + dy;
            if (px >= 0 && py >= 0 && px < image.width && py < image.height &&
                near(image.at(px, py), colour))
                return true;
        }
    return false;
}

// Renders the SVG file with headless Chromium at the picture's own size; the PNG's bytes.
std::string screenshot(const std::string& chromium, const std::string& svg_path, int width,
                       int height) {
    const temp_dir work;
    const std::string png = work.path() + "/shot.png";
    std::vector<std::string> args = {
        "HOME=" + work.path(),
        "timeout",
        "120",
        chromium,
        "--headless",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--hide-scrollbars",
        "--force-device-scale-factor=1",
        "--user-data-dir=" + work.path() + "/profile",
        "--screenshot=" + png,
        "--window-size=" + std::to_string(width) + "," + std::to_string(height)};
    // Chromium's sandbox refuses to run as root; nothing here needs it for a local file.
    if (geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back("file://" + svg_path);
    const process_result r = run_process("/usr/bin/env", "env", args);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(png);
}

TEST(Browser, TheScreenshotShowsEveryPointAndEveryVector) {
    if (skip_requested()) GTEST_SKIP() << "RIGCAL_SKIP_BROWSER_TESTS is set";
    const std::string chromium = find_program("chromium");
    ASSERT_NE(chromium, "") << "chromium is not on PATH: install Debian's chromium "
                               "(scripts/test does), or set RIGCAL_SKIP_BROWSER_TESTS=1 to skip";

    // A noisy fit: vectors of several lengths and colours.
    scene s;
    s.object.points = 90;
    s.noise = 0.3;
    s.camera.kappa1 = -0.004;
    const auto ctx = true_context(s);
    const temp_dir dir;
    dir.write("points.dat", format_data_file(points_of(ctx->calib_data), 4));
    // The plain mode's picture, and the full mode's with the uncertainty shaded under the
    // vectors.
    for (const char* mode : {"--plot", "--full"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> args = {"--plot", "fit.svg", "points.dat", "1"};
        if (std::string(mode) == "--full") args.insert(args.begin(), mode);
        const process_result run = run_rigcal_binary(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string svg_path = dir.path() + "/fit.svg";
        const std::string svg = read_file(svg_path);
        const svg_element root = svg_elements(svg, "svg").at(0);
        const int width = static_cast<int>(root.number("width"));
        const int height = static_cast<int>(root.number("height"));

        const rgb_image image = decode_png(screenshot(chromium, svg_path, width, height));
        ASSERT_EQ(image.width, width);
        ASSERT_EQ(image.height, height);

        // Every mark shows at its centre: nothing is drawn over the marks.
        std::vector<svg_element> marks;
        for (const svg_element& c : svg_elements(svg, "circle"))
            if (c.text("class") == "point") marks.push_back(c);
        ASSERT_EQ(marks.size(), 90u);
        const rgb mark_colour = parse_colour(svg_element_by_id(svg, "points").text("fill"));
        for (const svg_element& m : marks)
            EXPECT_TRUE(shows(image, m.number("cx"), m.number("cy"), mark_colour)) << m.text("id");

        // Every vector long enough to come out from under its mark shows in its colour beyond the
        // marks, and there are vectors of more than one colour.
        const auto under_a_mark = [&marks](double x, double y) {
            for (const svg_element& m : marks)
                if (std::hypot(x - m.number("cx"), y - m.number("cy")) < kMarkReach) return true;
            return false;
        };
        const svg_element panel = svg_element_by_id(svg, "frame-panel");
        const auto in_panel = [&panel](double x, double y) {
            return x > panel.number("x") && y > panel.number("y") &&
                   x < panel.number("x") + panel.number("width") &&
                   y < panel.number("y") + panel.number("height");
        };
        const std::vector<svg_element> vectors = svg_elements(svg, "line");
        ASSERT_EQ(vectors.size(), 90u);
        int looked_at = 0;
        std::vector<std::string> colours;
        for (const svg_element& v : vectors) {
            const double x1 = v.number("x1"), y1 = v.number("y1");
            const double dx = v.number("x2") - x1, dy = v.number("y2") - y1;
            if (std::hypot(dx, dy) < kVisibleVector) continue;
            const rgb colour = parse_colour(v.text("stroke"));
            bool seen = false, free_point = false;
            for (int k = 3; k <= 10 && !seen; ++k) {
                const double x = x1 + dx * k / 10, y = y1 + dy * k / 10;
                if (under_a_mark(x, y) || !in_panel(x, y)) continue;
                free_point = true;
                seen = shows(image, x, y, colour);
            }
            if (!free_point) continue;
            ++looked_at;
            EXPECT_TRUE(seen) << v.text("id");
            if (std::find(colours.begin(), colours.end(), v.text("stroke")) == colours.end())
                colours.push_back(v.text("stroke"));
        }
        EXPECT_GT(looked_at, 45);
        EXPECT_GE(colours.size(), 3u);
        EXPECT_EQ(svg.find("class=\"uncertainty\"") != std::string::npos,
                  std::string(mode) == "--full");
        EXPECT_LE(width, 1200);
        EXPECT_LE(height, 900);
    }
}

}  // namespace
