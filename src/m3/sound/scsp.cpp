// The SCSP chip: its register window, MIDI input, timers, interrupts, the per-sample mix and its record
// in the board state stream.
#include "m3/sound/scsp.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "m3/state/state.hpp"

namespace m3 {
namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using i32 = std::int32_t;

// Multiplies as unsigned so that an overflowing product wraps instead of being undefined
// behaviour.
inline i32 mul(i32 a, i32 b) { return i32(u32(a) * u32(b)); }

// Passes the raw bytes of a value, so its size and layout are part of the record. The same call
// serves saving and loading.
template <class T>
void field(State& st, T& v) {
    st.bytes(&v, sizeof v);
}

// A table pointer travels as its number in its table array, -1 for none.
template <std::size_t N>
void table_number(State& st, const Scsp::i32*& p, const Scsp::i32 (&tables)[N][256]) {
    i32 n = -1;
    for (std::size_t k = 0; k < N; ++k)
        if (p == tables[k]) n = i32(k);
    field(st, n);
    if (!st.loading) return;
    // Checked before n is used as an index; -1 is valid and restores a null pointer.
    if (n < -1 || n >= i32(N)) throw std::runtime_error("save state: an SCSP LFO table out of range");
    p = n < 0 ? nullptr : tables[n];
}

// Zero is accepted as a step that is not running, whether or not the table holds it.
bool in_table(i32 v, const i32* table) {
    if (v == 0) return true;
    return std::find(table, table + 64, v) != table + 64;
}

}  // namespace

Scsp::Scsp(u8* ram_, std::size_t ram_size_, bool first_)
    : ram(ram_), ram_size(ram_size_), first(first_), tables(scsp_tables()) {
    // Every sample and ring address is masked to 512 KB.
    if (ram_size < 0x80000) throw std::invalid_argument("an SCSP needs 512 KB of sound RAM");
    // Fills the fields derived from the registers, which the per-sample loop reads, before the
    // first sample is asked for.
    for (Slot& s : slots) {
        update_mix(s);
        update_lfo(s);
        update_loop(s);
    }
}

void Scsp::receive_midi(u8 byte) {
    // One entry stays unused so that full and empty differ: with midi_read at 0 and midi_write at
    // 255 the queue is full at 255 bytes, and the new byte is dropped.
    if (u8(midi_write + 1) == midi_read) {
        ++midi_dropped;
        return;
    }
    midi_queue[midi_write++] = byte;
}

// Registers with live contents are rebuilt in common before the return; the others give back what
// was last stored. The offset must lie in 0x400 to 0x42F.
Scsp::u16 Scsp::read_common(u32 off, bool pop_midi) {
    const u32 n = (off - 0x400) >> 1;
    switch (n) {
    case midi_in_reg: {
        const u8 s = midi_read, w = midi_write;
        // Bit 8 reports an empty queue and bit 9 a full one. Reading an empty queue returns
        // whatever byte lies at midi_read and does not move it.
        u16 status = s == w ? 0x900 : s == u8(w + 1) ? 0xA00 : 0x800;
        u16 data = first ? midi_queue[s] : u16(common[n] & 0xFF);
        common[n] = data | status;
        if (first && s != w && pop_midi) {
            ++midi_read;
            if (midi_read == midi_write) common[int_pending] &= ~8;
        }
        break;
    }
    case monitor: {
        const Slot& s = slots[common[n] >> 11];
        u16 v = common[n] & 0xF800;
        // The envelope is reported inverted, so full level reads 0. Slot 3 at level 0x3FF0000,
        // state 2 and pos 0x5000000 reads 0x1AC0.
        v |= u16((31 - (s.env_level >> 21)) & 0x1F);
        v |= u16((s.env_state & 3) << 5);
        v |= u16(((s.pos >> 24) & 0xF) << 7);
        common[n] = v;
        break;
    }
    case main_int_enable_reg:
        common[n] = main_int_enable;
        break;
    case main_int_pending_reg:
        common[n] = main_int_pending;
        break;
    default:
        break;
    }
    return common[n];
}

Scsp::u16 Scsp::read_word(u32 off, bool pop_midi) {
    off &= 0xFFE;
    // Each slot takes 32 bytes: offset 0x0A6 is register 3 of slot 5.
    if (off < 0x400) return slots[off >> 5].regs[(off >> 1) & 0xF];
    if (off < 0x430) return read_common(off, pop_midi);
    if (off < 0x600) return 0;
    if (off < 0x680) return u16(stack[(off - 0x600) >> 1]);
    if (off < 0x700) return 0;
    if (off < 0xEE4) return dsp.read16(off);
    return 0;
}

Scsp::u16 Scsp::read16(u32 offset) { return read_word(offset, true); }

Scsp::u8 Scsp::read8(u32 offset) {
    offset &= 0xFFF;
    // Only the low byte of the MIDI register takes the byte off the queue, so reading 0x404 and
    // then 0x405 sees the status and the data of the same entry.
    u16 w = read_word(offset, offset == 0x405);
    return offset & 1 ? u8(w) : u8(w >> 8);
}

// Expects the new value to be in common already and applies its side effects.
void Scsp::write_common(u32 off) {
    const u32 n = (off - 0x400) >> 1;
    switch (n) {
    case output_ctl:
    case ring_ctl:
        // Both registers lead here, but only ring_ctl matters: 0x185 gives base 5 and size 65536.
        dsp.ring_base = common[ring_ctl] & 0x7F;
        dsp.ring_size = 8192u << ((common[ring_ctl] >> 7) & 3);
        break;
    case monitor:
        common[n] &= 0xF800;
        break;
    case timer_a:
    case timer_b:
    case timer_c:
        // The count sits in the upper byte with an 8-bit fraction below it. Loading it also
        // restarts a timer that had stopped at 0xFFFF.
        if (first) timers[n - timer_a] = u32(common[n] & 0xFF) << 8;
        break;
    case int_reset:
        if (first) {
            // Written ones clear pending bits, but a timer that has run out raises its bit again
            // at once, so it must be reloaded before its interrupt can be cleared.
            common[int_pending] &= ~common[int_reset];
            for (int t = 0; t < 3; ++t)
                if (timers[t] == 0xFFFF) common[int_pending] |= u16(0x40 << t);
        }
        break;
    case main_int_enable_reg:
        main_int_enable = common[n];
        break;
    case main_int_reset:
        main_int_pending &= ~common[n];
        break;
    default:
        break;
    }
}

void Scsp::write16(u32 offset, u16 value) {
    const u32 off = offset & 0xFFE;
    if (off < 0x400) {
        slots[off >> 5].regs[(off >> 1) & 0xF] = value;
        // Runs after the store, so that the slot's handling sees the new register value.
        slot_register_written(off >> 5, (off >> 1) & 0xF);
    } else if (off < 0x430) {
        if (off == 0x420) {
            // The 68000 can raise bit 5 and no other pending bit.
            common[int_pending] |= value & 0x20;
            return;
        }
        common[(off - 0x400) >> 1] = value;
        write_common(off);
    } else if (off >= 0x600 && off < 0x680) {
        stack[(off - 0x600) >> 1] = i16(value);
    } else if (off >= 0x700 && off < 0xEE4) {
        dsp.write16(off, value);
    }
}

void Scsp::write8(u32 offset, u8 value) {
    const u32 off = offset & 0xFFF;
    const bool odd = off & 1;
    if (off >= 0x400 && off < 0x430) {
        if (off == 0x420) return;
        if (off == 0x421) {
            common[int_pending] |= value & 0x20;
            return;
        }
        // Merges with the stored word instead of going through read_common, which would rebuild
        // live registers as a side effect.
        u16& reg = common[(off - 0x400) >> 1];
        reg = odd ? u16((reg & 0xFF00) | value) : u16((reg & 0x00FF) | value << 8);
        write_common(off & 0xFFE);
        return;
    }
    const bool merged = off < 0x400 || (off >= 0x600 && off < 0x680) || (off >= 0x700 && off < 0xEE4);
    if (!merged) return;
    // The other half comes from the current word and the whole word is then written, so writing a
    // slot register as two bytes triggers its handling twice.
    u16 w = read_word(off, false);
    w = odd ? u16((w & 0xFF00) | value) : u16((w & 0x00FF) | value << 8);
    write16(off, w);
}

void Scsp::tick() {
    if (first) common[int_pending] |= 0x600;
    for (int t = 0; t < 3; ++t) {
        u16& reg = common[timer_a + t];
        // A timer past 0xFF00 has run out and waits for a reload.
        if (timers[t] > 0xFF00) continue;
        // Register bits 8 to 10 divide the rate: 0 adds a whole count per tick, 3 adds one count
        // every eight ticks. Loaded with 0xF0 at divider 0, the timer runs out on the 16th tick.
        timers[t] += 1u << (8 - ((reg >> 8) & 7));
        if (timers[t] > 0xFF00) {
            timers[t] = 0xFFFF;
            reg = (reg & 0xFF00) | 0xFF;
            common[int_pending] |= u16(0x40 << t);
        } else {
            reg = u16((reg & 0xFF00) | (timers[t] >> 8));
        }
    }
}

Scsp::u8 Scsp::interrupt_level() {
    if (!first) return 0;
    // The MIDI bit follows the queue, so it comes back after a reset for as long as bytes wait.
    if (midi_read != midi_write) common[int_pending] |= 8;
    u32 bits = common[int_pending] & common[int_enable] & 0x7FF;
    u8 level = 0;
    for (u32 b = 0; bits; ++b, bits >>= 1) {
        if (!(bits & 1)) continue;
        // Pending bits 7 to 10 share level bit 7. Each level register gives one bit of the level:
        // ones in int_level2 and int_level0 with a zero in int_level1 make 5.
        u32 bb = b <= 7 ? b : 7;
        u8 l = u8(((common[int_level2] >> bb) & 1) << 2 | ((common[int_level1] >> bb) & 1) << 1 |
                  ((common[int_level0] >> bb) & 1));
        level = std::max(level, l);
    }
    return level;
}

// The order matters: the external inputs and the slots' sends must be in place before the DSP
// runs, and its outputs are mixed in afterwards. With the DSP stopped, efreg still feeds the mix
// with the values it holds.
std::pair<Scsp::i32, Scsp::i32> Scsp::sample(i16 ext0, i16 ext1) {
    dsp.exts[0] = ext0;
    dsp.exts[1] = ext1;
    i32 left = 0, right = 0;
    mix_slots(left, right);
    if (dsp.stopped)
        std::fill(std::begin(dsp.mixs), std::end(dsp.mixs), 0);
    else
        dsp.run(ram);
    for (int i = 0; i < 16; ++i) {
        left += (i32(effect_return[0][i]) * dsp.efreg[i]) >> 12;
        right += (i32(effect_return[1][i]) * dsp.efreg[i]) >> 12;
    }
    for (int j = 0; j < 2; ++j) {
        const i32 ext = j ? ext1 : ext0;
        left += mul(slots[16 + j].ext_left, ext) >> 12;
        right += mul(slots[16 + j].ext_right, ext) >> 12;
    }
    // Bit 8 selects 18-bit output; otherwise the sum is scaled down to 16 bits. A sum of 100000
    // leaves as 100000 or as 25000.
    if (common[output_ctl] & 0x100) {
        left = std::clamp(left, -0x20000, 0x1FFFF);
        right = std::clamp(right, -0x20000, 0x1FFFF);
    } else {
        left = std::clamp(left >> 2, -0x8000, 0x7FFF);
        right = std::clamp(right >> 2, -0x8000, 0x7FFF);
    }
    return {left, right};
}

Scsp::u32 Scsp::playing_slots() const {
    u32 n = 0;
    for (const Slot& s : slots) n += s.playing;
    return n;
}

// The order of these calls is the record format for both directions, so a field moved, added or
// resized here changes what a saved record means.
void Scsp::transfer_state(State& st) {
    const ScspTables& t = tables;
    st.tag(first ? "scsp1" : "scsp2");
    field(st, common);
    for (Slot& s : slots) {
        field(st, s.regs);
        st.flag(s.playing);
        field(st, s.start);
        field(st, s.pos);
        field(st, s.partner);
        field(st, s.step);
        st.flag(s.backwards);
        field(st, s.env_level);
        field(st, s.env_state);
        field(st, s.attack_step);
        field(st, s.decay1_step);
        field(st, s.decay2_step);
        field(st, s.release_step);
        field(st, s.decay_limit);
        st.flag(s.env_hold);
        st.flag(s.decay_passed);
        field(st, s.plfo_phase);
        field(st, s.plfo_step);
        field(st, s.alfo_phase);
        field(st, s.alfo_step);
        table_number(st, s.plfo_wave_table, t.plfo_wave);
        table_number(st, s.plfo_depth_table, t.plfo_depth);
        table_number(st, s.alfo_wave_table, t.alfo_wave);
        table_number(st, s.alfo_depth_table, t.alfo_depth);
    }
    field(st, dsp.ring_base);
    field(st, dsp.ring_size);
    field(st, dsp.coef);
    field(st, dsp.madrs);
    field(st, dsp.program);
    field(st, dsp.temp);
    field(st, dsp.mems);
    field(st, dsp.dec);
    field(st, dsp.mixs);
    field(st, dsp.exts);
    field(st, dsp.efreg);
    st.flag(dsp.stopped);
    field(st, dsp.step_count);
    field(st, stack);
    field(st, stack_pos);
    field(st, noise);
    field(st, timers);
    field(st, main_int_enable);
    field(st, main_int_pending);
    field(st, midi_queue);
    field(st, midi_write);
    field(st, midi_read);
    if (!st.loading) return;

    // Everything below rebuilds what the record leaves out. The decoded steps belong to the
    // previous program, and temp may now hold values wider than 24 bits.
    dsp.decoded_valid = false;
    dsp.temp_narrow = false;
    for (int i = 0; i < 64; ++i) dsp.coef_y[i] = i32(std::int16_t(dsp.coef[i])) >> 3;
    for (Slot& s : slots) {
        update_mix(s);
        update_lfo(s);
        update_loop(s);
    }
    for (const Slot& s : slots) {
        // The envelope state indexes the envelope's states, so it is checked with the level.
        const bool envelope_ok = u32(s.env_level) <= 0x3FF0000 && s.env_state <= release &&
                                 in_table(s.attack_step, t.attack) && in_table(s.decay1_step, t.decay) &&
                                 in_table(s.decay2_step, t.decay) && in_table(s.release_step, t.decay);
        if (!envelope_ok) throw std::runtime_error("save state: an SCSP envelope out of range");
        // A playing slot with an LFO depth set needs both of that LFO's tables; a silent slot or a
        // depth of 0 may have none.
        if (s.playing && ((s.plfo_depth() && !(s.plfo_wave_table && s.plfo_depth_table)) ||
                          (s.alfo_depth() && !(s.alfo_wave_table && s.alfo_depth_table))))
            throw std::runtime_error("save state: an SCSP LFO switched on without its tables");
    }
    // This is a count, so 128 is allowed, while stack_pos is an index into 64 entries and ends at
    // 63.
    if (dsp.step_count > 128) throw std::runtime_error("save state: the SCSP DSP's last step out of range");
    if (stack_pos > 63) throw std::runtime_error("save state: the SCSP ring buffer's position out of range");
}

}  // namespace m3
