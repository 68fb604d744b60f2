// SPDX-License-Identifier: MIT
// JPEG files through libjpeg, read as 8-bit grey.
//
// libjpeg goes on past lost data (a file cut short is ended with a made-up end marker, a bad
// code resynchronised) with a warning, and fills the rest with grey: such a file is refused
// here, as a damaged PNG is. A fatal fault is a long jump back to the setjmp of read_jpeg,
// which keeps only plain values beside it.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "detect/codecs.h"

namespace rigcal::detail {

namespace {

struct jpeg_state {
    jpeg_error_mgr manager;  // first: libjpeg hands its address back as the state's
    std::jmp_buf jump;
    char reason[JMSG_LENGTH_MAX] = "";
    bool damaged = false;
};

[[noreturn]] void on_error(j_common_ptr c) {
    auto* s = reinterpret_cast<jpeg_state*>(c->err);
    (*c->err->format_message)(c, s->reason);
    std::longjmp(s->jump, 1);
}

// Warnings of lost data mark the file damaged (the first one's words kept); warnings of
// harmless oddities (an unknown JFIF version, an Adobe marker's transform, a bad colour
// profile) and trace messages are ignored. Nothing is printed.
void on_message(j_common_ptr c, int level) {
    if (level >= 0) return;
    auto* s = reinterpret_cast<jpeg_state*>(c->err);
    const int code = c->err->msg_code;
    if (code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM || code == JWRN_BOGUS_ICC) return;
    if (!s->damaged) {
        if (code == JWRN_JPEG_EOF)
            std::snprintf(s->reason, sizeof s->reason, "the file ends early");
        else
            (*c->err->format_message)(c, s->reason);
    }
    s->damaged = true;
}

// The file decoded into `out`; false after a fatal fault.
bool read_jpeg(jpeg_decompress_struct& d, jpeg_state& s, std::string_view bytes,
               std::vector<JSAMPLE>& samples, decoded_image& out, const std::string& name) {
    if (setjmp(s.jump)) return false;
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&d, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&d, TRUE);
    // The saved markers live until the decompression ends.
    for (jpeg_saved_marker_ptr m = d.marker_list; m != nullptr; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 &&
            std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            out.orientation = exif_orientation(
                std::string_view(reinterpret_cast<const char*>(m->data) + 6, m->data_length - 6));
            break;
        }
    // Four components (CMYK or YCCK) come as CMYK and are turned into RGB here; other colour
    // comes as RGB; one component as grey.
    const bool cmyk = d.num_components == 4;
    d.out_color_space = cmyk ? JCS_CMYK : d.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_calc_output_dimensions(&d);
    if (static_cast<double>(d.output_width) * d.output_height > kMostPixels)
        throw error(error_code::invalid_input, "image \"" + name + "\": more than 10^9 pixels\n");
    jpeg_start_decompress(&d);
    const int width = static_cast<int>(d.output_width);
    const int channels = d.output_components;
    out.image.width = width;
    out.image.height = static_cast<int>(d.output_height);
    out.image.pixels.resize(static_cast<std::size_t>(d.output_width) * d.output_height);
    samples.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(channels));
    while (d.output_scanline < d.output_height) {
        const std::size_t r = d.output_scanline;
        JSAMPROW row = samples.data();
        jpeg_read_scanlines(&d, &row, 1);
        if (cmyk) {
            // (C, M, Y, K) as stored (Adobe's inverted form) to R, G, B in place.
            for (int i = 0; i < width; ++i) {
                JSAMPLE* p = samples.data() + 4 * static_cast<std::size_t>(i);
                const int k = p[3];
                for (int j = 0; j < 3; ++j)
                    p[j] = static_cast<JSAMPLE>(k - ((255 - p[j]) * k >> 8));
            }
        }
        grey_row(samples.data(), width, channels, 8,
                 out.image.pixels.data() + r * static_cast<std::size_t>(width));
    }
    // To the end marker, so that data after the last row (a sign of damage) is found too.
    jpeg_finish_decompress(&d);
    return true;
}

}  // namespace

decoded_image decode_jpeg(std::string_view bytes, const std::string& name) {
    jpeg_state s;
    jpeg_decompress_struct d{};
    d.err = jpeg_std_error(&s.manager);
    s.manager.error_exit = on_error;
    s.manager.emit_message = on_message;
    struct guard {
        jpeg_decompress_struct& d;
        ~guard() { jpeg_destroy_decompress(&d); }
    } const release{d};
    std::vector<JSAMPLE> samples;
    decoded_image out;
    const bool read = read_jpeg(d, s, bytes, samples, out, name);
    if (!read || s.damaged)
        throw error(error_code::invalid_input,
                    "image \"" + name + "\": the image cannot be decoded: " + s.reason + "\n");
    return out;
}

}  // namespace rigcal::detail
