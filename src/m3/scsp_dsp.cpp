// The SCSP's effect DSP: up to 128 microprogram steps per sample over the slots' mix inputs, work
// registers and a ring buffer of delay lines in sound RAM. Steps are decoded once per program change.
#include <algorithm>
#include <iterator>

#include "m3/scsp.hpp"

namespace m3 {
namespace {

using u16 = std::uint16_t;
using u32 = std::uint32_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

// Copies bit 23 into the bits above it, so 0xFFFFFF becomes -1. The left shift is done unsigned to
// avoid signed overflow.
inline i32 sext24(i32 v) { return i32(u32(v) << 8) >> 8; }
inline i32 sext13(i32 v) { return i32(u32(v) << 19) >> 19; }

}  // namespace

// Expands sign, 4-bit exponent and 11-bit mantissa to 24 bits. Up to exponent 11, bit 22 is
// implied as the opposite of the sign, so 0x0000 gives 0x400000; above that it equals the sign and
// the shift stays 11, so 0x6000 gives 0.
Scsp::i32 Scsp::float_decode(u16 w) {
    const i32 s = w >> 15, e = (w >> 11) & 0xF, m = w & 0x7FF;
    if (e <= 11) return sext24(s << 23 | (1 - s) << 22 | m << 11) >> e;
    return sext24(s << 23 | s << 22 | m << 11) >> 11;
}

Scsp::u16 Scsp::float_encode(i32 x) {
    x = sext24(x);
    const u32 sign = (u32(x) >> 31) & 1;
    u32 e = 12, m = u32(x) & 0x7FF;
    // Looks for the first bit that differs from the sign; its distance from the top is the
    // exponent. 0x400000 differs at once and encodes as 0x0000. For 5 no pair differs, so exponent
    // 12 keeps the low bits as they are: 0x6005.
    for (int k = 23; k >= 12; --k) {
        if (((x >> k) & 1) != ((x >> (k - 1)) & 1)) {
            e = u32(23 - k);
            m = ((u32(x) << e) & 0x3FFFFF) >> 11;
            break;
        }
    }
    return u16(sign << 15 | e << 11 | (m & 0x7FF));
}

// Takes a byte offset of at least 0x700; a lower one would wrap the first subtraction. The 32-bit
// registers are read in halves, the upper one at offsets where bit 1 is clear.
Scsp::u16 Scsp::Dsp::read16(u32 off) const {
    auto half = [off](i32 v) { return off & 2 ? u16(v) : u16(u32(v) >> 16); };
    if (off < 0x780) return coef[(off - 0x700) >> 1];
    if (off < 0x800) return madrs[(off >> 1) & 0x1F];
    if (off < 0xC00) return program[(off - 0x800) >> 1];
    if (off < 0xE00) return half(temp[(off >> 2) & 0x7F]);
    if (off < 0xE80) return half(mems[(off >> 2) & 0x1F]);
    if (off < 0xEC0) return half(mixs[(off >> 2) & 0xF]);
    if (off < 0xEE0) return u16(efreg[(off - 0xEC0) >> 1]);
    return u16(exts[((off - 0xEE0) >> 1) & 1]);
}

// Only coefficients, addresses and program words can be written; offsets from 0xC00 up are
// ignored.
void Scsp::Dsp::write16(u32 off, u16 value) {
    if (off < 0x780) {
        coef[(off - 0x700) >> 1] = value;
    } else if (off < 0x800) {
        madrs[(off >> 1) & 0x1F] = value;
    } else if (off < 0xC00) {
        program[(off - 0x800) >> 1] = value;
        decoded_valid = false;
        // This is the first word of step 126, as (0xBF0 - 0x800) / 8 = 126. Writing it recounts
        // the steps up to the last one with a non-zero word, giving 0 for an empty program.
        if (off == 0xBF0) {
            stopped = false;
            step_count = 0;
            for (int i = 127; i >= 0; --i) {
                const u16* w = &program[i * 4];
                if (w[0] | w[1] | w[2] | w[3]) {
                    step_count = u32(i + 1);
                    break;
                }
            }
        }
    }
}

void Scsp::Dsp::decode() {
    for (int i = 0; i < 128; ++i) {
        const u16* w = &program[i * 4];
        Step& s = decoded[i];
        s.temp_read = (w[0] >> 8) & 0x7F;
        s.temp_write = (w[0] >> 7) & 1;
        s.temp_write_addr = w[0] & 0x7F;
        s.x_sel = (w[1] >> 15) & 1;
        s.y_sel = (w[1] >> 13) & 3;
        s.input_read = (w[1] >> 6) & 0x3F;
        s.input_write = (w[1] >> 5) & 1;
        s.input_write_addr = w[1] & 0x1F;
        s.table = (w[2] >> 15) & 1;
        s.mem_write = (w[2] >> 14) & 1;
        s.mem_read = (w[2] >> 13) & 1;
        s.efreg_write = (w[2] >> 12) & 1;
        s.efreg_addr = (w[2] >> 8) & 0xF;
        s.adrs_latch = (w[2] >> 7) & 1;
        s.frac_latch = (w[2] >> 6) & 1;
        s.shift = (w[2] >> 4) & 3;
        s.y_latch = (w[2] >> 3) & 1;
        s.negate_b = (w[2] >> 2) & 1;
        s.zero_b = (w[2] >> 1) & 1;
        s.b_sel = w[2] & 1;
        s.no_float = (w[3] >> 15) & 1;
        s.coef_index = (w[3] >> 9) & 0x3F;
        s.madrs_index = (w[3] >> 2) & 0x1F;
        s.adrs_add = (w[3] >> 1) & 1;
        s.next_addr = w[3] & 1;
    }
    decoded_valid = true;
}

// Runs one sample. The accumulator and latches start from zero, while temp, mems and the delay
// lines in RAM carry over to the next call.
void Scsp::Dsp::run(u8* ram) {
    std::fill(std::begin(efreg), std::end(efreg), i16(0));
    if (!decoded_valid) decode();
    i32 acc = 0, memval = 0, adrs = 0, yreg = 0, frac = 0;
    const u32 count = std::min<u32>(step_count, 128);
    // Works as a mask only when ring_size is a power of two.
    const u32 ring_mask = ring_size - 1;
    for (u32 i = 0; i < count; ++i) {
        const Step& st = decoded[i];
        const u32 r = st.input_read;
        // An input number above 0x31 ends the program for this sample, but the updates after the
        // loop still happen.
        i32 source;
        if (r <= 0x1F)
            source = mems[r];
        else if (r <= 0x2F)
            source = i32(u32(mixs[r - 0x20]) << 4);
        else if (r <= 0x31)
            source = i32(exts[r - 0x30]) * 256;
        else
            break;
        i32 input;
        if (st.input_write) {
            mems[st.input_write_addr] = memval;
            // source was fetched before the register was written, so a step that reads the
            // register it writes has to take the new value directly.
            input = st.input_write_addr == r ? memval : sext24(source);
        } else {
            input = sext24(source);
        }
        // dec falls by one per sample, so a value written at address 5 is read at address 6 in the
        // next.
        const i32 T = sext24(temp[(u32(st.temp_read) + u32(dec)) & 0x7F]);
        i32 B = 0;
        if (!st.zero_b) {
            B = st.b_sel ? acc : T;
            if (st.negate_b) B = i32(0u - u32(B));
        }
        const i32 X = st.x_sel ? input : T;
        i32 Y;
        switch (st.y_sel) {
        case 0: Y = frac; break;
        case 1: Y = i32(std::int16_t(coef[st.coef_index])) >> 3; break;
        case 2: Y = (yreg >> 11) & 0x1FFF; break;
        default: Y = (yreg >> 4) & 0xFFF; break;
        }
        // Latched after Y is chosen, so a step that selects yreg still multiplies by the older
        // value.
        if (st.y_latch) yreg = input;
        i32 S;
        // S comes from the previous step's accumulator. With 0x500000, mode 1 doubles and clamps
        // to 0x7FFFFF, while mode 2 doubles and wraps to -0x600000.
        switch (st.shift) {
        case 0: S = std::clamp(acc, -0x800000, 0x7FFFFF); break;
        case 1: S = i32(std::clamp(i64(acc) * 2, i64(-0x800000), i64(0x7FFFFF))); break;
        case 2: S = sext24(i32(u32(acc) * 2)); break;
        default: S = sext24(acc); break;
        }
        if (st.temp_write) temp[(u32(st.temp_write_addr) + u32(dec)) & 0x7F] = S;
        if (st.frac_latch) frac = st.shift == 3 ? S & 0xFFF : (S >> 11) & 0x1FFF;
        // Only odd-numbered steps reach RAM. A word read here gets into mems through a later
        // step's input_write.
        if ((st.mem_read || st.mem_write) && (i & 1)) {
            u32 addr = madrs[st.madrs_index] + (st.adrs_add ? u32(adrs) & 0xFFF : 0) + st.next_addr;
            // Table addresses stay fixed; the others move with dec, which turns the RAM area into
            // delay lines.
            addr = st.table ? addr & 0xFFFF : (addr + u32(dec)) & ring_mask;
            addr += ring_base * 4096;
            const u32 byte = (addr * 2) & 0x7FFFE;
            if (st.mem_read) {
                const u16 v = u16(ram[byte] << 8 | ram[byte + 1]);
                memval = st.no_float ? i32(u32(v) << 8) : Scsp::float_decode(v);
            }
            if (st.mem_write) {
                const u16 v = st.no_float ? u16(S >> 8) : Scsp::float_encode(S);
                ram[byte] = u8(v >> 8);
                ram[byte + 1] = u8(v);
            }
        }
        if (st.adrs_latch) adrs = st.shift == 3 ? (S >> 12) & 0xFFF : input >> 16;
        // Several steps may add to one output; the 16-bit sum wraps.
        if (st.efreg_write) efreg[st.efreg_addr] = i16(u16(efreg[st.efreg_addr] + u16(S >> 8)));
        // Y is a signed 13-bit factor where 4096 stands for one: 0x400000 times 0x800 gives
        // 0x200000. The product needs 64 bits. The last step skips this, as nothing reads acc
        // afterwards.
        if (i + 1 != count) acc = i32(u32(B) + u32(i32((i64(X) * sext13(Y)) >> 12)));
    }
    dec -= 1;
    // Mix inputs are used up by each run, so they have to be filled again before the next one.
    std::fill(std::begin(mixs), std::end(mixs), 0);
}

}  // namespace m3
