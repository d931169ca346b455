// The Sound page: the three volumes and the speakers (stereo, the cabinet's four channels on one
// output, or its front and rear pairs on two), with the device of each output. Volumes reach the
// sound at once; a layout or device change reopens the output, which never holds up the menu.
#pragma once

#include "audio/audio_output.hpp"
#include "audio/playback_devices.hpp"
#include "tools/settings.hpp"
#include "ui/menu_ui.hpp"

#include <string>

namespace ui {

// What the game hands the page; everything outlives the menu.
struct SoundPageInputs {
    Menu& menu;
    tools::Settings& settings;
    bool& settings_changed;
    audio::AudioOutput* output = nullptr;  // null: the game runs without sound
    audio::DeviceNames devices;            // null: SDL's playback devices
    audio::DeviceChannels channels;        // null: what SDL says of a device
};

extern const char* const kSpeakerNames[3];

// "Four channels" gets " (N here: mixed)" when its front device has 1 to 3 channels.
std::string speakers_text(int speakers, int front_channels);

MenuPage build_sound_page(const SoundPageInputs& in);
void open_sound_page(const SoundPageInputs& in);

}  // namespace ui
