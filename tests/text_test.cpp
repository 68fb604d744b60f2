// SPDX-License-Identifier: MIT
// The locale-free printf of formats/text.h against the C library's own printf in the C locale,
// conversion by conversion: every text the tool prints goes through it.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <string>

#include "formats/text.h"
#include "support/uniform.h"

using namespace rigcal::detail;

namespace {

// The C library's own vsnprintf, into a buffer that holds any of the texts below.
[[gnu::format(printf, 1, 2)]] std::string c_printf(const char* f, ...) {
    // The longest text is the most negative double under "%.6lf": a sign, 309 digits, the point
    // and 6 decimals, 317 characters in all.
    char text[1024];
    std::va_list args;
    va_start(args, f);
    std::vsnprintf(text, sizeof text, f, args);
    va_end(args);
    return text;
}

// The arguments are expanded twice, once for each function, so they must have no side effects.
#define EXPECT_AS_PRINTF(...) EXPECT_EQ(format(__VA_ARGS__), c_printf(__VA_ARGS__))

TEST(Format, DoublesAsPrintfWritesThemInTheCLocale) {
    // vsnprintf follows the locale of the process, so c_printf is a valid reference only while the
    // C locale is set.
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    const double inf = std::numeric_limits<double>::infinity();
    // The values include ties, where "%.0f" gives "0" for 0.5 and "2" for 2.5, a carry into a new
    // digit near -10, both signs of zero, the smallest and largest magnitudes, and infinities and
    // NaN, which "%012.3f" pads with spaces instead of zeros.
    const double values[] = {0.0,        -0.0, 1.0,         -1.5,
                             0.5,        2.5,  1e-7,        123456.7890125,
                             -9.9999995, 1e22, 1e300,       -1.7976931348623157e308,
                             4.9e-324,   0.1,  1e-5,        123456789012.0,
                             inf,        -inf, std::nan("")};
    for (const double v : values) {
        SCOPED_TRACE(v);
        EXPECT_AS_PRINTF("%.6lf", v);
        EXPECT_AS_PRINTF("%lf", v);
        EXPECT_AS_PRINTF("%.2f", v);
        EXPECT_AS_PRINTF("%.0f", v);
        EXPECT_AS_PRINTF("%9.6lf", v);
        EXPECT_AS_PRINTF("%-12.3f|", v);
        EXPECT_AS_PRINTF("%012.3f", v);
        EXPECT_AS_PRINTF("%.6le", v);
        EXPECT_AS_PRINTF("%17.10le", v);
        EXPECT_AS_PRINTF("%g", v);
        EXPECT_AS_PRINTF("%.4g", v);
        EXPECT_AS_PRINTF("%.17g", v);
        // The star takes the precision from an int argument that comes before the value.
        EXPECT_AS_PRINTF("%.*f", 3, v);
        EXPECT_AS_PRINTF("%.*e", 16, v);
    }
}

TEST(Format, RandomDoublesAgreeToTheLastDigit) {
    uniform_source u(7);
    for (int k = 0; k < 20000; ++k) {
        // Scaling by a power of two spreads the values over many magnitudes, from about 1e-18 to
        // 1e18, so that both tiny and long fixed-point texts occur.
        const double v = std::ldexp(u(-1, 1), static_cast<int>(u(-60, 60)));
        ASSERT_EQ(format("%.6lf %17.10le %g", v, v, v), c_printf("%.6lf %17.10le %g", v, v, v))
            << k;
    }
}

TEST(Format, IntegersStringsAndPercent) {
    EXPECT_AS_PRINTF("%d points, %5d, %-5d|, %05d", 42, -7, 3, -12);
    // 1LL << 40 is 1099511627776, which would lose its upper bits if the length modifier were
    // ignored.
    EXPECT_AS_PRINTF("%zu bytes, %ld, %lld, %u", std::size_t{65536}, -123456789L, 1LL << 40, 7u);
    EXPECT_AS_PRINTF("\"%s\" and %.3s and %8s|%-8s|", "name", "abcdef", "r", "l");
    EXPECT_AS_PRINTF("100%% of %c", 'x');
    // Text that comes in as an argument must not be scanned for conversions again.
    EXPECT_EQ(format("%s", "%d stays text"), "%d stays text");
}

TEST(Format, TheTextIsTheSameUnderACommaLocale) {
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/test generates it)";
    const std::string text = format("%.6lf %17.10le %g", 1.5, -0.25, 1e-5);
    // The C locale is restored before the check, so that it is back for later tests whatever the
    // result. The expected text is a literal because c_printf would have written a comma under the
    // German locale.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(text, "1.500000 -2.5000000000e-01 1e-05");
}

}  // namespace
