// SPDX-License-Identifier: MIT
#include "formats/json.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "formats/strings.h"

namespace rigcal::detail {

namespace {

// --- writing ---------------------------------------------------------------------------------

class json_writer {
  public:
    std::string text;

    void open(const char* key, char bracket) {
        this->key(key);
        text += bracket;
        first_ = true;
        ++depth_;
    }
    void close(char bracket) {
        --depth_;
        if (!first_) newline();
        text += bracket;
        first_ = false;
    }
    void number(const char* key, double value) {
        this->key(key);
        append_json_number(text, value);
    }
    void string(const char* key, std::string_view value) {
        this->key(key);
        append_json_string(text, value);
    }
    void raw(const char* key, const char* value) {
        this->key(key);
        text += value;
    }
    // An array of numbers on one line.
    void numbers(const char* key, const double* values, std::size_t count) {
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
        if (depth_ > 0) newline();
        if (name != nullptr) {
            append_json_string(text, name);
            text += ": ";
        }
    }
    void newline() {
        text += '\n';
        text.append(static_cast<std::size_t>(2 * depth_), ' ');
    }

    bool first_ = true;
    int depth_ = 0;
};

const char* mode_name(mode how) {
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

void summary(json_writer& w, const char* key, const error_summary& s) {
    w.open(key, '{');
    w.number("mean", s.mean);
    w.number("stddev", s.stddev);
    w.number("max", s.max);
    w.number("sse", s.sse);
    w.close('}');
}

}  // namespace

std::string json_text(const calibration& c, const std::string& data_name,
                      const std::array<double, 3>& rotation_vector, const uncertainty_map* map) {
    const camera& r = c.result;
    json_writer w;
    w.open(nullptr, '{');
    w.string("rigcal", version());
    w.string("mode", mode_name(c.how));
    w.string("data_file", data_name);
    w.number("points", c.point_count);

    w.open("camera", '{');
    w.string("name", c.camera_name);
    w.number("sensor_cols", r.sensor_cols);
    w.number("frame_cols", r.frame_cols);
    if (c.frame_rows > 0)
        w.number("frame_rows", c.frame_rows);
    else
        w.raw("frame_rows", "null");
    w.number("sensor_dx", r.sensor_dx);
    w.number("sensor_dy", r.sensor_dy);
    w.number("pixel_dx", r.pixel_dx);
    w.number("pixel_dy", r.pixel_dy);
    w.close('}');

    w.open("intrinsics", '{');
    w.number("f", r.f);
    w.number("kappa1", r.kappa1);
    w.number("kappa2", r.kappa2);
    w.number("sx", r.sx);
    w.number("Cx", r.Cx);
    w.number("Cy", r.Cy);
    w.close('}');

    w.open("extrinsics", '{');
    w.open("R", '[');
    const std::array<double, 9> R = r.R();
    for (int row = 0; row < 3; ++row)
        w.numbers(nullptr, R.data() + 3 * row, 3);
    w.close(']');
    const double T[3] = {r.Tx, r.Ty, r.Tz};
    w.numbers("T", T, 3);
    const double angles[3] = {r.Rx, r.Ry, r.Rz};
    w.numbers("angles", angles, 3);
    w.numbers("rotation_vector", rotation_vector.data(), 3);
    w.close('}');

    const statistics& s = c.accuracy;
    w.open("statistics", '{');
    summary(w, "distorted_plane", s.distorted_plane);
    summary(w, "undistorted_plane", s.undistorted_plane);
    summary(w, "object_space", s.object_space);
    w.number("normalized", s.normalized);
    w.number("Tz_over_f", r.Tz / r.f);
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

    if (!c.full) {
        w.raw("refinement", "null");
        w.raw("standard_deviations", "null");
        w.raw("covariance", "null");
    } else {
        const refinement& f = *c.full;
        w.open("refinement", '{');
        w.number("parameters", f.parameters);
        w.number("evaluations", f.evaluations);
        w.raw("converged", f.converged ? "true" : "false");
        if (f.start_origin > 0)
            w.number("start_origin", f.start_origin);
        else
            w.raw("start_origin", "null");
        // The rejected points, numbered from 1 in file order, with --robust; null without it.
        if (f.robust) {
            w.open("outliers", '[');
            for (const rejected_point& o : f.outliers)
                w.number(nullptr, o.number);
            w.close(']');
        } else {
            w.raw("outliers", "null");
        }
        w.raw("kappa2", f.kappa2 ? "true" : "false");
        w.raw("centre_undetermined", f.centre_undetermined ? "true" : "false");
        if (f.deviations)
            w.number("s", f.s);
        else
            w.raw("s", "null");
        w.close('}');
        if (!f.deviations) {
            w.raw("standard_deviations", "null");
        } else {
            const standard_deviations& d = *f.deviations;
            w.open("standard_deviations", '{');
            w.number("f", d.f);
            w.number("kappa1", d.kappa1);
            if (f.kappa2) w.number("kappa2", d.kappa2);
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
        if (f.covariance_matrix.empty()) {
            w.raw("covariance", "null");
        } else {
            const std::size_t p = f.covariance_parameters.size();
            w.open("covariance", '{');
            w.open("parameters", '[');
            for (const std::string& name : f.covariance_parameters)
                w.string(nullptr, name);
            w.close(']');
            w.open("matrix", '[');
            for (std::size_t row = 0; row < p; ++row)
                w.numbers(nullptr, f.covariance_matrix.data() + row * p, p);
            w.close(']');
            w.close('}');
        }
    }
    if (map == nullptr || map->columns.empty() || map->rows.empty()) {
        w.raw("uncertainty", "null");
    } else {
        // The sd_major of each line of sight of the grid, row by row; null (the writer's
        // non-finite number) where the model shows no point.
        w.open("uncertainty", '{');
        w.numbers("columns", map->columns.data(), map->columns.size());
        w.numbers("rows", map->rows.data(), map->rows.size());
        w.open("sd_major", '[');
        const std::size_t n = map->columns.size();
        for (std::size_t j = 0; j < map->rows.size(); ++j)
            w.numbers(nullptr, map->sd_major.data() + j * n, n);
        w.close(']');
        w.close('}');
    }
    w.close('}');
    w.text += '\n';
    return w.text;
}

namespace {

// --- reading ---------------------------------------------------------------------------------

struct json_value {
    enum class kind { null, boolean, number, string, array, object };
    kind type = kind::null;
    int line = 1;  // where the value begins
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<json_value> items;
    // An object's members: keys[i] names values[i]. (A vector of a pair would need the
    // complete type here.)
    std::vector<std::string> keys;
    std::vector<json_value> values;

    const json_value* member(std::string_view key) const {
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return &values[i];
        return nullptr;
    }
};

// Nesting deeper than this is no file of ours, and would only use up the stack.
constexpr int kMaxDepth = 32;

class json_parser {
  public:
    json_parser(std::string_view text, const std::string& name) : text_(text), name_(name) {}

    json_value document() {
        skip_space();
        json_value v = value(0);
        skip_space();
        if (at_ < text_.size()) fail("text after the JSON value");
        return v;
    }

    [[noreturn]] void fail(const std::string& why) const { fail_at(line_, why); }
    [[noreturn]] void fail_at(int line, const std::string& why) const {
        throw error("calibration \"" + name_ + "\", line " + std::to_string(line) + ": " + why +
                    "\n");
    }

  private:
    bool more() const { return at_ < text_.size(); }
    char peek() const { return text_[at_]; }

    void skip_space() {
        while (more()) {
            const char c = peek();
            if (c == '\n') {
                ++line_;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                return;
            }
            ++at_;
        }
    }

    void expect(char c, const char* what) {
        skip_space();
        if (!more() || peek() != c) fail(std::string("expected ") + what);
        ++at_;
    }

    json_value value(int depth) {
        if (depth > kMaxDepth) fail("nested too deeply");
        if (!more()) fail("the text ends where a value is expected");
        json_value v;
        v.line = line_;
        const char c = peek();
        if (c == '{') {
            ++at_;
            v.type = json_value::kind::object;
            skip_space();
            if (more() && peek() == '}') {
                ++at_;
                return v;
            }
            for (;;) {
                skip_space();
                if (!more() || peek() != '"') fail("expected a key in double quotes");
                const int key_line = line_;
                std::string key = string();
                if (v.member(key) != nullptr) {
                    // The key as a JSON string, so that the message is one printable line.
                    std::string quoted;
                    append_json_string(quoted, key);
                    fail_at(key_line, "key " + quoted + " given twice");
                }
                expect(':', "':' after a key");
                skip_space();
                v.keys.push_back(std::move(key));
                v.values.push_back(value(depth + 1));
                skip_space();
                if (more() && peek() == ',') {
                    ++at_;
                    continue;
                }
                expect('}', "',' or '}' in an object");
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
        if (c == '-' || (c >= '0' && c <= '9')) {
            v.type = json_value::kind::number;
            v.number = number();
            return v;
        }
        for (const char* word : {"true", "false", "null"}) {
            const std::string_view w(word);
            if (text_.substr(at_, w.size()) == w) {
                at_ += w.size();
                if (w == "null") return v;
                v.type = json_value::kind::boolean;
                v.boolean = w == "true";
                return v;
            }
        }
        fail("not a JSON value");
    }

    // A number in JSON's grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    double number() {
        const std::size_t start = at_;
        const auto digits = [this] {
            const std::size_t from = at_;
            while (more() && peek() >= '0' && peek() <= '9')
                ++at_;
            return at_ - from;
        };
        if (peek() == '-') ++at_;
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
            if (u < 0x20) fail("a control character in a string");
            if (c == '\\') {
                ++at_;
                if (!more()) fail("a string without its closing quote");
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
                        if (code >= 0xDC00 && code <= 0xDFFF) fail("a lone surrogate in \\u");
                        if (code >= 0xD800 && code <= 0xDBFF) {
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

    std::string_view text_;
    const std::string& name_;
    std::size_t at_ = 0;
    int line_ = 1;
};

// The members of the camera, each looked up and checked.
class reader {
  public:
    explicit reader(const json_parser& parser) : parser_(parser) {}

    const json_value& object(const json_value& parent, const char* key, const char* where) {
        const json_value& v = get(parent, key, where);
        if (v.type != json_value::kind::object)
            parser_.fail_at(v.line, std::string("\"") + key + "\" is not an object");
        return v;
    }

    double number(const json_value& parent, const char* key, const char* where) {
        const json_value& v = get(parent, key, where);
        if (v.type != json_value::kind::number)
            parser_.fail_at(v.line, std::string("\"") + where + "." + key + "\" is not a number");
        return v.number;
    }

    double positive(const json_value& parent, const char* key, const char* where) {
        const double value = number(parent, key, where);
        if (!(value > 0))
            parser_.fail_at(get(parent, key, where).line,
                            std::string("\"") + where + "." + key + "\" is not positive");
        return value;
    }

    // count numbers of an array (of arrays of columns numbers when columns > 0).
    void numbers(const json_value& parent, const char* key, const char* where, double* out,
                 std::size_t count, std::size_t columns = 0) {
        const json_value& v = get(parent, key, where);
        const std::string label = std::string("\"") + where + "." + key + "\"";
        const std::size_t rows = columns > 0 ? count / columns : count;
        if (v.type != json_value::kind::array || v.items.size() != rows)
            parser_.fail_at(v.line, label + " is not an array of " + std::to_string(rows) +
                                        (columns > 0 ? " rows" : " numbers"));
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
                out[i * columns + j] = item.items[j].number;
            }
        }
    }

  private:
    const json_value& get(const json_value& parent, const char* key, const char* where) {
        const json_value* v = parent.member(key);
        if (v == nullptr)
            parser_.fail_at(parent.line,
                            std::string("\"") + where + "\" has no key \"" + key + "\"");
        return *v;
    }

    const json_parser& parser_;
};

}  // namespace

camera camera_from_json(std::string_view text, const std::string& name) {
    if (text.size() > max_json_size)
        throw error("calibration \"" + name + "\": larger than " + std::to_string(max_json_size) +
                    " bytes\n");
    json_parser parser(text, name);
    const json_value root = parser.document();
    if (root.type != json_value::kind::object)
        parser.fail_at(root.line, "the calibration is not a JSON object");
    reader r(parser);
    const json_value& cam = r.object(root, "camera", "calibration");
    const json_value& in = r.object(root, "intrinsics", "calibration");
    const json_value& ex = r.object(root, "extrinsics", "calibration");
    camera c{};
    c.sensor_cols = r.positive(cam, "sensor_cols", "camera");
    c.frame_cols = r.positive(cam, "frame_cols", "camera");
    c.sensor_dx = r.positive(cam, "sensor_dx", "camera");
    c.sensor_dy = r.positive(cam, "sensor_dy", "camera");
    c.pixel_dx = r.positive(cam, "pixel_dx", "camera");
    c.pixel_dy = r.positive(cam, "pixel_dy", "camera");
    c.f = r.positive(in, "f", "intrinsics");
    c.kappa1 = r.number(in, "kappa1", "intrinsics");
    if (in.member("kappa2") != nullptr) c.kappa2 = r.number(in, "kappa2", "intrinsics");
    c.sx = r.positive(in, "sx", "intrinsics");
    c.Cx = r.number(in, "Cx", "intrinsics");
    c.Cy = r.number(in, "Cy", "intrinsics");
    // R is checked for its form; the camera holds the rotation as its angles.
    double R[9];
    r.numbers(ex, "R", "extrinsics", R, 9, 3);
    double T[3], angles[3];
    r.numbers(ex, "T", "extrinsics", T, 3);
    r.numbers(ex, "angles", "extrinsics", angles, 3);
    c.Tx = T[0];
    c.Ty = T[1];
    c.Tz = T[2];
    c.Rx = angles[0];
    c.Ry = angles[1];
    c.Rz = angles[2];
    return c;
}

void covariance_from_json(std::string_view text, const std::string& name,
                          std::vector<std::string>* parameters, std::vector<double>* matrix) {
    if (text.size() > max_json_size)
        throw error("calibration \"" + name + "\": larger than " + std::to_string(max_json_size) +
                    " bytes\n");
    json_parser parser(text, name);
    const json_value root = parser.document();
    if (root.type != json_value::kind::object)
        parser.fail_at(root.line, "the calibration is not a JSON object");
    const json_value* cov = root.member("covariance");
    if (cov == nullptr) parser.fail_at(root.line, "\"calibration\" has no key \"covariance\"");
    if (cov->type == json_value::kind::null)
        throw error("calibration \"" + name +
                    "\": it holds no covariance (a full mode gives one where it gives standard "
                    "deviations)\n");
    if (cov->type != json_value::kind::object)
        parser.fail_at(cov->line, "\"covariance\" is not an object");
    const json_value* names = cov->member("parameters");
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
    reader(parser).numbers(*cov, "matrix", "covariance", matrix->data(), p * p, p);
    for (const double v : *matrix)
        if (!std::isfinite(v)) parser.fail_at(cov->line, "\"covariance.matrix\" is not finite");
}

}  // namespace rigcal::detail
