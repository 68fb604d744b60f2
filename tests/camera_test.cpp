// SPDX-License-Identifier: MIT
// The camera's rotation: the one conversion between its angles and its matrix, in both
// directions; and a camera's name cut to fit the context.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "model/presets.h"
#include "model/rotation.h"
#include "noncoplanar/context.h"
#include "support/uniform.h"

using namespace rigcal;
using namespace rigcal::detail;

namespace {

// Converts rotations from angles to matrix and back with rotation_from_angles and
// angles_from_rotation, and checks that nothing is lost either way. Starting from angles, the
// angles themselves must return; starting from a matrix, or at Ry = +-90 degrees, the comparison
// is between matrices, because several angle triples can then describe one rotation. A last test
// passes an overlong camera name through apply_camera.
constexpr double kAngleTolerance = 1e-12;   // [rad]
constexpr double kMatrixTolerance = 4e-16;  // per element, a few units of rounding
constexpr int kRotations = 10000;

// Takes the matrix row by row, element (i, j) at 3 * i + j. The dot product of two rows must be 1
// for a row with itself and 0 otherwise.
testing::AssertionResult IsOrthonormal(const rotation_matrix& m) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const double dot =
                m[3 * i] * m[3 * j] + m[3 * i + 1] * m[3 * j + 1] + m[3 * i + 2] * m[3 * j + 2];
            if (std::fabs(dot - (i == j ? 1 : 0)) > 1e-15)
                return testing::AssertionFailure() << "rows " << i << ", " << j << ": " << dot;
        }
    }
    // Orthonormal rows alone would let a reflection pass: diag(1, 1, -1) has them, but its
    // determinant is -1.
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    if (std::fabs(det - 1) > 1e-15) return testing::AssertionFailure() << "det " << det;
    return testing::AssertionSuccess();
}

TEST(Rotation, AnglesGiveAMatrixThatGivesTheAnglesBack) {
    uniform_source u(1);
    const double pi = 3.141592653589793;
    for (int k = 0; k < kRotations; ++k) {
        const double Rx = u(-pi, pi);
        const double Ry = u(-0.49 * pi, 0.49 * pi);  // the angles are unique for |Ry| < 90 degrees
        const double Rz = u(-pi, pi);
        const rotation_matrix R = rotation_from_angles(Rx, Ry, Rz);
        ASSERT_TRUE(IsOrthonormal(R)) << k;
        double back[3];
        angles_from_rotation(R, &back[0], &back[1], &back[2]);
        ASSERT_NEAR(back[0], Rx, kAngleTolerance) << k;
        ASSERT_NEAR(back[1], Ry, kAngleTolerance) << k;
        ASSERT_NEAR(back[2], Rz, kAngleTolerance) << k;
    }
}

TEST(Rotation, AnyRotationMatrixIsRebuiltFromItsAngles) {
    // Uniformly random rotations, from unit quaternions, Ry = +-90 degrees included.
    uniform_source u(2);
    for (int k = 0; k < kRotations; ++k) {
        double q[4];
        double norm;
        // Draws from the cube [-1, 1]^4 are kept only inside the unit ball, so no direction is
        // favoured; very short ones are dropped because the division by norm would magnify their
        // rounding.
        do {
            for (double& c : q)
                c = u(-1, 1);
            norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        } while (norm > 1 || norm < 0.1);
        const double w = q[0] / norm, x = q[1] / norm, y = q[2] / norm, z = q[3] / norm;
        const rotation_matrix matrix = {
            1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
            2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
            2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
        double a[3];
        angles_from_rotation(matrix, &a[0], &a[1], &a[2]);
        const rotation_matrix r = rotation_from_angles(a[0], a[1], a[2]);
        for (int e = 0; e < 9; ++e)
            ASSERT_NEAR(r[e], matrix[e], 8 * kMatrixTolerance)
                << "rotation " << k << ", element " << e;
    }
}

// At Ry = +-90 degrees only a combination of Rx and Rz is determined, so 0.7 and -0.2 need not
// come back as they were.
TEST(Rotation, GimbalLockStillGivesTheMatrix) {
    for (const double Ry : {1.5707963267948966, -1.5707963267948966}) {
        const rotation_matrix matrix = rotation_from_angles(0.7, Ry, -0.2);
        double a[3];
        angles_from_rotation(matrix, &a[0], &a[1], &a[2]);
        const rotation_matrix r = rotation_from_angles(a[0], a[1], a[2]);
        for (int e = 0; e < 9; ++e)
            EXPECT_NEAR(r[e], matrix[e], 1e-15) << Ry << " " << e;
    }
}

// The last place of the buffer goes to the terminating null, hence kCameraTypeSize - 1 characters.
// Cx shows that the rest of the camera is still applied.
TEST(Camera, ANameLongerThanTheContextHoldsIsCutToFit) {
    camera_model described = preset_camera("1");
    described.name = std::string(kCameraTypeSize + 50, 'n');
    calib_context ctx;
    apply_camera(ctx, described);
    EXPECT_EQ(std::string(ctx.camera_type), described.name.substr(0, kCameraTypeSize - 1));
    EXPECT_EQ(ctx.camera_spec.Cx, 320.0);
}

}  // namespace
