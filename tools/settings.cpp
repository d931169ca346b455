/*
 * Turns the settings text into a Settings record and back, and saves it. Reading splits the text
 * into a key map, lays the map over the defaults and then settles clashes between buttons. Saving
 * first puts back text values that hold a line break, then builds the whole text from the record
 * and replaces the file with it. The two directions meet only in the key names: a setting has to
 * be in both apply and settings_text, and a key apply doesn't know is gone once the file is
 * rewritten. The caller holds the record and the last saved text.
 */
#include "tools/settings.hpp"

#include "platform/files.hpp"
#include "tools/files.hpp"
#include "tools/numbers.hpp"

#include <algorithm>
#include <cstdio>

namespace tools {

namespace {

// The carriage return counts as a blank so that a file with CRLF line ends reads like one with LF.
// Blanks alone give an empty string.
std::string trim(const std::string& s) {
    const char* blanks = " \t\r";
    size_t a = s.find_first_not_of(blanks);
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(blanks);
    return s.substr(a, b - a + 1);
}

// When a key comes twice the later line wins, as it overwrites the map's entry. A line without "="
// is dropped without a word.
SettingsMap parse_lines(const std::string& text) {
    SettingsMap map;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        // A UTF-8 byte order mark would otherwise become part of the first key, or hide the "#" of
        // a comment.
        if (line.size() > 2 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        // "#" counts only in the first column: " # volume = 5" is stored under the key "# volume",
        // which apply never looks up.
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Only the first "=" splits, so a value may hold more of them: "rom_path = a=b" gives
        // "a=b".
        map[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    return map;
}

// Out of range goes to the nearer bound and text that isn't a number counts as 0 before the clamp:
// for antialiasing (1 to 4) "9" gives 4 and "x" gives 1, not the default.
void read_int(const SettingsMap& m, const std::string& key, int32_t& field, int32_t lo, int32_t hi) {
    auto it = m.find(key);
    if (it == m.end()) return;
    field = std::clamp(read_c_int(it->second), lo, hi);
}

void read_text(const SettingsMap& m, const std::string& key, std::string& field) {
    auto it = m.find(key);
    if (it != m.end()) field = it->second;
}

// 0 is valid, so a file can leave an input unbound. The codes have a gap from 27 to 999, which is
// why they are tested here and not clamped.
bool valid_pad_code(int v) { return (v >= 0 && v <= 26) || (v >= 1000 && v <= 1011); }

// "p1_coin", "p2_pad" and the like (built by appending: GCC 12 warns wrongly on the + form).
std::string player_key(int player, const char* rest) {
    // Players count from 0 in the code and from 1 in the file: player 1 with "coin" gives
    // "p2_coin".
    std::string key = "p";
    key += static_cast<char>('1' + player);
    key += '_';
    key += rest;
    return key;
}
std::string pad_key(int player, const char* input) { return player_key(player, (std::string("pad_") + input).c_str()); }

bool is_player_key(const Settings& s, int32_t code) {
    for (const auto& player : s.keys)
        for (int32_t k : player)
            if (k == code) return true;
    return false;
}
bool is_player_pad_key(const Settings& s, int32_t code) {
    for (const auto& player : s.pad_keys)
        for (int32_t k : player)
            if (k == code) return true;
    return false;
}

// Sets to 0 each hotkey that is out of range, reserved or already used for play; the keyboard and
// the pad half of a hotkey are judged apart. It needs the player keys, pad codes and menu button
// in their final state.
void check_hotkeys(Settings& s) {
    static constexpr int32_t kReservedKeys[] = {41, 58, 59, 62, 63, 64, 65};  // Esc, F1, F2, F5-F8
    for (int h = 0; h < 3; ++h) {
        int32_t key = s.hotkeys[h];
        int32_t pad = s.pad_hotkeys[h];
        // The slot stays 0 unless its old value passes every test below.
        s.hotkeys[h] = 0;
        s.pad_hotkeys[h] = 0;
        bool key_ok = key >= 1 && key <= 511 &&
                      std::find(std::begin(kReservedKeys), std::end(kReservedKeys), key) == std::end(kReservedKeys) &&
                      !is_player_key(s, key);
        bool pad_ok = pad >= 1 && pad <= 26 && pad != 6 && pad != 21 && pad != s.pad_menu_button &&
                      !is_player_pad_key(s, pad);
        // Later slots still hold their unchecked values here, so of two equal hotkeys the last one
        // stays: {66, 66, 69} becomes {0, 66, 69}, because slot 0 is already cleared when slot 1
        // is compared.
        for (int j = 0; j < 3; ++j) {
            if (j == h) continue;
            if (s.hotkeys[j] == key) key_ok = false;
            if (s.pad_hotkeys[j] == pad) pad_ok = false;
        }
        if (key_ok) s.hotkeys[h] = key;
        if (pad_ok) s.pad_hotkeys[h] = pad;
    }
}

// The order matters towards the end: the menu button is tested against the players' pad codes, and
// the hotkeys against both, so on a clash player inputs win over the menu button and the menu
// button wins over a hotkey.
Settings apply(const SettingsMap& m) {
    Settings s;
    read_int(m, "render_scale", s.render_scale, 0, 6);
    read_int(m, "picture_shape", s.picture_shape, 0, 4);
    read_int(m, "antialiasing", s.antialiasing, 1, 4);
    setting_is_true(m, "quads", s.quads);
    setting_is_true(m, "hud_corners", s.hud_corners);
    setting_is_true(m, "smooth_motion", s.smooth_motion);
    setting_is_true(m, "gpu_3d", s.gpu_3d);
    setting_is_true(m, "fullscreen", s.fullscreen);
    read_int(m, "window_w", s.window_w, 0, 16384);
    read_int(m, "window_h", s.window_h, 0, 16384);
    // The lower bound is the "no position" mark itself, so a stored mark comes back unchanged.
    read_int(m, "window_x", s.window_x, kNoWindowPosition, 65536);
    read_int(m, "window_y", s.window_y, kNoWindowPosition, 65536);
    setting_is_true(m, "window_maximized", s.window_maximized);
    setting_is_true(m, "show_fps", s.show_fps);
    setting_is_true(m, "show_net", s.show_net);
    setting_is_true(m, "check_updates", s.check_updates);
    setting_is_true(m, "detailed_log", s.detailed_log);
    read_int(m, "send_reports", s.send_reports, -1, 2);
    read_int(m, "crt_colours", s.crt_colours, 0, 5);
    read_int(m, "speakers", s.speakers, 0, 2);
    read_text(m, "front_output", s.front_output);
    read_text(m, "rear_output", s.rear_output);
    if (auto it = m.find("player_name"); it != m.end()) s.player_name = clean_player_name(it->second);
    read_text(m, "rom_path", s.rom_path);
    read_text(m, "jit_cache", s.jit_cache);
    read_text(m, "update_key", s.update_key);
    read_text(m, "report_key", s.report_key);
    read_int(m, "screen_filter", s.screen_filter, 0, 2);
    read_int(m, "layers_2d", s.layers_2d, 0, 4);
    for (int i = 1; i <= 4; ++i)
        read_int(m, "layers_2d_softness_" + std::to_string(i), s.layers_2d_softness[i], 0, 100);
    read_int(m, "volume", s.volume, 0, 100);
    read_int(m, "sound_volume", s.sound_volume, 0, 200);
    read_int(m, "music_volume", s.music_volume, 0, 200);
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < 10; ++i) read_int(m, player_key(p, kInputNames[i]), s.keys[p][i], 0, 511);
    for (int p = 0; p < 2; ++p) {
        read_text(m, player_key(p, "pad"), s.pads[p]);
        for (int i = 0; i < 10; ++i)
            if (auto it = m.find(pad_key(p, kInputNames[i])); it != m.end()) {
                int v = read_c_int(it->second);
                // A code that isn't valid keeps the default; clamping it would bind some other
                // button.
                if (valid_pad_code(v)) s.pad_keys[p][i] = v;
            }
    }
    if (auto it = m.find("pad_menu_button"); it != m.end()) {
        const std::string& v = it->second;
        // Digits only, so "5x" or "-3" is turned down as a whole and not read in part.
        bool digits = !v.empty() && v.find_first_not_of("0123456789") == std::string::npos;
        int code = digits ? read_c_int(v) : 0;
        // The pad hotkeys are still 0 at this point, so they can't block the button; check_hotkeys
        // drops a hotkey that equals it.
        if (digits && code >= 1 && code <= 26 && menu_button_allowed(s, code)) s.pad_menu_button = code;
    }
    for (int h = 0; h < 3; ++h) {
        read_int(m, std::string("hotkey_") + kHotkeyNames[h], s.hotkeys[h], 0, 511);
        read_int(m, std::string("hotkey_pad_") + kHotkeyNames[h], s.pad_hotkeys[h], 0, 26);
    }
    check_hotkeys(s);
    return s;
}

}  // namespace

void read_clamped_setting(const SettingsMap& map, const std::string& key, int32_t& result, int32_t maximum) {
    read_int(map, key, result, 0, maximum);
}

// Any other text means false, even for a flag that is on by default: "yes" or "True" turns it off.
void setting_is_true(const SettingsMap& map, const std::string& key, bool& result) {
    auto it = map.find(key);
    if (it == map.end()) return;
    result = it->second == "1" || it->second == "on" || it->second == "true";
}

// Characters outside the set are dropped, not replaced: "a*b" gives "AB".
std::string clean_player_name(const std::string& name) {
    static const std::string allowed = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -_.";
    std::string out;
    for (char c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (allowed.find(c) == std::string::npos || c == 0) continue;
        // The limit counts leading spaces, which are cut only afterwards: two spaces and
        // "ABCDEFGHIJ" give "ABCDEFGH".
        if (out.size() < 10) out.push_back(c);
    }
    size_t a = out.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    size_t b = out.find_last_not_of(' ');
    return out.substr(a, b - a + 1);
}

// Besides the fixed codes, it refuses whatever the record uses now, so the answer changes with the
// bindings: 3 is refused by default only because both players have it bound.
bool menu_button_allowed(const Settings& s, int32_t code) {
    if (code < 1 || code > 26) return false;
    switch (code) {
        case 1: case 2: case 4: case 5: case 6: case 7: case 12: case 13: case 14: case 15: case 21: return false;
        default: break;
    }
    if (is_player_pad_key(s, code)) return false;
    for (int32_t h : s.pad_hotkeys)
        if (h == code) return false;
    return true;
}

Settings settings_from_text(const std::string& text) { return apply(parse_lines(text)); }

Settings load_settings(const std::string& path, std::string& problem) {
    std::string text;
    platform::FileRead read = platform::read_regular_file(path, kSettingsFileBytes, text);
    // A missing file is no problem to report: the empty text then parses to the defaults.
    problem = read || read.missing ? std::string() : read.error;
    return settings_from_text(text);
}

Settings load_settings(const std::string& path) {
    std::string problem;
    return load_settings(path, problem);
}

// Writes the values as they stand in the record, without bounding them; that happens when the text
// is read.
std::string settings_text(const Settings& s) {
    std::string t = "# Quarrend recomp settings (the in-game menu writes this file)\n";
    // settings_text_pairs looks for exactly this " = ", also when the value is empty.
    auto line = [&t](const std::string& key, const std::string& value) { t += key + " = " + value + "\n"; };
    auto num = [&line](const std::string& key, int32_t v) { line(key, std::to_string(v)); };
    auto flag = [&line](const std::string& key, bool v) { line(key, v ? "1" : "0"); };
    num("render_scale", s.render_scale);
    num("picture_shape", s.picture_shape);
    num("antialiasing", s.antialiasing);
    flag("quads", s.quads);
    flag("hud_corners", s.hud_corners);
    flag("smooth_motion", s.smooth_motion);
    flag("gpu_3d", s.gpu_3d);
    flag("fullscreen", s.fullscreen);
    num("window_w", s.window_w);
    num("window_h", s.window_h);
    num("window_x", s.window_x);
    num("window_y", s.window_y);
    flag("window_maximized", s.window_maximized);
    flag("show_fps", s.show_fps);
    flag("show_net", s.show_net);
    flag("check_updates", s.check_updates);
    flag("detailed_log", s.detailed_log);
    num("send_reports", s.send_reports);
    num("speakers", s.speakers);
    line("front_output", s.front_output);
    line("rear_output", s.rear_output);
    line("player_name", s.player_name);
    line("rom_path", s.rom_path);
    line("jit_cache", s.jit_cache);
    if (!s.update_key.empty()) line("update_key", s.update_key);
    // Only a file that names its own key keeps one: the menu never sets it.
    if (!s.report_key.empty()) line("report_key", s.report_key);
    num("crt_colours", s.crt_colours);
    num("screen_filter", s.screen_filter);
    num("layers_2d", s.layers_2d);
    for (int i = 1; i <= 4; ++i) num("layers_2d_softness_" + std::to_string(i), s.layers_2d_softness[i]);
    num("volume", s.volume);
    num("sound_volume", s.sound_volume);
    num("music_volume", s.music_volume);
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < 10; ++i) num(player_key(p, kInputNames[i]), s.keys[p][i]);
    for (int p = 0; p < 2; ++p) {
        line(player_key(p, "pad"), s.pads[p]);
        for (int i = 0; i < 10; ++i) num(pad_key(p, kInputNames[i]), s.pad_keys[p][i]);
    }
    // 0 is the default, so leaving the line out reads back the same.
    if (s.pad_menu_button != 0) num("pad_menu_button", s.pad_menu_button);
    for (int h = 0; h < 3; ++h) {
        num(std::string("hotkey_") + kHotkeyNames[h], s.hotkeys[h]);
        num(std::string("hotkey_pad_") + kHotkeyNames[h], s.pad_hotkeys[h]);
    }
    return t;
}

// Unlike parse_lines it trims nothing and keeps repeated keys and their order, since it serves the
// log of changes and not the record.
std::vector<std::pair<std::string, std::string>> settings_text_pairs(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        size_t sep = line.find(" = ");
        if (line.empty() || line[0] == '#' || sep == std::string::npos) continue;
        out.emplace_back(line.substr(0, sep), line.substr(sep + 3));
    }
    return out;
}

// Walks the new text only, so a key that has gone from it is not listed. A key new to it shows as
// "volume: (none) -> 80".
std::vector<std::string> settings_changes(const std::string& old_text, const std::string& new_text) {
    auto old_pairs = settings_text_pairs(old_text);
    std::vector<std::string> changes;
    for (const auto& [key, value] : settings_text_pairs(new_text)) {
        std::string old_value = "(none)";
        for (const auto& [k, v] : old_pairs)
            if (k == key) old_value = v;
        if (old_value != value) changes.push_back(key + ": " + old_value + " -> " + value);
    }
    return changes;
}

// Text values that hold a line break would split into other lines (or other keys) when read back:
// they get the file's old value again, and a line says so.
static void refuse_line_breaks(const std::string& path, Settings& s) {
    auto fields = [](Settings& t) {
        return std::array<std::pair<const char*, std::string*>, 7>{{{"front_output", &t.front_output},
                                                                    {"rear_output", &t.rear_output},
                                                                    {"player_name", &t.player_name},
                                                                    {"rom_path", &t.rom_path},
                                                                    {"jit_cache", &t.jit_cache},
                                                                    {"p1_pad", &t.pads[0]},
                                                                    {"p2_pad", &t.pads[1]}}};
    };
    // Pointers into the caller's record, so the repair below changes what the caller holds. The
    // same index names the same field in the stored record.
    auto mine = fields(s);
    Settings stored;
    bool loaded = false;
    for (size_t i = 0; i < mine.size(); ++i) {
        if (mine[i].second->find_first_of("\r\n") == std::string::npos) continue;
        // The file is read at most once, and only when a value has to be put back. Without a file
        // the old value is the default.
        if (!loaded) stored = load_settings(path);
        loaded = true;
        std::printf("settings: %s can't hold a line break: it keeps its old value\n", mine[i].first);
        *mine[i].second = *fields(stored)[i].second;
    }
}

std::string write_settings(const std::string& path, Settings& s) {
    refuse_line_breaks(path, s);
    return platform::replace_file(path, settings_text(s));
}

// The line breaks go first, so that the text compared, logged and written is the one that can be
// read back.
bool save_settings(const std::string& path, Settings& settings, std::string& last_saved, bool& changed) {
    refuse_line_breaks(path, settings);
    std::string text = settings_text(settings);
    // Settings changed and then changed back need no write, but the flag still has to be cleared.
    if (text == last_saved) {
        changed = false;
        return true;
    }
    for (const auto& line : settings_changes(last_saved, text)) std::printf("settings: %s\n", line.c_str());
    std::string error = platform::replace_file(path, text);
    if (!error.empty()) {
        std::printf("settings: couldn't save %s: %s\n", path.c_str(), error.c_str());
        // last_saved keeps the old text, so the next call sees a difference again, logs the
        // changes again and retries the write.
        changed = true;
        return false;
    }
    last_saved = text;
    changed = false;
    return true;
}

}  // namespace tools
