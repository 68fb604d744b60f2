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
