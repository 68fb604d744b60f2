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
    // its status location; throws an allocation_error with "STAGE: unable to allocate matrix
    // M" (or vector a, vector b) when one cannot be had. No points at all gives the same
    // message as an error of too_few_points.
    stage_system(int points, int unknowns, const char* stage)
        : M(allocate(0, points - 1, 0, unknowns - 1, stage, "matrix M")),
          a(allocate(0, unknowns - 1, 0, 0, stage, "vector a")),
          b(allocate(0, points - 1, 0, 0, stage, "vector b")),
          underdetermined_(points < unknowns) {}

    // Solves M a = b with solve_system. When it fails, throws solve_error with what the
    // toolkit wrote about the failure, followed by the stage's own failure message, and the
    // code: too_few_points when M has fewer rows than columns, code otherwise; an
    // allocation_error when it failed for want of storage.
    void solve(error_code code, const char* failure_message) const;

    matrix_owner M, a, b;

  private:
    bool underdetermined_;

    static matrix allocate(int row_lo, int row_hi, int col_lo, int col_hi, const char* stage,
                           const char* what) {
        const std::string message = std::string(stage) + ": unable to allocate " + what + "\n";
        if (row_hi < row_lo) throw error(error_code::too_few_points, message);
        const matrix m = mat_alloc(row_lo, row_hi, col_lo, col_hi, &errno);
        if (errno != 0) throw allocation_error(message);
        return m;
    }
};

}  // namespace rigcal::detail
