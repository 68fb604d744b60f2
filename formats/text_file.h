// SPDX-License-Identifier: MIT
// Opening an input file, and reading a short text file whole: a camera file, a parameter
// dump.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace rigcal::detail {

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using input_file = std::unique_ptr<std::FILE, file_closer>;

// The file at path opened for reading; null when it cannot be opened or is a directory (which
// opens for reading but yields no data).
input_file open_input(const char* path);

// Reads at most limit + 1 bytes of the file at path into *text: one byte more than the file
// may hold tells a file that is too large, without reading an endless one (a device, a pipe)
// to its end. Returns false when the file cannot be opened or read, or is a directory (which
// opens for reading but yields no text).
bool read_short_text_file(const char* path, std::size_t limit, std::string* text);

}  // namespace rigcal::detail
