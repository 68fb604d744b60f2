// SPDX-License-Identifier: MIT
#include "matrix/zalloc.h"

#include <cstdlib>

namespace rigcal::detail {

namespace {
zalloc_fail_hook fail_hook = nullptr;
long allocation_count = 0;
}  // namespace

void* zalloc(std::size_t count, std::size_t size) {
    // The count advances only while a hook is installed, because && stops at a null hook;
    // otherwise the request goes straight to calloc.
    if (fail_hook != nullptr && fail_hook(++allocation_count)) return nullptr;
    return std::calloc(count, size);
}

void set_zalloc_fail_hook(zalloc_fail_hook hook) {
    fail_hook = hook;
    allocation_count = 0;
}

}  // namespace rigcal::detail
