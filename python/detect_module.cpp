// SPDX-License-Identifier: MIT
// The module's detection, where it is built with it: rigcal.detect(image, target) and
// rigcal.target_corners(target), over include/rigcal/detect.h.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "rigcal/detect.h"
#include "rigcal/rigcal.h"

namespace py = pybind11;

// Registers on a given Python module the functions that find a target's corners in an image, print
// its boards, undistort an image and read a file's EXIF orientation. add_detection is the entry
// point: it adds its own functions and calls add_target_printing and add_undistortion for theirs.
// An image argument is a path, which the library reads, or an array, which image_of turns into
// 8-bit grey; after that both go the same way. Detection and remapping run with the GIL released
// on C++ objects, and numpy arrays are built once it is held again. No image, target or
// calibration is kept between calls.
py::array_t<double> points_array(const std::vector<rigcal::point>& points);  // rigcal_module.cpp

namespace {

// A grey image of an (H, W) array of uint8 or uint16, or an (H, W, 3) or (H, W, 4) array of RGB
// or RGBA samples, in 8 bits (16-bit samples divided by 257, colour weighed as OpenCV weighs
// it: 0.299 R + 0.587 G + 0.114 B).
rigcal::grey_image image_of(const py::array& in) {
    // isinstance compares the array's own dtype and converts nothing, so a float or int64 image is
    // refused below instead of being cast with its range lost.
    const bool deep = py::isinstance<py::array_t<std::uint16_t>>(in);
    if (!deep && !py::isinstance<py::array_t<std::uint8_t>>(in))
        throw rigcal::error(rigcal::error_code::invalid_input,
                            "the image must be an array of uint8 or uint16");
    // An array that is not three-dimensional counts as one channel here; the shape test that
    // follows still refuses one or four dimensions, because it looks at ndim as well.
    const py::ssize_t channels = in.ndim() == 3 ? in.shape(2) : 1;
    if (!(in.ndim() == 2 || (in.ndim() == 3 && (channels == 3 || channels == 4))))
        throw rigcal::error(rigcal::error_code::invalid_input,
                            "the image must be of shape (H, W), (H, W, 3) or (H, W, 4)");
    // sample() reads the buffer with one flat index, which needs rows, columns and channels packed
    // in C order. A slice such as image[:, ::2] has gaps between its samples and is copied into
    // packed form here.
    const py::array c = py::array::ensure(in, py::array::c_style);
    rigcal::grey_image image;
    image.height = static_cast<int>(in.shape(0));
    image.width = static_cast<int>(in.shape(1));
    image.pixels.resize(static_cast<std::size_t>(image.width) *
                        static_cast<std::size_t>(image.height));
    // 257 is 65535 / 255, so the largest 16-bit sample becomes exactly 255.0 and both depths share
    // the range 0 to 255. The index counts samples, not bytes or pixels.
    const auto sample = [&c, deep](std::size_t i) {
        return deep ? static_cast<const std::uint16_t*>(c.data())[i] / 257.0
                    : static_cast<double>(static_cast<const std::uint8_t*>(c.data())[i]);
    };
    const std::size_t n = static_cast<std::size_t>(channels);
    // Pixel i begins at sample i * n: pixel 10 of an RGB image reads samples 30, 31 and 32, of an
    // RGBA image 40, 41 and 42. The alpha sample, 43 there, does not enter the sum.
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        const double v =
            n == 1 ? sample(i)
                   : 0.299 * sample(i * n) + 0.587 * sample(i * n + 1) + 0.114 * sample(i * n + 2);
        // Adding 0.5 before the truncating cast rounds to the nearest level. Pure red (255, 0, 0)
        // gives 76.245 and is stored as 76; white gives about 255, and 255.5 still truncates to
        // 255.
        image.pixels[i] = static_cast<std::uint8_t>(v + 0.5);
    }
    return image;
}

// The target's boards for printing: their sheets, a PNG of each and the assembly sheet.
void add_target_printing(py::module_& m) {
    // The words are compared exactly, so "A4" is refused. The bound functions capture this helper
    // by value because they are called long after add_target_printing has returned.
    const auto paper_of = [](const std::string& paper) {
        if (paper == "a4") return rigcal::paper_size::a4;
        if (paper == "letter") return rigcal::paper_size::letter;
        if (paper == "none") return rigcal::paper_size::none;
        throw rigcal::error(rigcal::error_code::invalid_input,
                            "the paper must be a4, letter or none: " + paper + "\n");
    };
    m.def(
        "board_sheets",
        [paper_of](const std::string& target, int board, const std::string& paper) {
            const rigcal::charuco_target t = rigcal::read_target(target);
            // The test for board < 1 comes first, so that a negative number is not turned into a
            // huge unsigned one by the cast. With three boards, 1 to 3 pass and reach the library
            // as the indices 0 to 2.
            if (board < 1 || static_cast<std::size_t>(board) > t.boards.size())
                throw rigcal::error(rigcal::error_code::invalid_input,
                                    "the target has no board " + std::to_string(board) + "\n");
            return rigcal::board_pages(t, board - 1, paper_of(paper));
        },
        py::arg("target"), py::arg("board"), py::arg("paper") = "a4",
        "board number `board` (from 1) of the target file for printing, as the SVG texts of its "
        "sheets at true size on the paper ('a4', 'letter', or 'none' for one picture of the "
        "board's own size), tiled with alignment marks where it does not fit one sheet, as "
        "rigcal-target --out writes them");
    m.def(
        "board_png",
        [](const std::string& target, int board, double dpi) {
            const rigcal::charuco_target t = rigcal::read_target(target);
            if (board < 1 || static_cast<std::size_t>(board) > t.boards.size())
                throw rigcal::error(rigcal::error_code::invalid_input,
                                    "the target has no board " + std::to_string(board) + "\n");
            // Written as a negated range so that NaN, for which both comparisons are false, is
            // refused too. The ends 10 and 2400 are accepted.
            if (!(dpi >= 10 && dpi <= 2400))
                throw rigcal::error(rigcal::error_code::invalid_input,
                                    "the resolution must be a number from 10 to 2400\n");
            // One value serves both the drawing and the resolution recorded in the PNG, so the two
            // agree. At 300 dpi it is 300 / 25.4 = 11.811 pixels per mm, which makes a length of
            // 100 mm about 1181 pixels.
            const double pixels_per_mm = dpi / 25.4;
            // The PNG is binary, and a std::string returned as it is would be decoded as UTF-8
            // text; py::bytes passes its bytes on unchanged.
            return py::bytes(rigcal::encode_png(rigcal::board_image(t, board - 1, pixels_per_mm),
                                                pixels_per_mm));
        },
        py::arg("target"), py::arg("board"), py::arg("dpi") = 300.0,
        "board number `board` (from 1) of the target file for printing, as the bytes of an 8-bit "
        "grey PNG file at `dpi` dots an inch (10 to 2400) that records that resolution, as "
        "rigcal-target --out writes it");
    m.def(
        "assembly_sheet",
        [paper_of](const std::string& target, const std::string& paper) {
            return rigcal::assembly_svg(rigcal::read_target(target), paper_of(paper));
        },
        py::arg("target"), py::arg("paper") = "a4",
        "the SVG text of the target's assembly sheet: every board where the target file places "
        "it, with its place in words and a ruler to check the printed size");
}

// An image undistorted through a calibration, and the maps of OpenCV's remap that do it.
void add_undistortion(py::module_& m) {
    const auto field_of = [](const std::string& keep) {
        if (keep == "valid") return rigcal::undistorted_field::valid;
        if (keep == "all") return rigcal::undistorted_field::all;
        throw rigcal::error(rigcal::error_code::invalid_input,
                            "--keep takes valid or all, not \"" + keep + "\"\n");
    };
    m.def(
        "undistort_image",
        [field_of](const py::object& image, const std::string& calibration, const std::string& keep,
                   const std::string& sampling) {
            const rigcal::camera c = rigcal::read_calibration(calibration);
            const rigcal::grey_image grey = py::isinstance<py::str>(image)
                                                ? rigcal::read_image(image.cast<std::string>())
                                                : image_of(image.cast<py::array>());
            // The word is checked here because the choice further down tests for "bilinear" alone
            // and takes whatever else arrives as bicubic.
            if (sampling != "bilinear" && sampling != "bicubic")
                throw rigcal::error(
                    rigcal::error_code::invalid_input,
                    "--sampling takes bilinear or bicubic, not \"" + sampling + "\"\n");
            rigcal::grey_image out;
            {
                // No Python object is used inside this block. If field_of or the library throws,
                // leaving the block takes the GIL back before pybind11 turns the error into a
                // Python exception.
                py::gil_scoped_release release;
                out = rigcal::remap_image(grey, rigcal::undistortion_maps(c, field_of(keep)),
                                          sampling == "bilinear" ? rigcal::sampling::bilinear
                                                                 : rigcal::sampling::bicubic);
            }
            // The shape comes from the remapped image, not from the input, since the maps decide
            // how large the view is. The new array is packed row by row, so the pixels can be
            // copied in one run.
            py::array_t<std::uint8_t> a(
                {static_cast<py::ssize_t>(out.height), static_cast<py::ssize_t>(out.width)});
            std::copy(out.pixels.begin(), out.pixels.end(), a.mutable_data());
            return a;
        },
        py::arg("image"), py::arg("calibration"), py::arg("keep") = "valid",
        py::arg("sampling") = "bilinear",
        "the image (a path or an array, as detect() takes it) undistorted through the "
        "calibration file (JSON or dump) as rigcal-undistort does it: a (H, W) uint8 array of the "
        "camera's frame (keep='valid') or of the whole field (keep='all'), sampled 'bilinear' or "
        "'bicubic'; the image is not checked against the frame");
    m.def(
        "opencv_maps",
        [field_of](const std::string& calibration, const std::string& keep) {
            const rigcal::undistortion_map u =
                rigcal::undistortion_maps(rigcal::read_calibration(calibration), field_of(keep));
            py::array_t<float> x(
                {static_cast<py::ssize_t>(u.height), static_cast<py::ssize_t>(u.width)});
            py::array_t<float> y(
                {static_cast<py::ssize_t>(u.height), static_cast<py::ssize_t>(u.width)});
            float* px = x.mutable_data();
            float* py_ = y.mutable_data();
            // One flat index walks both maps row by row. The centre of the first pixel is 0.5 in
            // the library's convention and becomes 0.0, and a column of 10.5 becomes 10.0.
            for (std::size_t k = 0; k < u.column.size(); ++k) {
                // OpenCV's pixel centres at whole numbers; -1 where no pixel sees the view's.
                px[k] = std::isnan(u.column[k]) ? -1.0f : u.column[k] - 0.5f;
                // The variable ends in an underscore because py already names the pybind11
                // namespace. NaN is replaced in both maps, so such a pixel asks remap for (-1,
                // -1), a place outside the image.
                py_[k] = std::isnan(u.row[k]) ? -1.0f : u.row[k] - 0.5f;
            }
            return py::make_tuple(x, y);
        },
        py::arg("calibration"), py::arg("keep") = "valid",
        "(map_x, map_y): the float32 arrays of OpenCV's remap for the calibration's undistorted "
        "view, in OpenCV's pixel convention, as rigcal-undistort --maps writes them");
}

// What rigcal-detect tells of a detection, board by board, as a dict.
py::dict account_of(const rigcal::charuco_target& t, const rigcal::detection& d) {
    py::list boards;
    // The detection's lists are indexed by the target's boards, so d must come from a detection
    // run with this same t.
    for (std::size_t k = 0; k < t.boards.size(); ++k) {
        py::dict b;
        b["markers"] = t.boards[k].markers();
        b["markers_found"] = d.markers_found[k];
        b["corners"] = t.boards[k].corners();
        b["corners_found"] = d.corners_found[k];
        b["blur"] = d.blur[k];
        b["contrast"] = d.contrast[k];
        boards.append(b);
    }
    py::dict out;
    out["boards"] = boards;
    out["image_blur"] = d.image_blur;
    out["stray_ids"] = d.stray_ids;
    py::array_t<double> u(static_cast<py::ssize_t>(d.uncertainty.size()));
    std::copy(d.uncertainty.begin(), d.uncertainty.end(), u.mutable_data());
    out["uncertainty"] = u;
    return out;
}

}  // namespace

// Called while the module is being initialised, and declared there under RIGCAL_PYTHON_DETECT. The
// library errors thrown by these functions reach Python as rigcal.Error through the translator
// that the main module source registers.
void add_detection(py::module_& m) {
    m.def(
        "target_corners",
        [](const std::string& target) {
            const std::vector<std::array<double, 3>> corners =
                rigcal::target_corners(rigcal::read_target(target));
            py::array_t<double> out({static_cast<py::ssize_t>(corners.size()), py::ssize_t{3}});
            auto a = out.mutable_unchecked<2>();
            for (std::size_t i = 0; i < corners.size(); ++i)
                for (std::size_t k = 0; k < 3; ++k)
                    a(static_cast<py::ssize_t>(i), static_cast<py::ssize_t>(k)) = corners[i][k];
            return out;
        },
        py::arg("target"),
        "the world point [mm] of every corner of the target file's boards as an (N, 3) array, "
        "board by board in OpenCV's corner order, as rigcal-target prints them; raises "
        "rigcal.Error naming the field of a bad target file");
    add_target_printing(m);
    add_undistortion(m);
    m.def(
        "detect",
        [](const py::object& image, const std::string& target, bool apply_orientation,
           bool details) -> py::object {
            const rigcal::charuco_target t = rigcal::read_target(target);
            // apply_orientation acts on a path alone: an array carries no EXIF data, so its pixels
            // are taken in the order given.
            const rigcal::grey_image grey =
                py::isinstance<py::str>(image)
                    ? rigcal::read_image_file(image.cast<std::string>(), apply_orientation).image
                    : image_of(image.cast<py::array>());
            // Declared outside the block so that the result outlives it; the conversion to numpy
            // arrays below needs the GIL, which the end of the block takes back.
            rigcal::detection d;
            {
                py::gil_scoped_release release;
                d = rigcal::detect(grey, t);
            }
            // The two results differ in type, an array or a tuple, which is why the function is
            // declared to return a general py::object.
            if (!details) return points_array(d.points);
            return py::make_tuple(points_array(d.points), account_of(t, d));
        },
        py::arg("image"), py::arg("target"), py::kw_only(), py::arg("apply_orientation") = false,
        py::arg("details") = false,
        "the corners of the target file's boards found in the image, as an (N, 5) array of "
        "calibration points (x y z column row, pixel centres at .5), ready for calibrate(); the "
        "image is the path of a PNG or JPEG file or an array of uint8 or uint16, grey (H, W) or "
        "RGB(A) (H, W, 3 or 4); a file is read as stored (the sensor's frame), or turned as its "
        "EXIF orientation says with apply_orientation=True; with details=True, the tuple (points, "
        "account), the account a dict of what rigcal-detect tells on standard error: boards, one "
        "dict a board (markers, markers_found, corners, corners_found, blur [px] and contrast "
        "[grey levels], the medians over its corners found, 0 where none), image_blur [px], "
        "stray_ids (marker ids of no board) and uncertainty (each corner's own standard "
        "deviation [px], as --weights writes it); rigcal-detect(1) describes the detection");
    // The file is read with its pixels left as stored, and the image is dropped; what is returned
    // is the orientation that read_image_file reports beside it.
    m.def(
        "image_orientation",
        [](const std::string& path) { return rigcal::read_image_file(path, false).orientation; },
        py::arg("path"),
        "the EXIF orientation (1 to 8, as EXIF numbers them; 1 where it names none) of a PNG or "
        "JPEG file: how a viewer turns the stored pixels for display, 6 for a phone held "
        "upright (turned 90 degrees clockwise)");
}
