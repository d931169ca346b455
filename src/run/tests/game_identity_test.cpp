// The game and link identities: the same set gives the same value; a sampled byte, a region's
// length, the entry count, any timing field or "--net-old-link" gives another; a byte off the
// sample changes nothing; the link identity never equals the game identity.
#include "run/game_identity.hpp"

#include "m3/rom/tests/synthetic_set.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <set>

namespace {

m3::RomSet sample_set() {
    m3::RomSet rom;
    std::mt19937 random(7);
    const std::size_t sizes[] = {8 << 20, 64 << 10, 3 << 20, 0, 1 << 20, 2 << 20, 12345};
    for (std::size_t r = 0; r < rom.regions.size(); ++r) {
        rom.regions[r].resize(sizes[r]);
        for (auto& b : rom.regions[r]) b = static_cast<std::uint8_t>(random());
    }
    return rom;
}

TEST(GameIdentity, SameSetSameValue) {
    const m3::RomSet a = sample_set();
    const m3::RomSet b = sample_set();
    const BoardTiming t;
    EXPECT_EQ(game_identity(a, 5000, &t), game_identity(b, 5000, &t));
    EXPECT_EQ(game_identity(a, 5000, nullptr), game_identity(b, 5000, nullptr));
    EXPECT_EQ(link_identity(a, 5000), link_identity(b, 5000));
}

TEST(GameIdentity, WhatChangesIt) {
    const m3::RomSet base = sample_set();
    const BoardTiming timing;
    const std::uint64_t reference = game_identity(base, 5000, &timing);
    struct Case {
        const char* what;
        std::function<void(m3::RomSet&, std::size_t&, BoardTiming&)> change;
        bool changes;
    };
    const Case cases[] = {
        {"a sampled byte", [](m3::RomSet& r, std::size_t&, BoardTiming&) { r.regions[0][kIdentitySampleStep * 9] ^= 1; }, true},
        {"the last region's first byte", [](m3::RomSet& r, std::size_t&, BoardTiming&) { r.regions[6][0] ^= 0x80; }, true},
        {"a byte off the sample", [](m3::RomSet& r, std::size_t&, BoardTiming&) { r.regions[0][kIdentitySampleStep + 1] ^= 1; }, false},
        {"a region's length", [](m3::RomSet& r, std::size_t&, BoardTiming&) { r.regions[2].push_back(0); }, true},
        {"an empty region filled", [](m3::RomSet& r, std::size_t&, BoardTiming&) { r.regions[3].assign(1, 0); }, true},
        {"the entry count", [](m3::RomSet&, std::size_t& e, BoardTiming&) { e += 1; }, true},
        {"mode", [](m3::RomSet&, std::size_t&, BoardTiming& t) { t.mode = 2; }, true},
        {"flag_a", [](m3::RomSet&, std::size_t&, BoardTiming& t) { t.flag_a = 1; }, true},
        {"period_a", [](m3::RomSet&, std::size_t&, BoardTiming& t) { t.period_a += 1; }, true},
        {"period_b", [](m3::RomSet&, std::size_t&, BoardTiming& t) { t.period_b = 0; }, true},
        {"count_a", [](m3::RomSet&, std::size_t&, BoardTiming& t) { t.count_a = 2; }, true},
        {"value_a", [](m3::RomSet&, std::size_t&, BoardTiming& t) { t.value_a = 1ull << 63; }, true},
        {"flag_b", [](m3::RomSet&, std::size_t&, BoardTiming& t) { t.flag_b = 0; }, true},
        {"link_a", [](m3::RomSet&, std::size_t&, BoardTiming& t) { t.link_a = -1; }, true},
        {"link_b", [](m3::RomSet&, std::size_t&, BoardTiming& t) { t.link_b = 1; }, true},
        {"scale_f", [](m3::RomSet&, std::size_t&, BoardTiming& t) { t.scale_f = 2.0f; }, true},
        {"a switch", [](m3::RomSet&, std::size_t&, BoardTiming& t) { t.switches[3] = 0; }, true},
        {"a second switch", [](m3::RomSet&, std::size_t&, BoardTiming& t) { t.switches2[1] = 0; }, true},
        {"flag_c", [](m3::RomSet&, std::size_t&, BoardTiming& t) { t.flag_c = 0; }, true},
        {"frame_rate", [](m3::RomSet&, std::size_t&, BoardTiming& t) { t.frame_rate = 60.0; }, true},
        {"cpu_clock", [](m3::RomSet&, std::size_t&, BoardTiming& t) { t.cpu_clock = 100'000'000; }, true},
        {"count_b", [](m3::RomSet&, std::size_t&, BoardTiming& t) { t.count_b = 6; }, true},
        {"--net-old-link", [](m3::RomSet&, std::size_t&, BoardTiming& t) { t = BoardTiming::with_old_link(true); }, true},
    };
    for (const Case& c : cases) {
        m3::RomSet rom = base;
        std::size_t entries = 5000;
        BoardTiming t = timing;
        c.change(rom, entries, t);
        EXPECT_EQ(game_identity(rom, entries, &t) != reference, c.changes) << c.what;
    }
}

TEST(GameIdentity, OldLinkValues) {
    const BoardTiming standard = BoardTiming::with_old_link(false);
    const BoardTiming old = BoardTiming::with_old_link(true);
    EXPECT_EQ(standard.link_a, 0);
    EXPECT_EQ(old.link_a, -1);
    EXPECT_EQ(old.switches, (std::array<std::uint8_t, 4>{1, 0, 0, 0}));
    EXPECT_EQ(old.switches2, (std::array<std::uint8_t, 2>{0, 0}));
    EXPECT_EQ(old.flag_c, 0);
    EXPECT_EQ(standard.frame_rate, 57.52416);
}

TEST(GameIdentity, LinkIdentityStandsApart) {
    const m3::RomSet rom = sample_set();
    const BoardTiming t;
    std::set<std::uint64_t> seen{game_identity(rom, 5000, &t), game_identity(rom, 5000, nullptr), link_identity(rom, 5000)};
    EXPECT_EQ(seen.size(), 3u);
}

}  // namespace

namespace {

std::string identity_line(const std::string& output, const char* which) {
    const auto at = output.find(which);
    return at == std::string::npos ? std::string() : output.substr(at + std::strlen(which), 16);
}

// qdev game-id as a user runs it: the same set gives the same values in two runs (the second from
// the translation cache), the net board and the old link change the game identity only.
TEST(GameIdentity, QdevGameId) {
    const std::string set = m3::testing::synthetic_set("boot").string();
    const std::string cache = testsupport::fresh_folder("game-id-cache");
    const std::string qdev = testsupport::built_program("qdev");
    auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> argv{qdev, "game-id", set, "--cache", cache};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto r = testsupport::run_program(argv, {.timeout_seconds = 300});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        return std::pair{identity_line(r.output, "game identity: "), identity_line(r.output, "link identity: ")};
    };
    const auto first = run({});
    const auto again = run({});
    const auto sim = run({"--netboard", "sim"});
    const auto old = run({"--net-old-link"});
    ASSERT_EQ(first.first.size(), 16u);
    EXPECT_EQ(first, again);
    EXPECT_NE(sim.first, first.first);
    EXPECT_NE(old.first, first.first);
    EXPECT_EQ(sim.second, first.second);
    EXPECT_EQ(old.second, first.second);
    EXPECT_NE(first.first, first.second);

    auto refused = testsupport::run_program({qdev, "game-id", set, "--netboard", "wire"});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_NE(refused.output.find("--netboard takes sim or real"), std::string::npos) << refused.output;
}

}  // namespace
