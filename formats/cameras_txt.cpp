// SPDX-License-Identifier: MIT
#include "formats/cameras_txt.h"

#include "formats/strings.h"

namespace rigcal::detail {

// Builds the text in memory: five comment lines starting with "#", then the single camera line,
// whose id is 1 to match the stated count. Parameters follow the size in the order m.params holds
// them, each preceded by a space. A line break in version would end its comment line early.
std::string cameras_txt(const colmap_model& m, std::string_view version) {
    std::string text =
        "# Camera list with one line of data per camera:\n"
        "#   CAMERA_ID, MODEL, WIDTH, HEIGHT, PARAMS[]\n"
        "# Number of cameras: 1\n"
        "# rigcal " +
        std::string(version) + ": " + m.model + " fitted to rigcal's own distortion, to ";
    append_json_number(text, m.max_error);
    text += " pixels at most (RMS ";
    append_json_number(text, m.rms_error);
    text +=
        ") over the frame\n"
        "# pixel centres at i + 0.5, as rigcal's: cx = Cx, cy = Cy\n"
        "1 " +
        m.model + " " + std::to_string(m.width) + " " + std::to_string(m.height);
    for (const double p : m.params) {
        text += ' ';
        append_json_number(text, p);
    }
    text += '\n';
    return text;
}

}  // namespace rigcal::detail
