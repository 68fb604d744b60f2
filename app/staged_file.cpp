#include "app/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "rigcal/rigcal.h"

namespace {

// The folder and the last component of a path, as written: "a/b" is "a" and "b", "b" is "."
// and "b", "/b" is "/" and "b".
struct split_path {
    std::string folder;
    std::string name;
};

split_path split(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool same_inode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The mode of a file that open would create with 0666 under the process's umask.
mode_t created_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool same_entry(const char* a, const char* b) {
    if (std::strcmp(a, b) == 0) return true;
    const split_path x = split(a), y = split(b);
    struct stat folder_x, folder_y;
    return x.name == y.name && stat(x.folder.c_str(), &folder_x) == 0 &&
           stat(y.folder.c_str(), &folder_y) == 0 && same_inode(folder_x, folder_y);
}

bool replaces_file(const char* path, const char* other) {
    if (same_entry(path, other)) return true;
    char* resolved = realpath(other, nullptr);
    if (resolved == nullptr) return false;
    const bool replaces = same_entry(path, resolved);
    std::free(resolved);
    return replaces;
}

staged_file::staged_file(const char* program, const char* path) : program_(program), path_(path) {
    if (path_.empty()) refuse(std::strerror(ENOENT));
    if (path_.back() == '/') refuse(std::strerror(EISDIR));
    struct stat entry;
    if (lstat(path, &entry) == 0) {
        if (S_ISDIR(entry.st_mode)) refuse(std::strerror(EISDIR));
        if (!S_ISREG(entry.st_mode) && !S_ISLNK(entry.st_mode)) refuse("not a regular file");
        // Renaming would replace a file that we may not write; refuse it as writing would.
        if (S_ISREG(entry.st_mode) && access(path, W_OK) != 0) refuse(std::strerror(errno));
    } else if (errno != ENOENT) {
        refuse(std::strerror(errno));
    }
    // A short name of its own, so that a long file name does not make the temporary's too long.
    std::string name = split(path_).folder + "/.rigcal-XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) refuse(std::strerror(errno));
    temporary_ = name;
    if (fchmod(fd, created_file_mode()) != 0 || (stream_ = fdopen(fd, "w")) == nullptr) {
        const int error = errno;
        ::close(fd);
        refuse(std::strerror(error));
    }
}

staged_file::~staged_file() {
    if (stream_ != nullptr) std::fclose(stream_);
    if (!committed_ && !temporary_.empty()) unlink(temporary_.c_str());
}

void staged_file::refuse(const char* reason) const {
    if (!temporary_.empty()) unlink(temporary_.c_str());
    throw rigcal::error(program_ + ": unable to write \"" + path_ + "\": " + reason + "\n");
}

void staged_file::close() {
    std::FILE* stream = stream_;
    stream_ = nullptr;
    const bool written = !std::ferror(stream);
    errno = 0;
    const bool closed = std::fclose(stream) == 0;
    if (!written || !closed) refuse(std::strerror(errno != 0 ? errno : EIO));
}

void staged_file::commit() {
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) refuse(std::strerror(errno));
    committed_ = true;
}
