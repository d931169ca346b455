// The video frame of the main board, driven from the guest cycle count: 424 lines a frame at
// 57.52416 Hz, 40 of them a lead-in and 384 raster lines. The frame timing is the context's
// scheduler: it raises the frame's interrupts at their cycles, brings the serial port and the timed
// DMA up to each event, steps the net board and marks the Real3D frame.
#pragma once

#include <cstdint>
#include <functional>

#include "jit/context.hpp"

namespace m3 {
class Bus;
class State;
}  // namespace m3

namespace recomp {

class FrameTiming final : public Scheduler {
public:
    enum Phase : std::uint32_t { lead_in_phase = 0, first_line_phase = 1, raster_phase = 2, frame_end_phase = 3 };
    static constexpr std::uint32_t raster_lines = 384;
    static constexpr std::uint32_t max_serial_ticks = 129;
    static constexpr std::uint64_t serial_tick_cycles = 1000;

    std::function<void(std::uint32_t)> on_line;
    std::function<void()> on_frame;
    std::uint64_t cycles_per_frame;
    std::uint64_t cycles_per_line;
    std::uint64_t lead_in;
    std::uint64_t frame_start = 0;
    std::uint64_t frames = 0;
    std::uint32_t flip_line = 0;
    std::uint32_t line = 0;
    std::uint32_t ticks = 0;
    std::uint32_t phase = lead_in_phase;

    // The board whose devices the frame drives, the same bus the context runs on: advance_to
    // runs without a context.
    FrameTiming(std::uint64_t clock, m3::Bus& board);
    // The cycles of one arcade frame (57.52416 Hz) for a processor clock.
    static std::uint64_t frame_cycles(std::uint64_t clock) {
        return static_cast<std::uint64_t>(static_cast<double>(clock) / 57.52416);
    }
    ~FrameTiming() override;

    std::uint64_t advance(Context& context) override;
    // The frame's work up to `cycles`; returns the cycle of the next event.
    std::uint64_t advance_to(std::uint64_t cycles);
    std::uint64_t frame_event_time() const;

    // The "frame timing" section. `loaded_cycles` is the context's cycle count, read just before:
    // a loaded frame must lie near it, and the count below 2^63, or the next advance would replay
    // frames without end.
    void transfer_state(m3::State& s, std::uint64_t loaded_cycles);

    m3::Bus& board() { return *board_; }

private:
    void frame_event(std::uint64_t cycles);

    m3::Bus* board_;
};

}  // namespace recomp
