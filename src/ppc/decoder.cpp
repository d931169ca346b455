// Decoding by table: the id is one byte load from a small array indexed by the primary opcode's slot
// base plus the masked extended opcode. Every primary without an extended opcode has one slot, so the
// lookup has no branch at all; the array is computed from the instruction table at compile time.
#include "ppc/decoder.hpp"

#include "ppc/insn_table.hpp"

#include <string_view>

namespace recomp {
namespace {

using detail::insn_rows;
using detail::Match;

constexpr unsigned slot_count = 64 + 2 + 32 + 3 * 1024;

struct DecodeTables {
    std::uint16_t base[64]{};
    std::uint16_t mask[64]{};
    std::uint8_t id[slot_count]{};
};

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

constexpr DecodeTables tables = make_tables();

// The enumeration in the header must follow the table's row order.
constexpr bool names_match() {
    struct Check {
        InsnId id;
        std::string_view name;
    };
    constexpr Check checks[] = {
        {op::add, "add"},       {op::addic_rc, "addic."}, {op::and_, "and"},       {op::or_, "or"},
        {op::rlwinm, "rlwinm"}, {op::lwz, "lwz"},         {op::stwcx_rc, "stwcx."}, {op::stfsx, "stfsx"},
        {op::fsubs, "fsubs"},   {op::mtfsfi, "mtfsfi"},   {op::b, "b"},            {op::bclr, "bclr"},
        {op::twi, "twi"},       {op::crxor, "crxor"},     {op::mtspr, "mtspr"},    {op::eieio, "eieio"},
        {op::icbi, "icbi"},     {op::tlbsync, "tlbsync"},
    };
    for (const auto& c : checks)
        if (std::string_view(insn_rows[c.id].mnemonic) != c.name) return false;
    return true;
}
static_assert(names_match(), "the op:: ids must follow the instruction table's rows");
static_assert(insn_id_count == 190);

}  // namespace

std::uint64_t decode_insn(std::uint32_t word) {
    const std::uint32_t p = word >> 26;
    const std::uint32_t x = (word >> 1) & tables.mask[p];
    const std::uint64_t id = tables.id[tables.base[p] + x];
    return (id << 32) | word;
}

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
