// The state worker: the path each state takes (the host's plan, our offer, whole, and whole as well
// after the plan when someone still wants it), its two log lines, what it hands the session, and
// the raw copy QUARREND_SHARE_DUMP asks for.
#include "tools/state_worker.hpp"

#include "net/formats/pack.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Stands in for the session and records what the worker asks of it. The four answers are plain
// fields read without the lock, so a test sets them before it builds the worker. The calls arrive
// while the worker runs, so they are recorded under the lock and read once the worker is gone.
struct FakeSession final : tools::StateTarget {
    std::uint64_t joiner = 0, share = 0;
    bool host = false, wants = false;
    std::mutex lock;
    std::vector<std::string> calls;
    std::vector<net::StateChunk> chunks;
    std::uint32_t total = 0;
    Bytes packed;

    std::uint64_t joiner_frame() override { return joiner; }
    std::uint64_t share_frame() override { return share; }
    bool hosting() override { return host; }
    bool anyone_wants_state() override { return wants; }
    void send_every_board(std::uint64_t frame, std::uint32_t size, std::vector<net::StateChunk> c) override {
        std::lock_guard<std::mutex> g(lock);
        calls.push_back("every board " + std::to_string(frame));
        total = size;
        chunks = std::move(c);
    }
    void offer_chunks(std::uint64_t frame, std::vector<net::StateChunk> c) override {
        std::lock_guard<std::mutex> g(lock);
        calls.push_back("offer " + std::to_string(frame));
        chunks = std::move(c);
    }
    void send_whole_state(std::uint64_t frame, Bytes p) override {
        std::lock_guard<std::mutex> g(lock);
        calls.push_back("whole " + std::to_string(frame));
        packed = std::move(p);
    }
};

Bytes two_boards() {
    // The explicit length of 22 keeps the closing zero byte, which a string built from the literal
    // alone would drop.
    const std::string marker("quarrend save state 1\0", 22);
    Bytes s;
    for (int b = 0; b < 2; ++b) {
        s.insert(s.end(), marker.begin(), marker.end());
        // The boards are nearly alike: the second differs by one in every thousandth byte, 300
        // places in all. The largest value is 250 + 1, so nothing wraps. Together they make 2 x
        // (22 + 300,000) = 600,044 bytes, the 585 KB in the expected lines.
        for (int i = 0; i < 300000; ++i) s.push_back(std::uint8_t(i * 7 % 251 + b * (i % 1000 == 0)));
    }
    return s;
}

TEST(StateWorker, PathsLinesAndWhatTheSessionGets) {
    // All rows hand over frame 90. A joiner frame of 90 gives the host's plan, a share frame of 90
    // gives an offer unless we host, and the rest goes whole. A spectator's wish adds a whole
    // state after the plan but not after an offer, as the third row shows.
    struct Case {
        const char* what;
        std::uint64_t joiner, share;
        bool host, wants;
        std::vector<std::string> calls;
        const char* lines;  // a pattern
    } cases[] = {
        {"the host's plan", 90, 0, true, false, {"every board 90"},
         R"(net: every board's state at frame 90 in 2 chunks, \d+ KB packed, the host's plan \(in \d+ ms, off the game thread\)\n)"},
        {"the host's plan, then whole for a spectator", 90, 0, true, true, {"every board 90", "whole 90"},
         R"(net: every board's state at frame 90 in 2 chunks, \d+ KB packed, the host's plan \(in \d+ ms, off the game thread\)\n)"
         R"(net: every board's state at frame 90: 585 KB, \d+ KB packed \(in \d+ ms, off the game thread\)\n)"},
        {"ours offered", 0, 90, false, true, {"offer 90"},
         R"(net: every board's state at frame 90 in 2 chunks, \d+ KB packed, ours offered \(in \d+ ms, off the game thread\)\n)"},
        {"a share frame on the host", 0, 90, true, false, {"whole 90"},
         R"(net: every board's state at frame 90: 585 KB, \d+ KB packed \(in \d+ ms, off the game thread\)\n)"},
        {"another frame", 89, 91, false, true, {"whole 90"},
         R"(net: every board's state at frame 90: 585 KB, \d+ KB packed \(in \d+ ms, off the game thread\)\n)"},
    };
    const Bytes state = two_boards();
    for (const Case& c : cases) {
        FakeSession session;
        session.joiner = c.joiner;
        session.share = c.share;
        session.host = c.host;
        session.wants = c.wants;
        // The worker may log from its own thread, so the callback locks the text it adds to.
        std::mutex lines_lock;
        std::string lines;
        {
            tools::StateWorker worker(session, [&](const std::string& l) {
                std::lock_guard<std::mutex> g(lines_lock);
                lines += l;
            });
            worker.hand(90, state);
            // Waits for the state to be dealt with. The block's end then destroys the worker, so
            // the checks below read the session and the lines without locks.
            worker.drain();
        }
        EXPECT_EQ(session.calls, c.calls) << c.what;
        // regex_match must cover the whole text, so a missing, extra or reordered line fails. Only
        // the packed size and the time are left open.
        EXPECT_TRUE(std::regex_match(lines, std::regex(c.lines))) << c.what << "\n" << lines;
        // Chunks are recorded only by the plan and the offer. The last one has to end at byte
        // 600,044, or the tail of the state would be lost.
        if (session.calls[0] != "whole 90") {
            ASSERT_EQ(session.chunks.size(), 2u) << c.what;
            EXPECT_EQ(session.chunks[1].base, 0) << c.what;
            EXPECT_EQ(session.chunks[1].offset + session.chunks[1].size, state.size()) << c.what;
        }
        if (c.calls.back() == "whole 90") {
            // The packed bytes can vary, so they are checked by unpacking them back to the exact
            // state.
            const auto back = net::decompress(session.packed, state.size());
            ASSERT_TRUE(back) << c.what;
            EXPECT_TRUE(*back == state) << c.what;
        }
        if (c.calls[0] == "every board 90") {
            EXPECT_EQ(session.total, state.size());
        }
    }
}

TEST(StateWorker, ChoosesByFrame) {
    using tools::StatePath;
    // Both frames match here and the joiners' plan wins. Below, a match on the share frame alone
    // gives an offer, or the whole state when we host; 4 and 6 both miss frame 5.
    EXPECT_EQ(tools::choose_state_path(5, 5, 5, false), StatePath::joiners_plan);
    EXPECT_EQ(tools::choose_state_path(5, 0, 5, false), StatePath::our_offer);
    EXPECT_EQ(tools::choose_state_path(5, 0, 5, true), StatePath::whole);
    EXPECT_EQ(tools::choose_state_path(5, 4, 6, false), StatePath::whole);
}

TEST(StateWorker, ShareDumpKeepsEachStateRaw) {
    const std::string folder = testsupport::fresh_folder("share_dump");
    setenv("QUARREND_SHARE_DUMP", folder.c_str(), 1);
    FakeSession session;
    {
        tools::StateWorker worker(session, [](const std::string&) {});
        // Unset before the first state is handed over, so the test passes only if the worker reads
        // the variable while it is constructed. It also keeps the setting from later tests.
        unsetenv("QUARREND_SHARE_DUMP");
        worker.hand(7, Bytes{1, 2, 3});
        worker.hand(8, two_boards());
    }  // the destructor finishes both
    // The name holds the frame and then the state's place in the order handed over: frame 7 came
    // first, frame 8 second.
    std::ifstream first(folder + "share-7-1.raw", std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(first), {}), (Bytes{1, 2, 3}));
    std::ifstream second(folder + "share-8-2.raw", std::ios::binary);
    EXPECT_TRUE(Bytes(std::istreambuf_iterator<char>(second), {}) == two_boards());
    // Both frames are left at 0 and match neither 7 nor 8, so each state goes whole; the dump
    // comes on top of the sending and doesn't replace it.
    EXPECT_EQ(session.calls, (std::vector<std::string>{"whole 7", "whole 8"}));
}

}  // namespace

// QUARREND_SHARE_DUMP set but empty names no folder: nothing is written anywhere, here neither.
TEST(StateWorker, AnEmptyShareDumpWritesNothing) {
    const std::string folder = testsupport::fresh_folder("share_dump_empty");
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    // Run from inside a fresh folder, a file written under a relative name would turn up there and
    // fail the is_empty check.
    ASSERT_EQ(chdir(folder.c_str()), 0);
    setenv("QUARREND_SHARE_DUMP", "", 1);
    FakeSession session;
    {
        tools::StateWorker worker(session, [](const std::string&) {});
        unsetenv("QUARREND_SHARE_DUMP");
        worker.hand(7, Bytes{1, 2, 3});
    }
    // The working directory belongs to the whole process, so it is put back before the checks and
    // for the tests that follow.
    EXPECT_EQ(chdir(before), 0);
    EXPECT_EQ(session.calls, (std::vector<std::string>{"whole 7"}));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    // An empty folder name joined to the file name with a slash would land in the root, which the
    // folder check can't see.
    EXPECT_FALSE(std::filesystem::exists("/share-7-1.raw"));
}
