#include "model/camera_model.h"

#include <cmath>

namespace rigcal::detail {

namespace {
constexpr double kOneThird = 0.3333333333333333;
constexpr double kSqrt3 = 1.7320508075688772;
}  // namespace

void world_to_camera(const posed_camera& cam, double x, double y, double z, double* xc, double* yc,
                     double* zc) {
    const rotation_matrix& R = cam.R;
    *xc = R[0] * x + R[1] * y + R[2] * z + cam.c.Tx;
    *yc = R[3] * x + R[4] * y + R[5] * z + cam.c.Ty;
    *zc = R[6] * x + R[7] * y + R[8] * z + cam.c.Tz;
}

bool world_to_image(const posed_camera& cam, double x, double y, double z, double* Xf, double* Yf,
                    barrel_warning* clamp) {
    double xc, yc, zc;
    world_to_camera(cam, x, y, z, &xc, &yc, &zc);
    const camera& g = cam.c;
    const double f = g.f;
    const double w = 1 / zc;
    const double Xu = (xc * w) * f;
    const double Yu = (yc * w) * f;
    double Xd, Yd;
    const bool clamped = distort_point(g, Xu, Yu, &Xd, &Yd, clamp);
    *Xf = (g.sx / g.pixel_dx) * Xd + g.Cx;
    *Yf = Yd / g.pixel_dy + g.Cy;
    return clamped;
}

bool distort_point(const camera& cam, double Xu, double Yu, double* Xd, double* Yd,
                   barrel_warning* clamp) {
    const double kappa1 = cam.kappa1;
    if ((Xu == 0 && Yu == 0) || kappa1 == 0) {
        *Xd = Xu;
        *Yd = Yu;
        return false;
    }
    // kappa1 Rd^3 + Rd - Ru = 0 divided by kappa1 is the depressed cubic Rd^3 + p Rd + q = 0
    // with p = 1 / kappa1, q = -Ru / kappa1; Q = p / 3 and P = -q / 2 in Cardano's formula.
    const double Ru = std::hypot(Xu, Yu);
    const double c = 1 / kappa1;
    const double Q = c * kOneThird;
    const double P = (-(c * Ru)) * (-0.5);
    const double D = Q * (Q * Q) + P * P;
    double Rd;
    bool clamped = false;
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
            if (clamp != nullptr) *clamp = {R_max, Xu, Yu, Xu * R_max / Ru, Yu * R_max / Ru};
            Rd = R_max;
            clamped = true;
        }
    }
    *Xd = Xu * (Rd / Ru);
    *Yd = Yu * (Rd / Ru);
    return clamped;
}

bool image_to_ray(const posed_camera& cam, double Xf, double Yf, double centre[3],
                  double direction[3]) {
    const camera& g = cam.c;
    const rotation_matrix& R = cam.R;
    const double Xd = (Xf - g.Cx) / g.sx * g.pixel_dx;
    const double Yd = (Yf - g.Cy) * g.pixel_dy;
    const double Rd_sq = Xd * Xd + Yd * Yd;
    // Beyond R_max the distortion folds back (dRu/dRd = 1 + 3 kappa1 Rd^2 < 0): no world point
    // is shown at such a pixel.
    if (1 + 3 * g.kappa1 * Rd_sq < 0) return false;
    const double factor = 1 + g.kappa1 * Rd_sq;
    const double v[3] = {factor * Xd, factor * Yd, g.f};
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // R^T v and -R^T T: the columns of R are the world axes seen from the camera.
    direction[0] = (R[0] * v[0] + R[3] * v[1] + R[6] * v[2]) / length;
    direction[1] = (R[1] * v[0] + R[4] * v[1] + R[7] * v[2]) / length;
    direction[2] = (R[2] * v[0] + R[5] * v[1] + R[8] * v[2]) / length;
    centre[0] = -(R[0] * g.Tx + R[3] * g.Ty + R[6] * g.Tz);
    centre[1] = -(R[1] * g.Tx + R[4] * g.Ty + R[7] * g.Tz);
    centre[2] = -(R[2] * g.Tx + R[5] * g.Ty + R[8] * g.Tz);
    return true;
}

double signed_cbrt(double v) {
    if (v == 0) return 0;
    if (v > 0) return std::pow(v, kOneThird);
    return -std::pow(-v, kOneThird);
}

}  // namespace rigcal::detail
