// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "matrix/cholesky.h"
#include "matrix/matrix.h"
#include "matrix/zalloc.h"
#include "support/calibrate.h"

using namespace rigcal;
using namespace rigcal::detail;

namespace {

// A matrix filled from a list, row after row; released by its owner.
struct test_matrix {
    // The owner holds the storage for as long as the test_matrix lives, so the reference from m()
    // and the pointers in it must not outlive this object.
    matrix_owner owner;
    test_matrix(int row_lo, int row_hi, int col_lo, int col_hi, std::vector<double> values = {})
        : owner(allocate(row_lo, row_hi, col_lo, col_hi)) {
        // Values go in by storage order through data, not through the row table. A shorter list
        // leaves the remaining elements at zero; a longer one would write past the block, so a
        // list must not hold more values than the bounds give elements.
        for (std::size_t k = 0; k < values.size(); ++k)
            owner.get().data[k] = values[k];
    }
    static matrix allocate(int row_lo, int row_hi, int col_lo, int col_hi) {
        // Starting from 1 makes the check for 0 prove that mat_alloc wrote the status itself.
        int status = 1;
        const matrix m = mat_alloc(row_lo, row_hi, col_lo, col_hi, &status);
        EXPECT_EQ(status, 0);
        return m;
    }
    const matrix& m() const { return owner.get(); }
    std::vector<double> values() const {
        const matrix& x = m();
        // Both bounds are inclusive, hence the + 1: rows -2..1 and columns 5..7 give 4 * 3 = 12
        // elements. The result is a copy, so later operations on the matrix do not change it.
        const int count = (x.row_hi - x.row_lo + 1) * (x.col_hi - x.col_lo + 1);
        return std::vector<double>(x.data, x.data + count);
    }
};

TEST(MatAlloc, BiasedRowTableAddressesEveryElementForNegativeBounds) {
    test_matrix t(-2, 1, 5, 7);
    const matrix& m = t.m();
    // rows is indexed by the bounds themselves, so element (r, c) sits at data + (r + 2) * 3 + (c
    // - 5): (-1, 5) is at 3 and (1, 7) at 3 * 3 + 2 = 11.
    EXPECT_EQ(&m.rows[-2][5], m.data);
    EXPECT_EQ(&m.rows[-1][5], m.data + 3);
    EXPECT_EQ(&m.rows[1][7], m.data + 11);
    for (double v : t.values())
        EXPECT_EQ(v, 0.0);
}

TEST(MatAlloc, OneByOneIsZero) {
    test_matrix t(0, 0, 0, 0);
    EXPECT_EQ(t.m().rows[0][0], 0.0);
}

TEST(MatAlloc, EmptyRangesFailWithEdomAndLeaveMinusOneInErrnoAsStatus) {
    // The first set of bounds has no rows, the second has one row but no columns.
    for (const auto& bounds : std::vector<std::vector<int>>{{0, -1, 0, 0}, {3, 3, 2, 1}}) {
        errno = 0;
        int status = 0;
        mat_alloc(bounds[0], bounds[1], bounds[2], bounds[3], &status);
        EXPECT_EQ(status, -1);
        EXPECT_EQ(errno, EDOM);
        // With errno itself as the status, both results go to one object. The -1 that remains
        // shows that the status is stored after EDOM.
        mat_alloc(bounds[0], bounds[1], bounds[2], bounds[3], &errno);
        EXPECT_EQ(errno, -1);
    }
    errno = 0;
    int status = 0;
    // The count is (2^20 + 1) * (2^12 + 1) = 4296019969. Cut to 32 bits it would be 1052673, a
    // plausible positive size, so looking at the sign of a wrapped product would not catch it.
    mat_alloc(0, 1 << 20, 0, 1 << 12, &status);  // more elements than an int counts
    EXPECT_EQ(errno, EDOM);
}

TEST(MatAlloc, SuccessWithErrnoAsStatusClearsIt) {
    errno = ERANGE;
    const matrix m = mat_alloc(0, 2, 0, 2, &errno);
    EXPECT_EQ(errno, 0);
    // This matrix has no test_matrix around it, so it is freed by hand.
    mat_free(m);
}

TEST(MatCopy, PairsElementsByRelativePosition) {
    test_matrix a(1, 2, 0, 1, {1, 2, 3, 4});
    test_matrix b(-5, -4, 10, 11);
    EXPECT_EQ(mat_copy(a.m(), b.m()), 0);
    // Row -4 is the second row of b and column 10 its first, so it receives a(2, 0) = 3.
    EXPECT_EQ(b.m().rows[-4][10], 3.0);
    EXPECT_EQ(b.values(), a.values());
    test_matrix wrong(0, 0, 0, 1, {9, 9});
    errno = 0;
    EXPECT_EQ(mat_copy(a.m(), wrong.m()), -1);
    EXPECT_EQ(errno, EDOM);
    EXPECT_EQ(wrong.values(), (std::vector<double>{9, 9}));
}

TEST(MatTranspose, AllThreeWays) {
    // Separate storage.
    test_matrix a(0, 1, 0, 2, {1, 2, 3, 4, 5, 6});
    test_matrix t(0, 2, 0, 1);
    EXPECT_EQ(mat_transpose(a.m(), t.m()), 0);
    EXPECT_EQ(t.values(), (std::vector<double>{1, 4, 2, 5, 3, 6}));

    // In place: the diagonal stays.
    test_matrix s(1, 3, 1, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(mat_transpose(s.m(), s.m()), 0);
    EXPECT_EQ(s.values(), (std::vector<double>{1, 4, 7, 2, 5, 8, 3, 6, 9}));

    // Same storage under other bounds goes through a temporary.
    matrix shifted = s.m();
    // The second header describes the same nine elements with rows 0..2 instead of 1..3. Since
    // rows is indexed by the bound, its pointer must move on by one so that shifted.rows[0] is
    // s.rows[1]. The test above left s transposed, so this second transposition brings back 1 to
    // 9.
    shifted.row_lo = 0;
    shifted.row_hi = 2;
    shifted.rows = s.m().rows + 1;
    EXPECT_EQ(mat_transpose(s.m(), shifted), 0);
    EXPECT_EQ(s.values(), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(MatTranspose, WrongShapeIsEdomAndWritesNothing) {
    test_matrix a(0, 1, 0, 2, {1, 2, 3, 4, 5, 6});
    // The target has the shape of a, 2 by 3, where the transpose needs 3 by 2. The element counts
    // agree, so a check of the count alone would let it through.
    test_matrix wrong(0, 1, 0, 2, {7, 7, 7, 7, 7, 7});
    errno = 0;
    EXPECT_EQ(mat_transpose(a.m(), wrong.m()), -1);
    EXPECT_EQ(errno, EDOM);
    EXPECT_EQ(wrong.values(), std::vector<double>(6, 7));
}

TEST(Matmul, OnlyExtentsMustAgree) {
    // Columns 0..2 of a pair with rows 5..7 of b by position: 1 * 1 + 2 * 10 + 3 * 100 = 321, and
    // 4 + 50 + 600 = 654.
    test_matrix a(1, 2, 0, 2, {1, 2, 3, 4, 5, 6});
    test_matrix b(5, 7, 0, 0, {1, 10, 100});
    test_matrix c(0, 1, 3, 3);
    EXPECT_EQ(Matmul(a.m(), b.m(), c.m()), 0);
    EXPECT_EQ(c.values(), (std::vector<double>{321, 654}));
}

TEST(Matmul, ProductIntoAnOperandEqualsProductIntoFreshStorage) {
    const std::vector<double> av{1, 2, 3, 4}, bv{5, 6, 7, 8};
    test_matrix a(0, 1, 0, 1, av), b(0, 1, 0, 1, bv), fresh(0, 1, 0, 1);
    Matmul(a.m(), b.m(), fresh.m());
    EXPECT_EQ(fresh.values(), (std::vector<double>{19, 22, 43, 50}));
    EXPECT_EQ(Matmul(a.m(), b.m(), a.m()), 0);
    EXPECT_EQ(a.values(), fresh.values());
    // The product has replaced the contents of a, so the second case needs the first operand
    // afresh.
    test_matrix a2(0, 1, 0, 1, av);
    EXPECT_EQ(Matmul(a2.m(), b.m(), b.m()), 0);
    EXPECT_EQ(b.values(), fresh.values());
}

TEST(Matmul, WrongExtentIsEdomSilentAndLeavesC) {
    const memory_stream log;
    // a times b is 2 by 1, but c has three rows; the operands themselves fit each other.
    test_matrix a(0, 1, 0, 1, {1, 2, 3, 4}), b(0, 1, 0, 0, {1, 1}), c(0, 2, 0, 0, {9, 9, 9});
    errno = 0;
    EXPECT_EQ(Matmul(a.m(), b.m(), c.m(), log.get()), -1);
    EXPECT_EQ(errno, EDOM);
    EXPECT_EQ(c.values(), (std::vector<double>{9, 9, 9}));
    EXPECT_EQ(log.str(), "");
}

TEST(Matmul, SuccessLeavesAStaleErrno) {
    test_matrix a(0, 0, 0, 0, {2}), c(0, 0, 0, 0);
    // Matmul reports success by its return value alone, so a caller that reads errno must clear it
    // beforehand.
    errno = ERANGE;
    EXPECT_EQ(Matmul(a.m(), a.m(), c.m()), 0);
    EXPECT_EQ(errno, ERANGE);
}

TEST(Matinvert, SmallCases) {
    test_matrix four(0, 0, 0, 0, {4});
    EXPECT_EQ(matinvert(four.m()), 4.0);
    EXPECT_EQ(four.values(), (std::vector<double>{0.25}));

    // The negating interchanges carry the sign of the determinant.
    test_matrix swap(0, 1, 0, 1, {0, 1, 1, 0});
    EXPECT_EQ(matinvert(swap.m()), -1.0);
    const std::vector<double> inverse = swap.values();
    const std::vector<double> expected{0, 1, 1, 0};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(inverse[k], expected[k]);  // -0.0 == 0.0

    test_matrix general(1, 3, 1, 3, {2, 1, 0, 1, 3, 1, 0, 1, 4});
    // Expanding along the first row gives 2 * (3 * 4 - 1 * 1) - 1 * (1 * 4 - 1 * 0) = 18.
    EXPECT_NEAR(matinvert(general.m()), 18.0, 1e-12);
    // matinvert writes the inverse over its operand, so the check by multiplication needs a second
    // copy of the input.
    test_matrix original(1, 3, 1, 3, {2, 1, 0, 1, 3, 1, 0, 1, 4});
    test_matrix product(1, 3, 1, 3);
    Matmul(original.m(), general.m(), product.m());
    const std::vector<double> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(product.values()[k], identity[k], 1e-15);
}

TEST(Matinvert, ZeroPivotReturnsZeroWithoutErrno) {
    // The second row is twice the first, so the determinant is 1 * 4 - 2 * 2 = 0. A return of 0.0
    // also stands for an error; errno, cleared before the call, tells them apart: 0 here, EDOM for
    // bad ranges and ENOMEM for missing storage.
    test_matrix singular(0, 1, 0, 1, {1, 2, 2, 4});
    errno = 0;
    EXPECT_EQ(matinvert(singular.m()), 0.0);
    EXPECT_EQ(errno, 0);
}

TEST(Matinvert, MismatchedRangesAreEdomAndUntouched) {
    // Three rows and three columns are not enough: the row range 1..3 and the column range 0..2
    // must be the same, a stricter rule than the matching extents of Matmul.
    test_matrix a(1, 3, 0, 2, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    errno = 0;
    EXPECT_EQ(matinvert(a.m()), 0.0);
    EXPECT_EQ(errno, EDOM);
    EXPECT_EQ(a.values(), (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

// Counts heap allocations through the toolkit's allocator.
long allocations = 0;
// A hook that returns false lets the allocation go ahead; one that returns true makes it fail.
bool count_allocation(long) {
    ++allocations;
    return false;
}
bool fail_every_allocation(long) {
    return true;
}

TEST(Matinvert, IndexStorageComesFromTheHeapOnlyBeyondOneHundredRows) {
    for (const int n : {100, 101}) {
        test_matrix a(0, n - 1, 0, n - 1);
        for (int i = 0; i < n; ++i)
            a.m().rows[i][i] = 2.0;
        // The count restarts for each size and the hook goes in after the matrix exists, so only
        // requests made by matinvert are counted.
        allocations = 0;
        set_zalloc_fail_hook(count_allocation);
        // Powers of two up to 2^101 are exact in a double, so the determinant is compared without
        // a tolerance.
        EXPECT_EQ(matinvert(a.m()), std::pow(2.0, n));
        // The hook stays in force until it is removed, so it is taken out right after the call,
        // before it can reach other allocations or tests.
        set_zalloc_fail_hook(nullptr);
        EXPECT_EQ(allocations, n > 100 ? 1 : 0) << n << " rows";
        EXPECT_EQ(a.m().rows[n - 1][n - 1], 0.5);
    }
}

TEST(Matinvert, MissingWorkingStorageIsReportedAndLeavesTheMatrix) {
    // With 101 rows matinvert needs heap storage. The matrix must be built before the failing hook
    // is set. Its one nonzero element makes it singular, so 0.0 would come back either way; errno
    // and the message are what show the failure, and the untouched 3.0 shows that no elimination
    // took place.
    test_matrix a(0, 100, 0, 100);
    a.m().rows[0][0] = 3.0;
    const memory_stream log;
    set_zalloc_fail_hook(fail_every_allocation);
    errno = 0;
    const double det = matinvert(a.m(), log.get());
    set_zalloc_fail_hook(nullptr);
    EXPECT_EQ(det, 0.0);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(log.str(), "matinvert: can't get working storage.\n");
    EXPECT_EQ(a.m().rows[0][0], 3.0);
}

TEST(SolveSystem, SolvesSquareAndOverdeterminedSystems) {
    // 2x + y = 5, x + 3y = 10: x = 1, y = 3.
    test_matrix M(0, 1, 0, 1, {2, 1, 1, 3}), a(0, 1, 0, 0), b(0, 1, 0, 0, {5, 10});
    // The stale value shows that solve_system, unlike Matmul, clears errno when it succeeds.
    errno = ERANGE;
    EXPECT_EQ(solve_system(M.m(), a.m(), b.m()), 0);
    EXPECT_EQ(errno, 0);
    EXPECT_NEAR(a.values()[0], 1.0, 1e-14);
    EXPECT_NEAR(a.values()[1], 3.0, 1e-14);

    // The least-squares line through (0, 1), (1, 3), (2, 5), (3, 7) under other bounds.
    test_matrix M2(10, 13, -1, 0, {1, 0, 1, 1, 1, 2, 1, 3}), a2(3, 4, 2, 2),
        b2(-3, 0, 0, 0, {1, 3, 5, 7});
    EXPECT_EQ(solve_system(M2.m(), a2.m(), b2.m()), 0);
    // Each row of M2 is (1, x), so the first unknown is the intercept and the second the slope.
    // The four points lie exactly on y = 1 + 2x.
    EXPECT_NEAR(a2.values()[0], 1.0, 1e-13);
    EXPECT_NEAR(a2.values()[1], 2.0, 1e-13);
}

TEST(SolveSystem, SharedStorageOfAAndBStillGivesTheSolution) {
    // The right-hand side must be used up before the solution is written over it.
    test_matrix M(0, 1, 0, 1, {2, 1, 1, 3}), ab(0, 1, 0, 0, {5, 10});
    EXPECT_EQ(solve_system(M.m(), ab.m(), ab.m()), 0);
    EXPECT_NEAR(ab.values()[0], 1.0, 1e-14);
    EXPECT_NEAR(ab.values()[1], 3.0, 1e-14);
}

TEST(SolveSystem, FailuresPrintTheirMessageAndLeaveTheOperands) {
    struct failure {
        std::vector<int> M_bounds;
        std::vector<double> M_values;
        int a_rows;
        int b_rows;
        const char* message;
        bool leaves_errno = false;  // the shape test runs before anything touches errno
    };
    // The cases fail at successively later steps. The last has det(M^T M) = 5^2 = 25 and passes
    // the threshold, then fails because a has three rows for two unknowns.
    const std::vector<failure> failures{
        {{0, 0, 0, 1}, {1, 2}, 2, 1, "solve_system: matrix M has more columns than rows\n", true},
        {{0, 1, 0, 1},
         {1, 2, 2, 4},
         2,
         2,
         "solve_system: determinant of matrix M_transpose_M is too small\n"},
        // det(M^T M) = 0.0004^2 is below the absolute threshold although M is regular.
        {{0, 1, 0, 1},
         {0.02, 0, 0, 0.02},
         2,
         2,
         "solve_system: determinant of matrix M_transpose_M is too small\n"},
        {{0, 1, 0, 1},
         {2, 1, 1, 3},
         3,
         2,
         "solve_system: unable to compute matrix product of M_diag and b\n"},
    };
    for (const failure& f : failures) {
        test_matrix M(f.M_bounds[0], f.M_bounds[1], f.M_bounds[2], f.M_bounds[3], f.M_values);
        // The fills of 7 and 8 make any write to a or b visible after the failure.
        test_matrix a(0, f.a_rows - 1, 0, 0, std::vector<double>(f.a_rows, 7));
        test_matrix b(0, f.b_rows - 1, 0, 0, std::vector<double>(f.b_rows, 8));
        const memory_stream log;
        errno = ERANGE;
        EXPECT_EQ(solve_system(M.m(), a.m(), b.m(), log.get()), -1);
        EXPECT_EQ(log.str(), f.message);
        EXPECT_EQ(M.values(), f.M_values);
        EXPECT_EQ(a.values(), std::vector<double>(f.a_rows, 7));
        EXPECT_EQ(b.values(), std::vector<double>(f.b_rows, 8));
        if (f.leaves_errno) {
            EXPECT_EQ(errno, ERANGE);
        }
    }
}

TEST(SolveSystem, ThresholdIsAbsoluteAndInclusive) {
    // det(M^T M) = m * m lands one ulp either side of 0.001.
    const struct {
        double m;
        int result;
    } cases[] = {{0.03162277660168379, -1}, {0.0316227766016838, 0}};
    for (const auto& c : cases) {
        // With one unknown M^T M is the single number m * m, so two neighbouring values of m are
        // enough to get a refusal and a solution.
        test_matrix M(0, 0, 0, 0, {c.m}), a(0, 0, 0, 0), b(0, 0, 0, 0, {c.m});
        const memory_stream log;
        EXPECT_EQ(solve_system(M.m(), a.m(), b.m(), log.get()), c.result) << c.m;
    }
}

}  // namespace

// The factor of a matrix built from a known L is that L, in place in a wider row stride; a
// matrix that is not positive definite, or whose pivot falls to the caller's floor, is refused;
// the equilibrated form w^T A^-1 w does not depend on the columns' units.
TEST(Cholesky, FactorsInPlaceAndRefusesWhatIsNotPositiveDefinite) {
    const double L[3][3] = {{2, 0, 0}, {-1, 3, 0}, {0.5, 1, 1.5}};
    // Rows are four apart but only three columns are used, so a routine that took the size for the
    // stride would read the wrong elements.
    double A[3][4] = {};
    // Only the lower triangle of L L^T is filled, for example A[2][1] = 0.5 * -1 + 1 * 3 = 2.5.
    // The upper one stays zero, so the factor comes out right only if it is not read as part of
    // the matrix.
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k <= j; ++k)
            for (int l = 0; l <= k; ++l)
                A[j][k] += L[j][l] * L[k][l];
    ASSERT_TRUE(rigcal::detail::cholesky_factor(&A[0][0], 4, 3, 0));
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k <= j; ++k)
            EXPECT_NEAR(A[j][k], L[j][k], 1e-15) << j << ", " << k;
    double indefinite[2][2] = {{1, 0}, {2, 1}};  // the lower triangle of [[1, 2], [2, 1]]
    // The second pivot is 1 - 2 * 2 = -3.
    EXPECT_FALSE(rigcal::detail::cholesky_factor(&indefinite[0][0], 2, 2, 0));
    // The second pivot is about 1e-15: positive, so a floor of 0 accepts it, while the floor of
    // 1e-14 below refuses the same matrix.
    double near[2][2] = {{1, 0}, {1, 1 + 1e-15}};
    EXPECT_TRUE(rigcal::detail::cholesky_factor(&near[0][0], 2, 2, 0));
    // The first call factors near in place, so the second needs its own array.
    double floored[2][2] = {{1, 0}, {1, 1 + 1e-15}};
    EXPECT_FALSE(rigcal::detail::cholesky_factor(&floored[0][0], 2, 2, 1e-14));

    // A = diag(s) B diag(s) with B = [[2, 1], [1, 2]]: w^T A^-1 w for w = diag(s) v is
    // v^T B^-1 v = 2/3 for v = (1, 0) whatever the scales.
    for (const double scale : {1e-6, 1.0, 1e6}) {
        // Here s = (scale, 1), which gives 2 * scale^2, scale and 2 in the lower triangle. At 1e-6
        // the first diagonal element is 2e-12 beside a 2, so a pivot test that ignored the units
        // would judge the two columns very differently.
        double S[2][2] = {{2 * scale * scale, 0}, {scale, 2}};
        const double w[2] = {scale, 0};
        double form = 0;
        ASSERT_TRUE(rigcal::detail::equilibrated_inverse_form(&S[0][0], 2, 2, w, 0, &form));
        EXPECT_NEAR(form, 2.0 / 3, 1e-14) << scale;
    }
}
