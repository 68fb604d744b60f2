// SPDX-License-Identifier: MIT
#include "detect/saddle.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>

namespace rigcal::detail {

namespace {

// The terms of the quadratic: 1, x, y, x^2, x y, y^2.
constexpr int kTerms = 6;
// The fit stops when the centre moves by less than this [px], or after kSteps steps.
constexpr double kSettled = 1e-3;
constexpr int kSteps = 40;

std::array<double, kTerms> terms(double x, double y) {
    return {1, x, y, x * x, x * y, y * y};
}

// The image at (x, y), bilinear; (x, y) within the frame less a pixel.
double at(const cv::Mat& grey, double x, double y) {
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const double fx = x - x0, fy = y - y0;
    const std::uint8_t* row0 = grey.ptr<std::uint8_t>(y0);
    const std::uint8_t* row1 = grey.ptr<std::uint8_t>(y0 + 1);
    return (row0[x0] * (1 - fx) + row0[x0 + 1] * fx) * (1 - fy) +
           (row1[x0] * (1 - fx) + row1[x0 + 1] * fx) * fy;
}

// A sample within this of 0 or 255 may be clipped [grey levels].
constexpr double kClipped = 2;
// A polish that has fewer than this share of its window's weight unclipped fails.
constexpr double kLeastUnclipped = 0.22;

bool clipped_level(double v) {
    return v >= 255 - kClipped || v <= kClipped;
}

}  // namespace

saddle_window::saddle_window(double radius) : radius_(radius), scale_(radius / 2) {
    const int reach = static_cast<int>(std::floor(radius));
    cv::Matx<double, kTerms, kTerms> normal = cv::Matx<double, kTerms, kTerms>::zeros();
    cv::Matx<double, kTerms, kTerms> squared = cv::Matx<double, kTerms, kTerms>::zeros();
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
            const double r2 = dx * dx + dy * dy;
            if (r2 > radius * radius) continue;
            const double w = std::exp(-r2 / (2 * scale_ * scale_));
            if (dy > 0 || (dy == 0 && dx > 0)) half_.push_back(offsets_.size());
            offsets_.emplace_back(dx, dy);
            weights_.push_back(w);
            const std::array<double, kTerms> a = terms(dx, dy);
            for (int i = 0; i < kTerms; ++i)
                for (int j = 0; j < kTerms; ++j) {
                    normal(i, j) += w * a[i] * a[j];
                    squared(i, j) += w * w * a[i] * a[j];
                }
        }
    solve_ = normal.inv(cv::DECOMP_CHOLESKY);
    const cv::Matx<double, kTerms, kTerms> covariance = solve_ * squared * solve_;
    gradient_ = {covariance(1, 1), covariance(1, 2), covariance(2, 1), covariance(2, 2)};
}

saddle_window::fit saddle_window::refine(const cv::Mat& grey, double x, double y, double reach,
                                         std::vector<double>& scratch) const {
    fit out;
    const double x0 = x, y0 = y;
    const double margin = radius_ + 1;
    scratch.resize(offsets_.size());
    for (int step = 0; step < kSteps; ++step) {
        if (!(x >= margin && y >= margin && x <= grey.cols - 1 - margin &&
              y <= grey.rows - 1 - margin))
            return out;
        cv::Vec<double, kTerms> rhs = cv::Vec<double, kTerms>::all(0);
        for (std::size_t k = 0; k < offsets_.size(); ++k) {
            const double v = weights_[k] * at(grey, x + offsets_[k].x, y + offsets_[k].y);
            const std::array<double, kTerms> a = terms(offsets_[k].x, offsets_[k].y);
            for (int i = 0; i < kTerms; ++i)
                rhs[i] += v * a[i];
        }
        const cv::Vec<double, kTerms> c = solve_ * rhs;
        const double hxx = 2 * c[3], hxy = c[4], hyy = 2 * c[5];
        const double det = hxx * hyy - hxy * hxy;
        if (!(det < 0)) return out;
        // The stationary point: H (u, v) = -(c1, c2).
        double u = -(hyy * c[1] - hxy * c[2]) / det;
        double v = -(-hxy * c[1] + hxx * c[2]) / det;
        const double length = std::hypot(u, v);
        if (length > scale_) {
            u *= scale_ / length;
            v *= scale_ / length;
        }
        x += u;
        y += v;
        if (std::hypot(x - x0, y - y0) > reach) return out;
        if (length < kSettled) {
            // The position's covariance: H^-1 G H^-T, G the linear terms' per unit noise.
            const cv::Matx22d inverse(hyy / det, -hxy / det, -hxy / det, hxx / det);
            const cv::Matx22d p = inverse * gradient_ * inverse.t();
            out.ok = true;
            out.x = x;
            out.y = y;
            out.spread = std::sqrt((p(0, 0) + p(1, 1)) / 2);
            out.curvature = std::sqrt(-det);
            return out;
        }
    }
    return out;
}

saddle_window::fit saddle_window::polish(const cv::Mat& grey, const fit& start,
                                         double reach) const {
    fit out = start;
    out.ok = false;
    double x = start.x, y = start.y;
    const double margin = radius_ + 2;
    if (!(x >= margin && y >= margin && x <= grey.cols - 1 - margin && y <= grey.rows - 1 - margin))
        return out;
    // Clipping matters where it is one-sided: a window whose black and white are both clipped
    // (a drawing of the board, an image of black at 0 and white at 255) is symmetric still.
    double lowest = 255, highest = 0;
    for (const cv::Point2d& d : offsets_) {
        const double v = at(grey, x + d.x, y + d.y);
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    const bool one_sided = !(clipped_level(lowest) && clipped_level(highest));
    for (int step = 0; step < kSteps; ++step) {
        if (!(x >= margin && y >= margin && x <= grey.cols - 1 - margin &&
              y <= grey.rows - 1 - margin))
            return out;
        cv::Matx44d normal = cv::Matx44d::zeros(), squared = cv::Matx44d::zeros();
        cv::Vec4d rhs = cv::Vec4d::all(0);
        double total = 0, kept = 0, odd_squared = 0;
        for (const std::size_t k : half_) {
            const double dx = offsets_[k].x, dy = offsets_[k].y, w = weights_[k];
            const double plus = at(grey, x + dx, y + dy), minus = at(grey, x - dx, y - dy);
            const std::array<double, 8> g = {
                at(grey, x + dx + 0.5, y + dy), at(grey, x + dx - 0.5, y + dy),
                at(grey, x - dx + 0.5, y - dy), at(grey, x - dx - 0.5, y - dy),
                at(grey, x + dx, y + dy + 0.5), at(grey, x + dx, y + dy - 0.5),
                at(grey, x - dx, y - dy + 0.5), at(grey, x - dx, y - dy - 0.5)};
            total += w;
            // A pair that touches a clipped pixel (a white square saturated by glare) follows
            // neither the pattern nor the light: it is left out.
            bool clipped = one_sided && (clipped_level(plus) || clipped_level(minus));
            for (const double v : g)
                clipped = clipped || (one_sided && clipped_level(v));
            if (clipped) continue;
            kept += w;
            const double gx = g[0] - g[1] - g[2] + g[3];
            const double gy = g[4] - g[5] - g[6] + g[7];
            const cv::Vec4d r(dx * (plus + minus), dy * (plus + minus), gx, gy);
            const double odd = plus - minus;
            odd_squared += w * odd * odd;
            for (int i = 0; i < 4; ++i) {
                rhs[i] += w * r[i] * odd;
                for (int j = 0; j < 4; ++j) {
                    normal(i, j) += w * r[i] * r[j];
                    squared(i, j) += w * w * r[i] * r[j];
                }
            }
        }
        // Too little of the window left unclipped to tell the corner by.
        if (!(kept >= kLeastUnclipped * total)) return out;
        bool solved = false;
        const cv::Matx44d inverse = normal.inv(cv::DECOMP_LU, &solved);
        if (!solved) return out;
        const cv::Vec4d theta = inverse * rhs;
        double u = -theta[2], v = -theta[3];
        const double length = std::hypot(u, v);
        if (length > scale_ / 2) {
            u *= scale_ / 2 / length;
            v *= scale_ / 2 / length;
        }
        x += u;
        y += v;
        if (!(std::hypot(x - start.x, y - start.y) <= reach)) return out;
        if (length < kSettled) {
            // The odd part's noise is that of two pixels.
            const cv::Matx44d c = 2.0 * inverse * squared * inverse;
            out.ok = true;
            out.x = x;
            out.y = y;
            out.spread = std::sqrt((c(2, 2) + c(3, 3)) / 2);
            // What the fit leaves of the odd part: the least-squares residual, weighted.
            out.residual = std::sqrt(std::max(0.0, odd_squared - theta.dot(rhs)) / kept);
            return out;
        }
    }
    return out;
}

double bilinear(const cv::Mat& grey, double x, double y) {
    return at(grey, x, y);
}

double edge_blur(const cv::Mat& grey, double x, double y, double nx, double ny, double contrast) {
    constexpr double kAcross = 3;  // the slope is sought this far either side [px]
    const double margin = kAcross + 2;
    if (!(x >= margin && y >= margin && x <= grey.cols - 1 - margin &&
          y <= grey.rows - 1 - margin) ||
        !(contrast > 0))
        return 0;
    double steepest = 0;
    for (double t = -kAcross; t <= kAcross; t += 0.25) {
        const double px = x + t * nx, py = y + t * ny;
        const double slope = std::abs(at(grey, px + 0.5 * nx, py + 0.5 * ny) -
                                      at(grey, px - 0.5 * nx, py - 0.5 * ny));
        steepest = std::max(steepest, slope);
    }
    if (!(steepest > 0)) return 0;
    // The slope over a pixel's step of a blurred step: its pixel's area and the step's own
    // width add 1/12 px^2 each.
    const double sigma = contrast / (steepest * std::sqrt(2 * M_PI));
    const double s2 = sigma * sigma - 2.0 / 12;
    return s2 > 0 ? std::sqrt(s2) : 0;
}

double image_noise(const cv::Mat& grey) {
    std::array<long long, 256> histogram{};
    long long count = 0;
    for (int r = 0; r < grey.rows; ++r) {
        const std::uint8_t* row = grey.ptr<std::uint8_t>(r);
        for (int c = 0; c + 1 < grey.cols; ++c) {
            ++histogram[static_cast<std::size_t>(std::abs(row[c + 1] - row[c]))];
            ++count;
        }
    }
    long long seen = 0;
    int median = 0;
    while (median < 255 && (seen += histogram[static_cast<std::size_t>(median)]) < count / 2)
        ++median;
    // |a - b| of two pixels of noise sigma has the median 0.6745 sqrt 2 sigma; a flat area of
    // 8-bit pixels still holds half a grey level of quantisation.
    return std::max(0.5, (median + 0.5) / (0.6745 * std::sqrt(2.0)));
}

double image_blur(const cv::Mat& grey) {
    constexpr double kSmoothing = 1.0;  // [px] against the noise; taken off again below
    cv::Mat smooth, gx, gy, magnitude;
    grey.convertTo(smooth, CV_32F);
    cv::GaussianBlur(smooth, smooth, cv::Size(0, 0), kSmoothing);
    cv::Sobel(smooth, gx, CV_32F, 1, 0, 3, 1.0 / 8);
    cv::Sobel(smooth, gy, CV_32F, 0, 1, 3, 1.0 / 8);
    cv::magnitude(gx, gy, magnitude);
    std::vector<float> values(magnitude.begin<float>(), magnitude.end<float>());
    if (values.empty()) return 0;
    std::vector<float> levels(smooth.begin<float>(), smooth.end<float>());
    const auto quantile = [](std::vector<float>& v, double q) {
        const auto k = static_cast<std::ptrdiff_t>(q * static_cast<double>(v.size() - 1));
        std::nth_element(v.begin(), v.begin() + k, v.end());
        return static_cast<double>(v[static_cast<std::size_t>(k)]);
    };
    const double steepest = quantile(values, 0.999);
    const double contrast = quantile(levels, 0.99) - quantile(levels, 0.01);
    if (!(steepest > 0)) return 0;
    const double sigma = contrast / (steepest * std::sqrt(2 * M_PI));
    const double s2 = sigma * sigma - kSmoothing * kSmoothing - 1.0 / 12;
    return s2 > 0 ? std::sqrt(s2) : 0;
}

}  // namespace rigcal::detail
