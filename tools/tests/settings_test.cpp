/*
 * Checks the settings from text to struct and back: how lines are read and put in range, what the
 * defaults write, and how a changed file is saved. Most cases go through the reader or writer as a
 * whole, and two settings are compared by their text, so one comparison covers whatever the text
 * holds. The tests that save use a fresh folder and also look at what a refused or failed save
 * leaves behind. The rest call the smaller helpers directly, with values that tell a key that is
 * missing from one that is wrong.
 */
#include "tools/settings.hpp"

#include "support/run_program.hpp"
#include "tools/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using tools::Settings;

namespace {

Settings read_text(const std::string& text) { return tools::settings_from_text(text); }

}  // namespace

TEST(Settings, ReaderRules) {
    struct Case {
        const char* file;
        std::function<bool(const Settings&)> check;
        const char* what;
    };
    // Numbers outside their range go to the nearest end, so antialiasing 9 becomes 4 and 0 becomes
    // 1. Buttons and keys don't: a pad key of 500 gives 5, and a refused menu button or hotkey
    // becomes 0, which means none. The player's name is put in capitals and cut to ten characters,
    // so "ab.c d-efghijkl" ends at the G. A key in the wrong case, a line starting with # and a
    // line without "=" each leave the volume at its default of 100.
    const Case cases[] = {
        {"antialiasing = 9\n", [](auto& s) { return s.antialiasing == 4; }, "above the range"},
        {"antialiasing = 0\n", [](auto& s) { return s.antialiasing == 1; }, "below the range"},
        {"window_x = -5000000\n", [](auto& s) { return s.window_x == -1000000; }, "window_x floor"},
        {"window_y = 99999999999999\n", [](auto& s) { return s.window_y == 65536; }, "overflowing number saturates"},
        {"send_reports = -7\n", [](auto& s) { return s.send_reports == -1; }, "send_reports below 0"},
        {"send_reports = 5\n", [](auto& s) { return s.send_reports == 2; }, "send_reports above 2"},
        {"quads = yes\n", [](auto& s) { return !s.quads; }, "yes is not a flag"},
        {"fullscreen = on\n", [](auto& s) { return s.fullscreen; }, "on is a flag"},
        {"fullscreen = On\n", [](auto& s) { return !s.fullscreen; }, "flags are case-sensitive"},
        {"show_net = 0\n", [](auto& s) { return !s.show_net; }, "0 clears"},
        {"player_name = ab.c d-efghijkl\n", [](auto& s) { return s.player_name == "AB.C D-EFG"; }, "name cleaning"},
        {"p1_pad_coin = 500\n", [](auto& s) { return s.pad_keys[0][0] == 5; }, "pad key out of range"},
        {"p1_pad_coin = 1003\n", [](auto& s) { return s.pad_keys[0][0] == 1003; }, "stick direction taken"},
        {"pad_menu_button = 9x\n", [](auto& s) { return s.pad_menu_button == 0; }, "menu button with junk"},
        {"pad_menu_button = 1\n", [](auto& s) { return s.pad_menu_button == 0; }, "South is refused"},
        {"pad_menu_button = 9\n", [](auto& s) { return s.pad_menu_button == 9; }, "a free button"},
        {"hotkey_save = 67\nhotkey_load = 67\n", [](auto& s) { return s.hotkeys[0] == 0 && s.hotkeys[1] == 67; },
         "the later hotkey keeps a shared key"},
        {"hotkey_save = 29\n", [](auto& s) { return s.hotkeys[0] == 0; }, "a player's key can't be a hotkey"},
        {"hotkey_save = 41\n", [](auto& s) { return s.hotkeys[0] == 0; }, "Escape is reserved"},
        {"pad_menu_button = 9\nhotkey_pad_load = 9\n",
         [](auto& s) { return s.pad_menu_button == 9 && s.pad_hotkeys[1] == 0; }, "menu button wins over a pad hotkey"},
        {"\xEF\xBB\xBFrender_scale = 3\r\nvolume = 40\r\n",
         [](auto& s) { return s.render_scale == 3 && s.volume == 40; }, "byte-order mark and CR LF"},
        {"volume = 10\nvolume = 20\n", [](auto& s) { return s.volume == 20; }, "the later line wins"},
        {"Volume = 10\n# volume = 10\nvolume\n", [](auto& s) { return s.volume == 100; }, "keys are exact"},
        {"  rom_path  =  /a b/c.zip \t\n", [](auto& s) { return s.rom_path == "/a b/c.zip"; }, "values trimmed"},
    };
    for (const auto& c : cases) EXPECT_TRUE(c.check(read_text(c.file))) << c.what;
}

TEST(Settings, DefaultsAndMissingFile) {
    Settings s = tools::load_settings("/nonexistent/settings.ini");
    Settings d;
    // The structs are compared by the text they write, so a field the text leaves out would not
    // show up here.
    EXPECT_EQ(tools::settings_text(s), tools::settings_text(d));
    // The reader case that refuses 29 as a hotkey depends on this default: with another key here,
    // 29 would no longer belong to a player.
    EXPECT_EQ(d.keys[0][6], 29);
    EXPECT_EQ(d.hotkeys[2], 69);
    // The first line is 63 characters long with its line break, so the count has to change along
    // with the wording.
    EXPECT_EQ(tools::settings_text(d).substr(0, 63), "# Quarrend recomp settings (the in-game menu writes this file)\n");
    // A menu button that isn't set has no line in the file, which is why the change list further
    // down shows it as "(none)".
    EXPECT_EQ(tools::settings_text(d).find("pad_menu_button"), std::string::npos);
}

TEST(Settings, RoundTripThroughTheFile) {
    // The values have to be ones the reader accepts unchanged, or the texts would differ for
    // another reason: the name is already in capitals and short enough, and the menu button 11 is
    // not also a pad hotkey.
    Settings s;
    s.render_scale = 4;
    s.quads = false;
    s.window_x = -20;
    s.front_output = "Built-in Audio Analog Stereo";
    s.rom_path = "/home/someone/roms/tolvenix (1).zip";
    s.jit_cache = "/tmp/a=b";  // a second "=" stays in the value
    s.player_name = "ACE 9";
    s.pads[1] = "030000005e0400008e02000014010000";
    s.pad_keys[1][3] = 1007;
    s.pad_menu_button = 11;
    // The 0 in the middle is a hotkey switched off between two that are set.
    s.hotkeys = {66, 0, 70};
    s.pad_hotkeys = {17, 0, 0};
    s.layers_2d_softness[2] = 61;
    std::string path = testsupport::fresh_folder("settings") + "settings.ini";
    ASSERT_EQ(tools::write_settings(path, s), "");
    Settings back = tools::load_settings(path);
    EXPECT_EQ(tools::settings_text(back), tools::settings_text(s));
    // These two are checked on the struct as well, because a value the writer dropped would be
    // missing from both texts and they would still match.
    EXPECT_EQ(back.jit_cache, "/tmp/a=b");
    EXPECT_EQ(back.pad_menu_button, 11);
}

TEST(Settings, ChangeList) {
    Settings a, b;
    // The same text on both sides gives an empty list, so below only the two fields that were set
    // may appear.
    EXPECT_TRUE(tools::settings_changes(tools::settings_text(a), tools::settings_text(a)).empty());
    b.volume = 55;
    b.pad_menu_button = 9;
    auto changes = tools::settings_changes(tools::settings_text(a), tools::settings_text(b));
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0], "volume: 100 -> 55");
    EXPECT_EQ(changes[1], "pad_menu_button: (none) -> 9");
}

TEST(Settings, ReadClampedSetting) {
    tools::SettingsMap m{{"n", "7"}, {"big", "900"}, {"neg", "-3"}, {"word", "abc"}, {"lead", "12abc"}};
    struct Case {
        const char* key;
        int32_t want;
    };
    // The range is 0 to 100. Text with no number in it reads as 0, and "12abc" reads as its
    // leading 12, which is looser than the menu button's rule, where "9x" is refused.
    const Case cases[] = {{"n", 7}, {"big", 100}, {"neg", 0}, {"word", 0}, {"lead", 12}, {"missing", 55}};
    for (const Case& c : cases) {
        // Starting from 55, which no key in the map gives, shows that a missing key leaves the
        // variable alone and doesn't write a 0.
        int32_t v = 55;
        tools::read_clamped_setting(m, c.key, v, 100);
        EXPECT_EQ(v, c.want) << c.key;
    }
}

TEST(Settings, SettingIsTrue) {
    tools::SettingsMap m{{"a", "1"}, {"b", "true"}, {"c", "On"}, {"d", "yes"}, {"e", "on "}};
    bool r = false;
    tools::setting_is_true(m, "a", r);
    EXPECT_TRUE(r);
    // The flag is still true from the step before, so the false that follows must have been
    // written by this call.
    tools::setting_is_true(m, "c", r);
    EXPECT_FALSE(r);
    r = true;
    tools::setting_is_true(m, "missing", r);
    EXPECT_TRUE(r);
    // "on " fails for its trailing blank: this helper compares the value exactly, and the trimming
    // seen in the reader's cases happens before a value gets this far.
    for (const char* k : {"d", "e"}) {
        r = true;
        tools::setting_is_true(m, k, r);
        EXPECT_FALSE(r) << k;
    }
}

TEST(Settings, LineBreakIsRefusedAndTheOldValueStays) {
    std::string path = testsupport::fresh_folder("settings") + "settings.ini";
    Settings s;
    s.rom_path = "/roms/good.zip";
    ASSERT_EQ(tools::write_settings(path, s), "");
    // Written as it stands, this path would put a second line in the file, and the next load would
    // take it as a setting of its own.
    s.rom_path = "/roms/bad.zip\nsend_reports = 2";
    s.front_output = "ok";
    ASSERT_EQ(tools::write_settings(path, s), "");
    // The writer changes the struct it is given: the refused field goes back to the value last
    // written, so memory and file agree. The save still succeeds, and the other changed field
    // reaches the file.
    EXPECT_EQ(s.rom_path, "/roms/good.zip");
    Settings back = tools::load_settings(path);
    EXPECT_EQ(back.rom_path, "/roms/good.zip");
    EXPECT_EQ(back.send_reports, -1);
    EXPECT_EQ(back.front_output, "ok");
}

TEST(Settings, FailedWriteKeepsTheOldFileAndTheChangedFlag) {
    std::string folder = testsupport::fresh_folder("settings");
    // A folder where the file should be: the rename over it fails.
    std::string blocked = folder + "blocked.ini";
    // The folder inside keeps the blocking one from being empty, so it can't simply be replaced.
    std::filesystem::create_directories(blocked + "/inside");
    Settings s;
    std::string last = "old text";
    bool changed = true;
    EXPECT_FALSE(tools::save_settings(blocked, s, last, changed));
    // A failed save leaves both the remembered text and the flag as they were, so the settings
    // still count as unsaved and a later save can try again.
    EXPECT_EQ(last, "old text");
    EXPECT_TRUE(changed);
    EXPECT_TRUE(std::filesystem::is_directory(blocked + "/inside"));
    for (const auto& e : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(e.path().filename(), "blocked.ini") << "a temporary file was left behind";

    // A file size limit in a child process: the write fails half way, the old file stays whole.
    std::string path = folder + "settings.ini";
    Settings old;
    old.rom_path = "/roms/old.zip";
    ASSERT_EQ(tools::write_settings(path, old), "");
    std::string before = tools::read_whole_file(path);
    // The size limit holds for a whole process, so it is set in a child; in the test program
    // itself it would also hit every later write.
    pid_t pid = fork();
    if (pid == 0) {
        // By default this signal ends the process when a write passes the limit. Ignored, the
        // write returns an error instead, which is the path being tested.
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{100, 100};
        setrlimit(RLIMIT_FSIZE, &lim);
        Settings s2;
        s2.rom_path = "/roms/new.zip";
        std::string last2 = tools::settings_text(old);
        bool changed2 = true;
        bool ok = tools::save_settings(path, s2, last2, changed2);
        // The child reports through its exit code, since a failed check in its copy of the test
        // would not reach the parent. _exit also skips the exit handlers and the flushing of
        // output buffers copied from the parent.
        _exit(!ok && changed2 && last2 == tools::settings_text(old) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(tools::read_whole_file(path), before);

    // Saving a second time with nothing changed writes nothing and clears the flag.
    std::string last3 = tools::settings_text(old);
    bool changed3 = true;
    EXPECT_TRUE(tools::save_settings(path, old, last3, changed3));
    EXPECT_FALSE(changed3);
}

TEST(Settings, MenuButtonAllowed) {
    Settings s;
    // Code 0 is refused here too: it is the value for no button, not one that can be picked.
    for (int code : {0, 1, 2, 4, 5, 6, 7, 12, 15, 21, 27}) EXPECT_FALSE(tools::menu_button_allowed(s, code)) << code;
    EXPECT_TRUE(tools::menu_button_allowed(s, 9));
    // The answer depends on the settings passed in as well as on the code: 9 was free a line ago
    // and is refused once a pad hotkey has it. A pad key of either player blocks a button in the
    // same way.
    s.pad_hotkeys[2] = 9;
    EXPECT_FALSE(tools::menu_button_allowed(s, 9));
    s.pad_keys[1][0] = 10;
    EXPECT_FALSE(tools::menu_button_allowed(s, 10));
}

TEST(Settings, TextPairs) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* text;
        Pairs pairs;
    } cases[] = {
        {"# Quarrend recomp settings\nscale = 2\nname = A = B\n", {{"scale", "2"}, {"name", "A = B"}}},
        {"# a = b\nno_blanks=1\n = empty key\nlast = no newline", {{"", "empty key"}, {"last", "no newline"}}},
        {"\n\nx = \n", {{"x", ""}}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(tools::settings_text_pairs(c.text), c.pairs) << c.text;
}
