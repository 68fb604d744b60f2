// SPDX-License-Identifier: MIT
// Every input of the fuzzing corpus and of the fuzzer's past findings, run in-process for each
// camera preset: each ends with status 0 and the 19-line dump, or status -1 and nothing on
// standard output. Under the sanitizer build this replays the fuzzer's checks on every test run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/project.h"
#include "app/run.h"
#include "rigcal/rigcal.h"
#include "support/calibrate.h"
#include "support/process.h"

using namespace rigcal;
using namespace rigcal::detail;
using namespace rigcal::cli;

namespace {

// The paths of every file in the given folders of fuzz/ (those that exist), in order.
std::vector<std::string> inputs_of(std::initializer_list<const char*> folders) {
    std::vector<std::string> paths;
    for (const char* folder : folders) {
        const std::filesystem::path dir = std::filesystem::path(RIGCAL_FUZZ_DIR) / folder;
        if (!std::filesystem::exists(dir)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A run's outcome: status 0 and the 19-line dump, or status -1 and nothing on standard output.
void expect_dump_or_nothing(int status, const std::string& out) {
    if (status == 0) {
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 19);
    } else {
        EXPECT_EQ(status, -1);
        EXPECT_EQ(out, "");
    }
}

// Runs every input with the options given, for each preset.
void run_every_input(const char* option) {
    int inputs = 0;
    for (const std::string& path : inputs_of({"corpus", "regressions"})) {
        for (const char* type : {"1", "2", "x"}) {
            SCOPED_TRACE(path + " " + type);
            const memory_stream out, err;
            const char* argv[] = {"rigcal", path.c_str(), type, option};
            const int status = run_rigcal(option ? 4 : 3, argv, nullptr, out.get(), err.get());
            expect_dump_or_nothing(status, out.str());
        }
        ++inputs;
    }
    EXPECT_GT(inputs, 0);
}

TEST(Corpus, EveryInputEndsCleanly) {
    run_every_input(nullptr);
}

TEST(Corpus, EveryInputEndsCleanlyInFullMode) {
    run_every_input("--full");
    run_every_input("--fit-center");
}

// Every camera file of the camera fuzzer's corpus and past findings, run in-process with the
// bundled example's points: status 0 and the 19-line dump, or status -1 and nothing on standard
// output; a camera file that is refused leaves one line on standard error, naming the program,
// and no report.
TEST(Corpus, EveryCameraFileEndsCleanly) {
    const std::string points = std::string(RIGCAL_EXAMPLES) + "/example.dat";
    int inputs = 0;
    for (const std::string& path : inputs_of({"camera_corpus", "camera_regressions"})) {
        SCOPED_TRACE(path);
        const memory_stream out, err;
        const char* argv[] = {"rigcal", "--camera", path.c_str(), points.c_str()};
        const int status = run_rigcal(4, argv, nullptr, out.get(), err.get());
        expect_dump_or_nothing(status, out.str());
        if (status != 0) {
            const std::string message = err.str();
            const bool reported = message.rfind("\nNon Coplanar calibration", 0) == 0;
            if (!reported) {
                EXPECT_EQ(message.rfind("rigcal: camera file \"" + path + "\"", 0), 0u) << message;
                EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
            }
        }
        ++inputs;
    }
    EXPECT_GT(inputs, 0);
}

// Every input of rigcal-project's fuzzing corpus and past findings, run in-process as its fuzz
// target runs it (the first byte chooses points, pixels for --rays and --undistort, or a
// calibration's text, a dump or JSON): status 0, or
// status -1 with one line on standard error that names the program.
TEST(Corpus, EveryProjectionInputEndsCleanly) {
    const std::string calibration = std::string(RIGCAL_EXAMPLES) + "/example.stdout";
    int inputs = 0;
    for (const std::string& path : inputs_of({"project_corpus", "project_regressions"})) {
        const std::string bytes = read_file(path);
        if (bytes.empty()) continue;
        SCOPED_TRACE(path);
        const std::string text = bytes.substr(1);
        ++inputs;
        if (bytes[0] % 3 == 2) {
            try {
                rigcal::parse_calibration(text, "corpus");
            } catch (const rigcal::error& e) {
                const std::string message = e.what();
                EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
            }
            continue;
        }
        const temp_dir dir;
        const std::string input = dir.write("input", text);
        const char* rays[] = {"rigcal-project", "--rays", calibration.c_str()};
        const char* undistort[] = {"rigcal-project", "--undistort", calibration.c_str()};
        const char* points[] = {"rigcal-project", calibration.c_str()};
        std::vector<const char* const*> runs = {points};
        if (bytes[0] % 3 == 1) runs = {rays, undistort};
        for (const char* const* argv : runs) {
            std::FILE* in = std::fopen(input.c_str(), "r");
            const memory_stream out, err;
            const int status = run_project(argv == points ? 2 : 3, argv, in, out.get(), err.get());
            std::fclose(in);
            if (status != 0) {
                EXPECT_EQ(status, -1);
                const std::string message = err.str();
                EXPECT_EQ(message.rfind("rigcal-project: ", 0), 0u) << message;
                EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
            }
        }
    }
    EXPECT_GT(inputs, 0);
}

}  // namespace
