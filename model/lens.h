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
//
// The decentering terms p1, p2 [1/mm] add to the undistorted point, in the same direction
// (distorted to undistorted) and on the same sensor coordinates:
//
//   Xu = Xd h(s) + 2 p1 Xd Yd + p2 (s + 2 Xd^2),  Yu = Yd h(s) + p1 (s + 2 Yd^2) + 2 p2 Xd Yd.
//
// The inverse stays a closed form (undistorted_point); the forward direction solves the two
// equations for (Xd, Yd) by Newton's method in the plane, started from the radial root
// (distort). The reach is the radial terms' alone: decentering terms of a real lens move a
// point by a small part of its radius, and an undistorted point beyond the radial reach is
// clamped as without them. With p1 = p2 = 0 every map is the radial one, bit for bit.
//
// The lens models that a calibration fits (lens_model) are one list, kLensModels: each entry
// names its model and the terms that a fit of it holds. A model with a term more is one entry
// more; a second family of maps is one entry with its maps and derivatives here.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "rigcal/types.h"

namespace rigcal::detail {

inline constexpr int kRadialTerms = 2;
inline constexpr std::array<const char*, kRadialTerms> kRadialTermNames = {"kappa1", "kappa2"};
inline constexpr int kTangentialTerms = 2;
inline constexpr std::array<const char*, kTangentialTerms> kTangentialTermNames = {"p1", "p2"};

// One lens model: its name (as Python spells it) and its terms, kappa1 to kappa_radial_terms
// and then p1, p2 when it is tangential, which a fit of it holds as parameters in that order
// (refine/parameters.h).
struct lens_model_entry {
    lens_model model;
    const char* name;
    int radial_terms;
    bool tangential;
};

// The lens models, in the order of lens_model.
inline constexpr std::array<lens_model_entry, 4> kLensModels = {{
    {lens_model::radial_kappa1, "radial_kappa1", 1, false},
    {lens_model::radial_kappa1_kappa2, "radial_kappa1_kappa2", 2, false},
    {lens_model::radial_kappa1_tangential, "radial_kappa1_tangential", 1, true},
    {lens_model::radial_kappa1_kappa2_tangential, "radial_kappa1_kappa2_tangential", 2, true},
}};

constexpr bool lens_models_in_order() {
    for (std::size_t k = 0; k < kLensModels.size(); ++k)
        if (static_cast<std::size_t>(kLensModels[k].model) != k) return false;
    return true;
}
static_assert(lens_models_in_order(), "kLensModels lists the lens models in their order");

inline constexpr const lens_model_entry& entry_of(lens_model m) {
    return kLensModels[static_cast<std::size_t>(m)];
}
// Every lens model, in kLensModels' order, and the names of a model's parameters (kappa1 ...).
std::vector<lens_model> listed_lens_models();
std::vector<std::string> lens_parameter_names(lens_model m);

// The lens model of a name (lens_model_entry::name); rigcal::error invalid_input "no lens model
// is named 'NAME'" for another.
lens_model lens_named(std::string_view name);
// The number of radial terms that a fit of the model holds (1: kappa1 alone).
inline constexpr int radial_terms_of(lens_model m) {
    return entry_of(m).radial_terms;
}
// Whether a fit of the model holds the second radial term.
inline constexpr bool fits_kappa2(lens_model m) {
    return radial_terms_of(m) > 1;
}
// Whether a fit of the model holds the decentering terms p1, p2.
inline constexpr bool fits_tangential(lens_model m) {
    return entry_of(m).tangential;
}
// The model of radial_terms radial terms, with the decentering terms or without.
inline constexpr lens_model lens_with(int radial_terms, bool tangential) {
    for (const lens_model_entry& e : kLensModels)
        if (e.radial_terms == radial_terms && e.tangential == tangential) return e.model;
    return lens_model::radial_kappa1;
}
// The model m with kappa2 added (its decentering terms kept).
inline constexpr lens_model with_kappa2(lens_model m) {
    return lens_with(2, fits_tangential(m));
}
// The model m with the decentering terms added.
inline constexpr lens_model with_tangential(lens_model m) {
    return lens_with(radial_terms_of(m), true);
}

// The coefficients of the radial terms: kappa[0] = kappa1 [1/mm^2], kappa[1] = kappa2
// [1/mm^4]; and the decentering terms p[0] = p1, p[1] = p2 [1/mm].
struct lens {
    std::array<double, kRadialTerms> kappa;
    std::array<double, kTangentialTerms> p{};
};

inline lens lens_of(const camera& c) {
    return {{c.kappa1, c.kappa2}, {c.p1, c.p2}};
}
inline void set_lens(camera& c, const lens& l) {
    c.kappa1 = l.kappa[0];
    c.kappa2 = l.kappa[1];
    c.p1 = l.p[0];
    c.p2 = l.p[1];
}
// Whether the lens has a decentering term.
inline bool is_tangential(const lens& l) {
    return l.p[0] != 0 || l.p[1] != 0;
}
// The lens's radial terms alone.
inline lens radial_part(const lens& l) {
    return {l.kappa, {}};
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

// The decentering terms' part of the undistorted point, (2 p1 Xd Yd + p2 (s + 2 Xd^2), p1 (s +
// 2 Yd^2) + 2 p2 Xd Yd) at s = Xd^2 + Yd^2.
inline void decentering(const lens& l, double Xd, double Yd, double* tX, double* tY) {
    const double s = Xd * Xd + Yd * Yd, xy2 = 2 * Xd * Yd;
    *tX = l.p[0] * xy2 + l.p[1] * (s + 2 * Xd * Xd);
    *tY = l.p[0] * (s + 2 * Yd * Yd) + l.p[1] * xy2;
}

// The undistorted point of a distorted one: (Xu, Yu) = (Xd, Yd) h(Rd^2), plus the decentering
// terms' part.
inline void undistorted_point(const lens& l, double Xd, double Yd, double* Xu, double* Yu) {
    const double h = distortion_factor(l, Xd * Xd + Yd * Yd);
    *Xu = h * Xd;
    *Yu = h * Yd;
    if (is_tangential(l)) {
        double tX, tY;
        decentering(l, Xd, Yd, &tX, &tY);
        *Xu += tX;
        *Yu += tY;
    }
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

// The distorted point by Newton's method on the distortion polynomial, for the full
// refinement, which evaluates it for every point in every step of its fit; the same point as
// distort, to the rounding of the root (a few units in the last place), without its square
// root, angle and cube roots.
//
// With t = Rd / Ru and a_j = kappa_j Ru^(2j + 2), Ru(Rd) = Ru reads
//
//   t + a_1 t^3 + a_2 t^5 = 1,   and (Xd, Yd) = t (Xu, Yu).
//
// The iteration starts from the root's series in a_1, t = 1 - a_1 + 3 a_1^2 - 12 a_1^3 + 55
// a_1^4 (off by some 273 |a_1|^5), less a_2. For a_1 < 0 every term of that series is
// positive, so the start lies below the root, where the left-hand side is concave and every
// step stays below it. The convergence is quadratic: with |a_j| <= 0.1 the error after a step
// of delta is below 7 delta^2, so a step of at most 1e-9 leaves it below the rounding of t.
// Two steps reach that for the distortion of a real lens (|a_1| of some 0.02). Near the reach,
// where the root becomes double and the iteration slow, and wherever it does not settle within
// kMaxSteps, distort solves the point itself (and clamps it beyond the reach).
class newton_distortion {
  public:
    explicit newton_distortion(const lens& l) : lens_(l), tangential_(is_tangential(l)) {
        const lens_reach r = reach_of(l);
        // Newton's method is used inside 0.9 of the reach.
        limit_sq_ = r.limited ? (0.9 * r.Ru_max) * (0.9 * r.Ru_max) : INFINITY;
    }

    // As distort without a clamp's description: true when the point was clamped.
    bool distort(double Xu, double Yu, double* Xd, double* Yd) const {
        // The decentering terms' plane Newton iteration is distort's own.
        if (tangential_) return rigcal::detail::distort(lens_, Xu, Yu, Xd, Yd);
        const double Ru_sq = Xu * Xu + Yu * Yu;
        double a[kRadialTerms];
        double power = Ru_sq;
        bool small = Ru_sq < limit_sq_;
        for (int j = 0; j < kRadialTerms; ++j) {
            a[j] = lens_.kappa[j] * power;
            power *= Ru_sq;
            small = small && std::fabs(a[j]) <= 0.1;
        }
        if (small) {
            const double a1 = a[0];
            double t = 1 - a1 + (a1 * a1) * (3 - a1 * (12 - 55 * a1));
            for (int j = 1; j < kRadialTerms; ++j)
                t -= a[j];
            for (int step = 0; step < kMaxSteps; ++step) {
                const double t_sq = t * t;
                double value = -1, slope = 1, odd = t;  // odd = t^(2j + 1)
                value += t;
                for (int j = 0; j < kRadialTerms; ++j) {
                    slope += (2 * j + 3) * a[j] * (odd * t);
                    odd *= t_sq;
                    value += a[j] * odd;
                }
                if (!(slope > 0)) break;
                const double delta = value / slope;
                t -= delta;
                if (std::fabs(delta) <= 1e-9) {
                    *Xd = Xu * t;
                    *Yd = Yu * t;
                    return false;
                }
            }
        }
        return rigcal::detail::distort(lens_, Xu, Yu, Xd, Yd);
    }

    static constexpr int kMaxSteps = 8;

  private:
    lens lens_;
    bool tangential_;
    double limit_sq_;
};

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
//
// With the decentering terms, u = g(d) = d h(s) + t(d), and M = dg/dd = h I + 2 h' d d^T +
// dt/dd is symmetric too (dt/dd = [[2 p1 Yd + 6 p2 Xd, 2 p1 Xd + 2 p2 Yd], [2 p1 Xd + 2 p2
// Yd, 6 p1 Yd + 2 p2 Xd]]): dd/du = B = M^-1 and dd/dtheta = -B dg/dtheta for every term,
// dg/dkappa_j = d s^(j+1), dg/dp1 = (2 Xd Yd, s + 2 Yd^2), dg/dp2 = (s + 2 Xd^2, 2 Xd Yd).
// Without them M = B^-1 has d as an eigenvector of eigenvalue slope, which gives the forms
// above. The clamp, which ignores the decentering terms, leaves their derivatives 0.
struct distortion_derivatives {
    double B00, B01, B11;
    std::array<std::array<double, 2>, kRadialTerms> kappa;  // d(Xd, Yd) / dkappa_j
    bool clamped = false;                                   // at the clamp beyond the reach
};
// The derivatives of a point beyond the reach, Ru = |u| >= Ru_max: derivatives_at's clamp.
distortion_derivatives clamped_derivatives(const lens& l, const lens_reach& r, double Xu, double Yu,
                                           double Ru);
// The derivatives of a point of a lens with decentering terms, inside the reach.
distortion_derivatives tangential_derivatives(const lens& l, double Xd, double Yd);
// Inline: the fit's pass over the points calls it for every point.
inline distortion_derivatives derivatives_at(const lens& l, const lens_reach& r, double Xu,
                                             double Yu, double Xd, double Yd) {
    // The radius Ru decides only near the reach: below 0.81 Ru_max^2 in the square, hypot's
    // radius cannot reach Ru_max.
    if (r.limited && !(Xu * Xu + Yu * Yu < 0.81 * (r.Ru_max * r.Ru_max))) {
        const double Ru = std::hypot(Xu, Yu);
        if (Ru >= r.Ru_max) return clamped_derivatives(l, r, Xu, Yu, Ru);
    }
    if (is_tangential(l)) return tangential_derivatives(l, Xd, Yd);
    distortion_derivatives d;
    const double s = Xd * Xd + Yd * Yd;
    const double h = distortion_factor(l, s);
    const double slope = radius_slope(l, s);
    const double e = 2 * factor_derivative(l, s) / slope;
    d.B00 = (1 - e * Xd * Xd) / h;
    d.B01 = -e * Xd * Yd / h;
    d.B11 = (1 - e * Yd * Yd) / h;
    d.kappa[0] = {-Xd * s / slope, -Yd * s / slope};
    for (int j = 1; j < kRadialTerms; ++j)
        d.kappa[j] = {d.kappa[j - 1][0] * s, d.kappa[j - 1][1] * s};
    return d;
}

// d(Xd, Yd) / dp1 and / dp2 from the derivatives D at the distorted point (Xd, Yd): -B
// dg/dp_k, whether the lens has decentering terms or not (a fit of them starts at 0); 0 at
// the clamp.
inline void decentering_derivatives(const distortion_derivatives& D, double Xd, double Yd,
                                    double dp[kTangentialTerms][2]) {
    if (D.clamped) {
        dp[0][0] = dp[0][1] = dp[1][0] = dp[1][1] = 0;
        return;
    }
    const double s = Xd * Xd + Yd * Yd, xy2 = 2 * Xd * Yd;
    const double g1[2] = {xy2, s + 2 * Yd * Yd}, g2[2] = {s + 2 * Xd * Xd, xy2};
    dp[0][0] = -(D.B00 * g1[0] + D.B01 * g1[1]);
    dp[0][1] = -(D.B01 * g1[0] + D.B11 * g1[1]);
    dp[1][0] = -(D.B00 * g2[0] + D.B01 * g2[1]);
    dp[1][1] = -(D.B01 * g2[0] + D.B11 * g2[1]);
}

// The real cube root, with the sign of v.
double signed_cbrt(double v);

}  // namespace rigcal::detail
