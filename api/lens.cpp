// SPDX-License-Identifier: MIT
// The lens models of the public header, read from the lens module's one list; a camera known by
// its frame alone, the focal length of such a camera in pixels and the undistorted view.
#include "model/lens.h"
#include "convert/undistort.h"
#include "formats/frame_camera.h"
#include "formats/remap_yaml.h"
#include "formats/report.h"
#include "rigcal/rigcal.h"

namespace rigcal {

std::vector<lens_model> lens_models() {
    return detail::listed_lens_models();
}

std::string lens_model_name(lens_model model) {
    return detail::entry_of(model).name;
}

lens_model lens_model_named(std::string_view name) {
    return detail::lens_named(name);
}

std::vector<std::string> lens_parameters(lens_model model) {
    return detail::lens_parameter_names(model);
}

camera_model frame_camera(int cols, int rows) {
    return detail::frame_camera(cols, rows, nominal_pixel_mm);
}

camera_model frame_camera(std::string_view size) {
    return detail::frame_camera(size, nominal_pixel_mm);
}

void write_report_focal_in_pixels(std::FILE* out, const camera& c) {
    detail::print_focal_in_pixels(out, c);
}

undistortion_map undistortion_maps(const camera& c, undistorted_field field) {
    return detail::undistortion_maps_of(c, field);
}

std::string opencv_remap_yaml(const undistortion_map& m) {
    return detail::remap_yaml(m);
}

}  // namespace rigcal
