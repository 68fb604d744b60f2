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

scene make_scene(char type, double f, double kappa1, double sx, target_shape shape) {
    scene s;
    s.camera.type = type;
    s.camera.f = f;
    s.camera.kappa1 = kappa1;
    s.camera.sx = sx;
    s.object.shape = shape;
    return s;
}

std::unique_ptr<calib_context> true_context(const scene& s) {
    auto ctx = std::make_unique<calib_context>();
    const char type[2] = {s.camera.type, '\0'};
    apply_camera_preset(*ctx, type);
    const camera cam = synthetic_camera(s.camera);
    ctx->camera_spec = cam.geometry;
    ctx->calib_result = cam.constants;
    generate_points(cam, s, ctx->calib_data);
    return ctx;
}

calibration_outcome calibrate_points(char camera_type, const calibration_data& points) {
    calibration_outcome outcome;
    outcome.ctx = std::make_unique<calib_context>();
    const char type[2] = {camera_type, '\0'};
    apply_camera_preset(*outcome.ctx, type);
    outcome.ctx->calib_data = points;
    try {
        ncc_calibrate(*outcome.ctx);
    } catch (const calib_error& error) {
        outcome.log = error.toolkit_lines();
        outcome.error = std::string(error.what()).substr(outcome.log.size());
    }
    return outcome;
}

calibration_outcome calibrate_scene(const scene& s) {
    return calibrate_points(s.camera.type, true_context(s)->calib_data);
}
