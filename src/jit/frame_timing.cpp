#include "jit/frame_timing.hpp"

#include <algorithm>

#include "m3/bus/bus.hpp"
#include "m3/state/state.hpp"

namespace recomp {

namespace {

constexpr std::uint32_t serial_interrupt = 0x40;
constexpr std::uint32_t first_line_interrupts = 0x0D;
constexpr std::uint32_t last_line_interrupt = 0x02;
constexpr std::uint32_t serial_enable_bit = 0x20;
constexpr std::uint64_t max_loaded_cycles = std::uint64_t{1} << 63;

void raise(m3::Bus& b, std::uint32_t bits) {
    b.pending |= bits;
    b.interrupt_changed();
}

}  // namespace

FrameTiming::FrameTiming(std::uint64_t clock, m3::Bus& board)
    : cycles_per_frame(frame_cycles(clock)),
      cycles_per_line(cycles_per_frame / 424),
      lead_in(cycles_per_line * 40),
      board_(&board) {}

FrameTiming::~FrameTiming() {
    on_frame = nullptr;
    on_line = nullptr;
}

std::uint64_t FrameTiming::frame_event_time() const {
    switch (phase) {
    case lead_in_phase: return frame_start + std::uint64_t{ticks} * serial_tick_cycles;
    case first_line_phase: return frame_start + lead_in;
    case raster_phase: return frame_start + lead_in + std::uint64_t{line} * cycles_per_line;
    default: return frame_start + cycles_per_frame;
    }
}

std::uint64_t FrameTiming::advance(Context& context) { return advance_to(context.cycles); }

std::uint64_t FrameTiming::advance_to(std::uint64_t cycles) {
    m3::Bus& b = *board_;
    for (;;) {
        std::uint64_t e = frame_event_time();
        std::uint64_t h = ~0ull;
        if (b.dma_busy) h = b.dma_done_at;
        if (!b.serial_direct) h = std::min(h, b.usart.next_event());
        std::uint64_t next = std::min(e, h);
        if (cycles < next) return next;
        b.serial_catch_up(next);
        b.dma_check(next);
        if (h < e) continue;
        frame_event(cycles);
    }
}

void FrameTiming::frame_event(std::uint64_t cycles) {
    m3::Bus& b = *board_;
    switch (phase) {
    case lead_in_phase:
        // The serial port's interrupt, while the board runs its port without timing: at most
        // 129 a frame, 1000 cycles apart, and never into the first line.
        if (b.serial_direct && (b.serial_control & serial_enable_bit) && (b.enabled & serial_interrupt) &&
            ticks <= max_serial_ticks - 1 && (std::uint64_t{ticks} + 1) * serial_tick_cycles < lead_in) {
            raise(b, serial_interrupt);
            ++ticks;
        } else {
            phase = first_line_phase;
        }
        break;
    case first_line_phase:
        raise(b, first_line_interrupts);
        flip_line = b.tile_regs[2];
        line = 0;
        phase = raster_phase;
        break;
    case raster_phase:
        if (line == flip_line) {
            b.real3d_status_bit = !b.real3d_status_bit;
            b.real3d.begin_frame();
        }
        if (line == raster_lines - 1) raise(b, last_line_interrupt);
        if (on_line) on_line(line);
        if (++line == raster_lines) phase = frame_end_phase;
        break;
    default:
        if (b.net_board) {
            b.net_board->run_until(cycles);
            b.net_board->frame_tick();
        }
        frame_start += cycles_per_frame;
        ++frames;
        ticks = 0;
        phase = lead_in_phase;
        if (on_frame) on_frame();
        b.real3d.end_frame(b.jtag.config_word(0));
        break;
    }
}

void FrameTiming::transfer_state(m3::State& s, std::uint64_t loaded_cycles) {
    s.tag("frame timing");
    s.values(frame_start, frames, flip_line, line, ticks, phase);
    if (!s.loading) return;
    s.check(phase <= frame_end_phase, "save state: frame timing phase out of range");
    s.check(line <= (phase == raster_phase ? raster_lines - 1 : raster_lines), "save state: frame timing line out of range");
    s.check(ticks <= max_serial_ticks, "save state: frame timing ticks out of range");
    // A run takes centuries to count to 2^63 cycles; past it, only a damaged state leads, and
    // the frame times would wrap past 2^64 and replay frames without end.
    s.check(loaded_cycles < max_loaded_cycles, "save state: the processor's cycle count is out of range");
    // The guest may stand a little past the frame's end when a slow tick came late, so the
    // frame may lie from one frame after the cycle count to one frame before its end.
    bool near = frame_start - std::min(frame_start, loaded_cycles) <= cycles_per_frame &&
                loaded_cycles - std::min(loaded_cycles, frame_start) <= 2 * cycles_per_frame;
    s.check(near, "save state: frame timing does not match the processor's cycles");
}

}  // namespace recomp
