// qdev sound-out from end to end through SDL's disk driver: the sound board's test program in each
// layout, with a byte sent, and the files the devices wrote. It plays a count of frames, not a
// stretch of time, so what it makes does not depend on how fast the machine is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "audio/tests/audio_fakes.hpp"
#include "support/run_program.hpp"
#include "support/build_paths.hpp"

namespace {

// SDL writes a device's whole buffer of silence each time it pulls a paused device, so the files
// hold these around what was played.
constexpr std::uint64_t kDeviceFrames = audio::AudioOutput::kDeviceFrames;

// The frame count after `label` in qdev's output; 0 when it isn't there.
std::uint64_t count_after(const std::string& output, const std::string& label) {
    const auto at = output.find(label);
    return at == std::string::npos ? 0 : std::strtoull(output.c_str() + at + label.size(), nullptr, 10);
}

// From the first frame with sound to the last, in frames of `frame_bytes`.
std::uint64_t sounding_span(const std::vector<std::uint8_t>& bytes, std::size_t frame_bytes) {
    std::size_t first = bytes.size(), last = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] != 0) first = std::min(first, i), last = i;
    return first > last ? 0 : last / frame_bytes - first / frame_bytes + 1;
}

// The frames of `frame_bytes` with any sound.
std::uint64_t sounding_frames(const std::vector<std::uint8_t>& bytes, std::size_t frame_bytes) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i + frame_bytes <= bytes.size(); i += frame_bytes)
        n += std::any_of(bytes.begin() + long(i), bytes.begin() + long(i + frame_bytes), [](auto b) { return b != 0; });
    return n;
}

TEST(SoundOutQdev, PlaysTheTestProgramInEachLayout) {
    const std::string qdev = testsupport::built_program("qdev");
    if (access(qdev.c_str(), X_OK) != 0) GTEST_SKIP() << "qdev is not built";
    const std::string program = testsupport::binary_dir() + "/src/m3/sound_fixtures/sound_board_program.bin";
    struct Case {
        const char* speakers;
        const char* front_line;
        int channels;
    };
    const Case cases[] = {
        {"0", "front: the default output, 2 channels\n", 2},
        {"1", "front: the default output, 6 channels\n", 6},
        {"2", "front: FRONT, 2 channels\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speakers);
        const std::string dir = testsupport::fresh_folder("sound-out");
        const std::string front = dir + "/front.raw", rear = dir + "/rear.raw";
        std::vector<std::string> argv = {qdev, "sound-out", "--sound-program", program, "--speakers", c.speakers,
                                         "--frames", "17640", "--send", "0x42@50"};
        if (std::string(c.speakers) == "2") argv.insert(argv.end(), {"--front", front, "--rear", rear});
        testsupport::RunOptions options;
        options.env = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", front}};
        const testsupport::RunResult r = testsupport::run_program(argv, options);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        std::string want = c.front_line;
        if (auto at = want.find("FRONT"); at != std::string::npos) want.replace(at, 5, front);
        EXPECT_NE(r.output.find(want), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("byte 0x42 sent at 50.000 ms (frame 2205.0): fed at frame "), std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("\nlevel: peak "), std::string::npos) << r.output;  // the sawtooth plays throughout
        // At least what was asked for, in whole device buffers; the file holds all of it, and any
        // more is SDL's silence around it.
        const std::uint64_t frames = count_after(r.output, "frames rendered: ");
        EXPECT_GE(frames, 17640u) << r.output;
        EXPECT_EQ(frames % kDeviceFrames, 0u);
        const std::size_t frame_bytes = 2 * std::size_t(c.channels);
        const auto bytes = audio_test::read_file(front);
        ASSERT_GE(bytes.size(), frames * frame_bytes);
        EXPECT_EQ((bytes.size() - frames * frame_bytes) % (kDeviceFrames * frame_bytes), 0u) << bytes.size();
        const std::uint64_t sounding = sounding_span(bytes, frame_bytes);
        EXPECT_GT(sounding, 0u);
        EXPECT_LE(sounding, frames);
        if (std::string(c.speakers) == "2") {
            EXPECT_NE(r.output.find("rear: " + rear + ", 2 channels\n"), std::string::npos) << r.output;
            EXPECT_NE(r.output.find("rear clears: "), std::string::npos) << r.output;
            // The rear plays what the front's callback queued, in whole buffers, silence when the
            // queue ran dry: how much of it depends on the rear thread's share of the machine.
            const auto rear_bytes = audio_test::read_file(rear);
            EXPECT_GT(rear_bytes.size(), 0u);
            EXPECT_EQ(rear_bytes.size() % (kDeviceFrames * 4), 0u);
            EXPECT_LE(sounding_frames(rear_bytes, 4), frames);
        }
        std::filesystem::remove_all(dir);
    }
}

TEST(SoundOutQdev, RefusesWhatItCannotUse) {
    const std::string qdev = testsupport::built_program("qdev");
    if (access(qdev.c_str(), X_OK) != 0) GTEST_SKIP() << "qdev is not built";
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{}, "--rom or --sound-program is needed"},
        {{"--sound-program", "/nonexistent/program.bin"}, "can't open /nonexistent/program.bin"},
        {{"--sound-program", "x", "--speakers", "3"}, "--speakers is 0, 1 or 2"},
        {{"--sound-program", "x", "--send", "0x100@5"}, "--send needs BYTE@MS"},
        {{"--sound-program", "x", "--send", "0x10@-5"}, "--send needs BYTE@MS"},
        {{"--rom", "a.zip", "--sound-program", "x"}, "not both"},
        {{"--sound-program", "x", "--frames", "0"}, "--frames needs a count"},
        {{"--sound-program", "x", "--seconds", "1", "--frames", "512"}, "--seconds or --frames, not both"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {qdev, "sound-out"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        testsupport::RunOptions options;
        options.env = {{"SDL_AUDIODRIVER", "dummy"}};
        const testsupport::RunResult r = testsupport::run_program(argv, options);
        EXPECT_NE(r.exit_code, 0);
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
}

}  // namespace
