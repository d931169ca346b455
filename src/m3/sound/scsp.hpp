// One SCSP sound chip of the sound board: 32 sample slots with envelopes, LFOs and FM, an effect DSP
// with its ring buffer in sound RAM, three timers, an interrupt controller, a MIDI input queue and the
// stereo mix. Rendered at the output rate, one `sample` per 44,100 Hz tick, with integer arithmetic only
// (floating point is used once, to build the shared tables), so every PC renders the same samples.
//
// The slot voices live in scsp_slot.cpp, the DSP in scsp_dsp.cpp, the shared tables in scsp_tables.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace m3 {

class State;
namespace dsp {
class Code;
}

// The static tables that every chip shares, built once per process on first use.
struct ScspTables {
    using i32 = std::int32_t;
    i32 attenuation[1024];
    i32 attack[64];
    i32 decay[64];
    i32 level_left[65536];
    i32 level_right[65536];
    i32 plfo_wave[4][256];
    i32 alfo_wave[4][256];
    i32 plfo_depth[8][256];
    i32 alfo_depth[8][256];
    float lfo_freq[32];
    // Each waveform through each depth table, times 16: one lookup per LFO step. The pitch factor is
    // out of 4096; `unity` (all 4096) stands in for an LFO that is off, which leaves the value as it is.
    i32 plfo_factor[4][8][256];
    i32 alfo_factor[4][8][256];
    i32 unity[256];
};
const ScspTables& scsp_tables();

class Scsp {
public:
    using u8 = std::uint8_t;
    using u16 = std::uint16_t;
    using u32 = std::uint32_t;
    using i16 = std::int16_t;
    using i32 = std::int32_t;

    enum EnvState : u8 { attack = 0, decay1 = 1, decay2 = 2, release = 3 };

    struct Slot {
        u16 regs[16] = {};
        bool playing = false;
        u32 start = 0;
        u32 pos = 0;
        u32 partner = 0;
        u32 step = 0;
        bool backwards = false;
        i32 env_level = 0;
        u8 env_state = release;
        i32 attack_step = 0, decay1_step = 0, decay2_step = 0, release_step = 0;
        i32 decay_limit = 0;
        bool env_hold = false;
        bool decay_passed = false;
        u16 plfo_phase = 0;
        i32 plfo_step = 0;
        const i32* plfo_wave_table = nullptr;
        const i32* plfo_depth_table = nullptr;
        u16 alfo_phase = 0;
        i32 alfo_step = 0;
        const i32* alfo_wave_table = nullptr;
        const i32* alfo_depth_table = nullptr;
        // The mix factors that registers 6, 10 and 11 select, kept with them (not saved); the fields
        // of registers 7 and 10 that the per-sample loop takes are kept with them too (below).
        i32 mix_to_dsp = 0, mix_left = 0, mix_right = 0, mix_to_stack = 0;
        // The effect return's factors for the external input that slots 16 and 17 place, from
        // register 11 (not saved); the chip keeps those of the DSP outputs (effect_return).
        i32 ext_left = 0, ext_right = 0;
        // For the per-sample loop, kept with the registers and the LFO set-up (not saved): each LFO's
        // factor table and phase step (`unity` and 0 when off); and the positions between which a
        // move reaches no loop point, end or loop-link point, so that it needs no loop handling:
        // below `forward_limit` (`forward_limit_link` in an attack with the loop link on) moving
        // forward, and from `backward_low` for `backward_span` moving backward.
        const i32* plfo_factor = nullptr;
        const i32* alfo_factor = nullptr;
        i32 plfo_add = 0, alfo_add = 0;
        u32 forward_limit = 0, forward_limit_link = 0, backward_low = 0, backward_span = 0;
        // Register 10's mix input and register 7's modulation fields, the shift 26 - `mod_level`.
        u8 send = 0, fm_x = 0, fm_y = 0, fm_shift = 26;

        // Register fields.
        bool key_on() const { return regs[0] & 0x0800; }
        u32 sign_ctl() const { return (regs[0] >> 9) & 3; }
        u32 source_ctl() const { return (regs[0] >> 7) & 3; }
        u32 loop_ctl() const { return (regs[0] >> 5) & 3; }
        bool pcm8() const { return regs[0] & 0x10; }
        u32 loop_start() const { return regs[2]; }
        u32 loop_end() const { return regs[3]; }
        u32 decay2_rate() const { return regs[4] >> 11; }
        u32 decay1_rate() const { return (regs[4] >> 6) & 0x1F; }
        bool eg_hold() const { return regs[4] & 0x20; }
        u32 attack_rate() const { return regs[4] & 0x1F; }
        bool loop_link() const { return regs[5] & 0x4000; }
        u32 key_scale() const { return (regs[5] >> 10) & 0xF; }
        u32 decay_level() const { return (regs[5] >> 5) & 0x1F; }
        u32 release_rate() const { return regs[5] & 0x1F; }
        bool stack_inhibit() const { return regs[6] & 0x200; }
        bool direct() const { return regs[6] & 0x100; }
        u32 total_level() const { return regs[6] & 0xFF; }
        u32 mod_level() const { return regs[7] >> 12; }
        u32 mod_x() const { return (regs[7] >> 6) & 0x3F; }
        u32 mod_y() const { return regs[7] & 0x3F; }
        i32 octave() const { return i32((regs[8] >> 11) & 0xF) - (((regs[8] >> 11) & 8) ? 16 : 0); }
        u32 fns() const { return regs[8] & 0x3FF; }
        u32 lfo_freq() const { return (regs[9] >> 10) & 0x1F; }
        u32 plfo_wave() const { return (regs[9] >> 8) & 3; }
        u32 plfo_depth() const { return (regs[9] >> 5) & 7; }
        u32 alfo_wave() const { return (regs[9] >> 3) & 3; }
        u32 alfo_depth() const { return regs[9] & 7; }
        u32 dsp_input() const { return (regs[10] >> 3) & 0xF; }
        u32 dsp_input_level() const { return regs[10] & 7; }
        u32 direct_level() const { return regs[11] >> 13; }
        u32 direct_pan() const { return (regs[11] >> 8) & 0x1F; }
        u32 effect_level() const { return (regs[11] >> 5) & 7; }
        u32 effect_pan() const { return regs[11] & 0x1F; }
    };

    // One microprogram step split into its fields, rebuilt after the program changes.
    struct Step {
        u8 temp_read, temp_write_addr, input_read, input_write_addr;
        u8 y_sel, efreg_addr, shift, coef_index, madrs_index;
        bool temp_write, x_sel, input_write, table, mem_write, mem_read, efreg_write;
        bool adrs_latch, frac_latch, y_latch, negate_b, zero_b, b_sel, no_float, adrs_add, next_addr;
        // Derived once per decode so that a run needs few branches.
        u8 temp_sink;   // 0, or 128 to send the temp write to a scratch entry
        bool raw;       // the input is memval itself, not sign-extended
        bool memory;    // a ring buffer access (odd steps only)
        bool latches;   // any of the Y, fraction and address latches
        u8 kind;        // y_sel, shift and the B source together: the run's one dispatch per step
    };

    struct Dsp {
        u32 ring_base = 0;
        u32 ring_size = 8192;
        u16 coef[64] = {};
        u16 madrs[32] = {};
        u16 program[512] = {};
        i32 temp[128] = {};
        i32 mems[32] = {};
        i32 dec = 0;
        i32 mixs[16] = {};
        i16 exts[2] = {};
        i16 efreg[16] = {};
        bool stopped = true;
        u32 step_count = 0;
        Step decoded[128] = {};
        bool decoded_valid = false;
        u32 decoded_end = 0;  // the first step whose input ends the run (128: none)
        std::shared_ptr<const dsp::Code> code;  // the decoded steps as machine code, where the host has it
        u32 code_count = 0;                     // the step count the code was made for
        bool code_failed = false;               // no executable memory: the interpreter runs
        // Every temp entry is known to hold a 24-bit value, sign-extended, as the DSP writes them; a
        // run's check finds it, and loading (or setting temp from outside) must clear it.
        bool temp_narrow = false;
        i32 coef_y[64] = {};  // coef as a step's Y takes it (>> 3), kept with coef (not saved)

        // Whether runs use generated code where the host has it (the interpreter otherwise); the
        // tests compare the two.
        static inline bool codegen = true;

        void run(u8* ram);
        u16 read16(u32 offset) const;
        void write16(u32 offset, u16 value);
        void decode();
    };

    // The 16-bit float form of ring-buffer words.
    static i32 float_decode(u16 word);
    static u16 float_encode(i32 value);

    Scsp(u8* ram, std::size_t ram_size, bool first);

    // Whether a move that reaches no loop point skips the loop handling (the full handling
    // otherwise); the tests compare the two.
    static inline bool loop_shortcut = true;

    u8 read8(u32 offset);
    u16 read16(u32 offset);
    void write8(u32 offset, u8 value);
    void write16(u32 offset, u16 value);

    void receive_midi(u8 byte);
    u8 midi_waiting() const { return u8(midi_write - midi_read); }
    void tick();
    u8 interrupt_level();
    std::pair<i32, i32> sample(i16 ext0, i16 ext1);
    u32 playing_slots() const;
    // Keys a slot off: into its release, or silent at once. The 68000 keys slots off through the
    // key-on execute instead; this is for the program's own use.
    void key_off(u32 slot, bool with_release);
    void transfer_state(State& state);

    // Fields in the order the chip keeps them.
    std::uint64_t midi_dropped = 0;
    u8* ram;
    std::size_t ram_size;
    bool first;
    const ScspTables& tables;  // the shared tables, not saved
    u16 common[24] = {};
    Slot slots[32];
    i16 stack[64] = {};
    u8 stack_pos = 0;
    u32 noise = 1;
    Dsp dsp;
    u32 timers[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    u16 main_int_enable = 0;
    u16 main_int_pending = 0;
    u8 midi_queue[256] = {};
    u8 midi_write = 0;
    u8 midi_read = 0;

    // Common register indexes (offset 0x400 + 2n).
    enum Common : u32 {
        output_ctl = 0, ring_ctl = 1, midi_in_reg = 2, midi_out_reg = 3, monitor = 4,
        timer_a = 12, timer_b = 13, timer_c = 14, int_enable = 15, int_pending = 16, int_reset = 17,
        int_level0 = 18, int_level1 = 19, int_level2 = 20,
        main_int_enable_reg = 21, main_int_pending_reg = 22, main_int_reset = 23,
    };

private:
    // The effect return's factors of DSP outputs 0..15, left and right, from slots 0..15's register
    // 11 (0 with no effect level; not saved). All lie within 16 bits, so the mix takes 16 at a time.
    i16 effect_return[2][16] = {};

    u16 read_word(u32 offset, bool pop_midi);
    u16 read_common(u32 offset, bool pop_midi);
    void write_common(u32 offset);
    void slot_register_written(u32 slot, u32 reg);
    void update_mix(Slot& slot);
    void update_lfo(Slot& slot);
    static void update_loop(Slot& slot);
    void key_on(Slot& slot);
    // ram and tables passed in, so that the slot loop keeps them in registers.
    template <bool Shortcut>
    i32 slot_output(Slot& slot, u32 stack_at, const u8* ram, const ScspTables& tables);
    // Every playing slot one sample on: the direct mix into left and right, the sends into the DSP.
    void mix_slots(i32& left, i32& right);
    template <bool Shortcut>
    void mix_slots_with(i32& left, i32& right);
};


}  // namespace m3
