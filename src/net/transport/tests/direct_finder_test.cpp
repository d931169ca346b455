// The finder of direct rooms, in a namespace of the test's own where a host announces on loopback
// and on a TEST-NET link: one entry for the room heard from both addresses, other builds and cut
// announcements left out, a moved port, full and started rooms listed, and expiry on an injected
// clock.
#include "net/transport/direct_finder.hpp"

#include "net/transport/direct_room.hpp"
#include "support/eventually.hpp"
#include "support/namespace.hpp"
#include "support/print.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace {

namespace direct = net::direct;
using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kBuild = 0xB111D;

std::vector<std::uint8_t> announcement(std::uint64_t build, std::uint64_t room_id, const std::string& name,
                                       std::uint8_t seats, std::uint8_t taken, bool started, std::uint16_t port) {
    direct::Writer w;
    w.header(direct::kAnnounce).u64(build).u64(room_id).name(name).u8(seats).u8(taken).u8(started ? 1 : 0).u16(port);
    return w.take();
}

void inside_the_namespace() {
    std::atomic<std::int64_t> offset{0};
    net::DirectRoomFinder finder(kBuild, [&] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count() + offset.load();
    });
    ASSERT_TRUE(finder.open()) << finder.error();
    auto host = std::make_unique<net::DirectRoom>(kBuild, nullptr);
    ASSERT_TRUE(host->host("Ana", 3, 0));
    net::DirectRoom other_build(kBuild + 1, nullptr);
    ASSERT_TRUE(other_build.host("Other", 2, 0));

    // Over two and a half seconds the room comes each second from loopback and then from the link:
    // one entry, with the later address.
    std::set<std::uint32_t> sources;
    std::vector<net::DirectRoomFinder::Room> rooms;
    for (auto end = Clock::now() + std::chrono::milliseconds(2500); Clock::now() < end;) {
        rooms = finder.poll();
        ASSERT_LE(rooms.size(), 1u);
        if (!rooms.empty()) sources.insert(rooms[0].address.ip);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Each round goes to loopback a moment before the link, so a poll in between may see loopback;
    // the link's address, the later one, is what the entry settles on.
    EXPECT_TRUE(sources.count(0xC0000201u)) << "never heard from the link";
    sources.erase(0x7F000001u);
    EXPECT_EQ(sources, (std::set<std::uint32_t>{0xC0000201u}));
    EXPECT_TRUE(nettest::eventually([&] {
        rooms = finder.poll();
        return rooms.size() == 1 && rooms[0].address.ip == 0xC0000201u;
    }));
    ASSERT_EQ(rooms.size(), 1u);
    const auto room = rooms[0];
    EXPECT_EQ(room.name, "Ana");
    EXPECT_EQ(room.seat_count, 3);
    EXPECT_EQ(room.taken, 1);
    EXPECT_FALSE(room.started);
    EXPECT_EQ(room.address.port, host->port());

    // Crafted announcements: the same room from loopback on a new port, a full and started room, a
    // cut one.
    net::UdpSocket sender;
    ASSERT_TRUE(sender.open(0));
    const net::Address target{0x7F000001u, direct::kAnnouncePort, false};
    sender.send_to(target, announcement(kBuild, room.room_id, "Ana", 3, 1, false, 4242));
    sender.send_to(target, announcement(kBuild, 99, "Full", 2, 2, true, 5000));
    auto cut = announcement(kBuild, 100, "Cut", 2, 1, false, 5001);
    cut.pop_back();
    sender.send_to(target, cut);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rooms = finder.poll();
    ASSERT_EQ(rooms.size(), 2u);
    EXPECT_EQ(rooms[0].room_id, room.room_id);
    EXPECT_EQ(rooms[0].address, (net::Address{0x7F000001u, 4242, false}));
    EXPECT_EQ(rooms[1], (net::DirectRoomFinder::Room{99, "Full", 2, 2, true, {0x7F000001u, 5000, false}}));

    // Gone more than 3 s after the last announcement; the host's own keeps coming until it ends.
    host.reset();
    offset += 2'000'000'000;
    EXPECT_EQ(finder.poll().size(), 2u);  // each heard less than 3 s ago
    offset += 1'200'000'000;
    EXPECT_TRUE(finder.poll().empty());
}

TEST(DirectRoomFinder, InANamespace) {
    if (nettest::in_namespace()) return inside_the_namespace();
    const std::string script =
        "ip link set lo up || exit 125\n"
        "ip link add qa type veth peer name qb || exit 125\n"
        "ip addr add 192.0.2.1/24 dev qa && ip link set qa up && ip link set qb up || exit 125\n"
        "exec \"$1\" --gtest_filter=DirectRoomFinder.InANamespace\n";
    auto run = nettest::run_in_namespace(script, {nettest::this_program()});
    if (!run.ran) GTEST_SKIP() << run.why;
    EXPECT_EQ(run.result.exit_code, 0) << run.result.output;
    EXPECT_NE(run.result.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.result.output;
}

TEST(DirectRoomFinder, ConfinedItHearsARoomOnThisPc) {
    net::DirectRoomFinder finder(kBuild);
    ASSERT_TRUE(finder.open()) << finder.error();
    net::DirectRoom host(kBuild, nullptr);
    ASSERT_TRUE(host.host("Local", 2, 0));
    std::vector<net::DirectRoomFinder::Room> rooms;
    for (auto end = Clock::now() + std::chrono::seconds(3); Clock::now() < end && rooms.empty();) {
        for (const auto& r : finder.poll())
            if (r.address.port == host.port()) rooms.push_back(r);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(rooms.size(), 1u);
    EXPECT_EQ(rooms[0].name, "Local");
    EXPECT_EQ(rooms[0].address.ip, 0x7F000001u);
}

}  // namespace
