// SPDX-License-Identifier: MIT
// Finding the boards in an image: the markers first, then every corner of each board that
// its markers predict, refined to a fraction of a pixel where the image shows it.
//
// The pipeline:
// - markers: OpenCV's detectMarkers with its default settings (trusted), and again with
//   settings that decode blurred markers (every correctable bit corrected, a wider margin of
//   each cell ignored), whose extra markers are kept only where the board's geometry confirms
//   them: where the homography of the board's confirmed markers nearest to it puts all four
//   of its corners. A board with fewer than two trusted markers confirms its first ones by
//   consensus: three or more of them on one homography.
// - corners: each corner of a board is predicted by the homography of its board's markers
//   nearest to it (so the lens's curvature is followed locally), then refined as the saddle
//   point of the intensity (detect/saddle.h) over a window of 0.3 of the square's side in the
//   image, polished for uneven light. It is kept where the fit converged within a quarter of
//   a square, what it leaves unexplained is near the noise (nothing covers part of the
//   window), the two squares that should be black are darker than the two that should be
//   white by a clear contrast, and its place agrees, within max(0.5 px, 0.01 square), with
//   the homography of the board's other corners nearest to it. Corners that the markers left
//   unpredicted (too far from any) are predicted again from the corners found around them,
//   until no more are found.
// OpenCV puts the centre of the pixel (0, 0) at (0, 0); rigcal at (0.5, 0.5): every corner
// gains half a pixel.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>

#include "detect/boards.h"
#include "detect/codecs.h"
#include "detect/saddle.h"

namespace rigcal {

namespace {

// A corner whose window would reach within this of the frame's edge is left out [px].
constexpr double kEdge = 6;
// The refinement's window: this share of the distance to the nearest marker corner in the
// image, within these bounds [px]; corners of squares smaller than kSmallestSquare pixels are
// not measured.
constexpr double kWindowShare = 0.75;
constexpr double kSmallestWindow = 2.5, kLargestWindow = 20;
constexpr double kSmallestSquare = 8;
// How far a fit may go from its prediction: from the markers, and from found corners
// [squares].
constexpr double kReachFromMarkers = 0.25, kReachFromCorners = 0.12;
// How far the polish for uneven light may move a saddle point [share of the window's radius].
constexpr double kPolishReach = 0.25;
// The least contrast of a corner [grey levels], and in units of the image's noise.
constexpr double kLeastContrast = 12, kLeastContrastInNoise = 5;
// The odd part about a corner that its fit leaves unexplained: at most this many times the
// image's noise, or this share of the corner's contrast [grey levels].
constexpr double kUnexplainedInNoise = 8, kUnexplainedShare = 0.06;
// A corner agrees with its neighbours within max(kAgreement px, kAgreementShare squares).
constexpr double kAgreement = 0.5, kAgreementShare = 0.01;
// A marker is confirmed where each of its corners lies within this share of its side of the
// place the homography puts it.
constexpr double kMarkerTolerance = 0.25;
// An image blurred beyond this [px] is searched for markers once more, sharpened by an unsharp
// mask of this sigma [px] and gain.
constexpr double kSharpenBeyond = 1.2, kSharpenSigma = 2, kSharpenGain = 2;
// The neighbours a prediction or check is made from.
constexpr std::size_t kNearestMarkers = 4, kNearestCorners = 8, kFewestCorners = 6;

cv::Mat view(const grey_image& image) {
    return cv::Mat(image.height, image.width, CV_8U,
                   const_cast<std::uint8_t*>(image.pixels.data()));
}

struct seen_marker {
    int id = 0;
    std::vector<cv::Point2f> corners;
    bool trusted = false;
};

cv::Point2f centre_of(const std::vector<cv::Point2f>& q) {
    return (q[0] + q[1] + q[2] + q[3]) / 4;
}

std::vector<seen_marker> find_markers(const cv::Mat& grey,
                                      const cv::Ptr<cv::aruco::Dictionary>& dictionary,
                                      double blur) {
    std::vector<seen_marker> out;
    std::vector<std::vector<cv::Point2f>> markers;
    std::vector<int> ids;
    cv::aruco::detectMarkers(grey, dictionary, markers, ids);
    for (std::size_t i = 0; i < ids.size(); ++i)
        out.push_back({ids[i], markers[i], true});
    const cv::Ptr<cv::aruco::DetectorParameters> blurred = cv::aruco::DetectorParameters::create();
    blurred->errorCorrectionRate = 1.0;
    blurred->perspectiveRemoveIgnoredMarginPerCell = 0.3;
    markers.clear();
    ids.clear();
    const auto add = [&] {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            bool known = false;
            for (const seen_marker& m : out)
                known = known || (m.id == ids[i] &&
                                  cv::norm(centre_of(m.corners) - centre_of(markers[i])) < 1);
            if (!known) out.push_back({ids[i], markers[i], false});
        }
        markers.clear();
        ids.clear();
    };
    cv::aruco::detectMarkers(grey, dictionary, markers, ids, blurred);
    add();
    if (blur > kSharpenBeyond) {
        // A blurred image once more, sharpened by an unsharp mask: at a defocus of 2.5 px it
        // decodes three times the markers.
        cv::Mat smooth, sharp;
        grey.convertTo(sharp, CV_32F);
        cv::GaussianBlur(sharp, smooth, cv::Size(0, 0), kSharpenSigma);
        sharp = sharp * (1 + kSharpenGain) - smooth * kSharpenGain;
        sharp.convertTo(sharp, CV_8U);
        cv::aruco::detectMarkers(sharp, dictionary, markers, ids, blurred);
        add();
    }
    return out;
}

double side_of(const std::vector<cv::Point2f>& q) {
    double sum = 0;
    for (std::size_t i = 0; i < 4; ++i)
        sum += cv::norm(q[i] - q[(i + 1) % 4]);
    return sum / 4;
}

// The homography from board points to image points; empty where it cannot be had.
cv::Mat homography(const std::vector<cv::Point2f>& board, const std::vector<cv::Point2f>& image) {
    if (board.size() < 4) return {};
    if (board.size() == 4) return cv::getPerspectiveTransform(board, image);
    return cv::findHomography(board, image, 0);
}

double segment_distance(cv::Point2d p, cv::Point2d a, cv::Point2d b) {
    const cv::Point2d ab = b - a;
    const double t = std::clamp((p - a).dot(ab) / std::max(ab.dot(ab), 1e-300), 0.0, 1.0);
    return cv::norm(p - (a + t * ab));
}

cv::Point2d apply(const cv::Mat& h, cv::Point2d p) {
    const double* m = h.ptr<double>();
    const double w = m[6] * p.x + m[7] * p.y + m[8];
    return {(m[0] * p.x + m[1] * p.y + m[2]) / w, (m[3] * p.x + m[4] * p.y + m[5]) / w};
}

// A board's marker as OpenCV's board has it: its four corners in the board's plane [mm].
std::vector<cv::Point2f> board_corners_of(const cv::aruco::CharucoBoard& board, int index) {
    std::vector<cv::Point2f> out;
    for (const cv::Point3f& p : board.objPoints[static_cast<std::size_t>(index)])
        out.emplace_back(p.x, p.y);
    return out;
}

// The homography of the markers nearest (in the board's plane) to the board point p, of those
// in `use`.
cv::Mat nearest_homography(const std::vector<std::vector<cv::Point2f>>& board_quads,
                           const std::vector<std::vector<cv::Point2f>>& image_quads,
                           const std::vector<std::size_t>& use, cv::Point2f p, std::size_t count) {
    std::vector<std::pair<double, std::size_t>> by_distance;
    for (const std::size_t i : use)
        by_distance.emplace_back(cv::norm(centre_of(board_quads[i]) - p), i);
    const std::size_t n = std::min(count, by_distance.size());
    std::partial_sort(by_distance.begin(), by_distance.begin() + static_cast<std::ptrdiff_t>(n),
                      by_distance.end());
    std::vector<cv::Point2f> from, to;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = by_distance[k].second;
        from.insert(from.end(), board_quads[i].begin(), board_quads[i].end());
        to.insert(to.end(), image_quads[i].begin(), image_quads[i].end());
    }
    return homography(from, to);
}

bool fits(const cv::Mat& h, const std::vector<cv::Point2f>& board,
          const std::vector<cv::Point2f>& image) {
    if (h.empty()) return false;
    const double tolerance = kMarkerTolerance * side_of(image);
    for (std::size_t c = 0; c < 4; ++c)
        if (!(cv::norm(apply(h, board[c]) - cv::Point2d(image[c])) <= tolerance)) return false;
    return true;
}

// The markers of one board that its geometry confirms: indices into `seen`.
std::vector<std::size_t> confirmed_markers(const std::vector<seen_marker>& seen,
                                           const std::vector<std::size_t>& own,
                                           const cv::aruco::CharucoBoard& board, int first_id,
                                           std::vector<std::vector<cv::Point2f>>& board_quads) {
    board_quads.assign(seen.size(), {});
    for (const std::size_t i : own)
        board_quads[i] = board_corners_of(board, seen[i].id - first_id);
    std::vector<std::vector<cv::Point2f>> image_quads(seen.size());
    for (const std::size_t i : own)
        image_quads[i] = seen[i].corners;
    std::vector<std::size_t> kept;
    for (const std::size_t i : own)
        if (seen[i].trusted) kept.push_back(i);
    if (kept.size() < 2) {
        // A consensus: the pair whose homography the most of the others fit.
        std::vector<std::size_t> best = kept;
        for (std::size_t a = 0; a < own.size(); ++a)
            for (std::size_t b = a + 1; b < own.size(); ++b) {
                const std::size_t i = own[a], j = own[b];
                if (seen[i].id == seen[j].id) continue;
                std::vector<cv::Point2f> from = board_quads[i], to = image_quads[i];
                from.insert(from.end(), board_quads[j].begin(), board_quads[j].end());
                to.insert(to.end(), image_quads[j].begin(), image_quads[j].end());
                const cv::Mat h = homography(from, to);
                if (!fits(h, board_quads[i], image_quads[i]) ||
                    !fits(h, board_quads[j], image_quads[j]))
                    continue;
                std::vector<std::size_t> agree;
                for (const std::size_t k : own)
                    if (fits(h, board_quads[k], image_quads[k])) agree.push_back(k);
                if (agree.size() >= 3 && agree.size() > best.size()) best = agree;
            }
        kept = best;
    }
    // Each further marker, where its confirmed neighbours put it.
    for (bool grew = true; grew && !kept.empty();) {
        grew = false;
        for (const std::size_t i : own) {
            if (std::find(kept.begin(), kept.end(), i) != kept.end()) continue;
            bool taken = false;
            for (const std::size_t k : kept)
                taken = taken || seen[k].id == seen[i].id;
            if (taken) continue;
            const cv::Mat h = nearest_homography(board_quads, image_quads, kept,
                                                 centre_of(board_quads[i]), kNearestMarkers);
            if (fits(h, board_quads[i], image_quads[i])) {
                kept.push_back(i);
                grew = true;
            }
        }
    }
    return kept;
}

struct corner_state {
    bool found = false;
    cv::Point2d at;          // OpenCV's convention
    double square = 0;       // the square's side in the image [px]
    double uncertainty = 0;  // [px]
    double blur = 0, contrast = 0;
};

class corner_finder {
  public:
    corner_finder(const cv::Mat& grey, double noise) : grey_(grey), noise_(noise) {}

    // Refines the corner at the board point b (a corner of the board of squares `square` mm,
    // whose square below and to the right is black when `black_after`) from the prediction h.
    bool refine(const cv::Mat& h, cv::Point2f b, double square, double strip, bool black_after,
                double reach, corner_state& out) {
        if (h.empty()) return false;
        const cv::Point2d p0 = apply(h, b);
        const cv::Point2d ex = apply(h, b + cv::Point2f(static_cast<float>(square / 2), 0)) -
                               apply(h, b - cv::Point2f(static_cast<float>(square / 2), 0));
        const cv::Point2d ey = apply(h, b + cv::Point2f(0, static_cast<float>(square / 2))) -
                               apply(h, b - cv::Point2f(0, static_cast<float>(square / 2)));
        const double side = std::min(cv::norm(ex), cv::norm(ey));
        if (!std::isfinite(side) || side < kSmallestSquare) return false;
        // The window stays clear of the markers' borders in the two white squares (the
        // markers' edges nearest to the corner run `strip` from it along both axes): in an
        // oblique view they break the pattern's symmetry about the corner.
        const float gap = static_cast<float>(strip), far = static_cast<float>(square - strip);
        const float flip = black_after ? -1.0F : 1.0F;  // the white squares' quadrants
        double clear = std::numeric_limits<double>::infinity();
        for (const float q : {1.0F, -1.0F}) {
            const cv::Point2d corner = apply(h, b + cv::Point2f(q * gap, q * flip * gap));
            for (const cv::Point2f end :
                 {cv::Point2f(q * gap, q * flip * far), cv::Point2f(q * far, q * flip * gap)})
                clear = std::min(clear, segment_distance(p0, corner, apply(h, b + end)));
        }
        const double radius =
            std::clamp(std::round(2 * kWindowShare * clear) / 2, kSmallestWindow, kLargestWindow);
        const detail::saddle_window& window = window_of(radius);
        const detail::saddle_window::fit saddle =
            window.refine(grey_, p0.x, p0.y, reach * side, scratch_);
        if (!saddle.ok) return false;
        // Polished for uneven light (glare, a gradient, a shadow's edge), which moves the
        // saddle point by up to a pixel: a fit that has to move it further is left out.
        const detail::saddle_window::fit f = window.polish(grey_, saddle, kPolishReach * radius);
        if (!f.ok) return false;
        if (!(f.x >= kEdge && f.y >= kEdge && f.x <= grey_.cols - 1 - kEdge &&
              f.y <= grey_.rows - 1 - kEdge))
            return false;
        // The four squares' colours, along the diagonals.
        const cv::Point2d at(f.x, f.y);
        const double probe = strip / square / 2;
        const cv::Point2d d1 = probe * (ex + ey), d2 = probe * (ex - ey);
        const double a = sample(at + d1), c = sample(at - d1);  // after and before: one colour
        const double e = sample(at + d2), g = sample(at - d2);  // the other
        const double dark = black_after ? std::max(a, c) : std::max(e, g);
        const double light = black_after ? std::min(e, g) : std::min(a, c);
        const double contrast = black_after ? (e + g - a - c) / 2 : (a + c - e - g) / 2;
        if (!(light > dark && contrast >= std::max(kLeastContrast, kLeastContrastInNoise * noise_)))
            return false;
        // What the fit cannot explain (something in front of the board within the window, a
        // shadow's edge) is no more than the noise and a small share of the contrast.
        if (!(f.residual <= std::max(kUnexplainedInNoise * noise_, kUnexplainedShare * contrast)))
            return false;
        out.found = true;
        out.at = at;
        out.square = side;
        out.uncertainty = f.spread * noise_;
        out.contrast = contrast;
        // The blur, from the edges between the squares, half a square from the corner.
        std::vector<double> blurs;
        for (const cv::Point2d& half : {ex / 2, -ex / 2, ey / 2, -ey / 2}) {
            const cv::Point2d across = (half == ex / 2 || half == -ex / 2) ? ey : ex;
            const double n = cv::norm(across);
            const double blur = detail::edge_blur(grey_, at.x + half.x, at.y + half.y, across.x / n,
                                                  across.y / n, contrast);
            if (blur > 0) blurs.push_back(blur);
        }
        std::sort(blurs.begin(), blurs.end());
        out.blur = blurs.empty() ? 0 : blurs[blurs.size() / 2];
        return true;
    }

  private:
    const detail::saddle_window& window_of(double radius) {
        const int key = static_cast<int>(std::lround(radius * 2));
        auto it = windows_.find(key);
        if (it == windows_.end()) it = windows_.emplace(key, detail::saddle_window(radius)).first;
        return it->second;
    }
    double sample(cv::Point2d p) const {
        const int x = std::clamp(static_cast<int>(std::lround(p.x)), 0, grey_.cols - 1);
        const int y = std::clamp(static_cast<int>(std::lround(p.y)), 0, grey_.rows - 1);
        return grey_.at<std::uint8_t>(y, x);
    }
    const cv::Mat& grey_;
    double noise_;
    std::map<int, detail::saddle_window> windows_;
    std::vector<double> scratch_;
};

// The homography of the found corners nearest to corner j (itself left out).
cv::Mat corners_homography(const std::vector<cv::Point2f>& board_points,
                           const std::vector<corner_state>& state, std::size_t j) {
    std::vector<std::pair<double, std::size_t>> by_distance;
    for (std::size_t i = 0; i < state.size(); ++i)
        if (state[i].found && i != j)
            by_distance.emplace_back(cv::norm(board_points[i] - board_points[j]), i);
    if (by_distance.size() < kFewestCorners) return {};
    const std::size_t n = std::min(kNearestCorners, by_distance.size());
    std::partial_sort(by_distance.begin(), by_distance.begin() + static_cast<std::ptrdiff_t>(n),
                      by_distance.end());
    std::vector<cv::Point2f> from, to;
    for (std::size_t k = 0; k < n; ++k) {
        from.push_back(board_points[by_distance[k].second]);
        to.emplace_back(state[by_distance[k].second].at);
    }
    return homography(from, to);
}

double median_of(std::vector<double> v) {
    if (v.empty()) return 0;
    const std::size_t k = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

}  // namespace

std::vector<std::array<double, 3>> target_corners(const charuco_target& t) {
    std::vector<std::array<double, 3>> out;
    for (const charuco_board& b : t.boards)
        for (int row = 1; row < b.rows; ++row)
            for (int column = 1; column < b.columns; ++column)
                out.push_back(detail::board_to_world(b, column * b.square, row * b.square));
    return out;
}

namespace {

detection find_corners(const grey_image& image, const charuco_target& t) {
    detection d;
    d.markers_found.assign(t.boards.size(), 0);
    d.corners_found.assign(t.boards.size(), 0);
    d.blur.assign(t.boards.size(), 0);
    d.contrast.assign(t.boards.size(), 0);
    if (image.width < 2 * kEdge || image.height < 2 * kEdge) return d;
    const cv::Mat grey = view(image);
    const cv::Ptr<cv::aruco::Dictionary> dictionary = detail::dictionary_of(t);
    d.image_blur = detail::image_blur(grey);
    const std::vector<seen_marker> seen = find_markers(grey, dictionary, d.image_blur);

    for (const seen_marker& m : seen) {
        if (!m.trusted) continue;
        bool known = false;
        for (const charuco_board& b : t.boards)
            known = known || (m.id >= b.first_id && m.id < b.first_id + b.markers());
        if (!known) d.stray_ids.push_back(m.id);
    }
    std::sort(d.stray_ids.begin(), d.stray_ids.end());
    d.stray_ids.erase(std::unique(d.stray_ids.begin(), d.stray_ids.end()), d.stray_ids.end());

    corner_finder finder(grey, detail::image_noise(grey));
    const auto rejected = [&d](cv::Point2d p) { d.rejected.push_back({p.x + 0.5, p.y + 0.5}); };
    for (std::size_t k = 0; k < t.boards.size(); ++k) {
        const charuco_board& b = t.boards[k];
        const cv::Ptr<cv::aruco::CharucoBoard> board = detail::opencv_board(t, static_cast<int>(k));
        std::vector<std::size_t> own;
        for (std::size_t i = 0; i < seen.size(); ++i)
            if (seen[i].id >= b.first_id && seen[i].id < b.first_id + b.markers()) own.push_back(i);
        std::vector<std::vector<cv::Point2f>> board_quads;
        const std::vector<std::size_t> kept =
            confirmed_markers(seen, own, *board, b.first_id, board_quads);
        for (const std::size_t i : own)
            if (std::find(kept.begin(), kept.end(), i) == kept.end())
                rejected(cv::Point2d(centre_of(seen[i].corners)));
        d.markers_found[k] = static_cast<int>(kept.size());
        if (kept.empty()) continue;
        std::vector<std::vector<cv::Point2f>> image_quads(seen.size());
        for (const std::size_t i : kept)
            image_quads[i] = seen[i].corners;

        const std::vector<cv::Point3f>& chessboard = board->chessboardCorners;
        std::vector<cv::Point2f> points;
        for (const cv::Point3f& p : chessboard)
            points.emplace_back(p.x, p.y);
        std::vector<corner_state> state(points.size());
        const auto black_after = [&b](std::size_t j) {
            const int column = static_cast<int>(j) % (b.columns - 1) + 1;
            const int row = static_cast<int>(j) / (b.columns - 1) + 1;
            return (column + row) % 2 == 0;
        };
        std::vector<char> refused(points.size(), 0);
        const double strip = (b.square - b.marker) / 2;
        // From the markers: every corner within two squares of a confirmed marker.
        for (std::size_t j = 0; j < points.size(); ++j) {
            double nearest = std::numeric_limits<double>::infinity();
            for (const std::size_t i : kept)
                nearest =
                    std::min<double>(nearest, cv::norm(centre_of(board_quads[i]) - points[j]));
            if (!(nearest <= 2 * b.square)) continue;
            const cv::Mat h =
                nearest_homography(board_quads, image_quads, kept, points[j], kNearestMarkers);
            finder.refine(h, points[j], b.square, strip, black_after(j), kReachFromMarkers,
                          state[j]);
        }
        // Then from the corners found, until no more are found.
        for (bool grew = true; grew;) {
            grew = false;
            for (std::size_t j = 0; j < points.size(); ++j) {
                if (state[j].found || refused[j]) continue;
                const cv::Mat h = corners_homography(points, state, j);
                grew = finder.refine(h, points[j], b.square, strip, black_after(j),
                                     kReachFromCorners, state[j]) ||
                       grew;
            }
            // Every corner kept agrees with its neighbours: the worst that does not goes,
            // one at a time, so that one stray corner does not take its neighbours with it.
            for (;;) {
                double worst = 0;
                std::size_t worst_j = points.size();
                for (std::size_t j = 0; j < points.size(); ++j) {
                    if (!state[j].found) continue;
                    const cv::Mat h = corners_homography(points, state, j);
                    if (h.empty()) continue;
                    const double off = cv::norm(apply(h, points[j]) - state[j].at) /
                                       std::max(kAgreement, kAgreementShare * state[j].square);
                    if (off > worst) {
                        worst = off;
                        worst_j = j;
                    }
                }
                if (worst <= 1) break;
                rejected(state[worst_j].at);
                state[worst_j] = corner_state{};
                refused[worst_j] = 1;  // not tried again
            }
        }
        std::vector<double> blurs, contrasts;
        for (std::size_t j = 0; j < points.size(); ++j) {
            if (!state[j].found) continue;
            const int id = static_cast<int>(j);
            const int column = id % (b.columns - 1) + 1, row = id / (b.columns - 1) + 1;
            const std::array<double, 3> w =
                detail::board_to_world(b, column * b.square, row * b.square);
            d.points.push_back({w[0], w[1], w[2], state[j].at.x + 0.5, state[j].at.y + 0.5});
            d.board_of_point.push_back(static_cast<int>(k));
            d.corner_of_point.push_back(id);
            d.uncertainty.push_back(state[j].uncertainty);
            blurs.push_back(state[j].blur);
            contrasts.push_back(state[j].contrast);
            ++d.corners_found[k];
        }
        d.blur[k] = median_of(blurs);
        d.contrast[k] = median_of(contrasts);
    }
    return d;
}

}  // namespace

namespace {

// OpenCV silent while it looks for the markers, whose failures it would print; the caller's
// level back afterwards, however the detection ends.
class quiet_opencv {
  public:
    quiet_opencv()
        : before_(cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT)) {}
    ~quiet_opencv() { cv::utils::logging::setLogLevel(before_); }
    quiet_opencv(const quiet_opencv&) = delete;
    quiet_opencv& operator=(const quiet_opencv&) = delete;

  private:
    cv::utils::logging::LogLevel before_;
};

}  // namespace

detection detect(const grey_image& image, const charuco_target& t) {
    const quiet_opencv quiet;
    if (image.pixels.size() !=
        static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
        throw error(error_code::invalid_input,
                    "the image's pixels do not fill its width and height\n");
    try {
        return find_corners(image, t);
    } catch (const cv::Exception& e) {
        throw error(error_code::invalid_input,
                    std::string("the detection failed: ") + e.what() + "\n");
    }
}

std::string overlay_png(const grey_image& image, const detection& d) {
    cv::Mat colour;
    cv::cvtColor(view(image), colour, cv::COLOR_GRAY2BGR);
    const cv::Scalar colours[] = {{0, 0, 255},   {0, 200, 0},   {255, 64, 0},
                                  {0, 200, 255}, {255, 0, 255}, {255, 255, 0}};
    const double scale = std::max(0.35, std::min(image.width, image.height) / 2400.0);
    // The candidates not kept: a cross in a colour of no board's.
    const cv::Scalar refused(160, 160, 160);
    for (const std::array<double, 2>& r : d.rejected) {
        const cv::Point p(static_cast<int>(std::lround((r[0] - 0.5) * 16)),
                          static_cast<int>(std::lround((r[1] - 0.5) * 16)));
        cv::line(colour, p - cv::Point(6 * 16, 6 * 16), p + cv::Point(6 * 16, 6 * 16), refused, 1,
                 cv::LINE_AA, 4);
        cv::line(colour, p - cv::Point(6 * 16, -6 * 16), p + cv::Point(6 * 16, -6 * 16), refused, 1,
                 cv::LINE_AA, 4);
    }
    for (std::size_t i = 0; i < d.points.size(); ++i) {
        const cv::Scalar& c = colours[static_cast<std::size_t>(d.board_of_point[i]) % 6];
        // Back to OpenCV's convention of pixel centres at whole numbers.
        const cv::Point2d at(d.points[i].column - 0.5, d.points[i].row - 0.5);
        const int shift = 4;  // sub-pixel drawing: coordinates in 1/16 pixel
        const cv::Point p(static_cast<int>(std::lround(at.x * 16)),
                          static_cast<int>(std::lround(at.y * 16)));
        cv::circle(colour, p, 5 * 16, c, 1, cv::LINE_AA, shift);
        cv::line(colour, p - cv::Point(8 * 16, 0), p + cv::Point(8 * 16, 0), c, 1, cv::LINE_AA,
                 shift);
        cv::line(colour, p - cv::Point(0, 8 * 16), p + cv::Point(0, 8 * 16), c, 1, cv::LINE_AA,
                 shift);
        // The point's number in the data file, from 1, as the report, the residuals and the
        // picture number it; its board beside it.
        cv::putText(colour, std::to_string(i + 1) + " b" + std::to_string(d.board_of_point[i] + 1),
                    cv::Point(static_cast<int>(at.x) + 7, static_cast<int>(at.y) - 7),
                    cv::FONT_HERSHEY_SIMPLEX, scale, c, 1, cv::LINE_AA);
    }
    return detail::encode_png(colour.cols, colour.rows, 3, colour.ptr(), 0);
}

}  // namespace rigcal
