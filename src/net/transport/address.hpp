// IPv4 addresses as the network code passes them around: the value type, its text form, name
// lookup, this PC's own addresses and broadcast targets, and the switch that keeps a test's
// traffic on the loopback network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace net {

struct Address {
    std::uint32_t ip = 0;     // host order; the first octet in the top byte
    std::uint16_t port = 0;   // host order
    bool relayed = false;     // reached through the TURN relay; nothing made here sets it
    friend bool operator==(const Address&, const Address&) = default;
};

// "a.b.c.d:port"; `relayed` is not shown.
std::string to_string(const Address& address);
// "a.b.c.d".
std::string ip_to_string(std::uint32_t ip);

// Four octets of at most 255, a colon and a port of 1 to 65535, with nothing after the port.
// Blanks before a number and a leading plus sign pass, as the numbers are read by %u.
std::optional<Address> parse_address(const std::string& text);

// The first IPv4 address the system's lookup gives for a name or a dotted address.
std::optional<std::uint32_t> resolve_ipv4(const std::string& host);

// true for 10/8, 127/8, 172.16/12, 192.168/16 and 169.254/16.
bool is_private(std::uint32_t ip);

// One IPv4 address of a network interface, as the system lists it.
struct InterfaceAddress {
    std::uint32_t ip = 0;
    int prefix = 0;     // leading one bits of the netmask
    bool up = false;    // IFF_UP and IFF_RUNNING
};

// Every IPv4 address of every interface, in the system's order; nothing when the query fails.
std::optional<std::vector<InterfaceAddress>> interface_addresses();

// This PC's addresses: 127.0.0.1 first, then those of the interfaces that are up, each once.
std::vector<std::uint32_t> local_addresses();
std::vector<std::uint32_t> local_addresses_from(const std::optional<std::vector<InterfaceAddress>>& interfaces);

// Where a datagram for every PC on the attached networks goes: 255.255.255.255, 127.255.255.255,
// then each up interface's subnet broadcast (the address itself for a /32; nothing for a /0),
// each once.
std::vector<Address> broadcast_addresses(std::uint16_t port);
std::vector<Address> broadcast_addresses_from(std::uint16_t port,
                                              const std::optional<std::vector<InterfaceAddress>>& interfaces);

// Keeps every socket of this process on 127.0.0.0/8 from now on: sockets bind to 127.0.0.1 (the
// shared listeners to 127.255.255.255), sends
// to other targets fail with EPERM, this PC's addresses are 127.0.0.1 alone and the broadcast
// target is 127.255.255.255. Tests and qdev use it so that nothing they run reaches a real network.
// QUARREND_TEST_LOOPBACK_ONLY (set and not "0") turns it on at the first look; either way it is
// logged once.
void confine_to_loopback();
bool confined_to_loopback();

// Like confine_to_loopback, but on one address of 192.0.2.0/24 (TEST-NET-1, which no real network
// uses), for tests whose PCs sit on either side of a veth pair in namespaces the test made: sockets
// bind to that address, sends go only to 192.0.2.0/24 and 127.0.0.0/8, and this PC's address and
// broadcast target are that address and its /24's. False (nothing changed) for an address outside it.
bool confine_to_test_net(std::uint32_t ip);
// The address given to confine_to_test_net; 0 when it wasn't.
std::uint32_t test_net_address();
inline bool is_test_net(std::uint32_t ip) { return (ip >> 8) == 0xC00002u; }

inline bool is_loopback(std::uint32_t ip) { return (ip >> 24) == 127; }

}  // namespace net
