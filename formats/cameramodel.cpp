// SPDX-License-Identifier: MIT
#include "formats/cameramodel.h"

#include "formats/strings.h"

namespace rigcal::detail {

namespace {

// Appends one entry to text in place: values a and b come out as "[ a, b ]," on a line of their
// own, and a count of 0 gives "[ ],".
void list(std::string& text, const char* key, const double* values, std::size_t count) {
    text += "    '";
    text += key;
    text += "': [";
    for (std::size_t i = 0; i < count; ++i) {
        text += i > 0 ? ", " : " ";
        append_json_number(text, values[i]);
    }
    text += " ],\n";
}

}  // namespace

std::string cameramodel_text(const opencv_model& m, std::string_view version) {
    std::string text = "# rigcal " + std::string(version) + ": " + m.distortion_model +
                       " fitted to rigcal's own distortion, to ";
    append_json_number(text, m.max_error);
    text += " pixels at most (RMS ";
    append_json_number(text, m.rms_error);
    text +=
        ") over the frame\n"
        "# pixel centres at whole numbers (rigcal's at i + 0.5): cx = Cx - 0.5, cy = Cy - 0.5\n"
        "{\n    'lensmodel': '" +
        m.distortion_model + "',\n";
    text += "    # fx, fy, cx, cy, then the distortion coefficients\n";
    const std::array<double, 9>& K = m.camera_matrix;
    // The matrix is stored row by row, so 0 and 4 on the diagonal are fx and fy, and 2 and 5 in
    // the last column are cx and cy. The coefficients follow in their own order: eight of them
    // make a list of twelve numbers.
    std::vector<double> intrinsics = {K[0], K[4], K[2], K[5]};
    intrinsics.insert(intrinsics.end(), m.distortion.begin(), m.distortion.end());
    list(text, "intrinsics", intrinsics.data(), intrinsics.size());
    text += "    # the rotation vector and the translation [mm] from the world to the camera\n";
    // The six numbers are told apart by position alone, so the rotation must stay ahead of the
    // translation.
    const double rt[6] = {m.rvec[0], m.rvec[1], m.rvec[2], m.tvec[0], m.tvec[1], m.tvec[2]};
    list(text, "extrinsics", rt, 6);
    // Width comes before height; this entry also closes the brace opened above 'lensmodel', so a
    // new entry belongs before it.
    text += "    'imagersize': [ " + std::to_string(m.image_width) + ", " +
            std::to_string(m.image_height) + " ],\n}\n";
    return text;
}

}  // namespace rigcal::detail
