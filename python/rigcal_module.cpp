// SPDX-License-Identifier: MIT
// The Python module rigcal: the library of include/rigcal/rigcal.h with numpy arrays in and
// out. Every rigcal::error becomes rigcal.Error (a ValueError) with the library's message and
// the name of its code as .code.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "rigcal/rigcal.h"

namespace py = pybind11;

namespace {

using array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A calibration with what its methods need: the points and the data file's name.
struct py_calibration {
    rigcal::calibration c;
    std::vector<rigcal::point> points;
    std::string data_name;
};

array points_array(const std::vector<rigcal::point>& points) {
    array out({static_cast<py::ssize_t>(points.size()), py::ssize_t{5}});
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

// The rows of an (N, columns) array, refused with rigcal.Error when it has another shape.
array rows_of(const array& in, py::ssize_t columns, const char* what) {
    if (in.ndim() != 2 || in.shape(1) != columns)
        throw rigcal::error(
            rigcal::error_code::invalid_input,
            std::string(what) + " must be an array of shape (N, " + std::to_string(columns) + ")");
    return in;
}

std::vector<rigcal::point> points_of(const array& in) {
    const array a = rows_of(in, 5, "points");
    const auto v = a.unchecked<2>();
    std::vector<rigcal::point> points(static_cast<std::size_t>(a.shape(0)));
    for (py::ssize_t i = 0; i < a.shape(0); ++i)
        points[static_cast<std::size_t>(i)] = {v(i, 0), v(i, 1), v(i, 2), v(i, 3), v(i, 4)};
    return points;
}

rigcal::mode mode_of(const std::string& name) {
    for (const rigcal::mode how :
         {rigcal::mode::plain, rigcal::mode::full, rigcal::mode::full_with_image_centre})
        if (name == rigcal::mode_name(how)) return how;
    throw rigcal::error(
        rigcal::error_code::invalid_input,
        "mode must be \"plain\", \"full\" or \"full_with_image_centre\", not \"" + name + "\"");
}

rigcal::target_shape shape_of(const std::string& name) {
    if (name == "planes") return rigcal::target_shape::planes;
    if (name == "grid") return rigcal::target_shape::grid;
    if (name == "box") return rigcal::target_shape::box;
    throw rigcal::error(rigcal::error_code::invalid_input,
                        "shape must be \"planes\", \"grid\" or \"box\", not \"" + name + "\"");
}

// What a writer of the library puts into a stream, as a string.
template <class F>
std::string text_of(F&& write) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    if (stream == nullptr) throw std::bad_alloc();
    write(stream);
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

py::dict summary_dict(const rigcal::error_summary& s) {
    py::dict d;
    d["mean"] = s.mean;
    d["stddev"] = s.stddev;
    d["max"] = s.max;
    d["sse"] = s.sse;
    return d;
}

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
    if (p.c.how == rigcal::mode::full_with_image_centre) {
        d["Cx"] = s.Cx;
        d["Cy"] = s.Cy;
    }
    return d;
}

py::object covariance_of(const py_calibration& p) {
    if (!p.c.covariance || p.c.covariance->matrix.empty()) return py::none();
    const auto n = static_cast<py::ssize_t>(p.c.covariance->parameters.size());
    array out({n, n});
    std::copy(p.c.covariance->matrix.begin(), p.c.covariance->matrix.end(), out.mutable_data());
    return out;
}

// The (N, 2, 2) covariances [pixels^2] of the ellipses that one of the propagations gives for
// the rows of an (N, columns) array.
template <typename Propagate>
array covariances_of(const py_calibration& p, const array& in, py::ssize_t columns,
                     const char* what, Propagate propagate) {
    const array rows = rows_of(in, columns, what);
    const rigcal::camera_with_covariance known = rigcal::covariance_of(p.c);
    const auto v = rows.unchecked<2>();
    array out({rows.shape(0), py::ssize_t{2}, py::ssize_t{2}});
    auto o = out.mutable_unchecked<3>();
    for (py::ssize_t i = 0; i < rows.shape(0); ++i) {
        const rigcal::uncertainty_ellipse e = propagate(known, &v(i, 0));
        o(i, 0, 0) = e.covariance[0];
        o(i, 0, 1) = o(i, 1, 0) = e.covariance[1];
        o(i, 1, 1) = e.covariance[2];
    }
    return out;
}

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

py::dict opencv_dict(const rigcal::opencv_model& m) {
    py::dict d;
    array K({py::ssize_t{3}, py::ssize_t{3}});
    std::copy(m.camera_matrix.begin(), m.camera_matrix.end(), K.mutable_data());
    d["K"] = K;
    d["dist"] = array(static_cast<py::ssize_t>(m.distortion.size()), m.distortion.data());
    d["rvec"] = array(3, m.rvec.data());
    d["tvec"] = array(3, m.tvec.data());
    d["image_size"] = py::make_tuple(m.image_width, m.image_height);
    d["distortion_model"] = m.distortion_model;
    d["max_error"] = m.max_error;
    d["rms_error"] = m.rms_error;
    return d;
}

}  // namespace

PYBIND11_MODULE(rigcal, m) {
    m.doc() = "rigcal: camera calibration from one image of a three-dimensional target";
    // rigcal.Error carries the library's message and, as .code, the name of its code.
    static py::exception<rigcal::error> error_type(m, "Error", PyExc_ValueError);
    error_type.doc() =
        "An error of rigcal: a ValueError whose message states the fault and whose attribute "
        "code names its kind (\"coplanar\", \"too_few_points\", \"invalid_input\", ...).";
    error_type.attr("code") = py::none();
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const rigcal::error& e) {
            py::object instance = py::reinterpret_borrow<py::object>(error_type)(e.what());
            instance.attr("code") = rigcal::error_code_name(e.code());
            PyErr_SetObject(error_type.ptr(), instance.ptr());
        }
    });
    m.attr("__version__") = rigcal::version();
    m.attr("max_points") = rigcal::max_points;

    py::class_<rigcal::camera_model>(m, "CameraModel",
                                     "A camera as it is given to a calibration: sensor and frame")
        .def(py::init<>())
        .def_readwrite("name", &rigcal::camera_model::name)
        .def_readwrite("sensor_cols", &rigcal::camera_model::sensor_cols)
        .def_readwrite("frame_cols", &rigcal::camera_model::frame_cols)
        .def_readwrite("sensor_dx", &rigcal::camera_model::sensor_dx)
        .def_readwrite("sensor_dy", &rigcal::camera_model::sensor_dy)
        .def_readwrite("pixel_dx", &rigcal::camera_model::pixel_dx)
        .def_readwrite("pixel_dy", &rigcal::camera_model::pixel_dy)
        .def_readwrite("Cx", &rigcal::camera_model::Cx)
        .def_readwrite("Cy", &rigcal::camera_model::Cy)
        .def_readwrite("frame_rows", &rigcal::camera_model::frame_rows)
        .def("__repr__", [](const rigcal::camera_model& c) {
            return "<rigcal.CameraModel \"" + c.name + "\">";
        });

    py::class_<rigcal::camera>(m, "Camera", "A calibrated camera: the values of the dump and R")
        .def_readwrite("sensor_cols", &rigcal::camera::sensor_cols)
        .def_readwrite("frame_cols", &rigcal::camera::frame_cols)
        .def_readwrite("sensor_dx", &rigcal::camera::sensor_dx)
        .def_readwrite("sensor_dy", &rigcal::camera::sensor_dy)
        .def_readwrite("pixel_dx", &rigcal::camera::pixel_dx)
        .def_readwrite("pixel_dy", &rigcal::camera::pixel_dy)
        .def_readwrite("Cx", &rigcal::camera::Cx)
        .def_readwrite("Cy", &rigcal::camera::Cy)
        .def_readwrite("sx", &rigcal::camera::sx)
        .def_readwrite("f", &rigcal::camera::f)
        .def_readwrite("kappa1", &rigcal::camera::kappa1)
        .def_property_readonly("kappa2", [](const rigcal::camera& c) { return c.kappa2; })
        .def_readwrite("Tx", &rigcal::camera::Tx)
        .def_readwrite("Ty", &rigcal::camera::Ty)
        .def_readwrite("Tz", &rigcal::camera::Tz)
        .def_readwrite("Rx", &rigcal::camera::Rx)
        .def_readwrite("Ry", &rigcal::camera::Ry)
        .def_readwrite("Rz", &rigcal::camera::Rz)
        .def_property_readonly("R",
                               [](const rigcal::camera& c) {
                                   array R({py::ssize_t{3}, py::ssize_t{3}});
                                   const std::array<double, 9> m = c.R();
                                   std::copy(m.begin(), m.end(), R.mutable_data());
                                   return R;
                               })
        .def_property_readonly("T",
                               [](const rigcal::camera& c) {
                                   const double T[3] = {c.Tx, c.Ty, c.Tz};
                                   return array(3, T);
                               })
        .def(
            "dump",
            [](const rigcal::camera& c) {
                return text_of([&c](std::FILE* out) { rigcal::write_dump(out, c); });
            },
            "the 19-line parameter dump, as rigcal prints it")
        .def(
            "to_opencv",
            [](const rigcal::camera& c, double frame_rows) {
                return opencv_dict(rigcal::to_opencv(c, frame_rows));
            },
            py::arg("frame_rows") = 0.0,
            "the camera in the vision library's model (frame_rows 0: 2 Cy lines)");

    py::class_<py_calibration>(m, "Calibration", "The result of rigcal.calibrate")
        .def_property_readonly("camera", [](const py_calibration& p) { return p.c.result; })
        .def_property_readonly("mode",
                               [](const py_calibration& p) { return rigcal::mode_name(p.c.how); })
        .def_property_readonly("camera_name",
                               [](const py_calibration& p) { return p.c.camera_name; })
        .def_property_readonly("points", [](const py_calibration& p) { return p.c.point_count; })
        .def_property_readonly(
            "statistics", [](const py_calibration& p) { return statistics_dict(p.c.accuracy); })
        .def_property_readonly("standard_deviations", &deviations_of)
        .def_property_readonly("covariance", &covariance_of)
        .def_property_readonly("covariance_parameters",
                               [](const py_calibration& p) -> py::object {
                                   if (!p.c.covariance || p.c.covariance->matrix.empty())
                                       return py::none();
                                   return py::cast(p.c.covariance->parameters);
                               })
        .def(
            "projection_uncertainty",
            [](const py_calibration& p, const array& xyz) {
                return covariances_of(
                    p, xyz, 3, "xyz", [](const rigcal::camera_with_covariance& k, const double* v) {
                        return rigcal::projection_uncertainty(k, v[0], v[1], v[2]);
                    });
            },
            py::arg("xyz"),
            "the covariances (N, 2, 2) [pixels^2] of the pixels of world points (N, 3) [mm] "
            "under the fit's whole covariance, pose and intrinsics (rigcal-project "
            "--uncertainty: the square root of the largest eigenvalue is its sd_major); "
            "rigcal.Error without a covariance (the plain mode)")
        .def(
            "pixel_uncertainty",
            [](const py_calibration& p, const array& uv) {
                return covariances_of(p, uv, 2, "pixels",
                                      [](const rigcal::camera_with_covariance& k, const double* v) {
                                          return rigcal::pixel_uncertainty(k, v[0], v[1]);
                                      });
            },
            py::arg("pixels"),
            "the covariances (N, 2, 2) [pixels^2] of pixels (N, 2) whose lines of sight are "
            "held fixed in the camera's frame, under the intrinsics' covariance alone "
            "(rigcal-project --pixel-uncertainty); what was not fitted is exact, so that "
            "with a fixed centre the pixel at the centre has none")
        .def_property_readonly("residuals", &residuals_of,
                               "projected minus observed pixel of each point, (N, 2)")
        .def("to_opencv",
             [](const py_calibration& p) { return opencv_dict(rigcal::to_opencv(p.c)); })
        .def("to_json", [](const py_calibration& p) { return rigcal::to_json(p.c, p.data_name); })
        .def("report",
             [](const py_calibration& p) {
                 return text_of(
                     [&p](std::FILE* out) { rigcal::write_report(out, p.c, p.data_name); });
             })
        .def("dump", [](const py_calibration& p) {
            return text_of([&p](std::FILE* out) { rigcal::write_dump(out, p.c.result); });
        });

    m.def("version", &rigcal::version);
    m.def(
        "read_points",
        [](const std::string& path) { return points_array(rigcal::read_points(path)); },
        py::arg("path"), "the points of a data file as an (N, 5) array: x y z column row");
    m.def(
        "parse_points",
        [](const std::string& text) { return points_array(rigcal::parse_points(text)); },
        py::arg("text"));
    m.def("preset", &rigcal::preset, py::arg("type"));
    m.def("read_camera_file", &rigcal::read_camera_file, py::arg("path"));
    m.def("parse_camera_file", &rigcal::parse_camera_file, py::arg("text"),
          py::arg("name") = "camera");
    m.def(
        "calibrate",
        [](const array& points, const rigcal::camera_model& camera, const std::string& mode,
           const std::string& data_name) {
            py_calibration p;
            p.points = points_of(points);
            p.data_name = data_name;
            const rigcal::mode how = mode_of(mode);
            {
                py::gil_scoped_release release;
                p.c = rigcal::calibrate(p.points, camera, how);
            }
            return p;
        },
        py::arg("points"), py::arg("camera"), py::arg("mode") = "plain",
        py::arg("data_name") = "points",
        "calibrates the (N, 5) points as seen by the camera model; data_name is what the report "
        "and the JSON name as the data file");
    m.def(
        "project",
        [](const rigcal::camera& c, const array& xyz) {
            const array in = rows_of(xyz, 3, "xyz");
            const auto v = in.unchecked<2>();
            array out({in.shape(0), py::ssize_t{2}});
            auto o = out.mutable_unchecked<2>();
            for (py::ssize_t i = 0; i < in.shape(0); ++i) {
                const rigcal::pixel p = rigcal::project(c, v(i, 0), v(i, 1), v(i, 2));
                o(i, 0) = p.column;
                o(i, 1) = p.row;
            }
            return out;
        },
        py::arg("camera"), py::arg("xyz"), "world points (N, 3) [mm] to pixels (N, 2)");
    m.def(
        "line_of_sight",
        [](const rigcal::camera& c, const array& uv) {
            const array in = rows_of(uv, 2, "uv");
            const auto v = in.unchecked<2>();
            array centres({in.shape(0), py::ssize_t{3}}), directions({in.shape(0), py::ssize_t{3}});
            auto o = centres.mutable_unchecked<2>();
            auto d = directions.mutable_unchecked<2>();
            for (py::ssize_t i = 0; i < in.shape(0); ++i) {
                const rigcal::ray r = rigcal::line_of_sight(c, v(i, 0), v(i, 1));
                for (py::ssize_t k = 0; k < 3; ++k) {
                    o(i, k) = r.centre[static_cast<std::size_t>(k)];
                    d(i, k) = r.direction[static_cast<std::size_t>(k)];
                }
            }
            return py::make_tuple(centres, directions);
        },
        py::arg("camera"), py::arg("uv"),
        "pixels (N, 2) to lines of sight: (centres (N, 3) [mm], unit directions (N, 3))");
    m.def(
        "undistort",
        [](const rigcal::camera& c, const array& uv) {
            const array in = rows_of(uv, 2, "uv");
            const auto v = in.unchecked<2>();
            array out({in.shape(0), py::ssize_t{2}});
            auto o = out.mutable_unchecked<2>();
            for (py::ssize_t i = 0; i < in.shape(0); ++i) {
                const rigcal::pixel p = rigcal::undistort(c, v(i, 0), v(i, 1));
                o(i, 0) = p.column;
                o(i, 1) = p.row;
            }
            return out;
        },
        py::arg("camera"), py::arg("uv"),
        "pixels (N, 2) to the pixels of the same lines of sight without distortion");
    m.def("read_dump", &rigcal::read_dump, py::arg("path"));
    m.def("read_calibration", &rigcal::read_calibration, py::arg("path"),
          "a camera from a JSON file of rigcal --json or a parameter dump");
    m.def("parse_calibration", &rigcal::parse_calibration, py::arg("text"),
          py::arg("name") = "calibration");
    m.def("make_camera", &rigcal::make_camera, py::arg("model"), py::arg("f"), py::arg("kappa1"),
          py::arg("sx"), py::arg("Tx"), py::arg("Ty"), py::arg("Tz"), py::arg("Rx"), py::arg("Ry"),
          py::arg("Rz"), "a camera of known constants (angles in radians)");
    m.def(
        "synthesize",
        [](const rigcal::camera& truth, int points, int planes, double size, double depth,
           const std::string& shape, bool left_handed, double noise, std::uint64_t seed) {
            rigcal::target t;
            t.shape = shape_of(shape);
            t.points = points;
            t.planes = planes;
            t.size = size;
            t.depth = depth;
            t.left_handed = left_handed;
            return points_array(rigcal::synthesize(truth, t, noise, seed));
        },
        py::arg("camera"), py::arg("points") = 90, py::arg("planes") = 3, py::arg("size") = 100.0,
        py::arg("depth") = 100.0, py::arg("shape") = "planes", py::arg("left_handed") = false,
        py::arg("noise") = 0.0, py::arg("seed") = 1,
        "points (N, 5) of a target seen by the camera, with Gaussian pixel noise [pixels]; "
        "raises rigcal.Error for a scene that no camera takes a picture of (a value that is not "
        "finite, a negative count or noise, a size that is not positive) and for a point that "
        "the camera shows nowhere (behind it, or beyond its lens's reach), naming it");
    m.def(
        "with_outliers",
        [](const array& points, double fraction, double min_error, double max_error,
           std::uint64_t seed) {
            return points_array(
                rigcal::with_outliers(points_of(points), fraction, min_error, max_error, seed));
        },
        py::arg("points"), py::arg("fraction"), py::arg("min_error"), py::arg("max_error"),
        py::arg("seed") = 1,
        "the points (N, 5) with round(fraction N) of them, chosen by the seed, moved by "
        "min_error to max_error pixels in a random direction: gross errors, as rigcal-synth "
        "--outliers adds them");
}
