// The decoder's tables, computed from the instruction table at compile time: one slot per primary
// opcode that decides alone, and one block of slots per primary with an extended opcode.
#include "ppc/decoder.hpp"

#include "ppc/insn_table.hpp"

namespace recomp {
namespace {

using detail::DecodeTables;
using detail::insn_rows;
using detail::Match;

constexpr DecodeTables make_tables() {
    DecodeTables t{};
    unsigned next = 64;  // slots 0..63: the primaries that decide alone (or give id 0)
    for (unsigned p = 0; p < 64; ++p) t.base[p] = static_cast<std::uint16_t>(p);
    auto give = [&](unsigned p, unsigned size) {
        t.base[p] = static_cast<std::uint16_t>(next);
        t.mask[p] = static_cast<std::uint16_t>(size - 1);
        next += size;
    };
    give(17, 2);  // bit 1 of the word is bit 0 of the extended field
    give(19, 1024);
    give(31, 1024);
    give(59, 32);
    give(63, 1024);
    if (next != detail::decode_slot_count) throw "the decode slots do not add up";

    // Plain rows first, then the 9-bit XO codes, which win over any 10-bit code with the same low bits.
    for (unsigned pass = 0; pass < 2; ++pass) {
        for (unsigned i = 1; i < insn_id_count; ++i) {
            const auto& r = insn_rows[i];
            const auto id = static_cast<std::uint8_t>(i);
            const unsigned b = t.base[r.primary];
            if (pass == 0) {
                switch (r.match) {
                case Match::primary: t.id[b] = id; break;
                case Match::x10: t.id[b + r.extended] = id; break;
                case Match::sc: t.id[b + 1] = id; break;
                case Match::a5:
                    if (r.primary == 59) {
                        t.id[b + r.extended] = id;
                    } else {  // primary 63: the A-form code decides when its top bit (word bit 5) is set
                        for (unsigned x = 0; x < 1024; ++x)
                            if ((x & 0x10) && (x & 31) == r.extended) t.id[b + x] = id;
                    }
                    break;
                default: break;
                }
            } else if (r.match == Match::x9) {
                t.id[b + r.extended] = id;
                t.id[b + (r.extended | 0x200)] = id;
            }
        }
    }
    return t;
}

static_assert(insn_id_count == 190);

}  // namespace

constexpr DecodeTables detail::decode_tables = make_tables();
static_assert(detail::decode_slot_count == 64 + 2 + 32 + 3 * 1024);

const char* insn_name(InsnId id) { return insn_rows[id].mnemonic; }

InsnForm insn_form(InsnId id) { return insn_rows[id].form; }

std::uint64_t insn_branch_target(const DecodedInsn& insn, std::uint32_t pc) {
    std::uint32_t displacement;
    if (insn.id == op::b)
        displacement = field::li(insn.word);
    else if (insn.id == op::bc)
        displacement = field::bd(insn.word);
    else
        return 0;
    const std::uint32_t target = field::aa(insn.word) ? displacement : pc + displacement;
    return (std::uint64_t{1} << 32) | target;
}

}  // namespace recomp
