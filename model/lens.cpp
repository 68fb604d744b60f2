// SPDX-License-Identifier: MIT
#include "model/lens.h"

#include <cmath>
#include <initializer_list>
#include <string>
#include <string_view>

namespace rigcal::detail {

namespace {

constexpr double kOneThird = 0.3333333333333333;
constexpr double kSqrt3 = 1.7320508075688772;

// The smallest positive s with dRu/dRd = 1 + 3 kappa1 s + 5 kappa2 s^2 = 0, or -1 when there
// is none.
static_assert(kRadialTerms == 2, "the slope of the distortion is solved here as a quadratic");
double fold(const lens& l) {
    const double kappa1 = l.kappa[0], kappa2 = l.kappa[1];
    if (kappa2 == 0) return kappa1 < 0 ? -1 / (3 * kappa1) : -1;
    const double b = 3 * kappa1, a = 5 * kappa2;
    const double disc = b * b - 4 * a;
    if (disc < 0) return -1;
    // The two roots by the stable pair q / a and 1 / q (their product is 1 / a).
    const double q = -0.5 * (b + (b < 0 ? -1 : 1) * std::sqrt(disc));
    const double r1 = q / a, r2 = q != 0 ? 1 / q : -1;
    double s = -1;
    for (const double r : {r1, r2})
        if (r > 0 && (s < 0 || r < s)) s = r;
    return s;
}

// The slope's derivative d(dRu/dRd)/ds = 3 kappa1 + 10 kappa2 s.
double slope_derivative(const lens& l, double s) {
    double d = 3 * l.kappa[0];
    double power = 1;
    for (int j = 1; j < kRadialTerms; ++j) {
        power *= s;
        if (l.kappa[j] != 0) d += (2 * j + 3) * (j + 1) * l.kappa[j] * power;
    }
    return d;
}

// kappa1 Rd^3 + Rd - Ru = 0 for Rd: the smallest positive root, or a negative value when
// there is none (kappa1 < 0 and Ru at or beyond the reach).
double cubic_radius(double kappa1, double Ru) {
    // Divided by kappa1, the depressed cubic Rd^3 + p Rd + q = 0 with p = 1 / kappa1, q = -Ru /
    // kappa1; Q = p / 3 and P = -q / 2 in Cardano's formula.
    const double c = 1 / kappa1;
    const double Q = c * kOneThird;
    const double P = (-(c * Ru)) * (-0.5);
    const double D = Q * (Q * Q) + P * P;
    if (D < 0) {
        // Three real roots (a pincushion distortion, Ru inside its reach): the trigonometric
        // form. With P < 0, theta lies in (pi/6, pi/3) and this is the smallest positive
        // root, between Ru and R_max; the cube root of hypot(P, S) is R_max.
        const double S = std::sqrt(-D);
        const double theta = std::atan2(S, P) * kOneThird;
        const double Rd =
            signed_cbrt(std::hypot(P, S)) * (kSqrt3 * std::sin(theta) - std::cos(theta));
        // For Ru some 1e-16 of R_max and below, the difference of the last factor cancels to
        // its rounding and can come out negative (as if Ru lay beyond the reach); the root
        // there is Ru itself to double precision.
        return Rd > 0 ? Rd : Ru;
    }
    const double S = std::sqrt(D);
    return signed_cbrt(P + S) + signed_cbrt(P - S);
}

// Ru(Rd) = Ru for Rd on [0, R_max] (or [0, infinity) when the lens has no reach), Ru below
// the reach, by Newton's method from the root of the cubic of kappa1 alone, each step kept
// inside a bracket that shrinks with every evaluation (a bisection step where Newton's would
// leave it).
double newton_radius(const lens& l, const lens_reach& r, double Ru) {
    // The bracket [lo, hi] holds the root: Ru(lo) <= Ru <= Ru(hi), Ru rising on it.
    double lo = 0, hi = r.limited ? r.R_max : Ru;
    if (!r.limited)
        while (undistorted_radius(l, hi) < Ru && hi < 1e300)
            hi *= 2;
    // The cubic's root, when it lies in the bracket, starts the iteration.
    double Rd = 0.5 * (lo + hi);
    if (l.kappa[0] != 0) {
        const double x = cubic_radius(l.kappa[0], Ru);
        if (x > lo && x < hi) Rd = x;
    } else if (Ru < hi) {
        Rd = Ru;
    }
    for (int iteration = 0; iteration < 100; ++iteration) {
        const double g = undistorted_radius(l, Rd) - Ru;
        if (g == 0) break;
        if (g < 0) {
            lo = Rd;
        } else {
            hi = Rd;
        }
        const double slope = radius_slope(l, Rd * Rd);
        double next = slope > 0 ? Rd - g / slope : lo - 1;
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        // Newton's step converges quadratically: after a step of 1e-12 relative the error is
        // below the rounding of Rd.
        if (next == Rd || std::fabs(next - Rd) <= 1e-12 * Rd) return next;
        Rd = next;
    }
    return Rd;
}

void clamp_at(double R_max, double Xu, double Yu, double Ru, double* Xd, double* Yd,
              barrel_warning* clamp) {
    if (clamp != nullptr) *clamp = {R_max, Xu, Yu, Xu * R_max / Ru, Yu * R_max / Ru};
    *Xd = Xu * (R_max / Ru);
    *Yd = Yu * (R_max / Ru);
}

}  // namespace

lens_reach reach_of(const lens& l) {
    const double s = fold(l);
    if (!(s > 0)) return {false, 0, 0};
    const double R_max = std::sqrt(s);
    // With kappa1 alone, Ru(R_max) = R_max (1 + kappa1 s) = (2/3) R_max exactly.
    return {true, R_max, is_cubic(l) ? (2.0 / 3) * R_max : R_max * distortion_factor(l, s)};
}

namespace {

// The distorted point of a lens with decentering terms: Newton's method on u = g(d) in the
// plane (model/lens.h), from the radial root of u. M = dg/dd is near h I for a real lens's
// terms, so the iteration converges quadratically from there; it stops once a step is below
// 1e-13 of the radius, or after kPlaneSteps steps with the last iterate.
constexpr int kPlaneSteps = 20;

void plane_newton(const lens& l, double Xu, double Yu, double* Xd, double* Yd) {
    double x = *Xd, y = *Yd;
    const double scale = std::hypot(Xu, Yu);
    for (int step = 0; step < kPlaneSteps; ++step) {
        const double s = x * x + y * y;
        const double h = distortion_factor(l, s);
        const double e = 2 * factor_derivative(l, s);
        double tX, tY;
        decentering(l, x, y, &tX, &tY);
        const double rX = x * h + tX - Xu, rY = y * h + tY - Yu;
        const double p1 = l.p[0], p2 = l.p[1];
        const double M00 = h + e * x * x + 2 * p1 * y + 6 * p2 * x;
        const double M01 = e * x * y + 2 * p1 * x + 2 * p2 * y;
        const double M11 = h + e * y * y + 6 * p1 * y + 2 * p2 * x;
        const double det = M00 * M11 - M01 * M01;
        if (!(det > 0)) break;
        const double dX = (M11 * rX - M01 * rY) / det, dY = (M00 * rY - M01 * rX) / det;
        x -= dX;
        y -= dY;
        if (std::hypot(dX, dY) <= 1e-13 * scale) break;
    }
    *Xd = x;
    *Yd = y;
}

}  // namespace

bool distort(const lens& l, double Xu, double Yu, double* Xd, double* Yd, barrel_warning* clamp) {
    if (is_tangential(l)) {
        // The radial root, or the clamp beyond the radial reach, then the plane iteration.
        if (distort(radial_part(l), Xu, Yu, Xd, Yd, clamp)) return true;
        if (Xu != 0 || Yu != 0) plane_newton(l, Xu, Yu, Xd, Yd);
        return false;
    }
    const double kappa1 = l.kappa[0];
    if ((Xu == 0 && Yu == 0) || (kappa1 == 0 && is_cubic(l))) {
        *Xd = Xu;
        *Yd = Yu;
        return false;
    }
    const double Ru = std::hypot(Xu, Yu);
    double Rd;
    if (is_cubic(l)) {
        Rd = cubic_radius(kappa1, Ru);
        if (Rd < 0) {
            // The one real root is negative: Ru is at or beyond the reach.
            clamp_at(std::sqrt(std::fabs(-1.0 / (kappa1 * 3.0))), Xu, Yu, Ru, Xd, Yd, clamp);
            return true;
        }
    } else {
        const lens_reach r = reach_of(l);
        if (r.limited && Ru >= r.Ru_max) {
            clamp_at(r.R_max, Xu, Yu, Ru, Xd, Yd, clamp);
            return true;
        }
        Rd = newton_radius(l, r, Ru);
    }
    *Xd = Xu * (Rd / Ru);
    *Yd = Yu * (Rd / Ru);
    return false;
}

distortion_derivatives clamped_derivatives(const lens& l, const lens_reach& r, double Xu, double Yu,
                                           double Ru) {
    distortion_derivatives d;
    d.clamped = true;
    const double ux = Xu / Ru, uy = Yu / Ru, sc = r.R_max / Ru;
    d.B00 = sc * (1 - ux * ux);
    d.B01 = -sc * ux * uy;
    d.B11 = sc * (1 - uy * uy);
    const double R_max = r.R_max, s = R_max * R_max;
    const double den = slope_derivative(l, s);
    for (int j = 0; j < kRadialTerms; ++j) {
        double dR;
        if (j == 0 && is_cubic(l)) {
            dR = -R_max / (2 * l.kappa[0]);
        } else {
            double num = -(2 * j + 3) * s;
            for (int i = 0; i < j; ++i)
                num *= s;
            dR = num / den / (2 * R_max);
        }
        d.kappa[j] = {ux * dR, uy * dR};
    }
    return d;
}

distortion_derivatives tangential_derivatives(const lens& l, double Xd, double Yd) {
    distortion_derivatives d;
    const double s = Xd * Xd + Yd * Yd;
    const double h = distortion_factor(l, s);
    const double e = 2 * factor_derivative(l, s);
    const double p1 = l.p[0], p2 = l.p[1];
    const double M00 = h + e * Xd * Xd + 2 * p1 * Yd + 6 * p2 * Xd;
    const double M01 = e * Xd * Yd + 2 * p1 * Xd + 2 * p2 * Yd;
    const double M11 = h + e * Yd * Yd + 6 * p1 * Yd + 2 * p2 * Xd;
    const double det = M00 * M11 - M01 * M01;
    d.B00 = M11 / det;
    d.B01 = -M01 / det;
    d.B11 = M00 / det;
    double power = s;
    for (int j = 0; j < kRadialTerms; ++j) {
        const double gX = Xd * power, gY = Yd * power;
        d.kappa[j] = {-(d.B00 * gX + d.B01 * gY), -(d.B01 * gX + d.B11 * gY)};
        power *= s;
    }
    return d;
}

double signed_cbrt(double v) {
    if (v == 0) return 0;
    if (v > 0) return std::pow(v, kOneThird);
    return -std::pow(-v, kOneThird);
}

lens_model lens_named(std::string_view name) {
    for (const lens_model_entry& e : kLensModels)
        if (name == e.name) return e.model;
    throw error(error_code::invalid_input, "no lens model is named '" + std::string(name) + "'");
}

std::vector<lens_model> listed_lens_models() {
    std::vector<lens_model> models;
    for (const lens_model_entry& e : kLensModels)
        models.push_back(e.model);
    return models;
}

std::vector<std::string> lens_parameter_names(lens_model m) {
    std::vector<std::string> names(kRadialTermNames.begin(),
                                   kRadialTermNames.begin() + radial_terms_of(m));
    if (fits_tangential(m))
        names.insert(names.end(), kTangentialTermNames.begin(), kTangentialTermNames.end());
    return names;
}

}  // namespace rigcal::detail
