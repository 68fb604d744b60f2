// SPDX-License-Identifier: MIT
// The errors of the stages that a caller may want to tell apart from the rest: storage that
// could not be had (rigcal::out_of_memory, no rigcal::error), a failed solve, and a Ty that the
// data do not determine, with the stage's message.
#pragma once

#include <string>

#include "matrix/zalloc.h"
#include "rigcal/types.h"

namespace rigcal::detail {

// Storage that could not be had: a run cannot go on without it, whatever else it might try.
using allocation_error = out_of_memory;

// A minimiser's workspace of count zero-filled doubles; throws allocation_error with the text
// who + name + "\n" ("calloc: Cannot allocate workspace fvec\n") when it cannot be had.
inline double_block allocate_workspace(std::size_t count, const char* who, const char* name) {
    double_block block = zalloc_doubles(count);
    if (!block) throw allocation_error(std::string(who) + name + "\n");
    return block;
}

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
