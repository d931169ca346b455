// The output through SDL's disk driver, which writes what each device was given to a file (the
// default device to SDL_DISKAUDIOFILE, any other name to that path), unthrottled: a source writing
// counters shows that every frame reaches its channel in order, and the sound board playing its test
// program shows, through sox, which channels carry sound in each layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "audio/audio_output.hpp"
#include "audio/tests/audio_fakes.hpp"
#include "tools/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "support/build_paths.hpp"

namespace {

using audio::AudioOutput;
using audio::SoundOutputs;
using audio_test::counter;

struct DiskRun {
    DiskRun() = default;
    DiskRun(DiskRun&&) = default;
    ~DiskRun() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    std::string folder;
    std::string front, rear;
    std::uint64_t frames = 0;
    audio::FeedLog log{0};
};

// Plays until `frames` frames were made (and `also` holds, when given), then closes the devices. The
// rear file may be made first (a FIFO). Unthrottled unless `delay_ms` is given (per device buffer).
DiskRun play(const std::string& name, int speakers, std::unique_ptr<audio::SoundSource> source,
             std::uint64_t frames, const std::function<void(const std::string& rear)>& make_rear = {},
             const std::function<bool()>& also = {}, const char* delay_ms = "0", audio::Levels levels = {}) {
    DiskRun r;
    r.folder = audio_test::temp_folder(name);
    r.front = r.folder + "/front.raw";
    r.rear = r.folder + "/rear.raw";
    if (make_rear) make_rear(r.rear);
    audio_test::AudioDriver driver("disk", {{"SDL_DISKAUDIOFILE", r.front}, {"SDL_DISKAUDIODELAY", delay_ms}});
    // Two outputs reach two files through a device list naming them.
    const std::vector<std::string> devices = {r.front, r.rear};
    const SoundOutputs outputs{speakers, speakers == audio::stereo ? "" : r.front, r.rear};
    auto output = audio::make_audio_output(std::move(source), levels.effects, levels.music, outputs,
                                           [devices] { return devices; });
    output->keep_feed_log(16);
    EXPECT_TRUE(output->streams().front);
    EXPECT_EQ(output->streams().rear, speakers == audio::two_outputs);
    EXPECT_TRUE(audio_test::wait_for([&] { return output->frames_made() >= frames && (!also || also()); }));
    output->pause();
    r.frames = output->frames_made();
    r.log = output->take_feed_log();
    output.reset();
    return r;
}

// The file's frames of `channels`, less the silent frames SDL plays around the stream.
std::vector<std::vector<std::int16_t>> sounding_frames(const std::string& path, int channels) {
    const auto s = audio_test::read_samples(path);
    std::vector<std::vector<std::int16_t>> frames;
    for (std::size_t i = 0; i + std::size_t(channels) <= s.size(); i += std::size_t(channels)) {
        std::vector<std::int16_t> f(s.begin() + long(i), s.begin() + long(i) + channels);
        bool silent = true;
        for (auto v : f) silent = silent && v == 0;
        if (!silent) frames.push_back(f);
    }
    return frames;
}

// At most `limit` of them (0: all).
void write_sounding_frames(const std::string& from, int channels, const std::string& to, std::size_t limit = 0) {
    std::FILE* f = std::fopen(to.c_str(), "wb");
    std::size_t n = 0;
    for (const auto& frame : sounding_frames(from, channels)) {
        if (limit && n++ == limit) break;
        std::fwrite(frame.data(), 2, std::size_t(channels), f);
    }
    std::fclose(f);
}

TEST(DiskDriver, EveryFrameReachesItsChannelsInOrder) {
    struct Case {
        const char* name;
        int speakers;
        int file_channels;
        std::vector<int> channel_of;  // per file channel: the source channel, -1 silent
    };
    const Case cases[] = {
        {"stereo", audio::stereo, 2, {0, 1}},
        {"four", audio::four_channels, 6, {0, 1, -1, -1, 2, 3}},
        {"two", audio::two_outputs, 2, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto seen = std::make_shared<audio_test::CounterSource::Seen>();
        const DiskRun r = play(c.name, c.speakers, std::make_unique<audio_test::CounterSource>(seen), 3 * 44100);
        const auto frames = sounding_frames(r.front, c.file_channels);
        ASSERT_EQ(frames.size(), r.frames);
        for (std::size_t f = 0; f < frames.size(); ++f)
            for (int k = 0; k < c.file_channels; ++k) {
                const int from = c.channel_of[std::size_t(k)];
                ASSERT_EQ(frames[f][std::size_t(k)], from < 0 ? 0 : counter(f, from)) << "frame " << f << " channel " << k;
            }
    }
}

TEST(DiskDriver, ASlowRearIsClearedAndKeepsTheRearPairLessWhatTheClearsDropped) {
    // The rear "file" is a FIFO read slowly: the rear device can play only as fast as it drains, while
    // the front device runs unthrottled. How much of the front's run the rear thread gets to play is
    // down to the scheduler, so the front plays on until the reader has met a gap.
    std::vector<std::uint8_t> rear_bytes;
    std::mutex rear_lock;
    std::size_t looked_at = 0;
    std::optional<std::uint64_t> last_read;
    bool gap_read = false;
    auto read_a_gap = [&] {
        std::lock_guard g(rear_lock);
        for (; looked_at + 4 <= rear_bytes.size() && !gap_read; looked_at += 4) {
            const auto s16 = [&](std::size_t at) { return std::int16_t(rear_bytes[at] | rear_bytes[at + 1] << 8); };
            const std::int16_t low = s16(looked_at), high = s16(looked_at + 2);
            if (low == 0 && high == 0) continue;  // SDL's silence
            const std::uint64_t f = audio_test::frame_of(low, high);
            gap_read = f != (last_read ? *last_read + 1 : 0);
            last_read = f;
        }
        return gap_read;
    };
    std::thread reader;
    auto seen = std::make_shared<audio_test::CounterSource::Seen>();
    const DiskRun r = play("rear", audio::two_outputs, std::make_unique<audio_test::CounterSource>(seen), 3 * 44100,
                           [&](const std::string& path) {
                               ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                               reader = std::thread([&rear_bytes, &rear_lock, path] {
                                   const int fd = open(path.c_str(), O_RDONLY);
                                   std::uint8_t buf[2048];
                                   for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
                                       {
                                           std::lock_guard g(rear_lock);
                                           rear_bytes.insert(rear_bytes.end(), buf, buf + n);
                                       }
                                       std::this_thread::sleep_for(std::chrono::microseconds(500));
                                   }
                                   close(fd);
                               });
                           },
                           read_a_gap);
    reader.join();
    const std::string copy = r.folder + "/rear-read.raw";
    std::FILE* f = std::fopen(copy.c_str(), "wb");
    std::fwrite(rear_bytes.data(), 1, rear_bytes.size(), f);
    std::fclose(f);
    EXPECT_GT(r.log.rear_clears, 0u);
    const auto frames = sounding_frames(copy, 2);
    ASSERT_GT(frames.size(), 0u);
    ASSERT_LE(frames.size(), r.frames);
    // Each frame is the rear pair of a frame the source made, in order, one after the other except
    // where clears dropped a run.
    std::uint64_t gaps = 0, last = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::uint64_t f = audio_test::frame_of(frames[i][0], frames[i][1]);
        ASSERT_EQ(frames[i][0], counter(f, 2)) << i;
        ASSERT_EQ(frames[i][1], counter(f, 3)) << i;
        ASSERT_LT(f, r.frames);
        if (i > 0) {
            ASSERT_GT(f, last) << i;
        }
        if (f != (i == 0 ? 0 : last + 1)) ++gaps;
        last = f;
    }
    EXPECT_GT(gaps, 0u);
    EXPECT_LE(gaps, r.log.rear_clears);
    std::printf("rear: %zu of %llu frames kept, %llu clears, %llu gaps\n", frames.size(), (unsigned long long)r.frames,
                (unsigned long long)r.log.rear_clears, (unsigned long long)gaps);
}

// sox's RMS level of one channel of a raw file.
double rms(const std::string& path, int channels, int channel) {
    const std::string command = "sox -t raw -r 44100 -e signed -b 16 -c " + std::to_string(channels) + " '" + path +
                                "' -n remix " + std::to_string(channel) + " stat 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    const auto at = out.find("RMS     amplitude:");
    if (at == std::string::npos) {
        ADD_FAILURE() << out;
        return -1;
    }
    return std::stod(out.substr(at + 18));
}

// The frames with sound in a file another thread is writing, counted as it grows.
struct SoundingCount {
    std::string path;
    int channels;
    std::uint64_t offset = 0, sounding = 0;
    std::uint64_t update() {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return sounding;
        std::fseek(f, long(offset), SEEK_SET);
        const std::size_t frame = 2 * std::size_t(channels);
        std::vector<std::uint8_t> chunk(frame * 4096);
        for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), f)) >= frame;) {
            n -= n % frame;
            for (std::size_t i = 0; i < n; i += frame)
                sounding += std::any_of(chunk.begin() + long(i), chunk.begin() + long(i + frame), [](auto b) { return b != 0; });
            offset += n;
            std::fseek(f, long(offset), SEEK_SET);
        }
        std::fclose(f);
        return sounding;
    }
};

TEST(DiskDriver, TheSoundBoardsPairsReachTheirSpeakers) {
    const m3::RomSet rom = audio_test::test_program_rom_set();
    struct Case {
        const char* name;
        int speakers;
        int channels;
        std::vector<bool> sounding;  // front file, per channel
    };
    // The second chip plays the program's sawtooth alone (-0.5 to 0.5 of full scale): 0.5 / sqrt(3).
    const double rear_level = 0.5 / std::sqrt(3.0);
    const Case cases[] = {
        {"board-stereo", audio::stereo, 2, {true, true}},
        {"board-four", audio::four_channels, 6, {true, true, false, false, true, true}},
        {"board-two", audio::two_outputs, 2, {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rear thread's share of the front's run is down to the scheduler: the front plays on
        // until the rear has half a second of sound. Both are paced a little, or the rear would
        // fill the disk with silence meanwhile.
        SoundingCount rear{audio_test::temp_folder(c.name) + "/rear.raw", 2};  // the folder play() makes
        std::function<bool()> rear_sounds;
        if (c.speakers == audio::two_outputs) rear_sounds = [&] { return rear.update() >= 44100 / 2; };
        const DiskRun r = play(c.name, c.speakers, audio::make_board_source(rom), 44100, {}, rear_sounds,
                               c.speakers == audio::two_outputs ? "1" : "0");
        // Less the silence SDL plays around the stream: unthrottled, a paused device writes as much
        // of it as the scheduler lets it while the output is opened and closed.
        const std::string front = r.folder + "/front-sounding.raw";
        write_sounding_frames(r.front, c.channels, front);
        for (int k = 0; k < c.channels; ++k) {
            const double level = rms(front, c.channels, k + 1);
            if (c.speakers == audio::four_channels && k >= 4)
                EXPECT_NEAR(level, rear_level, 0.003) << "channel " << k + 1;
            else if (c.sounding[std::size_t(k)])
                EXPECT_GT(level, 0.01) << "channel " << k + 1;
            else
                EXPECT_EQ(level, 0) << "channel " << k + 1;
        }
        if (c.speakers == audio::two_outputs) {
            // Less the silence SDL plays while the rear queue is empty (and the sawtooth's zero
            // frames with it: 1 in 64, which raises the level by 0.8 %).
            const std::string sounding = r.folder + "/rear-sounding.raw";
            write_sounding_frames(r.rear, 2, sounding);
            for (int k = 1; k <= 2; ++k) EXPECT_NEAR(rms(sounding, 2, k), rear_level, 0.005) << "rear channel " << k;
        }
    }
}

// The volumes as the settings give them, through the four-channel layout (front pair on channels 1
// and 2, rear on 5 and 6) with the music board playing its MPEG tone: each pair's RMS by sox against
// the run at 100%.
TEST(DiskDriver, VolumesScaleThePairsTheyCover) {
    m3::RomSet rom = audio_test::test_program_rom_set();
    const std::string fixtures = testsupport::binary_dir() + "/src/m3/sound_fixtures/";
    rom.regions[m3::mpeg_program] = audio_test::read_file(fixtures + "music_board_program.bin");
    rom.regions[m3::mpeg_music] = audio_test::read_file(fixtures + "stereo.mp2");
    ASSERT_FALSE(rom.regions[m3::mpeg_music].empty());
    const std::size_t frames = 44100;
    struct Levels {
        double front, rear;
    };
    auto levels_at = [&](const char* name, int volume, int sound, int music) {
        tools::Settings s;
        s.volume = volume;
        s.sound_volume = sound;
        s.music_volume = music;
        auto source = audio::make_board_source(rom);
        const auto size = std::uint32_t(rom.regions[m3::mpeg_music].size());
        // The whole MPEG region as one track, to the music board.
        for (int byte : {0x14, 0, 0, 0, 0x24, int(size >> 16), int(size >> 8 & 0xFF), int(size & 0xFF), 0x75})
            source->receive(std::uint8_t(byte));
        const DiskRun r = play(name, audio::four_channels, std::move(source), frames, {}, {}, "0", audio::levels_of(s));
        const std::string sounding = r.folder + "/front-sounding.raw";
        write_sounding_frames(r.front, 6, sounding, frames);
        const Levels l{std::hypot(rms(sounding, 6, 1), rms(sounding, 6, 2)),
                       std::hypot(rms(sounding, 6, 5), rms(sounding, 6, 6))};
        std::printf("%s: front %.5f, rear %.5f\n", name, l.front, l.rear);
        return l;
    };
    // At 100% the first chip's sawtooth alone reaches full scale and is clipped: the runs here stay
    // below that, so that the levels show as they are.
    const Levels full = levels_at("volumes-full", 100, 50, 50);
    ASSERT_GT(full.front, 0.01);
    ASSERT_GT(full.rear, 0.01);
    const Levels half = levels_at("volumes-half", 50, 50, 50);
    EXPECT_NEAR(half.front / full.front, 0.5, 0.005);
    EXPECT_NEAR(half.rear / full.rear, 0.5, 0.005);
    const Levels no_effects = levels_at("volumes-no-effects", 100, 0, 50);
    EXPECT_EQ(no_effects.rear, 0);
    EXPECT_GT(no_effects.front, 0.01) << "the music plays on the front";
    const Levels no_music = levels_at("volumes-no-music", 100, 50, 0);
    EXPECT_NEAR(no_music.rear / full.rear, 1, 0.01);
    EXPECT_LT(no_music.front / full.front, 0.95) << "the music is part of the front";
    const Levels loud_music = levels_at("volumes-loud-music", 100, 50, 100);
    EXPECT_NEAR(loud_music.rear / full.rear, 1, 0.01);
    EXPECT_GT(loud_music.front / full.front, 1.05);
}

}  // namespace
