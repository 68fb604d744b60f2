// SPDX-License-Identifier: MIT
// PNG files through libpng: read as 8-bit grey, written as grey or colour.
//
// libpng reports a fatal fault by a long jump back to the setjmp of the call that drives it. So
// that no C++ object is skipped by the jump, each driving function keeps only plain values
// beside its setjmp; the buffers it fills belong to its caller.
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "detect/codecs.h"

namespace rigcal::detail {

namespace {

struct png_state {
    std::string_view bytes;  // reading: the file, and how far it has been read
    std::size_t at = 0;
    std::string* out = nullptr;  // writing: the bytes so far
    char reason[160] = "";
};

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto* s = static_cast<png_state*>(png_get_error_ptr(png));
    std::snprintf(s->reason, sizeof s->reason, "%s", message);
    png_longjmp(png, 1);
}

// The warnings are of ancillary chunks that are ignored anyway (a colour profile, a bad
// checksum of a text): the pixels are whole, and nothing is printed.
void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep to, png_size_t n) {
    auto* s = static_cast<png_state*>(png_get_io_ptr(png));
    if (s->bytes.size() - s->at < n) png_error(png, "the file ends early");
    std::memcpy(to, s->bytes.data() + s->at, n);
    s->at += n;
}

void write_bytes(png_structp png, png_bytep from, png_size_t n) {
    auto* s = static_cast<png_state*>(png_get_io_ptr(png));
    try {
        s->out->append(reinterpret_cast<const char*>(from), n);
    } catch (...) {
        png_error(png, "out of memory");
    }
}

void flush_bytes(png_structp) {}

// The whole file: the header, the pixels as grey into `out`, and every chunk to the end (IEND),
// so that a file cut short after its pixels is found too. Grey with alpha is read as grey and
// colour with alpha as colour, the alpha dropped; a palette becomes its colours. False after a
// fault, whose words are in s.reason.
bool read_png(png_structp png, png_infop info, png_state& s, std::vector<png_byte>& samples,
              std::vector<png_bytep>& rows, decoded_image& out, const std::string& name) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, &s, read_bytes);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int bits = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bits, &colour, &interlace, nullptr, nullptr);
    if (static_cast<double>(width) * height > kMostPixels)
        throw error(error_code::invalid_input, "image \"" + name + "\": more than 10^9 pixels\n");
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && bits < 8) png_set_expand_gray_1_2_4_to_8(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    const int depth = png_get_bit_depth(png, info);
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    out.image.width = static_cast<int>(width);
    out.image.height = static_cast<int>(height);
    out.image.pixels.resize(static_cast<std::size_t>(width) * height);
    std::uint8_t* grey = out.image.pixels.data();
    if (passes == 1) {
        // Row by row through one row's buffer.
        samples.resize(row_bytes);
        for (png_uint_32 r = 0; r < height; ++r) {
            png_read_row(png, samples.data(), nullptr);
            grey_row(samples.data(), static_cast<int>(width), channels, depth,
                     grey + static_cast<std::size_t>(r) * width);
        }
    } else {
        // An interlaced image comes in passes over the whole image.
        samples.resize(row_bytes * height);
        rows.resize(height);
        for (png_uint_32 r = 0; r < height; ++r)
            rows[r] = samples.data() + r * row_bytes;
        png_read_image(png, rows.data());
        for (png_uint_32 r = 0; r < height; ++r)
            grey_row(rows[r], static_cast<int>(width), channels, depth,
                     grey + static_cast<std::size_t>(r) * width);
    }
    png_read_end(png, info);
    png_uint_32 exif_size = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(png, info, &exif_size, &exif) != 0 && exif != nullptr)
        out.orientation = exif_orientation(std::string_view(reinterpret_cast<const char*>(exif),
                                                            static_cast<std::size_t>(exif_size)));
    return true;
}

bool write_png(png_structp png, png_infop info, png_state& s, int width, int height, int channels,
               const std::uint8_t* pixels, long pixels_per_metre) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &s, write_bytes, flush_bytes);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (pixels_per_metre > 0)
        png_set_pHYs(png, info, static_cast<png_uint_32>(pixels_per_metre),
                     static_cast<png_uint_32>(pixels_per_metre), PNG_RESOLUTION_METER);
    // Photos and boards alike compress well and fast by runs of bytes.
    png_set_compression_level(png, 6);
    png_set_compression_strategy(png, 3 /* Z_RLE */);
    png_write_info(png, info);
    if (channels == 3) png_set_bgr(png);
    const std::size_t row = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    for (int r = 0; r < height; ++r)
        png_write_row(png, pixels + static_cast<std::size_t>(r) * row);
    png_write_end(png, info);
    return true;
}

}  // namespace

decoded_image decode_png(std::string_view bytes, const std::string& name) {
    png_state s;
    s.bytes = bytes;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, on_error, on_warning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    struct guard {
        png_structp& png;
        png_infop& info;
        ~guard() { png_destroy_read_struct(&png, &info, nullptr); }
    } const release{png, info};
    if (info == nullptr) throw std::bad_alloc();
    std::vector<png_byte> samples;
    std::vector<png_bytep> rows;
    decoded_image out;
    if (!read_png(png, info, s, samples, rows, out, name))
        throw error(error_code::invalid_input,
                    "image \"" + name + "\": the image cannot be decoded: " + s.reason + "\n");
    return out;
}

std::string encode_png(int width, int height, int channels, const std::uint8_t* pixels,
                       long pixels_per_metre) {
    std::string bytes;
    png_state s;
    s.out = &bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, on_error, on_warning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    struct guard {
        png_structp& png;
        png_infop& info;
        ~guard() { png_destroy_write_struct(&png, &info); }
    } const release{png, info};
    if (info == nullptr) throw std::bad_alloc();
    if (!write_png(png, info, s, width, height, channels, pixels, pixels_per_metre))
        throw error(error_code::cannot_write,
                    std::string("the image cannot be encoded as PNG: ") + s.reason + "\n");
    return bytes;
}

}  // namespace rigcal::detail
