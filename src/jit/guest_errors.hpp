// The cold ends of the guest's failure paths: each builds its exception's text and raises it. They
// stand apart from the code that detects the failure so that the hot paths stay small.
#pragma once

#include <cstdint>
#include <string_view>

namespace recomp {

class Context;

[[noreturn]] void guest_error_not_implemented(Context& context, std::uint32_t address, std::uint32_t word);
[[noreturn]] void guest_error_invalid(Context& context, std::uint32_t address, std::uint32_t word);
[[noreturn]] void guest_error_spr(Context& context, std::uint32_t address, std::uint32_t spr);
// The return check gave up: the guest keeps returning elsewhere than expected.
[[noreturn]] void guest_error_returned(Context& context, std::uint32_t expected);
[[noreturn]] void throw_missing_code(Context& context, std::uint32_t address);
// Takes the block's tick back and jumps to the start of the guest's loop (Context::LoopRestart).
[[noreturn]] void restart_loop(Context& context, std::uint32_t address, std::uint32_t cycles);

}  // namespace recomp

namespace jit {

// std::runtime_error("jit: " + text): every failure of the translation begins so.
[[noreturn]] void fail_jit(std::string_view text);

}  // namespace jit
