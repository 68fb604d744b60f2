// SPDX-License-Identifier: MIT
// A chessboard corner refined as the saddle point of the image's intensity.
//
// Around a corner the printed pattern is symmetric under a half turn about it (opposite
// squares have one colour, and the markers' black borders sit alike in both white squares),
// and so is any symmetric blur of it. A quadratic fitted by least squares over a window that is
// itself symmetric about the corner therefore has its stationary point there, whatever the
// blur: the fit is re-centred on its stationary point until it stays put, the samples taken at
// the same offsets from the current centre (bilinear), so the window stays symmetric about it.
// Its curvature gives the blur, and the fit's sensitivity to the image's noise the corner's
// own uncertainty.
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
    };
    // Starts at (x, y) and follows the stationary point, at most `reach` pixels away; the
    // image is 8-bit grey.
    fit refine(const cv::Mat& grey, double x, double y, double reach,
               std::vector<double>& scratch) const;
    // The blur sigma [px] of a corner of the given contrast (white minus black) and fitted
    // curvature: the Gaussian window of scale s sees an orthogonal corner blurred by sigma with
    // the curvature contrast / (pi (sigma^2 + s^2)); a pixel's area adds 1/12 px^2.
    double blur(double contrast, double curvature) const;

  private:
    double radius_, scale_;
    std::vector<cv::Point2d> offsets_;
    std::vector<double> weights_;
    cv::Matx<double, 6, 6> solve_;     // (A'WA)^-1
    cv::Matx<double, 2, 2> gradient_;  // the covariance of the linear terms per unit noise
};

// The image's noise [grey levels], from the differences of neighbouring pixels (their median
// is set by the flat areas, which most of an image is).
double image_noise(const cv::Mat& grey);

// The image's blur [px] judged from its strongest edges: the steepest gradient of a blurred
// step of contrast C is C / (sigma sqrt(2 pi)). A rough figure for the messages, where no
// corner was fitted.
double image_blur(const cv::Mat& grey);

}  // namespace rigcal::detail
