#include "app/run.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/options.h"
#include "app/staged_file.h"

namespace {

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Flushes a stream and tells whether everything written to it arrived.
bool flushed(std::FILE* stream) {
    return std::fflush(stream) == 0 && !std::ferror(stream);
}

// Ends a run that failed: its one message on err, and status -1.
int failed(std::FILE* err, const std::string& message) {
    std::fputs(message.c_str(), err);
    std::fflush(err);
    return -1;
}

std::string unable_to_write(const char* program, const char* path, const char* reason) {
    return std::string(program) + ": unable to write \"" + path + "\": " + reason + "\n";
}

// The camera of the command line: its camera file, read before anything is printed since the
// report's first lines name the camera, or its preset.
rigcal::camera_model chosen_camera(const command_line& line) {
    if (line.camera_path == nullptr) return rigcal::preset(line.camera_type);
    try {
        return rigcal::read_camera_file(line.camera_path);
    } catch (const rigcal::error& error) {
        throw rigcal::error(std::string(line.program) + ": " + error.what());
    }
}

void check_written(const char* program, const view_file& file) {
    if (!flushed(file.stream))
        throw rigcal::error(
            unable_to_write(program, file.path, std::strerror(errno != 0 ? errno : EIO)));
}

// The outputs of the command line must not replace one another or the data file.
void check_distinct(const command_line& line) {
    const auto refuse = [&line](const char* path, const std::string& reason) {
        throw rigcal::error(unable_to_write(line.program, path, reason.c_str()));
    };
    const std::pair<const char*, const char*> outputs[] = {{"--residuals", line.residuals_path},
                                                           {"--plot", line.plot_path},
                                                           {"--json", line.json_path},
                                                           {"--opencv", line.opencv_path},
                                                           {"--ros", line.ros_path}};
    for (const auto& [option, path] : outputs) {
        if (path == nullptr) continue;
        if (replaces_file(path, line.data_path)) refuse(path, "it is the data file");
        if (line.camera_path != nullptr && replaces_file(path, line.camera_path))
            refuse(path, "it is the camera file");
    }
    for (std::size_t i = 0; i < std::size(outputs); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (outputs[i].second != nullptr && outputs[j].second != nullptr &&
                same_entry(outputs[i].second, outputs[j].second))
                refuse(outputs[i].second, std::string("named for both ") + outputs[j].first +
                                              " and " + outputs[i].first);
}

// Writes a text into a file of views and checks that it arrived.
void write_text(const char* program, const view_file& file, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), file.stream);
    check_written(program, file);
}

}  // namespace

void run_calibration(const rigcal::camera_model& camera, rigcal::mode how, std::FILE* data,
                     const char* data_name, std::FILE* out, std::FILE* err,
                     const view_files& views) {
    const std::vector<rigcal::point> points =
        rigcal::read_points(data, how == rigcal::mode::plain ? rigcal::max_points : -1);
    rigcal::write_report_data_line(err, data_name, static_cast<int>(points.size()));
    const rigcal::calibration c = rigcal::calibrate(points, camera, how);
    rigcal::write_report_results(err, c);
    // The files are complete before the dump, so that a run that wrote the dump has them too.
    if (views.residuals.stream != nullptr) {
        rigcal::write_residuals(views.residuals.stream, c, points);
        check_written(views.program, views.residuals);
    }
    if (views.plot.stream != nullptr) {
        rigcal::write_plot(views.plot.stream, c, points, data_name);
        check_written(views.program, views.plot);
    }
    if (views.json.stream != nullptr)
        write_text(views.program, views.json, rigcal::to_json(c, data_name));
    if (views.opencv.stream != nullptr || views.ros.stream != nullptr) {
        const rigcal::opencv_model m = rigcal::to_opencv(c);
        if (views.opencv.stream != nullptr)
            write_text(views.program, views.opencv, rigcal::opencv_text(m));
        if (views.ros.stream != nullptr)
            write_text(views.program, views.ros, rigcal::ros_text(m, c.camera_name));
    }
    rigcal::write_dump(out, c.result);
}

int run_rigcal(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    command_line line;
    try {
        line = parse_command_line(argc, argv);
    } catch (const usage_error& error) {
        return failed(err, error.what());
    }
    const char* program = line.program;
    if (line.help || line.version) {
        if (line.help) {
            std::fputs(usage_text(program).c_str(), out);
        } else {
            std::fprintf(out, "rigcal %s\n", rigcal::version());
        }
        if (!flushed(out))
            return failed(err, std::string(program) + ": unable to write to standard output: " +
                                   std::strerror(errno) + "\n");
        return 0;
    }
    // The output files go to temporaries that only a complete run renames
    // into place; leaving this function any other way removes them.
    std::optional<staged_file> residuals, plot, json, opencv, ros;
    try {
        // A path that cannot be written ends the run before anything is printed.
        check_distinct(line);
        if (line.residuals_path != nullptr) residuals.emplace(program, line.residuals_path);
        if (line.plot_path != nullptr) plot.emplace(program, line.plot_path);
        view_files views;
        views.program = program;
        if (residuals) views.residuals = {line.residuals_path, residuals->stream()};
        if (plot) views.plot = {line.plot_path, plot->stream()};
        if (line.json_path != nullptr) json.emplace(program, line.json_path);
        if (line.opencv_path != nullptr) opencv.emplace(program, line.opencv_path);
        if (line.ros_path != nullptr) ros.emplace(program, line.ros_path);
        if (json) views.json = {line.json_path, json->stream()};
        if (opencv) views.opencv = {line.opencv_path, opencv->stream()};
        if (ros) views.ros = {line.ros_path, ros->stream()};

        const rigcal::camera_model camera = chosen_camera(line);
        const rigcal::mode how = line.fit_center ? rigcal::mode::full_with_image_centre
                                 : line.full     ? rigcal::mode::full
                                                 : rigcal::mode::plain;
        rigcal::write_report_header(err, camera.name, how);
        const std::unique_ptr<std::FILE, file_closer> file(std::fopen(line.data_path, "r"));
        // A directory opens for reading but yields no data; it is no data file either.
        struct stat info;
        if (!file || (fstat(fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode)))
            throw rigcal::error(std::string(program) + ": unable to open file \"" + line.data_path +
                                "\"\n");
        run_calibration(camera, how, file.get(), line.data_path, out, err, views);
        if (residuals) residuals->close();
        if (plot) plot->close();
        for (std::optional<staged_file>* file : {&json, &opencv, &ros})
            if (*file) (*file)->close();
    } catch (const rigcal::error& error) {
        return failed(err, error.what());
    } catch (const std::bad_alloc&) {
        return failed(err, std::string(program) + ": out of memory\n");
    }
    // The dump is what scripts read: a dump that did not arrive is a failed run.
    if (!flushed(out))
        return failed(err, std::string(program) +
                               ": unable to write the parameter dump to standard output: " +
                               std::strerror(errno) + "\n");
    if (!flushed(err)) return -1;
    try {
        if (residuals) residuals->commit();
        if (plot) plot->commit();
        for (std::optional<staged_file>* file : {&json, &opencv, &ros})
            if (*file) (*file)->commit();
    } catch (const rigcal::error& error) {
        return failed(err, error.what());
    }
    return 0;
}
