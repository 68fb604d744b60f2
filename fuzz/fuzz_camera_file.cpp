// Fuzz target: arbitrary bytes as a camera file. A file that is refused must be refused with
// one line naming it; a file that is read must describe a camera that the checks promise (a
// name, positive finite sizes, the centre in the frame, the derived pixel width), and data
// generated through that camera is then read, calibrated and reported by the run itself,
// into memory. The one error type is the expected way out; anything else (a crash, a
// sanitizer report, a leak, a hang, a broken promise) is a fault.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "app/run.h"
#include "calib/camera_file.h"
#include "calib/error.h"
#include "synth/scene.h"

namespace {

char report_buffer[1 << 18];

void require(bool promise) {
    if (!promise) __builtin_trap();
}

void check_description(const camera_description& d) {
    require(!d.name.empty() && d.name.size() < CAMERA_TYPE_SIZE);
    const camera_parameters& g = d.geometry;
    for (const double v : {g.sensor_cols, g.frame_cols, g.sensor_dx, g.sensor_dy, g.pixel_dx,
                           g.pixel_dy, g.Cx, g.Cy, d.frame_rows})
        require(std::isfinite(v));
    for (const double size :
         {g.sensor_cols, g.frame_cols, g.sensor_dx, g.sensor_dy, g.pixel_dx, g.pixel_dy})
        require(size > 0);
    require(g.sx == 1.0);
    const double pixel_dx = g.sensor_dx * g.sensor_cols * (1 / g.frame_cols);
    require(std::memcmp(&pixel_dx, &g.pixel_dx, sizeof pixel_dx) == 0);
    require(g.Cx >= 0 && g.Cx <= g.frame_cols && g.Cy >= 0 && d.frame_rows >= 0);
    require(d.frame_rows == 0 || g.Cy <= d.frame_rows);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    camera_description description;
    try {
        description = parse_camera_file(text, "fuzz.camera");
    } catch (const calib_error& error) {
        const std::string message = error.what();
        require(message.rfind("camera file \"fuzz.camera\"", 0) == 0);
        require(message.find('\n') == message.size() - 1);
        return 0;
    }
    check_description(description);

    // Points of the default scene through the camera, and the whole run on them.
    static const auto points = std::make_unique<calibration_data>();
    static const auto ctx = std::make_unique<calib_context>();
    scene s;
    s.camera.description = description;
    generate_points(synthetic_camera(s.camera), s, *points);
    const std::string file_text = format_data_file(*points, -1);
    *ctx = calib_context{};
    apply_camera(*ctx, description);
    std::FILE* report = fmemopen(report_buffer, sizeof report_buffer, "w");
    std::FILE* file = fmemopen(const_cast<char*>(file_text.data()), file_text.size(), "r");
    try {
        run_calibration(*ctx, file, "fuzz.dat", report, report);
    } catch (const calib_error&) {
    }
    std::fclose(file);
    std::fclose(report);
    return 0;
}
