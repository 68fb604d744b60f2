// SPDX-License-Identifier: MIT
// The lens: the radial distortion of the camera model, in one place. On the sensor [mm], a
// distorted point (Xd, Yd) at radius Rd and its undistorted (pinhole) point (Xu, Yu) at Ru
// are related by
//
//   (Xu, Yu) = (Xd, Yd) h(s),   s = Rd^2,   h(s) = 1 + kappa1 s + kappa2 s^2,
//   Ru(Rd) = Rd h(Rd^2),        dRu/dRd = 1 + 3 kappa1 s + 5 kappa2 s^2.
//
// kappa1 > 0 is a barrel distortion (the seen point lies nearer the image centre than the
// pinhole point), kappa1 < 0 a pincushion distortion. The inverse direction, distorted to
// undistorted, is the factor h alone (undistorted_point); the forward direction, from the
// pinhole point to the seen one, solves Ru(Rd) = Ru for Rd (distort):
//
//   - with kappa1 alone (the cubic kappa1 Rd^3 + Rd - Ru = 0) by Cardano's formula, the
//     trigonometric form where the cubic has three real roots;
//   - with a higher term by a safeguarded Newton iteration started from the cubic's root.
//
// Where dRu/dRd first falls to 0, at R_max, the distortion folds back: Ru rises to its reach
// Ru(R_max) and falls beyond. With kappa1 alone that happens for kappa1 < 0 at R_max =
// sqrt(-1 / (3 kappa1)), where Ru = (2/3) R_max; with kappa2 at the smallest positive root of
// 1 + 3 kappa1 s + 5 kappa2 s^2 (so a positive kappa1 has a reach too when kappa2 < 0). An
// undistorted point at or beyond the reach is clamped onto the circle of radius R_max, and
// the clamp is described in a barrel_warning (named after the words of the warning that the
// report prints).
//
// The terms are the array kappa, in the order of their powers; a further radial term is one
// more entry (kRadialTerms, kRadialTermNames, lens_of, set_lens) and, for its reach, a root
// finder of one degree more (reach_of). Every sum below leaves out a higher term of
// coefficient 0, so that with kappa1 alone each result is the cubic model's, bit for bit.
#pragma once

#include <array>

#include "rigcal/types.h"

namespace rigcal::detail {

inline constexpr int kRadialTerms = 2;
inline constexpr std::array<const char*, kRadialTerms> kRadialTermNames = {"kappa1", "kappa2"};

// The coefficients of the radial terms: kappa[0] = kappa1 [1/mm^2], kappa[1] = kappa2
// [1/mm^4].
struct lens {
    std::array<double, kRadialTerms> kappa;
};

inline lens lens_of(const camera& c) {
    return {{c.kappa1, c.kappa2}};
}
inline void set_lens(camera& c, const lens& l) {
    c.kappa1 = l.kappa[0];
    c.kappa2 = l.kappa[1];
}
// The lens of kappa1 alone.
inline lens cubic_lens(double kappa1) {
    lens l{};
    l.kappa[0] = kappa1;
    return l;
}

// Whether kappa1 is the only term (the cubic model).
inline bool is_cubic(const lens& l) {
    for (int j = 1; j < kRadialTerms; ++j)
        if (l.kappa[j] != 0) return false;
    return true;
}

// h(s) = 1 + kappa1 s + kappa2 s^2, summed in that order.
inline double distortion_factor(const lens& l, double s) {
    double h = 1 + l.kappa[0] * s;
    double power = s;
    for (int j = 1; j < kRadialTerms; ++j) {
        power *= s;
        if (l.kappa[j] != 0) h += l.kappa[j] * power;
    }
    return h;
}

// h'(s) = kappa1 + 2 kappa2 s.
inline double factor_derivative(const lens& l, double s) {
    double d = l.kappa[0];
    double power = 1;
    for (int j = 1; j < kRadialTerms; ++j) {
        power *= s;
        if (l.kappa[j] != 0) d += (j + 1) * l.kappa[j] * power;
    }
    return d;
}

// dRu/dRd = h(s) + 2 s h'(s) = 1 + 3 kappa1 s + 5 kappa2 s^2, at s = Rd^2.
inline double radius_slope(const lens& l, double s) {
    double slope = 1 + 3 * l.kappa[0] * s;
    double power = s;
    for (int j = 1; j < kRadialTerms; ++j) {
        power *= s;
        if (l.kappa[j] != 0) slope += (2 * j + 3) * l.kappa[j] * power;
    }
    return slope;
}

// Ru(Rd) = Rd h(Rd^2).
inline double undistorted_radius(const lens& l, double Rd) {
    return Rd * distortion_factor(l, Rd * Rd);
}

// The undistorted point of a distorted one: (Xu, Yu) = (Xd, Yd) h(Rd^2).
inline void undistorted_point(const lens& l, double Xd, double Yd, double* Xu, double* Yu) {
    const double h = distortion_factor(l, Xd * Xd + Yd * Yd);
    *Xu = h * Xd;
    *Yu = h * Yd;
}

// Where the distortion folds back, when it does: R_max, the smallest Rd > 0 with dRu/dRd = 0
// [mm], and the undistorted radius Ru(R_max) there, the largest that the lens shows [mm].
struct lens_reach {
    bool limited;  // the lens has a reach; R_max and Ru_max are 0 otherwise
    double R_max, Ru_max;
};
lens_reach reach_of(const lens& l);

// The distorted point of an undistorted one, as above. Returns true when the point was
// clamped at the reach, with the clamp described in *clamp unless it is null.
bool distort(const lens& l, double Xu, double Yu, double* Xd, double* Yd,
             barrel_warning* clamp = nullptr);

// The derivatives of the distorted point d = (Xd, Yd) of an undistorted point u = (Xu, Yu):
// B = dd/du (symmetric) and dd/dkappa_j, at the pair (u, d) that distort gave, with the
// lens's reach r. Differentiating u = d h(s) implicitly, with slope = dRu/dRd at Rd = |d|:
//
//   dd/du       = (I - 2 h'(s) d d^T / slope) / h(s)
//   dd/dkappa_j = -d s^(j+1) / slope
//
// (slope vanishes at R_max, where the derivatives grow without bound). At the clamp, d =
// R_max u / |u|: only its direction moves with u, and R_max with the lens,
//
//   dd/du       = R_max (I - u u^T / |u|^2) / |u|
//   dd/dkappa_j = (u / |u|) dR_max/dkappa_j,  dR_max/dkappa_j = -(2j + 3) s*^(j+1) /
//                 (dslope/ds at s*) / (2 R_max),  s* = R_max^2
//
// which with kappa1 alone is dR_max/dkappa1 = -R_max / (2 kappa1). The clamp is taken where
// |u| >= Ru_max.
struct distortion_derivatives {
    double B00, B01, B11;
    std::array<std::array<double, 2>, kRadialTerms> kappa;  // d(Xd, Yd) / dkappa_j
};
distortion_derivatives derivatives_at(const lens& l, const lens_reach& r, double Xu, double Yu,
                                      double Xd, double Yd);

// The real cube root, with the sign of v.
double signed_cbrt(double v);

}  // namespace rigcal::detail
