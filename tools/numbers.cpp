/*
 * Reads numbers from text that need not end in a null: the int reader scans the digits itself and
 * clamps, the 64-bit one relies on strtoull.
 */
#include "tools/numbers.hpp"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <string>

namespace tools {

int read_c_int(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        // Held at 2147483648, one past INT_MAX, so that further digits can't overflow v and
        // -2147483648 still comes out exact.
        if (v > static_cast<int64_t>(INT_MAX) + 1) v = static_cast<int64_t>(INT_MAX) + 1;  // saturate
    }
    if (negative) v = -v;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

uint64_t read_c_u64(std::string_view text) {
    // strtoull needs a terminating null, which a string_view doesn't promise.
    std::string copy(text);
    return std::strtoull(copy.c_str(), nullptr, 0);
}

}  // namespace tools
