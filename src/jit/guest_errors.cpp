/*
 * Turns failures met while guest code runs into exceptions that carry the guest address, and
 * restarts the guest's loop by the same means. Nothing here returns to its caller, so state that
 * must outlive the throw, such as the restart's counters, is written to the context first.
 */
#include "jit/guest_errors.hpp"

#include <stdexcept>
#include <string>

#include "jit/context.hpp"
#include "jit/runtime_errors.hpp"
#include "ppc/disassembler.hpp"

namespace recomp {

void guest_error_not_implemented(Context&, std::uint32_t address, std::uint32_t word) {
    throw GuestError(address, "not implemented: " + print_instruction(word, address));
}

void guest_error_invalid(Context&, std::uint32_t address, std::uint32_t word) {
    throw GuestError(address, "invalid instruction " + guest_address_text(word));
}

void guest_error_spr(Context&, std::uint32_t address, std::uint32_t spr) {
    throw GuestError(address, "access to SPR " + std::to_string(spr) + " not implemented");
}

void guest_error_returned(Context& context, std::uint32_t expected) {
    throw GuestError(context.regs.pc, "returned to " + guest_address_text(context.next_pc) + ", expected " +
                                          guest_address_text(expected));
}

void throw_missing_code(Context&, std::uint32_t address) { throw MissingCode(address); }

// The counters are noted before the tick is undone, for check_loop_restart to compare. At 1000
// cycles and 50 blocks with a charge of 8, the guest resumes at 992 and 49, and the head block's
// own tick brings both back.
void restart_loop(Context& context, std::uint32_t address, std::uint32_t cycles) {
    ++context.loop_restarts;
    context.taken_back_cycles = context.cycles;
    context.taken_back_blocks = context.block_count;
    context.restart_taken = true;
    context.block_count -= 1;
    context.cycles -= cycles;
    throw Context::LoopRestart{address};
}

}  // namespace recomp

namespace jit {

void fail_jit(std::string_view text) {
    std::string message;
    message.reserve(5 + text.size());
    message.append("jit: ").append(text);
    throw std::runtime_error(message);
}

}  // namespace jit
