// SPDX-License-Identifier: MIT
#include "formats/data_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "formats/number.h"
#include "formats/report.h"
#include "formats/text.h"
#include "formats/text_file.h"

namespace rigcal::detail {

namespace {

// Reads numbers one after another from a stream, as the scanf conversion "%lf" preceded by
// white space would (formats/number.h converts each). Numbers need not be separated by white space
// ("1-2" is 1 and -2), exactly as with scanf. The stream is read in chunks, so a file of any size
// costs one buffer.
class number_reader {
  public:
    enum result { number, end_of_input, not_a_number };

    explicit number_reader(std::FILE* file) : file_(file) { buffer_[0] = '\0'; }

    result next(double* value) {
        for (;;) {
            while (pos_ < len_ && is_space(buffer_[pos_]))
                if (buffer_[pos_++] == '\n') ++line_;
            if (pos_ < len_) break;
            if (at_eof_) return end_of_input;
            refill();
        }
        // A number is at most a few hundred characters; keep that much in view.
        if (len_ - pos_ < kLookahead && !at_eof_) refill();
        const char* start = buffer_ + pos_;
        const char* end = buffer_ + len_;
        const char* stop = parse_number(start, end, value);
        // Nothing converted, or a "number" that runs on past the look-ahead.
        if (stop == start || (stop == end && !at_eof_)) return not_a_number;
        pos_ += static_cast<std::size_t>(stop - start);
        return number;
    }

    // The bytes of the stream taken by the numbers read so far (and the white space before
    // them).
    long consumed() const { return read_ - static_cast<long>(len_ - pos_); }

    // The line of the file (from 1) at which the next number begins, or at which next() found
    // none.
    long line() const { return line_; }

    // Where next() found no number: the text from there to the end of its line, at most
    // kQuoted bytes of it (then "..."), every byte that is not printable ASCII as \xHH.
    std::string text_here() const {
        constexpr std::size_t kQuoted = 40;
        std::string text;
        std::size_t i = pos_;
        for (; i < len_ && i < pos_ + kQuoted && buffer_[i] != '\n' && buffer_[i] != '\r'; ++i) {
            const unsigned char c = static_cast<unsigned char>(buffer_[i]);
            if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
                text += static_cast<char>(c);
            } else {
                static const char digits[] = "0123456789abcdef";
                text += "\\x";
                text += digits[c >> 4];
                text += digits[c & 15];
            }
        }
        if (i < len_ && i == pos_ + kQuoted && buffer_[i] != '\n' && buffer_[i] != '\r')
            text += "...";
        return text;
    }

  private:
    static constexpr std::size_t kChunk = 16 * 1024;
    static constexpr std::size_t kLookahead = 1024;

    // White space as scanf skips it in the C locale.
    static bool is_space(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }

    void refill() {
        std::memmove(buffer_, buffer_ + pos_, len_ - pos_);
        len_ -= pos_;
        pos_ = 0;
        const std::size_t got = std::fread(buffer_ + len_, 1, kChunk - len_, file_);
        len_ += got;
        read_ += static_cast<long>(got);
        buffer_[len_] = '\0';
        // A read error ends the input like the end of the file does.
        if (got == 0 || std::feof(file_) || std::ferror(file_)) at_eof_ = true;
    }

    std::FILE* file_;
    char buffer_[kChunk + 1];
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool at_eof_ = false;
    long read_ = 0;
    long line_ = 1;
};

// Points read before the rest of a regular file is judged by them.
constexpr std::size_t kSamplePoints = 64;

// The number of points that the rest of a regular file holds, judged by the bytes that the
// first ones took (consumed, from the stream's position start); 0 when the stream is no
// regular file of known size.
std::size_t expected_points(std::FILE* file, long start, long consumed, std::size_t read) {
    struct stat info;
    const int descriptor = fileno(file);
    if (start < 0 || consumed <= 0 || descriptor < 0 || fstat(descriptor, &info) != 0 ||
        !S_ISREG(info.st_mode))
        return 0;
    const long rest = static_cast<long>(info.st_size) - start - consumed;
    if (rest <= 0) return read;
    const double per_point = static_cast<double>(consumed) / static_cast<double>(read);
    // A few per cent over the estimate, so that lines a little shorter than the first ones do
    // not make the vector grow at the end.
    return read + static_cast<std::size_t>(1.03 * static_cast<double>(rest) / per_point) + 16;
}

}  // namespace

std::vector<point> load_cd_data(std::FILE* file, int limit) {
    std::vector<point> points;
    number_reader reader(file);
    // The vector is reserved for the whole file once its first points show how long a point's
    // text is, so that a large file is not copied as the vector grows.
    const long start = std::ftell(file);
    points.reserve(kSamplePoints);
    for (;;) {
        if (points.size() == kSamplePoints) {
            std::size_t expected = expected_points(file, start, reader.consumed(), points.size());
            if (limit >= 0) expected = std::min(expected, static_cast<std::size_t>(limit));
            if (expected > points.size()) points.reserve(expected);
        }
        double values[5];
        number_reader::result got = reader.next(&values[0]);
        if (got == number_reader::end_of_input) return points;
        // Anything after the last point that fits is one point too many.
        if (limit >= 0 && points.size() == static_cast<std::size_t>(limit))
            throw error(error_code::too_many_points,
                        format("load_cd_data: too many points, compiled in limit is %d\n", limit));
        const int point_number = static_cast<int>(points.size()) + 1;
        for (int j = 0; j < 5; ++j) {
            if (j > 0) got = reader.next(&values[j]);
            if (got == number_reader::end_of_input)
                throw error(
                    error_code::invalid_input,
                    format("load_cd_data: point %d: the file ends after %d of its 5 values\n",
                           point_number, j));
            if (got == number_reader::not_a_number)
                throw error(error_code::invalid_input,
                            format("load_cd_data: line %ld: point %d: value %d of 5 is not a "
                                   "number: \"%s\"\n",
                                   reader.line(), point_number, j + 1, reader.text_here().c_str()));
            if (!std::isfinite(values[j]))
                throw error(error_code::not_finite,
                            format("load_cd_data: point %d: value %d of 5 is not finite\n",
                                   point_number, j + 1));
        }
        points.push_back({values[0], values[1], values[2], values[3], values[4]});
    }
}

void check_points(std::span<const point> points, int limit) {
    if (limit >= 0 && points.size() > static_cast<std::size_t>(limit))
        throw error(error_code::too_many_points,
                    format("load_cd_data: too many points, compiled in limit is %d\n", limit));
    for (std::size_t i = 0; i < points.size(); ++i) {
        const point& p = points[i];
        const double values[5] = {p.x, p.y, p.z, p.column, p.row};
        for (int j = 0; j < 5; ++j)
            if (!std::isfinite(values[j]))
                throw error(
                    error_code::not_finite,
                    format("load_cd_data: point %zu: value %d of 5 is not finite\n", i + 1, j + 1));
    }
}

std::string format_data_file(std::span<const point> points, int decimals) {
    std::string text;
    for (const point& p : points) {
        const double values[5] = {p.x, p.y, p.z, p.column, p.row};
        for (int j = 0; j < 5; ++j) {
            if (j > 0) text += ' ';
            if (decimals < 0) {
                append(text, "%.*g", 17, values[j]);
            } else {
                append(text, "%.*f", decimals, values[j]);
            }
        }
        text += '\n';
    }
    return text;
}

std::vector<point> read_data_file(const std::string& path) {
    const input_file file = open_input(path.c_str());
    if (!file) throw error(error_code::cannot_open, "unable to open file \"" + path + "\"\n");
    return load_cd_data(file.get(), -1);
}

std::vector<point> parse_data_text(std::string_view text) {
    if (text.empty()) return {};
    std::string copy(text);
    const input_file file(fmemopen(copy.data(), copy.size(), "r"));
    if (!file) throw std::bad_alloc();
    return load_cd_data(file.get(), -1);
}

std::vector<std::string> view_labels(const std::vector<std::string>& names, std::size_t count) {
    std::vector<std::string> labels;
    for (std::size_t v = 0; v < count; ++v)
        labels.push_back(v < names.size() && !names[v].empty() ? names[v]
                                                               : "view " + std::to_string(v + 1));
    return labels;
}

void check_views(std::span<const std::vector<point>> views, std::span<const std::string> labels,
                 mode how, bool robust, int fewest) {
    for (std::size_t v = 0; v < views.size(); ++v) {
        try {
            check_points(views[v], -1);
        } catch (const error& e) {
            throw error(e.code(), labels[v] + ": " + e.what());
        }
        if (views[v].size() < static_cast<std::size_t>(fewest))
            throw error(
                error_code::too_few_points,
                labels[v] + ": " + too_few_points_text(how, robust, views[v].size(), fewest));
    }
}

void check_calibration_points(std::span<const point> points, mode how, bool robust, int max,
                              int fewest) {
    check_points(points, how == mode::plain ? max : -1);
    if (how != mode::plain && points.size() < static_cast<std::size_t>(fewest))
        throw error(error_code::too_few_points,
                    too_few_points_text(how, robust, points.size(), fewest));
}

}  // namespace rigcal::detail
