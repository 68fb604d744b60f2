// SPDX-License-Identifier: MIT
// The boards on paper: each board at true size on sheets of a paper size, tiled where it does
// not fit one sheet, and the assembly sheet that shows where every board goes on the target.
//
// A tile holds a share of the board with its white margin and, towards each neighbour, an
// overlap of kOverlap beyond the cut. The cut lies in the middle of a column (or row) of
// squares, so that no seam runs through a corner. Both tiles draw the cut as a dashed line
// across the board and as ticks beyond it: the later tile (to the right, or below) is trimmed
// along its dashed line and laid on the earlier tile's dashed line, the squares running on.
#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "detect/boards.h"
#include "formats/number_text.h"

namespace rigcal {

namespace {

constexpr double kPageMargin = 10;  // [mm] the unprinted border of a sheet
constexpr double kFooter = 14;      // [mm] the band below a board for its caption and ruler
constexpr double kOverlap = 10;     // [mm] a tile's share beyond its cut, towards a neighbour
constexpr double kTick = 6;         // [mm] the length of an alignment tick beyond the board
constexpr double kRuler = 100;      // [mm] the ruler that checks the printed size

std::string number(double value) {
    char text[detail::kShortestTextSize];
    return std::string(text, static_cast<std::size_t>(detail::shortest_text(value + 0.0, text)));
}

std::string svg_open(double width, double height) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
           number(width) + "mm\" height=\"" + number(height) + "mm\" viewBox=\"0 0 " +
           number(width) + " " + number(height) + "\">\n<rect width=\"" + number(width) +
           "\" height=\"" + number(height) + "\" fill=\"#fff\"/>\n";
}

std::string text_at(double x, double y, double size, const std::string& text,
                    const char* anchor = "start") {
    return "<text x=\"" + number(x) + "\" y=\"" + number(y) +
           "\" font-family=\"sans-serif\" font-size=\"" + number(size) + "\" text-anchor=\"" +
           anchor + "\">" + text + "</text>\n";
}

std::string line(double x0, double y0, double x1, double y1, const char* style) {
    return "<line x1=\"" + number(x0) + "\" y1=\"" + number(y0) + "\" x2=\"" + number(x1) +
           "\" y2=\"" + number(y1) + "\" " + style + "/>\n";
}

// A ruler of kRuler mm from (x, y), a tick every 10 mm, with the words that say what to check.
std::string ruler(double x, double y) {
    std::string s = line(x, y, x + kRuler, y, "stroke=\"#000\" stroke-width=\"0.3\"");
    for (int i = 0; i <= 10; ++i)
        s += line(x + 10 * i, y, x + 10 * i, y - (i % 5 == 0 ? 3 : 1.5),
                  "stroke=\"#000\" stroke-width=\"0.3\"");
    s += text_at(x + kRuler + 3, y, 3,
                 "this ruler measures " + number(kRuler) + " mm when printed at 100 %");
    return s;
}

std::array<double, 2> paper_of(paper_size paper) {
    switch (paper) {
        case paper_size::a4:
            return {210, 297};
        case paper_size::letter:
            return {215.9, 279.4};
        case paper_size::none:
            break;
    }
    return {0, 0};
}

// The cuts of a length of `length` mm (the board with its margins, whose squares begin at
// `margin` and are `square` apart) into pieces that each fit `room` mm with their overlaps:
// the positions of the cuts, from the start; none where the whole fits.
std::vector<double> cuts(double length, double margin, double square, int squares, double room) {
    for (int pieces = 1; pieces <= squares; ++pieces) {
        std::vector<double> at;
        double start = 0;
        bool fits = true;
        for (int i = 1; i < pieces && fits; ++i) {
            // The middle of the column of squares nearest the even share.
            const double even = length * i / pieces;
            const double column = std::clamp(std::floor((even - margin) / square), 0.0,
                                             static_cast<double>(squares - 1));
            const double cut = margin + (column + 0.5) * square;
            if (cut <= start) fits = false;
            const double extent = cut - start + kOverlap + (i > 1 ? kOverlap : 0);
            if (extent > room) fits = false;
            at.push_back(cut);
            start = cut;
        }
        if (fits && length - start + (pieces > 1 ? kOverlap : 0) <= room) return at;
    }
    return {-1};  // no tiling fits: the paper is too small for one square
}

struct tiling {
    bool landscape = false;
    std::vector<double> columns, rows;  // the cuts across u and across v
    std::size_t tiles() const { return (columns.size() + 1) * (rows.size() + 1); }
};

bool fits(const tiling& t) {
    return (t.columns.empty() || t.columns[0] >= 0) && (t.rows.empty() || t.rows[0] >= 0);
}

std::string caption_of(const charuco_target& t, int k) {
    const charuco_board& b = t.boards.at(static_cast<std::size_t>(k));
    return "board " + std::to_string(k + 1) + ": " + std::to_string(b.columns) + " x " +
           std::to_string(b.rows) + " squares of " + number(b.square) + " mm, markers of " +
           number(b.marker) + " mm, " + t.dictionary + " ids " + std::to_string(b.first_id) +
           " to " + std::to_string(b.first_id + b.markers() - 1);
}

}  // namespace

std::vector<std::string> board_pages(const charuco_target& t, int k, paper_size paper) {
    const charuco_board& b = t.boards.at(static_cast<std::size_t>(k));
    if (paper == paper_size::none) return {board_svg(t, k)};
    const double margin = board_margin(b);
    const double width = b.columns * b.square + 2 * margin;
    const double height = b.rows * b.square + 2 * margin;
    const std::array<double, 2> sheet = paper_of(paper);

    // Portrait or landscape, whichever needs fewer sheets (portrait on a tie).
    tiling best;
    bool found = false;
    for (const bool landscape : {false, true}) {
        const double w = landscape ? sheet[1] : sheet[0], h = landscape ? sheet[0] : sheet[1];
        tiling c;
        c.landscape = landscape;
        c.columns = cuts(width, margin, b.square, b.columns, w - 2 * kPageMargin);
        c.rows = cuts(height, margin, b.square, b.rows, h - 2 * kPageMargin - kFooter);
        if (fits(c) && (!found || c.tiles() < best.tiles())) best = c, found = true;
    }
    if (!found)
        throw error(error_code::invalid_input,
                    "board " + std::to_string(k + 1) + " has squares too large for the paper\n");
    const double page_w = best.landscape ? sheet[1] : sheet[0];
    const double page_h = best.landscape ? sheet[0] : sheet[1];

    std::vector<double> u_edges{0}, v_edges{0};
    u_edges.insert(u_edges.end(), best.columns.begin(), best.columns.end());
    v_edges.insert(v_edges.end(), best.rows.begin(), best.rows.end());
    u_edges.push_back(width);
    v_edges.push_back(height);
    const std::size_t nu = u_edges.size() - 1, nv = v_edges.size() - 1;
    const std::vector<detail::rectangle> black = detail::black_rectangles(t, k);

    std::vector<std::string> pages;
    for (std::size_t row = 0; row < nv; ++row)
        for (std::size_t col = 0; col < nu; ++col) {
            // The share of the board on this sheet, in the board's coordinates with its margin.
            const double u0 = col > 0 ? u_edges[col] - kOverlap : 0;
            const double u1 = col + 1 < nu ? u_edges[col + 1] + kOverlap : width;
            const double v0 = row > 0 ? v_edges[row] - kOverlap : 0;
            const double v1 = row + 1 < nv ? v_edges[row + 1] + kOverlap : height;
            // Placed at the sheet's top left within its margin; x = u - u0 + ox.
            const double ox = kPageMargin + (page_w - 2 * kPageMargin - (u1 - u0)) / 2 - u0;
            const double oy = kPageMargin - v0;
            std::string svg = svg_open(page_w, page_h);
            svg += "<g fill=\"#000\" shape-rendering=\"crispEdges\">\n";
            for (const detail::rectangle& r : black) {
                const double a0 = std::max(r.u0 + margin, u0), a1 = std::min(r.u1 + margin, u1);
                const double b0 = std::max(r.v0 + margin, v0), b1 = std::min(r.v1 + margin, v1);
                if (a1 <= a0 || b1 <= b0) continue;
                svg += "<rect x=\"" + number(a0 + ox) + "\" y=\"" + number(b0 + oy) +
                       "\" width=\"" + number(a1 - a0) + "\" height=\"" + number(b1 - b0) +
                       "\"/>\n";
            }
            svg += "</g>\n";
            // The cuts on this sheet: a dashed line across the share and ticks beyond it.
            const char* dashed = "stroke=\"#d00\" stroke-width=\"0.25\" stroke-dasharray=\"2 1.5\"";
            const char* solid = "stroke=\"#d00\" stroke-width=\"0.25\"";
            for (const double u : {u_edges[col], u_edges[col + 1]}) {
                if (u <= 0 || u >= width) continue;
                svg += line(u + ox, v0 + oy, u + ox, v1 + oy, dashed);
                svg += line(u + ox, v0 + oy - kTick, u + ox, v0 + oy - 1, solid);
                svg += line(u + ox, v1 + oy + 1, u + ox, v1 + oy + kTick, solid);
            }
            for (const double v : {v_edges[row], v_edges[row + 1]}) {
                if (v <= 0 || v >= height) continue;
                svg += line(u0 + ox, v + oy, u1 + ox, v + oy, dashed);
                svg += line(u0 + ox - kTick, v + oy, u0 + ox - 1, v + oy, solid);
                svg += line(u1 + ox + 1, v + oy, u1 + ox + kTick, v + oy, solid);
            }
            // The caption and the ruler in the band below the share.
            const double below = v1 + oy + 5;
            std::string caption = caption_of(t, k);
            if (nu * nv > 1)
                caption += "; sheet " + std::to_string(row * nu + col + 1) + " of " +
                           std::to_string(nu * nv) + " (row " + std::to_string(row + 1) +
                           ", column " + std::to_string(col + 1) + ")";
            svg += text_at(kPageMargin, below, 3, caption);
            if (nu * nv > 1)
                svg += text_at(kPageMargin, below + 4, 2.5,
                               "trim a later sheet (right or below) along its dashed line and "
                               "lay it on the earlier sheet's dashed line");
            svg += ruler(kPageMargin, below + (nu * nv > 1 ? 9 : 5));
            svg += "</svg>\n";
            pages.push_back(std::move(svg));
        }
    return pages;
}

namespace {

using vec3 = std::array<double, 3>;

vec3 cross(const vec3& a, const vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const vec3& a, const vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
vec3 unit(const vec3& a) {
    const double n = std::sqrt(dot(a, a));
    return n > 0 ? vec3{a[0] / n, a[1] / n, a[2] / n} : vec3{0, 0, 0};
}

// An axis of the world in words: "+y" for a world axis, the vector otherwise.
std::string direction(const vec3& a) {
    static const char* const names[2][3] = {{"-x", "-y", "-z"}, {"+x", "+y", "+z"}};
    for (std::size_t i = 0; i < 3; ++i)
        if (std::fabs(std::fabs(a[i]) - 1) < 1e-9) return names[a[i] > 0 ? 1 : 0][i];
    std::string s = "(";
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) s += ", ";
        s += number(a[i]);
    }
    s += ')';
    return s;
}

}  // namespace

std::string assembly_svg(const charuco_target& t, paper_size paper) {
    const std::array<double, 2> sheet =
        paper == paper_size::none ? paper_of(paper_size::a4) : paper_of(paper);
    const double page_w = sheet[0], page_h = sheet[1];

    // The view: from the side the boards' printed faces look to (u x v points away from a
    // reader of the board), up as the boards' up on average.
    vec3 toward{0, 0, 0}, up{0, 0, 0};
    for (const charuco_board& b : t.boards) {
        const vec3 n = unit(cross(b.x_axis, b.y_axis));
        for (std::size_t i = 0; i < 3; ++i)
            toward[i] -= n[i], up[i] -= unit(b.y_axis)[i];
    }
    if (dot(toward, toward) < 1e-12) toward = unit(cross(t.boards[0].y_axis, t.boards[0].x_axis));
    toward = unit(toward);
    // Slightly off the mean direction, so that boards seen edge-on still show as shapes.
    vec3 screen_x = unit(cross(up, toward));
    if (dot(screen_x, screen_x) < 1e-12) screen_x = unit(cross(vec3{0, 0, 1}, toward));
    if (dot(screen_x, screen_x) < 1e-12) screen_x = unit(cross(vec3{0, 1, 0}, toward));
    const vec3 screen_up = cross(toward, screen_x);

    struct corner2 {
        double x, y;
    };
    const auto project = [&](const vec3& w) {
        return corner2{dot(w, screen_x), -dot(w, screen_up)};
    };
    // The drawing's extent over every board's squares.
    double x_lo = 1e300, x_hi = -1e300, y_lo = 1e300, y_hi = -1e300;
    for (const charuco_board& b : t.boards)
        for (const double u : {0.0, b.columns * b.square})
            for (const double v : {0.0, b.rows * b.square}) {
                const corner2 p = project(detail::board_to_world(b, u, v));
                x_lo = std::min(x_lo, p.x), x_hi = std::max(x_hi, p.x);
                y_lo = std::min(y_lo, p.y), y_hi = std::max(y_hi, p.y);
            }
    const double legend = 12 + 10.0 * static_cast<double>(t.boards.size()) + 16;
    const double room_w = page_w - 2 * kPageMargin, room_h = page_h - 2 * kPageMargin - legend;
    const double scale =
        std::min(room_w / std::max(x_hi - x_lo, 1e-9), room_h / std::max(y_hi - y_lo, 1e-9));
    const double ox = kPageMargin + (room_w - scale * (x_hi - x_lo)) / 2;
    const double oy = kPageMargin + 10;
    const auto at = [&](const vec3& w) {
        const corner2 p = project(w);
        return corner2{ox + scale * (p.x - x_lo), oy + scale * (p.y - y_lo)};
    };
    const auto polygon = [&](const charuco_board& b, double u0, double v0, double u1, double v1,
                             const char* style) {
        std::string s = "<polygon points=\"";
        const std::array<std::array<double, 2>, 4> c{{{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}}};
        for (std::size_t i = 0; i < 4; ++i) {
            const corner2 p = at(detail::board_to_world(b, c[i][0], c[i][1]));
            if (i > 0) s += ' ';
            s += number(p.x);
            s += ',';
            s += number(p.y);
        }
        s += "\" ";
        s += style;
        s += "/>\n";
        return s;
    };

    std::string svg = svg_open(page_w, page_h);
    svg += text_at(kPageMargin, kPageMargin + 4, 4,
                   "assembly of the target: " + std::to_string(t.boards.size()) + " board" +
                       (t.boards.size() == 1 ? "" : "s") + " of " + t.dictionary +
                       ", seen from their printed side");
    // Farthest board first, so that nearer ones are drawn over it.
    std::vector<std::size_t> order(t.boards.size());
    std::iota(order.begin(), order.end(), 0);
    const auto depth = [&](std::size_t k) {
        const charuco_board& b = t.boards[k];
        return dot(detail::board_to_world(b, b.columns * b.square / 2, b.rows * b.square / 2),
                   toward);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return depth(a) < depth(b); });
    for (const std::size_t k : order) {
        const charuco_board& b = t.boards[k];
        const double w = b.columns * b.square, h = b.rows * b.square;
        svg += polygon(b, 0, 0, w, h, "fill=\"#fff\" stroke=\"#000\" stroke-width=\"0.3\"");
        for (int r = 0; r < b.rows; ++r)
            for (int c = (r % 2); c < b.columns; c += 2)
                svg += polygon(b, c * b.square, r * b.square, (c + 1) * b.square,
                               (r + 1) * b.square, "fill=\"#bbb\"");
        // The printed board's top-left corner, and its top edge (u) in red.
        const corner2 o = at(detail::board_to_world(b, 0, 0));
        const corner2 e = at(detail::board_to_world(b, w, 0));
        svg += line(o.x, o.y, e.x, e.y, "stroke=\"#d00\" stroke-width=\"0.8\"");
        svg += "<circle cx=\"" + number(o.x) + "\" cy=\"" + number(o.y) +
               "\" r=\"1.5\" fill=\"#d00\"/>\n";
        const corner2 m = at(detail::board_to_world(b, w / 2, h / 2));
        svg += "<circle cx=\"" + number(m.x) + "\" cy=\"" + number(m.y) +
               "\" r=\"4\" fill=\"#fff\" stroke=\"#000\" stroke-width=\"0.3\"/>\n";
        svg += text_at(m.x, m.y + 1.6, 4.5, std::to_string(k + 1), "middle");
    }
    // The legend: each board's place in words, and the check of the printed size.
    double y = page_h - kPageMargin - legend + 6;
    svg += text_at(kPageMargin, y, 3,
                   "red: the top edge of each printed board, from its top-left corner (the dot)");
    y += 6;
    for (std::size_t k = 0; k < t.boards.size(); ++k, y += 10) {
        const charuco_board& b = t.boards[k];
        svg += text_at(kPageMargin, y, 3, caption_of(t, static_cast<int>(k)));
        svg += text_at(kPageMargin + 4, y + 4, 3,
                       "the top-left corner of its squares at (" + number(b.origin[0]) + ", " +
                           number(b.origin[1]) + ", " + number(b.origin[2]) +
                           ") mm; its top edge along " + direction(unit(b.x_axis)) +
                           ", its left edge down along " + direction(unit(b.y_axis)));
    }
    svg += text_at(kPageMargin, y, 3,
                   "before assembling, check every printed board: its squares must measure "
                   "their size above to the ruler");
    svg += ruler(kPageMargin, y + 6);
    svg += "</svg>\n";
    return svg;
}

}  // namespace rigcal
