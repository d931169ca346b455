// The audio output on SDL's dummy driver: the devices each layout opens and the lines when they
// can't be, the levels, the pause, the queue of command bytes, and the sound part of a board state.
#include "audio/audio_output.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/tests/audio_fakes.hpp"
#include "m3/bus/board_state.hpp"
#include "m3/bus/tests/bus_fixture.hpp"
#include "m3/state/state.hpp"

namespace {

using audio::AudioOutput;
using audio::SoundOutputs;
using audio_test::AudioDriver;
using audio_test::CounterSource;

// An output under test with what can be watched from outside it. The source itself goes into the
// output, so `seen` is shared with it and stays readable after `output` is reset.
struct Made {
    std::shared_ptr<CounterSource::Seen> seen = std::make_shared<CounterSource::Seen>();
    std::unique_ptr<AudioOutput> output;
    std::string errors;
};

// Builds an output over a CounterSource with `devices` as its device list. Standard error is
// captured only while the output is made, so `errors` holds nothing from a later reopen.
Made make(const SoundOutputs& outputs, std::vector<std::string> devices = {}, std::int32_t effects = 100,
          std::int32_t music = 100) {
    Made m;
    ::testing::internal::CaptureStderr();
    m.output = audio::make_audio_output(std::make_unique<CounterSource>(m.seen), effects, music, outputs,
                                        [devices] { return devices; });
    m.errors = ::testing::internal::GetCapturedStderr();
    return m;
}

std::string string_of(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(DeviceByName, TheLastOfThatNameOrTheDefault) {
    const std::vector<std::string> list = {"Speakers", "Headphones", "Speakers", "HDMI"};
    struct Case {
        const char* name;
        int found;
    };
    // "Speakers" stands at 0 and 2 and the search runs from the end, so 2 is found. Names must
    // match exactly: another case or a trailing space gives the default.
    const Case cases[] = {{"Speakers", 2}, {"Headphones", 1}, {"HDMI", 3}, {"", audio::kDefaultDevice},
                          {"speakers", audio::kDefaultDevice}, {"Speakers ", audio::kDefaultDevice},
                          {"Gone", audio::kDefaultDevice}};
    for (const Case& c : cases) EXPECT_EQ(audio::find_playback_device(c.name, list), c.found) << c.name;
    EXPECT_EQ(audio::device_to_open("Gone", list), "");
    EXPECT_EQ(audio::device_to_open("HDMI", list), "HDMI");
}

TEST(DeviceByName, SdlsOwnListOnTheDummyDriver) {
    AudioDriver driver("dummy");
    const auto names = audio::sdl_playback_device_names();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(audio::find_playback_device(names[0], audio::sdl_playback_device_names()), 0);
}

TEST(Output, EachLayoutOpensItsDevices) {
    // Declared before the outputs, so it is destroyed after them: SDL's audio is still running
    // when they close.
    AudioDriver driver("dummy");
    struct Case {
        SoundOutputs outputs;
        int channels;
        bool rear;
        const char* errors;
    };
    // The dummy driver has one device, "System audio output device", and opens it once only.
    const Case cases[] = {
        {{audio::stereo, "", ""}, 2, false, ""},
        // Stereo always plays on the default output, whatever the front output names.
        {{audio::stereo, "Listed but unused", ""}, 2, false, ""},
        {{audio::four_channels, "No such output", ""}, 6, false, ""},
        {{audio::two_outputs, "", ""}, 2, false, "quarrend: no rear output: Audio device already open\n"},
        {{7, "", ""}, 2, false, ""},  // a layout out of range plays stereo
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputs.speakers);
        // Made anew in each pass and destroyed at its end, which frees the driver's one device for
        // the next case. "No such output" isn't in this list, so that case opens the default
        // instead of failing.
        Made m = make(c.outputs, {"Listed but unused"});
        const AudioOutput::Streams s = m.output->streams();
        EXPECT_TRUE(s.front);
        EXPECT_EQ(s.front_device, "");
        EXPECT_EQ(s.front_channels, c.channels);
        EXPECT_EQ(s.rear, c.rear);
        EXPECT_EQ(m.errors, c.errors);
        EXPECT_TRUE(audio_test::wait_for([&] { return m.output->frames_made() > 0; })) << "the device pulls";
    }
}

TEST(Output, NoDeviceMeansSilenceAndNoQueue) {
    AudioDriver driver("dummy");
    Made first = make({});
    Made second = make({});  // the dummy driver's one device is taken
    EXPECT_EQ(second.errors, "quarrend: no sound: Audio device already open\n");
    EXPECT_FALSE(second.output->streams().front);
    const m3::SentByte sent[] = {{0x12, 1000}, {0x34, 2000}};
    second.output->add_sound_commands(sent);
    EXPECT_EQ(second.output->queued_bytes(), 0u);
    // Paused before the bytes are added, so that the callback can't feed them before they are
    // counted.
    first.output->pause();
    first.output->add_sound_commands(sent);
    EXPECT_EQ(first.output->queued_bytes(), 2u);
    // A name the driver doesn't know fails the front device too.
    first.output.reset();
    // The name is in the list this time, so it is passed on to SDL, which refuses it. With the
    // first output gone, the error is about the name and not about a device already open.
    Made named = make({audio::four_channels, "Elsewhere", ""}, {"Elsewhere"});
    EXPECT_EQ(named.errors, "quarrend: no sound: No such device\n");
}

// The getters return the levels as asked, while the source gets them held to a range: 250 arrives
// as 200 and -10 as 0. Later 50 and 120 lie inside it and arrive unchanged.
TEST(Output, LevelsAreKeptAsGivenAndReachTheBoardHeld) {
    AudioDriver driver("dummy");
    Made m = make({}, {}, 250, -10);
    EXPECT_EQ(m.output->effects_level(), 250);
    EXPECT_EQ(m.output->music_level(), -10);
    EXPECT_EQ(m.seen->effects, 200);
    EXPECT_EQ(m.seen->music, 0);
    m.output->set_levels(50, 120);
    EXPECT_EQ(m.seen->effects, 50);
    EXPECT_EQ(m.seen->music, 120);
}

TEST(Output, PausedDevicesStayPausedAcrossAReopen) {
    AudioDriver driver("dummy");
    Made m = make({});
    ASSERT_TRUE(audio_test::wait_for([&] { return m.output->frames_made() > 0; }));
    m.output->pause();
    m.output->reopen({audio::four_channels, "", ""});
    // The reopen must be finished before the streams are read, or the old ones could be seen.
    m.output->wait_for_reopen();
    EXPECT_TRUE(m.output->streams().held);
    const std::uint64_t made = m.output->frames_made();
    // A running device would use about 2,646 frames in 60 ms at 44,100 Hz, so an unchanged count
    // shows that the new stream is held too.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(m.output->frames_made(), made);
    m.output->resume();
    EXPECT_TRUE(audio_test::wait_for([&] { return m.output->frames_made() > made; }));
    EXPECT_EQ(m.output->streams().front_channels, 6);
}

// Drives the callback by hand on a paused output, as SDL's audio thread would.
void pull(AudioOutput& o, std::size_t frames) {
    // Four bytes a frame is the stereo and Two outputs size; in Four channels a frame takes 12, so
    // the same call would render a third of `frames`.
    std::vector<std::uint8_t> stream(frames * 4);
    audio::fill_sound_stream(&o, stream.data(), int(stream.size()));
}

// A State made without data collects what is written in `out`. The same save_sound_state call
// loads when the State is built over bytes, and `cycles` is then the main-board time of the load.
std::vector<std::uint8_t> saved(AudioOutput& o, std::uint64_t cycles = 0) {
    m3::State s;
    o.save_sound_state(s, cycles);
    return s.out;
}

TEST(SoundState, RoundTripsByteForByteWithTheQueuedBytes) {
    AudioDriver driver("dummy");
    Made a = make({});
    a.output->pause();
    pull(*a.output, 1000);
    const m3::SentByte sent[] = {{0x81, 5'000'000}, {0x02, 5'100'000}, {0x7F, 5'200'000}};
    a.output->add_sound_commands(sent);
    const std::vector<std::uint8_t> bytes = saved(*a.output);
    // The board's part, the zero field, then the three bytes with their count.
    const std::string counter = string_of(bytes).substr(0, 8);
    // The explicit length takes the tag's closing zero byte into the comparison.
    EXPECT_EQ(counter, std::string("counter\0", 8));
    // 35 bytes: the tag at 0, the rendered count at 8, the zero field at 16, the queue's count at
    // 24 and the bytes at 32. The times the bytes were sent are not among them.
    ASSERT_EQ(bytes.size(), 8u + 8 + 8 + 8 + 3);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 16, bytes.begin() + 24), std::vector<std::uint8_t>(8, 0));
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 3, bytes.end()), (std::vector<std::uint8_t>{0x81, 0x02, 0x7F}));

    a.output.reset();  // the dummy driver's one device

    Made b = make({});
    b.output->pause();
    m3::State in(bytes.data(), bytes.size());
    b.output->save_sound_state(in, 0);
    // All the input was read, and saving again must give the same bytes. The queue is counted
    // after that second save, so saving must leave it as it was.
    EXPECT_EQ(in.pos, bytes.size());
    EXPECT_EQ(saved(*b.output), bytes);
    EXPECT_EQ(b.output->queued_bytes(), 3u);
}

TEST(SoundState, TheSoundBoardsPartRoundTripsAndACutInTheFieldFails) {
    AudioDriver driver("dummy");
    const m3::RomSet rom = audio_test::test_program_rom_set();
    auto a = audio::make_audio_output(rom, 100, 100, {});
    a->pause();
    pull(*a, 3000);  // the program has set the chips up and is playing
    const m3::SentByte sent[] = {{0x90, 10}, {0x3C, 20}};
    a->add_sound_commands(sent);
    const std::vector<std::uint8_t> bytes = saved(*a);
    a.reset();

    auto b = audio::make_audio_output(rom, 100, 100, {});
    b->pause();
    m3::State in(bytes.data(), bytes.size());
    b->save_sound_state(in, 0);
    EXPECT_EQ(saved(*b), bytes);
    // Takes off the zero field, the count and the two queued bytes. What is left is the board's
    // part, so the cut below ends five bytes into the zero field.
    const std::size_t board_part = bytes.size() - 8 - 8 - 2;
    m3::State cut(bytes.data(), board_part + 5);
    std::string error;
    try {
        b->save_sound_state(cut, 0);
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "save state: ends early");
}

TEST(SoundState, InsideTheBoardState) {
    AudioDriver driver("dummy");
    Made a = make({});
    a.output->pause();
    const m3::SentByte sent[] = {{0x55, 1}};
    a.output->add_sound_commands(sent);
    auto bus = m3::testing::make_bus();
    m3::State out;
    // The callback gives the sound its place inside the board state. Saving and loading go through
    // the same call, so both meet the sound part at the same point of the stream.
    m3::serialize_game_state(out, {}, {}, *bus, [&](m3::State& s) { a.output->save_sound_state(s, 0); });

    Made b = make({});
    b.output->pause();
    auto bus2 = m3::testing::make_bus();
    m3::State in(out.out.data(), out.out.size());
    m3::serialize_game_state(in, {}, {}, *bus2, [&](m3::State& s) { b.output->save_sound_state(s, 0); });
    m3::State again;
    m3::serialize_game_state(again, {}, {}, *bus2, [&](m3::State& s) { b.output->save_sound_state(s, 0); });
    EXPECT_EQ(again.out, out.out);
}

TEST(SoundState, ACutStreamFailsAndTheQueueStands) {
    AudioDriver driver("dummy");
    Made a = make({});
    a.output->pause();
    const std::vector<std::uint8_t> bytes = saved(*a.output);  // counter: 8 + 8, then the 8-byte field
    // The counter's part takes 16 bytes and is read whole each time, so these cuts leave 0, 1 and
    // 7 of the field's 8 bytes.
    for (std::size_t cut : {16u, 17u, 23u}) {
        m3::State in(bytes.data(), cut);
        // Stays empty when nothing is thrown, so the comparison also fails for a load that goes
        // through.
        std::string error;
        try {
            a.output->save_sound_state(in, 0);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, "save state: ends early") << cut;
    }
}

TEST(SoundState, AfterALoadTheFirstByteComesOneArcadeFrameOn) {
    AudioDriver driver("dummy");
    Made a = make({});
    a.output->pause();
    // 50,000,000 cycles are about 13,283 sound frames, far more than the 2,048 pulled after the
    // load, so both bytes can only show up there if this spacing is dropped.
    const m3::SentByte sent[] = {{0x10, 0}, {0x11, 50'000'000}};  // far apart when sent
    a.output->add_sound_commands(sent);
    const std::vector<std::uint8_t> bytes = saved(*a.output);
    a.output.reset();  // the dummy driver's one device

    Made b = make({});
    // Without a front device no bytes would be queued, and the checks below would have nothing to
    // look at.
    ASSERT_TRUE(b.output->streams().front);
    b.output->pause();
    pull(*b.output, 3000);
    const m3::SentByte before[] = {{0x01, 0}};
    b.output->add_sound_commands(before);
    // The byte is due 766 frames into this pull, so it is fed before the load and the queue is
    // empty again. The feed log starts only afterwards and holds just the loaded bytes.
    pull(*b.output, 1000);  // anchors the schedule on this byte
    b.output->keep_feed_log(16);
    m3::State in(bytes.data(), bytes.size());
    b.output->save_sound_state(in, 7'777'777'777);
    const std::uint64_t made = b.output->frames_made();
    // Read after the load, which replaces the source's own count with the one saved from `a`.
    const std::uint64_t rendered = b.seen->rendered;
    // The first byte is due 766.634 frames on, so 766 frames are rendered and then it is fed. The
    // second has the same time and follows before the next render.
    pull(*b.output, 2048);
    const audio::FeedLog log = b.output->take_feed_log();
    ASSERT_EQ(log.fed.size(), 2u);
    // Both count as sent at the load's time, so they play together, 766.634 frames on.
    for (const auto& f : log.fed) EXPECT_EQ(f.frame, made + 766);
    // The source notes its own count when a byte arrives, so this shows that 766 frames really
    // were rendered first, apart from what the log says.
    EXPECT_EQ(b.seen->fed.back().second, rendered + 766);
}

}  // namespace
