// A synthetic set loaded and its program translated without the cache, for the tests that run
// whole boards in the test process.
#pragma once

#include "jit/game_hooks.hpp"
#include "jit/prepare.hpp"
#include "m3/rom/game_spec.hpp"
#include "m3/rom/rom_set.hpp"
#include "m3/rom/tests/synthetic_set.hpp"
#include "ppc/decoder.hpp"

#include <memory>
#include <string>

namespace testsupport {

inline std::unique_ptr<m3::RomSet> translated_synthetic_set(const std::string& variant, const std::string& args = "") {
    auto rom = std::make_unique<m3::RomSet>(
        m3::load_rom_set(m3::game_spec(), m3::testing::synthetic_set(variant, args), recomp::decode_insn));
    jit::Options o;
    o.use_cache = false;
    o.log = false;
    o.threads = 2;
    jit::prepare(m3::game_spec(), *rom, o, recomp::game_hook_addresses);
    return rom;
}

}  // namespace testsupport
