// Complete runs of the built rigcal on the reference data files of tests/data/golden, made by
// rigcal-synth from the recipes in its `cases` file: the whole standard error, standard output
// and exit status are compared with the files checked in beside each data file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/report_compare.h"

namespace {

const std::string kDir = std::string(RIGCAL_TEST_DATA) + "/golden";

struct golden_case {
    std::string name;
    std::string camera_type;
};

std::vector<golden_case> read_cases() {
    std::vector<golden_case> cases;
    std::ifstream in(kDir + "/cases");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        golden_case c;
        words >> c.name >> c.camera_type;
        cases.push_back(c);
    }
    return cases;
}

TEST(Golden, EveryReferenceRunIsReproduced) {
    const std::vector<golden_case> cases = read_cases();
    ASSERT_FALSE(cases.empty());
    for (const golden_case& c : cases) {
        SCOPED_TRACE(c.name);
        const process_result r = run_rigcal_binary({c.name + ".dat", c.camera_type}, kDir);
        EXPECT_EQ(std::to_string(r.status) + "\n", read_file(kDir + "/" + c.name + ".status"));
        EXPECT_EQ(compare_report(read_file(kDir + "/" + c.name + ".stderr"), r.err), "");
        EXPECT_EQ(compare_report(read_file(kDir + "/" + c.name + ".stdout"), r.out), "");
        if (r.status != 0) {
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(Golden, TheBundledExampleIsReproduced) {
    const std::string dir = RIGCAL_EXAMPLES;
    const process_result r = run_rigcal_binary({"example.dat", "1"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(compare_report(read_file(dir + "/example.stderr"), r.err), "");
    EXPECT_EQ(compare_report(read_file(dir + "/example.stdout"), r.out), "");
}

TEST(ReportCompare, AcceptsOnlyALastDigitOfDifference) {
    EXPECT_EQ(compare_report("f = 7.500000  [mm]\n", "f = 7.500001  [mm]\n"), "");
    EXPECT_EQ(compare_report(" 1.2345678901e+02\n", " 1.2345678900e+02\n"), "");
    EXPECT_NE(compare_report("f = 7.500000  [mm]\n", "f = 7.500002  [mm]\n"), "");
    EXPECT_NE(compare_report("f = 7.500000  [mm]\n", "f = 7.500000 [mm]\n"), "");
    EXPECT_NE(compare_report("x = 1.000000\n", "x = 1.000000\ny = 2.000000\n"), "");
}

}  // namespace
