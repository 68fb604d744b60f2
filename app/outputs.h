// SPDX-License-Identifier: MIT
// rigcal's output files in one table: each format is one entry, with its option, its help, what
// it needs and its writer. The option parser, the run's one dispatcher, the fuzz targets and
// the Python module all take the formats from here.
#pragma once

#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rigcal/rigcal.h"

namespace rigcal::cli {

// What the writers read: the calibration, its points, the data file's name as given, and the
// conversion to the vision library's model when a format that needs it is written, in the
// model chosen. Where a writer has something to tell (a conversion's error, a forced model
// that does not hold the lens), it appends a line to notes, for standard error.
struct output_source {
    const rigcal::calibration& fit;
    const std::vector<rigcal::point>& points;
    const std::string& data_name;
    const rigcal::opencv_model* converted = nullptr;
    double valid_below = rigcal::default_valid_below;  // [pixels] the picture's valid region
    rigcal::distortion_choice choice = rigcal::distortion_choice::automatic;
    std::vector<std::string>* notes = nullptr;
};

// The export options of a run: --valid-below and --opencv-model.
struct output_settings {
    double valid_below = rigcal::default_valid_below;
    rigcal::distortion_choice choice = rigcal::distortion_choice::automatic;
};

// The choice of a name of --opencv-model ("auto", "plumb_bob", "rational"); null when there is
// none.
const rigcal::distortion_choice* find_distortion_choice(std::string_view name);

struct output_format {
    const char* name;    // the option without its "--", as Python names the format
    const char* option;  // "--json"
    const char* help;    // the explanation of --help
    // What it needs beyond the calibration: a conversion to another tool's model, which can
    // refuse the camera's frame (so that it is made before any file is written), and which
    // --opencv-model chooses.
    bool conversion;
    std::string (*write)(const output_source& source);  // the file's whole text
};

// What a writer of the library puts into a stream, as a string (the stream closed and its
// storage freed when the writer throws). Throws std::bad_alloc when the storage cannot be had.
std::string text_of(const std::function<void(std::FILE*)>& write);

// Every format, in the order that --help lists them and that their files are written.
std::span<const output_format> output_formats();

// The format of a name ("json") or an option ("--json"); null when there is none.
const output_format* find_output(std::string_view name_or_option);

// The one dispatcher: the texts of the wanted formats, in their order, for the calibration of
// the points. The conversion is made once, first, when a format needs it; throws rigcal::error
// when it refuses the camera's frame, before any text is made. The writers' lines for standard
// error, each ending in a newline and without the program's name, go to notes when given.
std::vector<std::string> output_texts(std::span<const output_format* const> wanted,
                                      const rigcal::calibration& fit,
                                      const std::vector<rigcal::point>& points,
                                      const std::string& data_name,
                                      const output_settings& settings = {},
                                      std::vector<std::string>* notes = nullptr);

}  // namespace rigcal::cli
