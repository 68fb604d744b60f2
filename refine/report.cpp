// SPDX-License-Identifier: MIT
// The report's section of a full calibration, in the layout of the constants above it.
#include "refine/parameters.h"
#include "refine/refine.h"

namespace rigcal::detail {

// Prints the notes on the start and on convergence first, whatever became of the covariance, then
// either the one reason why there are no standard deviations or the full list of them.
void print_deviations(std::FILE* out, const full_result& r) {
    // The index counts from 0 and is negative when the origin was not moved; index 4 prints as
    // point 5.
    if (r.start_origin >= 0)
        std::fprintf(out,
                     "       start computed with the world origin moved to point %d, seen far "
                     "from the image row through Cy\n\n",
                     r.start_origin + 1);
    // Status 5 is the evaluation limit. This only warns: deviations that are available still
    // follow, taken at the last camera.
    if (r.info == 5)
        std::fprintf(out,
                     "       warning: the full optimization stopped after %d evaluations "
                     "without converging\n\n",
                     r.evaluations);
    // Both unavailable cases return, so the deviations below are read only when the covariance
    // exists.
    switch (r.covariance) {
        case covariance_status::no_degrees_of_freedom:
            std::fprintf(out,
                         "       standard deviations: not available, 2n - p = %d leaves no "
                         "degrees of freedom\n\n",
                         r.residuals - r.parameters);
            return;
        case covariance_status::singular:
            std::fprintf(out,
                         "       standard deviations: not available, J^T J is singular at the "
                         "solution\n\n");
            return;
        case covariance_status::available:
            break;
    }
    const parameter_deviations& d = r.deviation;
    std::fprintf(out, "       standard deviations (%d parameters, s = %.6lf  [pix]):\n\n",
                 r.parameters, r.s);
    std::fprintf(out, "       f = %.6lf  [mm]\n\n", d.f);
    std::fprintf(out, "       kappa1 = %.6le  [1/mm^2]\n\n", d.kappa1);
    if (r.kappa2) std::fprintf(out, "       kappa2 = %.6le  [1/mm^4]\n\n", d.kappa2);
    std::fprintf(out, "       Tx = %.6lf,  Ty = %.6lf,  Tz = %.6lf  [mm]\n\n", d.Tx, d.Ty, d.Tz);
    std::fprintf(out, "       Rx = %.6lf,  Ry = %.6lf,  Rz = %.6lf  [deg]\n\n", d.Rx, d.Ry, d.Rz);
    // kappa2 adds one to the count, so it is taken off before the test for the centre: 12 - 1 = 11
    // has Cx and Cy, 10 - 1 = 9 has not.
    if (r.parameters - (r.kappa2 ? 1 : 0) == kParametersWithCentre) {
        std::fprintf(out, "       sx = %.6lf\n", d.sx);
        std::fprintf(out, "       Cx = %.6lf,  Cy = %.6lf  [pixels]\n\n", d.Cx, d.Cy);
    } else {
        std::fprintf(out, "       sx = %.6lf\n\n", d.sx);
    }
}

}  // namespace rigcal::detail
