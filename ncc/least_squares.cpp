#include "ncc/least_squares.h"

#include <cstdio>
#include <new>

void stage_system::solve(const char* failure_message) const {
    // The toolkit writes at most a few short lines about one failed solve.
    char lines[1024] = {};
    std::FILE* log = fmemopen(lines, sizeof lines, "w");
    if (log == nullptr) throw std::bad_alloc();
    const int status = solve_system(M.get(), a.get(), b.get(), log);
    std::fclose(log);
    if (status != 0) throw calib_error(lines, failure_message);
}
