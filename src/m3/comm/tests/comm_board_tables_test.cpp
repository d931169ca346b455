#include <gtest/gtest.h>

#include <cstring>

#include "comm_board_fixture.hpp"
#include "m3/link/link_ring.hpp"

namespace {

using m3::CommBoard;
using m3::LinkRing;
using namespace m3::testing;

// Plain mode with everything the second pass builds on.
CommBoard::Config plain_options(bool late, bool tables) {
  CommBoard::Config c;
  c.stream_mode = 0;
  c.relay = 1;
  c.host_bank_swap = 1;
  c.second_pass = 1;
  c.late_delivery = late;
  c.table_slots = tables;
  return c;
}

// A held board on a two-board ring whose other port the test holds; the test plays its 68000.
struct Bench {
  LinkRing ring{2};
  std::unique_ptr<LinkRing::Port> peer = ring.make_port(0);
  CommBoard board;
  explicit Bench(const CommBoard::Config& c, bool slave) : board(ring.make_port(1), c) {
    board.ram[0x401] = slave;
  }
  void areas(uint16_t tx, uint16_t tx_len, uint16_t rx, uint16_t rx_size) {
    cpu_reg_word(board, 0x20, rx);
    cpu_reg_word(board, 0x21, rx_size);
    cpu_reg_word(board, 0x22, tx);
    cpu_reg_word(board, 0x23, tx_len);
  }
  void arm() {
    cpu_reg_byte(board, 0x0A, 0x80);
    cpu_reg_byte(board, 0x0B, 0x8C);
  }
  void start() { cpu_reg_byte(board, 0x0D, 0x80); }
  void give(const std::vector<uint8_t>& bytes) { peer->send(bytes.data(), bytes.size()); }
  const LinkRing::Queue& out() { return ring.state->inbox[0]; }
  uint8_t* host_bank() { return board.host_bank(); }
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 13);
  return v;
}

std::vector<uint8_t> second_pass(uint8_t hops, uint16_t rx, uint16_t rx_size, uint16_t part, uint8_t ring, uint32_t count,
                                 const std::vector<uint8_t>& payload) {
  CommBoard::SecondPassHeader h;
  h.hops = hops;
  h.rx_addr = rx;
  h.rx_size = rx_size;
  h.part_size = part;
  h.ring_size = ring;
  h.count = count;
  std::vector<uint8_t> p = CommBoard::second_pass_packet(h);
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

TEST(CommBoardTables, MasterLearnsTheRingSizeFromItsOwnPass) {
  for (uint8_t hops : {uint8_t(3), uint8_t(7)}) {
    Bench t(plain_options(false, true), false);
    t.board.ring_position = 2;
    t.give(second_pass(hops, 0x200, 0x100, 0x100, 0, 0, {}));
    t.arm();
    EXPECT_EQ(t.board.ring_size, hops < 5 ? hops : 0);
    EXPECT_EQ(t.board.ring_position, 0);
    EXPECT_TRUE(t.out().empty());  // the master ends the pass
  }
}

// A slave takes the payload from its own position on, and passes the packet on with its own part in
// front; packets that make no sense are dropped.
TEST(CommBoardTables, SlaveCopiesAndPassesTheSecondPassOn) {
  Bench t(plain_options(false, false), true);
  uint8_t* own = t.board.cpu_bank();
  std::memcpy(own + 0x100, pattern(0x100, 1).data(), 0x100);
  const std::vector<uint8_t> payload = pattern(0x300, 40);
  t.give(second_pass(1, 0x80, 0x200, 0x100, 3, 0, payload));   // receive address below the part: dropped
  t.give(second_pass(1, 0x200, 0x300, 0, 3, 0, payload));        // part size 0: dropped
  t.give(second_pass(1, 0x200, 0x300, 0x100, 3, 0, payload));
  t.arm();
  ASSERT_EQ(t.out().size(), 1u);
  const std::vector<uint8_t>& fwd = t.out()[0].bytes;
  EXPECT_EQ(fwd[8], 2);
  const std::vector<uint8_t> sent = second_pass(1, 0x200, 0x300, 0x100, 3, 0, {});
  EXPECT_EQ(std::vector<uint8_t>(fwd.begin() + 9, fwd.begin() + 20), std::vector<uint8_t>(sent.begin() + 9, sent.end()));
  EXPECT_EQ(std::vector<uint8_t>(fwd.begin() + 20, fwd.begin() + 20 + 0x100), pattern(0x100, 1));
  EXPECT_EQ(std::vector<uint8_t>(fwd.begin() + 20 + 0x100, fwd.end()), std::vector<uint8_t>(payload.begin(), payload.begin() + 0x200));
  EXPECT_EQ(t.board.second_passes, 1u);
  // From hop 1 on: payload bytes 0x100..0x300 at 0x300..0x500 of the PowerPC's bank.
  EXPECT_EQ(std::vector<uint8_t>(t.host_bank() + 0x300, t.host_bank() + 0x500),
            std::vector<uint8_t>(payload.begin() + 0x100, payload.end()));
  EXPECT_EQ(t.host_bank()[0x2FF], 0);
}

TEST(CommBoardTables, LateDeliveryHandsBlocksOverOneReceiptLate) {
  Bench t(plain_options(true, false), true);
  t.areas(0x100, 0x300, 0x200, 0x200);
  const std::vector<uint8_t> first = pattern(0x200, 1), second = pattern(0x200, 2);
  t.start();  // a relaying slave waits for the ring's block
  EXPECT_EQ(t.board.tx_done, CommBoard::never);
  t.give(first);
  t.arm();
  EXPECT_EQ(std::vector<uint8_t>(t.host_bank() + 0x200, t.host_bank() + 0x400), first);  // at once, and kept
  EXPECT_EQ(t.board.late_length, 0x200u);
  EXPECT_NE(t.board.irq_pending & 0x40, 0);
  ASSERT_EQ(t.out().size(), 1u);  // forwarded: its own part, then the block
  EXPECT_EQ(std::vector<uint8_t>(t.out()[0].bytes.begin() + 0x100, t.out()[0].bytes.end()),
            std::vector<uint8_t>(first.begin(), first.begin() + 0x200));

  cpu_reg_byte(t.board, 0x0A, 0);  // the 68000 takes the interrupt
  t.start();
  t.give(second);
  t.arm();
  EXPECT_EQ(std::vector<uint8_t>(t.host_bank() + 0x200, t.host_bank() + 0x400), first);  // the held block
  EXPECT_EQ(std::vector<uint8_t>(t.board.late_buffer, t.board.late_buffer + 0x200), second);
  EXPECT_NE(t.board.irq_pending & 0x40, 0);
}

// Table slots on a two-board ring: a slave one place after the master files the ring's block and its
// own part as one table, and the PowerPC's reads of the table area are served from it.
struct Tables : Bench {
  static constexpr uint16_t tx = 0x100, part = 0x400, rx = tx + part, rx_size = 0x1000;
  Tables() : Bench(plain_options(false, true), true) {
    std::memcpy(board.cpu_bank() + tx, pattern(part, 5).data(), part);
    give(second_pass(1, rx, rx_size, part, 2, 0, {}));
    areas(tx, 2 * part, rx, rx_size);
    start();
  }
  // The PowerPC's byte at offset o of the window.
  uint8_t host(uint32_t o) { return board.read8(host_bank_window + o); }
  void write_count(uint32_t count, int bytes = 4) {
    for (int i = 0; i < bytes; ++i) board.write8(host_bank_window + tx + 28 + i, uint8_t(count >> (24 - 8 * i)));
  }
  // The PowerPC's offset of a part's count (its big-endian word at 0x1C).
  static uint32_t count_offset(uint32_t part_start) { return part_start + 0x1C; }
};

TEST(CommBoardTables, SlaveFillsASlotAndServesIt) {
  Tables t;
  std::vector<uint8_t> block = pattern(Tables::rx_size, 9);
  // The block's first part carries count 10 at 0x1C as the PowerPC addresses it.
  for (int i = 0; i < 4; ++i) block[(0x1C + i) ^ 3] = uint8_t((10u >> (24 - 8 * i)) & 0xFF);
  t.give(block);
  t.arm();
  EXPECT_EQ(t.board.ring_size, 2);
  EXPECT_EQ(t.board.ring_position, 1);
  EXPECT_EQ(t.board.part_size, Tables::part);
  const int slot = 0;
  EXPECT_EQ(t.board.slot_count[slot], 10u);
  EXPECT_EQ(t.board.slot_parts[slot], 3);
  EXPECT_TRUE(t.board.slot_ready[slot]);

  // With no count written no slot is chosen: the count read comes from the bank, as it came.
  const uint32_t count_at = Tables::count_offset(Tables::rx);
  EXPECT_EQ(t.host(count_at), t.host_bank()[(count_at ^ 3)]);
  EXPECT_EQ(t.board.table_reads_as_came, 1u);

  // Three of the four count bytes: still nothing substituted.
  t.write_count(10, 3);
  t.board.write8(host_bank_window + Tables::rx + 0x40, 0xEE);  // a byte of the bank inside the table area
  EXPECT_EQ(t.host(Tables::rx + 0x40), 0xEE);
  t.write_count(10);
  // Part 0 of the table area is the ring's part (part 0 of the slot), part 1 this board's own.
  for (uint32_t d : {0x40u, 0x3FFu, 0x400u, 0x7FFu}) {
    const uint32_t index = Tables::rx + d;
    const uint8_t want = d < Tables::part ? block[d] : pattern(Tables::part, 5)[d - Tables::part];
    EXPECT_EQ(t.host(index ^ 3), want) << d;
  }
  EXPECT_EQ(t.host(count_at), 0);  // the count's first byte, served from the slot
  EXPECT_EQ(t.board.table_reads_of_count, 1u);
  std::vector<uint8_t> copy(0x1000);
  ASSERT_TRUE(t.board.copy_shared_ram(copy.data(), 0x1000));
  EXPECT_EQ(copy[(Tables::rx + 0x40) ^ 3], block[0x40]);
  EXPECT_EQ(t.board.table_reads_of_count, 1u);  // a copy does not count
  t.write_count(11);
  t.host(count_at);
  EXPECT_EQ(t.board.table_reads_earlier, 1u);
  EXPECT_NE(t.board.describe().find("table reads 1 of the count, 1 earlier, 1 as came"), std::string::npos);
}

TEST(CommBoardTables, TheServedSlotIsTheNewestNotAfterTheCount) {
  Tables t;
  t.board.table_rx_addr = Tables::rx;
  t.board.table_tx_addr = Tables::tx;
  t.board.part_size = Tables::part;
  t.board.ring_size = 2;
  for (int s : {1, 4}) {
    t.board.slot_serial[s] = uint32_t(s);
    t.board.slot_ready[s] = 1;
    t.board.slot_parts[s] = 3;
  }
  t.board.slot_count[1] = 10;
  t.board.slot_count[4] = 12;
  struct Case {
    uint32_t count;
    int slot;
  } cases[] = {{11, 1}, {12, 4}, {9, -1}, {0x7FFFFFFF, 4}};
  for (const Case& k : cases) {
    t.write_count(k.count);
    t.host(Tables::rx);
    EXPECT_EQ(t.board.chosen_slot, k.slot) << k.count;
  }
  t.board.slot_ready[4] = 0;  // not yet complete: never served
  t.write_count(12);
  t.host(Tables::rx);
  EXPECT_EQ(t.board.chosen_slot, 1);
}

// A board alone in its ring gets its own forward straight back. A slave there (a cabinet set up as
// a slave on a looped-back cable, or a saved state with such a packet queued) must pass a second
// pass on once per service, as the ring would, instead of taking its own forward again at once.
TEST(CommBoardTables, LoneSlavePassesTheSecondPassOnOncePerService) {
  // A looped-back link that gives up after a few takes, so that a runaway service ends the test.
  struct Loop final : m3::NetLink {
    m3::LoopbackLink inner;
    int takes = 0;
    void send(const uint8_t* bytes, size_t length) override { inner.send(bytes, length); }
    std::vector<uint8_t> receive() override {
      if (++takes > 50) throw std::runtime_error("the service keeps taking its own packets");
      return inner.receive();
    }
    const std::vector<uint8_t>* peek() override { return inner.peek(); }
    bool alone() const override { return true; }
    void set_time(uint64_t) override {}
    bool exchanges_all() const override { return false; }
    bool exchange_all(const uint8_t*, size_t, std::vector<std::vector<uint8_t>>*) override { return false; }
    void transfer_state(m3::State& s) override { inner.transfer_state(s); }
  };
  auto owned = std::make_unique<Loop>();
  Loop* link = owned.get();
  CommBoard board(std::move(owned), CommBoard::old_link_preset());
  board.ram[0x401] = 1;
  const std::vector<uint8_t> p = second_pass(1, 0x200, 0x300, 0x100, 3, 0, pattern(0x300, 40));
  link->send(p.data(), p.size());
  for (int service = 1; service <= 3; ++service) {
    ASSERT_NO_THROW(cpu_reg_byte(board, 0x0A, 0x80));
    EXPECT_EQ(board.second_passes, uint64_t(service));
    ASSERT_EQ(link->inner.packets.size(), 1u);
    EXPECT_EQ(link->inner.packets.front()[8], 1 + service);
  }
}

}  // namespace

TEST(CommBoardTables, LoneSlaveLeavesItsForwardedPassForTheNextService) {
  // The forward is queued behind nothing, so an armed receive must not take it as a block.
  CommBoard board(nullptr, plain_options(false, false));
  board.ram[0x401] = 1;
  cpu_reg_word(board, 0x20, 0x400);
  cpu_reg_word(board, 0x21, 0x100);
  cpu_reg_word(board, 0x22, 0x300);
  cpu_reg_word(board, 0x23, 0x200);
  auto* loop = dynamic_cast<m3::LoopbackLink*>(board.link.get());
  ASSERT_NE(loop, nullptr);
  const std::vector<uint8_t> p = second_pass(1, 0x200, 0x300, 0x100, 3, 0, pattern(0x300, 40));
  loop->send(p.data(), p.size());
  cpu_reg_byte(board, 0x0A, 0x80);
  cpu_reg_byte(board, 0x0B, 0x8C);
  EXPECT_EQ(board.packets_in, 0u);
  EXPECT_TRUE(board.rx_armed);
  ASSERT_EQ(loop->packets.size(), 1u);
  EXPECT_TRUE(CommBoard::is_second_pass(loop->packets.front()));
  EXPECT_EQ(board.cpu_bank()[board.rx_addr], 0);
}
