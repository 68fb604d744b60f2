/*
 * Writes the calibration points as CSV, one row each in data order: the coordinates from the data,
 * four values computed from the camera, and the length of the error. Both public overloads run
 * through one row writer, where a null outlier list means no outlier column.
 */
#include "view/residuals.h"

#include <cmath>
#include <string>

#include "model/statistics.h"
#include "view/number_text.h"

double residual_length(double error_column, double error_row) {
    // The same expression, in the same order, as the statistics' accumulator: the CSV's
    // errors are bit for bit the ones the report summarises.
    return std::sqrt(error_column * error_column + error_row * error_row);
}

namespace {

void write_rows(std::FILE* out, const camera& cam, const calibration_data& data,
                const std::vector<int>* outliers) {
    if (outliers == nullptr) {
        std::fputs(RESIDUALS_HEADER, out);
    } else {
        // The column name goes in before the header's last character, which must therefore be its
        // line end.
        std::string header(RESIDUALS_HEADER);
        header.insert(header.size() - 1, ",outlier");
        std::fputs(header.c_str(), out);
    }
    // Walks the outlier list in step with i, so the indices must ascend without repeats: {2, 5}
    // marks rows 3 and 6, but with {5, 2} next waits at 5 and row 3 gets 0.
    std::size_t next = 0;
    // Each value needs its own buffer because the fprintf call below reads all ten at once.
    char text[10][SHORTEST_TEXT_SIZE];
    for (int i = 0; i < data.point_count; ++i) {
        const image_residual r = distorted_plane_residual(cam, data, i);
        const double values[10] = {data.world_x[i],
                                   data.world_y[i],
                                   data.world_z[i],
                                   data.frame_x[i],
                                   data.frame_y[i],
                                   r.Xf,
                                   r.Yf,
                                   r.dX,
                                   r.dY,
                                   residual_length(r.dX, r.dY)};
        for (int k = 0; k < 10; ++k)
            shortest_text(values[k], text[k]);
        std::fprintf(out, "%d,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s", i + 1, text[0], text[1], text[2],
                     text[3], text[4], text[5], text[6], text[7], text[8], text[9]);
        if (outliers != nullptr) {
            const bool rejected = next < outliers->size() && (*outliers)[next] == i;
            if (rejected) ++next;
            std::fputs(rejected ? ",1" : ",0", out);
        }
        std::fputs("\n", out);
    }
}

}  // namespace

void write_residuals_csv(std::FILE* out, const camera& cam, const calibration_data& data) {
    write_rows(out, cam, data, nullptr);
}

void write_residuals_csv(std::FILE* out, const camera& cam, const calibration_data& data,
                         const std::vector<int>& outliers) {
    write_rows(out, cam, data, &outliers);
}
