#include "calib/data_file.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "calib/error.h"

namespace {

// Reads numbers one after another from a stream, as the scanf conversion "%lf" preceded by
// white space would: optional sign, decimal or hexadecimal digits with an optional point and
// exponent, inf and nan. Numbers need not be separated by white space ("1-2" is 1 and -2),
// exactly as with scanf. The stream is read in chunks, so a file of any size costs one buffer.
class number_reader {
  public:
    enum result { number, end_of_input, not_a_number };

    explicit number_reader(std::FILE* file) : file_(file) { buffer_[0] = '\0'; }

    result next(double* value) {
        for (;;) {
            while (pos_ < len_ && is_space(buffer_[pos_]))
                ++pos_;
            if (pos_ < len_) break;
            if (at_eof_) return end_of_input;
            refill();
        }
        // A number is at most a few hundred characters; keep that much in view.
        if (len_ - pos_ < kLookahead && !at_eof_) refill();
        const char* start = buffer_ + pos_;
        const char* end = buffer_ + len_;
        const char* stop = parse(start, end, value);
        // Nothing converted, or a "number" that runs on past the look-ahead.
        if (stop == start || (stop == end && !at_eof_)) return not_a_number;
        pos_ += static_cast<std::size_t>(stop - start);
        return number;
    }

  private:
    static constexpr std::size_t kChunk = 16 * 1024;
    static constexpr std::size_t kLookahead = 1024;

    // White space as scanf skips it in the C locale.
    static bool is_space(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }

    // Returns the end of the number that starts at start, or start when there is none.
    static const char* parse(const char* start, const char* end, double* value) {
        const char* p = start;
        const bool negative = *p == '-';
        if (*p == '+' || *p == '-') ++p;
        if (p == end || *p == '+' || *p == '-') return start;
        if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            // Hexadecimal: strtod reads it as scanf does. The buffer is NUL-terminated.
            char* stop = nullptr;
            *value = std::strtod(start, &stop);
            return stop;
        }
        if (const char* stop = parse_short_decimal(p, end, value); stop != nullptr) {
            if (negative) *value = -*value;
            return stop;
        }
        const auto [stop, error] = std::from_chars(p, end, *value, std::chars_format::general);
        if (error == std::errc::invalid_argument) return start;
        if (error == std::errc::result_out_of_range) {
            // Overflow or underflow: take the value scanf would give (infinity, zero or a
            // denormal) from strtod.
            *value = std::strtod(start, nullptr);
            return stop;
        }
        if (negative) *value = -*value;
        return stop;
    }

    // The common case, digits with an optional point and exponent and at most 15 significant
    // digits, in a fraction of the time of the general conversion: the digits form an exact
    // integer m below 2^53 and the power of ten 10^e with |e| <= 22 is exact too, so the one
    // division or multiplication m / 10^e rounds exactly as the decimal itself does. Returns
    // null when the text is not of that form, leaving it to the general conversion.
    static const char* parse_short_decimal(const char* p, const char* end, double* value) {
        static constexpr double kPowersOfTen[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
        std::uint64_t m = 0;
        int digits = 0;
        int decimals = 0;
        while (p < end && is_digit(*p)) {
            m = m * 10 + static_cast<unsigned>(*p++ - '0');
            ++digits;
        }
        if (p < end && *p == '.') {
            ++p;
            while (p < end && is_digit(*p)) {
                m = m * 10 + static_cast<unsigned>(*p++ - '0');
                ++digits;
                ++decimals;
            }
        }
        if (digits == 0 || digits > 15) return nullptr;
        int exponent = 0;
        if (p < end && (*p == 'e' || *p == 'E')) {
            const char* q = p + 1;
            const bool negative_exponent = q < end && *q == '-';
            if (q < end && (*q == '+' || *q == '-')) ++q;
            if (q < end && is_digit(*q)) {
                while (q < end && is_digit(*q) && exponent < 1000)
                    exponent = exponent * 10 + (*q++ - '0');
                if (q < end && is_digit(*q)) return nullptr;
                if (negative_exponent) exponent = -exponent;
                p = q;
            }
            // An "e" without digits is not part of the number.
        }
        // A number that runs straight into letters or another point is left to the general
        // conversion, which knows what scanf would make of it.
        if (p < end && (*p == '.' || *p == 'x' || *p == 'X')) return nullptr;
        const int scale = exponent - decimals;
        const double mantissa = static_cast<double>(m);
        if (scale >= 0 && scale <= 22) {
            *value = mantissa * kPowersOfTen[scale];
        } else if (scale < 0 && scale >= -22) {
            *value = mantissa / kPowersOfTen[-scale];
        } else {
            return nullptr;
        }
        return p;
    }

    void refill() {
        std::memmove(buffer_, buffer_ + pos_, len_ - pos_);
        len_ -= pos_;
        pos_ = 0;
        const std::size_t got = std::fread(buffer_ + len_, 1, kChunk - len_, file_);
        len_ += got;
        buffer_[len_] = '\0';
        // A read error ends the input like the end of the file does.
        if (got == 0 || std::feof(file_) || std::ferror(file_)) at_eof_ = true;
    }

    std::FILE* file_;
    char buffer_[kChunk + 1];
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool at_eof_ = false;
};

}  // namespace

void load_cd_data(std::FILE* file, calibration_data& data) {
    data.point_count = 0;
    number_reader reader(file);
    for (;;) {
        double values[5];
        number_reader::result got = reader.next(&values[0]);
        if (got == number_reader::end_of_input) return;
        // Anything after the last point that fits is one point too many.
        if (data.point_count == MAX_POINTS)
            throw calib_error(format_message(
                "load_cd_data: too many points, compiled in limit is %d\n", MAX_POINTS));
        const int point = data.point_count + 1;
        for (int j = 0; j < 5; ++j) {
            if (j > 0) got = reader.next(&values[j]);
            if (got == number_reader::end_of_input)
                throw calib_error(format_message(
                    "load_cd_data: point %d: the file ends after %d of its 5 values\n", point, j));
            if (got == number_reader::not_a_number)
                throw calib_error(format_message(
                    "load_cd_data: point %d: value %d of 5 is not a number\n", point, j + 1));
            if (!std::isfinite(values[j]))
                throw calib_error(format_message(
                    "load_cd_data: point %d: value %d of 5 is not finite\n", point, j + 1));
        }
        const int k = data.point_count;
        data.world_x[k] = values[0];
        data.world_y[k] = values[1];
        data.world_z[k] = values[2];
        data.frame_x[k] = values[3];
        data.frame_y[k] = values[4];
        data.point_count = k + 1;
    }
}
