// SPDX-License-Identifier: MIT
#include "view/svg.h"

#include <cmath>
#include <cstdint>

#include "formats/text.h"

namespace rigcal::detail {

namespace {

// The error classes from the smallest errors to the largest: blue, teal, green, orange, red,
// apart in lightness as well as hue. Marks, centre and the reach have colours of their
// own.
constexpr const char* kClassColour[kErrorClasses] = {"#1f4e9c", "#2a9d8f", "#8ab17d", "#e9a23b",
                                                     "#d1495b"};
constexpr const char* kMarkColour = "#1a1a1a";
constexpr const char* kOutlierColour = "#d62728";  // rings and numbers of rejected points
constexpr const char* kCentreColour = "#555555";
constexpr const char* kReachColour = "#7a3ea1";
constexpr const char* kFrameFill = "#f0f0f0";

constexpr double kMarkRadius = 2.5;  // [canvas units]
constexpr double kVectorWidth = 2;   // [canvas units]

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

void text_line(std::FILE* out, double x, double y, const char* attributes,
               const std::string& text) {
    print(out, "<text x=\"%.2f\" y=\"%.2f\"%s>%s</text>\n", x, y, attributes,
          xml_text(text).c_str());
}

std::string printed(const char* form, double v) {
    return format(form, v);
}

}  // namespace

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

void write_svg(std::FILE* out, const fit_layout& l, const fit_labels& labels) {
    const frame_panel& frame = l.frame;
    const trend_panel& trend = l.trend;
    const double left = frame.left;
    print(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    print(out,
          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
          "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n",
          std::ceil(l.width), std::ceil(l.height), std::ceil(l.width), std::ceil(l.height));
    print(out, "<title>Calibration fit: %s</title>\n", xml_text(labels.data_file).c_str());
    print(out, "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n");

    // The title.
    text_line(out, left, 28, " font-size=\"16\" font-weight=\"bold\"",
              "Calibration fit: " + labels.data_file);
    text_line(out, left, 50, "", "camera: " + labels.camera_type + ";  mode: " + labels.mode);
    text_line(out, left, 70, "",
              format("distorted image plane error: mean = %.6lf, max = %.6lf [pixels] over %zu "
                     "points",
                     l.distorted_plane.mean, l.distorted_plane.max, l.points.size()));

    // The frame panel: its extent, the frame buffer, the reach, the centre.
    print(out,
          "<defs><clipPath id=\"frame-clip\"><rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" "
          "height=\"%.2f\"/></clipPath></defs>\n",
          frame.left, frame.top, frame.width, frame.height);
    print(out,
          "<rect id=\"frame-panel\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" "
          "fill=\"#ffffff\" stroke=\"#999999\"/>\n",
          frame.left, frame.top, frame.width, frame.height);
    print(out,
          "<rect id=\"frame\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" "
          "fill=\"%s\" stroke=\"#888888\"/>\n",
          l.frame_x, l.frame_y, l.frame_width, l.frame_height, kFrameFill);
    if (l.reach_drawn)
        print(out,
              "<ellipse id=\"reach\" clip-path=\"url(#frame-clip)\" cx=\"%.2f\" "
              "cy=\"%.2f\" rx=\"%.2f\" ry=\"%.2f\" fill=\"none\" stroke=\"%s\" "
              "stroke-width=\"1.5\" stroke-dasharray=\"6 4\"/>\n",
              l.centre_x, l.centre_y, l.reach_width, l.reach_height, kReachColour);
    print(out,
          "<path id=\"centre\" d=\"M%.2f %.2fh16M%.2f %.2fv16\" stroke=\"%s\" "
          "stroke-width=\"1\" fill=\"none\"/>\n",
          l.centre_x - 8, l.centre_y, l.centre_x, l.centre_y - 8, kCentreColour);

    // The error vectors, then the marks above them so that every mark shows.
    print(out,
          "<g id=\"vectors\" clip-path=\"url(#frame-clip)\" stroke-width=\"%g\" "
          "stroke-linecap=\"round\">\n",
          kVectorWidth);
    for (std::size_t i = 0; i < l.points.size(); ++i) {
        const plot_point& p = l.points[i];
        if (!p.vector_drawn) continue;
        print(out,
              "<line id=\"v%zu\" x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" "
              "stroke=\"%s\"/>\n",
              i + 1, p.x, p.y, p.vector_x, p.vector_y, kClassColour[p.error_class]);
    }
    print(out, "</g>\n");
    print(out, "<g id=\"points\" fill=\"%s\">\n", kMarkColour);
    for (std::size_t i = 0; i < l.points.size(); ++i) {
        const plot_point& p = l.points[i];
        print(out,
              "<circle id=\"p%zu\" class=\"point\" cx=\"%.2f\" cy=\"%.2f\" r=\"%g\">"
              "<title>point %zu: error %.4g pixels</title></circle>\n",
              i + 1, p.x, p.y, kMarkRadius, i + 1, p.error);
    }
    print(out, "</g>\n");
    if (!labels.outliers.empty()) {
        print(out, "<g id=\"outliers\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\">\n",
              kOutlierColour);
        for (const int i : labels.outliers) {
            if (i < 0 || static_cast<std::size_t>(i) >= l.points.size()) continue;
            const plot_point& p = l.points[static_cast<std::size_t>(i)];
            print(out,
                  "<circle id=\"o%d\" class=\"outlier\" cx=\"%.2f\" cy=\"%.2f\" r=\"%g\"/><text "
                  "x=\"%.2f\" y=\"%.2f\" fill=\"%s\" stroke=\"none\">%d</text>\n",
                  i + 1, p.x, p.y, 3 * kMarkRadius, p.x + 3 * kMarkRadius + 1,
                  p.y - 3 * kMarkRadius, kOutlierColour, i + 1);
        }
        print(out, "</g>\n");
    }

    // The legend column.
    const double lx = l.legend_left;
    double ly = frame.top + 12;
    text_line(out, lx, ly, " font-weight=\"bold\"", "error length [pixels]");
    for (int k = 0; k < kErrorClasses; ++k) {
        ly += 18;
        print(out, "<rect x=\"%.2f\" y=\"%.2f\" width=\"22\" height=\"10\" fill=\"%s\"/>\n", lx,
              ly - 9, kClassColour[k]);
        print(out, "<text x=\"%.2f\" y=\"%.2f\">%g &#8211; %g</text>\n", lx + 30, ly,
              k * l.class_step, (k + 1) * l.class_step);
    }
    ly += 34;
    text_line(out, lx, ly, " font-weight=\"bold\"", "scale of the vectors");
    ly += 16;
    print(out,
          "<path id=\"scale-bar\" d=\"M%.2f %.2fv8M%.2f %.2fh%.2fM%.2f %.2fv8\" "
          "stroke=\"#000000\" stroke-width=\"1.5\" fill=\"none\"/>\n",
          lx, ly - 4, lx, ly, l.bar_length, lx + l.bar_length, ly - 4);
    ly += 20;
    text_line(out, lx, ly, "", printed("%g px of error", l.bar_error));
    ly += 16;
    print(out, "<text x=\"%.2f\" y=\"%.2f\">vectors magnified &#215; %g</text>\n", lx, ly,
          l.magnification);
    ly += 30;
    print(out, "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"%g\" fill=\"%s\"/>\n", lx + 6, ly - 4,
          kMarkRadius, kMarkColour);
    text_line(out, lx + 18, ly, "", "point as seen (hover: number)");
    ly += 18;
    print(out,
          "<path d=\"M%.2f %.2fh16\" stroke=\"%s\" stroke-width=\"%g\" "
          "stroke-linecap=\"round\"/>\n",
          lx, ly - 4, kClassColour[kErrorClasses - 1], kVectorWidth);
    text_line(out, lx + 18, ly, "", "error vector, to the projection");
    ly += 18;
    print(out, "<path d=\"M%.2f %.2fh12M%.2f %.2fv12\" stroke=\"%s\" fill=\"none\"/>\n", lx, ly - 4,
          lx + 6, ly - 10, kCentreColour);
    text_line(out, lx + 18, ly, "",
              "image centre (" + printed("%g", l.centre_column) + ", " +
                  printed("%g", l.centre_row) + ")");
    if (l.has_reach) {
        ly += 18;
        print(out,
              "<path d=\"M%.2f %.2fh16\" stroke=\"%s\" stroke-width=\"1.5\" "
              "stroke-dasharray=\"6 4\"/>\n",
              lx, ly - 4, kReachColour);
        text_line(out, lx + 18, ly, "", printed("distortion reach R_max = %.6lf mm", l.R_max));
        if (!l.reach_drawn) text_line(out, lx + 18, ly + 16, "", "(outside the picture)");
        ly += 16;
    }
    ly += 30;
    text_line(out, lx, ly, "",
              "frame buffer " + printed("%g", l.frame_cols) + " \xC3\x97 " +
                  printed("%g", l.frame_rows) + " pixels");
    if (!l.rows_known) text_line(out, lx, ly + 16, "", "(rows taken as 2 Cy)");

    // The lower panel: error length against distance from the image centre.
    print(out,
          "<rect id=\"trend-panel\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" "
          "fill=\"#ffffff\" stroke=\"#999999\"/>\n",
          trend.left, trend.top, trend.width, trend.height);
    text_line(out, trend.left, trend.top - 10, " font-weight=\"bold\"",
              "error length against distance from the image centre");
    const int distance_ticks =
        std::min(10, static_cast<int>(std::lround(trend.distance_top / trend.distance_step)));
    for (int k = 0; k <= distance_ticks; ++k) {
        const double x = trend.x(k * trend.distance_step);
        print(out,
              "<path d=\"M%.2f %.2fv5\" stroke=\"#000000\"/><text x=\"%.2f\" y=\"%.2f\" "
              "text-anchor=\"middle\">%g</text>\n",
              x, trend.top + trend.height, x, trend.top + trend.height + 18,
              k * trend.distance_step);
    }
    for (int k = 0; k <= kErrorClasses; ++k) {
        const double y = trend.y(k * l.class_step);
        print(out,
              "<path d=\"M%.2f %.2fh-5\" stroke=\"#000000\"/><text x=\"%.2f\" y=\"%.2f\" "
              "text-anchor=\"end\">%g</text>\n",
              trend.left, y, trend.left - 8, y + 4, k * l.class_step);
    }
    text_line(out, trend.left + trend.width / 2, trend.top + trend.height + 38,
              " text-anchor=\"middle\"", "distance from the image centre [pixels]");
    print(out,
          "<text transform=\"translate(%.2f %.2f) rotate(-90)\" text-anchor=\"middle\">"
          "error [pixels]</text>\n",
          trend.left - 48, trend.top + trend.height / 2);
    const double mean = l.distorted_plane.mean;
    if (std::isfinite(mean) && mean <= trend.error_top) {
        print(out,
              "<path id=\"mean\" d=\"M%.2f %.2fh%.2f\" stroke=\"#777777\" "
              "stroke-dasharray=\"4 3\"/><text x=\"%.2f\" y=\"%.2f\" text-anchor=\"end\" "
              "fill=\"#555555\">mean</text>\n",
              trend.left, trend.y(mean), trend.width, trend.left + trend.width - 4,
              trend.y(mean) - 4);
    }
    print(out, "<g id=\"residuals\">\n");
    for (std::size_t i = 0; i < l.points.size(); ++i) {
        const plot_point& p = l.points[i];
        print(out,
              "<circle id=\"r%zu\" class=\"residual\" cx=\"%.2f\" cy=\"%.2f\" r=\"%g\" "
              "fill=\"%s\"/>\n",
              i + 1, p.trend_x, p.trend_y, kMarkRadius, kClassColour[p.error_class]);
    }
    print(out, "</g>\n</svg>\n");
}

void write_fit_svg(std::FILE* out, const camera& cam, std::span<const point> points,
                   std::span<const residual> residuals, const fit_labels& labels) {
    write_svg(out, lay_out_fit(cam, points, residuals, labels), labels);
}

}  // namespace rigcal::detail
