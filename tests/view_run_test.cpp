// SPDX-License-Identifier: MIT
// --residuals and --plot seen from outside: the built rigcal is run and its standard error,
// standard output, exit status and the files it leaves are compared.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "formats/data_file.h"
#include "support/calibrate.h"
#include "support/process.h"
#include "support/report_compare.h"
#include "support/view_files.h"
#include "synth/scene.h"

using namespace rigcal;
using namespace rigcal::detail;

namespace {

// RIGCAL_EXAMPLES and RIGCAL_TEST_DATA are macros that must expand to string literals. The
// directories serve both as prefixes of file names and as working directories of the runs, and
// some tests pass such a path to a run that starts in another directory, so the paths have to be
// absolute.
const std::string kExamples = RIGCAL_EXAMPLES;
const std::string kGolden = std::string(RIGCAL_TEST_DATA) + "/golden";
const std::string kSyntax = "syntax: rigcal CalibData.dat Cameratype\n";

// The id of a point's element in the picture: 'p' its mark, 'v' its vector, 'r' its dot.
std::string point_id(char kind, int point) {
    // One character, then the number in decimal: kind 'v' and point 38 give "v38". Points are
    // numbered from 1, so an index into an array needs 1 added first.
    std::string id(1, kind);
    id += std::to_string(point);
    return id;
}

// In the units of the picture, not in pixels of the camera: good for ranking vectors against one
// another, not for comparison with an error of the report.
double length(const svg_element& line) {
    return std::hypot(line.number("x2") - line.number("x1"), line.number("y2") - line.number("y1"));
}

// XPath hands the count back as text, hence the comparisons with "120" and the like. The whole
// class attribute has to equal cls, so an element with a second class would not be counted, and
// cls must not contain a single quote because it is pasted between two.
std::string count_of(const std::string& svg_path, const std::string& cls) {
    return xpath_value(svg_path, "count(//*[@class='" + cls + "'])");
}

// Runs the shipped example with both options and checks three things against each other: the
// report and dump stay those of the stored example, the rows of the CSV give the report's mean and
// maximum, and the picture holds one mark, one vector and one dot in each lower panel for every
// row.
TEST(Views, TheExamplesFilesAgreeWithItsReportWhichStaysAsItIs) {
    const temp_dir dir;
    const std::string csv_path = dir.path() + "/fit.csv", svg_path = dir.path() + "/fit.svg";
    // The run starts in the examples directory so that the data file can be named plainly, as the
    // title checked below shows it. The output paths lead into the temporary directory, which
    // keeps the examples directory free of new files.
    const process_result r = run_rigcal_binary(
        {"--plot=" + svg_path, "--residuals", csv_path, "example.dat", "1"}, kExamples);
    ASSERT_EQ(r.status, 0) << r.err;
    // compare_report describes the differences as text, so an empty string means agreement. The
    // dump on standard output gets no such leeway and must match to the byte.
    EXPECT_EQ(compare_report(read_file(kExamples + "/example.stderr"), r.err), "");
    EXPECT_EQ(r.out, read_file(kExamples + "/example.stdout"));

    const std::vector<residual_row> rows = parse_residuals(read_file(csv_path));
    ASSERT_EQ(rows.size(), 120u);
    const std::string line = distorted_plane_line(r.err);
    // The comma here and the unit in the next check close the number off: a figure printed with
    // further digits would not match merely because it begins alike.
    EXPECT_NE(line.find("mean = " + printed_mean_error(rows) + ","), std::string::npos) << line;
    EXPECT_NE(line.find("max = " + printed_max_error(rows) + "  [pix]"), std::string::npos) << line;

    EXPECT_EQ(xml_problems(svg_path), "");
    const std::string svg = read_file(svg_path);
    EXPECT_EQ(count_of(svg_path, "point"), "120");
    EXPECT_EQ(count_of(svg_path, "radial"), "120");
    EXPECT_EQ(count_of(svg_path, "tangential"), "120");
    int vectors = 0;
    // Lines are counted by id and not by class. rfind with position 0 tests for a prefix only, and
    // a line without an id adds nothing.
    for (const svg_element& l : svg_elements(svg, "line"))
        vectors += l.text("id").rfind('v', 0) == 0;
    EXPECT_EQ(vectors, 120);
    EXPECT_NE(svg.find("distorted image plane error: mean = " + printed_mean_error(rows) +
                       ", max = " + printed_max_error(rows) + " [pixels]"),
              std::string::npos);
    // The angle brackets on both sides pin the entire content of the element, so extra words
    // before or after the title would fail.
    EXPECT_NE(svg.find(">Calibration fit: example.dat</text>"), std::string::npos);
    EXPECT_NE(svg.find(">camera: Logitech Quickcam Pro 4000;  mode: Tz, f, kappa1 optimization<"),
              std::string::npos);
    // Self-contained: nothing that runs or loads from elsewhere.
    for (const char* outside : {"<script", "href", "@import", "<image", "<foreignObject", "url(h"})
        EXPECT_EQ(svg.find(outside), std::string::npos) << outside;
}

// The example with two points mistyped, calibrated robustly with the centre and kappa2: the
// picture names every option and gives the report's own figures, maps the uncertainty with
// its valid contour, rings the rejected points in every panel, draws its legend in the colours
// of the picture and fits a 1200 x 900 screen.
TEST(Views, ARobustFullFitIsDrawnAsItsReportSaysWithItsMap) {
    const temp_dir dir;
    std::istringstream example(read_file(kExamples + "/example.dat"));
    std::string text, line;
    for (int n = 1; std::getline(example, line); ++n) {
        if (n == 50 || n == 77) {
            std::istringstream values(line);
            double v[5];
            values >> v[0] >> v[1] >> v[2] >> v[3] >> v[4];
            std::ostringstream moved;
            // 17 significant digits carry a double through text and back unchanged, so the two
            // shifted coordinates are the only values of the line that differ from the example.
            moved.precision(17);
            moved << v[0] << " " << v[1] << " " << v[2] << " " << v[3] + 25 << " " << v[4] - 9;
            line = moved.str();
        }
        text += line + "\n";
    }
    dir.write("typo.dat", text);
    const process_result r = run_rigcal_binary(
        {"--robust", "--kappa2", "--valid-below", "0.2", "--plot", "fit.svg", "typo.dat", "1"},
        dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg_path = dir.path() + "/fit.svg";
    EXPECT_EQ(xml_problems(svg_path), "");
    const std::string svg = read_file(svg_path);
    // at(0) throws when there is no svg element, which fails the test; operator[] on an empty
    // vector would be undefined behaviour.
    const svg_element root = svg_elements(svg, "svg").at(0);
    EXPECT_LE(root.number("width"), 1200);
    EXPECT_LE(root.number("height"), 900);

    EXPECT_NE(svg.find(";  mode: full optimization;  robust: 2 of 120 points rejected;  kappa2 "
                       "fitted<"),
              std::string::npos);
    // The report's line, the inliers' figures.
    const std::string figures = distorted_plane_line(r.err);
    // The figures are cut out of the report as text: "mean = " is 7 characters long and "max = "
    // is 6, and the 8 characters after each are the number. Comparing the printed digits avoids a
    // second rounding. The picture must also say 118 inliers, the 120 points less the 2 rejected.
    const std::size_t mean = figures.find("mean = "), max = figures.find("max = ");
    ASSERT_NE(max, std::string::npos) << r.err;
    EXPECT_NE(svg.find("distorted image plane error: mean = " + figures.substr(mean + 7, 8) +
                       ", max = " + figures.substr(max + 6, 8) + " [pixels] over 118 inliers"),
              std::string::npos)
        << figures;
    // A rejected point has three rings: o in the frame panel, or in the radial panel and ot in the
    // tangential one, each followed by the number of the point.
    for (const char* ring : {"o50", "or50", "ot50", "o77", "or77", "ot77"})
        EXPECT_EQ(svg_element_by_id(svg, ring).text("class"), "outlier") << ring;

    // The map: bands, contours and labels of class "uncertainty", the valid contour at 0.2 px.
    int bands = 0, contours = 0, labels = 0;
    std::vector<std::string> band_fills;
    // The second letter of the id tells the parts of the map apart: ub a band, uc a contour, ul a
    // label. The fills of the bands are kept for the comparison with the legend below.
    for (const svg_element& e : svg_elements(svg)) {
        if (e.text("class") != "uncertainty") continue;
        const std::string id = e.text("id");
        if (id.rfind("ub", 0) == 0) ++bands, band_fills.push_back(e.text("fill"));
        contours += id.rfind("uc", 0) == 0;
        labels += id.rfind("ul", 0) == 0;
    }
    EXPECT_GE(bands, 3);
    EXPECT_GE(contours, 3);
    // Each contour carries one label, so the two counts must agree whatever number of levels the
    // map chose.
    EXPECT_EQ(labels, contours);
    EXPECT_NE(svg.find("valid: below 0.2 px (--valid-below)"), std::string::npos);
    EXPECT_NE(svg.find("inside the heavy dashed contour"), std::string::npos);

    // Every colour that the vectors, the dots and the bands are drawn in has its swatch in the
    // legend, and every rejected point's ring that of the legend.
    std::vector<std::string> swatches;
    // Rects without a fill attribute of their own are passed over. Colours are compared as the
    // text of the attribute, so two spellings of one colour would count as different and the
    // picture has to write each colour in one way.
    for (const svg_element& e : svg_elements(svg, "rect"))
        if (e.attributes.count("fill") != 0) swatches.push_back(e.text("fill"));
    const auto has_swatch = [&swatches](const std::string& colour) {
        return std::find(swatches.begin(), swatches.end(), colour) != swatches.end();
    };
    for (const svg_element& v : svg_elements(svg, "line"))
        EXPECT_TRUE(has_swatch(v.text("stroke"))) << v.text("id") << " " << v.text("stroke");
    for (const std::string& fill : band_fills)
        EXPECT_TRUE(std::count(swatches.begin(), swatches.end(), fill) >= 1) << fill;
    std::vector<std::string> rings;
    for (const svg_element& c : svg_elements(svg, "circle"))
        if (c.attributes.count("stroke") != 0) rings.push_back(c.text("stroke"));
    // The colour of the rings is read from the element with the id "outliers", whereas the list
    // holds circles that carry a stroke themselves. At least one of those, the sample in the
    // legend, has to show the same colour.
    const std::string ring_colour = svg_element_by_id(svg, "outliers").text("stroke");
    EXPECT_NE(std::find(rings.begin(), rings.end(), ring_colour), rings.end());
}

// The points come from a synthetic scene with 0.2 px of noise, so a single point displaced by 15
// px stands out beyond doubt. The CSV and the picture are checked separately and both must name
// the same point.
TEST(Views, OneGrossOutlierIsTheLongestVectorAndTheLargestError) {
    scene s;
    s.object.points = 90;
    s.noise = 0.2;
    s.seed = 4;
    const auto ctx = true_context(s);
    const int outlier = 37;  // moved by 15 px
    // The shift of (9, -12) has the length sqrt(81 + 144) = 15. It is made after the context is
    // built and before the points are written to the data file. The index 37 counts from 0, so the
    // point is number 38 in the CSV and in the ids.
    ctx->calib_data.frame_x[outlier] += 9;
    ctx->calib_data.frame_y[outlier] -= 12;
    const temp_dir dir;
    dir.write("outlier.dat", format_data_file(points_of(ctx->calib_data), 4));
    const process_result r = run_rigcal_binary(
        {"outlier.dat", "--residuals", "fit.csv", "1", "--plot", "fit.svg"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;

    const std::vector<residual_row> rows = parse_residuals(read_file(dir.path() + "/fit.csv"));
    // The size is asserted before the search because max_element on an empty range returns end(),
    // which must not be dereferenced.
    ASSERT_EQ(rows.size(), 90u);
    const auto largest = std::max_element(rows.begin(), rows.end(),
                                          [](auto& a, auto& b) { return a.error < b.error; });
    EXPECT_EQ(largest->point, outlier + 1);

    const std::string svg = read_file(dir.path() + "/fit.svg");
    std::vector<svg_element> vectors = svg_elements(svg, "line");
    ASSERT_EQ(vectors.size(), 90u);
    const auto longest = std::max_element(vectors.begin(), vectors.end(),
                                          [](auto& a, auto& b) { return length(a) < length(b); });
    EXPECT_EQ(longest->text("id"), point_id('v', outlier + 1));
    // Its colour is that of no other vector: it is alone in its class.
    for (const svg_element& v : vectors)
        if (v.text("id") != longest->text("id")) {
            EXPECT_NE(v.text("stroke"), longest->text("stroke")) << v.text("id");
        }
    // It starts at the mark where the point was seen.
    const svg_element mark = svg_element_by_id(svg, point_id('p', outlier + 1));
    // Compared as text: the mark and the start of the vector have to be written with the same
    // digits, not merely lie close together.
    EXPECT_EQ(mark.text("cx"), longest->text("x1"));
    EXPECT_EQ(mark.text("cy"), longest->text("y1"));
}

// The example with point 45 moved along its row: by 2900 px under --robust, a rejected point;
// by 60 px in the plain mode, the longest vector. In both, every mark, vector, arrowhead and
// label of the frame panel lies inside it and every dot inside its lower panel.
TEST(Views, AFarOutlierDrawsNothingBeyondItsPanel) {
    const temp_dir dir;
    const auto moved = [](double by) {
        std::istringstream example(read_file(kExamples + "/example.dat"));
        std::string text, line;
        for (int n = 1; std::getline(example, line); ++n) {
            if (n == 45) {
                std::istringstream values(line);
                double v[5];
                values >> v[0] >> v[1] >> v[2] >> v[3] >> v[4];
                std::ostringstream out;
                out.precision(17);
                out << v[0] << " " << v[1] << " " << v[2] << " " << v[3] + by << " " << v[4];
                line = out.str();
            }
            text += line + "\n";
        }
        return text;
    };
    // The two passes cover the two ways a far point can appear: rejected, with a ring and no
    // vector, or kept, with a vector that would reach past the panel. Both passes write to the
    // same far.dat and fit.svg, so each must read the picture after its own run.
    for (const bool robust : {true, false}) {
        SCOPED_TRACE(robust);
        dir.write("far.dat", moved(robust ? 2900 : 60));
        std::vector<std::string> args = {"--plot", "fit.svg", "far.dat", "1"};
        if (robust) args.insert(args.begin(), "--robust");
        const process_result r = run_rigcal_binary(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string svg = read_file(dir.path() + "/fit.svg");
        // Looks the panel up by id and takes its edges as inside, so a point clamped exactly onto
        // the border passes. The label only goes into the failure message.
        const auto inside = [&svg](const std::string& panel_id, double x, double y,
                                   const std::string& what) {
            const svg_element panel = svg_element_by_id(svg, panel_id);
            const double left = panel.number("x"), top = panel.number("y");
            EXPECT_TRUE(x >= left && x <= left + panel.number("width") && y >= top &&
                        y <= top + panel.number("height"))
                << what << " at " << x << ", " << y;
        };
        // An empty name stands for an element that was not found. The vector of point 45 must
        // therefore be missing in the robust pass and present in the plain one.
        EXPECT_EQ(svg_element_by_id(svg, "v45").name.empty(), robust);
        if (robust) {
            EXPECT_EQ(svg_element_by_id(svg, "o45").text("class"), "outlier");
        }
        for (const svg_element& e : svg_elements(svg)) {
            const std::string id = e.text("id");
            if (e.name == "line") {
                inside("frame-panel", e.number("x1"), e.number("y1"), id);
                inside("frame-panel", e.number("x2"), e.number("y2"), id);
            } else if (e.name == "path" && e.text("class") == "clamped") {
                std::string d_text = e.text("d");
                // Blanking the letters turns "M10 20L30 40Z" into the plain numbers 10 20 30 40,
                // read below as the points (10, 20) and (30, 40). This holds only while the path
                // uses absolute commands that take coordinate pairs; H, V, arcs or relative moves
                // would put the wrong numbers together.
                std::replace_if(
                    d_text.begin(), d_text.end(), [](char c) { return std::isalpha(c); }, ' ');
                const std::vector<double> d = numbers(d_text);
                // Written as k + 1 < size and not k < size - 1, because the size is unsigned and
                // an empty list would wrap round to a huge bound.
                for (std::size_t k = 0; k + 1 < d.size(); k += 2)
                    inside("frame-panel", d[k], d[k + 1], id);
            } else if (e.name == "text" && e.text("class") == "clamped") {
                inside("frame-panel", e.number("x"), e.number("y"), id);
            } else if (e.name == "circle" && !id.empty()) {
                // Finds the panel a circle belongs to. "r45" and "or45" both give 'r', the radial
                // panel; "t45" and "ot45" give 't'; "o45" has a digit after the o and stays 'o',
                // which like 'p' means the frame panel. Circles without an id are skipped, as they
                // belong to no point.
                const char kind =
                    id[0] == 'o' && id.size() > 1 && !std::isdigit(id[1]) ? id[1] : id[0];
                inside(kind == 'r'   ? "radial-panel"
                       : kind == 't' ? "tangential-panel"
                                     : "frame-panel",
                       e.number("cx"), e.number("cy"), id);
            }
        }
    }
}

// A point so far out that its error is billions of colour classes wide (a fuzzed file whose
// lines run into each other) is drawn in the last class, as an error that is not finite is.
TEST(Views, AnErrorBillionsOfClassesWideIsInTheLastClass) {
    const temp_dir dir;
    // Success and a well-formed picture are what is asked for here. Converting a double to an
    // integer type too small for it is undefined in C++, so an error of this size has to be
    // bounded before it can become a class number.
    const process_result r = run_rigcal_binary(
        {"--robust", "--plot", "fit.svg", std::string(RIGCAL_TEST_DATA) + "/far_outlier.dat", "1"},
        dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(xml_problems(dir.path() + "/fit.svg"), "");
}

// The smallest R_max > 0 at which dRu/dRd = 1 + 3 kappa1 s + 5 kappa2 s^2 (s = R_max^2)
// vanishes, written out here on its own; 0 when there is none.
double fold_radius(double kappa1, double kappa2) {
    // With kappa2 = 0 the condition is linear, s = -1 / (3 kappa1), and positive only for a
    // negative kappa1: -0.02 gives s = 16.67 and a radius of 4.08. The branch also keeps the
    // quadratic formula below from dividing by zero.
    if (kappa2 == 0) return kappa1 < 0 ? std::sqrt(-1 / (3 * kappa1)) : 0;
    // The condition reads a s^2 + b s + 1 = 0, so the constant term is 1 and the discriminant
    // shortens to b^2 - 4a. When it is negative there is no real root and the derivative never
    // vanishes.
    const double a = 5 * kappa2, b = 3 * kappa1, disc = b * b - 4 * a;
    if (disc < 0) return 0;
    double s = 0;
    // Takes the smaller of the positive roots, with s == 0 meaning none found yet. For kappa1 =
    // -0.02 and kappa2 = -4e-4, a = -0.002 and b = -0.06, the roots are -41.9 and 11.9, and the
    // radius is sqrt(11.9) = 3.45. If neither root is positive, s stays 0 and so does the result.
    for (const double root : {(-b + std::sqrt(disc)) / (2 * a), (-b - std::sqrt(disc)) / (2 * a)})
        if (root > 0 && (s == 0 || root < s)) s = root;
    return std::sqrt(s);
}

// The ellipse of the reach in the picture of a run, checked against the fitted lens of its
// dump: the legend's R_max within 0.1 % of that lens's own, the ellipse its image in the frame
// buffer, both there exactly when the lens has a reach.
void expect_reach_drawn(const std::string& svg, const std::string& dump, bool drawn) {
    // The fields of the dump are picked by position among all its numbers, so the dump must hold
    // at least 18, and any number added before one of these shifts the indices.
    const std::vector<double> d = numbers(dump);
    const double frame_cols = d[1], pixel_dx = d[4], pixel_dy = d[5], Cx = d[6], Cy = d[7],
                 sx = d[8], kappa1 = d[10], kappa2 = d[17];
    const double R_max = fold_radius(kappa1, kappa2);
    const std::string legend = "distortion reach R_max = ";
    const std::size_t at = svg.find(legend);
    // A failed ASSERT leaves only this function, not the test that called it. Past this line the
    // legend is known to be present exactly when R_max > 0, so the number after it is read only
    // where there is one.
    ASSERT_EQ(at != std::string::npos, R_max > 0);
    const svg_element ellipse = svg_element_by_id(svg, "reach");
    EXPECT_EQ(ellipse.name == "ellipse", drawn);
    // A reach that exists but is not drawn has to be explained in the legend; a lens without one
    // must not get that remark.
    EXPECT_EQ(svg.find("(outside the picture)") != std::string::npos, R_max > 0 && !drawn);
    if (R_max == 0) return;
    // stod stops at the first character that cannot belong to the number, so the text following it
    // in the legend does no harm.
    EXPECT_NEAR(std::stod(svg.substr(at + legend.size())), R_max, 1e-3 * R_max);
    if (!drawn) return;
    const double kTolerance = 0.02;  // [pixels] coordinates are written to 2 decimals
    const svg_element frame = svg_element_by_id(svg, "frame");
    const double scale = frame.number("width") / frame_cols;  // canvas units per pixel
    // R_max is a length on the sensor. Along the columns it becomes R_max sx / pixel_dx pixels and
    // along the rows R_max / pixel_dy, which is why the circle of the lens is an ellipse in the
    // frame. The tolerance is divided by the scale as well, since the rounding happens to the
    // coordinates on the canvas.
    EXPECT_NEAR(ellipse.number("rx") / scale, R_max * sx / pixel_dx, kTolerance / scale);
    EXPECT_NEAR(ellipse.number("ry") / scale, R_max / pixel_dy, kTolerance / scale);
    EXPECT_NEAR((ellipse.number("cx") - frame.number("x")) / scale, Cx, kTolerance / scale);
    EXPECT_NEAR((ellipse.number("cy") - frame.number("y")) / scale, Cy, kTolerance / scale);
}

TEST(Views, TheReachIsDrawnWhereItFallsInsideThePicture) {
    // drawn = false covers two situations, a reach beyond the picture and no reach at all.
    // expect_reach_drawn separates them by the R_max it works out from the dump.
    const struct {
        const char* file;
        const char* type;
        bool drawn;
    } cases[] = {
        {"barrel_warning.dat", "1", true},
        {"dv_barrel_clean.dat", "2", false},
        {"quickcam_clean.dat", "1", false},  // kappa1 > 0: no reach
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const temp_dir dir;
        const std::string svg_path = dir.path() + "/fit.svg";
        const process_result r = run_rigcal_binary({"--plot", svg_path, c.file, c.type}, kGolden);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(xml_problems(svg_path), "");
        expect_reach_drawn(read_file(svg_path), r.out, c.drawn);
    }
}

// With kappa2 the reach is that of both terms: from kappa1 alone it would come out 18 % too
// large in the first case, and not at all in the second, whose kappa1 > 0.
TEST(Views, TheReachOfAFittedKappa2IsTheLenssOwn) {
    // Worked through fold_radius, the first pair gives 3.45 against 4.08 for kappa1 alone, and the
    // second gives a = -0.005 and b = 0.006, hence s = 14.75 and a radius of 3.84.
    const struct { double kappa1, kappa2; } cases[] = {{-0.02, -4e-4}, {0.002, -1e-3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kappa1 << ", " << c.kappa2);
        scene s;
        s.camera.kappa1 = c.kappa1;
        s.object.points = 200;
        s.noise = 0.5;
        // The scene is given only kappa1, so kappa2 is set on the finished camera. This has to
        // come before generate_points, or the points would show no trace of it.
        camera truth = synthetic_camera(s.camera);
        truth.kappa2 = c.kappa2;
        const temp_dir dir;
        dir.write("points.dat", format_data_file(generate_points(truth, s), 4));
        const std::string svg_path = dir.path() + "/fit.svg";
        const process_result r =
            run_rigcal_binary({"--kappa2", "--plot", svg_path, "points.dat", "1"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        expect_reach_drawn(read_file(svg_path), r.out, true);
    }
}

// Without frame_rows the frame is 2 Cy of the camera high, the camera's own Cy: a fitted centre
// 46 px lower would otherwise stretch the frame drawn by 92 rows.
TEST(Views, AFittedCentreLeavesTheFrameAsTheCameraDefinesIt) {
    scene s;
    s.camera.type = '3';
    s.object.points = 200;
    s.noise = 0.2;
    camera truth = synthetic_camera(s.camera);
    // Only the camera that generates the points is moved, by 250 - 204 = 46 rows. The run itself
    // knows type 3 by its preset, so --fit-center has something to find.
    truth.Cy = 250;  // the preset's is 204, and it gives no frame height
    const temp_dir dir;
    dir.write("points.dat", format_data_file(generate_points(truth, s), 4));
    const std::string svg_path = dir.path() + "/fit.svg";
    const process_result r =
        run_rigcal_binary({"--fit-center", "--plot", svg_path, "points.dat", "3"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const svg_element frame = svg_element_by_id(read_file(svg_path), "frame");
    // The ratio of the sides is free of the scale of the canvas. The preset gives 2 * 204 = 408
    // rows to 576 columns, 0.708; a frame taken from a centre fitted near 250 would give about 500
    // / 576 = 0.868.
    EXPECT_NEAR(frame.number("height") / frame.number("width"), 408.0 / 576, 1e-3);
}

TEST(Views, AFileThatCannotBeWrittenEndsTheRunBeforeAnythingIsPrinted) {
    const temp_dir dir;
    const std::string data = read_file(kExamples + "/example.dat");
    dir.write("example.dat", data);
    std::filesystem::create_directory(dir.path() + "/folder");
    // Permission bits do not stop root from writing, so the two locked entries are created, and
    // their cases run, only for an ordinary user.
    const bool root = geteuid() == 0;
    if (!root) {
        dir.write("locked.svg", "old");
        // 0444 makes an existing file read-only; 0555 on the directory below forbids creating new
        // entries in it. The two cases thus reach "Permission denied" by different ways.
        chmod((dir.path() + "/locked.svg").c_str(), 0444);
        std::filesystem::create_directory(dir.path() + "/locked");
        chmod((dir.path() + "/locked").c_str(), 0555);
    }
    const struct {
        std::vector<std::string> options;
        std::string message;
        bool as_root;  // root may write it all the same
    } cases[] = {
        {{"--plot", "missing/fit.svg"},
         "rigcal: unable to write \"missing/fit.svg\": No such file or directory\n",
         true},
        {{"--residuals", "folder"}, "rigcal: unable to write \"folder\": Is a directory\n", true},
        {{"--residuals=new/"}, "rigcal: unable to write \"new/\": Is a directory\n", true},
        {{"--plot="}, "rigcal: unable to write \"\": No such file or directory\n", true},
        {{"--plot", "example.dat/fit.svg"},
         "rigcal: unable to write \"example.dat/fit.svg\": Not a directory\n",
         true},
        {{"--residuals", "example.dat"},
         "rigcal: unable to write \"example.dat\": it is the data file\n",
         true},
        {{"--plot", "./folder/../example.dat"},
         "rigcal: unable to write \"./folder/../example.dat\": it is the data file\n",
         true},
        {{"--plot", "fit.out", "--residuals", "./fit.out"},
         "rigcal: unable to write \"fit.out\": named for both --residuals and --plot\n",
         true},
        {{"--plot", "locked.svg"},
         "rigcal: unable to write \"locked.svg\": Permission denied\n",
         false},
        {{"--residuals", "locked/fit.csv"},
         "rigcal: unable to write \"locked/fit.csv\": Permission denied\n",
         false},
    };
    // Taken after all the preparations, so that each case can be held against it: a new output, a
    // leftover temporary or a removed file would change the list.
    const std::vector<std::string> before = names_in(dir.path());
    for (const auto& c : cases) {
        if (root && !c.as_root) continue;
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"example.dat", "1"});
        const process_result r = run_rigcal_binary(args, dir.path());
        // The message must be the whole of standard error, which also shows that no part of the
        // report was printed before the run ended.
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(names_in(dir.path()), before);
        EXPECT_TRUE(names_in(dir.path() + "/folder").empty());
        EXPECT_EQ(read_file(dir.path() + "/example.dat"), data);
    }
    // An ordinary user cannot remove entries from a directory without write permission, so the
    // permission is given back before the temporary directory goes out of use.
    if (!root) chmod((dir.path() + "/locked").c_str(), 0755);
}

TEST(Views, AFailedRunLeavesNeitherAFileNorATemporary) {
    const temp_dir dir;
    // One line more than the 500 points that FiveHundredPointsMakeASmallPicture expects to be
    // accepted, so the two tests hold the limit from both sides.
    const std::string five_hundred_one = [] {
        std::string text;
        for (int i = 0; i < 501; ++i)
            text += "1 2 3 4 5\n";
        return text;
    }();
    dir.write("example.dat", read_file(kExamples + "/example.dat"));
    dir.write("text.dat", "1 2 3 4 5\n1 2 3 four 5\n");
    dir.write("501.dat", five_hundred_one);
    dir.write("empty.dat", "");
    scene flat;
    // No depth and a single plane put all the points at one height, a target the run is expected
    // to refuse.
    flat.object.depth = 0;
    flat.object.planes = 1;
    dir.write("flat.dat", format_data_file(scene_points(flat), 4));
    std::filesystem::create_directory(dir.path() + "/out");
    const struct {
        const char* name;
        std::vector<std::string> args;
        // The first name redirects standard output, where the dump goes, and the second standard
        // error, where the report goes. On Linux /dev/full can be opened but every write to it
        // fails as if the disk were full.
        redirection to;
        bool dumped = false;  // the dump went out before the failure was known
    } cases[] = {
        {"text that is not a number", {"text.dat", "1"}, {}},
        {"too many points", {"501.dat", "1"}, {}},
        {"no points", {"empty.dat", "1"}, {}},
        {"a flat target", {"flat.dat", "1"}, {}},
        {"a data file that is not there", {"missing.dat", "1"}, {}},
        {"an unknown option", {"example.dat", "1", "--bogus"}, {}},
        {"one argument", {"example.dat"}, {}},
        // The files are put in place only once the dump has arrived.
        {"a dump that cannot be written", {"example.dat", "1"}, {"/dev/full", ""}},
        {"a report that cannot be written", {"example.dat", "1"}, {"", "/dev/full"}},
    };
    // Every failure is tried twice: with an empty output folder, which must stay empty, and over
    // existing files, which must keep their old contents. A run that wrote straight into its
    // targets would pass neither.
    for (const bool old_files : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (old_files ? ", over old files" : ""));
            if (old_files) {
                // Written afresh before each case, so that damage done by one failure cannot show
                // up in the next.
                dir.write("out/fit.svg", "old picture");
                dir.write("out/fit.csv", "old residuals");
            }
            std::vector<std::string> args = {"--plot", "out/fit.svg", "--residuals", "out/fit.csv"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const process_result r = run_rigcal_binary(args, dir.path(), c.to);
            EXPECT_EQ(r.status, 255);
            if (!c.dumped) {
                EXPECT_EQ(r.out, "");
            }
            if (old_files) {
                // Listing the folder, and not only reading the two files, also catches a temporary
                // left beside them.
                EXPECT_EQ(names_in(dir.path() + "/out"),
                          (std::vector<std::string>{"fit.csv", "fit.svg"}));
                EXPECT_EQ(read_file(dir.path() + "/out/fit.svg"), "old picture");
                EXPECT_EQ(read_file(dir.path() + "/out/fit.csv"), "old residuals");
            } else {
                EXPECT_TRUE(names_in(dir.path() + "/out").empty());
            }
        }
    }
}

TEST(Views, AnOptionTakesItsValueAsTheNextArgumentOrAfterEquals) {
    const temp_dir dir;
    dir.write("example.dat", read_file(kExamples + "/example.dat"));
    // The two runs differ only in how the options are spelt and where they stand among the
    // arguments. The data file keeps one name in both because the picture shows it in its title.
    ASSERT_EQ(run_rigcal_binary({"--plot", "a.svg", "--residuals", "a.csv", "example.dat", "1"},
                                dir.path())
                  .status,
              0);
    ASSERT_EQ(
        run_rigcal_binary({"example.dat", "--plot=b.svg", "1", "--residuals=b.csv"}, dir.path())
            .status,
        0);
    // Equality to the byte also means that neither the output's own name nor anything that varies
    // from run to run may enter the files.
    EXPECT_EQ(read_file(dir.path() + "/a.svg"), read_file(dir.path() + "/b.svg"));
    EXPECT_EQ(read_file(dir.path() + "/a.csv"), read_file(dir.path() + "/b.csv"));

    // The option stands last, so no argument is left to serve as its value. The error must be
    // followed by the syntax line and nothing else.
    for (const char* option : {"--plot", "--residuals"}) {
        const process_result r = run_rigcal_binary({"example.dat", "1", option}, dir.path());
        EXPECT_EQ(r.err, std::string("rigcal: option \"") + option + "\" needs a value (FILE)\n" +
                             kSyntax);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 255);
    }
    const process_result help = run_rigcal_binary({"--help"});
    EXPECT_NE(help.out.find("\n  --residuals FILE "), std::string::npos);
    EXPECT_NE(help.out.find("\n  --plot FILE "), std::string::npos);
}

TEST(Views, ANameThatNeedsEscapingStaysWellFormed) {
    const temp_dir dir;
    // Holds the characters that XML reserves in text and attributes, a control character that XML
    // 1.0 does not allow even when escaped, and a byte that is never valid in UTF-8. A hex escape
    // runs on over hex digits, so a digit or a letter from a to f straight after \xff would change
    // the byte.
    const std::string name = "a&b <\"c'> \x01\xff.dat";
    dir.write(name, read_file(kExamples + "/example.dat"));
    const process_result r = run_rigcal_binary({"--plot", "fit.svg", name, "1"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg_path = dir.path() + "/fit.svg";
    EXPECT_EQ(xml_problems(svg_path), "");
    // Unprefixed names in XPath 1.0 match only elements without a namespace, hence local-name().
    // string() returns the text with its escapes resolved, so the reserved characters come back as
    // they were, while the two bytes that XML cannot hold have each become U+FFFD.
    EXPECT_EQ(xpath_value(svg_path, "string(/*/*[local-name()='title'])"),
              "Calibration fit: a&b <\"c'> \xEF\xBF\xBD\xEF\xBF\xBD.dat");
}

// Uses the largest number of points that a run takes. Four elements for each of 500 points at
// about 90 bytes are 180,000 bytes, which leaves some 20,000 of the limit for panels, axes and
// legend.
TEST(Views, FiveHundredPointsMakeASmallPicture) {
    scene s;
    s.camera.type = '2';
    s.object.shape = target_shape::box;
    s.object.points = 500;
    s.noise = 0.5;
    const temp_dir dir;
    dir.write("500.dat", format_data_file(scene_points(s), 4));
    const process_result r = run_rigcal_binary(
        {"--plot", "fit.svg", "--residuals", "fit.csv", "500.dat", "2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg_path = dir.path() + "/fit.svg";
    EXPECT_EQ(xml_problems(svg_path), "");
    EXPECT_EQ(count_of(svg_path, "point"), "500");
    // Four elements a point (its mark, vector and a dot in each lower panel), some 90 bytes
    // each.
    EXPECT_LT(read_file(svg_path).size(), 200'000u);
    EXPECT_EQ(parse_residuals(read_file(dir.path() + "/fit.csv")).size(), 500u);
}

TEST(Views, EveryCorpusInputGivesWellFormedFilesOrNone) {
    int inputs = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(RIGCAL_FUZZ_DIR) / "corpus")) {
        // Each input is tried with several camera types, as the type decides which fit is run and
        // one input may fail with one type and succeed with another. A fresh temporary directory
        // for each run keeps the listing below free of earlier files.
        for (const char* type : {"1", "2", "x"}) {
            SCOPED_TRACE(entry.path().string() + " " + type);
            const temp_dir dir;
            const process_result r = run_rigcal_binary(
                {"--plot", "fit.svg", "--residuals", "fit.csv", entry.path().string(), type},
                dir.path());
            if (r.status != 0) {
                // Only the ordinary failure status is accepted, so a run that ends in some other
                // way does not pass as a refusal of the input.
                EXPECT_EQ(r.status, 255);
                EXPECT_TRUE(names_in(dir.path()).empty());
                continue;
            }
            const std::string svg_path = dir.path() + "/fit.svg";
            EXPECT_EQ(xml_problems(svg_path), "");
            const std::size_t rows = parse_residuals(read_file(dir.path() + "/fit.csv")).size();
            // The expected count comes from the CSV of the same run, since the number of points in
            // a corpus input is not known beforehand.
            EXPECT_EQ(count_of(svg_path, "point"), std::to_string(rows));
            EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"fit.csv", "fit.svg"}));
        }
        ++inputs;
    }
    // Without this an empty corpus directory would let the test pass with nothing checked.
    EXPECT_GT(inputs, 0);
}

}  // namespace
