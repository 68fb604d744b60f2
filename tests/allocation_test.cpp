// SPDX-License-Identifier: MIT
// Every heap allocation of a run can fail: the k-th zero-filling allocation is made to fail,
// for k = 1, 2, ... until a run completes, and each run must end with the message of that
// allocation, status -1 and nothing on standard output. The sanitizer build adds that nothing
// leaks and nothing touches freed or foreign memory on any of these paths.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/run.h"
#include "formats/data_file.h"
#include "matrix/matrix.h"
#include "matrix/zalloc.h"
#include "support/calibrate.h"
#include "support/process.h"

using namespace rigcal;
using namespace rigcal::detail;
using namespace rigcal::cli;

namespace {

long failing_allocation = 0;
bool fail_chosen_allocation(long number) {
    return number == failing_allocation;
}

struct run_output {
    int status;
    std::string out, err;
};

run_output run_with_failing_allocation(long k, const std::string& data_path,
                                       const char* option = nullptr, const char* type = "2") {
    const memory_stream out, err;
    const char* argv[] = {"rigcal", data_path.c_str(), type, option};
    failing_allocation = k;
    set_zalloc_fail_hook(fail_chosen_allocation);
    const int status = run_rigcal(option ? 4 : 3, argv, nullptr, out.get(), err.get());
    set_zalloc_fail_hook(nullptr);
    return {status, out.str(), err.str()};
}

// Makes the k-th allocation of the run fail, for k = 1, 2, ... until the run completes: each
// run must end with the k-th expected message after the header of the complete run (its first
// header_length characters), status -1 and nothing on standard output.
void expect_each_allocation_to_end_the_run(const std::vector<std::string>& expected,
                                           const run_output& complete, std::size_t header_length,
                                           const std::string& path, const char* option = nullptr,
                                           const char* type = "2") {
    long k = 1;
    for (;; ++k) {
        const run_output r = run_with_failing_allocation(k, path, option, type);
        if (r.status == 0) break;
        ASSERT_LE(k, static_cast<long>(expected.size())) << "more allocations than expected";
        EXPECT_EQ(r.status, -1) << k;
        EXPECT_EQ(r.out, "") << k;
        EXPECT_EQ(r.err.substr(0, header_length), complete.err.substr(0, header_length)) << k;
        EXPECT_EQ(r.err.substr(header_length), expected[k - 1]) << k;
    }
    EXPECT_EQ(k - 1, static_cast<long>(expected.size()));
}

// The messages of one least-squares stage, allocation by allocation: each matrix takes two
// allocations (row table, then elements).
void stage_messages(std::vector<std::string>& expected, const std::string& stage,
                    const std::string& solve_failure) {
    for (const char* what : {"matrix M", "vector a", "vector b"}) {
        expected.push_back(stage + ": unable to allocate " + what + "\n");
        expected.push_back(stage + ": unable to allocate " + what + "\n");
    }
    for (const char* what : {"M_transpose", "M_transpose_M", "M_diag"}) {
        const std::string message =
            std::string("solve_system: unable to allocate matrix ") + what + "\n" + solve_failure;
        expected.push_back(message);
        expected.push_back(message);
    }
}

TEST(AllocationFailure, EveryAllocationOfARunEndsItWithItsMessage) {
    const temp_dir dir;
    scene s;
    s.camera.type = '2';
    const std::string path = dir.write("points.dat", format_data_file(scene_points(s), -1));

    std::vector<std::string> expected;
    stage_messages(expected, "ncc compute U",
                   "ncc compute U: error - non-coplanar calibration tried with data which may "
                   "possibly be coplanar\n\n");
    stage_messages(expected, "ncc compute apx", "ncc compute apx: unable to solve system  Ma=b\n");
    for (const char* workspace : {"fvec", "fjac", "wa4"})
        expected.push_back(std::string("calloc: Cannot allocate workspace ") + workspace + "\n");

    const run_output complete = run_with_failing_allocation(0, path);
    ASSERT_EQ(complete.status, 0);
    const std::string summary = "\ndata file: " + path + "  (90 points)\n\n";
    const std::size_t header_length = complete.err.find(summary) + summary.size();

    expect_each_allocation_to_end_the_run(expected, complete, header_length, path);
}

// A full run: the closed form's stages; the refinement works on its normal equations and
// allocates nothing (it takes a QR factorisation of the Jacobian, in two workspaces, only for
// an ill-conditioned covariance, which these views do not have). When the
// world origin lies on the row through Cy, the U stage has run once before, on the data's own
// origin; when the first fit leaves large residuals (here: an origin on the row that the test
// of Ty lets through), the closed form and the refinement run again from a shifted origin.
TEST(AllocationFailure, EveryAllocationOfAFullRunEndsItWithItsMessage) {
    const temp_dir dir;
    const std::string coplanar =
        "ncc compute U: error - non-coplanar calibration tried with data which may possibly be "
        "coplanar\n\n";
    enum class path { plain, shifted, retried };
    for (const path p : {path::plain, path::shifted, path::retried}) {
        SCOPED_TRACE(static_cast<int>(p));
        scene s;
        s.camera.type = '2';
        s.noise = 0.5;
        if (p == path::shifted) s.camera.Ty = 0;
        if (p == path::retried) {
            s.camera.type = '1';
            s.camera.Ty = 0;
            s.object.shape = target_shape::box;
            s.seed = 57;
        }
        const char type[2] = {s.camera.type, '\0'};
        const std::string path = dir.write("points.dat", format_data_file(scene_points(s), -1));

        std::vector<std::string> expected;
        const auto closed_form_and_refinement = [&] {
            stage_messages(expected, "ncc compute U", coplanar);
            stage_messages(expected, "ncc compute apx",
                           "ncc compute apx: unable to solve system  Ma=b\n");
        };
        if (p == path::shifted) stage_messages(expected, "ncc compute U", coplanar);
        closed_form_and_refinement();
        if (p == path::retried) closed_form_and_refinement();

        const run_output complete = run_with_failing_allocation(0, path, "--full", type);
        ASSERT_EQ(complete.status, 0) << complete.err;
        EXPECT_EQ(complete.err.find("world origin moved") != std::string::npos, p != path::plain);
        const std::string summary =
            "\ndata file: " + path + "  (" + std::to_string(s.object.points) + " points)\n\n";
        const std::size_t header_length = complete.err.find(summary) + summary.size();

        expect_each_allocation_to_end_the_run(expected, complete, header_length, path, "--full",
                                              type);
    }
}

TEST(AllocationFailure, TemporariesOfTheToolkit) {
    int status = 0;
    const matrix A = mat_alloc(0, 1, 0, 1, &status);
    const matrix B = mat_alloc(0, 1, 0, 1, &status);
    const memory_stream log;
    set_zalloc_fail_hook([](long) { return true; });
    errno = 0;
    const int product = Matmul(A, B, A, log.get());  // C shares A's storage
    const int product_errno = errno;
    matrix shifted = A;
    shifted.row_lo = 1;
    shifted.row_hi = 2;
    shifted.rows = A.rows - 1;
    const int transpose = mat_transpose(A, shifted);
    errno = 0;
    mat_alloc(0, 3, 0, 3, &status);
    set_zalloc_fail_hook(nullptr);
    EXPECT_EQ(product, -1);
    EXPECT_EQ(product_errno, ENOMEM);
    EXPECT_EQ(log.str(), "Matmul: out of storage.\n");
    EXPECT_EQ(transpose, -2);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(errno, ENOMEM);
    mat_free(A);
    mat_free(B);

    // The element block failing after the row table was had: nothing leaks.
    set_zalloc_fail_hook([](long number) { return number == 2; });
    mat_alloc(0, 3, 0, 3, &status);
    set_zalloc_fail_hook(nullptr);
    EXPECT_EQ(status, -1);
}

}  // namespace
