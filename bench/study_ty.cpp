// SPDX-License-Identifier: MIT
// rigcal-study-ty DATAFILE TYPE THRESHOLD: the plain calibration of the data file with the
// given threshold of t = |Ty| / sd(Ty) below which the closed form moves the world origin, for
// scripts/study-ty. Prints "t T origin N" (t with the data's own origin, N the point from 1 to
// which the origin was moved, 0 for none), then the 19-line dump, on standard output; a
// calibration that fails prints its message on standard error and exits with 255.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "formats/dump_file.h"
#include "formats/text.h"
#include "noncoplanar/noncoplanar.h"
#include "rigcal/rigcal.h"

int main(int argc, char** argv) {
    using namespace rigcal;
    if (argc != 4) {
        std::fputs("usage: rigcal-study-ty DATAFILE TYPE THRESHOLD\n", stderr);
        return 2;
    }
    double threshold = 0;
    const char* end = argv[3] + std::strlen(argv[3]);
    if (std::string(argv[3]) == "inf") {
        threshold = 1e300;
    } else if (std::from_chars(argv[3], end, threshold).ptr != end) {
        std::fputs("usage: rigcal-study-ty DATAFILE TYPE THRESHOLD\n", stderr);
        return 2;
    }
    try {
        const std::vector<point> points = read_points(std::string(argv[1]));
        int origin = 0;
        double t = 0;
        const camera c = detail::plain_calibration(points, preset(argv[2]), &origin, threshold, &t);
        detail::print(stdout, "t %.6g origin %d\n", t, origin);
        write_dump(stdout, c);
    } catch (const std::exception& e) {
        std::fputs(e.what(), stderr);
        return 255;
    }
    return 0;
}
