// SPDX-License-Identifier: MIT
#include "formats/dump_file.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "formats/camera_check.h"
#include "formats/number.h"
#include "formats/strings.h"
#include "formats/text.h"
#include "formats/text_file.h"

namespace rigcal::detail {

namespace {

constexpr int kValues = 19;
// With the decentering terms p1, p2 on two lines more.
constexpr int kDecenteredValues = kValues + 2;

// The name of each line's value: the camera's 18 (kappa2 the last), then the reserved line,
// then p1 and p2.
const char* line_name(int k) {
    if (k == kValues) return "p1";
    if (k == kValues + 1) return "p2";
    return k < kCameraValues ? kCameraValueNames[k] : "spare2";
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// A value as the messages quote it: a long run of text is cut, so a message stays a line.
std::string quoted(const char* text) {
    const std::string s = rigcal::detail::escaped(text);
    return s.size() <= 40 ? s : s.substr(0, 40) + "...";
}

}  // namespace

camera parse_dump(std::string_view text, const char* path) {
    if (text.size() > kMaxDumpFileSize)
        throw error(error_code::invalid_input,
                    format("calibration \"%s\": larger than %zu bytes\n", path, kMaxDumpFileSize));
    double values[kDecenteredValues];
    int lines[kDecenteredValues];  // the line of each value, for the messages
    std::string kept[kDecenteredValues];
    int count = 0;
    int line_number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        ++line_number;
        std::size_t stop = text.find('\n', start);
        if (stop == std::string_view::npos) stop = text.size();
        // The number conversion wants a NUL after the text it reads.
        std::string line(text.substr(start, stop - start));
        start = stop + 1;
        std::size_t a = 0, b = line.size();
        while (a < b && is_space(line[a]))
            ++a;
        while (b > a && is_space(line[b - 1]))
            --b;
        if (a == b) continue;
        line.resize(b);
        if (line.find('\0') != std::string::npos)
            throw error(error_code::invalid_input,
                        format("calibration \"%s\", line %d: a NUL byte: not a "
                               "text file\n",
                               path, line_number));
        if (count == kDecenteredValues)
            throw error(error_code::invalid_input,
                        format("calibration \"%s\", line %d: text after the %d "
                               "values of a dump with p1, p2\n",
                               path, line_number, kDecenteredValues));
        const char* first = line.data() + a;
        const char* end = line.data() + b;
        double value = 0;
        if (parse_number(first, end, &value) != end || !std::isfinite(value))
            throw error(error_code::not_finite,
                        format("calibration \"%s\", line %d: %s = \"%s\" is not a "
                               "finite number\n",
                               path, line_number, line_name(count), quoted(first).c_str()));
        lines[count] = line_number;
        kept[count] = quoted(first);
        values[count++] = value;
    }
    if (count < kValues)
        throw error(error_code::invalid_input,
                    format("calibration \"%s\": it ends after %d of the %d values "
                           "of a dump\n",
                           path, count, kValues));
    if (count == kValues + 1)
        throw error(error_code::invalid_input,
                    format("calibration \"%s\", line %d: p1 without p2: a dump holds both "
                           "decentering terms or neither\n",
                           path, lines[kValues]));
    // The camera's checks, shared with the JSON reader; a dump whose lines were swapped or
    // edited apart fails them.
    camera c{values[0],  values[1],  values[2],  values[3],  values[4],  values[5],
             values[6],  values[7],  values[8],  values[9],  values[10], values[11],
             values[12], values[13], values[14], values[15], values[16], values[17]};
    if (count == kDecenteredValues) {
        c.p1 = values[kValues];
        c.p2 = values[kValues + 1];
    }
    const camera_fault fault = first_camera_fault(c);
    if (fault.value >= 0)
        throw error(fault.code, format("calibration \"%s\", line %d: %s = \"%s\" %s\n", path,
                                       lines[fault.value], line_name(fault.value),
                                       kept[fault.value].c_str(), fault.why));
    // Line 18 is kappa2 (0 unless a calibration fitted it); line 19 is read, checked and
    // carries nothing; lines 20 and 21, when there, are p1 and p2.
    return c;
}

camera read_dump_file(const char* path) {
    std::string text;
    if (!read_short_text_file(path, kMaxDumpFileSize, &text))
        throw error(error_code::cannot_open, format("unable to open calibration \"%s\"\n", path));
    return parse_dump(text, path);
}

void write_dump(std::FILE* out, const camera& c) {
    std::string text;
    for (const double value :
         {c.sensor_cols, c.frame_cols, c.sensor_dx, c.sensor_dy, c.pixel_dx, c.pixel_dy, c.Cx, c.Cy,
          c.sx, c.f, c.kappa1, c.Tx, c.Ty, c.Tz, c.Rx, c.Ry, c.Rz, c.kappa2, 0.0})
        append(text, "%17.10le\n", value);
    if (c.p1 != 0 || c.p2 != 0) {
        append(text, "%17.10le\n", c.p1);
        append(text, "%17.10le\n", c.p2);
    }
    std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace rigcal::detail
