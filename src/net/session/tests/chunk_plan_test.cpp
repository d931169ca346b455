// The chunk plan: what cut_state makes goes through the writer and the reader unchanged and reads
// the same in python3's struct; the reader's table of plans to ignore; a chunk as planned or not.
#include "net/session/chunk_plan.hpp"

#include "net/formats/pack.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include <zstd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t MiB = 1u << 20;

// Lays the chunks end to end: each offset is the total so far, so sizes 8, 8, 8 give offsets 0, 8,
// 16 and a total of 24. The packed size is the chunk's own size up to 1000, which stays within
// zstd's bound, and check and sender vary by index so that entries mixed up on the way would show.
// A case that wants a broken plan starts from this and edits it.
net::ChunkPlan plan_of(std::vector<std::pair<std::uint32_t, std::int32_t>> sizes_bases) {
    net::ChunkPlan p;
    p.frame = 0x1122334455667788ull;
    for (std::size_t i = 0; i < sizes_bases.size(); ++i) {
        net::ChunkPlanEntry e;
        e.offset = p.total_size;
        e.size = sizes_bases[i].first;
        e.base = sizes_bases[i].second;
        e.check = 0xA5A5000000000000ull + i;
        e.packed_size = std::min<std::uint32_t>(e.size, 1000);
        e.sender = std::uint8_t(i % 3);
        p.total_size += e.size;
        p.entries.push_back(e);
    }
    p.joiners = {2};
    return p;
}

// Compares field by field. The entry counts are compared first, so indexing b by a's positions
// stays in range.
bool same(const net::ChunkPlan& a, const net::ChunkPlan& b) {
    if (a.frame != b.frame || a.total_size != b.total_size || a.joiners != b.joiners ||
        a.entries.size() != b.entries.size())
        return false;
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        const auto &x = a.entries[i], &y = b.entries[i];
        if (x.offset != y.offset || x.size != y.size || x.base != y.base || x.check != y.check ||
            x.packed_size != y.packed_size || x.sender != y.sender)
            return false;
    }
    return true;
}

TEST(ChunkPlan, PlansIgnored) {
    using Edit = std::function<void(net::ChunkPlan&)>;
    // The pairs are size and base for plan_of, -1 meaning no base. The edit then breaks the plan
    // in a way sizes and bases can't express. Where it can, it keeps the rest consistent: the gap
    // case moves chunk 1 to offset 9 and sets the total to 17, which is 9 + 8, so the end still
    // fits and the gap alone is wrong.
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::int32_t>> chunks;
        Edit edit;
        bool read;
    } cases[] = {
        {"one chunk", {{5, -1}}, {}, true},
        {"bases on earlier chunks without bases", {{MiB, -1}, {MiB, -1}, {MiB, 0}, {9, 1}}, {}, true},
        {"4096 chunks", std::vector<std::pair<std::uint32_t, std::int32_t>>(4096, {1, -1}), {}, true},
        {"a chunk of 4 MiB", {{4 * MiB, -1}}, {}, true},
        {"no chunks", {}, {}, false},
        {"4097 chunks", std::vector<std::pair<std::uint32_t, std::int32_t>>(4097, {1, -1}), {}, false},
        {"a chunk of 4 MiB and a byte", {{4 * MiB + 1, -1}}, {}, false},
        {"a chunk of no bytes", {{3, -1}, {0, -1}, {3, -1}}, {}, false},
        {"a base with a base of its own", {{8, -1}, {8, 0}, {8, -1}, {8, 1}}, {}, false},
        {"a base on itself", {{8, -1}, {8, 1}}, {}, false},
        {"a base on a later chunk", {{8, 1}, {8, -1}}, {}, false},
        {"a base below -1", {{8, -1}, {8, -2}}, {}, false},
        {"ending past the whole size", {{8, -1}, {8, -1}}, [](net::ChunkPlan& p) { p.total_size -= 1; }, false},
        {"ending before the whole size", {{8, -1}, {8, -1}}, [](net::ChunkPlan& p) { p.total_size += 1; }, false},
        {"the first chunk not at 0", {{8, -1}}, [](net::ChunkPlan& p) { p.entries[0].offset = 1; p.total_size = 9; }, false},
        {"chunks overlapping", {{8, -1}, {8, -1}, {8, -1}},
         [](net::ChunkPlan& p) { p.entries[2].offset = 4; }, false},
        {"a gap between chunks", {{8, -1}, {8, -1}},
         [](net::ChunkPlan& p) { p.entries[1].offset = 9; p.total_size = 17; }, false},
        {"a packed size at zstd's bound", {{MiB, -1}},
         [](net::ChunkPlan& p) { p.entries[0].packed_size = std::uint32_t(ZSTD_compressBound(MiB)); }, true},
        {"a packed size past zstd's bound", {{MiB, -1}},
         [](net::ChunkPlan& p) { p.entries[0].packed_size = std::uint32_t(ZSTD_compressBound(MiB) + 1); }, false},
        {"160 MiB whole", std::vector<std::pair<std::uint32_t, std::int32_t>>(40, {4 * MiB, -1}), {}, true},
        {"160 MiB and a byte whole", [] {
             // 40 chunks of 4 MiB make exactly 160 MiB, and the one-byte chunk goes past it. At 41
             // chunks, each of a size accepted elsewhere in the table, the whole size is what gets
             // this plan ignored.
             std::vector<std::pair<std::uint32_t, std::int32_t>> v(40, {4 * MiB, -1});
             v.push_back({1, -1});
             return v;
         }(), {}, false},
    };
    for (const Case& c : cases) {
        net::ChunkPlan p = plan_of(c.chunks);
        // An empty std::function tests false, and calling one would throw.
        if (c.edit) c.edit(p);
        // Broken plans go through the writer too, so it has to write what it is given; judging the
        // plan is the reader's part.
        const auto got = net::read_chunk_plan(net::write_chunk_plan(p));
        EXPECT_EQ(got.has_value(), c.read) << c.what;
        if (got && c.read) {
            EXPECT_TRUE(same(*got, p)) << c.what;
        }
    }
}

TEST(ChunkPlan, ShortMessagesAndTheJoinerCount) {
    const net::ChunkPlan p = plan_of({{MiB, -1}, {20, 0}});
    const Bytes whole = net::write_chunk_plan(p);
    // The kind byte, the frame and two 32-bit counts are 1 + 8 + 4 + 4 = 17 bytes. An entry is 4 +
    // 4 + 4 + 8 + 4 + 1 = 25. The joiner count and one joiner take a byte each, 69 in all.
    ASSERT_EQ(whole.size(), 17u + 2 * 25 + 1 + 1);
    // Cut anywhere inside the entries or the joiners: nothing. Cut just before the joiner count:
    // a plan without joiners.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        const auto got = net::read_chunk_plan(std::span(whole).first(n));
        // At 67 of 69 bytes the entries are whole and the joiner count is missing, which reads as
        // no joiners. At 68 the count promises a joiner that isn't there, so the message is
        // refused.
        if (n == whole.size() - 2) {
            ASSERT_TRUE(got);
            EXPECT_TRUE(got->joiners.empty());
        } else {
            EXPECT_FALSE(got) << n;
        }
    }
    Bytes other = whole;
    // The message's kind is 27; under another first byte the same body is not a plan.
    other[0] = 28;
    EXPECT_FALSE(net::read_chunk_plan(other));
    // Bytes after the joiners are left alone.
    Bytes longer = whole;
    longer.push_back(9);
    EXPECT_TRUE(net::read_chunk_plan(longer));
}

// The '<' means little-endian without padding, so '<BQII' covers 17 bytes and '<IIiQIB' 25, the
// steps the script takes. Its last line prints how many bytes follow the joiners, so anything
// extra in the message shows up in the comparison.
constexpr char kReader[] = R"(import struct, sys
b = open(sys.argv[1], 'rb').read()
kind, frame, total, n = struct.unpack_from('<BQII', b, 0)
print(kind, frame, total, n)
at = 17
for i in range(n):
    print(*struct.unpack_from('<IIiQIB', b, at))
    at += 25
j = b[at]
print(j, *b[at + 1:at + 1 + j])
print(len(b) - (at + 1 + j))
)";

// Blocks of 256 random bytes with gaps of 0 to 4 zeroed blocks between them, so the result packs,
// though not to nothing. The same size and seed give the same bytes on each call.
std::vector<std::uint8_t> alike(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> b(n);
    std::mt19937 rng(seed);
    for (std::size_t at = 0; at + 256 <= n; at += 256 * (1 + rng() % 5))
        for (std::size_t i = 0; i < 256; ++i) b[at + i] = std::uint8_t(rng());
    return b;
}

TEST(ChunkPlan, ACutStatesPlanReadsTheSameInPython) {
    Bytes state(50, 1);
    // The length is spelled out because the marker ends in a zero byte, where a constructor taking
    // just the literal would stop.
    const std::string marker("quarrend save state 1\0", 22);
    for (int board = 0; board < 3; ++board) {
        state.insert(state.end(), marker.begin(), marker.end());
        // The seed is the same for each board, so the three differ in their last byte alone, set
        // to 0, 1 or 2 below. Later chunks then have nearly equal earlier bytes to be based on.
        const Bytes body = alike(MiB + 1000, 3);
        state.insert(state.end(), body.begin(), body.end());
        state.back() = std::uint8_t(board);
    }
    const auto chunks = net::cut_state(state);
    net::ChunkPlan p;
    p.frame = 630;
    p.total_size = std::uint32_t(state.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) p.entries.push_back(net::plan_entry(chunks[i], std::uint8_t(i % 2)));
    p.joiners = {2, 3};
    const Bytes message = net::write_chunk_plan(p);
    const auto back = net::read_chunk_plan(message);
    ASSERT_TRUE(back);
    ASSERT_TRUE(same(*back, p));

    const std::string folder = testsupport::fresh_folder("chunk_plan");
    // The stream is a temporary: it is flushed and closed at the end of the statement, before
    // python3 opens the file.
    std::ofstream(folder + "plan", std::ios::binary).write(reinterpret_cast<const char*>(message.data()),
                                                           std::streamsize(message.size()));
    std::ofstream(folder + "reader.py") << kReader;
    const auto r = testsupport::run_program({"/usr/bin/python3", folder + "reader.py", folder + "plan"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::ostringstream want;
    want << "27 630 " << state.size() << " " << chunks.size() << "\n";
    // The sender is a byte, which a stream would print as a character, hence the cast to int.
    for (const auto& e : p.entries)
        want << e.offset << " " << e.size << " " << e.base << " " << e.check << " " << e.packed_size << " "
             << int(e.sender) << "\n";
    // Two joiners, seats 2 and 3, then no bytes left over.
    want << "2 2 3\n0\n";
    EXPECT_EQ(r.output, want.str());

    // Each chunk is as planned against its base's bytes, and not with a byte more, a byte less, a
    // flipped byte, the wrong base or a plan's other check.
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const auto& e = p.entries[i];
        std::span<const std::uint8_t> base;
        // The base is the earlier chunk's unpacked bytes, found through its own entry in the plan.
        // A chunk with base -1 gets an empty span.
        if (e.base >= 0) base = std::span(state).subspan(p.entries[e.base].offset, p.entries[e.base].size);
        const Bytes& packed = chunks[i].packed;
        const auto got = net::unpack_planned_chunk(e, packed, base);
        ASSERT_TRUE(got) << i;
        EXPECT_TRUE(std::equal(got->begin(), got->end(), state.begin() + e.offset)) << i;
        Bytes longer = packed;
        longer.push_back(0);
        EXPECT_FALSE(net::unpack_planned_chunk(e, longer, base)) << i;
        EXPECT_FALSE(net::unpack_planned_chunk(e, std::span(packed).first(packed.size() - 1), base)) << i;
        Bytes flipped = packed;
        flipped[flipped.size() / 2] ^= 0x10;
        EXPECT_FALSE(net::unpack_planned_chunk(e, flipped, base)) << i;
        net::ChunkPlanEntry other = e;
        other.check ^= 1;
        EXPECT_FALSE(net::unpack_planned_chunk(other, packed, base)) << i;
        if (e.base >= 0) {
            // Zeros of the same length as the real base, so the length can't be what gives it
            // away.
            const Bytes wrong(base.size(), 0);
            EXPECT_FALSE(net::unpack_planned_chunk(e, packed, wrong)) << i;
        }
    }
}

}  // namespace
