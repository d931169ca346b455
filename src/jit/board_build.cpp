#include "jit/board_build.hpp"

#include <ctime>

#include "jit/game_hooks.hpp"
#include "jit/guest_state.hpp"
#include "m3/state.hpp"

namespace recomp {

namespace {

std::uint32_t board_read(void* board, std::uint32_t address, std::uint32_t size) {
    auto* b = static_cast<m3::Bus*>(board);
    if (size == 1) return b->read8(address);
    if (size == 2) return b->read16(address);
    return b->read32(address);
}

void board_write(void* board, std::uint32_t address, std::uint32_t value, std::uint32_t size) {
    static_cast<m3::Bus*>(board)->write(address, value, size);
}

// The board's callbacks reach the context through the view's hooks, which the context set.
void interrupt_changed(void* view) {
    auto* v = static_cast<jit::Bus*>(view);
    auto* b = static_cast<m3::Bus*>(v->forward.board);
    v->pending = b->pending;
    v->enabled = b->enabled;
    if (v->hooks.interrupt_changed) v->hooks.interrupt_changed(v->hooks.user);
}

std::uint64_t now(void* view) {
    auto* v = static_cast<jit::Bus*>(view);
    return v->hooks.now ? v->hooks.now(v->hooks.user) : 0;
}

void after_io(void* view) {
    auto* v = static_cast<jit::Bus*>(view);
    if (v->hooks.after_io) v->hooks.after_io(v->hooks.user);
}

}  // namespace

std::uint64_t sample_of_cycle(std::uint64_t cycle) {
    // In two parts, so that no guest cycle count overflows the product.
    return cycle / board_clock * sound_rate + cycle % board_clock * sound_rate / board_clock;
}

std::int64_t local_time_as_utc() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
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

    // The context runs on the view; every access beyond its fast paths goes to the board.
    view_.forward = {board_read, board_write, &b};
    refresh_view();
    context_ = std::make_unique<Context>(view_, functions);
    context_->set_block_rows(blocks);
    b.interrupt_changed = {interrupt_changed, &view_};
    b.now = {now, &view_};
    b.after_io = {after_io, &view_};
    if (settings.game_hook) install_game_hook(*context_, b);

    timing_ = std::make_unique<FrameTiming>(board_clock, b);
    attach_scheduler();
}

Board::~Board() {
    bus_->interrupt_changed = {};
    bus_->now = {};
    bus_->after_io = {};
    context_->scheduler = nullptr;
}

void Board::attach_scheduler() {
    context_->scheduler = timing_.get();
    context_->scheduler_due = 0;
    context_->deadline = context_->cycles;
}

void Board::refresh_view() {
    const m3::Bus& b = *bus_;
    view_.ram = b.ram;
    view_.write_limit8 = b.write_limit8;
    view_.write_limit16 = b.write_limit16;
    view_.write_limit32 = b.write_limit32;
    view_.dirty_pages = b.dirty_pages;
    view_.pending = b.pending;
    view_.enabled = b.enabled;
}

void Board::run(std::uint32_t pc, bool forever) {
    refresh_view();
    context_->run(pc, forever);
}

std::vector<SoundCommand> Board::take_sound_commands() {
    std::vector<SoundCommand> out;
    out.reserve(bus_->serial_out.size());
    for (const m3::SentByte& s : bus_->serial_out) out.push_back({s.byte, sample_of_cycle(s.end)});
    bus_->serial_out.clear();
    return out;
}

void Board::transfer_state(m3::State& s) {
    transfer_board_state(s, *context_, *timing_, *bus_);
    if (s.loading) refresh_view();
}

}  // namespace recomp
