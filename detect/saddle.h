// SPDX-License-Identifier: MIT
// A chessboard corner refined as the saddle point of the image's intensity.
//
// Around a corner the printed pattern is symmetric under a half turn about it (opposite
// squares have one colour, and the markers' black borders sit alike in both white squares),
// and so is any symmetric blur of it. A quadratic fitted by least squares over a window that is
// itself symmetric about the corner therefore has its stationary point there, whatever the
// blur: the fit is re-centred on its stationary point until it stays put, the samples taken at
// the same offsets from the current centre (bilinear), so the window stays symmetric about it.
// The fit's sensitivity to the image's noise gives the corner's own uncertainty.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace rigcal::detail {

// The fixed part of the fit over a window of a given radius: the sample offsets, their
// weights (a Gaussian of half the radius), and the matrices that turn the samples into the
// quadratic's coefficients and its coefficients' covariance per unit noise.
class saddle_window {
  public:
    explicit saddle_window(double radius);
    double radius() const { return radius_; }

    struct fit {
        bool ok = false;       // converged on a saddle point within reach
        double x = 0, y = 0;   // OpenCV's convention: the centre of pixel (0, 0) at (0, 0)
        double spread = 0;     // the position's standard deviation per grey level of noise [px]
        double curvature = 0;  // sqrt(-det) of the fitted Hessian [grey levels / px^2]
        double residual = 0;   // polish: the odd part it leaves unexplained, RMS [grey levels]
    };
    // Starts at (x, y) and follows the stationary point, at most `reach` pixels away; the
    // image is 8-bit grey.
    fit refine(const cv::Mat& grey, double x, double y, double reach,
               std::vector<double>& scratch) const;
    // The saddle point polished where the light is not even across the corner: with the light
    // L = 1 + a.x about the corner c, the image's odd part about c is I(c+d) - I(c-d) =
    // (a.d) (I(c+d) + I(c-d)), and about a point p = c + e it gains (grad I(p+d) -
    // grad I(p-d)).e; a and e are fitted by least squares over the window, and p moved by -e
    // until it stays put. Pairs that touch a clipped level (0 or 255) are left out where the
    // window's clipping is one-sided (white saturated by a reflection, black not), and the fit
    // fails where that leaves less than 22 % of the window's weight. A fit that goes further
    // than `reach` from the start fails; the spread is this fit's.
    fit polish(const cv::Mat& grey, const fit& start, double reach) const;

  private:
    double radius_, scale_;
    std::vector<cv::Point2d> offsets_;
    std::vector<double> weights_;
    cv::Matx<double, 6, 6> solve_;     // (A'WA)^-1
    cv::Matx<double, 2, 2> gradient_;  // the covariance of the linear terms per unit noise
    std::vector<std::size_t> half_;    // the offsets of one side: d and -d carry the same
};

// The image at (x, y) by bilinear interpolation; (x, y) at least a pixel inside the frame.
double bilinear(const cv::Mat& grey, double x, double y);

// The blur sigma [px] of a straight edge of the given contrast through (x, y) across the unit
// direction (nx, ny), from its steepest slope C / (sigma sqrt(2 pi)) near there; 0 where the
// edge is too near the frame's edge to be read.
double edge_blur(const cv::Mat& grey, double x, double y, double nx, double ny, double contrast);

// The image's noise [grey levels], from the differences of neighbouring pixels (their median
// is set by the flat areas, which most of an image is).
double image_noise(const cv::Mat& grey);

// The image's blur [px] judged from its strongest edges: the steepest gradient of a blurred
// step of contrast C is C / (sigma sqrt(2 pi)). A rough figure for the messages, where no
// corner was fitted.
double image_blur(const cv::Mat& grey);

}  // namespace rigcal::detail
