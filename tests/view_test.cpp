// SPDX-License-Identifier: MIT
// The view room in-process: numbers that read back exactly, the 1-2-5 steps of the picture's
// scales, text made safe for XML, and residuals that are exactly those the statistics
// summarise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "formats/number_text.h"
#include "formats/residuals.h"
#include "model/statistics.h"
#include "support/calibrate.h"
#include "support/process.h"
#include "support/view_files.h"
#include "view/layout.h"
#include "view/svg.h"

using namespace rigcal;
using namespace rigcal::detail;

namespace {

bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(NumberText, TheShortestTextReadsBackToTheSameDouble) {
    const struct {
        double value;
        const char* text;  // null: any text that reads back
    } cases[] = {
        {0.1, "0.1"},
        {-0.0, "-0"},
        {0.0, "0"},
        {1e21, "1e+21"},
        {5e-324, "5e-324"},
        {-2.2250738585072014e-308, "-2.2250738585072014e-308"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {183.4982, "183.4982"},
        {1.0 / 3, "0.3333333333333333"},
        {0.1 + 0.2, "0.30000000000000004"},
        {9007199254740993.0, nullptr},
        {123456789.125, "123456789.125"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) {
        char text[kShortestTextSize];
        const int length = shortest_text(c.value, text);
        EXPECT_EQ(length, static_cast<int>(std::strlen(text)));
        if (c.text != nullptr) {
            EXPECT_STREQ(text, c.text);
        }
        EXPECT_TRUE(same_bits(std::strtod(text, nullptr), c.value)) << text;
    }
    char text[kShortestTextSize];
    shortest_text(std::nan(""), text);
    EXPECT_STREQ(text, "nan");

    // A sweep over magnitudes and mantissas: every text reads back bit for bit.
    std::uint64_t state = 5;
    for (int k = 0; k < 20000; ++k) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        double v;
        std::uint64_t bits = state & 0x7FEFFFFFFFFFFFFFull;  // finite
        std::memcpy(&v, &bits, sizeof v);
        shortest_text(v, text);
        ASSERT_TRUE(same_bits(std::strtod(text, nullptr), v)) << text;
    }
}

TEST(Steps, ScalesAreOneTwoFiveSteps) {
    const struct {
        double v, at_least, at_most;
    } cases[] = {
        {0.3, 0.5, 0.2},    {0.2, 0.2, 0.2},      {1, 1, 1},
        {7, 10, 5},         {99, 100, 50},        {15.2, 20, 10},
        {1e-5, 1e-5, 1e-5}, {4.9e-7, 5e-7, 2e-7}, {0, 1, 1},
        {-3, 1, 1},         {std::nan(""), 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(step_at_least(c.v), c.at_least) << c.v;
        EXPECT_DOUBLE_EQ(step_at_most(c.v), c.at_most) << c.v;
    }
}

TEST(XmlText, EscapesMarkupAndReplacesWhatXmlCannotHold) {
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string text, escaped;
    } cases[] = {
        {"a&b<c>\"d'e", "a&amp;b&lt;c&gt;&quot;d&apos;e"},
        {"tab\tline\ncr\r", "tab\tline\ncr\r"},
        {std::string("nul\0x", 5), "nul" + fffd + "x"},
        {"\x01\x1f", fffd + fffd},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7"},
        {"cut \xC3", "cut " + fffd},
        {"\xC0\xAF", fffd + fffd},                        // overlong '/'
        {"\xED\xA0\x80", fffd + fffd + fffd},             // a surrogate
        {"\xEF\xBF\xBE", fffd + fffd + fffd},             // U+FFFE
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
        {"\xFF\xFE", fffd + fffd},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xml_text(c.text), c.escaped) << c.text;
}

TEST(Residuals, EachRowIsThePointsResidualAndTheRowsGiveTheReportsLine) {
    scene s;
    s.camera.type = '2';
    s.camera.kappa1 = -0.002;
    s.object.shape = target_shape::box;
    s.object.points = 200;
    s.noise = 0.4;
    const calibration_outcome calibrated = calibrate_scene(s);
    ASSERT_EQ(calibrated.error, "");
    const posed_camera cam = camera_of(*calibrated.ctx);
    const calibration_data& data = calibrated.ctx->calib_data;
    const std::vector<point> points = points_of(data);

    const memory_stream csv;
    write_residuals_csv(csv.get(), points, image_residuals_of(cam, points));
    const std::vector<residual_row> rows = parse_residuals(csv.str());
    ASSERT_EQ(static_cast<int>(rows.size()), data.point_count);
    for (int i = 0; i < data.point_count; ++i) {
        const residual_row& row = rows[i];
        const image_residual r = distorted_plane_residual(cam, points[i]);
        EXPECT_EQ(row.point, i + 1);
        // Every number reads back to the very double.
        for (const auto& [csv_value, value] : {std::pair{row.x, data.world_x[i]},
                                               {row.y, data.world_y[i]},
                                               {row.z, data.world_z[i]},
                                               {row.column, data.frame_x[i]},
                                               {row.row, data.frame_y[i]},
                                               {row.projected_column, r.Xf},
                                               {row.projected_row, r.Yf},
                                               {row.error_column, r.dX},
                                               {row.error_row, r.dY}})
            EXPECT_TRUE(same_bits(csv_value, value)) << "point " << i + 1;
    }
    const statistics accuracy = accuracy_of(*calibrated.ctx);
    char mean[64], max[64];
    std::snprintf(mean, sizeof mean, "%.6lf", accuracy.distorted_plane.mean);
    std::snprintf(max, sizeof max, "%.6lf", accuracy.distorted_plane.max);
    EXPECT_EQ(printed_mean_error(rows), mean);
    EXPECT_EQ(printed_max_error(rows), max);
    double largest = 0;
    for (const residual_row& row : rows)
        largest = std::fmax(largest, row.error);
    EXPECT_TRUE(same_bits(largest, accuracy.distorted_plane.max));
}

TEST(Residuals, TheRadialAndTangentialPartsGiveBackEachError) {
    const scene s = make_scene('1', 8, 1e-3, 1, target_shape::planes);
    const posed_camera cam = posed(synthetic_camera(s.camera));
    const std::vector<point> exact = scene_points(s);
    // Each point seen 0.3 px farther out from the centre than it is projected, or 0.3 px a
    // quarter turn on: its error is -0.3 px radial, or -0.3 px tangential; a point seen at the
    // centre takes the column axis as its radial direction.
    for (const bool across : {false, true}) {
        std::vector<point> points = exact;
        for (point& p : points) {
            const double dc = p.column - cam.c.Cx, dr = p.row - cam.c.Cy;
            const double length = std::hypot(dc, dr);
            const double uc = across ? -dr / length : dc / length;
            const double ur = across ? dc / length : dr / length;
            p.column += 0.3 * uc;
            p.row += 0.3 * ur;
        }
        const memory_stream csv;
        write_residuals_csv(csv.get(), points, image_residuals_of(cam, points));
        const std::vector<residual_row> rows = parse_residuals(csv.str());
        ASSERT_EQ(rows.size(), points.size());
        for (const residual_row& row : rows) {
            EXPECT_NEAR(std::hypot(row.radial, row.tangential), row.error, 1e-12);
            EXPECT_NEAR(row.radial, across ? 0 : -0.3, 1e-9) << row.point;
            EXPECT_NEAR(row.tangential, across ? -0.3 : 0, 1e-9) << row.point;
        }
    }
    residual at_centre{320, 240, 0.25, -0.5, std::hypot(0.25, 0.5), false};
    split_error(at_centre, 320, 240);
    EXPECT_EQ(at_centre.radial, 0.25);
    EXPECT_EQ(at_centre.tangential, -0.5);
}

TEST(Residuals, NoPointsGiveTheHeaderAlone) {
    const memory_stream csv;
    write_residuals_csv(csv.get(), {}, {});
    EXPECT_EQ(csv.str(), RESIDUALS_HEADER);
}

}  // namespace

namespace {

// A camera and points that no calibration would give, drawn all the same.
struct odd_input {
    const char* name;
    void (*make)(camera& cam, std::vector<point>& points);
};

TEST(Picture, OddCamerasAndPointsStillGiveAWellFormedPicture) {
    const odd_input cases[] = {
        {"no points", [](camera&, std::vector<point>& points) { points.clear(); }},
        {"a zero camera", [](camera& cam, std::vector<point>&) { cam = camera{}; }},
        {"points at 1e300",
         [](camera&, std::vector<point>& points) {
             points[0].column = 1e300;
             points[1].row = -1e300;
         }},
        {"a depth of zero", [](camera& cam, std::vector<point>&) { cam.Tz = 0; }},
        {"a huge barrel", [](camera& cam, std::vector<point>&) { cam.kappa1 = -1e300; }},
        {"a tiny barrel", [](camera& cam, std::vector<point>&) { cam.kappa1 = -1e-300; }},
        {"no frame",
         [](camera& cam, std::vector<point>&) {
             cam.frame_cols = std::nan("");
             cam.Cy = -5;
         }},
    };
    scene s;
    s.object.points = 40;
    s.camera.kappa1 = -0.02;
    const temp_dir dir;
    for (const odd_input& c : cases) {
        SCOPED_TRACE(c.name);
        camera cam = synthetic_camera(s.camera);
        std::vector<point> points = scene_points(s);
        c.make(cam, points);
        const std::string path = dir.path() + "/odd.svg";
        std::FILE* out = std::fopen(path.c_str(), "w");
        ASSERT_NE(out, nullptr);
        write_fit_svg(out, cam, points, image_residuals_of(posed(cam), points),
                      {"odd.dat", "odd camera", "none", 0});
        ASSERT_EQ(std::fclose(out), 0);
        EXPECT_EQ(xml_problems(path), "");
        const std::string svg = read_file(path);
        EXPECT_EQ(xpath_value(path, "count(//*[@class='point'])"), std::to_string(points.size()));
        EXPECT_EQ(xpath_value(path, "count(//*[@class='residual'])"),
                  std::to_string(points.size()));
        for (const svg_element& e : svg_elements(svg))
            for (const auto& [name, value] : e.attributes)
                EXPECT_TRUE(value.find("nan") == std::string::npos &&
                            value.find("inf") == std::string::npos)
                    << e.name << " " << name << "=" << value;
    }
}

}  // namespace
