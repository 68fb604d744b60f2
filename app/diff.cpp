// SPDX-License-Identifier: MIT
#include "app/diff.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "app/cli.h"
#include "app/output_files.h"
#include "rigcal/rigcal.h"

namespace rigcal::cli {

namespace {

// Compares two calibration files in projection and gives the verdict both as text and as a return
// code. run_diff parses the command line through the table of diff_syntax, registers inputs,
// streams and output files, then reads A and B and compares them. The texts for the files are made
// before the commit, and the commit comes before the report on out. Any failure gives -1, so 0 and
// 1 are left to mean a verdict.
const char* const kProgram = "rigcal-diff";

// The handlers keep copies of the pointers json and plot, so the variables behind them must live
// until parsing is over. An option not given leaves its variable as the caller set it, and
// run_diff relies on that null to mean no file. The level is a fraction shown as a percentage:
// 0.95 would print as 95.
syntax diff_syntax(const char** json, const char** plot) {
    return {
        kProgram,
        "usage: rigcal-diff [--json FILE] [--plot FILE.svg] A.json B.json\n",
        "usage: rigcal-diff [--json FILE] [--plot FILE.svg] A.json B.json\n"
        "Compares two calibrations of one camera, JSON files of rigcal --json in a full mode, in\n"
        "projection: A's lines of sight of a grid of pixels over the frame, turned by the best\n"
        "rotation between the two cameras, projected through B. Prints the differences, those\n"
        "that the two covariances predict, and \"same\" (status 0) or \"different: ...\" (status\n"
        "1), at the " +
            rigcal::number_text(100 * rigcal::thresholds::agreement_level.value) +
            " % level.\n"
            "options:\n",
        "",
        20,
        {
            {"--json", "FILE", "write the figures and the verdict to FILE as JSON",
             [json](const char* const* values) { *json = values[0]; }},
            {"--plot", "FILE", "draw the difference over the frame, with contours, in FILE (SVG)",
             [plot](const char* const* values) { *plot = values[0]; }},
            {"--help", nullptr, "print this summary and exit (also -h)", nullptr},
            {"--version", nullptr, "print the version and exit", nullptr},
        },
    };
}

}  // namespace

int run_diff(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    // The call stands first in the condition so that it runs whatever out is; only a caller
    // writing to the real stdout is turned away.
    if (ensure_standard_descriptors() && out == stdout)
        return failed(err, closed_output_message(kProgram));
    const char* json_path = nullptr;
    const char* plot_path = nullptr;
    const syntax syntax = diff_syntax(&json_path, &plot_path);
    const char* paths[2] = {nullptr, nullptr};
    try {
        const parsed p = parse(syntax, argc, argv);
        if (p.what != action::run) {
            if (!put(out, answer_text(p, syntax)))
                return failed(err, std::string(kProgram) +
                                       ": unable to write to standard output: " +
                                       std::strerror(errno) + "\n");
            return 0;
        }
        if (p.plain.size() < 2) throw usage_error(syntax.usage_line);
        if (p.plain.size() > 2)
            refuse(syntax, std::string("two calibrations, not \"") + p.plain[2] + "\" as well");
        // Copied out because p ends with the try block, while the paths are needed for the reading
        // below.
        paths[0] = p.plain[0];
        paths[1] = p.plain[1];
    } catch (const usage_error& e) {
        return failed(err, e.what());
    }
    return reported(kProgram, err, [&] {
        output_files files(kProgram);
        files.input(paths[0], "calibration A");
        files.input(paths[1], "calibration B");
        files.stream(out, "standard output");
        files.stream(err, "standard error");
        std::string json;
        // json is still empty here. The writer holds it by reference, so it must be filled before
        // files.commit().
        if (json_path != nullptr)
            files.add("--json", json_path,
                      [&json](std::FILE* f) { std::fwrite(json.data(), 1, json.size(), f); });
        std::string plot;
        if (plot_path != nullptr)
            files.add("--plot", plot_path,
                      [&plot](std::FILE* f) { std::fwrite(plot.data(), 1, plot.size(), f); });
        const rigcal::camera_with_covariance a =
            named(kProgram, [&] { return rigcal::read_calibration_with_covariance(paths[0]); });
        const rigcal::camera_with_covariance b =
            named(kProgram, [&] { return rigcal::read_calibration_with_covariance(paths[1]); });
        const rigcal::diff_result r =
            named(kProgram, [&] { return rigcal::diff_calibrations(a, b); });
        json = rigcal::diff_json(r);
        plot = rigcal::diff_plot(r);
        files.commit();
        // A failed write of the report outranks the verdict: the result is then -1, even where the
        // two cameras agree.
        if (put_output(kProgram, out, err, rigcal::diff_text(r)) != 0) return -1;
        return r.same ? 0 : 1;
    });
}

}  // namespace rigcal::cli
