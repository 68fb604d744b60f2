// SPDX-License-Identifier: MIT
// The scripts' own logic, run through bash from the repository: the command line that
// scripts/run gives rigcal, what scripts/lib.sh asks of a fresh machine, and the levels that
// scripts/make-docs writes into the pages from the table of thresholds.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

const std::string kRoot = std::string(RIGCAL_EXAMPLES) + "/..";

// Runs a bash snippet with scripts/lib.sh sourced, in the repository, its arguments as $1 ...
process_result with_lib(const std::string& snippet, const std::vector<std::string>& args = {},
                        const std::string& path = "/usr/bin:/bin") {
    std::vector<std::string> words = {"PATH=" + path, "/bin/bash", "-c",
                                      "source scripts/lib.sh && " + snippet, "bash"};
    words.insert(words.end(), args.begin(), args.end());
    return run_process("/usr/bin/env", "env", words, kRoot);
}

// Every option of rigcal that takes a value, in both spellings, leaves the example's data
// file and type to follow; a plain argument makes the command line rigcal's own.
TEST(Scripts, RunPassesEveryOptionOnAsRigcalParsesIt) {
    const std::string example = "examples/example.dat";
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> added;
    } cases[] = {
        {{"--json", "a.json"}, {example, "1"}},
        {{"--opencv", "a.yaml", "--ros", "b.yaml"}, {example, "1"}},
        {{"--ros=b.yaml", "--full"}, {example, "1"}},
        {{"--plot", "1", "--residuals", "2"}, {example, "1"}},
        {{"--camera", "c.camera", "--json", "j"}, {example}},
        {{"--camera=c.camera"}, {example}},
        {{"--full", "data.dat", "2"}, {}},
        {{"--", "--odd.dat", "1"}, {}},
        {{"--json", "a.json", "data.dat", "2"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {RIGCAL_BINARY};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const process_result r =
            with_lib("rigcal_arguments \"$@\" && printf '%s\\n' \"${RIGCAL_ARGUMENTS[@]}\"", args);
        std::string expected;
        for (const std::string& word : c.args)
            expected += word + "\n";
        for (const std::string& word : c.added)
            expected += word + "\n";
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected) << c.args[0];
    }
}

// A fresh minimal machine: the line for a user who is not root is a root command that updates
// the package lists and installs without recommendations, as the scripts themselves do; the
// test packages hold git (the format check reads git's sources) and chromium's setuid sandbox
// (the browser test in a container without user namespaces); the format check names why it
// is skipped where git is missing.
TEST(Scripts, AFreshMachineIsToldWhatItNeeds) {
    const process_result missing = with_lib(
        "id() { echo 1000; }; missing_packages() { echo g++; echo cmake; }; ensure_packages g++");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "missing packages; install them as root (su, or sudo where it is set up) with:\n"
              "  apt-get update && apt-get install -y --no-install-recommends g++ cmake\n");

    const process_result packages = with_lib("printf '%s\\n' \"${TEST_PACKAGES[@]}\"");
    const std::vector<std::string> names = lines_of(packages.out);
    for (const char* name : {"git", "chromium", "chromium-sandbox"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;

    // A PATH of clang-format alone, without git.
    const temp_dir tools;
    ASSERT_EQ(symlink("/bin/true", (tools.path() + "/clang-format").c_str()), 0);
    const process_result reason = run_process(
        "/bin/bash", "bash",
        {"-c", "PATH=" + tools.path() + " && source scripts/lib.sh && format_skip_reason"}, kRoot);
    EXPECT_EQ(reason.out, "git is not installed\n");
}

// A level of the table that differs from the one a page quotes makes the page stale, and a fill
// line whose text a page has lost is named: the repository seen through a folder of links, its
// table of thresholds or a page changed in a copy.
TEST(Scripts, MakeDocsFindsAPageWhoseLevelIsNotTheTables) {
    const std::string binary = RIGCAL_BINARY;
    const std::string build = binary.substr(0, binary.rfind('/'));
    const struct {
        const char* change;  // run in the copy's folder
        std::vector<std::string> expected;
    } cases[] = {
        {"sed -i 's/13\\.815510557964274/14.5/' include/rigcal/thresholds.h",
         {"make-docs: docs/verdicts.md is stale (run scripts/make-docs), first at line ",
          "  checked in: With `--full`, when fitting the centre too would lower the sum of squares "
          "by more than 13.8155\n"
          "  made now:   With `--full`, when fitting the centre too would lower the sum of squares "
          "by more than 14.5000\n",
          "make-docs: man/rigcal.1.scd is stale"}},
        {"sed -i 's/(the chi-square 99\\.9 % level of two/(the chi-square 99 % level of two/' "
         "docs/verdicts.md",
         {"make-docs: docs/verdicts.md is stale",
          "  checked in: s^2 (the chi-square 99 % level of two parameters;"}},
        {"sed -i 's/10\\.8276 s^2, the chi-square 99\\.9 % level/10.8276 s^2, the 99.9 % level/' "
         "man/rigcal.1.scd",
         {": the fill fragment is not in the block after it: more than "
          "{kappa2_gain_level:.4f} s^2, the chi-square {kappa2_gain_level_percent:g} % level\n"}},
    };
    for (const auto& c : cases) {
        const temp_dir copy;
        const std::string script =
            "for entry in \"$1\"/*; do case ${entry##*/} in include|docs|man) cp -r \"$entry\" . "
            ";; *) ln -s \"$entry\" . ;; esac; done && " +
            std::string(c.change) + " && scripts/make-docs --check \"$2\"";
        const process_result r =
            run_process("/bin/bash", "bash", {"-c", script, "bash", kRoot, build}, copy.path());
        EXPECT_EQ(r.status, 1) << c.change;
        for (const std::string& text : c.expected)
            EXPECT_NE(r.err.find(text), std::string::npos) << c.change << "\n" << r.err;
    }
}

}  // namespace
