// SPDX-License-Identifier: MIT
#include "app/target.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/output_files.h"
#include "rigcal/detect.h"
#include "rigcal/rigcal.h"

namespace rigcal::cli {

namespace {

const char* const kProgram = "rigcal-target";

// The actions of target_syntax fill this in; a null out means that the corners are printed and no
// board file is made.
struct settings {
    double dpi = 300;
    const char* out = nullptr;
};

// The actions keep a reference to s, so the settings must outlive the returned syntax.
syntax target_syntax(settings& s) {
    return {
        kProgram,
        "usage: rigcal-target [--dpi N] [--out DIR] TARGET\n",
        "usage: rigcal-target [--dpi N] [--out DIR] TARGET\n"
        "Prints the world point [mm] of every corner of the target file's boards, \"x y z\" a\n"
        "line, board by board, each board's corners row by row from its top left; with --out,\n"
        "writes each board for printing as DIR/board-K.png and DIR/board-K.svg (K from 1).\n"
        "options:\n",
        "",
        14,
        {
            {"--out", "DIR", "the folder of the board files (it must exist)",
             [&s](const char* const* v) { s.out = v[0]; }},
            {"--dpi", "N", "the PNG images' resolution, 10 to 2400 dots an inch (default 300)",
             [&s](const char* const* v) {
                 double value = 0;
                 const char* end = v[0] + std::strlen(v[0]);
                 const std::from_chars_result r = std::from_chars(v[0], end, value);
                 // The range is tested in the positive and negated, so that "nan", which
                 // from_chars reads, is refused too. "300dpi" fails because parsing stops before
                 // the end, and "+300" because from_chars takes no plus.
                 if (r.ec != std::errc() || r.ptr != end || !(value >= 10 && value <= 2400))
                     throw refused(std::string("the resolution must be a number from 10 to "
                                               "2400: ") +
                                   v[0]);
                 s.dpi = value;
             }},
            {"--help", nullptr, "print this summary and exit (also -h)", nullptr},
            {"--version", nullptr, "print the version and exit", nullptr},
        },
    };
}

std::string shortest(double value) {
    char buffer[32];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

}  // namespace

int run_target(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    ensure_standard_descriptors();
    settings s;
    const syntax syntax = target_syntax(s);
    const char* path = nullptr;
    try {
        const parsed p = parse(syntax, argc, argv);
        if (p.what != action::run) {
            return put_output(kProgram, out, err, answer_text(p, syntax));
        }
        // The reading of p.plain[0] below relies on refuse not returning.
        if (p.plain.empty()) refuse(syntax, "no target file");
        if (p.plain.size() > 1)
            refuse(syntax, std::string("unexpected argument \"") + p.plain[1] + "\"");
        path = p.plain[0];
    } catch (const usage_error& e) {
        return failed(err, e.what());
    }

    return reported(kProgram, err, [&] {
        const charuco_target t = named(kProgram, [&] { return read_target(path); });
        output_files files(kProgram);
        files.input(path, "the target file");
        files.stream(out, "standard output");
        files.stream(err, "standard error");
        // The boards' files, declared (their paths checked) first and made before any is
        // written.
        std::vector<std::string> contents(s.out != nullptr ? 2 * t.boards.size() : 0);
        for (std::size_t i = 0; i < contents.size(); ++i) {
            // Index 3 gives i / 2 + 1 = 2 and is odd, hence board-2.svg.
            const std::string path_i = std::string(s.out) + "/board-" + std::to_string(i / 2 + 1) +
                                       (i % 2 == 0 ? ".png" : ".svg");
            // contents is taken by reference because its texts are made only in the next loop, and
            // i by value because it changes with each turn.
            files.add("--out", path_i.c_str(), [&contents, i](std::FILE* f) {
                std::fwrite(contents[i].data(), 1, contents[i].size(), f);
            });
        }
        for (std::size_t i = 0; i < contents.size(); ++i) {
            // Boards count from 0 here and from 1 in the file names.
            const int board = static_cast<int>(i / 2);
            contents[i] = named(kProgram, [&] {
                // An inch is 25.4 mm, so 300 dots an inch become about 11.81 dots a millimetre.
                // The SVG takes no resolution.
                return i % 2 == 0 ? encode_png(board_image(t, board, s.dpi / 25.4))
                                  : board_svg(t, board);
            });
        }
        std::string text;
        for (const auto& w : target_corners(t))
            text += shortest(w[0]) + " " + shortest(w[1]) + " " + shortest(w[2]) + "\n";
        // By now every board and the corner text exist in memory, so an error in making them comes
        // before any file is put in place. Without --out there are no board files to commit.
        files.commit();
        return put_output(kProgram, out, err, text);
    });
}

}  // namespace rigcal::cli
