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
#include "rigcal/rigcal.h"
#include "support/calibrate.h"
#include "support/process.h"
#include "support/view_files.h"
#include "view/layout.h"
#include "view/svg.h"

using namespace rigcal;
using namespace rigcal::detail;

namespace {

// Compares the stored bytes, so 0.0 and -0.0 differ here although == calls them equal. That is
// what lets the tests notice a lost minus sign or a last-bit rounding.
bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The table holds the awkward ends of the double range: signed zero, the smallest subnormal, the
// smallest normal, the largest finite value and both infinities. Each text has to be the expected
// one and also read back, so a text with needless digits fails even if its value is right.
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
        // The returned length leaves out the terminating null, as strlen does.
        const int length = shortest_text(c.value, text);
        EXPECT_EQ(length, static_cast<int>(std::strlen(text)));
        // The entry without a text is 2^53 + 1, which no double holds: the literal itself rounds
        // to 9007199254740992 before the call, and only the reading back is checked.
        if (c.text != nullptr) {
            EXPECT_STREQ(text, c.text);
        }
        // strtod accepts "inf" and "-inf" as well, so the infinities go through the same check as
        // the numbers.
        EXPECT_TRUE(same_bits(std::strtod(text, nullptr), c.value)) << text;
    }
    // NaN stands apart from the table because a NaN read from "nan" need not carry the same bits;
    // only its text is fixed.
    char text[kShortestTextSize];
    shortest_text(std::nan(""), text);
    EXPECT_STREQ(text, "nan");

    // A sweep over magnitudes and mantissas: every text reads back bit for bit.
    std::uint64_t state = 5;
    // The generator starts from a constant and relies on unsigned arithmetic wrapping modulo 2^64,
    // so every run tries the same 20000 values and a failure can be repeated.
    for (int k = 0; k < 20000; ++k) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        double v;
        // The mask clears the sign bit and the lowest of the exponent bits. The exponent field can
        // then reach 0x7FE but not 0x7FF, the one that means infinity or NaN, while subnormals and
        // the largest finite double stay possible.
        std::uint64_t bits = state & 0x7FEFFFFFFFFFFFFFull;  // finite
        std::memcpy(&v, &bits, sizeof v);
        shortest_text(v, text);
        ASSERT_TRUE(same_bits(std::strtod(text, nullptr), v)) << text;
    }
}

// A step is 1, 2 or 5 times a power of ten. One function rounds up to a step and the other down:
// 15.2 lies between 10 and 20, and 4.9e-7 between 2e-7 and 5e-7. A value that is a step already,
// such as 0.2, comes back from both unchanged. Zero, negative values and NaN have no step, and
// both functions answer 1 for them, so a caller can still divide by the result.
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
        // Compared to within a few units in the last place, not bit for bit, so a step built from
        // a power of ten may carry a rounding error.
        EXPECT_DOUBLE_EQ(step_at_least(c.v), c.at_least) << c.v;
        EXPECT_DOUBLE_EQ(step_at_most(c.v), c.at_most) << c.v;
    }
}

// Markup becomes entities, while tab, line feed and carriage return pass through as they are.
// Bytes that are not valid UTF-8, or that encode a character XML 1.0 excludes, are replaced one
// for one: the three bytes of a surrogate give three replacement characters, not one. The string
// with a null in it is built with an explicit length of 5, since a plain literal would end at the
// null.
TEST(XmlText, EscapesMarkupAndReplacesWhatXmlCannotHold) {
    // U+FFFD, the replacement character, in UTF-8.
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

// Runs the whole path once: calibrate a noisy scene, write its residuals as CSV, parse them back,
// and compare with residuals computed afresh from the same camera. The statistics come from the
// calibration context by their own route, so agreement shows that the file and the report describe
// the same errors.
TEST(Residuals, EachRowIsThePointsResidualAndTheRowsGiveTheReportsLine) {
    scene s;
    s.camera.type = '2';
    s.camera.kappa1 = -0.002;
    s.object.shape = target_shape::box;
    s.object.points = 200;
    s.noise = 0.4;
    const calibration_outcome calibrated = calibrate_scene(s);
    // Has to stop the test on failure, because the lines below dereference the context of the
    // calibration.
    ASSERT_EQ(calibrated.error, "");
    const posed_camera cam = camera_of(*calibrated.ctx);
    const calibration_data& data = calibrated.ctx->calib_data;
    const std::vector<point> points = points_of(data);

    const memory_stream csv;
    write_residuals_csv(csv.get(), points, image_residuals_of(cam, points));
    const std::vector<residual_row> rows = parse_residuals(csv.str());
    // Also guards the loop, which indexes the rows up to the point count.
    ASSERT_EQ(static_cast<int>(rows.size()), data.point_count);
    for (int i = 0; i < data.point_count; ++i) {
        const residual_row& row = rows[i];
        const image_residual r = distorted_plane_residual(cam, points[i]);
        // Points are numbered from 1 in the file but from 0 in the arrays.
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
    // Mean and maximum are compared as text of six decimals, the form made here with snprintf.
    const statistics accuracy = accuracy_of(*calibrated.ctx);
    char mean[64], max[64];
    std::snprintf(mean, sizeof mean, "%.6lf", accuracy.distorted_plane.mean);
    std::snprintf(max, sizeof max, "%.6lf", accuracy.distorted_plane.max);
    EXPECT_EQ(printed_mean_error(rows), mean);
    EXPECT_EQ(printed_max_error(rows), max);
    double largest = 0;
    for (const residual_row& row : rows)
        largest = std::fmax(largest, row.error);
    // The maximum is one of the errors themselves, with no sum that could round differently, so it
    // can be required bit for bit; the mean above is compared only as printed.
    EXPECT_TRUE(same_bits(largest, accuracy.distorted_plane.max));
}

TEST(Residuals, TheRadialAndTangentialPartsGiveBackEachError) {
    // The points start exactly where the camera projects them, so the shift added below is the
    // whole error.
    const scene s = make_scene('1', 8, 1e-3, 1, target_shape::planes);
    const posed_camera cam = posed(synthetic_camera(s.camera));
    const std::vector<point> exact = scene_points(s);
    // Each point seen 0.3 px farther out from the centre than it is projected, or 0.3 px a
    // quarter turn on: its error is -0.3 px radial, or -0.3 px tangential; a point seen at the
    // centre takes the column axis as its radial direction.
    for (const bool across : {false, true}) {
        std::vector<point> points = exact;
        for (point& p : points) {
            // The unit vectors below divide by this distance from the centre, so no point of the
            // scene may lie exactly on it.
            const double dc = p.column - cam.c.Cx, dr = p.row - cam.c.Cy;
            const double length = std::hypot(dc, dr);
            // The outward unit vector, or the same turned a quarter: (dc, dr) becomes (-dr, dc).
            // For an offset of (3, 4) the length is 5, so the point moves by 0.3 * (0.6, 0.8) =
            // (0.18, 0.24) outwards, or by 0.3 * (-0.8, 0.6) = (-0.24, 0.18) across.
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
            // The two parts are components along perpendicular axes, so their hypotenuse must be
            // the error whichever way the point was moved.
            EXPECT_NEAR(std::hypot(row.radial, row.tangential), row.error, 1e-12);
            // The tolerance is tight enough to settle where the radial direction is taken: at the
            // projected point. Taken at the seen point, a sideways shift of 0.3 px at 200 px from
            // the centre would leak about 0.3 * 0.3 / 200 = 4.5e-4 into the radial part.
            EXPECT_NEAR(row.radial, across ? 0 : -0.3, 1e-9) << row.point;
            EXPECT_NEAR(row.tangential, across ? -0.3 : 0, 1e-9) << row.point;
        }
    }
    // With the point on the centre there is no outward direction to normalise. Using the column
    // axis, the radial part is the column error and the tangential part the row error. Both values
    // are exact in binary, so plain equality holds.
    residual at_centre{320, 240, 0.25, -0.5, std::hypot(0.25, 0.5), false};
    split_error(at_centre, 320, 240);
    EXPECT_EQ(at_centre.radial, 0.25);
    EXPECT_EQ(at_centre.tangential, -0.5);
}

TEST(Residuals, NoPointsGiveTheHeaderAlone) {
    const memory_stream csv;
    // Empty input is valid: the output is the header and nothing after it, not an empty file.
    write_residuals_csv(csv.get(), {}, {});
    EXPECT_EQ(csv.str(), RESIDUALS_HEADER);
}

}  // namespace

namespace {

// A camera and points that no calibration would give, drawn all the same.
struct odd_input {
    const char* name;
    // A plain function pointer, so the lambdas in the table must capture nothing. The camera and
    // points come by reference and are changed in place.
    void (*make)(camera& cam, std::vector<point>& points);
};

// Non-finite and huge values must not reach the drawing as text, and no point may be dropped
// because its place cannot be computed. Each case is drawn to a file, then examined as XML and
// attribute by attribute.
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
        // Camera and points are built anew for each case, so one case's damage does not carry over
        // to the next.
        camera cam = synthetic_camera(s.camera);
        std::vector<point> points = scene_points(s);
        c.make(cam, points);
        const std::string path = dir.path() + "/odd.svg";
        std::FILE* out = std::fopen(path.c_str(), "w");
        ASSERT_NE(out, nullptr);
        // The residuals are computed with the altered camera, so the overflows and divisions it
        // causes enter the picture through them too.
        write_fit_svg(out, cam, points, image_residuals_of(posed(cam), points),
                      {"odd.dat", "odd camera", "none", 0});
        // Closing flushes the buffered output; the file is read back by its path below and would
        // otherwise be cut short.
        ASSERT_EQ(std::fclose(out), 0);
        EXPECT_EQ(xml_problems(path), "");
        const std::string svg = read_file(path);
        // One mark per point in each of the three panels, and none when the points were cleared.
        EXPECT_EQ(xpath_value(path, "count(//*[@class='point'])"), std::to_string(points.size()));
        for (const char* dots : {"radial", "tangential"})
            EXPECT_EQ(xpath_value(path, std::string("count(//*[@class='") + dots + "'])"),
                      std::to_string(points.size()));
        // This is a plain search for letters, so an attribute holding a word such as "info" would
        // fail as well. Keep that in mind when naming classes or labels in the picture.
        for (const svg_element& e : svg_elements(svg))
            for (const auto& [name, value] : e.attributes)
                EXPECT_TRUE(value.find("nan") == std::string::npos &&
                            value.find("inf") == std::string::npos)
                    << e.name << " " << name << "=" << value;
    }
}

}  // namespace

namespace {

// A full calibration of the default scene (150 points, 0.4 px), its points and residuals.
struct full_fit_of_scene {
    // Parallel to fit.residuals: index i is the same point in both. The tests below alter the two
    // together under one index.
    std::vector<point> points;
    calibration fit;
};

full_fit_of_scene full_fit_of(bool fit_center) {
    scene s;
    s.object.points = 150;
    s.noise = 0.4;
    full_fit_of_scene f;
    f.points = scene_points(s);
    // The flag picks whether the image centre is fitted along with the other parameters. The
    // points are kept beside the fit because the layout needs both.
    f.fit =
        calibrate(f.points, preset("1"), fit_center ? mode::full_with_image_centre : mode::full);
    return f;
}

// Frames of very different proportions must all fit the same maximum canvas. The camera receives
// the columns and the centre; the rows go in through the labels, with 0 where they are unknown.
TEST(Picture, EveryCameraFitsTheScreenWithTicksOnTheFramesAxes) {
    const struct {
        const char* name;
        double frame_cols, frame_rows, Cx, Cy;
    } cases[] = {
        {"640 x 480", 640, 480, 320, 240},
        {"tall 576 x 768", 576, 768, 288, 384},
        {"wide 4000 x 300", 4000, 300, 2000, 150},
        {"rows unknown", 720, 0, 360, 288},
    };
    scene s;
    s.object.points = 60;
    s.noise = 0.3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        camera cam = synthetic_camera(s.camera);
        cam.frame_cols = c.frame_cols;
        cam.Cx = c.Cx;
        cam.Cy = c.Cy;
        std::vector<point> points = scene_points(s);
        points[3].column = -5000;  // a point far out widens the panel
        const fit_layout l = lay_out_fit(cam, points, image_residuals_of(posed(cam), points),
                                         {"f.dat", "camera", "mode", c.frame_rows});
        EXPECT_LE(l.width, kMaxWidth);
        EXPECT_LE(l.height, kMaxHeight);
        // At least 30 canvas units stay free between the bottom of the frame panel and the top of
        // the radial one, room for what stands between them.
        EXPECT_GE(l.radial.top, l.frame.top + l.frame.height + 30);
        // Some 7 along the larger span, at least 40 canvas units apart.
        const std::vector<tick>& longer =
            l.frame.width >= l.frame.height ? l.column_ticks : l.row_ticks;
        EXPECT_GE(longer.size(), 4u);
        EXPECT_LE(longer.size(), 16u);
        // The absolute difference makes the check independent of the direction in which the ticks
        // run; the 1e-9 only allows for rounding.
        for (const std::vector<tick>* ticks : {&l.column_ticks, &l.row_ticks})
            for (std::size_t k = 1; k < ticks->size(); ++k)
                EXPECT_GE(std::fabs((*ticks)[k].at - (*ticks)[k - 1].at), 40 - 1e-9);
        // Ticks stand where their pixel coordinates are drawn, 0 among them.
        bool zero = false;
        // A tick's stored position must agree with the panel's own mapping from pixel to canvas,
        // and lie within the panel. The test for 0 is exact, so a tick value that accumulated to
        // something like 1e-14 would not count.
        for (const tick& t : l.column_ticks) {
            EXPECT_NEAR(t.at, l.frame.x(t.value), 1e-9);
            EXPECT_GE(t.at, l.frame.left - 1e-9);
            EXPECT_LE(t.at, l.frame.left + l.frame.width + 1e-9);
            zero = zero || t.value == 0;
        }
        EXPECT_TRUE(zero);
        for (const tick& t : l.row_ticks)
            EXPECT_NEAR(t.at, l.frame.y(t.value), 1e-9);
    }
}

// Lays out the same fit twice, once as it is and once with point 10 made a gross error and listed
// as an outlier, and requires the scales to stay identical.
TEST(Picture, ClassesAreFittedToTheErrorsOfThePointsKept) {
    const full_fit_of_scene f = full_fit_of(false);
    std::vector<residual> residuals = f.fit.residuals;
    double largest = 0;
    for (const residual& r : residuals)
        largest = std::max(largest, r.error);
    fit_labels labels{"f.dat", "camera", "mode", 480};
    const fit_layout plain = lay_out_fit(f.fit.result, f.points, residuals, labels);
    // The classes together must cover the largest error and overshoot it by at most a tenth: for a
    // largest error of 1.5 px the last class ends between 1.5 and 1.65.
    EXPECT_GE(kErrorClasses * plain.class_step, largest);
    EXPECT_LE(kErrorClasses * plain.class_step, 1.1 * largest);
    // A gross error that the fit rejected changes neither the classes nor the scale of the
    // vectors nor the panel, and falls in the last class.
    residuals[10].error = 400;
    // The parts are stored beside the error, so they are set by hand to agree with it.
    residuals[10].error_column = 400;
    residuals[10].radial = 400;
    std::vector<point> points = f.points;
    points[10].column += 5000;
    // Outliers are listed by index from 0, while the picture's numbers count from 1.
    labels.outliers = {10};
    const fit_layout robust = lay_out_fit(f.fit.result, points, residuals, labels);
    // Exact equality is meant: leaving the point out must give the same result, not a similar one.
    // This relies on point 10 not having set any of these scales in the first layout.
    EXPECT_EQ(robust.class_step, plain.class_step);
    EXPECT_EQ(robust.magnification, plain.magnification);
    EXPECT_EQ(robust.frame.scale, plain.frame.scale);
    EXPECT_EQ(robust.radial.value_top, plain.radial.value_top);
    EXPECT_EQ(robust.points[10].error_class, kErrorClasses - 1);
    // Its place, 5000 columns to the right, lies outside the panel, so it is held at the right
    // edge. Its radial error is held at the top of the radial panel in the same way.
    EXPECT_EQ(robust.points[10].x, robust.frame.left + robust.frame.width);
    EXPECT_EQ(robust.points[10].radial_y, robust.radial.top);
}

TEST(Picture, AVectorThatWouldLeaveThePanelIsCutInsideItWithItsLength) {
    const full_fit_of_scene f = full_fit_of(false);
    std::vector<residual> residuals = f.fit.residuals;
    std::vector<point> points = f.points;
    // A point on the frame's right edge, its error twice the largest and pointing out of the
    // panel; one on its top edge likewise, upwards; a rejected one of 2900 px, which has no
    // vector.
    const std::size_t right = 3, up = 4, far = 5;
    points[right].column = f.fit.result.frame_cols;
    points[up].row = 0;
    double largest = 0;
    for (const residual& r : residuals)
        largest = std::max(largest, r.error);
    // One assignment sets both the error and its column part, so the whole error points to the
    // right.
    residuals[right].error_column = residuals[right].error = 2 * largest;
    residuals[right].error_row = 0;
    // The error itself is stored positive and its negation goes to the row part: rows grow
    // downwards, so a negative one points up.
    residuals[up].error_row = -(residuals[up].error = 2 * largest);
    residuals[up].error_column = 0;
    residuals[far].error_column = residuals[far].error = 2900;
    fit_labels labels{"f.dat", "camera", "mode", 480};
    labels.outliers = {static_cast<int>(far)};
    const fit_layout l = lay_out_fit(f.fit.result, points, residuals, labels);
    const frame_panel& frame = l.frame;
    int clamped = 0;
    for (std::size_t i = 0; i < l.points.size(); ++i) {
        SCOPED_TRACE(i);
        const plot_point& p = l.points[i];
        EXPECT_EQ(p.vector_drawn, i != far);
        if (!p.vector_drawn) continue;
        // The tip stays kArrowInset inside each of the four edges. This holds for every drawn
        // vector, not just the two made too long.
        EXPECT_GE(p.vector_x, frame.left + kArrowInset - 1e-9);
        EXPECT_GE(p.vector_y, frame.top + kArrowInset - 1e-9);
        EXPECT_LE(p.vector_x, frame.left + frame.width - kArrowInset + 1e-9);
        EXPECT_LE(p.vector_y, frame.top + frame.height - kArrowInset + 1e-9);
        if (i == right || i == up) {
            EXPECT_TRUE(p.clamped);
        }
        if (i != right && i != up) continue;
        // Counts the visits to the two altered points, so the final check shows that neither was
        // skipped.
        ++clamped;
        // Cut, not turned: it keeps its direction and stops at the inset edge.
        const residual& r = residuals[i];
        // The cross product of the drawn vector and the error is zero when they are parallel. It
        // does not depend on length, which is what the cut changes.
        EXPECT_NEAR((p.vector_x - p.x) * r.error_row - (p.vector_y - p.y) * r.error_column, 0,
                    1e-9);
        // The vector to the right stops at an edge in x and the upward one at an edge in y, so
        // each is checked on its own axis.
        EXPECT_NEAR(i == right ? p.vector_x : p.vector_y,
                    i == right ? frame.left + frame.width - kArrowInset : frame.top + kArrowInset,
                    1e-9);
        // Its length's label inside the panel.
        const double width =
            kLabelCharWidth * static_cast<double>(vector_length_text(p.error).size()) + 2;
        // The label's x is its left end and its text rises from y, so the width is added on the
        // right and the height taken off upwards.
        EXPECT_GE(p.length_label.x, frame.left);
        EXPECT_LE(p.length_label.x + width, frame.left + frame.width);
        EXPECT_GE(p.length_label.y - kLabelHeight, frame.top);
        EXPECT_LE(p.length_label.y, frame.top + frame.height);
    }
    EXPECT_EQ(clamped, 2);
}

// The box of a label placed at p, of the given number of characters.
struct label_box {
    // Canvas coordinates, with y growing downwards: y0 is the upper edge and y1 the lower.
    double x0, y0, x1, y1;
};
// The width is estimated from the character count, as for the length labels above. The box reaches
// 2 units below the label's y: with y = 100 its lower edge is at 102 and its upper edge
// kLabelHeight above that.
label_box box_of(const label_place& p, std::size_t characters) {
    const double w = kLabelCharWidth * static_cast<double>(characters) + 2;
    return {p.x, p.y + 2 - kLabelHeight, p.x + w, p.y + 2};
}

TEST(Picture, TheNumbersOfRejectedPointsNeverOverlap) {
    const full_fit_of_scene f = full_fit_of(false);
    std::vector<residual> residuals = f.fit.residuals;
    std::vector<point> points = f.points;
    fit_labels labels{"f.dat", "camera", "mode", 480};
    // Twelve rejected points in a cluster of a few pixels (their numbers 13 to 16 and more
    // would pile up), two elsewhere; their errors of one size, so that the lower panels pile
    // them up too.
    for (int k = 0; k < 14; ++k) {
        // Indices 12 to 25, drawn as the numbers 13 to 26. The first twelve run from (300, 200) to
        // (307.7, 204.4); the last two keep their own places.
        const int i = 12 + k;
        if (k < 12) {
            points[i].column = 300 + 0.7 * k;
            points[i].row = 200 + 0.4 * k;
        }
        // 28 is about the hypotenuse of the two parts, hypot(20, 20) = 28.3. Equal parts for all
        // fourteen put their marks at one height in each lower panel.
        residuals[i].radial = residuals[i].tangential = 20;
        residuals[i].error = 28;
        labels.outliers.push_back(i);
    }
    const fit_layout l = lay_out_fit(f.fit.result, points, residuals, labels);
    ASSERT_EQ(l.outliers.size(), 14u);
    // Panel 0 is the frame, 1 the radial and 2 the tangential one; each places its labels
    // separately and is checked separately.
    for (int panel = 0; panel < 3; ++panel) {
        SCOPED_TRACE(panel);
        std::vector<label_box> boxes;
        for (const outlier_mark& o : l.outliers) {
            const label_place& p = panel == 0 ? o.frame : panel == 1 ? o.radial : o.tangential;
            boxes.push_back(box_of(p, std::to_string(o.index + 1).size()));
        }
        for (std::size_t a = 0; a < boxes.size(); ++a)
            for (std::size_t b = a + 1; b < boxes.size(); ++b) {
                // Two boxes are apart if one ends before the other begins on either axis; touching
                // edges are allowed. With 14 labels this makes 91 pairs in each panel.
                const bool apart = boxes[a].x1 <= boxes[b].x0 || boxes[b].x1 <= boxes[a].x0 ||
                                   boxes[a].y1 <= boxes[b].y0 || boxes[b].y1 <= boxes[a].y0;
                EXPECT_TRUE(apart) << l.outliers[a].index + 1 << " and " << l.outliers[b].index + 1;
            }
    }
}

// Draws the uncertainty map for fits with and without the image centre, and checks each contour
// against the uncertainty computed directly at its points instead of against the map it was drawn
// from.
TEST(Picture, TheMapsContoursLieOnTheirLevelsAndTheValidOneIsMarked) {
    for (const bool fit_center : {false, true}) {
        SCOPED_TRACE(fit_center);
        const full_fit_of_scene f = full_fit_of(fit_center);
        const camera_with_covariance known = covariance_of(f.fit);
        fit_labels labels{"f.dat", "camera", "mode", 480};
        labels.map = pixel_uncertainty_map(known, 480, 65, 49);
        labels.valid_below = 0.5;
        const fit_layout l = lay_out_fit(f.fit.result, f.points, f.fit.residuals, labels);
        ASSERT_GE(l.contours.size(), 3u)
            << l.map_min << " " << l.map_max << " " << static_cast<int>(l.valid);
        EXPECT_LE(l.contours.size(), 7u);
        int valid = 0;
        for (const contour_line& c : l.contours) {
            valid += c.valid;
            // The limit must come through as a level unchanged, since it is compared exactly.
            EXPECT_EQ(c.valid, c.level == 0.5);
            EXPECT_TRUE(c.labelled) << c.level;
            ASSERT_FALSE(c.lines.empty()) << c.level;
            for (const std::vector<canvas_point>& line : c.lines)
                for (std::size_t k = 0; k < line.size(); k += 7) {
                    // Undoes the layout's mapping: subtract the panel's corner, divide by the
                    // scale, add the lowest pixel coordinate shown. Every seventh point of a line
                    // is tried, always including its first.
                    const double column = (line[k].x - l.frame.left) / l.frame.scale + l.frame.x_lo;
                    const double row = (line[k].y - l.frame.top) / l.frame.scale + l.frame.y_lo;
                    const double sd = pixel_uncertainty(known, column, row).sd_major;
                    // A contour drawn from a grid of samples only approximates the true curve, so
                    // 3 percent and a small constant are allowed: at level 0.5 that is 0.015 +
                    // 0.002 = 0.017.
                    EXPECT_NEAR(sd, c.level, 0.03 * c.level + 0.002) << column << " " << row;
                }
        }
        // A marked contour exists only where the limit divides the frame. For every other outcome
        // no contour may carry the mark.
        EXPECT_EQ(valid, l.valid == validity::region ? 1 : 0);
        EXPECT_FALSE(l.cells.empty());
        // The bands rise with the uncertainty: the centre's cell is in the lowest band there is
        // near it, the corner's in the highest.
        int lowest = 99, highest = -1;
        for (const band_cell& c : l.cells)
            lowest = std::min(lowest, c.band), highest = std::max(highest, c.band);
        // Contours separate bands, so n of them give bands 0 to n: with five contours the highest
        // band is 5.
        EXPECT_EQ(highest, static_cast<int>(l.contours.size()));
        if (!fit_center) {
            EXPECT_EQ(lowest, 0);
        }
    }
    // Without a map: none drawn, and the legend says so.
    const full_fit_of_scene f = full_fit_of(false);
    const fit_layout none =
        lay_out_fit(f.fit.result, f.points, f.fit.residuals, {"f.dat", "camera", "mode", 480});
    EXPECT_EQ(none.valid, validity::no_map);
    EXPECT_TRUE(none.contours.empty() && none.cells.empty());
}

}  // namespace
