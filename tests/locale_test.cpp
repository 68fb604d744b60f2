// SPDX-License-Identifier: MIT
// The library under a locale whose decimal separator is a comma: every text it writes and
// reads is the same as under the C locale, byte for byte, and a number out of range is refused
// in both. Programs that call setlocale(LC_ALL, "") (the Python module's users among them) get
// the same files as rigcal itself.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "rigcal/rigcal.h"
#include "support/calibrate.h"

namespace {

const char* const kCommaLocale = "de_DE.UTF-8";

struct outputs {
    std::string report, dump, dump_again, csv, svg, points, points_again;
    std::string refusals;
};

template <class F>
std::string written(F&& write) {
    const memory_stream out;
    write(out.get());
    return out.str();
}

std::string refusal(void (*f)()) {
    try {
        f();
    } catch (const rigcal::error& e) {
        return e.what();
    }
    return "(accepted)";
}

// Everything the library writes for one calibration, and what it reads back from it.
outputs everything() {
    const rigcal::camera truth = rigcal::make_camera(rigcal::preset("2"), 6.2, -0.0025, 1.01, -30,
                                                     20, 700, 0.15, -0.25, 0.08);
    rigcal::target object;
    object.shape = rigcal::target_shape::box;
    object.points = 120;
    const std::vector<rigcal::point> points = rigcal::synthesize(truth, object, 0.5, 3);
    const rigcal::calibration c =
        rigcal::calibrate(points, rigcal::preset("2"), rigcal::mode::full_with_image_centre);
    outputs o;
    o.report = written([&](std::FILE* f) { rigcal::write_report(f, c, "points.dat"); });
    o.dump = written([&](std::FILE* f) { rigcal::write_dump(f, c.result); });
    o.dump_again =
        written([&](std::FILE* f) { rigcal::write_dump(f, rigcal::parse_dump(o.dump, "dump")); });
    o.csv = written([&](std::FILE* f) { rigcal::write_residuals(f, c, points); });
    o.svg = written([&](std::FILE* f) { rigcal::write_plot(f, c, points, "points.dat"); });
    o.points = rigcal::format_points(points, 6);
    o.points_again = rigcal::format_points(rigcal::parse_points(o.points), 6);
    o.refusals = refusal([] { rigcal::parse_points("1.5e400 2.5 3 4 5\n"); }) +
                 refusal([] { rigcal::parse_points("1,5 2 3 4 5\n"); }) + refusal([] {
                     rigcal::parse_camera_file(
                         "name = n\nsensor_cols = 640\nframe_cols = 640\nsensor_dx = 1.5e400\n"
                         "sensor_dy = 0.01\nCx = 320\nCy = 240\n",
                         "c.camera");
                 });
    return o;
}

TEST(Locale, EveryTextIsTheSameUnderACommaDecimalLocale) {
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    const outputs c = everything();
    if (std::setlocale(LC_ALL, kCommaLocale) == nullptr)
        GTEST_SKIP() << kCommaLocale << " is not installed (scripts/test generates it)";
    const outputs comma = everything();
    std::setlocale(LC_ALL, "C");
    // The comma locale is in force: the C library's own printf writes a comma.
    EXPECT_EQ(c.report, comma.report);
    EXPECT_EQ(c.dump, comma.dump);
    EXPECT_EQ(c.dump, c.dump_again);
    EXPECT_EQ(comma.dump, comma.dump_again);
    EXPECT_EQ(c.csv, comma.csv);
    EXPECT_EQ(c.svg, comma.svg);
    EXPECT_EQ(c.points, comma.points);
    EXPECT_EQ(c.points, c.points_again);
    EXPECT_EQ(comma.points, comma.points_again);
    EXPECT_EQ(c.refusals, comma.refusals);
    EXPECT_EQ(c.refusals,
              "load_cd_data: point 1: value 1 of 5 is not finite\n"
              "load_cd_data: line 1: point 1: value 2 of 5 is not a number: \",5 2 3 4 5\"\n"
              "camera file \"c.camera\", line 4: \"sensor_dx\" = \"1.5e400\" is not a finite "
              "number\n");
    EXPECT_NE(c.dump.find(" 1.1520000000e+03\n"), std::string::npos);
}

TEST(Locale, TheCommaLocaleReallyWritesCommas) {
    if (std::setlocale(LC_ALL, kCommaLocale) == nullptr)
        GTEST_SKIP() << kCommaLocale << " is not installed (scripts/test generates it)";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    std::setlocale(LC_ALL, "C");
    EXPECT_STREQ(text, "1,5");
}

}  // namespace
