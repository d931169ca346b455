/*
 * Saves a comm board that is busy on a two-board ring, loads the record into new boards and
 * compares the fields, first with the record whole and then with it cut, patched or damaged. Byte
 * offsets come from searching the record for its section tags and adding field widths by hand, so
 * a change in the order or width of saved fields must be followed in Layout. Optional sections may
 * be absent and some bad values are reset, while a wrong tag, size, clock or frame interrupt count
 * makes the load fail with an exact message.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "comm_board_ring_fixture.hpp"
#include "m3/state/tests/device_test_util.hpp"
#include "m3/state/state.hpp"

namespace {

using m3::CommBoard;
using namespace m3::testing;

// The compared length includes the terminating NUL, so a tag that is only the beginning of a
// longer string does not match. The first match wins.
size_t find_tag(const std::vector<uint8_t>& bytes, const char* tag) {
  const size_t n = std::strlen(tag) + 1;
  // Adding n to i, instead of subtracting it from the size, keeps the unsigned arithmetic from
  // wrapping when the record is shorter than the tag.
  for (size_t i = 0; i + n <= bytes.size(); ++i)
    if (std::memcmp(bytes.data() + i, tag, n) == 0) return i;
  // A tag that is not there ends the test here, before a wrong offset can patch some other field.
  throw std::runtime_error(std::string("no tag ") + tag);
}

// Where the optional sections' fields lie in a saved record.
struct Layout {
  size_t stream, late, tables;
  explicit Layout(const std::vector<uint8_t>& b)
      : stream(find_tag(b, "commboard stream")), late(find_tag(b, "commboard late")), tables(find_tag(b, "commboard tables")) {}
  // The tag is 16 characters and a NUL, and the fields after it take 18 bytes, so the whole
  // section is 35 bytes long. stream_sent starts 23 bytes in.
  static constexpr size_t stream_tag = 17, stream_section = stream_tag + 1 + 4 + 1 + 4 + 8;
  size_t stream_sent() const { return stream + stream_tag + 1 + 4 + 1; }
  // The 15 is the tag with its NUL, and the 8 is the 64-bit size written before a buffer's bytes.
  size_t late_length() const { return late + 15 + 8 + CommBoard::late_size; }
  size_t ring_size() const { return tables + 17 + 8 + CommBoard::tables_size + 24 + 24 + 6 + 4; }
  // Start of a 16-bit array with four parts to a slot: part 1 of slot 2 is entry 2 * 4 + 1 = 9, so
  // it lies 18 bytes further on.
  size_t part_lengths() const { return ring_size() + 1 + 1 + 6 + 4 + 1; }
};

// T sets how many bytes are overwritten, so callers cast the value to the saved field's exact
// width.
template <class T>
void patch(std::vector<uint8_t>& b, size_t at, T v) {
  // Copied bytewise because a field in the record can lie at any alignment.
  std::memcpy(b.data() + at, &v, sizeof v);
}

// A board of a running two-board ring, caught in the middle of its transfers, with table state of
// its own so that every section has something to carry.
struct Running {
  CommRing ring{2, CommBoard::standard_preset(), false};
  // Refers into ring, so ring must stay declared before it: members are initialised in that order.
  CommBoard& board = *ring.boards[1];
  Running() {
    ring.run(3);
    // Both boards advance in turn by small steps, up to 160'000 past the third frame, so neither
    // gets far ahead of the other.
    for (int s = 0; s < 5; ++s) {
      ring.boards[0]->run_until(3 * frame_link_time + 40'000 * s);
      board.run_until(3 * frame_link_time + 40'000 * s);
    }
    // The values from here on are set by hand and chosen to be within the ranges a load accepts;
    // part_length 3000, for instance, is below the 3072 it is limited to.
    board.late_length = 1234;
    board.late_buffer[77] = 0x77;
    board.tables[5000] = 0x55;
    board.slot_count[2] = 99;
    board.slot_serial[2] = 4;
    board.slot_parts[2] = 3;
    board.part_length[2][1] = 3000;
    board.slot_ready[2] = 1;
    board.serial_counter = 4;
    board.ring_size = 2;
    board.ring_position = 1;
    board.table_rx_addr = 0x200;
    board.table_tx_addr = 0x100;
    board.part_size = 0x100;
    board.count_bytes[3] = 9;
    board.count_bytes_seen = 8;
    // These two counters are set to non-zero values so that the round trip test can see that a
    // load does not bring them over.
    board.second_passes = 17;
    board.table_reads_of_count = 3;
  }
  std::unique_ptr<CommBoard> fresh() { return std::make_unique<CommBoard>(ring.ring.make_port(1)); }
};

TEST(CommBoardState, RoundTripsByteForByte) {
  Running r;
  // Guards against a fixture that sent nothing, with which the round trip would prove little.
  EXPECT_NE(r.board.packets_out, 0u);
  EXPECT_NO_THROW(expect_round_trip(r.board, [&] { return r.fresh(); }, 0));
  auto b = r.fresh();
  load(*b, saved(r.board));
  EXPECT_EQ(b->clock(), r.board.clock());
  EXPECT_EQ(b->cpu->pc(), r.board.cpu->pc());
  EXPECT_EQ(b->late_length, 1234u);
  EXPECT_EQ(b->late_buffer[77], 0x77);
  EXPECT_EQ(b->tables[5000], 0x55);
  EXPECT_EQ(b->part_length[2][1], 3000);
  EXPECT_EQ(b->stream_sending, r.board.stream_sending);
  EXPECT_EQ(b->stream_start, r.board.stream_start);
  EXPECT_EQ(b->tx_done, r.board.tx_done);
  EXPECT_EQ(b->irqs_taken[6], r.board.irqs_taken[6]);
  EXPECT_EQ(b->second_passes, 0u);  // not in the record: the loading board's own
  EXPECT_EQ(b->table_reads_of_count, 0u);
  EXPECT_TRUE(b->choose_again);

  // With a region sink the record holds the buffers' sizes only.
  m3::State s;
  m3::RegionList sink;
  s.regions = &sink;
  r.board.transfer_state(s);
  EXPECT_EQ(sink.total(), CommBoard::ram_size + CommBoard::comm_ram_size + CommBoard::late_size + CommBoard::tables_size);
  // The sink takes the contents of the four buffers and everything else stays in the stream, so
  // the two together must be as long as an ordinary record.
  EXPECT_EQ(s.out.size() + sink.total(), saved(r.board).size());
}

TEST(CommBoardState, OptionalSectionsMayBeMissing) {
  Running r;
  const std::vector<uint8_t> full = saved(r.board);
  const Layout at(full);

  // Ending after the fixed part: stream, late and tables at their defaults.
  auto b = r.fresh();
  // Non-default values beforehand show that the load itself resets the fields of an absent
  // section, and does not just leave them alone.
  b->late_length = 5;
  b->ring_size = 3;
  load(*b, std::vector<uint8_t>(full.begin(), full.begin() + ptrdiff_t(at.stream)));
  EXPECT_FALSE(b->stream_receiving || b->stream_sending);
  EXPECT_EQ(b->stream_start, 0u);
  EXPECT_EQ(b->late_length, 0u);
  EXPECT_EQ(b->ring_size, 0);
  EXPECT_EQ(b->slot_serial[2], 0u);

  // No stream section, but the late and tables sections.
  std::vector<uint8_t> no_stream(full.begin(), full.begin() + ptrdiff_t(at.stream));
  // Skips exactly the 35 bytes of the stream section, so that the late section's tag follows the
  // fixed part directly.
  no_stream.insert(no_stream.end(), full.begin() + ptrdiff_t(at.stream + Layout::stream_section), full.end());
  b = r.fresh();
  b->stream_sending = true;
  b->stream_sent = 40;
  load(*b, no_stream);
  EXPECT_FALSE(b->stream_sending);
  EXPECT_EQ(b->stream_sent, 0u);
  EXPECT_EQ(b->late_length, 1234u);
  EXPECT_EQ(b->ring_size, 2);

  // No tables section.
  b = r.fresh();
  load(*b, std::vector<uint8_t>(full.begin(), full.begin() + ptrdiff_t(at.tables)));
  EXPECT_EQ(b->late_length, 1234u);
  EXPECT_EQ(b->part_size, 0);
}

TEST(CommBoardState, OutOfRangeValuesLoadCleared) {
  Running r;
  // Both flags go into the record as true; otherwise the check that a bad stream_sent clears them
  // would pass without any clearing.
  r.board.stream_sending = r.board.stream_receiving = true;
  r.board.stream_start = 4444;
  const std::vector<uint8_t> full = saved(r.board);
  const Layout at(full);
  struct Case {
    const char* name;
    size_t where;
    uint32_t value;
    int size;
  } cases[] = {
      {"stream_sent 70000", at.stream_sent(), 70'000, 4},
      {"late_length 32769", at.late_length(), 32'769, 4},
      {"ring_size 5", at.ring_size(), 5, 1},
      {"part_length 4000", at.part_lengths() + 2 * (2 * 4 + 1), 4'000, 2},
  };
  for (const Case& k : cases) {
    std::vector<uint8_t> bytes = full;
    if (k.size == 4) patch(bytes, k.where, k.value);
    if (k.size == 2) patch(bytes, k.where, uint16_t(k.value));
    if (k.size == 1) patch(bytes, k.where, uint8_t(k.value));
    auto b = r.fresh();
    load(*b, bytes);
    // The patched offset also tells the cases apart; the last branch is the part length.
    if (k.where == at.stream_sent()) {
      EXPECT_FALSE(b->stream_sending || b->stream_receiving) << k.name;
      EXPECT_EQ(b->stream_sent, 0u);
      EXPECT_EQ(b->stream_start, 4444u);  // kept
    } else if (k.where == at.late_length()) {
      EXPECT_EQ(b->late_length, 0u) << k.name;
    } else if (k.where == at.ring_size()) {
      // A bad ring size resets the table fields along with it, since slots and part size mean
      // nothing without a valid ring.
      EXPECT_EQ(b->ring_size, 0) << k.name;
      EXPECT_EQ(b->part_size, 0) << k.name;
      EXPECT_EQ(b->slot_serial[2], 0u) << k.name;
      EXPECT_EQ(b->tables[5000], 0x55) << k.name;  // the buffer's bytes stay
    } else {
      // A part length that is too large is limited, not cleared: 4000 becomes 3072 and the rest of
      // the table state is kept.
      EXPECT_EQ(b->part_length[2][1], 3072) << k.name;
      EXPECT_EQ(b->ring_size, 2) << k.name;
    }
  }
}

TEST(CommBoardState, DamagedStatesAreRefused) {
  Running r;
  const std::vector<uint8_t> full = saved(r.board);
  const size_t core = find_tag(full, "68000");
  // Skips the core's tag (five characters and a NUL) and its register block, which leads to the
  // 64-bit size in front of the RAM's bytes.
  const size_t ram = core + 6 + m68k::Processor::kBlockSize;
  std::vector<uint8_t> wrong_tag = full, no_core = full, wrong_size = full;
  wrong_tag[0] = 'C';
  no_core[core] = 'x';
  // Only the stored size changes, not the number of bytes, so the load has to compare it with the
  // size of its own buffer.
  patch(wrong_size, ram, uint64_t(0x8000));
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;
  } cases[] = {
      {"its tag", wrong_tag, "save state: expected commboard"},
      {"the core's tag", no_core, "save state: expected 68000"},
      {"a short RAM", wrong_size, "save state: a buffer has the wrong size"},
      {"cut in the register file", std::vector<uint8_t>(full.begin(), full.begin() + ptrdiff_t(ram + 8 + 0x30100)),
       "save state: ends early"},
  };
  for (const Case& k : cases) {
    // A new board for each case, because a refused load may already have filled in part of the
    // previous one.
    auto b = r.fresh();
    EXPECT_EQ(error_of([&] { load(*b, k.bytes); }), k.error) << k.name;
  }
}

// The 68000's clock must agree with the main board's time it is loaded against, and a frame
// interrupt cannot be due with none left, nor more be left than a frame has.
TEST(CommBoardState, LoadChecksTheClockAndTheFrameInterrupts) {
  CommBoard b;
  // The cast makes the product 64-bit: 600 * 166'000'000 is 99'600'000'000, far beyond 32 bits.
  const uint64_t t = 600 * uint64_t(166'000'000);  // ten minutes in
  b.run_until(t);
  const std::vector<uint8_t> bytes = saved(b);
  struct Case {
    // The main board's time passed to the load. Half a second ahead or one second behind is
    // accepted, three ahead or two behind is refused; the exact limits between are not tested.
    uint64_t against;
    bool ok;
  } cases[] = {{t, true}, {t + 166'000'000 / 2, true}, {t - 166'000'000, true},
               {t + 3 * 166'000'000, false}, {t - 2 * 166'000'000, false}, {0, false}};
  for (const Case& k : cases) {
    CommBoard fresh;
    m3::State s(bytes.data(), bytes.size());
    const std::string e = error_of([&] { fresh.transfer_state(s, k.against); });
    EXPECT_EQ(e, k.ok ? "" : "save state: the comm board's 68000 clock is far from the main board's time") << k.against;
  }
  CommBoard plain;
  EXPECT_NO_THROW(load(plain, bytes));  // without a main board there is nothing to check against

  // More interrupts left than a frame of this board's configuration schedules: with an interval
  // of 0 they would all come in one slice, one per pass of the run loop.
  CommBoard::Config three = CommBoard::standard_preset();
  three.frame_irqs = 3;
  const std::string none_left = "save state: the comm board has a frame interrupt due but none left in its frame",
                    too_many = "save state: the comm board has more frame interrupts left than a frame has";
  struct Irqs {
    const char* name;
    CommBoard::Config config;
    uint32_t left;
    uint64_t next, interval;
    std::string error;
  } irqs[] = {
      {"none due", CommBoard::standard_preset(), 0, CommBoard::never, 0, ""},
      {"one due", CommBoard::standard_preset(), 1, 12'345, 0, ""},
      {"due with none left", CommBoard::standard_preset(), 0, 12'345, 0, none_left},
      {"two left of one", CommBoard::standard_preset(), 2, 12'345, 57'946, too_many},
      {"all ones left", CommBoard::standard_preset(), 0xFFFF'FFFF, 12'345, 0, too_many},
      {"three left of three", three, 3, 12'345, 57'946, ""},
      {"four left of three", three, 4, 12'345, 57'946, too_many},
      {"a slave's own count", [] {
         // Five left is accepted here although the same preset refuses two without this setting,
         // so the limit must also take the slave's count into account.
         CommBoard::Config c = CommBoard::standard_preset();
         c.slave_frame_irqs = 5;
         return c;
       }(), 5, 12'345, 34'768, ""},
  };
  for (const Irqs& k : irqs) {
    // The record comes from b, but the limit comes from the configuration of the board that loads
    // it, which is why only fresh is given k.config.
    b.frame_irqs_left = k.left;
    b.next_frame_irq = k.next;
    b.frame_irq_interval = k.interval;
    CommBoard fresh(nullptr, k.config);
    EXPECT_EQ(error_of([&] { load(fresh, saved(b)); }), k.error) << k.name;
  }
}

}  // namespace
