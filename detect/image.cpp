// SPDX-License-Identifier: MIT
// Images in and out: PNG and JPEG files read as 8-bit grey, PNG files written.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detect/boards.h"

namespace rigcal {

namespace {

// A larger file is refused before it is decoded.
constexpr long kLargestFile = 512L * 1024 * 1024;
// A decoded image may have at most this many pixels.
constexpr double kMostPixels = 1e9;

bool is_png(const std::string& b) {
    return b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
}

// The casts matter where char is signed: 0xFF would read as -1 there and never equal 0xFF.
bool is_jpeg(const std::string& b) {
    return b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF &&
           static_cast<unsigned char>(b[1]) == 0xD8 && static_cast<unsigned char>(b[2]) == 0xFF;
}

// Standard error on /dev/null while it lives, and back where it was afterwards.
class quiet_standard_error {
  public:
    // Works on descriptor 2 itself, so output from C libraries is caught too, for the whole
    // process. The flush first sends text already buffered to the real standard error. If dup
    // fails nothing is redirected, because there would be no way back.
    quiet_standard_error() {
        std::fflush(stderr);
        saved_ = dup(2);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) dup2(null, 2);
        // Descriptor 2 keeps /dev/null open by itself after dup2.
        if (null >= 0) close(null);
    }
    ~quiet_standard_error() {
        if (saved_ < 0) return;
        // Flushed while still redirected, so that anything buffered meanwhile is dropped rather
        // than appearing after the restore.
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
    }
    // A copy would restore and close the same saved descriptor a second time.
    quiet_standard_error(const quiet_standard_error&) = delete;
    quiet_standard_error& operator=(const quiet_standard_error&) = delete;

  private:
    int saved_;
};

}  // namespace

// Reads the whole file into memory, checks size and signature, decodes, then reduces to one 8-bit
// channel. Every failure is thrown as an error that names the path.
grey_image read_image(const std::string& path) {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        throw error(error_code::cannot_open,
                    "unable to open image \"" + path + "\": " + std::strerror(errno) + "\n");
    std::string bytes;
    char buffer[1 << 16];
    std::size_t n;
    bool too_large = false;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.append(buffer, n);
        // Checked after each block, so at most one 64 KiB buffer beyond the limit is ever held.
        if (static_cast<long>(bytes.size()) > kLargestFile) {
            too_large = true;
            break;
        }
    }
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart. errno
    // is saved because fclose may change it.
    const bool failed = std::ferror(file) != 0;
    const int read_errno = errno;
    std::fclose(file);
    if (failed)
        throw error(error_code::cannot_open,
                    "unable to open image \"" + path + "\": " + std::strerror(read_errno) + "\n");
    if (too_large)
        throw error(error_code::invalid_input, "image \"" + path + "\": larger than 512 MiB\n");
    if (!is_png(bytes) && !is_jpeg(bytes))
        throw error(error_code::invalid_input, "image \"" + path + "\": not a PNG or JPEG image\n");
    cv::Mat decoded;
    {
        // The decoders write their own complaints about a damaged file to standard error:
        // they would be a second message beside the one the caller gives.
        const quiet_standard_error quiet;
        try {
            // Wraps the bytes without copying them. The size limit above keeps the length within
            // int: 512 MiB is 2^29.
            const cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8U, bytes.data());
            // These flags keep 16-bit samples and colour as stored; the reduction to 8-bit grey
            // follows below.
            decoded = cv::imdecode(raw, cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR);
        } catch (const cv::Exception&) {
            // Leaves the matrix empty, so a thrown failure and an empty result meet in the same
            // check after standard error is back.
            decoded.release();
        }
    }
    if (decoded.empty() || decoded.dims != 2)
        throw error(error_code::invalid_input,
                    "image \"" + path + "\": the image cannot be decoded\n");
    if (static_cast<double>(decoded.total()) > kMostPixels)
        throw error(error_code::invalid_input, "image \"" + path + "\": more than 10^9 pixels\n");
    cv::Mat grey;
    if (decoded.channels() == 3)
        cv::cvtColor(decoded, grey, cv::COLOR_BGR2GRAY);
    else if (decoded.channels() == 4)
        cv::cvtColor(decoded, grey, cv::COLOR_BGRA2GRAY);
    else
        grey = decoded;
    // 65535 = 255 * 257, so dividing by 257 maps the full 16-bit range onto 0 to 255; 32896
    // becomes 128. The colour conversion before it keeps the depth, so colour images of 16 bits
    // pass here too.
    if (grey.depth() == CV_16U)
        grey.convertTo(grey, CV_8U, 1.0 / 257);
    else if (grey.depth() != CV_8U)
        throw error(error_code::invalid_input,
                    "image \"" + path + "\": neither 8 nor 16 bits a sample\n");
    grey_image out;
    out.width = grey.cols;
    out.height = grey.rows;
    out.pixels.resize(grey.total());
    // Copied row by row because a matrix may pad its rows, while out.pixels is packed with exactly
    // width bytes a row.
    for (int r = 0; r < grey.rows; ++r)
        std::memcpy(out.pixels.data() + static_cast<std::size_t>(r) * grey.cols, grey.ptr(r),
                    static_cast<std::size_t>(grey.cols));
    return out;
}

// The matrix only borrows the pixels, which must hold width * height bytes, row after row. The
// const_cast is needed for the constructor's void pointer; encoding only reads. The returned
// string is binary and may contain zero bytes.
std::string encode_png(const grey_image& image) {
    const cv::Mat m(image.height, image.width, CV_8U,
                    const_cast<std::uint8_t*>(image.pixels.data()));
    std::vector<unsigned char> bytes;
    if (!cv::imencode(".png", m, bytes))
        throw error(error_code::cannot_write, "the image cannot be encoded as PNG\n");
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace rigcal
