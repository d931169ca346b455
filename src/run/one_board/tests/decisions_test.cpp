// The shadow and team decisions at the staying board's "count done": the thresholds on their own,
// then the checks over a staying board with side runs of the other cabinets.
#include "run/one_board/decisions.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "run/one_board/game.hpp"
#include "run/remote/tests/remote_board.hpp"
#include "tools/input_table.hpp"
#include "tools/switches.hpp"

namespace {

using namespace tools::one_board;
namespace cell = tools::one_board::cell;

// A bare 8 MiB image of a board's RAM, all zero, for the functions that take a RAM pointer and
// need no bus. Cell addresses index it directly, and both writers store the high byte first, as
// the board does.
struct Ram {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x800000, 0);
    void put32(uint32_t a, uint32_t v) { m3::Bus::store_be32(bytes.data() + a, v); }
    void put16(uint32_t a, uint16_t v) {
        bytes[a] = uint8_t(v >> 8);
        bytes[a + 1] = uint8_t(v);
    }
};

}  // namespace

// Checks how a board's look is packed from its RAM and how the least time is picked. Places count
// from the top bit of a mask: bit 31 is place 0, bit 30 place 1, and so on, while the free places
// come back with place 0 in bit 0.
TEST(OneBoardDecisions, LookFreePlacesAndLeastTime) {
    struct Case {
        const char* what;
        uint8_t places;
        uint32_t joined, mask;
        uint8_t free;
    };
    // A place is free when it exists and is in neither mask. With four places and a joined top
    // byte of 0x20, bit 29 is place 2, so 0xF loses 0x4 and leaves 0xB. With two places only 0x3
    // exists, and player 1 in play leaves 0x1.
    const Case cases[] = {
        {"no places", 0, 0, 0, 0x0},
        {"four places, nobody", 4, 0, 0, 0xF},
        {"player 0 in play", 4, 0, 0x80000000, 0xE},
        {"cabinet 2 joined (the joined mask's top byte)", 4, 0x20FFFFFF, 0, 0xB},
        {"the joined mask's low bytes count for nothing", 4, 0x00FFFFFF, 0, 0xF},
        {"two places: 2 and 3 don't exist", 2, 0, 0x40000000, 0x1},
    };
    // Each case gets a fresh zeroed RAM, so no mask or place count is left over from the case
    // before.
    for (const auto& c : cases) {
        Ram ram;
        ram.bytes[cell::places] = c.places;
        ram.put32(cell::joined_mask, c.joined);
        ram.put32(cell::player_mask, c.mask);
        ram.bytes[cell::mode] = 7;
        const uint64_t look = look_of(ram.bytes.data());
        EXPECT_EQ(look_free(look), c.free) << c.what;
        EXPECT_EQ(look_mask(look), c.mask) << c.what;
        EXPECT_EQ(look_mode(look), 7) << c.what;
        EXPECT_TRUE(look & kLookValid) << c.what;
    }
    Ram ram;
    // The times are 16-bit cells side by side: 1000, 1100, 1200 and 1300 for players 0 to 3. Only
    // players in the mask count, so 0x30000000 (players 2 and 3) gives 1200 although player 0 has
    // less. With nobody in play the answer is 0xFFFF, which no low-time threshold can catch.
    for (unsigned i = 0; i < 4; ++i) ram.put16(cell::player_times + 2 * i, uint16_t(1000 + 100 * i));
    EXPECT_EQ(least_time(ram.bytes.data(), 0), 0xFFFFu) << "nobody in play";
    EXPECT_EQ(least_time(ram.bytes.data(), 0x30000000), 1200u) << "players 2 and 3";
    EXPECT_EQ(least_time(ram.bytes.data(), 0xF0000000), 1000u);
}

// Pins both sides of each threshold without a board: the partner is calm only above a least time
// of 960, and a shadow is wanted at 320 or less. The gap between the two keeps a shadow from being
// handed back and wanted again over a small change in time.
TEST(OneBoardDecisions, CalmAndShadowThresholds) {
    // The look packed by hand: the valid flag, the mode from bit 40 up, and the player mask in the
    // low 32 bits. Here that is normal play (7) with players 0 and 1.
    const uint64_t look = kLookValid | uint64_t(7) << 40 | 0xC0000000;
    // The calm baseline, with a least time of 961, the smallest that passes. Each case below
    // starts from it and breaks one condition, so a failure points to that condition alone.
    const PartnerCalm calm{false, 961, 7, look, 0xC0000000, false};
    struct CalmCase {
        const char* what;
        PartnerCalm c;
        bool calm;
    };
    auto with = [&](auto change) {
        PartnerCalm c = calm;
        change(c);
        return c;
    };
    const CalmCase calms[] = {
        {"all calm", calm, true},
        {"a least time of exactly 960", with([](PartnerCalm& c) { c.least = 960; }), false},
        {"this board whole", with([](PartnerCalm& c) { c.whole = true; }), false},
        {"this board out of play", with([](PartnerCalm& c) { c.mode = 3; }), false},
        {"its look out of play", with([](PartnerCalm& c) { c.look = kLookValid | uint64_t(3) << 40 | 0xC0000000; }),
         false},
        {"its mask differs", with([](PartnerCalm& c) { c.mask = 0xE0000000; }), false},
        {"one player alone", with([](PartnerCalm& c) {
             // The mask and the look change together so that they still agree; otherwise the case
             // would fail for differing masks and not for having one player alone.
             c.mask = 0x80000000;
             c.look = kLookValid | uint64_t(7) << 40 | 0x80000000;
         }),
         false},
        {"its buttons", with([](PartnerCalm& c) { c.buttons = true; }), false},
    };
    for (const auto& c : calms) EXPECT_EQ(partner_calm(c.c), c.calm) << c.what;

    struct WantCase {
        const char* what;
        ShadowWant w;
        bool wanted;
    };
    // The last two numbers are the frame now and the frame of the last mask change. A change at
    // 100 still wants a shadow at 159 (59 frames on) and no longer at 160 (60 on). The least time
    // of 5000 keeps the low-time rule out of the cases that aren't about it.
    const WantCase wants[] = {
        {"320 left always", {320, false, 7, false, 5000, 100}, true},
        {"321 not by itself", {321, false, 7, false, 5000, 100}, false},
        {"this board whole", {5000, true, 7, false, 5000, 100}, true},
        {"out of normal play", {5000, false, 4, false, 5000, 100}, true},
        {"its buttons", {5000, false, 7, true, 5000, 100}, true},
        {"59 frames after a mask change", {5000, false, 7, false, 159, 100}, true},
        {"60 frames after it", {5000, false, 7, false, 160, 100}, false},
        {"the first mask (from 0) doesn't hold it up", {5000, false, 7, false, 60, 0}, false},
    };
    for (const auto& c : wants) EXPECT_EQ(shadow_wanted(c.w), c.wanted) << c.what;
}

// Several reasons can hold at once and only the first in a fixed order is named. Most cases
// therefore also set a reason that comes later, which must not show.
TEST(OneBoardDecisions, SpokenReasonsInTheirOrder) {
    // The state in which no reason holds. The three true values in the middle are conditions that
    // give a reason when they turn false, and the eighth says the seat hook is there.
    const SpokenWhy none{false, false, false, true, true, true, false, true, false};
    struct Case {
        const char* what;
        SpokenWhy w;
        const char* reason;
    };
    auto with = [&](auto change) {
        SpokenWhy w = none;
        change(w);
        return w;
    };
    const Case cases[] = {
        {"all whole before a coin", with([](SpokenWhy& w) { w.all_whole = w.coin = true; }), "every board wanted whole"},
        {"a coin before the team", with([](SpokenWhy& w) { w.coin = w.in_team = true; }), "its coin or start"},
        {"in the team before the packets", with([](SpokenWhy& w) {
             w.in_team = true;
             w.packets_coming = false;
         }),
         "in the team"},
        {"packets not coming", with([](SpokenWhy& w) { w.packets_coming = w.full_member = false; }),
         "its packets not coming"},
        {"not a full member", with([](SpokenWhy& w) { w.full_member = w.same_team = false; }),
         "this cabinet not a full member"},
        {"another team", with([](SpokenWhy& w) {
             w.same_team = false;
             w.player_gone = true;
         }),
         "in another cabinet's team"},
        {"its player gone", with([](SpokenWhy& w) { w.player_gone = true; }), "its player gone"},
        {"its seat open", with([](SpokenWhy& w) { w.seat_open = true; }), "its seat open"},
        {"no seat hook", with([](SpokenWhy& w) {
             // Without the hook the open seat must not be believed, so the answer falls through to
             // the last reason even though seat_open is set.
             w.seat_open_hook = false;
             w.seat_open = true;
         }),
         "rollback off"},
        {"nothing else", none, "rollback off"},
    };
    for (const auto& c : cases) EXPECT_STREQ(spoken_reason(c.w), c.reason) << c.what;
}

namespace {

// A staying board (index 0) with side runs of boards 1 and 2, whose own boards exist only for
// their RAM, and the game over them.
struct Room {
    // Declared first so that it is destroyed last: the staying board keeps pointers to this one's
    // context, bus and clock.
    remote_test::RemoteBoard own;
    std::unique_ptr<m3::Bus> bus1 = std::make_unique<m3::Bus>(remote_test::empty_roms());
    std::unique_ptr<m3::Bus> bus2 = std::make_unique<m3::Bus>(remote_test::empty_roms());
    Board staying, one, two;
    Game game;
    tools::InputTable table;
    std::vector<std::string> lines;
    std::vector<std::pair<uint64_t, uint64_t>> asks;

    // Wires the boards, the cabinets and the game together by pointers to this object's own
    // members, and the log hook captures this as well. A Room must therefore stay where it was
    // built.
    Room() {
        staying.context = &own.context;
        staying.bus = own.bus.get();
        staying.clock = &own.clock;
        staying.index = 0;
        staying.partner = 1;
        staying.inputs = &table;
        staying.cabinets = std::make_unique<tools::remote::Cabinets>(
            own.context, *own.bus, own.clock, 0, [](uint64_t, uint64_t) { return 0u; }, 2800000);
        one.bus = bus1.get();
        one.index = 1;
        two.bus = bus2.get();
        two.index = 2;
        game.boards = {&staying, &one, &two};
        game.settings.own = 0;
        game.settings.others = {1, 2};
        game.write_line = [this](const std::string& l) { lines.push_back(l); };
        // Both others start as side runs, marked by linked. A test that needs a shadow clears
        // linked and sets shadow on that remote.
        for (uint64_t b : {1, 2}) {
            staying.cabinets->add_remote(b, 0, nullptr);
            staying.cabinets->find_remote(b)->linked = true;
        }
        // Everyone in normal play, two players with plenty of time, four places.
        for (m3::Bus* bus : {own.bus.get(), bus1.get(), bus2.get()}) {
            bus->ram[cell::mode] = 7;
            bus->ram[cell::places] = 4;
            m3::Bus::store_be32(bus->ram + cell::player_mask, 0xC0000000);
            m3::Bus::store_be32(bus->ram + cell::joined_mask, 0xC0000000);
            // Each store writes the value 0x1000 into two neighbouring cells, so all four players
            // have 4096, which the log lines show as 4096/64 s. That is far above both time
            // thresholds.
            for (unsigned i = 0; i < 4; ++i) m3::Bus::store_be32(bus->ram + cell::player_times + 2 * i, 0x10001000);
        }
        // Every seat's inputs neutral for frames 0 .. 9,999.
        std::lock_guard lock(table.mutex);
        // The checks look for a coin some frames ahead of the current one, so the rows are filled
        // well past the frames that the tests use.
        for (auto& row : table.boards) {
            row.started = true;
            for (int f = 0; f < 10000; ++f) table.push(row, tools::kNeutralInput);
        }
    }
    tools::remote::Remote& remote(uint64_t b) { return *staying.cabinets->find_remote(b); }
    void at(uint64_t frame) { own.timing.frames = frame; }
    // Inputs are active low, so clearing bit 0 of the neutral word presses the coin. The frame
    // must already be in the row: one before row.first would wrap to a huge index.
    void press_coin(uint64_t b, uint64_t frame) {
        std::lock_guard lock(table.mutex);
        auto& row = table.boards[b];
        row.inputs[frame - row.first] = tools::kNeutralInput & ~0x01u;
    }
    // Turns the speaking mode on by giving the game a hook to ask a machine for its whole state;
    // each ask is kept as board and frame. The team checks need it, while the shadow checks run
    // without it.
    void speaking() {
        game.settings.ask_whole = [this](uint64_t b, uint64_t f) { asks.emplace_back(b, f); };
    }
    // Counts lines that contain the text, not occurrences, so a test can also prove that something
    // was logged exactly once.
    int lines_with(const std::string& part) const {
        int n = 0;
        for (const auto& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }
};

}  // namespace

// The partner as a shadow: calm counts grow while all is quiet, the near flag comes 10 counts
// ahead, and at the calm threshold the shadow is handed back to side runs.
TEST(OneBoardShadowCheck, ACalmShadowGoesBackAfterTheThreshold) {
    Room room;
    room.remote(1).linked = false;
    room.remote(1).shadow = true;
    // Calm is judged from the partner's look and not from its RAM, so the look has to be taken
    // after the RAM is filled. An empty one would never match this board's mask and mode.
    room.one.look = look_of(room.bus1->ram);
    room.one.hand_back_when_calm = true;
    // Taken from the game and not written as a number, so that the loop and the expected log line
    // follow ONEBOARD_CALM when it is set.
    const uint64_t calm = room.game.switches.calm;
    // Stops one count short of the threshold. With a calm of 300 the near flag must first be up at
    // count 290, and the hand-back must wait for count 300 at frame 1300.
    for (uint64_t i = 1; i < calm; ++i) {
        room.at(1000 + i);
        room.game.shadow_check(room.staying);
        ASSERT_EQ(room.staying.calm.load(), i);
        EXPECT_EQ(room.one.hand_back_near.load(), i + 10 >= calm) << i;
    }
    EXPECT_FALSE(room.remote(1).hand_back);
    room.at(1000 + calm);
    room.game.shadow_check(room.staying);
    EXPECT_TRUE(room.remote(1).hand_back);
    EXPECT_EQ(room.remote(1).hand_back_at, 0);
    EXPECT_EQ(room.staying.calm.load(), 0u);
    EXPECT_FALSE(room.one.hand_back_when_calm.load());
    ASSERT_EQ(room.lines.size(), 1u);
    EXPECT_EQ(room.lines[0], "board 0: board 1 handed back to side runs from frame " + std::to_string(1000 + calm) + "\n");

    // A coin on its way (read from the input table) puts the calm back to 0.
    room.staying.table_inputs = true;
    // Clears the finished hand-back so that the same remote can be checked again.
    room.remote(1).hand_back = false;
    room.game.shadow_check(room.staying);
    // The board still stands at frame 1000 + calm, so this coin lies 59 frames ahead: the check
    // must react before the coin is played.
    room.press_coin(1, 1000 + calm + 59);
    room.game.shadow_check(room.staying);
    EXPECT_EQ(room.staying.calm.load(), 0u);
}

// The partner made by side runs: a low time wants a shadow at once; the first mask (from 0)
// doesn't; a mask change does for 60 frames; a state already asked marks the frame only.
TEST(OneBoardShadowCheck, AShadowIsWantedFromTheFrameItIsWanted) {
    Room room;
    room.at(500);
    // A mask of 0 stands for none seen yet, so the 0xC0000000 in RAM is taken as the first mask
    // and not as a change.
    room.staying.mask = 0;
    room.game.shadow_check(room.staying);
    EXPECT_EQ(room.staying.mask_changed_at, 0u);
    EXPECT_EQ(room.staying.shadow_wanted_at, 0u) << "the first mask holds nothing up";

    // Player 2 joins, turning 0xC0000000 into 0xE0000000. Time is still plentiful and the mode
    // normal, so the mask change alone makes the shadow wanted at 600.
    m3::Bus::store_be32(room.own.bus->ram + cell::player_mask, 0xE0000000);
    room.at(600);
    room.game.shadow_check(room.staying);
    EXPECT_EQ(room.staying.mask_changed_at, 600u);
    EXPECT_EQ(room.staying.shadow_wanted_at, 600u);

    Room low;
    // Two bytes on is player 1, who is in the mask, so the least time becomes 320, the highest
    // value that still wants a shadow.
    low.own.put16(cell::player_times + 2, 320);
    // An old ask with no state frame behind it: the check must clear the flag, so that a state can
    // be asked for the newly wanted shadow.
    low.staying.state_asked = true;
    low.at(700);
    low.game.shadow_check(low.staying);
    EXPECT_EQ(low.staying.shadow_wanted_at, 700u);
    EXPECT_FALSE(low.staying.state_asked);
    ASSERT_EQ(low.lines.size(), 1u);
    EXPECT_EQ(low.lines[0],
              "board 0: a shadow of board 1 wanted at frame 700 (least time 320/64 s, mode 7, mask c0000000)\n");

    Room asked;
    asked.own.put16(cell::player_times + 2, 100);
    // Now a state for frame 650 is on its way. The wanted frame is still set to 700, but the ask
    // must stand and no line is written, or the state would be asked for twice.
    asked.game.shadow_state_frame = 650;
    asked.staying.state_asked = true;
    asked.at(700);
    asked.game.shadow_check(asked.staying);
    EXPECT_EQ(asked.staying.shadow_wanted_at, 700u);
    EXPECT_TRUE(asked.staying.state_asked) << "a state on its way stays asked";
    EXPECT_TRUE(asked.lines.empty());
}

// The speaking mode: a cabinet out of its team for 30 frames, this one a full member and the
// room settled, is spoken; its whole state is asked from its machine at the next check.
TEST(OneBoardTeamCheck, ACabinetOutOfItsTeamIsSpokenThenAskedWhole) {
    Room room;
    room.speaking();
    room.game.settings.settled = [](uint64_t) { return true; };
    // Packets come for board 2 only. Board 1 is kept from being spoken by its place in the team as
    // well, since its bit 0x40000000 is in both masks.
    room.game.settings.packets_coming = [](uint64_t b) { return uint8_t(b == 2); };
    room.game.settings.seat_open = [](uint64_t, uint64_t) { return false; };
    // Moves the asked frame on by 5, so that the test can tell whether the game passes its own
    // choice through this hook.
    room.game.settings.ask_frame = [](uint64_t, uint64_t f) { return f + 5; };
    std::vector<std::pair<uint64_t, bool>> notes;
    room.game.settings.spoken_note = [&](uint64_t b, bool spoken) {
        notes.emplace_back(b, spoken);
        return false;
    };
    // Board 2's place neither in play nor joined: out of its team from frame 1000.
    for (uint64_t f = 1000; f < 1030; ++f) {
        room.at(f);
        room.game.team_check(room.staying);
    }
    // The count runs from the first frame out, so the 30 checks from 1000 to 1029 aren't enough;
    // 1030 - 1000 = 30 is the first that is.
    EXPECT_EQ(room.game.out_since.at(2), 1000u);
    EXPECT_FALSE(room.remote(2).spoken);
    room.at(1030);
    room.game.team_check(room.staying);
    EXPECT_TRUE(room.remote(2).spoken);
    EXPECT_EQ(room.lines_with("board 0: board 2 out of the team since frame 1000: its packets its machine's (spoken) "
                              "from frame 1030"),
              1);
    EXPECT_TRUE(room.asks.empty()) << "not asked in the check that marked it";
    room.at(1031);
    room.game.team_check(room.staying);
    ASSERT_EQ(room.asks.size(), 1u);
    // Frame 1031 plus the game's lead of 30 gives 1061, and the ask_frame hook adds 5.
    EXPECT_EQ(room.asks[0], std::make_pair(uint64_t{2}, uint64_t{1066}));
    EXPECT_EQ(room.game.asked_whole.at(2), 1066u);
    EXPECT_EQ(room.lines_with("board 0: spoken board 2 wanted whole at frame 1031 (rollback off): its machine's state "
                              "asked for frame 1066"),
              1);
    EXPECT_EQ(notes.back(), std::make_pair(uint64_t{2}, true));
    EXPECT_FALSE(room.remote(1).spoken) << "board 1 plays in its team";
}

// A coin seen while out of the team keeps the board from being spoken until 1,200 frames have
// passed; a board past the link's places is always in its team.
TEST(OneBoardTeamCheck, ACoinSeenHoldsItInTheTeamsViewAndPlacesBound) {
    Room room;
    room.speaking();
    room.game.settings.settled = [](uint64_t) { return true; };
    room.game.settings.packets_coming = [](uint64_t) { return uint8_t(1); };
    // The coin is at 1005 but already seen by the check at 1000, and it's the frame of the check
    // that is kept. The hold therefore runs from 1000: 2200 is exactly 1,200 frames on and still
    // held, 2201 is free.
    room.press_coin(2, 1005);
    room.at(1000);
    room.game.team_check(room.staying);
    EXPECT_EQ(room.game.coin_seen.at(2), 1000u);
    // Board 2 has been out for 100 frames by now, well past the 30 needed, so only the coin holds
    // it back.
    room.at(1100);
    room.game.team_check(room.staying);
    EXPECT_FALSE(room.remote(2).spoken);
    room.at(2200);
    room.game.team_check(room.staying);
    EXPECT_FALSE(room.remote(2).spoken) << "1,200 frames not passed yet";
    room.at(2201);
    room.game.team_check(room.staying);
    EXPECT_TRUE(room.remote(2).spoken);

    Room two_places;
    two_places.speaking();
    two_places.game.settings.settled = [](uint64_t) { return true; };
    two_places.game.settings.packets_coming = [](uint64_t) { return uint8_t(1); };
    // With two places, board 2 has none that could be empty. It must not be counted as out,
    // however long this goes on: out_since stays 0 over 101 checks.
    two_places.own.bus->ram[cell::places] = 2;
    for (uint64_t f = 1000; f <= 1100; ++f) {
        two_places.at(f);
        two_places.game.team_check(two_places.staying);
    }
    EXPECT_EQ(two_places.game.out_since.at(2), 0u);
    EXPECT_FALSE(two_places.remote(2).spoken);
}

// A board made by side runs whose player's time runs low gets its state asked from its machine.
TEST(OneBoardTeamCheck, ALowTimeAsksAShadowFromItsMachine) {
    Room room;
    room.speaking();
    // Player 0's 300 is below the threshold of 320. It is this board's RAM that counts, so one low
    // time here makes a shadow of both other boards wanted.
    room.own.put16(cell::player_times, 300);
    room.at(4000);
    room.game.team_check(room.staying);
    // Both other boards are made by side runs: each is asked once.
    EXPECT_EQ(room.asks, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 4030}, {2, 4030}}));
    EXPECT_EQ(room.lines_with("board 0: a shadow of board 1 wanted at frame 4000 (least time 300/64 s, mode 7, mask "
                              "c0000000): its machine's state asked for frame 4030"),
              1);
    // The time is still low one frame later, but the asks already made must hold back new ones.
    room.at(4001);
    room.game.team_check(room.staying);
    EXPECT_EQ(room.asks.size(), 2u) << "asked once";
}

// ONEBOARD_NO_SHADOWS: a partner made by side runs is never wanted as a shadow.
TEST(OneBoardShadowCheck, NoShadowsWantsNone) {
    Room room;
    room.game.switches.no_shadows = true;
    // A time of 100 would make a shadow wanted at once, so the 0 below can only come from the
    // switch.
    room.own.put16(cell::player_times, 100);
    room.at(800);
    room.game.shadow_check(room.staying);
    EXPECT_EQ(room.staying.shadow_wanted_at, 0u);
}

// A shadow in the speaking mode with ONEBOARD_CALM=11: near 10 counts ahead, handed back once
// calm only when the hand-back may go (12 frames back settled) and the frame itself is settled,
// waiting in the hand-back table meanwhile; ONEBOARD_WHY logs only on frames divisible by 300.
TEST(OneBoardTeamCheck, AShadowCalmForCalmCountsGoesBackWhenSettled) {
    Room room;
    room.speaking();
    // A calm of 3 would lie below the 10 counts of warning that the near flag gives; at 11 the
    // warning still comes before the hand-back.
    room.game.switches.calm = tools::oneboard_calm_from("3");  // raised to 11
    room.game.switches.why = true;
    uint64_t settled_to = 0;
    // Captures settled_to by reference, so that each later assignment moves the settled frame for
    // the next check.
    room.game.settings.settled = [&](uint64_t f) { return f <= settled_to; };
    room.remote(1).linked = false;
    room.remote(1).shadow = true;
    room.one.look = look_of(room.bus1->ram);
    room.one.hand_back_when_calm = true;
    bool near = false;
    // Frame 2995 is count 1 and 3004 count 10, one short of the threshold. Only 3000 divides by
    // 300, and it is count 6, hence the single "calm 6" line.
    for (uint64_t f = 2995; f < 3005; ++f) {
        room.at(f);
        near = room.game.team_check(room.staying) || near;
        EXPECT_TRUE(room.one.hand_back_near.load()) << f << ": within 10 of 11 from the first count";
    }
    EXPECT_EQ(room.lines_with("board 0: board 1 whole: calm 6 (least 4096/64 s, mask c0000000, its c0000000)"), 1);
    EXPECT_EQ(room.lines_with("whole: calm"), 1);
    // Count 11 is reached, but the hand-back needs frame 3005 - 12 = 2993 settled and settled_to
    // is still 0. The count stays at 11 and nothing is put in the table.
    room.at(3005);
    room.game.team_check(room.staying);
    EXPECT_EQ(room.game.calm_of.at(1), 11u);
    EXPECT_FALSE(room.remote(1).hand_back) << "frame 2993 not settled: it may not go";
    EXPECT_EQ(room.game.pending_hand_back.count(1), 0u);
    // Just enough for the next check: 3006 - 12 = 2994 is settled, so the hand-back may go, but
    // 3006 itself is not. It waits in the table under kNone, with no frame fixed yet.
    settled_to = 2994;
    room.at(3006);
    room.game.team_check(room.staying);
    EXPECT_EQ(room.game.pending_hand_back.at(1), kNone);
    EXPECT_FALSE(room.remote(1).hand_back) << "its own frame not settled";
    // Frame 3007 is now settled too, so the waiting hand-back is carried out and the count starts
    // again from 0.
    settled_to = 5000;
    room.at(3007);
    room.game.team_check(room.staying);
    EXPECT_TRUE(room.remote(1).hand_back);
    EXPECT_EQ(room.game.calm_of.at(1), 0u);
    EXPECT_FALSE(room.one.hand_back_when_calm.load());
    EXPECT_EQ(room.lines_with("board 0: board 1 handed back to side runs from frame 3007"), 1);

    // A low time puts the calm back to 0 and says why.
    Room low;
    low.speaking();
    low.game.switches.why = true;
    low.remote(1).linked = false;
    low.remote(1).shadow = true;
    low.one.look = look_of(low.bus1->ram);
    // Exactly 960 is not calm yet. Frame 3300 divides by 300, so the reason is logged in this very
    // check.
    low.own.put16(cell::player_times + 2, 960);
    low.at(3300);
    low.game.team_check(low.staying);
    EXPECT_EQ(low.game.calm_of.at(1), 0u);
    EXPECT_EQ(low.lines_with("board 0: board 1 whole: calm 0, a player's time low (least 960/64 s"), 1);
}
