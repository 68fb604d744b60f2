// SPDX-License-Identifier: MIT
// The calibration data file, read and written.
//
// The file is plain text: for each point five numbers, world x, y, z [mm] and the frame-buffer
// column and row [pixels] at which the camera saw it, read as by the scanf format
// "%lf %lf %lf %lf %lf" in the C locale. Numbers are separated by any white space; line breaks
// carry no meaning.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rigcal/types.h"

namespace rigcal::detail {

// Reads every point of an open file, in file order, and leaves the stream at its end. Throws
// rigcal::error, with a message that begins "load_cd_data: ", for more than limit points (a
// negative limit takes any number), for text that is not a number, for a last point cut short
// by the end of the file and for a value that is not finite. A read error ends the reading
// like the end of the file.
std::vector<point> load_cd_data(std::FILE* file, int limit);

// Every point of the data file at path (rigcal::error cannot_open "unable to open file
// \"PATH\"\n" when it cannot be opened), or of a data file's text, as load_cd_data reads them.
std::vector<point> read_data_file(const std::string& path);
std::vector<point> parse_data_text(std::string_view text);

// The checks of load_cd_data on points that come from elsewhere: at most limit of them (any
// number when it is negative), every value finite.
void check_points(std::span<const point> points, int limit);

// The checks of a calibration's points before it is fitted: those of check_points, with at most
// max points in the plain mode (any number in the full modes), and at least fewest in a full
// mode (rigcal::error too_few_points, too_few_points_text of formats/report.h): the plain mode's
// stages find too few points themselves, with their own texts.
void check_calibration_points(std::span<const point> points, mode how, bool robust, int max,
                              int fewest);

// The names of count views: names[v] where it is given and not empty, else "view N" (N from 1).
std::vector<std::string> view_labels(const std::vector<std::string>& names, std::size_t count);

// The checks of check_points on each view's points (any number of them), and a full
// calibration's fewest points in each (rigcal::error too_few_points with the text of
// too_few_points_text, formats/report.h); each refusal prefixed with "LABEL: ".
void check_views(std::span<const std::vector<point>> views, std::span<const std::string> labels,
                 mode how, bool robust, int fewest);

// The points as a data file, with the given number of decimals (17 significant digits when
// decimals is negative, which reads back bit for bit). Lines of any length are fine.
std::string format_data_file(std::span<const point> points, int decimals);

}  // namespace rigcal::detail
