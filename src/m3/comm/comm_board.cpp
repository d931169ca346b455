/*
 * Keeps the board's 68000 in step with the main board and routes both processors' accesses to the
 * RAM, the banked shared RAM and the register file. PowerPC accesses enter through read8 to
 * write32, and 68000 accesses through the Cpu callbacks; both meet in write_register, which turns
 * register writes into resets, interrupts and ring transfers. run_until advances time in short
 * slices and raises the timer, frame and transmit interrupts between them. The caller must bring
 * the board up to date with run_until before it touches the window, or the PowerPC sees old state.
 * The last part packs and unpacks the ring packet headers.
 */
#include "m3/comm/comm_board.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "m3/link/link_ring.hpp"
#include "m3/state/state.hpp"
#include "m3/switches.hpp"

namespace m3 {

namespace {

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put_le16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The size is tested first because memcmp reads eight bytes; at_least also covers the rest of the
// header, so the field readers can index it.
bool starts_with(const std::vector<uint8_t>& p, const char* magic, size_t at_least) {
  return p.size() >= at_least && std::memcmp(p.data(), magic, 8) == 0;
}

}  // namespace

// --- Construction and time.

CommBoard::CommBoard(std::unique_ptr<NetLink> owned, const Config& c)
    : config(c),
      link(std::move(owned)),
      cpu(std::make_unique<Cpu>(this)),
      ram_block(ram_size),
      comm_ram_block(comm_ram_size),
      late_block(late_size),
      tables_block(tables_size),
      ram(ram_block.data()),
      comm_ram(comm_ram_block.data()),
      late_buffer(late_block.data()),
      tables(tables_block.data()) {
  // These rates are divisors further down. The negated comparison also refuses a NaN frame rate,
  // which `<= 0` would let through.
  if (!config.cpu_clock_hz || !config.timer_hz || !config.link_ticks_per_second || !(config.frames_per_second > 0))
    throw std::invalid_argument("comm board: a clock rate of its configuration is zero");
  if (!link) link = std::make_unique<LoopbackLink>();
  // Tested after the default is filled in, so a null link counts as loopback too.
  loopback_link = dynamic_cast<LoopbackLink*>(link.get()) != nullptr;
  if (config.stream_mode) config.table_slots = config.second_pass = config.late_delivery = 0;
}

// Whole seconds and the remainder are scaled apart, because c * t would overflow 64 bits after
// about three hours at the default rates. Example: 249'000'000 ticks are one second and 83'000'000
// over, giving 10'000'000 + 5'000'000 cycles. The result rounds down.
uint64_t CommBoard::to_clock(uint64_t t) const {
  const uint64_t c = config.cpu_clock_hz, l = config.link_ticks_per_second;
  return c * (t / l) + c * (t % l) / l;
}

// Rounds down as well, so a round trip can lose a cycle: cycle 1 becomes 16 ticks, and 16 ticks
// become cycle 0.
uint64_t CommBoard::to_link_time(uint64_t clk) const {
  const uint64_t c = config.cpu_clock_hz, l = config.link_ticks_per_second;
  return l * (clk / c) + l * (clk % c) / c;
}

// A non-zero host_bank_select overrides host_bank_swap, and only bit 0 of the result counts. With
// the default swap of 1 the PowerPC sees the bank the 68000 does not, so one control write
// exchanges both views.
uint8_t* CommBoard::host_bank() const {
  uint8_t s = config.host_bank_select ? config.host_bank_select : config.host_bank_swap;
  return comm_ram + size_t((control ^ s) & 1) * 0x10000;
}

// --- Register file.

uint16_t CommBoard::read_register(unsigned index) const {
  index &= 0x7F;
  // These three indexes answer with constants; a write still lands in regs but cannot be read back
  // here.
  if (index == 0x08 || index == 0x0C) return config.id_value;
  if (index == 0x41) return 0x00A0;
  return regs[index];
}

// Merges the value under the mask, then acts on the merged register. The two sides trigger
// different actions: the PowerPC can interrupt or reset the 68000, while the 68000 controls the
// ring.
void CommBoard::write_register(unsigned index, uint16_t value, uint16_t mask, bool from_host) {
  index &= 0x7F;
  uint16_t& r = regs[index];
  r = uint16_t((value & mask) | (r & ~mask));
  if (from_host) {
    if (index == 0x44) {
      raise(2);
    } else if (index == 0x60) {
      // The whole merged word must be zero to hold the 68000. Further non-zero writes while it
      // runs do not reset it again.
      if (r == 0)
        held_in_reset = true;
      else if (held_in_reset)
        release();
    }
    return;
  }
  const uint8_t b = uint8_t(r);
  switch (index) {
    case 0x0A:
      rx_enabled = b == 0x80;
      if (!rx_enabled) lower(6);
      service_ring();
      break;
    case 0x0B:
      rx_armed = b == 0x8C;
      // The stream position restarts before service_ring runs, so a newly armed receiver begins at
      // zero.
      if (config.stream_mode && config.relay && rx_armed) {
        stream_receiving = false;
        stream_received = 0;
      }
      service_ring();
      break;
    case 0x0D:
      if (b == 0x80) start_transmission();
      break;
    case 0x0E:
      tx_irq_enabled = b == 0x8C;
      // Same condition as tx_check. Otherwise the level is dropped, so rewriting this register
      // also withdraws an interrupt whose cause has gone.
      if (tx_irq_enabled && clock() >= tx_done && !(tx_waiting && rx_enabled && rx_armed))
        raise(4);
      else
        lower(4);
      break;
    // The 16-bit values arrive one byte at a time, low byte first, and each write shifts the
    // earlier byte down: 0x34 then 0x12 gives 0x1234.
    case 0x20: rx_addr = uint16_t(b << 8 | rx_addr >> 8); break;
    case 0x21: rx_size = uint16_t(b << 8 | rx_size >> 8); break;
    case 0x22: tx_addr = uint16_t(b << 8 | tx_addr >> 8); break;
    case 0x23: tx_length = uint16_t(b << 8 | tx_length >> 8); break;
    default: break;
  }
}

// --- Interrupts and reset.

void CommBoard::raise(unsigned level) {
  irq_pending = uint8_t(irq_pending | 1u << level);
  update_level();
}

void CommBoard::lower(unsigned level) {
  irq_pending = uint8_t(irq_pending & ~(1u << level));
  update_level();
}

// The CPU gets the highest pending level, and lower ones stay in the mask. With levels 2 and 5
// pending it sees 5, and once 5 is lowered it sees 2.
void CommBoard::update_level() {
  uint8_t level = 0;
  for (int l = 7; l >= 1; --l)
    if (irq_pending & (1u << l)) {
      level = uint8_t(l);
      break;
    }
  cpu->set_interrupt_level(level);
}

// The clock is carried across the reset so that the 68000 stays on the main board's time. RAM and
// registers are left alone, since the uploaded program is already there.
void CommBoard::release() {
  held_in_reset = false;
  int64_t before = cpu->clock();
  cpu->reset();
  cpu->set_clock(before);
  irq_pending = 0;
  update_level();
  next_timer = clock() + config.cpu_clock_hz / config.timer_hz;
}

void CommBoard::tx_check() {
  if (tx_irq_enabled && clock() >= tx_done && !(tx_waiting && rx_enabled && rx_armed)) raise(4);
}

// --- The PowerPC's window.

uint8_t CommBoard::host_window0(uint32_t offset, bool counting) {
  // With address_xor at 3 the bytes within each 32-bit word are reversed: offset 0 reads index 3.
  const uint32_t index = (offset ^ config.address_xor) & 0xFFFF;
  const uint8_t* bank = host_bank();
  if (!config.table_slots) return bank[index];
  // The part_size test must come first, as the divisions below rely on it.
  if (!(part_size != 0 && index >= table_rx_addr && index < uint32_t(table_rx_addr) + uint32_t(ring_size) * part_size))
    return bank[index];
  if (choose_again) choose_slot();
  const int s = chosen_slot;
  const uint32_t d = index - table_rx_addr, g = d / part_size, f = d % part_size;
  // Matches one byte of the count word, so a 32-bit read is tallied once, not four times.
  if (counting && g == 0 && f == (config.address_xor ^ 0x1C)) {
    if (s < 0) {
      ++table_reads_as_came;
      return bank[index];
    }
    if (slot_count[s] == current_count())
      ++table_reads_of_count;
    else
      ++table_reads_earlier;
  }
  if (s >= 0) {
    // Parts are stored in another order than the window shows them. With ring_size 4 and position
    // 1, g = 0 takes part 0 and g = 1 takes part 3. Adding twice the ring size keeps the unsigned
    // sum from going below zero.
    const uint32_t l = (ring_position + 2u * ring_size - 1 - g) % ring_size;
    // Bytes past the stored length fall through to the live bank.
    if (f < part_length[s][l]) return tables[(size_t(s) * parts + l) * part_bytes + f];
  }
  return bank[index];
}

uint8_t CommBoard::read8(uint32_t address) {
  const uint32_t a = address & 0x3FFFF, off = a & 0xFFFF;
  switch (a >> 16) {
    case 0: return host_window0(off, true);
    case 1: {
      const uint16_t r = read_register((off >> 2) & 0x7F);
      switch (off & 3) {
        case 0: return uint8_t(r);
        case 1: return uint8_t(r >> 8);
        default: return 0;
      }
    }
    default: {
      // Each RAM word fills the first two of four bytes, low byte first: x = 4 reads ram[3], x = 5
      // reads ram[2], and x = 6 and 7 read zero. The 128 KB region thus spans the 64 KB RAM.
      const uint32_t x = a - 0x20000;
      if (x & 2) return 0;
      return ram[((x >> 1) & 0xFFFE) + (1 - (x & 1))];
    }
  }
}

uint32_t CommBoard::read16(uint32_t address) { return uint32_t(read8(address)) << 8 | read8(address + 1); }

uint32_t CommBoard::read32(uint32_t address) {
  return uint32_t(read8(address)) << 24 | uint32_t(read8(address + 1)) << 16 | uint32_t(read8(address + 2)) << 8 |
         read8(address + 3);
}

void CommBoard::write8(uint32_t address, uint8_t value) {
  const uint32_t a = address & 0x3FFFF, off = a & 0xFFFF;
  switch (a >> 16) {
    case 0:
      host_bank()[(off ^ config.address_xor) & 0xFFFF] = value;
      count_watch(off, value);
      break;
    case 1: {
      const unsigned r = (off >> 2) & 0x7F;
      if ((off & 3) == 0) write_register(r, value, 0x00FF, true);
      if ((off & 3) == 1) write_register(r, uint16_t(value << 8), 0xFF00, true);
      break;
    }
    default: {
      const uint32_t x = a - 0x20000;
      if (!(x & 2)) ram[((x >> 1) & 0xFFFE) + (1 - (x & 1))] = value;
      break;
    }
  }
}

void CommBoard::write16(uint32_t address, uint16_t value) {
  // Done as one register write, since two byte writes would run the register's action twice, the
  // first time on a half-updated value.
  if (((address >> 16) & 3) == 1 && (address & 3) == 0) {
    write_register((address >> 2) & 0x7F, uint16_t((value & 0xFF) << 8 | value >> 8), 0xFFFF, true);
    return;
  }
  write8(address, uint8_t(value >> 8));
  write8(address + 1, uint8_t(value));
}

void CommBoard::write32(uint32_t address, uint32_t value) {
  if (((address >> 16) & 3) == 1) {
    // The register takes the upper half with its bytes swapped, so 0x34120000 stores 0x1234; the
    // lower half is dropped.
    write_register((address >> 2) & 0x7F, uint16_t(((value >> 16) & 0xFF) << 8 | value >> 24), 0xFFFF, true);
    return;
  }
  for (int i = 0; i < 4; ++i) write8(address + i, uint8_t(value >> (24 - 8 * i)));
}

// Gives the PowerPC's view, table slots included, but leaves the read counters untouched.
bool CommBoard::copy_shared_ram(uint8_t* buffer, uint32_t length) {
  if (length > 0x10000) return false;
  for (uint32_t i = 0; i < length; ++i) buffer[i] = host_window0(i, false);
  return true;
}

// --- The 68000's map.

uint8_t CommBoard::cpu_read8(uint32_t address) {
  const uint32_t off = address & 0xFFFF;
  switch ((address >> 16) & 0xF) {
    case 0x0: return ram[off];
    case 0x4:
      if ((address & 0xFE) != 0) return 0;
      return (address & 1) ? uint8_t(control) : uint8_t(control >> 8);
    case 0x8: return cpu_bank()[off];
    case 0xC: {
      const uint16_t r = read_register((address & 0xFF) >> 1);
      return (address & 1) ? uint8_t(r) : uint8_t(r >> 8);
    }
    default: return 0;
  }
}

uint16_t CommBoard::cpu_read16(uint32_t address) {
  // Words are aligned down, so off + 1 stays inside the 64 KB region.
  address &= ~1u;
  const uint32_t off = address & 0xFFFF;
  switch ((address >> 16) & 0xF) {
    case 0x0: return be16(ram + off);
    case 0x4: return (address & 0xFE) == 0 ? control : 0;
    case 0x8: return be16(cpu_bank() + off);
    case 0xC: return read_register((address & 0xFF) >> 1);
    default: return 0;
  }
}

void CommBoard::cpu_write(uint32_t address, uint16_t value, bool word) {
  if (word) address &= ~1u;
  const uint32_t off = address & 0xFFFF;
  switch ((address >> 16) & 0xF) {
    case 0x0:
    case 0x8: {
      uint8_t* m = ((address >> 16) & 0xF) == 0 ? ram : cpu_bank();
      if (word) {
        m[off] = uint8_t(value >> 8);
        m[off + 1] = uint8_t(value);
      } else {
        m[off] = uint8_t(value);
      }
      break;
    }
    case 0x4: {
      // A byte write clears the other half of the latch, unlike the masked register writes below:
      // 1 at an odd address gives 0x0001, at an even one 0x0100.
      uint16_t w = word ? value : (address & 1) ? uint16_t(value & 0xFF) : uint16_t(value << 8);
      control_write(address & 0xFE, w);
      break;
    }
    case 0xC: {
      const unsigned r = (address & 0xFF) >> 1;
      if (word)
        write_register(r, value, 0xFFFF, false);
      else if (address & 1)
        write_register(r, uint16_t(value & 0xFF), 0x00FF, false);
      else
        write_register(r, uint16_t(value << 8), 0xFF00, false);
      break;
    }
    default: break;
  }
}

// The caller passes an even offset up to 0xFE, so o / 2 fits the 128 latches. Some offsets act
// through the address alone: 0x40 acknowledges level 5, and 0xA0 acknowledges level 2 and sets bit
// 0 of register 0, whatever the value.
void CommBoard::control_write(uint32_t o, uint16_t w) {
  latches[o / 2] = w;
  switch (o) {
    case 0x00: control = w; break;
    case 0x40: lower(5); break;
    case 0xA0:
      lower(2);
      regs[0x00] |= 1;
      break;
    case 0xE0:
      if (config.self_irq5) raise(5);
      break;
    default: break;
  }
}

uint8_t CommBoard::Cpu::read8(uint32_t address) const { return board->cpu_read8(address); }
uint16_t CommBoard::Cpu::read16(uint32_t address) const { return board->cpu_read16(address); }
void CommBoard::Cpu::write8(uint32_t address, uint8_t value) const { board->cpu_write(address, value, false); }
void CommBoard::Cpu::write16(uint32_t address, uint16_t value) const { board->cpu_write(address, value, true); }

// --- Running against the main board.

void CommBoard::run_until(uint64_t link_time) {
  const uint64_t end = to_clock(link_time);
  if (held_in_reset) {
    // Time still passes in reset, so that a later release starts at the present and not with a
    // backlog to run.
    cpu->set_clock(int64_t(end));
    return;
  }
  // Level 5 comes either from this free-running timer or from frame_tick, depending on the
  // configured count.
  const bool timer = config.frame_irqs == 0;
  const uint64_t period = std::max<uint64_t>(config.cpu_clock_hz / config.timer_hz, 1);
  const bool skip = net_idle_skip();
  for (;;) {
    if (clock() >= end) break;
    // Checked on both sides of the slice: a transmission may be done already, or may finish while
    // the slice runs.
    tx_check();
    uint64_t target = std::min({next_frame_irq, end, clock() + 256});
    if (timer) target = std::min(target, next_timer);
    if (skip) skip_idle(target);
    cpu->execute_until(int64_t(target));
    tx_check();
    // With a period of 100'000, a timer due at 100'000 and a clock at 350'000, one interrupt is
    // raised and the next is due at 400'000.
    if (timer && clock() >= next_timer) {
      raise(5);
      // Periods missed as a whole (only a damaged state has any) fire as one, rather than a pass each.
      next_timer += period * ((clock() - next_timer) / period + 1);
    }
    // After the frame's last interrupt the due time is parked at never until frame_tick sets it
    // again.
    if (clock() >= next_frame_irq) {
      raise(5);
      // A loaded state with none left and one due is refused, so this never wraps.
      if (--frame_irqs_left == 0)
        next_frame_irq = never;
      else
        next_frame_irq += frame_irq_interval;
    }
    service_ring();
    if (held_in_reset) break;
  }
}

// The larger of the two roles' counts; a slave count of -1 means the slave uses frame_irqs.
uint32_t CommBoard::most_frame_irqs() const {
  return std::max(config.frame_irqs, config.slave_frame_irqs != -1 ? uint32_t(config.slave_frame_irqs) : 0u);
}

void CommBoard::frame_tick() {
  const uint32_t n =
      slave() && config.slave_frame_irqs != -1 ? uint32_t(config.slave_frame_irqs) : config.frame_irqs;
  if (held_in_reset || n == 0) return;
  const double per_frame = double(config.cpu_clock_hz) / config.frames_per_second;
  // At the default rates a frame is about 173'840 cycles, so two interrupts would lie 86'920
  // apart.
  frame_irq_interval = uint64_t(per_frame / n);
  // With a delay all n interrupts are scheduled; without one the first is raised here and n - 1
  // remain.
  if (config.first_irq_delay > 0) {
    frame_irqs_left = n;
    next_frame_irq = clock() + uint64_t(config.first_irq_delay * per_frame);
  } else {
    raise(5);
    frame_irqs_left = n - 1;
    next_frame_irq = n == 1 ? never : clock() + frame_irq_interval;
  }
}

// Recognises two polling loops by their instruction words, runs one iteration for real to measure
// it, then moves the clock over as many whole iterations as fit before the target. Within a slice
// only the 68000 writes its RAM, so the polled byte cannot change meanwhile.
void CommBoard::skip_idle(uint64_t target) {
  const uint32_t pc = cpu->pc();
  // An odd PC only comes from a damaged state; the loop's words must lie inside the RAM.
  if (cpu->flags() != 0 || clock() >= target || pc > 0xFFEF || (pc & 1)) return;
  auto w = [&](uint32_t k) { return be16(ram + pc + k); };
  int steps;
  int32_t a;
  int c = 0, y = 0, f = 0;
  auto counter = [&] { return int16_t(cpu->d(y)); };
  // Two instructions: test a byte and branch back while it is zero.
  if (w(0) == 0x4A38 && w(4) == 0x67FA) {
    steps = 2;
    a = int16_t(w(2));
  } else if ((w(0) & 0xFFF8) == 0x5240 && (w(2) & 0xFFF8) == 0x5240 && w(4) == 0x4A38 && w(8) == 0x6600 &&
             (w(12) & 0xFFF8) == 0x0C40 && (w(12) & 7) == (w(2) & 7) && w(16) == 0x6DEE) {
    steps = 6;
    c = w(0) & 7;
    y = w(2) & 7;
    a = int16_t(w(6));
    f = int16_t(w(14));
    // The second form also counts up to a limit f. A shared register would be bumped twice per
    // pass, and a counter at f - 1 is about to leave the loop.
    if (c == y || counter() < 0 || counter() >= f - 1) return;
  } else {
    return;
  }
  if (a < 0 || ram[a] != 0) return;

  // One real iteration measures its cycles. Each instruction runs only while the clock is below the
  // target, as execute_until would run it, so the skip moves time and nothing else.
  const uint64_t before = clock();
  for (int i = 0; i < steps; ++i) {
    if (clock() >= target) return;
    cpu->execute_one();
    if (cpu->flags() != 0) return;
  }
  // Being back at the same PC with the byte still zero shows that the pass was a plain iteration.
  if (cpu->pc() != pc || ram[a] != 0) return;
  const uint64_t now = clock();
  if (now <= before || now >= target) return;
  const uint64_t b = now - before;
  // The largest count that keeps the clock below the target: now 100, target 256 and b = 20 give
  // 155 / 20 = 7, ending at 240.
  uint64_t n = (target - now - 1) / b;
  if (steps == 6) {
    if (counter() < 0 || counter() >= f - 1) return;
    // These are the condition codes that each skipped pass would leave too, so they need no
    // update.
    if (cpu->x() || !cpu->n() || cpu->z() || cpu->v() || !cpu->c()) return;
    // Stops the counter at f - 1 at most, so the pass that ends the loop runs for real. With f =
    // 10 and a counter of 4, at most five are skipped.
    n = std::min<uint64_t>(n, uint64_t(f - 1 - counter()));
    auto bump = [&](int r) {
      const uint32_t v = cpu->d(r);
      // Word additions leave the upper half of the data register alone, and so must the bump.
      cpu->set_d(r, (v & 0xFFFF0000u) | ((v + uint32_t(n)) & 0xFFFF));
    };
    bump(c);
    bump(y);
  }
  cpu->set_clock(int64_t(now + n * b));
  idle_iterations_skipped += n;
}

// --- Status line.

std::string CommBoard::describe() const {
  char text[400];
  std::snprintf(text, sizeof text,
                "68000 board, %s, PC %06x, %llu cycles; status0 %04x, status1 %04x; IRQs 2:%llu 4:%llu 5:%llu "
                "6:%llu; packets %llu out, %llu in, %llu second passes; table reads %llu of the count, %llu "
                "earlier, %llu as came; set up as %s",
                held_in_reset ? "held in reset" : "running", unsigned(cpu->pc()), (unsigned long long)clock(),
                unsigned(regs[0x44]), unsigned(regs[0x45]), (unsigned long long)irqs_taken[2],
                (unsigned long long)irqs_taken[4], (unsigned long long)irqs_taken[5],
                (unsigned long long)irqs_taken[6], (unsigned long long)packets_out, (unsigned long long)packets_in,
                (unsigned long long)second_passes, (unsigned long long)table_reads_of_count,
                (unsigned long long)table_reads_earlier, (unsigned long long)table_reads_as_came,
                slave() ? "slave" : "master");
  return text;
}

// --- Packet forms.

std::vector<uint8_t> CommBoard::stream_chunk(uint32_t position, const uint8_t* bytes, size_t length) {
  std::vector<uint8_t> p(stream_header + length);
  std::memcpy(p.data(), stream_magic, 8);
  put_le16(p.data() + 8, uint16_t(position));
  // An empty chunk may come with a null pointer, which memcpy must not be given.
  if (length) std::memcpy(p.data() + stream_header, bytes, length);
  return p;
}

bool CommBoard::is_stream_chunk(const std::vector<uint8_t>& p) { return starts_with(p, stream_magic, stream_header); }

// Reads bytes 8 to 11 without a size check, so the packet must have passed is_stream_chunk.
uint32_t CommBoard::chunk_position(const std::vector<uint8_t>& p) { return le32(p.data() + 8); }

// Builds the 20-byte header: magic, hops at 8, three 16-bit fields from 9, ring size at 15, count
// at 16. The odd offsets are why values are stored byte by byte; second_pass_fields must use the
// same layout.
std::vector<uint8_t> CommBoard::second_pass_packet(const SecondPassHeader& h) {
  std::vector<uint8_t> p(second_pass_header);
  std::memcpy(p.data(), second_pass_magic, 8);
  p[8] = h.hops;
  put_le16(p.data() + 9, h.rx_addr);
  put_le16(p.data() + 11, h.rx_size);
  put_le16(p.data() + 13, h.part_size);
  p[15] = h.ring_size;
  put_le32(p.data() + 16, h.count);
  return p;
}

bool CommBoard::is_second_pass(const std::vector<uint8_t>& p) {
  return starts_with(p, second_pass_magic, second_pass_header);
}

// Call it after is_second_pass has accepted the packet, as nothing here checks the length.
CommBoard::SecondPassHeader CommBoard::second_pass_fields(const std::vector<uint8_t>& p) {
  SecondPassHeader h;
  h.hops = p[8];
  h.rx_addr = le16(p.data() + 9);
  h.rx_size = le16(p.data() + 11);
  h.part_size = le16(p.data() + 13);
  h.ring_size = p[15];
  h.count = le32(p.data() + 16);
  return h;
}

}  // namespace m3
