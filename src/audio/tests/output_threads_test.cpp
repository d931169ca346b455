// The output's three kinds of threads at once on SDL's dummy driver: the board thread appending
// bytes and taking states, SDL's audio thread pulling the device, and the main thread reopening it
// a thousand times and pausing it. It must end (no deadlock) and, in the thread-sanitizer build, race
// nowhere.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audio/audio_output.hpp"
#include "audio/tests/audio_fakes.hpp"
#include "m3/state/state.hpp"

namespace {

TEST(OutputThreads, AppendingRenderingAndReopeningTogether) {
    audio_test::AudioDriver driver("dummy");
    const m3::RomSet rom = audio_test::test_program_rom_set();
    ::testing::internal::CaptureStderr();  // two outputs can't have their rear on the dummy driver
    auto output = audio::make_audio_output(rom, 100, 100, {});
    std::atomic<bool> stop = false;
    std::atomic<long> states = 0;
    std::thread board([&] {
        std::uint64_t cycle = 0;
        std::vector<m3::SentByte> sent(4);
        for (int pass = 0; !stop; ++pass) {
            for (auto& b : sent) b = {std::uint8_t(cycle >> 10), cycle += 700'000};
            output->add_sound_commands(sent);
            if (pass % 16 == 0) {
                m3::State s;
                output->save_sound_state(s, cycle);
                m3::State in(s.out.data(), s.out.size());
                output->save_sound_state(in, cycle);
                states += 1;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    const int layouts[] = {audio::stereo, audio::four_channels, audio::two_outputs};
    std::uint64_t frames_seen = 0;
    for (int i = 0; i < 1000; ++i) {
        output->reopen({layouts[i % 3], "", ""});
        if (i % 7 == 0) output->pause();
        if (i % 7 == 3) output->resume();
        if (i % 100 == 0) output->set_levels(i / 10, 200 - i / 10);
        frames_seen = output->frames_made();
    }
    output->resume();
    EXPECT_TRUE(audio_test::wait_for([&] { return output->frames_made() > frames_seen; }));
    stop = true;
    board.join();
    output.reset();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.find("no sound"), std::string::npos) << errors.substr(0, 200);
    EXPECT_GT(states.load(), 0);
}

}  // namespace
