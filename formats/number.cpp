// SPDX-License-Identifier: MIT
#include <locale.h>

#include <cstdlib>

#include "formats/number.h"

namespace rigcal::detail {

double strtod_c(const char* text, char** end) {
    // The C locale always exists; newlocale fails only for want of memory, and then the
    // process's locale is the best there is.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (c_locale == static_cast<locale_t>(0)) return std::strtod(text, end);
    return strtod_l(text, end, c_locale);
}

}  // namespace rigcal::detail
