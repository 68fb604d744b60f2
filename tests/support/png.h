// SPDX-License-Identifier: MIT
// A reader of the PNG files that a browser's screenshot writes: 8 bits per channel, RGB or
// RGBA, not interlaced. Enough to look at the pixels of a rendered picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct rgb {
    int r, g, b;
};

struct rgb_image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // r, g, b row by row from the top left

    rgb at(int x, int y) const;
};

// Decodes a PNG file's bytes. Throws std::runtime_error for a file it cannot read.
rgb_image decode_png(const std::string& bytes);
