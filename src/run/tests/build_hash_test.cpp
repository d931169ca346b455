// The build's identity is taken once, from the translation loaded first: code made current later
// (the full-speed tier behind a running game) never changes the number a run's saves carry, on
// any thread.
#include "run/build_hash.hpp"

#include "jit/game_hooks.hpp"
#include "jit/loader.hpp"
#include "jit/prepare.hpp"
#include "m3/rom/game_spec.hpp"
#include "m3/rom/rom_set.hpp"
#include "m3/rom/tests/synthetic_set.hpp"
#include "ppc/decoder.hpp"
#include "saves/save_file.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

TEST(BuildHash, OneNumberOnEveryCallOfARun) {
    const m3::RomSet rom =
        m3::load_rom_set(m3::game_spec(), m3::testing::synthetic_set("plain"), recomp::decode_insn);
    jit::Options o;
    o.use_cache = false;
    o.log = false;
    o.threads = 2;
    o.level = jit::fast_code_level();
    jit::prepare(m3::game_spec(), rom, o, recomp::game_hook_addresses);
    const std::shared_ptr<const jit::LoadedCode> loaded = jit::current_code();
    ASSERT_TRUE(loaded);
    ASSERT_FALSE(loaded->functions().empty());

    const uint64_t first = build_hash();
    EXPECT_EQ(first, saves::build_hash_of(loaded->functions(), loaded->blocks()));

    // Other tables made current: the number stays the first one's, whoever asks.
    jit::make_current(std::make_shared<const jit::LoadedCode>());
    ASSERT_NE(saves::build_hash_of(jit::function_rows(), jit::block_rows()), first);
    std::vector<uint64_t> seen(4);
    std::vector<std::thread> askers;
    for (size_t i = 0; i < seen.size(); ++i) askers.emplace_back([&seen, i] { seen[i] = build_hash(); });
    for (auto& t : askers) t.join();
    for (uint64_t h : seen) EXPECT_EQ(h, first);
    EXPECT_EQ(build_hash(), first);
    jit::make_current(loaded);
}
