// A shadow handed back and loaded again, over hooks and turns of the test's own: the seeds, the
// hand-back at a count, the load from a whole state (fetched for a gone seat, or from its
// machine, or with a backup's buffers), and the handed-back board idling in step until the
// state its machine was asked for is due.
#include "run/one_board/game.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jit/guest_state.hpp"
#include "m3/state/state.hpp"
#include "run/one_board/tests/test_boards.hpp"
#include "run/remote/tests/remote_board.hpp"
#include "tools/turns.hpp"

namespace {

using namespace tools::one_board;
using Bytes = std::vector<uint8_t>;

// The staying board 0 and the shadow board 1, each a board of its own.
struct Pair {
    remote_test::RemoteBoard own, other;
    Board staying, shadow;
    Game game;
    std::vector<std::string> lines;

    Pair() {
        for (auto [b, r, i] : {std::tuple{&staying, &own, 0}, std::tuple{&shadow, &other, 1}}) {
            one_board_test::on_test_board(*b, *r, uint64_t(i));
            b->game = &game;
        }
        staying.partner = 1;
        shadow.partner = 0;
        staying.cabinets = std::make_unique<tools::remote::Cabinets>(
            own.context, *own.bus, own.clock, 0, [](uint64_t, uint64_t) { return 0u; }, 2800000);
        staying.cabinets->add_remote(1, 0, nullptr);
        remote().shadow = true;
        game.boards = {&staying, &shadow};
        game.settings.own = 0;
        game.settings.others = {1};
        game.write_line = [this](const std::string& l) { lines.push_back(l); };
    }
    tools::remote::Remote& remote() { return *staying.cabinets->find_remote(1); }
    int lines_with(const std::string& part) const {
        int n = 0;
        for (const auto& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }
};

// A board's whole state as the state stream saves it, from a board of its own with `fill` in its RAM.
RemoteBoard state_with(uint8_t fill) {
    remote_test::RemoteBoard from;
    std::memset(from.bus->ram + 0x200000, fill, 0x1000);
    m3::State save;
    recomp::transfer_board_state(save, from.context, from.timing, *from.bus);
    RemoteBoard b;
    b.state = std::move(save.out);
    b.present = true;
    b.taken = 5;
    b.sent = 6;
    return b;
}

}  // namespace

TEST(OneBoardSeeds, AtMostThreeAndACountGoingBackDropsThoseAtOrAbove) {
    Pair p;
    Board& b = p.shadow;
    const auto at = [&](uint32_t count) {
        m3::Bus::store_be32(b.bus->ram + cell::count, count);
        p.game.keep_seed(b);
    };
    at(10);
    EXPECT_TRUE(b.seeds.empty()) << "seeds off";
    b.keep_seeds = true;
    at(10);
    EXPECT_TRUE(b.seeds.empty()) << "the hand-back not near";
    b.hand_back_near = true;
    for (uint32_t c : {10, 11, 12, 13}) at(c);
    std::vector<uint32_t> counts;
    for (const auto& [c, ram] : b.seeds) counts.push_back(c);
    EXPECT_EQ(counts, (std::vector<uint32_t>{11, 12, 13}));
    EXPECT_EQ(b.seeds.at(13).size(), m3::Bus::ram_size);
    at(12);  // a rollback: 12 and 13 go, 12 again
    counts.clear();
    for (const auto& [c, ram] : b.seeds) counts.push_back(c);
    EXPECT_EQ(counts, (std::vector<uint32_t>{11, 12}));
}

// What a hand-back at a count leaves: a shadow without the count's record stays one; with it the
// side runs take the board back, its own bytes are found at most once, and the board runs on only
// while shadows are still wanted.
TEST(OneBoardHandBack, TheCountsRecordDecides) {
    struct Case {
        const char* what;
        bool record, seeds, staying_seed, wanted;
        bool result;
        const char* note;
        const char* line;
    };
    const Case cases[] = {
        {"no record: a shadow still", false, false, false, false, true, "",
         "board 1: no seed of count 40 to hand back with: a shadow still\n"},
        {"a record, shadows no longer wanted", true, false, false, false, false, "one board: its shadow handed back",
         "board 1: its shadow handed back to board 0's side runs after count 40 (frame 900)\n"},
        {"own bytes from the seeds", true, true, true, false, false, "one board: its blocks made by board 0 from frame 900",
         "board 1: 2 bytes its own (against board 0's, after count 39)\n"},
        {"no seed of that count here: none found", true, true, false, false, false,
         "one board: its blocks made by board 0 from frame 900", "handed back to board 0's side runs"},
        {"still wanted, the staying board gone from the turns: it stops", true, false, false, true, false,
         "one board: its shadow handed back, no other wanted", "handed back to board 0's side runs"},
    };
    for (const auto& c : cases) {
        Pair p;
        p.other.timing.frames = 900;
        p.shadow.is_shadow = true;
        if (c.record) p.shadow.count_records[40] = {Bytes(3072, 1), {}, {}, 40};
        if (c.seeds) {
            p.shadow.keep_seeds = p.staying.keep_seeds = true;
            Bytes ram(m3::Bus::ram_size, 0);
            p.staying.seeds[39] = ram;
            ram[0x100] = 1;
            ram[0x7FFFFF] = 2;
            p.shadow.seeds[38] = Bytes(m3::Bus::ram_size, 9);
            p.shadow.seeds[39] = ram;
            if (!c.staying_seed) p.staying.seeds = {{38, Bytes(m3::Bus::ram_size, 0)}};
        }
        tools::Turns turns(2, false);
        if (c.wanted) {
            p.staying.shadow_wanted_at = 800;
            turns.leave(0);
        }
        std::string note;
        EXPECT_EQ(p.game.hand_back(p.shadow, turns, 40, note), c.result) << c.what;
        EXPECT_EQ(note, c.note) << c.what;
        EXPECT_EQ(p.lines_with(c.line), 1) << c.what;
        EXPECT_EQ(p.shadow.is_shadow, !c.record) << c.what;
        EXPECT_EQ(p.shadow.look.load(), 0u) << c.what;
        if (!c.seeds) continue;
        EXPECT_FALSE(p.shadow.keep_seeds || p.staying.keep_seeds) << c.what;
        EXPECT_TRUE(p.shadow.seeds.empty() && p.staying.seeds.empty()) << c.what;
        EXPECT_EQ(p.shadow.own_offsets, c.staying_seed ? (std::vector<uint32_t>{0x100, 0x7FFFFF}) : std::vector<uint32_t>{})
            << c.what;
    }
}

TEST(OneBoardHandBack, RollbackIsToldAndTheHandBackWaits) {
    Pair p;
    p.other.timing.frames = 900;
    p.shadow.count_records[40] = {};
    std::vector<std::string> calls;
    p.game.settings.settled = [](uint64_t) { return true; };
    p.game.settings.rollback_note = [&](uint64_t b, bool active, uint64_t f) {
        calls.push_back("note " + std::to_string(b) + (active ? " on " : " off ") + std::to_string(f));
    };
    p.game.settings.wait_at = [&](uint64_t f) { calls.push_back("wait " + std::to_string(f)); };
    tools::Turns turns(2, false);
    std::string note;
    EXPECT_FALSE(p.game.hand_back(p.shadow, turns, 40, note));
    EXPECT_EQ(calls, (std::vector<std::string>{"note 1 off 900", "wait 901"}));
    EXPECT_EQ(p.game.pending_hand_back.at(1), 902u);
}

// The load: a gone seat's fetched state, else its machine's; the board a shadow with its RAM; a
// backup's buffers only into a board whose buffers match; a damaged state refused by the stream.
TEST(OneBoardLoadShadow, FromAFetchOrItsMachineThroughTheStateStream) {
    {
        Pair p;
        p.game.states[1] = {true, state_with(0x5A), true};
        p.game.gone_with_backup = {1};
        std::vector<std::pair<uint64_t, uint64_t>> ports;
        p.game.settings.port_log = [&](uint64_t b, const RemoteBoard& s) { ports.emplace_back(b, s.taken); };
        p.remote().linked = true;
        p.remote().shadow = false;
        p.remote().spoken = true;
        ASSERT_TRUE(p.game.load_remote_shadow(p.shadow, 1200));
        EXPECT_EQ(p.shadow.bus->ram[0x200800], 0x5A);
        EXPECT_TRUE(p.shadow.is_shadow);
        EXPECT_TRUE(p.remote().shadow && !p.remote().linked && !p.remote().spoken);
        EXPECT_TRUE(p.game.states.empty());
        EXPECT_EQ(ports, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 5}}));
        EXPECT_EQ(p.lines_with("board 1: its shadow from its machine's state at frame 1200 (waited "), 1);
    }
    {
        Pair p;
        p.game.states[1] = {true, {}, false};
        p.game.gone_with_backup = {1};
        EXPECT_FALSE(p.game.load_remote_shadow(p.shadow, 1200));
        EXPECT_EQ(p.game.gone_without_backup, std::set<uint64_t>{1});
        EXPECT_EQ(p.lines_with("board 1: no state of it from its backup for frame 1200"), 1);
    }
    {
        Pair p;
        std::vector<uint64_t> asked;
        p.game.settings.fetch_remote = [&](uint64_t, uint64_t f) {
            asked.push_back(f);
            return std::optional<RemoteBoard>();
        };
        EXPECT_FALSE(p.game.load_remote_shadow(p.shadow, 1300));
        EXPECT_EQ(asked, std::vector<uint64_t>{1300});
        EXPECT_EQ(p.lines_with("board 1: no state of it came from its machine for frame 1300"), 1);
    }
    // A state that doesn't load is refused: the board stays a remote on side runs, the game goes on.
    struct Bad {
        const char* what;
        std::function<void(RemoteBoard&)> spoil;
        const char* why;
    };
    const Bad bads[] = {
        {"a state cut short", [](RemoteBoard& s) { s.state.resize(s.state.size() / 2); }, ""},
        {"a backup of another board's buffers", [](RemoteBoard& s) { s.buffers = {Bytes(16)}; },
         " (shadow from a backup: not this board's buffers)"},
    };
    for (const auto& bad : bads) {
        Pair p;
        RemoteBoard s = state_with(1);
        bad.spoil(s);
        p.game.settings.fetch_remote = [&](uint64_t, uint64_t) { return std::optional(s); };
        p.remote().linked = true;
        p.remote().shadow = false;
        EXPECT_FALSE(p.game.load_remote_shadow(p.shadow, 1300)) << bad.what;
        EXPECT_FALSE(p.shadow.is_shadow) << bad.what;
        EXPECT_TRUE(p.remote().linked && !p.remote().shadow) << bad.what;
        EXPECT_EQ(p.lines_with(std::string("board 1: its machine's state at frame 1300 doesn't load") + bad.why), 1)
            << bad.what;
    }
}

// A backup's buffers of the board's own sizes go in, and the state after them.
TEST(OneBoardLoadShadow, ABackupsBuffersGoIntoTheBoardsOwn) {
    remote_test::RemoteBoard from;
    std::memset(from.bus->ram + 0x300000, 0x77, 64);
    m3::RegionList regions;
    m3::State save;
    save.regions = &regions;
    recomp::transfer_board_state(save, from.context, from.timing, *from.bus);
    RemoteBoard s;
    s.state = std::move(save.out);
    s.present = true;
    for (const auto& [data, size] : regions.list)
        s.buffers.emplace_back(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    ASSERT_FALSE(s.buffers.empty());
    Pair p;
    p.game.settings.fetch_remote = [&](uint64_t, uint64_t) { return std::optional(s); };
    ASSERT_TRUE(p.game.load_remote_shadow(p.shadow, 10));
    EXPECT_EQ(p.shadow.bus->ram[0x300020], 0x77);
    s.buffers[0].push_back(0);
    EXPECT_FALSE(p.game.load_remote_shadow(p.shadow, 10));
    EXPECT_EQ(p.lines_with("board 1: its machine's state at frame 10 doesn't load (shadow from a backup: a buffer's size)"), 1);
}

// Handed back while its machine's state is asked for a later frame: the board idles in step
// (the turn passed on every 8 lines) until that frame, then loads it; the staying board leaving
// the rotation ends the wait.
TEST(OneBoardFollowShadow, IdlesInStepUntilTheAskedFrame) {
    Pair p;
    p.other.timing.frames = 900;
    p.shadow.count_records[40] = {};
    p.staying.check_shadows = true;
    p.game.asked_whole[1] = 903;
    std::vector<uint64_t> fetched;
    p.game.settings.fetch_remote = [&](uint64_t, uint64_t f) {
        fetched.push_back(f);
        return std::optional(state_with(0x33));
    };
    tools::Turns turns(2, false);
    std::atomic<bool> done{false};
    std::atomic<int> passes{0};
    std::thread staying([&] {
        while (!done) {
            turns.pass(0, false);
            ++passes;
        }
        turns.leave(0);
    });
    std::string note;
    const bool again = p.game.hand_back(p.shadow, turns, 40, note);
    done = true;
    turns.leave(1);
    staying.join();
    EXPECT_TRUE(again);
    EXPECT_EQ(fetched, std::vector<uint64_t>{903});
    EXPECT_GE(passes.load(), 3 * 48);
    EXPECT_EQ(p.shadow.bus->ram[0x200000], 0x33);
    EXPECT_TRUE(p.game.asked_whole.empty());

    Pair q;
    q.shadow.count_records[40] = {};
    q.staying.check_shadows = true;
    q.game.asked_whole[1] = 5000;
    q.game.settings.fetch_remote = [](uint64_t, uint64_t) { return std::optional<RemoteBoard>(); };
    tools::Turns left(2, false);
    left.leave(0);
    EXPECT_FALSE(q.game.hand_back(q.shadow, left, 40, note));
    EXPECT_EQ(note, "one board: its shadow handed back, no other wanted");
}

// Outside the speaking mode a handed-back board waits for the staying board's state taken for it
// and is made of it: the staying board's whole state with the side runs' state of this cabinet
// after that count on top (camera, link copy, region image), and its own net board, inputs,
// byte 0x10019E and own bytes kept.
TEST(OneBoardFollowShadow, MergesTheStayingBoardsStateWithItsOwnParts) {
    Pair p;
    p.own.timing.frames = 900;
    p.other.timing.frames = 900;
    p.shadow.count_records[40] = {};
    p.staying.check_shadows = true;
    std::memset(p.own.bus->ram + 0x300000, 0x11, 16);  // the staying board's general state
    m3::State save;
    recomp::transfer_board_state(save, p.own.context, p.own.timing, *p.own.bus);
    p.game.shadow_state = save.out;
    p.game.shadow_state_count = 40;
    p.game.shadow_state_frame = 900;
    p.game.shadow_state_cycle = p.own.timing.frame_start;  // reached at the frame's start
    tools::remote::Remote& r = p.remote();
    r.shadows[41] = {Bytes(), Bytes(3072, 0xCA), Bytes(0x48000, 0xAB)};
    r.link_copies[40] = {Bytes(0x10000, 0x44), Bytes(25, 0x55)};
    p.shadow.bus->ram[0x10019E] = 0x9E;
    p.shadow.bus->inputs[0] = 0x12;
    p.shadow.own_bytes = Bytes(m3::Bus::ram_size, 0);
    p.shadow.own_bytes[0x200010] = 0x77;  // its own
    p.shadow.own_bytes[0x1A0074] = 0x66;  // a summed field of a player record: never its own
    p.shadow.own_offsets = {0x200010, 0x1A0074};
    tools::Turns turns(2, false);
    std::string note;
    ASSERT_TRUE(p.game.hand_back(p.shadow, turns, 40, note));
    const uint8_t* ram = p.shadow.bus->ram;
    EXPECT_EQ(ram[0x300000], 0x11);
    EXPECT_EQ(ram[0x11D480], 0xCA);
    EXPECT_EQ(ram[0x140010], 0x44);
    EXPECT_EQ(ram[0x100004], 0x55) << "the game switches";
    EXPECT_EQ(ram[0x180000], 0xAB);
    EXPECT_EQ(ram[0x10019E], 0x9E);
    EXPECT_EQ(p.shadow.bus->inputs[0], 0x12);
    EXPECT_EQ(ram[0x200010], 0x77);
    EXPECT_EQ(ram[0x1A0074], 0x00);
    EXPECT_TRUE(p.shadow.is_shadow);
    EXPECT_EQ(p.game.shadow_state_frame, kNone);
    EXPECT_EQ(p.lines_with("board 1: its shadow from board 0's state after count 40"), 1);

    // A state taken at a frame already passed came too late.
    Pair late;
    late.other.timing.frames = 950;
    late.shadow.count_records[40] = {};
    late.staying.check_shadows = true;
    late.game.shadow_state_frame = 900;
    tools::Turns t2(2, false);
    EXPECT_FALSE(late.game.hand_back(late.shadow, t2, 40, note));
    EXPECT_EQ(late.lines_with("board 1: the staying board's state came too late (taken at frame 900, here at 950)"), 1);
}
