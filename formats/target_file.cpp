// SPDX-License-Identifier: MIT
#include "formats/target_file.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "formats/json.h"

namespace rigcal::detail {

namespace {

// Turns the JSON text of a target into a charuco_target, or throws an invalid_input error that
// names the target and mostly the line at fault. target_from_json settles the dictionary first,
// because its number of markers bounds the ids of the boards. It then checks the boards one by one
// through the class fields, comparing ids with the boards already accepted. Last come the checks
// that need the whole list: shared_corner looks for corners that coincide, and squares_overlap for
// boards that cover one another in a plane.
struct dictionary_entry {
    const char* name;
    int size;
};

// OpenCV's predefined dictionaries and their numbers of markers.
constexpr dictionary_entry kDictionaries[] = {
    {"DICT_4X4_50", 50},        {"DICT_4X4_100", 100},         {"DICT_4X4_250", 250},
    {"DICT_4X4_1000", 1000},    {"DICT_5X5_50", 50},           {"DICT_5X5_100", 100},
    {"DICT_5X5_250", 250},      {"DICT_5X5_1000", 1000},       {"DICT_6X6_50", 50},
    {"DICT_6X6_100", 100},      {"DICT_6X6_250", 250},         {"DICT_6X6_1000", 1000},
    {"DICT_7X7_50", 50},        {"DICT_7X7_100", 100},         {"DICT_7X7_250", 250},
    {"DICT_7X7_1000", 1000},    {"DICT_ARUCO_ORIGINAL", 1024}, {"DICT_APRILTAG_16h5", 30},
    {"DICT_APRILTAG_25h9", 35}, {"DICT_APRILTAG_36h10", 2320}, {"DICT_APRILTAG_36h11", 587},
};

// The limit for each side of a board, which also keeps the corner numbers small: 100 by 100
// squares have 99 * 99 = 9801 inner corners.
constexpr int kMostSquares = 100;

// The fields of the file, each looked up and checked, with messages that name it.
class fields {
  public:
    explicit fields(std::string subject) : subject_(std::move(subject)) {}

    // Does not return, and the callers count on that: they go on to dereference or convert the
    // value just checked with no branch of their own.
    [[noreturn]] void fail(const json_value& at, const std::string& why) const {
        throw error(error_code::invalid_input,
                    subject_ + ", line " + std::to_string(at.line) + ": " + why + "\n");
    }

    // Every key of the object is one of the names (the last null), and each is there.
    void keys(const json_value& object, const std::string& label,
              std::initializer_list<const char*> names) const {
        // The type comes first, since the lookups below make sense for an object alone.
        if (object.type != json_value::kind::object) fail(object, label + " is not an object");
        for (std::size_t i = 0; i < object.keys.size(); ++i) {
            bool known = false;
            for (const char* n : names)
                known = known || object.keys[i] == n;
            // Unknown keys are looked for before absent ones, so a misspelt key is reported by its
            // own spelling and line and not as a missing key.
            if (!known)
                fail(object.values[i], label + " has the unknown key \"" + object.keys[i] + "\"");
        }
        // Once this loop has passed, member() gives a non-null pointer for each of the names,
        // which is why target_from_json dereferences it unchecked.
        for (const char* n : names)
            if (object.member(n) == nullptr)
                fail(object, label + " has no key \"" + std::string(n) + "\"");
    }

    double number(const json_value& v, const std::string& label) const {
        if (v.type != json_value::kind::number) fail(v, "\"" + label + "\" is not a number");
        return v.number;
    }

    int whole(const json_value& v, const std::string& label, int lo, int hi) const {
        const double x = number(v, label);
        // Written as a negated condition so that a NaN fails too. The range is tested before the
        // conversion, because converting a double that int cannot hold is undefined. With limits 2
        // to 100, 7.0 passes, while 2.5 fails against its floor of 2.
        if (!(x >= lo && x <= hi && x == std::floor(x)))
            fail(v, "\"" + label + "\" is not a whole number from " + std::to_string(lo) + " to " +
                        std::to_string(hi));
        return static_cast<int>(x);
    }

    const json_value& array(const json_value& v, const std::string& label,
                            std::size_t count) const {
        // Settles the count of items but not their type; the callers pass each item through number
        // or whole. The count makes their fixed indices valid.
        if (v.type != json_value::kind::array || v.items.size() != count)
            fail(v, "\"" + label + "\" is not an array of " + std::to_string(count) + " numbers");
        return v;
    }

    std::array<double, 3> vector3(const json_value& v, const std::string& label) const {
        const json_value& a = array(v, label, 3);
        std::array<double, 3> out{};
        for (std::size_t i = 0; i < 3; ++i)
            out[i] = number(a.items[i], label + "[" + std::to_string(i) + "]");
        return out;
    }

  private:
    std::string subject_;
};

double dot(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A corner of a board: its world point, its board and its number there (OpenCV's order).
struct placed_corner {
    std::array<double, 3> world;
    std::size_t board;
    int number;
};

// The first two corners of different boards within `near` of each other in every coordinate
// (a board that lies on another), or null. The corners are sorted by their cell of a grid of
// that spacing; two such corners lie in the same cell or in neighbouring ones.
const placed_corner* shared_corner(const std::vector<placed_corner>& corners, double near,
                                   const placed_corner** other) {
    using cell = std::array<double, 3>;
    // The cell stays in doubles, since a large coordinate divided by a small spacing could exceed
    // an integer type. Rounding is downwards and not towards zero, so the cells around 0 are as
    // wide as the others.
    const auto cell_of = [near](const std::array<double, 3>& p) {
        return cell{std::floor(p[0] / near), std::floor(p[1] / near), std::floor(p[2] / near)};
    };
    std::vector<std::pair<cell, std::size_t>> cells(corners.size());
    for (std::size_t i = 0; i < corners.size(); ++i)
        cells[i] = {cell_of(corners[i].world), i};
    // Sorting brings corners of the same cell together, so a cell can be found by binary search.
    // The caller has refused points that are not finite beforehand; a NaN would break the ordering
    // that the sort requires.
    std::sort(cells.begin(), cells.end());
    const auto close = [near](const placed_corner& a, const placed_corner& b) {
        return a.board != b.board && std::fabs(a.world[0] - b.world[0]) <= near &&
               std::fabs(a.world[1] - b.world[1]) <= near &&
               std::fabs(a.world[2] - b.world[2]) <= near;
    };
    // Coordinates at most near apart have floors that differ by at most 1, so 27 cells around each
    // corner are enough. With near 0.5, the values 0.9 and 1.1 fall in cells 1 and 2 and are found
    // through the neighbour.
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const cell c = cell_of(corners[i].world);
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    const cell n{c[0] + dx, c[1] + dy, c[2] + dz};
                    // Finds the first entry not below the cell n; the loop after it runs through
                    // the entries equal to n and stops at once when the cell is empty.
                    auto at = std::lower_bound(cells.begin(), cells.end(), n,
                                               [](const std::pair<cell, std::size_t>& e,
                                                  const cell& k) { return e.first < k; });
                    for (; at != cells.end() && at->first == n; ++at)
                        if (at->second > i && close(corners[i], corners[at->second])) {
                            *other = &corners[at->second];
                            return &corners[i];
                        }
                }
    }
    return nullptr;
}

// Whether two boards lie in one plane (to `near`) with their grids of squares overlapping by
// more than `near`: as rectangles in the first board's coordinates, apart along none of the
// four directions of their edges.
bool squares_overlap(const charuco_board& a, const charuco_board& b, double near) {
    const auto cross = [](const std::array<double, 3>& p, const std::array<double, 3>& q) {
        return std::array<double, 3>{p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2],
                                     p[0] * q[1] - p[1] * q[0]};
    };
    const std::array<double, 3> normal = cross(a.x_axis, a.y_axis);
    // The cross product of the two normals is close to the sine of the angle between the planes.
    // It vanishes for opposite normals as well, so a board facing the other way still counts as
    // parallel. The limit is wider than kAxisTolerance because the axes themselves are accepted
    // with errors of that size.
    const std::array<double, 3> across = cross(normal, cross(b.x_axis, b.y_axis));
    if (!(std::sqrt(dot(across, across)) <= kAxisTolerance * 10)) return false;
    const std::array<double, 3> d{b.origin[0] - a.origin[0], b.origin[1] - a.origin[1],
                                  b.origin[2] - a.origin[2]};
    // With the planes parallel, the distance of b's origin from a's plane stands for that of the
    // whole board.
    if (!(std::fabs(dot(normal, d)) <= near)) return false;
    // b's corners in a's coordinates (u, v) and its edges' directions there.
    const double width_a = a.columns * a.square, height_a = a.rows * a.square;
    const double width_b = b.columns * b.square, height_b = b.rows * b.square;
    // From here on the work is in two dimensions, with a's origin at (0, 0) and a's axes as the
    // coordinate directions.
    const std::array<double, 2> origin{dot(d, a.x_axis), dot(d, a.y_axis)};
    const std::array<double, 2> along{dot(b.x_axis, a.x_axis), dot(b.x_axis, a.y_axis)};
    const std::array<double, 2> down{dot(b.y_axis, a.x_axis), dot(b.y_axis, a.y_axis)};
    std::array<std::array<double, 2>, 4> quad_b, quad_a;
    // The two bits of k choose the corner: 0 is the origin, 1 the far end of the width, 2 the far
    // end of the height and 3 both. The extents are those of the full squares, not of the inner
    // corners.
    for (int k = 0; k < 4; ++k) {
        const double u = (k & 1) ? width_b : 0, v = (k & 2) ? height_b : 0;
        quad_b[k] = {origin[0] + u * along[0] + v * down[0],
                     origin[1] + u * along[1] + v * down[1]};
        quad_a[k] = {(k & 1) ? width_a : 0, (k & 2) ? height_a : 0};
    }
    // Two convex shapes are apart exactly when their projections on the normal of some edge are
    // apart. The edges of a rectangle are at right angles, so their directions serve as the
    // normals.
    const std::array<std::array<double, 2>, 4> directions{{{1, 0}, {0, 1}, along, down}};
    for (const auto& n : directions) {
        double lo_a = INFINITY, hi_a = -INFINITY, lo_b = INFINITY, hi_b = -INFINITY;
        for (int k = 0; k < 4; ++k) {
            const double pa = quad_a[k][0] * n[0] + quad_a[k][1] * n[1];
            const double pb = quad_b[k][0] * n[0] + quad_b[k][1] * n[1];
            lo_a = std::min(lo_a, pa), hi_a = std::max(hi_a, pa);
            lo_b = std::min(lo_b, pb), hi_b = std::max(hi_b, pb);
        }
        // One direction with no more than near in common is enough to part the boards. Extents 0
        // to 200 and 150 to 350 share 50 and the search goes on; 0 to 200 and 200 to 400 share 0,
        // so boards that merely touch along an edge are accepted.
        if (std::min(hi_a, hi_b) - std::max(lo_a, lo_b) <= near) return false;
    }
    return true;
}

}  // namespace

// Starts at the board's origin and goes u along x_axis and v along y_axis, in the unit of the
// square's side. The distances carry over unchanged because the axes have length 1. With origin
// (10, 0, 0) and axes (1, 0, 0) and (0, 1, 0), u = 30 and v = 60 give (40, 60, 0).
std::array<double, 3> board_to_world(const charuco_board& b, double u, double v) {
    return {b.origin[0] + u * b.x_axis[0] + v * b.y_axis[0],
            b.origin[1] + u * b.x_axis[1] + v * b.y_axis[1],
            b.origin[2] + u * b.x_axis[2] + v * b.y_axis[2]};
}

// The name must match exactly, including case. The result 0 is free to mean unknown, since the
// table has no empty dictionary.
int dictionary_size(std::string_view name) {
    for (const dictionary_entry& d : kDictionaries)
        if (name == d.name) return d.size;
    return 0;
}

charuco_target target_from_json(std::string_view text, const std::string& name) {
    const std::string subject = "target \"" + name + "\"";
    // Tested before parsing, so an oversized text costs no parsing.
    if (text.size() > kMaxTargetFileSize)
        throw error(error_code::invalid_input,
                    subject + ": larger than " + std::to_string(kMaxTargetFileSize) + " bytes\n");
    const json_value root = parse_json(text, subject);
    const fields f(subject);
    f.keys(root, "the target", {"dictionary", "boards"});
    charuco_target t;
    const json_value& dictionary = *root.member("dictionary");
    if (dictionary.type != json_value::kind::string)
        f.fail(dictionary, "\"dictionary\" is not a string");
    const int size = dictionary_size(dictionary.text);
    if (size == 0)
        f.fail(dictionary,
               "\"dictionary\" is not one of OpenCV's predefined dictionaries "
               "(such as \"DICT_4X4_100\")");
    t.dictionary = dictionary.text;
    const json_value& boards = *root.member("boards");
    if (boards.type != json_value::kind::array || boards.items.empty())
        f.fail(boards, "\"boards\" is not an array of one board or more");
    for (std::size_t k = 0; k < boards.items.size(); ++k) {
        const json_value& v = boards.items[k];
        const std::string label = "boards[" + std::to_string(k) + "]";
        f.keys(v, "\"" + label + "\"",
               {"squares", "square", "marker", "first_id", "origin", "x_axis", "y_axis"});
        charuco_board b;
        const json_value& squares = f.array(*v.member("squares"), label + ".squares", 2);
        // Two squares a side is the least that leaves an inner corner: 2 by 2 squares have one.
        b.columns = f.whole(squares.items[0], label + ".squares[0]", 2, kMostSquares);
        b.rows = f.whole(squares.items[1], label + ".squares[1]", 2, kMostSquares);
        const json_value& square = *v.member("square");
        b.square = f.number(square, label + ".square");
        if (!(b.square > 0)) f.fail(square, "\"" + label + ".square\" is not positive");
        const json_value& marker = *v.member("marker");
        b.marker = f.number(marker, label + ".marker");
        // The marker has to be smaller than its square, and the negated form turns a NaN away too.
        if (!(b.marker > 0 && b.marker < b.square))
            f.fail(marker, "\"" + label + ".marker\" is not between 0 and \"" + label +
                               ".square\" (both excluded)");
        const json_value& first = *v.member("first_id");
        b.first_id = f.whole(first, label + ".first_id", 0, size - 1);
        // Needs the columns and rows read above, as markers() depends on the board. The last id is
        // first_id + markers() - 1, so a sum equal to size still fits: in a dictionary of 50, 12
        // markers may start at id 38 but not at 39.
        if (b.first_id + b.markers() > size)
            f.fail(first, "\"" + label + ".first_id\": the board's " + std::to_string(b.markers()) +
                              " markers from id " + std::to_string(b.first_id) + " do not fit in " +
                              t.dictionary + "'s " + std::to_string(size));
        for (std::size_t j = 0; j < t.boards.size(); ++j) {
            const charuco_board& o = t.boards[j];
            // Two ranges of ids overlap when each starts before the other ends. Ids 0 to 11 and 12
            // to 23 pass, since 12 < 12 is false. Comparing with the earlier boards alone covers
            // each pair once, and the message points at the later board.
            if (b.first_id < o.first_id + o.markers() && o.first_id < b.first_id + b.markers())
                f.fail(first, "\"" + label +
                                  ".first_id\": the board's ids overlap those of "
                                  "boards[" +
                                  std::to_string(j) + "]");
        }
        b.origin = f.vector3(*v.member("origin"), label + ".origin");
        b.x_axis = f.vector3(*v.member("x_axis"), label + ".x_axis");
        b.y_axis = f.vector3(*v.member("y_axis"), label + ".y_axis");
        for (const char* axis : {"x_axis", "y_axis"}) {
            const auto& a = std::string(axis) == "x_axis" ? b.x_axis : b.y_axis;
            // A longer or shorter axis would scale the board's squares in world coordinates. The
            // tolerance allows for axes written with rounded decimals.
            if (!(std::fabs(std::sqrt(dot(a, a)) - 1) <= kAxisTolerance))
                f.fail(*v.member(axis), "\"" + label + "." + axis + "\" is not of length 1");
        }
        if (!(std::fabs(dot(b.x_axis, b.y_axis)) <= kAxisTolerance))
            f.fail(*v.member("y_axis"),
                   "\"" + label + ".y_axis\" is not at right angles to \"" + label + ".x_axis\"");
        t.boards.push_back(b);
    }
    // Every corner's world point, finite; and no corner of one board on one of another.
    std::vector<placed_corner> corners;
    // front() is valid because an empty array of boards was refused above.
    double smallest_square = t.boards.front().square;
    for (std::size_t k = 0; k < t.boards.size(); ++k) {
        const charuco_board& b = t.boards[k];
        smallest_square = std::min(smallest_square, b.square);
        // Rows and columns start at 1 and stop before the last, which leaves out the outer border
        // and visits the inner corners where squares meet.
        for (int row = 1; row < b.rows; ++row)
            for (int column = 1; column < b.columns; ++column) {
                const std::array<double, 3> w =
                    board_to_world(b, column * b.square, row * b.square);
                // Values that are finite by themselves can still overflow here: a square of 1e308
                // gives infinity at column 2.
                if (!(std::isfinite(w[0]) && std::isfinite(w[1]) && std::isfinite(w[2])))
                    f.fail(boards.items[k], "\"boards[" + std::to_string(k) +
                                                "]\" has world points that are not finite "
                                                "numbers");
                // Numbers run along the rows from 0. With 4 by 3 squares, row 2 and column 3 give
                // 1 * 3 + 2 = 5, the last of 6 corners.
                corners.push_back({w, k, (row - 1) * (b.columns - 1) + column - 1});
            }
    }
    const placed_corner* other = nullptr;
    // The tolerance scales with the smallest square, so it does not depend on how large the target
    // is. This check ignores the planes, and so also finds corners that meet on boards tilted
    // against each other.
    if (const placed_corner* c = shared_corner(corners, kSameCorner * smallest_square, &other)) {
        // The error is placed at the board further down the file, whichever of the two corners the
        // search returned.
        const placed_corner& later = c->board > other->board ? *c : *other;
        const placed_corner& earlier = c->board > other->board ? *other : *c;
        f.fail(boards.items[later.board], "\"boards[" + std::to_string(later.board) +
                                              "]\" overlaps \"boards[" +
                                              std::to_string(earlier.board) + "]\": its corner " +
                                              std::to_string(later.number) + " is corner " +
                                              std::to_string(earlier.number) + " of the other");
    }
    const double near = kSameCorner * smallest_square;
    // Catches what the corner check lets through, such as a board shifted by half a square on top
    // of another, where no corners coincide. It runs second so that coinciding corners get the
    // message that names them.
    for (std::size_t j = 1; j < t.boards.size(); ++j)
        for (std::size_t i = 0; i < j; ++i)
            if (squares_overlap(t.boards[i], t.boards[j], near))
                f.fail(boards.items[j], "\"boards[" + std::to_string(j) + "]\" overlaps \"boards[" +
                                            std::to_string(i) +
                                            "]\": they lie in one plane and their squares overlap");
    return t;
}

}  // namespace rigcal::detail
