// The communication error's problem: filed off the saving thread with the state packed under the
// save's name (unpacked again here to the same bytes), and still filed when the packing fails.
#include "tools/comm_error.hpp"

#include "net/formats/pack.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using tools::problems::StandInSaver;

// Returns as soon as a problem is in, looking every 5 ms, and gives up after 60 s. The last look
// wants exactly one: none by then, or two already, is a failure.
bool filed_within_hang_bound(const StandInSaver& saver) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (saver.count() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return saver.count() == 1;
}

}  // namespace

TEST(CommError, TheStateIsPackedAndFiledOffTheSavingThread) {
    StandInSaver saver;
    std::vector<uint8_t> state(3u << 20);
    // The bytes vary with their index (0, 187, 119 for the first three), so a shifted or shortened
    // state wouldn't compare equal after unpacking.
    for (size_t i = 0; i < state.size(); ++i) state[i] = uint8_t((i * 2654435761u) >> 13);
    const std::string text = "the game's Communication error on the screen at frame 900: Communication error 3";
    auto done = tools::report_comm_error_state(&saver, text, 900);
    // The copy has to come before the move, which hands the bytes over and leaves state unfit to
    // compare with.
    const std::vector<uint8_t> kept = state;
    done("comm-error.state", std::move(state));
    ASSERT_TRUE(filed_within_hang_bound(saver));
    const tools::problems::Problem p = saver.last();
    EXPECT_EQ(p.kind, "comm-error");
    EXPECT_EQ(p.text, text);
    EXPECT_EQ(p.frame, 900u);
    EXPECT_TRUE(p.dump.empty());
    ASSERT_EQ(p.attachments.size(), 1u);
    EXPECT_EQ(p.attachments[0].name, "comm-error.state");
    EXPECT_LT(p.attachments[0].content.size(), kept.size());
    EXPECT_EQ(net::decompress(p.attachments[0].content, kept.size()), kept);
}

TEST(CommError, AStateThatCantBePackedStillFilesTheProblem) {
    StandInSaver saver;
    // The last argument takes the packer's place and returns nothing, as a failed packing does.
    // This call files before it returns, so the count is checked without waiting.
    tools::file_comm_error_problem(&saver, "the game's Communication error", 12, "comm-error.state",
                                   std::vector<uint8_t>(1000, 7),
                                   [](std::span<const uint8_t>) { return std::vector<uint8_t>(); });
    ASSERT_EQ(saver.count(), 1u);
    const tools::problems::Problem p = saver.last();
    EXPECT_EQ(p.kind, "comm-error");
    EXPECT_EQ(p.frame, 12u);
    ASSERT_EQ(p.attachments.size(), 1u);
    EXPECT_EQ(p.attachments[0].name, "comm-error.state");
    EXPECT_TRUE(p.attachments[0].content.empty());
    tools::file_comm_error_problem(nullptr, "no saver", 1, "comm-error.state", {});  // nothing to file into
}

TEST(CommError, ShutdownWaitsForTheFilingThenFilingStops) {
    StandInSaver saver;
    tools::report_comm_error_state(&saver, "error", 1)("comm-error.state", std::vector<uint8_t>(1u << 20, 7));
    // A true result means the filing ended within the 60 s, which is why the count right after
    // needs no polling.
    EXPECT_TRUE(tools::close_comm_error_filing(std::chrono::seconds(60)));
    EXPECT_EQ(saver.count(), 1u);
    // Past the close the saver may be gone: nothing more reaches it.
    tools::report_comm_error_state(&saver, "error", 2)("comm-error.state", std::vector<uint8_t>(16, 7));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(saver.count(), 1u);
}

TEST(CommError, AFilingPastTheWaitIsDropped) {
    StandInSaver saver;
    // Incompressible bytes take the packer a good while.
    std::vector<uint8_t> state(48u << 20);
    // The seed must not be 0: shifting and xoring 0 gives 0 again, and 48 MiB of zeros would pack
    // quickly.
    uint64_t x = 88172645463325252ull;
    for (uint8_t& b : state) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        b = uint8_t(x);
    }
    tools::report_comm_error_state(&saver, "error", 1)("comm-error.state", std::move(state));
    // With no wait at all the packing is still under way, so the close reports false; the 3 s
    // after it give a late filing time to show itself.
    EXPECT_FALSE(tools::close_comm_error_filing(std::chrono::milliseconds(0)));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(saver.count(), 0u);
}
