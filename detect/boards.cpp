// SPDX-License-Identifier: MIT
#include "detect/boards.h"

#include <algorithm>
#include <cmath>

#include "formats/target_file.h"
#include "formats/text_file.h"

namespace rigcal::detail {

namespace {

// Turns a target's description into the forms detection and printing work from. The text of a
// target file is parsed into a charuco_target, and board k of it becomes either OpenCV's ChArUco
// board or a list of black rectangles in mm. Both forms get their marker patterns from one lookup
// of the dictionary's name in a fixed table, and both number a board's markers consecutively from
// its first_id. The board index is used as it comes, so callers keep it within the target's
// boards.
struct named_dictionary {
    const char* name;
    cv::aruco::PREDEFINED_DICTIONARY_NAME id;
};

constexpr named_dictionary kDictionaries[] = {
    {"DICT_4X4_50", cv::aruco::DICT_4X4_50},
    {"DICT_4X4_100", cv::aruco::DICT_4X4_100},
    {"DICT_4X4_250", cv::aruco::DICT_4X4_250},
    {"DICT_4X4_1000", cv::aruco::DICT_4X4_1000},
    {"DICT_5X5_50", cv::aruco::DICT_5X5_50},
    {"DICT_5X5_100", cv::aruco::DICT_5X5_100},
    {"DICT_5X5_250", cv::aruco::DICT_5X5_250},
    {"DICT_5X5_1000", cv::aruco::DICT_5X5_1000},
    {"DICT_6X6_50", cv::aruco::DICT_6X6_50},
    {"DICT_6X6_100", cv::aruco::DICT_6X6_100},
    {"DICT_6X6_250", cv::aruco::DICT_6X6_250},
    {"DICT_6X6_1000", cv::aruco::DICT_6X6_1000},
    {"DICT_7X7_50", cv::aruco::DICT_7X7_50},
    {"DICT_7X7_100", cv::aruco::DICT_7X7_100},
    {"DICT_7X7_250", cv::aruco::DICT_7X7_250},
    {"DICT_7X7_1000", cv::aruco::DICT_7X7_1000},
    {"DICT_ARUCO_ORIGINAL", cv::aruco::DICT_ARUCO_ORIGINAL},
    {"DICT_APRILTAG_16h5", cv::aruco::DICT_APRILTAG_16h5},
    {"DICT_APRILTAG_25h9", cv::aruco::DICT_APRILTAG_25h9},
    {"DICT_APRILTAG_36h10", cv::aruco::DICT_APRILTAG_36h10},
    {"DICT_APRILTAG_36h11", cv::aruco::DICT_APRILTAG_36h11},
};

}  // namespace

// The name has to match a table entry exactly, case included; a name without an entry throws
// invalid_input.
cv::Ptr<cv::aruco::Dictionary> dictionary_of(const charuco_target& t) {
    for (const named_dictionary& d : kDictionaries)
        if (t.dictionary == d.name) return cv::aruco::getPredefinedDictionary(d.id);
    throw error(error_code::invalid_input, "unknown dictionary \"" + t.dictionary + "\"\n");
}

cv::Ptr<cv::aruco::CharucoBoard> opencv_board(const charuco_target& t, int k) {
    const charuco_board& b = t.boards[static_cast<std::size_t>(k)];
    cv::Ptr<cv::aruco::CharucoBoard> board =
        cv::aruco::CharucoBoard::create(b.columns, b.rows, static_cast<float>(b.square),
                                        static_cast<float>(b.marker), dictionary_of(t));
    // OpenCV numbers a new board's markers from 0, so boards sharing a dictionary would share ids.
    // Here 17 markers with first_id 17 get 17 to 33. setIds requires exactly one id per marker of
    // the board.
    std::vector<int> ids(static_cast<std::size_t>(b.markers()));
    for (std::size_t i = 0; i < ids.size(); ++i)
        ids[i] = b.first_id + static_cast<int>(i);
    board->setIds(ids);
    return board;
}

std::vector<rectangle> black_rectangles(const charuco_target& t, int k) {
    const charuco_board& b = t.boards[static_cast<std::size_t>(k)];
    const cv::Ptr<cv::aruco::Dictionary> dictionary = dictionary_of(t);
    const int cells = dictionary->markerSize + 2;  // the marker's bits and its black border
    // With 4 x 4 bits, a 30 mm marker has 6 cells of 5 mm a side; centred in a 40 mm square, it
    // starts 5 mm in from each edge.
    const double cell = b.marker / cells;
    const double inset = (b.square - b.marker) / 2;
    std::vector<rectangle> out;
    int id = b.first_id;
    cv::Mat bits;
    for (int row = 0; row < b.rows; ++row) {
        for (int column = 0; column < b.columns; ++column) {
            const double u = column * b.square, v = row * b.square;
            // The top-left square is black, and every other one from there.
            if ((row + column) % 2 == 0) {
                out.push_back({u, v, u + b.square, v + b.square});
                continue;
            }
            // Drawn at one pixel per cell, border included, so pixel (i, j) is the cell in row i,
            // column j. The id advances on white squares alone, row by row, and must exist in the
            // dictionary: below 50 for DICT_4X4_50.
            dictionary->drawMarker(id++, cells, bits, 1);
            for (int i = 0; i < cells; ++i)
                for (int j = 0; j < cells; ++j)
                    if (bits.at<unsigned char>(i, j) == 0)
                        out.push_back({u + inset + j * cell, v + inset + i * cell,
                                       u + inset + (j + 1) * cell, v + inset + (i + 1) * cell});
        }
    }
    return out;
}

}  // namespace rigcal::detail

namespace rigcal {

charuco_target parse_target(std::string_view text, const std::string& name) {
    return detail::target_from_json(text, name);
}

charuco_target read_target(const std::string& path) {
    std::string text;
    if (!detail::read_short_text_file(path.c_str(), detail::kMaxTargetFileSize, &text))
        throw error(error_code::cannot_open, "unable to open target \"" + path + "\"\n");
    // The path doubles as the name handed to the parser.
    return parse_target(text, path);
}

}  // namespace rigcal
