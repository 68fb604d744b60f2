// SPDX-License-Identifier: MIT
// The forward camera model: from a world point to the frame-buffer pixel at which a camera
// sees it.
//
//   camera        (xc, yc, zc) = R (x, y, z) + T                                   [mm]
//   undistorted   Xu = f xc / zc,  Yu = f yc / zc                                  [mm]
//   distorted     Xu = Xd h(Rd^2),  Yu = Yd h(Rd^2),  Rd^2 = Xd^2 + Yd^2, solved for
//                 (Xd, Yd) by the lens (model/lens.h)                               [mm]
//   frame buffer  Xf = (sx / pixel_dx) Xd + Cx,  Yf = Yd / pixel_dy + Cy           [pixels]
//
// with h(s) = 1 + kappa1 s + kappa2 s^2 the lens's factor (kappa2 = 0 unless a calibration
// fitted it). An undistorted point at or beyond the lens's reach is clamped onto the circle
// of radius R_max; the functions that can clamp say so in their result and describe the
// clamp in a barrel_warning, which the report prints.
//
// Nothing is checked, so a zero depth or pixel size gives non-finite values.
#pragma once

#include "model/lens.h"
#include "model/rotation.h"
#include "rigcal/types.h"

namespace rigcal::detail {

// A camera with its rotation matrix worked out, for projecting many points with one
// evaluation of the angles' sines and cosines. The full refinement poses a camera with a
// matrix of its own, whose angles it reads back only at the end.
struct posed_camera {
    camera c;
    rotation_matrix R;
};

// The frame of a camera model or a camera: its frame_cols and frame_rows, or 2 Cy rounded
// rows where frame_rows is not known. The one rule of the frame for every room: the picture,
// the uncertainty map, the exports and the verdicts.
frame_size frame_of(const camera_model& model);
frame_size frame_of(const camera& cam);

// A calibration yet to be fitted: the camera model's name and frame (frame_of), the mode and
// the lens of the options.
calibration calibration_for(const camera_model& model, const calibration_options& options);

// The camera model of a camera's sensor and centre, its frame_rows not known.
camera_model model_of(const camera& c, const char* name);

inline posed_camera posed(const camera& c) {
    return {c, c.R()};
}

void world_to_camera(const posed_camera& cam, double x, double y, double z, double* xc, double* yc,
                     double* zc);

// Returns true when the point was clamped at the lens's reach, with the clamp described in
// *clamp unless it is null.
bool world_to_image(const posed_camera& cam, double x, double y, double z, double* Xf, double* Yf,
                    barrel_warning* clamp = nullptr);

// The distorted point of the undistorted sensor point (Xu, Yu) through the camera's lens.
inline bool distort_point(const camera& cam, double Xu, double Yu, double* Xd, double* Yd,
                          barrel_warning* clamp = nullptr) {
    return distort(lens_of(cam), Xu, Yu, Xd, Yd, clamp);
}

// The line of sight of the frame-buffer pixel (Xf, Yf): the camera centre C = -R^T T and the
// unit direction d = R^T (Xu, Yu, f) / |(Xu, Yu, f)| in world coordinates, with (Xu, Yu) the
// pixel's undistorted sensor point. Every world point that world_to_image takes to the pixel
// lies on C + t d for some t > 0 (when f > 0). Returns false, with nothing written, when the
// pixel lies beyond the lens's fold R_max (dRu/dRd < 0 there): the model shows no point
// there.
bool image_to_ray(const posed_camera& cam, double Xf, double Yf, double centre[3],
                  double direction[3]);

}  // namespace rigcal::detail
