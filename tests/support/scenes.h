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

// A box of 43 points seen by camera 2 from 6.5 m, in metres, through a lens with a second
// radial term when "--kappa2" kSecondTermKappa2 is added: noise-free, kappa1 alone follows it
// to a mean error of 0.002 px, and a camera without kappa2 departs by 0.006 px over the target.
inline constexpr const char* kSecondTermKappa2 = "-3.994294194384105e-05";

inline std::vector<std::string> second_term_view() {
    return {"--camera",      "2",
            "--f",           "29.069710355475504",
            "--kappa1",      "-0.0005012915617061914",
            "--angles",      "-2.037507277269558,-16.118240511155946,-7.335484048708658",
            "--translation", "0.035929679286114756,0.048819346864904994,6.491753583935227",
            "--target",      "box",
            "--points",      "43",
            "--size",        "0.29205816822653385",
            "--depth",       "0.2408847494646099",
            "--seed",        "11226"};
}
