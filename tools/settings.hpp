// The settings file "settings.ini": the settings record with its defaults, how the file is read and
// bounded, the text the in-game menu writes, and the list of changes logged when it is saved.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tools {

inline constexpr const char* kInputNames[10] = {"coin", "start", "up", "down", "left",
                                                "right", "beat", "charge", "jump", "shift"};
inline constexpr const char* kHotkeyNames[3] = {"save", "load", "screenshot"};
inline constexpr int32_t kNoWindowPosition = -1000000;

struct Settings {
    int32_t render_scale = 0;
    int32_t picture_shape = 0;
    int32_t antialiasing = 1;
    bool quads = true;
    bool hud_corners = false;
    bool gpu_3d = true;
    bool fullscreen = false;
    int32_t window_w = 0;
    int32_t window_h = 0;
    int32_t window_x = kNoWindowPosition;
    int32_t window_y = kNoWindowPosition;
    bool window_maximized = false;
    bool show_fps = false;
    bool show_net = true;
    bool check_updates = true;
    bool detailed_log = false;
    int32_t send_reports = -1;
    bool smooth_motion = false;
    int32_t speakers = 0;
    std::string front_output;
    std::string rear_output;
    int32_t crt_colours = 0;
    int32_t screen_filter = 0;
    int32_t layers_2d = 1;
    std::array<int32_t, 5> layers_2d_softness{0, 25, 100, 100, 100};  // slot 0 is not stored
    int32_t volume = 100;
    int32_t sound_volume = 100;
    int32_t music_volume = 100;
    std::string player_name;
    std::string rom_path;
    std::string jit_cache;
    // The release signatures' public key (64 hexadecimal digits) in place of the build's; written
    // back only when the file had it.
    std::string update_key;
    std::string report_key;  // the public key reports are sealed to, over the build's (64 hexadecimal digits)
    // SDL scancodes per player, in the order of kInputNames.
    std::array<std::array<int32_t, 10>, 2> keys{{{34, 30, 82, 81, 80, 79, 29, 27, 6, 25},
                                                 {35, 31, 12, 14, 13, 15, 4, 22, 7, 9}}};
    // Pad codes: 0 none, 1..26 a gamepad button + 1, 1000..1011 a stick or trigger direction.
    std::array<std::array<int32_t, 10>, 2> pad_keys{{{5, 7, 12, 13, 14, 15, 1, 3, 2, 4},
                                                     {5, 7, 12, 13, 14, 15, 1, 3, 2, 4}}};
    int32_t pad_menu_button = 0;
    std::array<int32_t, 3> hotkeys{66, 67, 69};  // F9, F10, F12
    std::array<int32_t, 3> pad_hotkeys{0, 0, 0};
    std::array<std::string, 2> pads;  // each player's pad by its joystick GUID text
};

using SettingsMap = std::map<std::string, std::string>;

// The defaults, overridden by what the file holds. Never fails. A file that is there but can't be
// read (not a regular file, larger than kSettingsFileBytes, unreadable) leaves the defaults and its
// reason in problem; a missing file leaves problem empty.
inline constexpr std::uint64_t kSettingsFileBytes = 1u << 20;
Settings load_settings(const std::string& path);
Settings load_settings(const std::string& path, std::string& problem);
Settings settings_from_text(const std::string& text);

// The whole file text.
std::string settings_text(const Settings& settings);

// Whether a pad code may be the pad's menu button.
bool menu_button_allowed(const Settings& settings, int32_t code);

// A settings text's lines as (key, value) pairs in their order: split at the first " = ", lines
// starting with "#" and lines without " = " left out.
std::vector<std::pair<std::string, std::string>> settings_text_pairs(const std::string& text);

// "key: old -> new" per changed key, in the order of the new text.
std::vector<std::string> settings_changes(const std::string& old_text, const std::string& new_text);

// A flag read from the map: true for exactly "1", "on" or "true"; an absent key leaves result.
void setting_is_true(const SettingsMap& map, const std::string& key, bool& result);
// A number read from the map as atoi reads it (not a number: 0), held to 0..maximum; an absent
// key leaves result.
void read_clamped_setting(const SettingsMap& map, const std::string& key, int32_t& result, int32_t maximum);

// Upper case, only "A-Z0-9 -_.", at most 10 characters, no spaces at the ends.
std::string clean_player_name(const std::string& name);

// Writes the settings file whole (a temporary file, flushed, renamed over the old one). A text
// value holding a line break can't be stored (the reader would split it): it is refused, the
// file's old value is put back into the record and a line is logged. Returns an error sentence,
// empty on success; on failure the old file is untouched.
std::string write_settings(const std::string& path, Settings& settings);

// The main function's save: when the text differs from the last saved one, logs the changes
// ("settings: ..."), writes the file, and on success keeps the new text and clears changed. On
// failure the last saved text and the changed flag stay, and the failure is logged.
bool save_settings(const std::string& path, Settings& settings, std::string& last_saved, bool& changed);

}  // namespace tools
