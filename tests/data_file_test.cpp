// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/data_file.h"
#include "noncoplanar/context.h"

using namespace rigcal;
using namespace rigcal::detail;

namespace {

// Runs load_cd_data over texts held in memory and checks the points or the error message that
// result. A test builds its text and hands it to load, which reads it, stores the points through
// set_points in a context and returns a copy of that context's columns, or the message of the
// error thrown. The tests cover separators, number forms, exact rounding, refused input, the limit
// of 500 points, and numbers or white space longer than one read.
struct loaded {
    // Allocated with the struct, so a test may dereference it even after a refused text, when load
    // skips the assignment to it.
    std::unique_ptr<calibration_data> data = std::make_unique<calibration_data>();
    std::string error;
};

loaded load(const std::string& text) {
    loaded result;
    // fmemopen refuses an empty buffer; /dev/null is the empty file.
    std::FILE* file = text.empty() ? std::fopen("/dev/null", "r")
                                   : fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    // Catching the error here lets the file be closed on this path too, and turns a refusal into a
    // value that the tests can compare.
    try {
        // The points as the calibration's context holds them, in columns.
        calib_context ctx;
        set_points(ctx, load_cd_data(file, max_points));
        *result.data = ctx.calib_data;
    } catch (const error& e) {
        result.error = e.what();
    }
    std::fclose(file);
    return result;
}

TEST(LoadCdData, LayoutOfTheNumbersDoesNotMatter) {
    const std::string per_point = "1 2 3 4 5\n-6 7.5 8 9 10\n";
    const std::string layouts[] = {
        "1 2 3 4 5 -6 7.5 8 9 10", "1\n2\n3\n4\n5\n-6\n7.5\n8\n9\n10\n",
        "\t 1 2\r\n3 4\n\n 5 -6 7.5 8\t9 10   \n\n",
        "1 2 3 4 5-6 7.5 8 9 10",  // as with scanf, a sign ends the number before it
    };
    // The reference is itself checked against literal values below, since the other layouts are
    // only compared with it.
    const loaded expected = load(per_point);
    ASSERT_EQ(expected.data->point_count, 2);
    EXPECT_EQ(expected.data->world_x[1], -6.0);
    EXPECT_EQ(expected.data->world_y[1], 7.5);
    EXPECT_EQ(expected.data->frame_y[1], 10.0);
    for (const std::string& text : layouts) {
        const loaded got = load(text);
        EXPECT_EQ(got.error, "") << text;
        ASSERT_EQ(got.data->point_count, expected.data->point_count) << text;
        // Pointers to members let one loop compare the five columns, bit for bit over the two
        // points read.
        for (const auto column :
             {&calibration_data::world_x, &calibration_data::world_y, &calibration_data::world_z,
              &calibration_data::frame_x, &calibration_data::frame_y})
            EXPECT_EQ(std::memcmp((*got.data.*column).data(), (*expected.data.*column).data(),
                                  2 * sizeof(double)),
                      0)
                << text;
    }
}

TEST(LoadCdData, NumbersAsScanfReadsThem) {
    // Five numbers make a point, in the order world x, y, z, then frame x, y. 0x1.8p1 is
    // hexadecimal: 1.5 times 2 is 3. 1E-320 is below the smallest normal double, so a reader that
    // flushed such values to zero would fail.
    const loaded got = load("-12.5 +3 .25 1.5e2 0x1.8p1\n1E-320 -0 5. 1e+2 -.5e-1\n");
    ASSERT_EQ(got.error, "");
    ASSERT_EQ(got.data->point_count, 2);
    const calibration_data& d = *got.data;
    EXPECT_EQ(d.world_x[0], -12.5);
    EXPECT_EQ(d.world_y[0], 3.0);
    EXPECT_EQ(d.world_z[0], 0.25);
    EXPECT_EQ(d.frame_x[0], 150.0);
    EXPECT_EQ(d.frame_y[0], 3.0);
    EXPECT_EQ(d.world_x[1], 1e-320);
    // -0.0 == 0.0 holds, so an equality check would miss a lost sign.
    EXPECT_TRUE(std::signbit(d.world_y[1]));
    EXPECT_EQ(d.world_z[1], 5.0);
    EXPECT_EQ(d.frame_x[1], 100.0);
    EXPECT_EQ(d.frame_y[1], -0.05);
}

TEST(LoadCdData, EveryNumberIsTheCorrectlyRoundedDouble) {
    // Random decimals of every length and exponent, compared bit for bit with strtod.
    std::uint64_t state = 12345;
    // A linear congruential generator, wrapping modulo 2^64. The shift keeps the upper 31 bits, as
    // the low bits of such a generator repeat after short periods. The fixed seed gives the same
    // texts on every run.
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 33;
    };
    for (int round = 0; round < 40; ++round) {
        std::string text;
        std::vector<double> expected;
        // 2500 numbers are 500 points of five, exactly the most that a file may hold.
        for (int k = 0; k < 2500; ++k) {
            std::string digits;
            const int count = 1 + static_cast<int>(next() % 19);
            for (int d = 0; d < count; ++d)
                digits += static_cast<char>('0' + next() % 10);
            std::string number = next() % 2 ? "-" : "";
            if (next() % 3) {
                // The point may fall before the first digit or after the last: "123" can become
                // ".123" or "123.".
                const std::size_t point = next() % (digits.size() + 1);
                number += digits.substr(0, point) + "." + digits.substr(point);
            } else {
                number += digits;
            }
            if (next() % 4 == 0) {
                number += 'e';
                // Exponents run from -30 to 29.
                number += std::to_string(static_cast<int>(next() % 60) - 30);
            }
            expected.push_back(std::strtod(number.c_str(), nullptr));
            text += number + (k % 5 == 4 ? "\n" : " ");
        }
        const loaded got = load(text);
        ASSERT_EQ(got.error, "");
        ASSERT_EQ(got.data->point_count, 500);
        for (int k = 0; k < 2500; ++k) {
            // Number k of the text is in column k % 5 of point k / 5: k = 7 is world_z of point 1.
            const double* arrays[5] = {got.data->world_x.data(), got.data->world_y.data(),
                                       got.data->world_z.data(), got.data->frame_x.data(),
                                       got.data->frame_y.data()};
            const double value = arrays[k % 5][k / 5];
            ASSERT_EQ(std::memcmp(&value, &expected[k], sizeof value), 0) << k << " " << text;
        }
    }
}

TEST(LoadCdData, EmptyInputGivesNoPoints) {
    // The empty text takes load's /dev/null branch, the white space goes through fmemopen.
    for (const char* text : {"", " \n\t\r\n  "}) {
        const loaded got = load(text);
        EXPECT_EQ(got.error, "");
        EXPECT_EQ(got.data->point_count, 0);
    }
}

TEST(LoadCdData, BadInputNamesThePointAndValue) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"1 2 3 4 5\n1 2 x 4 5\n",
         "load_cd_data: line 2: point 2: value 3 of 5 is not a number: \"x 4 5\"\n"},
        {"# x y z column row\n1 2 3 4 5\n",
         "load_cd_data: line 1: point 1: value 1 of 5 is not a number: \"# x y z column row\"\n"},
        {"1 2 3 4 5\n\n\r\n  6 7 8 x\t\"y\\\" 9\r\n",
         "load_cd_data: line 4: point 2: value 4 of 5 is not a number: \"x\\x09\\x22y\\x5c\\x22 "
         "9\"\n"},
        {"1,5 2 3 4 5\n",
         "load_cd_data: line 1: point 1: value 2 of 5 is not a number: \",5 2 3 4 5\"\n"},
        {"\xEF\xBB\xBF"
         "1 2 3 4 5\n",
         "load_cd_data: line 1: point 1: value 1 of 5 is not a number: \"\\xef\\xbb\\xbf1 2 3 4 "
         "5\"\n"},
        {"1 2 3 4 5\n6 7\n", "load_cd_data: point 2: the file ends after 2 of its 5 values\n"},
        {"1 2 3 4", "load_cd_data: point 1: the file ends after 4 of its 5 values\n"},
        {"1 2 nan 4 5", "load_cd_data: point 1: value 3 of 5 is not finite\n"},
        {"1 2 3 -inf 5", "load_cd_data: point 1: value 4 of 5 is not finite\n"},
        {"1 2 3 4 1e400", "load_cd_data: point 1: value 5 of 5 is not finite\n"},
        {"1 2 3 4 --5", "load_cd_data: line 1: point 1: value 5 of 5 is not a number: \"--5\"\n"},
        {"1 2 3 4 +", "load_cd_data: line 1: point 1: value 5 of 5 is not a number: \"+\"\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(load(c.text).error, c.message) << c.text;
}

// Point i has world x = i, so a test can tell which point landed at an index.
std::string points(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::to_string(i) + " 1 2 3 4\n";
    return text;
}

TEST(LoadCdData, FiveHundredPointsFitAndAnythingMoreIsTooMany) {
    const loaded full = load(points(500));
    EXPECT_EQ(full.error, "");
    EXPECT_EQ(full.data->point_count, 500);
    EXPECT_EQ(full.data->world_x[499], 499.0);
    const char* too_many = "load_cd_data: too many points, compiled in limit is 500\n";
    EXPECT_EQ(load(points(501)).error, too_many);
    // A single further character is enough: the limit is reported ahead of an incomplete point
    // ("7") or a bad number ("x").
    EXPECT_EQ(load(points(500) + "7").error, too_many);
    EXPECT_EQ(load(points(500) + "x").error, too_many);
}

TEST(LoadCdData, NumbersAcrossTheReadersChunksAreReadWhole) {
    // Some 60 KB of points whose numbers fall on every offset of the reader's chunks.
    std::string text;
    for (int i = 0; i < 500; ++i) {
        // The padding varies from 0 to 96 spaces, which shifts where each line's numbers start.
        text += std::string(static_cast<std::size_t>(i % 97), ' ');
        text += std::to_string(i) + ".125 -" + std::to_string(i) + "e-3 3.0625 1234.5678 " +
                std::to_string(i * 7) + "\n";
    }
    const loaded got = load(text);
    ASSERT_EQ(got.error, "");
    ASSERT_EQ(got.data->point_count, 500);
    for (int i = 0; i < 500; ++i) {
        EXPECT_EQ(got.data->world_x[i], i + 0.125);
        // Exact equality holds because i and 1000 are exact doubles, so the division rounds once,
        // to the double nearest to the decimal in the text.
        EXPECT_EQ(got.data->world_y[i], -(i / 1000.0));
        EXPECT_EQ(got.data->frame_x[i], 1234.5678);
        EXPECT_EQ(got.data->frame_y[i], i * 7.0);
    }
}

TEST(LoadCdData, LongRunsOfWhiteSpaceAcrossChunksAreFine) {
    // The newlines after the only point must not be taken for the start of a second, incomplete
    // one.
    const std::string text = std::string(200000, ' ') + "1 2 3 4 5" + std::string(100000, '\n');
    const loaded got = load(text);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.data->point_count, 1);
}

}  // namespace
