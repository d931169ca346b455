/*
 * Forms the messages of the guest errors and keeps the numeric guest address beside each one, with
 * a single formatter giving addresses the same eight digits.
 */
#include "jit/runtime_errors.hpp"

#include <cstdio>

namespace recomp {

std::string guest_address_text(std::uint32_t address) {
    // Eight digits and the terminating zero.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", address);
    return text;
}

GuestError::GuestError(std::uint32_t address, const std::string& text)
    : std::runtime_error(guest_address_text(address) + ": " + text), address(address) {}

OutOfBudget::OutOfBudget(std::uint32_t address) : GuestError(address, "block budget used up") {}

MissingCode::MissingCode(std::uint32_t address)
    : std::runtime_error("no recompiled code at " + guest_address_text(address)), address(address) {}

}  // namespace recomp
