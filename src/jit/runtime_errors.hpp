// What translated code raises when the guest goes wrong, reaches code that was not translated or
// runs past its budget. Catchers read the guest address from the payload, never from the text.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace recomp {

// "%08x": every guest address in the run-time's messages.
std::string guest_address_text(std::uint32_t address);

class GuestError : public std::runtime_error {
public:
    GuestError(std::uint32_t address, const std::string& text);
    std::uint32_t address;
};

class OutOfBudget : public GuestError {
public:
    explicit OutOfBudget(std::uint32_t address);
};

class MissingCode : public std::runtime_error {
public:
    explicit MissingCode(std::uint32_t address);
    std::uint32_t address;
};

}  // namespace recomp
