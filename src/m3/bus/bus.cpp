// The main bus's memory map: work RAM, the CROM windows, the tile generator's memory and the
// system registers are decoded without the region table; everything else goes through it.
#include "m3/bus/bus.hpp"

#include <cstring>
#include <new>

#include "m3/state/bus_region.hpp"
#include "m3/rom/rom_set.hpp"
#include "m3/comm/comm_board.hpp"
#include "m3/link/sim_net_board.hpp"
#include "m3/state/state.hpp"
#include "m3/state/tracked_memory.hpp"

namespace m3 {

namespace {

using Id = AddressRegionId;

// Turns a null result into std::bad_alloc, so the constructor can take its blocks one after
// another without checking each.
uint8_t* allocate_block(size_t size) {
  void* p = tracked_allocate(size);
  if (!p) throw std::bad_alloc();
  return static_cast<uint8_t*>(p);
}

const std::vector<uint8_t>& rom_region(const RomSet& roms, RegionKind kind) { return roms.regions[kind]; }

// The PCI host bridge's configuration space at power-on.
constexpr std::pair<uint8_t, uint8_t> bridge_defaults[] = {
    {0x00, 0x57}, {0x01, 0x10}, {0x02, 0x02}, {0x04, 0x06}, {0x06, 0x80}, {0x0B, 0x06}, {0x0C, 0x08},
    {0x73, 0xCD}, {0xA8, 0x10}, {0xAB, 0xFF}, {0xAC, 0x0C}, {0xAD, 0x06}, {0xAE, 0x0C}, {0xBA, 0x04},
    {0xC0, 0x01}, {0xE0, 0x42}, {0xE2, 0xFF}, {0xE3, 0x0F}, {0xE8, 0x20}, {0xF2, 0x02}, {0xF3, 0xFF},
    {0xF4, 0x03}, {0xFE, 0x10},
};

// The system registers' offset of an address (any mirror), negative below the window, so that
// an address just below it can't wrap into it.
int64_t system_offset(uint32_t address) { return int64_t(address & 0xF1FFFFFF) - 0xF0100000; }

}  // namespace

Bus::Bus(const RomSet& rom_set)
    : real3d(rom_region(rom_set, vrom).data(), rom_region(rom_set, vrom).size()) {
  roms = &rom_set;
  // A constructor that throws never runs ~Bus, and the three blocks are raw pointers, so this
  // guard releases them if a later step throws. Clearing guard.b at the end disarms it.
  struct Guard {
    Bus* b;
    ~Guard() {
      if (!b) return;
      tracked_release(b->backup_ram, backup_ram_size);
      tracked_release(b->vram, vram_size);
      tracked_release(b->ram, ram_size);
    }
  } guard{this};
  ram = allocate_block(ram_size);
  vram = allocate_block(vram_size);
  backup_ram = allocate_block(backup_ram_size);
  for (auto [at, value] : bridge_defaults) config_space[at] = value;
  net_board = std::make_unique<SimNetBoard>();
  // These hooks capture `this`, which stays valid because the bus can be neither copied nor moved.
  jtag.real3d.flush = [this](uint32_t w) { real3d.flush(w); };
  jtag.real3d.swap_request = [this](uint32_t w) { real3d.swap_request(w); };
  jtag.real3d.end_frame = [this](uint32_t w) { real3d.end_frame(w); };
  guard.b = nullptr;
}

// net_board is destroyed here by hand, while work RAM is still allocated; the remaining members go
// after this body, when the raw pointers are already null.
Bus::~Bus() {
  unmapped.clear();
  tracked_release(backup_ram, backup_ram_size);
  backup_ram = nullptr;
  tracked_release(vram, vram_size);
  vram = nullptr;
  net_board.reset();
  tracked_release(ram, ram_size);
  ram = nullptr;
}

// Tallies accesses by region name, with one shared entry for addresses in no region. The first
// address is recorded while both counts are still zero, so that test has to come before the
// increment.
void Bus::miss(const AddressRegion* r, uint32_t address, bool write) {
  Miss& m = unmapped[r ? r->name : "unmapped"];
  if (m.reads == 0 && m.writes == 0) m.first_address = address;
  ++(write ? m.writes : m.reads);
}

// A byte of the CROM window that decodes the access: past the banked window's end the banked
// image goes on; past the fixed window's end (wrapping to address 0) the fixed image does.
uint32_t Bus::crom_byte(uint32_t address, bool fixed) const {
  const auto& image = roms->regions[fixed ? crom : banked_crom];
  // With crom_bank 2, address 0xFF000010 gives 2 * 0x800000 + 0x10 = 0x1000010 in the banked
  // image. In the fixed case the 32-bit subtraction turns a wrapped address 0 into 0x800000, the
  // byte just after the window. An index past the image reads as 0xFF.
  const uint64_t at = fixed ? uint64_t(uint32_t(address - 0xFF800000u))
                            : uint64_t(crom_bank) * 0x800000 + uint32_t(address - 0xFF000000u);
  return at < image.size() ? image[at] : 0xFF;
}

// The word when its four bytes lie inside the image chosen by the first byte's address.
bool Bus::crom_word(uint32_t address, uint32_t& word) const {
  const bool fixed = address >= 0xFF800000;
  const auto& image = roms->regions[fixed ? crom : banked_crom];
  const uint64_t at = fixed ? uint64_t(address - 0xFF800000u)
                            : uint64_t(crom_bank) * 0x800000 + (address - 0xFF000000u);
  // On false `word` is left unset, and the callers build the value byte by byte, with 0xFF for
  // each byte the image lacks.
  if (at + 4 > image.size()) return false;
  word = load_be32(image.data() + at);
  return true;
}

uint32_t Bus::read8(uint32_t address) {
  if (address <= 0x7FFFFF) return ram[address];
  return read8_general(address);
}

// Byte reads outside the first 8 MB. With quiet at 1 both shortcuts are skipped, so that the
// access reaches find_region and gets counted.
uint32_t Bus::read8_general(uint32_t address) {
  if (address >= 0xFF000000 && !quiet) return crom_byte(address, address >= 0xFF800000);
  if (address < 0xFF000000 && quiet != 1) {
    // 0xFE100014 masks to 0xF0100014 and gives 0x14, the same register as its unmirrored address;
    // 0xF00FFFFF gives -1 and goes on to the region table.
    const int64_t o = system_offset(address);
    if (o >= 0 && o < 0x40) return system_read(uint32_t(o));
  }
  const AddressRegion* r = find_region(address);
  if (r) count_quiet(*r);
  if (!r || r->id == Id::work_ram || r->id == Id::real3d_tex_port || r->id == Id::mpc106_regs) {
    miss(r, address, false);
    return 0xFF;
  }
  return window_read8(*r, address);
}

// Reads a byte from a region the caller has already looked up and counted. read32 may pass an
// address just past the region's end, so each case has to cope with an offset outside its window.
uint32_t Bus::window_read8(const AddressRegion& r, uint32_t address) {
  const uint32_t offset = (address & ~r.mirror_mask) - r.first;
  switch (r.id) {
    case Id::netboard: {
      NetBoardDevice& d = net_device();
      // Brings the device up to the current guest cycle first, so the read sees its state as of
      // this access.
      d.run_until(cycle());
      return d.read8(address);
    }
    case Id::real3d_dma: return dma_read8(address);
    case Id::io: return io_read(offset);
    case Id::system: return system_read(offset);
    case Id::sound_uart: return uart_read(offset);
    case Id::rtc: return rtc_read(offset);
    // The register holds the swapped word, so the lowest address gives the low byte. A guest write
    // of 0x00680080 is kept as 0x80006800 and reads back as bytes 00, 68, 00, 80.
    case Id::mpc106_addr: return uint8_t(config_address >> (8 * (address % 4)));
    case Id::mpc106_data: return config_data_read(address);
    case Id::backup_ram: return backup_ram[offset % backup_ram_size];
    case Id::tile_char:
    case Id::tile_map:
    case Id::palette: {
      // The three tile windows share one array, indexed from 0xF1000000 rather than from the
      // region's start. An address below that base wraps to a huge 64-bit value and fails the
      // bound.
      const uint64_t at = uint64_t(address) - 0xF1000000;
      return at < vram_size ? vram[at] : 0xFF;
    }
    case Id::banked_crom: return crom_byte(address, false);
    case Id::fixed_crom: return crom_byte(address, true);
    default: return 0xFF;
  }
}

uint32_t Bus::read16(uint32_t address) {
  if (address <= 0x7FFFFF) {
    // A halfword at the last RAM byte takes its low half from 0x800000, which is outside RAM and
    // needs the general path.
    const uint32_t low = address == 0x7FFFFF ? read8_general(0x800000) : ram[address + 1];
    return uint32_t(ram[address]) << 8 | low;
  }
  const AddressRegion* r = find_region(address);
  if (r && r->id == Id::netboard) {
    count_quiet(*r);
    NetBoardDevice& d = net_device();
    d.run_until(cycle());
    return d.read16(address) & 0xFFFF;
  }
  // Each half is decoded on its own, so a halfword may span two regions, and a quiet or missed one
  // is counted once per byte.
  return read8_general(address) << 8 | read8_general(address + 1);
}

uint32_t Bus::read32(uint32_t address) {
  if (address <= 0x7FFFFF) {
    uint32_t v = 0;
    // Going byte by byte lets a word cross the end of RAM: at 0x7FFFFE two bytes come from RAM and
    // two from read8_general at 0x800000 and 0x800001.
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t a = address + k;
      v = v << 8 | (a <= 0x7FFFFF ? ram[a] : read8_general(a));
    }
    return v;
  }
  // Words that straddle the banked and fixed windows (starting at 0xFF7FFFFD to 0xFF7FFFFF) or run
  // past 0xFFFFFFFF take the region route below, as do all quiet reads, which must be counted.
  if (address >= 0xFF000000 && address <= 0xFFFFFFFC && !quiet && (address < 0xFF7FFFFD || address > 0xFF7FFFFF)) {
    uint32_t w;
    if (crom_word(address, w)) return w;
    const bool fixed = address >= 0xFF800000;
    return crom_byte(address, fixed) << 24 | crom_byte(address + 1, fixed) << 16 |
           crom_byte(address + 2, fixed) << 8 | crom_byte(address + 3, fixed);
  }
  const AddressRegion* r = find_region(address);
  if (r) count_quiet(*r);
  if (!r || r->id == Id::work_ram || r->id == Id::real3d_tex_port || r->id == Id::mpc106_regs) {
    miss(r, address, false);
    return 0xFFFFFFFF;
  }
  const uint32_t offset = (address & ~r->mirror_mask) - r->first;
  switch (r->id) {
    case Id::real3d_status: return real3d_status_read32(address);
    case Id::real3d_dma: return dma_read32(address);
    case Id::netboard: {
      NetBoardDevice& d = net_device();
      d.run_until(cycle());
      return d.read32(address);
    }
    // Swapping back returns the word as the guest wrote it. Only this 32-bit path reads the tile
    // registers; byte and halfword reads of the window end in window_read8's default, 0xFF.
    case Id::tile_regs: return __builtin_bswap32(tile_regs[(offset / 4) % 64]);
    case Id::banked_crom:
    case Id::fixed_crom: {
      uint32_t w;
      if (crom_word(address, w)) return w;
      break;
    }
    default: break;
  }
  // Bytes past the window's end stay with that window's device.
  uint32_t v = 0;
  for (uint32_t k = 0; k < 4; ++k) v = v << 8 | window_read8(*r, address + k);
  return v;
}

// `value` is right-aligned and its most significant byte goes to the lowest address: a size 4
// write of 0x11223344 stores 0x11 first. The order of the tests below matters, as RAM is written
// even in quiet mode while everything after it depends on `quiet`.
void Bus::write(uint32_t address, uint32_t value, uint32_t size) {
  // The watch is called before the store, so the hook still finds the old contents in memory.
  if (write_watch.fn && address >= watch_begin && address < watch_end)
    write_watch.fn(write_watch.context, address, value, size);
  if (address <= 0x7FFFFF) {
    for (uint32_t k = 0; k < size; ++k) {
      const uint32_t a = address + k;
      // Bytes past the end of RAM are dropped, not passed on to the next region.
      if (a > 0x7FFFFF) break;
      // The old byte must be logged before it is overwritten. An address written twice is logged
      // twice, and its earliest entry holds the value from before logging began.
      if (log_writes) write_log.push_back({a, ram[a]});
      if (dirty_pages) dirty_pages[a >> 12] = 1;
      ram[a] = uint8_t(value >> (8 * (size - 1 - k)));
    }
    return;
  }
  // Taken only when the whole access fits in video memory; one that runs over the end goes to
  // window_write, which stores the part that fits.
  if (!quiet && address >= 0xF1000000 && uint64_t(address - 0xF1000000u) + size <= vram_size) {
    for (uint32_t k = 0; k < size; ++k) vram[address - 0xF1000000u + k] = uint8_t(value >> (8 * (size - 1 - k)));
    return;
  }
  if (!quiet) {
    const int64_t o = system_offset(address);
    if (o >= 0 && o + size <= 0x40) {
      // Each byte goes to its own offset and most offsets ignore it. A word 0xFE000000 at offset 8
      // sends 0xFE to the bank register, selecting bank 1, and three zeros to offsets 9 to 11,
      // which do nothing.
      for (uint32_t k = 0; k < size; ++k) system_write(uint32_t(o) + k, uint8_t(value >> (8 * (size - 1 - k))));
      return;
    }
  }
  const AddressRegion* r = find_region(address);
  // A side run's writes outside RAM are dropped with two exceptions: the CROM bank byte, so its
  // later banked reads are right and leave_quiet can put the old bank back, and a net board
  // supplied as an override.
  if (quiet) {
    if (!r) return;
    if (r->id == Id::system) {
      const uint32_t offset = (address & ~r->mirror_mask) - r->first;
      for (uint32_t k = 0; k < size; ++k)
        if (offset + k == 8) system_write(8, uint8_t(value >> (8 * (size - 1 - k))));
    } else if (r->id == Id::netboard && net_board_override) {
      window_write(*r, address, value, size);
    }
    return;
  }
  if (!r || r->id == Id::work_ram || r->id == Id::real3d_tex_port || r->id == Id::mpc106_regs ||
      !(r->access & region_write)) {
    miss(r, address, true);
    return;
  }
  window_write(*r, address, value, size);
}

// A case that returns has handled the write; one that breaks, usually because the device doesn't
// take that size, ends at the bottom, where the write is counted as a miss and has no other
// effect.
void Bus::window_write(const AddressRegion& r, uint32_t address, uint32_t value, uint32_t size) {
  const uint32_t offset = (address & ~r.mirror_mask) - r.first;
  const auto byte = [&](uint32_t k) { return uint8_t(value >> (8 * (size - 1 - k))); };
  switch (r.id) {
    case Id::real3d_command:
      jtag.flush();
      return;
    case Id::real3d_cull_low:
    case Id::real3d_cull_high:
    case Id::real3d_tex_fifo:
    case Id::real3d_polygon:
    case Id::real3d_config:
      if (size != 4) break;
      real3d_word(r.id, offset, value);
      return;
    case Id::real3d_dma:
      if (size == 2) break;
      dma_write(address, value, size);
      return;
    case Id::netboard: {
      NetBoardDevice& d = net_device();
      d.run_until(cycle());
      if (size == 1) d.write8(address, uint8_t(value));
      else if (size == 2) d.write16(address, uint16_t(value));
      else if (size == 4) d.write32(address, value);
      return;
    }
    case Id::io:
      for (uint32_t k = 0; k < size; ++k) io_write(offset + k, byte(k));
      return;
    case Id::sound_uart:
      if (size != 1) break;
      uart_write(offset, byte(0));
      return;
    case Id::system:
      for (uint32_t k = 0; k < size; ++k) system_write(offset + k, byte(k));
      return;
    case Id::rtc:
      for (uint32_t k = 0; k < size; ++k) rtc_write(offset + k, byte(k));
      return;
    case Id::mpc106_addr:
      if (size != 4) break;
      config_address = __builtin_bswap32(value);
      return;
    case Id::mpc106_data:
      for (uint32_t k = 0; k < size; ++k) config_data_write(address + k, byte(k));
      return;
    case Id::backup_ram:
      for (uint32_t k = 0; k < size; ++k) backup_ram[(offset + k) % backup_ram_size] = byte(k);
      return;
    case Id::tile_char:
    case Id::tile_map:
    case Id::palette:
      for (uint32_t k = 0; k < size; ++k) {
        const uint64_t at = uint64_t(address) + k - 0xF1000000;
        // Cuts off the bytes past the end of video memory; the unsigned index also rejects an
        // address below the base.
        if (at > vram_size - 1) break;
        vram[at] = byte(k);
      }
      return;
    case Id::tile_regs:
      if (size != 4) break;
      tile_regs[(offset / 4) % 64] = __builtin_bswap32(value);
      // The acknowledge bits are the guest word's first byte: writing 0x40000000 to offset 0x10
      // acknowledges bit 0x40.
      if (offset == 0x10) acknowledge(uint8_t(value >> 24));
      if (offset == 0x0C) jtag.swap_request();
      return;
    default: break;
  }
  miss(&r, address, true);
}

// Packs both bank values into one field, the bank in the upper half: bank 1 with register 0xFE is
// kept as 0x1000000FE. Calls must not nest, since a second one would save the side run's bank over
// the original.
void Bus::enter_quiet() {
  quiet_saved_bank = uint64_t(crom_bank) << 32 | bank_register;
  quiet = 1;
}

void Bus::leave_quiet() {
  crom_bank = uint32_t(quiet_saved_bank >> 32);
  bank_register = uint32_t(quiet_saved_bank);
  quiet = 0;
}

// A limit of 0 sends every store to write(), where logging and the watch happen. Open limits are
// the first address at which a store no longer fits: a word may start at 0x7FFFFC but not at
// 0x7FFFFD. Call this again after changing the watch or its range.
void Bus::restore_write_limits() {
  const bool closed = log_writes || (write_watch.fn && watch_begin <= 0x7FFFFF);
  write_limit8 = closed ? 0 : 0x800000;
  write_limit16 = closed ? 0 : 0x7FFFFF;
  write_limit32 = closed ? 0 : 0x7FFFFD;
}

void Bus::start_write_log() {
  log_writes = true;
  restore_write_limits();
}

// Discards the log, so anyone undoing a side run must use the entries before calling this.
void Bus::stop_write_log() {
  log_writes = false;
  write_log.clear();
  restore_write_limits();
}

// Saving and loading share these calls, so reordering them changes the stream's format. Hooks,
// store limits, quiet mode, the write log and the miss counts aren't part of it and keep their
// current values.
void Bus::transfer_state(State& s) {
  s.tag("bus");
  buffer_region(s, ram, ram_size);
  s.values(dma_source, dma_dest, dma_data, dma_status, dma_control);
  s.flag(dma_busy);
  s.value(dma_done_at);
  s.value(config_address);
  s.bytes(config_space, sizeof config_space);
  s.values(pending, enabled);
  s.flag(real3d_status_bit);
  jtag.transfer_state(s);
  eeprom.transfer_state(s);
  s.value(io_control);
  s.bytes(inputs, sizeof inputs);
  real3d.save_state(s);
  rtc.transfer_state(s);
  s.value(serial_control);
  usart.transfer_state(s);
  // The count is checked against the bytes left before the list is resized.
  s.list(serial_out, Usart::sent_byte_size, [](State& st, SentByte& b) { Usart::transfer_sent_byte(st, b); });
  s.value(serial_total);
  s.bytes(tile_regs, sizeof tile_regs);
  buffer_region(s, vram, vram_size);
  buffer_region(s, backup_ram, backup_ram_size);
  s.values(crom_bank, bank_register);
  // system_write can only select banks 0 to 15, and the bank scales the index into the banked
  // image.
  if (s.loading) s.check(crom_bank <= 15, "save state: a CROM bank outside 0..15");
  // A comm board's 68000 clock is checked against the main board's time, or a clock far behind
  // would make the next access run the 68000 across the whole gap.
  auto* comm = dynamic_cast<CommBoard*>(net_board.get());
  // Without a clock hook cycle() is 0, which is no time to check against, so the plain transfer
  // runs. The bus's own board is transferred even when an override is set.
  if (comm && s.loading && now.fn)
    comm->transfer_state(s, cycle());
  else
    net_board->transfer_state(s);
  tilegen.save_or_load(s);
}

}  // namespace m3
