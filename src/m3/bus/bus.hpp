// The main board of one emulated cabinet: its memories and devices, and the decoding of every
// access the game's PowerPC code makes outside its fast paths. Guest memory is big-endian.
//
// The translated code reads work RAM, the three store limits and the dirty-page map straight from
// the bus at fixed offsets (they enter the translation cache's key), so those fields sit in one
// standard-layout block at the bus's start. Hooks are plain function pointers with a context for
// the same reason: the block must stay standard-layout.
//
// A bus belongs to one thread at a time and takes no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "m3/bus/address_regions.hpp"
#include "m3/devices/eeprom.hpp"
#include "m3/tiles/hud_corners.hpp"
#include "m3/devices/jtag.hpp"
#include "m3/link/net_board.hpp"
#include "m3/real3d/real3d.hpp"
#include "m3/devices/rtc.hpp"
#include "m3/devices/usart.hpp"

namespace m3 {

struct RomSet;
class State;

struct BusHook {
  void (*fn)(void* context) = nullptr;
  void* context = nullptr;
  void operator()() const {
    if (fn) fn(context);
  }
};

struct BusNowHook {
  uint64_t (*fn)(void* context) = nullptr;
  void* context = nullptr;
};

struct BusWriteWatch {
  void (*fn)(void* context, uint32_t address, uint32_t value, uint32_t size) = nullptr;
  void* context = nullptr;
};

// The fields the translated code and the run-time reach at fixed offsets, with the members that
// come before them in the board's order, and padding where the offsets call for it.
struct BusFixed {
  uint8_t inputs[4] = {0xFF, 0xFF, 0xFF, 0xFF};  // 0: input port bytes, set by the owner's controls
  bool serial_direct = false;                    // 4: sound commands skip the USART's timing
  bool dma_timed = true;                         // 5: a DMA transfer takes time
  BusHook after_io;                              // 8
  const RomSet* roms = nullptr;                  // 24: not owned, must outlive the bus
  uint8_t* ram = nullptr;                        // 32: work RAM, guest byte order, 0x800000 bytes
  uint8_t reserved40[16] = {};                   // 40
  uint32_t write_limit8 = 0x800000;              // 56: a store below its limit may go straight to RAM
  uint32_t write_limit16 = 0x7FFFFF;             // 60
  uint32_t write_limit32 = 0x7FFFFD;             // 64
  uint32_t watch_begin = 0;                      // 68: the write watch's range, end excluded
  uint32_t watch_end = 0;                        // 72
  BusWriteWatch write_watch;                     // 80
  uint8_t quiet = 0;                             // 96: a side run's accesses are counted and mostly dropped
  uint64_t quiet_saved_bank = 0;                 // 104: crom_bank and bank_register kept while quiet
  bool log_writes = false;                       // 112
  uint8_t reserved113[23] = {};                  // 113
  uint8_t* dirty_pages = nullptr;                // 136: one byte per 4 KB page of work RAM, or null
};

static_assert(std::is_standard_layout_v<BusFixed>);
static_assert(offsetof(BusFixed, ram) == 32);
static_assert(offsetof(BusFixed, write_limit8) == 56);
static_assert(offsetof(BusFixed, write_limit16) == 60);
static_assert(offsetof(BusFixed, write_limit32) == 64);
static_assert(offsetof(BusFixed, dirty_pages) == 136);

class Bus : public BusFixed {
public:
  static constexpr uint32_t ram_size = 0x800000;
  static constexpr uint32_t vram_size = 0x120000;
  static constexpr uint32_t backup_ram_size = 0x20000;
  static constexpr uint32_t ram_pages = ram_size / 4096;

  struct LoggedByte {
    uint32_t address;
    uint8_t old;
  };
  struct Miss {
    uint64_t reads = 0;
    uint64_t writes = 0;
    uint32_t first_address = 0;
  };

  std::vector<LoggedByte> write_log;
  uint64_t quiet_counts[32] = {};
  uint32_t dma_source = 0;
  uint32_t dma_dest = 0;
  uint32_t dma_data = 0;
  uint8_t dma_status = 0;
  uint8_t dma_control = 0;
  bool dma_busy = false;
  uint64_t dma_done_at = 0;
  uint32_t config_address = 0;
  uint8_t config_space[256] = {};
  BusHook interrupt_changed;
  uint32_t pending = 0;
  uint32_t enabled = 0;
  std::unique_ptr<NetBoardDevice> net_board;
  NetBoardDevice* net_board_override = nullptr;  // not owned
  BusNowHook now;
  bool real3d_status_bit = false;
  JtagChain jtag;
  SerialEeprom eeprom;
  uint8_t io_control = 0;
  Real3d real3d;
  RealTimeClock rtc;
  uint8_t serial_control = 0;
  Usart usart;
  std::vector<SentByte> serial_out;
  uint64_t serial_total = 0;
  uint32_t tile_regs[64] = {};  // each the little-endian reading of the guest's word
  uint8_t* vram = nullptr;      // tracked, guest byte order
  HudCorners tilegen;
  uint8_t* backup_ram = nullptr;  // tracked
  uint32_t crom_bank = 0;         // 0..15
  uint32_t bank_register = 0xFF;
  std::map<std::string, Miss> unmapped;

  explicit Bus(const RomSet& roms);
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  uint32_t read8(uint32_t address);
  uint32_t read16(uint32_t address);
  uint32_t read32(uint32_t address);
  void write(uint32_t address, uint32_t value, uint32_t size);

  uint32_t read32_fast(uint32_t address) {
    if (address <= 0x7FFFFC) return load_be32(ram + address);
    return read32(address);
  }
  void write8(uint32_t address, uint32_t value) {
    if (address < write_limit8) {
      ram[address] = uint8_t(value);
      if (dirty_pages) dirty_pages[address >> 12] = 1;
      return;
    }
    write(address, value, 1);
  }
  void write32(uint32_t address, uint32_t value) {
    if (address < write_limit32) {
      store_be32(ram + address, value);
      if (dirty_pages) {
        dirty_pages[address >> 12] = 1;
        dirty_pages[(address + 3) >> 12] = 1;
      }
      return;
    }
    write(address, value, 4);
  }

  // Interrupts, the serial port and the DMA engine as guest time passes.
  void acknowledge(uint8_t bits);
  void serial_catch_up(uint64_t cycle);
  void dma_start(uint32_t words);
  void dma_check(uint64_t cycle);

  // Side runs: quiet mode keeps the CROM bank aside; write logging forces RAM writes through the
  // slow path so they can be undone.
  void enter_quiet();
  void leave_quiet();
  void start_write_log();
  void stop_write_log();
  // The limits as the invariant wants them: 0 while logging or while the write watch covers RAM.
  void restore_write_limits();

  void transfer_state(State& s);

  uint64_t cycle() const { return now.fn ? now.fn(now.context) : 0; }
  NetBoardDevice& net_device() { return net_board_override ? *net_board_override : *net_board; }

  static uint32_t load_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  }
  static void store_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
  }

private:
  uint32_t read8_general(uint32_t address);
  uint32_t window_read8(const AddressRegion& r, uint32_t address);
  void window_write(const AddressRegion& r, uint32_t address, uint32_t value, uint32_t size);
  uint32_t crom_byte(uint32_t address, bool fixed) const;
  bool crom_word(uint32_t address, uint32_t& word) const;
  void miss(const AddressRegion* r, uint32_t address, bool write);
  void count_quiet(const AddressRegion& r) {
    if (quiet) ++quiet_counts[uint8_t(r.id) & 31];
  }
  void interrupts_changed() { interrupt_changed(); }
  void raise(uint32_t bits) {
    pending |= bits;
    interrupt_changed();
  }

  // Registers (bus_registers.cpp).
  uint8_t io_read(uint32_t offset);
  void io_write(uint32_t offset, uint8_t byte);
  uint8_t system_read(uint32_t offset);
  void system_write(uint32_t offset, uint8_t byte);
  uint8_t uart_read(uint32_t offset);
  void uart_write(uint32_t offset, uint8_t byte);
  uint8_t rtc_read(uint32_t offset);
  void rtc_write(uint32_t offset, uint8_t byte);
  uint8_t config_data_read(uint32_t address);
  void config_data_write(uint32_t address, uint8_t byte);

  // The Real3D windows and the DMA engine (bus_real3d.cpp).
  uint32_t real3d_status_read32(uint32_t address) const;
  uint8_t dma_read8(uint32_t address) const;
  uint32_t dma_read32(uint32_t address) const;
  void dma_write(uint32_t address, uint32_t value, uint32_t size);
  // A 32-bit word as the guest wrote it, to one of the Real3D memory windows.
  void real3d_word(AddressRegionId id, uint32_t offset, uint32_t value);
  void dma_end();
};

}  // namespace m3
