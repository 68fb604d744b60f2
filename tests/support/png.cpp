// SPDX-License-Identifier: MIT
#include "support/png.h"

#include <zlib.h>

#include <cstdlib>
#include <stdexcept>

namespace {

// Decodes a PNG held in memory into rows of r, g, b bytes. The decoder walks the chunks, takes
// size and channel count from the header, and joins the compressed data. It then inflates
// everything at once and undoes the filters row by row, since a row may be predicted from the one
// above. Malformed input ends in a std::runtime_error.
std::uint32_t big_endian(const std::string& s, std::size_t at) {
    const auto byte = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + k]));
    };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// Picks whichever of left, above and above-left is nearest to a + b - c. For 10, 20, 12 the
// estimate is 18, the distances are 8, 2, 6, and b wins. Ties go to a, then b; the encoder used
// the same order, so it must not change.
int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

}  // namespace

rgb rgb_image::at(int x, int y) const {
    // x and y must lie inside the image. With width 4, pixel (1, 2) starts at (2 * 4 + 1) * 3 =
    // 27.
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {pixels[i], pixels[i + 1], pixels[i + 2]};
}

rgb_image decode_png(const std::string& bytes) {
    if (bytes.size() < 8 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        throw std::runtime_error("not a PNG file");
    rgb_image image;
    int channels = 0;
    std::string compressed;
    // A chunk is a 4-byte length, a 4-byte type, the body and a 4-byte checksum, so 12 bytes is
    // the smallest; the first follows the 8-byte signature.
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint32_t length = big_endian(bytes, at);
        const std::string type = bytes.substr(at + 4, 4);
        if (at + 12 + length > bytes.size()) throw std::runtime_error("PNG chunk cut short");
        const std::size_t body = at + 8;
        if (type == "IHDR") {
            image.width = static_cast<int>(big_endian(bytes, body));
            image.height = static_cast<int>(big_endian(bytes, body + 4));
            const int depth = bytes[body + 8], colour = bytes[body + 9],
                      interlace = bytes[body + 12];
            if (depth != 8 || (colour != 2 && colour != 6) || interlace != 0)
                throw std::runtime_error("PNG of a kind this reader does not know");
            channels = colour == 2 ? 3 : 4;
        } else if (type == "IDAT") {
            // One zlib stream may be split over several IDAT chunks, so the pieces are joined in
            // file order before inflating.
            compressed.append(bytes, body, length);
        }
        at += 12 + length;
    }
    // channels stays 0 until a header has been accepted.
    if (channels == 0 || image.width <= 0 || image.height <= 0)
        throw std::runtime_error("PNG without a header");

    const std::size_t stride = static_cast<std::size_t>(image.width) * channels;
    // Each row has one filter byte in front: a 2 by 3 RGB image has stride 6 and inflates to 7 * 3
    // = 21 bytes.
    std::vector<unsigned char> raw((stride + 1) * image.height);
    // Holds the capacity going in and the inflated size coming out, so data that is too short is
    // caught by the comparison.
    uLongf raw_size = raw.size();
    if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(compressed.data()),
                   compressed.size()) != Z_OK ||
        raw_size != raw.size())
        throw std::runtime_error("PNG data that does not inflate");

    // Undo each line's filter, then keep r, g, b.
    std::vector<unsigned char> previous(stride, 0), line(stride);
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    for (int y = 0; y < image.height; ++y) {
        const unsigned char* in = &raw[y * (stride + 1)];
        const int filter = in[0];
        for (std::size_t x = 0; x < stride; ++x) {
            // a, b and c are already decoded bytes of the same channel: left, above, above-left.
            // Beyond the left edge they count as 0.
            const int a = x >= static_cast<std::size_t>(channels) ? line[x - channels] : 0;
            const int b = previous[x];
            const int c = x >= static_cast<std::size_t>(channels) ? previous[x - channels] : 0;
            int predicted = 0;
            switch (filter) {
                case 0:
                    predicted = 0;
                    break;
                case 1:
                    predicted = a;
                    break;
                case 2:
                    predicted = b;
                    break;
                case 3:
                    predicted = (a + b) / 2;
                    break;
                case 4:
                    predicted = paeth(a, b, c);
                    break;
                default:
                    throw std::runtime_error("PNG line with an unknown filter");
            }
            // The sum wraps modulo 256: 250 + 10 gives 4.
            line[x] = static_cast<unsigned char>(in[1 + x] + predicted);
        }
        for (int x = 0; x < image.width; ++x)
            for (int k = 0; k < 3; ++k)
                image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 3 + k] =
                    line[x * channels + k];
        // The old row left in line does no harm, as each byte is rewritten before it is read as a
        // left neighbour.
        previous.swap(line);
    }
    return image;
}
