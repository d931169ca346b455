// x86-64 code for an SCSP DSP program. Registers during a run: rbx the Run, r12d acc, r13d memval,
// r14d adrs, r15d yreg, rbp frac (callee-saved, as the function saves them); rax the step's input,
// rcx T, rdi Y, r9d S; r8 the shifted coefficients, r11 sound RAM; edx 0x7FFFFF and rsi -0x800000,
// the bounds of the clamps; r10 is scratch. The input, T and Y are kept sign-extended to 64 bits for
// the product, and frac already sign-extended from its 13 bits, the only form in which a step reads
// it. The Run holds temp and the
// mix and external inputs already sign-extended from 24 bits.
#include "m3/sound/scsp_dsp_x64.hpp"

#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

#if defined(__x86_64__) && defined(__unix__)
#include <sys/mman.h>
#define Q_DSP_CODEGEN 1
#endif

namespace m3::dsp {

#ifdef Q_DSP_CODEGEN
namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;
using i32 = std::int32_t;

enum Reg : int { rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8, r9, r10, r11, r12, r13, r14, r15 };
enum Cond : u8 { equal = 0x4, above = 0x7, sign = 0x8, less = 0xC, greater = 0xF };

// rbx points this far into the Run, so that one-byte displacements reach its first 256 bytes.
constexpr i32 bias = 128;
constexpr i32 at(std::size_t offset) { return i32(offset) - bias; }
constexpr i32 at_in = at(offsetof(Run, in)), at_temp = at(offsetof(Run, temp));
constexpr i32 at_efreg = at(offsetof(Run, efreg)), at_dec = at(offsetof(Run, dec));
constexpr i32 at_mask = at(offsetof(Run, ring_mask)), at_base = at(offsetof(Run, ring_base));
constexpr i32 at_ram = at(offsetof(Run, ram));
constexpr i32 at_coef_y = at(offsetof(Run, coef_y)), at_madrs_words = at(offsetof(Run, madrs_words));
constexpr i32 at_madrs_dec2 = at(offsetof(Run, madrs_dec2)), at_mask2 = at(offsetof(Run, ring_mask2));
constexpr i32 at_base2 = at(offsetof(Run, ring_base2));

// A ring word's sign and exponent (its top five bits) decide the bits above its mantissa and the
// shift that places it: the decode is then an OR and a shift. The shift sits in the low bits, which
// the shift itself drops. The encode's highest changing bit (11..23) gives the exponent (in place)
// and the mantissa's shift, in its low bits.
struct FloatTables {
    u32 decode[32];
    u32 encode[32];
};
constexpr FloatTables make_float_tables() {
    FloatTables t{};
    for (u32 i = 0; i < 32; ++i) {
        const u32 s = i >> 4, e = i & 0xF;
        t.decode[i] = s << 31 | (e < 12 ? 1 - s : s) << 30 | (8 + (e < 11 ? e : 11));
    }
    for (u32 b = 11; b < 24; ++b) t.encode[b] = (23 - b) << 11 | (b > 12 ? b - 12 : 0);
    return t;
}
alignas(64) constexpr FloatTables float_tables = make_float_tables();

class Asm {
public:
    std::vector<u8> out;

    void mov(int dst, int src, bool w = false) { rr({0x8B}, dst, src, w); }
    void load(int dst, int base, i32 disp, int index = -1, bool w = false) { rm({0x8B}, dst, base, disp, w, index); }
    void store(int base, i32 disp, int src, int index = -1, bool w = false) { rm({0x89}, src, base, disp, w, index); }
    void movzx16(int dst, int base, i32 disp) { rm({0x0F, 0xB7}, dst, base, disp); }
    // [base + index].
    void movzx16_at(int dst, int base, int index) { rm({0x0F, 0xB7}, dst, base, 0, false, index, 0, 0); }
    void store16_at(int base, int index, int src) { rm({0x89}, src, base, 0, false, index, 0x66, 0); }
    // [base + index * 4 + disp].
    void load_indexed(int dst, int base, i32 disp, int index) { rm({0x8B}, dst, base, disp, false, index); }
    void lea_scaled2(int dst, int a, int b) {  // dst = a + b * 2, 32 bits
        rex(false, dst, b, a);
        byte(0x8D);
        byte(u8(0x04 | (dst & 7) << 3));
        byte(u8(1 << 6 | (b & 7) << 3 | (a & 7)));
    }
    void movsxd(int dst, int src) { rr({0x63}, dst, src, true); }
    void movsxd_load(int dst, int base, i32 disp) { rm({0x63}, dst, base, disp, true); }
    void add(int dst, int src, bool w = false) { rr({0x03}, dst, src, w); }
    void add_mem(int dst, int base, i32 disp) { rm({0x03}, dst, base, disp); }
    void and_mem(int dst, int base, i32 disp) { rm({0x23}, dst, base, disp); }
    void add_to(int base, i32 disp, int src) { rm({0x01}, src, base, disp); }
    void xor_(int dst, int src) { rr({0x33}, dst, src); }
    void imul(int dst, int src) { rr({0x0F, 0xAF}, dst, src, true); }
    void cmov(Cond c, int dst, int src, bool w = false) { rr({0x0F, u8(0x40 | c)}, dst, src, w); }
    void neg(int reg) { rr({0xF7}, 3, reg); }
    void or_(int dst, int src) { rr({0x0B}, dst, src); }
    void sub(int dst, int src) { rr({0x2B}, dst, src); }
    void bsr(int dst, int src) { rr({0x0F, 0xBD}, dst, src); }
    void or_imm(int reg, i32 imm) { ri(1, reg, imm, false); }
    void adc_imm(int reg, i32 imm) { ri(2, reg, imm, false); }
    void shr(int reg, int n) { shift(5, reg, n, false); }
    void shl_cl(int reg) { rr({0xD3}, 4, reg); }
    void sar_cl(int reg) { rr({0xD3}, 7, reg); }
    void add_imm(int reg, i32 imm, bool w = false) { ri(0, reg, imm, w); }
    void and_imm(int reg, i32 imm) { ri(4, reg, imm, false); }
    void cmp(int reg, i32 imm, bool w = false) { ri(7, reg, imm, w); }
    void shl(int reg, int n, bool w = false) { shift(4, reg, n, w); }
    void lea_sum(int dst, int a, int b) {  // dst = a + b, 32 bits
        rex(false, dst, b, a);
        byte(0x8D);
        byte(u8(0x04 | (dst & 7) << 3));
        byte(u8((b & 7) << 3 | (a & 7)));
    }
    void sar(int reg, int n, bool w = false) { shift(7, reg, n, w); }
    void rol16(int reg, int n) { shift(0, reg, n, false, 0x66); }
    void mov_imm(int reg, i32 imm) {
        rex(false, 0, 0, reg);
        byte(u8(0xB8 | (reg & 7)));
        word(u32(imm));
    }
    void mov_imm64(int reg, std::uint64_t imm) {
        rex(true, 0, 0, reg);
        byte(u8(0xB8 | (reg & 7)));
        word(u32(imm));
        word(u32(imm >> 32));
    }
    void push(int reg) {
        rex(false, 0, 0, reg);
        byte(u8(0x50 | (reg & 7)));
    }
    void pop(int reg) {
        rex(false, 0, 0, reg);
        byte(u8(0x58 | (reg & 7)));
    }
    void ret() { byte(0xC3); }
    // A call to code emitted earlier at `target`.
    void call_back(std::size_t target) {
        const std::int64_t rel = std::int64_t(target) - std::int64_t(out.size() + 5);
        byte(0xE8);
        word(u32(i32(rel)));
    }

private:
    void byte(u8 v) { out.push_back(v); }
    void word(u32 v) {
        for (int i = 0; i < 4; ++i) byte(u8(v >> (8 * i)));
    }
    void rex(bool w, int r, int x, int b) {
        const u8 v = u8(0x40 | (w ? 8 : 0) | ((r >> 3) & 1) << 2 | ((x >> 3) & 1) << 1 | ((b >> 3) & 1));
        if (v != 0x40) byte(v);
    }
    void rr(std::initializer_list<u8> op, int reg, int rm, bool w = false) {
        rex(w, reg, 0, rm);
        for (u8 o : op) byte(o);
        byte(u8(0xC0 | (reg & 7) << 3 | (rm & 7)));
    }
    // [base + disp], or [base + index * 4 + disp]; one displacement byte when it fits.
    void rm(std::initializer_list<u8> op, int reg, int base, i32 disp, bool w = false, int index = -1, u8 prefix = 0,
            int scale = 2) {
        if (prefix) byte(prefix);
        rex(w, reg, index < 0 ? 0 : index, base);
        for (u8 o : op) byte(o);
        const bool short_disp = disp >= -128 && disp <= 127;
        const u8 mod = short_disp ? 0x40 : 0x80;
        if (index < 0 && (base & 7) != 4) {
            byte(u8(mod | (reg & 7) << 3 | (base & 7)));
        } else {
            byte(u8(mod | (reg & 7) << 3 | 4));
            byte(u8((index < 0 ? 0 : scale) << 6 | ((index < 0 ? 4 : index) & 7) << 3 | (base & 7)));
        }
        if (short_disp)
            byte(u8(disp));
        else
            word(u32(disp));
    }
    void ri(int ext, int reg, i32 imm, bool w) {
        rex(w, 0, 0, reg);
        const bool short_imm = imm >= -128 && imm <= 127;
        byte(short_imm ? 0x83 : 0x81);
        byte(u8(0xC0 | ext << 3 | (reg & 7)));
        if (short_imm)
            byte(u8(imm));
        else
            word(u32(imm));
    }
    void shift(int ext, int reg, int n, bool w, u8 prefix = 0) {
        if (prefix) byte(prefix);
        rex(w, 0, 0, reg);
        byte(0xC1);
        byte(u8(0xC0 | ext << 3 | (reg & 7)));
        byte(u8(n));
    }
};

// Sign-extends the low 24 bits of a register to all 64.
void sext24_64(Asm& a, int reg) {
    a.shl(reg, 40, true);
    a.sar(reg, 40, true);
}

// The ring buffer's 16-bit floats; rcx and rdi (T and Y) are free by the memory access.
// Decodes the word in r13d into memval, there.
void float_decode(Asm& a) {
    a.mov(rcx, r13);
    a.shr(rcx, 11);  // sign and exponent
    a.shl(r13, 19);
    a.and_imm(r13, 0x3FF80000);  // the mantissa under bits 31 and 30
    a.mov_imm64(rdi, reinterpret_cast<std::uintptr_t>(&float_tables));
    a.load_indexed(rcx, rdi, i32(offsetof(FloatTables, decode)), rcx);
    a.or_(r13, rcx);
    a.sar_cl(r13);
}

// Encodes S (r9d, a 24-bit value) into edi; rcx is free too.
void float_encode(Asm& a) {
    // b, the highest bit from 23 down to 12 that differs from the bit below it; bit 11 stands in
    // when none does. The exponent is 23 - b, and the mantissa the 11 bits from b - 12 up (from 0
    // when no bit differs).
    a.mov(rcx, r9);
    a.add(rcx, rcx);
    a.xor_(rcx, r9);
    a.and_imm(rcx, 0xFFF000);
    a.or_imm(rcx, 0x800);
    a.bsr(rcx, rcx);
    a.mov_imm64(rdi, reinterpret_cast<std::uintptr_t>(&float_tables));
    a.load_indexed(rcx, rdi, i32(offsetof(FloatTables, encode)), rcx);
    a.mov(rdi, r9);
    a.sar_cl(rdi);
    a.and_imm(rdi, 0x7FF);  // m
    a.and_imm(rcx, 0x7800);  // e, in place
    a.or_(rdi, rcx);
    a.mov(rcx, r9);
    a.shr(rcx, 16);
    a.and_imm(rcx, 0x8000);
    a.or_(rdi, rcx);
}

// The encoder sits in front of the program's code, called by every step that needs it, which keeps
// the code of a full program small enough for the instruction cache.
void emit_step(Asm& a, const Scsp::Step& st, bool last, std::size_t encode_at) {
    // What this step uses: a step computes nothing that it and later steps never read.
    const bool product = !last;
    const bool need_input = (product && st.x_sel) || st.y_latch || (st.adrs_latch && st.shift != 3);
    const bool b_is_t = !st.zero_b && !st.b_sel;
    const bool need_t = product && (!st.x_sel || b_is_t);
    const bool need_s = st.temp_write || (st.memory && st.mem_write) || st.efreg_write || st.frac_latch ||
                        (st.adrs_latch && st.shift == 3);

    // The input (rax); memval goes to its register after the source is read.
    if (need_input) {
        if (st.raw) {
            a.movsxd(rax, r13);
        } else if (st.input_read >= 32) {
            a.movsxd_load(rax, rbx, at_in + 4 * st.input_read);
        } else {
            a.load(rax, rbx, at_in + 4 * st.input_read);
            sext24_64(a, rax);
        }
    }
    if (st.input_write) a.store(rbx, at_in + 4 * st.input_write_addr, r13);
    // T (rcx), from the turned temp.
    if (need_t) a.movsxd_load(rcx, rbx, at_temp + 4 * st.temp_read);
    // S (r9d) from the accumulator.
    if (need_s) {
        switch (st.shift) {
        case 0:
            a.mov(r9, r12);
            a.cmp(r9, 0x7FFFFF);
            a.cmov(greater, r9, rdx);
            a.cmp(r9, -0x800000);
            a.cmov(less, r9, rsi);
            break;
        case 1:
            a.movsxd(r9, r12);
            a.add(r9, r9, true);
            a.cmp(r9, 0x7FFFFF, true);
            a.cmov(greater, r9, rdx, true);
            a.cmp(r9, -0x800000, true);
            a.cmov(less, r9, rsi, true);
            break;
        case 2:  // acc * 2 from 24 bits
            a.mov(r9, r12);
            a.shl(r9, 9);
            a.sar(r9, 8);
            break;
        default:
            a.mov(r9, r12);
            a.shl(r9, 8);
            a.sar(r9, 8);
            break;
        }
    }
    if (st.temp_write) a.store(rbx, at_temp + 4 * st.temp_write_addr, r9);
    // The next accumulator, B + X * Y >> 12: nothing later in the step reads acc.
    if (product) {
        switch (st.y_sel) {
        case 0: a.mov(rdi, rbp, true); break;
        case 1: a.movsxd_load(rdi, r8, 4 * st.coef_index); break;  // 13 bits already
        case 2:  // bits 11..23 of yreg, sign-extended from bit 23
            a.mov(rdi, r15);
            a.shl(rdi, 40, true);
            a.sar(rdi, 51, true);
            break;
        default:  // 12 bits, positive
            a.mov(rdi, r15);
            a.sar(rdi, 4);
            a.and_imm(rdi, 0xFFF);
            break;
        }
        a.imul(rdi, st.x_sel ? rax : rcx);
        a.sar(rdi, 12, true);
        if (st.zero_b) {
            a.mov(r12, rdi);
        } else if (st.b_sel) {
            if (st.negate_b) a.neg(r12);
            a.add(r12, rdi);
        } else if (st.negate_b) {
            a.mov(r12, rdi);
            a.sub(r12, rcx);
        } else {
            a.lea_sum(r12, rdi, rcx);
        }
    }
    if (st.memory) {
        // The word's byte offset in r10: the ring's addresses are taken in bytes, with dec added.
        if (st.table) {
            a.movzx16(r10, rbx, at_madrs_words + 2 * st.madrs_index);
            if (st.adrs_add) {
                a.mov(rcx, r14);
                a.and_imm(rcx, 0xFFF);
                a.add(r10, rcx);
            }
            if (st.next_addr) a.add_imm(r10, 1);
            a.and_imm(r10, 0xFFFF);
            a.add_mem(r10, rbx, at_base);
            a.add(r10, r10);
        } else {
            a.load(r10, rbx, at_madrs_dec2 + 4 * (st.madrs_index + (st.next_addr ? 32 : 0)));
            if (st.adrs_add) {
                a.mov(rcx, r14);
                a.and_imm(rcx, 0xFFF);
                a.lea_scaled2(r10, r10, rcx);
            }
            a.and_mem(r10, rbx, at_mask2);
            a.add_mem(r10, rbx, at_base2);
        }
        a.and_imm(r10, 0x7FFFE);
        if (st.mem_read) {
            a.movzx16_at(r13, r11, r10);
            a.rol16(r13, 8);
            if (st.no_float)
                a.shl(r13, 8);
            else
                float_decode(a);
        }
        if (st.mem_write) {
            if (st.no_float) {
                a.mov(rdi, r9);
                a.sar(rdi, 8);
                // S >> 8 is the effect output's too: added here, before the word is turned.
                if (st.efreg_write) a.add_to(rbx, at_efreg + 4 * st.efreg_addr, rdi);
            } else {
                a.call_back(encode_at);
            }
            a.rol16(rdi, 8);
            a.store16_at(r11, r10, rdi);
        }
    }
    const bool efreg_done = st.memory && st.mem_write && st.no_float;
    if (st.y_latch) a.mov(r15, rax);
    if (st.frac_latch) {
        if (st.shift == 3) {
            a.mov(rbp, r9);
            a.and_imm(rbp, 0xFFF);
        } else {
            // S is a 24-bit value, so its bits 11..23 sign-extended are S >> 11.
            a.movsxd(rbp, r9);
            a.sar(rbp, 11, true);
        }
    }
    if (st.adrs_latch) {
        if (st.shift == 3) {
            a.mov(r14, r9);
            a.sar(r14, 12);
            a.and_imm(r14, 0xFFF);
        } else {
            a.mov(r14, rax);
            a.sar(r14, 16);
        }
    }
    if (st.efreg_write && !efreg_done) {
        a.mov(r10, r9);
        a.sar(r10, 8);
        a.add_to(rbx, at_efreg + 4 * st.efreg_addr, r10);
    }
}

}  // namespace

bool Code::available() { return true; }

Code::Code(const Scsp::Step* steps, std::uint32_t count, std::uint32_t end) {
    Asm a;
    const std::size_t encode_at = a.out.size();
    float_encode(a);
    a.ret();
    const std::size_t entry = a.out.size();
    for (int reg : {rbx, rbp, r12, r13, r14, r15}) a.push(reg);
    a.mov(rbx, rdi, true);
    a.add_imm(rbx, bias, true);
    for (int reg : {rbp, r12, r13, r14, r15}) a.xor_(reg, reg);
    a.load(r8, rbx, at_coef_y, -1, true);
    a.load(r11, rbx, at_ram, -1, true);
    a.mov_imm(rdx, 0x7FFFFF);
    a.mov_imm64(rsi, std::uint64_t(std::int64_t(-0x800000)));
    for (u32 i = 0; i < end; ++i) {
        emit_step(a, steps[i], i + 1 == count, encode_at);
        const u32 w = steps[i].temp_write_addr;
        if (steps[i].temp_write) written_[w >> 6] |= std::uint64_t(1) << (w & 63);
    }
    for (int reg : {r15, r14, r13, r12, rbp, rbx}) a.pop(reg);
    a.ret();

    size_ = (a.out.size() + 4095) & ~std::size_t(4095);
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    std::memcpy(p, a.out.data(), a.out.size());
    if (mprotect(p, size_, PROT_READ | PROT_EXEC) != 0) {
        munmap(p, size_);
        throw std::bad_alloc();
    }
    memory_ = p;
    fn_ = reinterpret_cast<void (*)(Run*)>(static_cast<u8*>(p) + entry);
}

Code::~Code() {
    if (memory_) munmap(memory_, size_);
}

#else

bool Code::available() { return false; }
Code::Code(const Scsp::Step*, std::uint32_t, std::uint32_t) { throw std::bad_alloc(); }
Code::~Code() = default;

#endif

}  // namespace m3::dsp
