// SPDX-License-Identifier: MIT
#include "view/layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <unordered_map>

#include "formats/text.h"
#include "model/camera_model.h"
#include "model/lens.h"
#include "model/statistics.h"

namespace rigcal::detail {

namespace {

// Frame coordinates are taken at most this far out: no frame buffer has a billion pixels, and
// it keeps every computed extent and coordinate finite.
constexpr double kFarthestFrame = 1e9;
// Drawn coordinates stop here, far outside the canvas (the panel clips its vectors), which
// keeps every number of the file short.
constexpr double kFarthestDrawn = 1e5;

constexpr double kPanelMaxWidth = 640;   // [canvas units] of the frame panel
constexpr double kPanelMaxHeight = 490;  // [canvas units]
constexpr double kLeft = 70;             // [canvas units] left edge of the panels
constexpr double kPanelTop = 100;        // [canvas units] below the title
constexpr double kAxisRoom = 44;         // [canvas units] below the frame panel: ticks, title
constexpr double kLegendGap = 40;        // [canvas units] between the frame panel and legend
constexpr double kLegendWidth = 300;     // [canvas units]
constexpr double kLegendHeight = 480;    // [canvas units] that the legend column needs
constexpr double kPartTitle = 36;        // [canvas units] above the lower panels
constexpr double kPartHeight = 170;      // [canvas units] of each lower panel
constexpr double kPartGap = 76;          // [canvas units] between them: the second's labels
constexpr double kBottomRoom = 50;       // [canvas units] below them: ticks, title
// The longest error vector is drawn at most this fraction of the frame panel's larger side.
constexpr double kLongestVector = 0.12;
// Room around the frame and the points, as a fraction of the larger span.
constexpr double kPadding = 0.02;
// Ticks on the frame's axes: about this many along the larger span.
constexpr double kFrameTicks = 7;
constexpr double kTickSpacing = 40;  // [canvas units]
// At most this many contour levels, and levels at least this fraction of the largest value.
constexpr std::size_t kMostLevels = 6;
constexpr double kLowestLevel = 0.01;
// At most this many rejected points are numbered: more labels than this could not be read.
constexpr std::size_t kMostLabels = 100;
constexpr double kRing = 7.5;  // [canvas units] radius of an outlier's ring

// A frame coordinate as the layout takes it: finite and within kFarthestFrame.
double frame_coordinate(double v) {
    if (std::isnan(v)) return 0;
    return std::clamp(v, -kFarthestFrame, kFarthestFrame);
}

// A canvas coordinate as the file writes it.
double drawn(double v) {
    if (std::isnan(v)) return 0;
    return std::clamp(v, -kFarthestDrawn, kFarthestDrawn);
}

// The class of an error length, 0 to kErrorClasses - 1, for classes step wide; an error that
// is not finite is in the last.
int error_class(double error, double step) {
    const double k = error / step;
    if (!(k < kErrorClasses - 1)) return kErrorClasses - 1;  // the last, and not finite
    return k > 0 ? static_cast<int>(k) : 0;
}

// Whether the box (x0, y0)-(x1, y1) meets the circle of radius r about (cx, cy).
bool box_meets_circle(double x0, double y0, double x1, double y1, double cx, double cy, double r) {
    const double dx = cx - std::clamp(cx, x0, x1), dy = cy - std::clamp(cy, y0, y1);
    return dx * dx + dy * dy < r * r;
}

// The ticks of one axis: multiples of step from lo to hi, at position(value).
template <typename Position>
std::vector<tick> ticks_between(double lo, double hi, double step, Position position) {
    std::vector<tick> ticks;
    if (!(step > 0) || !std::isfinite(lo) || !std::isfinite(hi)) return ticks;
    for (double k = std::ceil(lo / step); k * step <= hi && ticks.size() < 40; ++k) {
        const double value = k * step == 0 ? 0.0 : k * step;
        ticks.push_back({value, position(value)});
    }
    return ticks;
}

// The 1-2-5 levels strictly between lo and hi, at least kLowestLevel of hi, at most kMostLevels
// of them (every other dropped, keeping the largest, until they are few enough); for a range
// too narrow to hold three of them, the multiples of a 1-2-5 step of about a fifth of it.
std::vector<double> map_levels(double lo, double hi) {
    std::vector<double> levels;
    if (!(hi > 0) || !std::isfinite(hi)) return levels;
    const double least = std::max(lo, kLowestLevel * hi);
    for (double v = step_at_least(least); v < hi; v = step_at_least(v * 1.0000001))
        if (v > lo && v >= least) levels.push_back(v);
    if (levels.size() < 3) {
        // A narrow range (a map of 5 to 9 pixels): levels at multiples of one 1-2-5 step.
        levels.clear();
        const double step = step_at_least((hi - lo) / 5);
        for (double k = std::floor(lo / step) + 1; k * step < hi; ++k)
            levels.push_back(k * step);
    }
    while (levels.size() > kMostLevels) {
        std::vector<double> fewer;
        for (std::size_t k = levels.size(); k-- > 0;)
            if ((levels.size() - 1 - k) % 2 == 0) fewer.insert(fewer.begin(), levels[k]);
        levels = fewer;
    }
    return levels;
}

// The map's grid, checked: its values at (columns[i], rows[j]) are sd[j * columns + i].
struct map_grid {
    const uncertainty_map& map;
    std::size_t nc, nr;

    double at(std::size_t i, std::size_t j) const { return map.sd_major[j * nc + i]; }
};

// The contour of one level by marching squares over the grid's cells, interpolated linearly
// along the cells' edges, its segments chained into polylines [canvas units].
std::vector<std::vector<canvas_point>> contour_of(const map_grid& g, const frame_panel& frame,
                                                  double level) {
    // An edge of the grid by its number: 2 (j nc + i) from (i, j) to (i + 1, j), and 1 more
    // from (i, j) to (i, j + 1). The point where the level crosses it.
    const auto crossing = [&](long edge) {
        const std::size_t base = static_cast<std::size_t>(edge / 2);
        const std::size_t i = base % g.nc, j = base / g.nc;
        const bool down = edge % 2 == 1;
        const std::size_t i2 = down ? i : i + 1, j2 = down ? j + 1 : j;
        const double a = g.at(i, j), b = g.at(i2, j2);
        const double t = a == b ? 0.5 : std::clamp((level - a) / (b - a), 0.0, 1.0);
        const double column = g.map.columns[i] + t * (g.map.columns[i2] - g.map.columns[i]);
        const double row = g.map.rows[j] + t * (g.map.rows[j2] - g.map.rows[j]);
        return canvas_point{frame.x(column), frame.y(row)};
    };
    std::vector<std::array<long, 2>> segments;
    for (std::size_t j = 0; j + 1 < g.nr; ++j)
        for (std::size_t i = 0; i + 1 < g.nc; ++i) {
            const double v[4] = {g.at(i, j), g.at(i + 1, j), g.at(i + 1, j + 1), g.at(i, j + 1)};
            if (!(std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]) &&
                  std::isfinite(v[3])))
                continue;
            int index = 0;
            for (int k = 0; k < 4; ++k)
                if (v[k] >= level) index |= 1 << k;
            if (index == 0 || index == 15) continue;
            // The cell's edges: top, right, bottom, left.
            const long base = 2 * static_cast<long>(j * g.nc + i);
            const long top = base, left = base + 1;
            const long right = 2 * static_cast<long>(j * g.nc + i + 1) + 1;
            const long bottom = 2 * static_cast<long>((j + 1) * g.nc + i);
            const long edge_of[4][2] = {{top, left}, {top, right}, {right, bottom}, {bottom, left}};
            // Corner k lies alone on its side: the edges beside it.
            const auto alone = [&](int k) { segments.push_back({edge_of[k][0], edge_of[k][1]}); };
            switch (index) {
                case 1:
                case 14:
                    alone(0);
                    break;
                case 2:
                case 13:
                    alone(1);
                    break;
                case 4:
                case 11:
                    alone(2);
                    break;
                case 8:
                case 7:
                    alone(3);
                    break;
                case 3:
                case 12:
                    segments.push_back({left, right});
                    break;
                case 6:
                case 9:
                    segments.push_back({top, bottom});
                    break;
                default: {
                    // A saddle (5 or 10): the centre's value decides which corners join.
                    const bool centre_above = (v[0] + v[1] + v[2] + v[3]) / 4 >= level;
                    const bool first_pair = (index == 5) != centre_above;
                    if (first_pair) {
                        alone(0);
                        alone(2);
                    } else {
                        alone(1);
                        alone(3);
                    }
                }
            }
        }
    // Chains: each edge belongs to at most two segments.
    std::unordered_map<long, std::array<int, 2>> at_edge;
    at_edge.reserve(2 * segments.size());
    for (std::size_t s = 0; s < segments.size(); ++s)
        for (const long e : segments[s]) {
            auto [it, fresh] = at_edge.try_emplace(e, std::array<int, 2>{-1, -1});
            it->second[it->second[0] < 0 ? 0 : 1] = static_cast<int>(s);
        }
    std::vector<bool> used(segments.size(), false);
    std::vector<std::vector<canvas_point>> lines;
    const auto other_at = [&](long edge, int s) {
        const std::array<int, 2>& pair = at_edge[edge];
        return pair[0] == s ? pair[1] : pair[0];
    };
    for (std::size_t first = 0; first < segments.size(); ++first) {
        if (used[first]) continue;
        used[first] = true;
        std::vector<long> chain = {segments[first][0], segments[first][1]};
        // Forward from the second edge, then backward from the first.
        for (int direction = 0; direction < 2; ++direction) {
            int s = static_cast<int>(first);
            for (;;) {
                const long end = direction == 0 ? chain.back() : chain.front();
                const int next = other_at(end, s);
                if (next < 0 || used[static_cast<std::size_t>(next)]) break;
                used[static_cast<std::size_t>(next)] = true;
                const std::array<long, 2>& seg = segments[static_cast<std::size_t>(next)];
                const long far = seg[0] == end ? seg[1] : seg[0];
                if (direction == 0)
                    chain.push_back(far);
                else
                    chain.insert(chain.begin(), far);
                s = next;
            }
        }
        std::vector<canvas_point> line;
        line.reserve(chain.size());
        for (const long e : chain)
            line.push_back(crossing(e));
        lines.push_back(std::move(line));
    }
    return lines;
}

// The map's bands: the grid's cells by the mean of their corners, runs of one band along a row
// of cells merged.
std::vector<band_cell> bands_of(const map_grid& g, const frame_panel& frame,
                                const std::vector<double>& levels) {
    std::vector<band_cell> cells;
    for (std::size_t j = 0; j + 1 < g.nr; ++j) {
        const double y = frame.y(g.map.rows[j]), height = frame.y(g.map.rows[j + 1]) - y;
        int run_band = -1;
        double run_x = 0;
        const auto close_run = [&](double x_end) {
            // Half a canvas unit more each way: neighbouring runs overlap, and no seam of the
            // background shows between them.
            if (run_band >= 0)
                cells.push_back({run_x, y, x_end - run_x + 0.5, height + 0.5, run_band});
            run_band = -1;
        };
        for (std::size_t i = 0; i + 1 < g.nc; ++i) {
            const double x = frame.x(g.map.columns[i]);
            const double mean =
                (g.at(i, j) + g.at(i + 1, j) + g.at(i, j + 1) + g.at(i + 1, j + 1)) / 4;
            int band = -1;
            if (std::isfinite(mean))
                band = static_cast<int>(std::upper_bound(levels.begin(), levels.end(), mean) -
                                        levels.begin());
            if (band != run_band) {
                close_run(x);
                run_band = band;
                run_x = x;
            }
        }
        close_run(frame.x(g.map.columns[g.nc - 1]));
    }
    return cells;
}

void lay_out_map(fit_layout& l, const fit_labels& labels) {
    l.valid = validity::no_map;
    l.valid_below = labels.valid_below;
    const uncertainty_map& map = labels.map;
    const std::size_t nc = map.columns.size(), nr = map.rows.size();
    if (nc < 2 || nr < 2 || map.sd_major.size() != nc * nr) return;
    const map_grid g{map, nc, nr};
    double lo = INFINITY, hi = -INFINITY;
    for (const double v : map.sd_major)
        if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    if (!(hi >= lo)) return;
    l.map_min = lo;
    l.map_max = hi;
    std::vector<double> levels = map_levels(lo, hi);
    const double valid = labels.valid_below;
    if (valid > lo && valid < hi && std::find(levels.begin(), levels.end(), valid) == levels.end())
        levels.insert(std::upper_bound(levels.begin(), levels.end(), valid), valid);
    l.valid = hi < valid ? validity::whole : lo >= valid ? validity::nowhere : validity::region;
    l.cells = bands_of(g, l.frame, levels);

    // The contours, each labelled at the place of its line farthest from the labels placed so
    // far and from the centre, at least kEdge from the frame's edges.
    constexpr double kEdge = 14;
    std::vector<canvas_point> taken = {{l.centre_x, l.centre_y}};
    for (const double level : levels) {
        contour_line c{level, level == valid, contour_of(g, l.frame, level), false, {}};
        // A line that runs only near the edges (round a corner) has its label moved in.
        for (const bool near_edges : {false, true}) {
            double best = -1;
            for (const std::vector<canvas_point>& line : c.lines)
                for (const canvas_point& p : line) {
                    const bool inside =
                        p.x >= l.frame_x + kEdge && p.x <= l.frame_x + l.frame_width - kEdge &&
                        p.y >= l.frame_y + kEdge && p.y <= l.frame_y + l.frame_height - kEdge;
                    if (!inside && !near_edges) continue;
                    double nearest = INFINITY;
                    for (const canvas_point& t : taken)
                        nearest = std::min(nearest, std::hypot(p.x - t.x, p.y - t.y));
                    if (nearest > best) best = nearest, c.label = p, c.labelled = true;
                }
            if (c.labelled) break;
        }
        if (c.labelled) {
            c.label.x = std::clamp(c.label.x, l.frame_x + kEdge,
                                   std::max(l.frame_x + kEdge, l.frame_x + l.frame_width - kEdge));
            c.label.y = std::clamp(c.label.y, l.frame_y + kEdge,
                                   std::max(l.frame_y + kEdge, l.frame_y + l.frame_height - kEdge));
            taken.push_back(c.label);
        }
        l.contours.push_back(std::move(c));
    }
}

// The points' largest finite error and largest finite radial or tangential part, over the
// points that the fit kept.
void inlier_extent(std::span<const residual> residuals, const std::vector<int>& outliers,
                   double* error_max, double* part_max) {
    *error_max = *part_max = 0;
    std::size_t next = 0;
    for (std::size_t i = 0; i < residuals.size(); ++i) {
        while (next < outliers.size() && outliers[next] < static_cast<int>(i))
            ++next;
        if (next < outliers.size() && outliers[next] == static_cast<int>(i)) continue;
        const residual& r = residuals[i];
        if (std::isfinite(r.error)) *error_max = std::max(*error_max, r.error);
        for (const double part : {r.radial, r.tangential})
            if (std::isfinite(part)) *part_max = std::max(*part_max, std::fabs(part));
    }
}

}  // namespace

double frame_panel::x(double column) const {
    return drawn(left + (frame_coordinate(column) - x_lo) * scale);
}

double frame_panel::y(double row) const {
    return drawn(top + (frame_coordinate(row) - y_lo) * scale);
}

double part_panel::x(double distance) const {
    return drawn(left + std::min(distance, distance_top) / distance_top * width);
}

double part_panel::y(double value) const {
    const double v = std::isnan(value) ? 0 : std::clamp(value, -value_top, value_top);
    return drawn(top + height / 2 - v / value_top * (height / 2));
}

double step_at_least(double v) {
    if (!(v > 0) || !std::isfinite(v)) return 1;
    const double decade = std::pow(10.0, std::floor(std::log10(v)));
    for (const double m : {1.0, 2.0, 5.0})
        if (m * decade >= v) return m * decade;
    return 10 * decade;
}

double step_at_most(double v) {
    if (!(v > 0) || !std::isfinite(v)) return 1;
    const double decade = std::pow(10.0, std::floor(std::log10(v)));
    for (const double m : {5.0, 2.0, 1.0})
        if (m * decade <= v) return m * decade;
    // pow rounded the decade above v.
    return 0.5 * decade;
}

double two_digits_at_least(double v) {
    if (!(v > 0) || !std::isfinite(v)) return v;
    const double unit = std::pow(10.0, std::floor(std::log10(v)) - 1);
    double r = std::ceil(v / unit * (1 - 1e-12)) * unit;
    if (r < v) r += unit;
    return r;
}

std::vector<label_place> place_labels(std::span<const label_place> anchors,
                                      std::span<const double> widths, double ring, double left,
                                      double top, double right, double bottom) {
    struct box {
        double x0, y0, x1, y1;
    };
    std::vector<box> placed;
    std::vector<label_place> places;
    const double h = kLabelHeight;
    constexpr int kDirections = 12, kRings = 40;
    constexpr double kPi = 3.14159265358979323846;
    for (std::size_t k = 0; k < anchors.size(); ++k) {
        const double w = widths[k], ax = anchors[k].x, ay = anchors[k].y;
        box chosen{};
        bool found = false, first = true;
        for (int ring_k = 0; ring_k < kRings && !found; ++ring_k) {
            const double r = ring + 2 + 6 * ring_k;
            for (int d = 0; d < kDirections && !found; ++d) {
                // From upper right, clockwise on the screen.
                const double angle = -kPi / 4 + 2 * kPi * d / kDirections;
                const double cx = ax + (r + w / 2) * std::cos(angle);
                const double cy = ay + (r + h / 2) * std::sin(angle);
                const box b{cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
                const bool within = b.x0 >= left && b.y0 >= top && b.x1 <= right && b.y1 <= bottom;
                if (!within) continue;
                if (first) chosen = b, first = false;
                bool free = true;
                for (const box& o : placed)
                    free = free && (b.x1 + 1 <= o.x0 || o.x1 + 1 <= b.x0 || b.y1 + 1 <= o.y0 ||
                                    o.y1 + 1 <= b.y0);
                for (std::size_t m = 0; m < anchors.size() && free; ++m)
                    free = !box_meets_circle(b.x0, b.y0, b.x1, b.y1, anchors[m].x, anchors[m].y,
                                             ring + 1);
                if (free) chosen = b, found = true;
            }
        }
        if (first) chosen = {ax + ring + 2, ay - h / 2, ax + ring + 2 + w, ay + h / 2};
        placed.push_back(chosen);
        places.push_back({chosen.x0, chosen.y1 - 2});
    }
    return places;
}

namespace {

// What the frame panel's extent gives the rest of the layout: which points were rejected,
// the kept points' largest distance from the centre, their largest error and part, and the
// larger span of the extent [pixels].
struct frame_extent {
    std::vector<bool> rejected;
    double distance_max = 0, error_max = 0, part_max = 0, span = 0;
};

// The frame panel: the frame buffer and every point that the fit kept (a rejected point far
// out would shrink the rest to nothing; it is drawn at the panel's edge), padded, scaled and
// ticked.
frame_extent lay_out_frame(fit_layout& l, std::span<const point> points,
                           std::span<const residual> residuals, const fit_labels& labels) {
    frame_extent e;
    const double Cx = l.Cx, Cy = l.Cy;
    e.rejected.assign(points.size(), false);
    for (const int i : labels.outliers)
        if (i >= 0 && static_cast<std::size_t>(i) < points.size())
            e.rejected[static_cast<std::size_t>(i)] = true;
    double x_lo = std::min(0.0, l.frame_cols), x_hi = std::max(0.0, l.frame_cols);
    double y_lo = std::min(0.0, l.frame_rows), y_hi = std::max(0.0, l.frame_rows);
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (e.rejected[i]) continue;
        const double column = frame_coordinate(points[i].column);
        const double row = frame_coordinate(points[i].row);
        x_lo = std::min(x_lo, column), x_hi = std::max(x_hi, column);
        y_lo = std::min(y_lo, row), y_hi = std::max(y_hi, row);
        e.distance_max = std::max(e.distance_max, std::hypot(column - Cx, row - Cy));
    }
    inlier_extent(residuals, labels.outliers, &e.error_max, &e.part_max);
    const double span = std::max({x_hi - x_lo, y_hi - y_lo, 1.0});
    e.span = span;
    x_lo -= kPadding * span, x_hi += kPadding * span;
    y_lo -= kPadding * span, y_hi += kPadding * span;
    const double scale = std::min(kPanelMaxWidth / (x_hi - x_lo), kPanelMaxHeight / (y_hi - y_lo));
    frame_panel& frame = l.frame;
    frame = {x_lo, x_hi, y_lo, y_hi, scale, kLeft, kPanelTop, 0, 0};
    frame.width = (x_hi - x_lo) * scale;
    frame.height = (y_hi - y_lo) * scale;
    // Ticks of one 1-2-5 step on both axes, some kFrameTicks along the larger span, at least
    // kTickSpacing apart on the canvas.
    const double tick_step = step_at_least(std::max(span / kFrameTicks, kTickSpacing / scale));
    l.column_ticks = ticks_between(x_lo, x_hi, tick_step, [&](double v) { return frame.x(v); });
    l.row_ticks = ticks_between(y_lo, y_hi, tick_step, [&](double v) { return frame.y(v); });
    return e;
}

// The error classes, the vectors' magnification and scale bar, the legend's place and the
// lower panels.
void lay_out_scales(fit_layout& l, const frame_extent& e) {
    const frame_panel& frame = l.frame;
    const double error_max = e.error_max, part_max = e.part_max, span = e.span;
    const double distance_max = e.distance_max;
    // Error classes of equal width fitted to the inliers' largest error (two significant
    // digits); vectors magnified by a 1-2-5 factor that draws the longest one at most
    // kLongestVector of the panel; a scale bar of a 1-2-5 length of error not above the
    // largest.
    l.class_step = error_max > 0 ? two_digits_at_least(error_max / kErrorClasses) : 0.2;
    l.magnification =
        error_max > 0 ? step_at_most(kLongestVector * (1 + 2 * kPadding) * span / error_max) : 1;
    l.bar_error = error_max > 0 ? step_at_most(error_max) : 1;

    const double content_width = std::max(frame.width, 420.0);
    l.legend_left = kLeft + content_width + kLegendGap;
    l.legend_top = kPanelTop;
    l.width = l.legend_left + kLegendWidth;
    const double parts_top =
        kPanelTop + std::max(frame.height + kAxisRoom, kLegendHeight) + kPartTitle;
    const double part_width = (l.width - kLeft - 30 - kPartGap) / 2;
    const double value_step = part_max > 0 ? step_at_least(part_max / 3) : 0.1;
    const double value_top = std::max(1.0, std::ceil(part_max / value_step)) * value_step;
    const double distance_step = distance_max > 0 ? step_at_least(distance_max / 5) : 100;
    const double distance_top =
        std::max(1.0, std::ceil(distance_max / distance_step)) * distance_step;
    l.radial = {kLeft,        parts_top,     part_width, kPartHeight,
                distance_top, distance_step, value_top,  value_step};
    l.tangential = l.radial;
    l.tangential.left = kLeft + part_width + kPartGap;
    l.height = parts_top + kPartHeight + kBottomRoom;
}

// The lens's reach as an ellipse about the centre, drawn where it shows in the frame panel.
void lay_out_reach(fit_layout& l, const camera& cam) {
    const lens_reach reach = reach_of(lens_of(cam));
    l.has_reach = reach.limited;
    if (!l.has_reach) return;
    const double Cx = l.Cx, Cy = l.Cy;
    const double x_lo = l.frame.x_lo, x_hi = l.frame.x_hi, y_lo = l.frame.y_lo, y_hi = l.frame.y_hi;
    l.R_max = reach.R_max;                              // [mm] on the sensor
    const double rx = l.R_max * cam.sx / cam.pixel_dx;  // [pixels]
    const double ry = l.R_max / cam.pixel_dy;           // [pixels]
    // Inside the picture: the ellipse meets the panel, and not every corner of the panel
    // lies inside it.
    const auto inside = [&](double column, double row) {
        const double u = (column - Cx) / rx, v = (row - Cy) / ry;
        return u * u + v * v < 1;
    };
    l.reach_drawn =
        std::isfinite(rx) && std::isfinite(ry) && rx > 0 && ry > 0 && Cx - rx < x_hi &&
        Cx + rx > x_lo && Cy - ry < y_hi && Cy + ry > y_lo &&
        !(inside(x_lo, y_lo) && inside(x_hi, y_lo) && inside(x_lo, y_hi) && inside(x_hi, y_hi));
    l.reach_rx = rx;
    l.reach_ry = ry;
}

// A vector that leaves the frame panel (less kArrowInset) cut where it leaves it, and the place
// of its length's label: beside its end, inside the panel.
void clamp_vector(const frame_panel& frame, plot_point& d) {
    const double left = frame.left + kArrowInset, right = frame.left + frame.width - kArrowInset;
    const double top = frame.top + kArrowInset, bottom = frame.top + frame.height - kArrowInset;
    const double dx = d.vector_x - d.x, dy = d.vector_y - d.y;
    // The share of the vector inside the box along each axis; the mark itself lies inside.
    double t = 1;
    if (d.x + dx > right) t = std::min(t, (right - d.x) / dx);
    if (d.x + dx < left) t = std::min(t, (left - d.x) / dx);
    if (d.y + dy > bottom) t = std::min(t, (bottom - d.y) / dy);
    if (d.y + dy < top) t = std::min(t, (top - d.y) / dy);
    if (t >= 1) return;
    t = std::max(t, 0.0);
    d.clamped = true;
    d.vector_x = d.x + t * dx;
    d.vector_y = d.y + t * dy;
    const double width =
        kLabelCharWidth * static_cast<double>(vector_length_text(d.error).size()) + 2;
    double x = d.vector_x + 4, y = d.vector_y - 4;
    if (x + width > right) x = d.vector_x - 4 - width;
    d.length_label = {std::clamp(x, left, std::max(left, right - width)),
                      std::clamp(y, top + kLabelHeight, std::max(top + kLabelHeight, bottom))};
}

// Each point's mark, vector and class in the frame panel and its dots in the lower panels.
void lay_out_points(fit_layout& l, std::span<const point> points,
                    std::span<const residual> residuals, const std::vector<bool>& rejected) {
    const frame_panel& frame = l.frame;
    const double scale = frame.scale, Cx = l.Cx, Cy = l.Cy;
    l.points.resize(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const point& p = points[i];
        const residual& r = residuals[i];
        plot_point& d = l.points[i];
        d.x = frame.x(p.column);
        d.y = frame.y(p.row);
        if (rejected[i]) {
            d.x = std::clamp(d.x, frame.left, frame.left + frame.width);
            d.y = std::clamp(d.y, frame.top, frame.top + frame.height);
        }
        d.error = r.error;
        d.vector_drawn = std::isfinite(r.error) && !rejected[i];
        d.vector_x = drawn(d.x + l.magnification * r.error_column * scale);
        d.vector_y = drawn(d.y + l.magnification * r.error_row * scale);
        d.clamped = false;
        d.length_label = {d.x, d.y};
        if (d.vector_drawn) clamp_vector(frame, d);
        d.error_class = error_class(r.error, l.class_step);
        const double distance =
            std::hypot(frame_coordinate(p.column) - Cx, frame_coordinate(p.row) - Cy);
        d.radial_x = l.radial.x(distance);
        d.radial_y = l.radial.y(r.radial);
        d.tangential_x = l.tangential.x(distance);
        d.tangential_y = l.tangential.y(r.tangential);
    }
}

// The rejected points' numbers, placed apart in each panel.
void lay_out_outlier_labels(fit_layout& l, const fit_labels& labels) {
    const frame_panel& frame = l.frame;
    std::vector<label_place> at_frame, at_radial, at_tangential;
    std::vector<double> widths;
    for (const int i : labels.outliers) {
        if (i < 0 || static_cast<std::size_t>(i) >= l.points.size()) continue;
        if (l.outliers.size() == kMostLabels) break;
        const plot_point& p = l.points[static_cast<std::size_t>(i)];
        l.outliers.push_back({i, {}, {}, {}});
        at_frame.push_back({p.x, p.y});
        at_radial.push_back({p.radial_x, p.radial_y});
        at_tangential.push_back({p.tangential_x, p.tangential_y});
        widths.push_back(kLabelCharWidth * static_cast<double>(std::to_string(i + 1).size()) + 2);
    }
    const auto in_panel = [&](const std::vector<label_place>& anchors, double left, double top,
                              double width, double height) {
        return place_labels(anchors, widths, kRing, left, top, left + width, top + height);
    };
    const std::vector<label_place> f =
        in_panel(at_frame, frame.left, frame.top, frame.width, frame.height);
    const std::vector<label_place> rp =
        in_panel(at_radial, l.radial.left, l.radial.top, l.radial.width, l.radial.height);
    const std::vector<label_place> tp = in_panel(at_tangential, l.tangential.left, l.tangential.top,
                                                 l.tangential.width, l.tangential.height);
    for (std::size_t k = 0; k < l.outliers.size(); ++k) {
        l.outliers[k].frame = f[k];
        l.outliers[k].radial = rp[k];
        l.outliers[k].tangential = tp[k];
    }
}

}  // namespace

std::string vector_length_text(double error) {
    return format("%.4g px", error);
}

fit_layout lay_out_fit(const camera& cam, std::span<const point> points,
                       std::span<const residual> residuals, const fit_labels& labels) {
    fit_layout l{};
    l.Cx = frame_coordinate(cam.Cx);
    l.Cy = frame_coordinate(cam.Cy);
    l.centre_column = cam.Cx;
    l.centre_row = cam.Cy;
    l.rows_known = labels.frame_rows > 0;
    l.frame_cols = frame_coordinate(cam.frame_cols);
    const double nominal = labels.nominal_rows > 0 ? labels.nominal_rows : frame_of(cam).rows;
    l.frame_rows = frame_coordinate(l.rows_known ? labels.frame_rows : nominal);

    const frame_extent extent = lay_out_frame(l, points, residuals, labels);
    lay_out_scales(l, extent);
    lay_out_reach(l, cam);

    if (labels.figure_points >= 0) {
        l.figures = labels.figures;
        l.figure_points = labels.figure_points;
    } else {
        l.figures = distorted_plane_error(residuals);
        l.figure_points = static_cast<int>(residuals.size());
    }
    const frame_panel& frame = l.frame;
    const double scale = frame.scale;
    l.frame_x = frame.x(std::min(0.0, l.frame_cols));
    l.frame_y = frame.y(std::min(0.0, l.frame_rows));
    l.frame_width = drawn(std::fabs(l.frame_cols) * scale);
    l.frame_height = drawn(std::fabs(l.frame_rows) * scale);
    l.centre_x = frame.x(l.Cx);
    l.centre_y = frame.y(l.Cy);
    l.reach_width = drawn(l.reach_rx * scale);
    l.reach_height = drawn(l.reach_ry * scale);
    l.bar_length = drawn(l.bar_error * l.magnification * scale);

    lay_out_points(l, points, residuals, extent.rejected);
    lay_out_outlier_labels(l, labels);
    lay_out_map(l, labels);
    return l;
}

}  // namespace rigcal::detail
