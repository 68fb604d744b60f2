// SPDX-License-Identifier: MIT
// Reading a parameter dump back into its camera.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "formats/dump_file.h"
#include "support/calibrate.h"
#include "support/process.h"

using namespace rigcal;
using namespace rigcal::detail;

namespace {

// Prints the camera through write_dump into memory, so a test compares whole dumps as text and
// covers the printed values it does not check one by one.
std::string dump_of(const camera& cam) {
    const memory_stream out;
    write_dump(out.get(), cam);
    return out.str();
}

// Gives the message of the rigcal::error that parse_dump throws, or an empty string when the text
// parses. Any other exception type passes through and fails the calling test.
std::string error_of(const std::string& text) {
    try {
        parse_dump(text, "cal.txt");
    } catch (const rigcal::error& e) {
        return e.what();
    }
    return "";
}

TEST(DumpFile, ADumpReadsBackAsTheCameraItPrints) {
    const std::string text = read_file(std::string(RIGCAL_EXAMPLES) + "/example.stdout");
    const camera cam = parse_dump(text, "example.stdout");
    // Every value is the one printed, and printing the camera again gives the same dump.
    EXPECT_EQ(dump_of(cam), text);
    EXPECT_EQ(cam.sensor_cols, 640.0);
    EXPECT_EQ(cam.f, std::strtod(text.substr(9 * 18, 18).c_str(), nullptr));    // line 10
    EXPECT_EQ(cam.Rx, std::strtod(text.substr(14 * 18, 18).c_str(), nullptr));  // line 15
}

// A camera with the decentering terms writes them on lines 20 and 21 and reads back with
// them; the same camera without them writes the 19 lines.
TEST(DumpFile, TheDecenteringTermsTakeTwoLinesMore) {
    const std::string text = read_file(std::string(RIGCAL_EXAMPLES) + "/example.stdout");
    camera cam = parse_dump(text, "example.stdout");
    cam.p1 = 3.25e-4;
    cam.p2 = -1.5e-4;
    const std::string decentred = dump_of(cam);
    EXPECT_EQ(decentred, text + " 3.2500000000e-04\n-1.5000000000e-04\n");
    const camera back = parse_dump(decentred, "decentred");
    // Exact equality holds because 3.25e-4 and -1.5e-4 fit in the eleven printed digits, so the
    // text parses to the same doubles.
    EXPECT_EQ(back.p1, cam.p1);
    EXPECT_EQ(back.p2, cam.p2);
    EXPECT_EQ(dump_of(back), decentred);
    // A 19-line dump leaves the decentering term at zero.
    EXPECT_EQ(parse_dump(text, "example.stdout").p1, 0.0);
}

TEST(DumpFile, LayoutAndBlankLinesDoNotMatter) {
    const std::string text = read_file(std::string(RIGCAL_EXAMPLES) + "/example.stdout");
    std::string spaced = "\n  ";
    for (char c : text)
        spaced += c == '\n' ? std::string("\t\r\n\n") : std::string(1, c);
    EXPECT_EQ(dump_of(parse_dump(spaced, "x")), text);
}

TEST(DumpFile, FaultsNameTheFileAndTheLine) {
    const std::string good = read_file(std::string(RIGCAL_EXAMPLES) + "/example.stdout");
    // Copies the 19 lines of the good dump with one, counted from 1, swapped for other text. Each
    // line must end in a newline: a failed find would give npos, and stop + 1 would wrap round to
    // 0.
    auto replace_line = [&good](int line, const std::string& with) {
        std::string text;
        std::size_t start = 0;
        for (int k = 1; k <= 19; ++k) {
            const std::size_t stop = good.find('\n', start);
            text += (k == line ? with : good.substr(start, stop - start)) + "\n";
            start = stop + 1;
        }
        return text;
    };
    // Cutting 18 bytes drops exactly the last line. The NUL case splits its literal because "\040"
    // would be one octal escape, a space, and passes the length 4 because a plain C string would
    // end at the NUL. The oversized text is all blanks, so its message also shows that size is
    // reported ahead of missing values.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "calibration \"cal.txt\": it ends after 0 of the 19 values of a dump\n"},
        {good.substr(0, good.size() - 18),
         "calibration \"cal.txt\": it ends after 18 of the 19 values of a dump\n"},
        {good + "0\n",
         "calibration \"cal.txt\", line 20: p1 without p2: a dump holds both decentering terms "
         "or neither\n"},
        {good + "1e-4\n-2e-4\n0\n",
         "calibration \"cal.txt\", line 22: text after the 21 values of a dump with p1, p2\n"},
        {replace_line(10, "eight"),
         "calibration \"cal.txt\", line 10: f = \"eight\" is not a finite number\n"},
        {replace_line(12, "1.5 2.5"),
         "calibration \"cal.txt\", line 12: Tx = \"1.5 2.5\" is not a finite number\n"},
        {replace_line(11, "nan"),
         "calibration \"cal.txt\", line 11: kappa1 = \"nan\" is not a finite number\n"},
        {replace_line(5, "1e999"),
         "calibration \"cal.txt\", line 5: pixel_dx = \"1e999\" is not a finite number\n"},
        {replace_line(10, "-7.5"),
         "calibration \"cal.txt\", line 10: f = \"-7.5\" is not positive\n"},
        {replace_line(9, "0"), "calibration \"cal.txt\", line 9: sx = \"0\" is not positive\n"},
        {replace_line(3, std::string(100, 'x')), "calibration \"cal.txt\", line 3: sensor_dx = \"" +
                                                     std::string(40, 'x') +
                                                     "...\" is not a finite number\n"},
        {replace_line(2, std::string("6\0"
                                     "40",
                                     4)),
         "calibration \"cal.txt\", line 2: a NUL byte: not a text file\n"},
        {std::string(kMaxDumpFileSize + 1, ' '),
         "calibration \"cal.txt\": larger than 65536 bytes\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(c.text), c.message);
    // Blanks around a number are accepted, unlike the blank inside "1.5 2.5" above.
    EXPECT_EQ(error_of(replace_line(13, "  -2.5e+01  ")), "");
}

TEST(DumpFile, FilesThatCannotBeRead) {
    const temp_dir dir;
    for (const std::string& path : {dir.path(), dir.path() + "/missing"}) {
        try {
            read_dump_file(path.c_str());
            // Reached only if nothing was thrown; the failure is not fatal, so the other path is
            // still tried.
            ADD_FAILURE() << path;
        } catch (const rigcal::error& e) {
            EXPECT_EQ(std::string(e.what()), "unable to open calibration \"" + path + "\"\n");
        }
    }
}

}  // namespace
