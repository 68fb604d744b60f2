// rigcal-study-ty DATAFILE TYPE THRESHOLD: the plain calibration of the data file with the
// given threshold of t = |Ty| / sd(Ty) below which the closed form moves the world origin, for
// scripts/study-ty. Prints "t T origin N" (t with the data's own origin, N the point from 1 to
// which the origin was moved, 0 for none), then the 19-line dump, on standard output; a
// calibration that fails prints its message on standard error and exits with 255.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "calib/data_file.h"
#include "calib/error.h"
#include "calib/presets.h"
#include "model/report.h"
#include "ncc/ncc.h"
#include "refine/refine.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: rigcal-study-ty DATAFILE TYPE THRESHOLD\n", stderr);
        return 2;
    }
    double threshold = 0;
    const char* end = argv[3] + std::strlen(argv[3]);
    if (std::from_chars(argv[3], end, threshold).ptr != end) {
        std::fprintf(stderr, "rigcal-study-ty: not a number: %s\n", argv[3]);
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "r");
    if (file == nullptr) {
        std::fprintf(stderr, "rigcal-study-ty: unable to open \"%s\"\n", argv[1]);
        return 2;
    }
    const auto ctx = std::make_unique<calib_context>();
    apply_camera_preset(*ctx, argv[2]);
    try {
        load_cd_data(file, ctx->calib_data);
        std::fclose(file);
        const auto own = std::make_unique<calib_context>(*ctx);
        try {
            ncc_closed_form(*own);
        } catch (const calib_error&) {
        }
        const int origin = plain_calibration(*ctx, threshold);
        std::printf("t %.6g origin %d\n", own->ty_t, origin + 1);
        dump_parameters(stdout, camera_of(*ctx));
    } catch (const std::exception& e) {
        std::fputs(e.what(), stderr);
        return 255;
    }
    return 0;
}
