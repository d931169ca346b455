// The one-board game's set-up and its hooks: the log switches' frame ranges, the wiring of the
// boards, the held-input reader the side runs read, the seed sources, and the shadow hook's count
// records and hand-back.
#include "run/one_board/game.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "run/one_board/tests/test_boards.hpp"
#include "run/remote/tests/remote_board.hpp"
#include "tools/input_table.hpp"

namespace {

using namespace tools::one_board;
using Bytes = std::vector<uint8_t>;

}  // namespace

TEST(OneBoardGame, LogSwitchRanges) {
    struct Case {
        const char* text;
        uint64_t frame;
        bool holds;
    };
    const Case cases[] = {
        {nullptr, 0, false},  {"", 0, true},        {"", 1, false},        {"x", 0, true},
        {"5", 5, false},      {"0", 0, true},       {"10:20", 10, true},   {"10:20", 20, true},
        {"10:20", 21, false}, {"10:20", 9, false},  {"0x10:20", 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frame_range(c.text, ':').holds(c.frame), c.holds) << (c.text ? c.text : "unset") << " at " << c.frame;
    EXPECT_TRUE(frame_range("100-200", '-').holds(150));
    EXPECT_FALSE(frame_range("100:200", '-').holds(150)) << "the other separator reads only the first bound";
}

namespace {

struct Three {
    remote_test::RemoteBoard own, one, two;
    Board s, b1, b2;
    Game game;
    tools::InputTable table;
    std::vector<std::string> lines;

    explicit Three(Game::Settings settings = {}) {
        int i = 0;
        for (auto [b, r] : {std::pair{&s, &own}, std::pair{&b1, &one}, std::pair{&b2, &two}}) {
            one_board_test::on_test_board(*b, *r, uint64_t(i++));
            b->inputs = &table;
        }
        game.write_line = [this](const std::string& l) { lines.push_back(l); };
        settings.own = 0;
        settings.others = {1, 2};
        game.set_up({&s, &b1, &b2}, std::move(settings));
    }
    int lines_with(const std::string& part) const {
        int n = 0;
        for (const auto& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }
};

}  // namespace

TEST(OneBoardGame, SetUpWiresTheBoards) {
    Game::Settings settings;
    settings.master_lead = 2;
    settings.keep_seeds = true;
    settings.table_inputs_b = true;
    settings.side_slack = 4;
    settings.coin_window = 60;
    settings.check_shadows = true;
    settings.initial_shadow_frame = 77;
    settings.side_runs = false;
    Three t(std::move(settings));
    ASSERT_TRUE(t.s.cabinets);
    EXPECT_EQ(t.s.cabinets->remotes.size(), 2u);
    EXPECT_EQ(t.s.cabinets->find_remote(1)->lag, -2) << "the staying board is the master, two frames ahead";
    EXPECT_EQ(t.s.cabinets->find_remote(2)->lag, -2);
    EXPECT_EQ(t.s.partner, 1u);
    EXPECT_EQ(t.b1.partner, 0u);
    EXPECT_EQ(t.b2.partner, 0u);
    EXPECT_EQ(t.s.shadow_wanted_at, 77u);
    for (Board* b : {&t.s, &t.b1, &t.b2}) {
        EXPECT_TRUE(b->keep_seeds && b->table_inputs) << b->index;
        EXPECT_EQ(b->side_slack, 4u) << b->index;
        EXPECT_EQ(b->game, &t.game);
    }
    EXPECT_EQ(t.s.context->hook, &Game::staying_hook);
    EXPECT_EQ(t.b1.context->hook, &Game::shadow_hook);
    EXPECT_EQ(t.b2.context->hook_data, &t.b2);
    EXPECT_EQ(t.s.bus->watch_begin, 0x11D480u) << "without side runs the camera's writes are mirrored";
    EXPECT_TRUE(t.game.settings.wanted_records);

    Game::Settings speaking;
    speaking.keep_seeds = true;
    speaking.ask_whole = [](uint64_t, uint64_t) {};
    Three u(std::move(speaking));
    EXPECT_FALSE(u.s.keep_seeds || u.b1.keep_seeds) << "no seeds in the speaking mode";
}

// The side runs' inputs: the table's word packed active high without its second byte, 0 at once
// for a frame inside the table whose input isn't in, the input hook's two bytes without a table.
TEST(OneBoardGame, HeldInputReader) {
    Game::Settings settings;
    settings.table_inputs_a = true;
    Three t(std::move(settings));
    {
        std::lock_guard lock(t.table.mutex);
        auto& row = t.table.boards[1];
        row.started = true;
        for (uint32_t w : {0x12AB00CDu, 0xFFFFFFFFu}) t.table.push(row, w);
    }
    EXPECT_EQ(t.game.held_input(t.s, 1, 0), 0x00ED5432u);
    EXPECT_EQ(t.game.held_input(t.s, 1, 1), 0u) << "neutral: nothing pressed";
    {
        std::lock_guard lock(t.table.mutex);
        t.table.boards[2].started = true;
        t.table.boards[2].end = 10;  // frames below 10 gone by without an input
        t.table.boards[2].first = 10;
    }
    EXPECT_EQ(t.game.held_input(t.s, 2, 3), 0u);

    Game::Settings hooked;
    hooked.input_at = [](uint64_t seat, uint64_t frame) {
        return InputBytes{uint8_t(0xF0), uint8_t(0x0F), seat == 1 && frame == 5};
    };
    Three u(std::move(hooked));
    EXPECT_EQ(u.game.held_input(u.s, 1, 5), ~(0xF0u | 0x0F00u | 0xFFFF0000u));
    EXPECT_EQ(u.game.held_input(u.s, 1, 6), 0u);
}

TEST(OneBoardGame, SeedSources) {
    Game::Settings settings;
    settings.start_frame = 8;  // below 10: seeds from frame 0
    Three t(std::move(settings));
    tools::remote::Seed seed;
    EXPECT_FALSE(t.game.seed_for(t.s, t.b1, 41, seed, 0)) << "no record of count 40";
    t.b1.count_records[40] = {Bytes(3072, 1), Bytes(4, 2), Bytes(0x48000, 3), 40};
    ASSERT_TRUE(t.game.seed_for(t.s, t.b1, 41, seed, 0));
    EXPECT_EQ(seed.count, 40u);
    EXPECT_EQ(seed.camera, Bytes(3072, 1));
    t.own.timing.frames = 89;
    EXPECT_FALSE(t.game.seed_for(t.s, t.b1, 41, seed, 90)) << "before start - 10";

    (*t.game.settings.wanted_records)[50] = Bytes(3072, 9);
    t.b1.dispatcher_records[47] = Bytes(4, 7);
    t.b1.dispatcher_records[52] = Bytes(4, 8);
    ASSERT_TRUE(t.game.seed_for(t.s, t.b1, 50, seed, 0));
    EXPECT_EQ(seed.count, 46u) << "the newest dispatcher record at or below, less 1";
    EXPECT_EQ(seed.own_values, Bytes(4, 7));
    EXPECT_EQ(seed.camera, Bytes(3072, 9));
    EXPECT_EQ(seed.region_image.size(), 0x48000u);
    EXPECT_FALSE(t.game.seed_for(t.s, t.b1, 51, seed, 0)) << "no wanted record of the count";
}

// At "count done" a shadow near its hand-back keeps at most 4 count records (a count going back
// drops those at or above it) and is handed back at the count its side runs want it back.
TEST(OneBoardGame, ShadowHookRecordsAndHandsBack) {
    Three t;
    Board& b = t.b1;
    b.hand_back_near = true;
    const auto count_done = [&](uint32_t count) {
        m3::Bus::store_be32(b.bus->ram + cell::count, count);
        Game::shadow_hook(b.context, pc::count_done, &b);
    };
    for (uint32_t c : {10, 11, 12, 13, 14}) count_done(c);
    std::vector<uint32_t> counts;
    for (const auto& [c, r] : b.count_records) counts.push_back(c);
    EXPECT_EQ(counts, (std::vector<uint32_t>{11, 12, 13, 14}));
    count_done(12);
    counts.clear();
    for (const auto& [c, r] : b.count_records) counts.push_back(c);
    EXPECT_EQ(counts, (std::vector<uint32_t>{11, 12}));
    EXPECT_TRUE(b.look.load() & kLookValid);

    b.is_shadow = true;
    tools::remote::Remote& r = *t.s.cabinets->find_remote(1);
    r.shadow = true;
    r.hand_back_at = 15;
    count_done(14);
    try {
        count_done(16);
        ADD_FAILURE() << "not handed back";
    } catch (const HandedBack& h) {
        EXPECT_EQ(h.count, 16u);
    }
    EXPECT_EQ(t.lines_with("board 1: its shadow past count 15, where board 0's side runs wanted it back: handed back "
                           "after 16"),
              1);
}

namespace {

Game::Settings deciding_settings() {
    Game::Settings settings;
    settings.check_shadows = true;
    settings.keep_seeds = true;
    return settings;
}

// A staying board whose next "count done" keeps a seed and asks for the shadow's state.
struct Deciding : Three {
    Deciding() : Three(deciding_settings()) {
        s.hand_back_near = true;
        s.shadow_wanted_at = 1;
    }
};

}  // namespace

// While a side run goes on the staying board, its hook only passes the pc on: no seed, no decision.
TEST(OneBoardGame, StayingHookDuringASideRunOnlyPassesThePcOn) {
    Deciding t;
    t.s.cabinets->linking = true;
    try {
        Game::staying_hook(t.s.context, pc::count_done, &t.s);
    } catch (...) {
        // the side run's own markers end it: the code that started it catches them
    }
    EXPECT_TRUE(t.s.seeds.empty());
    EXPECT_FALSE(t.s.state_asked);
    t.s.cabinets->linking = false;
    t.own.timing.frames = 5;
    Game::staying_hook(t.s.context, pc::count_done, &t.s);
    EXPECT_EQ(t.s.seeds.size(), 1u);
    EXPECT_TRUE(t.s.state_asked);
    EXPECT_EQ(t.lines_with("board 0: state for the shadow asked at frame 5, count 0"), 1);
}

// A side pass on the staying board's own context calls its hook again while the hook call that
// started the pass holds the board's mutex: the inner call passes the pc on without taking it.
TEST(OneBoardGame, StayingHookInsideASidePassOnItsOwnContextTakesNoLock) {
    using Runner = tools::remote::Cabinets::Runner;
    const struct {
        const char* name;
        bool Runner::*flag;
    } cases[] = {{"active", &Runner::active}, {"drawing", &Runner::drawing}};
    for (const auto& c : cases) {
        Deciding t;
        t.s.cabinets->own_runner.*c.flag = true;
        std::unique_lock held(t.s.mutex);  // the outer hook call's
        auto inner = std::async(std::launch::async, [&] { Game::staying_hook(t.s.context, pc::count_done, &t.s); });
        const bool returned = inner.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        held.unlock();
        inner.get();
        EXPECT_TRUE(returned) << c.name << ": the inner call waited for the board's mutex";
        EXPECT_TRUE(t.s.seeds.empty()) << c.name;
        EXPECT_FALSE(t.s.state_asked) << c.name;
    }
}

TEST(OneBoardGame, AllOthersShadowsOnlyWhenEveryRemoteAndBoardIsOne) {
    Three t;
    EXPECT_FALSE(t.game.all_others_shadows()) << "both made by side runs";
    for (uint64_t b : {1, 2}) t.s.cabinets->find_remote(b)->shadow = true;
    t.b1.is_shadow = true;
    EXPECT_FALSE(t.game.all_others_shadows()) << "board 2 not loaded as one yet";
    t.b2.is_shadow = true;
    EXPECT_TRUE(t.game.all_others_shadows());
    t.s.cabinets->remotes.pop_back();  // board 2 without a remote
    EXPECT_FALSE(t.game.all_others_shadows());

    Game alone;
    EXPECT_TRUE(alone.all_others_shadows()) << "no other boards";
}
