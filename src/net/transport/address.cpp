/*
 * Converts IPv4 addresses to and from text, looks up names, and works out this PC's own addresses
 * and broadcast targets. Confinement lives in two process-wide atomics and an environment variable
 * read once. local_addresses and broadcast_addresses consult it on each call, the test network
 * first and loopback second, and query the interfaces only when neither applies. The selection
 * rules sit in the _from functions, which take the interface list as an argument and ignore
 * confinement. Addresses are in host order throughout, so anything read out of a sockaddr goes
 * through ntohl first.
 */
#include "net/transport/address.hpp"

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace net {

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001u;
constexpr std::uint32_t kLoopbackBroadcast = 0x7FFFFFFFu;

std::atomic<bool> forced_confinement{false};
std::atomic<std::uint32_t> test_net{0};

// The flag is shared by both callers, so only the first reason to arrive is printed; once the
// environment has been logged, confine_to_loopback adds no second line.
void log_confinement(const char* why) {
    static std::once_flag once;
    std::call_once(once, [why] { std::fprintf(stderr, "net: traffic kept on 127.0.0.0/8 (%s)\n", why); });
}

bool confined_by_environment() {
    // The variable is read at the first call and the answer kept, so changing it later in the
    // process has no effect. Unset, empty and exactly "0" mean off; "00" or "no" mean on.
    static const bool confined = [] {
        const char* v = std::getenv("QUARREND_TEST_LOOPBACK_ONLY");
        bool on = v && *v && std::strcmp(v, "0") != 0;
        if (on) log_confinement("QUARREND_TEST_LOOPBACK_ONLY");
        return on;
    }();
    return confined;
}

}  // namespace

void confine_to_loopback() {
    forced_confinement.store(true, std::memory_order_relaxed);
    log_confinement("asked for");
}

bool confine_to_test_net(std::uint32_t ip) {
    // A refused address leaves an earlier one in force. As 0 can't pass this test, a stored 0 can
    // stand for "not set".
    if (!is_test_net(ip)) return false;
    test_net.store(ip, std::memory_order_relaxed);
    std::fprintf(stderr, "net: traffic kept on 192.0.2.0/24 and 127.0.0.0/8, on %u.%u.%u.%u (asked for)\n", ip >> 24,
                 (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
    return true;
}

std::uint32_t test_net_address() { return test_net.load(std::memory_order_relaxed); }

bool confined_to_loopback() { return forced_confinement.load(std::memory_order_relaxed) || confined_by_environment(); }

std::string to_string(const Address& a) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", a.ip >> 24, (a.ip >> 16) & 255, (a.ip >> 8) & 255, a.ip & 255,
                  unsigned{a.port});
    return text;
}

std::string ip_to_string(std::uint32_t ip) {
    std::string text = to_string({ip, 0, false});
    return text.substr(0, text.size() - 2);
}

std::optional<Address> parse_address(const std::string& text) {
    unsigned a, b, c, d, port;
    char after;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u:%u%c", &a, &b, &c, &d, &port, &after) != 5) return std::nullopt;
    // Must come before the shifts below, where an octet such as 300 would spill into its
    // neighbour.
    if (a > 255 || b > 255 || c > 255 || d > 255 || port < 1 || port > 65535) return std::nullopt;
    return Address{(a << 24) | (b << 16) | (c << 8) | d, static_cast<std::uint16_t>(port), false};
}

std::optional<std::uint32_t> resolve_ipv4(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the lookup from listing the same address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return std::nullopt;
    std::optional<std::uint32_t> ip;
    if (list->ai_family == AF_INET && list->ai_addr)
        ip = ntohl(reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(list);
    return ip;
}

bool is_private(std::uint32_t ip) {
    return (ip >> 24) == 10 || (ip >> 24) == 127 || (ip >> 20) == 0xAC1 || (ip >> 16) == 0xC0A8 ||
           (ip >> 16) == 0xA9FE;
}

std::optional<std::vector<InterfaceAddress>> interface_addresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::vector<InterfaceAddress> out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // The list has one entry per address and family, and an interface without an address has a
        // null pointer here.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        InterfaceAddress entry;
        entry.ip = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        if (i->ifa_netmask && i->ifa_netmask->sa_family == AF_INET)
            entry.prefix = std::countl_one(ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr));
        entry.up = (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING);
        out.push_back(entry);
    }
    freeifaddrs(list);
    return out;
}

std::vector<std::uint32_t> local_addresses_from(const std::optional<std::vector<InterfaceAddress>>& interfaces) {
    // Starting with loopback means the result is never empty, even after a failed query, and the
    // loopback interface's own entry is dropped as a duplicate.
    std::vector<std::uint32_t> out{kLoopback};
    if (!interfaces) return out;
    for (const InterfaceAddress& i : *interfaces) {
        if (!i.up) continue;
        bool seen = false;
        for (std::uint32_t have : out) seen = seen || have == i.ip;
        if (!seen) out.push_back(i.ip);
    }
    return out;
}

std::vector<Address> broadcast_addresses_from(std::uint16_t port,
                                              const std::optional<std::vector<InterfaceAddress>>& interfaces) {
    std::vector<Address> out{{0xFFFFFFFFu, port, false}, {kLoopbackBroadcast, port, false}};
    if (!interfaces) return out;
    for (const InterfaceAddress& i : *interfaces) {
        if (!i.up || i.prefix <= 0) continue;
        std::uint32_t b = i.prefix >= 32 ? i.ip : i.ip | ((1u << (32 - i.prefix)) - 1);
        Address a{b, port, false};
        bool seen = false;
        for (const Address& have : out) seen = seen || have == a;
        if (!seen) out.push_back(a);
    }
    return out;
}

std::vector<std::uint32_t> local_addresses() {
    if (const std::uint32_t t = test_net_address()) return {t};
    if (confined_to_loopback()) return {kLoopback};
    return local_addresses_from(interface_addresses());
}

std::vector<Address> broadcast_addresses(std::uint16_t port) {
    if (const std::uint32_t t = test_net_address()) return {{t | 0xFFu, port, false}};
    if (confined_to_loopback()) return {{kLoopbackBroadcast, port, false}};
    return broadcast_addresses_from(port, interface_addresses());
}

}  // namespace net
