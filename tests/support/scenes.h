// SPDX-License-Identifier: MIT
// rigcal-synth's arguments of scenes that more than one test takes.
#pragma once

#include <string>
#include <vector>

// A narrow, distant view: f 129 mm at 12.6 m, a box of 189 points, 0.92 px of noise. The
// target is seen almost in parallel projection, so that its pose and the pose's reflection in
// the image plane differ only by the weak perspective over its depth.
inline std::vector<std::string> narrow_distant_view() {
    return {"--f",           "129",
            "--kappa1",      "-0.0002",
            "--angles",      "6.45,-27.96,-35.94",
            "--translation", "-60.26,-21.13,12600",
            "--target",      "box",
            "--points",      "189",
            "--size",        "47.24",
            "--depth",       "56.82",
            "--noise",       "0.92",
            "--seed",        "2808"};
}
