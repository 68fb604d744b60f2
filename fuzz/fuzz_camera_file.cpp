// SPDX-License-Identifier: MIT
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

using namespace rigcal::cli;

namespace {

char report_buffer[1 << 18];

void require(bool promise) {
    if (!promise) __builtin_trap();
}

void check_model(const rigcal::camera_model& m) {
    require(!m.name.empty() && m.name.size() < 256);
    for (const double v : {m.sensor_cols, m.frame_cols, m.sensor_dx, m.sensor_dy, m.pixel_dx,
                           m.pixel_dy, m.Cx, m.Cy, m.frame_rows})
        require(std::isfinite(v));
    for (const double size :
         {m.sensor_cols, m.frame_cols, m.sensor_dx, m.sensor_dy, m.pixel_dx, m.pixel_dy})
        require(size > 0);
    const double pixel_dx = m.sensor_dx * m.sensor_cols * (1 / m.frame_cols);
    require(std::memcmp(&pixel_dx, &m.pixel_dx, sizeof pixel_dx) == 0);
    require(m.Cx >= 0 && m.Cx <= m.frame_cols && m.Cy >= 0 && m.frame_rows >= 0);
    require(m.frame_rows == 0 || m.Cy <= m.frame_rows);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    rigcal::camera_model model;
    try {
        model = rigcal::parse_camera_file(text, "fuzz.camera");
    } catch (const rigcal::error& error) {
        const std::string message = error.what();
        require(message.rfind("camera file \"fuzz.camera\"", 0) == 0);
        require(message.find('\n') == message.size() - 1);
        return 0;
    }
    check_model(model);

    // Points of the generator's default scene through the camera, and the whole run on them.
    const rigcal::camera truth =
        rigcal::make_camera(model, 8, 0.001, 1, -30, 20, 700, 0.15, -0.25, 0.08);
    const std::string file_text =
        rigcal::format_points(rigcal::synthesize(truth, rigcal::target{}, 0, 1), -1);
    std::FILE* report = fmemopen(report_buffer, sizeof report_buffer, "w");
    std::FILE* file = fmemopen(const_cast<char*>(file_text.data()), file_text.size(), "r");
    try {
        const fitted_data fitted = fit_data(model, rigcal::mode::plain, file, "fuzz.dat", report);
        rigcal::write_dump(report, fitted.fit.result);
    } catch (const rigcal::error&) {
    }
    std::fclose(file);
    std::fclose(report);
    return 0;
}
