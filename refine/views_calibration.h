// SPDX-License-Identifier: MIT
// A calibration of several views put together from their joint fit (refine/views.h).
#pragma once

#include <span>
#include <string>
#include <vector>

#include "refine/views.h"
#include "rigcal/types.h"

namespace rigcal::detail {

// The calibration of the joint fit r of views (named labels): each kept view's camera (with the
// model's frame), its statistics (model/statistics.h, measure_view) and its covariance where
// there is one; the views set aside by name; the whole calibration's statistics over its views
// (measure_views); its camera and covariance those of its first view (the covariance's status
// alone where that has none).
calibration views_calibration(const joint_calibration_result& r,
                              std::span<const std::vector<point>> views,
                              std::span<const std::string> labels, const camera_model& model,
                              const calibration_options& options);

}  // namespace rigcal::detail
