// SPDX-License-Identifier: MIT
// The zero-filling allocator behind every heap block of the project: matrices, the index
// storage of large inversions and the minimiser's workspaces. It is calloc, with a seam
// through which a test can make a chosen allocation fail.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace rigcal::detail {

void* zalloc(std::size_t count, std::size_t size);

// A block of count zero-filled doubles from zalloc, released with free; null when it cannot be
// had.
struct zalloc_deleter {
    void operator()(double* block) const { std::free(block); }
};
using double_block = std::unique_ptr<double[], zalloc_deleter>;
inline double_block zalloc_doubles(std::size_t count) {
    return double_block(static_cast<double*>(zalloc(count, sizeof(double))));
}

// Test seam: when set, the hook is asked before each allocation (numbered from 1 since it
// was set) and the allocation fails when it returns true. nullptr removes it.
using zalloc_fail_hook = bool (*)(long allocation_number);
void set_zalloc_fail_hook(zalloc_fail_hook hook);

}  // namespace rigcal::detail
