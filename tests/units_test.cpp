// SPDX-License-Identifier: MIT
// The same view in any unit of length calibrates to the same pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "rigcal/rigcal.h"
#include "support/calibrate.h"
#include "support/fits.h"
#include "support/process.h"
#include "support/scenes.h"

namespace {

// The same view measured in metres, millimetres and micrometres, and seen by a sensor with
// elements a thousand times smaller (and a focal length to match), calibrates in every full
// mode to the same pixels; the plain mode refuses the metres as it always did.
TEST(AnyUnit, MetresMillimetresAndMicrometresCalibrateAlike) {
    const rigcal::camera truth = default_truth();
    rigcal::target object;
    object.points = 120;
    const std::vector<rigcal::point> mm = rigcal::synthesize(truth, object, 0.2, 9);
    const auto scaled = [&mm](double k) {
        std::vector<rigcal::point> v = mm;
        for (rigcal::point& p : v) {
            p.x *= k;
            p.y *= k;
            p.z *= k;
        }
        return v;
    };
    rigcal::camera_model tiny = rigcal::preset("1");
    tiny.sensor_dx *= 1e-3;
    tiny.sensor_dy *= 1e-3;
    tiny.pixel_dx *= 1e-3;
    tiny.pixel_dy *= 1e-3;
    for (const rigcal::mode how : {rigcal::mode::full, rigcal::mode::full_with_image_centre}) {
        for (const bool robust : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(how)) + (robust ? " robust" : ""));
            rigcal::calibration_options options;
            options.how = how;
            options.robust.enabled = robust;
            const rigcal::calibration reference =
                rigcal::calibrate(mm, rigcal::preset("1"), options);
            const struct {
                double k;
                const rigcal::camera_model* model;
            } units[] = {{1e-3, nullptr}, {1e3, nullptr}, {1, &tiny}};
            for (const auto& u : units) {
                const std::vector<rigcal::point> points = scaled(u.k);
                const rigcal::calibration c =
                    rigcal::calibrate(points, u.model ? *u.model : rigcal::preset("1"), options);
                EXPECT_NEAR(c.result.Tz, u.k * reference.result.Tz, 1e-6 * u.k * 700);
                EXPECT_NEAR(c.accuracy.distorted_plane.sse, reference.accuracy.distorted_plane.sse,
                            1e-6 * reference.accuracy.distorted_plane.sse);
                for (std::size_t i = 0; i < points.size(); ++i) {
                    const rigcal::pixel a =
                        rigcal::project(c.result, points[i].x, points[i].y, points[i].z);
                    const rigcal::pixel b =
                        rigcal::project(reference.result, mm[i].x, mm[i].y, mm[i].z);
                    EXPECT_NEAR(a.column, b.column, 1e-6);
                    EXPECT_NEAR(a.row, b.row, 1e-6);
                }
            }
        }
    }
    try {
        rigcal::calibrate(scaled(1e-3), rigcal::preset("1"));
        FAIL();
    } catch (const rigcal::error& e) {
        EXPECT_NE(std::string(e.what()).find("may possibly be coplanar"), std::string::npos);
    }
}

// A narrow, distant, noisy view of a strong pincushion (f 18 mm at 2.7 m, 133 points, 0.8 px),
// whose centre the view barely determines: --fit-center gives the same pixels to 1e-6 px in
// metres, millimetres and micrometres, where the former minimiser, which stopped on its tests
// of the sum of squares, ended 2e-6 px apart.
TEST(AnyUnit, FitCenterGivesTheSamePixelsInEveryUnit) {
    const rigcal::camera_model model = rigcal::preset("2");
    const std::vector<rigcal::point> mm = narrow_pincushion_points(model);
    rigcal::calibration_options options;
    options.how = rigcal::mode::full_with_image_centre;
    const rigcal::calibration reference = rigcal::calibrate(mm, model, options);
    for (const double k : {1e-3, 1e3}) {
        SCOPED_TRACE(k);
        std::vector<rigcal::point> points = mm;
        for (rigcal::point& p : points) {
            p.x *= k;
            p.y *= k;
            p.z *= k;
        }
        const rigcal::calibration c = rigcal::calibrate(points, model, options);
        double worst = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const rigcal::pixel a =
                rigcal::project(c.result, points[i].x, points[i].y, points[i].z);
            const rigcal::pixel b = rigcal::project(reference.result, mm[i].x, mm[i].y, mm[i].z);
            worst = std::max({worst, std::fabs(a.column - b.column), std::fabs(a.row - b.row)});
        }
        EXPECT_LE(worst, 1e-6);
    }
}

}  // namespace
