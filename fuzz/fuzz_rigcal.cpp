// SPDX-License-Identifier: MIT
// Fuzz target: arbitrary bytes as a data file, read, calibrated and reported for each of the
// three camera presets, in the plain mode and in the full modes (with kappa2 and with outliers
// rejected too), by the run itself, with the report, the dump, the residuals and the picture
// written into memory. The first bytes, up to the first NUL or the 64th byte, are also the data
// file's name, which the picture's title escapes. The one error type is the expected way out;
// anything else (a crash, a sanitizer report, a leak, a hang) is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/run.h"

using namespace rigcal::cli;

namespace {

// Report and dump go into the first buffer, residuals and picture into the others; what does
// not fit is a failed write, which the run reports with the one error type.
char report_buffer[1 << 18];
char residuals_buffer[1 << 17];
char plot_buffer[1 << 19];
char json_buffer[1 << 16];
char opencv_buffer[1 << 13];
char ros_buffer[1 << 13];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::string name(bytes, strnlen(bytes, size < 64 ? size : 64));
    // The plain mode, both full modes, and the full modes with kappa2 and with outliers
    // rejected.
    struct variant {
        rigcal::mode how;
        bool kappa2, robust;
    };
    const variant variants[] = {{rigcal::mode::plain, false, false},
                                {rigcal::mode::full, false, false},
                                {rigcal::mode::full_with_image_centre, false, false},
                                {rigcal::mode::full, true, false},
                                {rigcal::mode::full, false, true},
                                {rigcal::mode::full_with_image_centre, true, true}};
    for (const variant& v : variants) {
        rigcal::calibration_options options;
        options.how = v.how;
        options.kappa2 = v.kappa2;
        options.robust.enabled = v.robust;
        for (const char* type : {"1", "2", "x"}) {
            std::FILE* report = fmemopen(report_buffer, sizeof report_buffer, "w");
            std::FILE* residuals = fmemopen(residuals_buffer, sizeof residuals_buffer, "w");
            std::FILE* plot = fmemopen(plot_buffer, sizeof plot_buffer, "w");
            std::FILE* json = fmemopen(json_buffer, sizeof json_buffer, "w");
            const bool converted = v.how == rigcal::mode::plain && type[0] == '1';
            std::FILE* opencv =
                converted ? fmemopen(opencv_buffer, sizeof opencv_buffer, "w") : nullptr;
            std::FILE* ros = converted ? fmemopen(ros_buffer, sizeof ros_buffer, "w") : nullptr;
            std::FILE* file = size > 0 ? fmemopen(const_cast<std::uint8_t*>(data), size, "r")
                                       : std::fopen("/dev/null", "r");
            view_files views;
            views.residuals = {"fuzz.csv", residuals};
            views.plot = {"fuzz.svg", plot};
            views.json = {"fuzz.json", json};
            views.opencv = {"fuzz.yaml", opencv};
            views.ros = {"fuzz-ros.yaml", ros};
            try {
                run_calibration(rigcal::preset(type), options, file, name.c_str(), report, report,
                                views);
            } catch (const rigcal::error&) {
            } catch (const rigcal::out_of_memory&) {
                // the library's own allocation of a workspace that the input makes too large
            }
            std::fclose(file);
            if (ros) std::fclose(ros);
            if (opencv) std::fclose(opencv);
            std::fclose(json);
            std::fclose(plot);
            std::fclose(residuals);
            std::fclose(report);
        }
    }
    return 0;
}
