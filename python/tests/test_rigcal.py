# SPDX-License-Identifier: MIT
"""Tests of the Python module rigcal against the built programs and the vision library."""

import json
import re
import os
import subprocess

import numpy as np
import pytest

import rigcal

EXAMPLES = os.environ.get("RIGCAL_EXAMPLES", os.path.join(os.path.dirname(__file__), "..", "..", "examples"))
RIGCAL = os.environ.get("RIGCAL_BINARY", "rigcal")
PROJECT = os.environ.get("RIGCAL_PROJECT_BINARY", "rigcal-project")
CHECK = os.environ.get("RIGCAL_CHECK_BINARY", "rigcal-check")
DIFF = os.environ.get("RIGCAL_DIFF_BINARY", "rigcal-diff")
EXAMPLE = os.path.join(EXAMPLES, "example.dat")


def run(args, cwd=None, stdin=""):
    return subprocess.run(args, cwd=cwd, input=stdin, capture_output=True, text=True)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


@pytest.fixture(scope="module")
def full_run(tmp_path_factory):
    """rigcal --full with its three files, run in the examples folder."""
    out = tmp_path_factory.mktemp("full")
    r = run([RIGCAL, "--full", "--json", str(out / "a.json"), "--opencv", str(out / "a.yaml"),
             "--ros", str(out / "r.yaml"), "example.dat", "1"], cwd=EXAMPLES)
    assert r.returncode == 0, r.stderr
    return {"dir": out, "stdout": r.stdout, "stderr": r.stderr}


def test_plain_calibration_is_the_committed_report_and_dump():
    points = rigcal.read_points(EXAMPLE)
    assert points.shape == (120, 5)
    c = rigcal.calibrate(points, rigcal.preset("1"), data_name="example.dat")
    assert c.dump() == read(os.path.join(EXAMPLES, "example.stdout"))
    assert c.report() == read(os.path.join(EXAMPLES, "example.stderr"))
    assert c.mode == "plain"
    assert c.standard_deviations is None and c.covariance is None


def test_the_plain_modes_verdict_names_kappa2_as_rigcal_does(tmp_path):
    synth = os.path.join(os.path.dirname(RIGCAL), "rigcal-synth")
    made = run([synth, "--kappa2", "3e-4", "--points", "30", "--decimals", "-1", "--truth",
                str(tmp_path / "truth")])
    assert made.returncode == 0, made.stderr
    (tmp_path / "k.dat").write_text(made.stdout)
    r = run([RIGCAL, "k.dat", "1"], cwd=tmp_path)
    assert r.returncode == 0
    c = rigcal.calibrate(rigcal.parse_points(made.stdout), rigcal.preset("1"), data_name="k.dat")
    assert c.report() == r.stderr and c.dump() == r.stdout
    assert r.stderr.endswith("(try rigcal --kappa2)\n\n")
    assert c.full_mean == 0 and 0 < c.kappa2_mean < 1e-6 and c.refined_departure > 0.006
    clean = rigcal.calibrate(rigcal.read_points(EXAMPLE), rigcal.preset("1"))
    assert clean.full_mean == 0 and clean.kappa2_mean == 0 and clean.refined_departure == 0


def test_a_gross_point_and_a_wrong_camera_are_named_as_rigcal_names_them(tmp_path):
    moved = rigcal.read_points(EXAMPLE)
    moved[49, 3] += 60
    c = rigcal.calibrate(moved, rigcal.preset("1"), data_name="moved.dat")
    assert (c.gross_point, round(c.gross_point_error, 1), c.points_outside) == (50, 59.1, 0)
    assert c.gross_point_ratio > 8
    assert c.report().endswith("warning: point 50: error 59.1 [pix], %.0f times the others' rms: "
                               "a gross error? (try rigcal --robust)\n\n" % c.gross_point_ratio)
    assert [f["outcome"] for f in c.findings if f["verdict"] == "gross_point"] == ["warn"]
    doubled = rigcal.read_points(EXAMPLE)
    doubled[:, 3:] *= 2
    w = rigcal.calibrate(doubled, rigcal.preset("1"))
    assert w.points_outside == 83 and w.gross_point == 0
    assert [f["figure"] for f in w.findings if f["verdict"] == "frame_outside"] == [83]
    clean = rigcal.calibrate(rigcal.read_points(EXAMPLE), rigcal.preset("1"))
    assert (clean.gross_point, clean.points_outside) == (0, 0)


def test_full_calibration_is_rigcal_full(full_run):
    c = rigcal.calibrate(rigcal.read_points(EXAMPLE), rigcal.preset("1"), mode="full",
                         data_name="example.dat")
    assert c.dump() == full_run["stdout"]
    assert c.report() == full_run["stderr"]
    assert c.to_json() == read(full_run["dir"] / "a.json")
    cam = c.camera
    assert cam.R.shape == (3, 3) and cam.T.shape == (3,) and cam.kappa2 == 0
    assert np.allclose(cam.R @ cam.R.T, np.eye(3), atol=1e-12)
    sd = c.standard_deviations
    assert sorted(sd) == sorted(["f", "kappa1", "Tx", "Ty", "Tz", "Rx", "Ry", "Rz", "sx"])
    assert c.covariance.shape == (9, 9)
    assert np.allclose(c.covariance, c.covariance.T)
    # f and kappa1 are parameters of the fit in the report's units: their deviations are the
    # square roots of the covariance's diagonal.
    names = c.covariance_parameters
    for key in ["f", "kappa1", "Tx", "Ty", "Tz", "sx"]:
        i = names.index(key)
        assert sd[key] == pytest.approx(np.sqrt(c.covariance[i, i]), rel=1e-12)
    stats = c.statistics
    assert stats["distorted_plane"]["sse"] == pytest.approx(np.sum(c.residuals ** 2), rel=1e-12)


def test_json_holds_the_dump_values(full_run):
    doc = json.loads(read(full_run["dir"] / "a.json"))
    dump = [float(v) for v in full_run["stdout"].split()]
    cam, intr, ext = doc["camera"], doc["intrinsics"], doc["extrinsics"]
    values = [cam["sensor_cols"], cam["frame_cols"], cam["sensor_dx"], cam["sensor_dy"],
              cam["pixel_dx"], cam["pixel_dy"], intr["Cx"], intr["Cy"], intr["sx"], intr["f"],
              intr["kappa1"], *ext["T"], *ext["angles"]]
    for got, printed in zip(values, dump):
        assert got == pytest.approx(printed, rel=1e-10, abs=1e-300)
    assert doc["mode"] == "full" and doc["points"] == 120 and doc["data_file"] == "example.dat"
    assert doc["camera"]["frame_rows"] == 480 and intr["kappa2"] == 0
    assert doc["covariance"]["parameters"][:3] == ["omega1", "omega2", "omega3"]


def test_project_undistort_and_rays_match_rigcal_project(full_run, tmp_path):
    c = rigcal.calibrate(rigcal.read_points(EXAMPLE), rigcal.preset("1"), mode="full")
    points = rigcal.read_points(EXAMPLE)
    calibration = str(full_run["dir"] / "a.json")
    r = run([PROJECT, calibration], stdin="".join("%r %r %r\n" % tuple(p[:3]) for p in points))
    assert r.returncode == 0, r.stderr
    printed = np.array([[float(v) for v in line.split()] for line in r.stdout.splitlines()])
    assert np.array_equal(rigcal.project(c.camera, points[:, :3]), printed)
    pixels = points[:, 3:]
    text = "".join("%r %r\n" % tuple(p) for p in pixels)
    r = run([PROJECT, "--undistort", calibration], stdin=text)
    printed = np.array([[float(v) for v in line.split()] for line in r.stdout.splitlines()])
    assert np.array_equal(rigcal.undistort(c.camera, pixels), printed)
    centres, directions = rigcal.line_of_sight(c.camera, pixels)
    assert centres.shape == directions.shape == (120, 3)
    assert np.allclose(np.linalg.norm(directions, axis=1), 1)
    # The camera read back from the JSON file is the calibration's, bit for bit.
    back = rigcal.read_calibration(calibration)
    assert np.array_equal(back.R, c.camera.R) and back.f == c.camera.f
    assert rigcal.read_dump is not None


def test_uncertainty_covariances_agree_with_rigcal_project(full_run):
    c = rigcal.calibrate(rigcal.read_points(EXAMPLE), rigcal.preset("1"), mode="full")
    calibration = str(full_run["dir"] / "a.json")
    xyz = rigcal.read_points(EXAMPLE)[::10, :3]
    pixels = np.array([[0.0, 0.0], [320.0, 240.0], [600.5, 17.25], [123.0, 456.0]])
    for method, option, given in ((c.projection_uncertainty, "--uncertainty", xyz),
                                  (c.pixel_uncertainty, "--pixel-uncertainty", pixels)):
        cov = method(given)
        assert cov.shape == (len(given), 2, 2)
        assert np.array_equal(cov, np.transpose(cov, (0, 2, 1)))
        r = run([PROJECT, option, calibration],
                stdin="".join(" ".join(repr(v) for v in row) + "\n" for row in given))
        assert r.returncode == 0, r.stderr
        printed = np.array([[float(v) for v in line.split()] for line in r.stdout.splitlines()])
        eigen = np.linalg.eigvalsh(cov)
        assert np.allclose(np.sqrt(np.maximum(eigen[:, 1], 0)), printed[:, 2], rtol=1e-9,
                           atol=1e-12)
        assert np.allclose(np.sqrt(np.maximum(eigen[:, 0], 0)), printed[:, 3], rtol=1e-6,
                           atol=1e-9)
    # The JSON's map is the sd_major of the lines of sight of its grid.
    grid = json.loads(read(calibration))["uncertainty"]
    assert len(grid["columns"]) == 9 and len(grid["rows"]) == 7
    assert grid["columns"][-1] == 640 and grid["rows"][-1] == 480
    at = np.array([[u, v] for v in grid["rows"] for u in grid["columns"]])
    sd = np.sqrt(np.maximum(np.linalg.eigvalsh(c.pixel_uncertainty(at))[:, 1], 0))
    assert np.allclose(sd, np.array(grid["sd_major"]).ravel(), rtol=1e-9, atol=1e-12)
    # The picture's valid region, as --valid-below sets it.
    assert "valid: below 0.5 px (--valid-below)" in c.output("plot")
    assert "valid: below 1.5 px (--valid-below)" in c.output("plot", valid_below=1.5)
    with pytest.raises(rigcal.Error, match="valid_below"):
        c.output("plot", valid_below=0)
    # The centre is not fitted: the pixel there has no uncertainty.
    assert np.all(c.pixel_uncertainty(np.array([[320.0, 240.0]])) == 0)
    plain = rigcal.calibrate(rigcal.read_points(EXAMPLE), rigcal.preset("1"))
    with pytest.raises(rigcal.Error, match="no covariance"):
        plain.pixel_uncertainty(pixels)


def test_to_opencv_is_the_opencv_file(full_run):
    cv2 = pytest.importorskip("cv2")
    c = rigcal.calibrate(rigcal.read_points(EXAMPLE), rigcal.preset("1"), mode="full")
    m = c.to_opencv()
    fs = cv2.FileStorage(str(full_run["dir"] / "a.yaml"), cv2.FILE_STORAGE_READ)
    assert np.array_equal(fs.getNode("camera_matrix").mat(), m["K"])
    assert np.array_equal(fs.getNode("distortion_coefficients").mat().ravel(), m["dist"])
    assert np.array_equal(fs.getNode("rvec").mat().ravel(), m["rvec"])
    assert np.array_equal(fs.getNode("tvec").mat().ravel(), m["tvec"])
    assert (fs.getNode("image_width").real(), fs.getNode("image_height").real()) == m["image_size"]
    assert fs.getNode("conversion_max_error").real() == m["max_error"] <= 0.01
    assert fs.getNode("distortion_model").string() == m["distortion_model"]


def test_a_calibration_read_back_keeps_its_frame():
    # Preset 3 gives no frame_rows: its frame is 2 Cy = 408 rows, wherever the fit moves Cy.
    model = rigcal.preset("3")
    truth = rigcal.make_camera(model, 8, 0.001, 1, -30, 20, 700, 0.15, -0.25, 0.08)
    truth.Cy += 12
    points = rigcal.synthesize(truth, points=200, noise=0.2, seed=5)
    c = rigcal.calibrate(points, model, mode="full_with_image_centre")
    back = rigcal.parse_calibration(c.to_json())
    assert c.camera.Cy > model.Cy + 6
    assert rigcal.frame_of(model) == rigcal.frame_of(c.camera) == rigcal.frame_of(back) == (576, 408)
    assert back.to_opencv()["image_size"] == c.to_opencv()["image_size"] == (576, 408)


def test_ros_file_is_camera_info(full_run):
    yaml = pytest.importorskip("yaml")
    doc = yaml.safe_load(read(full_run["dir"] / "r.yaml"))
    c = rigcal.calibrate(rigcal.read_points(EXAMPLE), rigcal.preset("1"), mode="full")
    m = c.to_opencv()
    assert doc["camera_name"] == "Logitech Quickcam Pro 4000"
    assert (doc["image_width"], doc["image_height"]) == m["image_size"]
    assert doc["distortion_model"] == m["distortion_model"]
    assert doc["camera_matrix"]["data"] == list(m["K"].ravel())
    assert doc["distortion_coefficients"]["data"] == list(m["dist"])
    assert doc["rectification_matrix"]["data"] == [1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0]
    P = np.array(doc["projection_matrix"]["data"]).reshape(3, 4)
    assert np.array_equal(P[:, :3], m["K"]) and not P[:, 3].any()


def frame_grid(width, height, step=16):
    u, v = np.meshgrid(np.arange(0, width + 1, step, dtype=float),
                       np.arange(0, height + 1, step, dtype=float))
    return np.column_stack([u.ravel(), v.ravel()])


def opencv_error(camera, m, pixels):
    """The vision library's projection of world points seen at the pixels, against them in its
    convention (pixel centres at whole numbers, rigcal's at i + 0.5)."""
    cv2 = pytest.importorskip("cv2")
    centres, directions = rigcal.line_of_sight(camera, pixels)
    world = centres + 500.0 * directions
    projected, _ = cv2.projectPoints(world, m["rvec"], m["tvec"], m["K"], m["dist"])
    return np.linalg.norm(projected.reshape(-1, 2) - (pixels - 0.5), axis=1)


def test_round_trip_through_projectpoints_on_the_example():
    c = rigcal.calibrate(rigcal.read_points(EXAMPLE), rigcal.preset("1"), mode="full")
    m = c.to_opencv()
    error = opencv_error(c.camera, m, frame_grid(*m["image_size"]))
    assert error.max() <= m["max_error"] <= 0.01


@pytest.mark.parametrize("distortion", [0.08, -0.08])
def test_strong_distortion_states_an_honest_error(distortion):
    model = rigcal.preset("1")
    corner = np.hypot(320 * model.pixel_dx, 240 * model.pixel_dy)
    kappa1 = distortion / corner ** 2  # Ru / Rd - 1 at the frame's corner
    camera = rigcal.make_camera(model, 6.0, kappa1, 1.002, 30, -20, 800, 0.3, -0.2, 0.1)
    m = camera.to_opencv(480)
    error = opencv_error(camera, m, frame_grid(640, 480))
    assert error.max() <= m["max_error"]
    assert m["rms_error"] <= m["max_error"]


def test_synthesized_points_calibrate_back_to_their_camera():
    truth = rigcal.make_camera(rigcal.preset("1"), 8.0, 0.002, 1.0, 10, -5, 700, 0.1, 0.2, -0.05)
    points = rigcal.synthesize(truth, points=120, noise=0.0, seed=7)
    c = rigcal.calibrate(points, rigcal.preset("1"), mode="full")
    assert c.camera.f == pytest.approx(8.0, rel=1e-8)
    assert c.camera.kappa1 == pytest.approx(0.002, rel=1e-6)
    assert np.abs(c.residuals).max() < 1e-6


def test_outliers_move_their_share_of_the_points_by_their_range():
    truth = rigcal.make_camera(rigcal.preset("1"), 8.0, 0.002, 1.0, 10, -5, 700, 0.1, 0.2, -0.05)
    points = rigcal.synthesize(truth, points=100, seed=7)
    moved = rigcal.with_outliers(points, 0.1, 20, 40, seed=3)
    shift = np.hypot(*(moved[:, 3:] - points[:, 3:]).T)
    assert np.count_nonzero(shift) == 10
    assert np.all((shift == 0) | ((shift >= 20 - 1e-9) & (shift <= 40 + 1e-9)))
    assert np.array_equal(moved[:, :3], points[:, :3])
    assert np.array_equal(rigcal.with_outliers(points, 0.1, 20, 40, seed=3), moved)
    with pytest.raises(rigcal.Error) as e:
        rigcal.with_outliers(points, 1.5, 20, 40)
    assert e.value.code == "invalid_input"


@pytest.mark.parametrize("change, code, message", [
    (dict(size=float("nan")), "invalid_input", "the target's size nan is not a positive"),
    (dict(depth=float("inf")), "invalid_input", "the target's depth inf is not a finite"),
    (dict(noise=float("inf")), "invalid_input", "the noise inf is not a finite number"),
    (dict(noise=-1.0), "invalid_input", "the noise -1 is not a finite number"),
    (dict(points=-5), "invalid_input", "the number of points -5 is negative"),
    (dict(points=10**9), "invalid_input", "the number of points 1000000000 is more than 1000000"),
    (dict(points=2**40), "invalid_input", "the number of points 1099511627776 is out of range"),
    (dict(seed=-1), "invalid_input", "the seed -1 is not a whole number from 0 to 2\\^64-1"),
    (dict(seed=2**64), "invalid_input", "the seed 18446744073709551616 is not a whole number"),
    (dict(Tz=-700), "out_of_view", "in the camera's plane or behind it"),
    (dict(kappa1=-0.05), "out_of_view", "beyond the reach of the lens's distortion"),
])
def test_synthesize_refuses_an_impossible_scene(change, code, message):
    lens = dict(f=8.0, kappa1=0.001, Tz=700)
    lens.update({k: v for k, v in change.items() if k in lens})
    truth = rigcal.make_camera(rigcal.preset("1"), lens["f"], lens["kappa1"], 1.0, -30, 20,
                               lens["Tz"], 0.15, -0.25, 0.08)
    scene = {k: v for k, v in change.items() if k not in lens}
    with pytest.raises(rigcal.Error, match=message) as e:
        rigcal.synthesize(truth, **scene)
    assert e.value.code == code


@pytest.mark.parametrize("change, code, message", [
    (dict(f=0.0), "invalid_input", "the camera's f = 0 is not positive"),
    (dict(f=float("nan")), "not_finite", "the camera's f = nan is not a finite number"),
    (dict(sx=-1.0), "invalid_input", "the camera's sx = -1 is not positive"),
    (dict(kappa1=float("inf")), "not_finite", "the camera's kappa1 = inf is not a finite number"),
])
def test_make_camera_checks_its_values_as_the_camera_files_reader_does(change, code, message):
    values = dict(f=8.0, kappa1=0.001, sx=1.0)
    values.update(change)
    with pytest.raises(rigcal.Error, match=message) as e:
        rigcal.make_camera(rigcal.preset("1"), values["f"], values["kappa1"], values["sx"], -30,
                           20, 700, 0.15, -0.25, 0.08)
    assert e.value.code == code


def test_misuse_raises_an_error_that_names_it():
    # A wrong kind of array is a TypeError, never cast; a wrong shape, a NaN, a seed out of
    # range or a camera model that no camera file describes is rigcal.Error.
    points = rigcal.read_points(EXAMPLE)
    camera = rigcal.preset("1")
    truth = rigcal.make_camera(camera, 8.0, 0.001, 1.0, -30, 20, 700, 0.15, -0.25, 0.08)
    no_size = rigcal.preset("1")
    no_size.sensor_dx = 0.0
    types = [
        (lambda: rigcal.calibrate(points + 0j, camera), "points", "complex128"),
        (lambda: rigcal.calibrate(points > 0, camera), "points", "bool"),
        (lambda: rigcal.calibrate("points", camera), "points", "<U6"),
        (lambda: rigcal.project(truth, np.zeros((2, 3), complex)), "xyz", "complex128"),
        (lambda: rigcal.undistort(truth, [["a", "b"]]), "uv", "<U1"),
        (lambda: rigcal.with_outliers(np.array(points, dtype=object), 0.1, 1, 2), "points",
         "object"),
    ]
    for call, name, kind in types:
        with pytest.raises(TypeError, match=f"{name} must be an array of real numbers, not of "
                                            f"{re.escape(kind)}$"):
            call()
    nan_point = np.array([[0.0, np.nan, 0.0]])
    errors = [
        (lambda: rigcal.calibrate(points[:, :4], camera), "invalid_input",
         "points must be an array of shape (N, 5)"),
        (lambda: rigcal.project(truth, nan_point), "not_finite", "the point is not finite\n"),
        (lambda: rigcal.line_of_sight(truth, [[np.inf, 0]]), "not_finite",
         "the pixel is not finite\n"),
        (lambda: rigcal.undistort(truth, [[0, np.nan]]), "not_finite",
         "the pixel is not finite\n"),
        (lambda: rigcal.calibrate(points, camera, mode="full", robust=True, seed=-1),
         "invalid_input", "the seed -1 is not a whole number from 0 to 2^64-1"),
        (lambda: rigcal.with_outliers(points, 0.1, 1, 2, seed=2**64), "invalid_input",
         "the seed 18446744073709551616 is not a whole number from 0 to 2^64-1"),
        (lambda: rigcal.calibrate(points, no_size), "invalid_input",
         "the camera model's sensor_dx = 0 is not positive\n"),
    ]
    for call, code, message in errors:
        with pytest.raises(rigcal.Error) as e:
            call()
        assert (e.value.code, str(e.value)) == (code, message)
    assert np.isnan(rigcal.project(truth, nan_point, errors="nan")).all()
    # Integers and lists are numbers: read as doubles, as before.
    assert rigcal.calibrate(points.tolist(), camera).camera.f == \
        rigcal.calibrate(points, camera).camera.f


def test_calibrations_in_threads_agree():
    # The GIL is released during a calibration: calibrations run side by side, each as alone.
    from concurrent.futures import ThreadPoolExecutor
    points = rigcal.read_points(EXAMPLE)
    alone = rigcal.calibrate(points, rigcal.preset("1"), mode="full").dump()
    with ThreadPoolExecutor(4) as pool:
        dumps = list(pool.map(
            lambda _: rigcal.calibrate(points, rigcal.preset("1"), mode="full").dump(), range(8)))
    assert dumps == [alone] * 8


def test_errors_carry_rigcal_messages(tmp_path):
    points = rigcal.read_points(EXAMPLE)[:5]
    data = tmp_path / "five.dat"
    data.write_text("".join("%r %r %r %r %r\n" % tuple(p) for p in points))
    cli = run([RIGCAL, str(data), "1"])
    assert cli.returncode == 255
    with pytest.raises(rigcal.Error) as e:
        rigcal.calibrate(points, rigcal.preset("1"))
    assert isinstance(e.value, ValueError)
    assert e.value.code == "too_few_points"
    # The plain mode's report keeps its stages' texts; Python names too few points as such.
    assert cli.stderr.endswith("may possibly be coplanar\n\n")
    assert str(e.value) == "calibration: error - too few points: 5, where a calibration needs at least 7\n"
    for mode in ("full", "full_with_image_centre"):
        with pytest.raises(rigcal.Error, match="^full calibration: error - too few points: 5,"):
            rigcal.calibrate(points, rigcal.preset("1"), mode=mode)
    flat = rigcal.read_points(EXAMPLE)
    flat[:, 2] = 0
    for mode in ("plain", "full"):
        with pytest.raises(rigcal.Error) as e:
            rigcal.calibrate(flat, rigcal.preset("1"), mode=mode)
        assert e.value.code == "coplanar"
        assert "coplanar" in str(e.value) and "rigcal --" not in str(e.value)
    with pytest.raises(rigcal.Error, match='unable to open file "missing.dat"') as e:
        rigcal.read_points("missing.dat")
    assert e.value.code == "cannot_open"
    with pytest.raises(rigcal.Error, match="mode must be"):
        rigcal.calibrate(rigcal.read_points(EXAMPLE), rigcal.preset("1"), mode="fast")
    with pytest.raises(rigcal.Error, match=r"shape \(N, 5\)"):
        rigcal.calibrate(np.zeros((10, 4)), rigcal.preset("1"))
    with pytest.raises(rigcal.Error, match="behind the camera"):
        rigcal.project(rigcal.read_dump(os.path.join(EXAMPLES, "example.stdout")),
                       np.array([[0.0, 0.0, -1e5]]))
    bad = tmp_path / "bad.json"
    bad.write_text('{"camera": {,}}\n')
    with pytest.raises(rigcal.Error, match='calibration ".*bad.json", line 1: '):
        rigcal.read_calibration(str(bad))


def moved_example(indices, seed=7):
    """The example's points with the given ones moved by 20 to 40 pixels in random directions."""
    points = rigcal.read_points(EXAMPLE)
    rng = np.random.default_rng(seed)
    for i in indices:
        length = rng.uniform(20, 40)
        angle = rng.uniform(0, 2 * np.pi)
        points[i, 3] += length * np.cos(angle)
        points[i, 4] += length * np.sin(angle)
    return points


def test_robust_fit_rejects_exactly_the_moved_points():
    moved = [3, 17, 42, 66, 90, 111]
    points = moved_example(moved)
    for mode in ("full", "full_with_image_centre"):
        c = rigcal.calibrate(points, rigcal.preset("1"), mode=mode, robust=True)
        assert c.inliers.dtype == np.bool_ and c.inliers.shape == (120,)
        assert list(np.flatnonzero(~c.inliers)) == moved
        assert c.robust["outliers"] == 6 and c.robust["rounds"] >= 1
        assert c.robust["misfit_kept"] == 0  # gross errors, not a lens's misfit
        assert c.robust["threshold"] == pytest.approx(c.robust["threshold_sigma"] * c.robust["sigma"])
        assert c.summary.termination in ("small_cost_change", "small_step", "cost_and_step",
                                         "machine_precision")
        assert c.summary.evaluations > 0 and c.summary.converged
        assert c.summary.final_cost == pytest.approx(c.statistics["distorted_plane"]["sse"], rel=1e-9)
        assert "outliers=6" in repr(c)
    # The full fit names the gross errors as a finding, and the remedy that --robust is.
    far = [f for f in rigcal.calibrate(points, rigcal.preset("1"), mode="full").findings
           if f["verdict"] == "far_points"]
    assert len(far) == 1 and far[0]["outcome"] == "warn" and far[0]["remedy"] == "robust"
    assert far[0]["figure"] >= len(moved) - 1 and far[0]["limit"] > 0
    # A threshold and a seed of one's own reach the fit; without robust every point is kept.
    own = rigcal.calibrate(points, rigcal.preset("1"), mode="full", robust=True,
                           robust_threshold=6.0, seed=12345)
    assert list(np.flatnonzero(~own.inliers)) == moved and own.robust["threshold_sigma"] == 6.0
    assert rigcal.calibrate(points, rigcal.preset("1"), mode="full").inliers.all()
    assert rigcal.calibrate(points, rigcal.preset("1"), mode="full").robust is None


def test_rejected_points_that_cluster_are_named():
    # Points moved at random are gross errors; the same number moved where they are each
    # other's neighbours in the frame cluster, as a model's misfit does.
    clean = rigcal.read_points(EXAMPLE)
    pixels = clean[:, 3:5]
    near = list(np.argsort(np.hypot(*(pixels - pixels[0]).T))[:8])
    for moved, clustered in (([3, 17, 42, 66, 90, 111, 5, 70], False), (near, True)):
        c = rigcal.calibrate(moved_example(moved), rigcal.preset("1"), mode="full", robust=True)
        assert sorted(np.flatnonzero(~c.inliers)) == sorted(moved)
        d = c.diagnostics
        assert d["rejected_cluster"] is clustered
        assert (d["cluster_linked"] > d["cluster_expected"] + 5 * d["cluster_deviation"]) is clustered
        assert d["cluster_remedy"] in (("fit_centre", "fit_kappa2") if clustered else ("",))


def test_kappa2_summary_and_covariance_names():
    data = os.path.join(EXAMPLES, "cameras", "768x576_kappa2.dat")
    camera = rigcal.read_camera_file(os.path.join(EXAMPLES, "cameras", "768x576.camera"))
    points = rigcal.read_points(data)
    with_kappa2 = rigcal.calibrate(points, camera, mode="full", kappa2=True)
    without = rigcal.calibrate(points, camera, mode="full")
    assert with_kappa2.kappa2 and not without.kappa2
    assert with_kappa2.camera.kappa2 != 0 and without.camera.kappa2 == 0
    assert with_kappa2.covariance_parameters[-1] == "kappa2"
    assert with_kappa2.covariance.shape == (10, 10)
    assert with_kappa2.covariance_status == "available"
    assert "kappa2" in with_kappa2.standard_deviations
    s = with_kappa2.summary
    assert s.parameters == 10 and s.evaluations > 0 and s.jacobians > 0
    assert s.initial_cost > s.final_cost > 0 and s.sigma > 0
    assert with_kappa2.statistics["distorted_plane"]["mean"] < without.statistics["distorted_plane"]["mean"]
    assert "termination='" in repr(s)
    plain = rigcal.calibrate(points, camera)
    assert plain.summary is None and plain.covariance_status is None
    with pytest.raises(rigcal.Error) as e:
        rigcal.calibrate(points, camera, kappa2=True)
    assert e.value.code == "invalid_input"


def test_the_lens_is_named_by_its_model():
    data = os.path.join(EXAMPLES, "cameras", "768x576_kappa2.dat")
    camera = rigcal.read_camera_file(os.path.join(EXAMPLES, "cameras", "768x576.camera"))
    points = rigcal.read_points(data)
    models = rigcal.lens_models()
    assert models[:2] == [("radial_kappa1", ["kappa1"]), ("radial_kappa1_kappa2", ["kappa1", "kappa2"])]
    for name, terms in models:
        c = rigcal.calibrate(points, camera, mode="full", lens=name)
        assert c.lens == name and c.kappa2 == ("kappa2" in terms)
        assert c.summary.parameters == 8 + len(terms)
    # kappa2=True is the radial lens with kappa2, as the programs' --kappa2.
    spelled = rigcal.calibrate(points, camera, mode="full", kappa2=True)
    named = rigcal.calibrate(points, camera, mode="full", lens="radial_kappa1_kappa2")
    assert spelled.lens == "radial_kappa1_kappa2" and spelled.dump() == named.dump()
    for lens, kappa2 in (("no_such_lens", False), ("radial_kappa1", True)):
        with pytest.raises(rigcal.Error) as e:
            rigcal.calibrate(points, camera, mode="full", lens=lens, kappa2=kappa2)
        assert e.value.code == "invalid_input"


def test_tangential_fits_the_decentering_terms_and_their_dump_reads_back(tmp_path):
    data = os.path.join(EXAMPLES, "cameras", "768x576_kappa2.dat")
    camera = rigcal.read_camera_file(os.path.join(EXAMPLES, "cameras", "768x576.camera"))
    points = rigcal.read_points(data)
    for kappa2, name, count in ((False, "radial_kappa1_tangential", 11),
                                (True, "radial_kappa1_kappa2_tangential", 12)):
        spelled = rigcal.calibrate(points, camera, mode="full", kappa2=kappa2, tangential=True)
        named = rigcal.calibrate(points, camera, mode="full", lens=name)
        assert spelled.lens == name and spelled.tangential and spelled.dump() == named.dump()
        assert spelled.summary.parameters == count
        assert spelled.covariance_parameters[-2:] == ["p1", "p2"]
        d = spelled.standard_deviations
        assert d["p1"] > 0 and d["p2"] > 0
        assert spelled.camera.p1 != 0 and spelled.camera.p2 != 0
        # The dump holds p1, p2 on two lines more, and reads back to the same pixels.
        assert len(spelled.dump().splitlines()) == 21
        path = tmp_path / "decentred.dump"
        path.write_text(spelled.dump())
        back = rigcal.read_dump(str(path))
        assert (back.p1, back.p2) == pytest.approx((spelled.camera.p1, spelled.camera.p2), rel=1e-9)
        xyz = points[:5, :3]
        assert np.allclose(rigcal.project(back, xyz), rigcal.project(spelled.camera, xyz), atol=1e-5)
    without = rigcal.calibrate(points, camera, mode="full")
    assert not without.tangential and without.camera.p1 == 0 and len(without.dump().splitlines()) == 19
    with pytest.raises(rigcal.Error) as e:
        rigcal.calibrate(points, camera, mode="full", lens="radial_kappa1", tangential=True)
    assert e.value.code == "invalid_input"


def test_several_views_fit_the_decentering_terms_with_their_deviations():
    model = rigcal.preset("1")
    views = []
    for seed, (rx, ry) in enumerate([(0.3, 0.1), (-0.2, 0.3), (0.1, -0.35)], start=1):
        truth = rigcal.make_camera(model, 8, 1e-3, 1.0, 0, 0, 700, rx, ry, 0.1)
        truth.p1, truth.p2 = 5e-4, -3e-4
        views.append(rigcal.synthesize(truth, points=150, shape="grid", noise=0.2, seed=seed))
    c = rigcal.calibrate(views, model, mode="full", tangential=True)
    d = c.standard_deviations
    assert c.tangential and d["p1"] > 0 and d["p2"] > 0
    assert abs(c.camera.p1 - 5e-4) <= 4 * d["p1"] and abs(c.camera.p2 + 3e-4) <= 4 * d["p2"]
    assert 4 * max(d["p1"], d["p2"]) < 3e-4


def test_rows_that_fail_give_nan_on_request():
    c = rigcal.read_dump(os.path.join(EXAMPLES, "example.stdout"))
    xyz = np.array([[0.0, 0.0, 0.0], [0.0, 0.0, -1e5], [50.0, -20.0, 10.0]])
    with pytest.raises(rigcal.Error) as e:
        rigcal.project(c, xyz)
    assert e.value.code == "out_of_view"
    uv = rigcal.project(c, xyz, errors="nan")
    assert np.isnan(uv[1]).all() and np.isfinite(uv[[0, 2]]).all()
    assert np.array_equal(uv[[0, 2]], rigcal.project(c, xyz[[0, 2]]))
    pincushion = rigcal.make_camera(rigcal.preset("1"), 8, -0.05, 1, 0, 0, 500, 0, 0, 0)
    pixels = np.array([[320.0, 240.0], [5000.0, 240.0]])
    assert np.isnan(rigcal.undistort(pincushion, pixels, errors="nan")[1]).all()
    centres, directions = rigcal.line_of_sight(pincushion, pixels, errors="nan")
    assert np.isnan(centres[1]).all() and np.isnan(directions[1]).all()
    assert np.isfinite(directions[0]).all()
    with pytest.raises(rigcal.Error, match='errors must be "raise" or "nan"'):
        rigcal.project(c, xyz, errors="ignore")


def test_reprs_show_the_values():
    model = rigcal.preset("2")
    assert repr(model).startswith("CameraModel(name='DV Kamera', sensor_cols=1152.0")
    assert "Cx=360.0, Cy=288.0" in repr(model)
    c = rigcal.calibrate(rigcal.read_points(EXAMPLE), rigcal.preset("1"))
    assert repr(c.camera).startswith("Camera(f=%r, kappa1=%r" % (c.camera.f, c.camera.kappa1))
    assert repr(c).startswith("Calibration(mode='plain', points=120, f=")


def words(doc):
    """The docstring without pybind11's signature lines."""
    lines = [line for line in (doc or "").splitlines() if not re.match(r"^\w+\(.*\)( -> .*)?$", line)
             and not re.match(r"^\d+\. \w+\(.*\)", line) and line.strip() != "Overloaded function."]
    return " ".join(lines).strip()


def test_every_public_name_has_a_docstring_in_words():
    missing = []
    assert len(words(rigcal.__doc__).split()) > 5
    for name in dir(rigcal):
        if name.startswith("_") or name in ("max_points",):
            continue
        obj = getattr(rigcal, name)
        if len(words(obj.__doc__).split()) < 3:
            missing.append(name)
        if isinstance(obj, type):
            for member, value in vars(obj).items():
                if member.startswith("_") and member != "__repr__" and member != "__init__":
                    continue
                if member in ("__init__",) and obj is not rigcal.CameraModel:
                    continue
                if not (callable(value) or isinstance(value, property)):
                    continue  # a plain attribute, as Error.code
                if len(words(getattr(value, "__doc__", None)).split()) < 3:
                    missing.append(name + "." + member)
    assert missing == []


def test_outputs_are_the_programs_files(tmp_path):
    formats = rigcal.output_formats()
    assert [name for name, _, _ in formats] == ["residuals", "plot", "json", "opencv", "ros",
                                                "colmap", "cameramodel"]
    assert all(option == "--" + name and help for name, option, help in formats)
    args = [RIGCAL, "--full"]
    for name, option, _ in formats:
        args += [option, str(tmp_path / name)]
    r = run(args + ["example.dat", "1"], cwd=EXAMPLES)
    assert r.returncode == 0, r.stderr
    c = rigcal.calibrate(rigcal.read_points(EXAMPLE), rigcal.preset("1"), mode="full",
                         data_name="example.dat")
    for name, _, _ in formats:
        assert c.output(name) == read(tmp_path / name), name
    with pytest.raises(rigcal.Error, match='no output format "pdf"') as e:
        c.output("pdf")
    assert e.value.code == "invalid_input"


@pytest.mark.skipif(not hasattr(rigcal, "detect"), reason="the module is built without detection")
def test_detect_finds_the_corners_of_a_board_as_opencv_draws_it(tmp_path):
    # Board 1 of the bundled target (ids 0 to 23, on the plane z = 0) as OpenCV draws it: the
    # detection agrees with OpenCV's layout of a ChArUco board, from an array and from a file.
    cv2 = pytest.importorskip("cv2")
    target = os.path.join(EXAMPLES, "detect", "cube.target")
    dictionary = cv2.aruco.getPredefinedDictionary(cv2.aruco.DICT_4X4_100)
    board = cv2.aruco.CharucoBoard_create(7, 7, 30, 18, dictionary)
    image = board.draw((1050 + 200, 1050 + 200), marginSize=100)
    points = rigcal.detect(image, target)
    assert points.shape == (36, 5)
    corners = rigcal.target_corners(target)
    assert corners.shape == (108, 3)
    assert np.array_equal(points[:, :3], corners[:36])
    assert np.all(points[:, 2] == 0)
    # 5 pixels a mm from the squares' top-left corner at pixel (100, 100), pixel centres at .5.
    for x, y, _, column, row in points:
        assert abs(column - (100 + 5 * (y - 15))) < 0.05
        assert abs(row - (100 + 5 * (x - 15))) < 0.05
    cv2.imwrite(str(tmp_path / "board.png"), image)
    assert np.array_equal(rigcal.detect(str(tmp_path / "board.png"), target), points)
    colour = np.dstack([image, image, image])
    assert np.allclose(rigcal.detect(colour, target), points, atol=1e-9)
    # A JPEG file that names EXIF orientation 6 is read as stored, or turned clockwise.
    cv2.imwrite(str(tmp_path / "board.jpg"), image, [cv2.IMWRITE_JPEG_QUALITY, 95])
    jpeg = (tmp_path / "board.jpg").read_bytes()
    tiff = b"MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06" + bytes(6)
    exif = b"Exif\0\0" + tiff
    (tmp_path / "upright.jpg").write_bytes(jpeg[:2] + b"\xff\xe1" + (len(exif) + 2).to_bytes(2, "big")
                                           + exif + jpeg[2:])
    assert rigcal.image_orientation(str(tmp_path / "upright.jpg")) == 6
    assert rigcal.image_orientation(str(tmp_path / "board.jpg")) == 1
    stored = rigcal.detect(str(tmp_path / "board.jpg"), target)
    assert np.array_equal(rigcal.detect(str(tmp_path / "upright.jpg"), target), stored)
    turned = rigcal.detect(str(tmp_path / "upright.jpg"), target, apply_orientation=True)
    assert np.array_equal(turned[:, :3], stored[:, :3])
    assert np.allclose(turned[:, 3], image.shape[0] - stored[:, 4], atol=0.05)
    assert np.allclose(turned[:, 4], stored[:, 3], atol=0.05)
    with pytest.raises(rigcal.Error, match="not a PNG or JPEG image") as e:
        rigcal.detect(target, target)
    assert e.value.code == "invalid_input"
    with pytest.raises(rigcal.Error, match="uint8 or uint16"):
        rigcal.detect(np.zeros((10, 10)), target)
    bad = tmp_path / "bad.target"
    bad.write_text('{"dictionary": "DICT_4X4_100", "boards": [7]}')
    with pytest.raises(rigcal.Error, match=r'line 1: "boards\[0\]" is not an object'):
        rigcal.target_corners(str(bad))


@pytest.mark.skipif(not hasattr(rigcal, "detect"), reason="the module is built without detection")
def test_detect_with_details_tells_each_image_what_rigcal_detect_tells():
    # The loop of rigcal-detect --out over several images: the points of each, and board by
    # board what was found, so that an image that gives too few corners can be told apart.
    cv2 = pytest.importorskip("cv2")
    target = os.path.join(EXAMPLES, "detect", "cube.target")
    board = cv2.aruco.CharucoBoard_create(7, 7, 30, 18,
                                          cv2.aruco.getPredefinedDictionary(cv2.aruco.DICT_4X4_100))
    sharp = board.draw((1250, 1250), marginSize=100)
    images = {"sharp": sharp, "blurred": cv2.GaussianBlur(sharp, (0, 0), 12),
              "blank": np.full((480, 640), 200, np.uint8)}
    found = {}
    for name, image in images.items():
        points, account = rigcal.detect(image, target, details=True)
        assert np.array_equal(points, rigcal.detect(image, target))
        assert len(account["uncertainty"]) == len(points)
        boards = account["boards"]
        assert [(b["markers"], b["corners"]) for b in boards] == [(24, 36)] * 3
        found[name] = [(b["markers_found"], b["corners_found"]) for b in boards]
        if name == "sharp":
            assert 0 <= boards[0]["blur"] < 1.5 and boards[0]["contrast"] > 100
            assert np.all(account["uncertainty"] > 0) and account["stray_ids"] == []
    assert found == {"sharp": [(24, 36), (0, 0), (0, 0)], "blurred": [(0, 0)] * 3,
                     "blank": [(0, 0)] * 3}
    assert rigcal.detect(images["blurred"], target, details=True)[1]["image_blur"] > 5


@pytest.mark.skipif(not hasattr(rigcal, "detect"), reason="the module is built without detection")
def test_board_sheets_are_those_rigcal_target_writes():
    target = os.path.join(EXAMPLES, "detect", "cube.target")
    sheets = rigcal.board_sheets(target, 2)
    assert len(sheets) == 2
    assert all('width="210mm" height="297mm"' in s for s in sheets)
    assert 'width="215.9mm"' in rigcal.board_sheets(target, 2, paper="letter")[0]
    assert 'width="240mm" height="248mm"' in rigcal.board_sheets(target, 2, paper="none")[0]
    assert "its top edge along -x, its left edge down along -z" in rigcal.assembly_sheet(target)
    with pytest.raises(rigcal.Error, match="the target has no board 4"):
        rigcal.board_sheets(target, 4)
    # 240 mm at 150 dpi, and 5906 pixels a metre (unit 1) recorded.
    png = rigcal.board_png(target, 2, dpi=150)
    assert png[png.find(b"pHYs"):][:13] == b"pHYs" + (5906).to_bytes(4, "big") * 2 + b"\x01"
    cv2 = pytest.importorskip("cv2")
    image = cv2.imdecode(np.frombuffer(png, np.uint8), cv2.IMREAD_UNCHANGED)
    assert image.shape == (1417, 1417) and image.dtype == np.uint8
    with pytest.raises(rigcal.Error, match="the resolution must be a number from 10 to 2400"):
        rigcal.board_png(target, 1, dpi=5)
    with pytest.raises(rigcal.Error, match="the paper must be a4, letter or none: a3"):
        rigcal.assembly_sheet(target, "a3")


def test_check_judges_fresh_views_as_rigcal_check_does(tmp_path):
    model = rigcal.preset("1")
    angles = np.radians([8.6, -14.3, 4.6])
    target = dict(points=400, size=150, depth=300, noise=0.1)
    truth = rigcal.make_camera(model, 8.0, 1e-3, 1.0, -30, 20, 500, *angles)
    c = rigcal.calibrate(rigcal.synthesize(truth, seed=1, **target), model, mode="full")
    (tmp_path / "c.json").write_text(c.to_json())
    moved = np.radians([10, -12, 6])
    for f, verdict, pattern in [(8.0, "consistent", "none"), (8.08, "drifted", "scale")]:
        view = rigcal.synthesize(rigcal.make_camera(model, f, 1e-3, 1.0, -20, 25, 520, *moved),
                                 seed=5, **target)
        r = rigcal.check(c, view)
        assert (r["verdict"], r["pattern"]) == (verdict, pattern)
        assert r["points"] == 400 and r["degrees_of_freedom"] == 794
        assert rigcal.check(str(tmp_path / "c.json"), view)["verdict"] == verdict
        # The program, on the same points as a data file, says the same to the byte.
        np.savetxt(tmp_path / "view.dat", view, fmt="%.17g")
        program = run([CHECK, "c.json", "view.dat"], cwd=tmp_path)
        assert (program.stdout, program.stderr) == (r["text"], "")
        assert program.returncode == (0 if verdict == "consistent" else 1)
    with pytest.raises(rigcal.Error, match="at least 4 points"):
        rigcal.check(c, view[:3])


def test_diff_tells_the_same_camera_from_another(tmp_path):
    model = rigcal.preset("1")
    target = dict(points=400, size=150, depth=300, noise=0.1)

    def calibration(kappa1, seed, angles):
        truth = rigcal.make_camera(model, 8.0, kappa1, 1.0, -30, 20, 500, *np.radians(angles))
        return rigcal.calibrate(rigcal.synthesize(truth, seed=seed, **target), model, mode="full")

    a = calibration(1e-3, 1, [8.6, -14.3, 4.6])
    (tmp_path / "a.json").write_text(a.to_json())
    same = rigcal.diff(a, calibration(1e-3, 2, [10, -12, 6]))
    assert same["verdict"] == "same" and same["pixels"] == 221
    assert same["difference"].shape == (13, 17)
    assert np.nanmax(same["difference"]) == same["max"]
    # Lines of sight are compared in each camera's own frame: the poses do not enter.
    assert np.linalg.norm(same["rotation_vector"]) < 1e-3
    b = calibration(1.1e-3, 3, [8.6, -14.3, 4.6])
    different = rigcal.diff(str(tmp_path / "a.json"), b)
    assert different["verdict"] == "different"
    assert different["text"].splitlines()[-1].startswith("different: rms ")
    # The program on the two JSON files: the same text, status and picture.
    (tmp_path / "b.json").write_text(b.to_json())
    program = run([DIFF, "--plot", "d.svg", "a.json", "b.json"], cwd=tmp_path)
    assert (program.stdout, program.stderr, program.returncode) == (different["text"], "", 1)
    assert read(tmp_path / "d.svg") == different["plot"]


def test_frame_camera_is_rigcals_frame():
    camera = rigcal.frame_camera(1280, 960)
    assert camera.name == rigcal.frame_camera("1280x960").name == "frame 1280 x 960 (nominal 0.01 mm pixels)"
    assert (camera.Cx, camera.Cy, camera.frame_rows) == (640, 480, 960)
    assert camera.pixel_dx == camera.pixel_dy == rigcal.nominal_pixel_mm
    with pytest.raises(rigcal.Error, match='the frame must be COLSxROWS, .* not "1280"'):
        rigcal.frame_camera("1280")
    with pytest.raises(rigcal.Error, match="the frame must be from 1 x 1"):
        rigcal.frame_camera(0, 960)


@pytest.mark.skipif(not hasattr(rigcal, "detect"), reason="the module is built without detection")
def test_undistort_image_is_rigcal_undistorts(tmp_path):
    # A camera of 640 x 480 nominal pixels with a barrel lens, its dump as rigcal writes it.
    camera = rigcal.make_camera(rigcal.frame_camera(640, 480), 4, 0.02, 1, 0, 0, 1000, 0, 0, 0)
    dump = tmp_path / "c.dump"
    dump.write_text(camera.dump())
    image = (np.arange(480 * 640) % 251).astype(np.uint8).reshape(480, 640)
    out = rigcal.undistort_image(image, str(dump))
    assert out.shape == (480, 640) and out.dtype == np.uint8
    map_x, map_y = rigcal.opencv_maps(str(dump))
    assert map_x.shape == (480, 640) and map_x.dtype == np.float32
    # The view's centre sees the image's centre; a corner lies nearer it, the lens's barrel.
    assert abs(map_x[240, 320] - 319.5) < 0.51 and abs(map_y[240, 320] - 239.5) < 0.51
    assert 0 < map_x[0, 0] < 60 and 0 < map_y[0, 0] < 60
    wide = rigcal.undistort_image(image, str(dump), keep="all", sampling="bicubic")
    assert wide.shape[0] > 480 and wide.shape[1] > 640
    with pytest.raises(rigcal.Error, match='--keep takes valid or all, not "some"'):
        rigcal.opencv_maps(str(dump), keep="some")


def board_views(count, noise=0.3, seed=0):
    """Views of a board of 9 x 7 corners 20 mm apart, tilted 20 to 50 degrees about turning axes,
    seen by preset 1 through a known camera; the points of each view and each view's camera."""
    model = rigcal.preset("1")
    rng = np.random.default_rng(seed)
    xs, ys = np.meshgrid((np.arange(9) - 4) * 20.0, (np.arange(7) - 3) * 20.0)
    world = np.column_stack([xs.ravel(), ys.ravel(), np.zeros(xs.size)])
    views, cameras = [], []
    for k in range(count):
        tilt = np.radians(20 + 30 * ((k * 7) % 10) / 9)
        axis = 1.3 * k
        cam = rigcal.make_camera(model, 8, 0.002, 1.01, -10 + 8 * (k % 3), 5 - 6 * (k % 4),
                                 520 + 15 * (k % 5), tilt * np.cos(axis), tilt * np.sin(axis),
                                 np.radians(5 if k % 2 else -7))
        pixels = rigcal.project(cam, world) + rng.normal(0, noise, (len(world), 2))
        views.append(np.column_stack([world, pixels]))
        cameras.append(cam)
    return model, views, cameras


def test_a_list_of_views_is_calibrated_together_as_the_program_does(tmp_path):
    model, views, cameras = board_views(4)
    c = rigcal.calibrate(views, model, mode="full", names=["a.dat", "b.dat", "c.dat", "d.dat"])
    assert [v["name"] for v in c.views] == ["a.dat", "b.dat", "c.dat", "d.dat"]
    assert c.points == 4 * 63 and c.set_aside == []
    assert [v["first_point"] for v in c.views] == [0, 63, 126, 189]
    assert 0 < c.diagnostics["coverage"] < 1 and "top left" in c.diagnostics["unobserved"]
    sd = c.standard_deviations
    assert abs(c.camera.f - 8) < 4 * sd["f"] and abs(c.camera.kappa1 - 0.002) < 4 * sd["kappa1"]
    for v, truth in zip(c.views, cameras):
        assert v["flat"] and v["inliers"].all()
        assert v["camera"].f == c.camera.f
        assert abs(v["camera"].Tz - truth.Tz) < 4 * v["standard_deviations"]["Tz"]
        assert v["covariance"].shape == (9, 9)
        assert v["covariance_parameters"][6] == "f"
    # The program calibrates the same views to the same dump.
    for name, points in zip(["a.dat", "b.dat", "c.dat", "d.dat"], views):
        np.savetxt(tmp_path / name, points, fmt="%.17g")
    r = run([RIGCAL, "--full", "a.dat", "b.dat", "c.dat", "d.dat", "1"], cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert r.stdout == c.dump()
    assert r.stderr == c.report()
    # One view is the one-view calibration, a flat one refused as such.
    with pytest.raises(rigcal.Error) as e:
        rigcal.calibrate([views[0]], model, mode="full")
    assert e.value.code == "coplanar"
