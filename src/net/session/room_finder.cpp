// The local network's rooms: the host's announcement (its beacon) and the finder that lists them.
#include "net/session/room_finder.hpp"

#include "net/session/session_impl.hpp"
#include "net/session/wire.hpp"
#include "net/transport/reader.hpp"

#include <chrono>

namespace net {

namespace {

constexpr std::int64_t kForgetAfterNs = 3'000'000'000;
constexpr std::int64_t kBeaconEveryNs = 1'000'000'000;
constexpr std::int64_t kTargetsEveryNs = 5'000'000'000;

}  // namespace

// ---- The host's side ----

std::vector<std::uint8_t> Session::Impl::beacon() const {
    std::vector<std::uint8_t> d = datagram_header(static_cast<std::uint8_t>(DatagramKind::hello), session_id, our_seat);
    put_u64(d, build_id);
    write_short_text(d, room_name);
    put_u8(d, seat_count);
    std::uint8_t players = 1;
    for (std::uint8_t s = 0; s < seat_count && s < 4; ++s)
        if (s != our_seat && seats[s].present) ++players;
    put_u8(d, players);
    put_u8(d, in_game ? 1 : 0);
    put_u16(d, socket.port());
    std::uint8_t watching_now = 0;
    for (const WatcherSlot& w : watchers) watching_now += w.taken ? 1 : 0;
    put_u8(d, watching_now);
    d.insert(d.end(), announcement, announcement + 3);
    return d;
}

void Session::Impl::beacon_turn(std::int64_t t) {
    if (!is_host || closed || t - beacon_at <= kBeaconEveryNs) return;
    beacon_at = t;
    const std::vector<std::uint8_t> d = beacon();
    send_datagram(beacon_targets, d, nullptr);
}

// Where the beacon goes, made afresh every 5 s (adapters come and go) without the lock: the
// adapters' list may take some milliseconds.
void Session::Impl::refresh_beacon_targets() {
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!is_host || closed || (beacon_targets_at != 0 && now() - beacon_targets_at <= kTargetsEveryNs)) return;
    }
    std::vector<Address> targets = broadcast_addresses(kRoomAnnouncePort);
    std::lock_guard<std::mutex> hold(lock);
    beacon_targets = std::move(targets);
    beacon_targets_at = now();
}

// ---- The finder ----

RoomFinder::RoomFinder(std::function<std::int64_t()> clock) : clock_(std::move(clock)) {}

std::int64_t RoomFinder::now() const {
    if (clock_) return clock_();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool RoomFinder::open(std::uint16_t port) { return socket_.open(port, true); }

void RoomFinder::take(const Address& from, std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4 || bytes[0] != kMagic0 || bytes[1] != kMagic1 || bytes[2] != kProtocolVersion ||
        bytes[3] != static_cast<std::uint8_t>(DatagramKind::hello))
        return;
    Reader in(bytes, 4);
    RoomAnnouncement room;
    room.id = in.u64();
    in.u8();  // the host's seat
    room.build = in.u64();
    room.name = read_short_text(in);
    room.seat_count = in.u8();
    room.players = in.u8();
    room.running = in.u8() != 0;
    const std::uint16_t port = in.u16();
    if (!in.ok()) return;
    // The newer fields, one by one: an older host's announcement ends before them.
    room.spectators = in.u8();
    for (std::uint8_t& b : room.settings) b = in.u8();
    room.address = {from.ip, port, false};
    room.last_seen = now();
    auto it = rooms_.find(room.id);
    // A host on this PC stays reached through the loopback address it was first heard on.
    if (it != rooms_.end() && is_loopback(it->second.address.ip) && !is_loopback(from.ip))
        room.address = it->second.address;
    rooms_[room.id] = std::move(room);
}

std::vector<RoomAnnouncement> RoomFinder::room_announcements() {
    while (auto d = socket_.receive()) take(d->from, d->bytes);
    const std::int64_t t = now();
    std::erase_if(rooms_, [&](const auto& entry) { return t - entry.second.last_seen > kForgetAfterNs; });
    std::vector<RoomAnnouncement> out;
    out.reserve(rooms_.size());
    for (const auto& [id, room] : rooms_) out.push_back(room);
    return out;
}

}  // namespace net
