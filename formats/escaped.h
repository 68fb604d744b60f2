// Text from a file as a message or the report echoes it: each control character (below 0x20,
// and 0x7f) written as \xHH, so that a name or key cannot move the cursor or colour the
// terminal it is printed on.
#pragma once

#include <string>

namespace rigcal::detail {

inline std::string escaped(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace rigcal::detail
