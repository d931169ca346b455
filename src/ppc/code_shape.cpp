/*
 * Judges raw words: whether an address appears to hold code, and whether the words before an
 * indirect branch load its target from a table. plausible_function_start looks at the word before
 * the address and then applies looks_like_code in its strict form. match_table_pattern works
 * backwards from the branch, through the move to CTR or LR and the load, to the rlwinm that scaled
 * the index. Nothing is stored between calls, so an answer depends on the image and the arguments
 * alone.
 */
#include "ppc/code_shape.hpp"

#include <vector>

namespace recomp {
namespace {

using namespace field;

// True means the word exists, not that it is a valid instruction; callers that care test the id.
// On false, out is left unchanged.
bool read(const CodeImage& image, std::uint32_t address, DecodedInsn& out) {
    const std::uint64_t w = image.read_word(address);
    if (!has_value(w)) return false;
    out = decode(value_of(w));
    return true;
}

// Branches that set LR are calls, which are expected to come back, so they do not count.
bool unconditional_jump(const DecodedInsn& d) {
    if (lk(d.word)) return false;
    if (d.id == op::b) return true;
    if (d.id == op::bc || d.id == op::bcctr || d.id == op::bclr) return (rd(d.word) & 0x14) == 0x14;
    return false;
}

bool ends_flow(const DecodedInsn& d) { return unconditional_jump(d) || d.id == op::rfi; }

// The stride of an rlwinm that scales a table index (4, 8 or 16), or 0.
std::uint32_t index_stride(std::uint32_t w) {
    // The mask runs from bit mb to bit e, with bit 0 the most significant. A mask that wraps
    // around (e < mb) cannot be a scaled index.
    const unsigned mb = rc5(w), e = me(w);
    if (e < mb) return 0;
    // The lowest bit kept by the mask gives the scale. For rlwinm r0,r3,2,0,29, e is 29 and the
    // stride is 1 << 2 = 4.
    const std::uint32_t stride = std::uint32_t{1} << (31 - e);
    return stride == 4 || stride == 8 || stride == 16 ? stride : 0;
}

// The width of the mask limits the index. For rlwinm r0,r3,2,27,29 three bits remain, which gives
// 8 entries. Callers check index_stride first, so e is at least mb here. A result of 0 means no
// known limit, including the case where the shift would overflow 32 bits.
std::uint32_t index_count(std::uint32_t w) {
    const unsigned sh = rb(w), mb = rc5(w), e = me(w);
    if (mb == 0 && e == 31 - sh) return 0;  // a plain shift: no bound
    const unsigned n = e - mb + 1;
    return n > 31 ? 0 : std::uint32_t{1} << n;
}

RegValue table(std::uint32_t base, std::uint32_t stride, std::uint32_t count) {
    return {ValueKind::table_load, base, stride, count, 0};
}

}  // namespace

// Running through all 64 instructions without meeting an end also counts as code, so long straight
// runs are accepted. Calls and conditional branches do not stop the scan, but their static targets
// must be readable.
bool looks_like_code(const CodeImage& image, std::uint32_t address, bool strict) {
    for (unsigned i = 0; i < 64; ++i) {
        const std::uint32_t a = address + 4 * i;
        DecodedInsn d;
        if (!read(image, a, d) || d.id == 0) return false;
        const std::uint64_t t = insn_branch_target(d, a);
        if (has_value(t)) {
            if (!has_value(image.read_word(value_of(t)))) return false;
            if (strict) {
                if (aa(d.word)) return false;
                if (i == 0 && (d.id == op::bc || value_of(t) == a)) return false;
            }
        }
        if (ends_flow(d)) return true;
    }
    return true;
}

bool plausible_function_start(const CodeImage& image, std::uint32_t address) {
    if (address & 3) return false;
    const CodeSegment* s = image.segment_at(address);
    if (!s) return false;
    if (address != s->base) {
        DecodedInsn p;
        // A function normally follows padding or the end of another. Zero and 0x60000000 (the nop)
        // count as padding; any other readable word must end the flow, or the address lies in the
        // middle of running code.
        if (read(image, address - 4, p) && p.word != 0 && p.word != 0x60000000 && !ends_flow(p)) return false;
    }
    return looks_like_code(image, address, true);
}

// Recognises two shapes: lwzx with a scaled index and a separate base register, and lwz where the
// base was added into the index register. In both, the load must be at site - 8 and the mtspr at
// site - 4, with nothing between them.
std::optional<RegValue> match_table_pattern(const CodeImage& image, std::uint32_t site, TableVia via) {
    // LR is SPR 8 and CTR is SPR 9.
    const unsigned reg_spr = via == TableVia::ctr ? 9 : 8;
    DecodedInsn mt, load;
    if (!read(image, site - 4, mt) || mt.id != op::mtspr || spr(mt.word) != reg_spr) return std::nullopt;
    const unsigned s = rd(mt.word);
    if (!read(image, site - 8, load)) return std::nullopt;

    if (load.id == op::lwzx && rd(load.word) == s && ra(load.word) != 0) {
        std::vector<DecodedInsn> before;  // nearest first
        // Gathers at most six instructions before the load. It stops at a branch, since other
        // paths could join there with different register contents.
        for (std::uint32_t e = site - 12, n = 0; n < 6; e -= 4, ++n) {
            DecodedInsn d;
            if (!read(image, e, d)) break;
            if (has_value(insn_branch_target(d, e)) || d.id == op::bcctr || d.id == op::bclr) break;
            before.push_back(d);
        }
        const unsigned x1 = ra(load.word), x2 = rb(load.word);
        for (unsigned attempt = 0; attempt < 2; ++attempt) {
            // lwzx adds its two registers, so either may be the index. The first attempt takes ra
            // as the index x and rb as the base y, the second swaps them.
            const unsigned x = attempt == 0 ? x1 : x2, y = attempt == 0 ? x2 : x1;
            const DecodedInsn* scale = nullptr;
            for (const auto& d : before) {
                if (d.id == op::rlwinm && ra(d.word) == x) {
                    scale = &d;
                    break;
                }
                // rlwinm is exempt because its rd field is the source and its destination is ra.
                if (d.id != op::rlwinm && rd(d.word) == x) break;
            }
            if (!scale) continue;
            const std::uint32_t stride = index_stride(scale->word);
            if (!stride) continue;
            const std::uint32_t count = index_count(scale->word);
            std::uint32_t sum = 0;
            for (const auto& d : before) {
                if (d.id == op::addi && rd(d.word) == y) {
                    if (ra(d.word) != y) break;
                    // Going backwards, the low half of the base is met before the high half. For
                    // lis r4,0xff81 and addi r4,r4,-0x100, sum becomes 0xffffff00, and adding
                    // 0xff810000 modulo 2^32 gives 0xff80ff00.
                    sum += static_cast<std::uint32_t>(simm(d.word));
                } else if (d.id == op::addis && rd(d.word) == y) {
                    // With ra 0 addis loads a constant. With another register the base depends on
                    // an unknown value.
                    if (ra(d.word) != 0) break;
                    return table(sum + (uimm(d.word) << 16), stride, count);
                } else if (d.id != op::rlwinm && rd(d.word) == y) {
                    break;
                }
            }
        }
        return std::nullopt;
    }

    if (load.id == op::lwz && rd(load.word) == s && ra(load.word) != 0) {
        const unsigned f = ra(load.word);
        // In this shape the base is the sum of the load's displacement and up to two immediate
        // adds to the same register f, while the scaled index is already in f.
        std::uint32_t g = static_cast<std::uint32_t>(simm(load.word));
        std::uint32_t e = site - 12;
        DecodedInsn d;
        for (unsigned n = 0; n < 2; ++n, e -= 4) {
            // The break skips the decrement, so e still points at the instruction that did not
            // fit, and the test after the loop reads it again as the possible rlwinm.
            if (!read(image, e, d) || rd(d.word) != f || ra(d.word) != f) break;
            if (d.id == op::addi)
                g += static_cast<std::uint32_t>(simm(d.word));
            else if (d.id == op::addis)
                g += uimm(d.word) << 16;
            else
                break;
        }
        if (!read(image, e, d) || d.id != op::rlwinm || ra(d.word) != f) return std::nullopt;
        const std::uint32_t stride = index_stride(d.word);
        if (!stride) return std::nullopt;
        return table(g, stride, index_count(d.word));
    }
    return std::nullopt;
}

}  // namespace recomp
