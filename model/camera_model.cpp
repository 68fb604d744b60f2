// SPDX-License-Identifier: MIT
#include "model/camera_model.h"

#include <cmath>
#include <initializer_list>

namespace rigcal::detail {

namespace {
constexpr double kOneThird = 0.3333333333333333;
constexpr double kSqrt3 = 1.7320508075688772;
// Ru(Rd) = Rd (1 + kappa1 Rd^2 + kappa2 Rd^4) and its derivative.
double undistorted_radius(double kappa1, double kappa2, double Rd) {
    const double s = Rd * Rd;
    return Rd * (1 + s * (kappa1 + kappa2 * s));
}
double radius_slope(double kappa1, double kappa2, double Rd) {
    const double s = Rd * Rd;
    return 1 + s * (3 * kappa1 + 5 * kappa2 * s);
}

// The distorted point of (Xu, Yu) when kappa2 is not 0: Rd solved from the quintic
// Rd (1 + kappa1 Rd^2 + kappa2 Rd^4) = Ru on [0, R_max] (or [0, infinity) when the distortion
// has no reach) by Newton's method from the root of the cubic without kappa2, each step kept
// inside a bracket that shrinks with every evaluation (a bisection step where Newton's would
// leave it).
bool distort_quintic(double kappa1, double kappa2, double Xu, double Yu, double* Xd, double* Yd,
                     barrel_warning* clamp) {
    const double Ru = std::hypot(Xu, Yu);
    double R_max = 0, reach = 0;
    const bool limited = distortion_reach(kappa1, kappa2, &R_max, &reach);
    if (limited && Ru >= reach) {
        if (clamp != nullptr) *clamp = {R_max, Xu, Yu, Xu * R_max / Ru, Yu * R_max / Ru};
        *Xd = Xu * (R_max / Ru);
        *Yd = Yu * (R_max / Ru);
        return true;
    }
    // The bracket [lo, hi] holds the root: Ru(lo) <= Ru <= Ru(hi), Ru rising on it.
    double lo = 0, hi = limited ? R_max : Ru;
    if (!limited)
        while (undistorted_radius(kappa1, kappa2, hi) < Ru && hi < 1e300)
            hi *= 2;
    // The cubic's root, when it lies in the bracket, starts the iteration.
    double Rd = 0.5 * (lo + hi);
    if (kappa1 != 0) {
        camera cubic{};
        cubic.kappa1 = kappa1;
        double x, y;
        if (!distort_point(cubic, Ru, 0, &x, &y) && x > lo && x < hi) Rd = x;
    } else if (Ru < hi) {
        Rd = Ru;
    }
    for (int iteration = 0; iteration < 100; ++iteration) {
        const double g = undistorted_radius(kappa1, kappa2, Rd) - Ru;
        if (g == 0) break;
        if (g < 0) {
            lo = Rd;
        } else {
            hi = Rd;
        }
        const double slope = radius_slope(kappa1, kappa2, Rd);
        double next = slope > 0 ? Rd - g / slope : lo - 1;
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        // Newton's step converges quadratically: after a step of 1e-12 relative the error is
        // below the rounding of Rd.
        if (next == Rd || std::fabs(next - Rd) <= 1e-12 * Rd) {
            Rd = next;
            break;
        }
        Rd = next;
    }
    *Xd = Xu * (Rd / Ru);
    *Yd = Yu * (Rd / Ru);
    return false;
}

}  // namespace

bool distortion_reach(double kappa1, double kappa2, double* R_max, double* reach) {
    // The smallest positive s = Rd^2 with 1 + 3 kappa1 s + 5 kappa2 s^2 = 0.
    double s = 0;
    if (kappa2 == 0) {
        if (!(kappa1 < 0)) return false;
        s = -1 / (3 * kappa1);
    } else {
        const double b = 3 * kappa1, a = 5 * kappa2;
        const double disc = b * b - 4 * a;
        if (disc < 0) return false;
        // The two roots by the stable pair q / a and 1 / q (their product is 1 / a).
        const double q = -0.5 * (b + (b < 0 ? -1 : 1) * std::sqrt(disc));
        const double r1 = q / a, r2 = q != 0 ? 1 / q : -1;
        s = -1;
        for (const double r : {r1, r2})
            if (r > 0 && (s < 0 || r < s)) s = r;
        if (s < 0) return false;
    }
    *R_max = std::sqrt(s);
    *reach = undistorted_radius(kappa1, kappa2, *R_max);
    return true;
}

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
    if (cam.kappa2 != 0 && !(Xu == 0 && Yu == 0))
        return distort_quintic(kappa1, cam.kappa2, Xu, Yu, Xd, Yd, clamp);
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
    double slope = 1 + 3 * g.kappa1 * Rd_sq;
    double factor = 1 + g.kappa1 * Rd_sq;
    if (g.kappa2 != 0) {
        slope += 5 * g.kappa2 * (Rd_sq * Rd_sq);
        factor += g.kappa2 * (Rd_sq * Rd_sq);
    }
    if (slope < 0) return false;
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
