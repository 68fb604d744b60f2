// rigcal-synth end to end: the file it writes, calibrated by rigcal, gives back the camera it
// was made with, whose parameters it wrote in the format of the dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

std::vector<double> numbers(const std::string& text) {
    std::istringstream in(text);
    std::vector<double> values;
    double v;
    while (in >> v)
        values.push_back(v);
    return values;
}

TEST(Synth, ItsFileCalibratesBackToItsTruth) {
    const temp_dir dir;
    const process_result made =
        run_process(RIGCAL_SYNTH_BINARY, "rigcal-synth",
                    {"--camera",      "2",          "--f",      "6.5",      "--kappa1",
                     "-0.002",        "--sx",       "1.015",    "--angles", "12,-20,35",
                     "--translation", "25,-40,900", "--target", "grid",     "--points",
                     "216",           "--decimals", "-1",       "--truth",  dir.path() + "/truth"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(numbers(made.out).size(), 216u * 5);
    dir.write("points.dat", made.out);

    const process_result calibrated = run_rigcal_binary({"points.dat", "2"}, dir.path());
    ASSERT_EQ(calibrated.status, 0) << calibrated.err;
    const std::vector<double> truth = numbers(read_file(dir.path() + "/truth"));
    const std::vector<double> dump = numbers(calibrated.out);
    ASSERT_EQ(truth.size(), 19u);
    ASSERT_EQ(dump.size(), 19u);
    // Printed to eleven significant digits; f, Tz and kappa1 are refined to about 1e-6.
    for (std::size_t k = 0; k < 19; ++k)
        EXPECT_NEAR(dump[k], truth[k], 2e-6 * std::max(1.0, std::abs(truth[k])))
            << "line " << k + 1;
}

TEST(Synth, BadOptionsPrintTheUsage) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"--points", "501"},
                                                                  {"--f", "eight"},
                                                                  {"--angles", "1,2"},
                                                                  {"--bogus", "1"},
                                                                  {"--target"}}) {
        const process_result r = run_process(RIGCAL_SYNTH_BINARY, "rigcal-synth", args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage: rigcal-synth"), std::string::npos);
    }
}

}  // namespace

namespace {

process_result synth(const std::vector<std::string>& args, const redirection& to = {}) {
    return run_process(RIGCAL_SYNTH_BINARY, "rigcal-synth", args, "", to);
}

TEST(Synth, LongNumbersAreWrittenWhole) {
    // Lines far longer than any fixed buffer: sixty decimals, and coordinates of 1e120 mm
    // written out in fixed point.
    const process_result decimals = synth({"--decimals", "60", "--truth", "/dev/null"});
    ASSERT_EQ(decimals.status, 0) << decimals.err;
    const std::vector<double> values = numbers(decimals.out);
    ASSERT_EQ(values.size(), 90u * 5);
    EXPECT_EQ(values[0], -100.0);
    EXPECT_NE(decimals.out.find("-100." + std::string(60, '0') + " "), std::string::npos);

    const process_result huge = synth({"--size", "1e120", "--truth", "/dev/null"});
    ASSERT_EQ(huge.status, 0) << huge.err;
    const std::vector<double> big = numbers(huge.out);
    ASSERT_EQ(big.size(), 90u * 5);
    EXPECT_DOUBLE_EQ(big[0], -1e120);
}

TEST(Synth, OutOfRangeValuesAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"--seed", "-1"},    {"--seed", "1.5"},    {"--seed", "18446744073709551616"},
        {"--points", "2.5"}, {"--points", "0"},    {"--planes", "0"},
        {"--planes", "1e9"}, {"--decimals", "-2"}, {"--decimals", "101"},
        {"--noise", "-0.5"}, {"--f", "0"},         {"--f", "1e400"},
        {"--sx", "-1"},      {"--size", "0"},      {"--depth", "-1"},
        {"--kappa1", "nan"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const process_result r = synth(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(": " + args[1] + "\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: rigcal-synth"), std::string::npos);
    }
}

// The holdout file: further points of the target, seen without noise by the same camera, and
// the calibration points unchanged beside it.
TEST(Synth, HoldoutPointsAreSeenWithoutNoiseByTheSameCamera) {
    const temp_dir dir;
    const std::vector<std::string> recipe = {"--camera", "2",       "--f", "6",          "--kappa1",
                                             "-0.002",   "--noise", "1",   "--decimals", "-1"};
    std::vector<std::string> with_holdout = recipe;
    with_holdout.insert(with_holdout.end(), {"--holdout", "60", dir.path() + "/holdout.dat",
                                             "--truth", dir.path() + "/truth"});
    const process_result made = synth(with_holdout);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, synth(recipe).out);
    const std::string holdout = read_file(dir.path() + "/holdout.dat");
    EXPECT_EQ(numbers(holdout).size(), 60u * 5);

    // Noise-free points of one camera: a full calibration of them alone gives it back.
    const process_result r = run_rigcal_binary({"--full", "holdout.dat", "2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<double> truth = numbers(read_file(dir.path() + "/truth"));
    const std::vector<double> dump = numbers(r.out);
    ASSERT_EQ(dump.size(), 19u);
    for (std::size_t k = 0; k < 19; ++k)
        EXPECT_NEAR(dump[k], truth[k], 1e-9 * std::max(1e-3, std::abs(truth[k])))
            << "line " << k + 1;
}

TEST(Synth, BadHoldoutOptions) {
    const temp_dir dir;
    const std::string file = dir.path() + "/holdout.dat";
    for (const auto& args : std::vector<std::vector<std::string>>{{"--holdout", "0", file},
                                                                  {"--holdout", "501", file},
                                                                  {"--holdout", "ten", file},
                                                                  {"--holdout", "10"}}) {
        SCOPED_TRACE(args[1]);
        const process_result r = synth(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage: rigcal-synth"), std::string::npos);
    }
    const std::string missing = dir.path() + "/no/such/folder/holdout.dat";
    process_result r = synth({"--holdout", "10", missing});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "rigcal-synth: unable to open file \"" + missing + "\": No such file or directory\n");
    r = synth({"--holdout", "10", "/dev/full", "--truth", "/dev/null"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "rigcal-synth: unable to write /dev/full: No space left on device\n");
}

TEST(Synth, WritesThatFailAreReported) {
    const temp_dir dir;
    // A truth file that cannot be opened is found before any data is written.
    const std::string missing = dir.path() + "/no/such/folder/truth";
    process_result r = synth({"--truth", missing});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "rigcal-synth: unable to open file \"" + missing + "\": No such file or directory\n");

    r = synth({"--truth", dir.path() + "/truth"}, {"/dev/full", ""});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "rigcal-synth: unable to write standard output: No space left on device\n");

    r = synth({"--truth", "/dev/full"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "rigcal-synth: unable to write /dev/full: No space left on device\n");
}

}  // namespace
