#include "jit/guest_state.hpp"

#include <cstddef>

#include "jit/frame_timing.hpp"
#include "m3/bus/board_state.hpp"
#include "m3/state/state.hpp"

namespace recomp {

static_assert(offsetof(Registers, reservation_valid) == register_block_size,
              "the saved register block is the registers up to the reservation flag");

void transfer_state(Context& c, m3::State& s) {
    s.tag("ppc");
    if (!s.loading) {
        c.regs.fpscr = fpscr_with_fprf(c.regs);
        c.regs.fprf_kind = 0;
    }
    s.bytes(&c.regs, register_block_size);
    s.flag(c.regs.reservation_valid);
    if (s.loading) c.regs.fprf_kind = 0;
    // The block now running is counted again when the guest resumes at its start.
    std::uint64_t blocks = c.block_count - 1;
    s.values(blocks, c.cycles, c.next_pc, c.external_interrupts, c.decrementer_interrupts, c.scheduler_due,
             c.time_base_offset, c.dec_value, c.dec_written_at, c.dec_fires_at);
    s.flag(c.dec_pending);
    if (!s.loading) return;
    c.block_count = blocks;
    c.exception_returns.clear();
    c.call_depth = 0;
    c.current_entry = 0;
    c.safe_point_callback = nullptr;
    c.safe_point_exit = nullptr;
    // A restart of this context's own run is not the loaded guest's: its check at the loop head
    // would put the loaded counters back to the old run's.
    c.restart_taken = false;
    c.deadline = c.cycles;
}

void transfer_board_state(m3::State& s, Context& context, FrameTiming& timing, m3::Bus& bus,
                          const m3::StateSection& sound) {
    m3::serialize_game_state(
        s, [&](m3::State& st) { transfer_state(context, st); },
        [&](m3::State& st) { timing.transfer_state(st, context.cycles); }, bus, sound);
}

}  // namespace recomp
