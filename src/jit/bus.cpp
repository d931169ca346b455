/*
 * Serves guest reads and writes from a plain work RAM array and an optional ROM image, building
 * wider values big-endian from single bytes. While forward.board is set, they go to its callbacks
 * instead and leave the array and the counters alone.
 */
#include "jit/bus.hpp"

#include <stdexcept>

namespace jit {

StandInBus::StandInBus() : ram_bytes_(work_ram_size, 0) {
    ram = ram_bytes_.data();
    write_limit8 = write_limit16 = write_limit32 = work_ram_size;
}

void StandInBus::map_rom(std::uint32_t base, std::vector<std::uint8_t> bytes) {
    // The 64-bit constant keeps the room up to the top of the address space exact: a base of
    // 0xFF800000 leaves 0x800000 bytes.
    if (base < rom_window || bytes.size() > 0x100000000ull - base)
        throw std::invalid_argument("the ROM image must lie inside the ROM window");
    rom_base_ = base;
    rom_ = std::move(bytes);
}

void StandInBus::watch_pages(bool on) {
    if (on) {
        // One flag for each 4 KB page, all cleared again whenever watching is turned on.
        page_bytes_.assign(work_ram_size >> 12, 0);
        dirty_pages = page_bytes_.data();
    } else {
        page_bytes_.clear();
        dirty_pages = nullptr;
    }
}

std::uint32_t StandInBus::read_byte(std::uint32_t address) const {
    if (address < work_ram_size) return ram_bytes_[address];
    // Comparing the offset avoids an end address, which would wrap to 0 for an image reaching the
    // top.
    if (address >= rom_base_ && address - rom_base_ < rom_.size()) return rom_[address - rom_base_];
    return 0xFF;
}

std::uint32_t StandInBus::read8(std::uint32_t address) {
    if (forward.board) return forward.read(forward.board, address, 1);
    return read_byte(address);
}

std::uint32_t StandInBus::read16(std::uint32_t address) {
    if (forward.board) return forward.read(forward.board, address, 2);
    return read_byte(address) << 8 | read_byte(address + 1);
}

std::uint32_t StandInBus::read32(std::uint32_t address) {
    if (forward.board) return forward.read(forward.board, address, 4);
    return read_byte(address) << 24 | read_byte(address + 1) << 16 | read_byte(address + 2) << 8 |
           read_byte(address + 3);
}

void StandInBus::write(std::uint32_t address, std::uint32_t value, std::uint32_t size) {
    if (forward.board) return forward.write(forward.board, address, value, size);
    ++slow_writes_;
    for (std::uint32_t i = 0; i < size; ++i) {
        std::uint32_t a = address + i;
        // Highest byte first: a 2-byte store of 0x1234 puts 0x12 at address and 0x34 after it.
        std::uint8_t byte = static_cast<std::uint8_t>(value >> (8 * (size - 1 - i)));
        // Checked per byte, so a store across the end of RAM keeps its first bytes and counts the
        // others as dropped.
        if (a < work_ram_size) {
            ram_bytes_[a] = byte;
            if (dirty_pages) dirty_pages[a >> 12] = 1;
        } else {
            ++dropped_writes_;
        }
    }
}

}  // namespace jit
