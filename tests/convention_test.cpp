// SPDX-License-Identifier: MIT
// The one command-line convention of rigcal, rigcal-synth and rigcal-project, each program run
// in-process through its run function: help, version, values after "=" or as the next
// argument, "--", and the refusals, each one line and the program's usage line with status -1.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/project.h"
#include "app/run.h"
#include "app/synth.h"
#include "rigcal/rigcal.h"

using namespace rigcal::cli;

namespace {

// What one run left behind: the returned status and everything written to each stream, kept apart
// so a test can demand that one of them is empty.
struct outcome {
    int status;
    std::string out, err;
};

using run_function = int (*)(int, const char* const*, std::FILE*, std::FILE*, std::FILE*);

// Runs a program inside the test process, with args[0] as the program's name just as main would
// get it. Standard input is /dev/null, so a program that reads it meets the end of file at once
// instead of waiting on the terminal.
outcome run_in_process(run_function run, const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    // The pointers borrow from args, which outlives the call.
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    // The closing null that main's argv also has; it is left out of the count passed to run.
    argv.push_back(nullptr);
    char *out_text = nullptr, *err_text = nullptr;
    std::size_t out_size = 0, err_size = 0;
    std::FILE* in = std::fopen("/dev/null", "r");
    std::FILE* out = open_memstream(&out_text, &out_size);
    std::FILE* err = open_memstream(&err_text, &err_size);
    const int status = run(static_cast<int>(args.size()), argv.data(), in, out, err);
    // A memory stream's buffer and size are settled only by a flush or a close, so both streams
    // are closed before their text is read.
    std::fclose(out);
    std::fclose(err);
    std::fclose(in);
    outcome o{status, std::string(out_text, out_size), std::string(err_text, err_size)};
    // The buffers of open_memstream belong to the caller and come from malloc; the strings in o
    // are copies by now.
    std::free(out_text);
    std::free(err_text);
    return o;
}

struct program {
    const char* name;
    run_function run;
    std::string usage_line;  // the line after every refusal
    std::string help_start;  // how --help begins
};

// The order matters: a later test takes rigcal-synth's usage line from index 1. Only rigcal has a
// refusal line that differs from the start of its help.
const program kPrograms[] = {
    {"rigcal", run_rigcal, "syntax: rigcal CalibData.dat Cameratype\n",
     "usage: rigcal [OPTIONS] CalibData.dat Cameratype\n"},
    {"rigcal-synth", run_synth, "usage: rigcal-synth [options] > points.dat\n",
     "usage: rigcal-synth [options] > points.dat\n"},
    {"rigcal-project", run_project,
     "usage: rigcal-project [--rays | --undistort | --uncertainty | --pixel-uncertainty] "
     "CALIBRATION\n",
     "usage: rigcal-project [--rays | --undistort | --uncertainty | --pixel-uncertainty] "
     "CALIBRATION\n"},
};

TEST(Convention, TheThreeProgramsAnswerAlike) {
    for (const program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        const std::string name = p.name;
        for (const char* help : {"-h", "--help"}) {
            const outcome o = run_in_process(p.run, {name, help});
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(o.err, "");
            // rfind from position 0 can match only at the very start, so this is a "begins with"
            // test.
            EXPECT_EQ(o.out.rfind(p.help_start, 0), 0u) << o.out;
            // The line break and indent demand that the option starts a line of its own, and the
            // space after it rules out a longer name.
            EXPECT_NE(o.out.find("\n  --help "), std::string::npos);
            EXPECT_NE(o.out.find("\n  --version "), std::string::npos);
        }
        const outcome version = run_in_process(p.run, {name, "--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, name + " " + rigcal::version() + "\n");
        EXPECT_EQ(version.err, "");

        // Each first_line holds only what follows the program's name. For rigcal the first case
        // expects `rigcal: unknown option "--x=1"`, a line break, then its usage line.
        const struct {
            std::vector<std::string> args;
            std::string first_line;
        } refusals[] = {
            {{"--x=1"}, ": unknown option \"--x=1\""},
            {{"--bogus", "a", "b"}, ": unknown option \"--bogus\""},
            {{"--help=yes"}, ": option \"--help\" takes no value"},
            {{"--version=2"}, ": option \"--version\" takes no value"},
        };
        for (const auto& r : refusals) {
            std::vector<std::string> args = {name};
            args.insert(args.end(), r.args.begin(), r.args.end());
            const outcome o = run_in_process(p.run, args);
            EXPECT_EQ(o.status, -1);
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(o.err, name + r.first_line + "\n" + p.usage_line);
        }
    }
}

TEST(Convention, ValuesAfterEqualsOrAsTheNextArgument) {
    // rigcal-synth's options, each spelt both ways, make the same points.
    const outcome spaced =
        run_in_process(run_synth, {"rigcal-synth", "--points", "12", "--holdout", "3", "/dev/null",
                                   "--truth", "/dev/null", "--seed", "5", "--noise", "1"});
    // --holdout takes two values, a count and a file. Only the first can follow the "=", so
    // /dev/null stays a separate argument in both spellings.
    const outcome equals =
        run_in_process(run_synth, {"rigcal-synth", "--points=12", "--holdout=3", "/dev/null",
                                   "--truth=/dev/null", "--seed=5", "--noise=1"});
    // Two failed runs could leave equal, empty outputs, so the comparison below means something
    // only once a run has succeeded.
    ASSERT_EQ(spaced.status, 0) << spaced.err;
    EXPECT_EQ(equals.status, 0) << equals.err;
    EXPECT_EQ(spaced.out, equals.out);
    // "--" ends the options of every program: after it, an option is a plain argument.
    const outcome synth = run_in_process(run_synth, {"rigcal-synth", "--", "--points"});
    EXPECT_EQ(synth.status, -1);
    EXPECT_EQ(synth.err, "rigcal-synth: unexpected argument \"--points\"\n" +
                             std::string(kPrograms[1].usage_line));
    const outcome project = run_in_process(run_project, {"rigcal-project", "--", "--rays"});
    EXPECT_EQ(project.status, -1);
    // No usage line here: "--rays" was accepted as the calibration's name, and it is the opening
    // that fails. This relies on the working directory having no file of that name.
    EXPECT_EQ(project.err, "rigcal-project: unable to open calibration \"--rays\"\n");
    // An option without its value.
    const outcome missing = run_in_process(run_synth, {"rigcal-synth", "--holdout", "3"});
    // One of the two values is given, and the message still names both.
    EXPECT_EQ(missing.err, "rigcal-synth: option \"--holdout\" needs values (N FILE)\n" +
                               std::string(kPrograms[1].usage_line));
}

}  // namespace
