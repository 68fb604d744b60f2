// SPDX-License-Identifier: MIT
#include "model/rotation.h"

#include <cmath>

#include "rigcal/types.h"

namespace rigcal {

std::array<double, 9> camera::R() const {
    return detail::rotation_from_angles(Rx, Ry, Rz);
}

namespace detail {

rotation_matrix rotation_from_angles(double Rx, double Ry, double Rz) {
    const double cRx = std::cos(Rx), sRx = std::sin(Rx);
    const double cRy = std::cos(Ry), sRy = std::sin(Ry);
    const double cRz = std::cos(Rz), sRz = std::sin(Rz);
    // R[0] and R[3] share the factor cRy and R[6] is -sRy alone, which angles_from_rotation relies
    // on.
    return {cRy * cRz,
            sRy * sRx * cRz - cRx * sRz,
            sRy * cRx * cRz + sRx * sRz,
            cRy * sRz,
            sRy * sRx * sRz + cRx * cRz,
            sRy * cRx * sRz - sRx * cRz,
            -sRy,
            cRy * sRx,
            cRy * cRx};
}

void angles_from_rotation(const rotation_matrix& R, double* Rx, double* Ry, double* Rz) {
    *Rz = std::atan2(R[3], R[0]);
    // Turning back by Rz leaves cos Ry, sin Rx and cos Rx for the next two lines. That cosine is
    // never negative, so Ry = 100 degrees with Rx = Rz = 0 returns as 80, with the others turned
    // by 180: the same rotation.
    const double sRz = std::sin(*Rz), cRz = std::cos(*Rz);
    *Ry = std::atan2(-R[6], R[0] * cRz + R[3] * sRz);
    *Rx = std::atan2(R[2] * sRz - R[5] * cRz, R[4] * cRz - R[1] * sRz);
}

}  // namespace detail

}  // namespace rigcal
