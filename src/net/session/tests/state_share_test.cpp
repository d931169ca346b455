// The pure parts of every board's state to joiners: the host's greedy split of the chunks among
// the senders, and the joiner's intake of a real cut state with chunks in several orders, held
// chunks, duplicates and damaged ones.
#include "net/session/state_share.hpp"

#include "support/board_states.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t MiB = 1u << 20;

TEST(StateShare, ChunksGoToTheSenderWithTheLeastBytesSoFar) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> sizes;
        std::size_t senders;
        std::vector<std::size_t> want;
    };
    // Each result follows from a running total per sender. In the tie case {4, 2, 2, 4}, the 4
    // goes to sender 0, both 2s go to sender 1 (4 against 0, then 4 against 2), and at 4 against 4
    // the last chunk goes back to sender 0. With no senders the result is empty rather than one
    // entry per chunk.
    const Case cases[] = {
        {"equal chunks alternate", {100, 100, 100, 100}, 2, {0, 1, 0, 1}},
        {"three senders in turn", {5, 5, 5, 5, 5}, 3, {0, 1, 2, 0, 1}},
        {"one sender takes all", {9, 1, 7}, 1, {0, 0, 0}},
        {"a large first chunk leaves the rest to the others", {1000, 10, 10, 10}, 3, {0, 1, 2, 1}},
        {"ties go to the earlier sender", {4, 2, 2, 4}, 2, {0, 1, 1, 0}},
        {"no senders, nothing assigned", {1, 2}, 0, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(net::assign_chunks(c.sizes, c.senders), c.want) << c.what;
}

struct Cut {
    Bytes state;
    std::vector<net::StateChunk> chunks;
    net::ChunkPlan plan;
};

// A lead and three alike boards of 1.5 MiB: chunks 3 and 4 are based on 1 and 2, and so on.
Cut cut() {
    Cut c;
    c.state = sessiontest::joined({Bytes(300, 0x5a), sessiontest::board(3 * MiB / 2, 1),
                                   sessiontest::board(3 * MiB / 2, 2), sessiontest::board(3 * MiB / 2, 3)});
    c.chunks = net::cut_state(c.state);
    c.plan.frame = 600;
    c.plan.total_size = static_cast<std::uint32_t>(c.state.size());
    // Even chunks are planned for sender 0 and odd ones for sender 1, so chunk 1 and the chunks
    // based on it, 3 and 5, share a sender.
    for (std::size_t i = 0; i < c.chunks.size(); ++i)
        c.plan.entries.push_back(net::plan_entry(c.chunks[i], static_cast<std::uint8_t>(i % 2)));
    c.plan.joiners = {2};
    return c;
}

TEST(StateShare, TheJoinerPlacesChunksInAnyOrderAndHoldsThoseThatCameBeforeTheirBase) {
    const Cut c = cut();
    // The tables below name chunks 0 to 6 and rely on these bases, so a different cut has to stop
    // the test here. Chunk 5 is based on 1, not on 3, which is why one arrival can release both.
    ASSERT_EQ(c.chunks.size(), 7u);
    ASSERT_EQ(c.chunks[3].base, 1);
    ASSERT_EQ(c.chunks[5].base, 1);
    struct Case {
        const char* what;
        std::vector<std::uint32_t> order;
        // Each inner list holds what that arrival put in place: itself plus the held chunks it
        // released, or nothing if it has to wait.
        std::vector<std::vector<std::uint32_t>> placed;  // by arrival
    };
    const Case cases[] = {
        {"in order", {0, 1, 2, 3, 4, 5, 6}, {{0}, {1}, {2}, {3}, {4}, {5}, {6}}},
        {"two wait on one base, taken in ascending order", {5, 3, 0, 1, 6, 4, 2},
         {{}, {}, {0}, {1, 3, 5}, {}, {}, {2, 4, 6}}},
        {"backwards", {6, 5, 4, 3, 2, 1, 0}, {{}, {}, {}, {}, {2, 4, 6}, {1, 3, 5}, {0}}},
    };
    for (const Case& k : cases) {
        net::ChunkIntake in;
        in.begin(c.plan, 0, 0);
        for (std::size_t i = 0; i < k.order.size(); ++i) {
            const std::uint32_t n = k.order[i];
            // Times are in nanoseconds, so the arrivals are one second apart.
            const auto taken = in.take(n, c.plan.entries[n].sender, c.chunks[n].packed, 1'000'000'000ll * (i + 1));
            EXPECT_FALSE(taken.ignored) << k.what;
            EXPECT_TRUE(taken.bad.empty()) << k.what;
            EXPECT_EQ(taken.placed, k.placed[i]) << k.what << ", arrival " << i;
            EXPECT_EQ(taken.done, i + 1 == k.order.size()) << k.what;
        }
        // The same bound applies to each order, including the backwards one, where four chunks are
        // held before any is placed.
        EXPECT_LE(in.peak_memory(), c.state.size() + in.planned_bytes()) << k.what;
        EXPECT_EQ(in.finish(), c.state) << k.what;
        EXPECT_FALSE(in.active());
    }
}

TEST(StateShare, ADamagedChunkIsRefusedOnceAndTakenWhenItComesAgain) {
    const Cut c = cut();
    net::ChunkIntake in;
    in.begin(c.plan, 0, 0);
    Bytes damaged = c.chunks[1].packed;
    // One flipped bit leaves the length as planned, so only a check of the contents can catch it.
    damaged.back() ^= 0x40;
    EXPECT_TRUE(in.take(3, 1, c.chunks[3].packed, 1).placed.empty()) << "held for its base";
    auto taken = in.take(1, 1, damaged, 2);
    EXPECT_EQ(taken.bad, std::vector<std::uint32_t>{1});
    EXPECT_FALSE(in.received(1));
    EXPECT_TRUE(in.held(3)) << "still waiting for a good base";
    EXPECT_TRUE(in.take(1, 1, Bytes(c.chunks[1].packed.begin(), c.chunks[1].packed.end() - 1), 3).bad.size() == 1)
        << "a packed length other than the plan's";
    // The plan gave chunk 1 to sender 1, but a good copy from sender 0 is accepted too, and it
    // releases chunk 3.
    taken = in.take(1, 0, c.chunks[1].packed, 4);
    EXPECT_EQ(taken.placed, (std::vector<std::uint32_t>{1, 3}));
    EXPECT_TRUE(in.take(1, 0, c.chunks[1].packed, 5).ignored) << "a chunk twice is taken once";
    EXPECT_TRUE(in.take(99, 0, c.chunks[1].packed, 5).ignored) << "past the plan";
    // Ascending order puts 2 ahead of 4 and 6, so nothing waits, and `taken` ends with the result
    // for chunk 6, the one that completes the state.
    for (std::uint32_t n : {0u, 2u, 4u, 5u, 6u}) taken = in.take(n, n == 6 ? 2 : 0, c.chunks[n].packed, 2'500'000'000ll);
    ASSERT_TRUE(taken.done);
    // By the seats that sent them, the damaged copies counted for the seat they came from.
    std::uint64_t from_host = 0;
    // The second copy of chunk 1 was ignored and isn't counted.
    for (std::uint32_t n : {0u, 1u, 2u, 4u, 5u}) from_host += c.chunks[n].packed.size();
    // Sender 1 sent chunk 3, the flipped copy and the copy one byte short.
    const std::uint64_t from_two = c.chunks[3].packed.size() + damaged.size() + damaged.size() - 1;
    char want[200];
    // Seats print one above the sender's index. Sender 1 was last heard at 3 ns, hence 0.0 s.
    std::snprintf(want, sizeof want, "all 7 chunks here (seat 1 %zu KB by 2.5 s, seat 2 %zu KB by 0.0 s, seat 3 %zu KB by 2.5 s)",
                  std::size_t(from_host / 1024), std::size_t(from_two / 1024), std::size_t(c.chunks[6].packed.size() / 1024));
    EXPECT_EQ(in.summary(), want);
    EXPECT_EQ(in.finish(), c.state);
}

}  // namespace
