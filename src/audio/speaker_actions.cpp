/*
 * Moves one sound setting a step in place, going round at either end, and reopens the output from
 * the changed record. An output row finds its stored name in a list built at that moment, whose
 * entry 0 is the default output's empty name. The setting must be written before sound_outputs_of
 * reads it, or the reopen would use the old choice.
 */
#include "audio/speaker_actions.hpp"

#include "tools/settings.hpp"

namespace audio {

namespace {

// % keeps the sign of its left side, so count is added back: -1 of 3 gives -1, then 2.
int wrapped(long long at, long long count) { return int(((at % count) + count) % count); }

}  // namespace

std::vector<std::string> output_choices(const std::vector<std::string>& devices) {
    std::vector<std::string> list{std::string()};
    for (const std::string& d : devices)
        if (!d.empty()) list.push_back(d);
    return list;
}

void speakers_changed(tools::Settings& settings, int step, AudioOutput* output, bool& changed) {
    settings.speakers = wrapped((long long)settings.speakers + step, 3);
    if (output) output->reopen(sound_outputs_of(settings));
    changed = true;
}

void output_device_changed(tools::Settings& settings, OutputRow row, int step, AudioOutput* output, bool& changed,
                           const DeviceNames& devices) {
    std::string& name = row == OutputRow::front ? settings.front_output : settings.rear_output;
    const std::vector<std::string> list = output_choices(devices ? devices() : sdl_playback_device_names());
    int at = find_playback_device(name, list);
    // An empty or unlisted name comes back as -1, which can't index the list.
    if (at == kDefaultDevice) at = 0;
    name = list[std::size_t(wrapped((long long)at + step, (long long)list.size()))];
    changed = true;
    if (layout_of(settings.speakers) == stereo) return;
    if (output) output->reopen(sound_outputs_of(settings));
}

}  // namespace audio
