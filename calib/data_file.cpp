#include "calib/data_file.h"

#include <cmath>
#include <cstring>

#include "calib/error.h"
#include "calib/number.h"

namespace {

// Reads numbers one after another from a stream, as the scanf conversion "%lf" preceded by
// white space would (calib/number.h converts each). Numbers need not be separated by white space
// ("1-2" is 1 and -2), exactly as with scanf. The stream is read in chunks, so a file of any size
// costs one buffer.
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
        const char* stop = parse_number(start, end, value);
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
