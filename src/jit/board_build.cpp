/*
 * Builds the bus first, then the guest context and the frame timing, which both work on it, and
 * joins those two through the context's scheduler pointer. Sent serial bytes are drained from the
 * bus with their end cycles turned into sample numbers.
 */
#include "jit/board_build.hpp"

#include <ctime>

#include "jit/game_hooks.hpp"
#include "jit/guest_state.hpp"
#include "m3/comm/comm_board.hpp"
#include "m3/link/link_ring.hpp"
#include "m3/link/sim_net_board.hpp"
#include "m3/state/state.hpp"

namespace recomp {

// Rounds down. For 249,000,000 cycles the whole second gives 44,100 and the remaining 83,000,000
// cycles give 22,050, so the result is 66,150.
std::uint64_t sample_of_cycle(std::uint64_t cycle) {
    // In two parts, so that no guest cycle count overflows the product.
    return cycle / board_clock * sound_rate + cycle % board_clock * sound_rate / board_clock;
}

std::int64_t local_time_as_utc() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    // The offset is in seconds east of UTC: at UTC+1 it adds 3,600, so noon UTC reads as 13:00.
    return static_cast<std::int64_t>(t) + local.tm_gmtoff;
}

Board::Board(const m3::RomSet& roms, std::span<const jit::EntryRow> functions, std::span<const jit::EntryRow> blocks,
             const BoardSettings& settings)
    : bus_(std::make_unique<m3::Bus>(roms)) {
    m3::Bus& b = *bus_;
    b.serial_direct = settings.midi_burst;
    b.dma_timed = !settings.dma_instant;
    b.rtc.set_time(settings.clock_seconds ? *settings.clock_seconds : local_time_as_utc(), 0);
    if (settings.eeprom) b.eeprom.words = *settings.eeprom;
    std::unique_ptr<m3::NetLink> port;
    if (settings.ring) port = settings.ring->make_port(settings.ring_board);
    // The link maker wins over the ring, whose port is then dropped unused. With no link, no ring
    // and netboard_real false, net_board is left as the bus made it.
    if (settings.link_maker)
        b.net_board = std::make_unique<m3::SimNetBoard>(settings.link_maker());
    else if (settings.netboard_real)
        b.net_board = std::make_unique<m3::CommBoard>(
            std::move(port), settings.old_link ? m3::CommBoard::old_link_preset() : m3::CommBoard::standard_preset());
    else if (port)
        b.net_board = std::make_unique<m3::SimNetBoard>(std::move(port));

    // The context runs on the board's own bus and takes its time and interrupt hooks.
    context_ = std::make_unique<Context>(b, functions);
    context_->set_block_rows(blocks);
    if (settings.game_hook) install_game_hook(*context_);

    timing_ = std::make_unique<FrameTiming>(board_clock, b);
    attach_scheduler();
}

// Members are destroyed in reverse order, the timing before the context, so the context's pointer
// to it is cleared first.
Board::~Board() { context_->scheduler = nullptr; }

void Board::attach_scheduler() {
    context_->scheduler = timing_.get();
    context_->scheduler_due = 0;
    context_->deadline = context_->cycles;
}

void Board::run(std::uint32_t pc, bool forever) { context_->run(pc, forever); }

std::vector<SoundCommand> Board::take_sound_commands() {
    std::vector<SoundCommand> out;
    out.reserve(bus_->serial_out.size());
    for (const m3::SentByte& s : bus_->serial_out) out.push_back({s.byte, sample_of_cycle(s.end)});
    // Without this the next call would return the same bytes again.
    bus_->serial_out.clear();
    return out;
}

void Board::transfer_state(m3::State& s, const m3::StateSection& sound) {
    transfer_board_state(s, *context_, *timing_, *bus_, sound);
}

}  // namespace recomp
