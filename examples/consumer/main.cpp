// SPDX-License-Identifier: MIT
// A program that calls the rigcal library: calibrates a data file with a camera preset and
// prints the parameter dump, as "rigcal DATAFILE TYPE" does, and the mean image error. With a
// third argument "robust" it calibrates in the full mode with outliers rejected, and names the
// points it rejected. A target that cannot be calibrated is told apart by the error's code.
#include <rigcal/rigcal.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DATAFILE TYPE [robust]\n", argv[0]);
        return 2;
    }
    try {
        const std::vector<rigcal::point> points = rigcal::read_points(argv[1]);
        rigcal::calibration_options options;
        if (argc > 3 && std::strcmp(argv[3], "robust") == 0) {
            options.how = rigcal::mode::full;
            options.robust.enabled = true;
        }
        const rigcal::calibration c = rigcal::calibrate(points, rigcal::preset(argv[2]), options);
        rigcal::write_dump(stdout, c.result);
        std::fprintf(stderr, "mean image error %.3f px\n", c.accuracy.distorted_plane.mean);
        for (std::size_t i = 0; i < c.inliers.size(); ++i)
            if (!c.inliers[i]) std::fprintf(stderr, "point %zu rejected\n", i + 1);
    } catch (const rigcal::error& e) {
        std::fputs(e.what(), stderr);
        if (e.code() == rigcal::error_code::coplanar)
            std::fputs("the target's points lie on one plane: it must be three-dimensional\n",
                       stderr);
        else if (e.code() == rigcal::error_code::too_few_points)
            std::fputs("too few points: the calibration needs at least seven\n", stderr);
        return 1;
    }
    return 0;
}
