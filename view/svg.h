// SPDX-License-Identifier: MIT
// The picture of a fit as an SVG file (view/layout.h says what it shows).
//
// The file is self-contained (no scripts, fonts, links or images), valid XML in UTF-8, with
// coordinates rounded to 2 decimals and no filters, so it opens at once for thousands of
// points. Each point's mark is a circle of class "point" and id "pN", its vector a line of id
// "vN" (the longest drawn first, so that none hides a shorter one), and its dots in the lower
// panels circles of class "radial" and id "rN" and of class "tangential" and id "tN", N counted
// from 1 in file order; a vector cut at the panel's edge has an arrowhead, a path of class
// "clamped" and id "aN", and its length, a text of class "clamped" and id "lN"; a rejected
// point's rings are circles of class "outlier" and ids "oN", "orN" and "otN", and it has no
// vector. The frame panel's extent is the rect of id "frame-panel", the frame buffer
// the rect of id "frame"; every element of the uncertainty map (the bands "ubK", the contours
// "ucK", their labels "ulK") has the class "uncertainty". The title gives the data file, the
// camera, the mode and every option of the fit, and the distorted image plane error's mean and
// largest value exactly as the report prints them ("%.6lf"), over the inliers under a robust
// fit.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "view/layout.h"

namespace rigcal::detail {

// Writes the picture of a layout. Whether every write arrived is for the caller to check on
// the stream.
void write_svg(std::FILE* out, const fit_layout& layout, const fit_labels& labels);

// The layout of the fit, written.
void write_fit_svg(std::FILE* out, const camera& cam, std::span<const point> points,
                   std::span<const residual> residuals, const fit_labels& labels);

// Several pictures in one document, one below the other under the title (the data), each a
// nested svg of id ids[k] and of the layout's own size, in which every element id and every
// reference to one is prefixed by ids[k] and "-" ("view-2-p1", "url(#view-2-frame-clip)"), so
// that the ids stay unique in the document.
void write_stacked_svg(std::FILE* out, const std::string& title,
                       std::span<const fit_layout> layouts, std::span<const fit_labels> labels,
                       std::span<const std::string> ids);

// Text made safe for XML character data and attribute values: & < > " ' escaped, bytes that
// are not valid UTF-8 and characters that XML does not allow (control characters other than
// tab, line feed and carriage return; U+FFFE, U+FFFF) replaced by U+FFFD.
std::string xml_text(std::string_view text);

}  // namespace rigcal::detail
