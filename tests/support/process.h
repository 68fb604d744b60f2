// SPDX-License-Identifier: MIT
// Runs a program as a child process and collects what it wrote and how it ended.
#pragma once

#include <string>
#include <vector>

struct process_result {
    std::string out;  // standard output
    std::string err;  // standard error
    int status;       // exit status, 0 to 255; -1 when the process did not exit normally
};

// Files to which a child's standard output or standard error go instead of being collected
// (such as /dev/full), and the file its standard input comes from; empty keeps the collection
// and /dev/null.
struct redirection {
    std::string out = {};
    std::string err = {};
    std::string in = {};
};

// Runs the executable at path with argv[0] = program and the given arguments, in the
// directory cwd (the current one when empty), with standard input from /dev/null unless the
// redirection names a file.
process_result run_process(const std::string& path, const std::string& program,
                           const std::vector<std::string>& args, const std::string& cwd = "",
                           const redirection& to = {});

// True when the tests are to run rigcal under valgrind's memcheck (the environment variable
// RIGCAL_TEST_UNDER_VALGRIND is set and not 0); a memory error or leak then gives status 99.
bool under_valgrind();

// Runs the built rigcal under the program name "rigcal", under valgrind when asked to.
process_result run_rigcal_binary(const std::vector<std::string>& args, const std::string& cwd = "",
                                 const redirection& to = {});

// A fresh directory for a test's files, removed with its contents when the object dies.
class temp_dir {
  public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return path_; }
    // Writes a file in the directory and returns its path.
    std::string write(const std::string& name, const std::string& contents) const;

  private:
    std::string path_;
};

std::string read_file(const std::string& path);

// The lines of a text, without their line breaks.
std::vector<std::string> lines_of(const std::string& text);

// The names of the entries of a directory, sorted.
std::vector<std::string> names_in(const std::string& dir);
