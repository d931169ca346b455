// The rooms seen on this network: announcements read field by field on an injected clock, the
// host's beacon read back, and a hosting session heard by a finder on loopback.
#include "net/session/room_finder.hpp"

#include "net/session/session_impl.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kLoopback = 0x7F000001u;
constexpr std::uint32_t kLan = 0xC0A80105u;  // 192.168.1.5
// The clock counts in nanoseconds, so times below are written as milliseconds times this factor.
constexpr std::int64_t kMs = 1'000'000;

// Builds an announcement in wire order: the 13-byte header with kind 1 and the room id, the build
// number 77, the name, seat count, players, running flag, port, then the spectator count and three
// settings. The cut points in the first test are offsets into this layout, so a new field here
// moves them.
Bytes announcement(std::uint64_t id, const std::string& name, std::uint16_t port) {
    Bytes d = net::datagram_header(1, id, 0);
    net::put_u64(d, 77);
    net::write_short_text(d, name);
    d.insert(d.end(), {4, 2, 1});
    net::put_u16(d, port);
    d.insert(d.end(), {3, 10, 20, 30});
    return d;
}

// The clock lambda reads t through this, so a test moves time by changing t, and the object must
// stay where it was built.
struct Finder {
    std::int64_t t = 1'000 * kMs;
    net::RoomFinder finder{[this] { return t; }};
    // The source port 5555 differs from the announced ports, so an address check shows which of
    // the two was used.
    void hear(std::uint32_t ip, const Bytes& d) { finder.take({ip, 5555}, d); }
    std::vector<net::RoomAnnouncement> rooms() { return finder.room_announcements(); }
};

}  // namespace

TEST(RoomFinder, ReadsAnnouncementsFieldByField) {
    const Bytes whole = announcement(9, "Ana", 4000);
    struct Case {
        const char* what;
        Bytes datagram;
        bool kept;
        std::uint8_t spectators;
        std::array<std::uint8_t, 3> settings;
    };
    // Dropping the last four bytes, the spectator count and the three settings, leaves a datagram
    // that ends right after the port.
    const std::size_t port_end = whole.size() - 4;
    Bytes other_kind = whole;
    // In the clear header, byte 3 holds the kind and byte 2 the version.
    other_kind[3] = 6;
    Bytes other_version = whole;
    other_version[2] = 15;
    // The fields up to the port are required; what follows is optional and reads as zero when cut
    // off. With port_end + 2 the spectator count 3 and the first setting 10 survive, giving {10,
    // 0, 0}. One byte less than port_end halves the port and the room is dropped. The name cut
    // keeps the header (13), the build (8) and two bytes of the name field.
    const Case cases[] = {
        {"whole", whole, true, 3, {10, 20, 30}},
        {"cut after the port", Bytes(whole.begin(), whole.begin() + port_end), true, 0, {0, 0, 0}},
        {"cut inside the settings", Bytes(whole.begin(), whole.begin() + port_end + 2), true, 3, {10, 0, 0}},
        {"cut inside the port", Bytes(whole.begin(), whole.begin() + port_end - 1), false, 0, {}},
        {"cut inside the name", Bytes(whole.begin(), whole.begin() + 13 + 8 + 2), false, 0, {}},
        {"three bytes", Bytes(whole.begin(), whole.begin() + 3), false, 0, {}},
        {"another kind", other_kind, false, 0, {}},
        {"another version", other_version, false, 0, {}},
    };
    for (const Case& c : cases) {
        Finder f;
        f.hear(kLan, c.datagram);
        const auto rooms = f.rooms();
        // This has to be an ASSERT, because rooms[0] is read below for the kept cases.
        ASSERT_EQ(rooms.size(), c.kept ? 1u : 0u) << c.what;
        if (!c.kept) continue;
        const net::RoomAnnouncement& r = rooms[0];
        EXPECT_EQ(r.id, 9u) << c.what;
        EXPECT_EQ(r.build, 77u) << c.what;
        EXPECT_EQ(r.name, "Ana") << c.what;
        EXPECT_EQ(r.seat_count, 4) << c.what;
        EXPECT_EQ(r.players, 2) << c.what;
        EXPECT_TRUE(r.running) << c.what;
        EXPECT_EQ(r.address, (net::Address{kLan, 4000})) << c.what << ": the source with the announced port";
        EXPECT_EQ(r.spectators, c.spectators) << c.what;
        EXPECT_EQ(r.settings, c.settings) << c.what;
    }
}

TEST(RoomFinder, KeepsLoopbackAndForgetsSilentRooms) {
    Finder f;
    f.hear(kLoopback, announcement(30, "here", 4000));
    // The same id from a second source is still one room, and this later LAN announcement does not
    // displace the loopback address.
    f.hear(kLan, announcement(30, "here", 4000));
    f.hear(kLan, announcement(20, "there", 4100));
    auto rooms = f.rooms();
    ASSERT_EQ(rooms.size(), 2u);
    EXPECT_EQ(rooms[0].id, 20u) << "in ascending room id";
    EXPECT_EQ(rooms[1].address, (net::Address{kLoopback, 4000})) << "a host on this PC stays on loopback";
    f.hear(kLan, announcement(20, "there", 4200));
    EXPECT_EQ(f.rooms()[0].address, (net::Address{kLan, 4200})) << "a moved room shows at its new port";

    // Room 20 is heard again here and room 30 is not, so the same later reading finds one on each
    // side of the time limit. No datagram arrives after that: reading the list is enough to drop a
    // silent room. The last step brings room 20 to 3.5 s of silence.
    f.t += 500 * kMs;
    f.hear(kLan, announcement(20, "there", 4200));
    f.t += 2900 * kMs;  // room 30 silent 3.4 s, room 20 for 2.9 s
    rooms = f.rooms();
    ASSERT_EQ(rooms.size(), 1u);
    EXPECT_EQ(rooms[0].id, 20u);
    f.t += 600 * kMs;
    EXPECT_TRUE(f.rooms().empty());
}

// Feeds the bytes the session writes straight to the finder, so a layout change made on one side
// alone fails here.
TEST(RoomFinder, ReadsTheHostsBeacon) {
    net::Session::Impl m(nullptr, {}, 77);
    m.is_host = true;
    m.session_id = 0x1235;
    m.room_name = "Ana";
    m.our_seat = 0;
    m.seat_count = 3;
    // Two players are expected from this one mark: seat 2, and our own seat 0, which the test does
    // not mark.
    m.seats[2].present = true;
    m.announcement[0] = 1;
    m.announcement[2] = 9;
    // The beacon carries the socket's own port, so the socket must be open first; port 0 lets the
    // system choose a free one.
    ASSERT_TRUE(m.socket.open(0));
    Finder f;
    f.hear(kLoopback, m.beacon());
    const auto rooms = f.rooms();
    ASSERT_EQ(rooms.size(), 1u);
    EXPECT_EQ(rooms[0].id, 0x1235u);
    EXPECT_EQ(rooms[0].build, 77u);
    EXPECT_EQ(rooms[0].name, "Ana");
    EXPECT_EQ(rooms[0].seat_count, 3);
    EXPECT_EQ(rooms[0].players, 2);
    EXPECT_FALSE(rooms[0].running);
    EXPECT_EQ(rooms[0].address, (net::Address{kLoopback, m.socket.port()}));
    EXPECT_EQ(rooms[0].settings, (std::array<std::uint8_t, 3>{1, 0, 9}));
}

// The tests keep every socket on loopback, so the beacon goes to 127.255.255.255 alone.
TEST(RoomFinder, HearsARoomHostedOnThisPc) {
    // Opened before the host starts, and running on its default clock, since real beacons are
    // awaited.
    net::RoomFinder finder;
    ASSERT_TRUE(finder.open()) << finder.error();
    net::Session host({}, 77);
    ASSERT_TRUE(host.host("Ana", 2));
    std::optional<net::RoomAnnouncement> heard;
    // 1500 polls of 20 ms make the 30 s limit; the loop ends at the first match. Rooms are matched
    // by session id because another room on the network may be listed too.
    for (int i = 0; i < 1500 && !heard; ++i) {
        for (const auto& room : finder.room_announcements())
            if (room.id == host.session_id()) heard = room;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(heard) << "no beacon in 30 s";
    EXPECT_EQ(heard->name, "Ana");
    EXPECT_EQ(heard->players, 1);
    EXPECT_EQ(heard->address.port, host.port());
    EXPECT_TRUE(net::is_loopback(heard->address.ip));
}
