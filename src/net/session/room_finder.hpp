// The rooms hosted on this network, as their hosts announce them once a second on port 47326 (the
// join page's and the main loop's list). Announcements are open and only fill this list: joining
// goes through the host's sealed welcome, whatever an announcement claims.
#pragma once

#include "net/transport/address.hpp"
#include "net/transport/udp_socket.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace net {

inline constexpr std::uint16_t kRoomAnnouncePort = 47326;

struct RoomAnnouncement {
    std::uint64_t id = 0;     // the room's session id
    std::uint64_t build = 0;  // the host's game and build; a join with another is refused
    std::string name;
    std::uint8_t seat_count = 0;
    std::uint8_t players = 0;  // seats taken, the host's included
    bool running = false;
    Address address;  // the source's IPv4 address with the announced port
    std::uint8_t spectators = 0;
    std::array<std::uint8_t, 3> settings{};
    std::int64_t last_seen = 0;  // ns of the finder's clock
};

class RoomFinder {
public:
    // The clock is the monotonic one unless a test gives its own (nanoseconds).
    explicit RoomFinder(std::function<std::int64_t()> clock = {});

    // The port with address reuse, so that several listeners of one PC share it; false with
    // error() set.
    bool open(std::uint16_t port = kRoomAnnouncePort);
    const std::string& error() const { return socket_.error(); }

    // Reads every waiting announcement, forgets rooms unheard for over 3 s, and returns the rest in
    // ascending room id; never blocks.
    std::vector<RoomAnnouncement> room_announcements();
    // One datagram as if it had come from `from` (the socket's path and the tests').
    void take(const Address& from, std::span<const std::uint8_t> datagram);

private:
    std::int64_t now() const;

    std::function<std::int64_t()> clock_;
    UdpSocket socket_;
    std::map<std::uint64_t, RoomAnnouncement> rooms_;
};

}  // namespace net
