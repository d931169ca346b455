/*
 * Connects the 68000 to its memory map and drives the board one output sample at a time. The CPU's
 * bus calls go to the sound RAMs, the chips' registers, the bank register or the ROMs, with short
 * paths for the commonest word accesses. The render loop takes a sample from both chips, mixes in
 * the music, ticks the first chip and then runs the CPU up to an absolute cycle count derived from
 * samples. That counter and the CPU clock must stay in step, which reset and state loading both
 * see to.
 */
#include "m3/sound/sound_board.hpp"

#include <algorithm>
#include <cstring>

#include "m3/state/state.hpp"

namespace m3 {

// The initialisers rely on the members' declaration order: the blocks must exist before ram1 and
// ram2 point into them, and those before the chips receive them.
SoundBoard::SoundBoard(const u8* program, std::size_t program_size_, const u8* samples_, std::size_t samples_size)
    : program_rom(program),
      program_size(program_size_),
      sample_rom(samples_),
      sample_size(samples_size),
      ram1_block(ram_size),
      ram2_block(ram_size),
      ram1(ram1_block.data()),
      ram2(ram2_block.data()),
      scsp1(ram1, ram_size, true),
      scsp2(ram2, ram_size, false),
      cpu(std::make_unique<Cpu>(this)) {
    // Instruction fetches from the sound RAMs and the program ROM skip the memory map; the map
    // mirrors each at its own size, as these pages do.
    for (u32 page = 0; page < 0x10; ++page) {
        // Each 1 MB window holds 16 pages of 64 KB, so the 512 KB RAM appears twice: page 8 is
        // page 0 again.
        cpu->set_fetch_page(page, ram1 + ((page << 16) & (ram_size - 1)));
        cpu->set_fetch_page(0x20 + page, ram2 + ((page << 16) & (ram_size - 1)));
        // A page needs 64 KB behind it and the mask a power of two; with any other ROM size no
        // page is set for this window.
        if (program_size >= 0x10000 && (program_size & (program_size - 1)) == 0)
            cpu->set_fetch_page(0x60 + page, program_rom + (((0x60 + page) << 16) & (program_size - 1)));
    }
    reset();
}

SoundBoard::~SoundBoard() = default;

// The copy must come before the CPU's reset, which loads the stack pointer and program counter
// from address 0. The rest of the sound RAM keeps its contents.
void SoundBoard::reset() {
    // The 68000's reset vectors come from the program ROM.
    if (program_size) std::memcpy(ram1, program_rom, std::min<std::size_t>(16, program_size));
    bank = 0;
    cpu->reset();
    // samples is not reset, so the clock is set to match it; otherwise the next execute_until
    // target would be far from the CPU's clock.
    cpu->set_clock(std::int64_t(samples * cycles_per_sample));
}

void SoundBoard::receive(u8 byte) {
    midi_in += 1;
    scsp1.receive_midi(byte);
    if (music) music->receive(byte);
}

// The sample ROM is seen through an 8 MB window. With bank bit 0x10 set and a ROM above 8 MB,
// address 0x800010 reads offset 0x800010; with the bit clear it reads 0x10. Offsets past the end
// read 0.
SoundBoard::u8 SoundBoard::sample_byte(u32 a) const {
    const std::size_t base = (bank & 0x10) && sample_size > 0x800000 ? 0x800000 : 0;
    const std::size_t at = (a & 0x7FFFFF) + base;
    return at < sample_size ? sample_rom[at] : 0;
}

SoundBoard::u8 SoundBoard::program_byte(u32 a) const {
    if (!program_size) return 0;
    // The window repeats at the ROM's size, which is a power of two on the real board; with any other
    // size the masked offset can pass the end, and those bytes read 0.
    const std::size_t at = a & (program_size - 1);
    return at < program_size ? program_rom[at] : 0;
}

// An access to these registers may change the first chip's interrupt request, so the CPU's level
// is refreshed at once instead of at the end of the sample. The second chip drives no interrupt.
void SoundBoard::scsp1_accessed(u32 a) {
    const u32 reg = a & 0xFFF;
    if (reg >= 0x400 && reg < 0x430) cpu->set_interrupt_level(scsp1.interrupt_level());
}

// Address bits 20-23 choose the device, and 8 to 15 are all sample ROM.
SoundBoard::u8 SoundBoard::read_byte(u32 a) {
    switch ((a >> 20) & 0xF) {
    case 0: return ram1[a & 0x7FFFF];
    case 1: {
        // The value is kept before the refresh because reading a register may itself change the
        // interrupt level.
        const u8 v = scsp1.read8(a & 0xFFF);
        scsp1_accessed(a);
        return v;
    }
    case 2: return ram2[a & 0x7FFFF];
    case 3: return scsp2.read8(a & 0xFFF);
    case 6: return program_byte(a);
    case 4: case 5: case 7: return 0;
    default: return sample_byte(a);
    }
}

SoundBoard::u16 SoundBoard::read_word_slow(u32 a) {
    // An even address keeps the second byte inside the RAM: the highest pair is 0x7FFFE and
    // 0x7FFFF.
    a &= ~1u;
    switch ((a >> 20) & 0xF) {
    case 0: return u16(ram1[a & 0x7FFFF] << 8 | ram1[(a & 0x7FFFF) + 1]);
    case 1: {
        const u16 v = scsp1.read16(a & 0xFFF);
        scsp1_accessed(a);
        return v;
    }
    case 2: return u16(ram2[a & 0x7FFFF] << 8 | ram2[(a & 0x7FFFF) + 1]);
    case 3: return scsp2.read16(a & 0xFFF);
    case 6: return u16(program_byte(a) << 8 | program_byte(a + 1));
    case 4: case 5: case 7: return 0;
    default: return u16(sample_byte(a) << 8 | sample_byte(a + 1));
    }
}

void SoundBoard::write_byte(u32 a, u8 v) {
    switch ((a >> 20) & 0xF) {
    case 0: ram1[a & 0x7FFFF] = v; break;
    case 1:
        scsp1.write8(a & 0xFFF, v);
        scsp1_accessed(a);
        break;
    case 2: ram2[a & 0x7FFFF] = v; break;
    case 3: scsp2.write8(a & 0xFFF, v); break;
    case 4:
        // The bank register sits on the low half of the bus: a byte write reaches it at the odd
        // address, and a word write at the even one supplies it from its low byte.
        if ((a & 0xFFFFF) == 1) bank = v;
        break;
    default: break;
    }
}

void SoundBoard::write_word_slow(u32 a, u16 v) {
    a &= ~1u;
    switch ((a >> 20) & 0xF) {
    case 0:
        ram1[a & 0x7FFFF] = u8(v >> 8);
        ram1[(a & 0x7FFFF) + 1] = u8(v);
        break;
    case 1:
        scsp1.write16(a & 0xFFF, v);
        scsp1_accessed(a);
        break;
    case 2:
        ram2[a & 0x7FFFF] = u8(v >> 8);
        ram2[(a & 0x7FFFF) + 1] = u8(v);
        break;
    case 3: scsp2.write16(a & 0xFFF, v); break;
    case 4:
        if ((a & 0xFFFFF) == 0) bank = u8(v);
        break;
    default: break;
    }
}

std::uint8_t SoundBoard::Cpu::read8(std::uint32_t a) const { return board->read_byte(a & 0xFFFFFF); }
std::uint16_t SoundBoard::Cpu::read16(std::uint32_t a) const {
    // Program fetches and the first sound RAM take the short way; the rest goes through the map.
    const SoundBoard& b = *board;
    if ((a & 0xF00000) == 0) {
        const std::uint8_t* p = b.ram1 + (a & 0x7FFFE);
        return std::uint16_t(p[0] << 8 | p[1]);
    }
    // The mask, size - 2, both wraps the address and makes it even, so the two bytes lie inside
    // the ROM. Other sizes go through program_byte, which checks the end.
    if ((a & 0xF00000) == 0x600000 && b.program_size >= 2 && (b.program_size & (b.program_size - 1)) == 0) {
        const std::size_t at = a & (b.program_size - 2);
        return std::uint16_t(b.program_rom[at] << 8 | b.program_rom[at + 1]);
    }
    return board->read_word_slow(a & 0xFFFFFF);
}
void SoundBoard::Cpu::write8(std::uint32_t a, std::uint8_t v) const { board->write_byte(a & 0xFFFFFF, v); }
void SoundBoard::Cpu::write16(std::uint32_t a, std::uint16_t v) const {
    if ((a & 0xF00000) == 0) {
        std::uint8_t* p = board->ram1 + (a & 0x7FFFE);
        p[0] = std::uint8_t(v >> 8);
        p[1] = std::uint8_t(v);
        return;
    }
    board->write_word_slow(a & 0xFFFFFF, v);
}

// out must hold count frames of 4 values when channels is 4, otherwise of 2.
void SoundBoard::render(i16* out, std::size_t count, int channels) {
    // Zeroed for each block, so without a music board the mix adds silence.
    music_frames.assign(2 * count, 0);
    if (music) music->render(count, music_frames.data());
    auto clamp16 = [](i32 v) { return i16(std::clamp(v, -32768, 32767)); };
    for (std::size_t i = 0; i < count; ++i) {
        auto [l1, r1] = scsp1.sample(0, 0);
        auto [l2, r2] = scsp2.sample(0, 0);
        if (sound_volume != 100) {
            l1 = sound_volume * l1 / 100;
            r1 = sound_volume * r1 / 100;
            l2 = sound_volume * l2 / 100;
            r2 = sound_volume * r2 / 100;
        }
        // Music has its own volume and joins the first chip's pair before clamping, so the sum is
        // limited once.
        l1 += music_volume * music_frames[2 * i] / 100;
        r1 += music_volume * music_frames[2 * i + 1] / 100;
        if (channels == 4) {
            out[4 * i] = clamp16(l1);
            out[4 * i + 1] = clamp16(r1);
            out[4 * i + 2] = clamp16(l2);
            out[4 * i + 3] = clamp16(r2);
        } else {
            // Halving the sum keeps two loud chips in range: 20000 and 30000 give 25000.
            out[2 * i] = clamp16((l1 + l2) / 2);
            out[2 * i + 1] = clamp16((r1 + r2) / 2);
        }
        scsp1.tick();
        cpu->set_interrupt_level(scsp1.interrupt_level());
        // The target counts from the start and not from where the CPU stopped, so cycles run past
        // one target come off the next sample and no drift builds up.
        cpu->execute_until(std::int64_t((samples + 1) * cycles_per_sample));
        samples += 1;
    }
}

// Saving and loading run the same calls, so their order is the state's format.
void SoundBoard::transfer_state(State& st) {
    st.tag("sound board");
    st.region(ram1, ram_size);
    st.region(ram2, ram_size);
    scsp1.transfer_state(st);
    scsp2.transfer_state(st);
    cpu->transfer_state(st);
    st.value(bank);
    st.value(samples);
    st.value(midi_in);
    st.bytes(irq_taken, sizeof irq_taken);
    if (st.loading) {
        // The CPU clock may differ from the sample count by at most one second of cycles, 44100 *
        // 256. Adding on both sides avoids an unsigned subtraction that would wrap, and the bound
        // on samples keeps the product far from overflow.
        const u64 clock = u64(cpu->clock()), at = samples * cycles_per_sample, second = 11289600;
        st.check(samples <= (u64(1) << 40) && at + second >= clock && clock + second >= at,
                 "save state: the sound board's clock and its samples disagree");
    }
    // Stored so that a load can compare it with this board; a mismatch would leave the music
    // board's data unread, or read data that is not there.
    bool has_music = music != nullptr;
    st.flag(has_music);
    if (st.loading) st.check(has_music == (music != nullptr), "save state: saved with the music board, or without it");
    if (music) music->transfer_state(st);
}

}  // namespace m3
