// SPDX-License-Identifier: MIT
#include "verdict/points.h"

#include <cmath>

#include "formats/strings.h"
#include "formats/text.h"
#include "model/camera_model.h"
#include "rigcal/thresholds.h"

namespace rigcal::detail {

namespace {

// The points seen outside the frame (a NaN position counts as outside).
int outside(std::span<const point> points, const frame_size& frame) {
    int n = 0;
    for (const point& p : points)
        if (!(p.column >= 0 && p.column <= frame.columns && p.row >= 0 && p.row <= frame.rows)) ++n;
    return n;
}

// The limit stays a fraction, not rounded to a whole point. With no points it is 0, and since
// callers test for strictly more, an empty set is neither warned nor refused.
double outside_limit(std::size_t points) {
    return thresholds::outside_frame_share.value * static_cast<double>(points);
}

}  // namespace

finding judge_frame(std::span<const point> points, const camera_model& model) {
    const double n = outside(points, frame_of(model));
    const double limit = outside_limit(points.size());
    return {verdict::frame_outside, n > limit ? outcome::warn : outcome::pass, n, limit,
            remedy::none};
}

// One pass gathers the sum of squares and the index of the largest error; the others' rms then
// follows by subtraction. Errors 1, 1, 1 and 5 sum to 28 in squares, leaving sqrt(3 / 3) = 1 for
// the rest and a figure of 5.
gross_point_judgement judge_gross_point(const judged_fit& f) {
    gross_point_judgement g;
    g.found = {verdict::gross_point, outcome::pass, 0, thresholds::gross_point_ratio.value,
               remedy::robust};
    const std::vector<residual>& r = f.c.residuals;
    // A single point has no others to be measured against, and the division by r.size() - 1 below
    // needs at least two.
    if (r.size() < 2) return g;
    std::size_t worst = 0;
    double sum = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (!std::isfinite(r[i].error)) return g;  // the barrel-limit warnings' business
        sum += r[i].error * r[i].error;
        if (r[i].error > r[worst].error) worst = i;
    }
    const double largest = r[worst].error;
    // Rounding can take the difference slightly below zero, where the root would be NaN.
    const double rest =
        std::sqrt(std::max(0.0, sum - largest * largest) / static_cast<double>(r.size() - 1));
    // Where the others fit exactly there is no finite ratio; the finding passes with figure 0.
    if (!(rest > 0)) return g;
    g.found.figure = largest / rest;
    // The floor keeps a tiny error from being warned merely because the others are tinier still.
    if (g.found.figure > g.found.limit && largest > thresholds::gross_point_floor.value) {
        g.found.result = outcome::warn;
        g.point = static_cast<int>(worst) + 1;
        g.error = largest;
    }
    return g;
}

void refuse_wrong_camera(std::span<const point> points, const camera_model& model,
                         const char* stage, double s, const camera* fitted) {
    const frame_size frame = frame_of(model);
    const int n = outside(points, frame);
    if (!(n > outside_limit(points.size()))) return;
    // The negated test counts a NaN centre as outside; without a fitted camera the centre is not
    // judged.
    const bool centre_outside = fitted && !(fitted->Cx >= 0 && fitted->Cx <= frame.columns &&
                                            fitted->Cy >= 0 && fitted->Cy <= frame.rows);
    // A negative or NaN s fails the first test, so it never excuses the points.
    if (s >= 0 && !(s > thresholds::max_noise.value) && !centre_outside) return;
    const std::string head =
        format("%s: error - %d of %zu points lie outside the %g x %g frame of the camera \"%s\"",
               stage, n, points.size(), frame.columns, frame.rows, escaped(model.name).c_str());
    // Where both reasons hold, the message names the s rather than the centre.
    const std::string fit =
        centre_outside && !(s > thresholds::max_noise.value)
            ? format(", and the centre its fit gives, (%.1lf, %.1lf), lies outside that frame",
                     fitted->Cx, fitted->Cy)
        : s >= 0 ? format(
                       ", and its fit leaves s = %.6lf [pix], more than the %.0lf pixels of a "
                       "measurement",
                       s, thresholds::max_noise.value)
                 : std::string(", and no camera of this model fits them");
    throw error(error_code::invalid_input,
                head + fit + ": the wrong camera? (name a camera file with --camera)\n");
}

}  // namespace rigcal::detail
