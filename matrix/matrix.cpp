// SPDX-License-Identifier: MIT
#include "matrix/matrix.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "matrix/zalloc.h"

namespace rigcal::detail {

namespace {

// Allocates dense matrices of doubles with inclusive index bounds of the caller's choice, and
// copies, transposes, multiplies and inverts them. The elements lie row by row in one block,
// reached through a table of row pointers shifted so that rows[i][j] takes the matrix's own
// indices. Operands are matched by extent, the upper bound minus the lower, which is one less than
// the count, so loops over it include their end. solve_system chains the operations into a
// least-squares solution by the normal equations, and judges most steps by errno, which each
// allocation must clear first.
int row_extent(const matrix& m) {
    return m.row_hi - m.row_lo;
}
int col_extent(const matrix& m) {
    return m.col_hi - m.col_lo;
}

// Elements j .. j + W - 1 of row i of A x B: each the sum over k of A[i][k] B[k][j], started at
// 0.0 and formed in ascending k, stored once. The W sums advance together so that their chains
// of additions overlap; each still sees exactly the additions of a sum formed alone.
template <int W>
void product_sums(const matrix& A, const matrix& B, int b_row_shift, const double* a_row, int j,
                  double* out) {
    double sum[W] = {};
    for (int k = A.col_lo; k <= A.col_hi; ++k) {
        const double a = a_row[k];
        const double* b = B.rows[k + b_row_shift] + j;
        for (int t = 0; t < W; ++t)
            sum[t] += a * b[t];
    }
    for (int t = 0; t < W; ++t)
        out[j + t] = sum[t];
}

}  // namespace

// On failure both pointers in the result are null and nothing stays allocated. When status points
// to errno itself, as in solve_system, the -1 stored last replaces the EDOM or ENOMEM, so such a
// caller can test only for nonzero.
matrix mat_alloc(int row_lo, int row_hi, int col_lo, int col_hi, int* status) {
    matrix m{row_lo, row_hi, col_lo, col_hi, nullptr, nullptr};
    // The counts are taken in 64 bits so that extreme bounds cannot overflow.
    const std::int64_t nrows = std::int64_t{row_hi} - row_lo + 1;
    const std::int64_t ncols = std::int64_t{col_hi} - col_lo + 1;
    if (nrows <= 0 || ncols <= 0 || nrows * ncols > INT_MAX) {
        errno = EDOM;
        *status = -1;
        return m;
    }
    auto** table = static_cast<double**>(zalloc(static_cast<std::size_t>(nrows), sizeof(double*)));
    if (table == nullptr) {
        errno = ENOMEM;
        *status = -1;
        return m;
    }
    auto* block =
        static_cast<double*>(zalloc(static_cast<std::size_t>(nrows * ncols), sizeof(double)));
    if (block == nullptr) {
        std::free(table);
        errno = ENOMEM;
        *status = -1;
        return m;
    }
    m.data = block;
    // Both levels are shifted by their lower bounds. With rows 1..2 and columns 1..3, table[1] is
    // block + 3 - 1, so rows[2][1] is block[3], the first element of the second row.
    m.rows = table - row_lo;
    for (std::int64_t r = 0; r < nrows; ++r)
        table[r] = block + r * ncols - col_lo;
    *status = 0;
    return m;
}

// Adding row_lo undoes the shift made by mat_alloc, since free needs the address that was
// allocated. The matrix is passed by value, so the caller's copy keeps its old pointers and must
// not be used again.
void mat_free(matrix m) {
    std::free(m.data);
    std::free(m.rows + m.row_lo);
}

// Only the extents must agree: elements correspond by their distance from the lower bounds, so a
// matrix indexed from 1 can be copied into one indexed from 0.
int mat_copy(matrix source, matrix destination) {
    if (row_extent(source) != row_extent(destination) ||
        col_extent(source) != col_extent(destination)) {
        errno = EDOM;
        return -1;
    }
    for (int r = 0; r <= row_extent(source); ++r) {
        const double* from = source.rows[source.row_lo + r] + source.col_lo;
        double* to = destination.rows[destination.row_lo + r] + destination.col_lo;
        for (int c = 0; c <= col_extent(source); ++c)
            to[c] = from[c];
    }
    return 0;
}

// Returns 0, -1 with EDOM for shapes that do not fit, or -2 when the work matrix cannot be
// allocated. The destination may use the source's storage; equal data pointers reveal this and
// choose between an exchange in place and a detour through a work matrix.
int mat_transpose(matrix source, matrix destination) {
    const int rows = row_extent(source);
    const int cols = col_extent(source);
    if (rows < 0 || rows != col_extent(destination) || cols < 0 ||
        cols != row_extent(destination)) {
        errno = EDOM;
        return -1;
    }
    auto transpose_into = [&](const matrix& to) {
        for (int r = 0; r <= rows; ++r)
            for (int c = 0; c <= cols; ++c)
                to.rows[to.row_lo + c][to.col_lo + r] =
                    source.rows[source.row_lo + r][source.col_lo + c];
    };
    if (source.data != destination.data) {
        transpose_into(destination);
        return 0;
    }
    if (source.row_lo == destination.row_lo && source.col_lo == destination.col_lo) {
        // Same storage and bounds: the shape checks have made it square.
        for (int r = 0; r <= rows; ++r) {
            // Starting right of the diagonal visits each pair once; a loop over the whole row
            // would exchange every pair twice and restore the source.
            for (int c = r + 1; c <= cols; ++c) {
                const double t = source.rows[source.row_lo + r][source.col_lo + c];
                destination.rows[destination.row_lo + r][destination.col_lo + c] =
                    source.rows[source.row_lo + c][source.col_lo + r];
                destination.rows[destination.row_lo + c][destination.col_lo + r] = t;
            }
        }
        return 0;
    }
    // The same storage is seen through different bounds, so direct writes could destroy elements
    // not yet read. For a 2 x 3 source a b c d e f, the 3 x 2 result would put b into the place of
    // c before c is read.
    int status = 0;
    const matrix W = mat_alloc(destination.row_lo, destination.row_hi, destination.col_lo,
                               destination.col_hi, &status);
    if (status != 0) return -2;
    transpose_into(W);
    mat_copy(W, destination);
    mat_free(W);
    return 0;
}

// C = A B, where C may share storage with A or B. Returns -1 with errno set to EDOM or ENOMEM,
// leaving C untouched; success does not clear errno, so a caller who tests it must start from 0.
int Matmul(matrix A, matrix B, matrix C, std::FILE* log) {
    if (col_extent(A) != row_extent(B) || row_extent(C) != row_extent(A) ||
        col_extent(C) != col_extent(B)) {
        errno = EDOM;
        return -1;
    }
    // Every row of B is read for each row of the result, and a row of A for each group of columns,
    // so a shared C is formed apart and copied back at the end.
    const bool shared = C.data == A.data || C.data == B.data;
    matrix target = C;
    if (shared) {
        int status = 0;
        target = mat_alloc(C.row_lo, C.row_hi, C.col_lo, C.col_hi, &status);
        if (status != 0) {
            std::fputs("Matmul: out of storage.\n", log);
            errno = ENOMEM;
            return -1;
        }
    }
    // The shifts translate between the operands' index ranges. If A's columns run 1..3 and B's
    // rows 0..2, b_row_shift is -1 and column k of A meets row k - 1 of B.
    const int b_row_shift = B.row_lo - A.col_lo;
    const int row_shift = target.row_lo - A.row_lo;
    const int col_shift = target.col_lo - B.col_lo;
    for (int i = A.row_lo; i <= A.row_hi; ++i) {
        const double* a_row = A.rows[i];
        double* out = target.rows[i + row_shift] + col_shift;
        int j = B.col_lo;
        // Seven columns 1..7 give one group of four at j = 1, then j = 5 leaves three for the
        // switch.
        for (; j + 3 <= B.col_hi; j += 4)
            product_sums<4>(A, B, b_row_shift, a_row, j, out);
        switch (B.col_hi - j + 1) {
            case 3:
                product_sums<3>(A, B, b_row_shift, a_row, j, out);
                break;
            case 2:
                product_sums<2>(A, B, b_row_shift, a_row, j, out);
                break;
            case 1:
                product_sums<1>(A, B, b_row_shift, a_row, j, out);
                break;
            default:
                break;
        }
    }
    if (shared) {
        for (int i = C.row_lo; i <= C.row_hi; ++i)
            for (int j = C.col_lo; j <= C.col_hi; ++j)
                C.rows[i][j] = target.rows[i][j];
        mat_free(target);
    }
    return 0;
}

double matinvert(matrix A, std::FILE* log) {
    if (A.row_lo != A.col_lo || A.row_hi != A.col_hi) {
        errno = EDOM;
        return 0.0;
    }
    const int lo = A.row_lo;
    const int hi = A.row_hi;
    const int n = hi - lo + 1;

    // pivot_row[k] and pivot_col[k] record where step k found its pivot. Up to 100 rows they
    // live in a local buffer, beyond that on the heap.
    int local[200];
    int* block = local;
    if (n > 100) {
        block = static_cast<int*>(zalloc(2 * static_cast<std::size_t>(n), sizeof(int)));
        if (block == nullptr) {
            std::fputs("matinvert: can't get working storage.\n", log);
            errno = ENOMEM;
            return 0.0;
        }
    }
    struct release_block {
        int* block;
        int* local;
        ~release_block() {
            if (block != local) std::free(block);
        }
    } release{block, local};
    // The block holds two arrays of n, both indexed from lo: with n = 3 and lo = 1, pivot_row[1]
    // is block[0] and pivot_col[1] is block[3].
    int* const pivot_row = block - lo;
    int* const pivot_col = block + n - lo;
    double** const a = A.rows;

    double det = 1.0;
    for (int k = lo; k <= hi; ++k) {
        pivot_row[k] = k;
        pivot_col[k] = k;
        // The pivot is the entry of largest magnitude in the rows and columns not yet reduced; on
        // a tie the one found first stays.
        double p = a[k][k];
        for (int i = k; i <= hi; ++i) {
            for (int j = k; j <= hi; ++j) {
                if (std::fabs(p) < std::fabs(a[i][j])) {
                    p = a[i][j];
                    pivot_row[k] = i;
                    pivot_col[k] = j;
                }
            }
        }
        // Each interchange negates the line moved away from position k, so the determinant
        // of the working matrix keeps its sign and no separate sign is carried.
        if (const int r = pivot_row[k]; r > k) {
            for (int j = lo; j <= hi; ++j) {
                const double t = a[k][j];
                a[k][j] = a[r][j];
                a[r][j] = -t;
            }
        }
        if (const int q = pivot_col[k]; q > k) {
            for (int i = lo; i <= hi; ++i) {
                const double t = a[i][k];
                a[i][k] = a[i][q];
                a[i][q] = -t;
            }
        }
        // A zero pivot means that the search found nothing larger than zero in the remaining
        // block, so the matrix is singular.
        if (p == 0.0) return 0.0;

        // Column k becomes the multipliers -a[i][k] / p, which are also its entries of the
        // developing inverse. The other rows must be updated before row k is divided by p, or p
        // would be divided out twice. For rows (4, 2) and (2, 3), step one has p = 4, multiplier
        // -0.5 and leaves 3 - 0.5 * 2 = 2 as the next pivot, so det = 8.
        const double scale = -1 / p;
        for (int i = lo; i <= hi; ++i)
            if (i != k) a[i][k] = a[i][k] * scale;
        for (int i = lo; i <= hi; ++i) {
            if (i == k) continue;
            const double f = a[i][k];
            for (int j = lo; j <= hi; ++j)
                if (j != k) a[i][j] = f * a[k][j] + a[i][j];
        }
        for (int j = lo; j <= hi; ++j)
            if (j != k) a[k][j] = a[k][j] / p;
        det = det * p;
        a[k][k] = 1 / p;
    }

    // Undoes the interchanges in reverse order. A row interchange in the matrix is a column
    // interchange in its inverse and the other way round, with the negation on the opposite line.
    // The last step had a single candidate, so the loop starts at hi - 1.
    for (int k = hi - 1; k >= lo; --k) {
        if (const int r = pivot_row[k]; r > k) {
            for (int i = lo; i <= hi; ++i) {
                const double t = a[i][k];
                a[i][k] = -a[i][r];
                a[i][r] = t;
            }
        }
        if (const int q = pivot_col[k]; q > k) {
            for (int j = lo; j <= hi; ++j) {
                const double t = a[k][j];
                a[k][j] = -a[q][j];
                a[q][j] = t;
            }
        }
    }
    return det;
}

// Least-squares solution a = (M^T M)^-1 M^T b. Returns 0, or -1 after writing a message to log; a
// is written only by the final product.
int solve_system(matrix M, matrix a, matrix b, std::FILE* log) {
    auto fail = [log](const char* message) {
        std::fputs(message, log);
        return -1;
    };
    // With more unknowns than equations M^T M would be singular.
    if (col_extent(M) > row_extent(M))
        return fail("solve_system: matrix M has more columns than rows\n");

    // Each allocation takes &errno as its status location and so clears errno on success;
    // every later step is then judged by errno alone. The owners release the work matrices
    // on every path.
    matrix_owner Mt(mat_alloc(M.col_lo, M.col_hi, M.row_lo, M.row_hi, &errno));
    if (errno != 0) return fail("solve_system: unable to allocate matrix M_transpose\n");
    mat_transpose(M, Mt.get());
    if (errno != 0) return fail("solve_system: unable to transpose matrix M\n");

    matrix_owner MtM(mat_alloc(M.col_lo, M.col_hi, M.col_lo, M.col_hi, &errno));
    if (errno != 0) return fail("solve_system: unable to allocate matrix M_transpose_M\n");
    Matmul(Mt.get(), M, MtM.get(), log);
    if (errno != 0)
        return fail("solve_system: unable to compute matrix product of M_transpose and M\n");

    // MtM holds its own inverse from here on. The limit on the determinant is absolute, so it
    // depends on the scale of M: with two columns, dividing M by 10 divides the determinant by
    // 10^4. The 0.0 that matinvert returns on failure is caught by this test, before errno is
    // examined.
    const double det = matinvert(MtM.get(), log);
    // A NaN determinant passes this test: the comparison is false.
    if (std::fabs(det) < 0.001)
        return fail("solve_system: determinant of matrix M_transpose_M is too small\n");
    if (errno != 0) return fail("solve_system: error during matrix inversion\n");

    matrix_owner Mdiag(mat_alloc(M.col_lo, M.col_hi, M.row_lo, M.row_hi, &errno));
    if (errno != 0) return fail("solve_system: unable to allocate matrix M_diag\n");
    Matmul(MtM.get(), Mt.get(), Mdiag.get(), log);
    if (errno != 0)
        return fail(
            "solve_system: unable to compute matrix product of M_transpose_M and M_transpose\n");
    Matmul(Mdiag.get(), b, a, log);
    if (errno != 0) return fail("solve_system: unable to compute matrix product of M_diag and b\n");
    Mt.reset();
    MtM.reset();
    Mdiag.reset();
    return 0;
}

}  // namespace rigcal::detail
