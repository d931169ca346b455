// The rollback's frame end: the snapshots it asks for around a catch-up's target frame and by the
// rollback's decision, what the requested function saves, and the seats it marks certain.
#include "tools/rollback/frame_end.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "m3/state/state.hpp"

using tools::rollback::Linked;

namespace {

struct Fixture {
    tools::InputTable table;
    Linked linked{30, nullptr, table, 2};
    std::vector<uint8_t> memory = std::vector<uint8_t>(8192, 0);
    std::vector<std::function<void(unsigned)>> requests;
    tools::net_frame::RequestSnapshot request = [this](std::function<void(unsigned)> f) {
        requests.push_back(std::move(f));
    };
    Fixture() {
        for (auto& b : linked.boards) b.walk = [this](m3::State& s) { s.region(memory.data(), memory.size()); };
        // Every next input is known: the rollback itself wants snapshots only on its 32-frame grid.
        std::lock_guard<std::mutex> g(table.mutex);
        for (auto& row : table.boards)
            while (row.end < 200) table.push(row, 1);
    }
};

}  // namespace

TEST(RollbackFrameEnd, WhichFramesAreSaved) {
    struct Case {
        uint64_t d, e;
        bool want;
    } const cases[] = {
        {10, 0, false},  {64, 0, true},   // the rollback's decision
        {10, 12, true},  {11, 12, true},  // the two frames before the target, asked for outright
        {9, 12, false},  {0, 12, false},  // before them: nothing, not even on the grid
        {12, 12, true},                   // the target frame itself
        {13, 12, false}, {96, 12, true},  // past it, the rollback decides again
    };
    for (const Case& c : cases) {
        Fixture f;
        tools::net_frame::rollback_frame_end(f.linked, nullptr, true, 2, 1, c.d, c.e, f.request);
        ASSERT_EQ(f.requests.size(), c.want ? 1u : 0u) << c.d << " " << c.e;
        if (!c.want) continue;
        f.requests[0](0x1234);
        EXPECT_EQ(f.linked.boards[1].saved, c.d) << "board 1 saved frame " << c.d;
        EXPECT_EQ(f.linked.boards[1].saves, 1u);
        EXPECT_EQ(f.linked.boards[0].saves, 0u);
    }
}

TEST(RollbackFrameEnd, IdleSeatsBecomeCertain) {
    Fixture f;
    std::vector<std::pair<size_t, uint64_t>> asked;
    const tools::net_frame::SeatIdleAt idle = [&](size_t seat, uint64_t frame) {
        asked.emplace_back(seat, frame);
        return seat == 0 || seat == 2;
    };
    tools::net_frame::rollback_frame_end(f.linked, &idle, true, 3, 0, 40, 0, f.request);
    EXPECT_EQ(f.linked.certain_boards, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(asked, (std::vector<std::pair<size_t, uint64_t>>{{0, 41}, {1, 41}, {2, 41}}));
    // Rollback off, or no play record: left as it was.
    f.linked.certain_boards = {false};
    tools::net_frame::rollback_frame_end(f.linked, &idle, false, 3, 0, 41, 0, f.request);
    tools::net_frame::rollback_frame_end(f.linked, nullptr, true, 3, 0, 42, 0, f.request);
    EXPECT_EQ(f.linked.certain_boards, (std::vector<bool>{false}));
}
