#include "calib/run.h"

#include <sys/stat.h>

#include <memory>
#include <new>

#include "calib/context.h"
#include "calib/data_file.h"
#include "calib/error.h"
#include "calib/presets.h"
#include "model/report.h"
#include "ncc/ncc.h"

namespace {

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Everything after the header: read the data file, calibrate, report. Throws calib_error.
void calibrate_file(calib_context& ctx, const char* program, const char* data_path, std::FILE* out,
                    std::FILE* err) {
    {
        const std::unique_ptr<std::FILE, file_closer> file(std::fopen(data_path, "r"));
        // A directory opens for reading but yields no data; it is no data file either.
        struct stat info;
        if (!file || (fstat(fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode)))
            throw calib_error(
                format_message("%s: unable to open file \"%s\"\n", program, data_path));
        load_cd_data(file.get(), ctx.calib_data);
    }
    std::fprintf(err, "\ndata file: %s  (%d points)\n\n", data_path, ctx.calib_data.point_count);
    ncc_calibrate(ctx);
    print_constants(err, ctx.camera_spec, ctx.calib_result);
    print_errors(err, ctx);
    dump_parameters(out, ctx.camera_spec, ctx.calib_result);
}

}  // namespace

int run_rigcal(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    const char* program = argc > 0 ? argv[0] : "rigcal";
    if (argc < 3) {
        std::fprintf(err, "syntax: %s CalibData.dat Cameratype\n", program);
        return -1;
    }
    try {
        // The context holds the point arrays (some 32 KB); it lives on the heap for the run.
        const auto ctx = std::make_unique<calib_context>();
        ctx->log = err;
        apply_camera_preset(*ctx, argv[2]);
        std::fputs("\nNon Coplanar calibration (Tz, f, kappa1 optimization) \n", err);
        std::fprintf(err, "\ncamera type: %s\n", ctx->camera_type);
        calibrate_file(*ctx, program, argv[1], out, err);
    } catch (const calib_error& error) {
        std::fputs(error.message().c_str(), err);
        return -1;
    } catch (const std::bad_alloc&) {
        std::fprintf(err, "%s: out of memory\n", program);
        return -1;
    }
    return 0;
}
