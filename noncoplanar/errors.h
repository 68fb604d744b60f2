// SPDX-License-Identifier: MIT
// The errors of the stages that a caller may want to tell apart from the rest: storage that
// could not be had (rigcal::out_of_memory, no rigcal::error), a failed solve, and a Ty that the
// data do not determine, with the stage's message.
#pragma once

#include <string>

#include "rigcal/types.h"

namespace rigcal::detail {

// Storage that could not be had: a run cannot go on without it, whatever else it might try.
using allocation_error = out_of_memory;

// A least-squares solve of a stage that failed: what() is the lines that the matrix toolkit
// wrote about the failure, then the stage's own message.
class solve_error : public error {
  public:
    solve_error(error_code code, const std::string& toolkit_lines, const std::string& message)
        : error(code, toolkit_lines + message), toolkit_lines_(toolkit_lines) {}

    // The part of what() that the matrix toolkit wrote.
    const std::string& toolkit_lines() const { return toolkit_lines_; }

  private:
    std::string toolkit_lines_;
};

// ncc_compute_U found that the data do not determine Ty. The closed form divides by Ty, so a
// world origin seen near the image row through Cy (Ty near 0) amplifies pixel noise without
// bound; a calibration that starts from another origin can still succeed (see refine/).
class ty_undetermined_error : public error {
  public:
    explicit ty_undetermined_error(const std::string& message)
        : error(error_code::undetermined, message) {}
};

}  // namespace rigcal::detail
