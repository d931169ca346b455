/*
 * Saves and loads a whole board through serialize_game_state, which serves both directions: an
 * empty State collects bytes in out, while a State built over bytes reads them back. The tests
 * fill a board by guest writes, save it, then load the bytes into another board, either intact or
 * damaged. Intact bytes must save again identically, and damaged ones must give a "save state: "
 * message or a consistent board. Several tests rely on the exact byte layout, so a change to the
 * format moves their offsets.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "m3/bus/board_state.hpp"
#include "m3/comm/comm_board.hpp"
#include "m3/state/state.hpp"
#include "m3/bus/tests/bus_fixture.hpp"
#include "m3/state/tests/device_test_util.hpp"

namespace m3 {
namespace {

using testing::error_of;
using testing::make_bus;

// Stand-ins for the run-time's two sections, which belong to the guest run-time.
struct Sections {
  uint64_t ppc = 0x1111, timing = 0x2222;
  // The callback captures this, so the Sections object must outlive it. The same body writes on a
  // save and overwrites ppc on a load.
  StateSection ppc_fn() {
    return [this](State& s) {
      s.tag("ppc");
      s.value(ppc);
    };
  }
  StateSection timing_fn() {
    return [this](State& s) {
      s.tag("frame timing");
      s.value(timing);
    };
  }
};

// Touches every device through the guest's own accesses.
void exercise(Bus& bus, testing::Hooks& h) {
  // The hooks go in first because the later device writes take their time from h.cycle.
  h.attach(bus);
  for (uint32_t a = 0; a < 0x10000; a += 4) bus.write32(a, a * 2654435761u);
  bus.write(0xF1000100, 0xDEADBEEF, 4);
  bus.write(0xF00C0000, 0x55, 1);
  bus.write(0xF0100014, 0x0F, 1);
  // The bank is the low four bits inverted, so 0xFD selects bank 2, which the round trip checks.
  bus.write(0xF0100008, 0xFD, 1);
  bus.write(0xF0080004, 0x4E, 1);
  bus.write(0xF0080004, 0x01, 1);
  bus.write(0xF0080000, 0x33, 1);
  h.cycle = 50'000'000;
  bus.serial_catch_up(h.cycle);
  bus.write(0xF1180008, 0x11223344, 4);
  bus.write(0x8C000000, 0x01020304, 4);
  bus.write(0x94000000, 0x01020304, 4);
  bus.write(0xC200000E, 0x01, 1);
  // Ten words take 10 * 166 / 33 = 50 cycles, and the clock does not move again here, so the board
  // is saved with this transfer still in progress.
  bus.write(0xC2000008, __builtin_bswap32(10), 4);
  bus.write(0xFEC00000, 0x80000000, 4);
  bus.write(0xF0040000, 0xE0, 1);
  bus.tilegen.put_tile(0, 1, -1, 5, 6);
  bus.tilegen.end_layer(0);
  bus.inputs[2] = 0x7E;
}

// With the default empty sound callback the save holds no sound section, only the flag that says
// so.
std::vector<uint8_t> save_board(Bus& bus, Sections& sec, const StateSection& sound = {}) {
  State s;
  serialize_game_state(s, sec.ppc_fn(), sec.timing_fn(), bus, sound);
  return s.out;
}

void load_board(Bus& bus, Sections& sec, const std::vector<uint8_t>& bytes, const StateSection& sound = {}) {
  State s(bytes.data(), bytes.size());
  serialize_game_state(s, sec.ppc_fn(), sec.timing_fn(), bus, sound);
}

TEST(BoardState, WholeBoardRoundTripsByteForByte) {
  auto a = make_bus();
  testing::Hooks h;
  exercise(*a, h);
  Sections sa;
  const auto bytes = save_board(*a, sa);
  auto b = make_bus();
  // Starting from zero shows that the values checked below came from the saved bytes.
  Sections sb{0, 0};
  load_board(*b, sb, bytes);
  EXPECT_EQ(sb.ppc, 0x1111u);
  // Equal bytes cannot reveal a field that is left out of both directions, so some fields are also
  // compared directly below.
  EXPECT_EQ(save_board(*b, sb), bytes);
  EXPECT_EQ(b->read32(0x40), a->read32(0x40));
  EXPECT_EQ(b->crom_bank, 2u);
  EXPECT_EQ(b->serial_out, a->serial_out);
  EXPECT_EQ(b->tilegen.cell(0, 1, -1), 5);
}

TEST(BoardState, TheRegionSinkSeesTheBuffersInTheirOrder) {
  auto bus = make_bus();
  Sections sec;
  State s;
  RegionList sink;
  // With a sink set, the large buffers are listed by pointer instead of being copied into the
  // stream.
  s.regions = &sink;
  serialize_game_state(s, sec.ppc_fn(), sec.timing_fn(), *bus, {});
  ASSERT_GE(sink.list.size(), 7u);
  EXPECT_EQ(sink.list[0].first, bus->ram);
  EXPECT_EQ(sink.list[1].first, bus->real3d.cull_low);
  EXPECT_EQ(sink.list[4].first, bus->real3d.sheet);
  EXPECT_EQ(sink.list[5].first, bus->vram);
  EXPECT_EQ(sink.list[6].first, bus->backup_ram);
  // Work RAM alone is 8 MB, so a copied buffer would break this limit at once.
  EXPECT_LT(s.out.size(), 400'000u) << "only the small state goes through the stream";
}

TEST(BoardState, DamagedAndTruncatedStatesAreRefused) {
  auto a = make_bus();
  testing::Hooks h;
  exercise(*a, h);
  Sections sec;
  const auto good = save_board(*a, sec);
  auto b = make_bus();
  auto cut = good;
  cut.resize(good.size() / 2);
  EXPECT_EQ(error_of([&] { load_board(*b, sec, cut); }), "save state: ends early");
  // A tag takes one byte more than its text, so the opening tag fills 22 bytes. The two that
  // remain are too few for the "ppc" tag.
  cut.resize(24);
  EXPECT_EQ(error_of([&] { load_board(*b, sec, cut); }), "save state: expected ppc");
  auto sized = good;
  // The offset is 22 for the opening tag, 4 + 8 for ppc, 13 + 8 for frame timing and 4 for "bus",
  // which makes 59. Flipping bit 0 of byte 3 changes the size by 2^24.
  sized[59 + 3] ^= 1;  // the work RAM's size, after the three opening sections and "bus"
  EXPECT_EQ(error_of([&] { load_board(*b, sec, sized); }), "save state: a buffer has the wrong size");
  auto longer = good;
  longer.push_back(0);
  EXPECT_EQ(error_of([&] { load_board(*b, sec, longer); }), "save state: longer than this build's");
  auto other = good;
  other[0] = 'Q' + 1;
  EXPECT_EQ(error_of([&] { load_board(*b, sec, other); }), "save state: expected quarrend save state 1");
  // The last four bytes are the "end" tag, so everything before it is read before the refusal.
  const std::vector<uint8_t> no_end(good.begin(), good.end() - 4);
  EXPECT_EQ(error_of([&] { load_board(*b, sec, no_end); }), "save state: expected end");
}

// Finds the first byte where two saves differ: the field that was changed between them.
size_t first_difference(const std::vector<uint8_t>& x, const std::vector<uint8_t>& y) {
  size_t i = 0;
  while (i < x.size() && i < y.size() && x[i] == y[i]) ++i;
  // When one save is a prefix of the other, or they are equal, this is the shorter length, which
  // callers must not use as an index.
  return i;
}

TEST(BoardState, HostileCountsAndBanksAreCheckedBeforeUse) {
  Sections sec;
  auto a = make_bus();
  const auto plain = save_board(*a, sec);
  // One record turns the count from 0 to 1, and the low byte comes first, so the first difference
  // is where the count begins.
  a->serial_out.push_back({1, 2});
  const auto one = save_board(*a, sec);
  const size_t count_at = first_difference(plain, one);
  ASSERT_LT(count_at, plain.size());
  auto hostile = plain;
  for (size_t k = 0; k < 8; ++k) hostile[count_at + k] = 0xFF;  // a count of 2^64 - 1 records
  auto b = make_bus();
  EXPECT_EQ(error_of([&] { load_board(*b, sec, hostile); }), "save state: ends early");

  auto c = make_bus();
  const auto bank0 = save_board(*c, sec);
  // Setting the field directly, not through the bank register, keeps the difference to the bank's
  // own bytes.
  c->crom_bank = 1;
  const size_t bank_at = first_difference(bank0, save_board(*c, sec));
  hostile = bank0;
  // 16 is the first value past the allowed range.
  hostile[bank_at] = 16;
  EXPECT_EQ(error_of([&] { load_board(*b, sec, hostile); }), "save state: a CROM bank outside 0..15");
  // The low byte goes back to 0 so that only the top byte is bad; a check of the low bits alone
  // would let this bank through.
  hostile[bank_at] = 0;
  hostile[bank_at + 3] = 0x80;  // bank 0x80000000: its offset would pass any image
  EXPECT_EQ(error_of([&] { load_board(*b, sec, hostile); }), "save state: a CROM bank outside 0..15");
}

// Loaded states may come from another player's PC: damaged bytes are refused with a
// "save state: " message or load into a board that saves and loads again the same way.
TEST(BoardState, RandomDamageIsRefusedOrLoadsConsistently) {
  auto a = make_bus();
  testing::Hooks h;
  exercise(*a, h);
  // The sink keeps the big buffers out of the bytes, so the damage falls on the small state and
  // 300 rounds stay quick.
  auto small_of = [](Bus& bus) {
    State s;
    RegionList sink;
    s.regions = &sink;
    serialize_game_state(s, {}, {}, bus, {});
    return s.out;
  };
  auto load_small = [](Bus& bus, const std::vector<uint8_t>& bytes) {
    State s(bytes.data(), bytes.size());
    RegionList sink;
    s.regions = &sink;
    serialize_game_state(s, {}, {}, bus, {});
  };
  const auto good = small_of(*a);
  auto b = make_bus();
  // A fixed nonzero seed repeats the same damage on each run; from zero this xorshift generator
  // would yield only zeros.
  uint32_t x = 2463534242u;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  int refused = 0;
  for (int round = 0; round < 300; ++round) {
    auto bytes = good;
    // Most damage goes where the registers and counts are, before the tile generator's block.
    const size_t span = round % 3 ? std::min<size_t>(bytes.size(), 4096) : bytes.size();
    // One to four bytes are overwritten; in two rounds of three they fall within the first 4096
    // bytes.
    for (int k = 0, n = 1 + int(next() % 4); k < n; ++k) bytes[next() % span] = uint8_t(next());
    if (round % 7 == 0) bytes.resize(next() % bytes.size());
    // The same board takes every round, so a load also has to cope with what earlier rounds,
    // refused ones included, left in it.
    const std::string e = error_of([&] { load_small(*b, bytes); });
    if (!e.empty()) {
      EXPECT_EQ(e.rfind("save state: ", 0), 0u) << e;
      ++refused;
      continue;
    }
    const auto again = small_of(*b);
    auto c = make_bus();
    // This load is not wrapped in error_of, because a state the board itself saved must be
    // accepted.
    load_small(*c, again);
    EXPECT_EQ(small_of(*c), again) << "round " << round;
  }
  // Guards against damage that never reaches a checked field, which would leave the message test
  // above unused.
  EXPECT_GT(refused, 0);
}

TEST(BoardState, TheSoundFlagAndItsSection) {
  auto a = make_bus();
  Sections sec;
  uint32_t sound = 0xABCD;
  StateSection writer = [&](State& s) {
    s.tag("sound");
    s.value(sound);
  };
  const auto with_sound = save_board(*a, sec, writer);
  const auto without = save_board(*a, sec);
  // The section adds 6 bytes for the "sound" tag and 4 for the value; the flag is in both saves
  // and adds nothing.
  EXPECT_EQ(with_sound.size(), without.size() + 6 + 4);
  auto b = make_bus();
  sound = 0;
  load_board(*b, sec, with_sound, writer);
  EXPECT_EQ(sound, 0xABCDu);
  // A sound section and no reader: the load stops there, without complaint.
  EXPECT_EQ(error_of([&] { load_board(*b, sec, with_sound); }), "");
  // No sound section: the reader is not called.
  sound = 1;
  load_board(*b, sec, without, writer);
  EXPECT_EQ(sound, 1u);
}


// A comm board in the net board's place: its 68000 clock must agree with the main board's time
// when the whole board is loaded.
TEST(BoardState, TheCommBoardClockIsCheckedAgainstTheBoardsTime) {
  // This is 9,960,000,000 cycles, more than 32 bits can hold, hence the 64-bit factor.
  const uint64_t t = 60 * uint64_t(166'000'000);
  auto a = make_bus();
  testing::Hooks ha;
  ha.attach(*a);
  ha.cycle = t;
  auto comm = std::make_unique<CommBoard>();
  // The comm board is brought to the main board's time before the save, and before the move below
  // leaves comm empty.
  comm->run_until(t);
  a->net_board = std::move(comm);
  Sections sa;
  const auto bytes = save_board(*a, sa);

  struct Case {
    uint64_t now;
    bool ok;
  } cases[] = {{t, true}, {t + 5 * uint64_t(166'000'000), false}, {0, false}};
  // The saved bytes stay the same and only the loading board's time changes: equal is accepted,
  // while far ahead and far behind are both refused.
  for (const Case& k : cases) {
    auto b = make_bus();
    testing::Hooks hb;
    hb.attach(*b);
    // The load compares the clocks through the now hook, so the time must be set before it.
    hb.cycle = k.now;
    b->net_board = std::make_unique<CommBoard>();
    Sections sb{0, 0};
    EXPECT_EQ(error_of([&] { load_board(*b, sb, bytes); }), k.ok ? "" : "save state: the comm board's 68000 clock is far from the main board's time") << k.now;
  }
}

}  // namespace
}  // namespace m3
