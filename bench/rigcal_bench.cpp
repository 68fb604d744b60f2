// Benchmarks of the whole calibration of 500 points and of each of its stages.
//   build/rigcal-bench [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "app/run.h"
#include "calib/data_file.h"
#include "calib/presets.h"
#include "model/report.h"
#include "model/statistics.h"
#include "ncc/ncc.h"
#include "synth/scene.h"

namespace {

// A noisy 500-point scene of the DV camera, as a user would calibrate it.
const calib_context& loaded_points() {
    static const std::unique_ptr<calib_context> ctx = [] {
        scene s;
        s.camera.type = '2';
        s.camera.f = 6.2;
        s.camera.kappa1 = -0.0025;
        s.object.shape = target_shape::box;
        s.object.points = 500;
        s.noise = 0.5;
        s.seed = 5;
        auto fresh = std::make_unique<calib_context>();
        preset_dv(*fresh);
        generate_points(synthetic_camera(s.camera), s, fresh->calib_data);
        return fresh;
    }();
    return *ctx;
}

// The points after a complete calibration.
const calib_context& calibrated() {
    static const std::unique_ptr<calib_context> ctx = [] {
        auto c = std::make_unique<calib_context>(loaded_points());
        ncc_calibrate(*c);
        return c;
    }();
    return *ctx;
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
void run_with_report(benchmark::State& state, rigcal::mode how, bool kappa2 = false,
                     bool robust = false, const calibration_data* points = nullptr) {
    const std::string text = format_data_file(points ? *points : loaded_points().calib_data, 4);
    const rigcal::camera_model camera = rigcal::preset("2");
    rigcal::calibration_options options;
    options.how = how;
    options.kappa2 = kappa2;
    options.robust = robust;
    sink out;
    for (auto _ : state) {
        std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
        std::FILE* stream = out.rewound();
        run_calibration(camera, options, file, "points.dat", stream, stream);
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
    run_with_report(state, rigcal::mode::full, true);
}
BENCHMARK(BM_FullKappa2Calibration)->Unit(benchmark::kMicrosecond);

// The scene's points with every twentieth moved by 5 to 50 pixels (5 % outliers).
const calibration_data& points_with_outliers() {
    static const std::unique_ptr<calibration_data> data = [] {
        auto d = std::make_unique<calibration_data>(loaded_points().calib_data);
        for (int i = 0, k = 0; i < d->point_count; i += 20, ++k) {
            const double length = 5 + 45.0 * ((k * 7) % 10) / 9, angle = 2.4 * k;
            d->frame_x[i] += length * std::cos(angle);
            d->frame_y[i] += length * std::sin(angle);
        }
        return d;
    }();
    return *data;
}

// --robust on 500 points, 5 % of them outliers; its target is at most 5 times --full.
void BM_RobustCalibration(benchmark::State& state) {
    run_with_report(state, rigcal::mode::full, false, true, &points_with_outliers());
}
BENCHMARK(BM_RobustCalibration)->Unit(benchmark::kMicrosecond);

// --robust on the clean points, against BM_FullCalibrationWithReport.
void BM_RobustCleanCalibration(benchmark::State& state) {
    run_with_report(state, rigcal::mode::full, false, true);
}
BENCHMARK(BM_RobustCleanCalibration)->Unit(benchmark::kMicrosecond);

void BM_LoadDataFile(benchmark::State& state) {
    const std::string text = format_data_file(loaded_points().calib_data, 4);
    auto data = std::make_unique<calibration_data>();
    for (auto _ : state) {
        std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
        load_cd_data(file, *data);
        std::fclose(file);
        benchmark::DoNotOptimize(data->point_count);
    }
}
BENCHMARK(BM_LoadDataFile)->Unit(benchmark::kMicrosecond);

// Runs one stage on a context that the stages before it have prepared.
template <void (*prepare)(calib_context&), void (*stage)(calib_context&)>
void stage_benchmark(benchmark::State& state) {
    auto ctx = std::make_unique<calib_context>(loaded_points());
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
    const calib_context& ctx = calibrated();
    const camera cam = camera_of(ctx);
    for (auto _ : state) {
        const accuracy_statistics s = measure_accuracy(cam, ctx.calib_data);
        benchmark::DoNotOptimize(s.normalized);
    }
}
BENCHMARK(BM_Statistics)->Unit(benchmark::kMicrosecond);

void BM_Reports(benchmark::State& state) {
    const calib_context& ctx = calibrated();
    sink out;
    for (auto _ : state) {
        std::FILE* stream = out.rewound();
        print_constants(stream, camera_of(ctx));
        print_errors(stream, camera_of(ctx), ctx.calib_data);
        dump_parameters(stream, camera_of(ctx));
        std::fflush(stream);
    }
}
BENCHMARK(BM_Reports)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
