// SPDX-License-Identifier: MIT
// The two image formats of detection, through the system's libpng and libjpeg: a file's bytes
// decoded into 8-bit grey as stored, with the EXIF orientation the file names, and pixels
// encoded as PNG.
//
// Colour becomes grey as (9798 R + 19235 G + 3735 B + 2^14) >> 15 on the samples' own depth,
// and 16 bits become 8 as (v + 128) / 257: OpenCV's conversions, so that a photo gives the
// same grey, and the same corners, as when OpenCV's own readers decoded it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rigcal/detect.h"

namespace rigcal::detail {

// A decoded file: its pixels as stored (the sensor's frame), and the EXIF orientation it names,
// 1 to 8 (1 where it names none, or a value outside that range).
struct decoded_image {
    grey_image image;
    int orientation = 1;
};

// A decoded image may have at most this many pixels.
constexpr double kMostPixels = 1e9;

// The file's bytes decoded; NAME is the file's name for the messages, which are rigcal::error
// "image \"NAME\": the image cannot be decoded: REASON\n" for a file that is damaged or cut
// short (the decoders' own warnings of lost data count as damage), and "image \"NAME\": more
// than 10^9 pixels\n".
decoded_image decode_png(std::string_view bytes, const std::string& name);
decoded_image decode_jpeg(std::string_view bytes, const std::string& name);

// One row of samples (8 bits, or 16 bits big-endian, as libpng gives them; channels 1 or 2
// grey, 3 or more colour in red-green-blue order, any further channel ignored) as 8-bit grey.
void grey_row(const std::uint8_t* samples, int width, int channels, int bits, std::uint8_t* out);

// The orientation (tag 0x0112 of the first image directory) of EXIF data: the TIFF structure
// that follows "Exif\0\0" in a JPEG file and fills a PNG file's eXIf chunk; 1 where it has none.
int exif_orientation(std::string_view tiff);

// The stored pixels turned and mirrored as the EXIF orientation says they are to be shown.
grey_image apply_orientation(const grey_image& stored, int orientation);

// PNG bytes of the pixels, row by row from the top left: channels 1 (grey) or 3 (colour, in
// blue-green-red order, as OpenCV keeps it); pixels_per_metre > 0 writes a pHYs chunk of that
// resolution, which printing programs read as the image's size on paper.
std::string encode_png(int width, int height, int channels, const std::uint8_t* pixels,
                       long pixels_per_metre);

}  // namespace rigcal::detail
