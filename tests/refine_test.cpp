// SPDX-License-Identifier: MIT
// The full refinement, in process: its analytic Jacobian against central differences,
// noise-free round trips from known cameras, and the statistics of noisy fits (accuracy on
// held-out points, the optimum reached, standard deviations that match the spread of the
// estimates, views whose world origin lies near the row through Cy).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "formats/lens_terms.h"
#include "formats/report.h"
#include "model/camera_model.h"
#include "model/lens.h"
#include "model/presets.h"
#include "noncoplanar/noncoplanar.h"
#include "refine/centre.h"
#include "refine/cluster.h"
#include "refine/parameters.h"
#include "refine/refine.h"
#include "rigcal/rigcal.h"
#include "support/calibrate.h"
#include "support/uniform.h"

using namespace rigcal;
using namespace rigcal::detail;

namespace {

constexpr double kDegree = 0.017453292519943295;

// The analytic Jacobian against central differences, relative to the largest element of
// each column.
constexpr double kJacobianTolerance = 1e-6;
// Noise-free round trips, relative to the larger of the true value and its unit.
constexpr double kRoundTripTolerance = 1e-9;
// The radial lens with kappa2 too, as a case fits it.
constexpr lens_model kWithKappa2 = lens_model::radial_kappa1_kappa2;
// And with the decentering terms p1, p2.
constexpr lens_model kTangential = lens_model::radial_kappa1_tangential;
constexpr lens_model kKappa2Tangential = lens_model::radial_kappa1_kappa2_tangential;

scene rotated(scene s, double Rx, double Ry, double Rz) {
    s.camera.Rx = Rx * kDegree;
    s.camera.Ry = Ry * kDegree;
    s.camera.Rz = Rz * kDegree;
    return s;
}

// A scene whose true camera has its image centre off the preset's.
struct view {
    const char* name;
    scene s;
    double centre_dx = 0, centre_dy = 0;  // [pixels] true centre minus the preset's
    double kappa2 = 0;                    // [1/mm^4] the true second radial term
    double p1 = 0, p2 = 0;                // [1/mm] the true decentering terms
};

camera true_camera_of(const view& v) {
    camera cam = synthetic_camera(v.s.camera);
    cam.kappa2 = v.kappa2;
    cam.p1 = v.p1;
    cam.p2 = v.p2;
    cam.Cx += v.centre_dx;
    cam.Cy += v.centre_dy;
    return cam;
}

// The preset of the view's camera type, which a calibration is given.
camera_model preset_of(const view& v) {
    const char type[2] = {v.s.camera.type, '\0'};
    return preset_camera(type);
}

// The points that the view's true camera sees.
std::vector<point> view_points(const view& v) {
    scene s = v.s;
    s.unseen_points = true;  // the strong pincushions' views have points clamped at the reach
    return generate_points(true_camera_of(v), s);
}

// --- The Jacobian ---------------------------------------------------------------------------

struct jacobian_case {
    view v;
    bool centre;
    double omega[3];  // the rotation vector at which the Jacobian is taken
    lens_model lens = lens_model::radial_kappa1;  // kappa2 among the parameters with kWithKappa2
};

void PrintTo(const jacobian_case& c, std::ostream* out) {
    *out << c.v.name << (c.centre ? "_with_centre" : "") << (fits_kappa2(c.lens) ? "_kappa2" : "")
         << (fits_tangential(c.lens) ? "_tangential" : "");
}

class Jacobian : public testing::TestWithParam<jacobian_case> {};

TEST_P(Jacobian, MatchesCentralDifferences) {
    const jacobian_case& c = GetParam();
    const std::vector<point> data = view_points(c.v);
    const parameter_block block{posed(true_camera_of(c.v)), parameter_set{c.centre, c.lens}};
    const int p = block.set.count(), m = 2 * static_cast<int>(data.size());
    double x[kMaxParameters];
    start_parameters(block, x);
    for (int k = 0; k < 3; ++k)
        x[kOmega1 + k] = c.omega[k];

    std::vector<double> fvec(m), fjac(static_cast<std::size_t>(m) * p), plus(m), minus(m);
    image_residuals(block, data, x, fvec.data());
    image_jacobian(block, data, x, fvec.data(), fjac.data(), m);
    for (int k = 0; k < p; ++k) {
        SCOPED_TRACE("parameter " + std::to_string(k));
        // A step of about the cube root of the machine precision, relative to the parameter.
        const double unit = k < kTx ? 1e-2 : k == block.set.radial_index(1) ? 1e-4 : 1e-3;
        const double h = 6e-6 * std::max(std::fabs(x[k]), unit);
        double moved[kMaxParameters];
        std::copy(x, x + p, moved);
        moved[k] = x[k] + h;
        image_residuals(block, data, moved, plus.data());
        moved[k] = x[k] - h;
        image_residuals(block, data, moved, minus.data());
        double largest = 0, worst = 0;
        for (int row = 0; row < m; ++row) {
            const double numeric = (plus[row] - minus[row]) / (2 * h);
            largest = std::max(largest, std::fabs(numeric));
            worst =
                std::max(worst, std::fabs(numeric - fjac[row + static_cast<std::size_t>(k) * m]));
        }
        EXPECT_GT(largest, 0.0);
        EXPECT_LE(worst, kJacobianTolerance * largest);
    }
}

// The one pass of the minimiser (Newton's distortion, the rows summed as they come) gives the
// normal equations and the sums of the centre's gain that the residuals and the Jacobian
// give, clamped points included.
TEST_P(Jacobian, NormalEquationsAreThoseOfTheJacobian) {
    const jacobian_case& c = GetParam();
    const std::vector<point> data = view_points(c.v);
    const parameter_block block{posed(true_camera_of(c.v)), parameter_set{c.centre, c.lens}};
    const int p = block.set.count(), m = 2 * static_cast<int>(data.size());
    double x[kMaxParameters];
    start_parameters(block, x);
    for (int k = 0; k < 3; ++k)
        x[kOmega1 + k] = c.omega[k];
    // Noise on the observations, so that the residuals are not all near 0.
    std::vector<point> noisy = data;
    for (std::size_t i = 0; i < noisy.size(); ++i) {
        noisy[i].column += 0.5 * std::sin(1.7 * static_cast<double>(i));
        noisy[i].row += 0.5 * std::cos(2.3 * static_cast<double>(i));
    }
    std::vector<double> fvec(m), fjac(static_cast<std::size_t>(m) * p);
    image_residuals(block, noisy, x, fvec.data());
    image_jacobian(block, noisy, x, fvec.data(), fjac.data(), m);
    normal_equations s;
    image_normal_equations(block, noisy, x, &s);
    ASSERT_EQ(s.count, p);
    const auto column = [&](int k) { return fjac.data() + static_cast<std::size_t>(k) * m; };
    const auto near = [](double got, double want, double scale) {
        return std::fabs(got - want) <= 1e-9 * scale;
    };
    double sse = 0, rx = 0, ry = 0;
    for (int row = 0; row < m; ++row) {
        sse += fvec[row] * fvec[row];
        (row % 2 == 0 ? rx : ry) += fvec[row];
    }
    EXPECT_TRUE(near(s.sse, sse, sse)) << s.sse << " " << sse;
    EXPECT_TRUE(near(s.residual_sums[0], rx, std::sqrt(sse * m)));
    EXPECT_TRUE(near(s.residual_sums[1], ry, std::sqrt(sse * m)));
    for (int a = 0; a < p; ++a) {
        SCOPED_TRACE("parameter " + std::to_string(a));
        double norm_a = 0, g = 0, sum_x = 0, sum_y = 0;
        for (int row = 0; row < m; ++row) {
            norm_a += column(a)[row] * column(a)[row];
            g += column(a)[row] * fvec[row];
            (row % 2 == 0 ? sum_x : sum_y) += column(a)[row];
        }
        norm_a = std::sqrt(norm_a);
        EXPECT_TRUE(near(s.g[a], g, norm_a * std::sqrt(sse))) << s.g[a] << " " << g;
        EXPECT_TRUE(near(s.column_sums[0][a], sum_x, norm_a * std::sqrt(m)));
        EXPECT_TRUE(near(s.column_sums[1][a], sum_y, norm_a * std::sqrt(m)));
        for (int b = 0; b < p; ++b) {
            double A = 0, norm_b = 0;
            for (int row = 0; row < m; ++row) {
                A += column(a)[row] * column(b)[row];
                norm_b += column(b)[row] * column(b)[row];
            }
            EXPECT_TRUE(near(s.A[a][b], A, norm_a * std::sqrt(norm_b))) << b;
        }
    }
}

// The gains of a set and of a set nested in it (its leading parameters) from one pass are those
// that fit_gain gives each set alone, to the bit: the plain mode's verdict takes the gain
// without kappa2 from the pass with it, and must decide as the pass without it does.
TEST_P(Jacobian, NestedGainsAreThoseOfEachSetAlone) {
    const jacobian_case& c = GetParam();
    std::vector<point> data = view_points(c.v);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i].column += 0.5 * std::sin(1.7 * static_cast<double>(i));
        data[i].row += 0.5 * std::cos(2.3 * static_cast<double>(i));
    }
    const posed_camera cam = posed(true_camera_of(c.v));
    const parameter_set set = parameter_set{c.centre, c.lens};
    std::vector<parameter_set> nested = {parameter_set{false, lens_model::radial_kappa1}};
    if (c.centre && fits_kappa2(c.lens))
        nested.push_back(parameter_set{true, lens_model::radial_kappa1});
    for (const parameter_set& inner : nested) {
        if (inner.count() >= set.count()) continue;
        SCOPED_TRACE(inner.count());
        double gains[2], sse = -1, alone_sse = -2;
        nested_fit_gains(cam, data, set, inner.count(), gains, &sse);
        EXPECT_EQ(gains[0], fit_gain(cam, data, inner, &alone_sse));
        EXPECT_EQ(sse, alone_sse);
        EXPECT_EQ(gains[1], fit_gain(cam, data, set));
        EXPECT_GT(gains[0], 0);
        EXPECT_GE(gains[1], gains[0]);
    }
}

// Points beyond the reach of a strong pincushion distortion, where the model clamps them.
int clamped_points(const view& v) {
    const posed_camera cam = posed(true_camera_of(v));
    int clamped = 0;
    for (const point& p : view_points(v)) {
        double Xf, Yf;
        clamped += world_to_image(cam, p.x, p.y, p.z, &Xf, &Yf);
    }
    return clamped;
}

view strong_pincushion() {
    scene s = rotated(make_scene('1', 8, -0.025, 1, target_shape::planes), 15, -15, 8);
    s.camera.Tx = -20;
    s.camera.Ty = 30;
    s.camera.Tz = 620;
    s.object.points = 72;
    return {"strong_pincushion", s};
}
const view kStrongPincushion = strong_pincushion();

// The same view with a second radial term that moves the reach inwards.
view strong_pincushion_kappa2() {
    view v = strong_pincushion();
    v.name = "strong_pincushion_kappa2";
    v.s.camera.kappa1 = -0.02;
    v.kappa2 = -0.0004;
    return v;
}
const view kStrongPincushionKappa2 = strong_pincushion_kappa2();

TEST(Jacobian, ThePincushionCaseHasClampedPoints) {
    EXPECT_GT(clamped_points(kStrongPincushion), 0);
    EXPECT_GT(clamped_points(kStrongPincushionKappa2), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, Jacobian,
    testing::Values(
        jacobian_case{{"quickcam_barrel", make_scene('1', 8, 0.001, 1, target_shape::planes)},
                      false,
                      {0, 0, 0}},
        jacobian_case{{"dv_pincushion", make_scene('2', 6, -0.002, 1.02, target_shape::grid)},
                      false,
                      {0.02, -0.01, 0.03}},
        jacobian_case{
            {"photometrics_barrel", make_scene('x', 24, 0.0003, 0.98, target_shape::box), 3, -2},
            true,
            {-0.3, 0.2, 0.1}},
        jacobian_case{{"dv_pincushion", make_scene('2', 6, -0.002, 1.02, target_shape::grid)},
                      true,
                      {1e-9, 0, -2e-9}},
        jacobian_case{kStrongPincushion, false, {0, 0, 0}},
        jacobian_case{kStrongPincushion, true, {0.01, 0.01, 0}},
        // kappa2 among the parameters: at 0 (where the fit starts), pincushion and barrel with
        // kappa2 of either sign, kappa1 = 0, and the clamp of the quintic's reach.
        jacobian_case{{"quickcam_barrel", make_scene('1', 8, 0.001, 1, target_shape::planes)},
                      false,
                      {0, 0, 0},
                      kWithKappa2},
        jacobian_case{
            {"quickcam_kappa2", make_scene('1', 8, 0.001, 1, target_shape::planes), 0, 0, 2e-5},
            true,
            {0.02, 0, -0.01},
            kWithKappa2},
        jacobian_case{
            {"dv_kappa2", make_scene('2', 6, -0.002, 1.02, target_shape::grid), 0, 0, -3e-5},
            false,
            {0.02, -0.01, 0.03},
            kWithKappa2},
        jacobian_case{{"kappa1_zero", make_scene('x', 24, 0, 0.98, target_shape::box), 3, -2, 1e-6},
                      true,
                      {-0.3, 0.2, 0.1},
                      kWithKappa2},
        jacobian_case{kStrongPincushionKappa2, false, {0, 0, 0}, kWithKappa2},
        jacobian_case{kStrongPincushionKappa2, true, {0.01, 0.01, 0}},
        // p1, p2 among the parameters: at 0 (where the fit starts), and decentred lenses of
        // kappa1 alone and with kappa2, with the centre and without.
        jacobian_case{{"quickcam_barrel", make_scene('1', 8, 0.001, 1, target_shape::planes)},
                      false,
                      {0, 0, 0},
                      kTangential},
        jacobian_case{{"quickcam_decentred", make_scene('1', 8, 0.001, 1, target_shape::planes), 0,
                       0, 0, 4e-4, -7e-4},
                      true,
                      {0.02, 0, -0.01},
                      kTangential},
        jacobian_case{{"dv_decentred", make_scene('2', 6, -0.002, 1.02, target_shape::grid), 2, -1,
                       -3e-5, -1e-3, 1e-4},
                      true,
                      {0.02, -0.01, 0.03},
                      kKappa2Tangential},
        jacobian_case{{"photometrics_decentred",
                       make_scene('x', 24, 0.0003, 0.98, target_shape::box), 3, -2, 0, 2e-4, 5e-4},
                      false,
                      {-0.3, 0.2, 0.1},
                      kKappa2Tangential}),
    [](const testing::TestParamInfo<jacobian_case>& info) {
        return std::string(info.param.v.name) + (info.param.centre ? "_with_centre" : "") +
               (fits_kappa2(info.param.lens) ? "_kappa2" : "") +
               (fits_tangential(info.param.lens) ? "_tangential" : "") + "_" +
               std::to_string(info.index);
    });

// --- The lens models ------------------------------------------------------------------------

// Each entry of the list of lens models is one fit, one text and one name: its parameters are
// the fit's lens parameters by name and in order, the texts write the terms it fits, and the
// library names it as the list does.
TEST(LensModels, EachEntryIsItsFitItsTextsAndItsName) {
    for (const lens_model_entry& e : kLensModels) {
        SCOPED_TRACE(e.name);
        const std::vector<std::string> names = lens_parameters(e.model);
        const int tangential = e.tangential ? kTangentialTerms : 0;
        ASSERT_EQ(static_cast<int>(names.size()), e.radial_terms + tangential);
        for (const bool centre : {false, true}) {
            const parameter_set set{centre, e.model};
            EXPECT_EQ(set.count(), 8 + e.radial_terms + tangential + (centre ? 2 : 0));
            for (int j = 0; j < e.radial_terms; ++j)
                EXPECT_EQ(names[static_cast<std::size_t>(j)], set.name(set.radial_index(j)));
            for (int j = 0; j < tangential; ++j)
                EXPECT_EQ(names[static_cast<std::size_t>(e.radial_terms + j)],
                          set.name(set.tangential_index(j)));
            // The lens's terms come last, every position named once.
            for (int k = 0; k < set.count(); ++k)
                EXPECT_STRNE(set.name(k), "") << k;
        }
        EXPECT_EQ(writes_kappa2(e.model), fits_kappa2(e.model));
        EXPECT_EQ(writes_tangential(e.model), fits_tangential(e.model));
        EXPECT_EQ(with_kappa2(e.model), lens_with(2, e.tangential));
        EXPECT_EQ(with_tangential(e.model), lens_with(e.radial_terms, true));
        EXPECT_EQ(lens_model_named(e.name), e.model);
        EXPECT_EQ(lens_model_name(e.model), e.name);
    }
    EXPECT_EQ(lens_models().size(), kLensModels.size());
    EXPECT_THROW(lens_model_named("radial"), error);
}

// Every lens model of the list calibrates noise-free points seen through a lens of its own
// terms back to them, and leaves the terms that it does not fit at 0.
TEST(LensModels, EachModelRecoversItsOwnTerms) {
    // A value of each radial term, kappa1 first, and of the decentering terms that a lens of
    // the view might have.
    constexpr std::array<double, kRadialTerms> kTermValues = {0.001, 2e-5};
    constexpr std::array<double, kTangentialTerms> kDecenteringValues = {4e-4, -7e-4};
    for (const lens_model_entry& e : kLensModels) {
        SCOPED_TRACE(e.name);
        const scene s = make_scene('1', 8, 0.001, 1, target_shape::planes);
        camera truth = synthetic_camera(s.camera);
        lens terms = lens_of(truth);
        for (int j = 0; j < kRadialTerms; ++j)
            terms.kappa[static_cast<std::size_t>(j)] =
                j < e.radial_terms ? kTermValues[static_cast<std::size_t>(j)] : 0;
        if (e.tangential) terms.p = kDecenteringValues;
        set_lens(truth, terms);
        const std::vector<point> points = generate_points(truth, s);
        const full_fit got = full_calibration(points, preset_camera("1"), false, e.model);
        EXPECT_EQ(got.summary.parameters, 8 + e.radial_terms + (e.tangential ? 2 : 0));
        const lens fitted = lens_of(got.cam.c);
        for (int j = 0; j < kRadialTerms; ++j) {
            const double want = terms.kappa[static_cast<std::size_t>(j)];
            EXPECT_NEAR(fitted.kappa[static_cast<std::size_t>(j)], want, 1e-6 * std::fabs(want))
                << kRadialTermNames[static_cast<std::size_t>(j)];
        }
        for (int j = 0; j < kTangentialTerms; ++j) {
            const double want = terms.p[static_cast<std::size_t>(j)];
            EXPECT_NEAR(fitted.p[static_cast<std::size_t>(j)], want, 1e-6 * std::fabs(want))
                << kTangentialTermNames[static_cast<std::size_t>(j)];
        }
    }
}

// --- Noise-free round trips -----------------------------------------------------------------

void expect_close(double actual, double expected, double unit, const char* what) {
    EXPECT_NEAR(actual, expected, kRoundTripTolerance * std::max(std::fabs(expected), unit))
        << what;
}

struct round_trip {
    view v;
    bool centre;
    lens_model lens = lens_model::radial_kappa1;
};

void PrintTo(const round_trip& c, std::ostream* out) {
    *out << c.v.name;
}

class FullRoundTrip : public testing::TestWithParam<round_trip> {};

TEST_P(FullRoundTrip, RecoversEveryRefinedParameter) {
    const round_trip& c = GetParam();
    const std::vector<point> points = view_points(c.v);
    const full_fit got = full_calibration(points, preset_of(c.v), c.centre, c.lens);
    const camera truth = true_camera_of(c.v);
    const camera &r = got.cam.c, &t = truth;
    expect_close(r.f, t.f, 1, "f");
    expect_close(r.kappa1, t.kappa1, 1e-6, "kappa1");
    expect_close(r.kappa2, t.kappa2, 1e-6, "kappa2");
    expect_close(r.Tx, t.Tx, 1, "Tx");
    expect_close(r.Ty, t.Ty, 1, "Ty");
    expect_close(r.Tz, t.Tz, 1, "Tz");
    expect_close(r.Rx, t.Rx, 1e-3, "Rx");
    expect_close(r.Ry, t.Ry, 1e-3, "Ry");
    expect_close(r.Rz, t.Rz, 1e-3, "Rz");
    const rotation_matrix& R = got.cam.R;
    const rotation_matrix T = t.R();
    for (int k = 0; k < 9; ++k)
        expect_close(R[k], T[k], 1e-3, "rotation matrix");
    expect_close(r.sx, t.sx, 1, "sx");
    expect_close(r.Cx, t.Cx, 1, "Cx");
    expect_close(r.Cy, t.Cy, 1, "Cy");
    // What the library returns is what the fit found.
    calibration_options options;
    options.how = c.centre ? mode::full_with_image_centre : mode::full;
    options.lens = c.lens;
    const calibration returned = rigcal::calibrate(points, preset_of(c.v), options);
    EXPECT_EQ(returned.result.f, r.f);
    EXPECT_EQ(returned.result.Cx, r.Cx);
    EXPECT_LT(got.summary.final_cost, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    KnownCameras, FullRoundTrip,
    testing::Values(
        round_trip{{"quickcam", make_scene('1', 8, 0.001, 1, target_shape::planes)}, false},
        round_trip{{"dv", make_scene('2', 6, -0.002, 1, target_shape::grid)}, false},
        round_trip{{"photometrics", make_scene('x', 24, 0.0003, 1, target_shape::box)}, false},
        round_trip{{"sx_098", make_scene('1', 8, 0.001, 0.98, target_shape::planes)}, false},
        round_trip{{"sx_102", make_scene('2', 6, 0.0005, 1.02, target_shape::box)}, false},
        round_trip{{"barrel", make_scene('1', 8, -0.003, 1.01, target_shape::grid)}, false},
        round_trip{
            {"ry_plus_88", rotated(make_scene('2', 6, 0.001, 1, target_shape::box), 5, 88, -10)},
            false},
        round_trip{{"ry_minus_88",
                    rotated(make_scene('x', 24, -0.0002, 1, target_shape::box), -8, -88, 20)},
                   false},
        round_trip{{"centre_6px_off", make_scene('1', 8, 0.001, 1, target_shape::planes), 6, -4},
                   true},
        round_trip{
            {"centre_6px_off_dv", make_scene('2', 6, -0.002, 1.01, target_shape::grid), -6, 6},
            true},
        round_trip{
            {"kappa2_pincushion", make_scene('1', 8, 0.001, 1, target_shape::planes), 0, 0, 2e-5},
            false,
            kWithKappa2},
        round_trip{
            {"kappa2_barrel", make_scene('2', 6, -0.002, 1.01, target_shape::grid), 0, 0, -3e-5},
            false,
            kWithKappa2},
        round_trip{
            {"kappa2_zero_with_centre", make_scene('1', 8, 0.001, 1, target_shape::planes), 5, -3},
            true,
            kWithKappa2}),
    [](const testing::TestParamInfo<round_trip>& info) { return info.param.v.name; });

// --- What the fit cannot estimate ------------------------------------------------------------

// A flat target facing the camera: f and Tz trade against each other (and kappa1 against the
// scale of the target's image), so J^T J is singular.
TEST(Covariance, AFlatTargetFacingTheCameraHasNone) {
    scene s = make_scene('1', 8, 0.001, 1, target_shape::planes);
    s.camera.Rx = s.camera.Ry = s.camera.Rz = 0;
    s.object.planes = 1;
    const std::vector<point> points = view_points(view{"flat", s});
    const full_fit r = refine_camera(posed(synthetic_camera(s.camera)), points, false);
    EXPECT_EQ(r.covariance.status, covariance_status::singular);
    EXPECT_FALSE(r.covariance.deviations);
}

TEST(Covariance, TooFewResidualsLeaveNoDegreesOfFreedom) {
    const scene s = make_scene('1', 8, 0.001, 1, target_shape::box);
    const std::vector<point> points = view_points(view{"box", s});
    const camera truth = synthetic_camera(s.camera);
    const struct {
        int points;
        bool centre;
        covariance_status expected;
    } cases[] = {
        {4, false, covariance_status::no_degrees_of_freedom},  // 2n - p = -1
        {5, true, covariance_status::no_degrees_of_freedom},   // 2n - p = -1
        {6, true, covariance_status::available},               // 2n - p = 1
    };
    for (const auto& c : cases) {
        const std::span<const point> first(points.data(), static_cast<std::size_t>(c.points));
        const full_fit r = refine_camera(posed(truth), first, c.centre);
        EXPECT_EQ(r.covariance.status, c.expected) << c.points;
        EXPECT_EQ(r.summary.parameters, c.centre ? 11 : 9);
        EXPECT_NEAR(r.cam.c.f, truth.f, 1e-9);
    }
}

// The report's section, each of its forms, exactly.
TEST(Report, TheSectionOfStandardDeviations) {
    calibration c{};
    c.how = mode::full;
    c.point_count = 200;
    solver_summary& r = c.summary.emplace();
    covariance_estimate& v = c.covariance.emplace();
    r.parameters = 9;
    r.stop = termination::small_step;
    r.evaluations = 7;
    r.start_origin = 0;
    v.status = covariance_status::available;
    r.sigma = 0.4987654321;
    v.deviations = standard_deviations{0.0512341, 5.678912e-4, 0.0351, 0.0302, 4.3958, 0.04236,
                                       0.04522,   0.02158,     7.5e-4, 0,      0};
    const std::string common =
        "       f = 0.051234  [mm]\n\n"
        "       kappa1 = 5.678912e-04  [1/mm^2]\n\n"
        "       Tx = 0.035100,  Ty = 0.030200,  Tz = 4.395800  [mm]\n\n"
        "       Rx = 0.042360,  Ry = 0.045220,  Rz = 0.021580  [deg]\n\n";
    memory_stream nine;
    print_deviations(nine.get(), c);
    EXPECT_EQ(nine.str(), "       standard deviations (9 parameters, s = 0.498765  [pix]):\n\n" +
                              common + "       sx = 0.000750\n\n");

    c.how = mode::full_with_image_centre;
    r.parameters = 11;
    v.deviations->Cx = 7.25;
    v.deviations->Cy = 5.5;
    r.start_origin = 5;
    r.stop = termination::max_evaluations;
    r.evaluations = 1000;
    memory_stream eleven;
    print_deviations(eleven.get(), c);
    EXPECT_EQ(eleven.str(),
              "       start computed with the world origin moved to point 5, seen far from the "
              "image row through Cy\n\n"
              "       warning: the full optimization stopped after 1000 evaluations without "
              "converging\n\n"
              "       standard deviations (11 parameters, s = 0.498765  [pix]):\n\n" +
                  common +
                  "       sx = 0.000750\n"
                  "       Cx = 7.250000,  Cy = 5.500000  [pixels]\n\n");

    r.start_origin = 0;
    r.stop = termination::small_cost_change;
    v.status = covariance_status::singular;
    v.deviations.reset();
    memory_stream singular;
    print_deviations(singular.get(), c);
    EXPECT_EQ(singular.str(),
              "       standard deviations: not available, J^T J is singular at the solution\n\n");

    v.status = covariance_status::no_degrees_of_freedom;
    c.point_count = 5;
    memory_stream none;
    print_deviations(none.get(), c);
    EXPECT_EQ(none.str(),
              "       standard deviations: not available, 2n - p = -1 leaves no degrees of "
              "freedom\n\n");
}

// --- Noisy fits -----------------------------------------------------------------------------

// The view of rigcal-synth's default camera and target with 200 points and 0.5 px of noise.
scene noisy_view(std::uint64_t seed, double Ty = 20) {
    scene s;
    s.camera.Rx = 8.6 * kDegree;
    s.camera.Ry = -14.3 * kDegree;
    s.camera.Rz = 4.6 * kDegree;
    s.camera.Ty = Ty;
    s.object.points = 200;
    s.noise = 0.5;
    s.seed = seed;
    return s;
}

std::vector<point> noisy_points(const scene& s) {
    return view_points(view{"noisy", s});
}

full_fit full_fit_of(const scene& s, bool centre = false) {
    return full_calibration(noisy_points(s), preset_of(view{"noisy", s}), centre);
}

// The RMS distance [pixels] between where the estimated and the true camera see 200 further
// points of the target, which the fit did not use.
double held_out_rms(const posed_camera& estimate, const scene& s) {
    const std::vector<point> points = generate_holdout_points(synthetic_camera(s.camera), s, 200);
    double sum = 0;
    for (const point& p : points) {
        double Xf, Yf;
        world_to_image(estimate, p.x, p.y, p.z, &Xf, &Yf);
        const double dX = Xf - p.column, dY = Yf - p.row;
        sum += dX * dX + dY * dY;
    }
    return std::sqrt(sum / static_cast<double>(points.size()));
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Measured: 0.69 for these ten seeds (the rotation error falls to 0.53 of the plain
// mode's). The maximum-likelihood fit cannot do much better on this view; see docs/measurements.md.
constexpr double kHeldOutRatio = 0.75;

TEST(NoisyFit, HeldOutErrorFallsAgainstThePlainCalibration) {
    std::vector<double> plain, full;
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
        const scene s = noisy_view(seed);
        const calibration_outcome closed = calibrate_points('1', noisy_points(s));
        ASSERT_EQ(closed.error, "");
        plain.push_back(held_out_rms(camera_of(*closed.ctx), s));
        full.push_back(held_out_rms(full_fit_of(s).cam, s));
    }
    EXPECT_LE(median(full), kHeldOutRatio * median(plain));
}

// Parameters of a camera, for comparing fits.
std::vector<double> values_of(const posed_camera& cam) {
    const camera& r = cam.c;
    return {r.f, r.kappa1, r.Tx, r.Ty, r.Tz, r.Rx, r.Ry, r.Rz, r.sx};
}

TEST(NoisyFit, AFitFromTheTrueCameraEndsAtTheSameParameters) {
    constexpr double kSameOptimum = 1e-6;  // relative
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const scene s = noisy_view(seed);
        const full_fit from_closed_form = full_fit_of(s);
        const full_fit from_truth =
            refine_camera(posed(synthetic_camera(s.camera)), noisy_points(s), false);
        const std::vector<double> a = values_of(from_closed_form.cam);
        const std::vector<double> b = values_of(from_truth.cam);
        for (std::size_t k = 0; k < a.size(); ++k)
            EXPECT_NEAR(a[k], b[k], kSameOptimum * std::fabs(b[k])) << "parameter " << k;
        EXPECT_NEAR(from_closed_form.summary.final_cost, from_truth.summary.final_cost,
                    1e-12 * from_truth.summary.final_cost);
    }
}

// Views whose world origin is seen near the image row through Cy (Ty of 0 to 0.3 mm). The
// plain calibration refuses those that its test of Ty catches (all at Ty = 0, 4 of 10 at
// 0.1 mm, none above) and returns garbage for the rest; the full calibration is as accurate
// as for a well-placed origin.
TEST(NoisyFit, AnOriginNearTheRowThroughCyCalibratesInFullMode) {
    constexpr double kSameAccuracy = 1.2;  // median held-out error against a well-placed origin
    constexpr double kGarbage = 5;         // held-out error against the full fit's
    std::vector<double> well_placed;
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
        const scene s = noisy_view(seed);
        well_placed.push_back(held_out_rms(full_fit_of(s).cam, s));
    }
    for (const double Ty : {0.0, 0.1, 0.2, 0.3}) {
        SCOPED_TRACE("Ty " + std::to_string(Ty));
        std::vector<double> full;
        int refused = 0, garbage = 0;
        for (std::uint64_t seed = 1; seed <= 10; ++seed) {
            const scene s = noisy_view(seed, Ty);
            const full_fit r = full_fit_of(s);
            full.push_back(held_out_rms(r.cam, s));
            const calibration_outcome closed = calibrate_points('1', noisy_points(s));
            if (!closed.error.empty()) {
                ++refused;
                EXPECT_EQ(closed.error.rfind("ncc compute U: error - Ty is not determined", 0), 0u);
                EXPECT_GT(r.summary.start_origin, 0);
            } else {
                garbage += held_out_rms(camera_of(*closed.ctx), s) > kGarbage * full.back();
            }
        }
        EXPECT_LE(median(full), kSameAccuracy * median(well_placed));
        EXPECT_EQ(refused + garbage, 10);
        if (Ty == 0) {
            EXPECT_EQ(refused, 10);
        }
    }
}

// A file of more than kStartPoints points takes its start from kStartPoints of them and its
// fit from all: the camera is as good as so many points make it.
TEST(NoisyFit, ALargeFileStartsFromASpreadOfItsPoints) {
    scene s = noisy_view(3);
    s.object.points = static_cast<int>(kStartPoints) + 20000;
    const full_fit r = full_calibration(noisy_points(s), preset_of(view{"noisy", s}), false);
    // 0.5 px of noise over 120,000 points; 200 points give about 0.11 px.
    EXPECT_LT(held_out_rms(r.cam, s), 0.01);
    EXPECT_EQ(r.summary.start_origin, 0);
}

// A target seen as a thin band along the row through Cy: no origin determines Ty.
TEST(NoisyFit, ATargetSeenAlongTheRowThroughCyIsRefused) {
    scene s;
    s.camera.Rx = s.camera.Ry = s.camera.Rz = 0;
    s.camera.Ty = 0;
    s.object.shape = target_shape::box;
    s.object.points = 100;
    s.noise = 0.5;
    std::vector<point> points = noisy_points(s);
    const posed_camera truth = posed(synthetic_camera(s.camera));
    for (point& p : points) {
        // Within 0.1 mm of the camera's x-z plane, seen with the same noise.
        double Xf, Yf;
        world_to_image(truth, p.x, p.y, p.z, &Xf, &Yf);
        p.y *= 0.001;
        double moved_Xf, moved_Yf;
        world_to_image(truth, p.x, p.y, p.z, &moved_Xf, &moved_Yf);
        p.column += moved_Xf - Xf;
        p.row += moved_Yf - Yf;
    }
    std::string error;
    try {
        full_calibration(points, preset_camera("1"), false);
    } catch (const rigcal::error& e) {
        error = e.what();
    }
    EXPECT_EQ(error.rfind("full calibration: error - Ty is not determined even with the world "
                          "origin at point ",
                          0),
              0u)
        << error;
}

// Views at 0.1 px of noise through decentred lenses (p1, p2 of 1e-4 to 1e-3 per mm, with
// kappa1 alone and with kappa2), fitted with the decentering terms with the centre and
// without: every fit recovers p1 and p2 within 4 of its standard deviations, and 4 of them
// are below the larger term (one view determines them; at 0.5 px a deviation is some 2e-4).
TEST(NoisyFit, TheDecenteringTermsAreRecovered) {
    const struct {
        double p1, p2, kappa2;
        bool centre;
    } kCases[] = {{5e-4, -3e-4, 0, false}, {-1e-3, 1e-4, 0, true}, {2e-4, 8e-4, 2e-5, false}};
    for (const auto& c : kCases)
        for (std::uint64_t seed = 1; seed <= 5; ++seed) {
            SCOPED_TRACE(testing::Message() << c.p1 << ", " << c.p2 << " seed " << seed);
            view v{"decentred", noisy_view(seed)};
            v.s.object.points = 300;
            v.s.noise = 0.1;
            v.kappa2 = c.kappa2;
            v.p1 = c.p1;
            v.p2 = c.p2;
            const lens_model lens = c.kappa2 != 0 ? kKappa2Tangential : kTangential;
            const full_fit r = full_calibration(view_points(v), preset_of(v), c.centre, lens);
            ASSERT_EQ(r.covariance.status, covariance_status::available);
            const standard_deviations& d = *r.covariance.deviations;
            EXPECT_LE(std::fabs(r.cam.c.p1 - c.p1), 4 * d.p1) << r.cam.c.p1;
            EXPECT_LE(std::fabs(r.cam.c.p2 - c.p2), 4 * d.p2) << r.cam.c.p2;
            EXPECT_LE(4 * std::max(d.p1, d.p2), std::max(std::fabs(c.p1), std::fabs(c.p2)));
        }
}

// The standard deviation that a fit reports against the spread of its estimates over many
// noise draws of one view: within +-25 % for every parameter. Measured: within 3 %.
class Deviations : public testing::TestWithParam<bool> {};

TEST_P(Deviations, MatchTheSpreadOfTheEstimates) {
    const bool centre = GetParam();
    constexpr int kSeeds = 300;
    constexpr double kAgreement = 0.25;
    const int count = centre ? 11 : 9;
    double sum[11] = {}, sum_sq[11] = {}, reported_sq[11] = {};
    for (int seed = 1; seed <= kSeeds; ++seed) {
        const full_fit r = full_fit_of(noisy_view(static_cast<std::uint64_t>(seed)), centre);
        ASSERT_EQ(r.covariance.status, covariance_status::available);
        const camera& c = r.cam.c;
        const standard_deviations& d = *r.covariance.deviations;
        const double value[11] = {
            c.f,  c.kappa1, c.Tx, c.Ty, c.Tz, c.Rx / kDegree, c.Ry / kDegree, c.Rz / kDegree,
            c.sx, c.Cx,     c.Cy};
        const double deviation[11] = {d.f,  d.kappa1, d.Tx, d.Ty, d.Tz, d.Rx,
                                      d.Ry, d.Rz,     d.sx, d.Cx, d.Cy};
        for (int k = 0; k < count; ++k) {
            sum[k] += value[k];
            sum_sq[k] += value[k] * value[k];
            reported_sq[k] += deviation[k] * deviation[k];
        }
    }
    for (int k = 0; k < count; ++k) {
        SCOPED_TRACE("parameter " + std::to_string(k));
        const double mean = sum[k] / kSeeds;
        const double spread = std::sqrt((sum_sq[k] - kSeeds * mean * mean) / (kSeeds - 1));
        const double reported = std::sqrt(reported_sq[k] / kSeeds);
        EXPECT_NEAR(spread / reported, 1.0, kAgreement);
    }
}

INSTANTIATE_TEST_SUITE_P(NoisyFit, Deviations, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithCentre" : "WithoutCentre";
                         });

// --- Rejected points that cluster ------------------------------------------------------

// The join count of the rejected points' nearest neighbours: on a jittered grid of 120 pixels
// (two pairs of them at one pixel, which are no neighbours), its mean and standard deviation
// are those of k points rejected at random (20,000 random sets, to 3 %), and a block of
// neighbouring points rejected is linked throughout, far beyond them. The count is the one
// that a search of every pair gives.
TEST(RejectedCluster, TheJoinCountOfRandomRejectionsAndOfABlock) {
    uniform_source u(7);
    std::vector<residual> points;
    for (int row = 0; row < 10; ++row)
        for (int column = 0; column < 12; ++column) {
            residual r{};
            r.projected_column = 40 * column + u(-12, 12);
            r.projected_row = 30 * row + u(-9, 9);
            points.push_back(r);
        }
    points[5] = points[4];
    points[70] = points[71];
    const std::size_t n = points.size();
    const auto brute_force = [&](const std::vector<bool>& inlier) {
        int linked = 0;
        for (std::size_t i = 0; i < n; ++i) {
            double best = HUGE_VAL;
            std::size_t a = n;
            for (std::size_t j = 0; j < n; ++j) {
                const double d =
                    std::hypot(points[j].projected_column - points[i].projected_column,
                               2 * (points[j].projected_row - points[i].projected_row));
                if (d > 0 && d < best) {
                    best = d;
                    a = j;
                }
            }
            if (a < n && !inlier[i] && !inlier[a]) ++linked;
        }
        return linked;
    };
    // Pixels twice as high as wide: the rows are scaled by 2.
    for (const int k : {5, 20, 60}) {
        SCOPED_TRACE(k);
        double sum = 0, squares = 0;
        constexpr int kSets = 20000;
        detail::cluster_count first;
        for (int t = 0; t < kSets; ++t) {
            std::vector<bool> inlier(n, true);
            for (int chosen = 0; chosen < k;) {
                const std::size_t i = static_cast<std::size_t>(u(0, static_cast<double>(n)));
                if (inlier[i]) {
                    inlier[i] = false;
                    ++chosen;
                }
            }
            const detail::cluster_count c = detail::rejected_cluster(points, inlier, 1, 2);
            if (t == 0) {
                first = c;
                EXPECT_EQ(c.linked, brute_force(inlier));
            }
            sum += c.linked;
            squares += static_cast<double>(c.linked) * c.linked;
        }
        const double mean = sum / kSets;
        const double sd = std::sqrt(squares / kSets - mean * mean);
        EXPECT_NEAR(first.expected, mean, 0.03 * first.expected);
        EXPECT_NEAR(first.deviation, sd, 0.03 * first.deviation);
    }
    // The 3 x 4 block of the first columns of the last rows.
    std::vector<bool> inlier(n, true);
    for (int row = 7; row < 10; ++row)
        for (int column = 0; column < 4; ++column)
            inlier[static_cast<std::size_t>(12 * row + column)] = false;
    const detail::cluster_count block = detail::rejected_cluster(points, inlier, 1, 2);
    EXPECT_EQ(block.linked, brute_force(inlier));
    EXPECT_EQ(block.linked, 12);
    EXPECT_GT(block.linked, block.expected + 5 * block.deviation);
}

}  // namespace
