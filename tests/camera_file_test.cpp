// SPDX-License-Identifier: MIT
// The camera file reader: what a valid file means. Its faults, each with its message, are in
// the bad-input table of the end-to-end tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/camera_file.h"
#include "formats/data_file.h"
#include "formats/text.h"
#include "model/presets.h"

using namespace rigcal;
using namespace rigcal::detail;

namespace {

const std::string kCameras = std::string(RIGCAL_EXAMPLES) + "/cameras";

// The geometry of two camera models, sensor_cols to Cy, bit for bit.
testing::AssertionResult SameBits(const camera_model& a, const camera_model& b) {
    const double x[8] = {a.sensor_cols, a.frame_cols, a.sensor_dx, a.sensor_dy,
                         a.pixel_dx,    a.pixel_dy,   a.Cx,        a.Cy};
    const double y[8] = {b.sensor_cols, b.frame_cols, b.sensor_dx, b.sensor_dy,
                         b.pixel_dx,    b.pixel_dy,   b.Cx,        b.Cy};
    for (int k = 0; k < 8; ++k)
        if (std::memcmp(&x[k], &y[k], sizeof(double)) != 0)
            return testing::AssertionFailure()
                   << "value " << k + 1 << " of 8: " << x[k] << " against " << y[k];
    return testing::AssertionSuccess();
}

camera_model parsed(const std::string& text) {
    return parse_camera_file(text, "test.camera");
}

TEST(CameraFile, EachPresetWrittenAsAFileGivesThePresetBitForBit) {
    const struct {
        const char* file;
        const char* type;
    } presets[] = {{"quickcam.camera", "1"}, {"dv.camera", "2"}, {"photometrics.camera", "x"}};
    for (const auto& p : presets) {
        SCOPED_TRACE(p.file);
        const camera_model expected = preset_camera(p.type);
        const camera_model got = read_camera_file((kCameras + "/" + p.file).c_str());
        EXPECT_EQ(got.name, expected.name);
        EXPECT_TRUE(SameBits(got, expected));
        EXPECT_EQ(got.frame_rows, 0.0);
    }
}

TEST(CameraFile, LayoutCommentsAndOrderDoNotMatter) {
    const std::string plain =
        "name=768 x 576, 8.08 um\nsensor_cols=768\nframe_cols=768\nsensor_dx=0.00808\n"
        "sensor_dy=0.00808\nCx=384\nCy=288\nframe_rows=576\n";
    const std::string layouts[] = {
        // white space around keys and values, comments, blank lines, no last line break
        "# a camera\n\n  name =  768 x 576, 8.08 um   # its name\n\tsensor_cols\t=\t768\n"
        "frame_cols = 768#\nsensor_dx = 0.00808 # mm\n   \nsensor_dy = 0.00808\nCx = 384\n"
        "Cy = 288\n# the end\nframe_rows = 576",
        // Windows line ends
        "name = 768 x 576, 8.08 um\r\nsensor_cols = 768\r\nframe_cols = 768\r\n"
        "sensor_dx = 0.00808\r\nsensor_dy = 0.00808\r\nCx = 384\r\nCy = 288\r\n"
        "frame_rows = 576\r\n",
        // any order, other spellings of the same numbers
        "frame_rows = 5.76e2\nCy = 288.0\nCx = +384\nsensor_dy = 8.08e-3\nsensor_dx = .00808\n"
        "frame_cols = 0x300\nsensor_cols = 768.\nname = 768 x 576, 8.08 um\n",
    };
    const camera_model expected = parsed(plain);
    EXPECT_EQ(expected.name, "768 x 576, 8.08 um");
    EXPECT_EQ(expected.frame_rows, 576.0);
    for (const std::string& text : layouts) {
        SCOPED_TRACE(text);
        const camera_model got = parsed(text);
        EXPECT_EQ(got.name, expected.name);
        EXPECT_TRUE(SameBits(got, expected));
        EXPECT_EQ(got.frame_rows, expected.frame_rows);
    }
}

// The lines of a valid file other than the name.
const std::string kGeometry =
    "sensor_cols = 640\nframe_cols = 640\nsensor_dx = 0.01\nsensor_dy = 0.01\nCx = 320\n"
    "Cy = 240\n";

TEST(CameraFile, TheNameIsTheTextBetweenTheFirstEqualsSignAndAComment) {
    const struct {
        std::string line;
        std::string name;
    } cases[] = {
        {"name = a = b # c", "a = b"},
        {"name=\t two  words \t", "two  words"},
        {"name = x#y", "x"},
        {"name = " + std::string(255, 'n'), std::string(255, 'n')},  // the longest name
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsed(c.line + "\n" + kGeometry).name, c.name) << c.line;
}

TEST(CameraFile, PixelSizesAreDerivedAsThePresetsDeriveThem) {
    // pixel_dx = sensor_dx * sensor_cols * (1 / frame_cols), the reciprocal rounded first;
    // pixel_dy is sensor_dy unless given.
    const struct {
        const char* lines;
        double sensor_cols, frame_cols, sensor_dx, sensor_dy, pixel_dy;
    } cases[] = {
        {"sensor_cols = 576\nframe_cols = 576\nsensor_dx = 0.023\nsensor_dy = 0.025\n", 576, 576,
         0.023, 0.025, 0.025},
        {"sensor_cols = 1152\nframe_cols = 720\nsensor_dx = 0.0044097222\nsensor_dy = 0.005\n"
         "pixel_dy = 0.0075\n",
         1152, 720, 0.0044097222, 0.005, 0.0075},
        {"sensor_cols = 1000\nframe_cols = 3\nsensor_dx = 0.1\nsensor_dy = 0.1\n", 1000, 3, 0.1,
         0.1, 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        const camera_model g = parsed(std::string("name = n\nCx = 1\nCy = 1\n") + c.lines);
        const camera_model expected{"n",
                                    c.sensor_cols,
                                    c.frame_cols,
                                    c.sensor_dx,
                                    c.sensor_dy,
                                    c.sensor_dx * c.sensor_cols * (1 / c.frame_cols),
                                    c.pixel_dy,
                                    1,
                                    1,
                                    0};
        EXPECT_TRUE(SameBits(g, expected));
    }
    // The order matters: done the other way round, the Photometrics width is 0.023 itself.
    EXPECT_NE(0.023 * 576 * (1 / 576.0), 0.023 * 576 / 576);
}

TEST(CameraFile, TheCentreMayLieOnTheFramesEdges) {
    const struct {
        const char* lines;
        double Cx, Cy;
    } cases[] = {
        {"Cx = 0\nCy = 0\nframe_rows = 480\n", 0, 0},
        {"Cx = 640\nCy = 480\nframe_rows = 480\n", 640, 480},
        {"Cx = -0\nCy = 1e9\n", 0, 1e9},  // without frame_rows the rows are not bounded
    };
    for (const auto& c : cases) {
        const camera_model d =
            parsed(std::string("name = n\nsensor_cols = 640\nframe_cols = 640\nsensor_dx = 0.01\n"
                               "sensor_dy = 0.01\n") +
                   c.lines);
        EXPECT_EQ(d.Cx, c.Cx) << c.lines;
        EXPECT_EQ(d.Cy, c.Cy) << c.lines;
    }
}

TEST(CameraFile, EveryNumberIsReadAsTheDataFileReadsIt) {
    // Random decimals and hexadecimals, each read as a pixel height by the camera file reader
    // and as a coordinate by the data file reader: the same double, bit for bit.
    std::uint64_t state = 2024;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 33;
    };
    for (int k = 0; k < 3000; ++k) {
        std::string digits;
        const int count = 1 + static_cast<int>(next() % 22);
        for (int d = 0; d < count; ++d)
            digits += static_cast<char>('0' + next() % 10);
        const std::size_t point = next() % (digits.size() + 1);
        std::string number = digits.substr(0, point) + "." + digits.substr(point);
        if (next() % 3 == 0) {
            number += 'e';
            number += std::to_string(static_cast<int>(next() % 40) - 20);
        }
        if (next() % 10 == 0) {  // hexadecimal
            number = "0x1.";
            number += std::to_string(next());
            number += "p-9";
        }
        if (std::strtod(number.c_str(), nullptr) == 0) continue;  // not a positive size
        SCOPED_TRACE(number);

        const double from_camera_file =
            parsed("name = n\n" + kGeometry + "pixel_dy = " + number + "\n").pixel_dy;
        const std::string point_text = number + " 0 0 0 0\n";
        std::FILE* file = fmemopen(const_cast<char*>(point_text.data()), point_text.size(), "r");
        const std::vector<rigcal::point> data = load_cd_data(file, max_points);
        std::fclose(file);
        ASSERT_EQ(data.size(), 1u);
        ASSERT_EQ(std::memcmp(&from_camera_file, &data[0].x, sizeof(double)), 0);
    }
}

}  // namespace
