#include "support/calibrate.h"

#include <cstdlib>

#include "calib/error.h"
#include "calib/presets.h"
#include "ncc/ncc.h"

memory_stream::memory_stream() : stream_(open_memstream(&text_, &size_)) {}

memory_stream::~memory_stream() {
    std::fclose(stream_);
    std::free(text_);
}

std::string memory_stream::str() const {
    std::fflush(stream_);
    return std::string(text_, size_);
}

std::unique_ptr<calib_context> true_context(const scene& s) {
    auto ctx = std::make_unique<calib_context>();
    set_true_camera(*ctx, s.camera);
    generate_points(*ctx, s);
    return ctx;
}

calibration_outcome calibrate_points(char camera_type, const calibration_data& points) {
    calibration_outcome outcome;
    outcome.ctx = std::make_unique<calib_context>();
    const char type[2] = {camera_type, '\0'};
    apply_camera_preset(*outcome.ctx, type);
    outcome.ctx->calib_data = points;
    const memory_stream log;
    outcome.ctx->log = log.get();
    try {
        ncc_calibrate(*outcome.ctx);
    } catch (const calib_error& error) {
        outcome.error = error.message();
    }
    outcome.log = log.str();
    outcome.ctx->log = stderr;
    return outcome;
}

calibration_outcome calibrate_scene(const scene& s) {
    return calibrate_points(s.camera.type, true_context(s)->calib_data);
}
