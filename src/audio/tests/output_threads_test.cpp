// The output's four kinds of threads at once: the board thread appending bytes and taking states
// (holding the lock a while, so that SDL's thread often waits for it in the callback), SDL's audio
// thread pulling the device, the main thread reopening it a thousand times (half of them while the
// reopen's thread is at work) and pausing it, and the reopen's thread closing and opening. It
// must end (no deadlock: closing or pausing a device with the lock held hangs it within a few
// hundred reopens) and, in the thread-sanitizer build, race nowhere.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <map>
#include <string>
#include <thread>

#include "audio/audio_output.hpp"
#include "audio/tests/audio_fakes.hpp"
#include "m3/state/state.hpp"

namespace {

struct Driver {
    const char* name;
    std::map<std::string, std::string> env;
    int reopens;
};

class OutputThreads : public ::testing::TestWithParam<Driver> {};

// The dummy driver pulls in real time; the disk driver, unthrottled into /dev/null, pulls again as
// soon as a callback returns, so that a reopen nearly always meets a callback waiting for the lock.
INSTANTIATE_TEST_SUITE_P(Drivers, OutputThreads,
                         ::testing::Values(Driver{"dummy", {}, 1000},
                                           Driver{"disk", {{"SDL_DISKAUDIOFILE", "/dev/null"}, {"SDL_DISKAUDIODELAY", "0"}}, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

// A deadlock fails the test in bounded time instead of hanging the run.
class Watchdog {
public:
    explicit Watchdog(int seconds)
        : thread_([this, seconds] {
              std::unique_lock l(m_);
              if (!cv_.wait_for(l, std::chrono::seconds(seconds), [this] { return done_; })) {
                  std::fprintf(stderr, "the output's threads are still at it after %d s: a deadlock\n", seconds);
                  std::_Exit(1);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard l(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

TEST_P(OutputThreads, AppendingRenderingAndReopeningTogether) {
    Watchdog watchdog(240);
    audio_test::AudioDriver driver(GetParam().name, GetParam().env);
    const m3::RomSet rom = audio_test::test_program_rom_set();
    ::testing::internal::CaptureStderr();  // the dummy driver has no rear for two outputs
    auto output = audio::make_audio_output(rom, 100, 100, {});
    std::atomic<bool> stop = false;
    std::atomic<long> states = 0;
    std::thread board([&] {
        std::uint64_t cycle = 0;
        std::vector<m3::SentByte> sent(4);
        for (int pass = 0; !stop; ++pass) {
            for (auto& b : sent) b = {std::uint8_t(cycle >> 10), cycle += 700'000};
            output->add_sound_commands(sent);
            if (pass % 2 == 0) {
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
    for (int i = 0; i < GetParam().reopens; ++i) {
        output->reopen({layouts[i % 3], "", ""});
        // Every other reopen lands while the reopen's thread is still at the one before.
        if (i % 2 == 1) output->wait_for_reopen();
        if (i % 7 == 0) output->pause();
        if (i % 7 == 3) output->resume();
        if (i % 100 == 0) output->set_levels(i / 10, 200 - i / 10);
        frames_seen = output->frames_made();
    }
    output->resume();
    output->wait_for_reopen();
    EXPECT_TRUE(audio_test::wait_for([&] { return output->frames_made() > frames_seen; }));
    stop = true;
    board.join();
    output.reset();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.find("no sound"), std::string::npos) << errors.substr(0, 200);
    EXPECT_GT(states.load(), 0);
}

}  // namespace
