// SPDX-License-Identifier: MIT
// Fuzz target: arbitrary bytes as a target file. A file that is refused must be refused with
// one line naming it; a file that is read must describe boards that the checks promise (sizes
// in range, the marker inside its square, the ids within the dictionary and apart, unit axes at
// right angles), whose corners are then listed. The one error type is the expected way out;
// anything else (a crash, a sanitizer report, a leak, a hang, a broken promise) is a fault.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/target_file.h"

namespace {

void require(bool promise) {
    if (!promise) __builtin_trap();
}

double dot(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    rigcal::charuco_target t;
    try {
        t = rigcal::detail::target_from_json(text, "fuzz");
    } catch (const rigcal::error& e) {
        const std::string message = e.what();
        require(message.rfind("target \"fuzz\"", 0) == 0);
        require(!message.empty() && message.back() == '\n');
        require(message.find('\n') == message.size() - 1);
        return 0;
    }
    const int size_of_dictionary = rigcal::detail::dictionary_size(t.dictionary);
    require(size_of_dictionary > 0 && !t.boards.empty());
    std::size_t corners = 0;
    for (std::size_t k = 0; k < t.boards.size(); ++k) {
        const rigcal::charuco_board& b = t.boards[k];
        require(b.columns >= 2 && b.columns <= 100 && b.rows >= 2 && b.rows <= 100);
        require(b.marker > 0 && b.marker < b.square && std::isfinite(b.square));
        require(b.first_id >= 0 && b.first_id + b.markers() <= size_of_dictionary);
        for (std::size_t j = 0; j < k; ++j)
            require(b.first_id >= t.boards[j].first_id + t.boards[j].markers() ||
                    t.boards[j].first_id >= b.first_id + b.markers());
        require(std::fabs(std::sqrt(dot(b.x_axis, b.x_axis)) - 1) <= 1e-9);
        require(std::fabs(std::sqrt(dot(b.y_axis, b.y_axis)) - 1) <= 1e-9);
        require(std::fabs(dot(b.x_axis, b.y_axis)) <= 1e-9);
        corners += static_cast<std::size_t>(b.corners());
    }
    require(corners > 0);
    return 0;
}
