// SPDX-License-Identifier: MIT
#include "app/outputs.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

namespace rigcal::cli {

// Turns a finished calibration into the text of each requested output format. output_texts makes
// the shared conversion if a wanted format needs it, gathers references to its inputs in one
// output_source and calls each format's function from kFormats. Writers that expect a stream go
// through text_of, which captures what they write in memory; the others return their string
// directly.
std::string text_of(const std::function<void(std::FILE*)>& write) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    if (stream == nullptr) throw std::bad_alloc();
    try {
        write(stream);
    } catch (...) {
        // The stream may move its storage as it grows and brings buffer up to date when flushed or
        // closed, so the close must come before the free.
        std::fclose(stream);
        std::free(buffer);
        throw;
    }
    const bool closed = std::fclose(stream) == 0;
    // Takes the storage once the close has made buffer and size final, and before the throw and
    // the string copy below, so that it is freed even if one of them leaves by an exception.
    const std::unique_ptr<char, decltype(&std::free)> owned(buffer, &std::free);
    if (!closed || buffer == nullptr) throw std::bad_alloc();
    return std::string(buffer, size);
}

namespace {

std::string residuals_text(const output_source& s) {
    return text_of([&s](std::FILE* out) { rigcal::write_residuals(out, s.fit, s.points); });
}

std::string plot_text(const output_source& s) {
    return text_of([&s](std::FILE* out) {
        rigcal::write_plot(out, s.fit, s.points, s.data_name, s.valid_below);
    });
}

std::string json_text(const output_source& s) {
    return rigcal::to_json(s.fit, s.data_name);
}

// Dereferences converted without a test: its entry in kFormats sets conversion, which makes
// output_texts fill the pointer first. The same holds for ros_file_text.
std::string opencv_file_text(const output_source& s) {
    return rigcal::opencv_text(*s.converted);
}

std::string ros_file_text(const output_source& s) {
    return rigcal::ros_text(*s.converted, s.fit.camera_name);
}

const output_format kFormats[] = {
    {"residuals", "--residuals", "write each point's residual to FILE as CSV", false,
     residuals_text},
    {"plot", "--plot", "draw the fit as an SVG picture in FILE", false, plot_text},
    {"json", "--json", "write the whole calibration to FILE as JSON", false, json_text},
    {"opencv", "--opencv", "write the camera in the vision library's model to FILE (YAML)", true,
     opencv_file_text},
    {"ros", "--ros", "write the camera to FILE as a ROS camera_info YAML file", true,
     ros_file_text},
};

}  // namespace

std::span<const output_format> output_formats() {
    return kFormats;
}

const output_format* find_output(std::string_view name_or_option) {
    for (const output_format& f : kFormats)
        if (name_or_option == f.name || name_or_option == f.option) return &f;
    return nullptr;
}

std::vector<std::string> output_texts(std::span<const output_format* const> wanted,
                                      const rigcal::calibration& fit,
                                      const std::vector<rigcal::point>& points,
                                      const std::string& data_name, double valid_below) {
    std::optional<rigcal::opencv_model> converted;
    for (const output_format* f : wanted)
        if (f->conversion && !converted) converted = rigcal::to_opencv(fit);
    // Holds a pointer into converted, so it is built after the loop that may fill it; both live
    // until the last text is made.
    const output_source source{fit, points, data_name, converted ? &*converted : nullptr,
                               valid_below};
    std::vector<std::string> texts;
    texts.reserve(wanted.size());
    for (const output_format* f : wanted)
        texts.push_back(f->write(source));
    return texts;
}

}  // namespace rigcal::cli
