// The Sound page's speaker and output choices over a device list of the test's own, with and without
// an output (on SDL's dummy driver, whose one device has no name the list gives).
#include "audio/speaker_actions.hpp"

#include <gtest/gtest.h>

#include "audio/tests/audio_fakes.hpp"
#include "tools/settings.hpp"

namespace {

using audio::OutputRow;

const std::vector<std::string> kDevices = {"Speakers", "", "Headset", "Speakers"};
audio::DeviceNames listed() {
    return [] { return kDevices; };
}

std::unique_ptr<audio::AudioOutput> make_output(const tools::Settings& s) {
    auto seen = std::make_shared<audio_test::CounterSource::Seen>();
    return audio::make_audio_output(std::make_unique<audio_test::CounterSource>(seen), 100, 100,
                                    audio::sound_outputs_of(s), listed());
}

TEST(SpeakerActions, ChoicesAreTheDefaultThenTheNamedDevices) {
    EXPECT_EQ(audio::output_choices(kDevices), (std::vector<std::string>{"", "Speakers", "Headset", "Speakers"}));
    EXPECT_EQ(audio::output_choices({}), std::vector<std::string>{""});
}

TEST(SpeakerActions, SpeakersWrapBothWaysWithoutAnOutput) {
    struct Case {
        int from, step, to;
    };
    for (const Case c : {Case{0, -1, 2}, Case{2, +1, 0}, Case{1, +1, 2}, Case{1, -1, 0}, Case{5, +1, 0}}) {
        tools::Settings s;
        s.speakers = c.from;
        bool changed = false;
        audio::speakers_changed(s, c.step, nullptr, changed);
        EXPECT_EQ(s.speakers, c.to) << c.from << " " << c.step;
        EXPECT_TRUE(changed);
    }
}

TEST(SpeakerActions, OutputRowsWrapThroughTheList) {
    struct Case {
        int speakers;
        OutputRow row;
        const char* from;
        int step;
        const char* to;
        bool changed;
    };
    const Case cases[] = {
        {1, OutputRow::front, "", +1, "Speakers", true},
        {1, OutputRow::front, "", -1, "Speakers", true},  // the last entry
        // Two devices of one name: the position is the later one's, so forward wraps to the default.
        {1, OutputRow::front, "Speakers", +1, "", true},
        {1, OutputRow::front, "Speakers", -1, "Headset", true},
        {2, OutputRow::rear, "Headset", +1, "Speakers", true},
        {2, OutputRow::rear, "Unplugged", +1, "Speakers", true},  // from the default
        // Stereo reopens nothing, but the name is kept for the settings file.
        {0, OutputRow::front, "Headset", +1, "Speakers", true},
        {0, OutputRow::rear, "", -1, "Speakers", true},
    };
    for (const Case& c : cases) {
        tools::Settings s;
        s.speakers = c.speakers;
        (c.row == OutputRow::front ? s.front_output : s.rear_output) = c.from;
        bool changed = false;
        audio::output_device_changed(s, c.row, c.step, nullptr, changed, listed());
        EXPECT_EQ(c.row == OutputRow::front ? s.front_output : s.rear_output, c.to) << c.from << " " << c.step;
        EXPECT_EQ(changed, c.changed) << c.from;
    }
}

TEST(SpeakerActions, ChangesReopenTheOutputWhenTheyMatter) {
    audio_test::AudioDriver driver("dummy");
    tools::Settings s;
    s.front_output = "Gone";  // no longer listed: the default device
    auto output = make_output(s);
    ASSERT_TRUE(output->streams().front);
    bool changed = false;

    audio::speakers_changed(s, +1, output.get(), changed);
    output->wait_for_reopen();
    auto st = output->streams();
    EXPECT_EQ(st.mode, audio::four_channels);
    EXPECT_TRUE(st.front);
    EXPECT_EQ(st.front_device, "");
    EXPECT_EQ(st.front_channels, 6);

    // Back to stereo; a front choice there is kept but nothing reopens, so the dummy driver is
    // never asked for a device it doesn't have.
    audio::speakers_changed(s, -1, output.get(), changed);
    output->wait_for_reopen();
    changed = false;
    ::testing::internal::CaptureStderr();
    audio::output_device_changed(s, OutputRow::front, +1, output.get(), changed, listed());
    output->wait_for_reopen();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(s.front_output, "Speakers");
    EXPECT_TRUE(changed);
    EXPECT_TRUE(output->streams().front);
    EXPECT_EQ(output->streams().mode, audio::stereo);

    // In four channels the listed name is opened, which the dummy driver refuses.
    ::testing::internal::CaptureStderr();
    audio::speakers_changed(s, +1, output.get(), changed);
    output->wait_for_reopen();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "quarrend: no sound: No such device\n");
    EXPECT_FALSE(output->streams().front);
    audio::output_device_changed(s, OutputRow::front, +1, output.get(), changed, listed());
    output->wait_for_reopen();
    EXPECT_EQ(s.front_output, "");
    EXPECT_TRUE(output->streams().front) << "the default output again";
}

}  // namespace
