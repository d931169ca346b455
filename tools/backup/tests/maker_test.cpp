// The backup maker over a small board: which pages each kind of message carries, the history's
// reach, held seats, starting over, settled states, and the message sizes.
#include "tools/backup/maker.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "net/formats/pack.hpp"
#include "platform/tests/support/build_paths.hpp"
#include "platform/tests/support/run_program.hpp"
#include "tools/backup/message.hpp"
#include "tools/backup/tests/fake_board.hpp"

namespace {

using backup_test::FakeBoard;
using tools::backup::Maker;
using tools::backup::Message;
using tools::backup::SettledState;
using PageList = std::vector<std::pair<uint32_t, uint32_t>>;

struct Read {
    tools::backup::Header header;
    PageList pages;
    std::vector<uint8_t> state;
};

// Reads a message against the fake board's region sizes; fails the test when it doesn't read.
Read read(const std::vector<uint8_t>& bytes) {
    const std::vector<uint64_t> sizes{FakeBoard::big, FakeBoard::small};
    Message m;
    const std::string why = tools::backup::read_message(bytes, sizes, m);
    EXPECT_EQ(why, "");
    Read r{m.header, {}, {m.state.begin(), m.state.end()}};
    for (const auto& p : m.pages) r.pages.push_back({p.region, p.page});
    return r;
}

TEST(BackupMaker, FirstFrameStartsOver) {
    FakeBoard board;
    Maker maker;
    maker.take(1, board.walk, 7, 9);
    EXPECT_EQ(maker.previous_frame, 0u);
    ASSERT_EQ(maker.history.size(), 1u);
    EXPECT_TRUE(maker.history[0].pages.empty());
    const Read r = read(maker.changes());
    EXPECT_EQ(r.header.kind, 1);
    EXPECT_EQ(r.header.base, 0u);
    EXPECT_EQ(r.header.frame, 1u);
    EXPECT_EQ(r.header.taken, 7u);
    EXPECT_EQ(r.header.sent, 9u);
    EXPECT_EQ(r.header.regions, 2u);
    maker.hold(2);
    EXPECT_TRUE(maker.held.empty()) << "no seat has a base yet";
}

// Frames 1..8, frame f writing page f of region 0 (and page 0 of region 1 at frame 5).
struct Eight {
    FakeBoard board;
    Maker maker;
    Eight() {
        for (uint32_t f = 1; f <= 8; ++f) {
            if (f > 1) board.write(0, f, uint8_t(f));
            if (f == 5) board.write(1, 0, 5);
            maker.take(f, board.walk, f, f);
        }
    }
};

TEST(BackupMaker, ChangesSinceAFrameTheSeatHolds) {
    Eight e;
    const struct {
        uint64_t held;
        std::optional<PageList> pages;  // nothing: the maker can't serve it
        uint64_t base;
    } cases[] = {
        {8, PageList{}, 8},                                      // the newest: no pages, the state
        {6, PageList{{0, 7}, {0, 8}}, 6},                        //
        {4, PageList{{0, 5}, {0, 6}, {0, 7}, {0, 8}, {1, 0}}, 4},  // ascending, regions in order
        {0, std::nullopt, 0},                                    // older than the whole history
        {9, std::nullopt, 0},                                    // a frame this board hasn't reached
    };
    for (const auto& c : cases) {
        auto m = e.maker.changes_since(c.held);
        ASSERT_EQ(m.has_value(), c.pages.has_value()) << c.held;
        if (!m) continue;
        const Read r = read(*m);
        EXPECT_EQ(r.header.base, c.base) << c.held;
        EXPECT_EQ(r.pages, *c.pages) << c.held;
        EXPECT_EQ(r.state, e.maker.snapshots.saves.back().small) << c.held;
    }
    // The history's frames are those of the takes: a frame between them is served from the one below.
    e.maker.history.erase(e.maker.history.begin() + 3);  // frame 4's entry
    const Read r = read(*e.maker.changes_since(4));
    EXPECT_EQ(r.header.base, 3u);
    EXPECT_EQ(r.pages, (PageList{{0, 5}, {0, 6}, {0, 7}, {0, 8}, {1, 0}})) << "frame 4's own pages are gone with it";
}

TEST(BackupMaker, HistoryKeepsTheNewest64) {
    FakeBoard board;
    Maker maker;
    for (uint64_t f = 1; f <= 65; ++f) {
        board.write(0, uint32_t(f % 12), uint8_t(f));
        maker.take(f, board.walk, 0, 0);
    }
    ASSERT_EQ(maker.history.size(), 64u);
    EXPECT_EQ(maker.history.front().frame, 2u);
    EXPECT_FALSE(maker.changes_since(1).has_value());
    EXPECT_TRUE(maker.changes_since(2).has_value());
}

TEST(BackupMaker, AHeldSeatGetsEachPageOnceWithItsNewestBytes) {
    FakeBoard board;
    Maker maker;
    maker.take(1, board.walk, 0, 0);
    board.write(0, 2, 1);
    maker.take(2, board.walk, 0, 0);
    maker.hold(1);  // its last message was frame 1's
    maker.hold(1);  // held already: its base stays
    for (uint8_t f = 3; f <= 5; ++f) {
        board.write(0, 4, f);
        if (f == 4) board.write(1, 3, f);  // the short last page
        maker.take(f, board.walk, 0, 0);
    }
    EXPECT_EQ(read(maker.changes()).pages, (PageList{{0, 4}})) << "the seats that weren't held";
    const std::vector<uint8_t> bytes = maker.make_for(1);
    EXPECT_TRUE(maker.held.empty());
    const std::vector<uint64_t> sizes{FakeBoard::big, FakeBoard::small};
    Message m;
    ASSERT_EQ(tools::backup::read_message(bytes, sizes, m), "");
    EXPECT_EQ(m.header.base, 1u);
    EXPECT_EQ(m.header.frame, 5u);
    ASSERT_EQ(m.pages.size(), 3u);
    const std::pair<uint32_t, uint32_t> want[] = {{0, 2}, {0, 4}, {1, 3}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(std::make_pair(m.pages[i].region, m.pages[i].page), want[i]);
        const uint64_t at = uint64_t(want[i].second) * 4096;
        const uint8_t* now = board.region(want[i].first) + at;
        EXPECT_EQ(std::vector<uint8_t>(m.pages[i].bytes.begin(), m.pages[i].bytes.end()),
                  std::vector<uint8_t>(now, now + m3::page_length(board.size(want[i].first), want[i].second)));
    }
    EXPECT_EQ(m.pages[2].bytes.size(), 100u);
    // Served: the next message for it is the shared one.
    EXPECT_EQ(maker.make_for(1), maker.changes());
}

TEST(BackupMaker, StartingOverDropsHeldSeatsAndHistory) {
    FakeBoard board;
    Maker maker;
    for (uint64_t f = 1; f <= 3; ++f) {
        board.write(0, 1, uint8_t(f));
        maker.take(f, board.walk, 0, 0);
    }
    maker.hold(0);
    ASSERT_EQ(maker.held.size(), 1u);
    maker.take(2, board.walk, 0, 0);  // a frame at or before the newest: the store starts over
    EXPECT_TRUE(maker.snapshots.was_full);
    EXPECT_TRUE(maker.held.empty());
    EXPECT_EQ(maker.previous_frame, 0u);
    EXPECT_EQ(maker.frame, 2u);
    ASSERT_EQ(maker.history.size(), 1u);
    EXPECT_TRUE(maker.history[0].pages.empty());
}

TEST(BackupMaker, SettledStates) {
    FakeBoard board;
    Maker maker;
    maker.take(1, board.walk, 0, 0);
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<uint8_t> state;
    board.write(0, 3, 3);
    m3::capture_state(board.walk, buffers, state);
    maker.settled_states[2] = {buffers, state, 11, 12};
    maker.settled_states[3] = {{buffers[0]}, state, 0, 0};  // one buffer short: not this board's
    maker.settled_states[4] = {buffers, state, 0, 0};

    maker.take_settled(5, board.walk);  // none kept for it
    EXPECT_EQ(maker.frame, 1u);
    maker.take_settled(2, board.walk);
    EXPECT_EQ(maker.frame, 2u);
    EXPECT_EQ(maker.previous_frame, 1u);
    EXPECT_EQ(maker.taken, 11u);
    EXPECT_EQ(read(maker.changes()).pages, (PageList{{0, 3}}));
    maker.take_settled(3, board.walk);
    EXPECT_EQ(maker.frame, 2u) << "refused by the store: nothing changes";
    EXPECT_FALSE(maker.settled_states.count(3));
    maker.take(6, board.walk, 0, 0);
    maker.take_settled(4, board.walk);
    EXPECT_EQ(maker.frame, 6u) << "older than the newest snapshot: dropped";
    EXPECT_TRUE(maker.settled_states.empty());
}

// A state kept until final holds only the pages written since the keep before it: the messages
// made from it are byte for byte those made from a whole copy kept at the same frame end, through
// keeps that a going back drops, two kept at once, backups taken without keeping, and either page
// method.
TEST(BackupMaker, KeptPagesMakeTheSameMessagesAsAWholeCopy) {
    const m3::PageMethod was = m3::page_method();
    for (const m3::PageMethod method : {m3::PageMethod::write_watch, m3::PageMethod::compared}) {
        if (!m3::set_page_method(method)) continue;
        FakeBoard a, b;  // the same writes: `a` kept whole, `b` by pages
        Maker whole, paged;
        std::mt19937 rng_a(7), rng_b(7);
        auto scribble = [&](int n) {
            a.scribble(rng_a, n);
            b.scribble(rng_b, n);
        };
        auto keep = [&](uint64_t f) {
            SettledState& s = whole.settled_states[f];
            m3::capture_state(a.walk, s.buffers, s.state);
            s.taken = f;
            paged.keep(f, b.walk, f, 0);
        };
        auto settle = [&](uint64_t f, const char* what) {
            whole.take_settled(f, a.walk);
            paged.take_settled(f, b.walk);
            ASSERT_EQ(paged.frame, whole.frame) << what;
            EXPECT_EQ(paged.changes(), whole.changes()) << what << " at " << f;
            EXPECT_EQ(paged.make_whole(), whole.make_whole()) << what << " at " << f;
        };
        uint64_t f = 1;
        for (int round = 0; round < 12; ++round) {
            scribble(5);
            keep(f);
            scribble(3);  // frames run on before the kept one is final
            settle(f, "kept, then final");
            f += 7;
            // A going back drops a kept state; the board is written and kept again later.
            keep(f);
            scribble(4);
            whole.settled_states.erase(f);
            paged.settled_states.erase(f);
            scribble(2);
            keep(f + 1);
            settle(f + 1, "kept again after one was dropped");
            f += 7;
            // Two kept at once: the older is taken first.
            keep(f);
            scribble(3);
            keep(f + 2);
            scribble(1);
            settle(f, "the older of two kept");
            settle(f + 2, "the newer of two kept");
            f += 7;
            if (round % 4 == 3) {
                // A backup taken straight from the board (the join bases' own): the store's copy
                // isn't the kept one's any more.
                scribble(2);
                whole.take(f, a.walk, 0, 0);
                paged.take(f, b.walk, 0, 0);
                EXPECT_EQ(paged.changes(), whole.changes());
                f += 3;
            }
        }
    }
    m3::set_page_method(was);
}

TEST(BackupMaker, MessageSizes) {
    FakeBoard board;
    Maker maker;
    maker.take(1, board.walk, 0, 0);
    for (uint32_t p : {0u, 5u, 11u}) board.write(0, p, 1);
    maker.take(2, board.walk, 0, 0);
    const uint64_t m = maker.snapshots.saves.back().small.size();
    EXPECT_EQ(maker.changes().size(), 37 + 4 + 3 * (8 + 4096) + 8 + m);
    board.write(1, 3, 2);
    maker.take(3, board.walk, 0, 0);
    EXPECT_EQ(maker.changes().size(), 37 + 4 + (8 + 100) + 8 + m);
    EXPECT_EQ(maker.make_whole().size(), 37 + (8 + FakeBoard::big) + (8 + FakeBoard::small) + 8 + m);
    const Read w = read(maker.make_whole());
    EXPECT_EQ(w.header.kind, 0);
    EXPECT_EQ(w.header.base, 2u) << "a whole message's base is the frame before";
}

}  // namespace

namespace {

std::string file_of(const std::string& path, std::span<const uint8_t> bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// What python3's struct reads of the messages, each page and region checked against the board's own
// bytes; and the packed form as zstd's own tool sees it.
TEST(BackupMaker, MessagesAsAnOutsideReaderSeesThem) {
    const std::string folder = testsupport::fresh_folder("backup_messages");
    FakeBoard board;
    Maker maker;
    maker.take(4, board.walk, 30, 40);
    for (uint32_t p : {11u, 0u}) board.write(0, p, 3);
    board.write(1, 3, 3);
    maker.take(5, board.walk, 31, 42);
    const std::string ram = file_of(folder + "ram", {board.ram.data(), FakeBoard::big});
    const std::string vram = file_of(folder + "vram", {board.vram.data(), FakeBoard::small});
    const uint64_t m = maker.snapshots.saves.back().small.size();
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string expect;
    } cases[] = {
        {"changes", maker.changes(),
         "kind 1 frame 5 base 4 taken 31 sent 42 regions 2\npage 0 0 4096 same\npage 0 11 4096 same\n"
         "page 1 3 100 same\n"},
        {"whole", maker.make_whole(),
         "kind 0 frame 5 base 4 taken 31 sent 42 regions 2\nregion 0 49152 same\nregion 1 12388 same\n"},
    };
    for (const auto& c : cases) {
        const std::string path = file_of(folder + c.name, c.bytes);
        const auto r = testsupport::run_program(
            {"/usr/bin/python3", testsupport::source_dir() + "/tools/backup/tests/backup_message.py", path, ram, vram});
        ASSERT_EQ(r.exit_code, 0) << r.output;
        const std::string size = std::to_string(c.bytes.size());
        EXPECT_EQ(r.output, c.expect + "state " + std::to_string(m) + "\nsize " + size + " by the formula " + size +
                                " read to " + size + "\n")
            << c.name;

        const std::string packed = file_of(path + ".zst", net::compress(c.bytes, tools::backup::pack_level));
        const auto listed = testsupport::run_program({"/usr/bin/zstd", "-lv", packed});
        EXPECT_NE(listed.output.find("Decompressed Size: "), std::string::npos) << listed.output;
        EXPECT_NE(listed.output.find("(" + size + " B)\n"), std::string::npos) << listed.output;
        const auto unpacked = testsupport::run_program({"/usr/bin/zstd", "-q", "-d", "-f", packed, "-o", path + ".out"});
        ASSERT_EQ(unpacked.exit_code, 0) << unpacked.output;
        std::ifstream in(path + ".out", std::ios::binary);
        EXPECT_EQ(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), c.bytes)
            << c.name;
    }
}

}  // namespace
