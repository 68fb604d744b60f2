// SPDX-License-Identifier: MIT
#include "formats/calibration_text.h"

#include "formats/dump_file.h"
#include "formats/json.h"
#include "formats/text_file.h"

namespace rigcal::detail {

namespace {

// Drops the three bytes EF BB BF when the text starts with them; any other text, an empty one
// included, comes back whole, since substr stops at the end. The result still points into the
// caller's bytes, which must outlive it.
std::string_view without_byte_order_mark(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

}  // namespace

std::string read_calibration_text(const std::string& path) {
    std::string text;
    if (!read_short_text_file(path.c_str(), kMaxJsonSize, &text))
        throw error(error_code::cannot_open, "unable to open calibration \"" + path + "\"\n");
    return text;
}

camera parse_calibration_text(std::string_view text, const std::string& name, int view) {
    // The mark goes before the format is judged: the first character tells JSON from a dump, and
    // the mark would stand in its place.
    text = without_byte_order_mark(text);
    if (looks_like_json(text)) return camera_from_json(text, name, view);
    // Views count from 1, so the default passes; view 2 of a dump is refused here instead of
    // quietly giving the dump's only pose.
    if (view != 1)
        throw error(error_code::invalid_input,
                    "calibration \"" + name +
                        "\" is a parameter dump, which holds one view (the JSON of a calibration "
                        "of several views holds each view's pose)\n");
    return parse_dump(text, name.c_str());
}

camera_with_covariance parse_covariance_text(std::string_view text, const std::string& name,
                                             int view) {
    text = without_byte_order_mark(text);
    if (!looks_like_json(text))
        throw error(error_code::invalid_input,
                    "calibration \"" + name +
                        "\" is not a JSON file: a parameter dump holds no covariance (write the "
                        "calibration with rigcal --json in a full mode)\n");
    // The same text is read for each part: the camera and the covariance for the chosen view,
    // sigma for the whole file. If a reader throws, c is dropped, so no half-filled result gets
    // out.
    camera_with_covariance c;
    c.cam = camera_from_json(text, name, view);
    c.covariance.status = covariance_status::available;
    covariance_from_json(text, name, &c.covariance.parameters, &c.covariance.matrix, view);
    c.s = sigma_from_json(text, name, &c.s_degrees_of_freedom);
    return c;
}

}  // namespace rigcal::detail
