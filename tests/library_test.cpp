// SPDX-License-Identifier: MIT
// The library through its public header alone: what it calibrates, reports and projects is
// what rigcal and rigcal-synth print, and its errors carry rigcal's messages.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "rigcal/rigcal.h"
#include "support/calibrate.h"
#include "support/process.h"
#include "support/report_compare.h"

using namespace rigcal;
using namespace rigcal::detail;

namespace {

// The build supplies the directory as a macro. It serves both as the prefix of the example files'
// paths, with the slash added at each use, and as the place given to run_rigcal_binary along with
// bare file names.
const std::string kExamples = RIGCAL_EXAMPLES;

// Lends a writer the FILE* of a memory stream and returns the text it left there, so that
// write_report and write_dump can be compared as strings without a temporary file.
template <class F>
std::string written(F&& write) {
    const memory_stream out;
    write(out.get());
    return out.str();
}

// The message and the code's name of the error that f throws; empty when it throws none.
struct thrown {
    // Both stay empty when nothing was thrown, so a case that expects a message fails on the
    // comparison if its call succeeds.
    std::string message, code;
};

// Runs f for its error alone and drops its result. Only rigcal::error is caught: an exception of
// another type passes through and fails the test that called it.
template <class F>
thrown error_of(F&& f) {
    try {
        f();
    } catch (const rigcal::error& e) {
        return {e.what(), rigcal::error_code_name(e.code())};
    }
    return {};
}

TEST(Library, CalibratesTheExampleAsRigcalPrintsIt) {
    const std::vector<rigcal::point> points = rigcal::read_points(kExamples + "/example.dat");
    ASSERT_EQ(points.size(), 120u);
    const rigcal::calibration c = rigcal::calibrate(points, rigcal::preset("1"));
    EXPECT_FALSE(c.summary);
    EXPECT_FALSE(c.covariance);
    // A plain calibration leaves no point out, so each of the 120 flags is set.
    EXPECT_EQ(c.inliers, std::vector<bool>(120, true));
    const std::string report =
        written([&](std::FILE* out) { rigcal::write_report(out, c, "example.dat"); });
    // An empty string stands for agreement here, so on a failure gtest prints the text that
    // compare_report returned instead.
    EXPECT_EQ(compare_report(read_file(kExamples + "/example.stderr"), report), "");
    const std::string dump = written([&](std::FILE* out) { rigcal::write_dump(out, c.result); });
    EXPECT_EQ(compare_report(read_file(kExamples + "/example.stdout"), dump), "");
    EXPECT_LT(c.accuracy.distorted_plane.mean, 0.5);
}

TEST(Library, EveryModeReportsAsRigcalDoes) {
    // A null option means the plain mode. The same pointer later decides whether a summary and a
    // covariance are expected, so a new mode that runs the full fit needs an option here.
    const struct {
        rigcal::mode how;
        const char* option;
    } modes[] = {{rigcal::mode::plain, nullptr},
                 {rigcal::mode::full, "--full"},
                 {rigcal::mode::full_with_image_centre, "--fit-center"}};
    const std::vector<rigcal::point> points = rigcal::read_points(kExamples + "/example.dat");
    for (const auto& m : modes) {
        SCOPED_TRACE(m.option ? m.option : "plain");
        const rigcal::calibration c = rigcal::calibrate(points, rigcal::preset("1"), m.how);
        std::vector<std::string> args{"example.dat", "1"};
        // The option goes in front of the positional arguments, which gives for example "--full
        // example.dat 1".
        if (m.option) args.insert(args.begin(), m.option);
        // The data file is passed by its bare name because the report is given that same name
        // below, and the two texts must agree in it.
        const process_result r = run_rigcal_binary(args, kExamples);
        ASSERT_EQ(r.status, 0);
        // Compared character for character, unlike the stored example above: the binary's report
        // is expected on its standard error and its dump on its standard output.
        EXPECT_EQ(written([&](std::FILE* out) { rigcal::write_report(out, c, "example.dat"); }),
                  r.err);
        EXPECT_EQ(written([&](std::FILE* out) { rigcal::write_dump(out, c.result); }), r.out);
        EXPECT_EQ(c.summary.has_value(), m.option != nullptr);
        EXPECT_EQ(c.covariance.has_value(), m.option != nullptr);
        if (c.summary) {
            // An ASSERT, because the next line dereferences the deviations.
            ASSERT_TRUE(c.covariance->deviations);
            EXPECT_GT(c.covariance->deviations->f, 0);
            const rigcal::solver_summary& s = *c.summary;
            // Fitting the image centre adds its two coordinates, Cx and Cy, to the 9 parameters of
            // the full fit: 9 + 2 = 11.
            EXPECT_EQ(s.parameters, m.how == rigcal::mode::full ? 9 : 11);
            EXPECT_TRUE(s.converged());
            // A single evaluation would mean that the fit never tried a step away from its start.
            EXPECT_GT(s.evaluations, 1);
            EXPECT_GT(s.initial_cost, s.final_cost);
            // The final cost is the plain sum of squares, not half of it, so it must match the sum
            // that the accuracy figures reach on their own. The tolerance is relative, to hold at
            // any size of the cost.
            EXPECT_NEAR(s.final_cost, c.accuracy.distorted_plane.sse, 1e-12 * s.final_cost);
        }
    }
}

TEST(Library, ErrorsCarryRigcalsMessagesAndACode) {
    const rigcal::camera_model quickcam = rigcal::preset("1");
    const std::vector<rigcal::point> example = rigcal::read_points(kExamples + "/example.dat");
    // Setting every z to 0 puts the whole target into one plane, which the non-coplanar
    // calibration cannot solve.
    std::vector<rigcal::point> flat = example;
    for (rigcal::point& p : flat)
        p.z = 0;
    const std::vector<rigcal::point> five(example.begin(), example.begin() + 5);
    // One point more than the limit of 500. The points are all the same, so the expected message
    // also shows that the count is refused before the degenerate data is noticed.
    std::vector<rigcal::point> too_many(501, rigcal::point{1, 2, 3, 4, 5});
    std::vector<rigcal::point> not_finite = example;
    // Index 6 is point 7 in the message, which counts from 1, and the row is the last of a point's
    // five values.
    not_finite[6].row = NAN;
    // Negating one axis turns a right-handed set of coordinates into a left-handed one, which no
    // rotation can undo.
    std::vector<rigcal::point> mirrored = example;
    for (rigcal::point& p : mirrored)
        p.z = -p.z;
    const rigcal::camera c = rigcal::calibrate(example, quickcam).result;
    // Two messages in one: the linear solver's own line, then that of the step that called it. The
    // full mode is expected to fail with the same text on flat data, whereas with five points it
    // stops earlier at its own minimum of 7.
    const char* const flat_message =
        "solve_system: determinant of matrix M_transpose_M is too small\n"
        "ncc compute U: error - non-coplanar calibration tried with data which may possibly "
        "be coplanar\n\n";
    const char* const five_message =
        "solve_system: matrix M has more columns than rows\n"
        "ncc compute U: error - non-coplanar calibration tried with data which may possibly "
        "be coplanar\n\n";
    // The calls run while this array is being initialised, so every error is already stored as
    // text when the loop below starts. In the data file cut short, seven values make one whole
    // point of five and two values of point 2, hence "after 2 of its 5 values".
    const struct {
        const char* name;
        thrown error;
        std::string message;
        const char* code;
    } cases[] = {
        {"a flat target", error_of([&] { rigcal::calibrate(flat, quickcam); }), flat_message,
         "coplanar"},
        {"a flat target, full", error_of([&] { rigcal::calibrate(flat, quickcam, mode::full); }),
         flat_message, "coplanar"},
        {"five points", error_of([&] { rigcal::calibrate(five, quickcam); }), five_message,
         "too_few_points"},
        {"five points, full", error_of([&] { rigcal::calibrate(five, quickcam, mode::full); }),
         "full calibration: error - too few points: 5, where a calibration needs at least 7\n",
         "too_few_points"},
        {"no points", error_of([&] { rigcal::calibrate({}, quickcam); }),
         "ncc compute U: unable to allocate matrix M\n", "too_few_points"},
        {"no points, robust", error_of([&] {
             // Both the full mode and the robust option are set, and the expected message shows
             // that the robust step checks the count first: it carries that step's prefix, not the
             // full calibration's.
             rigcal::calibration_options o;
             o.how = mode::full;
             o.robust.enabled = true;
             rigcal::calibrate({}, quickcam, o);
         }),
         "robust calibration: error - too few points: 0, where a calibration needs at least 7\n",
         "too_few_points"},
        {"a mirrored target", error_of([&] { rigcal::calibrate(mirrored, quickcam); }),
         "error - possible handedness problem with data\n", "handedness"},
        {"501 points", error_of([&] { rigcal::calibrate(too_many, quickcam); }),
         "load_cd_data: too many points, compiled in limit is 500\n", "too_many_points"},
        {"a point that is not finite", error_of([&] { rigcal::calibrate(not_finite, quickcam); }),
         "load_cd_data: point 7: value 5 of 5 is not finite\n", "not_finite"},
        {"a data file cut short", error_of([] { rigcal::parse_points("1 2 3 4 5 6 7"); }),
         "load_cd_data: point 2: the file ends after 2 of its 5 values\n", "invalid_input"},
        {"a missing data file", error_of([] { rigcal::read_points(std::string("/nonexistent")); }),
         "unable to open file \"/nonexistent\"\n", "cannot_open"},
        {"a camera file with an unknown key",
         error_of([] { rigcal::parse_camera_file("name = x\nsensor_colz = 1\n", "c.camera"); }),
         "camera file \"c.camera\", line 2: unknown key \"sensor_colz\"\n", "invalid_input"},
        {"a dump cut short", error_of([] { rigcal::parse_dump("1\n2\n", "cal.txt"); }),
         "calibration \"cal.txt\": it ends after 2 of the 19 values of a dump\n", "invalid_input"},
        {"a point behind the camera", error_of([&] { rigcal::project(c, 0, 0, -1e5); }),
         "the point lies behind the camera\n", "out_of_view"},
    };
    for (const auto& c : cases) {
        // Comparing a std::string with a const char* compares the characters, so neither side
        // depends on where a literal is stored.
        EXPECT_EQ(c.error.message, c.message) << c.name;
        EXPECT_EQ(c.error.code, c.code) << c.name;
    }
}

// A camera of known constants, and noise-free points of a target as it sees them.
struct known_view {
    // The angles as rigcal-synth takes them, in degrees: 12, -20 and 35.
    rigcal::camera truth = rigcal::make_camera(
        rigcal::preset("2"), 6.5, -0.002, 1.015, 25, -40, 900, 12 / rigcal::degrees_per_radian,
        -20 / rigcal::degrees_per_radian, 35 / rigcal::degrees_per_radian);
    // Built from truth, which must stay declared above it: members are initialised in the order of
    // their declaration. The noise is 0, so projecting a point again must give its stored pixel up
    // to rounding.
    std::vector<rigcal::point> points = rigcal::synthesize(
        truth, rigcal::target{rigcal::target_shape::grid, 216, 3, 100, 100, false}, 0, 1);
};

TEST(Library, APointsPixelAndThePixelsLineOfSightMeetThePoint) {
    // Rounding is all that may separate the two directions of the computation, so both limits are
    // far below any real measuring error.
    constexpr double kPixel = 1e-9;     // [pixels]
    constexpr double kDistance = 1e-9;  // [mm]
    const known_view view;
    ASSERT_EQ(view.points.size(), 216u);
    for (const rigcal::point& p : view.points) {
        const rigcal::pixel seen = rigcal::project(view.truth, p.x, p.y, p.z);
        EXPECT_NEAR(seen.column, p.column, kPixel);
        EXPECT_NEAR(seen.row, p.row, kPixel);
        const rigcal::ray r = rigcal::line_of_sight(view.truth, seen.column, seen.row);
        // The vector from the centre of the ray to the point. Its dot product with the direction,
        // t, is the distance along the ray, which holds only for a direction of unit length.
        const double d[3] = {p.x - r.centre[0], p.y - r.centre[1], p.z - r.centre[2]};
        const double t = d[0] * r.direction[0] + d[1] * r.direction[1] + d[2] * r.direction[2];
        // The direction must lead from the camera towards the scene; a reversed one would still
        // pass through the point, but with a negative t.
        EXPECT_GT(t, 0);
        // What remains of d after its part along the ray is taken away is perpendicular to the
        // ray, and its length is the point's distance from the line. The nested hypot gives the
        // length in three dimensions.
        const double off =
            std::hypot(std::hypot(d[0] - t * r.direction[0], d[1] - t * r.direction[1]),
                       d[2] - t * r.direction[2]);
        EXPECT_LT(off, kDistance);
    }
    EXPECT_EQ(error_of([&] { rigcal::project(view.truth, 0, 0, -5000); }).message,
              "the point lies behind the camera\n");
    EXPECT_EQ(error_of([&] { rigcal::line_of_sight(view.truth, 5000, 288); }).message,
              "the pixel lies beyond the reach of the pincushion distortion\n");
    // A point 1000 mm ahead and 5000 mm to the side: farther out than the negative kappa1 can
    // show, where the model's clamp would give a pixel that does not see it.
    const std::array<double, 9> R = view.truth.R();
    // Only the centre of this ray is used, as the position of the camera in target coordinates.
    const rigcal::ray axis = rigcal::line_of_sight(view.truth, view.truth.Cx, view.truth.Cy);
    double q[3];
    // The rows of R are the camera's axes in target coordinates: elements 6 to 8 point along the
    // optical axis and elements 0 to 2 along the image's x axis. The point thus lies at a slope of
    // 5000 / 1000 = 5.
    for (int k = 0; k < 3; ++k)
        q[k] = axis.centre[k] + 1000 * R[6 + k] + 5000 * R[k];
    EXPECT_EQ(error_of([&] { rigcal::project(view.truth, q[0], q[1], q[2]); }).message,
              "the point lies beyond the reach of the pincushion distortion\n");
    // Coordinates this close to the largest double can overflow when they are rotated and summed,
    // which has to end in an error and not in an infinite or NaN pixel.
    EXPECT_EQ(error_of([&] { rigcal::project(view.truth, 1.7e308, -1.7e308, 1.7e308); }).message,
              "the point gives no finite pixel\n");
}

// The camera holds its rotation once: an edited angle moves the projection, the line of sight
// and the dump alike.
TEST(Library, AnEditedAngleIsTheRotationEverywhere) {
    const known_view view;
    rigcal::camera edited = view.truth;
    edited.Rz = 0.5;
    // The same constants as known_view's, apart from the last angle: 0.5 rad in place of 35
    // degrees, about 0.611 rad. Both cameras then hold equal numbers, so the checks below can ask
    // for exact equality.
    const rigcal::camera made = rigcal::make_camera(rigcal::preset("2"), 6.5, -0.002, 1.015, 25,
                                                    -40, 900, view.truth.Rx, view.truth.Ry, 0.5);
    const rigcal::point& p = view.points[100];
    const rigcal::pixel a = rigcal::project(edited, p.x, p.y, p.z);
    const rigcal::pixel b = rigcal::project(made, p.x, p.y, p.z);
    EXPECT_EQ(a.column, b.column);
    EXPECT_EQ(a.row, b.row);
    // Guards the equalities above against passing because the angle had no effect: p still holds
    // the pixel of the unedited camera, and the turn of about 0.11 rad must move it by more than a
    // pixel.
    EXPECT_GT(std::hypot(a.column - p.column, a.row - p.row), 1);
    EXPECT_EQ(rigcal::line_of_sight(edited, 300, 200).direction,
              rigcal::line_of_sight(made, 300, 200).direction);
    EXPECT_EQ(edited.R(), made.R());
    const std::string dump = written([&](std::FILE* out) { rigcal::write_dump(out, edited); });
    // 0.5 is exact in decimal and in binary, so it survives printing and parsing without a
    // tolerance.
    EXPECT_EQ(rigcal::parse_dump(dump, "edited").Rz, 0.5);
}

TEST(Library, ADumpReadsBackAsItsCamera) {
    const known_view view;
    const std::string dump = written([&](std::FILE* out) { rigcal::write_dump(out, view.truth); });
    const rigcal::camera back = rigcal::parse_dump(dump, "truth");
    // The texts are compared, not the cameras: printing rounds the values, but a camera read from
    // a dump must print as that same dump again.
    EXPECT_EQ(written([&](std::FILE* out) { rigcal::write_dump(out, back); }), dump);
    // The angles were printed to 11 digits: the rebuilt matrix agrees to about that.
    for (int e = 0; e < 9; ++e)
        EXPECT_NEAR(back.R()[e], view.truth.R()[e], 1e-10) << e;
}

// synthesize refuses what no camera takes a picture of, naming it: values that are not finite
// or out of range, of the target, the noise and the camera, and a point that the camera shows
// nowhere (behind it, beyond its lens's reach); negative counts and noise are no zero.
TEST(Library, SynthesizeRefusesAnImpossibleScene) {
    // A camera that can see the default target, so that each case below fails through its one
    // change alone.
    const rigcal::camera good =
        rigcal::make_camera(rigcal::preset("1"), 8, 0.001, 1, -30, 20, 700, 0.15, -0.25, 0.08);
    // These must be constexpr: the lambdas below capture nothing, as their conversion to function
    // pointers demands, and may still read constants.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        void (*change)(rigcal::camera&, rigcal::target&, double&);
        rigcal::error_code code;
        const char* message;
    } cases[] = {
        {"size nan", [](rigcal::camera&, rigcal::target& t, double&) { t.size = nan; },
         rigcal::error_code::invalid_input,
         "synthetic scene: the target's size nan is not a positive finite number\n"},
        {"depth inf", [](rigcal::camera&, rigcal::target& t, double&) { t.depth = inf; },
         rigcal::error_code::invalid_input,
         "synthetic scene: the target's depth inf is not a finite number of 0 or more\n"},
        {"noise inf", [](rigcal::camera&, rigcal::target&, double& n) { n = inf; },
         rigcal::error_code::invalid_input,
         "synthetic scene: the noise inf is not a finite number of 0 or more\n"},
        {"noise -1", [](rigcal::camera&, rigcal::target&, double& n) { n = -1; },
         rigcal::error_code::invalid_input,
         "synthetic scene: the noise -1 is not a finite number of 0 or more\n"},
        {"points -5", [](rigcal::camera&, rigcal::target& t, double&) { t.points = -5; },
         rigcal::error_code::invalid_input,
         "synthetic scene: the number of points -5 is negative\n"},
        {"planes 0", [](rigcal::camera&, rigcal::target& t, double&) { t.planes = 0; },
         rigcal::error_code::invalid_input,
         "synthetic scene: the number of planes 0 is less than 1\n"},
        {"f nan", [](rigcal::camera& c, rigcal::target&, double&) { c.f = nan; },
         rigcal::error_code::invalid_input,
         "synthetic scene: the camera's f = nan is not a finite number\n"},
        {"sx 0", [](rigcal::camera& c, rigcal::target&, double&) { c.sx = 0; },
         rigcal::error_code::invalid_input,
         "synthetic scene: the camera's sx = 0 is not positive\n"},
        {"Tz -700", [](rigcal::camera& c, rigcal::target&, double&) { c.Tz = -700; },
         rigcal::error_code::out_of_view,
         "target point 1 (-100, -100, -50) lies in the camera's plane or behind it\n"},
        {"kappa1 -0.05", [](rigcal::camera& c, rigcal::target&, double&) { c.kappa1 = -0.05; },
         rigcal::error_code::out_of_view,
         "target point 2 (-100, -100, 0) lies beyond the reach of the lens's distortion\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Camera, target and noise start afresh in each round, so that no change carries over into
        // the next case.
        rigcal::camera truth = good;
        rigcal::target object;
        double noise = 0.5;
        c.change(truth, object, noise);
        try {
            rigcal::synthesize(truth, object, noise, 1);
            // Reached only when synthesize returns, which is a failure for every case here.
            ADD_FAILURE() << "accepted";
        } catch (const rigcal::error& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    rigcal::target object;
    // A count of -1 is an error, while a count of 0 is a valid request that yields no points.
    EXPECT_THROW(rigcal::synthesize_holdout(good, object, 1, -1), rigcal::error);
    EXPECT_EQ(rigcal::synthesize_holdout(good, object, 1, 0).size(), 0u);
}

TEST(Library, SynthesizesWhatRigcalSynthWrites) {
    const known_view view;
    // The options repeat the constants of known_view, with the angles in degrees. The planes,
    // size, depth and noise are not passed, so the program's defaults have to agree with the
    // values in known_view; change both together.
    const process_result made =
        run_process(RIGCAL_SYNTH_BINARY, "rigcal-synth",
                    {"--camera", "2",          "--f",      "6.5",           "--kappa1",
                     "-0.002",   "--sx",       "1.015",    "--translation", "25,-40,900",
                     "--angles", "12,-20,35",  "--target", "grid",          "--points",
                     "216",      "--decimals", "-1",       "--truth",       "/dev/null"});
    ASSERT_EQ(made.status, 0) << made.err;
    // Both texts are read back into numbers, so the layout does not matter but the values must be
    // equal exactly. That needs the same decimals setting, -1, on both sides.
    const std::vector<double> expected = numbers(made.out);
    const std::vector<double> got = numbers(rigcal::format_points(view.points, -1));
    // Stops at a difference in length, which would make the comparison of the values below
    // pointless.
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(got, expected);
}

}  // namespace
