#include "view/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "model/statistics.h"
#include "view/residuals.h"

namespace {

constexpr int kClasses = 5;
// The error classes from the smallest errors to the largest: blue, teal, green, orange, red,
// apart in lightness as well as hue. Marks, centre and barrel limit have colours of their own.
constexpr const char* kClassColour[kClasses] = {"#1f4e9c", "#2a9d8f", "#8ab17d", "#e9a23b",
                                                "#d1495b"};
constexpr const char* kMarkColour = "#1a1a1a";
constexpr const char* kOutlierColour = "#d62728";  // rings and numbers of rejected points
constexpr const char* kCentreColour = "#555555";
constexpr const char* kBarrelColour = "#7a3ea1";
constexpr const char* kFrameFill = "#f0f0f0";

// Frame coordinates are taken at most this far out: no frame buffer has a billion pixels, and
// it keeps every computed extent and coordinate finite.
constexpr double kFarthestFrame = 1e9;
// Drawn coordinates stop here, far outside the canvas (the panel clips its vectors), which
// keeps every number of the file short.
constexpr double kFarthestDrawn = 1e5;

constexpr double kPanelMaxWidth = 640;   // [canvas units] of the frame panel
constexpr double kPanelMaxHeight = 560;  // [canvas units]
constexpr double kLeft = 70;             // [canvas units] left edge of both panels
constexpr double kPanelTop = 96;         // [canvas units] below the title
constexpr double kLegendWidth = 260;     // [canvas units]
constexpr double kLegendHeight = 330;    // [canvas units] that the legend column needs
constexpr double kLowerHeight = 220;     // [canvas units] of the error-against-distance panel
constexpr double kMarkRadius = 2.5;      // [canvas units]
constexpr double kVectorWidth = 2;       // [canvas units]
// The longest error vector is drawn at most this fraction of the frame panel's larger side.
constexpr double kLongestVector = 0.12;
// Room around the frame and the points, as a fraction of the larger span.
constexpr double kPadding = 0.02;

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// A frame coordinate as the layout takes it: finite and within kFarthestFrame.
double frame_coordinate(double v) {
    if (std::isnan(v)) return 0;
    return std::clamp(v, -kFarthestFrame, kFarthestFrame);
}

// A canvas coordinate as the file writes it.
double drawn(double v) {
    if (std::isnan(v)) return 0;
    return std::clamp(v, -kFarthestDrawn, kFarthestDrawn);
}

// Where the frame panel shows which frame-buffer pixel.
struct frame_panel {
    double x_lo, x_hi, y_lo, y_hi;  // [pixels] the frame-buffer extent shown
    double scale;                   // [canvas units per pixel]
    double left, top, width, height;

    double x(double column) const {
        return drawn(left + (frame_coordinate(column) - x_lo) * scale);
    }
    double y(double row) const { return drawn(top + (frame_coordinate(row) - y_lo) * scale); }
};

// The lower panel: error length [pixels] against distance from the image centre [pixels].
struct trend_panel {
    double left, top, width, height;
    double distance_top, distance_step;  // [pixels] of the horizontal axis
    double error_top, error_step;        // [pixels] of the vertical axis

    double x(double distance) const {
        return drawn(left + std::min(distance, distance_top) / distance_top * width);
    }
    double y(double error) const {
        const double e = std::isfinite(error) ? std::min(error, error_top) : error_top;
        return drawn(top + height - e / error_top * height);
    }
};

// The class of an error length, 0 to kClasses - 1, for classes step wide; an error that is not
// finite is in the last.
int error_class(double error, double step) {
    if (!std::isfinite(error)) return kClasses - 1;
    return std::min(kClasses - 1, static_cast<int>(error / step));
}

void text_line(std::FILE* out, double x, double y, const char* attributes,
               const std::string& text) {
    std::fprintf(out, "<text x=\"%.2f\" y=\"%.2f\"%s>%s</text>\n", x, y, attributes,
                 xml_text(text).c_str());
}

std::string printed(const char* format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

}  // namespace

double step_at_least(double v) {
    if (!(v > 0) || !std::isfinite(v)) return 1;
    const double decade = std::pow(10.0, std::floor(std::log10(v)));
    for (const double m : {1.0, 2.0, 5.0})
        if (m * decade >= v) return m * decade;
    return 10 * decade;
}

double step_at_most(double v) {
    if (!(v > 0) || !std::isfinite(v)) return 1;
    const double decade = std::pow(10.0, std::floor(std::log10(v)));
    for (const double m : {5.0, 2.0, 1.0})
        if (m * decade <= v) return m * decade;
    // pow rounded the decade above v.
    return 0.5 * decade;
}

std::string xml_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '"':
                    out += "&quot;";
                    break;
                case '\'':
                    out += "&apos;";
                    break;
                default:
                    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                        out += kReplacement;
                    else
                        out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // A multi-byte sequence: its length from the lead byte, the smallest code point that
        // needs that length (a shorter encoding is not valid UTF-8).
        std::size_t length = 0;
        std::uint32_t code = 0, least = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2, code = c & 0x1F, least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, code = c & 0x0F, least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, code = c & 0x07, least = 0x10000;
        }
        bool valid = length > 0 && i + length <= s.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(s[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        valid = valid && code >= least && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF) &&
                code != 0xFFFE && code != 0xFFFF;
        if (valid) {
            out.append(s.substr(i, length));
            i += length;
        } else {
            out += kReplacement;
            ++i;
        }
    }
    return out;
}

void write_fit_svg(std::FILE* out, const camera& cam, const calibration_data& data,
                   const fit_labels& labels) {
    const camera_parameters& g = cam.geometry;
    const int n = data.point_count;
    const double Cx = frame_coordinate(g.Cx), Cy = frame_coordinate(g.Cy);
    const bool rows_known = labels.frame_rows > 0;
    const double frame_cols = frame_coordinate(g.frame_cols);
    const double frame_rows = frame_coordinate(rows_known ? labels.frame_rows : 2 * g.Cy);

    // The extent: the frame buffer and every point; the largest error and distance from the
    // centre.
    double x_lo = std::min(0.0, frame_cols), x_hi = std::max(0.0, frame_cols);
    double y_lo = std::min(0.0, frame_rows), y_hi = std::max(0.0, frame_rows);
    double error_max = 0, distance_max = 0;
    for (int i = 0; i < n; ++i) {
        const double column = frame_coordinate(data.frame_x[i]);
        const double row = frame_coordinate(data.frame_y[i]);
        x_lo = std::min(x_lo, column), x_hi = std::max(x_hi, column);
        y_lo = std::min(y_lo, row), y_hi = std::max(y_hi, row);
        const image_residual r = distorted_plane_residual(cam, data, i);
        const double error = residual_length(r.dX, r.dY);
        if (std::isfinite(error)) error_max = std::max(error_max, error);
        distance_max = std::max(distance_max, std::hypot(column - Cx, row - Cy));
    }
    const double span = std::max({x_hi - x_lo, y_hi - y_lo, 1.0});
    x_lo -= kPadding * span, x_hi += kPadding * span;
    y_lo -= kPadding * span, y_hi += kPadding * span;
    const double scale = std::min(kPanelMaxWidth / (x_hi - x_lo), kPanelMaxHeight / (y_hi - y_lo));
    frame_panel frame{x_lo, x_hi, y_lo, y_hi, scale, kLeft, kPanelTop, 0, 0};
    frame.width = (x_hi - x_lo) * scale;
    frame.height = (y_hi - y_lo) * scale;

    // Error classes of equal width, the last ending at or above the largest error; vectors
    // magnified by a 1-2-5 factor that draws the longest one at most kLongestVector of the
    // panel; a scale bar of a 1-2-5 length of error not above the largest.
    const double class_step = error_max > 0 ? step_at_least(error_max / kClasses) : 0.2;
    const double magnification =
        error_max > 0 ? step_at_most(kLongestVector * (1 + 2 * kPadding) * span / error_max) : 1;
    const double bar_error = error_max > 0 ? step_at_most(error_max) : 1;

    double mean, stddev, max, sse;
    distorted_plane_error(cam, data, &mean, &stddev, &max, &sse);

    const double content_width = std::max(frame.width, 420.0);
    const double legend_left = kLeft + content_width + 36;
    const double width = legend_left + kLegendWidth;
    trend_panel trend{kLeft,
                      kPanelTop + std::max(frame.height, kLegendHeight) + 64,
                      width - kLeft - 40,
                      kLowerHeight,
                      0,
                      0,
                      kClasses * class_step,
                      class_step};
    trend.distance_step = distance_max > 0 ? step_at_least(distance_max / 5) : 100;
    trend.distance_top =
        std::max(1.0, std::ceil(distance_max / trend.distance_step)) * trend.distance_step;
    const double height = trend.top + trend.height + 52;

    std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", out);
    std::fprintf(out,
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                 "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n",
                 std::ceil(width), std::ceil(height), std::ceil(width), std::ceil(height));
    std::fprintf(out, "<title>Calibration fit: %s</title>\n", xml_text(labels.data_file).c_str());
    std::fprintf(out, "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n");

    // The title.
    text_line(out, kLeft, 28, " font-size=\"16\" font-weight=\"bold\"",
              "Calibration fit: " + labels.data_file);
    text_line(out, kLeft, 50, "", "camera: " + labels.camera_type + ";  mode: " + labels.mode);
    char line[256];
    std::snprintf(line, sizeof line,
                  "distorted image plane error: mean = %.6lf, max = %.6lf [pixels] over %d points",
                  mean, max, n);
    text_line(out, kLeft, 70, "", line);

    // The frame panel: its extent, the frame buffer, the barrel limit, the centre.
    std::fprintf(out,
                 "<defs><clipPath id=\"frame-clip\"><rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" "
                 "height=\"%.2f\"/></clipPath></defs>\n",
                 frame.left, frame.top, frame.width, frame.height);
    std::fprintf(out,
                 "<rect id=\"frame-panel\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" "
                 "fill=\"#ffffff\" stroke=\"#999999\"/>\n",
                 frame.left, frame.top, frame.width, frame.height);
    std::fprintf(out,
                 "<rect id=\"frame\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" "
                 "fill=\"%s\" stroke=\"#888888\"/>\n",
                 frame.x(std::min(0.0, frame_cols)), frame.y(std::min(0.0, frame_rows)),
                 drawn(std::fabs(frame_cols) * scale), drawn(std::fabs(frame_rows) * scale),
                 kFrameFill);

    const double kappa1 = cam.constants.kappa1;
    bool barrel_drawn = false;
    double R_max = 0;
    if (kappa1 < 0) {
        R_max = std::sqrt(-1 / (3 * kappa1));         // [mm] on the sensor
        const double rx = R_max * g.sx / g.pixel_dx;  // [pixels]
        const double ry = R_max / g.pixel_dy;         // [pixels]
        // Inside the picture: the ellipse meets the panel, and not every corner of the panel
        // lies inside it.
        const auto inside = [&](double column, double row) {
            const double u = (column - Cx) / rx, v = (row - Cy) / ry;
            return u * u + v * v < 1;
        };
        barrel_drawn =
            std::isfinite(rx) && std::isfinite(ry) && rx > 0 && ry > 0 && Cx - rx < x_hi &&
            Cx + rx > x_lo && Cy - ry < y_hi && Cy + ry > y_lo &&
            !(inside(x_lo, y_lo) && inside(x_hi, y_lo) && inside(x_lo, y_hi) && inside(x_hi, y_hi));
        if (barrel_drawn)
            std::fprintf(out,
                         "<ellipse id=\"barrel-limit\" clip-path=\"url(#frame-clip)\" cx=\"%.2f\" "
                         "cy=\"%.2f\" rx=\"%.2f\" ry=\"%.2f\" fill=\"none\" stroke=\"%s\" "
                         "stroke-width=\"1.5\" stroke-dasharray=\"6 4\"/>\n",
                         frame.x(Cx), frame.y(Cy), drawn(rx * scale), drawn(ry * scale),
                         kBarrelColour);
    }
    std::fprintf(out,
                 "<path id=\"centre\" d=\"M%.2f %.2fh16M%.2f %.2fv16\" stroke=\"%s\" "
                 "stroke-width=\"1\" fill=\"none\"/>\n",
                 frame.x(Cx) - 8, frame.y(Cy), frame.x(Cx), frame.y(Cy) - 8, kCentreColour);

    // The error vectors, then the marks above them so that every mark shows.
    std::fprintf(out,
                 "<g id=\"vectors\" clip-path=\"url(#frame-clip)\" stroke-width=\"%g\" "
                 "stroke-linecap=\"round\">\n",
                 kVectorWidth);
    for (int i = 0; i < n; ++i) {
        const image_residual r = distorted_plane_residual(cam, data, i);
        const double error = residual_length(r.dX, r.dY);
        if (!std::isfinite(error)) continue;
        const double column = data.frame_x[i], row = data.frame_y[i];
        std::fprintf(out,
                     "<line id=\"v%d\" x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" "
                     "stroke=\"%s\"/>\n",
                     i + 1, frame.x(column), frame.y(row), frame.x(column + magnification * r.dX),
                     frame.y(row + magnification * r.dY),
                     kClassColour[error_class(error, class_step)]);
    }
    std::fputs("</g>\n", out);
    std::fprintf(out, "<g id=\"points\" fill=\"%s\">\n", kMarkColour);
    for (int i = 0; i < n; ++i) {
        const image_residual r = distorted_plane_residual(cam, data, i);
        std::fprintf(out,
                     "<circle id=\"p%d\" class=\"point\" cx=\"%.2f\" cy=\"%.2f\" r=\"%g\">"
                     "<title>point %d: error %.4g pixels</title></circle>\n",
                     i + 1, frame.x(data.frame_x[i]), frame.y(data.frame_y[i]), kMarkRadius, i + 1,
                     residual_length(r.dX, r.dY));
    }
    std::fputs("</g>\n", out);
    if (!labels.outliers.empty()) {
        std::fprintf(out, "<g id=\"outliers\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\">\n",
                     kOutlierColour);
        for (const int i : labels.outliers) {
            if (i < 0 || i >= n) continue;
            const double x = frame.x(data.frame_x[i]), y = frame.y(data.frame_y[i]);
            std::fprintf(
                out,
                "<circle id=\"o%d\" class=\"outlier\" cx=\"%.2f\" cy=\"%.2f\" "
                "r=\"%g\"/><text x=\"%.2f\" y=\"%.2f\" fill=\"%s\" stroke=\"none\">%d</text>\n",
                i + 1, x, y, 3 * kMarkRadius, x + 3 * kMarkRadius + 1, y - 3 * kMarkRadius,
                kOutlierColour, i + 1);
        }
        std::fputs("</g>\n", out);
    }

    // The legend column.
    const double lx = legend_left;
    double ly = kPanelTop + 12;
    text_line(out, lx, ly, " font-weight=\"bold\"", "error length [pixels]");
    for (int k = 0; k < kClasses; ++k) {
        ly += 18;
        std::fprintf(out, "<rect x=\"%.2f\" y=\"%.2f\" width=\"22\" height=\"10\" fill=\"%s\"/>\n",
                     lx, ly - 9, kClassColour[k]);
        std::fprintf(out, "<text x=\"%.2f\" y=\"%.2f\">%g &#8211; %g</text>\n", lx + 30, ly,
                     k * class_step, (k + 1) * class_step);
    }
    ly += 34;
    text_line(out, lx, ly, " font-weight=\"bold\"", "scale of the vectors");
    ly += 16;
    const double bar = drawn(bar_error * magnification * scale);
    std::fprintf(out,
                 "<path id=\"scale-bar\" d=\"M%.2f %.2fv8M%.2f %.2fh%.2fM%.2f %.2fv8\" "
                 "stroke=\"#000000\" stroke-width=\"1.5\" fill=\"none\"/>\n",
                 lx, ly - 4, lx, ly, bar, lx + bar, ly - 4);
    ly += 20;
    text_line(out, lx, ly, "", printed("%g px of error", bar_error));
    ly += 16;
    std::fprintf(out, "<text x=\"%.2f\" y=\"%.2f\">vectors magnified &#215; %g</text>\n", lx, ly,
                 magnification);
    ly += 30;
    std::fprintf(out, "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"%g\" fill=\"%s\"/>\n", lx + 6, ly - 4,
                 kMarkRadius, kMarkColour);
    text_line(out, lx + 18, ly, "", "point as seen (hover: number)");
    ly += 18;
    std::fprintf(out,
                 "<path d=\"M%.2f %.2fh16\" stroke=\"%s\" stroke-width=\"%g\" "
                 "stroke-linecap=\"round\"/>\n",
                 lx, ly - 4, kClassColour[kClasses - 1], kVectorWidth);
    text_line(out, lx + 18, ly, "", "error vector, to the projection");
    ly += 18;
    std::fprintf(out, "<path d=\"M%.2f %.2fh12M%.2f %.2fv12\" stroke=\"%s\" fill=\"none\"/>\n", lx,
                 ly - 4, lx + 6, ly - 10, kCentreColour);
    text_line(out, lx + 18, ly, "",
              "image centre (" + printed("%g", g.Cx) + ", " + printed("%g", g.Cy) + ")");
    if (kappa1 < 0) {
        ly += 18;
        std::fprintf(out,
                     "<path d=\"M%.2f %.2fh16\" stroke=\"%s\" stroke-width=\"1.5\" "
                     "stroke-dasharray=\"6 4\"/>\n",
                     lx, ly - 4, kBarrelColour);
        text_line(out, lx + 18, ly, "", printed("barrel limit R_max = %.6lf mm", R_max));
        if (!barrel_drawn) text_line(out, lx + 18, ly + 16, "", "(outside the picture)");
        ly += 16;
    }
    ly += 30;
    text_line(out, lx, ly, "",
              "frame buffer " + printed("%g", frame_cols) + " \xC3\x97 " +
                  printed("%g", frame_rows) + " pixels");
    if (!rows_known) text_line(out, lx, ly + 16, "", "(rows taken as 2 Cy)");

    // The lower panel: error length against distance from the image centre.
    std::fprintf(out,
                 "<rect id=\"trend-panel\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" "
                 "fill=\"#ffffff\" stroke=\"#999999\"/>\n",
                 trend.left, trend.top, trend.width, trend.height);
    text_line(out, trend.left, trend.top - 10, " font-weight=\"bold\"",
              "error length against distance from the image centre");
    const int distance_ticks =
        std::min(10, static_cast<int>(std::lround(trend.distance_top / trend.distance_step)));
    for (int k = 0; k <= distance_ticks; ++k) {
        const double x = trend.x(k * trend.distance_step);
        std::fprintf(out,
                     "<path d=\"M%.2f %.2fv5\" stroke=\"#000000\"/><text x=\"%.2f\" y=\"%.2f\" "
                     "text-anchor=\"middle\">%g</text>\n",
                     x, trend.top + trend.height, x, trend.top + trend.height + 18,
                     k * trend.distance_step);
    }
    for (int k = 0; k <= kClasses; ++k) {
        const double y = trend.y(k * class_step);
        std::fprintf(out,
                     "<path d=\"M%.2f %.2fh-5\" stroke=\"#000000\"/><text x=\"%.2f\" y=\"%.2f\" "
                     "text-anchor=\"end\">%g</text>\n",
                     trend.left, y, trend.left - 8, y + 4, k * class_step);
    }
    text_line(out, trend.left + trend.width / 2, trend.top + trend.height + 38,
              " text-anchor=\"middle\"", "distance from the image centre [pixels]");
    std::fprintf(out,
                 "<text transform=\"translate(%.2f %.2f) rotate(-90)\" text-anchor=\"middle\">"
                 "error [pixels]</text>\n",
                 trend.left - 48, trend.top + trend.height / 2);
    if (std::isfinite(mean) && mean <= trend.error_top) {
        std::fprintf(out,
                     "<path id=\"mean\" d=\"M%.2f %.2fh%.2f\" stroke=\"#777777\" "
                     "stroke-dasharray=\"4 3\"/><text x=\"%.2f\" y=\"%.2f\" text-anchor=\"end\" "
                     "fill=\"#555555\">mean</text>\n",
                     trend.left, trend.y(mean), trend.width, trend.left + trend.width - 4,
                     trend.y(mean) - 4);
    }
    std::fputs("<g id=\"residuals\">\n", out);
    for (int i = 0; i < n; ++i) {
        const image_residual r = distorted_plane_residual(cam, data, i);
        const double error = residual_length(r.dX, r.dY);
        const double distance = std::hypot(frame_coordinate(data.frame_x[i]) - Cx,
                                           frame_coordinate(data.frame_y[i]) - Cy);
        std::fprintf(out,
                     "<circle id=\"r%d\" class=\"residual\" cx=\"%.2f\" cy=\"%.2f\" r=\"%g\" "
                     "fill=\"%s\"/>\n",
                     i + 1, trend.x(distance), trend.y(error), kMarkRadius,
                     kClassColour[error_class(error, class_step)]);
    }
    std::fputs("</g>\n</svg>\n", out);
}
