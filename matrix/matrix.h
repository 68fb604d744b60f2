// SPDX-License-Identifier: MIT
// Dense matrices of doubles over arbitrary index ranges.
//
// A matrix with rows row_lo..row_hi and columns col_lo..col_hi keeps its elements in one
// zero-filled block, row after row, and a row table biased so that rows[i][j] is element
// (i, j) whatever the lower bounds, negative ones included. The record is a plain value:
// copies share the two blocks, and whoever allocated a matrix releases it once with mat_free.
// Operations pair elements by their position relative to the lower bounds, so two matrices
// need equal extents, not equal index ranges, to be combined.
//
// Error convention: a failing operation reports through its result (-1, -2, or a determinant
// of 0.0) and sets errno to EDOM for a shape or size error or to ENOMEM when memory is
// exhausted; a successful operation leaves errno alone. mat_alloc also writes 0 or -1 into a
// status location of the caller's. Callers that pass &errno there get errno cleared by every
// successful allocation, and solve_system relies on that to test errno after each step.
// Nothing here ends the process; only Matmul, matinvert and solve_system print, and they
// print to the log stream they are given.
#pragma once

#include <cstdio>

namespace rigcal::detail {

struct matrix {
    int row_lo;
    int row_hi;
    int col_lo;
    int col_hi;
    double* data;   // nrows * ncols elements, row after row
    double** rows;  // biased row table: rows[i] + j addresses element (i, j)
};

// Allocates a zero-filled matrix: first the row table, then the element block. Extents that
// are not positive, or an element count beyond a 32-bit int, give EDOM; exhausted memory
// gives ENOMEM. On failure *status is -1 and the record is not to be used or released.
matrix mat_alloc(int row_lo, int row_hi, int col_lo, int col_hi, int* status);

// Releases the element block, then the row table, of a successfully allocated matrix.
void mat_free(matrix m);

// Copies every element of source into destination (equal extents): 0, or -1 with EDOM.
int mat_copy(matrix source, matrix destination);

// Writes the transpose of source into destination, which may be source itself: 0; -1 with
// EDOM for a wrong shape; -2 when a temporary is needed (destination shares storage with
// source under other bounds) and cannot be had.
int mat_transpose(matrix source, matrix destination);

// C <- A x B. C may share storage with A or B; the product is then formed in a temporary.
// 0; -1 with EDOM for a wrong shape, or with ENOMEM (and a message on log) when the
// temporary cannot be had.
int Matmul(matrix A, matrix B, matrix C, std::FILE* log = stderr);

// Replaces the square matrix A (row_lo = col_lo, row_hi = col_hi) by its inverse, by
// Gauss-Jordan elimination with full pivoting, and returns the determinant of A as it was.
// Returns 0.0 on failure: EDOM for a non-square A (untouched), ENOMEM for missing working
// storage (A untouched, message on log), and a zero pivot (A partly transformed, errno
// unchanged).
double matinvert(matrix A, std::FILE* log = stderr);

// Solves M a = b in the least-squares sense through the normal equations,
// a = (M^T M)^-1 M^T b, refusing the system when |det(M^T M)| < 0.001 (an absolute threshold).
// M has at least as many rows as columns. Returns 0 (errno then 0) or -1 after one message of
// its own on log; M, a and b are unchanged on failure.
int solve_system(matrix M, matrix a, matrix b, std::FILE* log = stderr);

// Owns the storage of one matrix and releases it on leaving scope, or earlier with reset().
// A record from a failed mat_alloc holds no storage (data is null), and its owner owns none.
class matrix_owner {
  public:
    explicit matrix_owner(matrix m) : m_(m), owned_(m.data != nullptr) {}
    matrix_owner(const matrix_owner&) = delete;
    matrix_owner& operator=(const matrix_owner&) = delete;
    ~matrix_owner() { reset(); }

    void reset() {
        if (owned_) mat_free(m_);
        owned_ = false;
    }
    const matrix& get() const { return m_; }
    double* operator[](int i) const { return m_.rows[i]; }

  private:
    matrix m_;
    bool owned_;
};

}  // namespace rigcal::detail
