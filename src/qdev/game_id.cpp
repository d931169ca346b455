// qdev game-id: the game and link identities of a ROM set as this build computes them, to see why
// two PCs don't meet in a room. The entry count comes from the translation, so the set is
// translated (from the translation cache when it holds this set, as the program does), and a
// QUARREND_TEST_NET_STATE file is folded into the game identity as the program folds it.
#include "qdev/qdev.hpp"

#include "jit/game_hooks.hpp"
#include "jit/loader.hpp"
#include "jit/prepare.hpp"
#include "m3/rom/game_spec.hpp"
#include "m3/rom/rom_check.hpp"
#include "m3/rom/rom_set.hpp"
#include "ppc/decoder.hpp"
#include "run/game_identity.hpp"
#include "tools/data_folder.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

struct Options {
    std::string path;
    std::string netboard = "real";
    bool old_link = false;
    std::string cache;
};

void table(qdev::OptionTable& t, Options& o) {
    t.word("ROMSET", "the ROM set: a zip or a folder", o.path).required();
    t.value("--netboard", "sim|real", "the net board the game runs with (real by default)", [&o](const std::string& v) {
        if (v != "sim" && v != "real") throw qdev::Refusal("--netboard takes sim or real");
        o.netboard = v;
    });
    t.flag("--net-old-link", "the older link's board timing", o.old_link);
    t.value("--cache", "FOLDER", "the translation cache (the data folder's jit-cache by default)", o.cache);
}

int game_id(Options& o) {
    if (const std::string verdict = m3::check_rom_set(o.path); !verdict.empty()) {
        std::fprintf(stderr, "game-id: %s\n", verdict.c_str());
        return 1;
    }
    m3::RomSet rom;
    jit::Options options;
    options.threads = 0;
    options.opt_level = -1;
    options.use_cache = true;
    options.log = false;
    options.cache_folder = o.cache.empty() ? std::filesystem::path(tools::data_folder()) / "jit-cache"
                                           : std::filesystem::path(o.cache);
    try {
        rom = m3::load_rom_set(m3::game_spec(), o.path, recomp::decode_insn);
        std::fprintf(stderr, "game-id: translating the game (from the cache when it holds this set)\n");
        jit::prepare(m3::game_spec(), rom, options, recomp::game_hook_addresses);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "game-id: %s\n", e.what());
        return 1;
    }
    const std::size_t entries = jit::function_rows().size();
    const BoardTiming timing = BoardTiming::with_old_link(o.old_link);
    std::uint64_t game = game_identity(rom, entries, o.netboard == "real" ? &timing : nullptr);
    // A test room's state switches it, as it does the program's.
    if (const char* state = std::getenv("QUARREND_TEST_NET_STATE"); state && *state)
        read_test_net_state(state, game, [](const std::string& line) { std::fputs(line.c_str(), stderr); });
    std::printf("game identity: %016" PRIx64 "\n", game);
    std::printf("link identity: %016" PRIx64 "\n", link_identity(rom, entries));
    std::printf("entries: %zu\n", entries);
    return 0;
}

QDEV_COMMAND("game-id", "a ROM set's game and link identities, as rooms compare them", Options, table, game_id);

}  // namespace
