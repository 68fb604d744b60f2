// SPDX-License-Identifier: MIT
// The forward camera model: from a world point to the frame-buffer pixel at which a camera
// sees it.
//
//   camera        (xc, yc, zc) = R (x, y, z) + T                                   [mm]
//   undistorted   Xu = f xc / zc,  Yu = f yc / zc                                  [mm]
//   distorted     Xu = Xd (1 + kappa1 Rd^2),  Yu = Yd (1 + kappa1 Rd^2),
//                 Rd^2 = Xd^2 + Yd^2, solved for (Xd, Yd) as a cubic in Rd          [mm]
//   frame buffer  Xf = (sx / pixel_dx) Xd + Cx,  Yf = Yd / pixel_dy + Cy           [pixels]
//
// A barrel distortion (kappa1 < 0) maps the radius Rd to Ru = Rd (1 + kappa1 Rd^2), which
// rises to (2/3) R_max at R_max = sqrt(-1 / (3 kappa1)) and falls after it. An undistorted
// point at or beyond that reach is clamped onto the circle of radius R_max; the functions
// that can clamp say so in their result and describe the clamp in a barrel_warning, which
// the report prints.
//
// With the second radial term kappa2 (0 unless a calibration fitted it) the distortion is
// Xu = Xd (1 + kappa1 Rd^2 + kappa2 Rd^4), likewise Yu: Rd is solved from that quintic by a
// safeguarded Newton iteration started from the cubic's root, and the reach is where
// dRu/dRd first falls to 0 (distortion_reach). With kappa2 = 0 every result is the cubic's,
// bit for bit.
//
// Nothing is checked, so a zero depth or pixel size gives non-finite values.
#pragma once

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

inline posed_camera posed(const camera& c) {
    return {c, c.R()};
}

void world_to_camera(const posed_camera& cam, double x, double y, double z, double* xc, double* yc,
                     double* zc);

// Returns true when the point was clamped at the barrel limit, with the clamp described in
// *clamp unless it is null.
bool world_to_image(const posed_camera& cam, double x, double y, double z, double* Xf, double* Yf,
                    barrel_warning* clamp = nullptr);

bool distort_point(const camera& cam, double Xu, double Yu, double* Xd, double* Yd,
                   barrel_warning* clamp = nullptr);

// Whether the distortion Ru = Rd (1 + kappa1 Rd^2 + kappa2 Rd^4) has a reach: the smallest
// radius R_max > 0 at which dRu/dRd = 1 + 3 kappa1 Rd^2 + 5 kappa2 Rd^4 falls to 0, and the
// undistorted radius reach = Ru(R_max) there. Undistorted points at or beyond the reach are
// clamped onto the circle of radius R_max. With kappa2 = 0 this is the barrel limit above.
// With kappa2 != 0 the distorted radius is solved from that quintic by a safeguarded Newton
// iteration started from the cubic's root; with kappa2 = 0 every result is the cubic's, bit
// for bit.
bool distortion_reach(double kappa1, double kappa2, double* R_max, double* reach);

// Whether the distortion Ru = Rd (1 + kappa1 Rd^2 + kappa2 Rd^4) has a reach: the smallest
// radius R_max > 0 at which dRu/dRd = 1 + 3 kappa1 Rd^2 + 5 kappa2 Rd^4 falls to 0, and the
// undistorted radius reach = Ru(R_max) there. Undistorted points at or beyond the reach are
// clamped onto the circle of radius R_max. With kappa2 = 0 this is the barrel limit above.
bool distortion_reach(double kappa1, double kappa2, double* R_max, double* reach);

// The line of sight of the frame-buffer pixel (Xf, Yf): the camera centre C = -R^T T and the
// unit direction d = R^T (Xu, Yu, f) / |(Xu, Yu, f)| in world coordinates, with (Xu, Yu) the
// pixel's undistorted sensor point. Every world point that world_to_image takes to the pixel
// lies on C + t d for some t > 0 (when f > 0). Returns false, with nothing written, when the
// pixel lies beyond the reach R_max of a barrel distortion (kappa1 < 0 and Rd > R_max): the
// model shows no point there.
bool image_to_ray(const posed_camera& cam, double Xf, double Yf, double centre[3],
                  double direction[3]);

// The real cube root, with the sign of v.
double signed_cbrt(double v);

}  // namespace rigcal::detail
