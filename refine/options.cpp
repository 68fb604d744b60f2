// SPDX-License-Identifier: MIT
#include "refine/options.h"

#include <cmath>
#include <string>

#include "model/lens.h"

namespace rigcal::detail {

// Throws at the first setting that fails, so a normal return means that all the tests that apply
// have passed. The mode, lens and solver are tested for each calibration, the robust settings only
// when robust is enabled.
void check_options(const calibration_options& options) {
    const auto reject = [](const char* why) {
        throw error(error_code::invalid_input, std::string("calibration_options: ") + why);
    };
    const solver_options& solver = options.solver;
    const robust_options& robust = options.robust;
    if (options.how == mode::plain && (options.lens != lens_model::radial_kappa1 || robust.enabled))
        reject("kappa2 and robust need a full mode");
    // A negative value would wrap to a huge one in the cast, so one comparison covers both ends.
    if (static_cast<std::size_t>(options.lens) >= kLensModels.size()) reject("no such lens model");
    if (!(solver.cost_tolerance >= 0) || !(solver.step_tolerance >= 0) ||
        !std::isfinite(solver.cost_tolerance) || !std::isfinite(solver.step_tolerance))
        reject("the solver's tolerances must be finite and at least 0");
    if (solver.max_evaluations < 1) reject("the solver needs at least one evaluation");
    // With robust off, its other settings go untested: a subset_size of 0 passes here.
    if (!robust.enabled) return;
    if (!(robust.threshold >= 0) || !std::isfinite(robust.threshold))
        reject("the robust threshold must be a number of sigma, or 0");
    // The closed form that calibrates each subset has seven unknowns.
    if (robust.subset_size < 7) reject("a robust subset needs at least 7 points");
    if (robust.min_subsets < 1 || robust.max_subsets < robust.min_subsets)
        reject("the robust fit needs 1 <= min_subsets <= max_subsets");
    // The negated form also rejects NaN, for which both comparisons are false; exactly 0 or 1 is
    // refused too.
    if (!(robust.confidence > 0 && robust.confidence < 1))
        reject("the robust confidence must lie between 0 and 1");
    if (robust.max_rounds < 1) reject("the robust fit needs at least one round");
}

}  // namespace rigcal::detail
