// SPDX-License-Identifier: MIT
// rigcal's detection: from a photo of a target of ChArUco boards to calibration points.
//
// A target is a set of flat ChArUco boards (chessboards whose white squares hold markers of a
// dictionary), each placed in the world by a target file (rigcal-target(5)). Every board has
// marker ids of its own, so that every corner found names its board and its place on it, and
// with it its world point: the data file rigcal calibrates from, without a hand-typed number.
//
// These functions are those of the detection library (rigcal::rigcal_detect), which uses
// OpenCV's aruco module; the core library does not. Every failure throws rigcal::error with
// the message the programs print.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rigcal/types.h"

namespace rigcal {

// One board. A point (u, v) of the board's own coordinates (mm, u to the right and v downwards
// on the printed board, from the top-left corner of its grid of squares) lies at the world point
// origin + u x_axis + v y_axis.
struct charuco_board {
    int columns = 0, rows = 0;      // chessboard squares
    double square = 0, marker = 0;  // [mm] their sides
    int first_id = 0;               // the board's markers have the ids first_id onwards
    std::array<double, 3> origin{}, x_axis{}, y_axis{};

    // The number of markers (the white squares) and of inner corners.
    int markers() const { return columns * rows / 2; }
    int corners() const { return (columns - 1) * (rows - 1); }
};

struct charuco_target {
    std::string dictionary;  // the name of one of OpenCV's predefined dictionaries
    std::vector<charuco_board> boards;
};

// The white margin printed around a board [mm]: half a square.
inline double board_margin(const charuco_board& b) {
    return b.square / 2;
}

// A target file (JSON; see rigcal-target(5)), every field checked. The messages name the file
// as "target \"NAME\"" and the field.
charuco_target read_target(const std::string& path);
charuco_target parse_target(std::string_view text, const std::string& name);

// The world point [mm] of every corner, board by board, each board's in OpenCV's order (row by
// row of inner corners from the top left of the printed board).
std::vector<std::array<double, 3>> target_corners(const charuco_target& t);

// An 8-bit grey image, row by row from the top left; 0 is black.
struct grey_image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

// A PNG or JPEG file (8 or 16 bits, grey or colour) as 8-bit grey, its pixels as the file
// stores them: the sensor's frame, which a camera file describes. Throws rigcal::error
// "unable to open image \"PATH\": REASON\n", "image \"PATH\": not a PNG or JPEG image\n", or
// "image \"PATH\": the image cannot be decoded: REASON\n" for a file damaged or cut short.
grey_image read_image(const std::string& path);

// The same with the EXIF orientation the file names, which says how a viewer turns (and
// mirrors) the stored pixels for display: a phone held upright stores its sensor's frame and
// names orientation 6, turned 90 degrees clockwise. With apply_orientation the image comes so
// turned, in the frame of its display.
struct image_file {
    grey_image image;
    int orientation = 1;    // 1 to 8, as EXIF numbers them; 1 where the file names none
    bool oriented = false;  // image is turned as the orientation says (not 1, and asked)
};
image_file read_image_file(const std::string& path, bool apply_orientation);
// How a viewer shows the stored pixels of an orientation: "turned 90 degrees clockwise",
// "mirrored left to right", ...; "as stored" for 1.
const char* orientation_words(int orientation);

// The image as the bytes of a PNG file; pixels_per_mm > 0 records that resolution in the file
// (its pHYs chunk, in whole pixels a metre), which printing programs read as its size on paper.
std::string encode_png(const grey_image& image, double pixels_per_mm = 0);

// Checks that the image is of the camera's frame: frame_cols wide and, where the camera gives
// frame_rows, that many rows high. Throws rigcal::error (invalid_input) "image \"NAME\" is W x H
// pixels, not the C x R frame of camera \"CAMERA\"\n" (C x ? where frame_rows is not known).
void check_image_frame(const grey_image& image, const camera_model& camera,
                       const std::string& name);

// How remap_image samples the image between its pixels.
enum class sampling { bilinear, bicubic };

// The image resampled through the map of an undistorted view (undistortion_maps in
// rigcal.h): each pixel of the view sampled at its map's position, bilinear or bicubic (cubic
// convolution with a = -0.5); a tap outside the image is black, as OpenCV's remap takes it with a
// constant border of 0, and a pixel whose map is NaN is black. Throws rigcal::error when the
// image's or the map's values do not fill their sizes.
grey_image remap_image(const grey_image& image, const undistortion_map& m, sampling how);

// Board k (from 0) for printing: its squares and markers with the margin, at pixels_per_mm,
// each pixel the share of white over its area.
grey_image board_image(const charuco_target& t, int k, double pixels_per_mm);
// The same as an SVG picture at true size in millimetres, with a caption below the board.
std::string board_svg(const charuco_target& t, int k);

// The paper the boards are laid out on: A4 (210 x 297 mm), Letter (8.5 x 11 in), or none
// (each board on a picture of its own size).
enum class paper_size { a4, letter, none };

// Board k on that paper at true size, within a margin of 10 mm: one SVG picture a sheet, row
// by row of sheets. A board too large for one sheet (either way round) is split into tiles
// that overlap by 10 mm beyond cuts through the middle of a column or row of squares, each cut
// drawn on both sheets as a dashed line with ticks beyond the board. Every sheet has the
// board's caption and a 100 mm ruler. With paper_size::none, the one picture of board_svg.
// Throws rigcal::error when a square does not fit a sheet.
std::vector<std::string> board_pages(const charuco_target& t, int k, paper_size paper);

// The assembly sheet of the target (SVG, on the paper; A4 for none): every board drawn where
// the target file places it, seen from its printed side, its top-left corner and top edge
// marked, with its place in words and the ruler that checks the printed size.
std::string assembly_svg(const charuco_target& t, paper_size paper);

// What detect() found.
struct detection {
    std::vector<point> points;  // x y z [mm] and column row in rigcal's convention
    // Per point: its board (from 0) and the corner's number on it (OpenCV's order).
    std::vector<int> board_of_point, corner_of_point;
    // Per point: the corner's own standard deviation in each axis [px], from its fit and the
    // image's noise.
    std::vector<double> uncertainty;
    std::vector<int> markers_found, corners_found;  // per board
    // Per board, the median over its corners found (0 where none): the blur, as the sigma of
    // a Gaussian [px], and the contrast, white minus black [grey levels].
    std::vector<double> blur, contrast;
    double image_blur = 0;       // the blur judged from the image's strongest edges [px]
    std::vector<int> stray_ids;  // marker ids seen that belong to no board, ascending
    // Candidates not kept, in rigcal's convention: markers the board's geometry did not
    // confirm and corners that did not agree with their neighbours.
    std::vector<std::array<double, 2>> rejected;
};

// Finds every board's markers and corners in the image; pixel centres at .5 (the pixel (0, 0)
// covers the columns and rows from 0 to 1). Corners that cannot be measured whole (too near the
// frame's edge) are left out.
detection detect(const grey_image& image, const charuco_target& t);

// The bytes of a colour PNG file of the image with every found corner marked and labelled with
// its point number in the data file (from 1, the order of d.points) and its board ("45 b2"), for
// the eye to check.
std::string overlay_png(const grey_image& image, const detection& d);

}  // namespace rigcal
