// SPDX-License-Identifier: MIT
// The output files of a run (--plot, --residuals, --truth, --holdout, ...), written as a
// careful Unix tool writes them.
//
// A run declares its inputs and its outputs first; each output's path is checked then, so that
// the common failures end the run before anything is printed. The contents are written only
// once every input has been read and the run has succeeded, and commit() puts them in place:
//   - a regular file, new or existing, gets a temporary of its own in its folder, created
//     afresh under a name of the process id and a random part (.rigcal-PID-XXXXXXXXXXXXXXXX,
//     O_CREAT | O_EXCL, mode 0666 under the umask), and renamed
//     onto the path; an existing file's mode, and its owner and group where the process may set
//     them, pass to the new one;
//   - a symbolic link is followed: its target is what is replaced, and the link stays;
//   - a file with more than one hard link, /dev/null, /dev/full, a terminal, or a pipe or a
//     device that the process holds open (/dev/stdout, /dev/fd/N) is written in place, never
//     renamed over; a regular one has its room reserved (or the bytes beyond its old end
//     written) before any old byte is replaced, so that a full disk leaves it as it was;
//   - any other file (a FIFO of the file system, whose opening would wait for a reader,
//     /dev/zero, a disk, a socket) is refused as "not a regular file", without being opened;
//   - an input of the run or another output, however its path is spelt, is refused.
// The temporaries are removed when the run ends in any other way, a signal included (every
// catchable one whose default action ends the process): they are removed and the signal then
// ends the process. The temporaries of this user that an ended process left (SIGKILL), the
// next commit into their folder removes.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rigcal::cli {

// Makes sure descriptors 0, 1 and 2 are open, on /dev/null where they are not, so that no file
// the program opens takes the place of a standard stream. Returns whether standard output was
// closed: its results would go nowhere, which a program refuses (closed_output_message).
bool ensure_standard_descriptors();

// "PROGRAM: standard output is closed\n".
std::string closed_output_message(const std::string& program);

// The folders of an output folder (--out DIR) that do not exist, made as mkdir -p makes them
// and removed again, innermost first, unless keep() is called once the run has succeeded.
// Throws rigcal::error "PROGRAM: unable to write \"FOLDER\": REASON\n" for a part of the path
// that is no folder or cannot be made, having removed what it made.
class made_folders {
  public:
    made_folders(const std::string& program, const std::string& path);
    ~made_folders();
    // Whether the folder exists (true) or can be made (false), making nothing; throws the
    // constructor's message where it could not be made. A program that works long before it
    // writes checks first and makes the folder only once its files are ready, so that an
    // interrupted run leaves no empty folder behind.
    static bool check(const std::string& program, const std::string& path);
    made_folders(const made_folders&) = delete;
    made_folders& operator=(const made_folders&) = delete;
    void keep() { kept_ = true; }

  private:
    void remove();
    std::vector<std::string> made_;
    bool kept_ = false;
};

// The messages of a program's output files, from the path as the user named it and the reason.
struct output_messages {
    // A path that cannot be written, found when it is declared.
    std::string (*refused)(const std::string& program, const std::string& path,
                           const std::string& reason);
    // Contents that could not be written or put in place.
    std::string (*failed)(const std::string& program, const std::string& path,
                          const std::string& reason);
};

// "PROGRAM: unable to write \"PATH\": REASON\n" for both.
extern const output_messages unable_to_write;

class output_files {
  public:
    using writer = std::function<void(std::FILE*)>;

    explicit output_files(std::string program, const output_messages& messages = unable_to_write);
    ~output_files();
    output_files(const output_files&) = delete;
    output_files& operator=(const output_files&) = delete;

    // An input of the run, described as "the data file": no output may be it. A path that
    // does not exist is no file to protect.
    void input(const char* path, const char* description);

    // A stream of the run's own (standard output, standard error), described as "standard
    // output": a regular file behind it may not be an output file too, which would replace
    // it or be written twice.
    void stream(std::FILE* stream, const char* description);

    // An output named by option (such as "--plot") at path, whose contents write gives once
    // the run has succeeded. Throws rigcal::error with the refused message when the path cannot
    // be written: it is empty, a folder, a file that is neither a regular file nor one of those
    // written in place, a file without write permission, in a folder that does not take a new
    // file, an input or an output declared before.
    void add(const char* option, const char* path, writer write);

    // Writes every output and puts it in place: stage(), then put_in_place(). A program whose
    // result goes to standard output stages its files, writes its result, and puts them in
    // place only once the result has arrived: a failed write of the result leaves every old
    // file as it was.
    void commit();

    // Writes each renamed output into its temporary, then the files written in place (each
    // regular one's room reserved before any is written), leaving every renamed file as it
    // was. Throws rigcal::error with the failed message when a write fails; the temporaries are
    // then removed, as they are when the run ends before put_in_place.
    void stage();

    // Renames the temporaries onto their files. Throws rigcal::error with the failed message
    // when a rename fails.
    void put_in_place();

  private:
    struct file;
    // The phases of commit(), in their order.
    void render_contents();
    void write_temporaries();
    void open_in_place();
    void write_in_place_files();
    void rename_temporaries();
    // Closes what is open, removes every temporary and throws the failed message for f.
    [[noreturn]] void fail(const file& f, int error);

    std::string program_;
    output_messages messages_;
    struct identity;
    std::vector<identity> inputs_;
    std::vector<std::unique_ptr<file>> files_;
};

}  // namespace rigcal::cli
