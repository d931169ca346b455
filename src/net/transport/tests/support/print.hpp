// How test failures show the transport's values.
#pragma once

#include "net/transport/address.hpp"

#include <ostream>

namespace net {
inline void PrintTo(const Address& a, std::ostream* os) { *os << to_string(a) << (a.relayed ? " (relayed)" : ""); }
}  // namespace net
