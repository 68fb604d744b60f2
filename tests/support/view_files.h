// SPDX-License-Identifier: MIT
// Reading what rigcal's --residuals and --plot write, for the tests.
#pragma once

#include <map>
#include <string>
#include <vector>

struct residual_row {
    int point;
    double x, y, z, column, row, projected_column, projected_row, error_column, error_row, error;
    double radial, tangential;
};

// The rows of a residuals CSV. Throws std::runtime_error when the header is not the one
// rigcal writes or a row does not hold its 13 numbers.
std::vector<residual_row> parse_residuals(const std::string& csv);

// The mean and the largest of the rows' errors, printed as the report prints them ("%.6lf").
std::string printed_mean_error(const std::vector<residual_row>& rows);
std::string printed_max_error(const std::vector<residual_row>& rows);

// The line of a report after its "distorted image plane error:" heading; empty without one.
std::string distorted_plane_line(const std::string& report);

// An element of an SVG file as rigcal writes it, with its attributes.
struct svg_element {
    std::string name;
    std::map<std::string, std::string> attributes;

    std::string text(const std::string& attribute) const;
    double number(const std::string& attribute) const;  // NaN when missing
};

// Every element of the given name (all elements when name is empty), in file order.
std::vector<svg_element> svg_elements(const std::string& svg, const std::string& name = "");

// The first element with the id; one with an empty name when there is none.
svg_element svg_element_by_id(const std::string& svg, const std::string& id);

// The path of a program found on PATH; empty when it is not there.
std::string find_program(const std::string& name);

// What xmllint says about the file: empty when it is well-formed XML. A missing xmllint is
// reported as such.
std::string xml_problems(const std::string& path);

// The value of an XPath expression on the file, as xmllint --xpath prints it without the
// line break at its end.
std::string xpath_value(const std::string& path, const std::string& expression);
