/*
 * Converts a camera's rotation between angles and matrix in place, each direction overwriting only
 * the form it computes.
 */
#include "calib/camera.h"

#include <cmath>

void rotation_from_angles(calibration_constants& r) {
    const double cRx = std::cos(r.Rx), sRx = std::sin(r.Rx);
    const double cRy = std::cos(r.Ry), sRy = std::sin(r.Ry);
    const double cRz = std::cos(r.Rz), sRz = std::sin(r.Rz);
    r.r11 = cRy * cRz;
    r.r12 = sRy * sRx * cRz - cRx * sRz;
    r.r13 = sRy * cRx * cRz + sRx * sRz;
    r.r21 = cRy * sRz;
    r.r22 = sRy * sRx * sRz + cRx * cRz;
    r.r23 = sRy * cRx * sRz - sRx * cRz;
    r.r31 = -sRy;
    r.r32 = cRy * sRx;
    r.r33 = cRy * cRx;
}

void angles_from_rotation(calibration_constants& r) {
    r.Rz = std::atan2(r.r21, r.r11);
    // Rz is undone first: r11 cRz + r21 sRz then leaves cos(Ry), and the two arguments for Rx
    // reduce to sin(Rx) and cos(Rx).
    const double sRz = std::sin(r.Rz), cRz = std::cos(r.Rz);
    r.Ry = std::atan2(-r.r31, r.r11 * cRz + r.r21 * sRz);
    r.Rx = std::atan2(r.r13 * sRz - r.r23 * cRz, r.r22 * cRz - r.r12 * sRz);
}
