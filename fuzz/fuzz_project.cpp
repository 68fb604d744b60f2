// SPDX-License-Identifier: MIT
// Fuzz target: arbitrary bytes as rigcal-project's input. The first byte chooses what the rest
// is: lines of world points (or data-file lines) or, with --rays and then with --undistort,
// of pixels, read by the program itself with the bundled example's calibration; or the text
// of a calibration, read as a dump or a JSON file and, when it is one, used to project a few
// points and pixels and to undistort them, and read as a JSON file with its covariance and,
// when it is one, propagated to the uncertainty of a few pixels. A refusal (status -1,
// rigcal::error) is the expected way out; anything else (a crash, a sanitizer report, a leak, a
// hang) is a fault.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/project.h"
#include "rigcal/rigcal.h"

using namespace rigcal::cli;

namespace {

char output_buffer[1 << 20];
char message_buffer[1 << 12];

// The example's calibration, written once to a file of the fuzzer's own that has no name: the
// file is unlinked as soon as it is written and read through its open descriptor, so that no
// process of the fuzzer leaves it behind, however it ends.
const char* calibration_path() {
    static const std::string path = [] {
        char name[] = "/tmp/rigcal-fuzz-camera-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::abort();
        unlink(name);
        const std::string_view dump =
            " 6.4000000000e+02\n 6.4000000000e+02\n 1.0000000000e-02\n 1.0000000000e-02\n"
            " 1.0000000000e-02\n 1.0000000000e-02\n 3.2000000000e+02\n 2.4000000000e+02\n"
            " 9.9999975652e-01\n 7.4791405695e+00\n 1.8176978763e-03\n-3.0089733534e+01\n"
            " 1.9958921217e+01\n 6.9752642621e+02\n 1.5192597232e-01\n-2.5101635638e-01\n"
            " 8.0128776669e-02\n 0.0000000000e+00\n 0.0000000000e+00\n";
        if (write(fd, dump.data(), dump.size()) != static_cast<ssize_t>(dump.size())) std::abort();
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path.c_str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int choice = data[0] % 3;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;
    if (choice == 2) {
        try {
            const rigcal::camera c =
                rigcal::parse_calibration(std::string_view(text, length), "fuzz");
            for (const double x : {-100.0, 0.0, 250.0}) {
                try {
                    const rigcal::pixel p = rigcal::project(c, x, 0.5 * x, 10);
                    rigcal::line_of_sight(c, p.column, p.row);
                    rigcal::undistort(c, p.column, p.row);
                } catch (const rigcal::error&) {
                }
            }
        } catch (const rigcal::error&) {
        }
        // The same text as a calibration with a covariance, propagated to a few pixels.
        try {
            const rigcal::camera_with_covariance k =
                rigcal::parse_calibration_with_covariance(std::string_view(text, length), "fuzz");
            for (const double x : {-100.0, 0.0, 250.0}) {
                try {
                    const rigcal::uncertainty_ellipse e =
                        rigcal::projection_uncertainty(k, x, 0.5 * x, 10);
                    rigcal::pixel_uncertainty(k, e.column, e.row);
                } catch (const rigcal::error&) {
                }
            }
        } catch (const rigcal::error&) {
        }
        return 0;
    }
    const char* argv[] = {"rigcal-project", "--rays", calibration_path()};
    const bool rays = choice == 1;
    std::FILE* in =
        length > 0 ? fmemopen(const_cast<char*>(text), length, "r") : std::fopen("/dev/null", "r");
    std::FILE* out = fmemopen(output_buffer, sizeof output_buffer, "w");
    std::FILE* err = fmemopen(message_buffer, sizeof message_buffer, "w");
    if (rays) {
        run_project(3, argv, in, out, err);
        std::rewind(in);
        const char* undistort_argv[] = {argv[0], "--undistort", argv[2]};
        run_project(3, undistort_argv, in, out, err);
    } else {
        const char* points_argv[] = {argv[0], argv[2]};
        run_project(2, points_argv, in, out, err);
    }
    std::fclose(err);
    std::fclose(out);
    std::fclose(in);
    return 0;
}
