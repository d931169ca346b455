/*
 * Drains the socket on each poll, turns announcements of the same build into rooms keyed by room
 * id, and drops those gone quiet. open must succeed before poll has anything to read. The list
 * lives on between polls, so a poll also returns rooms heard earlier.
 */
#include "net/transport/direct_finder.hpp"

#include "net/transport/direct_protocol.hpp"
#include "net/transport/reader.hpp"

#include <algorithm>
#include <chrono>

namespace net {

DirectRoomFinder::DirectRoomFinder(std::uint64_t build_id, std::function<std::int64_t()> clock)
    : build_id_(build_id), clock_(std::move(clock)) {}

std::int64_t DirectRoomFinder::now() const {
    if (clock_) return clock_();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool DirectRoomFinder::open(std::uint16_t port) { return socket_.open(port, true); }

std::vector<DirectRoomFinder::Room> DirectRoomFinder::poll() {
    const std::int64_t t = now();
    while (auto d = socket_.receive()) {
        if (!direct::is_direct(d->bytes) || d->bytes[2] != direct::kAnnounce) continue;
        Reader r(d->bytes, 3);
        const std::uint64_t build = r.u64();
        Room room;
        room.room_id = r.u64();
        room.name = direct::read_name(r);
        room.seat_count = r.u8();
        room.taken = r.u8();
        room.started = r.u8() != 0;
        const std::uint16_t port = r.u16();
        // The fields are read first and judged once here, so a short announcement never reaches
        // the list.
        if (!r.ok() || build != build_id_) continue;
        room.address = {d->from.ip, port, false};
        auto it = std::find_if(rooms_.begin(), rooms_.end(), [&](const Entry& e) { return e.room.room_id == room.room_id; });
        // A known room is overwritten in place, which keeps its position and restarts its 3
        // seconds.
        if (it != rooms_.end()) *it = {room, t};
        else rooms_.push_back({room, t});
    }
    std::erase_if(rooms_, [&](const Entry& e) { return t - e.heard_at > 3'000'000'000; });
    std::vector<Room> out;
    out.reserve(rooms_.size());
    for (const Entry& e : rooms_) out.push_back(e.room);
    return out;
}

}  // namespace net
