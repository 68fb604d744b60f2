// SPDX-License-Identifier: MIT
#include "app/outputs.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

namespace rigcal::cli {

// Turns a fitted calibration into the texts of its export files, leaving it to the caller to put
// them on disk. The table kFormats ties each option to a writer function; output_texts makes the
// shared conversion when a wanted format needs one, bundles it with the fit in an output_source,
// and calls the writers in turn. Writers whose library function prints to a FILE* go through
// text_of, which collects the output in a memory stream; buffer and size are settled only once
// that stream is closed, so the string is built after fclose. Writers of converted models may also
// append lines to notes.
std::string text_of(const std::function<void(std::FILE*)>& write) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    if (stream == nullptr) throw std::bad_alloc();
    try {
        write(stream);
    } catch (...) {
        // Closing the stream may still touch its buffer, so free has to come after fclose.
        std::fclose(stream);
        std::free(buffer);
        throw;
    }
    const bool closed = std::fclose(stream) == 0;
    // Ownership is taken before the check below, so the buffer is freed when the close failed and
    // also when building the string throws.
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

// The names end up in warnings as arguments to --opencv-model, so they must match the spellings in
// kChoices.
const char* choice_name(rigcal::distortion_choice choice) {
    switch (choice) {
        case rigcal::distortion_choice::plumb_bob:
            return "plumb_bob";
        case rigcal::distortion_choice::rational:
            return "rational";
        case rigcal::distortion_choice::automatic:
            break;
    }
    return "auto";
}

// The largest error that a forced model may leave before the run warns of it [pixels].
constexpr double kForcedModelWarning = 0.1;

// Swaps the two concrete models. An automatic choice would give plumb_bob, but the callers here
// rule it out before they ask.
rigcal::distortion_choice other_choice(rigcal::distortion_choice choice) {
    return choice == rigcal::distortion_choice::plumb_bob ? rigcal::distortion_choice::rational
                                                          : rigcal::distortion_choice::plumb_bob;
}

// The warning for a model that the user forced and that does not hold the lens, naming the
// other model of the file and its error.
void warn_of_forced(const output_source& s, const char* option, const std::string& model,
                    double error, const std::string& other, double other_error) {
    // An error of exactly 0.1 px passes without a warning, while 0.25 px gives one. The negated
    // comparison also keeps a NaN error silent.
    if (s.choice == rigcal::distortion_choice::automatic || !(error > kForcedModelWarning) ||
        s.notes == nullptr)
        return;
    s.notes->push_back(std::string("warning: ") + option + ": " + model + " holds the lens to " +
                       rigcal::number_text(error) + " px at most over the frame, more than " +
                       rigcal::number_text(kForcedModelWarning) + " px; " + other +
                       " holds it to " + rigcal::number_text(other_error) + " px (--opencv-model " +
                       choice_name(other_choice(s.choice)) + ")\n");
}

void warn_of_forced_opencv(const output_source& s, const char* option) {
    // The writers for --opencv and --ros read s.converted without a null test, so their table
    // entries must keep conversion set to true. Testing the limit here as well as in
    // warn_of_forced spares the second conversion when no warning is due.
    if (s.choice == rigcal::distortion_choice::automatic ||
        !(s.converted->max_error > kForcedModelWarning))
        return;
    const rigcal::opencv_model other = rigcal::to_opencv(s.fit, other_choice(s.choice));
    warn_of_forced(s, option, s.converted->distortion_model, s.converted->max_error,
                   other.distortion_model, other.max_error);
}

std::string opencv_file_text(const output_source& s) {
    warn_of_forced_opencv(s, "--opencv");
    return rigcal::opencv_text(*s.converted);
}

std::string ros_file_text(const output_source& s) {
    warn_of_forced_opencv(s, "--ros");
    return rigcal::ros_text(*s.converted, s.fit.camera_name);
}

std::string colmap_file_text(const output_source& s) {
    const rigcal::colmap_model m = rigcal::to_colmap(s.fit, s.choice);
    // Either the warning or the plain note is written, not both: a forced model above the limit
    // warns, while an automatic choice, or a forced model within the limit, only reports its
    // error.
    if (s.choice != rigcal::distortion_choice::automatic && m.max_error > kForcedModelWarning) {
        const rigcal::colmap_model other = rigcal::to_colmap(s.fit, other_choice(s.choice));
        warn_of_forced(s, "--colmap", m.model, m.max_error, other.model, other.max_error);
    } else if (s.notes != nullptr) {
        // The file's reader has no place for the error: it goes to standard error.
        s.notes->push_back("--colmap: " + m.model + " holds the lens to " +
                           rigcal::number_text(m.max_error) + " px at most over the frame\n");
    }
    return rigcal::colmap_text(m);
}

// Converts from s.fit by itself instead of reading s.converted. Unlike the COLMAP writer, it
// leaves no note when the error is within the limit or the choice is automatic.
std::string cameramodel_file_text(const output_source& s) {
    const rigcal::opencv_model m = rigcal::to_cameramodel(s.fit, s.choice);
    if (s.choice != rigcal::distortion_choice::automatic && m.max_error > kForcedModelWarning) {
        const rigcal::opencv_model other = rigcal::to_cameramodel(s.fit, other_choice(s.choice));
        warn_of_forced(s, "--cameramodel", m.distortion_model, m.max_error, other.distortion_model,
                       other.max_error);
    }
    return rigcal::cameramodel_text(m);
}

// The bool decides whether output_texts fills s.converted before the writers run. An entry whose
// writer dereferences that pointer needs true here.
const output_format kFormats[] = {
    {"residuals", "--residuals", "write each point's residual to FILE as CSV", false,
     residuals_text},
    {"plot", "--plot", "draw the fit as an SVG picture in FILE", false, plot_text},
    {"json", "--json", "write the whole calibration to FILE as JSON", false, json_text},
    {"opencv", "--opencv", "write the camera in the vision library's model to FILE (YAML)", true,
     opencv_file_text},
    {"ros", "--ros", "write the camera to FILE as a ROS camera_info YAML file", true,
     ros_file_text},
    {"colmap", "--colmap", "write the camera to FILE as a COLMAP cameras.txt", true,
     colmap_file_text},
    {"cameramodel", "--cameramodel", "write the camera to FILE as a mrcal .cameramodel", true,
     cameramodel_file_text},
};

struct named_choice {
    const char* name;
    rigcal::distortion_choice choice;
};

// Static storage matters, since find_distortion_choice hands out pointers into this table.
const named_choice kChoices[] = {
    {"auto", rigcal::distortion_choice::automatic},
    {"plumb_bob", rigcal::distortion_choice::plumb_bob},
    {"rational", rigcal::distortion_choice::rational},
};

}  // namespace

std::span<const output_format> output_formats() {
    return kFormats;
}

const rigcal::distortion_choice* find_distortion_choice(std::string_view name) {
    for (const named_choice& c : kChoices)
        if (name == c.name) return &c.choice;
    return nullptr;
}

// The result points into kFormats itself, so two lookups of one format give the same address, and
// run_rigcal can compare formats by pointer.
const output_format* find_output(std::string_view name_or_option) {
    for (const output_format& f : kFormats)
        if (name_or_option == f.name || name_or_option == f.option) return &f;
    return nullptr;
}

std::vector<std::string> output_texts(std::span<const output_format* const> wanted,
                                      const rigcal::calibration& fit,
                                      const std::vector<rigcal::point>& points,
                                      const std::string& data_name, const output_settings& settings,
                                      std::vector<std::string>* notes) {
    std::optional<rigcal::opencv_model> converted;
    // One conversion serves however many formats ask for it. With only json wanted, converted
    // stays empty and the writers get a null pointer.
    for (const output_format* f : wanted)
        if (f->conversion && !converted) converted = rigcal::to_opencv(fit, settings.choice);
    // The source merely refers to the arguments and to converted, so it must not outlive this
    // call.
    const output_source source{fit,
                               points,
                               data_name,
                               converted ? &*converted : nullptr,
                               settings.valid_below,
                               settings.choice,
                               notes};
    std::vector<std::string> texts;
    texts.reserve(wanted.size());
    for (const output_format* f : wanted)
        texts.push_back(f->write(source));
    return texts;
}

}  // namespace rigcal::cli
