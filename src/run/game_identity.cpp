// FNV-1a over little-endian field bytes: plain, the same on every machine, and cheap enough to
// run on a 100 MB set at start-up (a sample of about 1 in 4,000 bytes).
#include "run/game_identity.hpp"

#include "net/session/chunk_plan.hpp"
#include "platform/files.hpp"

#include <cstdio>
#include <cstring>

namespace {

// Turns a ROM set, an entry count and optional timing values into 64-bit identities. The game and
// link identities share one routine that feeds a single running hash, so the order and width of
// the fields decide the result as much as their values do. A state file can then be folded on top
// of an identity, which the reader does in place and only when the file was read.
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;
constexpr std::uint64_t kSeed = 0x51524e4554494431ull;          // folded in first: this program's hash
constexpr std::uint64_t kFlagBMark = 0x6a09e667f3bcc908ull;     // mixed in when flag_b is set
constexpr std::uint64_t kFlagCMark = 0xbb67ae8584caa73bull;     // mixed in when flag_c is set
constexpr std::uint64_t kLinkApart = 0x3c6ef372fe94f82bull;     // keeps link identities apart

struct Fnv {
    std::uint64_t h = kFnvOffset;
    void byte(std::uint8_t b) {
        h ^= b;
        h *= kFnvPrime;
    }
    // Lowest byte first, whatever the host's byte order: u(0x0102, 2) feeds 02, then 01. Bits
    // above the given width are dropped.
    void u(std::uint64_t v, unsigned width) {
        for (unsigned i = 0; i < width; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u64(std::uint64_t v) { u(v, 8); }
    void i32(int v) { u(static_cast<std::uint32_t>(v), 4); }
};

void fold_timing(Fnv& f, const BoardTiming& t) {
    f.i32(t.mode);
    f.u(t.flag_a, 1);
    f.u64(t.period_a);
    f.u64(t.period_b);
    f.i32(t.count_a);
    f.u64(t.value_a);
    f.u(t.flag_b, 1);
    f.i32(t.link_a);
    f.i32(t.link_b);
    std::uint32_t scale;
    // The bit pattern is hashed, not a rounded number, so two values that differ in the last bit
    // give different identities.
    std::memcpy(&scale, &t.scale_f, 4);
    f.u(scale, 4);
    for (std::uint8_t s : t.switches) f.u(s, 1);
    for (std::uint8_t s : t.switches2) f.u(s, 1);
    f.u(t.flag_c, 1);
    std::uint64_t rate;
    std::memcpy(&rate, &t.frame_rate, 8);
    f.u64(rate);
    f.u64(t.cpu_clock);
    f.u(t.count_b, 2);
    if (t.flag_b) f.u64(kFlagBMark);
    if (t.flag_c) f.u64(kFlagCMark);
}

std::uint64_t identity(const m3::RomSet& rom, std::size_t entries, const BoardTiming* timing) {
    Fnv f;
    f.u64(kSeed);
    f.u64(entries);
    // Null timing adds nothing to the hash, not even a marker.
    if (timing) fold_timing(f, *timing);
    for (const auto& region : rom.regions) {
        // The length goes in before the sample, so a change in size shows even where no sampled
        // byte differs. A region of 8,199 bytes gives offsets 0, 4099 and 8198; an empty one gives
        // only its length.
        f.u64(region.size());
        for (std::size_t i = 0; i < region.size(); i += kIdentitySampleStep) f.byte(region[i]);
    }
    return f.h;
}

}  // namespace

BoardTiming BoardTiming::with_old_link(bool old_link) {
    BoardTiming t;
    if (old_link) {
        t.link_a = -1;
        t.switches = {1, 0, 0, 0};
        t.switches2 = {0, 0};
        t.flag_c = 0;
    }
    return t;
}

std::uint64_t game_identity(const m3::RomSet& rom, std::size_t entries, const BoardTiming* timing) {
    return identity(rom, entries, timing);
}

std::uint64_t link_identity(const m3::RomSet& rom, std::size_t entries) {
    return identity(rom, entries, nullptr) ^ kLinkApart;
}

std::uint64_t fold_state_identity(std::uint64_t identity, std::span<const std::uint8_t> state) {
    std::uint64_t h = kFnvOffset;
    for (std::size_t at = 0; at + 8 <= state.size(); at += 8) {
        std::uint64_t word = 0;
        for (unsigned i = 0; i < 8; ++i) word |= std::uint64_t(state[at + i]) << (8 * i);
        // One multiply per 8-byte word, so the result differs from feeding the same bytes through
        // Fnv::byte.
        h = (h ^ word) * kFnvPrime;
    }
    // A state shorter than 8 bytes leaves h at the offset basis, and this step still runs.
    return (identity ^ h) * kFnvPrime;
}

std::vector<std::uint8_t> read_test_net_state(const std::string& path, std::uint64_t& identity,
                                              const std::function<void(const std::string&)>& print) {
    std::vector<std::uint8_t> bytes;
    const platform::FileRead read = platform::read_regular_file(path, net::kMaxJoinState, bytes);
    char line[1200];
    if (read) {
        // Updates the caller's value in place, so a second call would fold again.
        identity = fold_state_identity(identity, bytes);
        std::snprintf(line, sizeof line, "quarrend: QUARREND_TEST_NET_STATE: a hosted game starts from %s (%zu KB)\n",
                      path.c_str(), bytes.size() / 1024);
    } else {
        bytes.clear();
        std::snprintf(line, sizeof line, "quarrend: QUARREND_TEST_NET_STATE: %s: not used\n", read.error.c_str());
    }
    if (print) {
        print(line);
    } else {
        std::fputs(line, stdout);
        std::fflush(stdout);
    }
    return bytes;
}
