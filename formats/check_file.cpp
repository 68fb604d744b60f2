// SPDX-License-Identifier: MIT
#include "formats/check_file.h"

#include <cmath>

#include "formats/number_text.h"
#include "formats/strings.h"
#include "rigcal/thresholds.h"

namespace rigcal::detail {

namespace {

// x to four significant digits, in its shortest text.
std::string figure(double x) {
    // Zero has no finite logarithm, and NaN or infinity has no digits to round, so these skip the
    // scaling below.
    if (!(x != 0) || !std::isfinite(x)) return shortest_text(x);
    // The power moves the fourth significant digit to the units place. For 0.70523 the floored
    // logarithm is -1, so the power is 10^4, 7052.3 rounds to 7052 and the result is 0.7052. For
    // 12346 the power is 0.1, which gives 12350.
    const double power = std::pow(10.0, 3 - std::floor(std::log10(std::fabs(x))));
    return shortest_text(std::round(x * power) / power);
}

std::string percent(double share) {
    // The share is a fraction of one, rounded to a whole per cent: 0.834 gives "83 %".
    return shortest_text(std::round(100 * share)) + " %";
}

// "p = 0.7052", or "p < 1e-16" below what the tail's approximation resolves.
std::string p_text(double p) {
    // A p of exactly 0 takes the first form too, so the report does not print "p = 0".
    return p < 1e-16 ? "p < 1e-16" : "p = " + figure(p);
}

// A field of the top-level JSON object: ",\n  \"key\": value".
void json_field(std::string& text, const char* key, double value) {
    // The comma comes first, so a member must already stand in the object before this is called;
    // both JSON writers open with "rigcal" for that reason. The key is copied without escaping and
    // must need none.
    text += ",\n  \"";
    text += key;
    text += "\": ";
    append_json_number(text, value);
}

}  // namespace

// Both the report and the JSON use these words, so changing one changes both outputs. The switch
// has no default, which lets a compiler warn about an enumerator left out; a value outside the
// enumeration ends as "none".
const char* pattern_name(drift_pattern p) {
    switch (p) {
        case drift_pattern::shift:
            return "shift";
        case drift_pattern::scale:
            return "scale";
        case drift_pattern::radial:
            return "radial";
        case drift_pattern::none:
            break;
    }
    return "none";
}

// The figures are rounded to four significant digits for reading; check_json_text passes the
// values on without that rounding.
std::string check_report(const check_result& r) {
    std::string text = "points: " + std::to_string(r.points) + "\n";
    text += "rms: " + figure(r.rms) + " px, max: " + figure(r.max) + " px\n";
    text += "expected rms: " + figure(r.expected_rms) + " px (noise " + figure(r.noise) +
            " px, the calibration's uncertainty " + figure(r.calibration_rms) + " px)\n";
    text += "chi-square: " + figure(r.chi_square) + " for " + std::to_string(r.degrees_of_freedom) +
            " degrees of freedom (";
    // With noise degrees of freedom above 0 the bracket reads, for example, "(against s of 40: p =
    // 0.7052)"; otherwise it holds the p-value alone.
    if (r.noise_degrees_of_freedom > 0)
        text += "against s of " + std::to_string(r.noise_degrees_of_freedom) + ": ";
    text += p_text(r.p_value) + ")\n";
    // The verdict is taken from r.consistent, not worked out again from the p-value. A consistent
    // result ends here, so its pattern is not reported.
    if (r.consistent) return text + "consistent\n";
    text += "drifted: rms " + figure(r.rms) + " px against " + figure(r.expected_rms) +
            " px expected (" + p_text(r.p_value) + ", below " +
            shortest_text(thresholds::agreement_level.value) + ")";
    // The wording depends on the pattern: "a shift", "a scale" or "radial term", as in "; the
    // pattern is a shift (83 % of the misfit)". With none, the line ends after the threshold.
    if (r.pattern != drift_pattern::none)
        text += std::string("; the pattern is ") + (r.pattern == drift_pattern::shift ? "a " : "") +
                (r.pattern == drift_pattern::scale ? "a " : "") + pattern_name(r.pattern) +
                (r.pattern == drift_pattern::radial ? " term" : "") + " (" +
                percent(r.pattern_share) + " of the misfit)";
    return text + "\n";
}

std::string check_json_text(const check_result& r, std::string_view version) {
    std::string text = "{\n  \"rigcal\": ";
    append_json_string(text, version);
    text += ",\n  \"points\": " + std::to_string(r.points);
    json_field(text, "rms", r.rms);
    json_field(text, "max", r.max);
    json_field(text, "noise", r.noise);
    json_field(text, "expected_rms", r.expected_rms);
    json_field(text, "calibration_rms", r.calibration_rms);
    json_field(text, "chi_square", r.chi_square);
    text += ",\n  \"degrees_of_freedom\": " + std::to_string(r.degrees_of_freedom);
    text += ",\n  \"noise_degrees_of_freedom\": " + std::to_string(r.noise_degrees_of_freedom);
    json_field(text, "p_value", r.p_value);
    text += std::string(",\n  \"verdict\": \"") + (r.consistent ? "consistent" : "drifted") + "\"";
    // Pattern and share are written whatever the verdict, so a reader finds the same keys in each
    // file; check_report names them only after a drift.
    text += std::string(",\n  \"pattern\": \"") + pattern_name(r.pattern) + "\"";
    json_field(text, "pattern_share", r.pattern_share);
    text += "\n}\n";
    return text;
}

std::string diff_report(const diff_result& r) {
    std::string text = "pixels: " + std::to_string(r.pixels) + " of a grid over the frame\n";
    text += "rms: " + figure(r.rms) + " px, max: " + figure(r.max) + " px\n";
    text += "expected rms: " + figure(r.expected_rms) + " px; chi-square: " + figure(r.chi_square) +
            " for " + std::to_string(r.degrees_of_freedom) + " degrees of freedom (" +
            p_text(r.p_value) + ")\n";
    // As in check_report, the stored verdict decides, and the p-value and threshold are repeated
    // only for a difference.
    if (r.same) return text + "same\n";
    return text + "different: rms " + figure(r.rms) + " px against " + figure(r.expected_rms) +
           " px expected (" + p_text(r.p_value) + ", below " +
           shortest_text(thresholds::agreement_level.value) + ")\n";
}

std::string diff_json_text(const diff_result& r, std::string_view version) {
    std::string text = "{\n  \"rigcal\": ";
    append_json_string(text, version);
    text += ",\n  \"pixels\": " + std::to_string(r.pixels);
    json_field(text, "rms", r.rms);
    json_field(text, "max", r.max);
    json_field(text, "expected_rms", r.expected_rms);
    json_field(text, "chi_square", r.chi_square);
    text += ",\n  \"degrees_of_freedom\": " + std::to_string(r.degrees_of_freedom);
    json_field(text, "p_value", r.p_value);
    text += std::string(",\n  \"verdict\": \"") + (r.same ? "same" : "different") + "\"";
    text += ",\n  \"rotation_vector\": [";
    // The separator goes before each component but the first, since JSON allows no trailing comma.
    for (std::size_t k = 0; k < 3; ++k) {
        if (k > 0) text += ", ";
        append_json_number(text, r.rotation[k]);
    }
    text += "]\n}\n";
    return text;
}

}  // namespace rigcal::detail
