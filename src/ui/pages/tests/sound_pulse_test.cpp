// The Sound page against a real PulseAudio 16 of the test's own with two null sinks, "Pair" (2
// channels, the default) and "Quad" (4): the output rows step through SDL's names, the Speakers value
// reads the device's channels, and after each step pactl shows each stream on the sink chosen with
// its channels (Four channels goes out as 6, Two outputs as two streams); a name no longer there
// plays on the default sink, and a step made in Stereo reaches settings.ini.
#include "ui/pages/sound_page.hpp"

#include "audio/tests/audio_fakes.hpp"
#include "audio/tests/pulse_server.hpp"
#include "ui/pages/tests/page_rows.hpp"
#include "ui/tests/menu_fixture.hpp"

#include <gtest/gtest.h>

using namespace ui;
using test::key;
using Stream = audio_test::PulseServer::Stream;

namespace {

// Waits (a hang bound, not a timing) until pactl shows what is wanted, and says what it showed.
::testing::AssertionResult plays_on(const audio_test::PulseServer& pulse, const std::vector<Stream>& want) {
    std::vector<Stream> got;
    const bool seen = audio_test::wait_for([&] { return (got = pulse.streams()) == want; }, 30);
    if (seen) return ::testing::AssertionSuccess();
    std::string text;
    for (const Stream& s : got) text += s.sink + "/" + std::to_string(s.channels) + "ch ";
    return ::testing::AssertionFailure() << "pactl shows: " << text;
}

}  // namespace

TEST(SoundPulse, RowsStepTheSinksAndTheStreamsFollow) {
    audio_test::PulseServer pulse;
    if (!pulse.up) GTEST_SKIP() << pulse.why_not;
    audio_test::AudioDriver driver("pulseaudio");
    ASSERT_TRUE(driver.ok);
    const std::vector<std::string> names = audio::sdl_playback_device_names();
    ASSERT_EQ(names, (std::vector<std::string>{"Pair", "Quad"}));

    test::StartedMenu started;
    tools::Settings settings;
    settings.speakers = audio::four_channels;
    bool changed = false;
    auto seen = std::make_shared<audio_test::CounterSource::Seen>();
    auto output = audio::make_audio_output(std::make_unique<audio_test::CounterSource>(seen), 100, 100,
                                           audio::sound_outputs_of(settings));
    const SoundPageInputs in{started.menu, settings, changed, output.get(), nullptr, nullptr};
    started.menu.open(MenuPage("", "", {MenuItem("Resume", "")}));
    open_sound_page(in);
    Menu& menu = started.menu;
    EXPECT_EQ(test::value_of(menu, "Speakers"), "Four channels (2 here: mixed)") << "the default sink, Pair";
    EXPECT_TRUE(plays_on(pulse, {{"pair", 6}}));

    struct Step {
        const char* row;
        SDL_Scancode k;
        const char* value;
        const char* speakers;
        std::vector<Stream> streams;
    };
    const Step steps[] = {
        {"Front output", SDL_SCANCODE_RIGHT, "Pair", "Four channels (2 here: mixed)", {{"pair", 6}}},
        {"Front output", SDL_SCANCODE_RIGHT, "Quad", "Four channels", {{"quad", 6}}},
        {"Front output", SDL_SCANCODE_RIGHT, "Default", "Four channels (2 here: mixed)", {{"pair", 6}}},
        {"Front output", SDL_SCANCODE_LEFT, "Quad", "Four channels", {{"quad", 6}}},
        {"Rear output", SDL_SCANCODE_LEFT, "Quad", "Four channels", {{"quad", 6}}},  // unused in Four channels
        {"Rear output", SDL_SCANCODE_LEFT, "Pair", "Four channels", {{"quad", 6}}},
        {"Speakers", SDL_SCANCODE_RIGHT, "Two outputs", "Two outputs", {{"quad", 2}, {"pair", 2}}},
        {"Rear output", SDL_SCANCODE_RIGHT, "Quad", "Two outputs", {{"quad", 2}, {"quad", 2}}},
        {"Speakers", SDL_SCANCODE_RIGHT, "Stereo", "Stereo", {{"pair", 2}}},  // always the default output
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.row) + " to " + s.value);
        test::select(menu, s.row);
        menu.handle_event(key(s.k));
        output->wait_for_reopen();
        EXPECT_EQ(test::value_of(menu, s.row), s.value);
        EXPECT_EQ(test::value_of(menu, "Speakers"), s.speakers);
        EXPECT_TRUE(plays_on(pulse, s.streams));
    }

    // A device gone since it was chosen: the default sink.
    settings.front_output = "Unplugged";
    test::select(menu, "Speakers");
    menu.handle_event(key(SDL_SCANCODE_RIGHT));
    output->wait_for_reopen();
    EXPECT_EQ(test::value_of(menu, "Speakers"), "Four channels (2 here: mixed)");
    EXPECT_EQ(output->streams().front_device, "");
    EXPECT_TRUE(plays_on(pulse, {{"pair", 6}}));

    // In Stereo a device choice reopens nothing, yet it is what the settings file keeps.
    menu.handle_event(key(SDL_SCANCODE_LEFT));
    output->wait_for_reopen();
    changed = false;
    test::select(menu, "Front output");
    menu.handle_event(key(SDL_SCANCODE_RIGHT));
    EXPECT_EQ(settings.front_output, "Pair");
    EXPECT_TRUE(changed);
    EXPECT_FALSE(output->streams().reopening);
    EXPECT_TRUE(plays_on(pulse, {{"pair", 2}}));
    // As the menu's close does when the flag is set.
    const std::string ini = pulse.folder + "/settings.ini";
    ASSERT_EQ(tools::write_settings(ini, settings), "");
    const std::string read = audio_test::command_output(
        "/usr/bin/python3 -c 'import sys\n"
        "for l in open(sys.argv[1], encoding=\"utf-8\"):\n"
        "    k, _, v = l.partition(\"=\")\n"
        "    if k.strip() in (\"speakers\", \"front_output\", \"rear_output\"): print(k.strip(), v.strip())' " +
        ini);
    EXPECT_EQ(read, "speakers 0\nfront_output Pair\nrear_output Quad\n");
    output.reset();
    EXPECT_TRUE(plays_on(pulse, {}));
}
