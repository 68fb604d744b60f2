// SPDX-License-Identifier: MIT
#include "formats/residuals.h"

#include <initializer_list>
#include <string>

#include "formats/number_text.h"

namespace rigcal::detail {

namespace {

// Builds the CSV of a fit's residuals, a line per point, in one string that goes to the stream in
// a single fwrite. Both public overloads end in write_rows; the pointer to the outlier list
// decides whether the extra column appears in the header and in the rows. Rows pair points[i] with
// residuals[i], so residuals must be at least as long as points.
void write_rows(std::FILE* out, std::span<const point> points, std::span<const residual> residuals,
                const std::span<const int>* outliers) {
    std::string text = RESIDUALS_HEADER;
    if (outliers != nullptr) text.insert(text.find(",radial"), ",outlier");
    // Cursor into outliers, moved on when its index comes up, so the list must ascend without
    // repeats: {1, 3} over four points gives 0,1,0,1, while {1, 1, 3} would stick at the second 1.
    std::size_t next = 0;
    char number[kShortestTextSize];
    for (std::size_t i = 0; i < points.size(); ++i) {
        const point& p = points[i];
        const residual& r = residuals[i];
        text += std::to_string(i + 1);
        for (const double value : {p.x, p.y, p.z, p.column, p.row, r.projected_column,
                                   r.projected_row, r.error_column, r.error_row, r.error}) {
            text += ',';
            text.append(number, static_cast<std::size_t>(shortest_text(value, number)));
        }
        if (outliers != nullptr) {
            const bool rejected =
                next < outliers->size() && (*outliers)[next] == static_cast<int>(i);
            if (rejected) ++next;
            text += rejected ? ",1" : ",0";
        }
        for (const double value : {r.radial, r.tangential}) {
            text += ',';
            text.append(number, static_cast<std::size_t>(shortest_text(value, number)));
        }
        text += '\n';
    }
    std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace

void write_residuals_csv(std::FILE* out, std::span<const point> points,
                         std::span<const residual> residuals) {
    write_rows(out, points, residuals, nullptr);
}

void write_residuals_csv(std::FILE* out, std::span<const point> points,
                         std::span<const residual> residuals, std::span<const int> outliers) {
    // An empty list still passes a non-null pointer, so the column stays and holds 0 throughout.
    write_rows(out, points, residuals, &outliers);
}

}  // namespace rigcal::detail
