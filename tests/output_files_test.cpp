// SPDX-License-Identifier: MIT
// The output files of rigcal and rigcal-synth seen from outside: what each kind of path becomes
// (a new file, an existing one, a symbolic link, a hard link, a FIFO, a device), the inputs
// and outputs that no output may replace however they are spelt, the signals that end a run
// and the standard descriptors that a run finds closed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/view_files.h"

namespace {

const std::string kExamples = RIGCAL_EXAMPLES;

struct stat status_of(const std::string& path) {
    struct stat info = {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

bool is_plot(const std::string& text) {
    return text.rfind("<?xml", 0) == 0 && text.find("</svg>") != std::string::npos &&
           text.find("Non Coplanar") == std::string::npos;
}

// Each kind of output path, and what the run makes of it.
TEST(OutputFiles, EachKindOfPathIsWrittenAsItsKindAsks) {
    const std::string dump = read_file(kExamples + "/example.stdout");
    const struct {
        const char* name;
        std::function<void(const temp_dir&)> setup;
        std::vector<std::string> options;
        std::string err;  // the one message of a refusal; empty for a run that succeeds
        std::function<void(const temp_dir&)> check;
    } cases[] = {
        {"a new file gets 0666 under the umask 027",
         [](const temp_dir&) {},
         {"--plot", "fit.svg"},
         "",
         [](const temp_dir& d) {
             EXPECT_EQ(status_of(d.path() + "/fit.svg").st_mode & 07777, 0640u);
             EXPECT_TRUE(is_plot(read_file(d.path() + "/fit.svg")));
         }},
        {"an existing file keeps its mode",
         [](const temp_dir& d) {
             d.write("fit.svg", "old");
             chmod((d.path() + "/fit.svg").c_str(), 0604);
         },
         {"--plot", "fit.svg"},
         "",
         [](const temp_dir& d) {
             EXPECT_EQ(status_of(d.path() + "/fit.svg").st_mode & 07777, 0604u);
             EXPECT_TRUE(is_plot(read_file(d.path() + "/fit.svg")));
         }},
        {"a symbolic link is followed and stays",
         [](const temp_dir& d) {
             std::filesystem::create_directory(d.path() + "/sub");
             d.write("sub/target.svg", "old");
             chmod((d.path() + "/sub/target.svg").c_str(), 0600);
             symlink("sub/target.svg", (d.path() + "/fit.svg").c_str());
         },
         {"--plot", "fit.svg"},
         "",
         [](const temp_dir& d) {
             EXPECT_TRUE(S_ISLNK(status_of(d.path() + "/fit.svg").st_mode));
             EXPECT_EQ(status_of(d.path() + "/sub/target.svg").st_mode & 07777, 0600u);
             EXPECT_TRUE(is_plot(read_file(d.path() + "/sub/target.svg")));
             EXPECT_EQ(names_in(d.path() + "/sub"), std::vector<std::string>{"target.svg"});
         }},
        {"a link to no file yet makes its target",
         [](const temp_dir& d) { symlink("new.svg", (d.path() + "/fit.svg").c_str()); },
         {"--plot", "fit.svg"},
         "",
         [](const temp_dir& d) {
             EXPECT_TRUE(S_ISLNK(status_of(d.path() + "/fit.svg").st_mode));
             EXPECT_TRUE(is_plot(read_file(d.path() + "/new.svg")));
         }},
        {"a file of two hard links is written in place",
         [](const temp_dir& d) {
             d.write("fit.svg", "old");
             link((d.path() + "/fit.svg").c_str(), (d.path() + "/other.svg").c_str());
         },
         {"--plot", "fit.svg"},
         "",
         [](const temp_dir& d) {
             const struct stat a = status_of(d.path() + "/fit.svg");
             const struct stat b = status_of(d.path() + "/other.svg");
             EXPECT_EQ(a.st_ino, b.st_ino);
             EXPECT_EQ(a.st_nlink, 2u);
             EXPECT_TRUE(is_plot(read_file(d.path() + "/other.svg")));
         }},
        {"a longer file of two hard links is cut to the new text",
         [](const temp_dir& d) {
             d.write("fit.svg", std::string(100000, 'x'));
             link((d.path() + "/fit.svg").c_str(), (d.path() + "/other.svg").c_str());
         },
         {"--plot", "fit.svg"},
         "",
         [](const temp_dir& d) {
             const std::string text = read_file(d.path() + "/other.svg");
             EXPECT_TRUE(is_plot(text));
             EXPECT_EQ(text.find('x'), text.find("xml"));
             EXPECT_EQ(text.substr(text.size() - 7), "</svg>\n");
         }},
        {"a character device is written in place",
         [](const temp_dir&) {},
         {"--plot", "/dev/null", "--residuals", "fit.csv"},
         "",
         [](const temp_dir& d) {
             EXPECT_EQ(parse_residuals(read_file(d.path() + "/fit.csv")).size(), 120u);
         }},
        {"a FIFO is refused at once, never opened",
         [](const temp_dir& d) { ASSERT_EQ(mkfifo((d.path() + "/fit.csv").c_str(), 0600), 0); },
         {"--plot", "fit.svg", "--residuals", "fit.csv"},
         "rigcal: unable to write \"fit.csv\": not a regular file\n",
         {}},
        {"a device that would swallow the text as no file",
         [](const temp_dir&) {},
         {"--json", "/dev/zero"},
         "rigcal: unable to write \"/dev/zero\": not a regular file\n",
         {}},
        {"a socket is no file to write",
         [](const temp_dir& d) {
             const int s = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address = {};
             address.sun_family = AF_UNIX;
             const std::string path = d.path() + "/fit.svg";
             ASSERT_LT(path.size(), sizeof address.sun_path);
             path.copy(address.sun_path, path.size());
             ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             close(s);
         },
         {"--plot", "fit.svg"},
         "rigcal: unable to write \"fit.svg\": not a regular file\n",
         {}},
        {"the data file as ./x",
         [](const temp_dir&) {},
         {"--plot", "./example.dat"},
         "rigcal: unable to write \"./example.dat\": it is the data file\n",
         {}},
        {"the data file through a symbolic link",
         [](const temp_dir& d) { symlink("example.dat", (d.path() + "/link.svg").c_str()); },
         {"--plot", "link.svg"},
         "rigcal: unable to write \"link.svg\": it is the data file\n",
         {}},
        {"the data file through a hard link",
         [](const temp_dir& d) {
             link((d.path() + "/example.dat").c_str(), (d.path() + "/hard.svg").c_str());
         },
         {"--residuals", "hard.svg"},
         "rigcal: unable to write \"hard.svg\": it is the data file\n",
         {}},
        {"the camera file",
         [](const temp_dir& d) {
             d.write("cam.camera",
                     "name = q\nsensor_cols = 640\nframe_cols = 640\nsensor_dx = 0.01\n"
                     "sensor_dy = 0.01\nCx = 320\nCy = 240\n");
         },
         {"--camera", "cam.camera", "--plot", "sub/../cam.camera"},
         "rigcal: unable to write \"sub/../cam.camera\": it is the camera file\n",
         {}},
        {"another output through a link to a file not there yet",
         [](const temp_dir& d) { symlink("fit.out", (d.path() + "/link.out").c_str()); },
         {"--residuals", "fit.out", "--plot", "link.out"},
         "rigcal: unable to write \"link.out\": named for both --residuals and --plot\n",
         {}},
        {"standard output's file",
         [](const temp_dir&) {},
         {"--plot", "/dev/stdout"},
         "rigcal: unable to write \"/dev/stdout\": it is standard output\n",
         {}},
    };
    const mode_t old_mask = umask(027);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const temp_dir dir;
        std::filesystem::create_directory(dir.path() + "/sub");
        dir.write("example.dat", read_file(kExamples + "/example.dat"));
        c.setup(dir);
        std::vector<std::string> args = c.options;
        args.push_back("example.dat");
        if (std::find(args.begin(), args.end(), "--camera") == args.end()) args.push_back("1");
        const std::vector<std::string> before = names_in(dir.path());
        const process_result r = run_rigcal_binary(args, dir.path());
        if (c.err.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, dump);
            c.check(dir);
        } else {
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(names_in(dir.path()), before);
        }
        // No temporary is left anywhere.
        for (const std::string& folder : {dir.path(), dir.path() + "/sub"})
            for (const std::string& name : names_in(folder))
                EXPECT_NE(name.rfind(".rigcal-", 0), 0u) << name;
    }
    umask(old_mask);
}

// Putting a file in place fails after the report: the run ends with the one message, status
// -1, nothing on standard output, and no file or temporary of the other output.
TEST(OutputFiles, AFileThatCannotBePutInPlaceLeavesStandardOutputEmpty) {
    const temp_dir dir;
    dir.write("example.dat", read_file(kExamples + "/example.dat"));
    const process_result r = run_rigcal_binary(
        {"--residuals", "fit.csv", "--plot", "/dev/full", "example.dat", "1"}, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    const std::string message = "rigcal: unable to write \"/dev/full\": No space left on device\n";
    ASSERT_GE(r.err.size(), message.size());
    EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"example.dat"});
}

// A file written in place (a second hard link) that the disk has no room for keeps its old
// contents, under both its names: the space is reserved, or the bytes beyond the old end
// written, before any old byte is replaced. A file size limit (ulimit -f, with SIGXFSZ
// ignored) stands for the full disk: the report and the dump fit, the JSON does not.
TEST(OutputFiles, AnInPlaceFileWithoutRoomKeepsItsContents) {
    const temp_dir dir;
    dir.write("example.dat", read_file(kExamples + "/example.dat"));
    const std::string old = "an older calibration\n";
    dir.write("b.json", old);
    ASSERT_EQ(link((dir.path() + "/b.json").c_str(), (dir.path() + "/a.json").c_str()), 0);
    const process_result r =
        run_process("/bin/sh", "sh",
                    {"-c", "trap '' XFSZ; ulimit -f 4; exec \"$0\" \"$@\"", RIGCAL_BINARY, "--full",
                     "--json", "b.json", "example.dat", "1"},
                    dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    const std::string message = "rigcal: unable to write \"b.json\": File too large\n";
    ASSERT_GE(r.err.size(), message.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message);
    EXPECT_EQ(read_file(dir.path() + "/a.json"), old);
    EXPECT_EQ(read_file(dir.path() + "/b.json"), old);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.json", "b.json", "example.dat"}));
}

// A child process with its standard streams on files (or closed, for the empty name), and the
// signals that end a run at their default actions and unblocked: a test started with SIGINT
// ignored (under nohup, or from a backgrounded script) would hand its children that.
struct child {
    pid_t pid;
    int wait_status = 0;

    // fd3, when not -1, becomes the child's descriptor 3.
    child(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd,
          const std::string& out, const std::string& err, int fd3 = -1) {
        std::vector<std::string> words = args;
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        pid = fork();
        // A failed fork must not leave pid -1: kill(-1, ...) would signal every process.
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            const int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            for (const auto& [fd, path] : {std::pair{1, out}, std::pair{2, err}}) {
                if (path.empty()) {
                    close(fd);
                } else {
                    const int f = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                    dup2(f, fd);
                    close(f);
                }
            }
            if (fd3 >= 0 && fd3 != 3) {
                dup2(fd3, 3);
                close(fd3);
            }
            for (int signal = 1; signal <= SIGRTMAX; ++signal)
                std::signal(signal, SIG_DFL);
            const struct rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            if (chdir(cwd.c_str()) != 0) _exit(127);
            execv(binary.c_str(), argv.data());
            _exit(127);
        }
    }
    void wait() { waitpid(pid, &wait_status, 0); }
    // Waits at most limit; a child still running then is killed, and the answer is false.
    bool wait_for(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(pid, &wait_status, WNOHANG) == pid) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &wait_status, 0);
        return false;
    }
};

// Opens a FIFO for writing once its reader has it open, waiting at most limit; -1 if it never
// does.
int open_fifo_writer(const std::string& path, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

// A pipe for a child's descriptor 3 that nobody reads: the child's write waits once its 4096
// bytes are full (a picture is longer).
struct unread_pipe {
    int ends[2] = {-1, -1};
    unread_pipe() {
        EXPECT_EQ(pipe(ends), 0);
        fcntl(ends[1], F_SETPIPE_SZ, 4096);
    }
    ~unread_pipe() {
        for (const int fd : ends)
            if (fd >= 0) close(fd);
    }
    void close_writer() {
        close(ends[1]);
        ends[1] = -1;
    }
};

// The signals that end a run leave no temporary, whether they come while the data file is read
// (a FIFO holds the run there) or while a full pipe among the outputs holds it with a temporary
// of another output already written; the signal then ends the process as it would have without
// the run's handler. SIGKILL cannot be caught: the temporary it leaves is named with the run's
// process id, and the next run that writes into its folder removes it.
TEST(OutputFiles, ASignalLeavesNoTemporary) {
    for (const int signal :
         {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGXFSZ, SIGRTMIN + 1, SIGKILL}) {
        for (const bool in_commit : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(signal)) + (in_commit ? ", in the commit" : ""));
            const temp_dir dir;
            std::filesystem::create_directory(dir.path() + "/out");
            dir.write("example.dat", read_file(kExamples + "/example.dat"));
            dir.write("out/fit.csv", "old residuals");
            ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
            const std::vector<std::string> args =
                in_commit ? std::vector<std::string>{"rigcal", "--residuals", "out/fit.csv",
                                                     "--plot", "/dev/fd/3",   "example.dat",
                                                     "1"}
                          : std::vector<std::string>{"rigcal", "--residuals", "out/fit.csv",
                                                     "--plot", "out/fit.svg", "fifo",
                                                     "1"};
            unread_pipe plot;
            child run(RIGCAL_BINARY, args, dir.path(), dir.path() + "/stdout",
                      dir.path() + "/stderr", plot.ends[1]);
            plot.close_writer();
            int writer = -1;
            if (in_commit) {
                // The run waits for room in the pipe with the residuals' temporary written.
                for (int i = 0; i < 500; ++i) {
                    const std::vector<std::string> names = names_in(dir.path() + "/out");
                    if (names.size() == 2) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                if (names_in(dir.path() + "/out").size() != 2)
                    run.wait_for(std::chrono::milliseconds(0));
                ASSERT_EQ(names_in(dir.path() + "/out").size(), 2u)
                    << read_file(dir.path() + "/stderr");
            } else {
                // The run waits in the data file for the rest of its points.
                writer = open_fifo_writer(dir.path() + "/fifo", std::chrono::seconds(10));
                if (writer < 0) run.wait_for(std::chrono::milliseconds(0));
                ASSERT_GE(writer, 0) << "the run never opened its data file";
                ASSERT_EQ(write(writer, "1 2 3 4 5\n", 10), 10);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            kill(run.pid, signal);
            const bool ended = run.wait_for(std::chrono::seconds(10));
            if (writer >= 0) close(writer);
            ASSERT_TRUE(ended) << "the signal did not end the run";
            EXPECT_TRUE(WIFSIGNALED(run.wait_status));
            if (WIFSIGNALED(run.wait_status)) {
                EXPECT_EQ(WTERMSIG(run.wait_status), signal);
            }
            EXPECT_EQ(read_file(dir.path() + "/out/fit.csv"), "old residuals");
            EXPECT_EQ(read_file(dir.path() + "/stdout"), "");
            if (signal == SIGKILL && in_commit) {
                const std::vector<std::string> names = names_in(dir.path() + "/out");
                ASSERT_EQ(names.size(), 2u);
                EXPECT_EQ(names[0].rfind(".rigcal-" + std::to_string(run.pid) + "-", 0), 0u)
                    << names[0];
                const process_result next = run_rigcal_binary(
                    {"--residuals", "out/fit.csv", "example.dat", "1"}, dir.path());
                EXPECT_EQ(next.status, 0) << next.err;
                EXPECT_EQ(parse_residuals(read_file(dir.path() + "/out/fit.csv")).size(), 120u);
            }
            EXPECT_EQ(names_in(dir.path() + "/out"), std::vector<std::string>{"fit.csv"});
        }
    }
}

// The next run removes only the temporaries whose process is gone: a live process's (the test
// itself), a file of another name, or an older name without a process id, stay.
TEST(OutputFiles, ARunRemovesOnlyTheTemporariesOfEndedRuns) {
    const temp_dir dir;
    dir.write("example.dat", read_file(kExamples + "/example.dat"));
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    waitpid(ended, nullptr, 0);
    const std::string dead = ".rigcal-" + std::to_string(ended) + "-0123456789abcdef";
    const std::string live = ".rigcal-" + std::to_string(getpid()) + "-0123456789abcdef";
    for (const std::string& name :
         {dead, live, std::string(".rigcal-0123456789abcdef"), dead + "0", dead + ".svg"})
        dir.write(name, "left");
    const process_result r =
        run_rigcal_binary({"--plot", "fit.svg", "example.dat", "1"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> kept = {
        ".rigcal-0123456789abcdef", dead + "0", dead + ".svg", live, "example.dat", "fit.svg"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names_in(dir.path()), kept);
}

// A pipe that the run holds open (a shell's process substitution, /dev/stdout on a pipe) is
// written in place, once the run has succeeded and before the dump, for whoever reads it; one
// whose reader has gone ends the run by SIGPIPE, as any writer to it ends, with no dump.
TEST(OutputFiles, AnOpenPipeIsWrittenForItsReader) {
    const temp_dir dir;
    dir.write("example.dat", read_file(kExamples + "/example.dat"));
    const std::vector<std::string> args = {"rigcal", "--residuals", "/dev/fd/3", "example.dat",
                                           "1"};
    {
        unread_pipe residuals;
        child run(RIGCAL_BINARY, args, dir.path(), dir.path() + "/stdout", dir.path() + "/stderr",
                  residuals.ends[1]);
        residuals.close_writer();
        std::string received;
        char buffer[4096];
        for (ssize_t n; (n = read(residuals.ends[0], buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<std::size_t>(n));
        ASSERT_TRUE(run.wait_for(std::chrono::seconds(10)));
        EXPECT_TRUE(WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 0)
            << read_file(dir.path() + "/stderr");
        EXPECT_EQ(parse_residuals(received).size(), 120u);
        EXPECT_EQ(read_file(dir.path() + "/stdout"), read_file(kExamples + "/example.stdout"));
    }
    unread_pipe gone;
    close(gone.ends[0]);
    gone.ends[0] = -1;
    child run(RIGCAL_BINARY, args, dir.path(), dir.path() + "/stdout", dir.path() + "/stderr",
              gone.ends[1]);
    gone.close_writer();
    ASSERT_TRUE(run.wait_for(std::chrono::seconds(10)));
    EXPECT_TRUE(WIFSIGNALED(run.wait_status) && WTERMSIG(run.wait_status) == SIGPIPE)
        << run.wait_status;
    EXPECT_EQ(read_file(dir.path() + "/stdout"), "");
}

// The dump's reader gone: the files go in place only once the dump has arrived, so SIGPIPE ends
// the run with neither the picture nor its temporary.
TEST(OutputFiles, AClosedPipeOnStandardOutputLeavesNoTemporary) {
    const temp_dir dir;
    dir.write("example.dat", read_file(kExamples + "/example.dat"));
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_ends[0]);
        dup2(pipe_ends[1], 1);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 2);
        signal(SIGPIPE, SIG_DFL);
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        execl(RIGCAL_BINARY, "rigcal", "--plot", "p.svg", "example.dat", "1", nullptr);
        _exit(127);
    }
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"example.dat"}));
}

// With standard error closed (2>&-) the files are still the run's own: no report in them.
TEST(OutputFiles, ClosedStandardErrorIsNoOutputFile) {
    const temp_dir dir;
    dir.write("example.dat", read_file(kExamples + "/example.dat"));
    child run(RIGCAL_BINARY,
              {"rigcal", "--plot", "fit.svg", "--residuals", "fit.csv", "example.dat", "1"},
              dir.path(), dir.path() + "/stdout", "");
    run.wait();
    ASSERT_TRUE(WIFEXITED(run.wait_status));
    EXPECT_EQ(WEXITSTATUS(run.wait_status), 0);
    EXPECT_EQ(read_file(dir.path() + "/stdout"), read_file(kExamples + "/example.stdout"));
    EXPECT_TRUE(is_plot(read_file(dir.path() + "/fit.svg")));
    EXPECT_EQ(xml_problems(dir.path() + "/fit.svg"), "");
    EXPECT_EQ(parse_residuals(read_file(dir.path() + "/fit.csv")).size(), 120u);
}

// With standard output closed (>&-) a program's results would go nowhere: each of the three
// refuses to run, with its one message and status 255, and writes no file.
TEST(OutputFiles, ClosedStandardOutputIsAnError) {
    const struct {
        const char* binary;
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {RIGCAL_BINARY,
         {"rigcal", "--plot", "fit.svg", "example.dat", "1"},
         "rigcal: standard output is closed\n"},
        {RIGCAL_SYNTH_BINARY,
         {"rigcal-synth", "--truth", "fit.svg"},
         "rigcal-synth: standard output is closed\n"},
        {RIGCAL_PROJECT_BINARY,
         {"rigcal-project", "example.stdout"},
         "rigcal-project: standard output is closed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const temp_dir dir;
        dir.write("example.dat", read_file(kExamples + "/example.dat"));
        dir.write("example.stdout", read_file(kExamples + "/example.stdout"));
        child run(c.binary, c.args, dir.path(), "", dir.path() + "/stderr");
        run.wait();
        ASSERT_TRUE(WIFEXITED(run.wait_status));
        EXPECT_EQ(WEXITSTATUS(run.wait_status), 255);
        EXPECT_EQ(read_file(dir.path() + "/stderr"), c.err);
        EXPECT_EQ(names_in(dir.path()),
                  (std::vector<std::string>{"example.dat", "example.stdout", "stderr"}));
    }
}

process_result synth(const std::vector<std::string>& args, const std::string& cwd,
                     const redirection& to = {}) {
    return run_process(RIGCAL_SYNTH_BINARY, "rigcal-synth", args, cwd, to);
}

// rigcal-synth's files: its camera file and its other output are refused however spelt, and
// a data file that cannot be written leaves complete files, never truncated ones.
TEST(OutputFiles, SynthsFilesAreNoInputsAndNeverTruncated) {
    const temp_dir dir;
    dir.write("c.camera",
              "name = c\nsensor_cols = 640\nframe_cols = 640\nsensor_dx = 0.01\n"
              "sensor_dy = 0.01\nCx = 320\nCy = 240\n");
    symlink("X", (dir.path() + "/Y").c_str());
    const struct {
        std::vector<std::string> args;
        std::string err;
    } refusals[] = {
        {{"--camera", "c.camera", "--truth", "c.camera"},
         "rigcal-synth: unable to open file \"c.camera\": it is the camera file\n"},
        {{"--camera", "./c.camera", "--holdout", "5", "c.camera"},
         "rigcal-synth: unable to open file \"c.camera\": it is the camera file\n"},
        {{"--truth", "X", "--holdout", "5", "X"},
         "rigcal-synth: unable to open file \"X\": named for both --holdout and --truth\n"},
        {{"--truth", "Y", "--holdout", "5", "X"},
         "rigcal-synth: unable to open file \"Y\": named for both --holdout and --truth\n"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.err);
        const process_result r = synth(c.args, dir.path());
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"Y", "c.camera"}));
    }

    dir.write("truth", "old truth");
    dir.write("holdout.dat", "old holdout");
    const process_result r =
        synth({"--truth", "truth", "--holdout", "5", "holdout.dat"}, dir.path(), {"/dev/full", ""});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "rigcal-synth: unable to write standard output: No space left on device\n");
    // The files go in place only once the points have arrived.
    EXPECT_EQ(read_file(dir.path() + "/truth"), "old truth");
    EXPECT_EQ(read_file(dir.path() + "/holdout.dat"), "old holdout");
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"Y", "c.camera", "holdout.dat", "truth"}));
}

}  // namespace
