// What the Sound page's "Speakers", "Front output" and "Rear output" choices do. They run on the main
// thread, change the settings record in place, reopen the output when there is one and the change
// matters to it, and set `changed` so that the settings file is written.
#pragma once

#include <string>
#include <vector>

#include "audio/audio_output.hpp"
#include "audio/playback_devices.hpp"

namespace tools {
struct Settings;
}

namespace audio {

enum class OutputRow { front, rear };

// The choices of an output row: the default output (an empty name), then each named device in the
// system's order.
std::vector<std::string> output_choices(const std::vector<std::string>& devices);

// Steps the layout by `step` (wrapping both ways), reopens the output and sets `changed`.
void speakers_changed(tools::Settings& settings, int step, AudioOutput* output, bool& changed);

// Steps the row's device through output_choices (wrapping both ways; from the last entry of the
// current name, or from the default when it isn't listed). In stereo the sound stays on the
// default output, so nothing is reopened; the name is kept for the other layouts, and `changed` is
// set either way so that it reaches the settings file.
void output_device_changed(tools::Settings& settings, OutputRow row, int step, AudioOutput* output, bool& changed,
                           const DeviceNames& devices = sdl_playback_device_names);

}  // namespace audio
