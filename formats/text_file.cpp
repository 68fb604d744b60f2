// SPDX-License-Identifier: MIT
#include "formats/text_file.h"

#include <sys/stat.h>

namespace rigcal::detail {

// Opens input files for reading, turning directories away, and reads short ones whole into a
// string.
input_file open_input(const char* path) {
    input_file file(std::fopen(path, "r"));
    struct stat info;
    if (file && fstat(fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode)) file.reset();
    return file;
}

bool read_short_text_file(const char* path, std::size_t limit, std::string* text) {
    const input_file file = open_input(path);
    if (!file) return false;
    // Sized for the largest read; the later resize cuts it to the bytes got, and a size of limit +
    // 1 marks an oversized file.
    text->assign(limit + 1, '\0');
    const std::size_t got = std::fread(text->data(), 1, text->size(), file.get());
    if (std::ferror(file.get())) return false;
    text->resize(got);
    return true;
}

}  // namespace rigcal::detail
