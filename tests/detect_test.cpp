// SPDX-License-Identifier: MIT
// Detection: the target file, rigcal-target's boards, the renderer's geometry, and the corners
// that rigcal-detect finds in rendered photos of the bundled cube-corner target, against the
// pixels at which the camera model puts them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/aruco.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detect/planes.h"
#include "rigcal/detect.h"
#include "rigcal/rigcal.h"
#include "support/process.h"
#include "support/report_compare.h"
#include "synth/render.h"

namespace {

// Follows the calibration target from its file to a calibrated camera and checks the stages
// against known truth. Target text is parsed into boards, whose corners are points in world
// millimetres; the tests project them with the very camera that renders the photo, which gives the
// pixel where each must be found. compare() then pairs detected and true corners by their exact
// world coordinates, both for the library call and for the program's output parsed back from text.
// The program tests share one rendered photo.
const std::string kTarget = std::string(RIGCAL_EXAMPLES) + "/detect/cube.target";
const std::string kCamera = std::string(RIGCAL_EXAMPLES) + "/detect/cube.camera";

rigcal::charuco_target cube() {
    return rigcal::read_target(kTarget);
}

// --- the target file -------------------------------------------------------------------------

TEST(TargetFile, TheBundledTargetIsACubeCornerSeenFromInside) {
    const rigcal::charuco_target t = cube();
    ASSERT_EQ(t.boards.size(), 3u);
    const std::vector<std::array<double, 3>> corners = rigcal::target_corners(t);
    // A board of 7 x 7 squares has 6 x 6 = 36 inner corners, and three boards 108.
    ASSERT_EQ(corners.size(), 108u);
    // Each board's corners lie on its face (one coordinate 0, the others within the face).
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const auto& c = corners[i];
        int on_face = 0;
        for (const double v : c) {
            EXPECT_GE(v, 0);
            EXPECT_LE(v, 240);
            // Adds 1 for each coordinate that is exactly 0. A sum of 0 would be a corner off the
            // faces, a sum of 2 one on the edge that two faces share.
            on_face += v == 0;
        }
        EXPECT_EQ(on_face, 1) << "corner " << i;
    }
    // The printed faces look towards the inside of the corner, where the camera is.
    for (const rigcal::charuco_board& b : t.boards) {
        const auto& x = b.x_axis;
        const auto& y = b.y_axis;
        // The cross product of the axes points away from a viewer who sees x to the right and y
        // down. Each face lies in a coordinate plane, so the sum is the sign of one component: x =
        // (0, 1, 0) and y = (1, 0, 0) give (0, 0, -1), a print seen from positive z.
        const double into[3] = {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2],
                                x[0] * y[1] - x[1] * y[0]};
        EXPECT_LT(into[0] + into[1] + into[2], 0);
    }
}

// A board with one field changed: the text of the file and the message it gets.
struct bad_target {
    const char* board;  // the one board's text, or null for the whole file in text
    const char* text;
    const char* message;
};

std::string one_board_file(const std::string& board) {
    return "{\"dictionary\": \"DICT_4X4_100\", \"boards\": [" + board + "]}";
}

TEST(TargetFile, EveryFieldIsCheckedAndNamed) {
    const std::string good =
        "{\"squares\": [7, 7], \"square\": 30, \"marker\": 18, \"first_id\": 0, "
        "\"origin\": [15, 15, 0], \"x_axis\": [0, 1, 0], \"y_axis\": [1, 0, 0]}";
    EXPECT_NO_THROW(rigcal::parse_target(one_board_file(good), "t"));
    // Replaces the value of one key, which good must hold. The 4 skips the key's two quotes, the
    // colon and the blank, and the closing quote in the search keeps "square" from matching
    // "squares". An array is replaced through its closing bracket, a number up to the comma or
    // brace after it.
    const auto with = [&good](const std::string& key, const std::string& value) {
        const std::size_t at = good.find("\"" + key + "\": ") + key.size() + 4;
        const std::size_t end =
            good[at] == '[' ? good.find(']', at) + 1 : good.find_first_of(",}", at);
        return good.substr(0, at) + value + good.substr(end);
    };
    // Several values sit just past a limit. A marker of 30 equals the square, which is excluded;
    // 24 markers from id 80 would run to 103, past the last id 99; a second board from 23 shares
    // one id with the first, which holds 0 to 23. The y axis (0.6, 0.8, 0) has length 1, so it
    // fails on the angle alone, its dot product with x being 0.8.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[]", "target \"t\", line 1: the target is not an object\n"},
        {"{\"boards\": []}", "target \"t\", line 1: the target has no key \"dictionary\"\n"},
        {"{\"dictionary\": \"DICT_4X4_100\", \"boards\": [], \"extra\": 1}",
         "target \"t\", line 1: the target has the unknown key \"extra\"\n"},
        {"{\"dictionary\": 4, \"boards\": []}",
         "target \"t\", line 1: \"dictionary\" is not a string\n"},
        {"{\"dictionary\": \"DICT_4X4\", \"boards\": []}",
         "target \"t\", line 1: \"dictionary\" is not one of OpenCV's predefined dictionaries "
         "(such as \"DICT_4X4_100\")\n"},
        {"{\"dictionary\": \"DICT_4X4_100\",\n \"boards\": []}",
         "target \"t\", line 2: \"boards\" is not an array of one board or more\n"},
        {one_board_file("7"), "target \"t\", line 1: \"boards[0]\" is not an object\n"},
        {one_board_file(with("squares", "[7]")),
         "target \"t\", line 1: \"boards[0].squares\" is not an array of 2 numbers\n"},
        {one_board_file(with("squares", "[7, 1]")),
         "target \"t\", line 1: \"boards[0].squares[1]\" is not a whole number from 2 to 100\n"},
        {one_board_file(with("squares", "[7.5, 7]")),
         "target \"t\", line 1: \"boards[0].squares[0]\" is not a whole number from 2 to 100\n"},
        {one_board_file(with("square", "0")),
         "target \"t\", line 1: \"boards[0].square\" is not positive\n"},
        {one_board_file(with("square", "\"30\"")),
         "target \"t\", line 1: \"boards[0].square\" is not a number\n"},
        {one_board_file(with("marker", "30")),
         "target \"t\", line 1: \"boards[0].marker\" is not between 0 and \"boards[0].square\" "
         "(both excluded)\n"},
        {one_board_file(with("first_id", "-1")),
         "target \"t\", line 1: \"boards[0].first_id\" is not a whole number from 0 to 99\n"},
        {one_board_file(with("first_id", "80")),
         "target \"t\", line 1: \"boards[0].first_id\": the board's 24 markers from id 80 do "
         "not fit in DICT_4X4_100's 100\n"},
        {one_board_file(good + ", " + with("first_id", "23")),
         "target \"t\", line 1: \"boards[1].first_id\": the board's ids overlap those of "
         "boards[0]\n"},
        {one_board_file(with("origin", "[1, 2]")),
         "target \"t\", line 1: \"boards[0].origin\" is not an array of 3 numbers\n"},
        {one_board_file(with("origin", "[1, 2, null]")),
         "target \"t\", line 1: \"boards[0].origin[2]\" is not a number\n"},
        {one_board_file(with("x_axis", "[0, 2, 0]")),
         "target \"t\", line 1: \"boards[0].x_axis\" is not of length 1\n"},
        {one_board_file(with("y_axis", "[0, 1, 0]")),
         "target \"t\", line 1: \"boards[0].y_axis\" is not at right angles to "
         "\"boards[0].x_axis\"\n"},
        {one_board_file(with("y_axis", "[0.6, 0.8, 0]")),
         "target \"t\", line 1: \"boards[0].y_axis\" is not at right angles to "
         "\"boards[0].x_axis\"\n"},
        {one_board_file("{\"squares\": [7, 7]}"),
         "target \"t\", line 1: \"boards[0]\" has no key \"square\"\n"},
        {"{\"dictionary\": ", "target \"t\", line 1: the text ends where a value is expected\n"},
    };
    for (const auto& [text, message] : cases) {
        try {
            rigcal::parse_target(text, "t");
            ADD_FAILURE() << "accepted: " << text;
        } catch (const rigcal::error& e) {
            EXPECT_EQ(e.what(), message) << text;
        }
    }
    try {
        rigcal::read_target("/nonexistent/cube.target");
        ADD_FAILURE() << "a missing file was read";
    } catch (const rigcal::error& e) {
        // Both sides are C strings here, and EXPECT_EQ would compare their addresses; in the loop
        // above the expected message is a std::string, which compares by content.
        EXPECT_STREQ(e.what(), "unable to open target \"/nonexistent/cube.target\"\n");
    }
}

// --- rigcal-target -----------------------------------------------------------------------------

process_result target_program(const std::vector<std::string>& args) {
    return run_process(RIGCAL_TARGET_BINARY, "rigcal-target", args);
}

// Decodes with OpenCV's own detector, so the printed boards are judged without rigcal's detection.
// Sorting makes the order of detection irrelevant, and an id decoded twice stays in the list
// twice. A dictionary name other than DICT_4X4_100 is taken as DICT_4X4_50.
std::vector<int> decoded_ids(const cv::Mat& grey, const rigcal::charuco_target& t) {
    cv::Ptr<cv::aruco::Dictionary> dictionary = cv::aruco::getPredefinedDictionary(
        t.dictionary == "DICT_4X4_100" ? cv::aruco::DICT_4X4_100 : cv::aruco::DICT_4X4_50);
    std::vector<std::vector<cv::Point2f>> corners;
    std::vector<int> ids;
    cv::aruco::detectMarkers(grey, dictionary, corners, ids);
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(RigcalTarget, PrintsTheCornersAndWritesBoardsThatDecodeToExactlyTheirIds) {
    const temp_dir dir;
    const process_result r =
        target_program({"--out", dir.path(), "--dpi", "150", "--paper", "none", kTarget});
    ASSERT_EQ(r.status, 0) << r.err;
    // 1417 pixels at 5906 a metre (150.01 dpi, the nearest whole number a metre to 150 dpi).
    std::string sizes;
    for (int k = 1; k <= 3; ++k)
        sizes += "board " + std::to_string(k) +
                 ": printed 240 x 240 mm (PNG: 1417 x 1417 pixels at 150 dpi, 239.93 x 239.93 "
                 "mm); check with a ruler: 7 squares across 210 mm, 7 down 210 mm\n";
    EXPECT_EQ(r.err, sizes + "print at 100 % (actual size, not fit to the page)\n");
    const rigcal::charuco_target t = cube();
    std::string expected;
    for (const auto& c : rigcal::target_corners(t))
        for (int i = 0; i < 3; ++i)
            expected += std::to_string(static_cast<int>(c[static_cast<std::size_t>(i)])) +
                        (i < 2 ? " " : "\n");
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"assembly.svg", "board-1.png", "board-1.svg", "board-2.png",
                                        "board-2.svg", "board-3.png", "board-3.svg"}));
    for (int k = 0; k < 3; ++k) {
        const std::string base = dir.path() + "/board-" + std::to_string(k + 1);
        const cv::Mat png = cv::imread(base + ".png", cv::IMREAD_UNCHANGED);
        ASSERT_EQ(png.type(), CV_8UC1);
        // The resolution chunk: pixels a metre across and down, and the unit 1 (the metre),
        // before the pixels.
        const std::string bytes = read_file(base + ".png");
        const std::size_t phys = bytes.find("pHYs");
        ASSERT_LT(phys, bytes.find("IDAT"));
        EXPECT_EQ(bytes.substr(phys, 13), std::string("pHYs\0\0\x17\x12\0\0\x17\x12\x01", 13));
        // 240 mm at 150 dots an inch.
        EXPECT_EQ(png.cols, 1417);
        EXPECT_EQ(png.rows, 1417);
        std::vector<int> ids(24);
        for (int i = 0; i < 24; ++i)
            ids[static_cast<std::size_t>(i)] = t.boards[static_cast<std::size_t>(k)].first_id + i;
        EXPECT_EQ(decoded_ids(png, t), ids) << "board " << k + 1;
        const std::string svg = read_file(base + ".svg");
        EXPECT_NE(svg.find("width=\"240mm\" height=\"248mm\" viewBox=\"0 0 240 248\""),
                  std::string::npos);
        EXPECT_NE(svg.find("board " + std::to_string(k + 1) +
                           ": 7 x 7 squares of 30 mm, markers of 18 mm, DICT_4X4_100 ids " +
                           std::to_string(ids.front()) + " to " + std::to_string(ids.back())),
                  std::string::npos);
    }
}

// The filled rectangles of an SVG picture (x, y, width, height), and its size [mm].
struct svg_picture {
    double width = 0, height = 0;
    std::vector<std::array<double, 4>> rects;
    std::vector<double> dashed_x;  // the vertical dashed lines
};

svg_picture picture_of(const std::string& svg) {
    svg_picture p;
    std::sscanf(svg.c_str() + svg.find("<svg "),
                "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                "width=\"%lfmm\" height=\"%lfmm\"",
                &p.width, &p.height);
    for (std::size_t at = svg.find("<rect x="); at != std::string::npos;
         at = svg.find("<rect x=", at + 1)) {
        std::array<double, 4> r{};
        if (std::sscanf(svg.c_str() + at, "<rect x=\"%lf\" y=\"%lf\" width=\"%lf\" height=\"%lf\"",
                        &r[0], &r[1], &r[2], &r[3]) == 4)
            p.rects.push_back(r);
    }
    for (std::size_t at = svg.find("<line x1="); at != std::string::npos;
         at = svg.find("<line x1=", at + 1)) {
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        std::sscanf(svg.c_str() + at, "<line x1=\"%lf\" y1=\"%lf\" x2=\"%lf\" y2=\"%lf\"", &x1, &y1,
                    &x2, &y2);
        const std::size_t end = svg.find('>', at);
        if (x1 == x2 && svg.substr(at, end - at).find("dasharray") != std::string::npos)
            p.dashed_x.push_back(x1);
    }
    return p;
}

double black_area(const svg_picture& p, double from_x, double to_x) {
    double area = 0;
    for (const auto& r : p.rects)
        area += std::max(0.0, std::min(r[0] + r[2], to_x) - std::max(r[0], from_x)) * r[3];
    return area;
}

TEST(RigcalTarget, LaysTheBoardsOutOnPaperAtTrueSizeTiledWhereTheyDoNotFit) {
    const temp_dir dir;
    // A board of 4 x 4 squares of 20 mm (100 mm with its margin) fits one sheet; the cube's
    // boards of 240 mm take two.
    const std::string small =
        dir.write("small.target",
                  "{\"dictionary\": \"DICT_4X4_50\", \"boards\": [{\"squares\": [4, 4], "
                  "\"square\": 20, \"marker\": 14, \"first_id\": 0, \"origin\": [0, 0, 0], "
                  "\"x_axis\": [1, 0, 0], \"y_axis\": [0, 1, 0]}]}");
    struct paper_case {
        const char* paper;
        double width, height;
    };
    for (const paper_case& c : {paper_case{"a4", 210, 297}, paper_case{"letter", 215.9, 279.4}}) {
        SCOPED_TRACE(c.paper);
        const std::string out = dir.path() + "/" + c.paper + "/new";
        ASSERT_EQ(target_program({"--out", out, "--paper", c.paper, kTarget}).status, 0);
        ASSERT_EQ(target_program({"--out", out + "-small", "--paper", c.paper, small}).status, 0);
        EXPECT_EQ(names_in(out + "-small"),
                  (std::vector<std::string>{"assembly.svg", "board-1.png", "board-1.svg"}));
        const svg_picture one = picture_of(read_file(out + "-small/board-1.svg"));
        EXPECT_EQ(one.width, c.width);
        EXPECT_EQ(one.height, c.height);
        EXPECT_NEAR(
            black_area(one, 0, 1e9),
            black_area(picture_of(rigcal::board_svg(rigcal::read_target(small), 0)), 0, 1e9), 1e-6);

        EXPECT_EQ(names_in(out), (std::vector<std::string>{
                                     "assembly.svg", "board-1-1.svg", "board-1-2.svg",
                                     "board-1.png", "board-2-1.svg", "board-2-2.svg", "board-2.png",
                                     "board-3-1.svg", "board-3-2.svg", "board-3.png"}));
        const double whole = black_area(picture_of(rigcal::board_svg(cube(), 0)), 0, 1e9);
        const svg_picture first = picture_of(read_file(out + "/board-1-1.svg"));
        const svg_picture second = picture_of(read_file(out + "/board-1-2.svg"));
        for (const svg_picture* p : {&first, &second}) {
            EXPECT_EQ(p->width, c.width);
            EXPECT_EQ(p->height, c.height);
            // At true size, within the sheet's margin of 10 mm.
            EXPECT_TRUE(std::any_of(p->rects.begin(), p->rects.end(),
                                    [](const auto& r) { return r[2] == 30 && r[3] == 30; }));
            for (const auto& r : p->rects) {
                EXPECT_GE(r[0], 10);
                EXPECT_LE(r[0] + r[2], c.width - 10);
                EXPECT_GE(r[1], 10);
                EXPECT_LE(r[1] + r[3], c.height - 10);
            }
            ASSERT_EQ(p->dashed_x.size(), 1u);
        }
        // Trimmed at their cuts, the two sheets hold the board's black squares and cells.
        EXPECT_NEAR(
            black_area(first, 0, first.dashed_x[0]) + black_area(second, second.dashed_x[0], 1e9),
            whole, 1e-6);
    }
    const std::string assembly = read_file(dir.path() + "/a4/new/assembly.svg");
    for (const char* place :
         {"board 1: 7 x 7 squares of 30 mm, markers of 18 mm, DICT_4X4_100 ids 0 to 23",
          "the top-left corner of its squares at (15, 15, 0) mm; its top edge along +y, its left "
          "edge down along +x",
          "at (0, 15, 225) mm; its top edge along +y, its left edge down along -z",
          "at (225, 0, 225) mm; its top edge along -x, its left edge down along -z",
          "this ruler measures 100 mm when printed at 100 %"})
        EXPECT_NE(assembly.find(place), std::string::npos) << place;
}

TEST(RigcalTarget, RefusesBadInputWithOneMessage) {
    const temp_dir dir;
    const std::string bad = dir.write("bad.target", "{\"dictionary\": 1, \"boards\": []}");
    const auto board = [](const char* square, int first_id, const char* origin) {
        return std::string("{\"squares\": [7, 7], \"square\": ") + square +
               ", \"marker\": 18, \"first_id\": " + std::to_string(first_id) +
               ", \"origin\": " + origin + ", \"x_axis\": [0, 1, 0], \"y_axis\": [1, 0, 0]}";
    };
    // Its corners at 1e+309 mm and beyond; a second board two squares along the first, on it.
    const std::string huge =
        dir.write("huge.target", one_board_file(board("1e+308", 0, "[15, 15, 0]")));
    const std::string overlapping =
        dir.write("overlapping.target", "{\"dictionary\": \"DICT_4X4_100\", \"boards\": [" +
                                            board("30", 0, "[15, 15, 0]") + ",\n" +
                                            board("30", 24, "[15, 75, 0]") + "]}");
    // A second board in the same plane, moved by less than a square: no corner shared.
    const std::string offset =
        dir.write("offset.target", "{\"dictionary\": \"DICT_4X4_100\", \"boards\": [" +
                                       board("30", 0, "[15, 15, 0]") + ",\n" +
                                       board("30", 24, "[20, 60, 0]") + "]}");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{},
         "rigcal-target: no target file\nusage: rigcal-target [--dpi N] [--paper a4|letter|none] "
         "[--out DIR] TARGET\n"},
        {{"--dpi", "5", kTarget},
         "rigcal-target: the resolution must be a number from 10 to 2400: 5\n"
         "usage: rigcal-target [--dpi N] [--paper a4|letter|none] [--out DIR] TARGET\n"},
        {{bad}, "rigcal-target: target \"" + bad + "\", line 1: \"dictionary\" is not a string\n"},
        {{huge},
         "rigcal-target: target \"" + huge +
             "\", line 1: \"boards[0]\" has world points that are not finite numbers\n"},
        {{overlapping},
         "rigcal-target: target \"" + overlapping +
             "\", line 2: \"boards[1]\" overlaps \"boards[0]\": its corner 0 is "
             "corner 2 of the other\n"},
        {{offset},
         "rigcal-target: target \"" + offset +
             "\", line 2: \"boards[1]\" overlaps \"boards[0]\": they lie in one plane "
             "and their squares overlap\n"},
        {{"--out", dir.path() + "/bad.target/boards", kTarget},
         "rigcal-target: unable to write \"" + dir.path() + "/bad.target\": not a folder\n"},
        {{"--out", "", kTarget},
         "rigcal-target: --out names no folder\n"
         "usage: rigcal-target [--dpi N] [--paper a4|letter|none] [--out DIR] TARGET\n"},
        {{"--paper", "a3", kTarget},
         "rigcal-target: the paper must be a4, letter or none: a3\n"
         "usage: rigcal-target [--dpi N] [--paper a4|letter|none] [--out DIR] TARGET\n"},
        {{"--out", dir.path() + "/new", "--dpi", "2400", kTarget},
         "rigcal-target: board 1 would be larger than 20000 pixels a side at that resolution\n"},
    };
    for (const auto& [args, message] : cases) {
        const process_result r = target_program(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, message);
    }
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"bad.target", "huge.target", "offset.target",
                                        "overlapping.target"}));
}

// --- the renderer --------------------------------------------------------------------------------

// A pixel is the share of its area on either side of an edge, the pixel (i, j) covering the
// columns i to i + 1: the edge where the camera model projects it.
TEST(Render, PutsAnEdgeWhereTheCameraModelProjectsIt) {
    rigcal::detail::textured_plane plane;
    plane.origin = {-100, -100, 0};
    plane.u_axis = {1, 0, 0};
    plane.v_axis = {0, 1, 0};
    plane.width = plane.height = 200;
    // Black for x < 0, white beyond, in texels of 0.1 mm (bilinear between texel centres
    // blurs the edge by 0.1 mm, 0.02 pixels here).
    plane.columns = 2000;
    plane.rows = 1;
    plane.texels.assign(2000, 255);
    // The plane starts at x = -100 and a texel is 200 / 2000 = 0.1 mm wide, so texel 1000 begins
    // at x = 0, the edge under test.
    std::fill(plane.texels.begin(), plane.texels.begin() + 1000, 0);
    // The bundled camera's field of view in pixels 8 times as large.
    const rigcal::camera_model model{"coarse", 160, 160, 0.08, 0.08, 0.08, 0.08, 80, 60, 120};
    const rigcal::camera c =
        rigcal::detail::look_at(model, 8, 8e-4, {-3, 2, -500}, {-1, 0, 0}, 0.2);
    rigcal::detail::render_settings s;
    s.width = 160;
    s.height = 120;
    s.supersampling = 16;
    s.blur = 0;
    s.noise = 0;
    s.black = 0;
    s.white = 255;
    const std::vector<std::uint8_t> image = rigcal::detail::render_image(c, {&plane, 1}, s);
    for (const double y : {-40.0, -5.0, 0.0, 15.0, 45.0}) {
        // Two points of the edge x = 0 a little apart: the row of the first, the column where
        // the edge crosses the middle of that row.
        const rigcal::pixel p = rigcal::project(c, 0, y, 0);
        const int row = static_cast<int>(std::floor(p.row));
        // The edge is taken as straight over one row. slope is in columns per row, so the edge
        // must not lie level in the image, where p and q would share a row.
        const rigcal::pixel q = rigcal::project(c, 0, y + 0.01, 0);
        const double slope = (q.column - p.column) / (q.row - p.row);
        const double column = p.column + slope * (row + 0.5 - p.row);
        const int i = static_cast<int>(std::floor(column));
        const double white_share =
            image[static_cast<std::size_t>(row) * 160 + static_cast<std::size_t>(i)] / 255.0;
        // The camera looks along +z with x to the right in the image: white to the right.
        const bool white_right = rigcal::project(c, 1, y, 0).column > p.column;
        // The share of the pixel's area on the white side, row slice by row slice.
        double expected = 0;
        for (int k = 0; k < 64; ++k) {
            const double x = p.column + slope * (row + (k + 0.5) / 64 - p.row);
            // The part of the row slice right of the edge. An edge at x = 80.25 in pixel 80 leaves
            // 0.75; the clamp gives 0 or 1 where the tilted edge passes beside the pixel within
            // this row.
            const double right = std::clamp(i + 1 - x, 0.0, 1.0);
            expected += (white_right ? right : 1 - right) / 64;
        }
        // 16 x 16 samples a pixel: the share to 1/16; half a pixel off would be 0.5.
        EXPECT_NEAR(white_share, expected, 0.07) << "y = " << y << ", column " << column;
    }
}

// --- detection in rendered photos --------------------------------------------------------------

struct photo {
    rigcal::grey_image image;
    std::vector<rigcal::point> truth;  // every corner in the frame, at its true pixel
};

// Renders the target and projects its corners with one and the same camera, so image and truth
// cannot disagree about the view. The frame size is the default of render_settings. Truth is
// limited by the frame alone, without a test for hidden corners: seen from inside the cube corner,
// no face covers another.
photo render(const rigcal::charuco_target& t, double kappa1, const std::array<double, 3>& from,
             const std::array<double, 3>& at, double roll, std::uint64_t seed) {
    const rigcal::camera_model model = rigcal::read_camera_file(kCamera);
    const rigcal::camera c = rigcal::detail::look_at(model, 8, kappa1, from, at, roll);
    rigcal::detail::render_settings s;
    s.supersampling = 3;
    s.seed = seed;
    photo p;
    p.image.width = s.width;
    p.image.height = s.height;
    p.image.pixels = rigcal::detail::render_image(c, rigcal::detail::target_planes(t), s);
    for (const auto& w : rigcal::target_corners(t)) {
        const rigcal::pixel px = rigcal::project(c, w[0], w[1], w[2]);
        if (px.column >= 0 && px.row >= 0 && px.column <= s.width && px.row <= s.height)
            p.truth.push_back({w[0], w[1], w[2], px.column, px.row});
    }
    return p;
}

struct comparison {
    int matched = 0, strangers = 0;
    // Distances in pixels over both axes together, so rms is not an error per axis.
    double rms = 0, max = 0;
    double mean_column = 0, mean_row = 0;  // detected minus true
};

// Pairs corners by exactly equal world coordinates, which works because detection hands on those
// of the target, and whole millimetres survive being printed and parsed. A corner reported twice
// counts twice. With nothing matched the errors stay 0, so a caller must also check matched.
comparison compare(const std::vector<rigcal::point>& found,
                   const std::vector<rigcal::point>& truth) {
    std::map<std::array<double, 3>, const rigcal::point*> by_world;
    for (const rigcal::point& p : truth)
        by_world[{p.x, p.y, p.z}] = &p;
    comparison c;
    double sum = 0;
    for (const rigcal::point& p : found) {
        const auto it = by_world.find({p.x, p.y, p.z});
        if (it == by_world.end()) {
            ++c.strangers;
            continue;
        }
        const double dc = p.column - it->second->column, dr = p.row - it->second->row;
        ++c.matched;
        sum += dc * dc + dr * dr;
        c.max = std::max(c.max, std::hypot(dc, dr));
        c.mean_column += dc;
        c.mean_row += dr;
    }
    if (c.matched > 0) {
        c.rms = std::sqrt(sum / c.matched);
        c.mean_column /= c.matched;
        c.mean_row /= c.matched;
    }
    return c;
}

// The parameter is kappa1. The frame's corner is 6.4 and 4.8 mm from the centre, 8 mm in all, so
// 7e-4 * 8 * 8 = 0.045 is the distortion there.
class Detect : public testing::TestWithParam<double> {};

// Both signs of the distortion, about 5 % at the frame's corner.
INSTANTIATE_TEST_SUITE_P(Distortion, Detect, testing::Values(7e-4, -7e-4),
                         [](const testing::TestParamInfo<double>& info) {
                             // googletest allows only letters, digits and underscores in a test
                             // name, which a printed -0.0007 would break.
                             return std::string(info.param > 0 ? "barrel" : "pincushion");
                         });

// Every corner named right, found to a few hundredths of a pixel, with rigcal's pixel centres
// at .5: the mean error in each axis is near 0, not near -0.5 as OpenCV's own convention gives.
TEST_P(Detect, FindsEveryCornerToAFractionOfAPixelWithPixelCentresAtHalves) {
    const rigcal::charuco_target t = cube();
    const photo p = render(t, GetParam(), {330, 310, 290}, {100, 100, 80}, 0.1, 7);
    ASSERT_EQ(p.truth.size(), 108u);
    const rigcal::detection d = rigcal::detect(p.image, t);
    const comparison c = compare(d.points, p.truth);
    EXPECT_EQ(c.strangers, 0);
    EXPECT_GE(c.matched, 103);  // 95 %
    EXPECT_LE(c.rms, 0.05);
    EXPECT_LE(c.max, 0.25);
    EXPECT_LT(std::abs(c.mean_column), 0.03);
    EXPECT_LT(std::abs(c.mean_row), 0.03);
    EXPECT_TRUE(d.stray_ids.empty());
    ASSERT_EQ(d.points.size(), d.board_of_point.size());
    for (std::size_t i = 0; i < d.points.size(); ++i) {
        // target_corners lists board after board, 36 corners each, so corner 5 of board 2, both
        // counted from 0, is entry 2 * 36 + 5 = 77.
        const std::array<double, 3> w = rigcal::target_corners(
            t)[static_cast<std::size_t>(d.board_of_point[i] * 36 + d.corner_of_point[i])];
        EXPECT_EQ((std::array<double, 3>{d.points[i].x, d.points[i].y, d.points[i].z}), w);
    }
}

// A view that the frame's edge cuts through the boards: the corners of cut markers, and those
// too near the edge to be measured whole, are left out; none is guessed.
TEST(DetectCut, LeavesOutTheCornersThatTheFrameCuts) {
    const rigcal::charuco_target t = cube();
    const photo p = render(t, 7e-4, {250, 230, 200}, {40, 150, 60}, -0.3, 11);
    const rigcal::detection d = rigcal::detect(p.image, t);
    const comparison c = compare(d.points, p.truth);
    EXPECT_EQ(c.strangers, 0);
    EXPECT_LE(c.max, 0.25);
    // Both bounds are needed: this one fails if the view is not cut at all, the next if the
    // detector finds too little for the other checks to mean anything.
    EXPECT_LT(c.matched, 108);  // the frame cuts the target
    EXPECT_GE(c.matched, 30);
    for (const rigcal::point& q : d.points) {
        // With pixel centres at .5, 6.5 is the centre of the seventh pixel, which leaves six whole
        // pixels between it and the frame's edge; 1273.5 mirrors it on the far side.
        EXPECT_GE(q.column, 6.5);
        EXPECT_GE(q.row, 6.5);
        EXPECT_LE(q.column, 1280 - 6.5);
        EXPECT_LE(q.row, 960 - 6.5);
    }
}

// What a real photo puts over a board: a hand's edge across some corners' windows, and a
// reflection that saturates the white squares on one side of others (the specular light added
// to black and white alike). A corner whose window the fit cannot explain, or whose window is
// mostly clipped, is left out; every corner kept is within 0.3 px (without those checks, 0.40 px
// at the hand's edge and 0.515 px in the reflection's fringe).
TEST(DetectCovered, LeavesOutWhatAHandOrAReflectionSpoils) {
    const rigcal::charuco_target t = cube();
    struct spoil {
        bool hand;
        cv::Point2d centre;
    };
    for (const spoil& s : {spoil{true, {420, 430}}, spoil{false, {530, 330}}}) {
        SCOPED_TRACE(s.hand ? "hand" : "reflection");
        const bool hand = s.hand;
        photo p = render(t, 7e-4, {330, 310, 290}, {100, 100, 80}, 0.1, 7);
        cv::Mat grey(p.image.height, p.image.width, CV_8U, p.image.pixels.data());
        for (int r = 0; r < grey.rows; ++r)
            for (int c = 0; c < grey.cols; ++c) {
                const double d = std::hypot(c + 0.5 - s.centre.x, (r + 0.5 - s.centre.y) * 1.6);
                std::uint8_t& v = grey.at<std::uint8_t>(r, c);
                if (hand) {
                    if (d < 110) v = static_cast<std::uint8_t>(140 + 10 * std::sin(c / 9.0));
                } else {
                    const double light = 1 + 1.8 * std::exp(-d * d / (2 * 85.0 * 85.0));
                    const double linear = std::pow(v / 255.0, 2.2) * light + 0.9 * (light - 1);
                    v = static_cast<std::uint8_t>(
                        std::lround(255 * std::pow(std::min(1.0, linear), 1 / 2.2)));
                }
            }
        const rigcal::detection d = rigcal::detect(p.image, t);
        const comparison c = compare(d.points, p.truth);
        EXPECT_EQ(c.strangers, 0);
        EXPECT_GE(c.matched, 80);
        EXPECT_LE(c.max, 0.3);
    }
}

// --- image files ---------------------------------------------------------------------------------

// The grey of OpenCV's own readers (with the file's orientation left as stored): what
// rigcal-detect read when it decoded through them.
cv::Mat opencv_grey(const std::string& path) {
    const cv::Mat m =
        cv::imread(path, cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR | cv::IMREAD_IGNORE_ORIENTATION);
    cv::Mat grey = m;
    if (m.channels() == 3) cv::cvtColor(m, grey, cv::COLOR_BGR2GRAY);
    if (m.channels() == 4) cv::cvtColor(m, grey, cv::COLOR_BGRA2GRAY);
    if (grey.depth() == CV_16U) grey.convertTo(grey, CV_8U, 1.0 / 257);
    return grey;
}

// The JPEG file with an EXIF block after its start marker that names the orientation (in the
// TIFF structure's big-endian form: one directory of one entry, tag 0x0112).
std::string with_orientation(const std::string& jpeg, int orientation) {
    const std::string tiff = std::string("MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0", 19) +
                             static_cast<char>(orientation) + std::string(6, '\0');
    const std::string data = std::string("Exif\0\0", 6) + tiff;
    const std::size_t length = data.size() + 2;
    return jpeg.substr(0, 2) + "\xff\xe1" + static_cast<char>(length >> 8) +
           static_cast<char>(length & 0xff) + data + jpeg.substr(2);
}

TEST(ImageFile, ReadsEveryDepthAndColourToTheGreyOfOpenCvsReaders) {
    const temp_dir dir;
    cv::theRNG().state = 7;
    cv::Mat colour(97, 131, CV_8UC3), deep(97, 131, CV_16UC3), alpha(97, 131, CV_8UC4);
    cv::randu(colour, 0, 256);
    cv::randu(deep, 0, 65536);
    cv::randu(alpha, 0, 256);
    cv::Mat grey, grey16;
    cv::extractChannel(colour, grey, 1);
    cv::extractChannel(deep, grey16, 2);
    const struct {
        const char* name;
        cv::Mat pixels;
        std::vector<int> options;
    } files[] = {
        {"grey.png", grey, {}},
        {"grey16.png", grey16, {}},
        {"colour.png", colour, {}},
        {"colour16.png", deep, {}},
        {"alpha.png", alpha, {}},
        {"grey.jpg", grey, {cv::IMWRITE_JPEG_QUALITY, 90}},
        {"colour.jpg", colour, {cv::IMWRITE_JPEG_QUALITY, 75}},
        {"progressive.jpg", colour, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}},
    };
    for (const auto& f : files) {
        const std::string path = dir.path() + "/" + f.name;
        ASSERT_TRUE(cv::imwrite(path, f.pixels, f.options)) << f.name;
        const rigcal::grey_image got = rigcal::read_image(path);
        const cv::Mat want = opencv_grey(path);
        ASSERT_EQ(got.width, want.cols) << f.name;
        ASSERT_EQ(got.height, want.rows) << f.name;
        EXPECT_TRUE(std::equal(got.pixels.begin(), got.pixels.end(), want.ptr<std::uint8_t>()))
            << f.name;
    }
    // And back: the PNG written is read by OpenCV as the same pixels.
    rigcal::grey_image image;
    image.width = grey.cols;
    image.height = grey.rows;
    image.pixels.assign(grey.datastart, grey.dataend);
    const std::string png = rigcal::encode_png(image);
    const cv::Mat back =
        cv::imdecode(std::vector<std::uint8_t>(png.begin(), png.end()), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(back.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(back != grey), 0);
}

// Each orientation turns and mirrors the stored pixels as OpenCV's reader does.
TEST(ImageFile, AppliesEveryExifOrientationAsOpenCvsReaderDoes) {
    const temp_dir dir;
    cv::theRNG().state = 11;
    cv::Mat grey(37, 53, CV_8U);
    cv::randu(grey, 0, 256);
    ASSERT_TRUE(cv::imwrite(dir.path() + "/plain.jpg", grey));
    const std::string plain = read_file(dir.path() + "/plain.jpg");
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const std::string path = dir.path() + "/" + std::to_string(orientation) + ".jpg";
        dir.write(std::to_string(orientation) + ".jpg", with_orientation(plain, orientation));
        const rigcal::image_file stored = rigcal::read_image_file(path, false);
        EXPECT_EQ(stored.orientation, orientation);
        EXPECT_FALSE(stored.oriented);
        EXPECT_EQ(stored.image.pixels, rigcal::read_image(dir.path() + "/plain.jpg").pixels);
        const rigcal::image_file turned = rigcal::read_image_file(path, true);
        EXPECT_EQ(turned.oriented, orientation != 1);
        const cv::Mat want = cv::imread(path, cv::IMREAD_GRAYSCALE);
        ASSERT_EQ(turned.image.width, want.cols) << orientation;
        ASSERT_EQ(turned.image.height, want.rows) << orientation;
        EXPECT_TRUE(std::equal(turned.image.pixels.begin(), turned.image.pixels.end(),
                               want.ptr<std::uint8_t>()))
            << orientation;
    }
}

// --- rigcal-detect end to end -------------------------------------------------------------------

process_result detect_program(const std::vector<std::string>& args, const std::string& cwd = "") {
    return run_process(RIGCAL_DETECT_BINARY, "rigcal-detect", args, cwd);
}

// Holds one photo for the whole suite: googletest calls SetUpTestSuite before the first test and
// TearDownTestSuite after the last. A test that changed the photo would change it for later tests.
class RigcalDetect : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        shot_ = new photo(render(cube(), -5e-4, {320, 330, 280}, {100, 100, 80}, 0, 3));
    }
    static void TearDownTestSuite() {
        delete shot_;
        shot_ = nullptr;
    }
    static cv::Mat mat() {
        // The cv::Mat is a header over the photo's own pixels, not a copy. It is valid only while
        // shot_ exists, and writing to it would change the shared photo.
        return cv::Mat(shot_->image.height, shot_->image.width, CV_8U, shot_->image.pixels.data());
    }
    static photo* shot_;
};

photo* RigcalDetect::shot_ = nullptr;

// The data file on standard output, the account on standard error, the overlay; the same
// corners from a 16-bit PNG and from a colour JPEG; and a calibration from them.
TEST_F(RigcalDetect, WritesTheCornersAsADataFileThatCalibratesTheCamera) {
    const temp_dir dir;
    cv::imwrite(dir.path() + "/photo.png", mat());
    const process_result r =
        detect_program({"--target", kTarget, "--overlay", "overlay.png", "photo.png"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The camera's frame is the image's size: the same corners.
    for (const std::vector<std::string>& camera :
         {std::vector<std::string>{"--camera", kCamera}, {"--frame", "1280x960"}}) {
        std::vector<std::string> args = camera;
        args.insert(args.end(), {"--target", kTarget, "photo.png"});
        const process_result same = detect_program(args, dir.path());
        EXPECT_EQ(same.status, 0) << same.err;
        EXPECT_EQ(same.out, r.out);
    }
    const std::vector<rigcal::point> points = rigcal::parse_points(r.out);
    const comparison c = compare(points, shot_->truth);
    EXPECT_EQ(c.strangers, 0);
    EXPECT_EQ(static_cast<std::size_t>(c.matched), points.size());
    EXPECT_LE(c.max, 0.25);
    std::string account;
    std::map<int, int> per_board;
    for (const rigcal::point& p : points)
        ++per_board[p.z == 0 ? 1 : p.x == 0 ? 2 : 3];
    for (int k = 1; k <= 3; ++k)
        account += "board " + std::to_string(k) + ": 24 of 24 markers, " +
                   std::to_string(per_board[k]) +
                   " of 36 corners, blur [0-9]+\\.[0-9] px, contrast [0-9]+\n";
    account += "corners found: " + std::to_string(points.size()) + " of 108\n";
    EXPECT_TRUE(std::regex_match(r.err, std::regex(account))) << r.err;

    // With --weights each corner's own standard deviation: a few hundredths of a pixel in this
    // sharp photo, the same corners.
    const process_result weighted =
        detect_program({"--target", kTarget, "--weights", "photo.png"}, dir.path());
    ASSERT_EQ(weighted.status, 0) << weighted.err;
    std::istringstream lines(weighted.out);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        const std::vector<double> v = numbers(line);
        ASSERT_EQ(v.size(), 6u) << line;
        ASSERT_LT(count, points.size());
        EXPECT_EQ(v[3], std::round(points[count].column * 1e4) / 1e4) << line;
        EXPECT_GT(v[5], 0) << line;
        EXPECT_LT(v[5], 0.05) << line;
    }
    EXPECT_EQ(count, points.size());
    const cv::Mat overlay = cv::imread(dir.path() + "/overlay.png", cv::IMREAD_UNCHANGED);
    EXPECT_EQ(overlay.type(), CV_8UC3);
    EXPECT_EQ(overlay.cols, 1280);
    EXPECT_EQ(overlay.rows, 960);

    cv::Mat deep, colour;
    mat().convertTo(deep, CV_16U, 257);
    cv::imwrite(dir.path() + "/deep.png", deep);
    cv::cvtColor(mat(), colour, cv::COLOR_GRAY2BGR);
    cv::imwrite(dir.path() + "/colour.jpg", colour, {cv::IMWRITE_JPEG_QUALITY, 95});
    for (const char* name : {"deep.png", "colour.jpg"}) {
        const process_result other = detect_program({"--target", kTarget, name}, dir.path());
        ASSERT_EQ(other.status, 0) << name << ": " << other.err;
        const comparison o = compare(rigcal::parse_points(other.out), shot_->truth);
        EXPECT_EQ(o.strangers, 0) << name;
        EXPECT_GE(o.matched, c.matched - 2) << name;
        EXPECT_LE(o.max, 0.25) << name;
    }

    // The same photo with a target of the first two boards alone: the third board's markers
    // are ids of no board, and none of its corners is written.
    std::string two = read_file(kTarget);
    two = two.substr(0, two.rfind("},")) + "}]}\n";
    dir.write("two.target", two);
    const process_result strays =
        detect_program({"--target", "two.target", "photo.png"}, dir.path());
    ASSERT_EQ(strays.status, 0) << strays.err;
    std::string ids = "ids of no board:";
    for (int id = 48; id < 72; ++id) {
        ids += ' ';
        ids += std::to_string(id);
    }
    EXPECT_NE(strays.err.find("corners found: " + std::to_string(per_board[1] + per_board[2]) +
                              " of 72\n" + ids + "\n"),
              std::string::npos)
        << strays.err;
    EXPECT_EQ(rigcal::parse_points(strays.out).size(),
              static_cast<std::size_t>(per_board[1] + per_board[2]));

    dir.write("points.dat", r.out);
    const process_result calibrated =
        run_rigcal_binary({"--robust", "--camera", kCamera, "points.dat"}, dir.path());
    ASSERT_EQ(calibrated.status, 0) << calibrated.err;
    const std::vector<double> dump = numbers(calibrated.out);
    ASSERT_EQ(dump.size(), 19u);
    EXPECT_NEAR(dump[9], 8, 0.01);         // f [mm]
    EXPECT_NEAR(dump[10], -5e-4, 0.2e-4);  // kappa1
}

// A phone held upright stores its sensor's frame and names orientation 6: the corners come in
// the stored frame, with a note, or in the turned frame where asked.
TEST_F(RigcalDetect, ReadsTheStoredFrameAndNamesTheOrientation) {
    const temp_dir dir;
    cv::imwrite(dir.path() + "/plain.jpg", mat(), {cv::IMWRITE_JPEG_QUALITY, 95});
    dir.write("upright.jpg", with_orientation(read_file(dir.path() + "/plain.jpg"), 6));
    const process_result plain = detect_program({"--target", kTarget, "plain.jpg"}, dir.path());
    ASSERT_EQ(plain.status, 0) << plain.err;
    const process_result stored = detect_program({"--target", kTarget, "upright.jpg"}, dir.path());
    ASSERT_EQ(stored.status, 0) << stored.err;
    EXPECT_EQ(stored.out, plain.out);
    EXPECT_EQ(stored.err,
              "rigcal-detect: note: image \"upright.jpg\" has EXIF orientation 6 (shown turned 90 "
              "degrees clockwise): the corners are in the stored frame of 1280 x 960 pixels, the "
              "sensor's (--apply-orientation turns the image first)\n" +
                  plain.err);

    const process_result turned =
        detect_program({"--target", kTarget, "--apply-orientation", "upright.jpg"}, dir.path());
    ASSERT_EQ(turned.status, 0) << turned.err;
    EXPECT_TRUE(turned.err.starts_with(
        "rigcal-detect: note: image \"upright.jpg\" has EXIF orientation 6 (shown turned 90 "
        "degrees clockwise), applied: the corners are in the turned frame of 960 x 1280 pixels, "
        "which the camera file must describe\n"))
        << turned.err;
    // Turned clockwise, the stored point (x, y) is shown at (960 - y, x).
    std::map<std::array<double, 3>, rigcal::point> before;
    for (const rigcal::point& p : rigcal::parse_points(plain.out))
        before[{p.x, p.y, p.z}] = p;
    const std::vector<rigcal::point> after = rigcal::parse_points(turned.out);
    EXPECT_GE(after.size(), before.size() - 2);
    for (const rigcal::point& p : after) {
        const auto it = before.find({p.x, p.y, p.z});
        ASSERT_NE(it, before.end());
        EXPECT_NEAR(p.column, 960 - it->second.row, 0.05);
        EXPECT_NEAR(p.row, it->second.column, 0.05);
    }
}

// A board of 4 x 3 squares, six corners: the library finds them all and leaves OpenCV's log
// level as the caller had it; rigcal-detect refuses them, one fewer than the seven unknowns of
// the closed form, as every mode of rigcal refuses six points.
TEST(RigcalDetectSmall, SixCornersAreFoundAndRefusedAsTooFew) {
    const std::string board =
        "{\"dictionary\": \"DICT_4X4_100\", \"boards\": [{\"squares\": [4, 3], \"square\": 40, "
        "\"marker\": 28, \"first_id\": 0, \"origin\": [0, 0, 0], \"x_axis\": [1, 0, 0], "
        "\"y_axis\": [0, 1, 0]}]}";
    const rigcal::charuco_target t = rigcal::parse_target(board, "six.target");
    ASSERT_EQ(rigcal::target_corners(t).size(), 6u);
    // The detection leaves the caller's log level of OpenCV as it found it.
    const cv::utils::logging::LogLevel before =
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_DEBUG);
    // Seen from the side that its markers face.
    const photo p = render(t, 0, {100, 40, -420}, {80, 60, 0}, 0, 5);
    ASSERT_EQ(p.truth.size(), 6u);
    ASSERT_EQ(rigcal::detect(p.image, t).points.size(), 6u);
    EXPECT_EQ(cv::utils::logging::getLogLevel(), cv::utils::logging::LOG_LEVEL_DEBUG);
    cv::utils::logging::setLogLevel(before);
    const temp_dir dir;
    dir.write("six.target", board);
    cv::imwrite(dir.path() + "/six.png",
                cv::Mat(p.image.height, p.image.width, CV_8U,
                        const_cast<unsigned char*>(p.image.pixels.data())));
    const process_result r = detect_program({"--target", "six.target", "six.png"}, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "rigcal-detect: image \"six.png\": 6 corners of the target found, fewer than the 7 a "
              "calibration needs\nboard 1: 6 markers and 6 corners found\n");
}

// A photo blurred far beyond focus: the message names each board's markers and corners and
// the blur, with what to do.
TEST_F(RigcalDetect, NamesTheBlurWhereAnImageGivesTooFewCorners) {
    const temp_dir dir;
    cv::Mat blurred;
    cv::GaussianBlur(mat(), blurred, cv::Size(0, 0), 9);
    cv::imwrite(dir.path() + "/blurred.png", blurred);
    const process_result r = detect_program({"--target", kTarget, "blurred.png"}, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    const std::string board =
        ": no marker found, the image is blurred by about [0-9]+\\.[0-9] px: focus, or move "
        "closer\n";
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("rigcal-detect: image \"blurred.png\": 0 corners of the target found, "
                          "fewer than the 7 a calibration needs\nboard 1" +
                          board + "board 2" + board + "board 3" + board)))
        << r.err;
}

// The line of rigcal-detect --out for an image that gave its data file, from that file's
// corners, on the bundled cube (board 1 in z = 0, board 2 in x = 0, board 3 in y = 0).
std::string found_line(const std::string& image, const std::string& points,
                       const std::string& data_file) {
    std::map<int, int> per_board;
    const std::vector<rigcal::point> p = rigcal::parse_points(points);
    for (const rigcal::point& q : p)
        ++per_board[q.z == 0 ? 1 : q.x == 0 ? 2 : 3];
    return image + ": " + std::to_string(p.size()) +
           " of 108 corners (board 1: " + std::to_string(per_board[1]) +
           ", board 2: " + std::to_string(per_board[2]) +
           ", board 3: " + std::to_string(per_board[3]) + ") in " + data_file + "\n";
}

// A text as a regular expression that matches it alone.
std::string literal(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// Several photos with --out: each image's data file (the bytes that the image alone gives on
// standard output) in a folder made for them, a line each on standard error, nothing on
// standard output; the images that give none named with their cause, and the status says
// whether every image, some or none gave a file.
TEST_F(RigcalDetect, WithOutWritesADataFileAnImageAndALineForEach) {
    const temp_dir dir;
    cv::imwrite(dir.path() + "/photo.png", mat());
    const photo other = render(cube(), -5e-4, {360, 300, 250}, {90, 110, 70}, 0.15, 4);
    std::filesystem::create_directories(dir.path() + "/more");
    cv::imwrite(dir.path() + "/more/side.view.jpg",
                cv::Mat(other.image.height, other.image.width, CV_8U,
                        const_cast<unsigned char*>(other.image.pixels.data())),
                {cv::IMWRITE_JPEG_QUALITY, 95});
    cv::Mat blurred;
    cv::GaussianBlur(mat(), blurred, cv::Size(0, 0), 9);
    cv::imwrite(dir.path() + "/blurred.png", blurred);
    std::map<std::string, std::string> alone;  // each good image's data file on its own
    for (const char* image : {"photo.png", "more/side.view.jpg"}) {
        const process_result r = detect_program({"--target", kTarget, image}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        alone[image] = r.out;
    }
    const std::string blur_line =
        "blurred.png: no data file: 0 corners of the target found, fewer than the 7 a "
        "calibration needs; board 1: no marker found, the image is blurred by about [0-9.]+ px: "
        "focus, or move closer; board 2: no marker found, the image is blurred by about [0-9.]+ "
        "px: focus, or move closer; board 3: no marker found, the image is blurred by about "
        "[0-9.]+ px: focus, or move closer\n";
    const std::string missing_line =
        "missing.png: no data file: unable to open image \"missing.png\": No such file or "
        "directory\n";

    // Every image good: status 0, the folder and its parents made.
    const process_result all = detect_program(
        {"--target", kTarget, "--out", "views/a/", "photo.png", "more/side.view.jpg"}, dir.path());
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, "");
    EXPECT_EQ(all.err, found_line("photo.png", alone["photo.png"], "views/a/photo.dat") +
                           found_line("more/side.view.jpg", alone["more/side.view.jpg"],
                                      "views/a/side.view.dat"));
    EXPECT_EQ(names_in(dir.path() + "/views/a"),
              (std::vector<std::string>{"photo.dat", "side.view.dat"}));
    EXPECT_EQ(read_file(dir.path() + "/views/a/photo.dat"), alone["photo.png"]);
    EXPECT_EQ(read_file(dir.path() + "/views/a/side.view.dat"), alone["more/side.view.jpg"]);

    // Some images give none: status 1, an old file of such an image left and named, the good
    // ones' old files replaced.
    dir.write("views/a/photo.dat", "old\n");
    dir.write("views/a/blurred.dat", "old\n");
    const process_result some = detect_program(
        {"--target", kTarget, "--out", "views/a", "photo.png", "blurred.png", "missing.png"},
        dir.path());
    EXPECT_EQ(some.status, 1) << some.err;
    EXPECT_EQ(some.out, "");
    std::string left = blur_line;
    left.replace(left.find(": no data file"), 14,
                 ": no data file, views/a/blurred.dat left as it was");
    EXPECT_TRUE(std::regex_match(
        some.err,
        std::regex(literal(found_line("photo.png", alone["photo.png"], "views/a/photo.dat")) +
                   left + literal(missing_line) +
                   "rigcal-detect: 1 of 3 images gave a data file\n")))
        << some.err;
    EXPECT_EQ(read_file(dir.path() + "/views/a/photo.dat"), alone["photo.png"]);
    EXPECT_EQ(read_file(dir.path() + "/views/a/blurred.dat"), "old\n");

    // No image gives one: status 255, the lines and the conclusion, no folder left behind.
    const process_result none = detect_program(
        {"--target", kTarget, "--out", "new/views", "blurred.png", "missing.png"}, dir.path());
    EXPECT_EQ(none.status, 255);
    EXPECT_EQ(none.out, "");
    EXPECT_TRUE(
        std::regex_match(none.err, std::regex(blur_line + literal(missing_line) +
                                              "rigcal-detect: no image gave a data file\n")))
        << none.err;
    const process_result one =
        detect_program({"--target", kTarget, "--out", "new", "missing.png"}, dir.path());
    EXPECT_EQ(one.status, 255);
    EXPECT_EQ(one.err, missing_line + "rigcal-detect: the image gave no data file\n");
    // A camera's frame checked image by image.
    const process_result framed =
        detect_program({"--target", kTarget, "--frame", "640x480", "--out", "framed", "photo.png",
                        "more/side.view.jpg"},
                       dir.path());
    EXPECT_EQ(framed.status, 255);
    EXPECT_EQ(framed.err,
              "photo.png: no data file: image \"photo.png\" is 1280 x 960 pixels, not the 640 x "
              "480 frame of camera \"frame 640 x 480 (nominal 0.01 mm pixels)\"\n"
              "more/side.view.jpg: no data file: image \"more/side.view.jpg\" is 1280 x 960 "
              "pixels, not the 640 x 480 frame of camera \"frame 640 x 480 (nominal 0.01 mm "
              "pixels)\"\n"
              "rigcal-detect: no image gave a data file\n");

    // With --weights, the sixth column in every file.
    const process_result weighted = detect_program(
        {"--target", kTarget, "--weights", "--out", "weighted", "photo.png"}, dir.path());
    ASSERT_EQ(weighted.status, 0) << weighted.err;
    const process_result weighted_alone =
        detect_program({"--target", kTarget, "--weights", "photo.png"}, dir.path());
    EXPECT_EQ(read_file(dir.path() + "/weighted/photo.dat"), weighted_alone.out);

    // Refused before any detection, with one message and nothing made.
    dir.write("more/photo.png", read_file(dir.path() + "/photo.png"));
    dir.write("flat", "");
    const std::string usage =
        "usage: rigcal-detect [--overlay FILE.png] [--apply-orientation] [--weights] [--camera "
        "FILE | --frame COLSxROWS] --target TARGET IMAGE\n"
        "       rigcal-detect [--apply-orientation] [--weights] [--camera FILE | --frame "
        "COLSxROWS] --target TARGET --out DIR IMAGE...\n";
    std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
        {{"--target", kTarget, "--out", "new", "photo.png", "more/photo.png"},
         "rigcal-detect: images \"photo.png\" and \"more/photo.png\" would both write "
         "\"new/photo.dat\": rename one\n"},
        {{"--target", kTarget, "--out", "new", "photo.png", "photo.png"},
         "rigcal-detect: images \"photo.png\" and \"photo.png\" would both write "
         "\"new/photo.dat\": rename one\n"},
        {{"--target", kTarget, "photo.png", "blurred.png"},
         "rigcal-detect: several images need --out DIR, where a data file for each is "
         "written\n" +
             usage},
        {{"--target", kTarget, "--out", "new", "--overlay", "o.png", "photo.png"},
         "rigcal-detect: --overlay draws one image, without --out\n" + usage},
        {{"--target", kTarget, "--out", "", "photo.png"},
         "rigcal-detect: --out names no folder\n" + usage},
        {{"--target", kTarget, "--out", "flat/new", "photo.png"},
         "rigcal-detect: unable to write \"flat\": not a folder\n"},
        {{"--target", kTarget, "--out", "new/x", "new/x/photo.dat"},
         "rigcal-detect: unable to write \"new/x/photo.dat\": it is an image\n"},
        {{"--target", "missing.target", "--out", "new", "photo.png"},
         "rigcal-detect: unable to open target \"missing.target\"\n"},
    };
    std::vector<std::string> many = {"--target", kTarget, "--out", "new"};
    many.resize(many.size() + 1001, "photo.png");
    refusals.push_back(
        {many, "rigcal-detect: more than 1000 images: detect them in several runs\n"});
    std::filesystem::create_directories(dir.path() + "/new/x");
    dir.write("new/x/photo.dat", "");
    for (const auto& [args, message] : refusals) {
        const process_result r = detect_program(args, dir.path());
        EXPECT_EQ(r.status, 255) << message;
        EXPECT_EQ(r.out, "") << message;
        EXPECT_EQ(r.err, message);
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"blurred.png", "flat", "more", "new",
                                                              "photo.png", "views", "weighted"}));
    EXPECT_EQ(names_in(dir.path() + "/new"), std::vector<std::string>{"x"});
}

// With --out, the folder is made only once every image has been read: a run ended while it
// waits for an image (a FIFO without a writer holds it there) leaves no folder behind.
TEST_F(RigcalDetect, WithOutAnInterruptedRunLeavesNoFolder) {
    const temp_dir dir;
    cv::imwrite(dir.path() + "/photo.png", mat());
    ASSERT_EQ(mkfifo((dir.path() + "/held.png").c_str(), 0600), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        execl(RIGCAL_DETECT_BINARY, "rigcal-detect", "--target", kTarget.c_str(), "--out",
              "new/views", "photo.png", "held.png", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const bool made_early = std::filesystem::exists(dir.path() + "/new");
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_FALSE(made_early);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"held.png", "photo.png"}));
}

// The whole flow of several photos: five photos of the bundled flat board, tilted 25 to 45
// degrees, detected into a folder of data files with --out, and calibrated together by
// rigcal --full from them: the camera's f and kappa1 again.
TEST(RigcalDetectViews, PhotosOfAFlatBoardCalibrateTheCameraTogether) {
    const rigcal::charuco_target board =
        rigcal::read_target(std::string(RIGCAL_EXAMPLES) + "/detect/board.target");
    const std::vector<std::array<double, 3>> from = {
        {-40, -30, -230}, {230, -40, -240}, {220, 190, -235}, {-50, 180, -245}, {90, -60, -250}};
    const temp_dir dir;
    std::vector<std::string> args = {
        "--target", std::string(RIGCAL_EXAMPLES) + "/detect/board.target", "--out", "views"};
    std::vector<std::string> calibration = {"--full", "--camera", kCamera};
    for (std::size_t i = 0; i < from.size(); ++i) {
        const photo p = render(board, 5e-4, from[i], {90, 72, 0}, 0.15 * i - 0.3, 20 + i);
        const std::string name = "photo" + std::to_string(i + 1);
        cv::imwrite(dir.path() + "/" + name + ".png",
                    cv::Mat(p.image.height, p.image.width, CV_8U,
                            const_cast<unsigned char*>(p.image.pixels.data())));
        args.push_back(name + ".png");
        calibration.push_back("views/" + name + ".dat");
    }
    const process_result detected = detect_program(args, dir.path());
    ASSERT_EQ(detected.status, 0) << detected.err;
    for (std::size_t i = 1; i <= from.size(); ++i) {
        const std::string name = "photo" + std::to_string(i);
        EXPECT_NE(detected.err.find(name + ".png: 63 of 63 corners (board 1: 63) in views/" + name +
                                    ".dat\n"),
                  std::string::npos)
            << detected.err;
    }
    const process_result calibrated = run_rigcal_binary(calibration, dir.path());
    ASSERT_EQ(calibrated.status, 0) << calibrated.err;
    EXPECT_NE(calibrated.err.find("5 views calibrated together"), std::string::npos)
        << calibrated.err;
    const std::vector<double> dump = numbers(calibrated.out);
    ASSERT_EQ(dump.size(), 19u);
    EXPECT_NEAR(dump[9], 8, 0.005);        // f [mm]
    EXPECT_NEAR(dump[10], 5e-4, 0.05e-4);  // kappa1
}

TEST_F(RigcalDetect, RefusesBadInputWithOneMessageAndNothingOnStandardOutput) {
    const temp_dir dir;
    cv::imwrite(dir.path() + "/photo.png", mat());
    const std::string png = read_file(dir.path() + "/photo.png");
    dir.write("cut.png", png.substr(0, png.size() / 2));
    // Whole pixels, but no end chunk (IEND, the last 12 bytes).
    dir.write("unended.png", png.substr(0, png.size() - 12));
    cv::imwrite(dir.path() + "/photo.jpg", mat(), {cv::IMWRITE_JPEG_QUALITY, 95});
    const std::string jpeg = read_file(dir.path() + "/photo.jpg");
    dir.write("cut.jpg", jpeg.substr(0, jpeg.size() / 2));
    // 300 bytes of the compressed data in the middle garbled (no byte 0xFF among them, which
    // would begin a marker): the decoder itself goes on without an error.
    std::string garbled = jpeg;
    for (std::size_t i = 0; i < 300; ++i)
        garbled[jpeg.size() / 2 + i] = static_cast<char>((i * 37 + 11) % 255);
    dir.write("garbled.jpg", garbled);
    dir.write("text.png", "x y z\n");
    cv::imwrite(dir.path() + "/blank.png", cv::Mat(480, 640, CV_8U, cv::Scalar(200)));
    dir.write("bad.target", "{\"dictionary\": \"DICT_4X4_100\", \"boards\": []}");
    const std::string usage =
        "usage: rigcal-detect [--overlay FILE.png] [--apply-orientation] [--weights] [--camera "
        "FILE | --frame COLSxROWS] --target TARGET IMAGE\n"
        "       rigcal-detect [--apply-orientation] [--weights] [--camera FILE | --frame "
        "COLSxROWS] --target TARGET --out DIR IMAGE...\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"photo.png"}, "rigcal-detect: no target file (--target TARGET)\n" + usage},
        {{"--target", kTarget}, "rigcal-detect: no image\n" + usage},
        {{"--target", kTarget, "--target", kTarget, "photo.png"},
         "rigcal-detect: --target given twice\n" + usage},
        {{"--camera", kCamera, "--target", kTarget, "blank.png"},
         "rigcal-detect: image \"blank.png\" is 640 x 480 pixels, not the 1280 x 960 frame of "
         "camera \"1280 x 960, 10 um\"\n"},
        {{"--frame", "640x479", "--target", kTarget, "blank.png"},
         "rigcal-detect: image \"blank.png\" is 640 x 480 pixels, not the 640 x 479 frame of "
         "camera \"frame 640 x 479 (nominal 0.01 mm pixels)\"\n"},
        {{"--frame", "640x480", "--camera", kCamera, "--target", kTarget, "blank.png"},
         "rigcal-detect: both a camera file and a frame given\n" + usage},
        {{"--target", kTarget, "missing.png"},
         "rigcal-detect: unable to open image \"missing.png\": No such file or directory\n"},
        {{"--target", kTarget, "text.png"},
         "rigcal-detect: image \"text.png\": not a PNG or JPEG image\n"},
        {{"--target", kTarget, "cut.png"},
         "rigcal-detect: image \"cut.png\": the image cannot be decoded: the file ends early\n"},
        {{"--target", kTarget, "unended.png"},
         "rigcal-detect: image \"unended.png\": the image cannot be decoded: the file ends "
         "early\n"},
        {{"--target", kTarget, "cut.jpg"},
         "rigcal-detect: image \"cut.jpg\": the image cannot be decoded: the file ends early\n"},
        // libjpeg's own words follow, with the count of bytes it skipped.
        {{"--target", kTarget, "garbled.jpg"},
         "rigcal-detect: image \"garbled.jpg\": the image cannot be decoded: Corrupt JPEG data: "
         "..."},
        {{"--target", kTarget, "blank.png"},
         "rigcal-detect: image \"blank.png\": 0 corners of the target found, fewer than the 7 a "
         "calibration needs\n"
         "board 1: no marker found: is it in the frame, and is the target file the printed one?\n"
         "board 2: no marker found: is it in the frame, and is the target file the printed one?\n"
         "board 3: no marker found: is it in the frame, and is the target file the printed "
         "one?\n"},
        {{"--target", "bad.target", "photo.png"},
         "rigcal-detect: target \"bad.target\", line 1: \"boards\" is not an array of one board "
         "or more\n"},
        {{"--target", "missing.target", "photo.png"},
         "rigcal-detect: unable to open target \"missing.target\"\n"},
        {{"--target", kTarget, "--overlay", "photo.png", "photo.png"},
         "rigcal-detect: unable to write \"photo.png\": it is the image\n"},
    };
    for (const auto& [args, message] : cases) {
        const process_result r = detect_program(args, dir.path());
        EXPECT_EQ(r.status, 255) << message;
        EXPECT_EQ(r.out, "") << message;
        // A message ending in "..." is that message's beginning, on one line.
        if (message.ends_with("...")) {
            EXPECT_TRUE(r.err.starts_with(message.substr(0, message.size() - 3))) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        } else {
            EXPECT_EQ(r.err, message);
        }
    }
    EXPECT_EQ(
        names_in(dir.path()),
        (std::vector<std::string>{"bad.target", "blank.png", "cut.jpg", "cut.png", "garbled.jpg",
                                  "photo.jpg", "photo.png", "text.png", "unended.png"}));
}

// --- the measuring script ------------------------------------------------------------------

// scripts/measure-detection at its quick size: its own renderer and truth agree with a plain
// detector on its clean images (no false corner, a few hundredths of a pixel): a renderer or
// truth half a pixel off, or a wrong map of ids, would give 0.7 px or false corners.
TEST(MeasureDetection, ItsRendererPutsTheCornersWhereTheCameraModelProjectsThem) {
    const std::string build =
        std::string(RIGCAL_DETECT_BINARY).substr(0, std::string(RIGCAL_DETECT_BINARY).rfind('/'));
    const process_result r =
        run_process("/usr/bin/python3", "python3",
                    {std::string(RIGCAL_EXAMPLES) + "/../scripts/measure-detection", "--quick",
                     "--jobs", "2", "--build", build});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t at = r.out.find("\n| clean | ");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::vector<std::string> cells;
    std::string line = r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
    for (std::size_t from = 1, to; (to = line.find('|', from)) != std::string::npos; from = to + 1)
        cells.push_back(line.substr(from, to - from));
    ASSERT_EQ(cells.size(), 12u) << line;
    EXPECT_GE(std::stod(cells[2]), 80) << line;    // found, plain [%]
    EXPECT_EQ(std::stoi(cells[5]), 0) << line;     // false, plain
    EXPECT_LT(std::stod(cells[7]), 0.06) << line;  // RMS, plain [px]
    for (const char* condition : {"defocus 1.5", "JPEG 75", "hand"})
        EXPECT_NE(r.out.find(std::string("\n| ") + condition + " | "), std::string::npos)
            << condition;
}

// --- rigcal-undistort
// -----------------------------------------------------------------------------

namespace undistortion {

// A wall of vertical stripes 100 mm wide, 1000 mm in front of a camera of 640 x 480 nominal
// pixels with a strong barrel lens (kappa1 = 0.02 / mm^2: the corners' pixels 30 % nearer the
// centre than the pinhole's), seen square on: the pinhole puts the stripes' edges on the
// columns 40 k - 80, straight and upright.
constexpr double kStraight = 0.05;  // [pixels] the RMS of an edge's columns about its line
constexpr double kPlaced = 0.1;     // [pixels] an edge's line against the pinhole's column

rigcal::camera wall_camera() {
    rigcal::camera c = rigcal::detail::look_at(rigcal::frame_camera(640, 480), 4, 0.02,
                                               {0, -1000, 0}, {0, 0, 0}, 0);
    c.frame_rows = 480;
    return c;
}

cv::Mat wall_photo(const rigcal::camera& c) {
    rigcal::detail::textured_plane wall;
    wall.origin = {-1000, 0, 800};
    wall.u_axis = {1, 0, 0};
    wall.v_axis = {0, 0, -1};
    wall.width = 2000;
    wall.height = 1600;
    wall.columns = 2000;
    wall.rows = 1;
    wall.texels.resize(2000);
    for (int i = 0; i < 2000; ++i)
        wall.texels[static_cast<std::size_t>(i)] = (i / 100) % 2 == 0 ? 0 : 255;
    rigcal::detail::render_settings s;
    s.width = 640;
    s.height = 480;
    s.blur = 0.5;
    s.noise = 0;
    const std::vector<std::uint8_t> pixels = rigcal::detail::render_image(c, {&wall, 1}, s);
    return cv::Mat(480, 640, CV_8U, const_cast<std::uint8_t*>(pixels.data())).clone();
}

// Every edge of the pinhole's columns 40 k - 80 in rows 20 to 459: the column at which it
// crosses each row (the share of the grey step over a window of 13 pixels about it), and the
// RMS of those columns about the edge's fitted line and that line's column at the middle row
// against the pinhole's, the worst of every edge.
struct edge_account {
    double worst_rms = 0, worst_offset = 0;
};

edge_account edges_of(const cv::Mat& image) {
    edge_account a;
    for (int k = 3; k <= 17; ++k) {
        const double expected = 40.0 * k - 80;
        const int from = static_cast<int>(expected) - 6, to = static_cast<int>(expected) + 7;
        std::vector<double> rows, columns;
        for (int j = 20; j < 460; ++j) {
            const double left = image.at<std::uint8_t>(j, from);
            const double right = image.at<std::uint8_t>(j, to - 1);
            double share = 0;
            for (int i = from; i < to; ++i)
                share += (image.at<std::uint8_t>(j, i) - left) / (right - left);
            // The step lies share pixels before the window's end.
            rows.push_back(j + 0.5);
            columns.push_back(to - share);
        }
        // column = m (row - 240) + b, least squares.
        double sr = 0, sc = 0, srr = 0, src = 0;
        const double n = static_cast<double>(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const double r = rows[i] - 240;
            sr += r, sc += columns[i], srr += r * r, src += r * columns[i];
        }
        const double m = (n * src - sr * sc) / (n * srr - sr * sr), b = (sc - m * sr) / n;
        double sq = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const double d = columns[i] - (m * (rows[i] - 240) + b);
            sq += d * d;
        }
        a.worst_rms = std::max(a.worst_rms, std::sqrt(sq / n));
        a.worst_offset = std::max(a.worst_offset, std::fabs(b - expected));
    }
    return a;
}

// The camera's parameter dump, as rigcal prints it (its frame's rows then 2 Cy).
std::string dump_of(const rigcal::camera& c) {
    std::FILE* f = std::tmpfile();
    rigcal::write_dump(f, c);
    std::string text(static_cast<std::size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    const std::size_t got = std::fread(text.data(), 1, text.size(), f);
    std::fclose(f);
    text.resize(got);
    return text;
}

process_result undistort_program(const std::vector<std::string>& args, const std::string& cwd) {
    return run_process(RIGCAL_UNDISTORT_BINARY, "rigcal-undistort", args, cwd);
}

}  // namespace undistortion

TEST(RigcalUndistort, StraightensTheLinesThatTheLensBendsAndMatchesOpenCVsRemapOfItsMaps) {
    using namespace undistortion;
    const temp_dir dir;
    const rigcal::camera c = wall_camera();
    cv::imwrite(dir.path() + "/wall.png", wall_photo(c));
    dir.write("wall.dump", dump_of(c));
    // The lens bends the edges by pixels.
    const edge_account bent = edges_of(cv::imread(dir.path() + "/wall.png", cv::IMREAD_GRAYSCALE));
    EXPECT_GT(bent.worst_rms, 1);
    for (const char* how : {"bilinear", "bicubic"}) {
        SCOPED_TRACE(how);
        const process_result r = undistort_program(
            {"--sampling", how, "--maps", "maps.yml", "wall.dump", "wall.png", "straight.png"},
            dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "view: 640 x 480 pixels, image centre 320 240 [pixels]\n");
        const cv::Mat straight = cv::imread(dir.path() + "/straight.png", cv::IMREAD_UNCHANGED);
        ASSERT_EQ(straight.type(), CV_8UC1);
        const edge_account e = edges_of(straight);
        EXPECT_LT(e.worst_rms, kStraight);
        EXPECT_LT(e.worst_offset, kPlaced);
        if (std::string(how) != "bilinear") continue;
        // OpenCV's remap rounds a position to 1/32 pixel, up to 3 grey levels across the
        // sharpest of these edges: its image agrees to one grey level where the image
        // changes by less than some 60 levels a pixel, here blurred by 2 pixels.
        cv::Mat soft;
        cv::GaussianBlur(cv::imread(dir.path() + "/wall.png", cv::IMREAD_GRAYSCALE), soft,
                         cv::Size(0, 0), 2);
        cv::imwrite(dir.path() + "/soft.png", soft);
        ASSERT_EQ(undistort_program({"--maps", "maps.yml", "wall.dump", "soft.png", "ours.png"},
                                    dir.path())
                      .status,
                  0);
        cv::FileStorage fs(dir.path() + "/maps.yml", cv::FileStorage::READ);
        const cv::Mat map_x = fs["map_x"].mat(), map_y = fs["map_y"].mat();
        ASSERT_EQ(map_x.type(), CV_32F);
        ASSERT_EQ(map_x.size(), straight.size());
        cv::Mat remapped, difference;
        cv::remap(soft, remapped, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
        cv::absdiff(remapped, cv::imread(dir.path() + "/ours.png", cv::IMREAD_UNCHANGED),
                    difference);
        double largest = 0;
        cv::minMaxLoc(difference, nullptr, &largest);
        EXPECT_LE(largest, 1);
    }
}

TEST(RigcalUndistort, KeepsTheWholeFieldAndRefusesBadInput) {
    using namespace undistortion;
    const temp_dir dir;
    const rigcal::camera c = wall_camera();
    cv::imwrite(dir.path() + "/wall.png", wall_photo(c));
    dir.write("wall.dump", dump_of(c));
    // The barrel lens sees beyond the pinhole's frame: the whole field is larger, its centre
    // moved with its origin, and the middle of its edges (no line of sight of the frame) black.
    const rigcal::undistortion_map m = rigcal::undistortion_maps(c, rigcal::undistorted_field::all);
    EXPECT_GT(m.width, 640);
    EXPECT_GT(m.height, 480);
    EXPECT_NEAR(m.Cx - 320, (m.width - 640) / 2.0, 1);
    const process_result all =
        undistort_program({"--keep", "all", "wall.dump", "wall.png", "all.png"}, dir.path());
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, "view: " + std::to_string(m.width) + " x " + std::to_string(m.height) +
                           " pixels, image centre " + rigcal::number_text(m.Cx) + " " +
                           rigcal::number_text(m.Cy) + " [pixels]\n");
    const cv::Mat whole = cv::imread(dir.path() + "/all.png", cv::IMREAD_UNCHANGED);
    EXPECT_EQ(whole.cols, m.width);
    EXPECT_EQ(whole.at<std::uint8_t>(0, m.width / 2), 0);
    EXPECT_EQ(whole.at<std::uint8_t>(m.height / 2, 0), 0);
    // Every pixel of the frame's edge, undistorted, lies within the view.
    for (int i = 0; i <= 640; i += 32)
        for (const int j : {0, 480}) {
            const rigcal::pixel p = rigcal::undistort(c, i, j);
            EXPECT_GE(p.column - 320 + m.Cx, 0);
            EXPECT_LE(p.column - 320 + m.Cx, m.width);
            EXPECT_GE(p.row - 240 + m.Cy, 0);
            EXPECT_LE(p.row - 240 + m.Cy, m.height);
        }

    cv::imwrite(dir.path() + "/small.png", cv::Mat(240, 320, CV_8U, cv::Scalar(9)));
    const std::string usage =
        "usage: rigcal-undistort [--keep valid|all] [--sampling "
        "bilinear|bicubic] [--maps FILE] CALIBRATION IMAGE OUT.png\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"wall.dump", "wall.png"}, "rigcal-undistort: no output file\n" + usage},
        {{"--keep", "some", "wall.dump", "wall.png", "out.png"},
         "rigcal-undistort: --keep takes valid or all, not \"some\"\n" + usage},
        {{"--sampling", "nearest", "wall.dump", "wall.png", "out.png"},
         "rigcal-undistort: --sampling takes bilinear or bicubic, not \"nearest\"\n" + usage},
        {{"wall.dump", "small.png", "out.png"},
         "rigcal-undistort: image \"small.png\" is 320 x 240 pixels, not the 640 x 480 frame of "
         "the calibration\n"},
        {{"wall.dump", "wall.png", "wall.png"},
         "rigcal-undistort: unable to write \"wall.png\": it is the image\n"},
        {{"missing.dump", "wall.png", "out.png"},
         "rigcal-undistort: unable to open calibration \"missing.dump\"\n"},
    };
    for (const auto& [args, message] : cases) {
        const process_result r = undistort_program(args, dir.path());
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, message);
    }
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"all.png", "small.png", "wall.dump", "wall.png"}));
}

}  // namespace
