// A joiner's transfer of every board's state as the joining screen reads it, over real sessions
// on loopback: receiving (the bytes in against the size the host told), set-up once the state is
// whole and until the boards give their first input, then nothing; the host never shows one.
#include "net/session/session_impl.hpp"

#include "net/formats/pack.hpp"
#include "support/board_states.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <random>

namespace {

using Bytes = std::vector<std::uint8_t>;
using nettest::eventually;
constexpr std::uint32_t kLoopback = 0x7F000001u;
constexpr std::uint64_t kBuild = 4042;
constexpr double kHangBound = 90;

struct Started {
    std::atomic<bool> wanted{false}, started{false};
    net::Session::Callbacks callbacks() {
        net::Session::Callbacks c;
        c.on_every_board_wanted = [this] { wanted = true; };
        c.on_start = [this](const net::StartInfo&) { started = true; };
        return c;
    }
};

TEST(TransferProgress, ReceivingThenSetUpUntilTheFirstInput) {
    Started host_seen, cy_seen;
    net::Session host{host_seen.callbacks(), kBuild};
    net::Session cy{cy_seen.callbacks(), kBuild};
    ASSERT_TRUE(host.host("Ana", 2));
    net::StartInfo info;
    host.start_game(info);
    for (std::uint64_t f = 0; f < 50; ++f) host.give_input(f, std::uint32_t(f));
    EXPECT_EQ(host.transfer_progress().phase, 0);

    net::RoomOffer offer;
    offer.session_id = host.session_id();
    offer.build_id = kBuild;
    offer.host_name = "Ana";
    offer.seat_count = 2;
    offer.host = {kLoopback, host.port()};
    offer.host_key = host.public_key();
    cy.set_join_blobs({3}, {4});
    EXPECT_EQ(cy.transfer_progress().phase, 0) << "not in a room yet";
    ASSERT_TRUE(cy.join(offer, "Cy"));
    ASSERT_TRUE(eventually([&] { return host_seen.wanted.load(); }, kHangBound));
    ASSERT_TRUE(eventually([&] { return cy.transfer_progress().phase == 2; }, kHangBound));
    EXPECT_EQ(cy.transfer_progress().total, 0u) << "the size isn't told yet";

    // A state that doesn't pack smaller, so that it takes the channel a while.
    Bytes noise(3u << 20);
    std::mt19937 rng(11);
    for (auto& b : noise) b = std::uint8_t(rng());
    const Bytes packed = net::compress(sessiontest::joined({Bytes(300, 0x5a), noise}), 1);
    host.send_whole_state(49, packed);
    // What the host told is the whole message: its kind, frame and the packed bytes with their length.
    const std::uint64_t told = 1 + 8 + 4 + packed.size();
    std::uint64_t last = 0;
    bool partway = false, backwards = false;
    while (!cy_seen.started) {
        const net::Session::TransferProgress p = cy.transfer_progress();
        if (p.phase == 2 && p.total == told && p.received > 0 && p.received < p.total) partway = true;
        if (p.phase == 2 && p.received < last) backwards = true;
        if (p.phase == 2) last = p.received;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(partway) << "the bytes were seen coming against the told size";
    EXPECT_FALSE(backwards);

    const net::Session::TransferProgress setting_up = cy.transfer_progress();
    EXPECT_EQ(setting_up.phase, 3);
    EXPECT_EQ(setting_up.received, told);
    EXPECT_EQ(setting_up.total, told);
    cy.give_input(50, 0);
    EXPECT_EQ(cy.transfer_progress().phase, 0) << "the boards run from the state";
    EXPECT_EQ(host.transfer_progress().phase, 0);
}

}  // namespace
