// The digital music board: a 68000 with its program ROM and 128 KB of RAM that takes the main board's
// sound-command bytes and drives the MPEG player (mpeg_player.hpp) that plays the game's music from the
// MPEG ROM. The sound board owns it, feeds it every command byte and mixes its output.
//
// The 68000 runs at 11 MHz against the 44,100 Hz output: exactly output_samples x 11,000,000 / 44,100
// cycles in total, in slices that end at the next timer tick, command byte or output time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "m3/sound/mpeg_player.hpp"
#include "m3/m68k/saved_m68k.hpp"
#include "m3/state/tracked_memory.hpp"

namespace m3 {

class State;

class Dsb2 {
public:
    using u8 = std::uint8_t;
    using u16 = std::uint16_t;
    using u32 = std::uint32_t;
    using u64 = std::uint64_t;
    using i16 = std::int16_t;

    class Cpu final : public SavedM68k {
    public:
        explicit Cpu(Dsb2* board) : board(board) {}
        std::uint8_t read8(std::uint32_t address) const override;
        std::uint16_t read16(std::uint32_t address) const override;
        void write8(std::uint32_t address, std::uint8_t value) const override;
        void write16(std::uint32_t address, std::uint16_t value) const override;
        void interrupt_taken(std::uint8_t level) override;
        Dsb2* board;
    };

    static constexpr u64 cpu_hz = 11000000;
    static constexpr u64 output_hz = 44100;
    static constexpr u64 timer_period = 11000;  // 1 ms
    static constexpr u64 byte_spacing = 3520;   // 320 us between delivered command bytes
    static constexpr std::size_t ram_size = 0x20000;

    // The ROMs are not owned; the ROM set outlives the board.
    Dsb2(const u8* program, std::size_t program_size, const u8* mpeg, std::size_t mpeg_size);
    ~Dsb2();
    Dsb2(const Dsb2&) = delete;
    Dsb2& operator=(const Dsb2&) = delete;

    void reset();
    void receive(u8 byte);
    // Renders `count` stereo frames (left, right) into `frames`.
    void render(std::size_t count, i16* frames);
    void transfer_state(State& state);

    u64 irq_taken[8] = {};
    const u8* program_rom;
    std::size_t program_size;
    const u8* mpeg_rom;
    std::size_t mpeg_size;
    TrackedBlock ram_block;
    u8* ram;  // ram_block's bytes
    std::unique_ptr<Cpu> cpu;
    MpegPlayer player;
    std::deque<u8> queue;
    u8 latch = 0;
    bool byte_pending = false;
    bool timer_pending = false;
    u64 next_delivery = 0;
    u64 next_timer = 0;
    u8 aux_register = 0;
    u64 output_samples = 0;

private:
    // The program ROM's 64 KB pages below 0x20000 that the ROM does not fill, as instruction fetches
    // see them: the ROM's bytes, then zeros.
    std::vector<u8> rom_padding;

    u8 read_byte(u32 address);
    [[gnu::noinline]] u16 read_word_slow(u32 address);
    void write_byte(u32 address, u8 value);
    void update_level();
    void run_until(u64 target);
};

}  // namespace m3
