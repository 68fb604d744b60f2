// The calibration points of one data file.
#pragma once

// Capacity of every per-point array; a data file may hold at most this many points.
inline constexpr int MAX_POINTS = 500;

// The calibration points, point k of the data file at index k.
struct calibration_data {
    int point_count;             // 0 to MAX_POINTS
    double world_x[MAX_POINTS];  // [mm]
    double world_y[MAX_POINTS];  // [mm]
    double world_z[MAX_POINTS];  // [mm]
    double frame_x[MAX_POINTS];  // [pixels] column at which the point was seen
    double frame_y[MAX_POINTS];  // [pixels] row at which the point was seen
};
