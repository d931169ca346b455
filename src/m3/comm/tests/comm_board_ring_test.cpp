#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "comm_board_ring_fixture.hpp"
#include "m3/state/tests/device_test_util.hpp"
#include "m3/switches.hpp"

namespace {

using m3::CommBoard;
using m3::LinkRing;
using namespace m3::testing;

constexpr double link_per_cpu = 16.6;  // link ticks per 68000 cycle with the presets

// What board i logged: every received part came from the board m + 1 places before it, whole, and
// each source's cycles follow one another without a gap.
void expect_logs_in_order(CommRing& r, unsigned at_least, const std::string& what) {
  const size_t n = r.boards.size();
  for (size_t i = 0; i < n; ++i) {
    CommBoard& b = *r.boards[i];
    EXPECT_EQ(ram16(b, prog::fault), 0) << what << " board " << i;
    const unsigned entries = ram16(b, prog::log_count);
    EXPECT_GE(entries, at_least) << what << " board " << i;
    for (unsigned m = 0; m + 1 < n; ++m) {
      const uint16_t src = uint16_t((i + n - 1 - m) % n);
      uint16_t last = 0;
      for (unsigned e = 0; e < entries; ++e) {
        const uint32_t at = prog::log + 32 * e + 2 + 6 * m;
        const uint16_t cycle = ram16(b, at + 2);
        ASSERT_EQ(ram16(b, at), part_word(src, 0, 0)) << what << " board " << i << " entry " << e;
        ASSERT_EQ(ram16(b, at + 4), part_word(src, cycle, 127)) << what << " board " << i << " entry " << e;
        if (e > 0) {
          ASSERT_EQ(cycle, uint16_t(last + 1)) << what << " board " << i << " entry " << e;
        }
        last = cycle;
      }
    }
  }
}

// What every board sent: in stream mode a relaying board's transfer is its own part as one plain
// packet, then "M3RINGS1" chunks that continue the stream without a gap up to the whole area, each
// stamped no earlier than the wire time of its last byte. A master whose frame comes before the
// ring's data starts over (the program allows it), so only `complete` streams are counted.
void expect_streams(CommRing& r, unsigned complete, const std::string& what) {
  const size_t n = r.boards.size();
  const uint32_t own = prog::part, whole = uint32_t(n) * prog::part;
  for (size_t i = 0; i < n; ++i) {
    const auto& sent = r.sent[i];
    ASSERT_GT(sent.size(), 4u) << what;
    uint64_t last_due = 0, plain_due = 0;
    uint32_t next = whole;  // where the stream goes on; `whole` when none is under way
    unsigned done = 0;
    for (size_t k = 0; k < sent.size(); ++k) {
      const Passed& p = sent[k];
      EXPECT_EQ(p.seq, k) << what;
      EXPECT_GE(p.due, last_due) << what << " board " << i << " packet " << k;
      last_due = p.due;
      if (!CommBoard::is_stream_chunk(p.bytes)) {
        EXPECT_EQ(p.bytes.size(), own) << what;
        EXPECT_FALSE(CommBoard::is_second_pass(p.bytes));
        plain_due = p.due;
        next = own;
        continue;
      }
      EXPECT_EQ(CommBoard::chunk_position(p.bytes), next) << what << " board " << i << " packet " << k;
      EXPECT_EQ(p.bytes[10] | p.bytes[11], 0);
      next += uint32_t(p.bytes.size() - CommBoard::stream_header);
      EXPECT_LE(next, whole) << what;
      EXPECT_GE(double(p.due) + link_per_cpu, double(plain_due) + (next - own) * 2.5 * link_per_cpu) << what;
      done += next == whole;
    }
    EXPECT_GE(done, complete) << what << " board " << i;
  }
}

TEST(CommBoardRing, LinkedBoardsExchangeEveryPartInOrder) {
  for (size_t n : {2u, 4u}) {
    for (bool outbox : {false, true}) {
      const std::string what = std::to_string(n) + (outbox ? " boards, outboxes" : " boards, direct");
      CommRing r(n, CommBoard::standard_preset(), outbox);
      r.run(12);
      // Direct delivery goes round every frame; through the outboxes every hop waits for the barrier.
      expect_logs_in_order(r, outbox ? 12 / unsigned(n) - 1 : 10, what);
      expect_streams(r, outbox ? 2 : 10, what);
      for (auto& b : r.boards) {
        EXPECT_GE(b->packets_in, outbox ? 2u : 10u) << what;
        EXPECT_EQ(b->second_passes, 0u);
      }
    }
  }
}

// The old link's plain transfers: whole areas, no relaying by the board (the program's own layout
// still passes every part on, a frame behind per hop).
TEST(CommBoardRing, OldLinkSendsWholeAreas) {
  CommRing r(3, CommBoard::old_link_preset(), false);
  r.run(12);
  for (size_t i = 0; i < 3; ++i) {
    CommBoard& b = *r.boards[i];
    EXPECT_EQ(ram16(b, prog::fault), 0);
    EXPECT_GE(ram16(b, prog::log_count), 8);
    for (const Passed& p : r.sent[i]) {
      EXPECT_EQ(p.bytes.size(), 3 * prog::part);
      EXPECT_FALSE(CommBoard::is_stream_chunk(p.bytes));
    }
    // The nearest part is always whole and from the board before.
    for (unsigned e = 0; e < ram16(b, prog::log_count); ++e) {
      const uint32_t at = prog::log + 32 * e + 2;
      const uint16_t src = uint16_t((i + 2) % 3);
      EXPECT_EQ(ram16(b, at), part_word(src, 0, 0));
      EXPECT_EQ(ram16(b, at + 4), part_word(src, ram16(b, at + 2), 127));
    }
  }
}

// The second pass exists only in plain mode with relaying and the bank swap. The master's returning
// block goes round once more as "M3RINGP3" packets, one hop more at each board, and comes back telling
// the master the ring's size.
TEST(CommBoardRing, SecondPassGoesRoundTheRing) {
  CommBoard::Config c;
  c.stream_mode = 0;
  c.relay = 1;
  c.host_bank_swap = 1;
  c.second_pass = 1;
  c.late_delivery = 0;
  c.table_slots = 0;
  CommRing r(3, c, false);
  r.run(10);
  const uint32_t whole = 3 * prog::part;
  unsigned second = 0;
  for (size_t i = 0; i < 3; ++i) {
    for (const Passed& p : r.sent[i]) {
      if (!CommBoard::is_second_pass(p.bytes)) {
        EXPECT_EQ(p.bytes.size(), whole);
        continue;
      }
      ++second;
      const CommBoard::SecondPassHeader h = CommBoard::second_pass_fields(p.bytes);
      EXPECT_EQ(h.hops, i + 1);
      EXPECT_EQ(h.rx_addr, prog::rx);
      EXPECT_EQ(h.rx_size, 2 * prog::part);
      EXPECT_EQ(h.part_size, prog::part);
      EXPECT_EQ(p.bytes.size(), CommBoard::second_pass_header + whole);
      // The packet starts its payload with the sender's own part.
      EXPECT_EQ(p.bytes[20] << 8 | p.bytes[21], part_word(uint16_t(i), 0, 0));
      // The count is the big-endian word at 0x1C of the master's part as the PowerPC addresses
      // it: words 0x0E and 0x0F of the part, their bytes swapped by the address XOR.
      if (i == 0) {
        const uint16_t cycle = uint16_t(p.bytes[22] << 8 | p.bytes[23]);
        const uint16_t w14 = part_word(0, cycle, 14), w15 = part_word(0, cycle, 15);
        EXPECT_EQ(h.count, uint32_t(w15 & 0xFF) << 24 | uint32_t(w15 >> 8) << 16 | uint32_t(w14 & 0xFF) << 8 | (w14 >> 8));
      }
    }
  }
  EXPECT_GT(second, 6u);
  EXPECT_EQ(r.boards[0]->ring_size, 3);  // told by its own packet coming back after three hops
  EXPECT_EQ(r.boards[0]->ring_position, 0);
  for (size_t i = 1; i < 3; ++i) EXPECT_GT(r.boards[i]->second_passes, 2u);
  EXPECT_GT(r.boards[0]->second_passes, 2u);
}

TEST(CommBoardRing, PacketForms) {
  const uint8_t data[3] = {7, 8, 9};
  std::vector<uint8_t> chunk = CommBoard::stream_chunk(0x12345, data, 3);
  EXPECT_EQ(std::string(chunk.begin(), chunk.begin() + 8), "M3RINGS1");
  EXPECT_EQ(chunk, (std::vector<uint8_t>{'M', '3', 'R', 'I', 'N', 'G', 'S', '1', 0x45, 0x23, 0, 0, 7, 8, 9}));
  EXPECT_TRUE(CommBoard::is_stream_chunk(chunk));
  EXPECT_EQ(CommBoard::chunk_position(chunk), 0x2345u);
  EXPECT_TRUE(CommBoard::is_stream_chunk(CommBoard::stream_chunk(0, nullptr, 0)));
  chunk.resize(11);
  EXPECT_FALSE(CommBoard::is_stream_chunk(chunk));

  CommBoard::SecondPassHeader h;
  h.hops = 2;
  h.rx_addr = 0x1234;
  h.rx_size = 0x7FFF;
  h.part_size = 0x0C00;
  h.ring_size = 4;
  h.count = 0xA1B2C3D4;
  std::vector<uint8_t> p = CommBoard::second_pass_packet(h);
  EXPECT_EQ(p, (std::vector<uint8_t>{'M', '3', 'R', 'I', 'N', 'G', 'P', '3', 2, 0x34, 0x12, 0xFF, 0x7F, 0x00, 0x0C, 4,
                                     0xD4, 0xC3, 0xB2, 0xA1}));
  EXPECT_TRUE(CommBoard::is_second_pass(p));
  const CommBoard::SecondPassHeader back = CommBoard::second_pass_fields(p);
  EXPECT_EQ(back.hops, 2);
  EXPECT_EQ(back.rx_addr, 0x1234);
  EXPECT_EQ(back.rx_size, 0x7FFF);
  EXPECT_EQ(back.part_size, 0x0C00);
  EXPECT_EQ(back.ring_size, 4);
  EXPECT_EQ(back.count, 0xA1B2C3D4u);
  p.resize(19);
  EXPECT_FALSE(CommBoard::is_second_pass(p));
  EXPECT_FALSE(CommBoard::is_stream_chunk(p));  // "M3RINGP3" is not a chunk either
}

// A board on a two-board ring whose other port the test holds, driven register by register as its
// 68000 program would, at a clock the test sets while the board is held.
struct Bench {
  LinkRing ring{2};
  std::unique_ptr<LinkRing::Port> peer = ring.make_port(0);
  CommBoard board;
  explicit Bench(const CommBoard::Config& c = CommBoard::standard_preset()) : board(ring.make_port(1), c) {}
  void at(uint64_t clock) { board.run_until(board.to_link_time(clock)); }
  void areas(uint16_t tx, uint16_t tx_len, uint16_t rx, uint16_t rx_size) {
    cpu_reg_word(board, 0x20, rx);
    cpu_reg_word(board, 0x21, rx_size);
    cpu_reg_word(board, 0x22, tx);
    cpu_reg_word(board, 0x23, tx_len);
  }
  void listen() {
    cpu_reg_byte(board, 0x0A, 0x80);
    cpu_reg_byte(board, 0x0B, 0x8C);
  }
  void start() { cpu_reg_byte(board, 0x0D, 0x80); }
  void service() { cpu_reg_byte(board, 0x0A, 0x80); }  // the receiver stays on; the ring is serviced
  void give(const std::vector<uint8_t>& bytes) {
    peer->set_time(0);
    peer->send(bytes.data(), bytes.size());
  }
  const m3::LinkRing::Queue& out() { return ring.state->inbox[0]; }
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
  return v;
}

TEST(CommBoardRing, MasterSendsItsAreaStampedWithTheWireTime) {
  Bench t;
  t.at(1'000'000);
  std::memcpy(t.board.cpu_bank() + 0x100, pattern(0x300, 1).data(), 0x300);
  t.areas(0x100, 0x300, 0x1000, 0x300);
  t.start();
  ASSERT_EQ(t.out().size(), 1u);
  EXPECT_EQ(t.out()[0].bytes, pattern(0x300, 1));
  EXPECT_EQ(t.out()[0].due, t.board.to_link_time(1'000'000 + 1'920));
  EXPECT_EQ(t.board.tx_done, 1'001'920u);
  EXPECT_EQ(t.board.packets_out, 1u);
}

TEST(CommBoardRing, RelayingSlaveForwardsChunksAsTheyCome) {
  Bench t;
  t.at(2'000'000);
  uint8_t* bank = t.board.cpu_bank();
  std::memcpy(bank + 0x100, pattern(0x300, 3).data(), 0x300);
  t.areas(0x100, 0x600, 0x400, 0x300);
  t.listen();
  t.start();
  ASSERT_EQ(t.out().size(), 1u);
  EXPECT_EQ(t.out()[0].bytes, pattern(0x300, 3));
  EXPECT_EQ(t.board.tx_done, CommBoard::never);

  t.give(pattern(0x200, 50));
  t.at(2'000'100);
  t.service();
  ASSERT_EQ(t.out().size(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(bank + 0x400, bank + 0x600), pattern(0x200, 50));
  EXPECT_EQ(t.out()[1].bytes, CommBoard::stream_chunk(0x300, pattern(0x200, 50).data(), 0x200));
  // Stamped when its last byte is on the wire: 0x500 bytes after the start.
  EXPECT_EQ(t.out()[1].due, t.board.to_link_time(2'000'000 + 3'200));
  EXPECT_EQ(t.board.irq_pending & 0x40, 0);

  const std::vector<uint8_t> tail = pattern(0x100, 90);
  t.give(CommBoard::stream_chunk(0x200, tail.data(), tail.size()));
  t.at(2'010'000);
  t.service();
  ASSERT_EQ(t.out().size(), 3u);
  EXPECT_EQ(t.out()[2].bytes, CommBoard::stream_chunk(0x500, tail.data(), tail.size()));
  EXPECT_EQ(std::vector<uint8_t>(bank + 0x600, bank + 0x700), tail);
  EXPECT_NE(t.board.irq_pending & 0x40, 0);
  EXPECT_FALSE(t.board.stream_sending);
  EXPECT_FALSE(t.board.rx_armed);
  EXPECT_EQ(t.board.tx_done, 2'010'000u);  // the clock passed the wire time
  EXPECT_EQ(t.board.packets_in, 1u);
}

TEST(CommBoardRing, ReceiptsCutDropAndWait) {
  Bench t;
  t.at(100);
  uint8_t* bank = t.board.cpu_bank();
  t.areas(0x100, 0x10, 0x2000, 0x40);
  // A chunk before any stream, then a packet larger than the receive area, then one more.
  const uint8_t junk[4] = {1, 2, 3, 4};
  t.give(CommBoard::stream_chunk(0, junk, 4));
  t.give(pattern(0x80, 5));
  t.give(pattern(0x10, 9));
  t.at(200);
  EXPECT_EQ(t.board.packets_in, 0u);  // the receiver is off: the packets wait
  t.listen();
  EXPECT_EQ(t.board.packets_in, 1u);
  const std::vector<uint8_t> big = pattern(0x80, 5);
  EXPECT_EQ(std::vector<uint8_t>(bank + 0x2000, bank + 0x2040), std::vector<uint8_t>(big.begin(), big.begin() + 0x40));
  EXPECT_EQ(bank[0x2040], 0);
  EXPECT_EQ(t.board.link->peek()->size(), 0x10u);  // one-shot: the next waits for the next arming
  cpu_reg_byte(t.board, 0x0B, 0x8C);
  EXPECT_EQ(t.board.packets_in, 2u);
  EXPECT_EQ(t.board.link->peek(), nullptr);
}

TEST(CommBoardRing, TransmitCompleteWaitsForAReceipt) {
  Bench t;
  t.at(5'000);
  t.areas(0x100, 0x40, 0x3000, 0x40);
  t.listen();
  t.start();  // done 160 cycles later, but outstanding until a block arrives
  cpu_reg_byte(t.board, 0x0E, 0x8C);
  EXPECT_EQ(t.board.irq_pending & 0x10, 0);
  t.at(6'000);
  cpu_reg_byte(t.board, 0x0E, 0x8C);
  EXPECT_EQ(t.board.irq_pending & 0x10, 0);
  t.give(pattern(0x40, 1));
  cpu_reg_byte(t.board, 0x0B, 0x8C);
  cpu_reg_byte(t.board, 0x0E, 0x8C);
  EXPECT_NE(t.board.irq_pending & 0x10, 0);
  cpu_reg_byte(t.board, 0x0E, 0x00);
  EXPECT_EQ(t.board.irq_pending & 0x10, 0);
}

// Save every board and the ring mid-game, go on, then load the saves into new boards on a new ring
// and go on again: the two runs end with the same memories.
TEST(CommBoardRing, LinkedStatesResumeInStep) {
  for (bool outbox : {false, true}) {
    CommRing r(3, CommBoard::standard_preset(), outbox);
    r.run(5);
    std::vector<std::vector<uint8_t>> saves;
    for (auto& b : r.boards) saves.push_back(saved(*b));
    ASSERT_TRUE(r.ring.all_saved());
    m3::State ring_save;
    r.ring.transfer_state(ring_save);
    r.run(6);

    CommRing again(3, CommBoard::standard_preset(), outbox, false);
    for (size_t i = 0; i < 3; ++i) load(*again.boards[i], saves[i]);
    m3::State in(ring_save.out.data(), ring_save.out.size());
    again.ring.transfer_state(in);
    again.frame = 5;
    again.run(6);
    for (size_t i = 0; i < 3; ++i) {
      const CommBoard& a = *r.boards[i];
      const CommBoard& b = *again.boards[i];
      EXPECT_EQ(std::memcmp(a.ram, b.ram, CommBoard::ram_size), 0) << outbox << " board " << i;
      EXPECT_EQ(std::memcmp(a.comm_ram, b.comm_ram, CommBoard::comm_ram_size), 0) << outbox << " board " << i;
      EXPECT_EQ(a.clock(), b.clock());
      EXPECT_EQ(a.packets_in, b.packets_in);
      EXPECT_GT(ram16(b, prog::log_count), 3);
    }
  }
}

// One board's state replaced by a copy made elsewhere at an earlier moment (the one-board mode of
// network play): after the ring is realigned to the copy's counters it goes on exactly as a ring that
// never ran ahead.
TEST(CommBoardRing, RealignedBoardStaysInStep) {
  CommRing here(3, CommBoard::standard_preset(), false), there(3, CommBoard::standard_preset(), false);
  here.run(4);
  there.run(4);
  const std::vector<uint8_t> copy = saved(*there.boards[0]);
  const auto& counts = *there.ring.state;
  const uint64_t taken = counts.taken[0] + counts.to_skip[0], sent = counts.sent[0];
  // The master here runs ahead by half a frame, sending its next part, before its state is replaced.
  here.boards[0]->run_until(4 * frame_link_time + frame_link_time / 2);
  EXPECT_GT(here.ring.state->sent[0], sent);
  load(*here.boards[0], copy);
  here.ring.align_taken(0, taken);
  here.ring.align_sent(0, sent);
  here.run(5);
  there.run(5);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(std::memcmp(here.boards[i]->ram, there.boards[i]->ram, CommBoard::ram_size), 0) << i;
    EXPECT_EQ(std::memcmp(here.boards[i]->comm_ram, there.boards[i]->comm_ram, CommBoard::comm_ram_size), 0) << i;
    EXPECT_EQ(here.boards[i]->packets_in, there.boards[i]->packets_in) << i;  // nothing taken twice
    EXPECT_EQ(here.ring.state->taken[i], there.ring.state->taken[i]) << i;
  }
  expect_logs_in_order(here, 8, "realigned");
}

// The idle-loop skip moves only time: four linked boards end a run in the same memories and clocks
// with it and without it.
TEST(CommBoardRing, IdleSkipLeavesTheLinkedRunAsItWas) {
  const bool was = m3::net_idle_skip();
  m3::set_net_idle_skip(true);
  CommRing fast(4, CommBoard::standard_preset(), false);
  fast.run(6);
  m3::set_net_idle_skip(false);
  CommRing slow(4, CommBoard::standard_preset(), false);
  slow.run(6);
  m3::set_net_idle_skip(was);
  for (size_t i = 0; i < 4; ++i) {
    const CommBoard &a = *fast.boards[i], &b = *slow.boards[i];
    EXPECT_GT(a.idle_iterations_skipped, 1000u) << i;
    EXPECT_EQ(b.idle_iterations_skipped, 0u) << i;
    EXPECT_EQ(std::memcmp(a.ram, b.ram, CommBoard::ram_size), 0) << i;
    EXPECT_EQ(std::memcmp(a.comm_ram, b.comm_ram, CommBoard::comm_ram_size), 0) << i;
    EXPECT_EQ(a.clock(), b.clock()) << i;
    EXPECT_EQ(a.describe(), b.describe()) << i;
  }
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_EQ(fast.sent[i].size(), slow.sent[i].size());
    for (size_t k = 0; k < fast.sent[i].size(); ++k) {
      EXPECT_EQ(fast.sent[i][k].due, slow.sent[i][k].due);
      EXPECT_EQ(fast.sent[i][k].bytes, slow.sent[i][k].bytes);
    }
  }
}

}  // namespace
