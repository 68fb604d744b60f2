// SPDX-License-Identifier: MIT
// The lens terms that the texts write for each lens model (the report's constants and
// standard deviations, the JSON's intrinsics): a model's entry here is its part of the
// formats, beside its entry in the lens module's list.
#pragma once

#include "rigcal/types.h"

namespace rigcal::detail {

// Whether the texts of a calibration of this lens write kappa2.
constexpr bool writes_kappa2(lens_model lens) {
    switch (lens) {
        case lens_model::radial_kappa1:
            return false;
        case lens_model::radial_kappa1_kappa2:
            return true;
        case lens_model::radial_kappa1_tangential:
            return false;
        case lens_model::radial_kappa1_kappa2_tangential:
            return true;
    }
    return false;
}

// Whether the texts of a calibration of this lens write the decentering terms p1, p2.
constexpr bool writes_tangential(lens_model lens) {
    switch (lens) {
        case lens_model::radial_kappa1:
        case lens_model::radial_kappa1_kappa2:
            return false;
        case lens_model::radial_kappa1_tangential:
        case lens_model::radial_kappa1_kappa2_tangential:
            return true;
    }
    return false;
}

}  // namespace rigcal::detail
