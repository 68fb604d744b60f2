// SPDX-License-Identifier: MIT
#include "formats/text_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace rigcal::detail {

namespace {

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool read_short_text_file(const char* path, std::size_t limit, std::string* text) {
    const std::unique_ptr<std::FILE, file_closer> file(std::fopen(path, "r"));
    struct stat info;
    if (!file || (fstat(fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode))) return false;
    text->assign(limit + 1, '\0');
    const std::size_t got = std::fread(text->data(), 1, text->size(), file.get());
    if (std::ferror(file.get())) return false;
    text->resize(got);
    return true;
}

}  // namespace rigcal::detail
