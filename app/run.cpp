#include "app/run.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "app/options.h"
#include "app/staged_file.h"
#include "calib/camera_file.h"
#include "calib/data_file.h"
#include "calib/error.h"
#include "calib/presets.h"
#include "model/report.h"
#include "ncc/ncc.h"
#include "refine/refine.h"
#include "view/plot.h"
#include "view/residuals.h"

namespace {

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Flushes a stream and tells whether everything written to it arrived.
bool flushed(std::FILE* stream) {
    return std::fflush(stream) == 0 && !std::ferror(stream);
}

// The camera of the command line: its camera file, read before anything is printed since the
// report's first lines name the camera, or its preset.
camera_description chosen_camera(const command_line& line) {
    if (line.camera_path == nullptr) return preset_camera(line.camera_type);
    try {
        return read_camera_file(line.camera_path);
    } catch (const calib_error& error) {
        throw calib_error(std::string(line.program) + ": " + error.what());
    }
}

// What the calibration refines, as the report's first line names it.
const char* mode_name(calibration_mode mode) {
    switch (mode) {
        case calibration_mode::full:
            return "full optimization";
        case calibration_mode::full_with_center:
            return "full optimization with image centre";
        case calibration_mode::plain:
            break;
    }
    return "Tz, f, kappa1 optimization";
}

void check_written(const char* program, const view_file& file) {
    if (!flushed(file.stream))
        throw calib_error(format_message("%s: unable to write \"%s\": %s\n", program, file.path,
                                         std::strerror(errno != 0 ? errno : EIO)));
}

// The outputs of the command line must not replace one another or the data file.
void check_distinct(const command_line& line) {
    const auto refuse = [&line](const char* path, const char* reason) {
        throw calib_error(
            format_message("%s: unable to write \"%s\": %s\n", line.program, path, reason));
    };
    for (const char* path : {line.residuals_path, line.plot_path})
        if (path != nullptr && replaces_file(path, line.data_path))
            refuse(path, "it is the data file");
    if (line.residuals_path != nullptr && line.plot_path != nullptr &&
        same_entry(line.residuals_path, line.plot_path))
        refuse(line.plot_path, "named for both --residuals and --plot");
}

}  // namespace

const char* report_title(calibration_mode mode) {
    switch (mode) {
        case calibration_mode::full:
            return "\nNon Coplanar calibration (full optimization) \n";
        case calibration_mode::full_with_center:
            return "\nNon Coplanar calibration (full optimization with image centre) \n";
        case calibration_mode::plain:
            break;
    }
    return "\nNon Coplanar calibration (Tz, f, kappa1 optimization) \n";
}

void run_calibration(calib_context& ctx, std::FILE* data, const char* data_name, std::FILE* out,
                     std::FILE* err, calibration_mode mode, const view_files& views) {
    load_cd_data(data, ctx.calib_data);
    std::fprintf(err, "\ndata file: %s  (%d points)\n\n", data_name, ctx.calib_data.point_count);
    camera cam;
    full_result result;
    if (mode == calibration_mode::plain) {
        ncc_calibrate(ctx);
        cam = camera_of(ctx);
    } else {
        result = full_calibration(ctx, mode == calibration_mode::full_with_center);
        cam = result.cam;
    }
    print_constants(err, cam);
    print_errors(err, cam, ctx.calib_data);
    if (mode != calibration_mode::plain) print_deviations(err, result);
    // The files are complete before the dump, so that a run that wrote the dump has them too.
    if (views.residuals.stream != nullptr) {
        write_residuals_csv(views.residuals.stream, cam, ctx.calib_data);
        check_written(views.program, views.residuals);
    }
    if (views.plot.stream != nullptr) {
        const fit_labels labels{data_name, ctx.camera_type, mode_name(mode), views.frame_rows};
        write_fit_svg(views.plot.stream, cam, ctx.calib_data, labels);
        check_written(views.program, views.plot);
    }
    dump_parameters(out, cam);
}

int run_rigcal(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    command_line line;
    try {
        line = parse_command_line(argc, argv);
    } catch (const usage_error& error) {
        std::fputs(error.what(), err);
        std::fflush(err);
        return -1;
    }
    const char* program = line.program;
    if (line.help) {
        const std::string usage = usage_text(program);
        std::fputs(usage.c_str(), out);
        if (!flushed(out)) {
            std::fprintf(err, "%s: unable to write to standard output: %s\n", program,
                         std::strerror(errno));
            std::fflush(err);
            return -1;
        }
        return 0;
    }
    // The files of --residuals and --plot go to temporaries that only a complete run renames
    // into place; leaving this function any other way removes them.
    std::optional<staged_file> residuals, plot;
    try {
        // A path that cannot be written ends the run before anything is printed.
        check_distinct(line);
        if (line.residuals_path != nullptr) residuals.emplace(program, line.residuals_path);
        if (line.plot_path != nullptr) plot.emplace(program, line.plot_path);
        view_files views;
        views.program = program;
        if (residuals) views.residuals = {line.residuals_path, residuals->stream()};
        if (plot) views.plot = {line.plot_path, plot->stream()};

        // The context holds the point arrays (some 32 KB); it lives on the heap for the run.
        const auto ctx = std::make_unique<calib_context>();
        const camera_description chosen = chosen_camera(line);
        apply_camera(*ctx, chosen);
        views.frame_rows = chosen.frame_rows;
        const calibration_mode mode = line.fit_center ? calibration_mode::full_with_center
                                      : line.full     ? calibration_mode::full
                                                      : calibration_mode::plain;
        std::fputs(report_title(mode), err);
        std::fprintf(err, "\ncamera type: %s\n", ctx->camera_type);
        const std::unique_ptr<std::FILE, file_closer> file(std::fopen(line.data_path, "r"));
        // A directory opens for reading but yields no data; it is no data file either.
        struct stat info;
        if (!file || (fstat(fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode)))
            throw calib_error(
                format_message("%s: unable to open file \"%s\"\n", program, line.data_path));
        run_calibration(*ctx, file.get(), line.data_path, out, err, mode, views);
        if (residuals) residuals->close();
        if (plot) plot->close();
    } catch (const calib_error& error) {
        std::fputs(error.what(), err);
        std::fflush(err);
        return -1;
    } catch (const std::bad_alloc&) {
        std::fprintf(err, "%s: out of memory\n", program);
        std::fflush(err);
        return -1;
    }
    // The dump is what scripts read: a dump that did not arrive is a failed run.
    if (!flushed(out)) {
        std::fprintf(err, "%s: unable to write the parameter dump to standard output: %s\n",
                     program, std::strerror(errno));
        std::fflush(err);
        return -1;
    }
    if (!flushed(err)) return -1;
    try {
        if (residuals) residuals->commit();
        if (plot) plot->commit();
    } catch (const calib_error& error) {
        std::fputs(error.what(), err);
        std::fflush(err);
        return -1;
    }
    return 0;
}
