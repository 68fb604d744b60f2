// SPDX-License-Identifier: MIT
#include "app/run.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/options.h"
#include "app/output_files.h"
#include "app/outputs.h"

namespace rigcal::cli {

namespace {

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Flushes a stream and tells whether everything written to it arrived.
bool flushed(std::FILE* stream) {
    return std::fflush(stream) == 0 && !std::ferror(stream);
}

}  // namespace

std::string with_advice(const rigcal::error& e, const rigcal::calibration_options& options) {
    std::string message = e.what();
    if (e.advice() == rigcal::remedy::mirror_axis) {
        if (!message.empty() && message.back() == '\n') message.pop_back();
        return message +
               "; negate one axis (z, say) of every point, or count the rows from the top if they "
               "are counted upwards, and calibrate again\n";
    }
    const char* advice = nullptr;
    if (e.code() == rigcal::error_code::undetermined && options.how == rigcal::mode::plain)
        advice = "move the world origin, or calibrate with rigcal --full";
    else if (e.code() == rigcal::error_code::outliers && !options.robust.enabled)
        advice = "try rigcal --robust";
    else if (e.code() == rigcal::error_code::needs_kappa2)
        advice = "try rigcal --kappa2";
    else if (e.advice() == rigcal::remedy::several_views)
        advice = "a flat target needs several views: rigcal --full VIEW1.dat VIEW2.dat ... TYPE";
    if (advice == nullptr) return message;
    // The closed form's refusal of a flat target ends with a blank line, which the advice
    // replaces.
    if (e.code() == rigcal::error_code::coplanar)
        while (message.size() > 1 && message.back() == '\n' && message[message.size() - 2] == '\n')
            message.pop_back();
    if (!message.empty() && message.back() == '\n') message.pop_back();
    return message + " (" + advice + ")\n";
}

namespace {

// The camera of the command line: its camera file, read before anything is printed since the
// report's first lines name the camera, or its preset.
rigcal::camera_model chosen_camera(const command_line& line) {
    if (line.frame != nullptr) {
        try {
            return rigcal::frame_camera(line.frame);
        } catch (const rigcal::error& error) {
            throw rigcal::error(error.code(), std::string(line.program) + ": " + error.what());
        }
    }
    if (line.camera_path == nullptr) return rigcal::preset(line.camera_type);
    try {
        return rigcal::read_camera_file(line.camera_path);
    } catch (const rigcal::error& error) {
        throw rigcal::error(error.code(), std::string(line.program) + ": " + error.what());
    }
}

// Writes a text into an output file.
output_files::writer text_writer(const std::string* text) {
    return [text](std::FILE* f) { std::fwrite(text->data(), 1, text->size(), f); };
}

}  // namespace

fitted_data fit_data(const rigcal::camera_model& camera, rigcal::mode how, std::FILE* data,
                     const char* data_name, std::FILE* err) {
    rigcal::calibration_options options;
    options.how = how;
    return fit_data(camera, options, data, data_name, err);
}

fitted_data fit_data(const rigcal::camera_model& camera, const rigcal::calibration_options& options,
                     std::FILE* data, const char* data_name, std::FILE* err) {
    fitted_data fitted;
    fitted.points =
        rigcal::read_points(data, options.how == rigcal::mode::plain ? rigcal::max_points : -1);
    rigcal::write_report_data_line(err, data_name, static_cast<int>(fitted.points.size()));
    fitted.fit = rigcal::calibrate(fitted.points, camera, options);
    rigcal::write_report_results(err, fitted.fit);
    return fitted;
}

fitted_data fit_views(const rigcal::camera_model& camera,
                      const rigcal::calibration_options& options,
                      const std::vector<const char*>& paths, const char* program, std::FILE* err) {
    fitted_data fitted;
    std::vector<std::vector<rigcal::point>> views;
    std::vector<std::string> names;
    for (const char* path : paths) {
        const std::unique_ptr<std::FILE, file_closer> file(rigcal::open_input_file(path));
        if (!file)
            throw rigcal::error(rigcal::error_code::cannot_open,
                                std::string(program) + ": unable to open file \"" + path + "\"\n");
        views.push_back(rigcal::read_points(file.get(), -1));
        names.emplace_back(path);
        rigcal::write_report_data_line(err, path, static_cast<int>(views.back().size()));
        fitted.points.insert(fitted.points.end(), views.back().begin(), views.back().end());
    }
    fitted.fit = rigcal::calibrate_views(views, camera, options, names);
    rigcal::write_report_results(err, fitted.fit);
    return fitted;
}

int run_rigcal(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err) {
    (void)in;  // rigcal reads its data file, not standard input
    // The dump is the run's result: with standard output closed it would go nowhere.
    if (ensure_standard_descriptors() && out == stdout)
        return failed(err, closed_output_message(argc > 0 ? argv[0] : "rigcal"));
    command_line line;
    try {
        line = parse_command_line(argc, argv);
    } catch (const usage_error& error) {
        return failed(err, error.what());
    }
    const char* program = line.program;
    if (line.help || line.version) {
        const std::string text =
            line.help ? usage_text(program) : std::string("rigcal ") + rigcal::version() + "\n";
        if (!put(out, text))
            return failed(err, std::string(program) + ": unable to write to standard output: " +
                                   std::strerror(errno) + "\n");
        return 0;
    }
    rigcal::calibration_options options;
    try {
        // The outputs are declared, and their paths checked, before anything is printed; their
        // contents are written once the calibration has succeeded, and put in place once the
        // dump has been written.
        fitted_data fitted;
        output_files files(program);
        for (const char* path : line.data_paths)
            files.input(path, "the data file");
        files.input(line.camera_path, "the camera file");
        files.stream(out, "standard output");
        files.stream(err, "standard error");
        // The outputs in the table's order, each file's text made once the calibration has
        // succeeded.
        std::vector<const output_format*> wanted;
        for (const output_format& f : output_formats())
            for (const command_line::output_file& o : line.outputs)
                if (o.format == &f) wanted.push_back(&f);
        std::vector<std::string> texts(wanted.size());
        for (std::size_t k = 0; k < wanted.size(); ++k)
            for (const command_line::output_file& o : line.outputs)
                if (o.format == wanted[k])
                    files.add(o.format->option, o.path, text_writer(&texts[k]));

        const rigcal::camera_model camera = chosen_camera(line);
        const rigcal::mode how = line.fit_center ? rigcal::mode::full_with_image_centre
                                 : line.full     ? rigcal::mode::full
                                                 : rigcal::mode::plain;
        options.how = how;
        options.lens = line.lens;
        options.robust.enabled = line.robust;
        rigcal::write_report_header(err, camera.name, how);
        if (line.data_paths.size() > 1) {
            fitted = fit_views(camera, options, line.data_paths, program, err);
        } else {
            const std::unique_ptr<std::FILE, file_closer> file(
                rigcal::open_input_file(line.data_path));
            if (!file)
                throw rigcal::error(
                    rigcal::error_code::cannot_open,
                    std::string(program) + ": unable to open file \"" + line.data_path + "\"\n");
            fitted = fit_data(camera, options, file.get(), line.data_path, err);
        }
        if (line.frame != nullptr) rigcal::write_report_focal_in_pixels(err, fitted.fit.result);
        // A conversion that refuses the camera's frame ends the run before any file is put in
        // place.
        // (into the strings that the files' writers hold).
        std::vector<std::string> notes;
        std::vector<std::string> made =
            output_texts(wanted, fitted.fit, fitted.points, line.data_path,
                         {line.valid_below, line.distortion}, &notes);
        for (std::size_t k = 0; k < made.size(); ++k)
            texts[k] = std::move(made[k]);
        for (const std::string& note : notes)
            std::fputs((std::string(program) + ": " + note).c_str(), err);
        // The report is complete: a report that did not arrive fails the run before any file
        // is put in place.
        if (!flushed(err)) return -1;
        // The files are staged, the dump written, and the files put in place only once the
        // dump has arrived: a dump that could not be written leaves every old file as it was.
        files.stage();
        rigcal::write_dump(out, fitted.fit.result);
        if (!flushed(out)) {
            const int why = errno;
            throw rigcal::error(rigcal::error_code::cannot_write,
                                std::string(program) +
                                    ": unable to write the parameter dump to standard output: " +
                                    std::strerror(why) + "\n");
        }
        files.put_in_place();
    } catch (const rigcal::error& error) {
        return failed(err, with_advice(error, options));
    } catch (const rigcal::out_of_memory& error) {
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
    return 0;
}

}  // namespace rigcal::cli
