#include "model/camera_model.h"

#include <cmath>

namespace {
constexpr double kOneThird = 0.3333333333333333;
constexpr double kSqrt3 = 1.7320508075688772;
}  // namespace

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

void world_to_camera(const calib_context& ctx, double x, double y, double z, double* xc, double* yc,
                     double* zc) {
    const calibration_constants& r = ctx.calib_result;
    *xc = r.r11 * x + r.r12 * y + r.r13 * z + r.Tx;
    *yc = r.r21 * x + r.r22 * y + r.r23 * z + r.Ty;
    *zc = r.r31 * x + r.r32 * y + r.r33 * z + r.Tz;
}

void world_to_image(const calib_context& ctx, double x, double y, double z, double* Xf, double* Yf,
                    std::FILE* warnings) {
    double xc, yc, zc;
    world_to_camera(ctx, x, y, z, &xc, &yc, &zc);
    const double f = ctx.calib_result.f;
    const double w = 1 / zc;
    const double Xu = (xc * w) * f;
    const double Yu = (yc * w) * f;
    double Xd, Yd;
    distort_point(ctx, Xu, Yu, &Xd, &Yd, warnings);
    const camera_parameters& camera = ctx.camera_spec;
    *Xf = (camera.sx / camera.pixel_dx) * Xd + camera.Cx;
    *Yf = Yd / camera.pixel_dy + camera.Cy;
}

void distort_point(const calib_context& ctx, double Xu, double Yu, double* Xd, double* Yd,
                   std::FILE* warnings) {
    const double kappa1 = ctx.calib_result.kappa1;
    if ((Xu == 0 && Yu == 0) || kappa1 == 0) {
        *Xd = Xu;
        *Yd = Yu;
        return;
    }
    // kappa1 Rd^3 + Rd - Ru = 0 divided by kappa1 is the depressed cubic Rd^3 + p Rd + q = 0
    // with p = 1 / kappa1, q = -Ru / kappa1; Q = p / 3 and P = -q / 2 in Cardano's formula.
    const double Ru = std::hypot(Xu, Yu);
    const double c = 1 / kappa1;
    const double Q = c * kOneThird;
    const double P = (-(c * Ru)) * (-0.5);
    const double D = Q * (Q * Q) + P * P;
    double Rd;
    if (D < 0) {
        // Three real roots (barrel distortion, Ru inside its reach): the trigonometric form.
        // With P < 0, theta lies in (pi/6, pi/3) and this is the smallest positive root,
        // between Ru and R_max; the cube root of hypot(P, S) is R_max.
        const double S = std::sqrt(-D);
        const double theta = std::atan2(S, P) * kOneThird;
        Rd = signed_cbrt(std::hypot(P, S)) * (kSqrt3 * std::sin(theta) - std::cos(theta));
    } else {
        const double S = std::sqrt(D);
        Rd = signed_cbrt(P + S) + signed_cbrt(P - S);
        if (Rd < 0) {
            // The one real root is negative: Ru is at or beyond the reach of the barrel.
            const double R_max = std::sqrt(std::fabs(-1.0 / (kappa1 * 3.0)));
            if (warnings != nullptr) {
                std::fprintf(warnings,
                             "\nWarning: undistorted image point to distorted image point mapping "
                             "limited by\n");
                std::fprintf(warnings, "         maximum barrel distortion radius of %lf\n", R_max);
                std::fprintf(warnings, "         (Xu = %lf, Yu = %lf) -> (Xd = %lf, Yd = %lf)\n\n",
                             Xu, Yu, Xu * R_max / Ru, Yu * R_max / Ru);
            }
            Rd = R_max;
        }
    }
    *Xd = Xu * (Rd / Ru);
    *Yd = Yu * (Rd / Ru);
}

double signed_cbrt(double v) {
    if (v == 0) return 0;
    if (v > 0) return std::pow(v, kOneThird);
    return -std::pow(-v, kOneThird);
}
