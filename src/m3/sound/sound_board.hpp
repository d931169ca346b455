// The sound board: a 68000 running the sound program, two SCSP chips each with 512 KB of sound RAM, a
// bank register over the sample ROM, and the serial input through which the main board's command
// bytes arrive. It owns the optional music board and mixes its output into the first chip's pair.
//
// It is pulled by the sound output, one 44,100 Hz sample at a time: each sample comes from the state
// the 68000 left at the end of the previous one, then the first chip's timers tick and the 68000 runs
// 256 cycles (11,289,600 per second).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "m3/sound/dsb2.hpp"
#include "m3/m68k/saved_m68k.hpp"
#include "m3/sound/scsp.hpp"

namespace m3 {

class State;

class SoundBoard {
public:
    using u8 = std::uint8_t;
    using u16 = std::uint16_t;
    using u32 = std::uint32_t;
    using u64 = std::uint64_t;
    using i16 = std::int16_t;
    using i32 = std::int32_t;

    class Cpu final : public SavedM68k {
    public:
        explicit Cpu(SoundBoard* board) : board(board) {}
        std::uint8_t read8(std::uint32_t address) const override;
        std::uint16_t read16(std::uint32_t address) const override;
        void write8(std::uint32_t address, std::uint8_t value) const override;
        void write16(std::uint32_t address, std::uint16_t value) const override;
        void interrupt_taken(std::uint8_t level) override { board->irq_taken[level & 7] += 1; }
        SoundBoard* board;
    };

    static constexpr std::size_t ram_size = 0x80000;
    static constexpr u64 cycles_per_sample = 256;
    static constexpr u64 output_hz = 44100;

    // The ROMs are not owned; the ROM set outlives the board.
    SoundBoard(const u8* program, std::size_t program_size, const u8* samples, std::size_t samples_size);
    ~SoundBoard();
    SoundBoard(const SoundBoard&) = delete;
    SoundBoard& operator=(const SoundBoard&) = delete;

    void reset();
    // Hands the board its music board, destroying any it had.
    void set_music(std::unique_ptr<Dsb2> board) { music = std::move(board); }
    void receive(u8 byte);
    // Renders `count` frames of `channels` (4: first chip front, second chip rear; otherwise 2, the
    // chips averaged) and runs the board for `count` samples.
    void render(i16* out, std::size_t count, int channels);
    // Bytes waiting in the first chip's MIDI input; the sound output holds bytes back above 191.
    u8 midi_waiting() const { return scsp1.midi_waiting(); }
    void transfer_state(State& state);

    u64 midi_in = 0;
    u64 irq_taken[8] = {};
    const u8* program_rom;
    std::size_t program_size;
    const u8* sample_rom;
    std::size_t sample_size;
    TrackedBlock ram1_block;
    TrackedBlock ram2_block;
    u8* ram1;
    u8* ram2;
    Scsp scsp1;
    Scsp scsp2;
    std::unique_ptr<Cpu> cpu;
    std::unique_ptr<Dsb2> music;
    std::vector<i16> music_frames;  // the music board's frames of this block, left and right
    u8 bank = 0;
    u64 samples = 0;
    i32 sound_volume = 100;
    i32 music_volume = 100;

private:
    u8 read_byte(u32 address);
    void write_byte(u32 address, u8 value);
    // Out of line, so that the CPU's short paths stay small.
    [[gnu::noinline]] u16 read_word_slow(u32 address);
    [[gnu::noinline]] void write_word_slow(u32 address, u16 value);
    u8 sample_byte(u32 address) const;
    u8 program_byte(u32 address) const;
    void scsp1_accessed(u32 address);
};

}  // namespace m3
