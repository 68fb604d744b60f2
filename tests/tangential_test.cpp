// SPDX-License-Identifier: MIT
// The decentering terms end to end: --tangential in every full mode, with kappa2 or without,
// prints p1, p2 and their deviations, writes them to the dump and the JSON, and rigcal-project
// reads either back to the same pixels, near those that the true lens shows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "rigcal/rigcal.h"
#include "support/calibrate.h"
#include "support/fits.h"
#include "support/process.h"
#include "synth/scene.h"

using namespace rigcal;
using namespace rigcal::detail;

namespace {

constexpr double kDegree = 0.017453292519943295;

// Pixels of world points read from "x y z" lines by rigcal-project with a calibration.
std::vector<double> projected(const std::string& calibration, const std::string& world,
                              const temp_dir& dir) {
    const std::string in = dir.write("world.txt", world);
    const process_result r = run_process(RIGCAL_PROJECT_BINARY, "rigcal-project", {calibration},
                                         dir.path(), redirection{"", "", in});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<double> values;
    std::istringstream text(r.out);
    for (double v; text >> v;)
        values.push_back(v);
    return values;
}

TEST(Tangential, EveryFullModeFitsAndWritesTheDecenteringTerms) {
    const temp_dir dir;
    scene s;
    s.camera.Rx = 8.6 * kDegree;
    s.camera.Ry = -14.3 * kDegree;
    s.camera.Rz = 4.6 * kDegree;
    s.object.points = 300;
    s.noise = 0.1;
    s.seed = 3;
    camera truth = synthetic_camera(s.camera);
    truth.p1 = 6e-4;
    truth.p2 = -4e-4;
    dir.write("d.dat", format_points(generate_points(truth, s), 6));
    // World points of the target that the fit did not see, and where the true lens shows them.
    const std::vector<point> held_out = generate_holdout_points(truth, s, 50);
    std::string world;
    for (const point& p : held_out)
        world += std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.z) + "\n";
    const struct {
        std::vector<std::string> options;
        int parameters;
    } cases[] = {{{"--tangential"}, 11},
                 {{"--fit-center", "--tangential"}, 13},
                 {{"--tangential", "--kappa2"}, 12},
                 {{"--kappa2", "--tangential"}, 12},
                 {{"--robust", "--tangential"}, 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options.back());
        std::vector<std::string> args = c.options;
        for (const char* a : {"--json", "c.json", "d.dat", "1"})
            args.push_back(a);
        const process_result r = run_rigcal_binary(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        // The constants' line and the deviations' line, after the radial terms.
        std::size_t at = r.err.find("       p1 = ");
        ASSERT_NE(at, std::string::npos);
        EXPECT_NE(r.err.find("       p1 = ", at + 1), std::string::npos);
        EXPECT_NE(
            r.err.find("standard deviations (" + std::to_string(c.parameters) + " parameters"),
            std::string::npos);
        const std::vector<std::string> dump = lines_of(r.out);
        ASSERT_EQ(dump.size(), 21u);
        const double p1 = std::strtod(dump[19].c_str(), nullptr);
        const double p2 = std::strtod(dump[20].c_str(), nullptr);
        EXPECT_NEAR(p1, truth.p1, 1e-4);
        EXPECT_NEAR(p2, truth.p2, 1e-4);
        dir.write("c.dump", r.out);
        const std::string json = read_file(dir.path() + "/c.json");
        EXPECT_NE(json.find("\"tangential\": true"), std::string::npos);
        EXPECT_NE(json.find("\"p1\": "), std::string::npos);
        // The dump and the JSON read back to one camera, which sees the held-out points where
        // the true lens does.
        const std::vector<double> from_dump = projected("c.dump", world, dir);
        const std::vector<double> from_json = projected("c.json", world, dir);
        ASSERT_EQ(from_dump.size(), 2 * held_out.size());
        ASSERT_EQ(from_json.size(), from_dump.size());
        double worst = 0, sum = 0;
        for (std::size_t i = 0; i < held_out.size(); ++i) {
            EXPECT_NEAR(from_json[2 * i], from_dump[2 * i], 1e-4);
            EXPECT_NEAR(from_json[2 * i + 1], from_dump[2 * i + 1], 1e-4);
            const double e = std::hypot(from_dump[2 * i] - held_out[i].column,
                                        from_dump[2 * i + 1] - held_out[i].row);
            worst = std::max(worst, e);
            sum += e * e;
        }
        EXPECT_LT(std::sqrt(sum / static_cast<double>(held_out.size())), 0.1);
    }
    // Without the option, the dump keeps its 19 lines and the JSON has no decentering terms.
    const process_result plain =
        run_rigcal_binary({"--full", "--json", "c.json", "d.dat", "1"}, dir.path());
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(lines_of(plain.out).size(), 19u);
    EXPECT_EQ(plain.err.find("p1 = "), std::string::npos);
    EXPECT_EQ(read_file(dir.path() + "/c.json").find("\"p1\""), std::string::npos);
}

// The gain test of the decentering terms, as for kappa2: --full on a decentred lens says
// that fitting p1, p2 would pay and names --tangential; with them fitted the test is not
// made; on a radial lens it stays below its 99.9 % level in all but a few of 40 seeds.
TEST(Tangential, TheGainTestSaysWhenTheDecenteringTermsPay) {
    const rigcal::camera_model model = rigcal::preset("1");
    rigcal::target object;
    object.points = 200;
    rigcal::camera truth = default_truth();
    truth.p1 = 5e-4;
    truth.p2 = -3e-4;
    const std::vector<rigcal::point> decentred = rigcal::synthesize(truth, object, 0.2, 5);
    const rigcal::calibration without = rigcal::calibrate(decentred, model, rigcal::mode::full);
    const double s = without.summary->sigma;
    EXPECT_DOUBLE_EQ(without.diagnostics.tangential_gain_level, 13.815510557964274 * s * s);
    EXPECT_GT(without.diagnostics.tangential_gain, without.diagnostics.tangential_gain_level);
    // The predicted gain is about the one that the fit of p1, p2 reaches.
    rigcal::calibration_options options;
    options.how = rigcal::mode::full;
    options.lens = rigcal::lens_model::radial_kappa1_tangential;
    const rigcal::calibration with = rigcal::calibrate(decentred, model, options);
    EXPECT_NEAR(without.diagnostics.tangential_gain,
                without.accuracy.distorted_plane.sse - with.accuracy.distorted_plane.sse,
                0.05 * without.diagnostics.tangential_gain);
    EXPECT_EQ(with.diagnostics.tangential_gain, 0);
    EXPECT_EQ(with.diagnostics.tangential_gain_level, 0);
    const memory_stream report;
    rigcal::write_report_results(report.get(), without);
    const std::string text = report.str();
    const std::size_t at = text.find("       fitting p1, p2 too would lower the sse by ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(text.find("above the 99.9 % level of 13.8155 s^2 = ", at), std::string::npos);
    EXPECT_NE(text.find(": try --tangential\n", at), std::string::npos);
    int paid = 0;
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        const rigcal::calibration radial = rigcal::calibrate(
            rigcal::synthesize(default_truth(), object, 0.2, seed), model, rigcal::mode::full);
        paid += radial.diagnostics.tangential_gain > 0;
    }
    EXPECT_LE(paid, 2);
}

}  // namespace
