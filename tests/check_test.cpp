// SPDX-License-Identifier: MIT
// rigcal-check and rigcal-diff end to end: a calibration's JSON file judged on fresh views
// and against another calibration, the verdicts' status, the --json files, the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rigcal/rigcal.h"
#include "support/process.h"

namespace {

// A calibration of 400 points at 0.1 px of a deep target (300 mm, 500 mm away), and views of
// the target from another pose through the same camera and through changed ones.
class RigcalCheck : public testing::Test {
  protected:
    // Runs before each test. The chain is synth to calibration.dat to c.json, the calibration that
    // the tests judge other data against. Seed 1 differs from the seeds 5 and 7 used later, so the
    // later views do not repeat this noise.
    void SetUp() override {
        dir.write("calibration.dat", synth({"--translation", "-30,20,500", "--seed", "1"}));
        // The full mode is needed here: rigcal-check and rigcal-diff need the covariance, which a
        // plain parameter dump does not hold.
        const process_result r =
            run_rigcal_binary({"--full", "--json", "c.json", "calibration.dat", "1"}, dir.path());
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on without
        // c.json.
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // Takes args by value so that the target's fixed options can be appended without touching the
    // caller's list. The data comes back as text, and the caller picks the file name.
    std::string synth(std::vector<std::string> args) {
        for (const char* a : {"--points", "400", "--noise", "0.1", "--size", "150", "--depth",
                              "300", "--decimals", "-1"})
            args.push_back(a);
        // EXPECT and not ASSERT: the ASSERT macros return without a value, which does not compile
        // in a function that returns a string.
        const process_result r = run_process(RIGCAL_SYNTH_BINARY, "rigcal-synth", args, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    // Leaves the status to the caller, since 0 (consistent), 1 (drifted) and 255 (refused) are
    // each expected somewhere. File names in args are relative to the test's directory.
    process_result check(const std::vector<std::string>& args) {
        return run_process(RIGCAL_CHECK_BINARY, "rigcal-check", args, dir.path());
    }

    // gtest builds a new fixture object for each test, so each one has its own directory and its
    // own c.json.
    temp_dir dir;
};

// The pose of the second view, against the -30,20,500 translation of SetUp. The check and the diff
// test share it, so a change here moves the data of both.
const char* const kMoved[] = {"--angles", "10,-12,6", "--translation", "-20,25,520"};

TEST_F(RigcalCheck, AViewOfTheSameCameraIsConsistentAndAChangedOneDrifted) {
    // The library computes the expected verdict in this process from the same files, and the
    // program's text and JSON must equal it byte for byte. The literals in the table pin the
    // verdict itself.
    const rigcal::camera_with_covariance known =
        rigcal::read_calibration_with_covariance(dir.path() + "/c.json");
    const struct {
        std::vector<std::string> change;
        bool consistent;
        rigcal::drift_pattern pattern;
    } cases[] = {
        {{}, true, rigcal::drift_pattern::none},
        {{"--f", "8.08"}, false, rigcal::drift_pattern::scale},
    };
    for (const auto& k : cases) {
        std::vector<std::string> args(std::begin(kMoved), std::end(kMoved));
        args.insert(args.end(), k.change.begin(), k.change.end());
        // Both cases use seed 5, so the changed option is the only difference between their
        // command lines.
        args.insert(args.end(), {"--seed", "5"});
        dir.write("new.dat", synth(args));
        const process_result r = check({"--json", "r.json", "c.json", "new.dat"});
        const rigcal::check_result expected =
            rigcal::check_calibration(known, rigcal::read_points(dir.path() + "/new.dat"));
        EXPECT_EQ(expected.consistent, k.consistent);
        EXPECT_EQ(expected.pattern, k.pattern);
        EXPECT_EQ(r.status, k.consistent ? 0 : 1) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, rigcal::check_text(expected));
        EXPECT_EQ(read_file(dir.path() + "/r.json"), rigcal::check_json(expected));
    }
    // The stored pose is not the new view's: judged with it, the same camera has drifted.
    EXPECT_EQ(check({"--same-pose", "c.json", "new.dat"}).status, 1);
    // The calibration's own points were taken in the stored pose, so they pass without a new pose
    // being fitted.
    EXPECT_EQ(check({"--same-pose", "c.json", "calibration.dat"}).status, 0);
}

TEST_F(RigcalCheck, RefusesBadInputWithOneMessageAndNoFile) {
    // With neither --full nor --json, standard output is the parameter dump, which serves below as
    // a calibration of the wrong kind.
    const process_result dump = run_rigcal_binary({"calibration.dat", "1"}, dir.path());
    dir.write("dump.txt", dump.out);
    // One well-formed point of five values: the reader accepts it, so the refusal is about the
    // count and not the syntax.
    dir.write("one.dat", "1 2 3 4 5\n");
    // Follows the message only where the command line itself is wrong. Errors about the files'
    // names or contents end after their one line.
    const std::string usage = "usage: rigcal-check [OPTIONS] CALIBRATION.json POINTS\n";
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"c.json"}, usage},
        {{"c.json", "calibration.dat", "more.dat"},
         "rigcal-check: one calibration and one data file, not \"more.dat\" as well\n" + usage},
        {{"--noise", "0", "c.json", "calibration.dat"},
         "rigcal-check: --noise takes a positive number of pixels, not \"0\"\n" + usage},
        {{"dump.txt", "calibration.dat"},
         "rigcal-check: calibration \"dump.txt\" is not a JSON file: a parameter dump holds no "
         "covariance (write the calibration with rigcal --json in a full mode)\n"},
        {{"c.json", "missing.dat"}, "rigcal-check: unable to open file \"missing.dat\"\n"},
        {{"c.json", "one.dat"}, "rigcal-check: a check needs at least 4 points, not 1\n"},
        {{"--json", "c.json", "c.json", "calibration.dat"},
         "rigcal-check: unable to write \"c.json\": it is the calibration\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.message);
        // Each case asks for out.json first, so a file left by a refused run would show up. The
        // last case thereby gives --json twice, and the message names the second path, c.json.
        std::vector<std::string> args = {"--json", "out.json"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        const process_result r = check(args);
        // 255 is an exit status of -1 cut to its low eight bits.
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, k.message);
        // Looks at the directory listing and not at contents, so even an empty out.json fails the
        // test.
        const std::vector<std::string> names = names_in(dir.path());
        EXPECT_EQ(std::count(names.begin(), names.end(), "out.json"), 0);
    }
}

}  // namespace

namespace {

// rigcal-diff on the fixture's calibration against another of the same camera (independent
// noise, another pose) and one of a lens with kappa1 10 % larger.
TEST_F(RigcalCheck, RigcalDiffTellsTheSameCameraFromAnother) {
    const struct {
        std::vector<std::string> change;
        int status;
    } cases[] = {
        {{}, 0},
        {{"--kappa1", "0.0011"}, 1},
    };
    // Read once before the loop, which rewrites b.dat and b.json on each pass but leaves c.json
    // alone.
    const rigcal::camera_with_covariance a =
        rigcal::read_calibration_with_covariance(dir.path() + "/c.json");
    for (const auto& k : cases) {
        std::vector<std::string> args(std::begin(kMoved), std::end(kMoved));
        args.insert(args.end(), k.change.begin(), k.change.end());
        args.insert(args.end(), {"--seed", "7"});
        dir.write("b.dat", synth(args));
        // ASSERT because b.json is overwritten on each pass: if this run failed, the comparison
        // could read the file of the pass before. The last b.json also serves as the valid second
        // input of the refusals.
        ASSERT_EQ(
            run_rigcal_binary({"--full", "--json", "b.json", "b.dat", "1"}, dir.path()).status, 0);
        // The order matches the command line below: c.json is calibration A and b.json is B.
        const rigcal::diff_result expected = rigcal::diff_calibrations(
            a, rigcal::read_calibration_with_covariance(dir.path() + "/b.json"));
        // Asks for both outputs in one run, so the text, the JSON and the plot must all come from
        // the same comparison.
        const process_result r =
            run_process(RIGCAL_DIFF_BINARY, "rigcal-diff",
                        {"--json", "d.json", "--plot", "d.svg", "c.json", "b.json"}, dir.path());
        EXPECT_EQ(r.status, k.status) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, rigcal::diff_text(expected));
        EXPECT_EQ(read_file(dir.path() + "/d.json"), rigcal::diff_json(expected));
        EXPECT_EQ(read_file(dir.path() + "/d.svg"), rigcal::diff_plot(expected));
    }
    // A camera of another frame, and a dump, are refused.
    ASSERT_EQ(run_rigcal_binary({"--full", "--json", "two.json", "b.dat", "2"}, dir.path()).status,
              0);
    dir.write("dump.txt", run_rigcal_binary({"b.dat", "1"}, dir.path()).out);
    const std::string usage = "usage: rigcal-diff [--json FILE] [--plot FILE.svg] A.json B.json\n";
    const struct {
        std::vector<std::string> args;
        std::string message;
    } refusals[] = {
        {{"c.json"}, usage},
        {{"c.json", "b.json", "x.json"},
         "rigcal-diff: two calibrations, not \"x.json\" as well\n" + usage},
        {{"c.json", "two.json"},
         "rigcal-diff: the two calibrations are of cameras with different frames or pixel "
         "sizes\n"},
        {{"c.json", "dump.txt"},
         "rigcal-diff: calibration \"dump.txt\" is not a JSON file: a parameter dump holds no "
         "covariance (write the calibration with rigcal --json in a full mode)\n"},
        // The outputs: never an input, never twice, and nothing written by a refused run.
        {{"--plot", "c.json", "c.json", "b.json"},
         "rigcal-diff: unable to write \"c.json\": it is calibration A\n"},
        {{"--json", "new.svg", "--plot", "new.svg", "c.json", "b.json"},
         "rigcal-diff: unable to write \"new.svg\": named for both --json and --plot\n"},
        {{"--json", "new.json", "--plot", "new.svg", "c.json", "missing.json"},
         "rigcal-diff: unable to open calibration \"missing.json\"\n"},
    };
    // Kept from before the refusals, one of which names c.json as its plot file; the comparison
    // after the loop shows that the input was not overwritten.
    const std::string c_json = read_file(dir.path() + "/c.json");
    for (const auto& k : refusals) {
        SCOPED_TRACE(k.message);
        const process_result r = run_process(RIGCAL_DIFF_BINARY, "rigcal-diff", k.args, dir.path());
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, k.message);
    }
    EXPECT_EQ(read_file(dir.path() + "/c.json"), c_json);
    // new.svg is named twice in one case, and both names stand beside an input that cannot be
    // opened in another. Neither file may exist afterwards.
    const std::vector<std::string> names = names_in(dir.path());
    EXPECT_EQ(std::count(names.begin(), names.end(), "new.json"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "new.svg"), 0);
}

}  // namespace
