// The kept records of a remote: a take from another board's RAM, the link slot made for a count
// (where its bytes come from, the player word, the characters' kept, summed and own bytes), the
// shadow state after a count, the stop and take marks, and the workers' guest hook.
#include "run/remote/cabinets.hpp"

#include "remote_board.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using tools::remote::area_byte;
using tools::remote::area_word;
using tools::remote::Cabinets;
using tools::remote::LinkArea;
using tools::remote::Remote;
using tools::remote::set_area_word;
using tools::remote::ShadowState;
namespace ram = tools::remote::ram;

namespace {

constexpr uint64_t kBoard = 2;
constexpr uint32_t kRecord = 0x1A8000;  // board 2's player record

uint32_t slot_at(uint32_t k) { return 0x100 + 0x200 * k; }
void set_slot_count(LinkArea& a, uint32_t k, uint32_t count) { set_area_word(a, slot_at(k) + 0xDC, count); }

struct KeptRecords : ::testing::Test {
    remote_test::RemoteBoard b;
    Cabinets& c = b.cabinets;
    Remote* r = nullptr;
    void SetUp() override {
        c.add_remote(kBoard, 0, {});
        r = c.find_remote(kBoard);
        // Seat bits clear for no seat; the seat mask points outside RAM (every seat set).
        b.put32(0x140128, 0x30000000);
        b.put32(ram::seat_pointer, 0);
    }
    // A slot for count `count` made from empty areas, the previous slot at slot 0.
    LinkArea made(uint32_t count, LinkArea reference = {}) {
        LinkArea a{};
        c.make_slot(*r, a, reference, count, 77, slot_at(0));
        return a;
    }
};

TEST_F(KeptRecords, TakeStateCopiesTheTakenBoard) {
    std::vector<uint8_t> taken(m3::Bus::ram_size);
    for (uint32_t i = 0; i < ram::link_region_size; ++i) taken[ram::link_region + i] = uint8_t(i * 5 + 3);
    m3::Bus::store_be32(&taken[ram::count], 0x1234);
    for (uint32_t a : {0x100004u, 0x1000A4u, 0x106294u}) taken[a] = uint8_t(a);
    taken[0x104000] = 0x5A;
    // Character 3's +0x34FC differs in its low byte: kept; character 5's only above it: not.
    m3::Bus::store_be32(&taken[0x1AC000 + 0x34FC], 0x000000AB);
    m3::Bus::store_be32(&taken[0x1B4000 + 0x34FC], 0xFF000000);
    // Character 1's sums differ.
    m3::Bus::store_be32(&taken[0x1A4000 + 0x384], 9);
    b.put16(0x1A4000 + 0x74, 5);  // this board's

    m3::Bus::store_be32(&taken[0x141000 + 4 * 119], 0x11223344);
    c.take_state(kBoard, nullptr, taken, 500);
    EXPECT_TRUE(r->linked);
    EXPECT_EQ(r->link_area[119], 0x11223344u);
    EXPECT_EQ(r->link_copy, std::vector<uint8_t>(taken.begin() + ram::link_region, taken.begin() + ram::link_region + 0x10000));
    ASSERT_EQ(r->switches.size(), ram::switch_bytes);
    EXPECT_EQ(r->switches[0], 0x04);
    EXPECT_EQ(r->switches[4], 0xA4);
    EXPECT_EQ(r->switches[24], 0x94);
    EXPECT_EQ(r->own_before[size_t(c.own_index(0x104000))], 0x5A);
    EXPECT_EQ(r->link_count, 0x1234u);
    EXPECT_EQ(r->count_frames.at(0x1234), 500u);
    EXPECT_EQ(r->link_frame, 500u);
    EXPECT_EQ(r->stepped_frame, 500u);
    EXPECT_EQ(r->entry_count, 0x1235u);
    EXPECT_EQ(r->entry_bytes[0], taken[0x140218]);
    EXPECT_EQ(r->entry_bytes[47], taken[0x140218 + 12 * 11 + 3]);
    for (uint32_t i = 0; i < 12; ++i)
        for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(r->kept[i].fields[k].active, i == 3 && k == 3) << i << "," << k;
    EXPECT_EQ(r->kept[3].fields[3].its, 0xABu);
    EXPECT_EQ(r->kept[5].fields[3].its, 0xFF000000u);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(r->sums[i].differs, i == 1) << i;
    EXPECT_EQ(r->sums[1].here_sum, 5u);
    EXPECT_EQ(r->sums[1].its_sum, 9u);
    EXPECT_EQ(r->sums[1].its[5], 9u);

    std::vector<uint8_t> cut(0x200000);
    EXPECT_THROW(c.take_state(kBoard, nullptr, cut, 1), std::invalid_argument);
    c.take_state(9, nullptr, cut, 1);  // no remote: nothing
}

TEST_F(KeptRecords, ATakeFromAnEqualBoardKeepsNothingAndPatchesNothing) {
    b.put32(0x1AC000 + 0x34FC, 0x12345678);
    b.put16(0x1A4000 + 0x76, 0x4444);
    std::vector<uint8_t> same(b.ram(), b.ram() + m3::Bus::ram_size);
    c.take_state(kBoard, nullptr, same, 10);
    for (const auto& k : r->kept)
        for (const auto& f : k.fields) EXPECT_FALSE(f.active);
    for (const auto& s : r->sums) EXPECT_FALSE(s.differs);
    r->shadows[11] = {std::vector<uint8_t>(c.own_addresses.size()), std::vector<uint8_t>(3072), {}};
    r->link_copies[10] = {r->link_copy, r->switches};
    ShadowState out;
    ASSERT_TRUE(c.shadow_state(kBoard, 10, out));
    EXPECT_TRUE(out.patches.empty());
}

// Where the made slot's bytes come from: the reference's slot for the count (the higher-numbered
// of two), else the slot sent for the count before, else the worker's record two counts past
// the reference's head, else this board's outgoing slot. Word 0 of a slot is left alone after.
TEST_F(KeptRecords, TheSlotsSourceByTable) {
    for (uint32_t i = 0; i < 128; ++i) b.put32(ram::outgoing_slot + 4 * i, 0xD0000000 | i);
    std::array<uint32_t, 128> sent{};
    sent[0] = 0x5E575E57;
    std::vector<uint32_t> record(128, 0);
    record[0] = 0x8EC08D00;
    struct Case {
        const char* name;
        bool two_in_reference, with_sent, with_record;
        uint32_t header;
        uint32_t want;
    } cases[] = {
        {"reference, higher of two", true, true, true, 0, 0xAAAA0002},
        {"sent", false, true, true, 20 - 2, 0x5E575E57},
        {"record", false, false, true, 20 - 2, 0x8EC08D00},
        {"record of the wrong count", false, false, true, 5, 0xD0000000},
        {"this board's", false, false, false, 20 - 2, 0xD0000000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LinkArea reference{};
        set_area_word(reference, 0x1C, k.header);
        if (k.two_in_reference) {
            for (uint32_t s : {0u, 2u}) {
                set_slot_count(reference, s, 20);
                set_area_word(reference, slot_at(s), 0xAAAA0000 | s);
            }
        }
        r->sent_slots.clear();
        if (k.with_sent) r->sent_slots[19] = sent;
        c.record = k.with_record ? record : std::vector<uint32_t>{};
        const LinkArea a = made(20, reference);
        EXPECT_EQ(area_word(a, slot_at(0)), k.want);
    }
}

TEST_F(KeptRecords, ThePlayerWordByTable) {
    b.put32(kRecord, 0);
    b.put32(kRecord + 0x44, 0x80000000);  // negative: +0x76 is taken
    b.put16(kRecord + 0x2A, 0x1111);
    b.put16(kRecord + 0x74, 0x2222);
    b.put16(kRecord + 0x76, 0x3333);
    r->link_area[slot_at(0) / 4 + 2] = 0xAAAA0000;  // the previous slot's player word
    r->link_area[slot_at(0) / 4 + 3] = 0xBEEF0000;  // and heading
    r->headings[29] = 0x0123;
    const int mode_at = c.own_index(ram::mode_byte);
    struct Case {
        const char* name;
        uint32_t pointer, mask, first, mode;  // mode 0xFF: no own values
        bool recorded;                         // the count's player frame (mask clear) is used
        bool taken;
    } cases[] = {
        {"seat bit set", 0x120000, 0x20000000, 0, 0xFF, false, true},
        {"seat bit clear", 0x120000, 0xDFFFFFFF, 0, 0xFF, false, false},
        {"pointer past RAM", 0xFFFFFFB0, 0, 0, 0xFF, false, true},
        {"pointer below the game's RAM", 0x10, 0, 0, 0xFF, false, true},
        {"no player", 0x120000, 0x20000000, 2, 0xFF, false, false},
        {"mode 3", 0x120000, 0x20000000, 0, 3, false, false},
        {"mode 2", 0x120000, 0x20000000, 0, 2, false, true},
        {"recorded frame", 0x120000, 0x20000000, 0, 0xFF, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        b.put32(ram::seat_pointer, k.pointer);
        b.put32(0x120050, k.mask);
        b.put32(kRecord, k.first);
        r->own_values.clear();
        if (k.mode != 0xFF) {
            r->own_values.assign(c.own_addresses.size(), 0);
            r->own_values[size_t(mode_at)] = uint8_t(k.mode);
        }
        c.player_frames.clear();
        if (k.recorded) c.player_frames[30].mask = 0;
        r->slot_counts = {3, 13, 14};
        const LinkArea a = made(30);
        const uint32_t s = slot_at(30 & 3);
        EXPECT_EQ(area_word(a, s + 0x08), k.taken ? 0x11113333u : 0xAAAA0000u);
        EXPECT_EQ(area_word(a, s + 0x0C) >> 16, k.taken ? 0x0123u : 0xBEEFu);
        EXPECT_EQ(r->slot_counts.count(30), k.taken ? 0u : 1u);
        EXPECT_EQ(r->slot_counts.count(13), 0u);  // more than 16 behind
        EXPECT_EQ(r->slot_counts.count(14), 1u);
        EXPECT_EQ(area_word(a, s + 0x10), k.first);
    }
    // A recorded player frame gives the record's values.
    c.player_frames.clear();
    c.player_frames[30].records[kBoard] = {0, 0, 0x7777, 0x6666, 0x5555};
    b.put32(kRecord, 0);
    r->own_values.clear();
    EXPECT_EQ(area_word(made(30), slot_at(2) + 0x08), 0x77776666u);
}

TEST_F(KeptRecords, TheViewBitsAndTheSeatsKeptWords) {
    b.put32(kRecord, 0x100);
    r->views[{39, kRecord}] = 0xFFFFFF18;
    r->link_area[slot_at(0) / 4 + 0x30 / 4] = 0x30303030;
    r->link_area[slot_at(0) / 4 + 0x40 / 4] = 0x40404040;
    b.put32(0x140128, 0x20000000);  // seat 2 here, seat 3 not
    LinkArea a = made(40);
    EXPECT_EQ(area_word(a, slot_at(0) + 0x10), 0x118u);
    EXPECT_EQ(area_word(a, slot_at(0) + 0x30), 0u);
    EXPECT_EQ(area_word(a, slot_at(0) + 0x40), 0x40404040u);
    b.put32(kRecord, 0);  // no player: no view bits
    EXPECT_EQ(area_word(made(40), slot_at(0) + 0x10), 0u);
}

TEST_F(KeptRecords, CarriedBytesFollowThePreviousSlot) {
    set_area_word(r->link_area, slot_at(0) + 0xDC, 49);  // the remote's previous slot held 49
    set_area_word(r->link_area, slot_at(0) + 0xA4, 0x11223344);
    LinkArea reference{};
    set_slot_count(reference, 1, 49);
    set_area_word(reference, slot_at(1) + 0xA4, 0x00220000);  // this board's bytes for 49
    set_slot_count(reference, 2, 50);
    set_area_word(reference, slot_at(2) + 0xA4, 0x00225500);  // and for 50
    LinkArea a = made(50, reference);
    // Where the made slot shows the same byte as the count before, the remote's own comes instead.
    EXPECT_EQ(area_word(a, slot_at(2) + 0xA4), 0x11225544u);
}

// The characters' bytes: a marker above 255 takes the own bytes (from the take at its entry count,
// else the newest own snapshot, else the own values two counts on); one at or below clears, and for
// characters 4 to 11 clears the view bits of their byte 3 in the remote's own bytes.
TEST_F(KeptRecords, TheCharactersOwnBytes) {
    const size_t n = c.own_addresses.size();
    r->own_values.assign(n, 0xFF);
    r->own_before.assign(n, 0xFF);
    for (uint32_t j = 0; j < 4; ++j) r->own_values[size_t(c.kept_index[1][j])] = uint8_t(0x10 + j);
    for (uint32_t i = 0; i < 12; ++i) r->entry_bytes[4 * i] = uint8_t(0xE0 + i);
    r->last_count = 58;
    std::vector<uint32_t> markers = {0, 0x100, 0x1FF, 0, 0xFF, 0x200, 0, 0, 0, 0, 0, 0};
    auto made_with = [&](uint32_t count) {
        LinkArea reference{};
        const uint32_t k = count & 3;
        set_slot_count(reference, k, count);
        for (uint32_t i = 0; i < 12; ++i) set_area_word(reference, slot_at(k) + 0x14 + 12 * i, markers[i]);
        for (uint32_t i = 0; i < 12; ++i) set_area_word(reference, slot_at(k) + 0x18 + 12 * i, 0x99999999);
        return made(count, reference);
    };
    r->views[{58, 0x1A4000}] = 0x42;

    LinkArea now = made_with(60);  // "now": count = last_count + 2
    const uint32_t s = slot_at(0);
    EXPECT_EQ(area_word(now, s + 0x18 + 12 * 1), 0x10111213u);
    EXPECT_EQ(area_word(now, s + 0x14 + 12 * 1), 0x142u);  // its marker from the views two counts back
    EXPECT_EQ(area_word(now, s + 0x18 + 12 * 2), 0xFFFFFFFFu);
    EXPECT_EQ(area_word(now, s + 0x14 + 12 * 4), 0u);
    EXPECT_EQ(area_word(now, s + 0x18 + 12 * 0), 0x99999999u);  // no marker: the bytes stay
    for (uint32_t i : {3u, 4u, 6u}) {
        const size_t x = size_t(c.own_index(ram::player_record(i) + 3));
        EXPECT_EQ(r->own_values[x], i >= 4 ? 0xE7 : 0xFF) << i;
        EXPECT_EQ(r->own_before[x], i >= 4 ? 0xE7 : 0xFF) << i;
    }

    r->shadows[60].own_values.assign(n, 0x31);  // "snap": the snapshot of the count before
    EXPECT_EQ(area_word(made_with(61), slot_at(1) + 0x18 + 12 * 5), 0x31313131u);

    r->entry_count = 61;  // at the entry count: the take's bytes
    EXPECT_EQ(area_word(made_with(61), slot_at(1) + 0x18 + 12 * 5), 0xE5000000u);

    r->shadows.clear();
    r->entry_count = 0;
    EXPECT_EQ(area_word(made_with(70), slot_at(2) + 0x18 + 12 * 5), 0x99999999u);  // no source
}

TEST_F(KeptRecords, KeptBytesAndSumsTurnOffOnceTheSlotMovesOn) {
    r->kept[3].fields[1] = {0x0011, 0x00AB, true};
    r->sums[6] = {100, 200, {}, {}, true};
    LinkArea reference{};
    set_slot_count(reference, 0, 80);
    set_area_word(reference, slot_at(0) + 0x18 + 12 * 3, 0x00110000);
    set_area_word(reference, slot_at(0) + 0x1C + 12 * 6, 100);
    LinkArea a = made(80, reference);
    EXPECT_EQ(area_word(a, slot_at(0) + 0x18 + 12 * 3), 0x00AB0000u);
    EXPECT_EQ(area_word(a, slot_at(0) + 0x1C + 12 * 6), 200u);
    EXPECT_TRUE(r->kept[3].fields[1].active);
    EXPECT_TRUE(r->sums[6].differs);

    set_area_word(reference, slot_at(0) + 0x18 + 12 * 3, 0x00120000);
    set_area_word(reference, slot_at(0) + 0x1C + 12 * 6, 101);
    a = made(80, reference);
    EXPECT_EQ(area_word(a, slot_at(0) + 0x18 + 12 * 3), 0x00120000u);
    EXPECT_EQ(area_word(a, slot_at(0) + 0x1C + 12 * 6), 101u);
    EXPECT_FALSE(r->kept[3].fields[1].active);
    EXPECT_FALSE(r->sums[6].differs);
    set_area_word(reference, slot_at(0) + 0x18 + 12 * 3, 0x00110000);  // off until the next take
    EXPECT_EQ(area_word(made(80, reference), slot_at(0) + 0x18 + 12 * 3), 0x00110000u);
}

TEST_F(KeptRecords, TheInputWordAndTheSlotHook) {
    uint32_t seen = 0;
    c.slot_hook = [&](uint64_t board, LinkArea& area, uint32_t offset) {
        EXPECT_EQ(board, kBoard);
        seen = offset;
        set_area_word(area, offset + 0xE0, 0xF00D);
    };
    LinkArea a = made(91);
    EXPECT_EQ(area_word(a, slot_at(3) + 0x04), uint32_t(kBoard << 24 | 77));
    EXPECT_EQ(seen, slot_at(3));
    EXPECT_EQ(area_word(a, slot_at(3) + 0xE0), 0xF00Du);
    c.inputs = nullptr;
    EXPECT_THROW(made(92), std::bad_function_call);
}

TEST_F(KeptRecords, ShadowStateMissingOrMade) {
    const size_t n = c.own_addresses.size();
    ShadowState out;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(c.shadow_state(kBoard, 10, out));
    r->shadows[11] = {std::vector<uint8_t>(n, 1), {}, {}};
    r->shadows[9] = {std::vector<uint8_t>(n, 1), std::vector<uint8_t>(3072), {}};
    r->link_copies[10] = {std::vector<uint8_t>(0x10000), std::vector<uint8_t>(25)};
    r->last_count = 10;
    EXPECT_FALSE(c.shadow_state(kBoard, 10, out));
    EXPECT_FALSE(c.shadow_state(7, 10, out));  // no remote: no line
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "(shadow state for count 10: own variables after it missing, link after it missing; its count 0, own "
              "variables after 0; kept:)\n"
              "(shadow state for count 10: own variables after it without a camera, link after it there; its count 0, own "
              "variables after 10; kept: own 8 own 10 link 10)\n");

    // Made: the slot for count 11 after the copy's newest slot (the lower of two), and the patches
    // of the kept and summed fields where this board holds their value whole.
    r->shadows[11].camera.assign(3072, 7);
    std::vector<uint8_t>& copy = r->link_copies[10].link_copy;
    auto put_copy = [&](uint32_t offset, uint32_t v) { m3::Bus::store_be32(&copy[0x1000 + offset], v); };
    put_copy(slot_at(1) + 0xDC, 10);
    put_copy(slot_at(3) + 0xDC, 10);
    r->link_area[slot_at(1) / 4 + 2] = 0x0B0B0B0B;  // the player word a slot not taken keeps
    r->link_area[slot_at(3) / 4 + 2] = 0x0D0D0D0D;
    b.timing.frames = 10;
    // This board's outgoing slot shows this board's kept bytes, so the fields stay kept.
    b.put32(0x140218, 0x34003400);
    b.put32(0x140218 + 12 * 4, 0x000000DD);
    b.put32(kRecord, 2);                        // no player: the word is the previous slot's
    r->kept[0].fields[0] = {0x1234, 0x5678, true};
    r->kept[0].fields[2] = {0x1234, 0x5678, true};
    r->kept[4].fields[3] = {0xAABBCCDD, 0x01020304, true};
    b.put16(0x1A0000 + 0x3F02, 0x1234);
    b.put32(0x1A0000 + 0x34A0, 0x99991234);  // only the low 16 bits match: no patch
    b.put32(0x1B0000 + 0x34FC, 0xAABBCCDD);
    r->sums[2].differs = true;
    r->sums[2].here = {1, 2, 3, 4, 5, 6, 7};
    r->sums[2].its = {11, 12, 13, 14, 15, 16, 17};
    b.put16(0x1A8000 + 0x76, 2);
    b.put32(0x1A8000 + 0x388, 7);
    ASSERT_TRUE(c.shadow_state(kBoard, 10, out));
    EXPECT_EQ(out.camera, r->shadows[11].camera);
    EXPECT_EQ(out.link_copy.size(), 0x10000u);
    ASSERT_EQ(out.slot.size(), 512u);
    EXPECT_EQ(m3::Bus::load_be32(&out.slot[0x08]), 0x0B0B0B0Bu);
    EXPECT_EQ(m3::Bus::load_be32(&out.slot[0x04]), uint32_t(kBoard << 24 | 10));  // the remote's frame, its lag 0
    const std::vector<tools::remote::RamPatch> want = {
        {0x1A3F02, 2, 0x5678}, {0x1B34FC, 4, 0x01020304}, {0x1A8076, 2, 12}, {0x1A8388, 4, 17}};
    EXPECT_EQ(out.patches, want);
}

TEST_F(KeptRecords, StopAndTakeMarks) {
    r->linked = true;
    r->camera.assign(3072, 1);
    r->pending_link_frame = 5;
    r->spoken = true;
    c.mark_take(kBoard);  // not a shadow yet: no hand-back
    EXPECT_FALSE(r->hand_back);
    c.stop_remote(kBoard);
    EXPECT_FALSE(r->linked);
    EXPECT_TRUE(r->shadow);
    EXPECT_TRUE(r->camera.empty());
    EXPECT_EQ(r->pending_link_frame, ~0ull);
    EXPECT_FALSE(r->spoken);
    c.mark_take(kBoard);
    EXPECT_TRUE(r->hand_back);
    r->hand_back_at = 9;
    c.mark_take(kBoard);  // already asked: left as it is
    EXPECT_EQ(r->hand_back_at, 9);
    c.stop_remote(kBoard);
    EXPECT_FALSE(r->hand_back);
    EXPECT_EQ(r->hand_back_at, 0);
    c.stop_remote(8);
    c.mark_take(8);
}

// The workers' hook: the link copy's entries (and the blocks they name inside the link region)
// copied in with the old bytes remembered, put back newest first at the undo address.
TEST_F(KeptRecords, TheSideHookCopiesLinkEntriesAndUndoesThem) {
    Cabinets::Runner& runner = c.own_runner;
    r->link_copy.assign(0x10000, 0);
    auto copy32 = [&](uint32_t a, uint32_t v) { m3::Bus::store_be32(&r->link_copy[a - ram::link_region], v); };
    copy32(0x140018, 0x140400);  // entry 1 names a block in the region
    copy32(0x14001C, 0x150000);  // entry 2 names one outside it: not followed
    copy32(0x140020, 0x14FFE8);  // entry 3 the last block that fits
    for (uint32_t i = 0; i < 24; ++i) {
        r->link_copy[0x400 + i] = uint8_t(0x40 + i);
        r->link_copy[0xFFE8 + i] = uint8_t(0x80 + i);
    }
    copy32(0x140018 + 4 * 7, 0x140500);  // entry 8: past the seven taken
    r->link_copy[0x500] = 0x55;
    b.ram()[0x10065A] = 9;
    b.ram()[0x140401] = 0x41;  // already equal: not logged
    b.ram()[0x150000] = 0x77;
    const std::vector<uint8_t> before(b.ram(), b.ram() + m3::Bus::ram_size);

    tools::remote::side_hook(0x6F434, runner);  // not active: nothing
    EXPECT_TRUE(runner.undo.empty());
    runner.active = true;
    runner.remote = r;
    tools::remote::side_hook(0x6F434, runner);
    EXPECT_EQ(b.get32(0x140018), 0x140400u);
    EXPECT_EQ(b.ram()[0x140417], 0x57);
    EXPECT_EQ(b.ram()[0x14FFFF], 0x97);
    EXPECT_EQ(b.ram()[0x150000], 0x77);
    EXPECT_EQ(b.ram()[0x140500], 0);
    EXPECT_FALSE(runner.undo.empty());
    tools::remote::side_hook(0x6F434, runner);  // the same again: the undo restores the first olds
    tools::remote::side_hook(0x4DD8, runner);
    EXPECT_EQ(b.ram()[0x7100B4], 0);
    tools::remote::side_hook(0x6F504, runner);
    EXPECT_TRUE(runner.undo.empty());
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 0x700000, b.ram()));

    runner.tasks = true;
    EXPECT_THROW(tools::remote::side_hook(0x36E04, runner), tools::remote::TasksDrawing);
    runner.active = false;
    EXPECT_THROW(tools::remote::side_hook(0x36E04, runner), tools::remote::TasksDrawing);
    runner.tasks = false;
    tools::remote::side_hook(0x36E04, runner);
}

}  // namespace
