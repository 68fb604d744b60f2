# SPDX-License-Identifier: MIT
# scripts/measure-views without noise: every fit whose model holds the truth recovers it over the
# whole frame, so that its scenes, its lines of sight and its passage between rigcal's pixel
# convention and OpenCV's are right (a half-pixel slip gives 0.5 px, a wrong line of sight more).
import os
import re
import subprocess
import sys

import pytest

cv2 = pytest.importorskip("cv2")

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
BUILD = os.path.dirname(os.environ.get("RIGCAL_BINARY", os.path.join(ROOT, "build", "rigcal")))


def tables(text):
    """{truth: {(scene, gross): (rigcal, opencv)}} of the held-out errors."""
    out, truth = {}, None
    for line in text.splitlines():
        if line.startswith("###"):
            m = re.match(r"### truth: (\w+)", line)
            truth = out.setdefault(m.group(1), {}) if m else None
            continue
        cells = [c.strip() for c in line.strip("|").split("|")]
        if truth is not None and len(cells) == 7 and cells[0][:4] in ("flat", "3-D "):
            value = lambda c: None if c.startswith("-") else float(c.split()[0])
            truth[(cells[0], cells[1])] = (value(cells[2]), value(cells[3]))
    return out


def test_measure_views_recovers_each_models_own_truth_without_noise():
    r = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "measure-views"), "--build",
                        BUILD, "--seeds", "1", "--mc", "0", "--noise", "0"],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    t = tables(r.stdout)
    assert set(t) == {"radial", "opencv", "none"}
    for truth, rows in t.items():
        assert len(rows) == 12
        for (scene, gross), (ours, theirs) in rows.items():
            if gross != "-":
                continue
            if truth in ("none", "opencv"):
                assert theirs < 1e-3, (truth, scene, theirs)
            if truth in ("none", "radial") and ours is not None:
                assert ours < 1e-3, (truth, scene, ours)
    # The one view of a 3-D target, which rigcal calibrates in any case.
    assert t["radial"][("3-D 1", "-")][0] < 1e-3
