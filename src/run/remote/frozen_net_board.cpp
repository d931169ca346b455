/*
 * Answers a side run's net-board reads from one byte array filled beforehand: the low range first,
 * the high range directly after it. Wider reads are built big-endian from single bytes, so each
 * byte is range-checked by itself and each one outside the copy adds to the count.
 */
#include "run/remote/frozen_net_board.hpp"

#include <stdexcept>

namespace tools::remote {

void Cabinets::FrozenNetBoard::fill_from(m3::NetBoardDevice& board) {
    if (auto* frozen = dynamic_cast<FrozenNetBoard*>(&board)) {
        copy = frozen->copy;
        return;
    }
    if (!board.copy_shared_ram(copy.data(), low_size))
        for (uint32_t i = 0; i < low_size; ++i) copy[i] = board.read8(0xC0000000u + i);
    for (uint32_t i = 0; i < high_size; ++i) copy[low_size + i] = board.read8(0xC0000000u + high_begin + i);
}

uint8_t Cabinets::FrozenNetBoard::read8(uint32_t address) {
    // The address's upper bits drop out: 0xC0010004 gives offset 0x10004, which is copy[0x4004].
    const uint32_t offset = address & 0x3FFFF;
    if (offset < low_size) return copy[offset];
    if (offset >= high_begin && offset < high_begin + high_size) return copy[low_size + offset - high_begin];
    ++stray_reads;
    return 0;
}

uint32_t Cabinets::FrozenNetBoard::read16(uint32_t address) {
    return uint32_t(read8(address)) << 8 | read8(address + 1);
}

uint32_t Cabinets::FrozenNetBoard::read32(uint32_t address) {
    return read16(address) << 16 | read16(address + 2);
}

void Cabinets::FrozenNetBoard::transfer_state(m3::State&) {
    throw std::runtime_error("save state: " + describe() + " can't be saved");
}

}  // namespace tools::remote
