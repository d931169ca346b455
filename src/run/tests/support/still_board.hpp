// A board for the frame step that does nothing of its own: RAM, input bytes and a frame count
// that the test or benchmark sets. Shared by the picture tests and the step benchmarks.
#pragma once

#include "run/frame_step.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace testsupport {

struct StillBoard final : FrameBoard {
    explicit StillBoard(size_t ram_size = 4096, uint64_t first_frame = 0)
        : frame(first_frame), ram_bytes(ram_size) {}
    uint64_t frame;
    std::vector<uint8_t> ram_bytes;
    uint8_t in[4] = {};
    uint64_t frames() const override { return frame; }
    std::span<uint8_t> ram() override { return ram_bytes; }
    uint8_t* inputs() override { return in; }
    void write8(uint32_t a, uint8_t v) override { ram_bytes[a] = v; }
    void take_sound_commands(bool) override {}
    void advance_net_board() override {}
    void request_save() override {}
};

}  // namespace testsupport
