// SPDX-License-Identifier: MIT
// Images in and out: PNG and JPEG files read as 8-bit grey, as stored or turned as their EXIF
// orientation says; PNG files written.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "detect/codecs.h"

namespace rigcal {

namespace detail {

namespace {

// OpenCV's weights of red, green and blue in grey, in units of 2^-15.
constexpr std::uint32_t kRed = 9798, kGreen = 19235, kBlue = 3735;

// Most significant byte first, the order in which PNG stores 16-bit samples: bytes 0x12, 0x34 give
// 0x1234.
std::uint32_t sample16(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 8 | p[1];
}

// The weights add up to 32768, so equal r, g and b come back unchanged and white stays white; the
// added 2^14 rounds to nearest. Even three samples of 65535 keep the sum below 2^32, so 16-bit
// input does not overflow.
std::uint32_t grey_of(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return (kRed * r + kGreen * g + kBlue * b + (1u << 14)) >> 15;
}

// 65535 is 255 * 257, so dividing by 257 maps the full range onto 0 to 255, and 128 is half the
// divisor, for rounding: 128 gives 0, 129 gives 1.
std::uint8_t eight_of(std::uint32_t v16) {
    return static_cast<std::uint8_t>((v16 + 128) / 257);
}

// A reader of the TIFF structure's numbers in its own byte order.
struct tiff_reader {
    std::string_view data;
    bool big_endian;

    // Subtracts rather than testing at + n, which could wrap round; the first test keeps the
    // subtraction from going below zero. u16 and u32 check nothing themselves, so their callers
    // must establish the range first.
    bool has(std::size_t at, std::size_t n) const {
        return at <= data.size() && n <= data.size() - at;
    }
    std::uint32_t u16(std::size_t at) const {
        const auto* p = reinterpret_cast<const std::uint8_t*>(data.data()) + at;
        return big_endian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
    }
    std::uint32_t u32(std::size_t at) const {
        return big_endian ? (u16(at) << 16 | u16(at + 2)) : (u16(at + 2) << 16 | u16(at));
    }
};

}  // namespace

// Takes one row of interleaved samples; one or two channels are read as grey first, three or more
// as red, green, blue first, and what follows them is ignored. Any depth other than 8 is handled
// as 16 bits, two bytes a sample.
void grey_row(const std::uint8_t* samples, int width, int channels, int bits, std::uint8_t* out) {
    const std::size_t n = static_cast<std::size_t>(width);
    const std::size_t c = static_cast<std::size_t>(channels);
    if (bits == 8) {
        if (channels == 1) {
            std::memcpy(out, samples, n);
        } else if (channels == 2) {
            for (std::size_t i = 0; i < n; ++i)
                out[i] = samples[2 * i];
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint8_t* p = samples + c * i;
                out[i] = static_cast<std::uint8_t>(grey_of(p[0], p[1], p[2]));
            }
        }
    } else {
        if (channels <= 2) {
            for (std::size_t i = 0; i < n; ++i)
                out[i] = eight_of(sample16(samples + 2 * c * i));
        } else {
            // Weighted at 16 bits and narrowed afterwards, so the low bytes still count towards
            // the grey.
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint8_t* p = samples + 2 * c * i;
                out[i] = eight_of(grey_of(sample16(p), sample16(p + 2), sample16(p + 4)));
            }
        }
    }
}

// Walks the first directory of the TIFF structure for the orientation tag. Whatever is malformed,
// absent or out of range yields 1, "as stored", so bad metadata does not stop an image from being
// read.
int exif_orientation(std::string_view tiff) {
    if (tiff.size() < 8) return 1;
    const bool big = tiff.substr(0, 2) == "MM";
    if (!big && tiff.substr(0, 2) != "II") return 1;
    const tiff_reader t{tiff, big};
    if (t.u16(2) != 42) return 1;
    const std::size_t directory = t.u32(4);
    if (!t.has(directory, 2)) return 1;
    const std::size_t entries = t.u16(directory);
    for (std::size_t i = 0; i < entries; ++i) {
        // Entries of 12 bytes follow a 2-byte count: with the directory at 8, they start at 10,
        // 22, 34. The count comes from the file, so each entry is checked against the data before
        // it is read.
        const std::size_t at = directory + 2 + 12 * i;
        if (!t.has(at, 12)) return 1;
        // Tag 0x0112, of type SHORT (3) and one value, held in the entry itself.
        if (t.u16(at) != 0x0112) continue;
        if (t.u16(at + 2) != 3 || t.u32(at + 4) != 1) return 1;
        // A SHORT sits in the first two bytes of the 4-byte value field in either byte order,
        // hence u16 here and not u32.
        const int value = static_cast<int>(t.u16(at + 8));
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

grey_image apply_orientation(const grey_image& stored, int orientation) {
    if (orientation <= 1 || orientation > 8) return stored;
    const int w = stored.width, h = stored.height;
    // Orientations 5 to 8 swap the rows and columns.
    const bool swapped = orientation >= 5;
    grey_image out;
    out.width = swapped ? h : w;
    out.height = swapped ? w : h;
    out.pixels.resize(stored.pixels.size());
    // The pixel shown at (r, c) is the stored one at (r, c), transposed for 5 to 8, then its
    // row counted from the bottom for 3, 4, 6 and 7, its column from the right for 2, 3, 7, 8.
    const bool flip_row =
        orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7;
    const bool flip_column =
        orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
    for (int r = 0; r < out.height; ++r)
        for (int c = 0; c < out.width; ++c) {
            // Worked case: orientation 6 on a stored image 3 wide and 2 high gives one 2 wide and
            // 3 high. Output (0, 0) starts as stored (0, 0), and the row flip makes it (1, 0): the
            // bottom left corner moves to the top left, a clockwise turn. The flips use the stored
            // h and w because row and column are already stored coordinates.
            int row = swapped ? c : r, column = swapped ? r : c;
            if (flip_row) row = h - 1 - row;
            if (flip_column) column = w - 1 - column;
            out.pixels[static_cast<std::size_t>(r) * static_cast<std::size_t>(out.width) +
                       static_cast<std::size_t>(c)] =
                stored.pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(w) +
                              static_cast<std::size_t>(column)];
        }
    return out;
}

}  // namespace detail

namespace {

// A larger file is refused before it is decoded.
constexpr long kLargestFile = 512L * 1024 * 1024;

bool is_png(const std::string& b) {
    return b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
}

bool is_jpeg(const std::string& b) {
    return b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF &&
           static_cast<unsigned char>(b[1]) == 0xD8 && static_cast<unsigned char>(b[2]) == 0xFF;
}

std::string read_bytes(const std::string& path) {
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
        // Checked as the data arrives, so reading stops at most one buffer past the limit; a file
        // of exactly 512 MiB is accepted.
        if (static_cast<long>(bytes.size()) > kLargestFile) {
            too_large = true;
            break;
        }
    }
    // The stream's error flag and errno are taken before fclose, which ends the stream and may
    // overwrite errno.
    const bool failed = std::ferror(file) != 0;
    const int read_errno = errno;
    std::fclose(file);
    if (failed)
        throw error(error_code::cannot_open,
                    "unable to open image \"" + path + "\": " + std::strerror(read_errno) + "\n");
    if (too_large)
        throw error(error_code::invalid_input, "image \"" + path + "\": larger than 512 MiB\n");
    return bytes;
}

}  // namespace

// The format is chosen by the leading bytes, not the file name's extension. The orientation found
// is reported even when it is not applied; oriented tells whether the pixels were actually turned.
image_file read_image_file(const std::string& path, bool apply_orientation) {
    const std::string bytes = read_bytes(path);
    detail::decoded_image decoded;
    if (is_png(bytes))
        decoded = detail::decode_png(bytes, path);
    else if (is_jpeg(bytes))
        decoded = detail::decode_jpeg(bytes, path);
    else
        throw error(error_code::invalid_input, "image \"" + path + "\": not a PNG or JPEG image\n");
    image_file out;
    out.orientation = decoded.orientation;
    out.oriented = apply_orientation && decoded.orientation != 1;
    out.image = out.oriented ? detail::apply_orientation(decoded.image, decoded.orientation)
                             : std::move(decoded.image);
    return out;
}

// Names the change that detail::apply_orientation makes to the stored pixels; 1 and values outside
// 1 to 8 share the default, as they do there.
const char* orientation_words(int orientation) {
    switch (orientation) {
        case 2:
            return "mirrored left to right";
        case 3:
            return "turned 180 degrees";
        case 4:
            return "mirrored top to bottom";
        case 5:
            return "mirrored about the main diagonal";
        case 6:
            return "turned 90 degrees clockwise";
        case 7:
            return "mirrored about the other diagonal";
        case 8:
            return "turned 90 degrees anticlockwise";
        default:
            return "as stored";
    }
}

grey_image read_image(const std::string& path) {
    return read_image_file(path, false).image;
}

std::string encode_png(const grey_image& image, double pixels_per_mm) {
    // The encoder gets a bare pointer with no length, so the pixel count must match here. The
    // signs are tested first because a negative size would turn huge in the cast.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() !=
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
        throw error(error_code::invalid_input,
                    "the image's pixels do not fill its width and height\n");
    // Millimetres to metres, rounded: 11.811 pixels per mm becomes 11811. Zero, negative or NaN
    // input gives 0.
    const long per_metre = pixels_per_mm > 0 ? std::lround(pixels_per_mm * 1000) : 0;
    return detail::encode_png(image.width, image.height, 1, image.pixels.data(), per_metre);
}

}  // namespace rigcal
