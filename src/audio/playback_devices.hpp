// The computer's playback devices by name. The list is a function so that tests can hand in one of
// their own: two devices of one name (SDL makes its own names unique), or file paths that SDL's disk
// driver opens as its outputs.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace audio {

using DeviceNames = std::function<std::vector<std::string>()>;

// SDL's playback devices, in its order (a device without a name gives an empty entry). Empty while
// SDL's audio has not started.
std::vector<std::string> sdl_playback_device_names();

inline constexpr int kDefaultDevice = -1;

// The index of the last device whose name is exactly `name`, or kDefaultDevice when none is (an
// empty name never matches).
int find_playback_device(const std::string& name, const std::vector<std::string>& devices);

// The channels SDL gives for the device `name` (the last of that name in its list; the default
// output when empty or not listed), or 0 when it can't say (the disk and dummy drivers).
int sdl_device_channels(const std::string& name);
using DeviceChannels = std::function<int(const std::string& name)>;

// The name to open for a wanted name: the device found, or empty for the system's default.
std::string device_to_open(const std::string& name, const std::vector<std::string>& devices);

}  // namespace audio
