// SCSP slot voices: register write effects, key-on, the per-sample slot output with its loop modes,
// LFOs, frequency modulation and envelope, and the loop that runs every slot for one sample.
#include "m3/sound/scsp.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace m3 {
namespace {

using u32 = std::uint32_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

// 32-bit products that wrap instead of overflowing.
inline i32 mul(i32 a, i32 b) { return i32(u32(a) * u32(b)); }

// A signed 16-bit sample as sound RAM holds it, high byte first.
inline i32 big_endian16(const std::uint8_t* p) {
    // Copied out rather than read through a cast pointer, so alignment does not matter. On a
    // little-endian host the bytes 80 01 load as 0x0180 and swap to 0x8001, which is -32767.
    std::uint16_t w;
    std::memcpy(&w, p, 2);
    return std::int16_t(__builtin_bswap16(w));
}

// Gives the phase step per output sample with 12 fraction bits. The XOR maps the 4-bit signed
// octave -8..7 onto 0..15: octave 0 becomes 8, so with fns 0 the step is 0x400 << 2 = 0x1000,
// exactly one source sample; octave -8 gives 0x400 >> 6 = 0x10.
u32 pitch_step(const Scsp::Slot& s) {
    u32 o = ((s.regs[8] >> 11) & 0xF) ^ 8;
    u32 f = s.fns() + 0x400;
    return o >= 6 ? f << (o - 6) : f >> (6 - o);
}

// The LFO phase has 16 bits, its top 8 indexing a 256-entry wave, so the step is frequency * 65536
// / 44100, truncated: 172.3 Hz gives 256, one entry per sample. With a depth of 0 the old step and
// pointers stay; update_lfo tests the depth before using them.
void lfo_setup(Scsp::Slot& s) {
    const ScspTables& t = scsp_tables();
    float v = t.lfo_freq[s.lfo_freq()];
    v = v * 256.0f;
    v = v / 44100.0f;
    v = v * 256.0f;
    i32 step = i32(v);
    if (s.plfo_depth()) {
        s.plfo_step = step;
        s.plfo_wave_table = t.plfo_wave[s.plfo_wave()];
        s.plfo_depth_table = t.plfo_depth[s.plfo_depth()];
    }
    if (s.alfo_depth()) {
        s.alfo_step = step;
        s.alfo_wave_table = t.alfo_wave[s.alfo_wave()];
        s.alfo_depth_table = t.alfo_depth[s.alfo_depth()];
    }
}

// The sample under way still completes, because slot_output has read its value before advance
// calls this; mix_slots_with skips the slot from the next sample on.
void stop(Scsp::Slot& s) {
    s.regs[0] &= ~0x0800;
    s.playing = false;
}

// Returns e, 0..4092, and moves the envelope one sample on.
[[gnu::always_inline]] inline i32 envelope_step(Scsp::Slot& s) {
    // env_level holds a 10-bit level above 16 fraction bits, so (level >> 16) * 4 spans 0..4092.
    switch (s.env_state) {
    case Scsp::attack:
        s.env_level += s.attack_step;
        if (s.env_level > 0x3FEFFFF) {
            // With loop link set the level waits at its top in the attack state, until advance
            // sees the position reach the loop start.
            if (!s.loop_link()) s.env_state = s.decay1_step > 0x3FFFFFF ? Scsp::decay2 : Scsp::decay1;
            s.env_level = 0x3FF0000;
        }
        // With env_hold the attack sounds at full level, while env_level still climbs underneath
        // and decides when the attack ends.
        return s.env_hold ? 0xFFC : (s.env_level >> 16) * 4;
    case Scsp::decay1: {
        s.env_level = std::max(s.env_level - s.decay1_step, 0);
        i32 e = (s.env_level >> 16) * 4;
        // The shift leaves the level's top 5 bits. A decay level of 4 gives limit 27, so decay2
        // starts once the 10-bit level drops below 28 * 32 = 896. decay_passed means a linked
        // attack ended at or under the limit already, and then the slot stays in decay1.
        if (!s.decay_passed && (s.env_level >> 21) <= s.decay_limit) s.env_state = Scsp::decay2;
        return e;
    }
    case Scsp::decay2:
        // The rate is read from the register now but the step dates from key_on, so writing rate 0
        // during a note freezes the level.
        if (s.decay2_rate()) s.env_level = std::max(s.env_level - s.decay2_step, 0);
        return (s.env_level >> 16) * 4;
    default:
        s.env_level -= s.release_step;
        if (s.env_level <= 0) {
            s.regs[0] &= ~0x0800;
            s.env_level = 0;
            s.playing = false;
            return 0;
        }
        return (s.env_level >> 16) * 4;
    }
}

// The full move, for steps that may meet a loop point: slot_output handles the others itself. pos
// and partner, the second interpolation point one sample further on, are each corrected for the
// loop.
void advance(Scsp::Slot& s, u32 step) {
    const u32 L = s.loop_start(), E = s.loop_end();
    const u32 Lf = L << 12, Ef = E << 12;
    bool forward = !s.backwards;
    if (forward) {
        s.pos += step;
        s.partner = s.pos + 0x1000;
    } else {
        s.pos -= step;
        s.partner = s.pos + 0x1000;
    }
    // Both are taken before any correction, so each point is judged by where the plain move put
    // it.
    const u32 p = s.pos >> 12, n = s.partner >> 12;
    if (forward && p >= L && s.loop_link() && s.env_state == Scsp::attack) {
        s.env_state = Scsp::decay1;
        s.decay_passed = (s.env_level >> 21) <= s.decay_limit;
    }
    // Moving back past 0 wraps to a huge unsigned value, for which p < L is false; the top bit
    // reveals it.
    auto negative = [](u32 v) { return (v & 0x80000000u) != 0; };
    switch (s.loop_ctl()) {
    case 0: {
        // The partner reaching the end is enough to stop, so nothing past the end is interpolated:
        // with E = 100 the slot stops at position 99.
        u32 m = std::max(L, E);
        if (p >= m) stop(s);
        if (n >= m) stop(s);
        break;
    }
    case 1:
        // Lf - Ef wraps as unsigned, and adding it subtracts the loop length. With L = 40 and E =
        // 100, position 99.5 stays while its partner goes from 100.5 to 40.5, blending the loop's
        // last sample into its first.
        if (p >= E) s.pos += Lf - Ef;
        if (n >= E) s.partner += Lf - Ef;
        break;
    case 2:
        if (forward) {
            // Reaching the loop start mirrors the position to the far end: with L = 40 and E =
            // 100, 40.25 becomes 99.75. From there it runs down, and falling below L adds the loop
            // length again.
            if (p >= L) {
                s.pos = Lf + Ef - s.pos;
                s.backwards = true;
                if (n < L || negative(s.partner)) s.partner += Ef - Lf;
            } else if (n >= L) {
                s.partner = Lf + Ef - s.partner;
                s.backwards = true;
            }
        } else {
            if (p < L || negative(s.pos)) s.pos += Ef - Lf;
            if (n < L || negative(s.partner)) s.partner += Ef - Lf;
        }
        break;
    default:
        if (forward) {
            // The alternating loop reflects at both ends: with L = 40 and E = 100, 100.25 becomes
            // 99.75 going back, and 39.5 becomes 40.5 going forward.
            if (p >= E) {
                s.pos = 2 * Ef - s.pos;
                s.backwards = true;
            }
        } else {
            if (p >= E) {
                s.pos = 2 * Ef - s.pos;
            } else if (p < L || negative(s.pos)) {
                s.pos = 2 * Lf - s.pos;
                s.backwards = false;
            }
        }
        // The partner can turn the direction too: moving forward at 99.5 with E = 100, its 100.5
        // reflects to 99.5 and the slot goes backward though the position never reached E. This
        // must follow the position's branch, since it reads the direction left there.
        if (n >= E) {
            s.partner = 2 * Ef - s.partner;
            s.backwards = true;
        } else if ((n < L || negative(s.partner)) && s.backwards) {
            s.partner = 2 * Lf - s.partner;
            s.backwards = false;
        }
        break;
    }
}

}  // namespace

// Refreshes what slot_output reads ready-made from a slot. It must follow the store into regs, as
// the values are derived from there. Register 1 needs nothing here: key_on reads the start address
// from it.
void Scsp::slot_register_written(u32 index, u32 reg) {
    Slot& s = slots[index];
    const ScspTables& t = tables;
    switch (reg) {
    case 0:
        update_loop(s);
        // This bit, written in one slot, acts on all slots. A keyed slot starts only if it is in
        // release, so a sounding note is not restarted; slots that are not keyed go to release.
        // Clearing the bit makes it act once per write.
        if (s.regs[0] & 0x1000) {
            for (Slot& k : slots) {
                if (k.key_on()) {
                    if (k.env_state == release) key_on(k);
                } else {
                    k.env_state = release;
                }
            }
            s.regs[0] &= ~0x1000;
        }
        break;
    case 2:
    case 3:
        update_loop(s);
        break;
    case 5:
        // A write during a note uses the rate without key scaling, at entry 2 * rate; key_on
        // computes the scaled step.
        s.release_step = s.release_rate() ? t.decay[(2 * s.release_rate()) & 0x3E] : 0;
        s.decay_limit = 31 - i32(s.decay_level());
        update_loop(s);
        break;
    case 8:
        s.step = pitch_step(s);
        break;
    case 9:
        lfo_setup(s);
        update_lfo(s);
        break;
    case 6:
    case 7:
    case 10:
    case 11:
        update_mix(s);
        break;
    default:
        break;
    }
}

// Multiplies out the level, pan and total level once per register write, so that mixing costs one
// product per destination. The table index is level in bits 13-15, pan in 8-12 and total level in
// 0-7; a full level without attenuation, 0xE000, yields 16384.
void Scsp::update_mix(Slot& s) {
    s.send = u8(s.dsp_input());
    s.fm_x = u8(s.regs[7] >> 6 & 0x3F);
    s.fm_y = u8(s.regs[7] & 0x3F);
    // The 4-bit modulation level gives shifts from 26 down to 11; slot_output's factor of 1024
    // belongs to the same scale.
    s.fm_shift = u8(26 - (s.regs[7] >> 12));
    const u32 tl = s.total_level();
    s.mix_to_dsp = tables.level_left[(s.dsp_input_level() << 13) | tl];
    const u32 idx = (s.direct_level() << 13) | (s.direct_pan() << 8) | tl;
    s.mix_left = tables.level_left[idx];
    s.mix_right = tables.level_right[idx];
    s.mix_to_stack = tables.level_left[0xE000 | tl];
    const u32 effect = (s.effect_level() << 13) | (s.effect_pan() << 8);
    const auto index = &s - slots;
    // The first 16 slots' effect level and pan also set the volume of effect_return. Table values
    // reach 16384 at most, so they fit 16 bits.
    if (index < 16) {
        effect_return[0][index] = i16(s.effect_level() ? tables.level_left[effect] : 0);
        effect_return[1][index] = i16(s.effect_level() ? tables.level_right[effect] : 0);
    }
    const u32 ext = s.effect_level() ? effect : (s.direct_level() << 13) | (s.direct_pan() << 8);
    s.ext_left = tables.level_left[ext];
    s.ext_right = tables.level_right[ext];
}

// With release the slot keeps playing until envelope_step brings its level to 0; without it, the
// slot is silent from the next sample.
void Scsp::key_off(u32 index, bool with_release) {
    Slot& s = slots[index & 31];
    s.regs[0] &= ~0x0800;
    if (with_release)
        s.env_state = release;
    else
        s.playing = false;
}

// Restarts the voice from its registers. The loop limits and mix factors are not recomputed, since
// they depend on registers alone and follow their writes; the LFO phases carry on from the
// previous note.
void Scsp::key_on(Slot& s) {
    const ScspTables& t = tables;
    s.pos = 0;
    s.partner = 0x1000;
    s.playing = true;
    s.backwards = false;
    s.start = (u32(s.regs[0] & 0xF) << 16) | s.regs[1];
    // 16-bit samples start on an even address within the 512 KB; an 8-bit start is masked when
    // slot_output reads.
    if (!s.pcm8()) s.start &= 0x7FFFE;
    s.step = pitch_step(s);

    // Key scaling shifts each rate with pitch, and a scale of 15 turns it off. Octave 1, scale 2
    // and the top fns bit set give k = 1 + 4 + 1 = 6, so rate 10 uses entry 26. Rate 0 stays a
    // step of 0 whatever k is, and the clamp keeps low or high notes inside the 64 entries.
    i32 k = s.key_scale() == 15 ? 0 : s.octave() + 2 * i32(s.key_scale()) + i32((s.fns() >> 9) & 1);
    auto rate = [k](u32 r, const i32* table) { return r == 0 ? 0 : table[std::clamp(k + 2 * i32(r), 0, 63)]; };
    s.attack_step = rate(s.attack_rate(), t.attack);
    s.decay1_step = rate(s.decay1_rate(), t.decay);
    s.decay2_step = rate(s.decay2_rate(), t.decay);
    s.release_step = rate(s.release_rate(), t.decay);
    s.env_hold = s.eg_hold();
    s.decay_limit = 31 - i32(s.decay_level());
    s.env_level = 0x17F0000;

    s.env_state = attack;
    s.decay_passed = false;
    // In this order: update_lfo works from the steps and table pointers that lfo_setup stores.
    lfo_setup(s);
    update_lfo(s);
}

// Chooses the tables and phase increments slot_output uses. An LFO that is off gets the constant
// table and increment 0, so the sample path needs no test for it.
void Scsp::update_lfo(Slot& s) {
    const ScspTables& t = tables;
    // The waveform's and the depth table's numbers pick the combined table.
    auto number = [](const i32* p, const auto& group) {
        // The search compares addresses and stops at the last entry, so the number is in range
        // whatever the pointer.
        std::size_t k = 0;
        while (k + 1 < std::size(group) && p != group[k]) ++k;
        return k;
    };
    if (s.plfo_depth() && s.plfo_wave_table && s.plfo_depth_table) {
        const auto wave = number(s.plfo_wave_table, t.plfo_wave);
        const auto depth = number(s.plfo_depth_table, t.plfo_depth);
        s.plfo_factor = t.plfo_factor[wave][depth];
        s.plfo_add = s.plfo_step;
    } else {
        s.plfo_factor = t.unity;
        s.plfo_add = 0;
    }
    if (s.alfo_depth() && s.alfo_wave_table && s.alfo_depth_table) {
        const auto wave = number(s.alfo_wave_table, t.alfo_wave);
        const auto depth = number(s.alfo_depth_table, t.alfo_depth);
        s.alfo_factor = t.alfo_factor[wave][depth];
        s.alfo_add = s.alfo_step;
    } else {
        s.alfo_factor = t.unity;
        s.alfo_add = 0;
    }
}

void Scsp::update_loop(Slot& s) {
    const u32 L = s.loop_start(), E = s.loop_end();
    // pos below this keeps both pos >> 12 and (pos + 0x1000) >> 12 below x, without wrapping.
    auto below = [](u32 x) { return x ? (x << 12) - 0x1000 : 0; };
    u32 x;
    switch (s.loop_ctl()) {
    case 0: x = std::max(L, E); break;
    case 2: x = L; break;
    default: x = E; break;
    }
    // With a plain loop ending at 100 the limit is 0x64000 - 0x1000 = 0x63000: from position 99
    // on, the partner is at the end and advance must handle the move. A limit of 0 sends every
    // forward move there.
    s.forward_limit = below(x);
    // During a linked attack, reaching the loop start ends the attack, so the quiet stretch must
    // stop before it.
    s.forward_limit_link = s.loop_link() ? below(std::min(x, L)) : s.forward_limit;
    // Moving backward, only the reverse and alternating loops have a quiet stretch: from the loop
    // start up to where the position or its partner would turn negative, or reach the loop end.
    s.backward_low = L << 12;
    switch (s.loop_ctl()) {
    case 2: s.backward_span = 0x7FFFF000 - (L << 12); break;
    // L = 40 and E = 100 give 0x63000 - 0x28000 = 0x3B000. An end of 0, or a loop without room for
    // both points, gives 0, and every backward move goes through advance.
    case 3: s.backward_span = E && (E << 12) - 0x1000 > (L << 12) ? (E << 12) - 0x1000 - (L << 12) : 0; break;
    default: s.backward_span = 0; break;
    }
}

// Produces one sample of a playing slot, then moves its position and envelope on. The sample is
// read before the move, so it belongs to the position left by the previous call. at is the slot's
// place in the 64-entry ring of recent slot outputs.
template <bool Shortcut>
[[gnu::always_inline]] inline Scsp::i32 Scsp::slot_output(Slot& s, u32 at, const u8* ram, const ScspTables& t) {
    // The pitch LFO; with it off the factor is 4096 and the phase stands, which changes nothing.
    const u16 plfo_phase = u16(s.plfo_phase + s.plfo_add);
    s.plfo_phase = plfo_phase;
    // The product can pass 32 bits at high octaves, hence the 64-bit arithmetic.
    const u32 step = u32((i64(s.step) * s.plfo_factor[plfo_phase >> 8]) >> 12);

    // The two points' offsets from the start: in bytes, even ones for 16-bit samples (the start may
    // be odd, in a loaded state). Each lies within the 512 KB once the start is added, masked once.
    const bool pcm8 = s.pcm8();
    u32 a, b;
    if (pcm8) {
        a = s.pos >> 12;
        b = s.partner >> 12;
    } else {
        a = (s.pos >> 11) & ~1u;
        b = (s.partner >> 11) & ~1u;
    }
    // Adds the mean of two recent outputs to the read offsets only, so modulation never
    // accumulates in pos. Two outputs of 8192 at level 10 give 8192 * 1024 >> 16 = 128 samples, or
    // 256 bytes for 16-bit data. The test matters for more than speed: with the register 0, a
    // negative sum shifted by 26 would still give -1.
    if (s.regs[7]) {
        i32 sum = i32(stack[(s.fm_x + at) & 63]) + i32(stack[(s.fm_y + at) & 63]);
        u32 m = u32(((sum / 2) * 1024) >> s.fm_shift);
        if (!pcm8) m *= 2;
        a += m;
        b += m;
    }

    i32 v;
    switch (s.source_ctl()) {
    case 0: {
        i32 f = i32(s.pos & 0xFFF);
        if (pcm8) {
            i32 x = std::int8_t(ram[(s.start + a) & 0x7FFFF]);
            i32 y = std::int8_t(ram[(s.start + b) & 0x7FFFF]);
            // Shifting by 4 instead of 12 also widens the 8-bit value to 16 bits: 64 at fraction 0
            // gives 16384.
            v = (x * 0x1000 + (y - x) * f) >> 4;
        } else {
            u32 ia = (s.start + a) & 0x7FFFE, ib = (s.start + b) & 0x7FFFE;
            i32 x = big_endian16(ram + ia);
            i32 y = big_endian16(ram + ib);
            v = (x * 0x1000 + (y - x) * f) >> 12;  // x * (0x1000 - f) + y * f, one product fewer
        }
        break;
    }
    case 1:
        // One generator serves all noise slots, so each one playing advances it.
        noise = noise * 1103515245u + 12345u;
        v = i32(noise) >> 16;
        break;
    default:
        v = 0;
        break;
    }

    if (s.regs[0] & 0x600) [[unlikely]] {
        // The first bit inverts the 15 low bits, the second flips the sign bit: 1 becomes 0x8001,
        // or -32767.
        if (s.regs[0] & 0x200) v ^= 0x7FFF;
        if (s.regs[0] & 0x400) v = std::int16_t(u16(u32(v) - 0x8000));
    }

    // Most moves reach no loop point: the position moves and its partner follows.
    if (!s.backwards) {
        const u32 pos = s.pos + step;
        if (Shortcut && pos < (s.env_state == attack ? s.forward_limit_link : s.forward_limit)) {
            s.pos = pos;
            s.partner = pos + 0x1000;
        } else {
            advance(s, step);
        }
    } else {
        const u32 pos = s.pos - step;
        // One unsigned comparison tests both ends, as a position below backward_low wraps to a
        // large difference.
        if (Shortcut && pos - s.backward_low < s.backward_span) {
            s.pos = pos;
            s.partner = pos + 0x1000;
        } else {
            advance(s, step);
        }
    }

    // A direct slot skips the amplitude LFO and the envelope, and neither moves while it plays.
    if (s.direct()) {
        if (!s.stack_inhibit()) stack[at] = i16(mul(t.level_left[0xE000], v) >> 13);
        return v;
    }

    // The amplitude LFO, a factor of 4096 when off: no value here reaches 2^19, so nothing wraps.
    const u16 alfo_phase = u16(s.alfo_phase + s.alfo_add);
    s.alfo_phase = alfo_phase;
    v = mul(s.alfo_factor[alfo_phase >> 8], v) >> 12;

    // Saved first because envelope_step may leave the attack in this very call, and e must be used
    // the way its own state requires: directly as a factor in the attack, through the decibel
    // table afterwards.
    const u8 state = s.env_state;
    const i32 e = envelope_step(s);
    const i32 factor = t.attenuation[(e >> 2) & 0x3FF];
    v = mul(state == attack ? e : factor, v) >> 12;

    if (!s.stack_inhibit()) stack[at] = i16(mul(s.mix_to_stack, v) >> 13);
    return v;
}

void Scsp::mix_slots(i32& left, i32& right) {
    if (loop_shortcut)
        mix_slots_with<true>(left, right);
    else
        mix_slots_with<false>(left, right);
}

template <bool Shortcut>
void Scsp::mix_slots_with(i32& left_out, i32& right_out) {
    // Locals, which the compiler can keep in registers across the slots' stores.
    i32 left = left_out, right = right_out;
    const u8* const chip_ram = ram;
    const ScspTables& t = tables;
    u32 at = stack_pos;
    for (Slot& s : slots) {
        if (s.playing) {
            const i32 v = slot_output<Shortcut>(s, at, chip_ram, t);
            // Slots with the same send add up in one DSP input. The shift by 10 rather than 12
            // makes it four times the scale of the direct outputs.
            dsp.mixs[s.send] += mul(s.mix_to_dsp, v) >> 10;
            left += mul(s.mix_left, v) >> 12;
            right += mul(s.mix_right, v) >> 12;
        }
        // Idle slots take their place in the ring too, so a given fm_x or fm_y keeps pointing at
        // the same slot's output.
        at = (at + 1) & 63;
    }
    stack_pos = u8(at);
    left_out = left;
    right_out = right;
}

}  // namespace m3
