// SPDX-License-Identifier: MIT
// The lens models of the public header, read from the lens module's one list.
#include "model/lens.h"
#include "rigcal/rigcal.h"

namespace rigcal {

std::vector<lens_model> lens_models() {
    std::vector<lens_model> models;
    for (const detail::lens_model_entry& e : detail::kLensModels)
        models.push_back(e.model);
    return models;
}

std::string lens_model_name(lens_model model) {
    return detail::entry_of(model).name;
}

lens_model lens_model_named(std::string_view name) {
    for (const detail::lens_model_entry& e : detail::kLensModels)
        if (name == e.name) return e.model;
    throw error(error_code::invalid_input, "no lens model is named '" + std::string(name) + "'");
}

std::vector<std::string> lens_parameters(lens_model model) {
    const int terms = detail::radial_terms_of(model);
    return {detail::kRadialTermNames.begin(), detail::kRadialTermNames.begin() + terms};
}

}  // namespace rigcal
