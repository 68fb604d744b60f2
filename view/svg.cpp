// SPDX-License-Identifier: MIT
#include "view/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "formats/text.h"
#include "model/lens.h"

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

// A rejected point's ring is drawn at three times this radius, 7.5 units.
constexpr double kMarkRadius = 2.5;  // [canvas units]
constexpr double kVectorWidth = 2;   // [canvas units]
// [canvas units] a clamped vector's arrowhead: its length along the vector, half its width.
constexpr double kArrowLength = 7, kArrowHalf = 3.5;
// The head's rear corners are its farthest points from the tip, which lies kArrowInset inside the
// edge. Their squared distance is 49 + 12.25 = 61.25, below 8 * 8 = 64, so the head fits whatever
// the vector's direction.
static_assert(kArrowLength * kArrowLength + kArrowHalf * kArrowHalf < kArrowInset * kArrowInset,
              "a clamped vector's arrowhead lies inside the frame panel");
// [canvas units] of the legend column that its rows may fill.
constexpr double kLegendWidthUsable = 280;

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Writes one text element with its baseline at y. The text is escaped here, so callers pass it
// raw; attributes go out as they are and must be empty or begin with a space.
void text_line(std::FILE* out, double x, double y, const char* attributes,
               const std::string& text) {
    print(out, "<text x=\"%.2f\" y=\"%.2f\"%s>%s</text>\n", x, y, attributes,
          xml_text(text).c_str());
}

// form must hold exactly one conversion, for a double.
std::string printed(const char* form, double v) {
    return format(form, v);
}

}  // namespace

// Copies s as UTF-8 that XML 1.0 accepts, in element text and in quoted attributes alike. The five
// markup characters become entities; a byte that starts no valid character, or a control character
// that XML bars, becomes U+FFFD. Text that is already escaped would be escaped again, so it must
// pass through here only once.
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
                    // Tab, newline and carriage return are the only characters below 0x20 that XML
                    // 1.0 allows, even as character references.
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
        // The lead byte's high bits give the length and its low bits the first part of the code
        // point. A stray continuation byte (0x80 to 0xBF) or a byte from 0xF8 up matches no case,
        // leaves length at 0 and so fails the test below.
        if ((c & 0xE0) == 0xC0) {
            length = 2, code = c & 0x1F, least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, code = c & 0x0F, least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, code = c & 0x07, least = 0x10000;
        }
        // Checked before any following byte is read, so a sequence cut off by the end of the
        // string is not read past it.
        bool valid = length > 0 && i + length <= s.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(s[i + k]);
            valid = (next & 0xC0) == 0x80;
            // Each continuation byte adds six bits: for C3 97, 0x03 shifted by 6 is 0xC0, and with
            // 0x17 it makes 0xD7, the multiplication sign.
            code = (code << 6) | (next & 0x3F);
        }
        // Rejects overlong forms (C0 80 decodes to 0, below the 0x80 that two bytes require),
        // values beyond Unicode's range, the surrogates, and U+FFFE and U+FFFF, which XML bars.
        valid = valid && code >= least && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF) &&
                code != 0xFFFE && code != 0xFFFF;
        if (valid) {
            out.append(s.substr(i, length));
            i += length;
        } else {
            // Only one byte is skipped, so a good character right after a bad lead byte survives:
            // E2 41 gives U+FFFD and then "A".
            out += kReplacement;
            ++i;
        }
    }
    return out;
}

namespace {

// The bands of the uncertainty map, from the lowest to the highest: light to darker cool greys,
// under the vectors' colours.
std::string band_colour(int band, int bands) {
    // Runs from 0 at the lowest band to 1 at the highest; a single band takes the light end, which
    // avoids dividing by 0. The middle of three bands has t = 0.5 and gets #dddbe9. band must lie
    // in 0 to bands - 1, so that v below stays within two hex digits.
    const double t = bands > 1 ? static_cast<double>(band) / (bands - 1) : 0;
    const int from[3] = {0xfa, 0xfa, 0xfc}, to[3] = {0xc0, 0xbc, 0xd6};
    const char* const hex = "0123456789abcdef";
    std::string colour = "#";
    for (int k = 0; k < 3; ++k) {
        const long v = std::lround(from[k] + t * (to[k] - from[k]));
        colour += hex[v / 16];
        colour += hex[v % 16];
    }
    return colour;
}

constexpr const char* kContourColour = "#5d5a7a";
constexpr const char* kValidColour = "#111111";
constexpr const char* kAxisColour = "#444444";

// A rejected point's ring and its number.
void outlier_mark_at(std::FILE* out, const char* id_prefix, int number, double x, double y,
                     const label_place& label) {
    // Callers draw this inside a group with no fill and a red stroke. The number would inherit
    // both, so it sets its own fill and turns the stroke off. The id is the prefix with the number
    // counted from 1.
    print(out,
          "<circle id=\"%s%d\" class=\"outlier\" cx=\"%.2f\" cy=\"%.2f\" r=\"%g\"/><text "
          "x=\"%.2f\" y=\"%.2f\" font-size=\"10\" fill=\"%s\" stroke=\"none\">%d</text>\n",
          id_prefix, number, x, y, 3 * kMarkRadius, label.x, label.y, kOutlierColour, number);
}

// A lower panel: its box, title, axes and zero line; then its dots and rejected points.
void write_part_panel(std::FILE* out, const fit_layout& l, const part_panel& panel,
                      const char* name, const char* title, bool radial) {
    print(out,
          "<rect id=\"%s-panel\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" "
          "fill=\"#ffffff\" stroke=\"#999999\"/>\n",
          name, panel.left, panel.top, panel.width, panel.height);
    text_line(out, panel.left, panel.top - 10, " font-weight=\"bold\"", title);
    // Rounded, not truncated, because a quotient of decimal steps can fall just short of a whole
    // number: 0.3 / 0.1 is 2.9999999999999996 in doubles and still has to give 3 ticks. At most 10
    // steps are drawn.
    const int distance_ticks =
        std::min(10, static_cast<int>(std::lround(panel.distance_top / panel.distance_step)));
    for (int k = 0; k <= distance_ticks; ++k) {
        const double x = panel.x(k * panel.distance_step);
        print(out,
              "<path d=\"M%.2f %.2fv5\" stroke=\"#000000\"/><text x=\"%.2f\" y=\"%.2f\" "
              "text-anchor=\"middle\">%g</text>\n",
              x, panel.top + panel.height, x, panel.top + panel.height + 17,
              k * panel.distance_step);
    }
    // Counts the ticks on one side of zero; the loop runs over both signs, so at most 21 are
    // drawn.
    const int value_ticks =
        std::min(10, static_cast<int>(std::lround(panel.value_top / panel.value_step)));
    for (int k = -value_ticks; k <= value_ticks; ++k) {
        // Multiplying k by the step, instead of adding up steps, keeps rounding from building up
        // along the axis. The test when v is printed turns a negative zero, which %g would show as
        // "-0", into plain 0.
        const double v = k * panel.value_step, y = panel.y(v);
        print(out,
              "<path d=\"M%.2f %.2fh-5\" stroke=\"#000000\"/><text x=\"%.2f\" y=\"%.2f\" "
              "text-anchor=\"end\">%g</text>\n",
              panel.left, y, panel.left - 8, y + 4, v == 0 ? 0.0 : v);
    }
    print(out, "<path d=\"M%.2f %.2fh%.2f\" stroke=\"#777777\" stroke-dasharray=\"4 3\"/>\n",
          panel.left, panel.y(0), panel.width);
    text_line(out, panel.left + panel.width / 2, panel.top + panel.height + 35,
              " text-anchor=\"middle\"", "distance from the image centre [pixels]");
    // The dots by their class, so that each group gives its colour once.
    for (int k = 0; k < kErrorClasses; ++k) {
        print(out, "<g fill=\"%s\">\n", kClassColour[k]);
        for (std::size_t i = 0; i < l.points.size(); ++i) {
            const plot_point& p = l.points[i];
            if (p.error_class != k) continue;
            // The number in the id is the point's own, from 1, whatever class group it lands in,
            // so r7 and t7 here and p7 in the frame panel are the same point. The letter keeps the
            // two lower panels' ids apart.
            print(out, "<circle id=\"%c%zu\" class=\"%s\" cx=\"%.2f\" cy=\"%.2f\" r=\"%g\"/>\n",
                  radial ? 'r' : 't', i + 1, name, radial ? p.radial_x : p.tangential_x,
                  radial ? p.radial_y : p.tangential_y, kMarkRadius);
        }
        print(out, "</g>\n");
    }
    if (!l.outliers.empty()) {
        // Written after the dots, because SVG paints in document order and the rings have to lie
        // on top.
        print(out, "<g fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\">\n", kOutlierColour);
        for (const outlier_mark& o : l.outliers) {
            const plot_point& p = l.points[static_cast<std::size_t>(o.index)];
            // The prefixes "or" and "ot" keep these ids distinct from the "o" rings of the frame
            // panel, since an id may occur only once in a document.
            outlier_mark_at(out, radial ? "or" : "ot", o.index + 1,
                            radial ? p.radial_x : p.tangential_x,
                            radial ? p.radial_y : p.tangential_y, radial ? o.radial : o.tangential);
        }
        print(out, "</g>\n");
    }
}

// The document, its title and the line of the fit and its figures.
void write_title(std::FILE* out, const fit_layout& l, const fit_labels& labels) {
    const double left = l.frame.left;
    // nested_svg cuts the text at its first newline to drop this declaration, so it must stay the
    // first line and hold nothing else.
    print(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    // Opens the root element, which write_svg closes at the end. nested_svg looks for this exact
    // beginning, up to the space after xmlns, to set an id and a position; a change here has to be
    // made there too. The sizes are rounded up as write_stacked_svg rounds them when it adds up
    // heights.
    print(out,
          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
          "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n",
          std::ceil(l.width), std::ceil(l.height), std::ceil(l.width), std::ceil(l.height));
    print(out, "<title>Calibration fit: %s</title>\n", xml_text(labels.data_file).c_str());
    // The background comes before anything else that is drawn, or it would cover the picture.
    print(out, "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n");

    // The title: the data, the camera, the mode and every option of the fit, and the report's
    // own figures.
    text_line(out, left, 28, " font-size=\"16\" font-weight=\"bold\"",
              "Calibration fit: " + labels.data_file);
    std::string fit = "camera: " + labels.camera_type + ";  mode: " + labels.mode;
    // Counts the rejected points from the labels, not the layout: the layout's list may hold
    // fewer, as the legend's "the first ... numbered" allows for.
    if (labels.robust)
        fit += format(";  robust: %zu of %zu points rejected", labels.outliers.size(),
                      l.points.size());
    if (fits_kappa2(labels.lens)) fit += ";  kappa2 fitted";
    text_line(out, left, 50, "", fit);
    std::string figures = format(
        "distorted image plane error: mean = %.6lf, max = %.6lf [pixels] over %d %s",
        l.figures.mean, l.figures.max, l.figure_points, labels.robust ? "inliers" : "points");
    text_line(out, left, 70, "", figures);
}

// The frame panel: its extent, the frame buffer and the uncertainty map.
void write_frame_map(std::FILE* out, const fit_layout& l) {
    const frame_panel& frame = l.frame;
    // Defines the clip that the uncertainty map, the reach and the vectors refer to, so that
    // nothing of theirs shows outside the panel.
    print(out,
          "<defs><clipPath id=\"frame-clip\"><rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" "
          "height=\"%.2f\"/></clipPath></defs>\n",
          frame.left, frame.top, frame.width, frame.height);
    print(out,
          "<rect id=\"frame-panel\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" "
          "fill=\"#ffffff\" stroke=\"#999999\"/>\n",
          frame.left, frame.top, frame.width, frame.height);
    // Has no stroke here, since the map's bands would paint over it; the outline follows as
    // frame-edge once the map is done.
    print(out,
          "<rect id=\"frame\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" "
          "fill=\"%s\" stroke=\"none\"/>\n",
          l.frame_x, l.frame_y, l.frame_width, l.frame_height, kFrameFill);
    // n levels part the values into n + 1 bands. The legend computes the same count, which gives
    // its boxes the same colours.
    const int bands = static_cast<int>(l.contours.size()) + 1;
    if (l.valid != validity::no_map) {
        print(out, "<g id=\"uncertainty\" clip-path=\"url(#frame-clip)\">\n");
        for (int band = 0; band < bands; ++band) {
            // The cells of a band are joined into one path, each as a closed rectangle: one of 10
            // by 5 at (100, 50) becomes "M100.00 50.00h10.00v5.00h-10.00z".
            std::string d;
            for (const band_cell& c : l.cells)
                if (c.band == band)
                    append(d, "M%.2f %.2fh%.2fv%.2fh%.2fz", c.x, c.y, c.width, c.height, -c.width);
            // A band without cells writes no path, so the ub numbers can have gaps; they still
            // name the band.
            if (d.empty()) continue;
            print(out, "<path id=\"ub%d\" class=\"uncertainty\" fill=\"%s\" d=\"%s\"/>\n", band,
                  band_colour(band, bands).c_str(), d.c_str());
        }
        for (std::size_t k = 0; k < l.contours.size(); ++k) {
            const contour_line& c = l.contours[k];
            // A level can have several separate polylines, and they share one path. M starts each
            // line afresh, L introduces its second point, and SVG reads the bare pairs after that
            // as further line ends.
            std::string d;
            for (const std::vector<canvas_point>& line : c.lines)
                for (std::size_t m = 0; m < line.size(); ++m)
                    append(d, m == 0 ? "M%.2f %.2f" : (m == 1 ? "L%.2f %.2f" : " %.2f %.2f"),
                           line[m].x, line[m].y);
            print(out,
                  "<path id=\"uc%zu\" class=\"uncertainty\" fill=\"none\" stroke=\"%s\" "
                  "stroke-width=\"%s\"%s d=\"%s\"/>\n",
                  k, c.valid ? kValidColour : kContourColour, c.valid ? "2.2" : "0.9",
                  c.valid ? " stroke-dasharray=\"7 3\"" : "", d.c_str());
        }
        // The labels get a loop of their own after the contours, so that no contour line is
        // painted across a number.
        for (std::size_t k = 0; k < l.contours.size(); ++k) {
            const contour_line& c = l.contours[k];
            if (!c.labelled) continue;
            // With paint-order set to stroke, the white stroke goes down first and forms a halo
            // that keeps the number readable on a line. Adding 3.5 moves the baseline down so that
            // the text sits about centred on its place.
            print(out,
                  "<text id=\"ul%zu\" class=\"uncertainty\" x=\"%.2f\" y=\"%.2f\" "
                  "font-size=\"10\" text-anchor=\"middle\" fill=\"%s\" stroke=\"#ffffff\" "
                  "stroke-width=\"3\" paint-order=\"stroke\"%s>%g</text>\n",
                  k, c.label.x, c.label.y + 3.5, c.valid ? kValidColour : kContourColour,
                  c.valid ? " font-weight=\"bold\"" : "", c.level);
        }
        print(out, "</g>\n");
    }
    print(out,
          "<rect id=\"frame-edge\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" "
          "fill=\"none\" stroke=\"#888888\"/>\n",
          l.frame_x, l.frame_y, l.frame_width, l.frame_height);
}

// Ticks and pixel coordinates along the frame panel's lower and left edges, the reach and
// the centre.
void write_frame_axes(std::FILE* out, const fit_layout& l) {
    const frame_panel& frame = l.frame;
    const double bottom = frame.top + frame.height;
    // The ticks share one path and point out of the panel: 5 units down from the lower edge, 5 to
    // the left from the left edge.
    std::string marks;
    for (const tick& t : l.column_ticks)
        append(marks, "M%.2f %.2fv5", t.at, bottom);
    for (const tick& t : l.row_ticks)
        append(marks, "M%.2f %.2fh-5", frame.left, t.at);
    print(out, "<path id=\"frame-ticks\" d=\"%s\" stroke=\"%s\" fill=\"none\"/>\n", marks.c_str(),
          kAxisColour);
    print(out, "<g id=\"frame-axes\" fill=\"%s\">\n", kAxisColour);
    for (const tick& t : l.column_ticks)
        print(out, "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">%g</text>\n", t.at,
              bottom + 17, t.value);
    for (const tick& t : l.row_ticks)
        print(out, "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"end\">%g</text>\n", frame.left - 8,
              t.at + 4, t.value);
    print(out, "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">column [pixels]</text>\n",
          frame.left + frame.width / 2, bottom + 35);
    // translate moves the origin to the label's place and rotate then turns the text about that
    // origin, so it reads upwards. In the other order the offsets themselves would be rotated.
    print(out,
          "<text transform=\"translate(%.2f %.2f) rotate(-90)\" text-anchor=\"middle\">"
          "row [pixels]</text>\n",
          frame.left - 52, frame.top + frame.height / 2);
    print(out, "</g>\n");

    // Clipped to the panel, since parts of the ellipse may lie beyond it even when some of it
    // shows.
    if (l.reach_drawn)
        print(out,
              "<ellipse id=\"reach\" clip-path=\"url(#frame-clip)\" cx=\"%.2f\" "
              "cy=\"%.2f\" rx=\"%.2f\" ry=\"%.2f\" fill=\"none\" stroke=\"%s\" "
              "stroke-width=\"1.5\" stroke-dasharray=\"6 4\"/>\n",
              l.centre_x, l.centre_y, l.reach_width, l.reach_height, kReachColour);
    // A cross with arms 16 units across, each starting 8 before the centre.
    print(out,
          "<path id=\"centre\" d=\"M%.2f %.2fh16M%.2f %.2fv16\" stroke=\"%s\" "
          "stroke-width=\"1\" fill=\"none\"/>\n",
          l.centre_x - 8, l.centre_y, l.centre_x, l.centre_y - 8, kCentreColour);
}

// The error vectors, then the marks above them so that every mark shows.
void write_frame_points(std::FILE* out, const fit_layout& l) {
    print(out,
          "<g id=\"vectors\" clip-path=\"url(#frame-clip)\" stroke-width=\"%g\" "
          "stroke-linecap=\"round\">\n",
          kVectorWidth);
    for (std::size_t i = 0; i < l.points.size(); ++i) {
        const plot_point& p = l.points[i];
        // Skipping does not renumber: ids use the point's index, so the vectors' numbers have gaps
        // where points have none.
        if (!p.vector_drawn) continue;
        print(out,
              "<line id=\"v%zu\" x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" "
              "stroke=\"%s\"/>\n",
              i + 1, p.x, p.y, p.vector_x, p.vector_y, kClassColour[p.error_class]);
        const double dx = p.vector_x - p.x, dy = p.vector_y - p.y, n = std::hypot(dx, dy);
        // A vector of no length has no direction, and dividing by n below would give values that
        // are not finite. Written as !(n > 0), the test also catches a NaN.
        if (!p.clamped || !(n > 0)) continue;
        // An arrowhead at the cut end: the vector goes on beyond the panel.
        const double ux = dx / n, uy = dy / n;
        // A triangle with its tip at the vector's end, its base kArrowLength back along the unit
        // vector (ux, uy) and kArrowHalf to either side of it. For a vector pointing right and
        // ending at (100, 50) the rear corners are (93, 46.5) and (93, 53.5).
        print(out,
              "<path id=\"a%zu\" class=\"clamped\" d=\"M%.2f %.2fL%.2f %.2fL%.2f %.2fZ\" "
              "fill=\"%s\" stroke=\"none\"/>\n",
              i + 1, p.vector_x, p.vector_y, p.vector_x - kArrowLength * ux + kArrowHalf * uy,
              p.vector_y - kArrowLength * uy - kArrowHalf * ux,
              p.vector_x - kArrowLength * ux - kArrowHalf * uy,
              p.vector_y - kArrowLength * uy + kArrowHalf * ux, kClassColour[p.error_class]);
    }
    print(out, "</g>\n");
    // The lengths of the clamped vectors, beside their ends.
    for (std::size_t i = 0; i < l.points.size(); ++i) {
        const plot_point& p = l.points[i];
        if (!p.vector_drawn || !p.clamped) continue;
        // Written after the clipped group has closed, so the panel's edge does not cut the text.
        print(out,
              "<text id=\"l%zu\" class=\"clamped\" x=\"%.2f\" y=\"%.2f\" "
              "font-size=\"10\">%s</text>\n",
              i + 1, p.length_label.x, p.length_label.y, vector_length_text(p.error).c_str());
    }
    print(out, "<g id=\"points\" fill=\"%s\">\n", kMarkColour);
    for (std::size_t i = 0; i < l.points.size(); ++i) {
        const plot_point& p = l.points[i];
        // Rejected points get a mark too. The title element inside the circle is what a browser
        // shows on hover, which the legend tells the reader to use.
        print(out,
              "<circle id=\"p%zu\" class=\"point\" cx=\"%.2f\" cy=\"%.2f\" r=\"%g\">"
              "<title>point %zu: error %.4g pixels</title></circle>\n",
              i + 1, p.x, p.y, kMarkRadius, i + 1, p.error);
    }
    print(out, "</g>\n");
    if (!l.outliers.empty()) {
        print(out, "<g id=\"outliers\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\">\n",
              kOutlierColour);
        for (const outlier_mark& o : l.outliers) {
            const plot_point& p = l.points[static_cast<std::size_t>(o.index)];
            // Counts from 1, as the point ids do, so the ring o5 surrounds the mark p5.
            outlier_mark_at(out, "o", o.index + 1, p.x, p.y, o.frame);
        }
        print(out, "</g>\n");
    }
}

// The legend of the errors and the marks; returns the height reached.
double write_legend_marks(std::FILE* out, const fit_layout& l, const fit_labels& labels) {
    const double lx = l.legend_left;
    // ly is the baseline of the current row, and each row moves it down before drawing. Swatches
    // are placed a little above it, because a text's y is its baseline while a rectangle's y is
    // its top.
    double ly = l.legend_top + 12;
    text_line(out, lx, ly, " font-weight=\"bold\"", "error length [pixels]");
    for (int k = 0; k < kErrorClasses; ++k) {
        ly += 18;
        print(out, "<rect x=\"%.2f\" y=\"%.2f\" width=\"22\" height=\"10\" fill=\"%s\"/>\n", lx,
              ly - 9, kClassColour[k]);
        // Uses print, not text_line, because text_line would escape the ampersand of the dash's
        // character reference. With a class_step of 0.2 the rows read 0 to 0.2, 0.2 to 0.4 and so
        // on up to 0.8 to 1.
        print(out, "<text x=\"%.2f\" y=\"%.2f\">%g &#8211; %g%s</text>\n", lx + 30, ly,
              k * l.class_step, (k + 1) * l.class_step,
              k == kErrorClasses - 1 && labels.robust ? " and the rejected points" : "");
    }
    ly += 32;
    text_line(out, lx, ly, " font-weight=\"bold\"", "scale of the vectors");
    ly += 16;
    // bar_length is already in canvas units with the vectors' magnification in it, so the bar is
    // drawn at that length; its end strokes reach 4 units above and below the line.
    print(out,
          "<path id=\"scale-bar\" d=\"M%.2f %.2fv8M%.2f %.2fh%.2fM%.2f %.2fv8\" "
          "stroke=\"#000000\" stroke-width=\"1.5\" fill=\"none\"/>\n",
          lx, ly - 4, lx, ly, l.bar_length, lx + l.bar_length, ly - 4);
    ly += 20;
    // Put together from two calls because printed takes one number at a time.
    text_line(out, lx, ly, "",
              printed("%g px of error", l.bar_error) +
                  printed(";  vectors magnified \xC3\x97 %g", l.magnification));
    ly += 28;
    print(out, "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"%g\" fill=\"%s\"/>\n", lx + 8, ly - 4,
          kMarkRadius, kMarkColour);
    text_line(out, lx + 28, ly, "", "point as seen (hover: number)");
    ly += 18;
    // Five short strokes 4.5 units apart end 21 units from the column's left side, clear of the
    // text that starts at 28.
    for (int k = 0; k < kErrorClasses; ++k)
        print(out, "<path d=\"M%.2f %.2fl3 -6\" stroke=\"%s\" stroke-width=\"%g\"/>\n",
              lx + 4.5 * k, ly - 1, kClassColour[k], kVectorWidth);
    text_line(out, lx + 28, ly, "", "error vector to the projection, by length");
    // The row appears only when the frame panel has a cut vector, by the same two conditions that
    // write_frame_points uses.
    if (std::any_of(l.points.begin(), l.points.end(),
                    [](const plot_point& p) { return p.vector_drawn && p.clamped; })) {
        ly += 18;
        // The minus signs stand in the format and the constants are positive, so the path runs
        // from the tip at the right back to the two rear corners. The last class's colour is only
        // a sample; a real head takes its own vector's colour.
        print(out, "<path d=\"M%.2f %.2fl-%g -%gv%gZ\" fill=\"%s\"/>\n", lx + 14, ly - 4,
              kArrowLength, kArrowHalf, 2 * kArrowHalf, kClassColour[kErrorClasses - 1]);
        text_line(out, lx + 28, ly, "", "cut at the panel's edge, its length beside it");
    }
    ly += 18;
    print(out, "<path d=\"M%.2f %.2fh12M%.2f %.2fv12\" stroke=\"%s\" fill=\"none\"/>\n", lx + 2,
          ly - 4, lx + 8, ly - 10, kCentreColour);
    text_line(out, lx + 28, ly, "",
              "image centre (" + printed("%g", l.centre_column) + ", " +
                  printed("%g", l.centre_row) + ")");
    // Shown for a robust fit even when it rejected nothing. The sample ring has a radius of 7.5 -
    // 1.5 = 6, smaller than the drawn ones, to fit rows 18 units apart.
    if (labels.robust) {
        ly += 18;
        print(out,
              "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"%g\" fill=\"none\" stroke=\"%s\" "
              "stroke-width=\"1.5\"/>\n",
              lx + 8, ly - 4, 3 * kMarkRadius - 1.5, kOutlierColour);
        text_line(out, lx + 28, ly, "",
                  l.outliers.size() < labels.outliers.size()
                      ? format("rejected point (the first %zu numbered)", l.outliers.size())
                      : std::string("rejected point, numbered"));
    }
    // A reach can exist without showing in the panel. The legend still gives its radius then, and
    // a second line takes 16 units more, which the height passed on has to include.
    if (l.has_reach) {
        ly += 18;
        print(out,
              "<path d=\"M%.2f %.2fh20\" stroke=\"%s\" stroke-width=\"1.5\" "
              "stroke-dasharray=\"6 4\"/>\n",
              lx, ly - 4, kReachColour);
        text_line(out, lx + 28, ly, "", printed("distortion reach R_max = %.6lf mm", l.R_max));
        if (!l.reach_drawn) text_line(out, lx + 28, ly + 16, "", "(outside the picture)");
        ly += l.reach_drawn ? 0 : 16;
    }
    return ly;
}

// The legend of the uncertainty map from the height ly on; returns the height reached.
double write_legend_uncertainty(std::FILE* out, const fit_layout& l, double ly) {
    const double lx = l.legend_left;
    const int bands = static_cast<int>(l.contours.size()) + 1;
    ly += 30;
    text_line(out, lx, ly, " font-weight=\"bold\"", "uncertainty of the intrinsics [pixels]");
    ly += 16;
    if (l.valid == validity::no_map) {
        text_line(out, lx, ly, "", "a full mode (--full) maps it over the frame");
        ly += 16;
        text_line(out, lx, ly, "", "from the fit's covariance");
    } else {
        // The bands as the map draws them, the levels between them.
        const double cell = std::min(36.0, (kLegendWidthUsable - 10) / bands);
        // Boxes are 36 units wide as long as they fit and shrink after that: 5 bands take 180
        // units, while 9 bands get 270 / 9 = 30 each.
        for (int band = 0; band < bands; ++band)
            print(out,
                  "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"10\" fill=\"%s\" "
                  "stroke=\"#bbbbbb\" stroke-width=\"0.5\"/>\n",
                  lx + band * cell, ly - 9, cell, band_colour(band, bands).c_str());
        // Level k separates band k from band k + 1, so its number is centred on the border between
        // their boxes, at k + 1 box widths.
        for (std::size_t k = 0; k < l.contours.size(); ++k)
            print(
                out,
                "<text x=\"%.2f\" y=\"%.2f\" font-size=\"10\" text-anchor=\"middle\"%s>%g</text>\n",
                lx + static_cast<double>(k + 1) * cell, ly + 12,
                l.contours[k].valid ? " font-weight=\"bold\"" : "", l.contours[k].level);
        ly += 30;
        print(out, "<path d=\"M%.2f %.2fh20\" stroke=\"%s\" stroke-width=\"0.9\"/>\n", lx, ly - 4,
              kContourColour);
        text_line(out, lx + 28, ly, "", "sd_major of a line of sight's pixel");
        ly += 18;
        print(out,
              "<path d=\"M%.2f %.2fh20\" stroke=\"%s\" stroke-width=\"2.2\" "
              "stroke-dasharray=\"7 3\"/>\n",
              lx, ly - 4, kValidColour);
        text_line(out, lx + 28, ly, "",
                  printed("valid: below %g px (--valid-below)", l.valid_below));
        ly += 16;
        // The case without a map was dealt with above, so the last branch can only mean
        // validity::nowhere.
        text_line(out, lx + 28, ly, "",
                  l.valid == validity::region  ? std::string("inside the heavy dashed contour")
                  : l.valid == validity::whole ? std::string("over the whole frame")
                                               : std::string("nowhere in the frame"));
    }
    return ly;
}

// The legend column: every swatch in the colours that the picture draws.
void write_legend(std::FILE* out, const fit_layout& l, const fit_labels& labels) {
    const double lx = l.legend_left;
    // The inner call runs first, as the argument: it draws the errors' legend and returns the
    // height from which the uncertainty's legend goes on.
    double ly = write_legend_uncertainty(out, l, write_legend_marks(out, l, labels));
    ly += 28;
    text_line(out, lx, ly, "",
              "frame buffer " + printed("%g", l.frame_cols) + " \xC3\x97 " +
                  printed("%g", l.frame_rows) + " pixels");
    if (!l.rows_known) text_line(out, lx, ly + 16, "", "(rows taken as 2 Cy)");
}

}  // namespace

// Writes one complete document from a finished layout; no position of a point, vector or panel is
// worked out anew here. The order of the calls is the painting order, so the map lies under the
// axes and these under the vectors and marks. write_title must come first because it opens the
// root element that the last print closes. labels must be the ones the layout was made with, or
// the title and legend would not match the drawing.
void write_svg(std::FILE* out, const fit_layout& l, const fit_labels& labels) {
    write_title(out, l, labels);
    write_frame_map(out, l);
    write_frame_axes(out, l);
    write_frame_points(out, l);
    write_legend(out, l, labels);

    // The lower panels: the radial and the tangential part of each error.
    write_part_panel(out, l, l.radial, "radial", "radial error [px] by distance from the centre",
                     true);
    write_part_panel(out, l, l.tangential, "tangential",
                     "tangential error [px] by distance from the centre", false);
    print(out, "</svg>\n");
}

// The same labels go to the layout and to the writer, which keeps the two in agreement.
void write_fit_svg(std::FILE* out, const camera& cam, std::span<const point> points,
                   std::span<const residual> residuals, const fit_labels& labels) {
    write_svg(out, lay_out_fit(cam, points, residuals, labels), labels);
}

namespace {

// Every occurrence of from in text replaced by to.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text. The callers' replacements contain the pattern
    // itself, so searching from the same place again would never end. from must not be empty,
    // since an empty pattern is found everywhere.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The picture of a layout as a nested svg of the given id, its top at y.
std::string nested_svg(const fit_layout& l, const fit_labels& labels, const std::string& id,
                       double y) {
    // open_memstream sets these two. They are dependable only after the stream is flushed or
    // closed, and the buffer is then the caller's to free.
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    if (stream == nullptr) throw std::bad_alloc();
    write_svg(stream, l, labels);
    // Closing comes before the copy, because it flushes the last of the text and settles buffer
    // and size. The result is kept and acted on after the free, so that throwing does not leak the
    // buffer.
    const bool closed = std::fclose(stream) == 0;
    std::string text = buffer != nullptr ? std::string(buffer, size) : std::string();
    std::free(buffer);
    if (!closed) throw std::bad_alloc();
    // No text of the picture holds a quote (xml_text escapes the labels), so that the
    // attributes found are the elements' own.
    text.erase(0, text.find('\n') + 1);  // the XML declaration: once, in the document
    // Each panel uses the same ids, so they need a prefix to stay unique in the joint document: in
    // view-1, p3 becomes view-1-p3. The leading space keeps other attributes whose names end in
    // "id" from matching.
    replace_all(text, " id=\"", " id=\"" + id + "-");
    // References have to follow the renamed ids, or each clip would point to nothing. clip-path is
    // the one kind of reference the writers use; another kind would need its own replacement here.
    replace_all(text, "clip-path=\"url(#", "clip-path=\"url(#" + id + "-");
    // Done after the ids are prefixed, so the root's own id is not given the prefix as well.
    // Width, height and viewBox follow the replaced part and stay as they were. If the text began
    // differently, the panel would keep its place at the top and overlap the first.
    const std::string root = "<svg xmlns=\"http://www.w3.org/2000/svg\" ";
    if (text.compare(0, root.size(), root) == 0)
        text.replace(0, root.size(), format("<svg id=\"%s\" x=\"0\" y=\"%.0f\" ", id.c_str(), y));
    return text;
}

}  // namespace

void write_stacked_svg(std::FILE* out, const std::string& title,
                       std::span<const fit_layout> layouts, std::span<const fit_labels> labels,
                       std::span<const std::string> ids) {
    // The stack is as wide as its widest picture and as high as the rounded heights together.
    // Heights of 850.4 and 900 make 851 + 900 = 1751.
    double width = 0, height = 0;
    for (const fit_layout& l : layouts)
        width = std::max(width, std::ceil(l.width)), height += std::ceil(l.height);
    print(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    print(out,
          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
          "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n",
          width, height, width, height);
    print(out, "<title>Calibration fit: %s</title>\n", xml_text(title).c_str());
    print(out, "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n");
    double y = 0;
    // labels and ids must have at least as many entries as layouts, matched by index, and the ids
    // must differ, since they are what keeps the panels' element ids apart.
    for (std::size_t k = 0; k < layouts.size(); ++k) {
        const std::string text = nested_svg(layouts[k], labels[k], ids[k], y);
        // Copied by length and not used as a format: the text holds percent signs, such as the
        // background's 100%.
        std::fwrite(text.data(), 1, text.size(), out);
        // Rounded up just as in the total above, so the panels neither overlap nor run past the
        // document's height.
        y += std::ceil(layouts[k].height);
    }
    print(out, "</svg>\n");
}

}  // namespace rigcal::detail
