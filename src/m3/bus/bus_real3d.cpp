// The Real3D windows and the DMA engine. The device sits on a little-endian PCI bus: every word
// that reaches it, and the engine's 32-bit registers, are the byte-swapped reading of the guest's
// big-endian word.
#include "m3/bus/bus.hpp"

#include <algorithm>

namespace m3 {

namespace {

using Id = AddressRegionId;

// Only bit 1 of the word at offset 0 follows `bit`. The result is in the guest's word order, so
// dma_write swaps it before keeping it in dma_data, and dma_read32 swaps it back.
uint32_t status_word(bool bit, uint32_t o) {
  if (o == 0) return bit ? 0xFFFFFFFF : 0xFFFFFFFD;
  if (o >= 0x14 && o <= 0x20) return 0;
  return 0xFFFFFFFF;
}

bool direct_window(Id id) {
  return id == Id::real3d_cull_low || id == Id::real3d_cull_high || id == Id::real3d_tex_fifo ||
         id == Id::real3d_polygon || id == Id::real3d_config;
}

}  // namespace

uint32_t Bus::real3d_status_read32(uint32_t address) const { return status_word(real3d_status_bit, address % 0x40); }

void Bus::real3d_word(AddressRegionId id, uint32_t offset, uint32_t value) {
  const uint32_t v = __builtin_bswap32(value);
  switch (id) {
    case Id::real3d_cull_low: real3d.write_cull_low(offset, v); return;
    case Id::real3d_cull_high: real3d.write_cull_high(offset, v); return;
    case Id::real3d_tex_fifo: real3d.push_fifo(v); return;
    case Id::real3d_polygon: real3d.write_polygon(offset, v); return;
    case Id::real3d_config: real3d.config[(offset / 4) % 4] = v; return;
    default: return;
  }
}

uint8_t Bus::dma_read8(uint32_t address) const {
  switch (address & 0xFF) {
    case 0x0C: return uint8_t((dma_busy ? 0x80 : 0) | dma_status);
    case 0x0E: return dma_control;
    default: return 0;
  }
}

uint32_t Bus::dma_read32(uint32_t address) const {
  return (address & 0xFF) == 0x14 ? __builtin_bswap32(dma_data) : 0;
}

void Bus::dma_write(uint32_t address, uint32_t value, uint32_t size) {
  const uint32_t reg = address & 0xFF;
  if (size == 1) {
    // Writing a 1 to bit 0 clears the completion flag together with its interrupt, 0x100, which
    // acknowledge() can't reach because it takes only eight bits.
    if (reg == 0x0D) {
      if (value & 1) {
        dma_status &= ~1u;
        pending &= ~0x100u;
        interrupt_changed();
      }
    } else if (reg == 0x0E) {
      dma_control = uint8_t(value);
    }
    return;
  }
  if (size != 4) return;
  const uint32_t v = __builtin_bswap32(value);
  switch (reg) {
    case 0x00: dma_source = v; return;
    case 0x04: dma_dest = v; return;
    case 0x08: dma_start(v); return;
    // Chooses what a later read of register 0x14 returns. Bit 29 wins over bit 31, which takes a
    // status word at the offset in the low six bits; with neither set, dma_data keeps its value.
    case 0x10:
      if (v & (1u << 29)) {
        dma_data = 0x16C311DB;
      } else if (v & (1u << 31)) {
        dma_data = __builtin_bswap32(status_word(real3d_status_bit, v & 0x3F));
      }
      return;
    case 0x14: dma_data = 0xFFFFFFFF; return;
    default: return;
  }
}

// Copies all the words at once; only the completion is delayed, until dma_check finds dma_done_at
// reached. Source and destination are left just past the block.
void Bus::dma_start(uint32_t words) {
  if (words != 0) {
    const uint64_t bytes = uint64_t(words) * 4;
    const AddressRegion* r = find_region(dma_dest);
    // The direct loop looks the region up once, so the whole source must lie in RAM and the whole
    // destination in one writable, unmirrored device window, with no watch or quiet mode that
    // needs to see each word.
    const bool direct = r && direct_window(r->id) && !write_watch.fn && !quiet &&
                        uint64_t(dma_source) + bytes <= ram_size && uint64_t(dma_dest) + bytes - 1 <= r->last &&
                        r->mirror_mask == 0 && (r->access & region_write);
    if (direct) {
      for (uint32_t i = 0; i < words; ++i) {
        uint32_t w = load_be32(ram + dma_source);
        // real3d_word swaps again, so with bit 0x80 set a RAM word 0x11223344 reaches the device
        // as 0x11223344, and without it as 0x44332211.
        if (dma_control & 0x80) w = __builtin_bswap32(w);
        real3d_word(r->id, dma_dest - r->first, w);
        dma_source += 4;
        dma_dest += 4;
      }
    } else {
      for (uint32_t i = 0; i < words; ++i) {
        uint32_t w = dma_source <= 0x7FFFFC ? load_be32(ram + dma_source) : read32(dma_source);
        if (dma_control & 0x80) w = __builtin_bswap32(w);
        // Uses the same limit as write32, so logged or watched RAM stores still go through
        // write().
        if (dma_dest < write_limit32) {
          store_be32(ram + dma_dest, w);
          if (dirty_pages) {
            dirty_pages[dma_dest >> 12] = 1;
            dirty_pages[(dma_dest + 3) >> 12] = 1;
          }
        } else {
          write(dma_dest, w, 4);
        }
        dma_source += 4;
        dma_dest += 4;
      }
    }
  }
  const uint64_t t = cycle();
  // Five cycles or so per word: 100 words take 503, rounded down.
  const uint64_t d = uint64_t(words) * 166'000'000 / 33'000'000;
  uint64_t end;
  // A transfer started while another is pending queues behind it: at cycle 1000, with dma_done_at
  // 1200 and d 503, it ends at 1703.
  if (dma_busy) end = std::max(dma_done_at, t) + (dma_timed ? d : 0);
  else end = dma_timed ? t + d : t;
  dma_done_at = end;
  dma_busy = true;
  // Untimed or empty transfers with nothing pending finish here, before after_io runs, so the hook
  // sees the final state.
  if (t >= end) dma_end();
  after_io();
}

void Bus::dma_end() {
  dma_busy = false;
  if (dma_control & 1) {
    dma_status |= 1;
    raise(0x100);
  }
}

void Bus::dma_check(uint64_t cycle_now) {
  if (dma_busy && cycle_now >= dma_done_at) dma_end();
}

}  // namespace m3
