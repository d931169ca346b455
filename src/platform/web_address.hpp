// Addresses from outside (a code host's answer, a page's link) that the program opens in the
// browser or downloads from.
#pragma once

#include <string_view>

namespace platform {

// "https://" and at most 2,000 bytes of ASCII letters, digits and -._~:/?#[]@!&+,;=%: no other
// scheme, nothing a shell or a desktop entry would read, no spaces, quotes or control bytes.
bool is_safe_web_address(std::string_view address);

}  // namespace platform
