// SPDX-License-Identifier: MIT
#include "support/view_files.h"

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "formats/residuals.h"
#include "support/process.h"

using namespace rigcal;
using namespace rigcal::detail;

// Reads the text line by line and keeps the rows in file order. The header is checked first and
// each row must match completely, so a row is never returned half filled: the first line that does
// not fit ends the parse with an exception that quotes it.
std::vector<residual_row> parse_residuals(const std::string& csv) {
    std::istringstream lines(csv);
    std::string line;
    // getline drops the line break, so it is put back before the comparison with RESIDUALS_HEADER.
    // Empty text fails the getline and throws too, while a header alone gives an empty vector.
    if (!std::getline(lines, line) || line + "\n" != RESIDUALS_HEADER)
        throw std::runtime_error("not the residuals header: " + line);
    std::vector<residual_row> rows;
    while (std::getline(lines, line)) {
        residual_row r;
        // %n stores how many characters were read and does not count among the 13 conversions.
        // Comparing it with the line's length refuses a row with anything after its last number,
        // such as a fourteenth column, which the count of 13 alone would let through.
        int used = 0;
        if (std::sscanf(line.c_str(), "%d,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf%n",
                        &r.point, &r.x, &r.y, &r.z, &r.column, &r.row, &r.projected_column,
                        &r.projected_row, &r.error_column, &r.error_row, &r.error, &r.radial,
                        &r.tangential, &used) != 13 ||
            used != static_cast<int>(line.size()))
            throw std::runtime_error("not a residuals row: " + line);
        rows.push_back(r);
    }
    return rows;
}

namespace {
std::string printed(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6lf", v);
    return text;
}
}  // namespace

std::string printed_mean_error(const std::vector<residual_row>& rows) {
    double sum = 0;
    for (const residual_row& r : rows)
        sum += r.error;
    // Without rows the mean prints as "0.000000"; the division would be 0 / 0 and print a NaN.
    return printed(rows.empty() ? 0 : sum / static_cast<double>(rows.size()));
}

std::string printed_max_error(const std::vector<residual_row>& rows) {
    // Starting from 0 makes an empty list print "0.000000". fmax returns its other argument when
    // one is NaN, so a NaN error leaves the maximum as it was.
    double max = 0;
    for (const residual_row& r : rows)
        max = std::fmax(max, r.error);
    return printed(max);
}

std::string distorted_plane_line(const std::string& report) {
    const std::string heading = "distorted image plane error:\n";
    // A match counts only at the very start of the report or after a space. In "undistorted" the
    // character before the match is 'n', so the search goes on from the next position.
    std::size_t at = report.find(heading);
    // "undistorted image plane error:" ends in the same words.
    while (at != std::string::npos && at > 0 && report[at - 1] != ' ')
        at = report.find(heading, at + 1);
    if (at == std::string::npos) return "";
    at += heading.size();
    // When no line break follows, find returns npos and the count becomes huge; substr then stops
    // at the end of the report.
    return report.substr(at, report.find('\n', at) - at);
}

// An attribute that is missing and one with an empty value both give an empty string; look in
// attributes to tell them apart.
std::string svg_element::text(const std::string& attribute) const {
    const auto found = attributes.find(attribute);
    return found == attributes.end() ? "" : found->second;
}

// NaN equals nothing, not even itself, so a comparison with a missing attribute fails instead of
// passing by chance. stod reads the leading number and ignores what follows it, and throws when
// the value does not start with one.
double svg_element::number(const std::string& attribute) const {
    const auto found = attributes.find(attribute);
    return found == attributes.end() ? std::nan("") : std::stod(found->second);
}

std::vector<svg_element> svg_elements(const std::string& svg, const std::string& name) {
    std::vector<svg_element> elements;
    for (std::size_t at = svg.find('<'); at != std::string::npos; at = svg.find('<', at + 1)) {
        std::size_t i = at + 1;
        // Only a letter after '<' starts an element, which passes over closing tags, comments and
        // the XML declaration.
        if (i >= svg.size() || !std::isalpha(static_cast<unsigned char>(svg[i]))) continue;
        svg_element e;
        while (i < svg.size() &&
               (std::isalnum(static_cast<unsigned char>(svg[i])) || svg[i] == '-'))
            e.name += svg[i++];
        // Attributes: name="value" up to the end of the tag.
        while (i < svg.size() && svg[i] != '>') {
            const std::size_t equals = svg.find("=\"", i);
            const std::size_t end = svg.find('>', i);
            // The next =" may belong to a later tag. When it lies beyond this tag's '>', no
            // attributes are left here.
            if (equals == std::string::npos || equals > end) break;
            // The name runs from the last space before the equals sign, so attributes must be
            // separated by spaces. In ' width="640"' this gives the name width and the value 640.
            std::size_t start = svg.rfind(' ', equals) + 1;
            const std::size_t close = svg.find('"', equals + 2);
            e.attributes[svg.substr(start, equals - start)] =
                svg.substr(equals + 2, close - equals - 2);
            // Going on behind the closing quote keeps a '>' inside a value from ending the tag.
            i = close + 1;
        }
        if (name.empty() || e.name == name) elements.push_back(e);
    }
    return elements;
}

svg_element svg_element_by_id(const std::string& svg, const std::string& id) {
    for (const svg_element& e : svg_elements(svg))
        if (e.text("id") == id) return e;
    return {};
}

std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    // Folders are tried in the order of PATH and the first hit wins. An empty entry stands for the
    // current folder, as in a shell.
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

std::string xml_problems(const std::string& path) {
    const std::string xmllint = find_program("xmllint");
    if (xmllint.empty()) return "xmllint is not on PATH (Debian's libxml2-utils)";
    const process_result r = run_process(xmllint, "xmllint", {"--noout", path});
    // Any output on standard error counts as a problem even when the status is 0. A failure
    // without output still returns the prefix "xmllint: ", so the result is empty only on success.
    return r.status == 0 && r.err.empty() ? "" : "xmllint: " + r.err;
}

std::string xpath_value(const std::string& path, const std::string& expression) {
    const std::string xmllint = find_program("xmllint");
    if (xmllint.empty()) return "xmllint is not on PATH (Debian's libxml2-utils)";
    // Only standard output is looked at: a failed evaluation does not show as an error here, but
    // as whatever text xmllint left there.
    std::string value = run_process(xmllint, "xmllint", {"--xpath", expression, path}).out;
    // xmllint ends what it prints with a line break.
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}
