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
    """{truth: {scene: (rigcal, opencv)}} of the held-out errors of the clean points."""
    out, truth = {}, None
    for line in text.splitlines():
        if line.startswith("###"):
            m = re.match(r"### truth: (\w+)", line)
            truth = out.setdefault(m.group(1), {}) if m else None
            continue
        cells = [c.strip() for c in line.strip("|").split("|")]
        if truth is not None and len(cells) == 10 and cells[0][:4] in ("flat", "3-D "):
            value = lambda c: None if c.startswith("-") else float(c.split()[0])
            truth[cells[0]] = (value(cells[1]), value(cells[2]))
    return out


def test_measure_views_recovers_each_models_own_truth_without_noise():
    r = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "measure-views"), "--build",
                        BUILD, "--seeds", "1", "--mc", "0", "--repeats", "0", "--noise", "0"],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    t = tables(r.stdout)
    assert set(t) == {"radial", "opencv", "none"}
    for truth, rows in t.items():
        assert len(rows) == 6
        for scene, (ours, theirs) in rows.items():
            if truth in ("none", "opencv"):
                assert theirs < 1e-3, (truth, scene, theirs)
            if truth in ("none", "radial"):
                assert ours < 1e-3, (truth, scene, ours)
