/*
 * Plays the net board's part for the game without running the uploaded program. Address bits 16
 * and 17 select the shared memory, the registers or the program; the game sees one bank of the
 * shared memory while the board works in the other. Each frame_tick moves a running board on, from
 * start through init and testing to ready, where exchange passes frames over the link and flips
 * the banks. A failed test or exchange leads to error, and writing zero to the run register leads
 * back to start.
 */
#include "m3/link/sim_net_board.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "m3/link/link_ring.hpp"
#include "m3/state/state.hpp"
#include "m3/state/tracked_memory.hpp"

namespace m3 {

namespace {

const char* const state_names[] = {"start", "init", "testing", "ready", "error"};

void put_be16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

}  // namespace

SimNetBoard::SimNetBoard(std::unique_ptr<NetLink>& owned) : link(std::move(owned)) {
  if (!link) link = std::make_unique<LoopbackLink>();
  std::string why = link_refusal(*link);
  if (!why.empty()) throw std::runtime_error(why);
  program = static_cast<uint8_t*>(tracked_allocate(program_size));
  banks = static_cast<uint8_t*>(tracked_allocate(banks_size));
  // The destructor does not run when this constructor throws, so whichever block was obtained is
  // released here.
  if (!program || !banks) {
    tracked_release(program, program_size);
    tracked_release(banks, banks_size);
    throw std::bad_alloc();
  }
}

SimNetBoard::~SimNetBoard() {
  tracked_release(program, program_size);
  tracked_release(banks, banks_size);
}

std::string SimNetBoard::link_refusal(const NetLink& l) {
  auto* port = dynamic_cast<const LinkRing::Port*>(&l);
  if (!port || (port->ring_state->delay == 0 && !port->ring_state->via_outboxes)) return {};
  char text[200];
  std::snprintf(text, sizeof text,
                "the simulated net board can't run its ring test on a link ring that %s: "
                "use the comm board (--netboard real)",
                port->ring_state->delay ? "delays its frames" : "holds its frames until the frame barrier");
  return text;
}

uint16_t SimNetBoard::read_register(unsigned index) const {
  switch (index) {
    case 0x00: return reg00;
    case 0x88: return status0;
    case 0x8A: return status1;
    default: return 0;
  }
}

void SimNetBoard::write_register(unsigned index, uint16_t value) {
  switch (index) {
    case 0x00: reg00 = value; break;
    case 0x88: status0 = value; break;
    case 0x8A: status1 = value; break;
    case 0xC0: write_run(value != 0); break;
    default: break;
  }
}

void SimNetBoard::write_run(bool on) {
  if (!on) stop();
  running = on;
}

// A board in ready owes its neighbour a packet. The empty one ends the next board's
// packet-by-packet exchange, which sends an empty one on in turn, so the stop travels round the
// ring.
void SimNetBoard::stop() {
  if (state == ready) {
    link->send(nullptr, 0);
    link->receive();
  }
  state = start;
  running = false;
}

uint8_t SimNetBoard::read8(uint32_t address) {
  switch ((address >> 16) & 3) {
    // The 16-bit halves of each long word are swapped in the bank, so address 0 reads byte 2 and
    // address 2 reads byte 0.
    case 0: return seen()[(address & 0xFFFF) ^ 2];
    case 1: return running ? uint8_t(read_register((address >> 1) & 0xFF)) : 0;
    default: return program[(address >> 1) & 0xFFFF];
  }
}

uint32_t SimNetBoard::read16(uint32_t address) {
  if (((address >> 16) & 3) != 0) return 0xFFFFFFFF;
  uint32_t q = (address & 0xFFFF) ^ 2;
  const uint8_t* b = seen();
  return uint32_t(b[q]) << 8 | b[(q + 1) & 0xFFFF];  // an odd access at the bank's end wraps inside it
}

uint32_t SimNetBoard::read32(uint32_t address) {
  switch ((address >> 16) & 3) {
    case 0: {
      uint32_t q = address & 0xFFFC;
      const uint8_t* b = seen();
      return uint32_t(b[q + 2]) << 24 | uint32_t(b[q + 3]) << 16 | uint32_t(b[q]) << 8 | b[q + 1];
    }
    case 1: {
      if (!running) return 0;
      unsigned index = (address >> 1) & 0xFF;
      if (index != 0x00 && index != 0x88 && index != 0x8A) return 0;
      uint32_t r = read_register(index);
      // The register appears in the upper half with its low byte first: 0x1234 reads as
      // 0x34120000. The same swap is undone in write32.
      return (r & 0xFF) << 24 | (r >> 8) << 16;
    }
    default: {
      uint32_t p = (address >> 1) & 0xFFFE;
      return uint32_t(program[p]) << 24 | uint32_t(program[p + 1]) << 16;
    }
  }
}

void SimNetBoard::write8(uint32_t address, uint8_t value) {
  switch ((address >> 16) & 3) {
    case 0: seen()[(address & 0xFFFF) ^ 2] = value; break;
    // A byte write replaces the whole register and clears its high byte, so the 0xF000 that init
    // waits for has to come through write32, as 0x00F00000.
    case 1: write_register((address >> 1) & 0xFF, value); break;
    default: program[(address >> 1) & 0xFFFF] = value; break;
  }
}

void SimNetBoard::write16(uint32_t address, uint16_t value) {
  if (((address >> 16) & 3) != 0) return;
  uint32_t q = (address & 0xFFFF) ^ 2;
  uint8_t* b = seen();
  b[q] = uint8_t(value >> 8);
  b[(q + 1) & 0xFFFF] = uint8_t(value);
}

void SimNetBoard::write32(uint32_t address, uint32_t value) {
  switch ((address >> 16) & 3) {
    case 0: {
      uint32_t q = address & 0xFFFC;
      uint8_t* b = seen();
      b[q + 2] = uint8_t(value >> 24);
      b[q + 3] = uint8_t(value >> 16);
      b[q] = uint8_t(value >> 8);
      b[q + 1] = uint8_t(value);
      break;
    }
    case 1: write_register((address >> 1) & 0xFF, uint16_t((value >> 24) | ((value >> 16) & 0xFF) << 8)); break;
    default: {
      uint32_t p = (address >> 1) & 0xFFFE;
      program[p] = uint8_t(value >> 24);
      program[p + 1] = uint8_t(value >> 16);
      break;
    }
  }
}

void SimNetBoard::frame_tick() {
  if (!running) return;
  switch (state) {
    case start:
      status0 = 0;
      status1 = 0xE000;
      state = init;
      break;
    case init:
      std::memset(banks, 0, banks_size);
      if (status0 & 0x8000) {
        reg00 |= 1;
        if (status0 == 0xF000) {
          status1 = 0;
          working()[0x72] = 0x00;
          working()[0x73] = 0x01;
          state = testing;
          // A link ring configured after the board was built is caught here.
          refusal = link_refusal(*link);
          if (!refusal.empty()) state = error;
        }
        status0 = 0;
      }
      break;
    case testing: ring_test(); break;
    case ready: exchange(); break;
    default: break;
  }
}

// The master sends the test value round, then its verdict, then a counter that each slave raises
// by one, and last the final count. With three boards the slaves get places 1 and 2, and all three
// finish with t = 2. A return for a missing packet leaves the state at testing, so the next frame
// starts again from the first packet.
void SimNetBoard::ring_test() {
  ++status0;
  const uint8_t* value = ring_test_value;
  if (master()) {
    link->send(value, 8);
    std::vector<uint8_t> got = link->receive();
    if (got.size() != 8) return;
    static constexpr uint8_t zeros[8] = {};
    bool good = std::memcmp(got.data(), value, 8) == 0;
    // Zeros make the slaves' comparison fail as well, so they end in error along with the master.
    link->send(good ? value : zeros, 8);
    link->receive();
    if (!good) {
      state = error;
      return;
    }
    uint8_t zero = 0;
    link->send(&zero, 1);
    got = link->receive();
    if (got.empty()) return;
    uint8_t t = got[0];
    link->send(&t, 1);
    link->receive();
    complete_test(t, 0);
    return;
  }
  std::vector<uint8_t> got = link->receive();
  if (got.size() != 8) return;
  link->send(got.data(), 8);
  got = link->receive();
  if (got.size() != 8) return;
  // Passed on before it is checked, so the boards further along get the verdict even when it is
  // bad.
  link->send(got.data(), 8);
  if (std::memcmp(got.data(), value, 8) != 0) {
    state = error;
    return;
  }
  got = link->receive();
  if (got.empty()) return;
  uint8_t place = uint8_t(got[0] + 1);
  link->send(&place, 1);
  got = link->receive();
  if (got.empty()) return;
  uint8_t t = got[0];
  link->send(&t, 1);
  complete_test(t, place);
}

void SimNetBoard::complete_test(uint8_t t, uint8_t place) {
  if (t == 0 && !link->alone()) {
    state = error;
    return;
  }
  uint16_t l = uint16_t(program[0x402] | program[0x403] << 8);
  nodes = uint8_t(t + 1);
  status0 = 0;
  // Equals 0x2000 + 32 * (t + 1) + place + 1: with t = 2 and place = 1 it is 0x2062.
  status1 = uint16_t(0x2021 + place + 32 * t);
  frame_counter = 0;
  frame_size = uint16_t(program[0x404] | program[0x405] << 8);
  uint8_t* b = working();
  b[0x00] = program[0x400];
  b[0x01] = program[0x401];
  b[0x02] = t;
  b[0x03] = 0;
  b[0x04] = place;
  b[0x05] = 0;
  put_be16(b + 0x06, frame_counter);
  put_be16(b + 0x08, uint16_t(frame_size + 0x100));
  put_be16(b + 0x0A, uint16_t(l - frame_size - 1));
  b[0x0C] = 0x01;
  b[0x0D] = 0x00;
  put_be16(b + 0x0E, uint16_t(l - frame_size + 0x200));
  state = ready;
}

void SimNetBoard::exchange() {
  // After a flip this is the bank the game saw last, so the frame at 0x100 is what the game wrote
  // there.
  uint8_t* b = working();
  ++frame_counter;
  put_be16(b + 0x06, frame_counter);
  const uint64_t fs = frame_size;
  if (link->exchanges_all()) {
    size_t n = std::min<size_t>(fs, 0xFF00);
    std::vector<uint8_t> mine(b + 0x100, b + 0x100 + n);
    std::vector<std::vector<uint8_t>> received;
    if (!link->exchange_all(n ? mine.data() : nullptr, n, &received)) {
      state = error;
      status1 = 0x0040;
      return;
    }
    for (uint64_t j = 0; j < nodes; ++j) {
      uint64_t h = (j + 1) * fs + 0x100;
      if (fs + h > 0x10000) break;
      // What received[j] holds goes where round j of the loop below would put it; the last slot,
      // for the board's own frame, is left as it is.
      if (j + 1 < nodes && j < received.size()) {
        auto& src = received[j];
        std::memcpy(b + h, src.data(), std::min<uint64_t>(src.size(), 0x10000 - h));
      }
    }
    bank ^= 1;
    return;
  }
  // Each round sends slot g and stores the arrival in slot g + 1, so every frame moves one board
  // on. With fs = 0x200 and three nodes the arrivals go to 0x300, 0x500 and 0x700, the last being
  // this board's own frame back again.
  for (uint64_t g = 0; g < nodes; ++g) {
    uint64_t r = (g + 1) * fs + 0x100;
    if (fs + r > 0x10000) break;
    link->send(b + g * fs + 0x100, size_t(fs));
    std::vector<uint8_t> got = link->receive();
    if (got.empty()) {
      // The empty packet makes the next board fail too. The banks still flip after this break,
      // unlike after a failed exchange_all.
      link->send(nullptr, 0);
      state = error;
      status1 = 0x0040;
      break;
    }
    std::memcpy(b + r, got.data(), std::min<uint64_t>(got.size(), 0x10000 - r));
  }
  bank ^= 1;
}

std::string SimNetBoard::describe() const {
  char text[160];
  std::snprintf(text, sizeof text, "simulated, %s, state %s, status0 %04x, status1 %04x, set up as %s",
                running ? "running" : "stopped", state_names[state <= error ? state : unsigned(error)], status0, status1,
                master() ? "master" : "slave");
  return refusal.empty() ? std::string(text) : std::string(text) + " (" + refusal + ")";
}

void SimNetBoard::transfer_state(State& s) {
  s.tag("simnetboard");
  link->transfer_state(s);
  s.region(program, program_size);
  s.region(banks, banks_size);
  // Kept in the stream as a flag, so a loaded bank is 0 or 1 and both working() and seen() stay
  // inside the block.
  bool high_bank = bank != 0;
  s.flag(high_bank);
  bank = high_bank ? 1 : 0;
  s.value(state);
  s.flag(running);
  s.values(reg00, status0, status1, nodes, frame_counter, frame_size);
  if (s.loading) s.check(state <= error, "save state: the network board's state out of range");
}

}  // namespace m3
