// One main board put together the way the game's run builds it: the bus on the ROM set with its
// set-up flags, clock and EEPROM, the guest context over it with the game hook, and the frame
// timing as the context's scheduler. The owner runs it and hands the sound commands on.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "jit/context.hpp"
#include "jit/frame_timing.hpp"
#include "m3/bus/board_state.hpp"
#include "m3/bus/bus.hpp"

namespace m3 {
struct RomSet;
class State;
class LinkRing;
class NetLink;
}  // namespace m3

namespace recomp {

inline constexpr std::uint64_t board_clock = 166000000;
inline constexpr std::uint64_t sound_rate = 44100;

struct BoardSettings {
    bool midi_burst = false;   // sound commands skip the serial port's timing
    bool dma_instant = false;  // DMA transfers take no time
    bool game_hook = true;
    // The cabinet's net board: the comm board with its own 68000 unless "--netboard" chose the
    // simulated one. Linked cabinets hand theirs over through the bus afterwards.
    bool netboard_real = true;
    // The ring of this PC's linked cabinets: the net board speaks over the ring's port for
    // ring_board (the comm board without a ring keeps a loopback link of its own).
    const m3::LinkRing* ring = nullptr;
    std::uint64_t ring_board = 0;
    bool old_link = false;  // "--net-old-link": the comm board's old link behaviour
    // A link to other PCs' cabinets (the arcade link over a room): with one, the net board is the
    // simulated one over it, whatever the ring and "--netboard" say.
    std::function<std::unique_ptr<m3::NetLink>()> link_maker;
    std::optional<std::array<std::uint16_t, 64>> eeprom;  // the board's stored contents
    std::optional<std::int64_t> clock_seconds;            // default: the host's local time, read as UTC
};

// A byte for the sound board and the output sample at which it arrives.
struct SoundCommand {
    std::uint8_t byte;
    std::uint64_t sample;
    bool operator==(const SoundCommand&) const = default;
};

// The sample (at 44,100 Hz) of a guest cycle.
std::uint64_t sample_of_cycle(std::uint64_t cycle);

// The host's local time as seconds since 1970 read as UTC: the board's clock shows the wall time.
std::int64_t local_time_as_utc();

class Board {
public:
    Board(const m3::RomSet& roms, std::span<const jit::EntryRow> functions, std::span<const jit::EntryRow> blocks,
          const BoardSettings& settings = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    m3::Bus& bus() { return *bus_; }
    Context& context() { return *context_; }
    FrameTiming& timing() { return *timing_; }

    // Runs the guest from `pc` with the frame timing attached; a forever run restarts at the main
    // loop and never returns except by an exception.
    void run(std::uint32_t pc, bool forever);

    // Empties the bus's list of sent serial bytes, each at its sample time.
    std::vector<SoundCommand> take_sound_commands();

    // Onto another tier's code of the same translation, between runs (Context::switch_code).
    void switch_code(std::span<const jit::EntryRow> functions, std::span<const jit::EntryRow> blocks) {
        context_->switch_code(functions, blocks);
    }

    // The board's state, with the sound section when one is given.
    void transfer_state(m3::State& s, const m3::StateSection& sound = {});

private:
    void attach_scheduler();

    std::unique_ptr<m3::Bus> bus_;
    std::unique_ptr<Context> context_;
    std::unique_ptr<FrameTiming> timing_;
};

}  // namespace recomp
