// SPDX-License-Identifier: MIT
#include "formats/camera_file.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "formats/number.h"
#include "formats/strings.h"
#include "formats/text.h"
#include "formats/text_file.h"

namespace rigcal::detail {

namespace {

// Turns the text of a camera file into a camera_model in two stages. Each line is first checked
// alone and stored in the entry whose index is its key's place in kKeys; once all lines are read
// and no required key is missing, the entries are checked against each other and copied into the
// model. That is why keys may come in any order. The entries are the parser's only changing state
// and are never cleared, so one parser reads one text. Any fault throws, so the first one found
// ends the reading.
enum class kind {
    text,    // the name
    count,   // a positive whole number
    size,    // a positive number
    centre,  // a number, checked against the frame once every key is read
};

struct key_rule {
    const char* key;
    kind type;
    bool required;
};

// In the order in which a missing key is reported.
constexpr key_rule kKeys[] = {
    {"name", kind::text, true},         {"sensor_cols", kind::count, true},
    {"frame_cols", kind::count, true},  {"sensor_dx", kind::size, true},
    {"sensor_dy", kind::size, true},    {"pixel_dy", kind::size, false},
    {"Cx", kind::centre, true},         {"Cy", kind::centre, true},
    {"frame_rows", kind::count, false},
};
// Sizes entries_ as well, so a key added to the table gets its entry without further change.
constexpr int kKeyCount = sizeof kKeys / sizeof kKeys[0];

// What a key's line said.
struct entry {
    // Lines are counted from 1, so 0 cannot be mistaken for a real line.
    int line = 0;      // 0 while the key has not been given
    std::string text;  // the value as written, without the white space around it
    // Stays 0 for the name, whose text alone is used, and for a key not given.
    double value = 0;
};

// The newline is left out because the text is already split there; '\r' is included so that lines
// ending in "\r\n" read the same.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

class camera_file_parser {
  public:
    explicit camera_file_parser(const char* path) : path_(path) {}

    // The size is checked here too, as parse_camera_file can be given a text that did not come
    // through read_camera_file.
    camera_model parse(std::string_view text) {
        if (text.size() > kMaxCameraFileSize)
            fail_file(format("larger than %zu bytes", kMaxCameraFileSize));
        int line = 0;
        while (!text.empty()) {
            ++line;
            const std::size_t newline = text.find('\n');
            read_line(line, text.substr(0, newline));
            // A last line without a newline is read like the others, and removing all that is left
            // ends the loop.
            text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        }
        for (int k = 0; k < kKeyCount; ++k)
            if (kKeys[k].required && entries_[k].line == 0)
                fail_file(format("\"%s\" is missing", kKeys[k].key));
        return described_camera();
    }

  private:
    void read_line(int line, std::string_view text) {
        // Looked for before the comment is cut off, so a NUL is refused even inside a comment.
        if (text.find('\0') != std::string_view::npos) fail(line, "a NUL byte: not a text file");
        // The cut comes before the trimming, so white space in front of a comment does not end up
        // in the value. It also means that a name cannot contain '#'.
        text = trimmed(text.substr(0, text.find('#')));
        if (text.empty()) return;
        // Only the first '=' separates, so "name = a=b" gives the name "a=b".
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos) fail(line, "expected \"key = value\"");
        const std::string key(trimmed(text.substr(0, equals)));
        if (key.empty()) fail(line, "no key before \"=\"");
        int k = 0;
        while (k < kKeyCount && key != kKeys[k].key)
            ++k;
        if (k == kKeyCount) fail(line, format("unknown key \"%s\"", escaped(key).c_str()));
        entry& e = entries_[k];
        if (e.line != 0)
            fail(line,
                 format("\"%s\" given again (first on line %d)", escaped(key).c_str(), e.line));
        e.line = line;
        // Stored before the value is checked, because number_of and fail_value take the text from
        // the entry.
        e.text = trimmed(text.substr(equals + 1));
        if (kKeys[k].type == kind::text) {
            if (e.text.empty()) fail(line, "the name is empty");
            if (e.text.size() > kMaxCameraNameSize)
                fail(line, format("the name is longer than %zu bytes", kMaxCameraNameSize));
            return;
        }
        e.value = number_of(line, k);
    }

    // The value of key k on its line, checked as its kind demands.
    double number_of(int line, int k) const {
        const entry& e = entries_[k];
        double value = 0;
        // The std::string ends in a NUL, as the conversion demands.
        const char* start = e.text.c_str();
        const char* end = start + e.text.size();
        // The conversion must use up the whole text: "12 mm" stops after 12 and is refused.
        if (e.text.empty() || parse_number(start, end, &value) != end || !std::isfinite(value))
            fail_value(line, k, "is not a finite number");
        if (kKeys[k].type == kind::count || kKeys[k].type == kind::size) {
            if (!(value > 0)) fail_value(line, k, "is not positive");
        }
        // The value is judged, not its spelling: 768.0 passes as a count and 768.5 does not.
        if (kKeys[k].type == kind::count && std::floor(value) != value)
            fail_value(line, k, "is not a whole number");
        return value;
    }

    // The search has no end check, so the key must be one of those in kKeys. The string_view makes
    // it compare characters, not pointers.
    const entry& of(const char* key) const {
        int k = 0;
        while (std::string_view(kKeys[k].key) != key)
            ++k;
        return entries_[k];
    }

    camera_model described_camera() const {
        const entry& frame_cols = of("frame_cols");
        const entry& frame_rows = of("frame_rows");
        // Cx and Cy are checked only now because the line with the frame's extent may follow
        // theirs.
        check_centre("Cx", frame_cols);
        check_centre("Cy", frame_rows);

        camera_model g;
        g.name = of("name").text;
        g.sensor_cols = of("sensor_cols").value;
        g.frame_cols = frame_cols.value;
        g.sensor_dx = of("sensor_dx").value;
        g.sensor_dy = of("sensor_dy").value;
        // As the presets derive theirs: the reciprocal of frame_cols is rounded first.
        g.pixel_dx = g.sensor_dx * g.sensor_cols * (1 / g.frame_cols);
        // Whether the key was given is told by its line, not by its value.
        g.pixel_dy = of("pixel_dy").line != 0 ? of("pixel_dy").value : g.sensor_dy;
        g.Cx = of("Cx").value;
        g.Cy = of("Cy").value;
        // A given frame_rows is positive, so 0 in the model can stand for a count that was not
        // given.
        g.frame_rows = frame_rows.line != 0 ? frame_rows.value : 0;
        // Positive finite factors can still multiply to zero or infinity: 1e300 times 1e300
        // overflows.
        if (!(g.pixel_dx > 0) || !std::isfinite(g.pixel_dx))
            fail_file(
                "the pixel width sensor_dx * sensor_cols / frame_cols is not a positive finite "
                "number");
        return g;
    }

    // The centre coordinate lies from 0 to the frame's extent, when the extent is given.
    void check_centre(const char* key, const entry& extent) const {
        const entry& c = of(key);
        const bool bounded = extent.line != 0;
        // Both bounds belong to the frame: with 768 columns, Cx may be 0 or 768 but not 768.5.
        // Without an extent only negative values are refused.
        if (c.value >= 0 && (!bounded || c.value <= extent.value)) return;
        // The limit is quoted as the file writes it, so the message matches what the user sees
        // there.
        const std::string range = bounded ? "0 to " + extent.text : std::string("0 or more");
        fail(c.line, format("\"%s\" = \"%s\" lies outside the frame (%s)", key,
                            escaped(c.text).c_str(), range.c_str()));
    }

    [[noreturn]] void fail_value(int line, int k, const char* problem) const {
        fail(line, format("\"%s\" = \"%s\" %s", kKeys[k].key, escaped(entries_[k].text).c_str(),
                          problem));
    }

    [[noreturn]] void fail(int line, const std::string& problem) const {
        throw error(error_code::invalid_input,
                    format("camera file \"%s\", line %d: %s\n", path_, line, problem.c_str()));
    }

    [[noreturn]] void fail_file(const std::string& problem) const {
        throw error(error_code::invalid_input,
                    format("camera file \"%s\": %s\n", path_, problem.c_str()));
    }

    // Borrowed, not copied: the caller's string must outlive the parser.
    const char* path_;
    entry entries_[kKeyCount];
};

}  // namespace

camera_model parse_camera_file(std::string_view text, const char* path) {
    return camera_file_parser(path).parse(text);
}

camera_model read_camera_file(const char* path) {
    std::string text;
    if (!read_short_text_file(path, kMaxCameraFileSize, &text))
        throw error(error_code::cannot_open, format("unable to open camera file \"%s\"\n", path));
    return parse_camera_file(text, path);
}

}  // namespace rigcal::detail
