// The privacy scrub: texts that leave the computer in reports lose internet addresses and the
// user's account name inside home folder paths.
#pragma once

#include <string>

namespace tools::report {

// IPv4 addresses become "x.x.x.x" (with a port: "x.x.x.x:" and the port), IPv6 addresses
// "x:x::x", and the user's name (USERNAME, then USER) after "Users\", "Users/" or "home/" becomes
// "<user>". Times, versions and hexadecimal values pass unchanged.
std::string scrub_private(const std::string& text);

}  // namespace tools::report
