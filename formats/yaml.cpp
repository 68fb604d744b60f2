// SPDX-License-Identifier: MIT
#include "formats/yaml.h"

#include "formats/strings.h"

namespace rigcal::detail {

namespace {

// Both files put a pixel's centre at whole numbers, rigcal at i + 0.5.
constexpr const char* kWholeNumbersComment =
    "# pixel centres at whole numbers (rigcal's at i + 0.5): cx = Cx - 0.5, cy = Cy - 0.5\n";

// Builds two YAML texts from one fitted camera model, each returned as a string for the caller to
// store. opencv_yaml and ros_yaml append line by line to a growing string, through helpers that
// write a key with its matrix or number. The two dialects differ in matrix syntax, so each has its
// own matrix helper, while both send their numbers through this function. Only opencv_yaml carries
// the pose, and it gives the conversion errors as keys, where ros_yaml puts them in a comment.
void numbers(std::string& text, const double* values, std::size_t count) {
    text += '[';
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += ", ";
        append_yaml_number(text, values[i]);
    }
    text += ']';
}

// data must point to rows * cols values in row order, since nothing here checks the length. The
// tag and the dt line, d for double, are what FileStorage needs to read the node back as a matrix.
void opencv_matrix(std::string& text, const char* key, int rows, int cols, const double* data) {
    text += key;
    text += ": !!opencv-matrix\n   rows: " + std::to_string(rows) +
            "\n   cols: " + std::to_string(cols) + "\n   dt: d\n   data: ";
    numbers(text, data, static_cast<std::size_t>(rows * cols));
    text += '\n';
}

// The same row-ordered data as a plain mapping, with neither tag nor element type.
void ros_matrix(std::string& text, const char* key, int rows, int cols, const double* data) {
    text += key;
    text +=
        ":\n  rows: " + std::to_string(rows) + "\n  cols: " + std::to_string(cols) + "\n  data: ";
    numbers(text, data, static_cast<std::size_t>(rows * cols));
    text += '\n';
}

void number_line(std::string& text, const char* key, double value) {
    text += key;
    text += ": ";
    append_yaml_number(text, value);
    text += '\n';
}

}  // namespace

std::string opencv_yaml(const opencv_model& m, std::string_view version) {
    // The %YAML line has to be the first of the file, so the comments start only after the "---".
    std::string text = "%YAML:1.0\n---\n";
    text += "# rigcal " + std::string(version) + ": the calibration in the " + m.distortion_model +
            " distortion model (" + std::to_string(m.distortion.size()) +
            " coefficients), fitted to rigcal's own\n"
            "# distortion; conversion_max_error and conversion_rms_error [pixels] measure the "
            "fit\n" +
            std::string(kWholeNumbersComment);
    text += "image_width: " + std::to_string(m.image_width) + "\n";
    text += "image_height: " + std::to_string(m.image_height) + "\n";
    opencv_matrix(text, "camera_matrix", 3, 3, m.camera_matrix.data());
    text += "distortion_model: ";
    append_yaml_string(text, m.distortion_model);
    text += '\n';
    // The coefficients form a single row whose length follows the model: five of them give rows 1,
    // cols 5.
    opencv_matrix(text, "distortion_coefficients", 1, static_cast<int>(m.distortion.size()),
                  m.distortion.data());
    opencv_matrix(text, "rvec", 3, 1, m.rvec.data());
    opencv_matrix(text, "tvec", 3, 1, m.tvec.data());
    number_line(text, "conversion_max_error", m.max_error);
    number_line(text, "conversion_rms_error", m.rms_error);
    return text;
}

std::string ros_yaml(const opencv_model& m, const std::string& camera_name,
                     std::string_view version) {
    // The comment runs over two lines, so the text breaks off after a new "# " and the error
    // appended next is still inside the comment.
    std::string text = "# rigcal " + std::string(version) + ": the " + m.distortion_model +
                       " coefficients fitted to rigcal's own distortion, to\n# ";
    append_yaml_number(text, m.max_error);
    text += " pixels at most (RMS ";
    append_yaml_number(text, m.rms_error);
    text += ") over the frame\n";
    text += kWholeNumbersComment;
    text += "image_width: " + std::to_string(m.image_width) + "\n";
    text += "image_height: " + std::to_string(m.image_height) + "\n";
    text += "camera_name: ";
    append_yaml_string(text, camera_name);
    text += '\n';
    ros_matrix(text, "camera_matrix", 3, 3, m.camera_matrix.data());
    text += "distortion_model: " + m.distortion_model + "\n";
    ros_matrix(text, "distortion_coefficients", 1, static_cast<int>(m.distortion.size()),
               m.distortion.data());
    // The identity leaves the image unrectified, which suits a single camera.
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    ros_matrix(text, "rectification_matrix", 3, 3, identity);
    const std::array<double, 9>& K = m.camera_matrix;
    // P is K with a fourth column of zeros, in row order: K[3], the start of K's second row, moves
    // to index 4, and the zeros stand at 3, 7 and 11.
    const double P[12] = {K[0], K[1], K[2], 0, K[3], K[4], K[5], 0, K[6], K[7], K[8], 0};
    ros_matrix(text, "projection_matrix", 3, 4, P);
    return text;
}

}  // namespace rigcal::detail
