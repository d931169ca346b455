/*
 * Builds the Sound page over the live settings: the level sliders, the speaker layout, a device
 * for each output and the way back. The rows point at the settings, the changed flag and the
 * output and read them when they run, so those must outlive the page; the inputs struct itself
 * need not, as its callbacks are copied into the rows. The sliders share one callback, while
 * layout and device steps are handed to the audio code along with the changed flag.
 */
#include "ui/pages/sound_page.hpp"

#include "audio/speaker_actions.hpp"
#include "ui/pages/shared_rows.hpp"

namespace ui {

const char* const kSpeakerNames[3] = {"Stereo", "Four channels", "Two outputs"};

// The name is held to the table's ends, so a value past the last reads "Two outputs". With four
// channels, a count of 2 gives "Four channels (2 here: mixed)"; 0, or 4 and more, adds nothing.
std::string speakers_text(int speakers, int front_channels) {
    std::string text = choice_text(kSpeakerNames, speakers);
    if (audio::layout_of(speakers) == audio::four_channels && front_channels >= 1 && front_channels <= 3)
        text += " (" + std::to_string(front_channels) + " here: mixed)";
    return text;
}

MenuPage build_sound_page(const SoundPageInputs& in) {
    tools::Settings* s = &in.settings;
    bool* changed = &in.settings_changed;
    Menu* menu = &in.menu;
    audio::AudioOutput* output = in.output;
    // Run after any of the three sliders has written its setting. Both levels are worked out again
    // from the settings each time, so the callback needn't know which slider moved. Without an
    // output the change is still marked.
    auto levels = [s, changed, output] {
        if (output) {
            const audio::Levels l = audio::levels_of(*s);
            output->set_levels(l.effects, l.music);
        }
        *changed = true;
    };
    std::vector<MenuItem> rows;
    rows.push_back(
        make_level_slider("Volume", "Everything: the effects and the music together.", s->volume, 100, levels));
    rows.push_back(make_level_slider("Sound effects",
                                     std::string("Hits, voices and effects: the sound board's two SCSPs. 100% is the "
                                                 "arcade's level") +
                                         "; up to 200% for louder voices and hits.",
                                     s->sound_volume, 200, levels));
    rows.push_back(make_level_slider("Music", "The music board's tunes. 100% is the arcade's level; up to 200%.",
                                     s->music_volume, 200, levels));
    rows.emplace_back(
        "Speakers",
        "The cabinet's front pair (first sound chip, music) and rear pair (second chip). Stereo mixes them. Four "
        "channels: both pairs to one output, for quad, 5.1 or 7.1 speakers set up in your system (else mixed to "
        "stereo). Two outputs: each pair to an output of its own.",
        [s, channels = in.channels] {
            // Only Four channels asks the device: the other layouts have no suffix.
            int n = 0;
            if (audio::layout_of(s->speakers) == audio::four_channels)
                n = channels ? channels(s->front_output) : audio::sdl_device_channels(s->front_output);
            return speakers_text(s->speakers, n);
        },
        [s, changed, output, menu](int step) {
            audio::speakers_changed(*s, step, output, *changed);
            // Comes after the change, so the refreshed page reads the new layout.
            menu->refresh_page();
        });
    // This helper runs only while the page is built and may capture by reference; the lambdas it
    // gives the row run after build_sound_page has returned, so they copy what they need.
    auto device_row = [&](const char* label, const char* help, audio::OutputRow row, std::string* name) {
        rows.emplace_back(
            label, help, [name] { return name_or_default(*name); },
            [s, changed, output, row, devices = in.devices](int step) {
                audio::output_device_changed(*s, row, step, output, *changed, devices);
            });
    };
    device_row("Front output", "Where the front pair (or all four channels) goes.", audio::OutputRow::front,
               &s->front_output);
    device_row("Rear output", "Where the rear pair goes, with front and rear on two outputs.", audio::OutputRow::rear,
               &s->rear_output);
    rows.push_back(make_back_item(in.menu));
    return MenuPage("Sound", "", std::move(rows));
}

void open_sound_page(const SoundPageInputs& in) { in.menu.push(build_sound_page(in)); }

}  // namespace ui
