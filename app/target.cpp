// SPDX-License-Identifier: MIT
#include "app/target.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/output_files.h"
#include "rigcal/detect.h"
#include "rigcal/rigcal.h"

namespace rigcal::cli {

namespace {

const char* const kProgram = "rigcal-target";

// The choices of the command line. Without a folder in out the run only prints corners, and the
// resolution and paper have no effect.
struct settings {
    double dpi = 300;
    const char* out = nullptr;
    paper_size paper = paper_size::a4;
};

// Builds the option table; its handlers store into s by reference, so s must outlive the result.
syntax target_syntax(settings& s) {
    return {
        kProgram,
        "usage: rigcal-target [--dpi N] [--paper a4|letter|none] [--out DIR] TARGET\n",
        "usage: rigcal-target [--dpi N] [--paper a4|letter|none] [--out DIR] TARGET\n"
        "Prints the world point [mm] of every corner of the target file's boards, \"x y z\" a\n"
        "line, board by board, each board's corners row by row from its top left; with --out,\n"
        "writes each board for printing as DIR/board-K.png and DIR/board-K.svg (K from 1;\n"
        "DIR/board-K-S.svg, sheet S, where a board takes several sheets) and the assembly\n"
        "sheet DIR/assembly.svg.\n"
        "options:\n",
        "",
        16,
        {
            {"--out", "DIR", "the folder of the board files, created where it does not exist",
             [&s](const char* const* v) {
                 // An empty name would put the boards in the root folder ("" + "/board-1.svg").
                 if (*v[0] == '\0') throw refused("--out names no folder");
                 s.out = v[0];
             }},
            {"--paper", "SIZE",
             "a4, letter or none: the sheets the SVG boards are laid out on "
             "(default a4)",
             [&s](const char* const* v) {
                 // Compared exactly and in lower case, so "A4" is refused.
                 const std::string p = v[0];
                 if (p == "a4")
                     s.paper = paper_size::a4;
                 else if (p == "letter")
                     s.paper = paper_size::letter;
                 else if (p == "none")
                     s.paper = paper_size::none;
                 else
                     throw refused("the paper must be a4, letter or none: " + p);
             }},
            {"--dpi", "N", "the PNG images' resolution, 10 to 2400 dots an inch (default 300)",
             [&s](const char* const* v) {
                 double value = 0;
                 const char* end = v[0] + std::strlen(v[0]);
                 const std::from_chars_result r = std::from_chars(v[0], end, value);
                 // The range is tested in negated form so that "nan", which parses without an
                 // error, is refused too: its comparisons are all false. A leading plus, as in
                 // "+300", does not parse.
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

// A length [mm] to a hundredth.
std::string mm(double length) {
    // Scales, rounds and scales back: 12.3456 becomes 1234.56, then 1235, then 12.35.
    return rigcal::number_text(std::round(length * 100) / 100);
}

// Each board's size on paper, and the check to make on the print: a program that fits the page
// to the paper, or a printer's own margins, scale it.
std::string printed_sizes(const charuco_target& t, double dpi,
                          const std::vector<std::pair<int, int>>& png_sizes) {
    // The PNG file records its resolution in whole pixels a metre.
    const double pixels_per_mm = std::lround(dpi / 0.0254) / 1000.0;
    std::string text;
    // Boards and image sizes are matched by index, so png_sizes needs one entry for each board, in
    // the same order.
    for (std::size_t k = 0; k < t.boards.size(); ++k) {
        const charuco_board& b = t.boards[k];
        const auto [width, height] = png_sizes[k];
        const double margin = board_margin(b);
        // The first size is computed from the squares plus a margin on both sides, the second from
        // the image's whole pixels, so they can differ slightly. At 300 dpi there are 11.811
        // pixels a millimetre, and an image 2362 pixels wide gives 199.98 mm where the board may
        // be 200. The ruler lengths leave the margins out.
        text += "board " + std::to_string(k + 1) + ": printed " +
                mm(b.columns * b.square + 2 * margin) + " x " + mm(b.rows * b.square + 2 * margin) +
                " mm (PNG: " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels at " + rigcal::number_text(dpi) + " dpi, " + mm(width / pixels_per_mm) +
                " x " + mm(height / pixels_per_mm) +
                " mm); check with a ruler: " + std::to_string(b.columns) + " squares across " +
                mm(b.columns * b.square) + " mm, " + std::to_string(b.rows) + " down " +
                mm(b.rows * b.square) + " mm\n";
    }
    return text + "print at 100 % (actual size, not fit to the page)\n";
}

}  // namespace

// Reads one target file, prints its corners to out and, with a folder given, also writes the
// boards. Everything is built in memory first, so a board that cannot be drawn ends the run before
// a folder is made or a corner printed.
int run_target(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    // Comes before the target file is read, so that no file opened later takes the descriptor of a
    // closed standard stream.
    ensure_standard_descriptors();
    // Declared before the syntax, whose handlers write into it.
    settings s;
    const syntax syntax = target_syntax(s);
    const char* path = nullptr;
    try {
        const parsed p = parse(syntax, argc, argv);
        if (p.what != action::run) {
            return put_output(kProgram, out, err, answer_text(p, syntax));
        }
        // Exactly one plain argument is needed; with more, the message names the second, the first
        // one too many.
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
        // Every board's files made first; then the folder, and the files put in place.
        std::vector<std::pair<std::string, std::string>> contents;  // name, bytes
        // Filled in board order, as printed_sizes expects.
        std::vector<std::pair<int, int>> png_sizes;                 // [pixels] a board
        if (s.out != nullptr) {
            for (std::size_t k = 0; k < t.boards.size(); ++k) {
                // The drawing functions count boards from 0 while the file names count from 1, so
                // board 0 goes to board-1.
                const int board = static_cast<int>(k);
                const std::string base = "board-" + std::to_string(k + 1);
                // There are 25.4 mm in an inch, so 300 dpi is about 11.81 pixels a millimetre. The
                // image and its PNG encoding must be given the same value, or the file would state
                // a wrong size.
                const grey_image image =
                    named(kProgram, [&] { return board_image(t, board, s.dpi / 25.4); });
                png_sizes.emplace_back(image.width, image.height);
                contents.emplace_back(base + ".png", named(kProgram, [&] {
                                          return encode_png(image, s.dpi / 25.4);
                                      }));
                const std::vector<std::string> pages =
                    named(kProgram, [&] { return board_pages(t, board, s.paper); });
                // A board on a single sheet gets board-1.svg; one on two sheets gets board-1-1.svg
                // and board-1-2.svg.
                for (std::size_t p = 0; p < pages.size(); ++p)
                    contents.emplace_back(pages.size() == 1
                                              ? base + ".svg"
                                              : base + "-" + std::to_string(p + 1) + ".svg",
                                          pages[p]);
            }
            // Added once, after all the boards, as it covers the whole target.
            contents.emplace_back("assembly.svg", assembly_svg(t, s.paper));
        }
        std::unique_ptr<made_folders> folder;
        // The folder has to exist before files are staged in it, and is made only now that all the
        // contents are ready.
        if (s.out != nullptr) folder = std::make_unique<made_folders>(kProgram, s.out);
        // Without --out the list is empty, so the null s.out is not turned into a string.
        for (const auto& [name, bytes] : contents) {
            const std::string path_i = std::string(s.out) + "/" + name;
            // Points into contents, which must therefore stay unchanged until the writers have
            // run. The writer carries a pointer instead of a copy of a whole image, and a
            // structured binding cannot be captured directly before C++20.
            const std::string* b = &bytes;
            files.add("--out", path_i.c_str(),
                      [b](std::FILE* f) { std::fwrite(b->data(), 1, b->size(), f); });
        }
        // The corners are printed with or without --out, one line for each.
        std::string text;
        for (const auto& w : target_corners(t))
            text += rigcal::number_text(w[0]) + " " + rigcal::number_text(w[1]) + " " +
                    rigcal::number_text(w[2]) + "\n";
        // The boards in place only once standard output has the corners.
        files.stage();
        // Returning here skips both put_in_place and keep, so a failed write to out does not leave
        // finished boards behind.
        if (put_output(kProgram, out, err, text) != 0) return -1;
        files.put_in_place();
        // Reached only when all the files are in place; the pointer is null without --out.
        if (folder) folder->keep();
        if (s.out == nullptr) return 0;
        const std::string sizes = printed_sizes(t, s.dpi, png_sizes);
        // The sizes go to err so that out holds nothing but corner lines for another program to
        // read.
        std::fputs(sizes.c_str(), err);
        // The flush brings out a write error that buffering would hide; the status alone reports
        // it, since err is the stream that failed.
        return std::fflush(err) != 0 || std::ferror(err) ? -1 : 0;
    });
}

}  // namespace rigcal::cli
