// The game and link identities: the same set gives the same value; a sampled byte, a region's
// length, the entry count, any timing field or "--net-old-link" gives another; a byte off the
// sample changes nothing; the link identity never equals the game identity.
#include "run/game_identity.hpp"

#include "m3/rom/tests/synthetic_set.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <set>

namespace {

// Builds the set the in-process tests hash. The generator is seeded with a constant and its
// sequence is fixed by the standard, so two calls return equal bytes; SameSetSameValue relies on
// that to compare two separately built sets.
m3::RomSet sample_set() {
    m3::RomSet rom;
    std::mt19937 random(7);
    // One size per region, indexed by region number, so this list must stay at least as long as
    // rom.regions. Region 3 is empty on purpose: a case below grows it from 0 bytes to 1. Region 6
    // has an odd length, 12345, which is no multiple of 8.
    const std::size_t sizes[] = {8 << 20, 64 << 10, 3 << 20, 0, 1 << 20, 2 << 20, 12345};
    for (std::size_t r = 0; r < rom.regions.size(); ++r) {
        rom.regions[r].resize(sizes[r]);
        // The cast keeps the low 8 bits of each draw, so every byte uses up one step of the
        // generator, and changing a size shifts the contents of all later regions.
        for (auto& b : rom.regions[r]) b = static_cast<std::uint8_t>(random());
    }
    return rom;
}

TEST(GameIdentity, SameSetSameValue) {
    const m3::RomSet a = sample_set();
    const m3::RomSet b = sample_set();
    const BoardTiming t;
    EXPECT_EQ(game_identity(a, 5000, &t), game_identity(b, 5000, &t));
    // A null timing is a valid argument with its own value; LinkIdentityStandsApart checks that it
    // differs from the value with a default timing.
    EXPECT_EQ(game_identity(a, 5000, nullptr), game_identity(b, 5000, nullptr));
    EXPECT_EQ(link_identity(a, 5000), link_identity(b, 5000));
}

// Hashes one reference, then applies each case's single edit to fresh copies and checks whether
// the value moved as the case says.
TEST(GameIdentity, WhatChangesIt) {
    const m3::RomSet base = sample_set();
    const BoardTiming timing;
    const std::uint64_t reference = game_identity(base, 5000, &timing);
    struct Case {
        const char* what;
        // Gets the copies of the set, the entry count and the timing by reference, and edits one
        // of them in place.
        std::function<void(m3::RomSet&, std::size_t&, BoardTiming&)> change;
        bool changes;
    };
    // An edit marked true must really differ from what sample_set or a default BoardTiming holds.
    // If a default became the value assigned here, say mode 2, that case would fail although the
    // hash is sound. Region offsets that are multiples of kIdentitySampleStep are sampled, so step
    // * 9 counts and step + 1 doesn't; region 0 has to be longer than nine steps for the first
    // edit to stay in bounds.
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
        // Copied anew for each case, so edits never pile up and a failure points at one input.
        m3::RomSet rom = base;
        std::size_t entries = 5000;
        BoardTiming t = timing;
        c.change(rom, entries, t);
        // Comparing the inequality with c.changes tests both directions: a missed input fails the
        // true cases, an over-eager hash fails the false one.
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
    // An exact comparison: a rate merely close to this one fails, as it should for a value that
    // goes into the identity.
    EXPECT_EQ(standard.frame_rate, 57.52416);
}

// The fold reckoned apart from the code, by python3 over struct-read words: a tail shorter than a
// word changes nothing, every whole word does.
std::uint64_t python_fold(std::uint64_t identity, const std::string& path) {
    // The hash starts from a constant, then takes each little-endian 64-bit word by XOR and
    // multiply; the mask M stands in for 64-bit wraparound, which Python integers lack. The
    // identity is XORed with the result and multiplied once more. A 13-byte file gives 13 // 8 * 8
    // = 8, so one word is folded and five bytes are left out.
    const std::string script =
        "import struct,sys\n"
        "M=(1<<64)-1\n"
        "d=open(sys.argv[2],'rb').read()\n"
        "h=0xcbf29ce484222325\n"
        "for (w,) in struct.iter_unpack('<Q', d[:len(d)//8*8]): h=((h^w)*0x100000001b3)&M\n"
        "print('%016x' % (((int(sys.argv[1],16)^h)*0x100000001b3)&M))\n";
    // Sixteen hex digits and the terminating zero.
    char id[17];
    std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(identity));
    const auto r = testsupport::run_program({"/usr/bin/python3", "-c", script, id, path});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return std::strtoull(r.output.c_str(), nullptr, 16);
}

TEST(GameIdentity, TheTestStatesFold) {
    const std::string folder = testsupport::fresh_folder("state-fold");
    std::mt19937 random(11);
    const std::uint64_t identity = 0x0123456789abcdefull;
    std::set<std::uint64_t> seen;
    // No bytes, less than a word, exactly one word, a word and a tail of 5, whole words only, and
    // 12500 words with a tail of 3.
    for (const std::size_t size : {0u, 7u, 8u, 13u, 4096u, 100003u}) {
        std::vector<std::uint8_t> bytes(size);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        const std::string path = folder + "/s" + std::to_string(size) + ".state";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is read back.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(size));
        std::uint64_t folded = identity;
        std::vector<std::string> lines;
        const auto read = read_test_net_state(path, folded, [&](const std::string& l) { lines.push_back(l); });
        EXPECT_EQ(read, bytes) << size;
        EXPECT_EQ(folded, fold_state_identity(identity, bytes)) << size;
        EXPECT_EQ(folded, python_fold(identity, path)) << size;
        // The size is cut down to whole KB: 100003 bytes are reported as 97, and anything under
        // 1024 as 0.
        EXPECT_EQ(lines, std::vector<std::string>{"quarrend: QUARREND_TEST_NET_STATE: a hosted game starts from " + path +
                                                  " (" + std::to_string(size / 1024) + " KB)\n"})
            << size;
        seen.insert(folded);
    }
    EXPECT_EQ(seen.size(), 5u);  // 7 bytes fold as none do
    // Even an empty state changes the identity, because the hash's starting constant is still
    // mixed in.
    EXPECT_NE(fold_state_identity(identity, {}), identity);

    // What isn't a regular file of at most 160 MiB is said and left alone: no fold, no bytes.
    const std::string fifo = folder + "/fifo.state", big = folder + "/big.state";
    // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would hang the
    // test instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    { std::ofstream(big, std::ios::binary).seekp((160 << 20)) << 'x'; }  // sparse, one byte past the bound
    // The bound is 160 << 20 = 167772160 bytes. An empty reason means the wording isn't pinned,
    // and just the ending of the line is checked.
    const struct {
        std::string path, reason;
    } refused[] = {
        {fifo, fifo + " isn't a regular file (a FIFO)"},
        {folder, folder + " isn't a regular file (a folder)"},
        {big, big + " is larger than 167772160 bytes"},
        {folder + "/none.state", ""},
    };
    for (const auto& c : refused) {
        std::uint64_t folded = identity;
        std::vector<std::string> lines;
        EXPECT_TRUE(read_test_net_state(c.path, folded, [&](const std::string& l) { lines.push_back(l); }).empty());
        EXPECT_EQ(folded, identity) << c.path;
        // Stops here unless there is exactly one line, since lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u) << c.path;
        if (!c.reason.empty()) {
            EXPECT_EQ(lines[0], "quarrend: QUARREND_TEST_NET_STATE: " + c.reason + ": not used\n");
        }
        EXPECT_TRUE(lines[0].ends_with(": not used\n")) << lines[0];
    }
}

TEST(GameIdentity, LinkIdentityStandsApart) {
    const m3::RomSet rom = sample_set();
    const BoardTiming t;
    // A set drops duplicates, so a size of 3 proves the three values differ pairwise.
    std::set<std::uint64_t> seen{game_identity(rom, 5000, &t), game_identity(rom, 5000, nullptr), link_identity(rom, 5000)};
    EXPECT_EQ(seen.size(), 3u);
}

}  // namespace

namespace {

// Returns the 16 characters after the label, or an empty string when the label isn't there; output
// that ends early gives a shorter string.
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
    auto run_with = [&](std::vector<std::string> extra, std::map<std::string, std::string> env) {
        std::vector<std::string> argv{qdev, "game-id", set, "--cache", cache};
        argv.insert(argv.end(), extra.begin(), extra.end());
        // The variable is removed from the inherited environment so that a value set in the
        // caller's shell can't alter the plain runs. The runs that pass it through env need that
        // entry to win over the removal.
        auto r = testsupport::run_program(argv, {.env = std::move(env), .unset = {"QUARREND_TEST_NET_STATE"},
                                                 .timeout_seconds = 300});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        return std::pair{identity_line(r.output, "game identity: "), identity_line(r.output, "link identity: ")};
    };
    auto run = [&](std::vector<std::string> extra) { return run_with(std::move(extra), {}); };
    const auto first = run({});
    const auto again = run({});
    const auto sim = run({"--netboard", "sim"});
    const auto old = run({"--net-old-link"});
    // Without this check, two runs that printed no identity would yield equal empty strings and
    // pass the comparison below.
    ASSERT_EQ(first.first.size(), 16u);
    EXPECT_EQ(first, again);
    EXPECT_NE(sim.first, first.first);
    EXPECT_NE(old.first, first.first);
    EXPECT_EQ(sim.second, first.second);
    EXPECT_EQ(old.second, first.second);
    EXPECT_NE(first.first, first.second);

    // QUARREND_TEST_NET_STATE switches the game identity by the file's fold, the link's not; a FIFO
    // leaves both as they are.
    const std::string state = testsupport::fresh_folder("game-id-state") + "/room.state";
    // 1000 letters make 125 whole words; the 4 bytes of "tail" are too short for another and stay
    // out of the fold.
    std::ofstream(state, std::ios::binary) << std::string(1000, 'q') << "tail";
    const auto switched = run_with({}, {{"QUARREND_TEST_NET_STATE", state}});
    char want[17];
    // The expected text starts from the identity the plain run printed, padded to 16 digits so
    // that it can be compared as a string.
    std::snprintf(want, sizeof want, "%016llx",
                  static_cast<unsigned long long>(python_fold(std::strtoull(first.first.c_str(), nullptr, 16), state)));
    EXPECT_EQ(switched.first, want);
    EXPECT_EQ(switched.second, first.second);
    const std::string fifo = state + ".fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(run_with({}, {{"QUARREND_TEST_NET_STATE", fifo}}), first);

    auto refused = testsupport::run_program({qdev, "game-id", set, "--netboard", "wire"});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_NE(refused.output.find("--netboard takes sim or real"), std::string::npos) << refused.output;
}

}  // namespace
