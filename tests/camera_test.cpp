// The camera value: the one conversion between the rotation's angles and its matrix, in both
// directions, and a camera's name cut to fit the context.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "calib/camera.h"
#include "calib/presets.h"
#include "support/uniform.h"

namespace {

constexpr double kAngleTolerance = 1e-12;   // [rad]
constexpr double kMatrixTolerance = 4e-16;  // per element, a few units of rounding
constexpr int kRotations = 10000;

const double* elements(const calibration_constants& r) {
    return &r.r11;
}

testing::AssertionResult IsOrthonormal(const calibration_constants& r) {
    const double* m = elements(r);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const double dot =
                m[3 * i] * m[3 * j] + m[3 * i + 1] * m[3 * j + 1] + m[3 * i + 2] * m[3 * j + 2];
            if (std::fabs(dot - (i == j ? 1 : 0)) > 1e-15)
                return testing::AssertionFailure() << "rows " << i << ", " << j << ": " << dot;
        }
    }
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    if (std::fabs(det - 1) > 1e-15) return testing::AssertionFailure() << "det " << det;
    return testing::AssertionSuccess();
}

TEST(Rotation, AnglesGiveAMatrixThatGivesTheAnglesBack) {
    uniform_source u(1);
    const double pi = 3.141592653589793;
    for (int k = 0; k < kRotations; ++k) {
        calibration_constants r{};
        r.Rx = u(-pi, pi);
        r.Ry = u(-0.49 * pi, 0.49 * pi);  // the angles are unique for |Ry| < 90 degrees
        r.Rz = u(-pi, pi);
        const calibration_constants angles = r;
        rotation_from_angles(r);
        ASSERT_TRUE(IsOrthonormal(r)) << k;
        angles_from_rotation(r);
        ASSERT_NEAR(r.Rx, angles.Rx, kAngleTolerance) << k;
        ASSERT_NEAR(r.Ry, angles.Ry, kAngleTolerance) << k;
        ASSERT_NEAR(r.Rz, angles.Rz, kAngleTolerance) << k;
    }
}

TEST(Rotation, AnyRotationMatrixIsRebuiltFromItsAngles) {
    // Uniformly random rotations, from unit quaternions, Ry = +-90 degrees included.
    uniform_source u(2);
    for (int k = 0; k < kRotations; ++k) {
        double q[4];
        double norm;
        do {
            for (double& c : q)
                c = u(-1, 1);
            norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        } while (norm > 1 || norm < 0.1);
        const double w = q[0] / norm, x = q[1] / norm, y = q[2] / norm, z = q[3] / norm;
        calibration_constants r{};
        r.r11 = 1 - 2 * (y * y + z * z), r.r12 = 2 * (x * y - w * z), r.r13 = 2 * (x * z + w * y);
        r.r21 = 2 * (x * y + w * z), r.r22 = 1 - 2 * (x * x + z * z), r.r23 = 2 * (y * z - w * x);
        r.r31 = 2 * (x * z - w * y), r.r32 = 2 * (y * z + w * x), r.r33 = 1 - 2 * (x * x + y * y);
        const calibration_constants matrix = r;
        angles_from_rotation(r);
        EXPECT_EQ(std::memcmp(elements(r), elements(matrix), 9 * sizeof(double)), 0)
            << "the angles are computed, the matrix is left alone";
        rotation_from_angles(r);
        for (int e = 0; e < 9; ++e)
            ASSERT_NEAR(elements(r)[e], elements(matrix)[e], 8 * kMatrixTolerance)
                << "rotation " << k << ", element " << e;
    }
}

TEST(Rotation, GimbalLockStillGivesTheMatrix) {
    for (const double Ry : {1.5707963267948966, -1.5707963267948966}) {
        calibration_constants r{};
        r.Rx = 0.7;
        r.Ry = Ry;
        r.Rz = -0.2;
        rotation_from_angles(r);
        const calibration_constants matrix = r;
        angles_from_rotation(r);
        rotation_from_angles(r);
        for (int e = 0; e < 9; ++e)
            EXPECT_NEAR(elements(r)[e], elements(matrix)[e], 1e-15) << Ry << " " << e;
    }
}

TEST(Camera, ANameLongerThanTheContextHoldsIsCutToFit) {
    camera_description described = preset_camera("1");
    described.name = std::string(CAMERA_TYPE_SIZE + 50, 'n');
    calib_context ctx;
    apply_camera(ctx, described);
    EXPECT_EQ(std::string(ctx.camera_type), described.name.substr(0, CAMERA_TYPE_SIZE - 1));
    EXPECT_EQ(ctx.camera_spec.Cx, 320.0);
}

}  // namespace
