// SPDX-License-Identifier: MIT
// A shared object that carries rigcal inside it, linked from the static library: a plug-in of
// another program, or a language binding. It exports one C function.
#include <cstdio>

#include "rigcal/rigcal.h"

// Calibrates a data file in the full mode and prints the dump to standard output; returns 0,
// or -1 after printing rigcal's message to standard error.
extern "C" int rigcal_plugin_calibrate(const char* data_path, const char* camera_type) {
    try {
        const rigcal::calibration c = rigcal::calibrate(
            rigcal::read_points(data_path), rigcal::preset(camera_type), rigcal::mode::full);
        rigcal::write_dump(stdout, c.result);
        return 0;
    } catch (const rigcal::error& e) {
        std::fputs(e.what(), stderr);
        return -1;
    }
}
