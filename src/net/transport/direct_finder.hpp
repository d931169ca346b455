// The arcade-link page's listener for direct rooms on the local network: every host announces
// its room each second to the broadcast targets of port 47327, and the finder lists the rooms of
// this build heard in the last 3 seconds, in the order first heard. Announcements are open: they
// only fill this list, and joining goes through the room's own sealed welcome.
#pragma once

#include "net/transport/address.hpp"
#include "net/transport/udp_socket.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace net {

class DirectRoomFinder {
public:
    struct Room {
        std::uint64_t room_id = 0;
        std::string name;
        std::uint8_t seat_count = 0;
        std::uint8_t taken = 0;
        bool started = false;
        Address address;  // the announcement's source with the announced port
        friend bool operator==(const Room&, const Room&) = default;
    };

    // The clock is the monotonic one unless a test gives its own (nanoseconds).
    explicit DirectRoomFinder(std::uint64_t build_id, std::function<std::int64_t()> clock = {});

    // Port 47327 with address reuse, so that several programs of one PC can listen; false with
    // error() set.
    bool open(std::uint16_t port = 47327);
    const std::string& error() const { return socket_.error(); }
    // Reads what waits, updates the list and returns it; never blocks.
    std::vector<Room> poll();

private:
    struct Entry {
        Room room;
        std::int64_t heard_at = 0;
    };
    std::int64_t now() const;

    std::uint64_t build_id_;
    std::function<std::int64_t()> clock_;
    UdpSocket socket_;
    std::vector<Entry> rooms_;
};

}  // namespace net
