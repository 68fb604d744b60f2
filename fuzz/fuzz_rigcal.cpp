// Fuzz target: arbitrary bytes as a data file, read, calibrated and reported for each of the
// three camera presets, in the plain mode and in both full modes, by the run itself, with
// the report and the dump written into memory.
// The one error type is the expected way out; anything else (a crash, a sanitizer report, a
// leak, a hang) is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "app/run.h"
#include "calib/error.h"
#include "calib/presets.h"

namespace {

// Report and dump go into this buffer; what does not fit is dropped.
char report_buffer[1 << 18];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto ctx = std::make_unique<calib_context>();
    for (const calibration_mode mode :
         {calibration_mode::plain, calibration_mode::full, calibration_mode::full_with_center}) {
        for (const char* type : {"1", "2", "x"}) {
            *ctx = calib_context{};
            apply_camera_preset(*ctx, type);
            std::FILE* report = fmemopen(report_buffer, sizeof report_buffer, "w");
            std::FILE* file = size > 0 ? fmemopen(const_cast<std::uint8_t*>(data), size, "r")
                                       : std::fopen("/dev/null", "r");
            try {
                run_calibration(*ctx, file, "fuzz.dat", report, report, mode);
            } catch (const calib_error&) {
            }
            std::fclose(file);
            std::fclose(report);
        }
    }
    return 0;
}
