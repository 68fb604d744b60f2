// SPDX-License-Identifier: MIT
// The camera's rotation as its angles and as its matrix, and the one place that converts
// between them.
//
// A camera holds its rotation once, as the angles Rx, Ry, Rz of R = Rz(Rz) Ry(Ry) Rx(Rx);
// camera::R() is the matrix of those angles. A stage that computes a matrix of its own (the
// handedness correction, the full refinement) hands on its angles, read back from it here.
#pragma once

#include <array>

namespace rigcal::detail {

// Row by row: R[0..2] is the first row.
using rotation_matrix = std::array<double, 9>;

// R = Rz(Rz) * Ry(Ry) * Rx(Rx), orthonormal by construction.
rotation_matrix rotation_from_angles(double Rx, double Ry, double Rz);

// The angles of the matrix, read from R[0..5] and R[6]. The inverse of rotation_from_angles
// for Ry strictly between -90 and 90 degrees.
void angles_from_rotation(const rotation_matrix& R, double* Rx, double* Ry, double* Rz);

}  // namespace rigcal::detail
