// SPDX-License-Identifier: MIT
#include "formats/json.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/camera_check.h"
#include "formats/lens_terms.h"
#include "formats/report.h"
#include "formats/strings.h"

namespace rigcal::detail {

namespace {

// --- writing ---------------------------------------------------------------------------------

class json_writer {
  public:
    // The document grows here by appending alone. Nothing is ever taken back, so separators have
    // to be decided before each member is written, not after it.
    std::string text;

    // The key is written while depth_ still belongs to the parent, so it is indented as the
    // parent's member; only then does the depth rise. Setting first_ lets the new container's
    // first member go without a comma. Each open needs a close with the matching bracket, which
    // the writer doesn't check.
    void open(const char* key, char bracket) {
        this->key(key);
        text += bracket;
        first_ = true;
        ++depth_;
    }
    // The depth falls before the line break, so the bracket lines up with the line that opened the
    // container. A container without members still has first_ set and closes on the same line, as
    // [] or {}. Clearing first_ afterwards records that the parent now has a member, so what
    // follows gets its comma.
    void close(char bracket) {
        --depth_;
        if (!first_) newline();
        text += bracket;
        first_ = false;
    }
    // Integers reach this method too, converted to double, as the point numbers in "outliers" do.
    void number(const char* key, double value) {
        this->key(key);
        append_json_number(text, value);
    }
    void string(const char* key, std::string_view value) {
        this->key(key);
        append_json_string(text, value);
    }
    // The value is copied as it stands, without quotes or escapes, so it has to be a complete JSON
    // token such as null, true or false.
    void raw(const char* key, const char* value) {
        this->key(key);
        text += value;
    }
    // An array of numbers on one line.
    void numbers(const char* key, const double* values, std::size_t count) {
        // The values bypass key() and its line breaks: the array counts as one member of its
        // parent, and its commas are written here without touching first_ or depth_. A count of 0
        // gives [].
        this->key(key);
        text += '[';
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) text += ", ";
            append_json_number(text, values[i]);
        }
        text += ']';
    }

  private:
    // A key (null inside an array) after the separator and indentation of a new member.
    void key(const char* name) {
        if (!first_) text += ',';
        first_ = false;
        // At depth 0 the only member is the root value itself; a line break there would start the
        // document with an empty line.
        if (depth_ > 0) newline();
        if (name != nullptr) {
            append_json_string(text, name);
            text += ": ";
        }
    }
    void newline() {
        text += '\n';
        // Two spaces a level, so a member at depth 2 is indented by four.
        text.append(static_cast<std::size_t>(2 * depth_), ' ');
    }

    // True while the innermost open container has no member yet. One flag serves all levels,
    // because a container that closes is itself a member of its parent, and close() leaves the
    // flag false for it.
    bool first_ = true;
    int depth_ = 0;
};

// Gives the same four members wherever an error summary appears, for the whole calibration and for
// each view alike.
void summary(json_writer& w, const char* key, const error_summary& s) {
    w.open(key, '{');
    w.number("mean", s.mean);
    w.number("stddev", s.stddev);
    w.number("max", s.max);
    w.number("sse", s.sse);
    w.close('}');
}

// The camera model: its name and the geometry of its sensor and frame buffer.
void camera_section(json_writer& w, const calibration& c) {
    const camera& r = c.result;
    w.open("camera", '{');
    w.string("name", c.camera_name);
    w.number("sensor_cols", r.sensor_cols);
    w.number("frame_cols", r.frame_cols);
    // A row count of 0 or less is written as null, so the key is there either way.
    // camera_from_json passes over a null here and takes the row count from this key only where
    // "frame_height" is missing or null.
    if (c.frame_rows > 0)
        w.number("frame_rows", c.frame_rows);
    else
        w.raw("frame_rows", "null");
    // The frame's height that the calibration used: the uncertainty map, the exports and the
    // picture of the calibration read back take it, not 2 Cy of a centre that the fit moved.
    if (r.frame_rows > 0)
        w.number("frame_height", r.frame_rows);
    else
        w.raw("frame_height", "null");
    w.number("sensor_dx", r.sensor_dx);
    w.number("sensor_dy", r.sensor_dy);
    w.number("pixel_dx", r.pixel_dx);
    w.number("pixel_dy", r.pixel_dy);
    w.close('}');
}

void intrinsics_section(json_writer& w, const camera& r) {
    w.open("intrinsics", '{');
    w.number("f", r.f);
    w.number("kappa1", r.kappa1);
    w.number("kappa2", r.kappa2);
    // The decentering terms are written as a pair as soon as one of them is nonzero: p1 = 0 with
    // p2 = 1e-6 writes both. camera_from_json relies on this, as it refuses a file with just one
    // of the two keys.
    if (r.p1 != 0 || r.p2 != 0) {
        w.number("p1", r.p1);
        w.number("p2", r.p2);
    }
    w.number("sx", r.sx);
    w.number("Cx", r.Cx);
    w.number("Cy", r.Cy);
    w.close('}');
}

// The rotation is given three times over: as matrix, angles and rotation vector. camera_from_json
// builds the camera from the angles and holds R against them, so the two must come from the same
// camera; it does not read the rotation vector. The whole calibration and each view share this
// layout, which lets one reader serve both.
void extrinsics_section(json_writer& w, const camera& r,
                        const std::array<double, 3>& rotation_vector) {
    w.open("extrinsics", '{');
    w.open("R", '[');
    const std::array<double, 9> R = r.R();
    // R is stored row by row, so row 2 starts at element 6.
    for (int row = 0; row < 3; ++row)
        w.numbers(nullptr, R.data() + 3 * row, 3);
    w.close(']');
    const double T[3] = {r.Tx, r.Ty, r.Tz};
    w.numbers("T", T, 3);
    const double angles[3] = {r.Rx, r.Ry, r.Rz};
    w.numbers("angles", angles, 3);
    w.numbers("rotation_vector", rotation_vector.data(), 3);
    w.close('}');
}

void statistics_section(json_writer& w, const calibration& c) {
    const camera& r = c.result;
    const statistics& s = c.accuracy;
    w.open("statistics", '{');
    summary(w, "distorted_plane", s.distorted_plane);
    summary(w, "undistorted_plane", s.undistorted_plane);
    summary(w, "object_space", s.object_space);
    w.number("normalized", s.normalized);
    // This ratio is worked out here from the fitted camera and isn't taken from the statistics.
    w.number("Tz_over_f", r.Tz / r.f);
    // The array is written even when there are no warnings, as [].
    w.open("barrel_warnings", '[');
    for (const barrel_warning& b : s.warnings) {
        w.open(nullptr, '{');
        w.number("R_max", b.R_max);
        w.number("Xu", b.Xu);
        w.number("Yu", b.Yu);
        w.number("Xd", b.Xd);
        w.number("Yd", b.Yd);
        w.close('}');
    }
    w.close(']');
    w.close('}');
}

// The robust fit's account inside the refinement: null members without --robust.
void robust_members(json_writer& w, const calibration& c) {
    // The rejected points, numbered from 1 in file order, with --robust; null without it.
    if (c.robust.enabled) {
        // An empty array means that the robust fit ran and rejected nothing, while null means that
        // it did not run. sigma_from_json counts the entries here to find how many points the fit
        // kept.
        w.open("outliers", '[');
        // A mask of true, false, true, false gives the point numbers 2 and 4.
        for (std::size_t i = 0; i < c.inliers.size(); ++i)
            if (!c.inliers[i]) w.number(nullptr, static_cast<int>(i) + 1);
        w.close(']');
    } else {
        w.raw("outliers", "null");
    }
    // With --robust: the rejected points taken back as the lens's misfit.
    if (c.robust.enabled)
        w.number("misfit_kept", c.robust.misfit_kept);
    else
        w.raw("misfit_kept", "null");
}

// The join count of the rejected points' nearest neighbours, with --robust.
void rejected_cluster_member(json_writer& w, const calibration& c) {
    if (!c.robust.enabled) {
        w.raw("rejected_cluster", "null");
        return;
    }
    const fit_diagnostics& d = c.diagnostics;
    w.open("rejected_cluster", '{');
    w.raw("clustered", d.rejected_cluster ? "true" : "false");
    w.number("linked", d.cluster_linked);
    w.number("expected", d.cluster_expected);
    w.number("deviation", d.cluster_deviation);
    // No remedy is written as null, so a reader can tell it from the name of an option.
    if (d.cluster_remedy == remedy::none)
        w.raw("try", "null");
    else
        w.string("try", remedy_option(d.cluster_remedy));
    w.close('}');
}

// The full refinement's solve and what it found out; only with a summary.
void refinement_section(json_writer& w, const calibration& c) {
    // json_text calls this only once c.summary is set. c.covariance has to be set along with it,
    // since it is dereferenced here and in the two sections that follow.
    const solver_summary& f = *c.summary;
    const covariance_estimate& v = *c.covariance;
    w.open("refinement", '{');
    w.number("parameters", f.parameters);
    w.number("evaluations", f.evaluations);
    w.raw("converged", f.converged() ? "true" : "false");
    w.string("termination", termination_name(f.stop));
    w.number("initial_cost", f.initial_cost);
    w.number("final_cost", f.final_cost);
    if (f.start_origin > 0)
        w.number("start_origin", f.start_origin);
    else
        w.raw("start_origin", "null");
    robust_members(w, c);
    // This says whether the lens has the term. The value of kappa2 under "intrinsics" is written
    // in either case, so a 0 there doesn't tell whether the term was in use.
    w.raw("kappa2", writes_kappa2(c.lens) ? "true" : "false");
    // Unlike the flags around it, this key is written only when it is true; its absence stands for
    // false.
    if (writes_tangential(c.lens)) w.raw("tangential", "true");
    w.raw("centre_undetermined", c.diagnostics.centre_undetermined ? "true" : "false");
    // The shift is a number only in the mode that fits the image centre and only with a positive
    // level to hold it against; otherwise the key holds null.
    if (c.how == mode::full_with_image_centre && c.diagnostics.centre_shift_level > 0)
        w.number("centre_shift", c.diagnostics.centre_shift);
    else
        w.raw("centre_shift", "null");
    rejected_cluster_member(w, c);
    // sigma goes out only together with standard deviations. Where it is null, sigma_from_json
    // returns 0.
    if (v.deviations)
        w.number("s", f.sigma);
    else
        w.raw("s", "null");
    w.close('}');
}

// The members depend on the lens and the mode: kappa2, p1 and p2 appear where the lens has those
// terms, Cx and Cy only in mode full_with_image_centre. Whoever reads this object has to test for
// those keys, while the others are there whenever the object is.
void deviations_section(json_writer& w, const calibration& c) {
    const covariance_estimate& v = *c.covariance;
    if (!v.deviations) {
        w.raw("standard_deviations", "null");
        return;
    }
    const standard_deviations& d = *v.deviations;
    w.open("standard_deviations", '{');
    w.number("f", d.f);
    w.number("kappa1", d.kappa1);
    if (writes_kappa2(c.lens)) w.number("kappa2", d.kappa2);
    if (writes_tangential(c.lens)) {
        w.number("p1", d.p1);
        w.number("p2", d.p2);
    }
    w.number("Tx", d.Tx);
    w.number("Ty", d.Ty);
    w.number("Tz", d.Tz);
    w.number("Rx", d.Rx);
    w.number("Ry", d.Ry);
    w.number("Rz", d.Rz);
    w.number("sx", d.sx);
    if (c.how == mode::full_with_image_centre) {
        w.number("Cx", d.Cx);
        w.number("Cy", d.Cy);
    }
    w.close('}');
}

// The names under "parameters" give the order of the matrix's rows and of its columns, so the two
// must stay in step. An empty matrix is written as null, which covariance_from_json answers with a
// message of its own.
void covariance_section(json_writer& w, const covariance_estimate& v) {
    if (v.matrix.empty()) {
        w.raw("covariance", "null");
        return;
    }
    const std::size_t p = v.parameters.size();
    w.open("covariance", '{');
    w.open("parameters", '[');
    for (const std::string& name : v.parameters)
        w.string(nullptr, name);
    w.close(']');
    w.open("matrix", '[');
    // The matrix is stored row by row and has to hold p * p values: with p = 6, row 2 starts at
    // element 12.
    for (std::size_t row = 0; row < p; ++row)
        w.numbers(nullptr, v.matrix.data() + row * p, p);
    w.close(']');
    w.close('}');
}

// Every verdict on the fit: what was judged, its figure, the limit it was held against, how it
// came out, and what would help.
void findings_section(json_writer& w, const calibration& c) {
    w.open("findings", '[');
    for (const finding& f : c.findings) {
        w.open(nullptr, '{');
        w.string("verdict", verdict_name(f.what));
        w.string("outcome", outcome_name(f.result));
        w.number("figure", f.figure);
        w.number("limit", f.limit);
        w.string("remedy", remedy_name(f.advice));
        w.close('}');
    }
    w.close(']');
}

void uncertainty_section(json_writer& w, const uncertainty_map* map) {
    // A missing map and a grid without columns or rows all come out as null, so a grid that is
    // written has at least one cell.
    if (map == nullptr || map->columns.empty() || map->rows.empty()) {
        w.raw("uncertainty", "null");
        return;
    }
    // The sd_major of each line of sight of the grid, row by row; null (the writer's
    // non-finite number) where the model shows no point.
    w.open("uncertainty", '{');
    w.numbers("columns", map->columns.data(), map->columns.size());
    w.numbers("rows", map->rows.data(), map->rows.size());
    w.open("sd_major", '[');
    const std::size_t n = map->columns.size();
    // sd_major needs one value for each pair of row and column: on a grid 4 columns wide, row 2
    // starts at element 8.
    for (std::size_t j = 0; j < map->rows.size(); ++j)
        w.numbers(nullptr, map->sd_major.data() + j * n, n);
    w.close(']');
    w.close('}');
}

// Each view of a calibration of several: its file, pose, statistics, the standard deviations
// of its pose, the covariance of its pose and the intrinsics, and its inlier mask (point by
// point from 0); then the views set aside.
void views_section(json_writer& w, const calibration& c,
                   const std::vector<std::array<double, 3>>& rotations) {
    // rotations is read by the index of the view, so it needs at least as many entries as c.views,
    // in the same order. The order also fixes the numbers by which views are asked for: element 0
    // is view 1 to view_object.
    w.open("views", '[');
    for (std::size_t k = 0; k < c.views.size(); ++k) {
        const view_calibration& v = c.views[k];
        w.open(nullptr, '{');
        w.string("data_file", v.name);
        w.number("points", v.point_count);
        w.raw("flat", v.flat ? "true" : "false");
        extrinsics_section(w, v.result, rotations[k]);
        w.open("statistics", '{');
        summary(w, "distorted_plane", v.accuracy.distorted_plane);
        summary(w, "undistorted_plane", v.accuracy.undistorted_plane);
        summary(w, "object_space", v.accuracy.object_space);
        w.number("normalized", v.accuracy.normalized);
        w.number("rms", v.rms);
        w.close('}');
        // Both keys are written in either branch. A view without deviations gets null for its
        // covariance as well, even if it has a matrix.
        if (v.covariance && v.covariance->deviations) {
            const standard_deviations& d = *v.covariance->deviations;
            w.open("standard_deviations", '{');
            w.number("Tx", d.Tx);
            w.number("Ty", d.Ty);
            w.number("Tz", d.Tz);
            w.number("Rx", d.Rx);
            w.number("Ry", d.Ry);
            w.number("Rz", d.Rz);
            w.close('}');
            covariance_section(w, *v.covariance);
        } else {
            w.raw("standard_deviations", "null");
            w.raw("covariance", "null");
        }
        // The mask goes through raw(), so each flag takes a line of its own, and its position is
        // the point's index. This differs from "outliers" of the whole calibration, which lists
        // only the rejected points and numbers them from 1.
        w.open("inliers", '[');
        for (std::size_t i = 0; i < v.inliers.size(); ++i)
            w.raw(nullptr, v.inliers[i] ? "true" : "false");
        w.close(']');
        w.close('}');
    }
    w.close(']');
    // The views are closed by now, so this array is a member of the root and not of the last view.
    w.open("set_aside", '[');
    for (const std::string& name : c.set_aside)
        w.string(nullptr, name);
    w.close(']');
}

}  // namespace

// Each section writes its own members into one shared writer, so the order of the calls is the
// order of the keys in the text. map and view_rotations may be null: the first gives a null
// "uncertainty", the second leaves out "views" and "set_aside".
std::string json_text(const calibration& c, const std::string& data_name,
                      const std::array<double, 3>& rotation_vector, const uncertainty_map* map,
                      std::string_view version,
                      const std::vector<std::array<double, 3>>* view_rotations) {
    json_writer w;
    w.open(nullptr, '{');
    w.string("rigcal", version);
    w.string("mode", mode_name(c.how));
    w.string("data_file", data_name);
    w.number("points", c.point_count);
    camera_section(w, c);
    intrinsics_section(w, c.result);
    extrinsics_section(w, c.result, rotation_vector);
    statistics_section(w, c);
    // Without a refinement its three keys are still written, as null, so that a reader meets the
    // same keys for every mode.
    if (!c.summary) {
        w.raw("refinement", "null");
        w.raw("standard_deviations", "null");
        w.raw("covariance", "null");
    } else {
        refinement_section(w, c);
        deviations_section(w, c);
        covariance_section(w, *c.covariance);
    }
    findings_section(w, c);
    uncertainty_section(w, map);
    if (!c.views.empty() && view_rotations != nullptr) views_section(w, c, *view_rotations);
    w.close('}');
    // The writer ends at the closing brace; the line break that ends the text is added by hand.
    w.text += '\n';
    return w.text;
}

namespace {

// --- reading ---------------------------------------------------------------------------------

// Nesting deeper than this is no file of ours, and would only use up the stack.
constexpr int kMaxDepth = 32;

// A recursive descent parser. document() drives it, value() calls itself for the members of
// objects and arrays, and at_ moves forward through the text without backing up. Any error throws
// at once, so no partly built value gets out. After parsing, the object is still of use for
// fail_at, which reports faults of content on the lines kept in the values.
class json_parser {
  public:
    // subject begins every message: "calibration \"NAME\"".
    json_parser(std::string_view text, std::string subject)
        : text_(text), subject_(std::move(subject)) {}

    // value() expects to stand on the first character of a value, hence the skip before it. The
    // skip after it lets white space end the text, while anything else there is refused. at_ is
    // not set back, so one parser reads its text once.
    json_value document() {
        skip_space();
        json_value v = value(0);
        skip_space();
        if (at_ < text_.size()) fail("text after the JSON value");
        return v;
    }

    [[noreturn]] void fail(const std::string& why) const { fail_at(line_, why); }
    [[noreturn]] void fail_at(int line, const std::string& why) const {
        throw error(error_code::invalid_input,
                    subject_ + ", line " + std::to_string(line) + ": " + why + "\n");
    }

  private:
    bool more() const { return at_ < text_.size(); }
    // Needs more() to be true, so the calls test that first unless the position is already known
    // to hold a character.
    char peek() const { return text_[at_]; }

    void skip_space() {
        while (more()) {
            const char c = peek();
            // Lines are counted here and nowhere else. That is enough because no token can span a
            // line: string() refuses a raw line break as a control character. A line ending of
            // \r\n counts once, by its \n.
            if (c == '\n') {
                ++line_;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                return;
            }
            ++at_;
        }
    }

    // White space before the character is passed over first, so a failure is reported on the line
    // of the next token, which may lie below the line where the character was left out.
    void expect(char c, const char* what) {
        skip_space();
        if (!more() || peek() != c) fail(std::string("expected ") + what);
        ++at_;
    }

    // Starts on the value's first character and leaves at_ just behind its last. White space
    // around a value is the caller's business.
    json_value value(int depth) {
        // The root has depth 0, so 33 levels are accepted. The innermost value counts as a level
        // too: 33 nested arrays pass if the last is empty, but a number inside the last would be
        // at depth 33 and fails.
        if (depth > kMaxDepth) fail("nested too deeply");
        if (!more()) fail("the text ends where a value is expected");
        json_value v;
        // Taken before the contents are read, so an object or array carries the line of its
        // opening bracket.
        v.line = line_;
        const char c = peek();
        if (c == '{') {
            ++at_;
            v.type = json_value::kind::object;
            skip_space();
            // The empty object is settled before the loop, because each round of the loop demands
            // a key. For the same reason a comma before the closing brace, as in {"a": 1,}, is an
            // error.
            if (more() && peek() == '}') {
                ++at_;
                return v;
            }
            std::vector<int> key_lines;
            for (;;) {
                skip_space();
                if (!more() || peek() != '"') fail("expected a key in double quotes");
                // A key's line is noted apart from its value's, which may stand further down; the
                // check for repeated keys reports this one. keys, values and key_lines grow
                // together, so equal indices belong to one member.
                key_lines.push_back(line_);
                v.keys.push_back(string());
                expect(':', "':' after a key");
                skip_space();
                v.values.push_back(value(depth + 1));
                skip_space();
                if (more() && peek() == ',') {
                    ++at_;
                    continue;
                }
                expect('}', "',' or '}' in an object");
                // Run once, when the object is complete, so that the cost stays linear. A fault
                // inside one of the values is therefore reported before a repeated key.
                check_keys_distinct(v.keys, key_lines);
                return v;
            }
        }
        if (c == '[') {
            ++at_;
            v.type = json_value::kind::array;
            skip_space();
            if (more() && peek() == ']') {
                ++at_;
                return v;
            }
            for (;;) {
                skip_space();
                // After a comma a value has to follow: [1,] arrives here at the bracket and fails
                // as no JSON value.
                v.items.push_back(value(depth + 1));
                skip_space();
                if (more() && peek() == ',') {
                    ++at_;
                    continue;
                }
                expect(']', "',' or ']' in an array");
                return v;
            }
        }
        if (c == '"') {
            v.type = json_value::kind::string;
            v.text = string();
            return v;
        }
        // Only a minus or a digit starts a number, so +1 and .5 fall through to the failure at the
        // end.
        if (c == '-' || (c >= '0' && c <= '9')) {
            v.type = json_value::kind::number;
            v.number = number();
            return v;
        }
        for (const char* word : {"true", "false", "null"}) {
            const std::string_view w(word);
            // Matching the start of the text is enough. For "truex" the word is taken, and the x
            // left over is then refused by the caller, which expects a comma, a bracket or the end
            // of the text.
            if (text_.substr(at_, w.size()) == w) {
                at_ += w.size();
                // The type is left as json_value sets it at construction, so that default has to
                // be the null kind.
                if (w == "null") return v;
                v.type = json_value::kind::boolean;
                v.boolean = w == "true";
                return v;
            }
        }
        fail("not a JSON value");
    }

    // Refuses the first key that an object gives a second time, on its line. The keys go into
    // a hash table of their indices, open addressing at most half full, so that the check
    // costs time linear in the number of keys.
    void check_keys_distinct(const std::vector<std::string>& keys,
                             const std::vector<int>& lines) const {
        if (keys.size() < 2) return;
        // The size stays a power of two so that a mask can stand in for the remainder when a slot
        // is worked out. Five keys need at least 10 slots: 4, then 8, then 16.
        std::size_t size = 4;
        while (size < 2 * keys.size())
            size *= 2;
        // The largest size_t marks a free slot, a value that no index of a key can reach.
        constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);
        std::vector<std::size_t> table(size, kEmpty);
        const std::hash<std::string_view> hash;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            std::size_t slot = hash(keys[i]) & (size - 1);
            // Linear probing, wrapping round at the end of the table. The loop ends because at
            // least half of the slots stay free. Slots hold indices and not keys, so equal hashes
            // of different keys are told apart by comparing the keys themselves.
            for (; table[slot] != kEmpty; slot = (slot + 1) & (size - 1)) {
                if (keys[table[slot]] != keys[i]) continue;
                // The key as a JSON string, so that the message is one printable line.
                std::string quoted;
                append_json_string(quoted, keys[i]);
                fail_at(lines[i], "key " + quoted + " given twice");
            }
            table[slot] = i;
        }
    }

    // A number in JSON's grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    double number() {
        const std::size_t start = at_;
        // Passes over a run of digits and returns its length, so that 0 means that a digit is
        // missing where the grammar needs one.
        const auto digits = [this] {
            const std::size_t from = at_;
            while (more() && peek() >= '0' && peek() <= '9')
                ++at_;
            return at_ - from;
        };
        if (peek() == '-') ++at_;
        // A leading zero has to stand alone: 0, -0 and 0.5 pass, 007 fails.
        if (more() && peek() == '0') {
            ++at_;
            if (more() && peek() >= '0' && peek() <= '9') fail("a number with a leading zero");
        } else if (digits() == 0) {
            fail("a malformed number");
        }
        if (more() && peek() == '.') {
            ++at_;
            if (digits() == 0) fail("a malformed number");
        }
        if (more() && (peek() == 'e' || peek() == 'E')) {
            ++at_;
            if (more() && (peek() == '+' || peek() == '-')) ++at_;
            if (digits() == 0) fail("a malformed number");
        }
        double value = 0;
        // The grammar was checked by hand above because from_chars also takes forms that JSON
        // lacks, such as inf and nan. Its result doesn't depend on the locale, and it has to use
        // up exactly the characters that the scan accepted.
        const char* first = text_.data() + start;
        const char* last = text_.data() + at_;
        const std::from_chars_result r = std::from_chars(first, last, value);
        if (r.ec == std::errc::result_out_of_range) {
            // Too small is an underflow to (almost) zero, which from_chars reports alike;
            // too large is no double at all.
            fail("a number that a double cannot hold");
        }
        if (r.ec != std::errc() || r.ptr != last) fail("a malformed number");
        return value;
    }

    // Starts behind the u and uses up four hex digits of either case, giving 0 to 0xFFFF; 00e9
    // gives 0xE9. The length is tested first, so the loop can index without a test of its own. at_
    // doesn't pass the end of the text, so the subtraction can't wrap.
    unsigned hex4() {
        if (text_.size() - at_ < 4) fail("a malformed \\u escape");
        unsigned u = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = text_[at_++];
            u <<= 4;
            if (h >= '0' && h <= '9')
                u |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f')
                u |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                u |= static_cast<unsigned>(h - 'A' + 10);
            else
                fail("a malformed \\u escape");
        }
        return u;
    }

    // Expects a code point up to 0x10FFFF that is no surrogate, which string() makes sure of. Each
    // trailing byte carries six bits, and the first byte takes the rest: 0xE9 becomes C3 A9, and
    // 0x20AC becomes E2 82 AC.
    static void append_utf8(std::string& out, unsigned u) {
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (u >> 18));
            out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }

    // A string literal, the opening quote at at_.
    std::string string() {
        ++at_;
        std::string out;
        for (;;) {
            if (!more()) fail("a string without its closing quote");
            const char c = peek();
            const auto u = static_cast<unsigned char>(c);
            if (c == '"') {
                ++at_;
                break;
            }
            // Refusing these bytes also keeps line_ right, since a line break inside a string
            // would go uncounted.
            if (u < 0x20) fail("a control character in a string");
            if (c == '\\') {
                ++at_;
                if (!more()) fail("a string without its closing quote");
                // The escape's letter is used up here, so hex4() starts at its first digit and the
                // loop goes on behind the escape.
                const char e = text_[at_++];
                switch (e) {
                    case '"':
                    case '\\':
                    case '/':
                        out += e;
                        break;
                    case 'b':
                        out += '\b';
                        break;
                    case 'f':
                        out += '\f';
                        break;
                    case 'n':
                        out += '\n';
                        break;
                    case 'r':
                        out += '\r';
                        break;
                    case 't':
                        out += '\t';
                        break;
                    case 'u': {
                        unsigned code = hex4();
                        // A low surrogate has a meaning only behind a high one, and the branch
                        // below uses that one up together with its partner. One met here stands
                        // alone.
                        if (code >= 0xDC00 && code <= 0xDFFF) fail("a lone surrogate in \\u");
                        if (code >= 0xD800 && code <= 0xDBFF) {
                            // Near the end of the text substr gives fewer than two characters,
                            // which compares unequal and so fails like any other missing partner.
                            if (text_.substr(at_, 2) != "\\u") fail("a lone surrogate in \\u");
                            at_ += 2;
                            const unsigned low = hex4();
                            if (low < 0xDC00 || low > 0xDFFF) fail("a lone surrogate in \\u");
                            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                        }
                        append_utf8(out, code);
                        break;
                    }
                    default:
                        fail("an unknown escape in a string");
                }
                continue;
            }
            // Raw bytes must be well-formed UTF-8.
            std::size_t length = 1;
            if (u >= 0x80) {
                // The length comes from the first byte alone: 0xE2 means three bytes. A stray
                // continuation byte such as 0x80 is taken as the start of two. The comparison with
                // what valid_utf8 returns settles whether the sequence holds, and the test of the
                // remaining length keeps a sequence cut off by the end of the text from being
                // compared short.
                length = u >= 0xF0 ? 4 : u >= 0xE0 ? 3 : 2;
                if (text_.size() - at_ < length ||
                    valid_utf8(text_.substr(at_, length)) != text_.substr(at_, length))
                    fail("a string that is not valid UTF-8");
            }
            out += text_.substr(at_, length);
            at_ += length;
        }
        return out;
    }

    // A view, not a copy: the text has to outlive the parser.
    std::string_view text_;
    std::string subject_;
    // The index of the next character to read, at most text_.size().
    std::size_t at_ = 0;
    int line_ = 1;
};

// What a value is, as a message names it: "a JSON array".
const char* kind_name(json_value::kind type) {
    switch (type) {
        case json_value::kind::null:
            return "JSON null";
        case json_value::kind::boolean:
            return "a JSON boolean";
        case json_value::kind::number:
            return "a JSON number";
        case json_value::kind::string:
            return "a JSON string";
        case json_value::kind::array:
            return "a JSON array";
        case json_value::kind::object:
            // Leaves the switch for the return below it, which gives every path through the
            // function a result.
            break;
    }
    return "a JSON object";
}

// The members of the camera, each looked up and checked.
class reader {
  public:
    // Holds the parser by reference, for its error messages alone, so the parser must live as long
    // as the reader.
    explicit reader(const json_parser& parser) : parser_(parser) {}

    // The result refers into parent and lives only as long as the value tree does. where serves
    // the messages and has no part in the lookup.
    const json_value& object(const json_value& parent, const char* key, const char* where) {
        const json_value& v = get(parent, key, where);
        if (v.type != json_value::kind::object)
            parser_.fail_at(v.line, std::string("\"") + key + "\" is not an object");
        return v;
    }

    double number(const json_value& parent, const char* key, const char* where) {
        const json_value& v = get(parent, key, where);
        // A null is refused like any other kind. The writer puts null for a number that isn't
        // finite, so such a value can't be read back through here.
        if (v.type != json_value::kind::number)
            parser_.fail_at(v.line, std::string("\"") + where + "." + key + "\" is not a number");
        return v.number;
    }

    // count numbers of an array (of arrays of columns numbers when columns > 0).
    void numbers(const json_value& parent, const char* key, const char* where, double* out,
                 std::size_t count, std::size_t columns = 0) {
        const json_value& v = get(parent, key, where);
        const std::string label = std::string("\"") + where + "." + key + "\"";
        // count is the total over all rows and should be a multiple of columns: 9 with 3 columns
        // asks for three rows of three. With columns at 0 the array is flat and has count entries.
        const std::size_t rows = columns > 0 ? count / columns : count;
        if (v.type != json_value::kind::array || v.items.size() != rows)
            parser_.fail_at(v.line, label + " is not an array of " + std::to_string(rows) +
                                        (columns > 0 ? " rows" : " numbers"));
        // out is filled as the values are checked, so when a bad value throws, those before it
        // have already been stored.
        for (std::size_t i = 0; i < rows; ++i) {
            const json_value& item = v.items[i];
            if (columns == 0) {
                if (item.type != json_value::kind::number)
                    parser_.fail_at(item.line, label + " holds a value that is not a number");
                out[i] = item.number;
                continue;
            }
            if (item.type != json_value::kind::array || item.items.size() != columns)
                parser_.fail_at(item.line, label + " has a row that is not " +
                                               std::to_string(columns) + " numbers");
            for (std::size_t j = 0; j < columns; ++j) {
                if (item.items[j].type != json_value::kind::number)
                    parser_.fail_at(item.items[j].line,
                                    label + " holds a value that is not a number");
                // Stored row by row, as the writer has it: row 1, column 2 of a matrix with 3
                // columns goes to out[5].
                out[i * columns + j] = item.items[j].number;
            }
        }
    }

  private:
    const json_value& get(const json_value& parent, const char* key, const char* where) {
        // A missing key has no line of its own, so the message gives the line where its parent
        // opens.
        const json_value* v = parent.member(key);
        if (v == nullptr)
            parser_.fail_at(parent.line,
                            std::string("\"") + where + "\" has no key \"" + key + "\"");
        return *v;
    }

    const json_parser& parser_;
};

}  // namespace

json_value parse_json(std::string_view text, const std::string& subject) {
    return json_parser(text, subject).document();
}

namespace {

// The object that holds view N's pose and covariance: the calibration itself for view 1, else
// element N - 1 of its "views".
const json_value& view_object(const json_value& root, const std::string& name, int view) {
    // The root carries the pose and covariance of view 1 itself, so a calibration of a single
    // view, which need not have "views", is read the same way.
    if (view == 1) return root;
    const json_value* views = root.member("views");
    // Without a usable array the count is 1. As view 1 has been dealt with, any other number then
    // fails the range test below before views is dereferenced.
    const std::size_t count =
        views != nullptr && views->type == json_value::kind::array ? views->items.size() : 1;
    if (view < 1 || static_cast<std::size_t>(view) > count ||
        views->items[static_cast<std::size_t>(view - 1)].type != json_value::kind::object)
        throw error(error_code::invalid_input,
                    "calibration \"" + name + "\": it holds no view " + std::to_string(view) +
                        " (" + std::to_string(count) + (count == 1 ? " view)\n" : " views)\n"));
    return views->items[static_cast<std::size_t>(view - 1)];
}

}  // namespace

// Reads back what the writer wrote and checks it in steps: the syntax, the presence and kind of
// each value, the values as a camera, the rotation matrix against the angles, and last the frame's
// height. Any failure throws, so a camera that is returned has passed all of them.
camera camera_from_json(std::string_view text, const std::string& name, int view) {
    // Tested before the parser runs, so that a text too large costs no memory for its values.
    if (text.size() > kMaxJsonSize)
        throw error(error_code::invalid_input, "calibration \"" + name + "\": larger than " +
                                                   std::to_string(kMaxJsonSize) + " bytes\n");
    json_parser parser(text, "calibration \"" + name + "\"");
    const json_value root = parser.document();
    if (root.type != json_value::kind::object)
        parser.fail_at(root.line, std::string("the calibration is ") + kind_name(root.type) +
                                      ", not a JSON object");
    reader r(parser);
    // cam, in and ex refer into root, and so do the entries of places further down; root has to
    // stay alive and unchanged until the end.
    const json_value& cam = r.object(root, "camera", "calibration");
    const json_value& in = r.object(root, "intrinsics", "calibration");
    // Only the pose comes from the chosen view. The camera and the intrinsics are those of the
    // whole calibration, whichever view is asked for.
    const json_value& ex =
        r.object(view_object(root, name, view), "extrinsics", view == 1 ? "calibration" : "view");
    // Each value of the camera, in the dump's order, where it stands: its object and key (an
    // element of an array for T and the angles).
    struct place {
        const json_value* parent;
        const char* where;
        const char* key;
        int element;  // -1 for a plain number
    };
    // The position in this table is the index into values, the place in the camera's initialiser
    // and the number by which first_camera_fault names a value. A change of order here has to be
    // made in all three, and in the test for index 17, which is kappa2.
    const place places[kCameraValues] = {
        {&cam, "camera", "sensor_cols", -1}, {&cam, "camera", "frame_cols", -1},
        {&cam, "camera", "sensor_dx", -1},   {&cam, "camera", "sensor_dy", -1},
        {&cam, "camera", "pixel_dx", -1},    {&cam, "camera", "pixel_dy", -1},
        {&in, "intrinsics", "Cx", -1},       {&in, "intrinsics", "Cy", -1},
        {&in, "intrinsics", "sx", -1},       {&in, "intrinsics", "f", -1},
        {&in, "intrinsics", "kappa1", -1},   {&ex, "extrinsics", "T", 0},
        {&ex, "extrinsics", "T", 1},         {&ex, "extrinsics", "T", 2},
        {&ex, "extrinsics", "angles", 0},    {&ex, "extrinsics", "angles", 1},
        {&ex, "extrinsics", "angles", 2},    {&in, "intrinsics", "kappa2", -1},
    };
    double T[3], angles[3], R[9];
    // These arrays are read first and in full. Their lengths and kinds are thus known to be right
    // when an element is picked out of them below, also when a fault is reported.
    r.numbers(ex, "R", "extrinsics", R, 9, 3);
    r.numbers(ex, "T", "extrinsics", T, 3);
    r.numbers(ex, "angles", "extrinsics", angles, 3);
    // The zeros matter for kappa2, the one value of the table that a file may leave out: without
    // its key the entry stays 0.
    double values[kCameraValues] = {};
    for (int k = 0; k < kCameraValues; ++k) {
        const place& p = places[k];
        if (p.element >= 0) {
            // Only "T" and "angles" have elements in the table, so the first letter of the key is
            // enough to choose between the two arrays.
            values[k] = (p.key[0] == 'T' ? T : angles)[p.element];
        } else if (k != 17 || in.member("kappa2") != nullptr) {
            values[k] = r.number(*p.parent, p.key, p.where);
        }
    }
    camera c{values[0],  values[1],  values[2],  values[3],  values[4],  values[5],
             values[6],  values[7],  values[8],  values[9],  values[10], values[11],
             values[12], values[13], values[14], values[15], values[16], values[17]};
    // The decentering terms, where the file has them: both or neither.
    if (in.member("p1") != nullptr || in.member("p2") != nullptr) {
        // If only one of the keys is present, the lookup of the other throws, which enforces the
        // pair.
        c.p1 = r.number(in, "p1", "intrinsics");
        c.p2 = r.number(in, "p2", "intrinsics");
    }
    // A negative value means that no fault was found; otherwise it is an index into places, which
    // leads back to the key and the line in the text.
    const camera_fault fault = first_camera_fault(c);
    if (fault.value >= 0) {
        const place& p = places[fault.value];
        const json_value* v = p.parent->member(p.key);
        // The opening quote is set here and the closing one in the message, so that an index can
        // come between them, as in "extrinsics.T[2]".
        std::string label = std::string("\"") + p.where + "." + p.key;
        if (p.element >= 0) {
            v = &v->items[static_cast<std::size_t>(p.element)];
            label += '[';
            // One character is enough for the index, which runs from 0 to 2.
            label += static_cast<char>('0' + p.element);
            label += ']';
        }
        std::string number;
        append_json_number(number, v->number);
        parser.fail_at(v->line, label + "\" = " + number + " " + fault.why);
    }
    // R is what makes the pixels the calibration's own: it must be the matrix of the angles,
    // which the camera holds, or the file was edited apart.
    const std::array<double, 9> of_angles = c.R();
    // Written as a negated comparison so that a NaN on either side counts as a difference. The
    // message turns k into a row and a column from 1: k = 5 is row 2, column 3.
    for (int k = 0; k < 9; ++k)
        if (!(std::abs(R[k] - of_angles[static_cast<std::size_t>(k)]) <= 1e-9))
            parser.fail_at(ex.member("R")->line,
                           "\"extrinsics.R\" is not the rotation matrix of \"extrinsics.angles\" "
                           "(row " +
                               std::to_string(k / 3 + 1) + ", column " + std::to_string(k % 3 + 1) +
                               " differs by more than 1e-9)");
    // The frame that the calibration used; a file without it has the camera model's rows
    // where it gives them.
    const json_value* height = cam.member("frame_height");
    const json_value* rows = cam.member("frame_rows");
    // Takes a null pointer as well, so a missing key and an unusable value get the same answer.
    const auto positive = [](const json_value* v) {
        return v != nullptr && v->type == json_value::kind::number && v->number > 0 &&
               std::isfinite(v->number);
    };
    // A height that is present but not positive is an error, while a missing or null one falls
    // back on the camera model's rows. Those are used only if they are positive and are otherwise
    // passed over without a message, leaving frame_rows as the camera's initialisation set it.
    if (height != nullptr && height->type != json_value::kind::null) {
        if (!positive(height))
            parser.fail_at(height->line,
                           "\"camera.frame_height\" is not a positive number of rows");
        c.frame_rows = height->number;
    } else if (positive(rows)) {
        c.frame_rows = rows->number;
    }
    return c;
}

// Both output pointers have to be valid. They are filled as the reading goes on, so after a throw
// they may hold part of the result and should not be used.
void covariance_from_json(std::string_view text, const std::string& name,
                          std::vector<std::string>* parameters, std::vector<double>* matrix,
                          int view) {
    if (text.size() > kMaxJsonSize)
        throw error(error_code::invalid_input, "calibration \"" + name + "\": larger than " +
                                                   std::to_string(kMaxJsonSize) + " bytes\n");
    json_parser parser(text, name);
    const json_value root = parser.document();
    if (root.type != json_value::kind::object)
        parser.fail_at(root.line, "the calibration is not a JSON object");
    const json_value* cov = view_object(root, name, view).member("covariance");
    if (cov == nullptr) parser.fail_at(root.line, "\"calibration\" has no key \"covariance\"");
    // The writer puts null here when there is no covariance, so this is a regular file and gets a
    // message without a line number.
    if (cov->type == json_value::kind::null)
        throw error(error_code::invalid_input,
                    "calibration \"" + name +
                        "\": it holds no covariance (a full mode gives one where it gives standard "
                        "deviations)\n");
    if (cov->type != json_value::kind::object)
        parser.fail_at(cov->line, "\"covariance\" is not an object");
    const json_value* names = cov->member("parameters");
    // An empty list is refused for the sake of the matrix too: it would make p 0, and
    // reader::numbers takes 0 columns to mean a flat array.
    if (names == nullptr || names->type != json_value::kind::array || names->items.empty())
        parser.fail_at(cov->line, "\"covariance.parameters\" is not an array of names");
    parameters->clear();
    for (const json_value& item : names->items) {
        if (item.type != json_value::kind::string)
            parser.fail_at(item.line, "\"covariance.parameters\" holds a value that is not a name");
        parameters->push_back(item.text);
    }
    const std::size_t p = parameters->size();
    matrix->assign(p * p, 0.0);
    // The names set the size that is asked for: with 7 of them the matrix has to be 7 rows of 7
    // numbers, 49 in all.
    reader(parser).numbers(*cov, "matrix", "covariance", matrix->data(), p * p, p);
    for (const double v : *matrix)
        if (!std::isfinite(v)) parser.fail_at(cov->line, "\"covariance.matrix\" is not finite");
}

// Returns 0 where the text gives no usable sigma, with the degrees of freedom left at 0. A text
// that isn't JSON still throws. A positive result can also come with 0 degrees of freedom, when
// the counts are missing or leave none, so the caller has to look at both.
double sigma_from_json(std::string_view text, const std::string& name, int* degrees_of_freedom) {
    *degrees_of_freedom = 0;
    json_parser parser(text, name);
    const json_value root = parser.document();
    const json_value* refinement = root.member("refinement");
    if (refinement == nullptr || refinement->type != json_value::kind::object) return 0;
    const json_value* s = refinement->member("s");
    // The test is negated so that a NaN would be turned away along with zero and negative values.
    if (s == nullptr || s->type != json_value::kind::number || !(s->number > 0) ||
        !std::isfinite(s->number))
        return 0;
    // Two residuals a point that the fit kept, less the parameters it fitted.
    const json_value* points = root.member("points");
    const json_value* parameters = refinement->member("parameters");
    const json_value* outliers = refinement->member("outliers");
    if (points != nullptr && points->type == json_value::kind::number && parameters != nullptr &&
        parameters->type == json_value::kind::number) {
        // With 40 points, 3 of them rejected, and 11 parameters this gives 2 * 37 - 11 = 63. Where
        // "outliers" is null, all points count as kept.
        double kept = points->number;
        if (outliers != nullptr && outliers->type == json_value::kind::array)
            kept -= static_cast<double>(outliers->items.size());
        const double dof = 2 * kept - parameters->number;
        // The upper bound keeps the value within the range of a 32-bit int before the cast; below
        // 1 the result stays 0.
        if (dof >= 1 && dof < 2e9) *degrees_of_freedom = static_cast<int>(dof);
    }
    return s->number;
}

// Looks only at the first token and parses nothing, so true is no promise that parse_json will
// accept the text. A text that starts with a number gives false, although a lone number is JSON,
// and so does one of white space alone.
bool looks_like_json(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return false;
    text.remove_prefix(first);
    if (text[0] == '{' || text[0] == '[' || text[0] == '"') return true;
    // The word has to end where it matches: "null," counts, "nullable" does not. The cast to
    // unsigned char is needed because isalnum is undefined for negative values, which a plain char
    // may have.
    for (const std::string_view word : {"true", "false", "null"})
        if (text.substr(0, word.size()) == word &&
            (text.size() == word.size() ||
             !std::isalnum(static_cast<unsigned char>(text[word.size()]))))
            return true;
    return false;
}

}  // namespace rigcal::detail
