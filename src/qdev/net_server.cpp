/*
 * Splits the text at its last colon into host and port, then looks the host up; the first step
 * that fails writes its sentence to why and returns nothing.
 */
#include "qdev/net_server.hpp"

#include "qdev/args.hpp"

namespace qdev {

std::optional<net::Address> server_address(const std::string& text, std::uint16_t default_port, std::string& why) {
    std::string host = text;
    std::uint16_t port = default_port;
    if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        const auto p = parse_count(std::string_view(text).substr(colon + 1));
        if (!p || *p < 1 || *p > 65535) return why = "the port of " + text + " is not 1 to 65535", std::nullopt;
        port = static_cast<std::uint16_t>(*p);
        host = text.substr(0, colon);
    }
    // ":7000" passes the port check and leaves an empty host, which stops here before a lookup.
    if (host.empty()) return why = "no server name in " + text, std::nullopt;
    const auto ip = net::resolve_ipv4(host);
    if (!ip) return why = "can't find the IPv4 address of " + host, std::nullopt;
    return net::Address{*ip, port, false};
}

}  // namespace qdev
