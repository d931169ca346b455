// The server argument of qdev's network commands: a name or dotted address, with an optional port.
#pragma once

#include "net/transport/address.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace qdev {

// "host" or "host:port" looked up to its first IPv4 address; nothing with the reason.
std::optional<net::Address> server_address(const std::string& text, std::uint16_t default_port, std::string& why);

}  // namespace qdev
