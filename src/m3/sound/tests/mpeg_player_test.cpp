// The music board's MPEG player: its frames against the mpg123 program's decoding of the same
// twolame and lame streams, its command interpreter, the resampler, looping, and the decoder's
// re-priming after a load.
#include "m3/sound/mpeg_player.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "support/build_paths.hpp"

namespace {

using m3::MpegPlayer;

std::vector<uint8_t> fixture(const std::string& name) {
    std::ifstream f(testsupport::binary_dir() + "/src/m3/sound_fixtures/" + name, std::ios::binary);
    EXPECT_TRUE(f) << name;
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void send(MpegPlayer& p, std::initializer_list<int> bytes) {
    for (int b : bytes) p.decoder_command(uint8_t(b));
}

void play_range(MpegPlayer& p, uint32_t start, uint32_t end) {
    send(p, {0x14, int(start >> 16 & 0xFF), int(start >> 8 & 0xFF), int(start & 0xFF)});
    send(p, {0x24, int(end >> 16 & 0xFF), int(end >> 8 & 0xFF), int(end & 0xFF)});
    send(p, {0x75});
}

TEST(MpegPlayer, FramesMatchTheMpg123Program) {
    for (const char* name : {"stereo.mp2", "mono.mp2", "stereo.mp3", "mono.mp3"}) {
        const std::vector<uint8_t> rom = fixture(name);
        const std::vector<uint8_t> raw = fixture(std::string(name) + ".raw");
        ASSERT_FALSE(rom.empty());
        MpegPlayer p(rom.data(), rom.size());
        play_range(p, 0, uint32_t(rom.size()));
        std::vector<uint8_t> decoded;
        int frames = 0;
        while (p.decode_next_frame()) {
            ++frames;
            const auto* bytes = reinterpret_cast<const uint8_t*>(p.pcm.get());
            decoded.insert(decoded.end(), bytes, bytes + p.frame_samples * p.channels * 2);
            EXPECT_EQ(p.sample_rate, 32000);
        }
        EXPECT_EQ(p.channels, std::string(name).starts_with("mono") ? 1 : 2) << name;
        EXPECT_EQ(p.layer, std::string(name).ends_with("mp2") ? 2 : 3) << name;
        EXPECT_EQ(p.position, rom.size()) << name;
        EXPECT_FALSE(p.playing);
        EXPECT_GT(frames, 20);
        EXPECT_TRUE(decoded == raw) << name << ": " << decoded.size() << " bytes against " << raw.size();
    }
}

TEST(MpegPlayer, CommandsSetRangesModesAndVolumes) {
    std::vector<uint8_t> rom(0x3000);
    MpegPlayer p(rom.data(), rom.size());
    send(p, {0xA0, 1});
    EXPECT_EQ(p.mode, 1);
    send(p, {0x24, 0, 0x20, 0});  // an end address puts the mode back to stereo
    EXPECT_EQ(p.mode, 0);
    EXPECT_EQ(p.end_address, 0x2000u);
    send(p, {0xB1, 5, 0xB0, 40, 0xA1, 50});
    EXPECT_EQ(p.mode, 2);
    EXPECT_EQ(p.volume_left, 40);
    EXPECT_EQ(p.volume_right, 50);
    send(p, {0xA3, 0x14, 0xA5, 0x75});  // each swallows exactly one byte
    EXPECT_EQ(p.parser_state, 0u);
    EXPECT_EQ(p.tracks_started, 0u);
    send(p, {0x14, 0, 0x10, 0, 0xA4, 0x74});  // 0xA4 starts only with 0x75
    EXPECT_EQ(p.tracks_started, 0u);
    send(p, {0xA4, 0x75});
    EXPECT_TRUE(p.playing);
    EXPECT_EQ(p.loop_start, 0x1000u);
    EXPECT_EQ(p.stop_address, 0x2000u);
    send(p, {0xB4, 0x95});
    EXPECT_TRUE(p.playing);
    send(p, {0xB4, 0x96});
    EXPECT_FALSE(p.playing);
    send(p, {0x24, 0x10, 0, 0, 0x75});  // an end beyond the ROM plays up to its end
    EXPECT_EQ(p.stop_address, 0x3000u);
    send(p, {0x14, 0, 0x30, 0, 0x75});  // an empty range stops instead
    EXPECT_FALSE(p.playing);
    EXPECT_EQ(p.tracks_started, 2u);
    EXPECT_EQ(p.decoder_bytes, 38u);
}

TEST(MpegPlayer, LoopStartsWhilePlayingStayInsideTheRom) {
    std::vector<uint8_t> rom(0x3000);
    MpegPlayer p(rom.data(), rom.size());
    send(p, {0x14, 0, 0x20, 0});  // while stopped it only sets the register
    EXPECT_FALSE(p.looping);
    play_range(p, 0x1000, 0x2000);
    send(p, {0x14, 0, 0x18, 0});
    EXPECT_TRUE(p.looping);
    EXPECT_EQ(p.loop_start, 0x1800u);
    EXPECT_EQ(p.stop_address, 0x2000u);
    EXPECT_EQ(p.position, 0x1000u);  // the running track goes on first

    // A loop start past the ROM is not taken, so the ROM is never read beyond its end.
    play_range(p, 0x1000, 0x2000);
    send(p, {0x14, 0x40, 0, 0});
    EXPECT_FALSE(p.looping);
    EXPECT_EQ(p.loop_start, 0x1000u);
    EXPECT_EQ(p.stop_address, 0x2000u);
}

TEST(MpegPlayer, VolumesModesAndTheResampler) {
    std::vector<uint8_t> rom(16);
    MpegPlayer p(rom.data(), rom.size());
    // A hand-made decoded frame: mono samples, then the stop ramp.
    p.channels = 1;
    p.frame_samples = 3;
    p.frame_index = 0;
    p.pcm[0] = -32768;
    p.pcm[1] = 1000;
    p.pcm[2] = 255;
    p.volume_left = 128;
    p.volume_right = 255;
    std::vector<std::pair<int16_t, int16_t>> out;
    for (int i = 0; i < 8; ++i) out.push_back(p.next_frame());
    // Source samples arrive every 65536/47554 frames; the first segment ramps from 0.
    EXPECT_EQ(p.frame_index, 3);
    EXPECT_EQ(out[0], std::make_pair(int16_t(0), int16_t(0)));
    EXPECT_EQ(out[1], std::make_pair(int16_t(0), int16_t(0)));
    // The first sample is fetched after the second frame, with 29572/65536 of a step left over.
    EXPECT_EQ(out[2].first, int((int64_t(-16448) * 29572) >> 16));  // -32768 * 128 / 255 truncated toward zero
    EXPECT_EQ(out[2].second, int((int64_t(-32768) * 29572) >> 16));
    EXPECT_EQ(out.back(), std::make_pair(int16_t(0), int16_t(0)));  // stopped: after the last sample it ramps to 0
    EXPECT_EQ(p.prev_left, 0);
    EXPECT_EQ(p.phase, (8 * 47554u) & 0xFFFF);

    // Mode 2 takes the last channel on both sides with the right volume.
    MpegPlayer q(rom.data(), rom.size());
    q.channels = 2;
    q.frame_samples = 2;
    q.pcm[0] = 100, q.pcm[1] = -200, q.pcm[2] = 300, q.pcm[3] = -400;
    q.mode = 2;
    q.volume_right = 0;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(q.next_frame(), std::make_pair(int16_t(0), int16_t(0)));
}

// Plays `rom` for `frames` output frames from a track over the whole ROM, then copies the player's
// saved fields into a second player, re-primes it, and compares both outputs for `after` frames.
struct Closeness {
    int max_diff = 0;
    int differing = 0;
};
Closeness reprime_closeness(const std::vector<uint8_t>& rom, int frames, int after, bool loop = false) {
    MpegPlayer a(rom.data(), rom.size()), b(rom.data(), rom.size());
    play_range(a, 0, uint32_t(rom.size()));
    if (loop) send(a, {0x14, 0, 0, 0});  // loop the whole track
    for (int i = 0; i < frames; ++i) a.next_frame();
    b.tracks_started = a.tracks_started, b.decoder_bytes = a.decoder_bytes, b.parser_state = a.parser_state;
    b.start_address = a.start_address, b.end_address = a.end_address, b.mode = a.mode;
    b.volume_left = a.volume_left, b.volume_right = a.volume_right, b.playing = a.playing, b.looping = a.looping;
    b.loop_start = a.loop_start, b.stop_address = a.stop_address, b.position = a.position;
    std::copy(a.pcm.get(), a.pcm.get() + MpegPlayer::pcm_samples, b.pcm.get());
    b.frame_samples = a.frame_samples, b.frame_index = a.frame_index, b.channels = a.channels;
    b.layer = a.layer, b.sample_rate = a.sample_rate, b.prev_left = a.prev_left, b.prev_right = a.prev_right;
    b.next_left = a.next_left, b.next_right = a.next_right, b.phase = a.phase;
    b.reprime();
    Closeness c;
    for (int i = 0; i < after; ++i) {
        auto x = a.next_frame(), y = b.next_frame();
        int d = std::max(std::abs(x.first - y.first), std::abs(x.second - y.second));
        c.max_diff = std::max(c.max_diff, d);
        c.differing += d != 0;
    }
    return c;
}

TEST(MpegPlayer, ReprimedDecoderStaysCloseToAnUnbrokenRun) {
    for (const char* name : {"stereo.mp2", "stereo.mp3", "mono.mp3"}) {
        const std::vector<uint8_t> rom = fixture(name);
        for (bool loop : {false, true}) {
            for (int at : {3000, 20011, 24000, 31000}) {
                Closeness c = reprime_closeness(rom, at, 30000, loop);
                std::printf("%s%s from output frame %d: %d of 30000 frames differ, by at most %d\n", name,
                            loop ? " (looping)" : "", at, c.differing, c.max_diff);
                // Straight play is re-primed exactly; after a loop only the filter ring's rounding remains.
                if (loop)
                    EXPECT_LE(c.max_diff, 2) << name << " at " << at;
                else
                    EXPECT_EQ(c.differing, 0) << name << " at " << at;
            }
        }
    }
    // Right at a track's start the decoder is fresh on both sides: identical.
    const std::vector<uint8_t> rom = fixture("stereo.mp3");
    Closeness c = reprime_closeness(rom, 1, 30000);
    EXPECT_EQ(c.differing, 0);
}

}  // namespace
