#include "app/run.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "app/options.h"
#include "calib/data_file.h"
#include "calib/error.h"
#include "calib/presets.h"
#include "model/report.h"
#include "ncc/ncc.h"
#include "refine/refine.h"

namespace {

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Flushes a stream and tells whether everything written to it arrived.
bool flushed(std::FILE* stream) {
    return std::fflush(stream) == 0 && !std::ferror(stream);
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
                     std::FILE* err, calibration_mode mode) {
    load_cd_data(data, ctx.calib_data);
    std::fprintf(err, "\ndata file: %s  (%d points)\n\n", data_name, ctx.calib_data.point_count);
    if (mode == calibration_mode::plain) {
        ncc_calibrate(ctx);
        const camera cam = camera_of(ctx);
        print_constants(err, cam);
        print_errors(err, cam, ctx.calib_data);
        dump_parameters(out, cam);
        return;
    }
    const full_result result = full_calibration(ctx, mode == calibration_mode::full_with_center);
    print_constants(err, result.cam);
    print_errors(err, result.cam, ctx.calib_data);
    print_deviations(err, result);
    dump_parameters(out, result.cam);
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
    try {
        // The context holds the point arrays (some 32 KB); it lives on the heap for the run.
        const auto ctx = std::make_unique<calib_context>();
        apply_camera_preset(*ctx, line.camera_type);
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
        run_calibration(*ctx, file.get(), line.data_path, out, err, mode);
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
    return 0;
}
