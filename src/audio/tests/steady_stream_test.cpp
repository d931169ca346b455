// A steady stream allocates nothing after its first call: counted by this test binary's own
// operator new, on the calling thread only.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "audio/audio_output.hpp"
#include "audio/tests/audio_fakes.hpp"

namespace {
thread_local bool counting = false;
thread_local long allocations = 0;
}  // namespace

void* operator new(std::size_t n) {
    if (counting) allocations += 1;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Calls the callback as SDL's audio thread would, `calls` times; bytes are handed over between calls
// (the board thread's work, not counted). Returns the allocations of every call after the first.
long allocations_after_first(audio::AudioOutput& o, int mode, int calls, int bytes_per_call) {
    const std::size_t frame_bytes = std::size_t(audio::output_frame_bytes(mode));
    std::vector<std::uint8_t> stream(512 * frame_bytes);
    std::vector<m3::SentByte> sent(static_cast<std::size_t>(bytes_per_call));
    long after_first = 0;
    std::uint64_t cycle = 0;
    for (int call = 0; call < calls; ++call) {
        for (auto& b : sent) b = {std::uint8_t(call), cycle += 500'000};
        o.add_sound_commands(sent);
        allocations = 0;
        counting = true;
        audio::fill_sound_stream(&o, stream.data(), int(stream.size()));
        counting = false;
        if (call > 0) after_first += allocations;
    }
    return after_first;
}

TEST(SteadyStream, TheCallbackAllocatesNothingAfterItsFirstCall) {
    audio_test::AudioDriver driver("dummy");
    const m3::RomSet rom = audio_test::test_program_rom_set();
    for (int mode : {audio::stereo, audio::four_channels, audio::two_outputs}) {
        SCOPED_TRACE(mode);
        // The sound board with its test program, no bytes (the music board's own byte queue is the
        // board's business); then a counting source with bytes every call.
        {
            ::testing::internal::CaptureStderr();
            auto o = audio::make_audio_output(rom, 100, 100, {mode, "", ""});
            ::testing::internal::GetCapturedStderr();
            o->pause();
            EXPECT_EQ(allocations_after_first(*o, mode, 40, 0), 0);
        }
        {
            ::testing::internal::CaptureStderr();
            auto seen = std::make_shared<audio_test::CounterSource::Seen>();
            auto o = audio::make_audio_output(std::make_unique<audio_test::CounterSource>(seen), 100, 100, {mode, "", ""});
            ::testing::internal::GetCapturedStderr();
            o->pause();
            o->keep_feed_log(1 << 12);
            seen->fed.reserve(1 << 12);  // the fake's own record
            EXPECT_EQ(allocations_after_first(*o, mode, 200, 3), 0);
            EXPECT_GT(seen->fed.size(), 400u);
        }
    }
}

}  // namespace
