// SPDX-License-Identifier: MIT
// Benchmarks of the whole calibration of 500 points in every mode, of each full mode on 500
// and 1e6 points (--robust with outliers on 1e4 and 1e5 too), of the full calibration of
// 5,000, and of each stage of the plain mode.
//   build/rigcal-bench [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/run.h"
#include "formats/data_file.h"
#include "formats/dump_file.h"
#include "formats/report.h"
#include "model/presets.h"
#include "model/statistics.h"
#include "noncoplanar/noncoplanar.h"
#include "synth/scene.h"

using namespace rigcal::cli;

namespace {

using namespace rigcal;
using namespace rigcal::detail;

// A noisy scene of the DV camera, as a user would calibrate it: 500 points, or more.
std::vector<point> scene_points(int count) {
    scene s;
    s.camera.type = '2';
    s.camera.f = 6.2;
    s.camera.kappa1 = -0.0025;
    s.object.shape = target_shape::box;
    s.object.points = count;
    s.noise = 0.5;
    s.seed = 5;
    return generate_points(synthetic_camera(s.camera), s);
}

const std::vector<point>& loaded_points() {
    static const std::vector<point> points = scene_points(500);
    return points;
}

// A context holding the points, before any stage.
const calib_context& loaded_context() {
    static const std::unique_ptr<calib_context> ctx = [] {
        auto fresh = std::make_unique<calib_context>();
        preset_dv(*fresh);
        set_points(*fresh, loaded_points());
        return fresh;
    }();
    return *ctx;
}

// The camera of a complete calibration of the points.
const camera& calibrated() {
    static const camera cam = plain_calibration(loaded_points(), preset_camera("2"));
    return cam;
}

// A stream into a fixed buffer, rewound for each iteration.
struct sink {
    char buffer[64 * 1024];
    std::FILE* stream = fmemopen(buffer, sizeof buffer, "w");
    ~sink() { std::fclose(stream); }
    std::FILE* rewound() {
        std::rewind(stream);
        return stream;
    }
};

// The run of rigcal inside the process: the data file read from memory, calibrated, the
// report and the dump written into memory.
void run_with_report(benchmark::State& state, rigcal::mode how,
                     rigcal::lens_model lens = rigcal::lens_model::radial_kappa1,
                     bool robust = false, const std::vector<point>* points = nullptr) {
    const std::string text = format_data_file(points ? *points : loaded_points(), 4);
    const rigcal::camera_model camera = rigcal::preset("2");
    rigcal::calibration_options options;
    options.how = how;
    options.lens = lens;
    options.robust.enabled = robust;
    sink out;
    for (auto _ : state) {
        std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
        std::FILE* stream = out.rewound();
        const fitted_data fitted = fit_data(camera, options, file, "points.dat", stream);
        rigcal::write_dump(stream, fitted.fit.result);
        std::fflush(stream);
        std::fclose(file);
    }
}

void BM_CalibrationWithReport(benchmark::State& state) {
    run_with_report(state, rigcal::mode::plain);
}
BENCHMARK(BM_CalibrationWithReport)->Unit(benchmark::kMicrosecond);

// The same with --full: every parameter refined, and the standard deviations reported.
void BM_FullCalibrationWithReport(benchmark::State& state) {
    run_with_report(state, rigcal::mode::full);
}
BENCHMARK(BM_FullCalibrationWithReport)->Unit(benchmark::kMicrosecond);

// --kappa2: the same with the second radial term; its target is at most 1.3 times --full.
void BM_FullKappa2Calibration(benchmark::State& state) {
    run_with_report(state, rigcal::mode::full, rigcal::lens_model::radial_kappa1_kappa2);
}
BENCHMARK(BM_FullKappa2Calibration)->Unit(benchmark::kMicrosecond);

// The points with every twentieth moved by 5 to 50 pixels (5 % outliers).
std::vector<point> with_outliers(std::vector<point> p) {
    for (std::size_t i = 0, k = 0; i < p.size(); i += 20, ++k) {
        const double length = 5 + 45.0 * static_cast<double>((k * 7) % 10) / 9;
        const double angle = 2.4 * static_cast<double>(k);
        p[i].column += length * std::cos(angle);
        p[i].row += length * std::sin(angle);
    }
    return p;
}

// The scene's 500 points with 5 % outliers.
const std::vector<point>& points_with_outliers() {
    static const std::vector<point> points = with_outliers(loaded_points());
    return points;
}

// --robust on 500 points, 5 % of them outliers; its target is at most 5 times --full.
void BM_RobustCalibration(benchmark::State& state) {
    run_with_report(state, rigcal::mode::full, rigcal::lens_model::radial_kappa1, true,
                    &points_with_outliers());
}
BENCHMARK(BM_RobustCalibration)->Unit(benchmark::kMicrosecond);

// --robust on the clean points, against BM_FullCalibrationWithReport.
void BM_RobustCleanCalibration(benchmark::State& state) {
    run_with_report(state, rigcal::mode::full, rigcal::lens_model::radial_kappa1, true);
}
BENCHMARK(BM_RobustCleanCalibration)->Unit(benchmark::kMicrosecond);

// The full calibration alone, in-process, of 500 and of 5,000 points: its cost grows with the
// number of points.
void BM_FullCalibration(benchmark::State& state) {
    const std::vector<point> points =
        state.range(0) == 500 ? loaded_points() : scene_points(static_cast<int>(state.range(0)));
    const camera_model camera = preset("2");
    for (auto _ : state) {
        const calibration c = calibrate(points, camera, mode::full);
        benchmark::DoNotOptimize(c.result.f);
    }
}
BENCHMARK(BM_FullCalibration)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

// Each full mode in-process on the scene's points, 500 or 1e6 of them (the arguments: the
// mode, 0 --full, 1 --fit-center, 2 --kappa2, 3 --robust, 4 --robust with 5 % outliers; the
// points). --robust's cost stays linear in the points, with outliers or without.
void BM_Mode(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    const std::vector<point> clean = count == 500 ? loaded_points() : scene_points(count);
    const std::vector<point> points = which == 4 ? with_outliers(clean) : clean;
    calibration_options options;
    options.how = which == 1 ? mode::full_with_image_centre : mode::full;
    if (which == 2) options.lens = lens_model::radial_kappa1_kappa2;
    options.robust.enabled = which >= 3;
    const camera_model camera = preset("2");
    for (auto _ : state) {
        const calibration c = calibrate(points, camera, options);
        benchmark::DoNotOptimize(c.result.f);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_Mode)
    ->ArgNames({"mode", "points"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {500, 1000000}})
    ->Args({4, 10000})
    ->Args({4, 100000})
    ->Unit(benchmark::kMillisecond);

void BM_LoadDataFile(benchmark::State& state) {
    const std::string text = format_data_file(loaded_points(), 4);
    for (auto _ : state) {
        std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
        const std::vector<point> points = load_cd_data(file, max_points);
        std::fclose(file);
        benchmark::DoNotOptimize(points.data());
    }
}
BENCHMARK(BM_LoadDataFile)->Unit(benchmark::kMicrosecond);

// Runs one stage on a context that the stages before it have prepared.
template <void (*prepare)(calib_context&), void (*stage)(calib_context&)>
void stage_benchmark(benchmark::State& state) {
    auto ctx = std::make_unique<calib_context>(loaded_context());
    prepare(*ctx);
    auto ready = std::make_unique<calib_context>(*ctx);
    for (auto _ : state) {
        state.PauseTiming();
        *ctx = *ready;
        state.ResumeTiming();
        stage(*ctx);
        benchmark::DoNotOptimize(ctx->calib_result.f);
    }
}

void nothing(calib_context&) {}
void up_to_U(calib_context& c) {
    ncc_sensor_coords(c);
}
void up_to_translation(calib_context& c) {
    up_to_U(c);
    ncc_compute_U(c);
}
void up_to_rotation(calib_context& c) {
    up_to_translation(c);
    ncc_translation_xy(c);
    ncc_scale_factor(c);
    ncc_sensor_coords(c);
}
void up_to_apx(calib_context& c) {
    up_to_rotation(c);
    ncc_rotation(c);
}
void up_to_refine(calib_context& c) {
    up_to_apx(c);
    ncc_compute_apx(c);
}

BENCHMARK(stage_benchmark<nothing, ncc_sensor_coords>)->Name("ncc_sensor_coords");
BENCHMARK(stage_benchmark<up_to_U, ncc_compute_U>)->Name("ncc_compute_U");
BENCHMARK(stage_benchmark<up_to_translation, ncc_translation_xy>)->Name("ncc_translation_xy");
BENCHMARK(stage_benchmark<up_to_apx, ncc_rotation>)->Name("ncc_rotation");
BENCHMARK(stage_benchmark<up_to_refine, ncc_compute_apx>)->Name("ncc_compute_apx");
BENCHMARK(stage_benchmark<up_to_refine, ncc_refine>)
    ->Name("ncc_refine")
    ->Unit(benchmark::kMicrosecond);

void BM_Statistics(benchmark::State& state) {
    const posed_camera cam = posed(calibrated());
    const std::vector<point>& points = loaded_points();
    for (auto _ : state) {
        std::vector<barrel_warning> warnings;
        const std::vector<residual> residuals = image_residuals_of(cam, points, &warnings);
        const statistics s = measure_accuracy(cam, points, residuals, std::move(warnings));
        benchmark::DoNotOptimize(s.normalized);
    }
}
BENCHMARK(BM_Statistics)->Unit(benchmark::kMicrosecond);

void BM_Reports(benchmark::State& state) {
    const calibration c = calibrate(loaded_points(), preset("2"));
    sink out;
    for (auto _ : state) {
        std::FILE* stream = out.rewound();
        print_results(stream, c);
        rigcal::detail::write_dump(stream, c.result);
        std::fflush(stream);
    }
}
BENCHMARK(BM_Reports)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
