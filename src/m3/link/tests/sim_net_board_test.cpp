/*
 * Drives the simulated network board the way the game does, through memory-mapped writes and one
 * call per frame, and checks the registers, memory banks and packets that result. Most tests first
 * upload the set-up words, then go through start and the game's answer to the ring test, since
 * each step depends on the state left by the one before. The link varies: a default loopback, a
 * two-port ring whose settings both ports share, or a scripted link for failures. The last tests
 * check the saved state's layout and which damaged streams it refuses.
 */
#include "m3/link/sim_net_board.hpp"

#include <gtest/gtest.h>

#include "m3/state/tests/device_test_util.hpp"
#include "m3/link/link_ring.hpp"

namespace {

using m3::LinkRing;
using m3::SimNetBoard;
using m3::testing::error_of;

// Program memory and registers take two addresses per byte or index, hence the `2 *` in the tests;
// the bank is addressed directly.
constexpr uint32_t bank = 0xC0000000, regs = 0xC0010000, program = 0xC0020000;

// Uploads the set-up words: master or slave, L and the frame size, low byte first.
void set_up(SimNetBoard& b, bool slave, uint16_t l, uint16_t frame_size) {
  b.write8(program + 2 * 0x400, 0);
  b.write8(program + 2 * 0x401, slave ? 1 : 0);
  b.write8(program + 2 * 0x402, uint8_t(l));
  b.write8(program + 2 * 0x403, uint8_t(l >> 8));
  // Low byte first here, although the board writes its own header words into the bank high byte
  // first.
  b.write8(program + 2 * 0x404, uint8_t(frame_size));
  b.write8(program + 2 * 0x405, uint8_t(frame_size >> 8));
}

// Runs the board through its start-up until the ring test: start, init, the game's answer.
void start_up(SimNetBoard& b) {
  // The value sits in the upper half of the 32-bit write: 0x0001 there starts the board.
  b.write32(regs + 2 * 0xC0, 0x00010000);
  b.frame_tick();
  // The answer only makes sense after the first tick, which brings the board to init with status1
  // at 0xE000; the second tick then moves it on to testing.
  b.write32(regs + 2 * 0x88, 0x00F00000);
  b.frame_tick();
}

TEST(SimNetBoard, NewBoardReadsAsStopped) {
  SimNetBoard b;
  EXPECT_TRUE(b.link->alone());
  for (unsigned index : {0x00u, 0x88u, 0x8Au, 0x10u}) {
    EXPECT_EQ(b.read8(regs + 2 * index), 0);
    EXPECT_EQ(b.read32(regs + 2 * index), 0u);
  }
  // A 16-bit read of the register or program area gives 32 set bits, while the bank answers with
  // its contents.
  EXPECT_EQ(b.read16(regs), 0xFFFFFFFFu);
  EXPECT_EQ(b.read16(program + 6), 0xFFFFFFFFu);
  EXPECT_EQ(b.read16(bank + 4), 0u);
  EXPECT_EQ(b.describe(), "simulated, stopped, state start, status0 0000, status1 0000, set up as master");
  std::vector<uint8_t> buf(16);
  EXPECT_FALSE(b.copy_shared_ram(buf.data(), 16));
}

TEST(SimNetBoard, AccessWidthsAndByteOrder) {
  SimNetBoard b;
  b.write32(bank + 0x20, 0x11223344);
  EXPECT_EQ(b.read32(bank + 0x20), 0x11223344u);
  EXPECT_EQ(b.read8(bank + 0x20), 0x11);
  EXPECT_EQ(b.read16(bank + 0x22), 0x3344u);
  // The game's offset o lies at bank position o ^ 2 of the bank it sees (bank 1 now).
  EXPECT_EQ(b.banks[0x10000 + 0x22], 0x11);
  b.write16(bank + 0xFFFF, 0xABCD);  // an odd word at the bank's end stays inside the bank
  EXPECT_EQ(b.read8(bank + 0xFFFF), 0xAB);
  b.write32(program + 0x10, 0xA1B2C3D4);
  // Address offset 0x10 is program byte 8. The long stores just its upper two bytes, so the C3D4
  // half reads back as zero.
  EXPECT_EQ(b.program[8], 0xA1);
  EXPECT_EQ(b.program[9], 0xB2);
  EXPECT_EQ(b.read32(program + 0x10), 0xA1B20000u);
  b.write32(regs + 2 * 0x88, 0x00F00000);
  // 0x00F0 in the upper half arrives in status0 as 0xF000.
  EXPECT_EQ(b.status0, 0xF000);
  b.write8(regs + 2 * 0xC0, 1);
  EXPECT_EQ(b.read32(regs + 2 * 0x88), 0x00F00000u);
  EXPECT_EQ(b.read8(regs + 2 * 0x88), 0x00);
  // The low half is ignored: its ones do not keep the board running when the upper half is zero.
  b.write32(regs + 2 * 0xC0, 0x0000FFFF);
  EXPECT_FALSE(b.running);
}

TEST(SimNetBoard, MasterOnALoopbackCompletesItsTestInOneFrame) {
  SimNetBoard b;
  set_up(b, false, 0x1234, 0x40);
  b.write32(regs + 2 * 0xC0, 0x00010000);
  b.frame_tick();
  EXPECT_EQ(b.state, SimNetBoard::init);
  EXPECT_EQ(b.status1, 0xE000);
  b.write32(regs + 2 * 0x88, 0x00F00000);
  b.frame_tick();
  EXPECT_EQ(b.state, SimNetBoard::testing);
  EXPECT_EQ(b.reg00 & 1, 1);
  b.frame_tick();
  ASSERT_EQ(b.state, SimNetBoard::ready);
  EXPECT_EQ(b.nodes, 1);
  EXPECT_EQ(b.status1, 0x2021);
  const uint8_t* h = b.banks;  // the working bank is bank 0
  EXPECT_EQ(h[2], 0);
  EXPECT_EQ(h[4], 0);
  EXPECT_EQ(h[0x72], 0);
  EXPECT_EQ(h[0x73], 1);
  // 0x140 is 0x100 plus the frame size 0x40, the start of slot 1. The next two words work out as
  // 0x11F3 and 0x13F4.
  EXPECT_EQ(h[8] << 8 | h[9], 0x140);
  EXPECT_EQ(h[0xA] << 8 | h[0xB], 0x1234 - 0x40 - 1);
  EXPECT_EQ(h[0xE] << 8 | h[0xF], 0x1234 - 0x40 + 0x200);

  // Ready: slot 0 of the working bank comes back in slot 1, and the banks swap.
  for (int i = 0; i < 0x40; ++i) b.banks[0x100 + i] = uint8_t(i + 1);
  b.frame_tick();
  EXPECT_EQ(b.bank, 1);
  for (int i = 0; i < 0x40; ++i) ASSERT_EQ(b.banks[0x140 + i], uint8_t(i + 1));
  EXPECT_EQ(b.banks[6] << 8 | b.banks[7], 1);
  EXPECT_EQ(b.describe(), "simulated, running, state ready, status0 0000, status1 2021, set up as master");

  // Stopping a ready board trades one empty packet and returns to the start.
  b.write8(regs + 2 * 0xC0, 0);
  EXPECT_EQ(b.state, SimNetBoard::start);
  // The cast holds because a default-built board owns a loopback. The loopback hands back what is
  // sent, so an empty queue shows that the board also took its closing packet out again.
  EXPECT_TRUE(static_cast<m3::LoopbackLink&>(*b.link).packets.empty());
}

TEST(SimNetBoard, SlaveOnALoopbackKeepsTesting) {
  SimNetBoard b;
  set_up(b, true, 0, 0x10);
  start_up(b);
  for (int i = 0; i < 5; ++i) b.frame_tick();
  EXPECT_EQ(b.state, SimNetBoard::testing);
  // With no master answering, status0 goes up by one per tick; the 0xF000 written by the game's
  // answer is gone by then.
  EXPECT_EQ(b.status0, 5);
}

TEST(SimNetBoard, TwoBoardsOnADirectRingFindEachOther) {
  LinkRing ring(2);
  SimNetBoard master(ring.make_port(0)), slave(ring.make_port(1));
  set_up(master, false, 0x800, 0x20);
  set_up(slave, true, 0x800, 0x20);
  start_up(master);
  start_up(slave);
  // The bound turns a ring that never settles into a failed assertion instead of a hang. A board
  // that is ready first keeps ticking, so the other can still finish.
  for (int frame = 0; frame < 20 && (master.state != SimNetBoard::ready || slave.state != SimNetBoard::ready); ++frame) {
    master.frame_tick();
    slave.frame_tick();
  }
  ASSERT_EQ(master.state, SimNetBoard::ready) << master.describe();
  ASSERT_EQ(slave.state, SimNetBoard::ready) << slave.describe();
  EXPECT_EQ(master.nodes, 2);
  EXPECT_EQ(slave.nodes, 2);
  // status1 grows by 32 per board and by one per place on the ring: 0x2021 alone, 0x2041 for this
  // master, 0x2042 for the slave.
  EXPECT_EQ(master.status1, 0x2021 + 32);
  EXPECT_EQ(slave.status1, 0x2021 + 1 + 32);
}

TEST(SimNetBoard, RefusesADelayedRing) {
  for (bool outbox : {false, true}) {
    LinkRing ring(2);
    // Each pass sets one condition only, so a delay or outboxes must be enough alone for a
    // refusal.
    ring.state->delay = outbox ? 0 : 5;
    ring.state->via_outboxes = outbox;
    std::unique_ptr<m3::NetLink> port = ring.make_port(0);
    std::string why = error_of([&] { SimNetBoard b(port); });
    EXPECT_NE(why.find("use the comm board"), std::string::npos) << why;
    EXPECT_EQ(why, SimNetBoard::link_refusal(*ring.make_port(1)));
  }
  // Configured only after the board was built: the board stops at its ring test.
  LinkRing ring(2);
  SimNetBoard b(ring.make_port(0));
  ring.state->delay = 3;
  start_up(b);
  EXPECT_EQ(b.state, SimNetBoard::error);
  EXPECT_NE(b.describe().find("delays its frames"), std::string::npos);
}

// A link that records what the board sends and answers from a script: a whole-ring exchange
// or, packet by packet, nothing at all.
struct ScriptedLink final : m3::NetLink {
  // `whole` picks the exchange path the board is offered; `exchange_ok` set to false makes that
  // exchange fail and leaves the received list untouched.
  bool whole = false, exchange_ok = true;
  std::vector<std::vector<uint8_t>> others;  // what exchange_all hands back
  std::vector<std::vector<uint8_t>> sent;
  void send(const uint8_t* b, size_t n) override { sent.emplace_back(b, b + n); }
  std::vector<uint8_t> receive() override { return {}; }
  const std::vector<uint8_t>* peek() override { return nullptr; }
  bool alone() const override { return false; }
  void set_time(uint64_t) override {}
  bool exchanges_all() const override { return whole; }
  bool exchange_all(const uint8_t* b, size_t n, std::vector<std::vector<uint8_t>>* received) override {
    sent.emplace_back(b, b + n);
    if (exchange_ok) *received = others;
    return exchange_ok;
  }
  void transfer_state(m3::State& s) override { s.tag("scripted"); }
};

// A board made ready by hand with `nodes` boards and 0x10-byte frames.
std::unique_ptr<SimNetBoard> ready_board(ScriptedLink*& link, uint8_t nodes) {
  auto owned = std::make_unique<ScriptedLink>();
  // The board owns the link; this raw pointer is for inspecting it and is valid only while the
  // board lives.
  link = owned.get();
  auto b = std::make_unique<SimNetBoard>(std::unique_ptr<m3::NetLink>(std::move(owned)));
  b->running = true;
  b->state = SimNetBoard::ready;
  b->nodes = nodes;
  b->frame_size = 0x10;
  // Fills slot 0 of bank 0, the working bank until the first tick swaps.
  for (int i = 0; i < 0x10; ++i) b->banks[0x100 + i] = uint8_t(0xA0 + i);
  return b;
}

TEST(SimNetBoard, WholeRingExchange) {
  ScriptedLink* link;
  auto b = ready_board(link, 3);
  link->whole = true;
  // Entry i goes to slot i + 1, at 0x100 + 0x10 * (i + 1). With three boards only two entries are
  // stored, so the third is offered to show that it is dropped.
  link->others = {std::vector<uint8_t>(0x10, 1), std::vector<uint8_t>(4, 2), std::vector<uint8_t>(0x10, 3)};
  b->frame_tick();
  ASSERT_EQ(link->sent.size(), 1u);
  EXPECT_EQ(link->sent[0].size(), 0x10u);
  EXPECT_EQ(link->sent[0][0], 0xA0);
  EXPECT_EQ(b->banks[0x110], 1);  // slot 1: the nearest board upstream
  EXPECT_EQ(b->banks[0x120 + 3], 2);
  EXPECT_EQ(b->banks[0x120 + 4], 0) << "a short frame leaves the rest of its slot";
  EXPECT_EQ(b->banks[0x130], 0) << "the last slot is left as it was";
  EXPECT_EQ(b->bank, 1);

  link->exchange_ok = false;
  b->frame_tick();
  EXPECT_EQ(b->state, SimNetBoard::error);
  EXPECT_EQ(b->status1, 0x0040);
  EXPECT_EQ(b->bank, 1) << "no swap after a failed exchange";
}

TEST(SimNetBoard, MissingPacketEndsTheFrameInError) {
  ScriptedLink* link;
  auto b = ready_board(link, 2);
  b->frame_tick();
  // One packet goes out per board on the ring, even after the first receive finds nothing.
  ASSERT_EQ(link->sent.size(), 2u);
  EXPECT_EQ(link->sent[0].size(), 0x10u);
  EXPECT_TRUE(link->sent[1].empty()) << "an empty packet after the one that got no answer";
  EXPECT_EQ(b->state, SimNetBoard::error);
  EXPECT_EQ(b->status1, 0x0040);
  EXPECT_EQ(b->bank, 1) << "the banks still swap";
}

TEST(SimNetBoard, SavesAndLoadsByteForByte) {
  SimNetBoard b;
  set_up(b, false, 0x100, 0x10);
  start_up(b);
  b.frame_tick();
  b.frame_tick();
  b.link->send(reinterpret_cast<const uint8_t*>("xy"), 2);  // a packet in the loopback's queue
  auto bytes = m3::testing::saved(b);
  // The 10 is the queued "xy" packet, absent when the queue is empty. The 8 before each memory is
  // its stored size.
  EXPECT_EQ(bytes.size(), 12u + 17 + 10 + 8 + 0x10000 + 8 + 0x20000 + 3 + 11);
  SimNetBoard c;
  m3::testing::load(c, bytes);
  EXPECT_EQ(m3::testing::saved(c), bytes);
  EXPECT_EQ(c.describe(), b.describe());

  // With a region sink the memories stay out of the stream.
  m3::RegionList sink;
  m3::State s;
  s.regions = &sink;
  b.transfer_state(s);
  // Each entry pairs an address with a size, the program first and then the banks, as in the
  // stream.
  ASSERT_EQ(sink.list.size(), 2u);
  EXPECT_EQ(sink.list[0].first, b.program);
  EXPECT_EQ(sink.list[1].second, SimNetBoard::banks_size);
}

TEST(SimNetBoard, LoadRefusals) {
  SimNetBoard b;
  auto good = m3::testing::saved(b);
  // Counted from the end, the middle one of the three bytes that precede the last 11, so queued
  // packets do not move it.
  size_t state_at = good.size() - 11 - 2;
  auto bad = good;
  bad[state_at] = 5;
  SimNetBoard c;
  EXPECT_EQ(error_of([&] { m3::testing::load(c, bad); }), "save state: the network board's state out of range");
  // Starting again from the good copy leaves a single fault, so the message can only come from the
  // size. Offset 29 holds because a new board's queue is empty.
  bad = good;
  bad[12 + 17] = 0xFF;  // the program's stored size
  EXPECT_EQ(error_of([&] { m3::testing::load(c, bad); }), "save state: a buffer has the wrong size");
}

}  // namespace
