# SPDX-License-Identifier: MIT
"""The files for other tools, read by those tools' own readers (or, for cameras.txt, by its
documented formulas), each in its tool's pixel convention."""

import os
import subprocess
import warnings

import numpy as np
import pytest

import rigcal

EXAMPLES = os.environ.get("RIGCAL_EXAMPLES", os.path.join(os.path.dirname(__file__), "..", "..", "examples"))
RIGCAL = os.environ.get("RIGCAL_BINARY", "rigcal")
RENDER = os.environ.get("RIGCAL_RENDER_BINARY")
DETECT = os.environ.get("RIGCAL_DETECT_BINARY")
EXAMPLE = os.path.join(EXAMPLES, "example.dat")
TARGET = os.path.join(EXAMPLES, "detect", "cube.target")
CUBE_CAMERA = os.path.join(EXAMPLES, "detect", "cube.camera")

# Where each tool puts a pixel's centre, from rigcal's (i + 0.5).
WHOLE_NUMBERS = -0.5
HALVES = 0.0


def run(args, cwd=None):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True)


def strong(distortion):
    """A camera of type 1 whose distortion at the frame's corner is the fraction given."""
    model = rigcal.preset("1")
    corner = np.hypot(320 * model.pixel_dx, 240 * model.pixel_dy)
    return rigcal.make_camera(model, 6.0, distortion / corner ** 2, 1.002, 30, -20, 800, 0.3,
                              -0.2, 0.1)


def example_camera():
    return rigcal.calibrate(rigcal.read_points(EXAMPLE), rigcal.preset("1"), mode="full").camera


def within_reach(camera, pixels):
    if camera.kappa1 >= 0:
        return pixels
    Xd = (pixels[:, 0] - camera.Cx) * camera.pixel_dx / camera.sx
    Yd = (pixels[:, 1] - camera.Cy) * camera.pixel_dy
    return pixels[np.hypot(Xd, Yd) <= np.sqrt(-1 / (3 * camera.kappa1)) * (1 - 1e-12)]


def frame_grid(camera, width=640, height=480, step=8):
    u, v = np.meshgrid(np.arange(0, width + 1, step, dtype=float),
                       np.arange(0, height + 1, step, dtype=float))
    return within_reach(camera, np.column_stack([u.ravel(), v.ravel()]))


def in_camera(camera, world):
    return world @ np.asarray(camera.R).T + np.asarray(camera.T)


def colmap_project(model, params, points):
    """cameras.txt's models as their documentation gives them: the normalised point (x, y),
    the radial factor (rational for FULL_OPENCV), the tangential terms of OPENCV and
    FULL_OPENCV, then u = fx x' + cx, v = fy y' + cy with pixel centres at i + 0.5."""
    x, y = points[:, 0] / points[:, 2], points[:, 1] / points[:, 2]
    r2 = x * x + y * y
    p1 = p2 = 0.0
    if model in ("SIMPLE_RADIAL", "RADIAL"):
        f, cx, cy, *k = params
        fx = fy = f
        k1, k2 = (k + [0.0])[:2]
        radial = 1 + k1 * r2 + k2 * r2 * r2
    elif model == "OPENCV":
        fx, fy, cx, cy, k1, k2, p1, p2 = params
        radial = 1 + k1 * r2 + k2 * r2 * r2
    else:
        assert model == "FULL_OPENCV"
        fx, fy, cx, cy, k1, k2, p1, p2, k3, k4, k5, k6 = params
        radial = (1 + k1 * r2 + k2 * r2 ** 2 + k3 * r2 ** 3) / (1 + k4 * r2 + k5 * r2 ** 2 + k6 * r2 ** 3)
    xd = x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x)
    yd = y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y
    return np.column_stack([fx * xd + cx, fy * yd + cy])


def opencv_project(camera, m, world):
    cv2 = pytest.importorskip("cv2")
    projected, _ = cv2.projectPoints(world, m["rvec"], m["tvec"], m["K"], m["dist"])
    return projected.reshape(-1, 2)


def mrcal_project(camera, m, world):
    mrcal = pytest.importorskip("mrcal")
    lens = m["distortion_model"]
    K = m["K"]
    intrinsics = np.concatenate([[K[0, 0], K[1, 1], K[0, 2], K[1, 2]], m["dist"]])
    rt = np.concatenate([m["rvec"], m["tvec"]])
    return mrcal.project(mrcal.transform_point_rt(rt, world), lens, intrinsics)


def colmap_through(camera, m, world):
    return colmap_project(m["model"], list(m["params"]), in_camera(camera, world))


EXPORTS = {  # name: (conversion, projection through the tool's reader, its convention)
    "opencv": (lambda c, model: c.to_opencv(480, model), opencv_project, WHOLE_NUMBERS),
    "colmap": (lambda c, model: c.to_colmap(480, model), colmap_through, HALVES),
    "cameramodel": (lambda c, model: c.to_cameramodel(480, model), mrcal_project, WHOLE_NUMBERS),
}
def decentred_camera():
    """The example's calibration with the decentering terms p1, p2 fitted too."""
    return rigcal.calibrate(rigcal.read_points(EXAMPLE), rigcal.preset("1"), mode="full",
                            tangential=True).camera


CAMERAS = {"example": example_camera, "barrel": lambda: strong(0.08),
           "pincushion": lambda: strong(-0.08), "decentred": decentred_camera}


@pytest.mark.parametrize("export", EXPORTS)
@pytest.mark.parametrize("camera", CAMERAS)
@pytest.mark.parametrize("model", ["auto", "plumb_bob", "rational"])
def test_each_export_projects_as_rigcal_in_its_tools_convention(export, camera, model):
    convert, project, offset = EXPORTS[export]
    c = CAMERAS[camera]()
    m = convert(c, model)
    pixels = frame_grid(c)
    centres, directions = rigcal.line_of_sight(c, pixels)
    error = np.linalg.norm(project(c, m, centres + 700.0 * directions) - (pixels + offset), axis=1)
    # The stated error holds on every pixel of its grid, and is no loose bound: within 10 %.
    assert error.max() <= m["max_error"]
    assert error.max() >= 0.9 * m["max_error"] or m["max_error"] < 1e-6


def test_the_models_chosen_by_each_choice():
    names = {"opencv": "distortion_model", "colmap": "model", "cameramodel": "distortion_model"}
    chosen = {(export, camera, model): EXPORTS[export][0](CAMERAS[camera](), model)[names[export]]
              for export in EXPORTS for camera in ("example", "barrel")
              for model in ("auto", "plumb_bob", "rational")}
    assert chosen == {
        ("opencv", "example", "auto"): "plumb_bob",
        ("opencv", "example", "plumb_bob"): "plumb_bob",
        ("opencv", "example", "rational"): "rational_polynomial",
        ("opencv", "barrel", "auto"): "rational_polynomial",
        ("opencv", "barrel", "plumb_bob"): "plumb_bob",
        ("opencv", "barrel", "rational"): "rational_polynomial",
        ("colmap", "example", "auto"): "OPENCV",
        ("colmap", "example", "plumb_bob"): "OPENCV",
        ("colmap", "example", "rational"): "FULL_OPENCV",
        ("colmap", "barrel", "auto"): "FULL_OPENCV",
        ("colmap", "barrel", "plumb_bob"): "OPENCV",
        ("colmap", "barrel", "rational"): "FULL_OPENCV",
        ("cameramodel", "example", "auto"): "LENSMODEL_OPENCV4",
        ("cameramodel", "example", "plumb_bob"): "LENSMODEL_OPENCV4",
        ("cameramodel", "example", "rational"): "LENSMODEL_OPENCV8",
        ("cameramodel", "barrel", "auto"): "LENSMODEL_OPENCV8",
        ("cameramodel", "barrel", "plumb_bob"): "LENSMODEL_OPENCV5",
        ("cameramodel", "barrel", "rational"): "LENSMODEL_OPENCV8",
    }


def test_the_decentering_terms_reach_the_exports_in_normalised_coordinates():
    # rigcal's p1, p2 [1/mm] act on the distorted sensor point, the vision library's on the
    # normalised undistorted one: to first order p = -f p_rigcal, axes alike (rows down in
    # both). The exports' p1, p2 are that within 10 %, and cv2.projectPoints of the written
    # coefficients holds the stated error.
    c = decentred_camera()
    opencv = c.to_opencv(480, "plumb_bob")
    colmap = c.to_colmap(480, "plumb_bob")
    for p, want in ((opencv["dist"][2], -c.f * c.p1), (opencv["dist"][3], -c.f * c.p2),
                    (colmap["params"][6], -c.f * c.p1), (colmap["params"][7], -c.f * c.p2)):
        assert p == pytest.approx(want, rel=0.1)
    radial = example_camera().to_opencv(480, "plumb_bob")
    assert abs(radial["dist"][2]) < 0.1 * abs(opencv["dist"][2])
    pixels = frame_grid(c)
    centres, directions = rigcal.line_of_sight(c, pixels)
    through = opencv_project(c, opencv, centres + 700.0 * directions)
    error = np.linalg.norm(through - (pixels + WHOLE_NUMBERS), axis=1)
    assert error.max() <= opencv["max_error"]


def stated_error(text):
    """The largest error a file's first comment states: "... to E pixels at most ..."."""
    comment = next(line for line in text.splitlines() if "pixels at most" in line)
    return float(comment.split(" to ")[-1].split()[0])


@pytest.mark.parametrize("model", ["auto", "plumb_bob", "rational"])
def test_the_written_files_read_by_their_tools_project_as_rigcal(tmp_path, model):
    # The files themselves, as rigcal writes them, read by mrcal's own reader and by cameras.txt's
    # documented layout; each says its pixel convention, and holds its stated error over the frame.
    mrcal = pytest.importorskip("mrcal")
    truth = strong(0.05)
    c = rigcal.calibrate(rigcal.synthesize(truth, points=300, noise=0.05, seed=3),
                         rigcal.preset("1"), mode="full")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # a forced model's warning: the program's tests hold it
        texts = {name: c.output(name, opencv_model=model) for name in ("colmap", "cameramodel")}
    pixels = frame_grid(c.camera)
    centres, directions = rigcal.line_of_sight(c.camera, pixels)
    world = centres + 700.0 * directions

    (tmp_path / "m.cameramodel").write_text(texts["cameramodel"])
    m = mrcal.cameramodel(str(tmp_path / "m.cameramodel"))
    lens, intrinsics = m.intrinsics()
    assert list(m.imagersize()) == [640, 480]
    projected = mrcal.project(mrcal.transform_point_rt(m.extrinsics_rt_fromref(), world), lens,
                              intrinsics)
    lines = [line for line in texts["colmap"].splitlines() if not line.startswith("#")]
    assert len(lines) == 1 and lines[0].startswith("1 ")
    words = lines[0].split()
    assert words[2:4] == ["640", "480"]
    colmap = colmap_project(words[1], [float(w) for w in words[4:]], in_camera(c.camera, world))
    for text, through, offset, convention in (
            (texts["cameramodel"], projected, WHOLE_NUMBERS, "# pixel centres at whole numbers"),
            (texts["colmap"], colmap, HALVES, "# pixel centres at i + 0.5")):
        assert convention in text
        error = np.linalg.norm(through - (pixels + offset), axis=1).max()
        assert error <= stated_error(text)
        assert error >= 0.9 * stated_error(text) or stated_error(text) < 1e-6


def opencv_corners(image_path):
    """The corners of the bundled target as the vision library alone finds them: its markers,
    its ChArUco interpolation and cornerSubPix, with its pixel centres at whole numbers; and
    their world points."""
    cv2 = pytest.importorskip("cv2")
    image = cv2.imread(str(image_path), cv2.IMREAD_GRAYSCALE)
    dictionary = cv2.aruco.getPredefinedDictionary(cv2.aruco.DICT_4X4_100)
    board = cv2.aruco.CharucoBoard_create(7, 7, 30, 18, dictionary)
    markers, ids, _ = cv2.aruco.detectMarkers(image, dictionary)
    world = rigcal.target_corners(TARGET)
    found, points = [], []
    for number, first in enumerate((0, 24, 48)):  # the boards' first marker ids
        mine = [i for i in range(len(ids)) if first <= ids[i][0] < first + 24]
        _, corners, corner_ids = cv2.aruco.interpolateCornersCharuco(
            [markers[i] for i in mine], ids[mine] - first, image, board)
        corners = cv2.cornerSubPix(image, corners, (5, 5), (-1, -1),
                                   (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_MAX_ITER, 100, 1e-4))
        found.append(corners.reshape(-1, 2))
        points.append(world[36 * number + corner_ids.ravel()])
    return np.vstack(found), np.vstack(points)


@pytest.mark.skipif(RENDER is None or DETECT is None or not hasattr(rigcal, "target_corners"),
                    reason="built without detection")
def test_the_vision_librarys_own_corners_lie_where_the_exports_project_them(tmp_path):
    cv2 = pytest.importorskip("cv2")
    parsers = pytest.importorskip("camera_calibration_parsers")
    r = run([RENDER, "--target", TARGET, "--camera", CUBE_CAMERA, "--from", "330,310,290",
             "--at", "100,100,80", "--kappa1", "7e-4", "--supersampling", "3", "photo.png"],
            cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    r = run([DETECT, "--target", TARGET, "photo.png"], cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    (tmp_path / "points.dat").write_text(r.stdout)
    r = run([RIGCAL, "--robust", "--camera", CUBE_CAMERA, "--opencv", "a.yaml", "--ros", "r.yaml",
             "--colmap", "cameras.txt", "--cameramodel", "m.cameramodel", "points.dat"],
            cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    found, world = opencv_corners(tmp_path / "photo.png")
    assert len(found) == 108
    fs = cv2.FileStorage(str(tmp_path / "a.yaml"), cv2.FILE_STORAGE_READ)
    K = fs.getNode("camera_matrix").mat()
    dist = fs.getNode("distortion_coefficients").mat()
    projected, _ = cv2.projectPoints(world, fs.getNode("rvec").mat(), fs.getNode("tvec").mat(),
                                     K, dist)
    offset = projected.reshape(-1, 2) - found
    assert np.all(np.abs(offset.mean(axis=0)) < 0.02), offset.mean(axis=0)
    assert np.sqrt((offset ** 2).mean()) < 0.05
    # The middleware's own parser reads the same camera from the camera_info file.
    name, info = parsers.readCalibration(str(tmp_path / "r.yaml"))
    assert name == "1280 x 960, 10 um"
    assert np.array_equal(np.reshape(info.K, (3, 3)), K)
    assert np.array_equal(np.asarray(info.D), dist.ravel())
    assert info.distortion_model == fs.getNode("distortion_model").string()
    assert (info.width, info.height) == (1280, 960)
    assert np.array_equal(np.reshape(info.P, (3, 4))[:, :3], K)
    # The other two files find the same corners in their own conventions: cameras.txt with
    # pixel centres at .5 (the corners + 0.5), the .cameramodel through mrcal's own reader.
    R = cv2.Rodrigues(fs.getNode("rvec").mat())[0]
    in_camera = world @ R.T + fs.getNode("tvec").mat().ravel()
    words = (tmp_path / "cameras.txt").read_text().splitlines()[-1].split()
    offsets = {"colmap": colmap_project(words[1], [float(w) for w in words[4:]], in_camera)
                         - (found + 0.5)}
    mrcal = pytest.importorskip("mrcal")
    m = mrcal.cameramodel(str(tmp_path / "m.cameramodel"))
    offsets["cameramodel"] = mrcal.project(
        mrcal.transform_point_rt(m.extrinsics_rt_fromref(), world), *m.intrinsics()) - found
    for name, offset in offsets.items():
        assert np.all(np.abs(offset.mean(axis=0)) < 0.02), (name, offset.mean(axis=0))
