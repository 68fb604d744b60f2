// SPDX-License-Identifier: MIT
// The JSON and YAML texts: numbers that read back bit for bit, strings that stay valid UTF-8
// and valid JSON, a calibration that comes back from its JSON as it was, and a reader that
// refuses every malformed text with the line of the fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "convert/opencv.h"
#include "formats/json.h"
#include "formats/strings.h"
#include "rigcal/rigcal.h"

namespace {

using namespace rigcal::detail;

// Exercises the JSON and YAML writers one value at a time, then the path from points to camera and
// back: example() calibrates the bundled points, to_json or dump_of turns the result into text,
// and parse_calibration reads that text again. Accepted texts are compared with the camera they
// came from, mostly through expect_same_camera; refused ones must throw rigcal::error, usually
// with a given message. Most malformed inputs are edits of a text that to_json has just written,
// so a test that edits by key name depends on the writer's keys and spacing. The tests share no
// mutable state and can run in any order. The last test checks rotation_vector by rebuilding the
// matrix it was given.
const std::string kExamples = RIGCAL_EXAMPLES;

// The values cover both ends of the double range, a subnormal (4.9e-324), a negative zero, a whole
// number and one that needs 17 digits. Each is written, parsed again with from_chars and compared
// without a tolerance.
TEST(JsonText, NumbersAreTheShortestTextThatReadsBack) {
    const double values[] = {0.1,
                             -0.0,
                             1e21,
                             1e-7,
                             4.9e-324,
                             2.2250738585072014e-308,
                             1.7976931348623157e308,
                             0.010000000000000002,
                             640,
                             -30.03370241786711};
    for (const double v : values) {
        std::string json, yaml;
        append_json_number(json, v);
        append_yaml_number(yaml, v);
        SCOPED_TRACE(json);
        double back = 0;
        ASSERT_EQ(std::from_chars(json.data(), json.data() + json.size(), back).ec, std::errc());
        // -0.0 == 0.0 is true, so the equality below would not notice a lost minus sign; the sign
        // bit is compared on its own.
        EXPECT_EQ(std::signbit(back), std::signbit(v));
        EXPECT_EQ(back, v);
        char shortest[32];
        // to_chars without a precision gives the shortest digits that read back exactly, which
        // makes it the reference for the JSON text. The longest such text for a double has 24
        // characters, so 32 are enough.
        const auto r = std::to_chars(shortest, shortest + sizeof shortest, v);
        EXPECT_EQ(json, std::string(shortest, r.ptr));
        // YAML: a float to any YAML 1.1 reader, so always with a point.
        EXPECT_NE(yaml.find('.'), std::string::npos) << yaml;
        ASSERT_EQ(std::from_chars(yaml.data(), yaml.data() + yaml.size(), back).ec, std::errc());
        EXPECT_EQ(back, v);
    }
    std::string text;
    // The point has to go in before the exponent: the shortest text 1e-05 becomes 1.0e-05, not
    // 1e-05.0.
    append_yaml_number(text, 1e-05);
    EXPECT_EQ(text, "1.0e-05");
    text.clear();
    // JSON has no NaN or infinity, so both are written as null. The second call adds to what the
    // first left, which also shows that the writer appends and does not clear its argument.
    append_json_number(text, std::numeric_limits<double>::quiet_NaN());
    append_json_number(text, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(text, "nullnull");
}

TEST(JsonText, StringsAreEscapedAndInvalidUtf8IsReplaced) {
    const struct {
        std::string in, json, yaml;
    } cases[] = {
        {"plain", "\"plain\"", "\"plain\""},
        {"a \"q\" \\ b", "\"a \\\"q\\\" \\\\ b\"", "\"a \\\"q\\\" \\\\ b\""},
        {std::string("\x01\n\t\x1f\x7f", 5), "\"\\u0001\\u000A\\u0009\\u001F\\u007F\"",
         "\"\\x01\\x0A\\x09\\x1F\\x7F\""},
        {"Kamera \xC3\xA4 \xE2\x82\xAC \xF0\x9F\x93\xB7",
         "\"Kamera \xC3\xA4 \xE2\x82\xAC \xF0\x9F\x93\xB7\"",
         "\"Kamera \xC3\xA4 \xE2\x82\xAC \xF0\x9F\x93\xB7\""},
        // A stray continuation byte, a byte that never starts a sequence, an overlong form, a
        // surrogate, a sequence cut short, and a code point above U+10FFFF.
        {"a\x80z", "\"a\xEF\xBF\xBDz\"", "\"a\xEF\xBF\xBDz\""},
        {"\xFF", "\"\xEF\xBF\xBD\"", "\"\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
         "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
         "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string json, yaml;
        append_json_string(json, c.in);
        append_yaml_string(yaml, c.in);
        EXPECT_EQ(json, c.json);
        EXPECT_EQ(yaml, c.yaml);
    }
}

// Returns an empty string when the file cannot be opened, with no failure reported here; a caller
// sees it only through what it does with the text.
std::string read_text(const std::string& path) {
    std::string text;
    std::FILE* f = std::fopen(path.c_str(), "r");
    // c is an int so that EOF stays distinct from a byte 0xFF. The null test comes first in the
    // condition, so fgetc is never called on a file that did not open.
    for (int c; f != nullptr && (c = std::fgetc(f)) != EOF;)
        text += static_cast<char>(c);
    if (f != nullptr) std::fclose(f);
    return text;
}

// Captures what write_dump prints to a FILE* by giving it a stream in memory.
std::string dump_of(const rigcal::camera& c) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&buffer, &size);
    rigcal::write_dump(f, c);
    // The stream must be closed before buffer and size are read, since open_memstream sets them
    // only on a flush or close. The buffer then belongs to the caller, hence the free after the
    // copy.
    std::fclose(f);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// The calibration most tests here start from. Only the mode varies, so two calls with the same
// mode can be compared exactly.
rigcal::calibration example(rigcal::mode how) {
    return rigcal::calibrate(rigcal::read_points(kExamples + "/example.dat"), rigcal::preset("1"),
                             how);
}

// Compares 17 values and the matrix R() for exact equality, so it suits cameras read from JSON or
// two readings of the same dump, not a dump against the camera it was written from. Both arrays
// must list the fields in the same order: a mismatch is reported only by its position, for example
// value 10 for f.
void expect_same_camera(const rigcal::camera& a, const rigcal::camera& b) {
    const double x[] = {a.sensor_cols, a.frame_cols, a.sensor_dx, a.sensor_dy, a.pixel_dx,
                        a.pixel_dy,    a.Cx,         a.Cy,        a.sx,        a.f,
                        a.kappa1,      a.Tx,         a.Ty,        a.Tz,        a.Rx,
                        a.Ry,          a.Rz};
    const double y[] = {b.sensor_cols, b.frame_cols, b.sensor_dx, b.sensor_dy, b.pixel_dx,
                        b.pixel_dy,    b.Cx,         b.Cy,        b.sx,        b.f,
                        b.kappa1,      b.Tx,         b.Ty,        b.Tz,        b.Rx,
                        b.Ry,          b.Rz};
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(x[i], y[i]) << "value " << i + 1;
    EXPECT_EQ(a.R(), b.R());
}

// Runs in three modes because the text differs: the plain one has null for the covariance and the
// standard deviations, and only the last one names Cx and Cy among the fitted parameters.
TEST(JsonText, ACalibrationComesBackBitForBit) {
    for (const rigcal::mode how :
         {rigcal::mode::plain, rigcal::mode::full, rigcal::mode::full_with_image_centre}) {
        rigcal::calibration c = example(how);
        // The name mixes a quote, a valid two-byte character, a backslash, a control character and
        // a byte that is never valid UTF-8. The text must still parse, and the name must come out
        // escaped, its last byte replaced by U+FFFD.
        c.camera_name = "Kamera \"\xC3\xA4\" \\ \x01\xFF";
        const std::string text = rigcal::to_json(c, "data\n\xFE.dat");
        SCOPED_TRACE(text);
        expect_same_camera(rigcal::parse_calibration(text, "c.json"), c.result);
        EXPECT_NE(text.find("\"name\": \"Kamera \\\"\xC3\xA4\\\" \\\\ \\u0001\xEF\xBF\xBD\""),
                  std::string::npos);
        EXPECT_NE(text.find("\"data_file\": \"data\\u000A\xEF\xBF\xBD.dat\""), std::string::npos);
        const bool full = how != rigcal::mode::plain;
        // Both sides are booleans: the null must be absent exactly when the mode is a full one.
        EXPECT_EQ(text.find("\"covariance\": null") == std::string::npos, full);
        EXPECT_EQ(text.find("\"standard_deviations\": null") == std::string::npos, full);
        // Two patterns cover two layouts of the parameter names, Cx and Cy side by side and Cy
        // last on its line. Neither may appear unless the centre was fitted.
        EXPECT_EQ(text.find("\"Cx\", \"Cy\"") == std::string::npos &&
                      text.find("\"Cy\"\n") == std::string::npos,
                  how != rigcal::mode::full_with_image_centre);
    }
}

// The matrix holds variances on its diagonal, so the square root of entry (k, k) must be the
// standard deviation reported for parameter k. The status and sizes are asserted first because the
// code below dereferences the deviations and indexes the matrix without a check.
TEST(JsonText, TheCovarianceIsTheOneOfTheDeviations) {
    const rigcal::calibration c = example(rigcal::mode::full_with_image_centre);
    const rigcal::covariance_estimate& r = *c.covariance;
    ASSERT_EQ(r.status, rigcal::covariance_status::available);
    ASSERT_EQ(r.parameters.size(), 11u);
    ASSERT_EQ(r.matrix.size(), 121u);
    // The matrix is stored row by row as one vector of 11 x 11 numbers: the variance of Tz,
    // parameter 5, is element 11 * 5 + 5 = 60.
    const auto at = [&r](int j, int k) { return r.matrix[static_cast<std::size_t>(11 * j + k)]; };
    const rigcal::standard_deviations& d = *r.deviations;
    // Pairs a parameter's index with its reported deviation. The indices follow the order of
    // r.parameters; 0 to 2 are not compared here.
    const std::pair<int, double> sd[] = {{3, d.Tx},     {4, d.Ty}, {5, d.Tz}, {6, d.f},
                                         {7, d.kappa1}, {8, d.sx}, {9, d.Cx}, {10, d.Cy}};
    for (const auto& [k, value] : sd)
        EXPECT_DOUBLE_EQ(std::sqrt(at(k, k)), value) << r.parameters[k];
    // Symmetry is checked exactly, so the two halves must hold the same bits, not just close
    // values.
    for (int j = 0; j < 11; ++j)
        for (int k = 0; k < 11; ++k)
            EXPECT_EQ(at(j, k), at(k, j));
}

// The short texts test the JSON grammar; the edited ones are well-formed JSON, apart from the one
// cut short, and test what a calibration must contain.
TEST(JsonReader, RefusesEveryMalformedTextWithItsLine) {
    const std::string good = rigcal::to_json(example(rigcal::mode::plain), "example.dat");
    // Edits the first occurrence of a key in a good text. The usual trick is to give the key a new
    // value and hand the old one to a spare key: "f": 7.5 becomes "f": -1, "g": 7.5, which is
    // still valid JSON, so only the check of f can refuse it. If the pattern is missing, the
    // expectation fails and replace then throws, because its position is npos.
    const auto replaced = [&good](const std::string& from, const std::string& to) {
        std::string text = good;
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    const std::string nested = std::string(40, '[') + std::string(40, ']');
    // message is a part of the expected error, not all of it. A line number is given where the
    // test pins it down and left out elsewhere.
    const struct {
        const char* name;
        std::string text;
        std::string message;
    } cases[] = {
        {"an empty object", "{}", "line 1: \"calibration\" has no key \"camera\""},
        {"a trailing comma", "{\"a\": 1,}", "line 1: expected a key in double quotes"},
        {"a missing comma", "{\"a\": [1 2]}", "line 1: expected ',' or ']' in an array"},
        {"a leading zero", "{\"a\": 01}", "line 1: a number with a leading zero"},
        {"a bare point", "{\"a\": 1.}", "line 1: a malformed number"},
        {"a leading point", "{\"a\": .5}", "line 1: not a JSON value"},
        {"a plus sign", "{\"a\": +1}", "line 1: not a JSON value"},
        {"an overflow", "{\"a\": 1e400}", "line 1: a number that a double cannot hold"},
        {"NaN", "{\"a\": NaN}", "line 1: not a JSON value"},
        {"single quotes", "{'a': 1}", "line 1: expected a key in double quotes"},
        {"a control character", "{\"a\": \"x\ty\"}", "line 1: a control character in a string"},
        {"an unknown escape", "{\"a\": \"\\q\"}", "line 1: an unknown escape in a string"},
        {"a lone surrogate", "{\"a\": \"\\ud800x\"}", "line 1: a lone surrogate in \\u"},
        {"a short \\u", "{\"a\": \"\\u12\"}", "line 1: a malformed \\u escape"},
        {"invalid UTF-8", "{\"a\": \"\xC0\xAF\"}", "line 1: a string that is not valid UTF-8"},
        {"an open string", "{\"a\": \"abc", "line 1: a string without its closing quote"},
        {"a word", "{\"a\": tru}", "line 1: not a JSON value"},
        {"a second value", "{}\n{}", "line 2: text after the JSON value"},
        {"a key twice", "{\"a\": 1,\n\"a\": 2}", "line 2: key \"a\" given twice"},
        {"deep nesting", "{\"a\": " + nested + "}", "nested too deeply"},
        {"cut short", good.substr(0, good.find("\"intrinsics\"")),
         "line 17: expected a key in double quotes"},
        {"no intrinsics", replaced("\"intrinsics\"", "\"intrinsic\""),
         "line 1: \"calibration\" has no key \"intrinsics\""},
        {"a string for f", replaced("\"f\": ", "\"f\": \"7\", \"g\": "),
         "\"intrinsics.f\" is not a number"},
        {"a negative f", replaced("\"f\": ", "\"f\": -1, \"g\": "),
         "\"intrinsics.f\" = -1 is not positive"},
        {"a zero pixel_dx", replaced("\"pixel_dx\": ", "\"pixel_dx\": 0, \"x\": "),
         "\"camera.pixel_dx\" = 0 is not positive"},
        {"an array", "[1, 2]", "line 1: the calibration is a JSON array, not a JSON object"},
        {"a string", "\n\"camera\"", "line 2: the calibration is a JSON string, not a JSON object"},
        {"null", "null", "line 1: the calibration is JSON null, not a JSON object"},
        {"angles that R is not the matrix of", replaced("\"angles\": [", "\"angles\": [1"),
         "line 26: \"extrinsics.R\" is not the rotation matrix of \"extrinsics.angles\" (row 1, "
         "column 2 differs by more than 1e-9)"},
        {"a string for kappa2", replaced("\"kappa2\": 0", "\"kappa2\": \"0\", \"k\": 0"),
         "\"intrinsics.kappa2\" is not a number"},
        {"a short T", replaced("\"T\": [", "\"T\": [1, "), "\"extrinsics.T\" is not an array of 3"},
        {"a row of R", replaced("\"R\": [\n      [", "\"R\": [\n      [1, "),
         "\"extrinsics.R\" has a row that is not 3 numbers"},
        {"a frame of no rows", replaced("\"frame_height\": 480", "\"frame_height\": 0"),
         "line 11: \"camera.frame_height\" is not a positive number of rows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            rigcal::parse_calibration(c.text, "c.json");
            ADD_FAILURE() << "accepted";
        } catch (const rigcal::error& e) {
            const std::string message = e.what();
            // rfind with position 0 tests for a prefix: the error must begin with the name passed
            // to the parser.
            EXPECT_EQ(message.rfind("calibration \"c.json\"", 0), 0u) << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
            EXPECT_EQ(message.back(), '\n');
        }
    }
}

// An object of as many short keys as the largest file holds (about 110,000) is read in time
// linear in its size, its key given twice found on its line: a check of each key against all
// before it takes tens of seconds here, beyond the time limit that the build gives these tests.
TEST(JsonReader, ReadsTheLargestFileOfKeysInLinearTime) {
    // Builds a text just under kMaxJsonSize by putting an object "extra" full of keys in front of
    // "camera". The reader must skip this unknown key and still return the example's camera.
    const std::string good = rigcal::to_json(example(rigcal::mode::plain), "example.dat");
    const std::size_t at = good.find("\"camera\"");
    ASSERT_NE(at, std::string::npos);
    const std::string head = good.substr(0, at) + "\"extra\": {";
    const std::string tail = "\"0\":0},\n" + good.substr(at);
    const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string keys;
    int count = 0;
    // The margin of 16 bytes covers the last key added, 8 bytes when it has three digits, and the
    // one byte by which the text with the repeated key is longer than the first one.
    for (int i = 1; head.size() + keys.size() + tail.size() + 16 < kMaxJsonSize; ++i, ++count) {
        keys += '"';
        // Writes i in base 62, lowest digit first, so 62 gives "01" and 63 gives "11". The last
        // character is never 0, so no two keys are alike and none equals the "0" that closes the
        // object in tail.
        for (int n = i; n > 0; n /= 62)
            keys += digits[n % 62];
        keys += "\":0,";
    }
    ASSERT_GT(count, 100000);
    const rigcal::camera c = rigcal::parse_calibration(head + keys + tail, "c.json");
    EXPECT_EQ(c.f, example(rigcal::mode::plain).result.f);
    // Repeats the very first key, "1", after all the others and on a line of its own, so that the
    // reader must remember the whole object to find it and the line in the error can be predicted.
    const std::string twice = head + keys + "\n\"1\":0},\n" + good.substr(at);
    ASSERT_LE(twice.size(), kMaxJsonSize);
    try {
        rigcal::parse_calibration(twice, "c.json");
        ADD_FAILURE() << "accepted";
    } catch (const rigcal::error& e) {
        const int line = 1 + static_cast<int>(std::count(head.begin(), head.end(), '\n')) + 1;
        EXPECT_EQ(std::string(e.what()), "calibration \"c.json\", line " + std::to_string(line) +
                                             ": key \"1\" given twice\n");
    }
}

// The dump and the JSON readers check a camera alike: what rigcal writes reads back from
// both, a fitted centre outside the frame too, and both refuse the same absurd values, each
// naming the value and where it stands.
TEST(CalibrationReaders, BothReadBackAndRefuseTheSameCameras) {
    const rigcal::calibration good = example(rigcal::mode::full_with_image_centre);
    // Each case changes one value of a good camera. The limits are approached closely where that
    // matters: with 640 columns the centre may lie 64000 px away, so Cy = -64001 is just refused,
    // and Rz = 19 is beyond 4 pi, about 12.57.
    const struct {
        const char* name;
        void (*change)(rigcal::camera&);
        const char* why;  // empty: read back as written
    } cases[] = {
        {"a centre above the frame", [](rigcal::camera& c) { c.Cy = -652.2325670412; }, ""},
        {"a centre beyond its right edge", [](rigcal::camera& c) { c.Cx = 2000; }, ""},
        {"a centre 1e300 px away", [](rigcal::camera& c) { c.Cx = 1e300; },
         "lies more than 100 frame widths from the frame (100 x frame_cols)"},
        {"a centre 100 frames away", [](rigcal::camera& c) { c.Cy = -64001; },
         "lies more than 100 frame widths from the frame (100 x frame_cols)"},
        {"a pixel_dx that disagrees with the sensor",
         [](rigcal::camera& c) { c.pixel_dx *= 1.001; },
         "is not sensor_dx * sensor_cols / frame_cols"},
        {"an angle of three turns", [](rigcal::camera& c) { c.Rz = 19; },
         "is not an angle within 4 pi"},
        {"a negative focal length", [](rigcal::camera& c) { c.f = -1; }, "is not positive"},
        {"a zero sx", [](rigcal::camera& c) { c.sx = 0; }, "is not positive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy per case keeps one change from leaking into the next.
        rigcal::calibration changed = good;
        c.change(changed.result);
        const std::string json = rigcal::to_json(changed, "example.dat");
        // The same camera goes through both formats under the same name "c", so the parser has to
        // tell them apart by their text.
        for (const std::string& text : {json, dump_of(changed.result)}) {
            try {
                const rigcal::camera back = rigcal::parse_calibration(text, "c");
                // Reaching this line means the text was accepted, which is right only for a case
                // with no reason given. The catch block checks the reverse.
                EXPECT_EQ(std::string(c.why), "") << "accepted";
                // A tolerance is needed for the dump, whose decimals are rounded; the JSON alone
                // would allow an exact comparison.
                EXPECT_NEAR(back.Cx, changed.result.Cx, 1e-6);
                EXPECT_NEAR(back.Cy, changed.result.Cy, 1e-6);
            } catch (const rigcal::error& e) {
                const std::string message = e.what();
                EXPECT_NE(std::string(c.why), "") << message;
                // The space in front and the newline behind require the reason to end a line of
                // the message, not just to occur somewhere in it.
                EXPECT_NE(message.find(std::string(" ") + c.why + "\n"), std::string::npos)
                    << message;
                EXPECT_EQ(message.rfind("calibration \"c\", line ", 0), 0u) << message;
            }
        }
    }
    // A value that is not finite: the dump writes it as nan, the JSON as null; both refuse it.
    rigcal::calibration nan = good;
    nan.result.kappa1 = std::numeric_limits<double>::quiet_NaN();
    // Only the type of the exception is checked for these two, not the wording.
    EXPECT_THROW(rigcal::parse_calibration(rigcal::to_json(nan, "d"), "c"), rigcal::error);
    EXPECT_THROW(rigcal::parse_calibration(dump_of(nan.result), "c"), rigcal::error);
}

// A byte-order mark before either format is skipped.
TEST(CalibrationReaders, AByteOrderMarkIsSkipped) {
    const rigcal::calibration c = example(rigcal::mode::full);
    const std::string bom = "\xEF\xBB\xBF";
    expect_same_camera(rigcal::parse_calibration(bom + rigcal::to_json(c, "d"), "c.json"),
                       c.result);
    // The dump's numbers are rounded, so the reference is parse_dump on the same text without the
    // mark, not the calibration itself.
    const std::string dump = read_text(kExamples + "/example.stdout");
    expect_same_camera(rigcal::parse_calibration(bom + dump, "c.txt"),
                       rigcal::parse_dump(dump, "c.txt"));
}

// parse_calibration takes a dump as well as JSON, and must return for it exactly what parse_dump
// does.
TEST(JsonReader, ADumpIsStillADump) {
    const std::string dump = read_text(kExamples + "/example.stdout");
    expect_same_camera(rigcal::parse_calibration(dump, "camera.txt"),
                       rigcal::parse_dump(dump, "camera.txt"));
}

// Builds R from a known axis and angle, takes its rotation vector w (the axis times the angle) and
// rebuilds R from w. The matrices are compared rather than the axes because at pi an axis and its
// opposite describe the same rotation.
TEST(RotationVector, GivesBackTheRotationEverywhere) {
    // Angles across the whole range, near pi and near 0 among them.
    for (const double angle : {0.0, 1e-9, 0.3, 2.0, 3.1, 3.14159, 3.141592653589793}) {
        // The axes must have length 1 for the formula below to give a rotation: 0.48^2 + 0.6^2 +
        // 0.64^2 = 1.
        for (const std::array<double, 3> axis :
             {std::array<double, 3>{1, 0, 0}, {0, 0.6, 0.8}, {-0.48, 0.6, 0.64}}) {
            const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
            const double x = axis[0], y = axis[1], z = axis[2];
            // Rodrigues' formula, row by row: element 3 * i + j is row i, column j. back below
            // uses the same order.
            const std::array<double, 9> R = {
                t * x * x + c,     t * x * y - s * z, t * x * z + s * y,
                t * x * y + s * z, t * y * y + c,     t * y * z - s * x,
                t * x * z - s * y, t * y * z + s * x, t * z * z + c};
            const std::array<double, 3> w = rotation_vector(R);
            // The length of w is the angle, in radians from 0 to pi.
            const double theta = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
            EXPECT_NEAR(theta, angle, 1e-7) << angle;
            // Rodrigues' formula of w gives R back.
            const double n[3] = {theta > 0 ? w[0] / theta : 0, theta > 0 ? w[1] / theta : 0,
                                 theta > 0 ? w[2] / theta : 0};
            // For theta = 0 the axis n was set to zero instead of 0 / 0; with cb = 1 and sb = tb =
            // 0 the result is then the identity.
            const double cb = std::cos(theta), sb = std::sin(theta), tb = 1 - cb;
            const double back[9] = {tb * n[0] * n[0] + cb,        tb * n[0] * n[1] - sb * n[2],
                                    tb * n[0] * n[2] + sb * n[1], tb * n[0] * n[1] + sb * n[2],
                                    tb * n[1] * n[1] + cb,        tb * n[1] * n[2] - sb * n[0],
                                    tb * n[0] * n[2] - sb * n[1], tb * n[1] * n[2] + sb * n[0],
                                    tb * n[2] * n[2] + cb};
            // This catches an axis of the wrong sign, which the angle alone does not show: for 3.1
            // about x, element 7 is sin 3.1 = 0.0416, and the opposite axis would give -0.0416.
            for (int k = 0; k < 9; ++k)
                EXPECT_NEAR(back[k], R[static_cast<std::size_t>(k)], 1e-9) << angle;
        }
    }
}

}  // namespace
