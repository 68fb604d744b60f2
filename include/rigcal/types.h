// SPDX-License-Identifier: MIT
// rigcal's value types: points, cameras, calibrations and their accounts. Every part of the
// library works on these; include/rigcal/rigcal.h has the functions over them.
//
// The camera model, in the units of the dump (mm, pixels, radians):
//   camera       (xc, yc, zc) = R (x, y, z) + (Tx, Ty, Tz),  R = Rz(Rz) Ry(Ry) Rx(Rx)
//   undistorted  Xu = f xc / zc,  Yu = f yc / zc
//   distorted    Xu = Xd (1 + kappa1 Rd^2 + kappa2 Rd^4),  Yu = Yd (1 + kappa1 Rd^2 + kappa2 Rd^4),
//                Rd^2 = Xd^2 + Yd^2 (kappa2 is 0 unless a calibration fitted it), and with
//                the decentering terms p1, p2 [1/mm] (0 unless fitted) added to (Xu, Yu):
//                (2 p1 Xd Yd + p2 (Rd^2 + 2 Xd^2),  p1 (Rd^2 + 2 Yd^2) + 2 p2 Xd Yd)
//   frame        column = (sx / pixel_dx) Xd + Cx,  row = Yd / pixel_dy + Cy
//
// Everything is a plain value; nothing holds state between calls.
#pragma once

#include <array>
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// What the shared library exports: the functions and classes marked RIGCAL_API, and nothing
// else (it is built with hidden visibility).
#if defined(__GNUC__)
#define RIGCAL_API __attribute__((visibility("default")))
#else
#define RIGCAL_API
#endif

namespace rigcal {

// What would help where a verdict warns or refuses: a value, which the programs spell as their
// options.
enum class remedy {
    none,
    fit_centre,      // refine the image centre too
    fit_kappa2,      // fit the second radial term kappa2 too
    fit_tangential,  // fit the decentering terms p1, p2 too
    refine_fully,    // refine every parameter (a full mode; under a fitted centre, the camera's)
    robust,          // reject gross errors
    mirror_axis,     // the target is mirrored: negate one world axis of every point
    several_views,   // a flat target: calibrate several views of it together
};

// The remedy's name as written above ("fit_centre"), for the JSON and the bindings.
inline const char* remedy_name(remedy r) {
    switch (r) {
        case remedy::none:
            return "none";
        case remedy::fit_centre:
            return "fit_centre";
        case remedy::fit_kappa2:
            return "fit_kappa2";
        case remedy::fit_tangential:
            return "fit_tangential";
        case remedy::refine_fully:
            return "refine_fully";
        case remedy::robust:
            return "robust";
        case remedy::mirror_axis:
            return "mirror_axis";
        case remedy::several_views:
            return "several_views";
    }
    return "unknown";
}

// What went wrong, for a caller to act on without reading the message.
enum class error_code {
    invalid_input,    // a file's contents, an argument or a combination of options refused
    not_finite,       // a value that is not a finite number, read or computed
    too_few_points,   // fewer points than the calibration has unknowns
    too_many_points,  // more points than the plain mode takes (max_points)
    coplanar,         // the target's points lie on one plane
    handedness,       // the closed form ends with f <= 0 or points behind the camera: the
                      // target is measured in a frame of the other handedness, or gross errors
    undetermined,     // a parameter that the data cannot fix (Ty seen too near the row of Cy)
    no_convergence,   // a fit that reached no solution
    no_consensus,     // the robust fit found no set of points that agree on one camera
    needs_kappa2,     // a full mode without kappa2: the lens has a second radial term that
                      // the model cannot take: a fit of kappa2 too moves the pixels of the
                      // target by more than the camera may be wrong there
    outliers,         // gross errors in some points: the closed form fails on them, a robust
                      // start calibrates the points
    out_of_view,      // a point behind the camera, or a pixel beyond the distortion's reach
    cannot_open,      // a file that cannot be opened for reading
    cannot_write,     // an output that cannot be written
};

// The code's name as written above ("coplanar"), for messages and bindings.
inline const char* error_code_name(error_code code) {
    switch (code) {
        case error_code::invalid_input:
            return "invalid_input";
        case error_code::not_finite:
            return "not_finite";
        case error_code::too_few_points:
            return "too_few_points";
        case error_code::too_many_points:
            return "too_many_points";
        case error_code::coplanar:
            return "coplanar";
        case error_code::handedness:
            return "handedness";
        case error_code::undetermined:
            return "undetermined";
        case error_code::no_convergence:
            return "no_convergence";
        case error_code::no_consensus:
            return "no_consensus";
        case error_code::needs_kappa2:
            return "needs_kappa2";
        case error_code::outliers:
            return "outliers";
        case error_code::out_of_view:
            return "out_of_view";
        case error_code::cannot_open:
            return "cannot_open";
        case error_code::cannot_write:
            return "cannot_write";
    }
    return "unknown";
}

// Every failure of the library but memory: its code, and a message that states the fault.
// what() is the text that the rigcal program prints for it (where rigcal puts its own name
// before a message, as for a file it cannot open, the library's message is the part after
// "rigcal: "); the programs add their advice from the code, never from the text.
class RIGCAL_API error : public std::runtime_error {
  public:
    error(error_code code, const std::string& message, remedy advice = remedy::none)
        : std::runtime_error(message), code_(code), advice_(advice) {}
    error_code code() const noexcept { return code_; }
    // What would help where the library knows more than the code says (a mirrored target:
    // remedy::mirror_axis); remedy::none otherwise.
    remedy advice() const noexcept { return advice_; }

  private:
    error_code code_;
    remedy advice_;
};

// Memory that the library's own allocations cannot have: a std::bad_alloc whose what() names
// the allocation, in the words that rigcal prints ("ncc compute U: unable to allocate matrix
// M\n"). Memory that C++ cannot allocate throws std::bad_alloc as usual.
class RIGCAL_API out_of_memory : public std::bad_alloc {
  public:
    explicit out_of_memory(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    std::string message_;
};

// The plain mode calibrates at most this many points; the full modes take any number.
inline constexpr int max_points = 500;

// A calibration point: a known world point of the target [mm] and the frame-buffer pixel at
// which the camera saw it.
struct point {
    double x, y, z;
    double column, row;
};

// A camera as it is given to a calibration: the name the report prints and the geometry of
// its sensor and frame buffer.
struct camera_model {
    std::string name;
    double sensor_cols, frame_cols;  // sensor elements and frame-buffer pixels along a line
    double sensor_dx, sensor_dy;     // [mm] sensor element pitch
    double pixel_dx, pixel_dy;       // [mm] one frame-buffer pixel on the sensor
    double Cx, Cy;                   // [pixels] image centre
    double frame_rows;               // frame-buffer lines, 0 when not known
};

// The frame buffer's size [pixels]: frame_cols columns and frame_rows rows, or, where the
// frame_rows are not known, 2 Cy rows rounded to a whole pixel. frame_of gives it.
struct frame_size {
    double columns, rows;
};

// Angles are held in radians and shown in degrees: 180 / pi.
inline constexpr double degrees_per_radian = 57.29577951308232;

// A calibrated camera: the first 18 values of the dump (the 19th is reserved, 0). The
// rotation is held once, as its angles; R() is its matrix, row by row, built from them.
struct camera {
    double sensor_cols, frame_cols, sensor_dx, sensor_dy, pixel_dx, pixel_dy, Cx, Cy, sx;
    double f, kappa1;   // [mm], [1/mm^2]
    double Tx, Ty, Tz;  // [mm]
    double Rx, Ry, Rz;  // [rad]
    double kappa2 = 0;  // [1/mm^4] the second radial term, the dump's line 18; 0 unless fitted
    // Frame-buffer lines: the camera model's, or after a calibration the frame's height that
    // it used (frame_of); 0 when not known. The dump does not hold it.
    double frame_rows = 0;
    // [1/mm] the decentering terms (model/lens.h); 0 unless a calibration fitted them.
    double p1 = 0, p2 = 0;

    // R = Rz(Rz) Ry(Ry) Rx(Rx), orthonormal by construction.
    RIGCAL_API std::array<double, 9> R() const;
};

// The lens of a calibration: one value naming its model and its terms. The lens module holds
// one list of them, each entry with its name, its parameters and their maps (lens_models()).
enum class lens_model {
    radial_kappa1,             // Xu = Xd (1 + kappa1 Rd^2), Yu likewise: the plain mode's lens
    radial_kappa1_kappa2,      // Xu = Xd (1 + kappa1 Rd^2 + kappa2 Rd^4), Yu likewise
    radial_kappa1_tangential,  // kappa1 with the decentering terms p1, p2
    radial_kappa1_kappa2_tangential,  // kappa1, kappa2 with the decentering terms p1, p2
};

enum class mode {
    plain,                  // the closed form, then f, Tz and kappa1 refined
    full,                   // every parameter refined together, the image centre fixed
    full_with_image_centre  // as full, and Cx, Cy refined too
};

// The mode's name as written above ("full_with_image_centre"), as the JSON and Python have it.
inline const char* mode_name(mode how) {
    switch (how) {
        case mode::full:
            return "full";
        case mode::full_with_image_centre:
            return "full_with_image_centre";
        case mode::plain:
            break;
    }
    return "plain";
}

// mean, sample standard deviation, largest value and sum of squares of per-point errors.
struct error_summary {
    double mean, stddev, max, sse;
};

// A point beyond the reach of the lens's distortion, placed on the circle of radius R_max
// [mm]: its undistorted point and where it was clamped to. (The name is the warning's, whose
// words "maximum barrel distortion radius" the report prints whatever the sign of kappa1.)
struct barrel_warning {
    double R_max, Xu, Yu, Xd, Yd;
};

struct statistics {
    error_summary distorted_plane;    // [pixels] projected against observed pixel
    error_summary undistorted_plane;  // [pixels] the same on the undistorted sensor plane
    error_summary object_space;       // [mm] distance from the observed line of sight
    double normalized;                // lateral error over a pixel's quantisation error
    std::vector<barrel_warning> warnings;
};

// One point's fit: where the camera projects it and the error against where it was seen.
struct residual {
    double projected_column, projected_row;  // [pixels]
    double error_column, error_row;          // [pixels] projected minus seen
    double error;                            // [pixels] the length of that error
    bool clamped;                            // projected onto the lens's reach (clamped)
    // [pixels] the error along the direction from the image centre (Cx, Cy) to the projected
    // pixel, positive outward (the column axis at the centre itself), and across it, positive
    // a quarter turn on from the column axis towards the row axis: hypot of the two is error
    double radial = 0, tangential = 0;
};

// Standard deviations in the report's units (mm, 1/mm^2, degrees, pixels). Cx and Cy are 0
// unless the image centre was refined.
struct standard_deviations {
    double f, kappa1, Tx, Ty, Tz, Rx, Ry, Rz, sx, Cx, Cy;
    double kappa2 = 0;      // [1/mm^4], 0 unless kappa2 was fitted
    double p1 = 0, p2 = 0;  // [1/mm], 0 unless the decentering terms were fitted
};

// Whether a full fit could give standard deviations.
enum class covariance_status {
    available,
    no_degrees_of_freedom,  // 2n <= p
    singular                // J^T J has not full rank at the solution
};

// Why the least-squares solver of the full modes stopped.
enum class termination {
    small_cost_change,  // the sum of squares stopped falling: its actual and predicted relative
                        // reduction in a step are both at most solver_options::cost_tolerance
    small_step,         // the step became negligible: at most step_tolerance of the parameters
    cost_and_step,      // both of these at once
    zero_gradient,      // the gradient is zero: the residuals are orthogonal to every column of
                        // the Jacobian (a perfect fit)
    max_evaluations,    // solver_options::max_evaluations evaluations without converging; the
                        // last parameters are the result
    machine_precision,  // the cost, the step or the gradient cannot improve in double precision
    no_fit              // nothing to fit: no more residuals than parameters (2n <= p)
};

// The name of a termination as written above ("small_cost_change").
inline const char* termination_name(termination t) {
    switch (t) {
        case termination::small_cost_change:
            return "small_cost_change";
        case termination::small_step:
            return "small_step";
        case termination::cost_and_step:
            return "cost_and_step";
        case termination::zero_gradient:
            return "zero_gradient";
        case termination::max_evaluations:
            return "max_evaluations";
        case termination::machine_precision:
            return "machine_precision";
        case termination::no_fit:
            return "no_fit";
    }
    return "unknown";
}

// The least-squares solve of a full mode: the cost is the sum of squares of the pixel
// residuals, (projected - observed column)^2 + (projected - observed row)^2 over the points fitted.
struct solver_summary {
    termination stop = termination::no_fit;
    int parameters = 0;       // 9, 11 with the image centre, one more with kappa2
    int evaluations = 0;      // of the residuals
    int jacobians = 0;        // evaluations of the Jacobian (with the residuals: = evaluations)
    double initial_cost = 0;  // [pixels^2] at the start
    double final_cost = 0;    // [pixels^2] at the solution
    double sigma = 0;      // [pixels] sqrt(final_cost / (2n - p)), the residuals' standard error;
                           // 0 without degrees of freedom
    int start_origin = 0;  // 0, or the point (from 1) to which the start moved the world origin

    bool converged() const { return stop != termination::max_evaluations; }
};

// The fit's covariance: sigma^2 (J^T J)^-1 at the solution, in the fit's own parameters, and
// the standard deviations in the report's units that follow from it.
struct covariance_estimate {
    covariance_status status = covariance_status::no_degrees_of_freedom;
    // With status available: the fitted parameters' names in their order ("omega1", "omega2",
    // "omega3": a small rotation vector [rad] applied on the left to the solution's R, so that
    // R becomes exp([omega]x) R; "Tx", "Ty", "Tz" [mm];
    // "f" [mm]; "kappa1" [1/mm^2]; "sx"; "Cx", "Cy" [pixels] with the image centre; "kappa2"
    // [1/mm^4], last, when it is fitted), and the matrix, row by row. Both empty otherwise.
    std::vector<std::string> parameters;
    std::vector<double> matrix;
    std::optional<standard_deviations> deviations;  // with status available
};

// A calibrated camera with the covariance of its fitted parameters: what the propagation of the
// fit's uncertainty to pixels needs (a calibration's camera and covariance, or a JSON file's,
// whose covariance has no deviations).
struct camera_with_covariance {
    camera cam;
    covariance_estimate covariance;
    double s = 0;                  // [pixels] the fit's sigma of a measurement, 0 when not known
    int s_degrees_of_freedom = 0;  // of s: twice the points kept less the parameters
};

// Two calibrations of one camera compared in projection (rigcal-diff): A's lines of sight of a
// grid of pixels turned by the best rotation between the cameras and projected through B.
struct diff_result {
    int pixels = 0;           // of the grid, within both lenses' reach
    double rms = 0, max = 0;  // [pixels] of the differences
    double expected_rms = 0;  // [pixels] from the two covariances
    double chi_square = 0;
    int degrees_of_freedom = 0;  // the rank of the differences' covariance
    double p_value = 1;
    bool same = true;                  // p_value >= 0.01
    std::array<double, 3> rotation{};  // [rad] the rotation vector from A's camera to B's
    // The grid: its columns and rows [pixels], and the difference at each, row by row (NaN
    // beyond a lens's reach).
    std::vector<double> columns, rows, difference;
};

// What a check of a calibration on fresh points assumes.
struct check_options {
    bool same_pose = false;  // judge the stored pose too, rather than fit the new view's
    double noise = 0;        // [pixels] the new points' sigma; 0: the calibration's s
};

// The pattern of a drift: what of the misfit a change of the camera explains best.
enum class drift_pattern {
    none,   // consistent
    shift,  // the image centre moved
    scale,  // a scale about the centre: the focal length or the pixel size
    radial  // a radial term: the distortion
};

// A calibration checked on fresh points of the same camera and target.
struct check_result {
    int points = 0;
    double rms = 0, max = 0;     // [pixels] the new points' errors after the fit of their pose
    double noise = 0;            // [pixels] the sigma taken for the new points
    double expected_rms = 0;     // [pixels] from the noise and the calibration's uncertainty
    double calibration_rms = 0;  // [pixels] of that, the calibration's uncertainty alone
    double chi_square = 0;
    int degrees_of_freedom = 0;
    // The degrees of freedom of the noise where it is the calibration's s, itself an estimate:
    // chi_square / degrees_of_freedom is then an F ratio of these two; 0 with a given noise.
    int noise_degrees_of_freedom = 0;
    double p_value = 1;      // the upper tail of the chi-square (or of the F ratio)
    bool consistent = true;  // p_value >= 0.01
    drift_pattern pattern = drift_pattern::none;
    double pattern_share = 0;  // the share of r^T r that the pattern explains
    camera posed;              // the stored intrinsics in the pose judged
};

// The robust fit's account (calibration_options::robust).
struct robust_account {
    bool enabled = false;
    double threshold = 0;        // [pixels] the error above which a point is an outlier
    double threshold_sigma = 0;  // the same in sigma of the inliers' errors
    double sigma = 0;            // [pixels] of the inliers' errors
    int subsets = 0;             // drawn by the start
    int rounds = 0;              // fits on sets of inliers
    int outliers = 0;            // the points rejected
    // Points that the rounds rejected and the fit took back, where the lens needs a second
    // radial term: a fit with kappa2 too explains them within the threshold, the misfit of the
    // lens rather than gross errors. The outliers are then the points beyond the threshold of
    // that fit, and the camera the model's fit to the others.
    int misfit_kept = 0;
    // The distorted image plane error over every point, the rejected ones too; the statistics
    // of the calibration are those of the inliers.
    std::optional<error_summary> all_points;
};

// What the full modes find out about the fit beyond its numbers.
struct fit_diagnostics {
    // Without robust: the number of points whose error exceeds far_limit = 5 sigma [pixels],
    // sigma the smaller of the solver's and the median error over sqrt(2 ln 2) (the estimate of
    // the robust fit, which gross errors do not inflate): points that a robust fit would reject.
    int far_points = 0;
    double far_limit = 0;
    // With the centre fixed: how much a fit of the centre too would lower the cost [pixels^2]
    // (predicted by one Gauss-Newton step of that fit), when that exceeds centre_gain_level,
    // thresholds::centre_gain_level sigma^2; 0 otherwise.
    double centre_gain = 0;
    double centre_gain_level = 0;
    // Without kappa2: how much a fit of kappa2 too would lower the cost [pixels^2] (one
    // Gauss-Newton step), when that exceeds kappa2_gain_level, the chi-square 99.9 % level of
    // one parameter (thresholds::kappa2_gain_level sigma^2); 0 otherwise.
    double kappa2_gain = 0;
    double kappa2_gain_level = 0;
    // Without p1, p2: the same for a fit of the decentering terms too, against
    // thresholds::tangential_gain_level sigma^2 (two parameters); 0 otherwise.
    double tangential_gain = 0;
    double tangential_gain_level = 0;
    // With the image centre refined: the chi-square (two degrees of freedom) of the fitted
    // centre's shift from the camera model's, d^T C^-1 d with C the covariance of Cx and Cy,
    // and the level below which fitting the centre does not pay (thresholds::centre_shift_level);
    // both 0 without a covariance. centre_undetermined: the shift lies below that level (the
    // camera's centre did as well, and the fitted one only adds its variance), or the fitted centre
    // lies outside the frame.
    double centre_shift = 0;
    double centre_shift_level = 0;
    bool centre_undetermined = false;
    // With --robust: whether the rejected points cluster in the frame, the misfit of a model
    // too small rather than gross errors, which strike points at random. Each point is joined
    // to its nearest neighbour in the frame; cluster_linked rejected points have a rejected
    // neighbour, where cluster_expected +- cluster_deviation would for as many points rejected
    // at random. They cluster (rejected_cluster) when at least thresholds::cluster_points are
    // rejected, at least thresholds::cluster_share of them are linked, and cluster_linked
    // exceeds cluster_expected by more than thresholds::cluster_sigmas cluster_deviation.
    // cluster_remedy names the larger model that explains the most of the misfit over every
    // point (remedy::fit_centre or remedy::fit_kappa2: the reduction of the sum of squares that
    // one Gauss-Newton step of the model with the centre, or kappa2, predicts beyond the model
    // fitted), remedy::none when the model fitted has both.
    bool rejected_cluster = false;
    int cluster_linked = 0;
    double cluster_expected = 0;
    double cluster_deviation = 0;
    remedy cluster_remedy = remedy::none;
    // Several views: the share of the frame where some view has a point (of the cells of a
    // 16 x 12 grid over the frame that hold one; 0 for one view), and the parts of the frame, of
    // its division into 3 x 3, where none has: "top left", "top", "top right", "left",
    // "centre", "right", "bottom left", "bottom", "bottom right". The calibration extrapolates
    // there; the report warns.
    double coverage = 0;
    std::vector<std::string> unobserved;
};

// A verdict on a fit: what was judged, the figure it measured, the limit it held it against
// (of the table in rigcal/thresholds.h, in the figure's unit), and how it came out. A verdict
// that refuses ends the calibration with a rigcal::error instead (its code says which), so a
// calibration's findings pass or warn.
enum class verdict {
    far_points,         // full, not robust: points with an error above far_factor sigma
    centre_gain,        // centre fixed: the sse a fit of the centre too would remove [pix^2]
    kappa2_gain,        // without kappa2: the sse a fit of kappa2 too would remove [pix^2]
    tangential_gain,    // without p1, p2: the sse a fit of them too would remove [pix^2]
    centre_shift,       // centre fitted: the chi-square of its shift from the camera's
    rejected_cluster,   // robust: rejected points that have a rejected nearest neighbour
    missing_kappa2,     // full, without kappa2: the departure over the target [pix] from a
                        // fit of kappa2 too (refused: error_code::needs_kappa2)
    misfit_taken_back,  // robust: rejected points taken back as the lens's misfit
    folded_lens,        // kappa2: the radius where the lens folds over that of the points
                        // seen (refused: error_code::undetermined)
    plain_full,         // plain: the mean error [pix] of a refinement of every parameter
    plain_kappa2,       // plain: the mean error [pix] of a refinement with kappa2 too
    frame_outside,      // plain: the points seen outside the camera's frame
    gross_point,        // plain: the largest error over the rms of the others' (a multiple)
};

// The verdict's name as written above ("centre_gain"), for the JSON and the bindings.
inline const char* verdict_name(verdict v) {
    switch (v) {
        case verdict::far_points:
            return "far_points";
        case verdict::centre_gain:
            return "centre_gain";
        case verdict::kappa2_gain:
            return "kappa2_gain";
        case verdict::tangential_gain:
            return "tangential_gain";
        case verdict::centre_shift:
            return "centre_shift";
        case verdict::rejected_cluster:
            return "rejected_cluster";
        case verdict::missing_kappa2:
            return "missing_kappa2";
        case verdict::misfit_taken_back:
            return "misfit_taken_back";
        case verdict::folded_lens:
            return "folded_lens";
        case verdict::plain_full:
            return "plain_full";
        case verdict::plain_kappa2:
            return "plain_kappa2";
        case verdict::frame_outside:
            return "frame_outside";
        case verdict::gross_point:
            return "gross_point";
    }
    return "unknown";
}

enum class outcome { pass, warn, refuse };

inline const char* outcome_name(outcome o) {
    switch (o) {
        case outcome::pass:
            return "pass";
        case outcome::warn:
            return "warn";
        case outcome::refuse:
            return "refuse";
    }
    return "unknown";
}

struct finding {
    verdict what = verdict::far_points;
    outcome result = outcome::pass;
    double figure = 0;  // what was measured (its unit in the verdict's comment above)
    double limit = 0;   // what it was held against: a level of the table, times s^2, s or 1
    remedy advice = remedy::none;
};

// The robust fit's options: a start from random subsets of the points that gross errors in
// fewer than half of them cannot break, then outliers rejected round by round, and a verdict
// that refuses a fit that most of the points do not agree on (error_code::no_consensus).
struct robust_options {
    bool enabled = false;
    // A point is an outlier when its error exceeds this many sigma of the inliers' errors; 0
    // sets it by the number of inliers, at the level where a point of the inliers' own
    // distribution lies that far out with a chance of 0.1 % (5 % for the whole file beyond 50
    // inliers): 3.86 sigma for 50 inliers, 4.12 for 200.
    double threshold = 0;
    int subset_size = 8;        // points per subset of the start, at least 7
    int min_subsets = 30;       // subsets drawn at least,
    int max_subsets = 5000;     // at most,
    double confidence = 0.999;  // and in between as many as make one clean with this chance
    std::uint64_t seed = 0x726967636131ULL;  // of the subsets' generator: the same subsets for
                                             // the same points on every run and machine
    int max_rounds = 50;                     // of rejection and refit
};

// The least-squares solver's options in the full modes.
struct solver_options {
    double cost_tolerance = 1e-14;  // the relative reduction of the cost that ends the fit
    double step_tolerance = 1e-8;   // the step, relative to the parameters, that ends it
    int max_evaluations = 1000;     // of the residuals
};

// How to calibrate: the mode, and what the full modes may add.
struct calibration_options {
    mode how = mode::plain;
    lens_model lens = lens_model::radial_kappa1;  // full modes: the lens fitted
    robust_options robust;  // full modes: a robust start, and outliers rejected
    solver_options solver;  // full modes

    // Throws rigcal::error (invalid_input) for options that cannot be met together: a lens of
    // more than kappa1 or a robust fit in the plain mode, a threshold, a tolerance or a count out
    // of its range.
    RIGCAL_API void check() const;
};

// One view of a calibration of several (calibrate with a list of views): the shared
// intrinsics in this view's pose, and the view's own account.
struct view_calibration {
    std::string name;   // as the caller named it, or "view N" (N from 1)
    bool flat = false;  // its points lie on one plane: its start came from its homography
    int point_count = 0;
    // Where its points begin (from 0) among every view's points one after another in the order
    // given, the views set aside among them.
    int first_point = 0;
    camera result;                    // the intrinsics of every view, the pose of this one
    statistics accuracy;              // over its inliers
    std::vector<residual> residuals;  // point by point, in the view's order
    std::vector<bool> inliers;        // point by point: every point but the robust fit's outliers
    int outliers = 0;
    // [pixels] the root mean square of its inliers' errors in column and row, sqrt(sse / 2n):
    // what the judgement of a view that does not fit the others compares.
    double rms = 0;
    // The covariance of this view's pose and the intrinsics, from the joint normal equations,
    // in the parameters' order of a one-view fit (covariance_estimate), with the standard
    // deviations of the pose and the intrinsics.
    std::optional<covariance_estimate> covariance;
};

struct calibration {
    std::string camera_name;
    double frame_rows;  // of the camera model, 0 when not known
    // The frame's height for the exports: frame_rows, or 2 Cy of the camera model (never of a
    // fitted centre) when it gives none.
    double frame_height = 0;
    mode how;
    lens_model lens = lens_model::radial_kappa1;  // the lens fitted
    int point_count;
    camera result;
    statistics accuracy;              // over the inliers
    std::vector<residual> residuals;  // point by point, in the points' order
    // Point by point, whether the fit kept it: every point but the robust fit's outliers.
    std::vector<bool> inliers;
    // In the plain mode: 0, or the point (from 1) to which the closed form moved the world
    // origin because Ty was weakly determined with the data's own origin.
    int moved_origin = 0;
    // With moved_origin: the data's own origin lay far from the target (more than twice its
    // extent from the centroid of its points), rather than near the row through Cy.
    bool far_origin = false;
    // In the full modes: the solver's account and the covariance.
    std::optional<solver_summary> summary;
    std::optional<covariance_estimate> covariance;
    robust_account robust;
    fit_diagnostics diagnostics;
    // Every verdict that judged the fit, in the order they ran: fit, statistics, verdicts.
    std::vector<finding> findings;
    // In the plain mode: the mean distorted image plane error [pixels] of the full refinement
    // of the same points, when it is lower than the plain mode's by more than
    // thresholds::poor_fit_margin and below a third of it, or the plain mode's camera departs from
    // the refined one by more than 5 times its s over the target (refined_departure; the plain
    // mode's fit is poor); 0 otherwise.
    double full_mean = 0;
    // In the plain mode, when full_mean is 0: the mean distorted image plane error [pixels] of
    // the refinement of every parameter and kappa2 together, over 20 distinct points or more,
    // when it is below half of the plain mode's and of the refinement without kappa2, and
    // lower than the plain mode's by more than thresholds::plain_kappa2_margin or departing from
    // the plain mode's camera by thresholds::missing_kappa2_misfit and missing_kappa2_sigmas times
    // its s over the target (a second radial term would pay); 0 otherwise.
    double kappa2_mean = 0;
    // In the plain mode, with full_mean or kappa2_mean: the RMS distance [pixels] between the
    // pixels of the plain mode's camera and of the refinement named, over the target (the box
    // of the points' world coordinates, widened on each side by 2 / (n + 1) of its extent for
    // n points, as the full modes judge a missing kappa2); 0 otherwise.
    double refined_departure = 0;
    // In the plain mode: the points seen outside the camera model's frame (frame_of: columns 0
    // to frame_cols, rows 0 to frame_height), when they are more than
    // thresholds::outside_frame_share of them (the camera is most likely not the one that saw
    // them; the full modes refuse such points where they fit them with an s above
    // thresholds::max_noise); 0 otherwise.
    int points_outside = 0;
    // In the plain mode, when the report has no barrel-limit warning: the point (from 1) whose
    // error exceeds thresholds::gross_point_ratio times the rms of the others' errors and
    // thresholds::gross_point_floor pixels, a gross error; 0 otherwise. Its error [pixels] and
    // that multiple.
    int gross_point = 0;
    double gross_point_error = 0;
    double gross_point_ratio = 0;
    // A calibration of several views: each view's account, in the order given, and the names
    // of the views that the robust fit set aside because their poses do not fit the others (a
    // view of another target). The calibration's own result is the first view's camera, its
    // covariance that of the first view's pose and the intrinsics; its residuals and inliers
    // are the views' one after another, its statistics those of every view's inliers, its
    // point_count the views' points together. Empty for a calibration of one view.
    std::vector<view_calibration> views;
    std::vector<std::string> set_aside;
};

// A frame-buffer pixel [pixels].
struct pixel {
    double column, row;
};

// A line of sight: the camera centre and the unit direction, in world coordinates.
struct ray {
    std::array<double, 3> centre, direction;
};

// How well a pixel is known: the 1-sigma ellipse of its covariance.
struct uncertainty_ellipse {
    double column, row;                // [pixels] the pixel
    std::array<double, 3> covariance;  // [pixels^2] column-column, column-row, row-row
    double sd_major, sd_minor;         // [pixels] the ellipse's semi-axes, sd_major >= sd_minor
    double angle;  // [degrees] of the major axis, from the column axis towards the row axis,
                   // in (-90, 90]
};

// How well the lines of sight are known over the frame: a grid of pixels, each with the
// sd_major of pixel_uncertainty, NaN where the model shows no point (beyond the reach of a
// pincushion distortion).
struct uncertainty_map {
    std::vector<double> columns, rows;  // [pixels] the grid's columns and rows, ascending
    std::vector<double> sd_major;       // [pixels] row by row: [j * columns.size() + i]
};

// Which distortion model an export writes: automatic, the simplest that holds the lens within
// 0.01 px (the rational one only where it halves the error), or the one forced.
enum class distortion_choice { automatic, plumb_bob, rational };

// A camera in the common vision library's model: the camera matrix K, row by row (fx = f sx /
// pixel_dx, fy = f / pixel_dy, cx = Cx - 0.5, cy = Cy - 0.5: the library puts pixel centres at
// whole numbers, rigcal at i + 0.5), distortion coefficients fitted by linear least squares to
// the camera's own mapping from pinhole to distorted pixel over the frame, and the pose as a
// rotation vector and a translation (camera = R world + T, as rigcal's). The errors are
// measured in the library's convention.
struct opencv_model {
    int image_width, image_height;  // frame_cols and frame_rows (or 2 Cy, rounded)
    std::array<double, 9> camera_matrix;
    // "plumb_bob": k1, k2, p1, p2, k3; "rational_polynomial": k1, k2, p1, p2, k3, k4, k5, k6
    std::string distortion_model;
    std::vector<double> distortion;
    std::array<double, 3> rvec, tvec;
    double max_error, rms_error;   // [pixels] of the fitted distortion, on a finer grid
    int fit_points, check_points;  // the grid points of the fit and of the check
};

// A camera as the structure-from-motion tool's cameras.txt holds it, in its convention (pixel
// centres at i + 0.5, as rigcal's): its model and parameters, fitted as opencv_model's.
struct colmap_model {
    int width, height;
    std::string model;  // SIMPLE_RADIAL, RADIAL, OPENCV or FULL_OPENCV
    std::vector<double>
        params;  // f, cx, cy, k1 (, k2); or fx, fy, cx, cy, k1, k2, p1, p2 (, k3-k6)
    double max_error, rms_error;  // [pixels] of the fitted distortion, on a finer grid
};

enum class target_shape {
    planes,  // parallel planes z = const, each a square grid of points
    grid,    // a cubic 3-D grid
    box      // points drawn uniformly from a box
};

// The constants of a camera that synthetic data are seen through, with the defaults of
// rigcal-synth: a camera 700 mm from the target, turned by 8.6, -14.3 and 4.6 degrees.
struct camera_constants {
    double f = 8.0;         // [mm]
    double kappa1 = 0.001;  // [1/mm^2]
    double kappa2 = 0;      // [1/mm^4]
    double sx = 1.0;
    double Tx = -30, Ty = 20, Tz = 700;  // [mm]
    double Rx = 8.6 / degrees_per_radian, Ry = -14.3 / degrees_per_radian,
           Rz = 4.6 / degrees_per_radian;  // [rad]
};

// The target of synthetic data.
struct target {
    target_shape shape = target_shape::planes;
    int points = 90;           // at least 1
    int planes = 3;            // for target_shape::planes
    double size = 100;         // [mm] half the extent in x and y
    double depth = 100;        // [mm] extent in z, centred on z = 0
    bool left_handed = false;  // the world points written with z mirrored
};

// An undistorted view and, per pixel, the pixel of the camera's image that sees it
// (undistortion_maps in rigcal.h).
enum class undistorted_field { valid, all };
struct undistortion_map {
    int width = 0, height = 0;  // [pixels] the undistorted view
    double Cx = 0, Cy = 0;      // [pixels] its image centre
    std::vector<float> column, row;
};

}  // namespace rigcal
