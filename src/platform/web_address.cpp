#include "platform/web_address.hpp"

#include <cstring>

namespace platform {

bool is_safe_web_address(std::string_view address) {
    static constexpr char marks[] = "-._~:/?#[]@!&+,;=%";
    if (address.size() > 2000 || !address.starts_with("https://")) return false;
    for (char c : address) {
        const bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letter_or_digit && (c == 0 || !std::memchr(marks, c, sizeof marks - 1))) return false;
    }
    return true;
}

}  // namespace platform
