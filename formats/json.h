// SPDX-License-Identifier: MIT
// The calibration as JSON ("rigcal --json", rigcal(5)), and the camera read back from it.
//
// The reader is a strict one of RFC 8259 JSON, enough for the files that the writer makes:
// one value, objects with distinct keys, arrays, strings of valid UTF-8 with the standard
// escapes, numbers in JSON's grammar that a double holds, true, false and null. Anything else
// is refused with the line on which it stands.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "rigcal/types.h"

namespace rigcal::detail {

struct json_value {
    enum class kind { null, boolean, number, string, array, object };
    kind type = kind::null;
    int line = 1;  // where the value begins
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<json_value> items;
    // An object's members: keys[i] names values[i]. (A vector of a pair would need the
    // complete type here.)
    std::vector<std::string> keys;
    std::vector<json_value> values;

    const json_value* member(std::string_view key) const {
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return &values[i];
        return nullptr;
    }
};

// The one JSON value of a text. Throws rigcal::error "SUBJECT, line N: ...\n" for a text that
// is not JSON.
json_value parse_json(std::string_view text, const std::string& subject);

// The JSON text of a calibration, ending with a line break; rotation_vector is that of the
// calibration's rotation matrix, map the uncertainty of its lines of sight over the frame (null
// in the text when there is none), version the library's that wrote it. A calibration of
// several views has a "views" array after them (each view's file, pose, statistics, standard
// deviations, covariance and inlier mask) with view_rotations the rotation vector of each
// view's matrix, and "set_aside", the views the robust fit set aside.
std::string json_text(const calibration& c, const std::string& data_name,
                      const std::array<double, 3>& rotation_vector, const uncertainty_map* map,
                      std::string_view version,
                      const std::vector<std::array<double, 3>>* view_rotations = nullptr);

// A larger JSON file is refused.
inline constexpr std::size_t kMaxJsonSize = 1 << 20;

// The camera of a JSON text as json_text writes it: "camera", "intrinsics" and "extrinsics"
// (R, T and the angles). Throws rigcal::error "calibration \"NAME\", line N: ...\n" for a
// text that is not JSON, a value that is not an object, a missing key, a value of the wrong
// kind, a value that the camera's checks refuse (formats/camera_check.h: shared with the dump)
// and an R that is not the matrix of the angles to 1e-9.
// view (from 1) takes the extrinsics of that view of a calibration of several views ("views"),
// refused where it holds no such view ("calibration \"NAME\": it holds no view N (K views)").
camera camera_from_json(std::string_view text, const std::string& name, int view = 1);

// The covariance of a JSON text as json_text writes it: the names of "covariance.parameters"
// and the rows of "covariance.matrix" (p x p for p names), read as camera_from_json reads the
// camera. A covariance of null is refused ("calibration \"NAME\": it holds no covariance
// ...").
// The fit's sigma of a measurement, "refinement.s" [pixels] of a JSON text as json_text writes
// it, and its degrees of freedom (twice the points kept less the parameters); 0 where it is
// null or missing. The text has been read by camera_from_json first.
double sigma_from_json(std::string_view text, const std::string& name, int* degrees_of_freedom);

void covariance_from_json(std::string_view text, const std::string& name,
                          std::vector<std::string>* parameters, std::vector<double>* matrix,
                          int view = 1);

// Whether a calibration's text is JSON rather than a parameter dump: its first character after
// white space opens an object, an array or a string, or it begins with true, false or null.
// (A dump begins with a number.)
bool looks_like_json(std::string_view text);

}  // namespace rigcal::detail
