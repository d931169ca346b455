// What the settings pages share: the Back row, the value texts, the wrap and clamp steps of a
// row's change, the level slider, the megabyte count and opening a local folder as a file URL.
#pragma once

#include "ui/menu_ui.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace ui {

// "Back": goes back one page on that menu.
MenuItem make_back_item(Menu& menu);

// What "Send reports" sends, its help wherever the row is.
extern const char* const kReportsText;
// "Send reports" over the `send_reports` setting: "On" only at 2 (the user's yes); any step or Enter
// makes 2 into 0 and any other value 2, and marks the settings.
MenuItem make_send_reports_item(int32_t& send_reports, bool& settings_changed);

inline std::string on_off_text(bool on) { return on ? "On" : "Off"; }
std::string name_or_default(const std::string& name);
// 0 this network, 1 listed on the internet, anything else private there.
std::string visibility_text(int visibility);
// 4 is no link.
std::string link_state_text(int state);
// The count in MiB with one decimal.
std::string megabytes_text(uint64_t bytes);

// A list of `count` names stepped either way: past the last is the first. A value outside the
// list is taken as its nearest end first, as the settings reader would have held it.
int wrap_step(int value, int step, int count);
// A number stepped by `step` times `size`, held to lo..hi.
int clamp_step(int value, int step, int size, int lo, int hi);
// Names by number, the value held to the table's ends.
template <size_t N>
const char* choice_text(const char* const (&names)[N], int value) {
    return names[value < 0 ? 0 : size_t(value) >= N ? N - 1 : size_t(value)];
}

// A percentage slider over an int setting with the given maximum (100 or 200): arrows step 10, a
// picked level is rounded to the nearest 5; `applied` runs after either (null: nothing).
MenuItem make_level_slider(std::string label, std::string help, int32_t& setting, int maximum,
                           std::function<void()> applied);
// The slider's two steps, for the item and its tests.
int level_step(int value, int steps, int maximum);
int level_pick(int value, int maximum);

// "file://" and the path with every byte but letters, digits and "/:._-~" written as %XX, so that
// a "#", "%", "?" or space stays part of the name. A path not starting with "/" gets "file:///".
std::string file_url(const std::string& path);
// Opens the folder or file with the desktop's handler; false (and SDL's error) when it can't.
bool open_file_url(const std::string& path);

// A log line through the page's printer, or to the standard output (the log) without one.
void say(const std::function<void(const std::string&)>& print, const std::string& line);

}  // namespace ui
