// What the own board's guest hook keeps for the remotes at some of its addresses: the player
// frames and link words of a count, the done image at a count's end, the camera modes and the
// mirrored camera writes of play without side runs; the spoken mark, the kept-bytes estimate and
// a side run's input interrupt.
#include "run/remote/cabinets.hpp"

#include "jit/runtime_errors.hpp"
#include "remote_board.hpp"

#include <gtest/gtest.h>

using tools::remote::Cabinets;
using tools::remote::Remote;
namespace ram = tools::remote::ram;

namespace {

struct CabinetsHook : ::testing::Test {
    remote_test::RemoteBoard b;
    Cabinets& c = b.cabinets;
    void SetUp() override {
        c.add_remote(1, 0, {});
        c.add_remote(2, 0, {});
        c.remotes[0].camera.assign(ram::camera_size, 0);
        c.remotes[1].camera.assign(ram::camera_size, 0);
    }
    void at_count(uint32_t count) { b.put32(ram::count, count); }
};

TEST_F(CabinetsHook, PlayerFramesKeepTheLast16Counts) {
    b.put32(0x1A4000, 0x11);
    b.put32(0x1A4044, 0x44);
    b.put16(0x1A402A, 0x2A);
    b.put16(0x1A4074, 0x74);
    b.put16(0x1A4076, 0x76);
    b.put32(ram::seat_pointer, 0x120000);
    b.put32(0x120050, 0xC0000000);
    for (uint32_t count = 1; count <= 30; ++count) {
        at_count(count);
        c.record_player_frame();
    }
    EXPECT_EQ(c.player_frames.size(), 17u);
    EXPECT_EQ(c.player_frames.begin()->first, 14u);
    const Cabinets::PlayerFrame& f = c.player_frames.at(30);
    EXPECT_EQ(f.records[1].first, 0x11u);
    EXPECT_EQ(f.records[1].w44, 0x44u);
    EXPECT_EQ(f.records[1].h2a, 0x2Au);
    EXPECT_EQ(f.records[1].h74, 0x74u);
    EXPECT_EQ(f.records[1].h76, 0x76u);
    EXPECT_EQ(f.mask, 0xC0000000u);
    // Going back drops the counts above; a pointer that doesn't point into the game's RAM reads as
    // every seat.
    for (uint32_t pointer : {0x10u, 0x7FFFB0u, 0xFFFFFFF0u}) {
        b.put32(ram::seat_pointer, pointer);
        at_count(20);
        c.record_player_frame();
        EXPECT_EQ(c.player_frames.rbegin()->first, 20u);
        EXPECT_EQ(c.player_frames.at(20).mask, 0xFFFFFFFFu) << std::hex << pointer;
    }
}

TEST_F(CabinetsHook, LinkWordsAndTheDoneImageAtACountsEnd) {
    for (uint32_t i = 0; i < 36; ++i) b.put32(0x140214 + 4 * i, 0x100 + i);
    at_count(50);
    c.keep_link_words(false);  // a frame's step: filled, not complete
    EXPECT_EQ(c.link_words.at(51).words[35], 0x123u);
    EXPECT_FALSE(c.link_words.at(51).complete);
    b.put32(0x140214, 0xAA);
    c.remotes[1].hand_back_image = std::make_shared<const std::vector<uint8_t>>(16);
    c.remotes[1].hand_back_ram_count = 50;
    c.remotes[0].hand_back_ram_count = 50;  // no image asked for: no done image
    b.ram()[0x7FFFFF] = 0x5C;
    c.count_end();
    EXPECT_EQ(c.link_words.at(51).words[0], 0xAAu);
    EXPECT_TRUE(c.link_words.at(51).complete);
    ASSERT_TRUE(c.remotes[1].done_image);
    EXPECT_EQ(c.remotes[1].done_image->size(), m3::Bus::ram_size);
    EXPECT_EQ((*c.remotes[1].done_image)[0x7FFFFF], 0x5C);
    EXPECT_FALSE(c.remotes[0].done_image);
    b.put32(0x140214, 0xBB);
    c.keep_link_words(false);  // the count's end kept them: left alone
    EXPECT_EQ(c.link_words.at(51).words[0], 0xAAu);
    for (uint32_t count = 60; count < 70; ++count) {
        at_count(count);
        c.keep_link_words(false);
    }
    EXPECT_EQ(c.link_words.size(), 8u);
    EXPECT_EQ(c.link_words.begin()->first, 63u);
}

// The camera-mode hooks, by table: registers as the game has them at each address, the remotes'
// own bytes at r13 - 0x3FFC, - 0x3FFB and - 0x3FF8 deciding whose camera follows.
TEST_F(CabinetsHook, CameraModesByTable) {
    // Table entries 5 and 7: bytes 4 and 8 to 11.
    for (uint32_t a : {5u, 7u}) {
        b.ram()[0x90108 + 8 * a + 4] = uint8_t(0x40 + a);
        for (uint32_t i = 0; i < 4; ++i) b.ram()[0x90108 + 8 * a + 8 + i] = uint8_t(0x80 + 16 * a + i);
    }
    const uint32_t r13 = 0x10A000;  // r13 - 0x3FFC = 0x106004: own variables
    const uint32_t record1 = ram::player_record(1), record2 = ram::player_record(2);
    struct Case {
        const char* name;
        uint32_t pc, r14, r15, r28;
        uint8_t x0, x4;           // remote 2's own bytes (remote 1 keeps 0s)
        uint32_t r14_word, r15_word;
        uint8_t entry;            // at r14 + 0x1E68, r28 + 4
        bool first, second;       // which remote's camera took the entry
    } cases[] = {
        {"22750 matching byte 74", 0x22750, 0x130000, 0, 0, 0, 0, 0, 0, 0, true, true},
        {"26070 the player's record", 0x26070, record2, 0, 0, 0, 0, 0, 0, 5, false, true},
        {"26070 r15 the record", 0x26070, 0x130000, record1, 0, 0, 0, 0, 0, 5, true, false},
        {"26070 word test skips", 0x26070, record2, record2, 0, 0, 0, 0, 0x4000000, 5, false, false},
        {"26070 own mode 3, bit 2 clear", 0x26070, 0x130000, 0x130100, 0, 1, 3, 0, 0, 5, false, true},
        {"26070 own mode 3 not its own", 0x26070, record2, 0x130100, 0, 0, 3, 0, 0, 5, false, false},
        {"26070 entry 0", 0x26070, record2, 0, 0, 0, 0, 0, 0, 0, false, false},
        {"21C88 the player's record", 0x21C88, record2, 0, 0x130200, 0, 0, 0, 0, 7, false, true},
        {"21C88 the record it follows", 0x21C88, 0x130000, 0, 0x130200, 0, 0, 0x1000, 0, 7, false, true},
        {"21C88 out of play", 0x21C88, record2, 0, 0x130200, 0, 0, 0x4000000, 0, 7, false, false},
        {"21C88 own mode 3", 0x21C88, 0x130000, 0, 0x130200, 1, 3, 0, 0, 7, false, true},
        {"21C88 mode 3 not its own", 0x21C88, record2, 0, 0x130200, 0, 3, 0, 0, 7, false, false},
        {"hostile registers", 0x21C88, 0xFFFFFFF0, 0xFFFFFFFC, 0xFFFFFFFE, 0, 0, 0, 0, 7, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (Remote& r : c.remotes) {
            r.camera.assign(ram::camera_size, 0);
            r.own_values.assign(c.own_addresses.size(), 0);
        }
        Remote& second = c.remotes[1];
        second.own_values[size_t(c.own_index(0x106004))] = k.x0;
        second.own_values[size_t(c.own_index(0x106008))] = k.x4;
        b.context.regs.gpr[13] = r13;
        b.context.regs.gpr[14] = k.r14;
        b.context.regs.gpr[15] = k.r15;
        b.context.regs.gpr[28] = k.r28;
        if (k.r14 < 0x7FF000) {
            b.put32(k.r14, k.r14_word);
            b.put32(k.r14 + 68, k.r14_word & 0x1000);
            b.put32(k.r14 + 272, record2);
            b.ram()[k.r14 + 114] = 0;
            b.ram()[k.r14 + 0x1E68] = k.entry;
        }
        if (k.r15 != 0 && k.r15 < 0x7FF000) b.put32(k.r15, k.r15_word);
        if (k.r28 < 0x7FF000) b.ram()[k.r28 + 4] = k.entry;
        const uint32_t entry = k.pc == 0x22750 ? 7 : k.entry;
        c.camera_mode(k.pc);
        for (size_t i = 0; i < 2; ++i) {
            const Remote& r = c.remotes[i];
            const bool want = i == 0 ? k.first : k.second;
            EXPECT_EQ(r.camera[210], want ? 0x40 + entry : 0) << i;
            EXPECT_EQ(r.camera[211], want ? 0x40 + entry : 0) << i;
            EXPECT_EQ(r.camera[215], want ? 0x80 + 16 * entry + 3 : 0) << i;
        }
    }
    c.side_runs = true;  // the side runs carry the cameras themselves
    c.remotes[0].camera.assign(ram::camera_size, 0);
    b.ram()[0x130000 + 114] = 0;
    b.context.regs.gpr[14] = 0x130000;
    c.camera_mode(0x22750);
    EXPECT_EQ(c.remotes[0].camera[210], 0);
}

TEST_F(CabinetsHook, CameraWritesAreMirroredThroughTheBussWatch) {
    m3::Bus& bus = *b.bus;
    bus.write_watch = {&Cabinets::mirror_write_watch, &c};
    bus.watch_begin = ram::camera;
    bus.watch_end = ram::camera + ram::camera_size;
    bus.restore_write_limits();
    c.remotes.push_back(Remote{});  // no camera: left alone
    bus.write32(ram::camera + 1190, 0x11223344);  // straddles the kept bytes 1192-1215
    bus.write8(ram::camera + 7, 0x55);            // the camera's first 8 bytes are its own
    bus.write(ram::camera + 100, 0x6677, 2);
    for (size_t i = 0; i < 2; ++i) {
        const Remote& r = c.remotes[i];
        EXPECT_EQ(r.camera[1190], 0x11);
        EXPECT_EQ(r.camera[1191], 0x22);
        EXPECT_EQ(r.camera[1192], 0);
        EXPECT_EQ(r.camera[1193], 0);
        EXPECT_EQ(r.camera[7], 0);
        EXPECT_EQ(r.camera[100], 0x66);
        EXPECT_EQ(r.camera[101], 0x77);
    }
    EXPECT_TRUE(c.remotes[2].camera.empty());
    struct Hold {
        const char* name;
        std::function<void()> set, clear;
    } holds[] = {
        {"world hold", [&] { c.world_hold = true; }, [&] { c.world_hold = false; }},
        {"camera hold", [&] { c.camera_hold = true; }, [&] { c.camera_hold = false; }},
        {"side runs", [&] { c.side_runs = true; }, [&] { c.side_runs = false; }},
        {"a side run", [&] { c.own_runner.active = true; }, [&] { c.own_runner.active = false; }},
        {"the game's own block", [&] { b.context.regs.pc = 0x7682C; }, [&] { b.context.regs.pc = 0; }},
    };
    for (const Hold& h : holds) {
        SCOPED_TRACE(h.name);
        h.set();
        bus.write8(ram::camera + 300, 0x99);
        h.clear();
        EXPECT_EQ(c.remotes[0].camera[300], 0);
    }
    bus.write8(ram::camera + 300, 0x99);
    EXPECT_EQ(c.remotes[0].camera[300], 0x99);
}

TEST_F(CabinetsHook, SpokenMarks) {
    Remote& linked = c.remotes[0];
    linked.linked = true;
    linked.pending_link_frame = 4;
    Remote& shadow = c.remotes[1];
    shadow.shadow = true;
    shadow.hand_back_at = 3;
    c.mark_spoken(1);
    c.mark_spoken(2);
    c.mark_spoken(9);
    EXPECT_TRUE(linked.spoken);
    EXPECT_TRUE(linked.camera.empty());
    EXPECT_EQ(linked.pending_link_frame, ~0ull);
    EXPECT_TRUE(shadow.spoken_hand_back);
    EXPECT_TRUE(shadow.hand_back);
    EXPECT_EQ(shadow.hand_back_at, 0);
    EXPECT_FALSE(shadow.spoken);
}

TEST_F(CabinetsHook, KeptBytesCountTheRemotesCopies) {
    const uint64_t before = c.kept_bytes();
    c.remotes[0].link_copy.assign(0x10000, 0);
    c.remotes[1].shadows[3].region_image.assign(0x48000, 0);
    const uint64_t after = c.kept_bytes();
    EXPECT_GE(after - before, 0x10000u + 0x48000u);
    EXPECT_LT(after - before, 0x10000u + 0x48000u + 4096);
}

TEST_F(CabinetsHook, TheInputInterruptWritesTheWordsThenCallsTheGamesRoutine) {
    Cabinets::Runner& runner = c.own_runner;
    b.put32(0x100110, 0x0000FFFF);
    b.put32(0x10011C, 0x000000F0);
    recomp::Registers registers{};
    registers.gpr[3] = 0x1234;
    registers.msr = 0x8030;
    runner.interrupt(0x00FF00FF, registers);
    EXPECT_EQ(b.get32(0x100110), 0x00FF00FFu);
    EXPECT_EQ(b.get32(0x100114), 0x00FF0000u);  // pressed
    EXPECT_EQ(b.get32(0x100118), 0x0000FF00u);  // released
    EXPECT_EQ(b.get32(0x10011C), 0x00FF00F0u);  // toggled
    EXPECT_NE(b.context.regs.gpr[3], 0x1234u);  // no routine: the context untouched
    b.put32(0x100018, 0x12340);
    try {
        runner.interrupt(0x00FF00FF, registers);
        FAIL() << "no call";
    } catch (const recomp::MissingCode& e) {
        EXPECT_EQ(e.address, 0x12340u);
    }
    EXPECT_EQ(b.context.regs.gpr[3], 0x1234u);
    EXPECT_EQ(b.context.regs.msr, 0x30u);
}

// A remote without a camera takes its seed only when the source gives one of the right sizes.
TEST_F(CabinetsHook, SeedsAreTakenWhole) {
    const size_t n = c.own_addresses.size();
    const size_t counter = size_t(c.own_index(0x100038));
    struct Case {
        const char* name;
        bool source, answer;
        size_t camera, own, region;
        uint8_t counter;
        bool taken;
    } cases[] = {
        {"no source", false, true, 3072, n, 0x48000, 0, false},
        {"refused", true, false, 3072, n, 0x48000, 0, false},
        {"a 3071-byte camera", true, true, 3071, n, 0x48000, 0, false},
        {"own values short", true, true, 3072, n - 1, 0x48000, 0, false},
        {"whole", true, true, 3072, n, 0x48000, 4, true},
        {"whole, the region image from here", true, true, 3072, n, 100, 0, true},
    };
    for (uint32_t i = 0; i < 0x20000; ++i) b.ram()[0x180000 + i] = uint8_t(i >> 8);
    b.ram()[0x22FFFF] = 0xEE;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Remote& r = c.remotes[0];
        r.camera.clear();
        r.tasks_cut = 1;
        r.seed_source = nullptr;
        if (k.source)
            r.seed_source = [&](uint64_t board, uint32_t count, tools::remote::Seed& seed) {
                EXPECT_EQ(board, 1u);
                EXPECT_EQ(count, 40u);
                seed.camera.assign(k.camera, 0xCA);
                seed.own_values.assign(k.own, 0);
                seed.own_values[counter] = k.counter;
                seed.region_image.assign(k.region, 0x5E);
                seed.count = 37;
                return k.answer;
            };
        EXPECT_EQ(c.seed_remote(r, 40), k.taken);
        if (!k.taken) {
            EXPECT_TRUE(r.camera.empty());
            continue;
        }
        EXPECT_EQ(r.camera, std::vector<uint8_t>(3072, 0xCA));
        EXPECT_EQ(r.last_count, 37u);
        EXPECT_EQ(r.tasks_cut, 0);
        EXPECT_EQ(r.own_values[counter], k.counter ? k.counter + 1 : 0);
        ASSERT_EQ(r.region_image.size(), 0x48000u);
        if (k.region == 0x48000) {
            EXPECT_EQ(r.region_image[0x1FFFF], 0x5E);
        } else {
            EXPECT_EQ(r.region_image[0x1FFFF], 0xFF);  // 0x19FFFF
            EXPECT_EQ(r.region_image[0x47FFF], 0xEE);  // 0x22FFFF
        }
    }
}

TEST_F(CabinetsHook, ShadowsKeepTheLastFour) {
    Remote& r = c.remotes[0];
    for (uint32_t count = 10; count < 16; ++count) {
        r.last_count = count;
        r.camera[0] = uint8_t(count);
        c.keep_shadow(r);
    }
    ASSERT_EQ(r.shadows.size(), 4u);
    EXPECT_EQ(r.shadows.begin()->first, 13u);
    EXPECT_EQ(r.shadows.at(16).camera[0], 15);
}

TEST_F(CabinetsHook, HandBackImagesAtTheAskedCounts) {
    Remote& r = c.remotes[0];
    r.shadow = true;
    r.hand_back = true;
    r.lag = 2;
    b.ram()[0x100] = 1;
    c.take_hand_back_images(r, 10);  // the hand-back is asked for: 2 counts on
    EXPECT_EQ(r.hand_back_at, 12);
    EXPECT_FALSE(r.hand_back_image);
    c.take_hand_back_images(r, 12);
    EXPECT_FALSE(r.hand_back_image);
    b.ram()[0x100] = 2;
    c.take_hand_back_images(r, 13);
    ASSERT_TRUE(r.hand_back_image);
    EXPECT_EQ((*r.hand_back_image)[0x100], 2);
    EXPECT_EQ(r.hand_back_ram_count, 13);

    r.hand_back = false;  // no longer asked for while a shadow: dropped
    r.done_image = r.hand_back_image;
    c.take_hand_back_images(r, 14);
    EXPECT_FALSE(r.hand_back_image);
    EXPECT_FALSE(r.done_image);

    r.hand_back = true;  // a negative lag: at once
    r.hand_back_at = 0;
    r.lag = -1;
    c.take_hand_back_images(r, 20);
    EXPECT_TRUE(r.hand_back_image);
    EXPECT_EQ(r.hand_back_ram_count, 20);

    Remote& spoken = c.remotes[1];  // asked for by its machine: at count 2
    spoken.shadow = true;
    spoken.hand_back = true;
    spoken.spoken_hand_back = true;
    c.take_hand_back_images(spoken, 1);
    EXPECT_EQ(spoken.hand_back_at, 1);
    EXPECT_FALSE(spoken.hand_back_image);
    c.take_hand_back_images(spoken, 2);
    EXPECT_TRUE(spoken.hand_back_image);
    EXPECT_EQ(spoken.hand_back_ram_count, 2);
}

// The lead of the other seats from their reports: frame 1000 heard 35 ms ago with a 70 ms round
// trip (70 ms in all, four frames) puts a seat at 1004.
TEST(SeatsAhead, ByTable) {
    using SeatsAhead = Cabinets::SeatsAhead;
    auto reports = [](std::array<uint64_t, 4> frame, std::array<uint32_t, 4> age) {
        tools::SeatReports r;
        r.frame = frame;
        r.age_ms = age;
        r.trip_ms = {69, 69, 69, 69};
        return r;
    };
    constexpr uint32_t unknown = 0xFFFFFFFF;
    tools::SeatReports one = reports({0, 1000, 0, 0}, {0, 35, unknown, unknown});
    one.trip_ms[1] = 70;
    EXPECT_EQ(Cabinets::seats_ahead(one, {}, 0), (SeatsAhead{1004, 1004, 1000, true}));
    one.backlog[1] = 3;  // its report runs 3 frames ahead of where it plays
    EXPECT_EQ(Cabinets::seats_ahead(one, {}, 0), (SeatsAhead{1001, 1004, 1000, true}));
    net::TimingPlan plan;
    plan.ahead = {2, uint8_t(-1), 0, 0};  // the plan has us 2 ahead and the seat 1 behind
    EXPECT_EQ(Cabinets::seats_ahead(one, plan, 0), (SeatsAhead{1004, 1004, 1000, true}));
    EXPECT_EQ(Cabinets::seats_ahead(one, {}, 0, {0, 400, 0, 0}), (SeatsAhead{1001, 1004, 600, true}));

    // Stale and silent seats don't count; the furthest counted seat gives the lead, any the floor.
    tools::SeatReports three = reports({5, 2000, 3000, 2500}, {0, 1001, 10, 10});
    EXPECT_EQ(Cabinets::seats_ahead(three, {}, 0).frames, 3003u);  // 44.5 ms on: 2.56 frames
    EXPECT_EQ(Cabinets::seats_ahead(three, {}, 0).floor, 3000u);
    EXPECT_EQ(Cabinets::seats_ahead(three, {}, 2).frames, 2503u);  // our own seat is left out
    EXPECT_FALSE(Cabinets::seats_ahead(reports({9, 0, 0, 0}, {0, 0, 0, 0}), {}, 0).valid);
    // A lead at or below 0 counts the seat without a lead.
    tools::SeatReports behind = reports({0, 2, 0, 0}, {0, 0, unknown, unknown});
    behind.trip_ms[1] = 0;
    behind.backlog[1] = 5;
    EXPECT_EQ(Cabinets::seats_ahead(behind, {}, 0), (SeatsAhead{0, 2, 2, true}));
}

TEST_F(CabinetsHook, KeptStateGoesBackWithItsStorage) {
    Remote& r = c.remotes[0];
    r.camera[5] = 1;
    r.views[{3, 0x1A4000}] = 9;
    c.player_frames[3].mask = 4;
    c.record = {1, 2};
    c.master_msr = 0x30;
    const std::shared_ptr<Cabinets::Kept> kept = c.keep();
    const uint8_t* camera = r.camera.data();
    r.camera[5] = 2;
    r.views.clear();
    c.player_frames.clear();
    c.record.clear();
    c.master_msr = 0;
    c.put_back(*kept);
    EXPECT_EQ(c.remotes[0].camera[5], 1);
    EXPECT_EQ(c.remotes[0].camera.data(), camera);  // copied into the storage it had
    EXPECT_EQ(c.remotes[0].views.at({3, 0x1A4000}), 9u);
    EXPECT_EQ(c.player_frames.at(3).mask, 4u);
    EXPECT_EQ(c.record, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(c.master_msr, 0x30u);
    c.add_remote(3, 0, {});  // a remote added since: the kept list again
    c.put_back(*kept);
    EXPECT_EQ(c.remotes.size(), 2u);
}

}  // namespace
