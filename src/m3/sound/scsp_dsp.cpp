// The SCSP's effect DSP: up to 128 microprogram steps per sample over the slots' mix inputs, work
// registers and a ring buffer of delay lines in sound RAM. Steps are decoded once per program change
// and, on x86-64, turned into machine code (scsp_dsp_x64.cpp); the step interpreter here is the
// reference that code is tested against, and what other hosts run.
#include <algorithm>
#include <bit>
#include <iterator>
#include <new>

#include "m3/sound/scsp.hpp"
#include "m3/sound/scsp_dsp_run.hpp"
#include "m3/sound/scsp_dsp_x64.hpp"

namespace m3 {
namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using i16 = std::int16_t;
using u32 = std::uint32_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

inline i32 sext24(i32 v) { return i32(u32(v) << 8) >> 8; }
inline i32 sext13(i32 v) { return i32(u32(v) << 19) >> 19; }

}  // namespace

Scsp::i32 Scsp::float_decode(u16 w) {
    const i32 s = w >> 15, e = (w >> 11) & 0xF, m = w & 0x7FF;
    if (e <= 11) return sext24(s << 23 | (1 - s) << 22 | m << 11) >> e;
    return sext24(s << 23 | s << 22 | m << 11) >> 11;
}

Scsp::u16 Scsp::float_encode(i32 x) {
    x = sext24(x);
    const u32 sign = (u32(x) >> 31) & 1;
    // Bit k of `changes` is set where bit k of x differs from bit k - 1; the exponent counts the
    // equal leading bits from bit 23 down to bit 12.
    const u32 changes = (u32(x) ^ (u32(x) << 1)) & 0xFFF000;
    u32 e = 12, m = u32(x) & 0x7FF;
    if (changes) {
        e = u32(23 - (31 - std::countl_zero(changes)));
        m = ((u32(x) << e) & 0x3FFFFF) >> 11;
    }
    return u16(sign << 15 | e << 11 | (m & 0x7FF));
}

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

void Scsp::Dsp::write16(u32 off, u16 value) {
    if (off < 0x780) {
        coef[(off - 0x700) >> 1] = value;
        coef_y[(off - 0x700) >> 1] = i32(i16(value)) >> 3;
    } else if (off < 0x800) {
        madrs[(off >> 1) & 0x1F] = value;
    } else if (off < 0xC00) {
        program[(off - 0x800) >> 1] = value;
        decoded_valid = false;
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
    code.reset();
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
        s.temp_sink = s.temp_write ? 0 : 128;
        s.raw = s.input_write && s.input_write_addr == s.input_read;
        s.memory = (i & 1) && (s.mem_read || s.mem_write);
        s.latches = s.y_latch || s.frac_latch || s.adrs_latch;
        s.kind = u8(s.y_sel | s.shift << 2 | (s.zero_b ? 0 : s.b_sel ? 2 : 1) << 4);
    }
    decoded_end = 128;
    for (u32 i = 0; i < 128; ++i) {
        if (decoded[i].input_read >= 0x32) {
            decoded_end = i;
            break;
        }
    }
    decoded_valid = true;
}

namespace {

using dsp::Run;

// One step with its Y source, output shift and B source fixed at compile time; its other choices
// are selects, or branches on flags that most steps leave clear.
template <int YSel, int Shift, int BSource>
[[gnu::always_inline]] inline void step(Run& r, const Scsp::Step& st, bool last) {
    const i32 input = st.raw ? r.memval : sext24(r.in[st.input_read]);
    if (st.input_write) r.in[st.input_write_addr] = r.memval;
    const i32 T = sext24(r.temp[(st.temp_read + r.dec) & 0x7F]);
    i32 B = BSource == 0 ? 0 : BSource == 2 ? r.acc : T;
    if constexpr (BSource != 0) {
        const u32 negate = 0u - u32(st.negate_b);
        B = i32((u32(B) ^ negate) - negate);
    }
    const i32 X = st.x_sel ? input : T;
    i32 Y;
    if constexpr (YSel == 0) Y = r.frac;
    else if constexpr (YSel == 1) Y = i32(std::int16_t(r.coef[st.coef_index])) >> 3;
    else if constexpr (YSel == 2) Y = (r.yreg >> 11) & 0x1FFF;
    else Y = (r.yreg >> 4) & 0xFFF;
    i32 S;
    if constexpr (Shift == 0) S = std::clamp(r.acc, -0x800000, 0x7FFFFF);
    else if constexpr (Shift == 1) S = std::clamp(r.acc, -0x400000, 0x3FFFFF) * 2 | (r.acc > 0x3FFFFF ? 1 : 0);
    else if constexpr (Shift == 2) S = sext24(i32(u32(r.acc) * 2));
    else S = sext24(r.acc);
    r.temp[((st.temp_write_addr + r.dec) & 0x7F) + st.temp_sink] = S;
    if (st.memory) {
        u32 addr = r.madrs[st.madrs_index] + (st.adrs_add ? u32(r.adrs) & 0xFFF : 0) + st.next_addr;
        addr = st.table ? addr & 0xFFFF : (addr + r.dec) & r.ring_mask;
        addr += r.ring_base;
        u8* word = r.ram + ((addr * 2) & 0x7FFFE);
        if (st.mem_read) {
            const u16 v = u16(word[0] << 8 | word[1]);
            r.memval = st.no_float ? i32(u32(v) << 8) : Scsp::float_decode(v);
        }
        if (st.mem_write) {
            const u16 v = st.no_float ? u16(S >> 8) : Scsp::float_encode(S);
            word[0] = u8(v >> 8);
            word[1] = u8(v);
        }
    }
    // The latches come last: nothing after them in the step reads yreg, frac or adrs.
    if (st.latches) {
        if (st.y_latch) r.yreg = input;
        if (st.frac_latch) r.frac = Shift == 3 ? S & 0xFFF : (S >> 11) & 0x1FFF;
        if (st.adrs_latch) r.adrs = Shift == 3 ? (S >> 12) & 0xFFF : input >> 16;
    }
    // A branch, not a write to a scratch entry: adding into one entry step after step would chain
    // every step on the last one through memory.
    if (st.efreg_write) r.efreg[st.efreg_addr] += S >> 8;  // kept to 16 bits when the run ends
    const i32 next_acc = i32(u32(B) + u32(i32((i64(X) * sext13(Y)) >> 12)));
    r.acc = last ? r.acc : next_acc;
}

void interpret(Run& r, const Scsp::Step* steps, u32 count, u32 end) {
    for (u32 i = 0; i < end; ++i) {
        const Scsp::Step& st = steps[i];
        const bool last = i + 1 == count;
        switch (st.kind) {
#define Q_STEP(k) \
    case k: step<((k) & 3), (((k) >> 2) & 3), ((k) >> 4)>(r, st, last); break;
#define Q_STEP4(k) Q_STEP(k) Q_STEP(k + 1) Q_STEP(k + 2) Q_STEP(k + 3)
            Q_STEP4(0) Q_STEP4(4) Q_STEP4(8) Q_STEP4(12) Q_STEP4(16) Q_STEP4(20)
            Q_STEP4(24) Q_STEP4(28) Q_STEP4(32) Q_STEP4(36) Q_STEP4(40) Q_STEP4(44)
#undef Q_STEP4
#undef Q_STEP
        default: break;
        }
    }
}

}  // namespace

void Scsp::Dsp::run(u8* ram) {
    if (!decoded_valid) decode();
    Run r;
    std::copy(std::begin(mems), std::end(mems), r.in);
    // Nothing writes the mix and external inputs during a run: sign-extended here once.
    for (int i = 0; i < 16; ++i) r.in[32 + i] = sext24(i32(u32(mixs[i]) << 4));
    r.in[48] = i32(exts[0]) * 256;
    r.in[49] = i32(exts[1]) * 256;
    std::fill(std::begin(r.efreg), std::end(r.efreg), 0);
    r.acc = r.memval = r.adrs = r.yreg = r.frac = 0;
    r.dec = u32(dec);
    r.ring_mask = ring_size - 1;
    r.ring_base = ring_base * 4096;
    r.coef = coef;
    r.coef_y = coef_y;
    r.madrs = madrs;
    r.ram = ram;

    const u32 count = std::min<u32>(step_count, 128);
    const u32 end = std::min(count, decoded_end);
    if (codegen && !code_failed && dsp::Code::available() && (!code || code_count != count)) {
        try {
            code = std::make_shared<const dsp::Code>(decoded, count, end);
            code_count = count;
        } catch (const std::bad_alloc&) {
            // No executable memory to be had: the interpreter gives the same samples.
            code.reset();
            code_failed = true;
        }
    }
    if (codegen && code) {
        // The code sees temp turned by dec and sign-extended, and its own copy of the addresses.
        // Every value the DSP writes to temp is a 24-bit one, so once every entry is, copies do;
        // until then an entry that is not (from a loaded state) goes back unchanged unless the run
        // wrote it.
        const u32 d = u32(dec) & 0x7F;
        std::copy(std::begin(madrs), std::end(madrs), r.madrs_words);
        for (int i = 0; i < 32; ++i) r.madrs_dec2[i] = (u32(madrs[i]) + u32(dec)) * 2;
        for (int i = 0; i < 32; ++i) r.madrs_dec2[32 + i] = (u32(madrs[i]) + u32(dec) + 1) * 2;
        r.ring_mask2 = r.ring_mask * 2;
        r.ring_base2 = r.ring_base * 2;
        if (temp_narrow) {
            std::copy(temp + d, temp + 128, r.temp);
            std::copy(temp, temp + d, r.temp + (128 - d));
            code->run(r);
            std::copy(r.temp, r.temp + (128 - d), temp + d);
            std::copy(r.temp + (128 - d), r.temp + 128, temp);
        } else {
            u32 wide = 0;
            auto turn_in = [&wide](const i32* from, i32* to, u32 n) {
                for (u32 i = 0; i < n; ++i) {
                    to[i] = sext24(from[i]);
                    wide |= u32(to[i] ^ from[i]);
                }
            };
            turn_in(temp + d, r.temp, 128 - d);
            turn_in(temp, r.temp + (128 - d), d);
            code->run(r);
            for (u32 i = 0; i < 128; ++i)
                if (!wide || code->writes_temp(i)) temp[(i + d) & 0x7F] = r.temp[i];
            temp_narrow = !wide;
        }
    } else {
        std::copy(std::begin(temp), std::end(temp), r.temp);
        interpret(r, decoded, count, end);
        std::copy(r.temp, r.temp + 128, temp);
    }
    std::copy(r.in, r.in + 32, mems);
    for (int i = 0; i < 16; ++i) efreg[i] = i16(r.efreg[i]);
    dec = i32(u32(dec) - 1);  // wraps after 2^31 samples
    std::fill(std::begin(mixs), std::end(mixs), 0);
}

}  // namespace m3
