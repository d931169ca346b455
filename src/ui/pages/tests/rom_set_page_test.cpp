// The ROM set page over a stub zenity first on PATH (it records its arguments and gives a scripted
// answer): the forged set (qdev forge-set) taken for the next start, a copy with one byte changed
// refused in the check's words, cancels, a folder, no dialog program at all; the translated game's
// size by the folder's files; the Game page's "ROM set" row.
#include "ui/pages/rom_set_page.hpp"

#include "m3/rom/rom_check.hpp"
#include "support/run_program.hpp"
#include "tools/settings.hpp"
#include "ui/pages/game_page.hpp"
#include "ui/pages/shared_rows.hpp"
#include "ui/pages/tests/page_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace ui;
using test::key;

namespace {

// A file that can't be opened gives an empty string, not an error, so argv() is empty when the
// stub hasn't run. Binary mode keeps the zip's bytes exact for the copy that has one byte changed.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces the whole file. The temporary stream closes at the end of the statement, so the bytes
// are written before the next line runs a program or reads a size.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// zenity's stand-in: each run writes its arguments to argv.txt, one a line, prints answer.txt and
// ends with the code in code.txt. PATH holds only its folder and the system's, or only an empty
// folder (no dialog program here).
struct ZenityStub {
    // The folder's path ends in a slash, which is why file names are appended to it directly.
    std::string folder = testsupport::fresh_folder("zenity-stub");
    std::string saved_path;
    explicit ZenityStub(bool installed = true) {
        {
            // The inner block closes the stream, so the whole script is on disk before its
            // permissions change or anything runs it.
            std::ofstream s(folder + "zenity");
            // argv.txt is emptied at the start of each run, so it holds the last run's arguments
            // alone. A missing answer.txt prints nothing and a missing code.txt means exit code 0.
            s << "#!/bin/sh\nd='" << folder << "'\n: > \"$d/argv.txt\"\nfor a; do printf '%s\\n' \"$a\" >> "
              << "\"$d/argv.txt\"; done\ncat \"$d/answer.txt\" 2>/dev/null\nexit $(cat \"$d/code.txt\" 2>/dev/null "
                 "|| echo 0)\n";
        }
        // Without the execute permission a search of PATH would pass the script over.
        std::filesystem::permissions(folder + "zenity", std::filesystem::perms::owner_all);
        const char* old = std::getenv("PATH");
        saved_path = old ? old : "";
        const std::string empty = testsupport::fresh_folder("no-zenity");
        // The stub's folder comes first, so it wins over a zenity installed in /usr/bin; the
        // system folders stay because the script calls cat. When not installed, PATH is the empty
        // folder alone, so a real zenity on the machine isn't found either.
        setenv("PATH", installed ? (folder + ":/usr/bin:/bin").c_str() : empty.c_str(), 1);
    }
    // PATH belongs to the whole process, so the stub must live until the dialog has run. Restoring
    // it here also lets a loop make a new stub each round and save the real PATH again.
    ~ZenityStub() { setenv("PATH", saved_path.c_str(), 1); }
    // The text is printed as given: a caller that wants zenity's usual output adds the newline
    // itself. The exit code is 0 for a choice and 1 for a cancel.
    void answer(const std::string& text, int code = 0) {
        write_file(folder + "answer.txt", text);
        write_file(folder + "code.txt", std::to_string(code) + "\n");
    }
    std::string argv() const { return read_file(folder + "argv.txt"); }
};

// The forged set, made once for the suite by the developers' tool.
const std::string& forged_set() {
    // The lambda runs on the first call and its result is kept, so later tests share one zip and
    // must not change it; the refusal test alters a copy.
    static const std::string path = [] {
        const std::string dir = testsupport::fresh_folder("rom-set-page");
        // The folder's name has a space in it, so a path cut or split at a space on its way
        // through the dialog and the settings would fail the tests.
        const std::string zip = dir + "my sets/card.zip";
        std::filesystem::create_directories(dir + "my sets");
        testsupport::RunOptions o;
        o.timeout_seconds = 180;
        const auto r = testsupport::run_program({testsupport::built_program("qdev"), "forge-set", zip}, o);
        // An EXPECT, because ASSERT returns without a value and can't be used in a function that
        // returns one. The failure is reported in the test that asks for the set first.
        EXPECT_EQ(r.exit_code, 0) << r.output;
        return zip;
    }();
    return path;
}

// One menu with all that the ROM set page works on. The order of members matters: in is built from
// started, choices and notices, so they must be declared before it.
struct RomSetFixture {
    test::StartedMenu started;
    tools::Settings settings;
    bool changed = false;
    RomSetChoices choices;
    NoticeBoard notices;
    std::vector<std::string> lines;
    RomSetPageInputs in{started.menu, choices, notices, "/games/tolvenix.zip", ""};
    Menu& menu() { return started.menu; }
    // The page is opened over a first page, so that back() has somewhere to return to and the ROM
    // set page can then be opened again.
    void open() {
        menu().open(MenuPage("", "", {MenuItem("Resume", "")}));
        open_rom_set_page(in);
    }
    // Enter on a row, the dialog's answer awaited, then the main loop's pass.
    void choose(const std::string& row) {
        test::select(menu(), row);
        menu().handle_event(key(SDL_SCANCODE_RETURN));
        // Both dialogs are waited for, so the caller needn't say which one the row opened. Without
        // the wait, take() could run before the answer is stored and find nothing to take.
        choices.zip_dialog.wait();
        choices.folder_dialog.wait();
        take();
    }
    // Stands for one pass of the main loop: an answer that has arrived goes into settings, changed
    // is set if something was chosen, and printed lines are collected for the test to compare.
    void take() {
        take_rom_set_choices(choices, settings, changed, &menu(), [this](const std::string& s) { lines.push_back(s); });
    }
};

}  // namespace

TEST(RomSetPage, RowsBeforeAnyChoice) {
    RomSetFixture f;
    f.open();
    EXPECT_EQ(f.menu().top().title, "ROM set");
    EXPECT_EQ(f.menu().top().note, "");
    EXPECT_EQ(test::labels(f.menu()),
              (std::vector<std::string>{"In use", "Choose the zip file", "Translated game", "Choose its folder", "Back"}));
    EXPECT_EQ(test::value_of(f.menu(), "In use"), "tolvenix.zip");
    EXPECT_EQ(test::value_of(f.menu(), "Translated game"), "Not kept");
    const auto& items = f.menu().top().items;
    // Rows 0 and 2 only show a value. The cursor can't rest on them, so it starts on row 1, not
    // row 0.
    EXPECT_TRUE(items[0].info && items[2].info);
    EXPECT_EQ(f.menu().cursor, 1) << "the first row that can be chosen";
    EXPECT_EQ(items[1].help, "tolvenix.zip. Used from the next start.");
    EXPECT_EQ(items[3].help,
              "Where the game translated from the ROM set is kept (about 12 MB). Used from the next start, "
              "translated there again.");
}

// Only the regular files directly in the folder count, rounded to whole megabytes of 10^6 bytes; the
// folder's parent is the root the help names.
TEST(RomSetPage, TheTranslatedGamesSizeAndItsRoot) {
    const std::string root = testsupport::fresh_folder("jit-root");
    const std::string cache = root + "0123456789abcdef";
    std::filesystem::create_directories(cache + "/old");
    // Two megabytes one level down, which must not count: if they did, the first case would show 2
    // MB, not 0 MB.
    write_file(cache + "/old/part", std::string(2'000'000, 'x'));
    struct Case {
        uint64_t bytes;
        const char* shown;
    } cases[] = {{0, "0 MB"}, {12'400'000, "12 MB"}, {12'499'999, "12 MB"}, {12'500'000, "13 MB"}};
    for (const Case& c : cases) {
        // The size is split over two files to show that they are added up; the second takes the
        // odd byte. 12,499,999 becomes 6,249,999 and 6,250,000. Both files are replaced each
        // round, so sizes don't build up from case to case.
        write_file(cache + "/a.o", std::string(c.bytes / 2, 'x'));
        write_file(cache + "/b.o", std::string(c.bytes - c.bytes / 2, 'y'));
        RomSetFixture f;
        f.in.cache_folder = cache;
        f.open();
        EXPECT_EQ(test::value_of(f.menu(), "Translated game"), c.shown) << c.bytes;
        EXPECT_EQ(test::drawn_value(f.started, "Translated game"), c.shown);
        // The help shows the root without its closing slash, hence the last character cut off
        // here.
        EXPECT_EQ(f.menu().top().items[3].help,
                  "Where the game translated from the ROM set is kept (about 12 MB), now " +
                      root.substr(0, root.size() - 1) + ". Used from the next start, translated there again.");
    }
}

TEST(RomSetPage, AStoredAnswerIsTheFirstPathOrEmpty) {
    struct Case {
        platform::FileDialogAnswer answer;
        const char* stored;
    } cases[] = {
        {{"/a/tolvenix.zip", ""}, "/a/tolvenix.zip"},
        {{"", ""}, ""},                                       // cancelled
        {{"", "there is no file dialog here (zenity isn't installed)"}, ""},  // not shown
    };
    for (const Case& c : cases) {
        PendingChoice slot;
        // Nothing stored and an empty answer stored are different: the first gives no value, the
        // second a value that is an empty string. The ASSERT below must come before the value is
        // read.
        EXPECT_FALSE(take_dialog_choice(slot));
        store_dialog_choice(slot, c.answer);
        const std::optional<std::string> taken = take_dialog_choice(slot);
        ASSERT_TRUE(taken);
        EXPECT_EQ(*taken, c.stored);
        EXPECT_FALSE(take_dialog_choice(slot)) << "taken once";
    }
}

TEST(RomSetPage, TheForgedSetIsTakenForTheNextStart) {
    const std::string& zip = forged_set();
    ASSERT_TRUE(std::filesystem::exists(zip));
    ZenityStub zenity;
    // The newline is what zenity prints after a path. The setting compared below has none, so it
    // must have been stripped.
    zenity.answer(zip + "\n");
    RomSetFixture f;
    f.settings.rom_path = "/games/tolvenix.zip";
    f.open();
    f.choose("Choose the zip file");
    EXPECT_EQ(zenity.argv(), "--file-selection\n--title=Choose the ROM set (tolvenix.zip)\n"
                             "--file-filter=Zip files | *.zip\n--file-filter=All files | *\n");
    EXPECT_EQ(f.settings.rom_path, zip);
    EXPECT_TRUE(f.changed);
    EXPECT_EQ(test::value_of(f.menu(), "In use"), "card.zip, from the next start");
    EXPECT_EQ(test::drawn_value(f.started, "In use"), "card.zip, from the next start") << "the page drawn again";
    // Exactly one line is printed, with the verdict in brackets; for a set that passes, the
    // verdict is the word good.
    EXPECT_EQ(f.lines, std::vector<std::string>{"quarrend: ROM set chosen: " + zip + " (good)\n"});
    // The text stays for the program's life: the page built again still shows it.
    f.menu().back();
    // f.in still names /games/tolvenix.zip, so the text must come from what the earlier choice
    // left behind, not from the page's inputs.
    open_rom_set_page(f.in);
    EXPECT_EQ(test::value_of(f.menu(), "In use"), "card.zip, from the next start");
}

TEST(RomSetPage, AChangedByteIsRefusedInTheChecksWords) {
    const std::string& zip = forged_set();
    const std::string bad = testsupport::fresh_folder("rom-set-bad") + "tolvenix.zip";
    // The check reads the CRC-32s the zip's directory records: one byte of the first file's.
    std::string bytes = read_file(zip);
    // These four bytes begin an entry of the zip's central directory, and find gives the first
    // one. The length is passed so that exactly four bytes are searched for.
    const size_t entry = bytes.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(entry, std::string::npos);
    // The CRC-32 begins 16 bytes into the entry, after the signature (4) and six two-byte fields.
    // Flipping one bit is sure to change the value, whatever it was.
    bytes[entry + 16] = char(bytes[entry + 16] ^ 0x01);
    write_file(bad, bytes);
    const std::string verdict = m3::check_rom_set(bad);
    // The verdict is pinned to its exact words here, since the expectations below compare against
    // the variable and would otherwise accept any text.
    ASSERT_EQ(verdict, "1 file differs from the real set (a bad dump?).");
    ZenityStub zenity;
    zenity.answer(bad + "\n");
    RomSetFixture f;
    f.settings.rom_path = "/games/tolvenix.zip";
    f.open();
    f.choose("Choose the zip file");
    EXPECT_EQ(f.settings.rom_path, "/games/tolvenix.zip");
    EXPECT_FALSE(f.changed);
    EXPECT_EQ(test::value_of(f.menu(), "In use"), verdict);
    EXPECT_EQ(f.lines, std::vector<std::string>{"quarrend: ROM set chosen: " + bad + " (" + verdict + ")\n"});
}

// zenity's cancel (1), an empty answer, and no dialog program: nothing changes; only the last says why.
TEST(RomSetPage, CancelsChangeNothing) {
    struct Case {
        const char* what;
        bool installed;
        const char* answer;
        int code;
        const char* notice;
    } cases[] = {
        {"cancelled", true, "", 1, ""},
        {"an empty answer", true, "\n", 0, ""},
        {"no zenity", false, "", 0, "THERE IS NO FILE DIALOG HERE (ZENITY ISN'T INSTALLED)"},
    };
    // Three cases on two rows make six rounds. Each has its own stub and fixture, so no notice or
    // choice carries over from the round before.
    for (const Case& c : cases)
        for (const char* row : {"Choose the zip file", "Choose its folder"}) {
            ZenityStub zenity(c.installed);
            zenity.answer(c.answer, c.code);
            RomSetFixture f;
            // Both settings start with a value, so an empty answer written over either of them
            // would show.
            f.settings.rom_path = "/games/tolvenix.zip";
            f.settings.jit_cache = "/old/cache";
            f.open();
            f.choose(row);
            EXPECT_EQ(f.settings.rom_path, "/games/tolvenix.zip") << c.what;
            EXPECT_EQ(f.settings.jit_cache, "/old/cache") << c.what;
            EXPECT_FALSE(f.changed) << c.what;
            EXPECT_TRUE(f.lines.empty()) << c.what;
            EXPECT_EQ(test::value_of(f.menu(), "In use"), "tolvenix.zip") << c.what;
            EXPECT_EQ(test::value_of(f.menu(), "Translated game"), "Not kept") << c.what;
            EXPECT_EQ(notice_now(f.notices), c.notice) << c.what << ", " << row;
        }
}

TEST(RomSetPage, AFolderBecomesTheTranslationsFolder) {
    ZenityStub zenity;
    // The folder chosen is not created, so this also shows that a choice is taken without the
    // folder having to exist.
    const std::string chosen = testsupport::fresh_folder("chosen") + "my cache";
    zenity.answer(chosen + "\n");
    RomSetFixture f;
    f.open();
    f.choose("Choose its folder");
    EXPECT_EQ(zenity.argv(), "--file-selection\n--directory\n--title=Choose the translated game's folder\n");
    EXPECT_EQ(f.settings.jit_cache, chosen);
    EXPECT_TRUE(f.changed);
    // After a choice the row gives the folder's name in place of a size in megabytes.
    EXPECT_EQ(test::value_of(f.menu(), "Translated game"), "my cache, from the next start");
    EXPECT_EQ(test::drawn_value(f.started, "Translated game"), "my cache, from the next start");
    EXPECT_EQ(f.lines, std::vector<std::string>{"quarrend: the translation's folder chosen: " + chosen + "\n"});
}

// The Game page's row, after "Service credit", pushes the page; without the page's inputs it has none.
TEST(RomSetPage, TheGamePagesRow) {
    test::StartedMenu started;
    tools::Settings settings;
    bool changed = false;
    std::atomic<bool> running{true};
    int request = 0;
    int64_t test_hold = 0, service_hold = 0;
    // The Game page's inputs need something that can restart the game. Nothing here should call
    // it, so both methods are empty.
    struct NoRestart final : GameRestart {
        void restart() override {}
        void restart_with(const saves::ArcadeSettings&) override {}
    } restart;
    ArcadeSettingsCopy copy;
    PadList pads;
    RomSetChoices choices;
    NoticeBoard notices;
    RomSetPageInputs rom{started.menu, choices, notices, "/games/card.zip", ""};
    GamePageInputs in{started.menu, settings,     changed, running, request, test_hold, service_hold, restart,
                      {started.menu, copy, [] { return std::vector<uint8_t>{}; }},
                      pads,         "0.2.1",      "/data/"};
    started.menu.open(MenuPage("", "", {MenuItem("Resume", "")}));
    open_game_page(in);
    const std::vector<std::string> without = test::labels(started.menu);
    EXPECT_EQ(std::count(without.begin(), without.end(), "ROM set"), 0);
    // Back to the first page, so that the second opening starts from the same place as the first.
    started.menu.back();
    // A pointer to a local: rom must outlive every page built from in.
    in.rom_set = &rom;
    open_game_page(in);
    std::vector<std::string> want = without;
    // The wanted list is the old one with one label added, so a row moved or lost elsewhere on the
    // page fails too. It relies on Service credit being among the labels.
    want.insert(std::find(want.begin(), want.end(), "Service credit") + 1, "ROM set");
    EXPECT_EQ(test::labels(started.menu), want);
    // The help names the set, tolvenix.zip, even though the file in use here is card.zip; the
    // file's own name appears on the page behind the row.
    EXPECT_EQ(started.menu.top().items[4].help, "The game's ROM set, tolvenix.zip: which one is used.");
    test::select(started.menu, "ROM set");
    started.menu.handle_event(key(SDL_SCANCODE_RETURN));
    EXPECT_EQ(started.menu.top().title, "ROM set");
    EXPECT_EQ(test::value_of(started.menu, "In use"), "card.zip");
    started.menu.handle_event(key(SDL_SCANCODE_ESCAPE));
    EXPECT_EQ(started.menu.top().title, "Game");
}
