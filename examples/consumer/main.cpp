// SPDX-License-Identifier: MIT
// A program that calls the rigcal library: calibrates a data file with a camera preset and
// prints the parameter dump, as "rigcal DATAFILE TYPE" does, and the mean image error.
#include <rigcal/rigcal.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DATAFILE TYPE\n", argv[0]);
        return 2;
    }
    try {
        const std::vector<rigcal::point> points = rigcal::read_points(argv[1]);
        const rigcal::calibration c = rigcal::calibrate(points, rigcal::preset(argv[2]));
        rigcal::write_dump(stdout, c.result);
        std::fprintf(stderr, "mean image error %.3f px\n", c.accuracy.distorted_plane.mean);
    } catch (const rigcal::error& e) {
        std::fputs(e.what(), stderr);
        return 1;
    }
    return 0;
}
