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

namespace {

struct Game final : tools::StateRequestGame {
    bool shadows = false, pending = false, copies = true, mark = false;
    std::vector<Other> boards;
    std::vector<bool> marks;  // each change of our board's mark
    bool all_others_shadows() override { return shadows; }
    bool copy_pending() override { return pending; }
    bool has_copies() override { return copies; }
    void whole_for_state(bool on) override {
        mark = on;
        marks.push_back(on);
    }
    std::vector<Other> others() override { return boards; }
};

}  // namespace

// One-board mode: the request answered at once when every board runs whole here, else every board
// made whole first, or none at all while a board whose player went is held nowhere whole.
TEST(StateRequest, OneBoardAnswer) {
    using Other = tools::StateRequestGame::Other;
    const Other gone_nowhere{false, false, true}, gone_but_here{true, true, true}, side_run{false, false, false};
    struct Case {
        const char* name;
        bool shadows, pending, copies, rollback;
        std::vector<Other> boards;
        uint64_t due;  // at once
        bool whole_first;
        const char* line;  // printed, the prefix and frame left out
    } const cases[] = {
        {"every board whole: at once", true, false, true, false, {side_run}, 1002, false, ""},
        {"every board whole, a rollback: asked", true, false, true, true, {side_run}, 0, false, ""},
        {"a copy on its way", true, true, true, false, {side_run}, 0, true, ": every board whole here first\n"},
        {"side runs: made whole first", false, false, true, false, {side_run, gone_but_here}, 0, true,
         ": every board whole here first\n"},
        {"a board held nowhere whole", false, false, true, false, {side_run, gone_nowhere}, 0, false,
         ": a board whose player went is had nowhere whole, none sent\n"},
        {"no copies kept: whole first all the same", false, false, false, false, {gone_nowhere}, 0, true,
         ": every board whole here first\n"},
    };
    for (const Case& c : cases) {
        Script room;
        room.request = true;
        room.asked = 1500;  // a sharer's frame means nothing in one-board mode
        Game game;
        game.shadows = c.shadows;
        game.pending = c.pending;
        game.copies = c.copies;
        game.boards = c.boards;
        tools::StateRequest r;
        std::atomic<uint64_t> due{0};
        std::string printed;
        tools::answer_state_request(r, room, c.rollback, 0, 1000, due, &game, "q",
                                    [&](const std::string& t) { printed += t; });
        EXPECT_EQ(due.load(), c.due) << c.name;
        EXPECT_EQ(r.whole_first, c.whole_first) << c.name;
        EXPECT_EQ(r.state_asked, c.rollback) << c.name;
        const std::string line = *c.line ? std::string("q: every board's state asked for at frame 1000") + c.line : "";
        EXPECT_EQ(printed, line) << c.name;
        EXPECT_EQ(game.mark, std::string(c.line).find("none sent") == std::string::npos) << c.name;
        EXPECT_TRUE(room.shared_at.empty()) << c.name;
        EXPECT_FALSE(room.request) << c.name;
    }
}

// Made whole first: the answer goes once every board runs whole here, and our board's mark ends
// ten frames later, once the state is taken.
TEST(StateRequest, OneBoardWholeFirstThenTheMarkEnds) {
    Script room;
    room.request = true;
    Game game;
    game.boards = {{false, false, false}};
    tools::StateRequest r;
    std::atomic<uint64_t> due{0};
    const auto frame = [&](uint64_t F) { tools::answer_state_request(r, room, false, 0, F, due, &game, "q", [](auto&) {}); };
    frame(1000);
    ASSERT_TRUE(r.whole_first);
    frame(1001);
    frame(1002);
    EXPECT_EQ(due.load(), 0u);  // still side runs
    game.shadows = true;
    game.pending = true;
    frame(1003);
    EXPECT_EQ(due.load(), 0u);  // a copy still on its way
    game.pending = false;
    frame(1004);
    EXPECT_EQ(due.load(), 1006u);
    EXPECT_FALSE(r.whole_first);
    EXPECT_EQ(r.whole_until, 1014u);
    frame(1014);
    EXPECT_TRUE(game.mark);  // the state not taken yet
    due = 0;                 // taken
    frame(1013);
    EXPECT_TRUE(game.mark);
    frame(1014);
    EXPECT_FALSE(game.mark);
    EXPECT_EQ(r.whole_until, 0u);
    EXPECT_EQ(game.marks, (std::vector<bool>{true, false}));
}
