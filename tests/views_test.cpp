// SPDX-License-Identifier: MIT
// Several views of one camera calibrated together: round trips through the forward model of
// a flat board seen in several poses, of the 3-D target in several, and of both mixed; the
// refusals of a flat view alone, of boards that fix no focal length and of a view of another
// target, which the robust fit sets aside.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "rigcal/rigcal.h"
#include "support/process.h"
#include "support/view_files.h"

namespace {

// Multiplying by kDeg turns degrees into radians. Dividing by it goes back, as the check of Rz
// against its deviation does.
constexpr double kDeg = 1 / rigcal::degrees_per_radian;

// The runs of the program name the same camera type, "1", as their last argument. Library and
// program then calibrate against one model, and their outputs can be compared as text.
const rigcal::camera_model kModel = rigcal::preset("1");
// The true intrinsics behind the synthetic views, against which the fitted ones are checked.
// kKappa1 is the default of view_camera; the face-on boards take a kappa1 of 0 and an sx of 1
// instead.
constexpr double kF = 8, kKappa1 = 0.002, kSx = 1.01;

// The camera of view k: the board (or target) some 500 mm ahead, tilted by 20 to 50 degrees
// about an axis that turns from view to view.
rigcal::camera view_camera(int k, double kappa1 = kKappa1) {
    // For k = 0 to 9, (k * 7) % 10 runs through 0, 7, 4, 1, 8, 5, 2, 9, 6, 3, so ten views have
    // ten different tilts and neighbours differ widely. View 1 gets 20 + 30 * 7 / 9 = 43.3
    // degrees. From k = 10 on the tilts repeat, though the axis still turns.
    const double tilt = (20 + 30 * ((k * 7) % 10) / 9.0) * kDeg;
    const double axis = k * 1.3;
    // The translations cycle with periods 3, 4 and 5, so no two of the first 60 views share a
    // position. Tx takes -10, -2 and 6, Ty runs from 5 down to -13 and Tz from 520 to 580, while
    // the rotation about the z axis alternates between -7 and 5 degrees.
    return rigcal::make_camera(kModel, kF, kappa1, kSx, -10 + 8 * (k % 3), 5 - 6 * (k % 4),
                               520 + 15 * (k % 5), tilt * std::cos(axis), tilt * std::sin(axis),
                               (k % 2 ? 5 : -7) * kDeg);
}

// A board of 9 x 7 corners 20 mm apart in the plane z = 0, centred on the origin, seen by the
// camera with Gaussian pixel noise.
std::vector<rigcal::point> board_view(const rigcal::camera& cam, double noise, unsigned seed) {
    // A generator seeded afresh for each call makes a view depend on nothing but its camera, noise
    // and seed. Tests rely on this to build the same pixels twice.
    std::mt19937 random(seed);
    // The distribution requires a positive deviation, so a noise of 0 is replaced by 1 here. The
    // value is then never used, because the points below skip the draw when noise is 0.
    std::normal_distribution<double> gauss(0, noise > 0 ? noise : 1);
    std::vector<rigcal::point> points;
    // Corners are stored row by row: corner m has i = m % 9 and j = m / 9. The tests that pair the
    // pixels with another board's corners depend on this order and on the count of 63.
    for (int j = 0; j < 7; ++j)
        for (int i = 0; i < 9; ++i) {
            const double x = (i - 4) * 20.0, y = (j - 3) * 20.0;
            const rigcal::pixel p = rigcal::project(cam, x, y, 0);
            // The initialisers in braces are evaluated from left to right, so the column takes its
            // draw before the row. Swapping them would change every noisy view made from a given
            // seed.
            points.push_back({x, y, 0, p.column + (noise > 0 ? gauss(random) : 0),
                              p.row + (noise > 0 ? gauss(random) : 0)});
        }
    return points;
}

// A view of the 3-D target with 60 points, made by the library's own generator. It is the
// counterpart of board_view for scenes that are not flat.
std::vector<rigcal::point> target_view(const rigcal::camera& cam, double noise, unsigned seed) {
    rigcal::target t;
    t.points = 60;
    return rigcal::synthesize(cam, t, noise, seed);
}

// Nothing but the mode differs from the default options. Callers that need the robust fit or a
// fitted centre change their copy afterwards.
rigcal::calibration_options full() {
    rigcal::calibration_options o;
    o.how = rigcal::mode::full;
    return o;
}

// The intrinsics and every view's pose recovered, within tolerance relative to the truth.
void expect_recovered(const rigcal::calibration& c, const std::vector<rigcal::camera>& truth,
                      double tolerance) {
    // A fatal failure here returns from this helper alone, not from the test that called it. It
    // keeps the loop below from indexing views that the calibration does not hold.
    ASSERT_EQ(c.views.size(), truth.size());
    EXPECT_NEAR(c.result.f, kF, tolerance * kF);
    // The bound is looser than that of f: with a tolerance of 1e-6 it is 1e-6 * 50 * 0.002 = 1e-7,
    // or 5e-5 of kappa1 itself. It is scaled by the constant, so it would not shrink to zero for a
    // truth without distortion.
    EXPECT_NEAR(c.result.kappa1, truth[0].kappa1, tolerance * 50 * std::fabs(kKappa1));
    EXPECT_NEAR(c.result.sx, kSx, tolerance);
    for (std::size_t v = 0; v < truth.size(); ++v) {
        const rigcal::camera& got = c.views[v].result;
        EXPECT_NEAR(got.Tz, truth[v].Tz, tolerance * truth[v].Tz) << v;
        // Tx is judged against the depth, not against itself, since it can be as small as -2 mm.
        // At a depth of 520 and a tolerance of 1e-6 the bound is 0.00052 mm.
        EXPECT_NEAR(got.Tx, truth[v].Tx, tolerance * truth[v].Tz) << v;
        EXPECT_NEAR(got.Rx, truth[v].Rx, 10 * tolerance) << v;
        EXPECT_NEAR(got.Ry, truth[v].Ry, 10 * tolerance) << v;
        EXPECT_NEAR(got.Rz, truth[v].Rz, 10 * tolerance) << v;
        // Exact equality is meant: the camera of every view has to carry the jointly fitted
        // intrinsics themselves, not values estimated for that view.
        EXPECT_EQ(got.f, c.result.f);
        EXPECT_EQ(got.kappa1, c.result.kappa1);
    }
}

TEST(Views, NoiseFreeFlatBoardsGiveTheCameraBack) {
    std::vector<std::vector<rigcal::point>> views;
    std::vector<rigcal::camera> truth;
    for (int k = 0; k < 10; ++k) {
        truth.push_back(view_camera(k));
        views.push_back(board_view(truth.back(), 0, 0));
    }
    const rigcal::calibration c = rigcal::calibrate_views(views, kModel, full());
    expect_recovered(c, truth, 1e-6);
    EXPECT_LT(c.accuracy.distorted_plane.max, 1e-6);
    for (const rigcal::view_calibration& v : c.views)
        EXPECT_TRUE(v.flat);
    // Ten boards of 9 x 7 = 63 corners.
    EXPECT_EQ(c.point_count, 630);
    EXPECT_EQ(c.residuals.size(), 630u);
    // Three intrinsics (f, kappa1 and sx) are shared by all views, and each of the ten views adds
    // three rotations and three translations.
    EXPECT_EQ(c.summary->parameters, 3 + 60);
}

TEST(Views, NoisyBoardsAndTargetsGiveTheCameraWithinItsDeviations) {
    struct scene {
        const char* name;
        int boards, targets;
        rigcal::mode how;
    };
    const scene scenes[] = {
        {"ten boards", 10, 0, rigcal::mode::full},
        {"three targets", 0, 3, rigcal::mode::full},
        {"a target and two boards", 2, 1, rigcal::mode::full},
        {"ten boards, centre fitted", 10, 0, rigcal::mode::full_with_image_centre},
    };
    for (const scene& s : scenes) {
        std::vector<std::vector<rigcal::point>> views;
        std::vector<rigcal::camera> truth;
        // Targets come first and boards after them. In the mixed scene view 0 is the target and
        // views 1 and 2 are boards, which the check of flat at the end of the loop takes for
        // granted.
        for (int k = 0; k < s.targets + s.boards; ++k) {
            truth.push_back(view_camera(k));
            views.push_back(k < s.targets ? target_view(truth.back(), 0.3, 100 + k)
                                          : board_view(truth.back(), 0.3, 200 + k));
        }
        rigcal::calibration_options o = full();
        o.how = s.how;
        const rigcal::calibration c = rigcal::calibrate_views(views, kModel, o);
        // Both the covariance and its deviations are optional, so their presence is asserted
        // before they are dereferenced. The deviations then serve as the unit for the bounds
        // below.
        ASSERT_TRUE(c.covariance && c.covariance->deviations) << s.name;
        const rigcal::standard_deviations& d = *c.covariance->deviations;
        // Four standard deviations leave ample room for the noise, and the bound tightens by
        // itself when a scene determines the parameter better. The seeds are fixed, so the same
        // noise is drawn on each run with a given standard library.
        EXPECT_NEAR(c.result.f, kF, 4 * d.f) << s.name;
        EXPECT_NEAR(c.result.kappa1, kKappa1, 4 * d.kappa1) << s.name;
        EXPECT_NEAR(c.result.sx, kSx, 4 * d.sx) << s.name;
        // The centre is a parameter in this mode alone; in the other scenes it stays at the
        // model's value.
        if (s.how == rigcal::mode::full_with_image_centre) {
            EXPECT_NEAR(c.result.Cx, kModel.Cx, 4 * d.Cx) << s.name;
            EXPECT_NEAR(c.result.Cy, kModel.Cy, 4 * d.Cy) << s.name;
        }
        EXPECT_NEAR(c.summary->sigma, 0.3, 0.05) << s.name;
        for (std::size_t v = 0; v < truth.size(); ++v) {
            ASSERT_TRUE(c.views[v].covariance) << s.name;
            const rigcal::standard_deviations& pv = *c.views[v].covariance->deviations;
            EXPECT_EQ(pv.f, d.f) << s.name;  // the intrinsics' deviations are the joint fit's
            EXPECT_NEAR(c.views[v].result.Tz, truth[v].Tz, 4 * pv.Tz) << s.name << v;
            EXPECT_NEAR(c.views[v].result.Tx, truth[v].Tx, 4 * pv.Tx) << s.name << v;
            // The deviation of Rz is in degrees while the camera holds its angles in radians,
            // hence the division on both sides. Without it the bound would be some 57 times too
            // wide.
            EXPECT_NEAR(c.views[v].result.Rz / kDeg, truth[v].Rz / kDeg, 4 * pv.Rz) << s.name << v;
            EXPECT_EQ(c.views[v].flat, static_cast<int>(v) >= s.targets) << s.name << v;
        }
    }
}

TEST(Views, TheJudgementsOfTheJointFitNameWhatWouldPay) {
    // Ten boards seen through a lens with kappa2, through a camera whose centre lies 12 px off
    // the model's, and through the model itself; each fitted with kappa1 and the centre fixed.
    rigcal::camera_model shifted = kModel;
    // Just the camera that makes the pixels is shifted. The calibration below still gets kModel,
    // so the 12 px remain as an error of the assumed centre.
    shifted.Cx += 12;
    struct truth {
        const char* name;
        rigcal::camera_model model;
        double kappa2;
        bool centre_gain, kappa2_gain;
    };
    // In each case at most one thing departs from the fitted model, so a gain reported for the
    // other cause would be a false alarm. The clean case has to report neither.
    for (const truth& t :
         {truth{"kappa2", kModel, -5e-4, false, true}, truth{"centre", shifted, 0, true, false},
          truth{"clean", kModel, 0, false, false}}) {
        std::vector<std::vector<rigcal::point>> views;
        for (int k = 0; k < 10; ++k) {
            rigcal::camera c = view_camera(k);
            // view_camera builds on kModel, so the case's centre and kappa2 have to be put into
            // the camera before the board is projected through it.
            c.Cx = t.model.Cx;
            c.kappa2 = t.kappa2;
            views.push_back(board_view(c, 0.3, 700 + k));
        }
        const rigcal::calibration c = rigcal::calibrate_views(views, kModel, full());
        // A positive gain stands for advice to fit that parameter, and its sign is all that is
        // compared with the expectation.
        EXPECT_EQ(c.diagnostics.centre_gain > 0, t.centre_gain) << t.name;
        EXPECT_EQ(c.diagnostics.kappa2_gain > 0, t.kappa2_gain) << t.name;
        EXPECT_EQ(c.diagnostics.far_points, 0) << t.name;
        // Boards of some 300 x 200 px about the middle of a 640 x 480 frame leave its corners.
        EXPECT_GT(c.diagnostics.coverage, 0.2) << t.name;
        EXPECT_LT(c.diagnostics.coverage, 0.6) << t.name;
        EXPECT_NE(
            std::find(c.diagnostics.unobserved.begin(), c.diagnostics.unobserved.end(), "top left"),
            c.diagnostics.unobserved.end())
            << t.name;
        EXPECT_EQ(
            std::find(c.diagnostics.unobserved.begin(), c.diagnostics.unobserved.end(), "centre"),
            c.diagnostics.unobserved.end())
            << t.name;
        // With the centre fitted: undetermined where the camera's centre was right.
        rigcal::calibration_options centre = full();
        centre.how = rigcal::mode::full_with_image_centre;
        const rigcal::calibration fitted = rigcal::calibrate_views(views, kModel, centre);
        // The kappa2 and clean cases have the right centre from the start, so fitting it must be
        // reported as undetermined there. It must not be in the shifted case, where the fit has a
        // real offset to find.
        EXPECT_EQ(fitted.diagnostics.centre_undetermined, !t.centre_gain) << t.name;
        // The shift is positive in the undetermined cases too, because the noise moves a fitted
        // centre a little. A shift alone therefore does not show that the centre was wrong.
        EXPECT_GT(fitted.diagnostics.centre_shift, 0) << t.name;
    }
}

TEST(Views, TheyAreRefusedWhereTheyCannotFixTheCamera) {
    // A flat view alone: the one-view refusal of a flat target.
    const std::vector<rigcal::point> board = board_view(view_camera(1), 0.3, 1);
    // Each refusal is tested in the same way: FAIL is reached when the call returns without
    // throwing, and it ends the whole test, so the later cases then do not run.
    try {
        rigcal::calibrate_views(std::vector<std::vector<rigcal::point>>{board}, kModel, full());
        FAIL();
    } catch (const rigcal::error& e) {
        EXPECT_EQ(e.code(), rigcal::error_code::coplanar);
    }
    // Boards all seen face on fix no focal length.
    std::vector<std::vector<rigcal::point>> face_on;
    // With no tilt the image of a board depends on f and depth through their ratio: f = 8 at 500
    // mm gives the same pixels as f = 16 at 1000 mm. Moving and turning the board within its
    // plane, or changing its distance by an unknown amount, does not break that tie.
    for (int k = 0; k < 3; ++k)
        face_on.push_back(board_view(
            rigcal::make_camera(kModel, kF, 0, 1, 10.0 * k, 0, 500 + 30 * k, 0, 0, 0.1 * k), 0.3,
            k));
    try {
        rigcal::calibrate_views(face_on, kModel, full());
        FAIL();
    } catch (const rigcal::error& e) {
        EXPECT_EQ(e.code(), rigcal::error_code::undetermined);
        EXPECT_NE(std::string(e.what()).find("focal length"), std::string::npos) << e.what();
    }
    // Several views need a full mode.
    try {
        // The same board given twice is enough here, since the refusal expected is for the mode of
        // the default options and not for the geometry of the views.
        rigcal::calibrate_views(std::vector<std::vector<rigcal::point>>{board, board}, kModel,
                                rigcal::calibration_options{});
        FAIL();
    } catch (const rigcal::error& e) {
        EXPECT_EQ(e.code(), rigcal::error_code::invalid_input);
    }
}

TEST(Views, AViewOfAnotherTargetIsRefusedByNameOrSetAside) {
    std::vector<std::vector<rigcal::point>> views;
    std::vector<std::string> names;
    for (int k = 0; k < 6; ++k) {
        views.push_back(board_view(view_camera(k), 0.3, 300 + k));
        names.push_back("board" + std::to_string(k + 1) + ".dat");
    }
    // View 4's pixels paired with the corners of another board, of 7 x 9 corners, read in
    // the same order.
    for (std::size_t m = 0; m < views[3].size(); ++m) {
        // Both boards have 63 corners, so each pixel still gets a distinct corner, but a wrong
        // one. Corner 9 was (-80, -40), the start of the second row of nine; it becomes x = (2 -
        // 3) * 20 = -20 and y = (1 - 4) * 20 = -60.
        views[3][m].x = (static_cast<double>(m % 7) - 3) * 20;
        views[3][m].y = (static_cast<double>(m / 7) - 4) * 20;
    }
    // Without the robust option a view that contradicts the others ends the calibration, and the
    // message has to name its file so that the user knows which one to drop.
    try {
        rigcal::calibrate_views(views, kModel, full(), names);
        FAIL();
    } catch (const rigcal::error& e) {
        EXPECT_EQ(e.code(), rigcal::error_code::outliers);
        EXPECT_NE(std::string(e.what()).find("board4.dat does not fit"), std::string::npos)
            << e.what();
    }
    rigcal::calibration_options robust = full();
    robust.robust.enabled = true;
    const rigcal::calibration c = rigcal::calibrate_views(views, kModel, robust, names);
    ASSERT_EQ(c.set_aside.size(), 1u);
    EXPECT_EQ(c.set_aside[0], "board4.dat");
    ASSERT_EQ(c.views.size(), 5u);
    // The views kept close ranks and stay in order, so index 3 now holds the fifth file. Code that
    // pairs views with input files has to go by name or allow for those set aside.
    EXPECT_EQ(c.views[3].name, "board5.dat");
    EXPECT_NEAR(c.result.f, kF, 4 * c.covariance->deviations->f);
}

TEST(Views, TheRobustFitRejectsGrossErrorsInEveryView) {
    std::vector<std::vector<rigcal::point>> views, clean;
    for (int k = 0; k < 10; ++k) {
        clean.push_back(board_view(view_camera(k), 0.3, 400 + k));
        // A tenth of 63 points is 6 in each view, which gives the 60 moved points expected below.
        // The clean copy is kept to tell afterwards which they were.
        views.push_back(rigcal::with_outliers(clean.back(), 0.1, 5, 50, 500 + k));
    }
    rigcal::calibration_options robust = full();
    robust.robust.enabled = true;
    const rigcal::calibration c = rigcal::calibrate_views(views, kModel, robust);
    const rigcal::calibration reference = rigcal::calibrate_views(clean, kModel, full());
    ASSERT_EQ(c.views.size(), 10u);
    int moved = 0, rejected = 0, agree = 0;
    for (std::size_t v = 0; v < views.size(); ++v)
        for (std::size_t i = 0; i < views[v].size(); ++i) {
            // Exact comparison works because the points left alone keep their pixels bit for bit.
            const bool was_moved = views[v][i].column != clean[v][i].column;
            moved += was_moved;
            rejected += !c.views[v].inliers[i];
            // A point counts as agreeing when it was moved and rejected, or left alone and kept.
            // Up to 3 of the 630 may differ, since an honest point in the tail of the noise can be
            // rejected as well.
            agree += was_moved == !c.views[v].inliers[i];
        }
    EXPECT_EQ(moved, 60);
    EXPECT_GE(agree, 630 - 3);
    EXPECT_EQ(c.robust.outliers, rejected);
    // The reference is the ordinary fit of the same noise without the gross errors. Comparing with
    // it, and not with the truth, isolates what the outliers and their rejection change.
    EXPECT_NEAR(c.result.f, reference.result.f, 2 * reference.covariance->deviations->f);
    EXPECT_NEAR(c.result.kappa1, reference.result.kappa1,
                2 * reference.covariance->deviations->kappa1);
}

// What a writer of the library puts into a stream, as a string.
std::string written(const std::function<void(std::FILE*)>& write) {
    char* data = nullptr;
    std::size_t size = 0;
    // open_memstream allocates the buffer and grows it as the writer prints. The caller owns that
    // buffer and has to free it after the stream is closed.
    std::FILE* f = open_memstream(&data, &size);
    write(f);
    // The pointer and the size are certain to be up to date only after a flush or a close, so the
    // stream is closed before the string is built from them.
    std::fclose(f);
    std::string text(data, size);
    std::free(data);
    return text;
}

// Five board views as data files board1.dat ... board5.dat, and their points.
std::vector<std::vector<rigcal::point>> write_boards(const temp_dir& dir, int count = 5) {
    std::vector<std::vector<rigcal::point>> views;
    for (int k = 0; k < count; ++k) {
        // The seed 600 + k goes with camera k. Tests that need the pixels of board4 again call
        // board_view with view_camera(3) and seed 603.
        views.push_back(board_view(view_camera(k), 0.3, 600 + k));
        dir.write("board" + std::to_string(k + 1) + ".dat",
                  rigcal::format_points(views.back(), -1));
    }
    return views;
}

TEST(ViewsRun, TheProgramPrintsTheLibrarysJointCalibration) {
    const temp_dir dir;
    // The program reads the files while the library gets these points from memory. The reports are
    // compared as exact text, so the numbers written to the files have to carry enough digits to
    // give the same results.
    const std::vector<std::vector<rigcal::point>> views = write_boards(dir);
    const std::vector<std::string> names = {"board1.dat", "board2.dat", "board3.dat", "board4.dat",
                                            "board5.dat"};
    struct run {
        const char* option;
        rigcal::mode how;
        bool robust;
    };
    for (const run& r : {run{"--full", rigcal::mode::full, false},
                         run{"--fit-center", rigcal::mode::full_with_image_centre, false},
                         run{"--robust", rigcal::mode::full, true}}) {
        std::vector<std::string> args = {r.option};
        args.insert(args.end(), names.begin(), names.end());
        args.push_back("1");
        const process_result got = run_rigcal_binary(args, dir.path());
        rigcal::calibration_options o;
        o.how = r.how;
        o.robust.enabled = r.robust;
        const rigcal::calibration c = rigcal::calibrate_views(views, kModel, o, names);
        // The expected report is put together in the order in which the program prints it: the
        // header, one data line for each file, then the results. The whole text is compared, so a
        // change of order in either place fails the test.
        const std::string report = written([&](std::FILE* f) {
            rigcal::write_report_header(f, kModel.name, r.how);
            for (std::size_t v = 0; v < views.size(); ++v)
                rigcal::write_report_data_line(f, names[v], static_cast<int>(views[v].size()));
            rigcal::write_report_results(f, c);
        });
        EXPECT_EQ(got.status, 0) << r.option << got.err;
        EXPECT_EQ(got.err, report) << r.option;
        EXPECT_EQ(got.out, written([&](std::FILE* f) { rigcal::write_dump(f, c.views[0].result); }))
            << r.option;
        EXPECT_NE(got.err.find("5 views calibrated together"), std::string::npos) << r.option;
    }
    // Every plain argument is a view with --camera; the JSON holds every view.
    dir.write("quickcam.txt",
              "name = quickcam\nsensor_cols = 640\nframe_cols = 640\nsensor_dx = 0.01\n"
              "sensor_dy = 0.01\nCx = 320\nCy = 240\n");
    // No camera type follows the files here, as --camera supplies the model. A program that still
    // took the last argument for a type would lose board3.dat and hold two views.
    const process_result got =
        run_rigcal_binary({"--full", "--camera", "quickcam.txt", "--json", "views.json",
                           "--residuals", "r.csv", "board1.dat", "board2.dat", "board3.dat"},
                          dir.path());
    ASSERT_EQ(got.status, 0) << got.err;
    const std::string json = read_file(dir.path() + "/views.json");
    std::size_t files = 0;
    // Each search starts one character past the last hit, so the loop counts the occurrences one
    // by one and ends at npos.
    for (std::size_t at = json.find("\"data_file\""); at != std::string::npos;
         at = json.find("\"data_file\"", at + 1))
        ++files;
    EXPECT_EQ(files, 4u);  // the calibration's own, and each view's
    EXPECT_NE(json.find("\"views\": ["), std::string::npos);
    EXPECT_NE(json.find("\"inliers\": ["), std::string::npos);
    // rigcal-project --view N projects through view N's pose.
    const rigcal::calibration lib = rigcal::calibrate_views(
        {views[0], views[1], views[2]}, rigcal::read_camera_file(dir.path() + "/quickcam.txt"),
        full(), {"board1.dat", "board2.dat", "board3.dat"});
    // Views are numbered from 1 on the command line and from 0 in the library, hence view - 1
    // below. Testing all three shows that the option selects a pose and does not fall back to the
    // first.
    for (int view : {1, 2, 3}) {
        const process_result p = run_process(
            RIGCAL_PROJECT_BINARY, "rigcal-project", {"--view", std::to_string(view), "views.json"},
            dir.path(), {"", "", dir.write("point.txt", "10 20 0\n")});
        const rigcal::pixel px = rigcal::project(lib.views[view - 1].result, 10, 20, 0);
        EXPECT_EQ(p.out, rigcal::number_text(px.column) + " " + rigcal::number_text(px.row) + "\n")
            << view << p.err;
    }
    const process_result beyond = run_process(RIGCAL_PROJECT_BINARY, "rigcal-project",
                                              {"--view", "4", "views.json"}, dir.path());
    EXPECT_EQ(beyond.status, 255);
    EXPECT_EQ(beyond.err,
              "rigcal-project: calibration \"views.json\": it holds no view 4 (3 views)\n");
    // The residuals: a row a point of every view, each counted in its own file.
    const std::vector<std::string> rows = lines_of(read_file(dir.path() + "/r.csv"));
    // One header row and 3 * 63 = 189 points. View 1 fills rows 1 to 63, view 2 starts at row 64,
    // and row 189 is the last point of view 3.
    ASSERT_EQ(rows.size(), 1u + 3 * 63);
    EXPECT_EQ(rows[0].substr(0, 13), "view,point,x,");
    EXPECT_EQ(rows[1].substr(0, 4), "1,1,");
    EXPECT_EQ(rows[64].substr(0, 4), "2,1,");
    EXPECT_EQ(rows[189].substr(0, 5), "3,63,");
}

TEST(ViewsRun, TheRefusalsOfSeveralViews) {
    const temp_dir dir;
    write_boards(dir);
    // board4's pixels with the corners of a board of 7 x 9 corners.
    std::vector<rigcal::point> other = board_view(view_camera(3), 0.3, 603);
    // The same pairing with a 7 x 9 board as in the library's test, here written to a file so that
    // the program itself meets the contradicting view.
    for (std::size_t m = 0; m < other.size(); ++m) {
        other[m].x = (static_cast<double>(m % 7) - 3) * 20;
        other[m].y = (static_cast<double>(m / 7) - 4) * 20;
    }
    dir.write("other.dat", rigcal::format_points(other, -1));
    const std::string syntax = "syntax: rigcal CalibData.dat Cameratype\n";
    struct refusal {
        std::vector<std::string> args;
        std::string starts, ends;  // of the last line of standard error
    };
    // Each entry holds a command line, a text that has to occur in standard error and the end of
    // its last line. The first text may span several lines, as in the --json case, where the
    // syntax line follows the message.
    const refusal refusals[] = {
        {{"--full", "board1.dat", "1"},
         "ncc compute U: error - non-coplanar calibration tried with data which may possibly be "
         "coplanar",
         " (a flat target needs several views: rigcal --full VIEW1.dat VIEW2.dat ... TYPE)\n"},
        {{"--json", "x.json", "board1.dat", "board2.dat", "1"},
         "rigcal: several data files are calibrated together in a full mode only: add --full "
         "(the plain mode takes one data file)\n" +
             syntax,
         syntax},
        {{"--full", "board1.dat", "board2.dat", "other.dat", "board3.dat", "1"},
         "views calibration: error - other.dat does not fit the other views: its points' error "
         "is ",
         " (a view of another target, or a mislabelled file) (try rigcal --robust)\n"},
        {{"--full", "board1.dat", "missing.dat", "1"},
         "rigcal: unable to open file \"missing.dat\"\n",
         "\n"},
        {{"--full", "--camera", "none.txt", "board1.dat", "board2.dat"},
         "rigcal: unable to open camera file \"none.txt\"\n",
         "\n"},
    };
    for (const refusal& r : refusals) {
        const process_result got = run_rigcal_binary(r.args, dir.path());
        EXPECT_EQ(got.status, 255) << r.args[1];
        EXPECT_EQ(got.out, "") << r.args[1];
        const std::string& err = got.err;
        // The search starts before the final newline, so it finds the break in front of the last
        // line: for "a\nb\n", of size 4, it starts at index 2, finds index 1 and leaves "b\n". The
        // test of the size keeps the subtraction from wrapping round on very short output.
        const std::size_t last = err.rfind('\n', err.size() >= 2 ? err.size() - 2 : 0);
        const std::string tail = last == std::string::npos ? err : err.substr(last + 1);
        // The length of the tail is compared first, since the subtraction in the compare would
        // otherwise wrap round when the tail is shorter than the expected ending.
        EXPECT_TRUE(err.find(r.starts) != std::string::npos && tail.size() >= r.ends.size() &&
                    tail.compare(tail.size() - r.ends.size(), r.ends.size(), r.ends) == 0)
            << r.args[2] << ": " << err;
    }
    // One of the refused runs asked for x.json; a refusal must not leave an output file behind.
    const std::vector<std::string> left = names_in(dir.path());
    EXPECT_EQ(std::find(left.begin(), left.end(), "x.json"), left.end());
    // The robust fit sets the view aside and names it.
    const process_result robust = run_rigcal_binary(
        {"--robust", "board1.dat", "board2.dat", "other.dat", "board3.dat", "1"}, dir.path());
    EXPECT_EQ(robust.status, 0) << robust.err;
    EXPECT_NE(robust.err.find("view set aside: other.dat does not fit the other views"),
              std::string::npos)
        << robust.err;
    EXPECT_NE(robust.err.find("3 views calibrated together"), std::string::npos);
}

// --residuals with a view set aside: each row is the row of its own view's data file (its
// point number, world and pixel values) with that view's residual, and the view set aside has
// no rows, wherever it stands among the others.
TEST(ViewsRun, TheResidualsOfAViewSetAsideAreLeftOut) {
    const temp_dir dir;
    write_boards(dir, 3);
    // Only three boards are written in this test, so these pixels belong to a fourth pose that no
    // other file shows.
    std::vector<rigcal::point> other = board_view(view_camera(3), 0.3, 603);
    for (std::size_t m = 0; m < other.size(); ++m) {
        other[m].x = (static_cast<double>(m % 7) - 3) * 20;
        other[m].y = (static_cast<double>(m / 7) - 4) * 20;
    }
    dir.write("other.dat", rigcal::format_points(other, -1));
    // The odd file stands second on purpose: from there on the number of a view and the position
    // of its file differ, which a mix-up of the two would reveal.
    const std::vector<std::string> names = {"board1.dat", "other.dat", "board2.dat", "board3.dat"};
    std::vector<std::vector<rigcal::point>> files;
    // The points are read back from the files, so the expected values start from the same numbers
    // as the program's own, whatever rounding the files brought.
    for (const std::string& name : names)
        files.push_back(rigcal::parse_points(read_file(dir.path() + "/" + name)));
    std::vector<std::string> args = {"--residuals", "r.csv", "--robust"};
    args.insert(args.end(), names.begin(), names.end());
    args.emplace_back("1");
    const process_result got = run_rigcal_binary(args, dir.path());
    ASSERT_EQ(got.status, 0) << got.err;
    rigcal::calibration_options o = full();
    o.robust.enabled = true;
    const rigcal::calibration c = rigcal::calibrate_views(files, kModel, o, names);
    ASSERT_EQ(c.set_aside, std::vector<std::string>{"other.dat"});
    ASSERT_EQ(c.views.size(), 3u);
    const std::size_t kept[] = {0, 2, 3};  // the file of each view kept
    const std::vector<std::string> rows = lines_of(read_file(dir.path() + "/r.csv"));
    ASSERT_EQ(rows.size(), 1u + 3 * 63);
    EXPECT_EQ(rows[0],
              "view,point,x,y,z,column,row,projected_column,projected_row,error_column,error_row,"
              "error,outlier,radial,tangential");
    // The row counter runs on across the views and starts at 1 to pass over the header.
    for (std::size_t k = 0, row = 1; k < 3; ++k) {
        for (std::size_t i = 0; i < 63; ++i, ++row) {
            const rigcal::point& p = files[kept[k]][i];
            const rigcal::residual& r = c.views[k].residuals[i];
            std::vector<double> fields;
            const char* at = rows[row].c_str();
            // strtod leaves end at the character after the number. A comma means that another
            // field follows; anything else, such as the end of the string, stops the loop.
            for (char* end = nullptr;; at = end + 1) {
                fields.push_back(std::strtod(at, &end));
                if (*end != ',') break;
            }
            // The view number is the position among the views kept: rows of board2.dat carry 2
            // although it is the third file given. Values are compared exactly, so the table has
            // to print enough digits to read back to the same doubles, and a missing or extra
            // column fails too.
            const std::vector<double> want = {double(k + 1),
                                              double(i + 1),
                                              p.x,
                                              p.y,
                                              p.z,
                                              p.column,
                                              p.row,
                                              r.projected_column,
                                              r.projected_row,
                                              r.error_column,
                                              r.error_row,
                                              r.error,
                                              c.views[k].inliers[i] ? 0.0 : 1.0,
                                              r.radial,
                                              r.tangential};
            ASSERT_EQ(fields, want) << names[kept[k]] << " point " << i + 1 << ": " << rows[row];
        }
    }
}

}  // namespace

// --plot with several views: a panel for each view, its points and their error vectors through
// its own pose, then the coverage of the frame by every view's points; a view set aside has
// none.
TEST(ViewsRun, ThePictureHasAPanelForEachView) {
    const temp_dir dir;
    const std::vector<std::vector<rigcal::point>> boards = write_boards(dir, 3);
    std::vector<rigcal::point> other = board_view(view_camera(3), 0.3, 603);
    for (std::size_t m = 0; m < other.size(); ++m) {
        other[m].x = (static_cast<double>(m % 7) - 3) * 20;
        other[m].y = (static_cast<double>(m / 7) - 4) * 20;
    }
    dir.write("other.dat", rigcal::format_points(other, -1));
    const std::vector<std::string> names = {"board1.dat", "board2.dat", "board3.dat"};
    struct run {
        std::vector<std::string> args;
        bool robust;
    };
    for (const run& r :
         {run{{"--full", "board1.dat", "board2.dat", "1"}, false},
          run{{"--full", "board1.dat", "board2.dat", "board3.dat", "1"}, false},
          run{{"--robust", "board1.dat", "other.dat", "board2.dat", "board3.dat", "1"}, true}}) {
        std::vector<std::string> args = {"--plot", "views.svg"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const process_result got = run_rigcal_binary(args, dir.path());
        ASSERT_EQ(got.status, 0) << got.err;
        const std::string path = dir.path() + "/views.svg";
        EXPECT_EQ(xml_problems(path), "");
        const std::string svg = read_file(path);
        // The arguments are an option, the files and a camera type, so the plain runs have size -
        // 2 views: 4 - 2 = 2 and 5 - 2 = 3. The robust run has one file more, which is set aside,
        // and so also shows 3.
        const std::size_t n = r.robust ? 3 : r.args.size() - 2;
        rigcal::calibration_options o;
        o.how = rigcal::mode::full;
        o.robust.enabled = r.robust;
        // The reference never sees other.dat. The robust picture is thus held to the fit of the
        // three good boards alone.
        const rigcal::calibration c = rigcal::calibrate_views(
            std::vector<std::vector<rigcal::point>>(boards.begin(), boards.begin() + n), kModel, o,
            std::vector<std::string>(names.begin(), names.begin() + n));
        ASSERT_EQ(c.views.size(), n);
        std::string title = "Calibration fit: board1.dat";
        for (std::size_t k = 1; k < n; ++k)
            title += ", " + names[k];
        EXPECT_EQ(xpath_value(path, "string(/*[local-name()='svg']/*[local-name()='title'])"),
                  title);
        for (std::size_t k = 0; k < n; ++k) {
            const std::string id = "view-" + std::to_string(k + 1);
            const std::string panel = "//*[@id='" + id + "']";
            EXPECT_EQ(xpath_value(path, "string(" + panel + "/*[local-name()='title'])"),
                      "Calibration fit: " + names[k] + ", view " + std::to_string(k + 1) + " of " +
                          std::to_string(n));
            EXPECT_EQ(xpath_value(path, "count(" + panel + "//*[@class='point'])"), "63") << id;
            EXPECT_EQ(xpath_value(path, "count(" + panel + "//*[@class='uncertainty'])") == "0",
                      false)
                << id;
            // Each vector along the view's own residual: through another pose it would not be.
            for (int i : {1, 20, 63}) {
                const svg_element v = svg_element_by_id(svg, id + "-v" + std::to_string(i));
                const rigcal::residual& e = c.views[k].residuals[static_cast<std::size_t>(i - 1)];
                const double dx = v.number("x2") - v.number("x1");
                const double dy = v.number("y2") - v.number("y1");
                // This is the cosine of the angle between the drawn vector and the residual.
                // Dividing by both lengths makes it independent of the scale at which the picture
                // draws its vectors, and a reversed vector would give -1.
                EXPECT_NEAR(
                    (dx * e.error_column + dy * e.error_row) / (std::hypot(dx, dy) * e.error), 1,
                    1e-3)
                    << id << " point " << i;
            }
        }
        // There is no panel past the last view kept, so a view set aside has not been given one.
        EXPECT_EQ(xpath_value(path, "count(//*[@id='view-" + std::to_string(n + 1) + "'])"), "0");
        EXPECT_EQ(xpath_value(path, "count(//*[@id='coverage']//*[@class='point'])"),
                  std::to_string(63 * n));
        // Every id once in the document.
        std::set<std::string> ids;
        // A set drops repeated ids while the counter includes them, so the two sizes agree only
        // when no id occurs twice.
        std::size_t with_id = 0;
        for (const svg_element& e : svg_elements(svg))
            if (e.attributes.count("id")) ++with_id, ids.insert(e.text("id"));
        EXPECT_EQ(ids.size(), with_id);
    }
}
