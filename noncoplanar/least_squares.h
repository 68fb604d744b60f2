// SPDX-License-Identifier: MIT
// The least-squares system M a = b of a linear stage, one row per calibration point, with
// the stage's messages for storage that cannot be had and for a solve that fails.
#pragma once

#include <cerrno>
#include <string>

#include "matrix/matrix.h"
#include "noncoplanar/errors.h"

namespace rigcal::detail {

class stage_system {
  public:
    // Allocates M (rows 0..points-1, columns 0..unknowns-1), then a, then b, each with errno as
    // its status location; throws error with "STAGE: unable to allocate matrix M" (or
    // vector a, vector b), an allocation_error, when one cannot be had. No points at all is
    // such a case.
    stage_system(int points, int unknowns, const char* stage)
        : M(allocate(0, points - 1, 0, unknowns - 1, stage, "matrix M")),
          a(allocate(0, unknowns - 1, 0, 0, stage, "vector a")),
          b(allocate(0, points - 1, 0, 0, stage, "vector b")) {}

    // Solves M a = b with solve_system. When it fails, throws error with what the
    // toolkit wrote about the failure, followed by the stage's own failure message; an
    // allocation_error when it failed for want of storage.
    void solve(const char* failure_message) const;

    matrix_owner M, a, b;

  private:
    static matrix allocate(int row_lo, int row_hi, int col_lo, int col_hi, const char* stage,
                           const char* what) {
        const matrix m = mat_alloc(row_lo, row_hi, col_lo, col_hi, &errno);
        if (errno != 0)
            throw allocation_error(std::string(stage) + ": unable to allocate " + what + "\n");
        return m;
    }
};

}  // namespace rigcal::detail
