// SPDX-License-Identifier: MIT
#include "app/output_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "rigcal/rigcal.h"

namespace rigcal::cli {

namespace {

// The temporaries that exist at a moment, for the signal handler: a fixed table, so that the
// handler reads nothing but plain memory. A slot's path is complete before the slot is marked
// used, and the slot is released only after its file has been renamed or removed. Room for
// a run of many files (rigcal-detect --out writes one an image); the table's pages are only
// touched as its slots are used.
struct temporary_slot {
    volatile std::sig_atomic_t used;
    char path[PATH_MAX];
};
constexpr int kSlots = 1024;
temporary_slot g_temporaries[kSlots];

// Every signal whose default action ends the process and that a handler may catch: the
// requests to stop (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, ...), the limits (SIGXFSZ, a
// file too large, SIGXCPU), the faults (SIGSEGV, SIGBUS, ...) and the real-time signals.
// SIGKILL cannot be caught: what it leaves, the next run in the folder removes.
const int kSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                        SIGSEGV, SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                        SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

extern "C" void remove_temporaries(int signal) {
    const int saved = errno;
    for (temporary_slot& slot : g_temporaries)
        if (slot.used) unlink(slot.path);
    errno = saved;
    // The handler was installed with SA_RESETHAND and SA_NODEFER: the signal now takes its
    // default action, and ends the process as it would have without the handler.
    raise(signal);
}

// Installs the handler for each signal the process does not ignore; once per process.
void catch_signals() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::vector<int> signals(std::begin(kSignals), std::end(kSignals));
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        signals.push_back(signal);
    for (const int signal : signals) {
        struct sigaction old;
        if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action = {};
        action.sa_handler = remove_temporaries;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigaction(signal, &action, nullptr);
    }
}

// Takes a slot for path; -1 when there is none free or the path does not fit.
int hold_temporary(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        if (g_temporaries[i].used) continue;
        std::memcpy(g_temporaries[i].path, path.c_str(), path.size() + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        g_temporaries[i].used = 1;
        return i;
    }
    return -1;
}

void release_temporary(int slot) {
    if (slot >= 0) g_temporaries[slot].used = 0;
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string real_path(const std::string& path, int* error) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        *error = errno;
        return {};
    }
    std::string result = resolved;
    std::free(resolved);
    return result;
}

bool write_all(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// The prefix of every temporary, followed by the process's id, "-" and 16 random hexadecimal
// digits: the id tells a later run whether the temporary's writer still lives.
constexpr char kTemporaryPrefix[] = ".rigcal-";

std::string random_suffix() {
    unsigned char bytes[8] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Without the kernel's randomness, a name from the clock and the process; O_EXCL still
        // makes the creation safe, only the name is easier to guess.
        const unsigned long mix = static_cast<unsigned long>(getpid()) * 2654435761ul ^
                                  static_cast<unsigned long>(std::time(nullptr));
        std::memcpy(bytes, &mix, sizeof mix < sizeof bytes ? sizeof mix : sizeof bytes);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char b : bytes) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

// The id of the process that made a temporary of this name, or 0 for a name of another form.
pid_t writer_of(const char* name) {
    const std::size_t prefix = sizeof kTemporaryPrefix - 1;
    if (std::strncmp(name, kTemporaryPrefix, prefix) != 0) return 0;
    const char* p = name + prefix;
    long long pid = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9' && digits < 10; ++p, ++digits)
        pid = 10 * pid + (*p - '0');
    if (digits == 0 || *p != '-' || pid <= 0 || pid > INT_MAX) return 0;
    ++p;
    int hex = 0;
    for (; (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'); ++p)
        ++hex;
    return hex == 16 && *p == '\0' ? static_cast<pid_t>(pid) : 0;
}

// Removes the temporaries in folder that a run killed beyond catching (SIGKILL, a crash of the
// machine) left: regular files of this user named as temporaries, whose process no longer
// exists. A live writer's, or another user's, stay.
void remove_stale_temporaries(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    const pid_t self = getpid();
    while (const dirent* entry = readdir(dir)) {
        const pid_t pid = writer_of(entry->d_name);
        if (pid == 0 || pid == self) continue;
        if (kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat info;
        if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode) || info.st_uid != geteuid())
            continue;
        unlinkat(dirfd(dir), entry->d_name, 0);
    }
    closedir(dir);
}

// Whether a file of this kind, neither a folder nor a regular file, takes an output in place:
// writing to it must neither wait for a reader that may never come nor pour text into what is
// no file. Taken are the null and full devices, a terminal, and a pipe or device that the run
// already holds open (/dev/stdout, /dev/stderr, /dev/fd/N of a shell's process substitution);
// a FIFO of the file system, /dev/zero, a disk, a socket and every other device are refused.
bool takes_output_in_place(const struct stat& info) {
    if (!S_ISFIFO(info.st_mode) && !S_ISCHR(info.st_mode)) return false;
    if (S_ISCHR(info.st_mode)) {
        const unsigned kind = major(info.st_rdev), which = minor(info.st_rdev);
        if (kind == 1 && (which == 3 || which == 7)) return true;  // /dev/null, /dev/full
        if (kind == 5 && which == 0) return true;                  // /dev/tty
        if (kind >= 136 && kind <= 143) return true;               // a pseudo-terminal
    }
    const auto is_it = [&info](int fd) {
        struct stat open_file;
        return fstat(fd, &open_file) == 0 && open_file.st_dev == info.st_dev &&
               open_file.st_ino == info.st_ino && open_file.st_mode == info.st_mode;
    };
    if (DIR* dir = opendir("/proc/self/fd")) {
        bool found = false;
        while (const dirent* entry = readdir(dir))
            if (!found && entry->d_name[0] != '.')
                found = std::atoi(entry->d_name) != dirfd(dir) && is_it(std::atoi(entry->d_name));
        closedir(dir);
        return found;
    }
    for (int fd = 0; fd < 1024; ++fd)
        if (is_it(fd)) return true;
    return false;
}

// Writes size bytes of data at offset, whatever parts the writes take.
bool write_all_at(int fd, const char* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// Reserves the blocks of a file of size bytes behind fd, without changing its size or
// contents, and gives its present size. Returns 0, or the error that leaves no room (a full
// disk, a quota, a size limit); a file system that reserves nothing in advance is no error,
// since write_in_place writes the new bytes beyond the old end first.
int reserve(int fd, std::size_t size, off_t* old_size) {
    struct stat info;
    if (fstat(fd, &info) != 0) return errno;
    *old_size = info.st_size;
    if (size == 0) return 0;
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return 0;
    const int why = errno;
    if (why == ENOSPC || why == EDQUOT || why == EFBIG) {
        // Whatever was reserved beyond the end goes back.
        if (ftruncate(fd, info.st_size) != 0) {
        }
        return why;
    }
    return 0;
}

// Replaces the contents of a regular file of old_size bytes by text, in place (a file of more
// than one hard link stays one file): the bytes beyond the old end first, so that a failure
// to extend the file (the disk full after all) cuts it back to its old contents, then the
// bytes over the old ones, then the end. Returns 0 or the error.
int write_in_place(int fd, const std::string& text, off_t old_size) {
    const auto old_end = static_cast<std::size_t>(old_size);
    if (text.size() > old_end &&
        !write_all_at(fd, text.data() + old_end, text.size() - old_end, old_size)) {
        const int why = errno;
        if (ftruncate(fd, old_size) != 0) {
        }
        return why;
    }
    const std::size_t over = text.size() < old_end ? text.size() : old_end;
    if (!write_all_at(fd, text.data(), over, 0)) return errno;
    if (ftruncate(fd, static_cast<off_t>(text.size())) != 0) return errno;
    return 0;
}

}  // namespace

bool ensure_standard_descriptors() {
    bool output_closed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == 1) output_closed = true;
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
    return output_closed;
}

made_folders::made_folders(const std::string& program, const std::string& path) {
    std::string prefix;
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t slash = path.find('/', at + 1);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        prefix = path.substr(0, end);
        at = end;
        if (prefix.empty() || prefix == "/") continue;
        struct stat st;
        const auto fail = [&](const std::string& reason) {
            remove();
            throw rigcal::error(rigcal::error_code::cannot_write,
                                program + ": unable to write \"" + prefix + "\": " + reason + "\n");
        };
        if (::stat(prefix.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) fail("not a folder");
            continue;
        }
        if (errno != ENOENT) fail(std::strerror(errno));
        if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) fail(std::strerror(errno));
        made_.push_back(prefix);
    }
}

bool made_folders::check(const std::string& program, const std::string& path) {
    std::string prefix, parent = path.empty() || path[0] != '/' ? "." : "/";
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t slash = path.find('/', at + 1);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        prefix = path.substr(0, end);
        at = end;
        if (prefix.empty() || prefix == "/") continue;
        const auto fail = [&](const std::string& reason) {
            throw rigcal::error(rigcal::error_code::cannot_write,
                                program + ": unable to write \"" + prefix + "\": " + reason + "\n");
        };
        struct stat st;
        if (::stat(prefix.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) fail("not a folder");
            parent = prefix;
            continue;
        }
        if (errno != ENOENT) fail(std::strerror(errno));
        // The first folder missing: its parent must take it, as mkdir would need.
        if (::access(parent.c_str(), W_OK | X_OK) != 0) fail(std::strerror(errno));
        return false;
    }
    return true;
}

made_folders::~made_folders() {
    if (!kept_) remove();
}

void made_folders::remove() {
    for (auto i = made_.rbegin(); i != made_.rend(); ++i)
        ::rmdir(i->c_str());
    made_.clear();
}

std::string closed_output_message(const std::string& program) {
    return program + ": standard output is closed\n";
}

namespace {

std::string unable_to_write_message(const std::string& program, const std::string& path,
                                    const std::string& reason) {
    return program + ": unable to write \"" + path + "\": " + reason + "\n";
}

}  // namespace

const output_messages unable_to_write = {unable_to_write_message, unable_to_write_message};

// What a path is: an existing file (its device and inode), or the resolved path at which a new
// one would appear.
struct output_files::identity {
    const char* description;  // "the data file", or the option of an output
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string resolved;

    bool same_as(const identity& other) const {
        if (exists != other.exists) return false;
        return exists ? device == other.device && inode == other.inode : resolved == other.resolved;
    }
};

struct output_files::file {
    identity id;
    std::string path;  // as the user named it
    bool in_place = false;
    std::string target;  // the path that the temporary is renamed onto
    bool existing = false;
    struct stat old = {};  // the file replaced, when existing
    writer write;
    std::string contents;
    std::string temporary;
    int slot = -1;
    // A file written in place: whether it is a regular one, its descriptor while it is held
    // open, and its size before.
    bool regular = false;
    int fd = -1;
    off_t old_size = 0;

    void remove_temporary() {
        if (!temporary.empty()) unlink(temporary.c_str());
        temporary.clear();
        release_temporary(slot);
        slot = -1;
    }
};

output_files::output_files(std::string program, const output_messages& messages)
    : program_(std::move(program)), messages_(messages) {}

output_files::~output_files() {
    for (const std::unique_ptr<file>& f : files_) {
        if (f->fd >= 0) close(f->fd);
        f->remove_temporary();
    }
}

void output_files::input(const char* path, const char* description) {
    struct stat info;
    if (path == nullptr || stat(path, &info) != 0) return;
    inputs_.push_back({description, true, info.st_dev, info.st_ino, {}});
}

void output_files::stream(std::FILE* stream, const char* description) {
    struct stat info;
    const int fd = stream == nullptr ? -1 : fileno(stream);
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
    inputs_.push_back({description, true, info.st_dev, info.st_ino, {}});
}

void output_files::add(const char* option, const char* path, writer write) {
    const std::string named = path;
    const auto refuse = [&](const std::string& reason) {
        throw rigcal::error(rigcal::error_code::cannot_write,
                            messages_.refused(program_, named, reason));
    };
    const auto refuse_errno = [&](int error) { refuse(std::strerror(error)); };
    if (named.empty()) refuse_errno(ENOENT);
    if (named.back() == '/') refuse_errno(EISDIR);

    auto f = std::make_unique<file>();
    f->id.description = option;
    f->path = named;
    f->write = std::move(write);
    struct stat info;
    int error = 0;
    if (stat(path, &info) == 0) {
        if (S_ISDIR(info.st_mode)) refuse_errno(EISDIR);
        if (S_ISREG(info.st_mode) && info.st_nlink == 1) {
            f->target = real_path(named, &error);
            if (f->target.empty()) refuse_errno(error);
            f->existing = true;
            f->old = info;
        } else if (S_ISREG(info.st_mode) || takes_output_in_place(info)) {
            // Written through the path as named: /dev/stdout and its kin are links that only
            // opening them follows.
            f->in_place = true;
        } else {
            refuse("not a regular file");
        }
        if (access(path, W_OK) != 0) refuse_errno(errno);
        f->id.exists = true;
        f->id.device = info.st_dev;
        f->id.inode = info.st_ino;
    } else if (errno != ENOENT) {
        refuse_errno(errno);
    } else {
        // No file: the path itself, or the end of a chain of symbolic links that leads nowhere
        // yet, where the new file appears.
        std::string end = named;
        for (int hops = 0;; ++hops) {
            struct stat link;
            if (lstat(end.c_str(), &link) != 0) {
                if (errno != ENOENT) refuse_errno(errno);
                break;
            }
            if (!S_ISLNK(link.st_mode) || hops == 40) refuse_errno(ELOOP);
            std::string to(PATH_MAX, '\0');
            const ssize_t n = readlink(end.c_str(), to.data(), to.size());
            if (n < 0) refuse_errno(errno);
            to.resize(static_cast<std::size_t>(n));
            end = to[0] == '/' ? to : folder_of(end) + "/" + to;
        }
        const std::string folder = real_path(folder_of(end), &error);
        if (folder.empty()) refuse_errno(error);
        f->target = folder + (folder == "/" ? "" : "/") + name_of(end);
        f->id.resolved = f->target;
    }
    if (!f->in_place && access(folder_of(f->target).c_str(), W_OK | X_OK) != 0) refuse_errno(errno);

    for (const identity& input : inputs_)
        if (input.same_as(f->id)) refuse(std::string("it is ") + input.description);
    // A device (/dev/null, a terminal) takes any number of outputs, one after the other.
    const bool device = f->id.exists && S_ISCHR(info.st_mode);
    for (const std::unique_ptr<file>& other : files_)
        if (!device && other->id.same_as(f->id))
            refuse(std::string("named for both ") + other->id.description + " and " + option);
    files_.push_back(std::move(f));
}

void output_files::fail(const file& f, int error) {
    for (const std::unique_ptr<file>& each : files_) {
        if (each->fd >= 0) close(each->fd);
        each->fd = -1;
        each->remove_temporary();
    }
    throw rigcal::error(rigcal::error_code::cannot_write,
                        messages_.failed(program_, f.path, std::strerror(error)));
}

// The contents first, in memory: nothing is created unless every one of them is complete.
void output_files::render_contents() {
    for (const std::unique_ptr<file>& f : files_) {
        char* buffer = nullptr;
        std::size_t size = 0;
        std::FILE* stream = open_memstream(&buffer, &size);
        if (stream == nullptr) throw std::bad_alloc();
        f->write(stream);
        const bool written = !std::ferror(stream);
        const bool closed = std::fclose(stream) == 0;
        if (buffer != nullptr) f->contents.assign(buffer, size);
        std::free(buffer);
        if (!written || !closed) throw std::bad_alloc();
    }
}

// Each renamed file's contents in a temporary of its own, beside its target.
void output_files::write_temporaries() {
    std::vector<std::string> cleaned;  // the folders rid of stale temporaries
    for (const std::unique_ptr<file>& f : files_) {
        if (f->in_place) continue;
        int fd = -1;
        const std::string folder = folder_of(f->target);
        if (std::find(cleaned.begin(), cleaned.end(), folder) == cleaned.end()) {
            remove_stale_temporaries(folder);
            cleaned.push_back(folder);
        }
        const std::string prefix = folder + "/" + kTemporaryPrefix + std::to_string(getpid()) + "-";
        for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
            f->remove_temporary();
            f->temporary = prefix + random_suffix();
            f->slot = hold_temporary(f->temporary);
            if (f->slot < 0) {
                f->temporary.clear();
                fail(*f, ENAMETOOLONG);
            }
            fd = open(f->temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                      0666);
            if (fd < 0) {
                const int why = errno;
                f->temporary.clear();  // not ours to remove
                if (why != EEXIST) fail(*f, why);
            }
        }
        if (fd < 0) fail(*f, EEXIST);
        bool ok = write_all(fd, f->contents);
        int why = errno;
        if (ok && f->existing) {
            // The replaced file's owner and group where the process may give them, then its
            // mode, which a change of owner may have cleared bits of.
            // Where neither may be given, the new file stays the process's own.
            if (fchown(fd, f->old.st_uid, f->old.st_gid) != 0 &&
                fchown(fd, static_cast<uid_t>(-1), f->old.st_gid) != 0) {
            }
            ok = fchmod(fd, f->old.st_mode & 07777) == 0;
            why = errno;
        }
        if (ok) {
            ok = fsync(fd) == 0 || errno == EINVAL;
            why = errno;
        }
        if (close(fd) != 0 && ok) {
            ok = false;
            why = errno;
        }
        if (!ok) fail(*f, why);
    }
}

// The files written in place: each regular one opened and its space reserved before any of
// them is written, so that a full disk or a quota ends the run with every one of them as it
// was.
void output_files::open_in_place() {
    for (const std::unique_ptr<file>& f : files_) {
        if (!f->in_place) continue;
        struct stat info;
        if (stat(f->path.c_str(), &info) != 0) fail(*f, errno);
        f->regular = S_ISREG(info.st_mode);
        // A pipe or a device takes the text as it comes; it is opened when it is written.
        if (!f->regular) continue;
        f->fd = open(f->path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (f->fd < 0) fail(*f, errno);
        const int why = reserve(f->fd, f->contents.size(), &f->old_size);
        if (why != 0) fail(*f, why);
    }
}

void output_files::write_in_place_files() {
    for (const std::unique_ptr<file>& f : files_) {
        if (!f->in_place) continue;
        int why = 0;
        if (f->regular) {
            why = write_in_place(f->fd, f->contents, f->old_size);
        } else {
            // Opened without waiting (a pipe the run holds open has its reader, or has lost
            // it, and a write then ends the run by SIGPIPE as any writer's), then written to
            // as it takes the text.
            f->fd = open(f->path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            if (f->fd < 0) why = errno;
            if (f->fd >= 0 && fcntl(f->fd, F_SETFL, fcntl(f->fd, F_GETFL) & ~O_NONBLOCK) != 0)
                why = errno;
            if (f->fd >= 0 && !write_all(f->fd, f->contents)) why = errno;
        }
        if (f->fd >= 0 && close(f->fd) != 0 && why == 0) why = errno;
        f->fd = -1;
        if (why != 0) fail(*f, why);
    }
}

void output_files::rename_temporaries() {
    for (const std::unique_ptr<file>& f : files_) {
        if (f->in_place) continue;
        if (std::rename(f->temporary.c_str(), f->target.c_str()) != 0) fail(*f, errno);
        f->temporary.clear();
        release_temporary(f->slot);
        f->slot = -1;
    }
}

void output_files::stage() {
    render_contents();
    catch_signals();
    write_temporaries();
    open_in_place();
    write_in_place_files();
}

void output_files::put_in_place() {
    rename_temporaries();
}

void output_files::commit() {
    stage();
    put_in_place();
}

}  // namespace rigcal::cli
