// Answering a request for every board's state against a scripted room: at once without a
// rollback, held with one until every playing seat's inputs are in past the frame, a sharer's
// asked frame, and the host's frame ahead when others share it.
#include "tools/state_request.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

struct Script final : tools::StateRequestRoom {
    bool request = false;
    uint64_t asked = 0;
    std::array<bool, 4> seats_playing{true, true, false, false};
    std::map<uint64_t, uint64_t> inputs;
    bool sharers = false;
    std::vector<uint64_t> shared_at;
    int64_t now_ns() override { return 77; }
    bool take_request() override { return std::exchange(request, false); }
    uint64_t take_asked_frame() override { return std::exchange(asked, 0); }
    std::array<bool, 4> playing() override { return seats_playing; }
    uint64_t inputs_in(uint64_t seat) override { return inputs[seat]; }
    bool share_at(uint64_t frame) override {
        shared_at.push_back(frame);
        return sharers;
    }
};

}  // namespace

TEST(StateRequest, TheDueFrame) {
    struct Case {
        const char* name;
        bool rollback, sharers;
        uint64_t asked;  // a sharer's frame
        uint64_t want;
    } const cases[] = {
        {"waiting for inputs: the frame after next", false, false, 0, 1002},
        {"with a rollback, every input in past the frame", true, false, 0, 0},
        {"others share it", false, true, 0, 1045},
        {"a sharer's frame ahead", false, false, 1100, 1100},
        {"a sharer's frame passed", false, false, 1001, 0},
    };
    for (const Case& c : cases) {
        Script room;
        room.request = c.asked == 0;
        room.asked = c.asked;
        room.sharers = c.sharers;
        room.inputs = {{0, 1001}};
        tools::StateRequest r;
        std::atomic<uint64_t> due{0};
        tools::answer_state_request(r, room, c.rollback, 1, 1000, due);
        EXPECT_EQ(due.load(), c.want) << c.name;
        EXPECT_EQ(r.state_asked, c.rollback && c.asked == 0) << c.name;
        if (c.sharers) EXPECT_EQ(room.shared_at, std::vector<uint64_t>{1045}) << c.name;
    }
}

TEST(StateRequest, HeldForInputsWithARollback) {
    Script room;
    room.request = true;
    room.inputs = {{0, 1001}, {1, 0}, {2, 0}};  // seat 2 not playing: never waited for
    room.seats_playing = {true, true, false, false};
    tools::StateRequest r;
    std::atomic<uint64_t> due{0};
    tools::answer_state_request(r, room, true, 1, 1000, due);  // seat 1 is ours
    EXPECT_TRUE(r.state_asked);
    EXPECT_EQ(r.state_asked_at, 77);
    room.request = true;  // a second request while one waits changes nothing
    tools::answer_state_request(r, room, true, 1, 1000, due);
    EXPECT_EQ(due.load(), 0u);
    EXPECT_TRUE(room.request);
    room.inputs[0] = 1002;  // frame 1001's input in
    tools::answer_state_request(r, room, true, 1, 1000, due);
    EXPECT_EQ(due.load(), 1002u);
    EXPECT_FALSE(r.state_asked);
}
