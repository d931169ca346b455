// The recording's state file: one zstd frame that the zstd program itself unpacks to the state,
// the sizes in whole KB, the failure line for a folder that isn't there, and the detached writer
// that a recording's start puts in place of the save's file.
#include "saves/recording_state.hpp"

#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The bytes run in blocks of 4096, multiplied by 0, 1 and 2 in turn, so a state shorter than one
// block is all zeros. With n = 5000, v[4095] is 0 and v[4096] is 80 (4096 % 251) times 1.
std::vector<uint8_t> state_of(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i % 251) * (i / 4096 % 3));
    return v;
}

}  // namespace

TEST(RecordingState, TheZstdProgramUnpacksItToTheState) {
    if (!fs::exists("/usr/bin/zstd")) GTEST_SKIP() << "no zstd program here";
    const std::string dir = testsupport::fresh_folder("recording-state");
    struct Case {
        size_t bytes;
        std::string kb;  // the line's "(n KB"
    };
    // The sizes pin the rounding of the KB figure: 1000 bytes are less than 1024 and give 0, while
    // 3 << 20 is 3145728 bytes, exactly 3072 KB.
    for (const Case& c : {Case{1000, "(0 KB"}, Case{3 << 20, "(3072 KB"}}) {
        const std::string path = dir + "rec-" + std::to_string(c.bytes) + ".state";
        std::string line;
        ASSERT_TRUE(saves::write_recording_state({path, state_of(c.bytes)}, [&](const std::string& l) { line = l; }));
        // A search from position 0 that returns 0 means the line begins with this text; what
        // follows the comma is left open.
        EXPECT_EQ(line.rfind("net: the recording's state: " + path + " " + c.kb + ", ", 0), 0u) << line;
        auto r = testsupport::run_program({"/usr/bin/zstd", "-d", "-q", "-f", path, "-o", path + ".raw"});
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(slurp(path + ".raw") == state_of(c.bytes));
    }
}

TEST(RecordingState, AMissingFolderLogsTheFailureAndLeavesNoFile) {
    const std::string dir = testsupport::fresh_folder("recording-state");
    std::string line;
    EXPECT_FALSE(saves::write_recording_state({dir + "gone/rec.state", state_of(10)}, [&](const std::string& l) { line = l; }));
    EXPECT_EQ(line, "net: the recording's state can't be written: " + dir + "gone/rec.state\n");
    EXPECT_FALSE(fs::exists(dir + "gone"));
}

TEST(RecordingState, TheSavesTakerWritesOnItsOwnThread) {
    const std::string path = testsupport::fresh_folder("recording-state") + "rec.state";
    // The callback holds these three locals by reference and runs on the writer's thread, so the
    // test must not return before the line has arrived.
    std::mutex lock;
    std::condition_variable said;
    std::string line;
    auto taker = saves::recording_state_writer([&](const std::string& l) {
        std::lock_guard<std::mutex> g(lock);
        line = l;
        // Notifying while the lock is held keeps the waiting test from waking, returning and
        // destroying the condition variable during this call.
        said.notify_all();
    });
    taker(path, state_of(5000));
    std::unique_lock<std::mutex> g(lock);
    // The line may be there before the wait begins; the predicate then returns at once, and it
    // also ignores spurious wakeups.
    said.wait(g, [&] { return !line.empty(); });
    EXPECT_EQ(line.rfind("net: the recording's state: " + path + " (4 KB, ", 0), 0u) << line;
    EXPECT_TRUE(fs::exists(path));
}
