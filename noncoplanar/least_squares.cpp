// SPDX-License-Identifier: MIT
#include "noncoplanar/least_squares.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

namespace rigcal::detail {

void stage_system::solve(error_code code, const char* failure_message) const {
    // The toolkit writes at most a few short lines about one failed solve.
    char lines[1024] = {};
    std::FILE* log = fmemopen(lines, sizeof lines, "w");
    if (log == nullptr) throw std::bad_alloc();
    const int status = solve_system(M.get(), a.get(), b.get(), log);
    // A work matrix that could not be had leaves -1 in errno, its status location; a
    // temporary of the product or the inversion that could not be had leaves ENOMEM.
    const bool out_of_storage = status != 0 && (errno == -1 || errno == ENOMEM);
    std::fclose(log);
    if (out_of_storage) throw allocation_error(std::string(lines) + failure_message);
    if (status != 0)
        throw solve_error(underdetermined_ ? error_code::too_few_points : code, lines,
                          failure_message);
}

}  // namespace rigcal::detail
