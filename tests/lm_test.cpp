// SPDX-License-Identifier: MIT
// The minimiser of the full fit on problems of known answer: a curve fitted from far away, a
// noisy fit against the normal equations' own minimum, and a problem whose Jacobian has a
// column of zeros.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "refine/lm.h"

using namespace rigcal::detail;

namespace {

// y = a exp(b t) + c at t = 0, 0.1, ..., with the observations y (noise-free or not).
struct curve {
    std::vector<double> t, y;
    bool zero_column = false;  // a fourth parameter that the residuals do not depend on
};

void evaluate_curve(void* user, const double* x, normal_equations* s) {
    const curve& c = *static_cast<const curve*>(user);
    *s = normal_equations{};
    s->count = c.zero_column ? 4 : 3;
    for (std::size_t i = 0; i < c.t.size(); ++i) {
        const double e = std::exp(x[1] * c.t[i]);
        const double r = x[0] * e + x[2] - c.y[i];
        const double j[4] = {e, x[0] * c.t[i] * e, 1, 0};
        s->sse += r * r;
        for (int a = 0; a < s->count; ++a) {
            s->g[a] += j[a] * r;
            for (int b = 0; b < s->count; ++b)
                s->A[a][b] += j[a] * j[b];
        }
    }
}

curve make_curve(double a, double b, double c, double noise) {
    curve k;
    for (int i = 0; i < 40; ++i) {
        const double t = 0.1 * i;
        k.t.push_back(t);
        // A fixed pattern of noise, of zero mean over the points.
        k.y.push_back(a * std::exp(b * t) + c + noise * std::sin(2.9 * i));
    }
    return k;
}

const rigcal::solver_options kSettings{1e-14, 1e-8, 1000};

TEST(LevenbergMarquardt, ANoiseFreeCurveFromFarAwayToTheRounding) {
    curve k = make_curve(2.5, -1.3, 0.7, 0);
    double x[3] = {8, -4, -2};  // each parameter far from its value
    normal_equations at_x;
    const lm_outcome out = levenberg_marquardt(evaluate_curve, &k, 3, x, kSettings, &at_x);
    EXPECT_NEAR(x[0], 2.5, 1e-12);
    EXPECT_NEAR(x[1], -1.3, 1e-12);
    EXPECT_NEAR(x[2], 0.7, 1e-12);
    EXPECT_LT(at_x.sse, 1e-24);
    // A perfect fit ends on the machine precision, not on the tolerances.
    EXPECT_TRUE(out.status == 4 || out.status >= 6) << out.status;
    EXPECT_LT(out.evaluations, 100);
}

// A noisy fit ends where the gradient vanishes, and the system it returns is the one at the
// returned x.
TEST(LevenbergMarquardt, ANoisyFitEndsAtTheMinimumWithItsSystem) {
    curve k = make_curve(2.5, -1.3, 0.7, 0.05);
    double x[3] = {1, -0.5, 0};
    normal_equations at_x;
    const lm_outcome out = levenberg_marquardt(evaluate_curve, &k, 3, x, kSettings, &at_x);
    EXPECT_GE(out.status, 1);
    EXPECT_LE(out.status, 3);
    normal_equations again;
    evaluate_curve(&k, x, &again);
    EXPECT_EQ(again.sse, at_x.sse);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(again.g[a], at_x.g[a]);
        // The gradient, against the size of its column and of the residuals.
        EXPECT_LT(std::fabs(at_x.g[a]), 1e-6 * std::sqrt(at_x.A[a][a] * at_x.sse)) << a;
    }
}

// A parameter that nothing depends on: the factor gets the least damping that it needs, the
// parameter stays where it was, and the others are found.
TEST(LevenbergMarquardt, AColumnOfZerosStaysAndTheRestIsFound) {
    curve k = make_curve(2.5, -1.3, 0.7, 0);
    k.zero_column = true;
    double x[4] = {1, -0.5, 0, 42};
    normal_equations at_x;
    levenberg_marquardt(evaluate_curve, &k, 4, x, kSettings, &at_x);
    EXPECT_EQ(x[3], 42);
    EXPECT_NEAR(x[0], 2.5, 1e-10);
    EXPECT_NEAR(x[1], -1.3, 1e-10);
    EXPECT_LT(at_x.sse, 1e-20);
}

TEST(LevenbergMarquardt, TheEvaluationLimitEndsTheFit) {
    curve k = make_curve(2.5, -1.3, 0.7, 0);
    double x[3] = {10, 0.5, -3};
    normal_equations at_x;
    const lm_outcome out = levenberg_marquardt(evaluate_curve, &k, 3, x, {1e-14, 1e-8, 3}, &at_x);
    EXPECT_EQ(out.status, 5);
    EXPECT_EQ(out.evaluations, 3);
}

}  // namespace
