// SPDX-License-Identifier: MIT
#include "formats/camera_check.h"

#include <cmath>
#include <string>

#include "formats/number_text.h"

namespace rigcal::detail {

namespace {

// The values that no camera can have zero or negative: the sizes, sx and f.
bool must_be_positive(int k) {
    // k is an index into kCameraValueNames: 0 to 5 are the sizes, 8 is sx and 9 is f. The centre,
    // the distortion, the translation and the angles may take either sign.
    return k <= 5 || k == 8 || k == 9;
}

constexpr double kFarthestCentre = 100;               // [frame widths]
constexpr double kLargestAngle = 12.566370614359172;  // [rad] two turns

}  // namespace

// The order must match camera_values_of, and must_be_positive and first_camera_fault address
// values by these positions (4, 6, 7, 14 to 16). A value moved or inserted here has to move in all
// of them.
const char* const kCameraValueNames[kCameraValues] = {
    "sensor_cols", "frame_cols", "sensor_dx", "sensor_dy", "pixel_dx", "pixel_dy",
    "Cx",          "Cy",         "sx",        "f",         "kappa1",   "Tx",
    "Ty",          "Tz",         "Rx",        "Ry",        "Rz",       "kappa2"};

void camera_values_of(const camera& c, double* v) {
    const double values[kCameraValues] = {
        c.sensor_cols, c.frame_cols, c.sensor_dx, c.sensor_dy, c.pixel_dx, c.pixel_dy,
        c.Cx,          c.Cy,         c.sx,        c.f,         c.kappa1,   c.Tx,
        c.Ty,          c.Tz,         c.Rx,        c.Ry,        c.Rz,       c.kappa2};
    for (int k = 0; k < kCameraValues; ++k)
        v[k] = values[k];
}

camera_fault first_camera_fault(const camera& c) {
    double v[kCameraValues];
    camera_values_of(c, v);
    for (int k = 0; k < kCameraValues; ++k) {
        // Finiteness comes first because infinity would pass the test for a positive value. A
        // fault returned without a code keeps camera_fault's default, invalid_input.
        if (!std::isfinite(v[k])) return {k, "is not a finite number", error_code::not_finite};
        if (must_be_positive(k) && !(v[k] > 0)) return {k, "is not positive"};
    }
    // The loop has already refused a frame_cols of zero, so this may divide by it.
    const double pixel_dx = c.sensor_dx * c.sensor_cols / c.frame_cols;
    // The tolerance is relative, since a width made with 1 / frame_cols can differ from this
    // quotient in its last bits. With 0.00808 x 768 / 512 = 0.01212 mm, it is about 1.2e-11 mm.
    if (!(std::abs(c.pixel_dx - pixel_dx) <= 1e-9 * std::abs(pixel_dx)))
        return {4, "is not sensor_dx * sensor_cols / frame_cols"};
    // Cx and Cy are both measured against frame_cols, as a camera holds no frame_rows: 768 columns
    // allow either up to 76800 in size, bound included.
    for (const int k : {6, 7})
        if (!(std::abs(v[k]) <= kFarthestCentre * c.frame_cols))
            return {k, "lies more than 100 frame widths from the frame (100 x frame_cols)"};
    for (const int k : {14, 15, 16})
        if (!(std::abs(v[k]) <= kLargestAngle)) return {k, "is not an angle within 4 pi"};
    return {};
}

void check_camera(const camera& c) {
    const camera_fault fault = first_camera_fault(c);
    // Only a negative index means no fault; 0 is a real one, in sensor_cols.
    if (fault.value < 0) return;
    double values[kCameraValues];
    camera_values_of(c, values);
    throw error(fault.code, std::string("the camera's ") + kCameraValueNames[fault.value] + " = " +
                                shortest_text(values[fault.value]) + " " + fault.why + "\n");
}

void check_camera_model(const camera_model& m) {
    // least picks the test below and is not compared with the value: 0 asks for more than zero, -1
    // lets zero through, and -INFINITY leaves finiteness as the only demand. A row with another
    // number there would be checked for finiteness alone.
    const struct {
        const char* name;
        double value;
        double least;  // exclusive for a size; frame_rows may be 0, the centre anything
    } values[] = {{"sensor_cols", m.sensor_cols, 0}, {"frame_cols", m.frame_cols, 0},
                  {"sensor_dx", m.sensor_dx, 0},     {"sensor_dy", m.sensor_dy, 0},
                  {"pixel_dx", m.pixel_dx, 0},       {"pixel_dy", m.pixel_dy, 0},
                  {"Cx", m.Cx, -INFINITY},           {"Cy", m.Cy, -INFINITY},
                  {"frame_rows", m.frame_rows, -1}};
    for (const auto& v : values) {
        const std::string named =
            std::string("the camera model's ") + v.name + " = " + shortest_text(v.value);
        if (!std::isfinite(v.value))
            throw error(error_code::not_finite, named + " is not finite\n");
        if (v.least == 0 && !(v.value > 0))
            throw error(error_code::invalid_input, named + " is not positive\n");
        if (v.least == -1 && !(v.value >= 0))
            throw error(error_code::invalid_input, named + " is negative\n");
    }
}

}  // namespace rigcal::detail
