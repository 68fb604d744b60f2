// SPDX-License-Identifier: MIT
// Fuzz target: arbitrary bytes as a data file, read, calibrated and reported by the run itself,
// in the plain mode for each of the three camera presets and in the full modes (with kappa2 and
// with outliers rejected too) for the first, with the report and the dump written into memory and
// every output file of the table made by the run's one dispatcher. The first bytes, up to the first
// NUL or the 64th byte, are also the data file's name, which the picture's title escapes. The one
// error type is the expected way out; anything else (a crash, a sanitizer report, a leak, a hang)
// is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/outputs.h"
#include "app/run.h"

using namespace rigcal::cli;

namespace {

// Report and dump go into the buffer; what does not fit is a failed write, which the run
// reports with the one error type.
char report_buffer[1 << 18];

constexpr int kFuzzSubsets = 100;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::string name(bytes, strnlen(bytes, size < 64 ? size : 64));
    // The plain mode, both full modes, and the full modes with kappa2 and with outliers
    // rejected.
    struct variant {
        rigcal::mode how;
        rigcal::lens_model lens;
        bool robust;
    };
    constexpr rigcal::lens_model k1 = rigcal::lens_model::radial_kappa1;
    constexpr rigcal::lens_model k2 = rigcal::lens_model::radial_kappa1_kappa2;
    const variant variants[] = {{rigcal::mode::plain, k1, false},
                                {rigcal::mode::full, k1, false},
                                {rigcal::mode::full_with_image_centre, k1, false},
                                {rigcal::mode::full, k2, false},
                                {rigcal::mode::full, k1, true},
                                {rigcal::mode::full_with_image_centre, k2, true}};
    for (const variant& v : variants) {
        rigcal::calibration_options options;
        options.how = v.how;
        options.lens = v.lens;
        options.robust.enabled = v.robust;
        // A robust fit of a file that no camera explains draws subsets up to its bound; the
        // paths are the same with a small one, and an input stays well inside the time limit.
        options.robust.max_subsets = kFuzzSubsets;
        for (const char* type : {"1", "2", "x"}) {
            // The presets differ in their sensor's geometry alone, which the plain mode reads
            // on all three; the full modes, each some hundred fits on a hopeless file, take one.
            if (v.how != rigcal::mode::plain && type[0] != '1') continue;
            std::FILE* report = fmemopen(report_buffer, sizeof report_buffer, "w");
            std::FILE* file = size > 0 ? fmemopen(const_cast<std::uint8_t*>(data), size, "r")
                                       : std::fopen("/dev/null", "r");
            // Every output of the table through the run's one dispatcher; the conversions for
            // one camera of the plain mode, where they take most of the time.
            const bool converted = v.how == rigcal::mode::plain && type[0] == '1';
            std::vector<const output_format*> wanted;
            for (const output_format& f : output_formats())
                if (converted || !f.conversion) wanted.push_back(&f);
            try {
                const fitted_data fitted =
                    fit_data(rigcal::preset(type), options, file, name.c_str(), report);
                const std::vector<std::string> texts =
                    output_texts(wanted, fitted.fit, fitted.points, name);
                rigcal::write_dump(report, fitted.fit.result);
            } catch (const rigcal::error&) {
            } catch (const rigcal::out_of_memory&) {
                // the library's own allocation of a workspace that the input makes too large
            }
            std::fclose(file);
            std::fclose(report);
        }
    }
    return 0;
}
