// The kept copies: a whole message then page changes rebuild the board at every frame, hostile
// messages leave a copy as it was, and the copies' pending messages, older copies and trimming.
#include "tools/backup/copies.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "net/formats/pack.hpp"
#include "platform/tests/support/build_paths.hpp"
#include "platform/tests/support/run_program.hpp"
#include "tools/backup/maker.hpp"
#include "tools/backup/message.hpp"
#include "tools/backup/tests/fake_board.hpp"
#include "tools/rollback/tests/linked_boards.hpp"

namespace {

using backup_test::FakeBoard;
using tools::backup::Copies;
using tools::backup::Copy;
using tools::backup::Maker;
using Bytes = std::vector<uint8_t>;

Bytes pack(const Bytes& b) { return net::compress(b, tools::backup::pack_level); }

// Crafted messages, for what a maker never writes.
Bytes header(uint8_t kind, uint64_t frame, uint64_t base, uint32_t regions, uint64_t taken = 0) {
    Bytes out;
    tools::backup::write_header(out, {kind, frame, base, taken, 0, regions});
    return out;
}
void put_vector(Bytes& out, const Bytes& v) {
    tools::backup::put_u64(out, v.size());
    out.insert(out.end(), v.begin(), v.end());
}
Bytes whole(uint64_t frame, const std::vector<Bytes>& buffers, const Bytes& state, uint64_t taken = 0) {
    Bytes out = header(0, frame, 0, uint32_t(buffers.size()), taken);
    for (const Bytes& b : buffers) put_vector(out, b);
    put_vector(out, state);
    return out;
}
struct PageOf {
    uint32_t region, page;
    Bytes bytes;
};
// Builds a changes message with nothing checked: `regions` is only a claim in the header, and a
// page's bytes go in with no length, as the format has it. The reader works the length out from
// the receiver's buffers, so a wrong number of bytes here shifts all that follows.
Bytes changes(uint64_t frame, uint64_t base, uint32_t regions, const std::vector<PageOf>& pages, const Bytes& state,
              uint64_t taken = 0) {
    Bytes out = header(1, frame, base, regions, taken);
    tools::backup::put_u32(out, uint32_t(pages.size()));
    for (const PageOf& p : pages) {
        tools::backup::put_u32(out, p.region);
        tools::backup::put_u32(out, p.page);
        out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    }
    put_vector(out, state);
    return out;
}

// A copy at frame 10 of two buffers: 2 pages, and one page and 10 bytes.
Copy small_copy() {
    Copy c;
    EXPECT_TRUE(c.apply(pack(whole(10, {Bytes(8192, 1), Bytes(4106, 2)}, {9, 9}, 4))));
    return c;
}
bool same(const Copy& a, const Copy& b) {
    return a.frame == b.frame && a.taken == b.taken && a.sent == b.sent && a.buffers == b.buffers && a.state == b.state;
}

TEST(BackupCopies, AWholeThenChangesRebuildTheBoardEveryFrame) {
    FakeBoard board;
    Maker maker;
    std::mt19937 rng(65);
    Copy every, held, asking;  // served each frame; held three frames in four; asking with its frame
    uint64_t applied = 0;
    for (uint64_t f = 1; f <= 300; ++f) {
        board.scribble(rng, int(rng() % 6));
        maker.take(f, board.walk, f * 3, f * 2);
        // previous_frame is 0 when the maker has started over, as at the first take: there is no
        // base for changes yet, so all three copies begin with the whole message.
        if (maker.previous_frame == 0) {
            const Bytes w = pack(maker.make_whole());
            ASSERT_TRUE(every.apply(w) && held.apply(w) && asking.apply(w));
        } else {
            ASSERT_TRUE(every.apply(pack(maker.changes()))) << f;
            if (f % 4 != 0) {
                // Holding seat 1 again leaves its base alone: held at frames 5, 6 and 7, its
                // message at 8 still reaches back to frame 4, which is what `held` has.
                maker.hold(1);
            } else {
                ASSERT_TRUE(held.apply(pack(maker.make_for(1)))) << f;
                EXPECT_TRUE(board.equals(held)) << "held seat, frame " << f;
            }
            if (f % 5 == 0) {
                // Asked at frame 10 with a copy at 5, the maker merges the pages of frames 6 to
                // 10; five frames back is well within the 64 it keeps.
                auto m = maker.changes_since(asking.frame);
                ASSERT_TRUE(m) << f;
                ASSERT_TRUE(asking.apply(pack(*m))) << f;
                EXPECT_TRUE(board.equals(asking)) << "asking seat, frame " << f;
            }
        }
        ASSERT_TRUE(board.equals(every)) << "frame " << f;
        EXPECT_EQ(every.frame, f);
        EXPECT_EQ(every.taken, f * 3);
        EXPECT_EQ(every.sent, f * 2);
        ++applied;
    }
    EXPECT_EQ(applied, 300u);
}

// The same on a whole main board and its state stream, the copy then loaded into a board of its own.
TEST(BackupCopies, AWholeMainBoardsCopyLoadsAsThatBoard) {
    if (rollback_test::kOneThreadSkips) GTEST_SKIP() << "a whole board's snapshot every frame";
    rollback_test::LinkedBoards board(1), other(1);
    const m3::BoardStateFn walk = board.walk(0);
    Maker maker;
    Copy copy;
    auto& ring = *board.ring.state;
    for (uint64_t f = 1; f <= 120; ++f) {
        board.run_frame(0, f, 0xFFFFFF00u | uint32_t(f & 0xFF));
        maker.take(f, walk, ring.taken[0], ring.sent[0]);
        ASSERT_TRUE(copy.apply(pack(f == 1 ? maker.make_whole() : maker.changes()))) << f;
        EXPECT_EQ(copy.taken, ring.taken[0]);
        EXPECT_EQ(copy.sent, ring.sent[0]);
        if (f % 40 != 0) continue;
        // Hands the copy's buffers back to the walk in the order it meets the regions: they carry
        // no names, so order and size are all that match them up. The size check comes before the
        // memcpy, and its ASSERT returns from add alone, not from the test.
        struct Fill final : m3::State::Regions {
            Copy* copy;
            size_t next = 0;
            void add(void* data, uint64_t size) override {
                ASSERT_EQ(copy->buffers.at(next).size(), size);
                std::memcpy(data, copy->buffers[next++].data(), size);
            }
        } fill;
        fill.copy = &copy;
        m3::State load(copy.state.data(), copy.state.size());
        load.regions = &fill;
        other.walk(0)(load);
        EXPECT_EQ(load.pos, load.in_size);
        EXPECT_TRUE(board.same_state(0, other, 0)) << "frame " << f;
    }
}

TEST(BackupCopies, ApplyingToACopy) {
    const Copy start = small_copy();
    const Bytes page(4096, 7), tail(10, 8);
    // `result` is what apply returns, `changes_it` whether the copy then differs; they part for a
    // message older than the copy but based before it, which is accepted and ignored. The copy is
    // at frame 10, so a base up to 10 will do: changes since frame 3 include those since 10. Its
    // second buffer is 4106 bytes, so page 1 there is 10 bytes and page 2 would begin at 8192,
    // past the end. Cut to 9 bytes, page 1 takes a byte of the state's length, leaving 7 for a
    // u64, which falls short.
    const struct {
        const char* what;
        Bytes message;
        bool result;
        bool changes_it;
    } cases[] = {
        {"changes on it", changes(11, 10, 2, {{0, 1, page}, {1, 1, tail}}, {5}), true, true},
        {"changes from before it", changes(12, 3, 2, {{0, 0, page}}, {5}), true, true},
        {"the same frame again", changes(10, 10, 2, {{0, 0, page}}, {5}), true, true},
        {"older than it, from before it", changes(9, 8, 2, {{0, 0, page}}, {5}), true, false},
        {"older than it, from after it", changes(9, 11, 2, {{0, 0, page}}, {5}), false, false},
        {"a base after it", changes(12, 11, 2, {{0, 0, page}}, {5}), false, false},
        {"another region count", changes(11, 10, 3, {{0, 0, page}}, {5}), false, false},
        {"2^32 - 1 regions, whole", header(0, 11, 0, 0xFFFFFFFFu), false, false},
        {"2^32 - 1 regions, changes", header(1, 11, 10, 0xFFFFFFFFu), false, false},
        {"a region it hasn't", changes(11, 10, 2, {{2, 0, page}}, {5}), false, false},
        {"a page at its buffer's end", changes(11, 10, 2, {{0, 2, page}}, {5}), false, false},
        {"a page past a short end", changes(11, 10, 2, {{1, 2, tail}}, {5}), false, false},
        {"a short page cut", changes(11, 10, 2, {{1, 1, Bytes(9, 8)}}, {}), false, false},
        {"unknown kind", [] { Bytes m = changes(11, 10, 2, {}, {5}); m[0] = 2; return m; }(), false, false},
        {"a whole of other buffers", whole(11, {Bytes(3, 3)}, {}), true, true},
        {"a page count past its bytes", [] { Bytes m = header(1, 11, 10, 2); tools::backup::put_u32(m, 1000); return m; }(),
         false, false},
    };
    for (const auto& c : cases) {
        Copy copy = start;
        EXPECT_EQ(copy.apply(pack(c.message)), c.result) << c.what;
        EXPECT_EQ(!same(copy, start), c.changes_it) << c.what;
        // Byte 1 is the low byte of the little-endian frame, just after the kind; the frames here
        // are below 256, so it is the whole number.
        if (c.changes_it) EXPECT_EQ(copy.frame, c.message[1]) << c.what;
    }
    // Pages land at their offsets, in message order; bytes after the state are ignored.
    Copy copy = start;
    // Region 0's page 1 comes twice, first as 7s and then as 6s: the later one must win, and page
    // 0 must keep its 1s.
    Bytes m = changes(11, 10, 2, {{0, 1, page}, {1, 1, tail}, {0, 1, Bytes(4096, 6)}}, {5, 6});
    m.push_back(0xEE);
    ASSERT_TRUE(copy.apply(pack(m)));
    EXPECT_EQ(copy.buffers[0], [] { Bytes b(8192, 1); std::fill(b.begin() + 4096, b.end(), 6); return b; }());
    EXPECT_EQ(copy.buffers[1], [] { Bytes b(4106, 2); std::fill(b.begin() + 4096, b.end(), 8); return b; }());
    EXPECT_EQ(copy.state, (Bytes{5, 6}));
    // After a whole of other buffers, changes must match the new count.
    ASSERT_TRUE(copy.apply(pack(whole(12, {Bytes(3, 3)}, {}))));
    EXPECT_FALSE(copy.apply(pack(changes(13, 12, 2, {}, {}))));
    EXPECT_TRUE(copy.apply(pack(changes(13, 12, 1, {{0, 0, Bytes{4, 4, 4}}}, {}))));
    EXPECT_EQ(copy.buffers, (std::vector<Bytes>{{4, 4, 4}}));
    // Changes on no copy at all.
    Copy empty;
    // Base 0 and no regions agree with an empty copy's own numbers, so it must be the lack of a
    // copy that refuses this.
    EXPECT_FALSE(empty.apply(pack(changes(11, 0, 0, {}, {}))));
}

TEST(BackupCopies, MessagesCutAtEveryByteAreRefused) {
    const Copy start = small_copy();
    const Bytes page(4096, 7), tail(10, 8);
    for (const Bytes& m : {changes(11, 10, 2, {{0, 1, page}, {1, 1, tail}}, {5, 6, 7}),
                           whole(11, {Bytes(300, 1), Bytes(20, 2)}, {5, 6, 7})}) {
        // Cut before packing: the zstd frame is intact and the message reader has to notice the
        // missing bytes. Cut after packing, further down, the unpacker has to.
        for (size_t n = 0; n < m.size(); ++n) {
            Copy copy = start;
            ASSERT_FALSE(copy.apply(pack(Bytes(m.begin(), m.begin() + std::ptrdiff_t(n))))) << n;
            // The reading has to be finished before the first byte of the copy is written, or a
            // cut near the end would leave earlier pages applied.
            ASSERT_TRUE(same(copy, start)) << n;
        }
        const Bytes packed = pack(m);
        for (size_t n = 0; n < packed.size(); ++n) {
            Copy copy = start;
            ASSERT_FALSE(copy.apply(Bytes(packed.begin(), packed.begin() + std::ptrdiff_t(n)))) << "packed, " << n;
            ASSERT_TRUE(same(copy, start)) << n;
        }
        Copy copy = start;
        EXPECT_TRUE(copy.apply(packed));
    }
}

// Frames that don't say their size (zstd's own tool, reading a pipe, writes none) and sizes past
// the limit are refused before anything is unpacked.
TEST(BackupCopies, PackedFramesTheUnpackerRefuses) {
    const Copy start = small_copy();
    const std::string folder = testsupport::fresh_folder("backup_frames");
    const Bytes m = changes(11, 10, 2, {}, {5});
    // The temporary stream closes at the end of this statement, so the file is complete before
    // zstd reads it.
    std::ofstream(folder + "m", std::ios::binary).write(reinterpret_cast<const char*>(m.data()), std::streamsize(m.size()));
    const std::string cmd = "/usr/bin/zstd -q -c < " + testsupport::shell_quoted(folder + "m") + " > " +
                            testsupport::shell_quoted(folder + "m.zst");
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(folder + "m.zst", std::ios::binary);
    const Bytes piped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(piped.empty());
    Copy copy = start;
    EXPECT_FALSE(copy.apply(piped)) << "no content size";
    EXPECT_TRUE(same(copy, start));

    // Header 37, the region's length 8, its bytes, and 8 for the length of an empty state: one
    // byte over the limit in all.
    Bytes big = whole(11, {Bytes(tools::backup::unpack_limit - 37 - 8 - 8 + 1)}, {});
    ASSERT_EQ(big.size(), tools::backup::unpack_limit + 1);
    EXPECT_FALSE(copy.apply(net::compress(big, 1))) << "48 MiB + 1 declared";
    // The region is all zeros, so its last byte turns into the first of the state's length, which
    // still reads 0. The region length's low byte is 0xCC, so taking one off needs no borrow.
    big.pop_back();
    big[37] -= 1;  // the region one byte shorter: exactly the limit
    EXPECT_TRUE(copy.apply(net::compress(big, 1)));
}

TEST(BackupCopies, PendingMessagesWaitForTheWholeCopy) {
    FakeBoard board;
    Maker maker;
    std::vector<Bytes> sent;
    Copy made_here;
    for (uint64_t f = 1; f <= 10; ++f) {
        board.write(0, uint32_t(f), uint8_t(f));
        maker.take(f, board.walk, f, f);
        if (f == 2) made_here.apply(pack(maker.make_whole()));
        if (f >= 2) sent.push_back(pack(maker.changes()));  // frames 2..10: 9 of them
    }
    Copies copies;
    EXPECT_FALSE(copies.receive_backup(1, sent[0])) << "changes on an empty slot";
    copies.expect(1, 2);
    for (const Bytes& m : sent) EXPECT_TRUE(copies.receive_backup(1, m));
    // Of the nine, frames 2 to 10, eight are kept. The one dropped is frame 2's, which the copy at
    // frame 2 can do without; frame 3's, based on 2, is the first it needs.
    ASSERT_EQ(copies.pending[1].size(), 8u);
    EXPECT_EQ(copies.pending[1].front(), sent[1]) << "the ninth dropped the oldest";
    // put_copy applies the pending messages in order, 3 to 10, and clears both the expectation and
    // the queue.
    copies.put_copy(1, std::move(made_here));
    EXPECT_FALSE(copies.expected.count(1));
    EXPECT_FALSE(copies.pending.count(1));
    EXPECT_EQ(copies.copies[1].frame, 10u);
    EXPECT_TRUE(board.equals(copies.copies[1]));

    // A copy made here that is older than the one kept is not used, but ends the wait.
    copies.expect(1, 20);
    copies.receive_backup(1, sent[0]);
    Copy old;
    old.frame = 5;
    copies.put_copy(1, std::move(old));
    EXPECT_EQ(copies.copies[1].frame, 10u);
    EXPECT_FALSE(copies.expected.count(1));
    EXPECT_FALSE(copies.pending.count(1));
    // Out of range: refused, nothing kept.
    EXPECT_FALSE(copies.receive_backup(4, sent[0]));
}

TEST(BackupCopies, OlderCopiesAndWhatIsTrimmed) {
    FakeBoard board;
    Maker maker;
    Copies copies;
    // `keep` counts the current copy too: after frame 5 that is 5 itself, with 3 and 4 behind it.
    copies.keep = 3;
    for (uint64_t n = 0; n < 40; ++n) copies.packet_histories[2].put(n, n * 10, {uint8_t(n)});
    {
        std::lock_guard g(copies.seat_inputs.mutex);
        for (int i = 0; i < 20; ++i) copies.seat_inputs.push(copies.seat_inputs.boards[2], 0xFFFFFF00u + i);
    }
    Bytes last;
    for (uint64_t f = 1; f <= 5; ++f) {
        board.write(0, uint32_t(f), uint8_t(f));
        maker.take(f, board.walk, f * 4, 0);
        last = pack(f == 1 ? maker.make_whole() : maker.changes());
        ASSERT_TRUE(copies.receive_backup(2, last));
    }
    ASSERT_EQ(copies.older[2].size(), 2u);
    EXPECT_EQ(copies.older[2].front().frame, 3u);
    EXPECT_EQ(copies.older[2].back().frame, 4u);
    // The copy at frame 3 had taken 3 * 4 = 12 packets, so a board run on from it takes number 12
    // next; 0 to 11 are no use to the copies left.
    EXPECT_EQ(copies.packet_histories[2].entries.front().number, 12u) << "the oldest copy's taken";
    EXPECT_EQ(copies.seat_inputs.boards[2].first, 3u) << "the oldest copy's frame";
    // A message older than the copy changes nothing, yet keeps a copy equal to the current one.
    ASSERT_TRUE(copies.receive_backup(2, pack(changes(4, 3, 2, {}, {}))));
    EXPECT_EQ(copies.copies[2].frame, 5u);
    EXPECT_TRUE(same(copies.older[2].back(), copies.copies[2]));
}

TEST(BackupCopies, ARefusalIsLoggedWhenAsked) {
    Copies copies;
    copies.expect(1, 5);
    setenv("BACKUP_LOG", "", 1);
    testing::internal::CaptureStdout();
    // True because the message is held for the copy to come, yet the log still tells of it. Index
    // 1 is printed as seat 2, and frame -1 stands for no copy.
    EXPECT_TRUE(copies.receive_backup(1, pack(changes(11, 10, 2, {}, {}))));
    unsetenv("BACKUP_LOG");
    EXPECT_FALSE(copies.receive_backup(0, pack(changes(11, 10, 2, {}, {}))));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "backup: seat 2's backup refused here (its copy at frame -1, a base expected: held)\n");
}

// Run in a child whose address space ends 80 MB past what it uses: a whole message of 48 MiB can be
// unpacked there but not copied as well. Exits 0 when both tries were refused and left no copy.
[[noreturn]] void receive_short_of_memory(const Bytes& big) {
    // The log goes to stdout but a death test matches stderr, so stdout is pointed there.
    dup2(2, 1);
    std::ifstream status("/proc/self/status");
    uint64_t kb = 0;
    // VmSize is given in kB; the 7 characters of its label are cut off and stoull skips the blanks
    // after them.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) kb = std::stoull(line.substr(7));
    // The 48 MiB unpacked fit in the extra 80; a second 48 for the copy's buffer makes 96 and
    // doesn't. `big` is already counted in VmSize.
    const rlim_t limit = (kb + 80 * 1024) * 1024;
    const rlimit r{limit, limit};
    setrlimit(RLIMIT_AS, &r);
    Copies copies;
    const bool first = copies.receive_backup(0, big);
    const bool second = copies.receive_backup(0, big);
    // _exit doesn't flush stdio, so the logged line could be lost without this.
    std::fflush(stdout);
    _exit(!first && !second && copies.copies[0].frame == 0 ? 0 : 1);
}

// What reading a message throws, running out of memory say, is a refusal, told once: the session's
// thread that called goes on.
TEST(BackupCopies, AMessageThatCantBeReadForWantOfMemoryIsRefused) {
#ifdef QUARREND_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtimes want more address space than the limit leaves";
#endif
    // 37 + 8 + (limit - 61) + 8 is 8 bytes under the limit, so it isn't the size that gets this
    // refused.
    const Bytes big = pack(whole(11, {Bytes(tools::backup::unpack_limit - 61)}, {}));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Anchored at both ends, so a line printed for the second try as well would fail the match.
    EXPECT_EXIT(receive_short_of_memory(big), testing::ExitedWithCode(0),
                "^backup: seat 1's backup couldn't be read here \\(std::bad_alloc\\): refused\n$");
}

}  // namespace
