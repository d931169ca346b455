// Addresses from outside (a code host's answer, a page's link) that the program opens in the
// browser or downloads from.
#pragma once

#include <string_view>

namespace platform {

// "https://" and at most 2,000 bytes of ASCII letters, digits and -._~:/?#[]@!&+,;=%: no other
// scheme, nothing a shell or a desktop entry would read, no spaces, quotes or control bytes.
bool is_safe_web_address(std::string_view address);

// Hands a safe address to the desktop's opener (xdg-open, as one argument, no shell) and returns at
// once; the opener is waited for on a thread of its own so that it leaves no zombie. Anything else
// opens nothing and logs "quarrend: not opened (not an https address)". False when nothing opened.
bool open_web_address(std::string_view address);

}  // namespace platform
