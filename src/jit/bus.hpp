// The main bus as the translated code and the run-time helpers see it, and a stand-in bus that
// carries it until the board emulation's bus takes its place.
//
// Translated code reaches four fields of the bus directly, at fixed offsets that enter the
// translation cache's key: the work RAM pointer, the three store limits and the dirty-page map.
// They sit in one standard-layout block at the start of the bus so that their offsets are well
// defined and can be checked here at compile time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

namespace jit {

inline constexpr std::uint32_t work_ram_size = 0x800000;
inline constexpr std::uint32_t rom_window = 0xFF800000;

// What the bus calls back in the context that runs it.
struct BusHooks {
    void (*interrupt_changed)(void* user) = nullptr;
    std::uint64_t (*now)(void* user) = nullptr;
    void (*after_io)(void* user) = nullptr;
    void* user = nullptr;
};

// The fields at the start of every main bus. The words before and between the translated code's
// fields hold the context's hooks and the interrupt lines, which the run-time reads on its slow path.
struct BusFields {
    BusHooks hooks;                      // 0
    std::uint8_t* ram = nullptr;         // 32: work RAM, guest byte order, work_ram_size bytes
    std::uint32_t pending = 0;           // 40: interrupt lines raised
    std::uint32_t enabled = 0;           // 44: interrupt lines unmasked (the low eight only)
    std::uint64_t spare48 = 0;           // 48
    std::uint32_t write_limit8 = 0;      // 56: a store below its limit may go straight to RAM
    std::uint32_t write_limit16 = 0;     // 60
    std::uint32_t write_limit32 = 0;     // 64
    std::uint32_t spare68 = 0;           // 68
    std::uint64_t spare72[8] = {};       // 72
    std::uint8_t* dirty_pages = nullptr; // 136: one byte per 4 KB page of work RAM, null when unwatched
};

static_assert(std::is_standard_layout_v<BusFields>);
static_assert(offsetof(BusFields, hooks) == 0);
static_assert(offsetof(BusFields, ram) == 32);
static_assert(offsetof(BusFields, pending) == 40);
static_assert(offsetof(BusFields, enabled) == 44);
static_assert(offsetof(BusFields, write_limit8) == 56);
static_assert(offsetof(BusFields, write_limit16) == 60);
static_assert(offsetof(BusFields, write_limit32) == 64);
static_assert(offsetof(BusFields, dirty_pages) == 136);

// A bus with 8 MB of work RAM, an optional ROM image in the ROM window and nothing else: the
// translator's tests and qdev ppc-run run guest code against it. Unmapped reads give all ones and
// unmapped writes are dropped (and counted).
class StandInBus : public BusFields {
public:
    StandInBus();
    StandInBus(const StandInBus&) = delete;
    StandInBus& operator=(const StandInBus&) = delete;

    // Maps bytes (guest order) read-only at base, which must lie in the ROM window.
    void map_rom(std::uint32_t base, std::vector<std::uint8_t> bytes);
    // Turns on the dirty-page map (and sizes it), or off.
    void watch_pages(bool on);

    std::uint32_t read8(std::uint32_t address);
    std::uint32_t read16(std::uint32_t address);
    std::uint32_t read32(std::uint32_t address);
    void write(std::uint32_t address, std::uint32_t value, std::uint32_t size);

    std::span<std::uint8_t> work_ram() { return {ram_bytes_.data(), ram_bytes_.size()}; }
    std::span<const std::uint8_t> dirty_map() const { return {page_bytes_.data(), page_bytes_.size()}; }
    std::uint64_t dropped_writes() const { return dropped_writes_; }
    std::uint64_t slow_writes() const { return slow_writes_; }

    // A board that takes every access the fast paths leave; set by the board build, which also
    // points `ram` at the board's work RAM.
    struct Forward {
        std::uint32_t (*read)(void* board, std::uint32_t address, std::uint32_t size) = nullptr;
        void (*write)(void* board, std::uint32_t address, std::uint32_t value, std::uint32_t size) = nullptr;
        void* board = nullptr;
    };
    Forward forward;

private:
    std::uint32_t read_byte(std::uint32_t address) const;

    std::vector<std::uint8_t> ram_bytes_;
    std::vector<std::uint8_t> page_bytes_;
    std::vector<std::uint8_t> rom_;
    std::uint32_t rom_base_ = 0;
    std::uint64_t dropped_writes_ = 0;
    std::uint64_t slow_writes_ = 0;
};

// The bus type the run-time runs against.
using Bus = StandInBus;

}  // namespace jit
