// SPDX-License-Identifier: MIT
#include "support/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Runs child processes for the tests and gathers their output through files in a temporary
// directory. run_process forks, points the child's standard streams at files, waits, and only then
// reads them back, so a child that writes a lot cannot block on a full pipe. The rigcal runner
// goes through it too, directly or with valgrind placed in front.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

temp_dir::temp_dir() {
    // mkdtemp overwrites the X's in place, so the pattern must be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "rigcal-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

temp_dir::~temp_dir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string temp_dir::write(const std::string& name, const std::string& contents) const {
    const std::string path = path_ + "/" + name;
    // The temporary stream closes at the end of the statement, so the contents are written out
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
}

process_result run_process(const std::string& path, const std::string& program,
                           const std::vector<std::string>& args, const std::string& cwd,
                           const redirection& to) {
    // Must live until the output has been read; its files go with it on return.
    const temp_dir capture;
    const std::string out_path = to.out.empty() ? capture.path() + "/out" : to.out;
    const std::string err_path = to.err.empty() ? capture.path() + "/err" : to.err;
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into words, which must not change from here until execv.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        const int in = open(to.in.empty() ? "/dev/null" : to.in.c_str(), O_RDONLY);
        // Opened before chdir, so a relative redirection is resolved against the parent's
        // directory.
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // _exit skips the exit handlers and stdio buffers inherited from the parent. Status 127
        // thus also covers a failed setup.
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // A relative program path is looked up after this, from cwd.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    process_result result;
    // A redirected stream is not read back; its field stays empty.
    if (to.out.empty()) result.out = read_file(out_path);
    if (to.err.empty()) result.err = read_file(err_path);
    // A child killed by a signal gives -1.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return result;
}

bool under_valgrind() {
    const char* value = std::getenv("RIGCAL_TEST_UNDER_VALGRIND");
    return value != nullptr && *value != '\0' && std::string(value) != "0";
}

process_result run_rigcal_binary(const std::vector<std::string>& args, const std::string& cwd,
                                 const redirection& to) {
    if (!under_valgrind()) return run_process(RIGCAL_BINARY, "rigcal", args, cwd, to);
    // valgrind finds the program on PATH, so a link named rigcal keeps argv[0] as "rigcal".
    static const temp_dir link_dir;
    // Static, so the link is made once and shared by later calls.
    static const bool linked = symlink(RIGCAL_BINARY, (link_dir.path() + "/rigcal").c_str()) == 0;
    (void)linked;
    // env applies this assignment first, then finds valgrind on the new PATH.
    const std::string path = "PATH=" + link_dir.path() + ":/usr/bin:/bin";
    std::vector<std::string> words{path,
                                   "valgrind",
                                   "-q",
                                   "--error-exitcode=99",
                                   "--leak-check=full",
                                   "--errors-for-leak-kinds=definite,indirect,possible",
                                   "rigcal"};
    words.insert(words.end(), args.begin(), args.end());
    return run_process("/usr/bin/env", "env", words, cwd, to);
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no set order.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Inner empty lines are kept: "a\n\nb" gives three lines. Empty text gives none.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
