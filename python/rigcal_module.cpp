// SPDX-License-Identifier: MIT
// The Python module rigcal: the library of include/rigcal/rigcal.h with numpy arrays in and
// out. Every rigcal::error becomes rigcal.Error (a ValueError) with the library's message and
// the name of its code as .code.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/outputs.h"
#include "rigcal/rigcal.h"

namespace py = pybind11;

#ifdef RIGCAL_PYTHON_DETECT
// Builds the Python extension module: its init block calls one add_ function per area, and each
// registers classes or functions on the same module object. Arguments pass shared gates on their
// way to the library: real_array and rows_of for arrays, small converters for names, seeds and
// counts. Results go back as numpy arrays and dicts filled by copying. A library error thrown
// below a binding reaches Python through the translator that add_error registers. The fit itself
// runs with the GIL released. A finished calibration is held in py_calibration together with its
// points, because the output files are made from both.
void add_detection(py::module_& m);  // python/detect_module.cpp
#endif

// The points as an (N, 5) array of x y z column row; the detection's functions return them so
// too.
py::array_t<double> points_array(const std::vector<rigcal::point>& points) {
    // No points give the shape (0, 5), not an empty one-dimensional array, so the result can be
    // passed back to points_of, which insists on two dimensions and five columns and reads them in
    // this order.
    py::array_t<double> out({static_cast<py::ssize_t>(points.size()), py::ssize_t{5}});
    // The unchecked view tests the number of dimensions once, here, and skips the bounds test on
    // each access; the loop keeps within the shape by running over the same vector that sized the
    // array.
    auto a = out.mutable_unchecked<2>();
    for (std::size_t i = 0; i < points.size(); ++i) {
        const rigcal::point& p = points[i];
        const py::ssize_t r = static_cast<py::ssize_t>(i);
        a(r, 0) = p.x;
        a(r, 1) = p.y;
        a(r, 2) = p.z;
        a(r, 3) = p.column;
        a(r, 4) = p.row;
    }
    return out;
}

namespace {

using array = py::array_t<double, py::array::c_style | py::array::forcecast>;

}  // namespace

// An array of numbers as Python gives it: any array, list or scalar of integers or floats, read
// as doubles; one of other numbers (complex, bool), strings or objects is kept as the name of
// its type, refused with TypeError where the function names the argument (rows_of), never
// cast.
struct real_array {
    // Doubles packed in C order; covariances_of hands out pointers to whole rows and relies on
    // that. It stays without the caller's data when refused is set, so refused has to be tested
    // first, as rows_of does.
    array values;
    std::string refused;  // the numpy type of an array of no real numbers, or empty
};

namespace pybind11::detail {

// The specialisation has to stand before the first binding that takes a real_array; otherwise
// pybind11 would treat the type as a class that nobody registered and refuse the arguments.
template <>
struct type_caster<real_array> {
    // The macro declares the member named value that load fills in, and supplies the type's name
    // for the generated signatures.
    PYBIND11_TYPE_CASTER(real_array, const_name("numpy.ndarray[numpy.float64]"));
    // The second argument, pybind11's flag that allows conversions, is ignored: a list or an
    // integer array is accepted on the first pass already.
    bool load(handle src, bool) {
        // ensure gives an empty handle and clears the Python error when numpy can make no array of
        // the object. Returning false then lets the caller raise the TypeError.
        const py::array raw = py::array::ensure(src);
        if (!raw) return false;
        // The kind is read before the cast, since forcecast would convert nearly everything: a
        // complex array would lose its imaginary parts. [1, 2] has kind 'i' and becomes doubles,
        // [True] has kind 'b' and is refused.
        const char kind = raw.dtype().kind();
        if (kind == 'i' || kind == 'u' || kind == 'f') {
            value.values = array::ensure(raw);
            return static_cast<bool>(value.values);
        }
        // The load still counts as a success, so that rows_of can name the argument and the type
        // found; a false here would end in pybind11's general message about incompatible
        // arguments.
        value.refused = py::str(raw.dtype()).cast<std::string>();
        return true;
    }
};

}  // namespace pybind11::detail

namespace {

// A whole number given by Python, from 0 to 2^64-1; rigcal.Error naming it otherwise (another
// type than int stays pybind11's TypeError).
std::uint64_t seed_of(const py::int_& value) {
    // The call returns 2^64-1 both for an error and for that very number, so the pending Python
    // error has to tell them apart: 18446744073709551615 passes, while -1 and 2^64 leave an error
    // set.
    const unsigned long long seed = PyLong_AsUnsignedLongLong(value.ptr());
    if (seed == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        // The pending error must be cleared before repr is called below, since Python code may not
        // be run with an exception already set.
        PyErr_Clear();
        throw rigcal::error(rigcal::error_code::invalid_input,
                            "the seed " + py::repr(value).cast<std::string>() +
                                " is not a whole number from 0 to 2^64-1");
    }
    return seed;
}

// A count given by Python as the library's int; one beyond an int's range is refused here, in
// the words of the library's refusal of a scene, with the number as given.
int count_of(const py::int_& value, const char* what) {
    // A number beyond long long returns -1 with overflow set, and -1 alone would pass the range
    // test, so both are looked at. 2147483648 fits long long but exceeds INT_MAX and is refused; a
    // negative count within int is handed on for the library to judge.
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow == 0 && n >= INT_MIN && n <= INT_MAX) return static_cast<int>(n);
    throw rigcal::error(rigcal::error_code::invalid_input,
                        std::string("synthetic scene: ") + what + " " +
                            py::repr(value).cast<std::string>() + " is out of range\n");
}

// What a function over many rows does with a row that the library refuses: "raise" the error
// for the whole array, or "nan": NaN in that row and go on.
bool nan_rows(const std::string& errors) {
    // The words are matched exactly. Callers ask for this before they look at their rows, so a
    // misspelt word is refused even when the array is empty.
    if (errors == "raise") return false;
    if (errors == "nan") return true;
    throw rigcal::error(rigcal::error_code::invalid_input,
                        "errors must be \"raise\" or \"nan\", not \"" + errors + "\"");
}

// Runs f for row i; with nan, a refusal of the library fills the row's cells with NaN.
template <class F>
void each_row(bool nan, F&& f, double* cells, py::ssize_t count) {
    // Only the library's own error turns into NaN; another exception, such as a failed allocation,
    // ends the whole call in either mode. All count cells are overwritten, so it does not matter
    // how far f came before it threw.
    try {
        f();
    } catch (const rigcal::error&) {
        // A bare throw passes on the same exception object, so the message and the code arrive
        // unchanged in rigcal.Error.
        if (!nan) throw;
        for (py::ssize_t k = 0; k < count; ++k)
            cells[k] = std::nan("");
    }
}

// A number as Python's repr writes it: the shortest text that reads back to it.
std::string number_text(double value) {
    // 0.1 comes out as 0.1 and ten as 10.0, where std::to_string would give six decimals and lose
    // a kappa1 of 1e-7 altogether. It calls into Python, so the GIL must be held.
    return py::repr(py::float_(value)).cast<std::string>();
}

// The geometry of the sensor and the frame buffer that a camera model and a camera share.
template <class T>
py::class_<T>& with_sensor_fields(py::class_<T>& type) {
    // Works for both classes because their members carry the same names. It returns the class
    // object it was given, which lets the caller go on chaining definitions; a member renamed in
    // one of the types stops this from compiling.
    return type.def_readwrite("sensor_cols", &T::sensor_cols, "Sensor elements along a line.")
        .def_readwrite("frame_cols", &T::frame_cols, "Frame-buffer pixels along a line.")
        .def_readwrite("sensor_dx", &T::sensor_dx,
                       "The pitch of the sensor elements along a line [mm].")
        .def_readwrite("sensor_dy", &T::sensor_dy,
                       "The pitch of the sensor elements across the lines [mm].")
        .def_readwrite("pixel_dx", &T::pixel_dx,
                       "The width of one frame-buffer pixel on the sensor [mm].")
        .def_readwrite("pixel_dy", &T::pixel_dy,
                       "The height of one frame-buffer line on the sensor [mm].")
        .def_readwrite("Cx", &T::Cx, "The image centre's column [pixels].")
        .def_readwrite("Cy", &T::Cy, "The image centre's row [pixels].");
}

// A calibration with what its methods need: the points and the data file's name.
struct py_calibration {
    // The library's whole result; the properties of rigcal.Calibration are read from here each
    // time they are asked for.
    rigcal::calibration c;
    // The points in the order they were given, with several views one view after another. They are
    // kept because output() needs them beside the calibration.
    std::vector<rigcal::point> points;
    // The name that the report and the JSON state as the source of the points; for several views
    // calibrate replaces it by the first view's name.
    std::string data_name;
};

// The rows of an (N, columns) array, refused with rigcal.Error when it has another shape and
// with TypeError when it holds no real numbers.
array rows_of(const real_array& given, py::ssize_t columns, const char* what) {
    // This comes before the shape test: values was not filled when the type was refused, so a look
    // at its shape would blame the wrong thing.
    if (!given.refused.empty())
        throw py::type_error(std::string(what) + " must be an array of real numbers, not of " +
                             given.refused);
    const array& in = given.values;
    // A single point must still be written as a row: [[x, y, z]] passes, [x, y, z] has one
    // dimension and is refused. So is an empty list, whose shape is (0,), while an array of shape
    // (0, 3) passes as no rows.
    if (in.ndim() != 2 || in.shape(1) != columns)
        throw rigcal::error(
            rigcal::error_code::invalid_input,
            std::string(what) + " must be an array of shape (N, " + std::to_string(columns) + ")");
    // Returns another reference to the same numpy buffer; no numbers are copied.
    return in;
}

// The pixels (N, 2) that pixel(v, i) makes of each row i of the (N, columns) array rows (named
// what in its refusal); errors as nan_rows reads it.
template <class Pixel>
array pixels_of(const real_array& rows, py::ssize_t columns, const char* what,
                const std::string& errors, Pixel pixel) {
    // The order settles which fault is reported when there are several: first the errors word,
    // then the type and shape of the array, and last the rows themselves.
    const bool nan = nan_rows(errors);
    const array in = rows_of(rows, columns, what);
    // The view points into the buffer of in, which therefore has to stay alive for the whole loop.
    // The demand for two dimensions is already met by rows_of.
    const auto v = in.unchecked<2>();
    array out({in.shape(0), py::ssize_t{2}});
    // Row i of the output owns cells 2 i and 2 i + 1, so row 3 fills cells 6 and 7. The same start
    // and the length 2 are given to each_row for its NaN.
    double* cells = out.mutable_data();
    for (py::ssize_t i = 0; i < in.shape(0); ++i)
        each_row(
            nan,
            [&] {
                const rigcal::pixel p = pixel(v, i);
                cells[2 * i] = p.column;
                cells[2 * i + 1] = p.row;
            },
            cells + 2 * i, 2);
    return out;
}

// Copies the rows into the library's own points, filling the members in the order x, y, z, column,
// row, the reverse of points_array. After this the fit no longer depends on the numpy array and
// can run without the GIL.
std::vector<rigcal::point> points_of(const real_array& in) {
    const array a = rows_of(in, 5, "points");
    const auto v = a.unchecked<2>();
    std::vector<rigcal::point> points(static_cast<std::size_t>(a.shape(0)));
    for (py::ssize_t i = 0; i < a.shape(0); ++i)
        points[static_cast<std::size_t>(i)] = {v(i, 0), v(i, 1), v(i, 2), v(i, 3), v(i, 4)};
    return points;
}

// The array of a Python object, as the argument caster reads it; TypeError for one that no
// array is made of.
real_array real_array_of(const py::handle& object) {
    // calibrate takes a general object, since its argument may be one array or a list of them, so
    // the caster that pybind11 would run for a typed argument is run by hand here.
    py::detail::make_caster<real_array> caster;
    if (!caster.load(object, true))
        throw py::type_error("points must be an array of real numbers, or a list of such arrays");
    // Still carries the name of a refused type, if there is one; the TypeError for that comes
    // later, from rows_of.
    return py::detail::cast_op<real_array>(caster);
}

// Whether calibrate was given several views: a list or tuple whose first element is an array
// of two dimensions (rather than a row of one view's numbers).
bool is_view_list(const py::object& given) {
    // A numpy array of three dimensions is not taken as a list of views; it goes on as a single
    // view and fails the test for shape (N, 5).
    if (!py::isinstance<py::list>(given) && !py::isinstance<py::tuple>(given)) return false;
    const py::sequence s = py::reinterpret_borrow<py::sequence>(given);
    // An empty list has no first element to judge. It is treated as one view's points and then
    // refused for its shape.
    if (s.size() == 0) return false;
    const py::object first = s[0];
    // [[x, y, z, column, row], ...] has a row as its first element, of one dimension, and is one
    // view; [[[x, y, z, column, row], ...], ...] has a table there and is a list of views. A list
    // holding one array is a calibration of one view through the several-view path.
    if (!py::isinstance<py::list>(first) && !py::isinstance<py::tuple>(first) &&
        !py::isinstance<py::array>(first))
        return false;
    // Only the first element decides. The others are converted one by one in calibrate, where a
    // wrong shape is refused. An element that no array can be made of gives an empty handle, which
    // counts as no view.
    const py::array a = py::array::ensure(first);
    return a && a.ndim() == 2;
}

// The names are compared with the library's own, so the word accepted here is the word that
// Calibration.mode gives back. A mode missing from the list in the loop cannot be chosen from
// Python.
rigcal::mode mode_of(const std::string& name) {
    for (const rigcal::mode how :
         {rigcal::mode::plain, rigcal::mode::full, rigcal::mode::full_with_image_centre})
        if (name == rigcal::mode_name(how)) return how;
    throw rigcal::error(
        rigcal::error_code::invalid_input,
        "mode must be \"plain\", \"full\" or \"full_with_image_centre\", not \"" + name + "\"");
}

// Whether a fit of the lens holds the parameter of that name ("kappa2").
bool fits_term(rigcal::lens_model lens, const std::string& name) {
    // The answer comes from the library's list of parameter names, not from a list of lenses kept
    // here. Callers ask for "p1" to learn about p1 and p2 together.
    const std::vector<std::string> terms = rigcal::lens_parameters(lens);
    return std::find(terms.begin(), terms.end(), name) != terms.end();
}

// The lens that calibrate's keywords name: lens by its name, or kappa2=True and
// tangential=True as the spelling of the radial lens with kappa2 and with the decentering
// terms; both together must agree.
rigcal::lens_model lens_of(const std::optional<std::string>& name, bool kappa2, bool tangential) {
    // Without a lens name the two flags alone choose among four lenses; both False gives the lens
    // with kappa1 only.
    if (!name) {
        if (tangential)
            return kappa2 ? rigcal::lens_model::radial_kappa1_kappa2_tangential
                          : rigcal::lens_model::radial_kappa1_tangential;
        return kappa2 ? rigcal::lens_model::radial_kappa1_kappa2
                      : rigcal::lens_model::radial_kappa1;
    }
    // With a name, the flags are mere checks on it. A flag left False asks for nothing, so
    // lens="radial_kappa1_kappa2" with kappa2=False is accepted, while kappa2=True with
    // "radial_kappa1" is refused.
    const rigcal::lens_model lens = rigcal::lens_model_named(*name);
    if (kappa2 && !fits_term(lens, "kappa2"))
        throw rigcal::error(
            rigcal::error_code::invalid_input,
            "kappa2=True asks for kappa2, which the lens \"" + *name + "\" does not fit");
    if (tangential && !fits_term(lens, "p1"))
        throw rigcal::error(
            rigcal::error_code::invalid_input,
            "tangential=True asks for p1, p2, which the lens \"" + *name + "\" does not fit");
    return lens;
}

// Turns the word into the library's enumerator; the comparison is exact, so "Box" is refused with
// the list of valid words.
rigcal::target_shape shape_of(const std::string& name) {
    if (name == "planes") return rigcal::target_shape::planes;
    if (name == "grid") return rigcal::target_shape::grid;
    if (name == "box") return rigcal::target_shape::box;
    throw rigcal::error(rigcal::error_code::invalid_input,
                        "shape must be \"planes\", \"grid\" or \"box\", not \"" + name + "\"");
}

py::dict summary_dict(const rigcal::error_summary& s) {
    py::dict d;
    d["mean"] = s.mean;
    d["stddev"] = s.stddev;
    d["max"] = s.max;
    d["sse"] = s.sse;
    return d;
}

// The three planes are dicts with the same four keys, while normalized is a bare value.
// barrel_warnings is an empty list when there are none, so the key can be read without a test.
py::dict statistics_dict(const rigcal::statistics& s) {
    py::dict d;
    d["distorted_plane"] = summary_dict(s.distorted_plane);
    d["undistorted_plane"] = summary_dict(s.undistorted_plane);
    d["object_space"] = summary_dict(s.object_space);
    d["normalized"] = s.normalized;
    py::list warnings;
    for (const rigcal::barrel_warning& w : s.warnings) {
        py::dict b;
        b["R_max"] = w.R_max;
        b["Xu"] = w.Xu;
        b["Yu"] = w.Yu;
        b["Xd"] = w.Xd;
        b["Yd"] = w.Yd;
        warnings.append(b);
    }
    d["barrel_warnings"] = warnings;
    return d;
}

py::object deviations_of(const py_calibration& p) {
    // Two things can be missing: the covariance as a whole, or the deviations within one that
    // could not be computed. Both give None, and covariance_status tells them apart.
    if (!p.c.covariance || !p.c.covariance->deviations) return py::none();
    const rigcal::standard_deviations& s = *p.c.covariance->deviations;
    py::dict d;
    d["f"] = s.f;
    d["kappa1"] = s.kappa1;
    d["Tx"] = s.Tx;
    d["Ty"] = s.Ty;
    d["Tz"] = s.Tz;
    d["Rx"] = s.Rx;
    d["Ry"] = s.Ry;
    d["Rz"] = s.Rz;
    d["sx"] = s.sx;
    // The centre's deviations are listed only in the mode that fits the centre. A parameter that
    // was not fitted has no key, which keeps it distinct from one whose deviation is zero.
    if (p.c.how == rigcal::mode::full_with_image_centre) {
        d["Cx"] = s.Cx;
        d["Cy"] = s.Cy;
    }
    if (fits_term(p.c.lens, "kappa2")) d["kappa2"] = s.kappa2;
    // p1 and p2 are fitted together, so the test for one of them decides about both.
    if (fits_term(p.c.lens, "p1")) {
        d["p1"] = s.p1;
        d["p2"] = s.p2;
    }
    return d;
}

// This shares its name with the library's rigcal::covariance_of, which gives the camera together
// with its covariance; the calls to that one in this source are written with their namespace.
py::object covariance_of(const py_calibration& p) {
    if (!p.c.covariance || p.c.covariance->matrix.empty()) return py::none();
    // The side of the matrix is the number of parameter names, and the flat matrix must hold n * n
    // values to fill it: 10 names need 100. Row i belongs to the i-th entry of
    // covariance_parameters.
    const auto n = static_cast<py::ssize_t>(p.c.covariance->parameters.size());
    array out({n, n});
    std::copy(p.c.covariance->matrix.begin(), p.c.covariance->matrix.end(), out.mutable_data());
    return out;
}

// The (N, 2, 2) covariances [pixels^2] of the ellipses that one of the propagations gives for
// the rows of an (N, columns) array.
template <typename Propagate>
array covariances_of(const py_calibration& p, const real_array& in, py::ssize_t columns,
                     const char* what, Propagate propagate) {
    // The array is checked before the covariance is fetched, so a wrong shape is reported first
    // even for a calibration that has no covariance.
    const array rows = rows_of(in, columns, what);
    // Taken once before the loop, since it is the same for every row.
    const rigcal::camera_with_covariance known = rigcal::covariance_of(p.c);
    const auto v = rows.unchecked<2>();
    array out({rows.shape(0), py::ssize_t{2}, py::ssize_t{2}});
    auto o = out.mutable_unchecked<3>();
    for (py::ssize_t i = 0; i < rows.shape(0); ++i) {
        // The function gets a pointer to the row's first number and reads the following columns at
        // v[1] and v[2]. That works because the array is packed in C order, and columns must cover
        // what the function reads. A row that the library refuses ends the whole call; there is no
        // NaN mode here.
        const rigcal::uncertainty_ellipse e = propagate(known, &v(i, 0));
        // The library stores three numbers for the symmetric matrix: the column's variance, the
        // covariance and the row's variance. So {4, 1, 9} becomes [[4, 1], [1, 9]].
        o(i, 0, 0) = e.covariance[0];
        o(i, 0, 1) = o(i, 1, 0) = e.covariance[1];
        o(i, 1, 1) = e.covariance[2];
    }
    return out;
}

// The column error stands in the first place and the row error in the second, the same order in
// which points carry their pixel.
array residuals_of(const py_calibration& p) {
    array out({static_cast<py::ssize_t>(p.c.residuals.size()), py::ssize_t{2}});
    auto a = out.mutable_unchecked<2>();
    for (std::size_t i = 0; i < p.c.residuals.size(); ++i) {
        const auto r = static_cast<py::ssize_t>(i);
        a(r, 0) = p.c.residuals[i].error_column;
        a(r, 1) = p.c.residuals[i].error_row;
    }
    return out;
}

rigcal::distortion_choice choice_of(const std::string& name) {
    // The table of names belongs to the command-line programs, so Python and the programs accept
    // the same words. A null pointer means that the word is not in it.
    const rigcal::distortion_choice* c = rigcal::cli::find_distortion_choice(name);
    if (c == nullptr)
        throw rigcal::error(rigcal::error_code::invalid_input,
                            "the distortion model is \"auto\", \"plumb_bob\" or \"rational\", "
                            "not \"" +
                                name + "\"");
    return *c;
}

// Also used for calibrations, not just for single cameras: both to_colmap methods end here, so
// their dicts have the same keys.
py::dict colmap_dict(const rigcal::colmap_model& m) {
    py::dict d;
    d["model"] = m.model;
    d["width"] = m.width;
    d["height"] = m.height;
    // An array made from a pointer without an owner copies the values, so it does not refer to m,
    // which is a temporary in the callers.
    d["params"] = array(static_cast<py::ssize_t>(m.params.size()), m.params.data());
    d["max_error"] = m.max_error;
    d["rms_error"] = m.rms_error;
    return d;
}

// Shared by to_opencv and to_cameramodel, whose results have the same type; what differs between
// them is the content, such as the distortion_model string.
py::dict opencv_dict(const rigcal::opencv_model& m) {
    py::dict d;
    // The nine values of the camera matrix are copied in sequence, row by row, into the packed 3 x
    // 3 array.
    array K({py::ssize_t{3}, py::ssize_t{3}});
    std::copy(m.camera_matrix.begin(), m.camera_matrix.end(), K.mutable_data());
    d["K"] = K;
    d["dist"] = array(static_cast<py::ssize_t>(m.distortion.size()), m.distortion.data());
    d["rvec"] = array(3, m.rvec.data());
    d["tvec"] = array(3, m.tvec.data());
    // Width comes first, as OpenCV's size arguments want it; the shape of a numpy image has the
    // height first.
    d["image_size"] = py::make_tuple(m.image_width, m.image_height);
    d["distortion_model"] = m.distortion_model;
    d["max_error"] = m.max_error;
    d["rms_error"] = m.rms_error;
    return d;
}

// rigcal.Error carries the library's message and, as .code, the name of its code.
void add_error(py::module_& m) {
    // Static because the translator below is a plain function that can capture nothing, yet needs
    // the type whenever an error is thrown, long after this function has returned.
    static py::exception<rigcal::error> error_type(m, "Error", PyExc_ValueError);
    error_type.doc() =
        "An error of rigcal: a ValueError whose message states the fault and whose attribute "
        "code names its kind (\"coplanar\", \"too_few_points\", \"invalid_input\", ...).";
    // A default on the class, so that .code can be read even on an Error that Python code made
    // itself; the translator sets the real name on the instance.
    error_type.attr("code") = py::none();
    // Rethrowing is how the stored exception's type is found out. One that is no rigcal::error
    // leaves this function again, and pybind11 offers it to the next translator.
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const rigcal::error& e) {
            // An instance is made first because the code belongs to this one error. Stored on the
            // class, it would be overwritten by the next error while an older one is still being
            // handled.
            py::object instance = py::reinterpret_borrow<py::object>(error_type)(e.what());
            instance.attr("code") = rigcal::error_code_name(e.code());
            // Sets the finished instance as the pending Python error. The interpreter takes its
            // own reference, so the local one may go out of scope.
            PyErr_SetObject(error_type.ptr(), instance.ptr());
        }
    });
}

// rigcal.CameraModel: a camera as a calibration is given it.
void add_camera_model(py::module_& m) {
    py::class_<rigcal::camera_model> camera_model_type(
        m, "CameraModel",
        "A camera as it is given to a calibration: its name, and the geometry of its sensor "
        "and frame buffer (millimetres and pixels).");
    camera_model_type
        .def(py::init<>(), "An empty camera model, to be filled in attribute by attribute.")
        .def_readwrite("name", &rigcal::camera_model::name, "The name that the report prints.");
    // The shared fields are added first; the helper returns the same class object, and the chain
    // goes on with what only the camera model has.
    with_sensor_fields(camera_model_type)
        .def_readwrite("frame_rows", &rigcal::camera_model::frame_rows,
                       "Frame-buffer lines, 0 when not known.")
        .def(
            "__repr__",
            [](const rigcal::camera_model& c) {
                // The name goes through Python's repr so that quotes and special characters in it
                // appear escaped; the numbers use the shortest text that reads back to the same
                // value.
                return "CameraModel(name=" + py::repr(py::str(c.name)).cast<std::string>() +
                       ", sensor_cols=" + number_text(c.sensor_cols) +
                       ", frame_cols=" + number_text(c.frame_cols) +
                       ", sensor_dx=" + number_text(c.sensor_dx) +
                       ", sensor_dy=" + number_text(c.sensor_dy) +
                       ", pixel_dx=" + number_text(c.pixel_dx) +
                       ", pixel_dy=" + number_text(c.pixel_dy) + ", Cx=" + number_text(c.Cx) +
                       ", Cy=" + number_text(c.Cy) + ", frame_rows=" + number_text(c.frame_rows) +
                       ")";
            },
            "The camera model with all its values.");
}

// rigcal.Camera: a calibrated camera, its values, its dump and its vision-library model.
void add_camera(py::module_& m) {
    // No constructor is bound, so Python code gets a camera from the library's functions, such as
    // make_camera, read_dump or a calibration, and may then alter its writable attributes.
    py::class_<rigcal::camera> camera_type(
        m, "Camera",
        "A calibrated camera: the values of the parameter dump (mm, pixels, radians), its "
        "rotation matrix R and translation T.");
    with_sensor_fields(camera_type)
        .def_readwrite("frame_rows", &rigcal::camera::frame_rows,
                       "Frame-buffer lines: the camera model's, or the frame's height that the "
                       "calibration used (rigcal.frame_of); 0 when not known.")
        .def_readwrite("sx", &rigcal::camera::sx, "The horizontal scale factor.")
        .def_readwrite("f", &rigcal::camera::f, "The effective focal length [mm].")
        .def_readwrite("kappa1", &rigcal::camera::kappa1,
                       "The first radial distortion term [1/mm^2].")
        .def_property_readonly(
            "kappa2", [](const rigcal::camera& c) { return c.kappa2; },
            "The second radial distortion term [1/mm^4]: 0 unless the calibration fitted it.")
        .def_readwrite("p1", &rigcal::camera::p1,
                       "The first decentering term [1/mm]: 0 unless the calibration fitted it "
                       "(set it on a true camera to synthesize a decentred lens's points).")
        .def_readwrite("p2", &rigcal::camera::p2,
                       "The second decentering term [1/mm]: 0 unless the calibration fitted it.")
        .def_readwrite("Tx", &rigcal::camera::Tx, "The translation's x [mm].")
        .def_readwrite("Ty", &rigcal::camera::Ty, "The translation's y [mm].")
        .def_readwrite("Tz", &rigcal::camera::Tz, "The translation's z [mm].")
        .def_readwrite("Rx", &rigcal::camera::Rx, "The rotation's angle about x [rad].")
        .def_readwrite("Ry", &rigcal::camera::Ry, "The rotation's angle about y [rad].")
        .def_readwrite("Rz", &rigcal::camera::Rz, "The rotation's angle about z [rad].")
        .def_property_readonly(
            "R",
            [](const rigcal::camera& c) {
                // A new array is filled at each access. Writing into it does not turn the camera;
                // the angles Rx, Ry and Rz are the attributes to set.
                array R({py::ssize_t{3}, py::ssize_t{3}});
                const std::array<double, 9> m = c.R();
                std::copy(m.begin(), m.end(), R.mutable_data());
                return R;
            },
            "The rotation matrix Rz(Rz) Ry(Ry) Rx(Rx), (3, 3): camera = R world + T.")
        .def_property_readonly(
            "T",
            [](const rigcal::camera& c) {
                // The three values are gathered in a local array, which the new numpy array copies
                // before it goes out of scope. Changing an element of T therefore leaves Tx, Ty
                // and Tz as they were.
                const double T[3] = {c.Tx, c.Ty, c.Tz};
                return array(3, T);
            },
            "The translation (Tx, Ty, Tz) [mm].")
        .def(
            "dump",
            [](const rigcal::camera& c) {
                // The library writes a dump to a C stream; text_of gives the writer such a stream
                // and returns what was written, so the text comes from the same code as the
                // programs' output.
                return rigcal::cli::text_of([&c](std::FILE* out) { rigcal::write_dump(out, c); });
            },
            "The 19-line parameter dump of the camera, as rigcal prints it.")
        .def(
            "to_opencv",
            [](const rigcal::camera& c, double frame_rows, const std::string& model) {
                // The word for the model is turned into the library's choice first, so an unknown
                // word raises rigcal.Error and no conversion is returned.
                return opencv_dict(rigcal::to_opencv(c, frame_rows, choice_of(model)));
            },
            py::arg("frame_rows") = 0.0, py::arg("model") = "auto",
            "The camera in the vision library's model (a dict of K, dist, rvec, tvec, "
            "image_size, ...), for a frame of frame_rows lines (0: the camera's own frame, "
            "rigcal.frame_of), in its pixel "
            "convention (centres at whole numbers: cx = Cx - 0.5); model is \"auto\", "
            "\"plumb_bob\" or \"rational\" (--opencv-model).")
        .def(
            "to_colmap",
            [](const rigcal::camera& c, double frame_rows, const std::string& model) {
                return colmap_dict(rigcal::to_colmap(c, frame_rows, choice_of(model)));
            },
            py::arg("frame_rows") = 0.0, py::arg("model") = "auto",
            "The camera as COLMAP's cameras.txt holds it (a dict of model, width, height, "
            "params, max_error, rms_error), in its pixel convention (centres at i + 0.5, as "
            "rigcal's), for a frame of frame_rows lines (0: the camera's own frame).")
        .def(
            "to_cameramodel",
            [](const rigcal::camera& c, double frame_rows, const std::string& model) {
                return opencv_dict(rigcal::to_cameramodel(c, frame_rows, choice_of(model)));
            },
            py::arg("frame_rows") = 0.0, py::arg("model") = "auto",
            "The camera as mrcal's .cameramodel holds it: to_opencv's dict with "
            "distortion_model LENSMODEL_OPENCV4, _OPENCV5 or _OPENCV8.")
        .def(
            "__repr__",
            [](const rigcal::camera& c) {
                return "Camera(f=" + number_text(c.f) + ", kappa1=" + number_text(c.kappa1) +
                       ", kappa2=" + number_text(c.kappa2) + ", Tx=" + number_text(c.Tx) +
                       ", Ty=" + number_text(c.Ty) + ", Tz=" + number_text(c.Tz) +
                       ", Rx=" + number_text(c.Rx) + ", Ry=" + number_text(c.Ry) +
                       ", Rz=" + number_text(c.Rz) + ", sx=" + number_text(c.sx) +
                       ", Cx=" + number_text(c.Cx) + ", Cy=" + number_text(c.Cy) + ")";
            },
            "The camera's fitted values.");
}

// rigcal.SolverSummary: the least-squares solve of a full mode.
void add_solver_summary(py::module_& m) {
    // The class offers no constructor and no writable attribute: it is a record of a solve that is
    // over, handed out by Calibration.summary.
    py::class_<rigcal::solver_summary>(
        m, "SolverSummary",
        "The least-squares solve of a full mode; the cost is the sum of squares of the pixel "
        "residuals of the fitted points [pixels^2].")
        .def_property_readonly(
            "termination",
            [](const rigcal::solver_summary& s) { return rigcal::termination_name(s.stop); },
            "Why the solver stopped: \"small_cost_change\", \"small_step\", \"cost_and_step\", "
            "\"zero_gradient\", \"max_evaluations\", \"machine_precision\" or \"no_fit\".")
        .def_property_readonly("converged", &rigcal::solver_summary::converged,
                               "False when the fit stopped on its limit of evaluations.")
        .def_readonly("parameters", &rigcal::solver_summary::parameters,
                      "The number of fitted parameters.")
        .def_readonly("evaluations", &rigcal::solver_summary::evaluations,
                      "The evaluations of the residuals.")
        .def_readonly("jacobians", &rigcal::solver_summary::jacobians,
                      "The evaluations of the Jacobian: each evaluation of the residuals gives "
                      "the Jacobian with them, so it equals evaluations.")
        .def_readonly("initial_cost", &rigcal::solver_summary::initial_cost,
                      "The cost at the start [pixels^2].")
        .def_readonly("final_cost", &rigcal::solver_summary::final_cost,
                      "The cost at the solution [pixels^2].")
        .def_readonly("sigma", &rigcal::solver_summary::sigma,
                      "The residuals' standard error [pixels], 0 without degrees of freedom.")
        .def_readonly("start_origin", &rigcal::solver_summary::start_origin,
                      "0, or the point (from 1) to which the start moved the world origin.")
        .def(
            "__repr__",
            [](const rigcal::solver_summary& s) {
                return std::string("SolverSummary(termination='") +
                       rigcal::termination_name(s.stop) +
                       "', parameters=" + std::to_string(s.parameters) +
                       ", evaluations=" + std::to_string(s.evaluations) +
                       ", initial_cost=" + number_text(s.initial_cost) +
                       ", final_cost=" + number_text(s.final_cost) +
                       ", sigma=" + number_text(s.sigma) + ")";
            },
            "The summary with its values.");
}

// A level of rigcal/thresholds.h as the docstrings quote it, and the chance a derived one
// stands for in per cent.
std::string level(const rigcal::threshold& t) {
    // This is the library's number_text, chosen by its namespace; the function of the same name in
    // this source goes through Python's repr instead.
    return rigcal::number_text(t.value);
}
std::string percent(const rigcal::threshold& t) {
    // The threshold keeps its chance as a fraction, so a quantile of 0.95 is quoted as 95; the
    // docstring that uses it adds the per cent sign.
    return rigcal::number_text(100 * t.quantile);
}

// What a calibration found: its camera, statistics, covariance and robust account.
void add_calibration_results(py::class_<py_calibration>& type) {
    // The camera is returned by value, so each access gives Python a copy. Setting an attribute on
    // it changes neither the calibration nor its report, dump or JSON; keep the copy in a variable
    // to work with a changed camera.
    type.def_property_readonly(
            "camera", [](const py_calibration& p) { return p.c.result; },
            "The calibrated camera (rigcal.Camera).")
        .def_property_readonly(
            "mode", [](const py_calibration& p) { return rigcal::mode_name(p.c.how); },
            "The mode: \"plain\", \"full\" or \"full_with_image_centre\".")
        .def_property_readonly(
            "lens", [](const py_calibration& p) { return rigcal::lens_model_name(p.c.lens); },
            "The lens fitted, by its name (rigcal.lens_models()): \"radial_kappa1\" or "
            "\"radial_kappa1_kappa2\".")
        .def_property_readonly(
            "kappa2", [](const py_calibration& p) { return fits_term(p.c.lens, "kappa2"); },
            "True when the second radial term kappa2 was fitted.")
        .def_property_readonly(
            "tangential", [](const py_calibration& p) { return fits_term(p.c.lens, "p1"); },
            "True when the decentering terms p1, p2 were fitted.")
        .def_property_readonly(
            "camera_name", [](const py_calibration& p) { return p.c.camera_name; },
            "The name of the camera model.")
        .def_property_readonly(
            "points", [](const py_calibration& p) { return p.c.point_count; },
            "The number of points calibrated.")
        .def_property_readonly(
            "statistics", [](const py_calibration& p) { return statistics_dict(p.c.accuracy); },
            "The four accuracy statistics of the report, over the inliers, as a dict.")
        .def_property_readonly("standard_deviations", &deviations_of,
                               "The standard deviations of the fitted parameters in the "
                               "report's units (a dict), or None (plain mode, or none "
                               "available).")
        .def_property_readonly("covariance", &covariance_of,
                               "The covariance of the fitted parameters in the fit's own units, "
                               "(p, p), or None; covariance_parameters names its rows.")
        .def_property_readonly(
            "covariance_parameters",
            [](const py_calibration& p) -> py::object {
                // The same test as in covariance_of, so the names are None exactly when the matrix
                // is None.
                if (!p.c.covariance || p.c.covariance->matrix.empty()) return py::none();
                return py::cast(p.c.covariance->parameters);
            },
            "The names of the covariance's parameters in their order, or None.")
        .def_property_readonly(
            "covariance_status",
            [](const py_calibration& p) -> py::object {
                if (!p.c.covariance) return py::none();
                // The first two statuses return at once. The last one leaves the switch for the
                // return behind it, which would also answer for a value that no case names.
                switch (p.c.covariance->status) {
                    case rigcal::covariance_status::available:
                        return py::str("available");
                    case rigcal::covariance_status::singular:
                        return py::str("singular");
                    case rigcal::covariance_status::no_degrees_of_freedom:
                        break;
                }
                return py::str("no_degrees_of_freedom");
            },
            "Whether the covariance could be had: \"available\", \"singular\" or "
            "\"no_degrees_of_freedom\"; None in the plain mode.")
        .def_property_readonly(
            "summary",
            [](const py_calibration& p) -> py::object {
                if (!p.c.summary) return py::none();
                // The summary is copied into a Python object of its own, which can outlive the
                // calibration.
                return py::cast(*p.c.summary);
            },
            "The solver's summary (rigcal.SolverSummary) in the full modes, None in the plain "
            "mode.")
        .def_property_readonly(
            "inliers",
            [](const py_calibration& p) {
                // A numpy array of bool can serve directly as a mask on the points that were given
                // to calibrate, since it has one entry per point in the same order.
                py::array_t<bool> out(static_cast<py::ssize_t>(p.c.inliers.size()));
                bool* cells = out.mutable_data();
                for (std::size_t i = 0; i < p.c.inliers.size(); ++i)
                    cells[i] = p.c.inliers[i];
                return out;
            },
            "One bool per point, in the points' order: False where the robust fit rejected "
            "the point.")
        .def_property_readonly(
            "robust",
            [](const py_calibration& p) -> py::object {
                const rigcal::robust_account& r = p.c.robust;
                // None says that no robust fit was asked for, which differs from a robust fit that
                // rejected nothing: that one gives a dict with outliers equal to 0.
                if (!r.enabled) return py::none();
                py::dict d;
                d["threshold"] = r.threshold;
                d["threshold_sigma"] = r.threshold_sigma;
                d["sigma"] = r.sigma;
                d["subsets"] = r.subsets;
                d["rounds"] = r.rounds;
                d["outliers"] = r.outliers;
                d["misfit_kept"] = r.misfit_kept;
                // The key is present only when the library filled in the statistics over all
                // points, so Python code should test for it.
                if (r.all_points) d["all_points"] = summary_dict(*r.all_points);
                return d;
            },
            "The robust fit's account as a dict (threshold [pixels] and in sigma, sigma, "
            "subsets, rounds, outliers, misfit_kept: rejected points taken back because a fit "
            "with kappa2 too explains them, all_points), None without it.");
}

// What the verdicts found: the plain mode's refinements, the findings and the diagnostics.
void add_calibration_verdicts(py::class_<py_calibration>& type) {
    namespace th = rigcal::thresholds;
    // This text and the ones below quote the levels from the library's thresholds, so the help
    // follows when a level is changed. They are static so that the characters behind c_str()
    // outlive the registration.
    static const std::string full_mean_doc =
        "In the plain mode: the mean distorted image plane error [pixels] of a refinement of "
        "every parameter (as mode=\"full\") when it is lower than the plain mode's by more than " +
        level(th::poor_fit_margin) + " px and below 1/" + level(th::poor_fit_ratio) +
        " of it, or the plain mode's camera departs from the refined one by more than " +
        level(th::poor_fit_sigmas) +
        " times its s over the target (refined_departure; the report warns that the fit is "
        "poor); 0 otherwise.";
    static const std::string kappa2_mean_doc =
        "In the plain mode, where full_mean is 0: the mean distorted image plane error [pixels] "
        "of a refinement of every parameter and kappa2 (as kappa2=True) when it is below " +
        level(th::missing_kappa2_share) +
        " times the plain mode's and the refinement's without kappa2, and lower by more than " +
        level(th::plain_kappa2_margin) +
        " px or departing from the plain mode's camera by more than " +
        level(th::missing_kappa2_misfit) + " px and " + level(th::missing_kappa2_sigmas) +
        " times its s over the target, over " + level(th::missing_kappa2_points) +
        " distinct points or more (the report warns that the fit is poor and names --kappa2); 0 "
        "otherwise.";
    static const std::string gross_point_doc =
        "In the plain mode, without barrel-limit warnings: the point (from 1) whose error "
        "exceeds " +
        level(th::gross_point_ratio) + " times the rms of the others' errors and " +
        level(th::gross_point_floor) + " px, a gross error (the report names it); 0 otherwise.";
    static const std::string points_outside_doc =
        "In the plain mode: the points seen outside the camera's frame when they are more than " +
        level(th::outside_frame_share) +
        " of them (the report asks whether the camera is the wrong one; the full modes refuse "
        "such points where their fit leaves an s above " +
        level(th::max_noise) + " px); 0 otherwise.";
    static const std::string diagnostics_doc =
        "What the full modes find out beyond the numbers, as a dict: points far out, the "
        "centre's predicted gain and its level, with the centre fitted the chi-square of its "
        "shift from the camera's (centre_shift) and the " +
        percent(th::centre_shift_level) +
        " % level below which fitting it does not pay (centre_shift_level, 0 without a "
        "covariance), and centre_undetermined (the shift below that level, or the centre "
        "outside the frame); with a robust fit, whether the rejected points cluster in the "
        "frame (rejected_cluster: of them, cluster_linked have a rejected nearest neighbour, "
        "where cluster_expected +- cluster_deviation would at random) and the larger model that "
        "would explain their misfit (cluster_remedy, 'fit_centre' or 'fit_kappa2', '' for "
        "none); kappa2_gain and its level; with several views, coverage (the share of the "
        "frame's cells of a 16 x 12 grid that hold a point) and unobserved (the parts of the "
        "frame's 3 x 3 division where fewer than a quarter do: 'top left', ..., 'bottom right').";
    // These properties hand out plain numbers, 0 standing for no finding. A gross_point of 0
    // cannot be mistaken for a point, since the points are counted from 1.
    type.def_property_readonly(
            "full_mean", [](const py_calibration& p) { return p.c.full_mean; },
            full_mean_doc.c_str())
        .def_property_readonly(
            "kappa2_mean", [](const py_calibration& p) { return p.c.kappa2_mean; },
            kappa2_mean_doc.c_str())
        .def_property_readonly(
            "refined_departure", [](const py_calibration& p) { return p.c.refined_departure; },
            "In the plain mode, with full_mean or kappa2_mean: the RMS distance [pixels] "
            "between the pixels of the plain mode's camera and of the refinement named, over "
            "the target (the box of the points' world coordinates, widened on each side by "
            "2 / (n + 1) of its extent for n points); 0 otherwise.")
        .def_property_readonly(
            "gross_point", [](const py_calibration& p) { return p.c.gross_point; },
            gross_point_doc.c_str())
        .def_property_readonly(
            "gross_point_error", [](const py_calibration& p) { return p.c.gross_point_error; },
            "With gross_point: its error [pixels]; 0 otherwise.")
        .def_property_readonly(
            "gross_point_ratio", [](const py_calibration& p) { return p.c.gross_point_ratio; },
            "With gross_point: its error over the rms of the others' errors; 0 otherwise.")
        .def_property_readonly(
            "points_outside", [](const py_calibration& p) { return p.c.points_outside; },
            points_outside_doc.c_str())
        .def_property_readonly(
            "findings",
            [](const py_calibration& p) {
                py::list out;
                // Each finding gets a dict of its own, with the enumerators turned into the
                // library's names, so that Python code compares words and does not depend on the
                // order of the enumerations.
                for (const rigcal::finding& f : p.c.findings) {
                    py::dict d;
                    d["verdict"] = rigcal::verdict_name(f.what);
                    d["outcome"] = rigcal::outcome_name(f.result);
                    d["figure"] = f.figure;
                    d["limit"] = f.limit;
                    d["remedy"] = rigcal::remedy_name(f.advice);
                    out.append(d);
                }
                return out;
            },
            "Every verdict on the fit, in the order they ran, as a list of dicts: verdict (what "
            "was judged: 'far_points', 'centre_gain', 'kappa2_gain', 'centre_shift', "
            "'rejected_cluster', 'missing_kappa2', 'misfit_taken_back', 'folded_lens', "
            "'plain_full', 'plain_kappa2', 'gross_point', 'frame_outside'), outcome ('pass' or "
            "'warn': a refusal raises "
            "rigcal.Error), figure, the limit it was held against, and remedy ('none', "
            "'fit_centre', 'fit_kappa2', 'refine_fully', 'robust').")
        .def_property_readonly(
            "diagnostics",
            [](const py_calibration& p) {
                // A reference, since the calibration outlives this call; the values are copied
                // into the dict one by one.
                const rigcal::fit_diagnostics& d = p.c.diagnostics;
                py::dict out;
                out["far_points"] = d.far_points;
                out["far_limit"] = d.far_limit;
                out["centre_gain"] = d.centre_gain;
                out["centre_gain_level"] = d.centre_gain_level;
                out["kappa2_gain"] = d.kappa2_gain;
                out["kappa2_gain_level"] = d.kappa2_gain_level;
                out["tangential_gain"] = d.tangential_gain;
                out["tangential_gain_level"] = d.tangential_gain_level;
                out["coverage"] = d.coverage;
                out["unobserved"] = d.unobserved;
                out["centre_undetermined"] = d.centre_undetermined;
                out["centre_shift"] = d.centre_shift;
                out["centre_shift_level"] = d.centre_shift_level;
                out["rejected_cluster"] = d.rejected_cluster;
                out["cluster_linked"] = d.cluster_linked;
                out["cluster_expected"] = d.cluster_expected;
                out["cluster_deviation"] = d.cluster_deviation;
                // No remedy is given as an empty string here, which is false in a Python
                // condition, while findings spells it with the library's word for none.
                out["cluster_remedy"] = d.cluster_remedy == rigcal::remedy::none
                                            ? ""
                                            : rigcal::remedy_name(d.cluster_remedy);
                return out;
            },
            diagnostics_doc.c_str());
}

// The pixel covariances that a calibration's covariance gives.
void add_calibration_uncertainty(py::class_<py_calibration>& type) {
    type.def(
            "projection_uncertainty",
            [](const py_calibration& p, const real_array& xyz) {
                // The 3 passed here is both the number of columns demanded of the array and the
                // reason why the inner function may read v[0] to v[2]; the two have to change
                // together.
                return covariances_of(
                    p, xyz, 3, "xyz", [](const rigcal::camera_with_covariance& k, const double* v) {
                        return rigcal::projection_uncertainty(k, v[0], v[1], v[2]);
                    });
            },
            py::arg("xyz"),
            "The covariances (N, 2, 2) [pixels^2] of the pixels of world points (N, 3) [mm] "
            "under the fit's whole covariance, pose and intrinsics (rigcal-project "
            "--uncertainty: the square root of the largest eigenvalue is its sd_major); "
            "rigcal.Error without a covariance (the plain mode)")
        .def(
            "pixel_uncertainty",
            [](const py_calibration& p, const real_array& uv) {
                // Two columns, so the inner function may read v[0] and v[1] and nothing beyond;
                // "pixels" is the name that a refusal of the array uses.
                return covariances_of(p, uv, 2, "pixels",
                                      [](const rigcal::camera_with_covariance& k, const double* v) {
                                          return rigcal::pixel_uncertainty(k, v[0], v[1]);
                                      });
            },
            py::arg("pixels"),
            "The covariances (N, 2, 2) [pixels^2] of pixels (N, 2) whose lines of sight are "
            "held fixed in the camera's frame, under the intrinsics' covariance alone "
            "(rigcal-project --pixel-uncertainty); what was not fitted is exact, so that "
            "with a fixed centre the pixel at the centre has none");
}

// A calibration's residuals and the texts that rigcal writes of it.
void add_calibration_outputs(py::class_<py_calibration>& type) {
    type.def_property_readonly("residuals", &residuals_of,
                               "The projected minus the observed pixel of each point, (N, 2).")
        .def(
            "to_opencv",
            [](const py_calibration& p, const std::string& model) {
                // The whole calibration is passed here, not just its camera, and so this method
                // takes no frame_rows, unlike the one on rigcal.Camera.
                return opencv_dict(rigcal::to_opencv(p.c, choice_of(model)));
            },
            py::arg("model") = "auto",
            "The camera in the vision library's model, as a dict (K, dist, rvec, tvec, "
            "image_size, distortion_model, max_error, rms_error), in its pixel convention "
            "(centres at whole numbers: cx = Cx - 0.5); model is \"auto\", \"plumb_bob\" or "
            "\"rational\" (--opencv-model).")
        .def(
            "to_colmap",
            [](const py_calibration& p, const std::string& model) {
                return colmap_dict(rigcal::to_colmap(p.c, choice_of(model)));
            },
            py::arg("model") = "auto",
            "The camera as COLMAP's cameras.txt holds it (rigcal --colmap), as a dict (model, "
            "width, height, params, max_error, rms_error), in its pixel convention (centres at "
            "i + 0.5, as rigcal's).")
        .def(
            "to_cameramodel",
            [](const py_calibration& p, const std::string& model) {
                return opencv_dict(rigcal::to_cameramodel(p.c, choice_of(model)));
            },
            py::arg("model") = "auto",
            "The camera as mrcal's .cameramodel holds it (rigcal --cameramodel), as to_opencv's "
            "dict with distortion_model LENSMODEL_OPENCV4, _OPENCV5 or _OPENCV8.")
        .def(
            "output",
            [](const py_calibration& p, const std::string& format, double valid_below,
               const std::string& opencv_model) {
                // Looks the format up in the table that output_formats() lists; a null pointer
                // means an unknown name.
                const rigcal::cli::output_format* f = rigcal::cli::find_output(format);
                if (f == nullptr)
                    throw rigcal::error(
                        rigcal::error_code::invalid_input,
                        "no output format \"" + format + "\" (rigcal.output_formats() lists them)");
                // The negated comparison refuses NaN along with zero and negative numbers;
                // infinity passes it and is caught by isfinite.
                if (!(valid_below > 0) || !std::isfinite(valid_below))
                    throw rigcal::error(rigcal::error_code::invalid_input,
                                        "valid_below must be a positive number of pixels");
                // output_texts makes the texts of several formats in one call. Here the list holds
                // a single format, so the result's first element is the text wanted.
                const rigcal::cli::output_format* const wanted[] = {f};
                // Notes starting with "warning: " are raised as UserWarning without the nine
                // characters of that prefix and without the last character, the line's end:
                // "warning: abc\n" has 13 characters, and 13 - 10 = 3 are kept, "abc". If Python
                // is set to turn warnings into errors, PyErr_WarnEx returns non-zero and that
                // exception is passed on in place of the text.
                std::vector<std::string> notes;
                std::string text = std::move(
                    rigcal::cli::output_texts(wanted, p.c, p.points, p.data_name,
                                              {valid_below, choice_of(opencv_model)}, &notes)
                        .front());
                // A forced model that does not hold the lens: the programs' warning.
                for (const std::string& note : notes)
                    if (note.rfind("warning: ", 0) == 0 &&
                        PyErr_WarnEx(PyExc_UserWarning, note.substr(9, note.size() - 10).c_str(),
                                     1) != 0)
                        throw py::error_already_set();
                return text;
            },
            py::arg("format"), py::arg("valid_below") = rigcal::default_valid_below,
            py::arg("opencv_model") = "auto",
            "The text of an output file of rigcal, by its format's name (\"residuals\", "
            "\"plot\", \"json\", \"opencv\", \"ros\", \"colmap\", \"cameramodel\"; "
            "rigcal.output_formats() lists them): exactly what rigcal --FORMAT FILE writes into "
            "FILE. valid_below [pixels] is the picture's --valid-below: the contour of the "
            "intrinsics' uncertainty that bounds the region where the calibration is valid; "
            "opencv_model is --opencv-model (a forced model that does not hold the lens within "
            "0.1 px gives rigcal's warning as a UserWarning).")
        .def(
            "to_json", [](const py_calibration& p) { return rigcal::to_json(p.c, p.data_name); },
            "The whole calibration as JSON text, as rigcal --json writes it.")
        .def(
            "report",
            [](const py_calibration& p) {
                // The points are not needed for the report; the calibration and the name of the
                // data are enough.
                return rigcal::cli::text_of(
                    [&p](std::FILE* out) { rigcal::write_report(out, p.c, p.data_name); });
            },
            "The report as rigcal prints it on standard error.")
        .def(
            "dump",
            [](const py_calibration& p) {
                return rigcal::cli::text_of(
                    [&p](std::FILE* out) { rigcal::write_dump(out, p.c.result); });
            },
            "The 19-line parameter dump as rigcal prints it on standard output.")
        .def(
            "__repr__",
            [](const py_calibration& p) {
                std::string text = std::string("Calibration(mode='") + rigcal::mode_name(p.c.how) +
                                   "', points=" + std::to_string(p.c.point_count) +
                                   ", f=" + number_text(p.c.result.f) +
                                   ", kappa1=" + number_text(p.c.result.kappa1);
                // kappa2 is shown only when it was fitted, so that a zero that was merely assumed
                // does not look like a result; outliers likewise appear only after a robust fit.
                if (fits_term(p.c.lens, "kappa2"))
                    text += ", kappa2=" + number_text(p.c.result.kappa2);
                text += ", mean_error=" + number_text(p.c.accuracy.distorted_plane.mean);
                if (p.c.robust.enabled) text += ", outliers=" + std::to_string(p.c.robust.outliers);
                return text + ")";
            },
            "The calibration's mode, point count, focal length, distortion and mean error.");
}

// A view of a calibration of several, as a dict.
py::dict view_dict(const rigcal::view_calibration& v) {
    py::dict d;
    d["name"] = v.name;
    d["flat"] = v.flat;
    d["points"] = v.point_count;
    d["first_point"] = v.first_point;
    // The view's camera is converted from a const object and thus copied; it stays valid when the
    // dict outlives the calibration.
    d["camera"] = v.result;
    d["statistics"] = statistics_dict(v.accuracy);
    d["rms"] = v.rms;
    d["outliers"] = v.outliers;
    py::array_t<bool> inliers(static_cast<py::ssize_t>(v.inliers.size()));
    for (std::size_t i = 0; i < v.inliers.size(); ++i)
        inliers.mutable_data()[i] = v.inliers[i];
    d["inliers"] = inliers;
    if (v.covariance && v.covariance->deviations) {
        // The pose's six deviations are listed for the view. Those of the shared intrinsics belong
        // to the calibration as a whole and are found in its standard_deviations.
        const rigcal::standard_deviations& s = *v.covariance->deviations;
        py::dict sd;
        sd["Tx"] = s.Tx;
        sd["Ty"] = s.Ty;
        sd["Tz"] = s.Tz;
        sd["Rx"] = s.Rx;
        sd["Ry"] = s.Ry;
        sd["Rz"] = s.Rz;
        d["standard_deviations"] = sd;
        // The matrix covers the pose and the intrinsics, so it is larger than the six deviations
        // above; its side is the number of names stored beside it.
        const auto n = static_cast<py::ssize_t>(v.covariance->parameters.size());
        array cov({n, n});
        std::copy(v.covariance->matrix.begin(), v.covariance->matrix.end(), cov.mutable_data());
        d["covariance"] = cov;
        d["covariance_parameters"] = v.covariance->parameters;
    } else {
        // The keys are set even without a covariance, so the dicts of all views have the same keys
        // and a loop over them needs no test for a missing one.
        d["standard_deviations"] = py::none();
        d["covariance"] = py::none();
        d["covariance_parameters"] = py::none();
    }
    return d;
}

// rigcal.Calibration, the result of rigcal.calibrate.
void add_calibration(py::module_& m) {
    // One class object is passed through the helpers below, each of which adds its share of the
    // properties and methods to it.
    py::class_<py_calibration> type(
        m, "Calibration",
        "The result of rigcal.calibrate: the camera, the accuracy statistics, every point's "
        "residual and, in the full modes, the solver's summary, the covariance and the "
        "robust fit's account.");
    add_calibration_results(type);
    type.def_property_readonly(
            "views",
            [](const py_calibration& p) {
                // The list and its dicts are built anew at each access, for every view. Code that
                // loops over the views should fetch the list once, and a change made in a dict is
                // not seen by the next access.
                py::list views;
                for (const rigcal::view_calibration& v : p.c.views)
                    views.append(view_dict(v));
                return views;
            },
            "A calibration of several views: one dict a view, in the order given (name, flat, "
            "points, first_point: where its points begin among every view's points (the views set "
            "aside among them), camera: the shared intrinsics in the view's pose, statistics, rms, "
            "outliers, inliers: one bool a point, standard_deviations of the pose, "
            "covariance and covariance_parameters of the pose and the intrinsics); an empty "
            "list for one view.")
        .def_property_readonly(
            "set_aside", [](const py_calibration& p) { return p.c.set_aside; },
            "The names of the views that the robust fit set aside because they do not fit the "
            "others.");
    add_calibration_verdicts(type);
    add_calibration_uncertainty(type);
    add_calibration_outputs(type);
}

// A stored calibration judged on fresh points, and two calibrations compared.
void add_comparison(py::module_& m) {
    m.def(
        "check",
        [](const py::object& calibration, const real_array& points, bool same_pose, double noise) {
            // A string is taken as the path of a stored calibration, anything else must be a
            // rigcal.Calibration. Both end as a camera with its covariance, so the rest does not
            // care where it came from.
            const rigcal::camera_with_covariance known =
                py::isinstance<py::str>(calibration)
                    ? rigcal::read_calibration_with_covariance(calibration.cast<std::string>())
                    : rigcal::covariance_of(calibration.cast<const py_calibration&>().c);
            rigcal::check_options options;
            options.same_pose = same_pose;
            options.noise = noise;
            const rigcal::check_result r =
                rigcal::check_calibration(known, points_of(points), options);
            py::dict d;
            d["points"] = r.points;
            d["rms"] = r.rms;
            d["max"] = r.max;
            d["noise"] = r.noise;
            d["expected_rms"] = r.expected_rms;
            d["calibration_rms"] = r.calibration_rms;
            d["chi_square"] = r.chi_square;
            d["degrees_of_freedom"] = r.degrees_of_freedom;
            d["noise_degrees_of_freedom"] = r.noise_degrees_of_freedom;
            d["p_value"] = r.p_value;
            d["verdict"] = r.consistent ? "consistent" : "drifted";
            // Indexed by the enumerator's number, so the words must stand in the order of the
            // library's enumeration and cover it. A pattern added there needs its word at the same
            // place here.
            const char* patterns[] = {"none", "shift", "scale", "radial"};
            d["pattern"] = patterns[static_cast<int>(r.pattern)];
            d["pattern_share"] = r.pattern_share;
            d["text"] = rigcal::check_text(r);
            return d;
        },
        py::arg("calibration"), py::arg("points"), py::arg("same_pose") = false,
        py::arg("noise") = 0.0,
        "A stored calibration (a Calibration of a full mode, or the path of its JSON file) "
        "judged on fresh points (N, 5) of the same camera and target, as rigcal-check judges "
        "it: a dict of the figures (points, rms, max, noise, expected_rms, calibration_rms, "
        "chi_square, degrees_of_freedom, p_value), the verdict (\"consistent\" or "
        "\"drifted\"), the pattern (\"none\", \"shift\", \"scale\", \"radial\") with its "
        "pattern_share, and rigcal-check's text. same_pose keeps the stored pose and judges it "
        "too; noise [pixels] is the points' sigma (0: the calibration's s).");
    m.def(
        "diff",
        [](const py::object& a, const py::object& b) {
            // Each argument is judged by itself, so a path can be compared with a Calibration in
            // memory. C++ leaves open which of the two calls below runs first, so with two bad
            // files either may be the one reported.
            const auto known = [](const py::object& c) {
                return py::isinstance<py::str>(c)
                           ? rigcal::read_calibration_with_covariance(c.cast<std::string>())
                           : rigcal::covariance_of(c.cast<const py_calibration&>().c);
            };
            const rigcal::diff_result r = rigcal::diff_calibrations(known(a), known(b));
            py::dict d;
            d["pixels"] = r.pixels;
            d["rms"] = r.rms;
            d["max"] = r.max;
            d["expected_rms"] = r.expected_rms;
            d["chi_square"] = r.chi_square;
            d["degrees_of_freedom"] = r.degrees_of_freedom;
            d["p_value"] = r.p_value;
            d["verdict"] = r.same ? "same" : "different";
            d["rotation_vector"] = array(3, r.rotation.data());
            // The map has one row for each entry of rows and one column for each entry of columns.
            // The flat differences are copied row by row: with 5 columns, the value at row 2,
            // column 3 is element 13.
            array map({static_cast<py::ssize_t>(r.rows.size()),
                       static_cast<py::ssize_t>(r.columns.size())});
            std::copy(r.difference.begin(), r.difference.end(), map.mutable_data());
            d["columns"] = array(static_cast<py::ssize_t>(r.columns.size()), r.columns.data());
            d["rows"] = array(static_cast<py::ssize_t>(r.rows.size()), r.rows.data());
            d["difference"] = map;
            d["text"] = rigcal::diff_text(r);
            d["plot"] = rigcal::diff_plot(r);
            return d;
        },
        py::arg("a"), py::arg("b"),
        "Two calibrations of one camera (Calibrations of a full mode, or the paths of their "
        "JSON files) compared in projection over the frame, as rigcal-diff compares them: a "
        "dict of the figures (pixels, rms, max, expected_rms, chi_square, degrees_of_freedom, "
        "p_value), the verdict (\"same\" or \"different\"), the rotation_vector from A's "
        "camera to B's, the grid (columns, rows) with the difference [pixels] at each pixel "
        "(rows x columns, NaN beyond a lens's reach), rigcal-diff's text and its --plot SVG.");
}

// The output formats, the version, and the readers of points, camera models and calibrations.
void add_reading(py::module_& m) {
    m.def(
        "output_formats",
        [] {
            py::list formats;
            // The list is made from the programs' table at each call, so a format added there
            // shows up here and in Calibration.output without a change to this source.
            for (const rigcal::cli::output_format& f : rigcal::cli::output_formats())
                formats.append(py::make_tuple(f.name, f.option, f.help));
            return formats;
        },
        "The output files that rigcal writes and Calibration.output makes, from the programs' "
        "own table: a list of (name, option, help).");
    m.def(
        "lens_models",
        [] {
            py::list models;
            for (const rigcal::lens_model lens : rigcal::lens_models())
                models.append(
                    py::make_tuple(rigcal::lens_model_name(lens), rigcal::lens_parameters(lens)));
            return models;
        },
        "The lens models that calibrate fits: a list of (name, parameters), each with the names "
        "of the lens parameters that a fit of it holds, in their order.");
    m.def("version", &rigcal::version,
          "The version of the library, as rigcal --version prints it.");
    add_comparison(m);
    m.def(
        "read_points",
        [](const std::string& path) { return points_array(rigcal::read_points(path)); },
        py::arg("path"),
        "Reads the points of a data file as an (N, 5) array: x, y, z [mm], column, row "
        "[pixels].");
    m.def(
        "parse_points",
        [](const std::string& text) { return points_array(rigcal::parse_points(text)); },
        py::arg("text"), "Reads points from the text of a data file, as read_points reads a file.");
    // Binds the library's function directly; as the command line does, it looks at the type's
    // first character and takes an unknown one as a request for the remaining camera, so a
    // mistyped type raises no error.
    m.def("preset", &rigcal::preset, py::arg("type"),
          "The built-in camera model of a camera type, as rigcal's command line chooses it by "
          "its first character: \"1\", \"2\" or anything else.");
    m.def(
        "frame_camera",
        [](const py::object& cols, std::optional<int> rows) {
            // The first argument is a general object because the function has two forms. The text
            // form already holds both numbers, so rows given beside it is refused with TypeError
            // instead of being ignored.
            if (py::isinstance<py::str>(cols)) {
                if (rows) throw py::type_error("frame_camera takes \"COLSxROWS\" or cols and rows");
                return rigcal::frame_camera(cols.cast<std::string>());
            }
            // The numeric form needs both numbers; rows is optional in the signature only for the
            // sake of the text form.
            if (!rows) throw py::type_error("frame_camera takes \"COLSxROWS\" or cols and rows");
            return rigcal::frame_camera(cols.cast<int>(), *rows);
        },
        py::arg("cols"), py::arg("rows") = py::none(),
        "The camera model of a frame alone, as rigcal --frame takes it: frame_camera(1280, 960) "
        "or frame_camera(\"1280x960\"); square pixels of a nominal 0.01 mm "
        "(rigcal.nominal_pixel_mm), the image centre at the frame's middle. f / nominal_pixel_mm "
        "of its calibration is the focal length in pixels.");
    m.attr("nominal_pixel_mm") = rigcal::nominal_pixel_mm;
    m.def("read_camera_file", &rigcal::read_camera_file, py::arg("path"),
          "Reads a camera file (\"key = value\" lines) into its camera model.");
    m.def("parse_camera_file", &rigcal::parse_camera_file, py::arg("text"),
          py::arg("name") = "camera",
          "Reads the text of a camera file into its camera model; name is the file's name in "
          "the messages.");
    m.def("read_dump", &rigcal::read_dump, py::arg("path"),
          "Reads a parameter dump file into its camera (rigcal.Camera).");
    m.def(
        "read_calibration",
        [](const std::string& path, int view) {
            // View 1 goes through the reader that takes no view number. Other numbers, 0 and
            // negative ones included, are passed on for the library to judge.
            return view == 1 ? rigcal::read_calibration(path)
                             : rigcal::read_calibration(path, view);
        },
        py::arg("path"), py::arg("view") = 1,
        "Reads a camera from a JSON file of rigcal --json or from a parameter dump, told "
        "apart by their content; view N (from 1) of a calibration of several views takes that "
        "view's pose.");
    m.def("parse_calibration", &rigcal::parse_calibration, py::arg("text"),
          py::arg("name") = "calibration",
          "Reads a camera from the text of a JSON calibration or of a parameter dump; name is "
          "the file's name in the messages.");
}

// rigcal.calibrate.
void add_calibrate(py::module_& m) {
    namespace th = rigcal::thresholds;
    // Built once, when the module is initialised, with the two misfit levels quoted from the
    // library's thresholds.
    static const std::string doc =
        "Calibrates the (N, 5) points as seen by the camera model and returns a "
        "rigcal.Calibration. A list of such arrays, one a view of the target (flat boards too), "
        "calibrates the views together in a full mode: one camera's intrinsics shared by "
        "every view, a pose for each; the Calibration's views hold each view's camera, "
        "statistics, inliers and covariance, its camera is the first view's, and names name "
        "the views (None: \"view 1\", \"view 2\", ...). mode is \"plain\" (the closed form refined "
        "in f, Tz and kappa1), "
        "\"full\" (every parameter refined together) or \"full_with_image_centre\" (the image "
        "centre too); lens names the lens fitted (rigcal.lens_models(); None: \"radial_kappa1\"), "
        "and kappa2=True is the radial lens with the second term, \"radial_kappa1_kappa2\", "
        "tangential=True the lens with the decentering terms p1, p2 too "
        "(\"radial_kappa1_tangential\", \"radial_kappa1_kappa2_tangential\"); "
        "robust starts from random subsets "
        "and rejects outliers (also from the full calibration where the subsets' result fails "
        "its verdict or rejects a point near the threshold; both need a full mode); "
        "robust_threshold is the rejection "
        "threshold in sigma of the inliers' errors (None: set by the number of inliers, some "
        "3.7 to 4.6), seed the seed of the robust fit's subsets (None: the library's fixed "
        "one); data_name is what the report and the JSON name as the data file. Raises "
        "rigcal.Error, whose code names the fault (\"coplanar\", \"too_few_points\", ...): "
        "\"needs_kappa2\" when a full mode without kappa2 gives a camera whose pixels lie more "
        "than " +
        level(th::missing_kappa2_misfit) +
        " px (robust: " + level(th::missing_kappa2_robust_misfit) +
        " px) over the target from those of a fit with kappa2 too, "
        "the error it would show at points of the target that it did not see.";
    m.def(
        "calibrate",
        [](const py::object& given, const rigcal::camera_model& camera, const std::string& mode,
           bool kappa2, bool tangential, const std::optional<std::string>& lens, bool robust,
           std::optional<double> robust_threshold, const std::optional<py::int_>& seed,
           const std::string& data_name, const std::optional<std::vector<std::string>>& names) {
            py_calibration p;
            p.data_name = data_name;
            rigcal::calibration_options options;
            // The words and numbers of the options are converted before the points are looked at,
            // so a misspelt mode is reported even when the array is wrong as well.
            options.how = mode_of(mode);
            options.lens = lens_of(lens, kappa2, tangential);
            options.robust.enabled = robust;
            // None leaves the threshold and the seed as the options' own defaults set them; no
            // default is repeated here.
            if (robust_threshold) options.robust.threshold = *robust_threshold;
            if (seed) options.robust.seed = seed_of(*seed);
            if (is_view_list(given)) {
                std::vector<std::vector<rigcal::point>> views;
                // Each view is converted and checked separately, so a fault in one of them ends
                // the call before a fit is started.
                for (const py::handle view : py::reinterpret_borrow<py::sequence>(given))
                    views.push_back(points_of(real_array_of(view)));
                // The views' points are joined in the order given, those of a view that the fit
                // later sets aside included. This is the numbering that first_point in a view's
                // dict refers to.
                for (const std::vector<rigcal::point>& v : views)
                    p.points.insert(p.points.end(), v.begin(), v.end());
                // Without names an empty list is passed, and the library supplies the labels
                // itself.
                const std::vector<std::string> labels = names.value_or(std::vector<std::string>{});
                {
                    // The points and labels are C++ data by now and the fit makes no call into
                    // Python, so other Python threads can run meanwhile. The inner braces end the
                    // release before p is used further.
                    py::gil_scoped_release release;
                    p.c = rigcal::calibrate_views(views, camera, options, labels);
                }
                // The first view's name takes the place of the data_name argument, which thus has
                // no effect on a calibration of several views.
                if (!p.c.views.empty()) p.data_name = p.c.views.front().name;
                return p;
            }
            p.points = points_of(real_array_of(given));
            // The release lies inside the try block, so its destructor has taken the GIL back by
            // the time the handler runs.
            try {
                py::gil_scoped_release release;
                p.c = rigcal::calibrate(p.points, camera, options);
            } catch (const rigcal::error& e) {
                // The plain mode's stages say it with the text of their system of equations;
                // Python names too few points as such in every mode.
                if (e.code() != rigcal::error_code::too_few_points) throw;
                // The code stays the same and only the message is replaced, by one made from the
                // options and the number of points given.
                throw rigcal::error(e.code(),
                                    rigcal::too_few_points_message(options, p.points.size()));
            }
            return p;
        },
        py::arg("points"), py::arg("camera"), py::arg("mode") = "plain", py::arg("kappa2") = false,
        py::arg("tangential") = false, py::arg("lens") = py::none(), py::arg("robust") = false,
        py::arg("robust_threshold") = py::none(), py::arg("seed") = py::none(),
        py::arg("data_name") = "points", py::arg("names") = py::none(), doc.c_str());
}

// What a camera does with points and pixels: projection, lines of sight, undistortion.
void add_camera_uses(py::module_& m) {
    // Registered twice under one name; pybind11 picks the overload by the argument's class,
    // rigcal.Camera here and rigcal.CameraModel below.
    m.def(
        "frame_of",
        [](const rigcal::camera& c) {
            const rigcal::frame_size f = rigcal::frame_of(c);
            return py::make_tuple(f.columns, f.rows);
        },
        py::arg("camera"),
        "The frame (columns, rows) [pixels] of a camera: frame_cols and frame_rows, or 2 Cy "
        "rounded rows where frame_rows is 0; a calibrated camera keeps its model's frame.");
    m.def(
        "frame_of",
        [](const rigcal::camera_model& c) {
            const rigcal::frame_size f = rigcal::frame_of(c);
            return py::make_tuple(f.columns, f.rows);
        },
        py::arg("camera"),
        "The frame (columns, rows) [pixels] of a camera model, by the same rule.");
    m.def(
        "project",
        [](const rigcal::camera& c, const real_array& xyz, const std::string& errors) {
            // The inner function captures the camera by reference, which holds because pixels_of
            // calls it before this call returns. It reads three columns, matching the 3 passed
            // along.
            return pixels_of(xyz, 3, "xyz", errors, [&c](const auto& v, py::ssize_t i) {
                return rigcal::project(c, v(i, 0), v(i, 1), v(i, 2));
            });
        },
        py::arg("camera"), py::arg("xyz"), py::arg("errors") = "raise",
        "Projects world points (N, 3) [mm] to frame-buffer pixels (N, 2). A point behind the "
        "camera, beyond the reach of its distortion or without a finite pixel raises "
        "rigcal.Error with errors=\"raise\", and gives a row of NaN with errors=\"nan\".");
    m.def(
        "line_of_sight",
        [](const rigcal::camera& c, const real_array& uv, const std::string& errors) {
            // pixels_of does not serve here, since each pixel gives two rows of three numbers in
            // two arrays. The checks run in the same order as there.
            const bool nan = nan_rows(errors);
            const array in = rows_of(uv, 2, "uv");
            const auto v = in.unchecked<2>();
            // The new arrays are not cleared by numpy, so each row has to be written, either with
            // a ray or with NaN.
            array centres({in.shape(0), py::ssize_t{3}}), directions({in.shape(0), py::ssize_t{3}});
            double* o = centres.mutable_data();
            double* d = directions.mutable_data();
            for (py::ssize_t i = 0; i < in.shape(0); ++i) {
                // each_row can fill one run of cells, and it is given the row of directions. The
                // row of centres is dealt with after it.
                each_row(
                    nan,
                    [&] {
                        const rigcal::ray r = rigcal::line_of_sight(c, v(i, 0), v(i, 1));
                        for (py::ssize_t k = 0; k < 3; ++k) {
                            o[3 * i + k] = r.centre[static_cast<std::size_t>(k)];
                            d[3 * i + k] = r.direction[static_cast<std::size_t>(k)];
                        }
                    },
                    d + 3 * i, 3);
                // A NaN direction marks a refused pixel, whose centre was not written either;
                // without this step that row would hold whatever the memory contained. With
                // errors="raise" the loop does not get here for such a pixel.
                if (nan && std::isnan(d[3 * i]))
                    for (py::ssize_t k = 0; k < 3; ++k)
                        o[3 * i + k] = std::nan("");
            }
            return py::make_tuple(centres, directions);
        },
        py::arg("camera"), py::arg("uv"), py::arg("errors") = "raise",
        "Turns pixels (N, 2) into lines of sight: (centres (N, 3) [mm], unit directions (N, "
        "3)) in world coordinates. A pixel beyond the reach of the distortion raises "
        "rigcal.Error with errors=\"raise\", and gives rows of NaN with errors=\"nan\".");
    m.def(
        "undistort",
        [](const rigcal::camera& c, const real_array& uv, const std::string& errors) {
            // Input and output both have two columns here: the observed pixel goes in, the pixel
            // of the pinhole model comes out.
            return pixels_of(uv, 2, "uv", errors, [&c](const auto& v, py::ssize_t i) {
                return rigcal::undistort(c, v(i, 0), v(i, 1));
            });
        },
        py::arg("camera"), py::arg("uv"), py::arg("errors") = "raise",
        "Maps pixels (N, 2) to the pixels (N, 2) at which the camera's pinhole model without "
        "distortion shows the same lines of sight. A pixel beyond the reach of the distortion "
        "raises rigcal.Error with errors=\"raise\", and gives a row of NaN with "
        "errors=\"nan\".");
}

// Cameras of known constants and the scenes they see, as rigcal-synth makes them.
void add_synthesis(py::module_& m) {
    // The argument names are attached by position, so they must follow the parameters of the
    // library's function. Two of them swapped would still compile, as all but the first are
    // numbers.
    m.def("make_camera", &rigcal::make_camera, py::arg("model"), py::arg("f"), py::arg("kappa1"),
          py::arg("sx"), py::arg("Tx"), py::arg("Ty"), py::arg("Tz"), py::arg("Rx"), py::arg("Ry"),
          py::arg("Rz"),
          "Makes the camera of a camera model with known constants: f [mm], kappa1 [1/mm^2], "
          "sx, the translation [mm] and the angles [rad]; raises rigcal.Error for values that "
          "a calibration file may not hold (f or sx not positive, a value not finite, ...).");
    m.def(
        "synthesize",
        [](const rigcal::camera& truth, const py::int_& points, const py::int_& planes, double size,
           double depth, const std::string& shape, bool left_handed, double noise,
           const py::int_& seed) {
            // The scene is filled in member by member. The counts arrive as Python integers of any
            // size and go through count_of, so that 2^40 points gives rigcal.Error and not a
            // TypeError about the signature.
            rigcal::target t;
            t.shape = shape_of(shape);
            t.points = count_of(points, "the number of points");
            t.planes = count_of(planes, "the number of planes");
            t.size = size;
            t.depth = depth;
            t.left_handed = left_handed;
            // The scene's random numbers come from the seed alone as far as Python is concerned:
            // it is passed with each call, and its default is 1, so a plain call does not ask for
            // a new one.
            return points_array(rigcal::synthesize(truth, t, noise, seed_of(seed)));
        },
        py::arg("camera"), py::arg("points") = 90, py::arg("planes") = 3, py::arg("size") = 100.0,
        py::arg("depth") = 100.0, py::arg("shape") = "planes", py::arg("left_handed") = false,
        py::arg("noise") = 0.0, py::arg("seed") = 1,
        "points (N, 5) of a target seen by the camera, with Gaussian pixel noise [pixels]; "
        "raises rigcal.Error for a scene that no camera takes a picture of (a value that is not "
        "finite, a negative count or noise, a size that is not positive) and for a point that "
        "the camera shows nowhere (behind it, or beyond its lens's reach), naming it");
    // points_of copies the rows, so the array passed in keeps its values; the moved points come
    // back in a new one.
    m.def(
        "with_outliers",
        [](const real_array& points, double fraction, double min_error, double max_error,
           const py::int_& seed) {
            return points_array(rigcal::with_outliers(points_of(points), fraction, min_error,
                                                      max_error, seed_of(seed)));
        },
        py::arg("points"), py::arg("fraction"), py::arg("min_error"), py::arg("max_error"),
        py::arg("seed") = 1,
        "the points (N, 5) with round(fraction N) of them, chosen by the seed, moved by "
        "min_error to max_error pixels in a random direction: gross errors, as rigcal-synth "
        "--outliers adds them");
}

}  // namespace

// The name must equal that of the extension's file, because Python looks for an init function
// formed from it when it imports the module.
PYBIND11_MODULE(rigcal, m) {
    m.doc() =
        "rigcal: camera calibration from one image of a three-dimensional target.\n\n"
        "Calibrates a camera from calibration points (world x, y, z [mm] and the frame-buffer "
        "column and row at which the camera saw each), in the plain mode or with every "
        "parameter refined (optionally the image centre, a second radial term kappa2 and a "
        "robust fit that rejects outliers), and uses a calibration: projection, lines of "
        "sight, undistortion, and the calibration as JSON or in the vision library's model.";
    // Registered ahead of the other parts, so the translator is in place before a function of the
    // module can be called.
    add_error(m);
    m.attr("__version__") = rigcal::version();
    m.attr("max_points") = rigcal::max_points;
    // The classes come before the functions that take or return them: pybind11 writes the
    // signatures into the docstrings at registration, and a class not yet known there would appear
    // under its C++ name.
    add_camera_model(m);
    add_camera(m);
    add_solver_summary(m);
    add_calibration(m);
    add_reading(m);
    add_calibrate(m);
    add_camera_uses(m);
    add_synthesis(m);
#ifdef RIGCAL_PYTHON_DETECT
    // Present only in builds with RIGCAL_PYTHON_DETECT; elsewhere the module has no detect
    // attribute, which Python code can test with hasattr.
    add_detection(m);
#endif
}
