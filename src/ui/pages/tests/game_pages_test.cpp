// The Game and Arcade settings pages over recording fakes of the game's restart and the updater:
// the Game page's rows by cabinet count and update state and what each does, the data folder
// opened through a stub xdg-open, and the arcade settings on EEPROMs python3 makes, checked after
// each change against binascii.crc_hqx; the copy kept across openings until the menu's close.
#include "ui/pages/arcade_settings.hpp"
#include "ui/pages/game_page.hpp"
#include "ui/pages/report_script.hpp"
#include "ui/pages/shared_rows.hpp"
#include "ui/top_page.hpp"

#include "support/run_program.hpp"
#include "ui/pages/tests/update_fake.hpp"
#include "ui/pages/tests/xdg_open_stub.hpp"
#include "ui/tests/menu_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

using namespace ui;
using test::key;

namespace {

// Reads the last page of the stack, the one the player sees, so the result changes as soon as a
// row opens or leaves a page.
std::vector<std::string> labels(const Menu& m) {
    std::vector<std::string> out;
    for (const MenuItem& i : m.pages.back().items) out.push_back(i.label);
    return out;
}

// A row without a value gives an empty string and a missing row "<no row>", so a failed comparison
// tells the two apart.
std::string value_of(const Menu& m, const std::string& label) {
    for (const MenuItem& i : m.pages.back().items)
        if (i.label == label) return i.value ? i.value() : "";
    return "<no row>";
}

// The pointer leads into the page's own items: use it before anything closes or replaces that
// page, and check it for null first.
const MenuItem* row(const Menu& m, const std::string& label) {
    for (const MenuItem& i : m.pages.back().items)
        if (i.label == label) return &i;
    return nullptr;
}

// Puts the cursor on the first row with this label, ready for a key event. A missing label records
// a failure but doesn't stop the test, so the next key would then act on whatever row the cursor
// was on.
void select(Menu& m, const std::string& label) {
    const auto& items = m.pages.back().items;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].label == label) return m.select_row(int(i));
    ADD_FAILURE() << "no row " << label;
}

// What the game's restarts were asked, and whether the menu was closed by then.
struct RecordingRestart final : GameRestart {
    // GameFixture points this at its own menu; while it is null, restart() can't tell whether the
    // menu is open and records a plain "restart".
    Menu* menu = nullptr;
    std::vector<std::string> calls;
    // The " (open)" suffix turns the order of calls into text: a test that expects exactly
    // "restart" also proves that the menu was closed before the game was restarted.
    void restart() override { calls.push_back(std::string("restart") + (menu && menu->menu_open ? " (open)" : "")); }
    void restart_with(const saves::ArcadeSettings& s) override {
        // The region sits in the high byte of its word, so 0x0305 is recorded as region 3; the
        // other three are recorded as they come.
        calls.push_back("restart with difficulty " + std::to_string(s.difficulty) + " region " +
                        std::to_string(s.region >> 8) + " free play " + std::to_string(s.free_play) + " demo " +
                        std::to_string(s.demo_sound));
    }
};

using FakeUpdates = test::RecordingUpdates;

// One menu with the Game page's inputs bound to the members around it, so a test sets a member,
// presses keys and reads the same member back. The lambdas hold this and restart holds the menu's
// address, so a fixture must stay where it was built: don't copy or move it.
struct GameFixture {
    test::StartedMenu started;
    tools::Settings settings;
    bool changed = false;
    std::atomic<bool> running{true};
    int restart_request = 0;
    // Times in nanoseconds on the clock that in.now_ns gives; 0 means that the row was not used.
    int64_t test_hold = 0, service_hold = 0;
    RecordingRestart restart;
    ArcadeSettingsCopy copy;
    std::vector<uint8_t> board;  // the shown board's EEPROM; empty: no board
    PadList pads;
    std::vector<std::string> lines;
    // Declared after the members it is built from, since members are initialised in the order of
    // declaration. The board is reached through a lambda, so a test can replace it at any time and
    // the next read sees the new bytes.
    GamePageInputs in{started.menu,
                      settings,
                      changed,
                      running,
                      restart_request,
                      test_hold,
                      service_hold,
                      restart,
                      {started.menu, copy, [this] { return board; }},
                      pads,
                      "0.2.1",
                      "/home/ann/.local/share/quarrend-recomp/Quarrend/"};
    GameFixture() {
        restart.menu = &started.menu;
        in.saves_page = [this] { return MenuPage("Saves", "", {make_back_item(started.menu)}); };
        // The clock stands still at 7 seconds, so the hold times can be compared exactly.
        in.now_ns = [] { return int64_t(7'000'000'000); };
        // Collects what the code would print, so tests can compare the lines or check that there
        // were none.
        in.print = [this](const std::string& s) { lines.push_back(s); };
    }
    Menu& menu() { return started.menu; }
    // Lays a base page with one row first and then opens the Game page. Tests set the inputs they
    // need before this call, as the rows on offer depend on them.
    void open() {
        menu().open(MenuPage("", "", {MenuItem("Resume", "")}));
        open_game_page(in);
    }
};

}  // namespace

TEST(GamePage, RowsByCabinetCountAndUpdateState) {
    // These five rows are there in each case, with or without an updater; only the rows after them
    // vary.
    const std::vector<std::string> head = {"Reset game", "Arcade settings", "Arcade test menu", "Service credit",
                                           "Check for updates"};
    struct Case {
        const char* what;
        uint64_t cabinets;
        bool updater, kept, network, installs_off;
        const char *version, *path;
        bool go_back, saves;
    };
    // The "a version kept" case meets every condition for the go-back row, and each case after it
    // breaks just one, so a failure names the condition at fault. The four-cabinet case shows that
    // the cabinet count takes away Saves but not the go-back row.
    const Case cases[] = {
        {"one cabinet, no updater", 1, false, false, false, false, "", "", false, true},
        {"two cabinets", 2, false, false, false, false, "", "", false, false},
        {"four cabinets, a version kept", 4, true, true, false, false, "0.2.0", "/opt/q", true, false},
        {"a version kept", 1, true, true, false, false, "0.2.0", "/opt/q", true, true},
        {"nothing kept", 1, true, false, false, false, "0.2.0", "/opt/q", false, true},
        {"no version text", 1, true, true, false, false, "", "/opt/q", false, true},
        {"no program path", 1, true, true, false, false, "0.2.0", "", false, true},
        {"in a network game", 1, true, true, true, false, "0.2.0", "/opt/q", false, true},
        {"installs off", 1, true, true, false, true, "0.2.0", "/opt/q", false, true},
    };
    for (const Case& c : cases) {
        GameFixture f;
        FakeUpdates updates;
        updates.kept = c.kept;
        updates.previous_version = c.version;
        updates.path = c.path;
        f.in.cabinets = c.cabinets;
        // A null updater is how the page learns that there is none.
        f.in.update = c.updater ? &updates : nullptr;
        f.in.network_game = [&] { return c.network; };
        f.in.installs_off = c.installs_off;
        f.open();
        std::vector<std::string> want = head;
        if (c.go_back) want.push_back("Go back to version 0.2.0");
        want.push_back("Game folder");
        if (c.saves) want.push_back("Saves");
        want.push_back("Send reports");
        want.push_back("Back");
        EXPECT_EQ(labels(f.menu()), want) << c.what;
        EXPECT_EQ(f.menu().pages.back().title, "Game");
        // The page opens with the cursor on its first row, Reset game.
        EXPECT_EQ(f.menu().cursor, 0) << c.what;
    }
}

TEST(GamePage, ClosingRowsActAfterTheMenuCloses) {
    {
        // Each part builds its own fixture, because the row it picks closes the menu.
        GameFixture f;
        f.open();
        select(f.menu(), "Reset game");
        f.menu().handle_event(key(SDL_SCANCODE_RETURN));
        EXPECT_FALSE(f.menu().menu_open);
        EXPECT_EQ(f.restart.calls, std::vector<std::string>{"restart"});  // closed first
        // A reset restarts the game inside the running program, so the flag that keeps the program
        // going stays set.
        EXPECT_TRUE(f.running);
    }
    for (const char* label : {"Arcade test menu", "Service credit"}) {
        GameFixture f;
        f.open();
        select(f.menu(), label);
        f.menu().handle_event(key(SDL_SCANCODE_RETURN));
        EXPECT_FALSE(f.menu().menu_open) << label;
        const bool test = std::string(label) == "Arcade test menu";
        // The hold ends 50 ms after the press: 7,000,000,000 + 50,000,000 ns. The other row's time
        // must stay 0, or one choice would press both buttons.
        EXPECT_EQ(f.test_hold, test ? 7'050'000'000 : 0) << label;
        EXPECT_EQ(f.service_hold, test ? 0 : 7'050'000'000) << label;
        EXPECT_TRUE(f.restart.calls.empty());
    }
    {
        GameFixture f;
        // Left at its defaults, the fake offers version 0.2.0, which is the label looked up below.
        FakeUpdates updates;
        f.in.update = &updates;
        f.open();
        const MenuItem* go = row(f.menu(), "Go back to version 0.2.0");
        // Stops here if the row is missing, since the next check reads through the pointer.
        ASSERT_TRUE(go);
        EXPECT_EQ(go->help,
                  "The version before the last update, kept beside the game. The game closes and starts again as it; "
                  "version 0.2.1 is deleted (the menu offers it again).");
        select(f.menu(), "Go back to version 0.2.0");
        f.menu().handle_event(key(SDL_SCANCODE_RETURN));
        // Going back needs more than a reset: the row leaves its request in restart_request and
        // also clears running, so that the program itself ends.
        EXPECT_EQ(f.restart_request, 2);
        EXPECT_FALSE(f.menu().menu_open);
        EXPECT_FALSE(f.running);
    }
}

TEST(GamePage, ReportAProblemOnlyWithTheReportDesk) {
    GameFixture f;
    FakeUpdates updates;
    f.in.update = &updates;
    NoticeBoard notices;
    // The pages and the action share this state and the scripted reports, so both see the same
    // report.
    auto state = std::make_shared<ReportState>();
    auto fake = std::make_shared<ScriptedReports>(ReportScript{});
    const ReportPagesInputs report{f.menu(), f.settings, f.changed, state, fake,
                                   ReportAction{state, fake, nullptr, notices, f.menu()}};
    // The page gets a pointer only, so report must live as long as the page does. While the
    // pointer is null the row is left out, as the row lists of the other tests show.
    f.in.report = &report;
    f.open();
    const auto all = labels(f.menu());
    const auto at = std::find(all.begin(), all.end(), "Report a problem");
    ASSERT_NE(at, all.end());
    // The neighbours pin the row's place: after the go-back row, which is why this test needs an
    // updater, and before Game folder.
    EXPECT_EQ(*(at - 1), "Go back to version 0.2.0");
    EXPECT_EQ(*(at + 1), "Game folder");
    select(f.menu(), "Report a problem");
    f.menu().handle_event(key(SDL_SCANCODE_RETURN));
    EXPECT_EQ(f.menu().top().title, "Report a problem");
}

TEST(GamePage, SettingRowsFlipAndMarkTheSettings) {
    struct Case {
        const char* row;
        int32_t reports_before;
        SDL_Scancode k;
        const char *before, *after;
        int32_t reports_after;
    };
    // Only 2 shows as On; -1, 0 and 1 all show as Off. A flip writes 2 or 0, so -1 and 1 are gone
    // after the first change. The Check for updates cases expect -1 to stay, which proves that
    // this row doesn't touch the reports setting.
    const Case cases[] = {{"Send reports", -1, SDL_SCANCODE_RIGHT, "Off", "On", 2},
                          {"Send reports", 1, SDL_SCANCODE_RETURN, "Off", "On", 2},
                          {"Send reports", 2, SDL_SCANCODE_LEFT, "On", "Off", 0},
                          {"Send reports", 0, SDL_SCANCODE_RETURN, "Off", "On", 2},
                          {"Check for updates", -1, SDL_SCANCODE_LEFT, "On", "Off", -1},
                          {"Check for updates", -1, SDL_SCANCODE_RETURN, "On", "Off", -1}};
    for (const Case& c : cases) {
        GameFixture f;
        f.settings.send_reports = c.reports_before;
        f.open();
        select(f.menu(), c.row);
        EXPECT_EQ(value_of(f.menu(), c.row), c.before) << c.row << " " << c.reports_before;
        f.menu().handle_event(key(c.k));
        EXPECT_EQ(value_of(f.menu(), c.row), c.after) << c.row << " " << c.reports_before;
        EXPECT_EQ(f.settings.send_reports, c.reports_after);
        // The page only marks the settings as changed, and the menu stays open, unlike after the
        // closing rows.
        EXPECT_TRUE(f.changed);
        EXPECT_TRUE(f.menu().menu_open);
    }
    GameFixture f;
    f.open();
    EXPECT_EQ(row(f.menu(), "Check for updates")->help,
              "At each start, asks GitHub whether a newer version is out, and says so in this menu, where it can be "
              "installed. This is version 0.2.1.");
    // rfind from position 0 matches only at the start, so this compares the beginning of the help
    // and leaves the rest free to change.
    EXPECT_EQ(row(f.menu(), "Send reports")->help.rfind("Any problem the game notices (a crash,", 0), 0u);
}

TEST(GamePage, SavesRowNamesTheHotkeysAndPushesTheSavesPage) {
    {
        GameFixture f;
        // Zero means no key: the help then names the action and the page where a key can be set,
        // instead of a key.
        f.settings.hotkeys = {0, 0, 0};
        f.open();
        EXPECT_EQ(row(f.menu(), "Saves")->help,
                  "Your save states (Save state's hotkey (none set: Controls) saves one, Load state's hotkey (none "
                  "set: Controls) opens this list): load or delete one.");
    }
    // With untouched settings the hotkeys are F9 and F10.
    GameFixture keys;
    keys.open();
    EXPECT_EQ(row(keys.menu(), "Saves")->help, "Your save states (F9 saves one, F10 opens this list): load or delete one.");
    select(keys.menu(), "Saves");
    keys.menu().handle_event(key(SDL_SCANCODE_RETURN));
    EXPECT_EQ(keys.menu().pages.back().title, "Saves");
    // Escape takes off just the Saves page and shows the Game page under it again.
    keys.menu().handle_event(key(SDL_SCANCODE_ESCAPE));
    EXPECT_EQ(keys.menu().pages.back().title, "Game");
}

TEST(GamePage, GameFolderOpensTheDataFolderAsAFileUrl) {
    // Has to be in place before Enter is pressed, so that the row starts the stub and not the
    // desktop's own xdg-open.
    test::XdgOpenStub stub;
    GameFixture f;
    // The name holds characters that can't stand as they are in a file URL: a space, a two-byte
    // UTF-8 letter, a backslash, and a "#", which would otherwise cut the path off as a fragment.
    f.in.data_folder = testsupport::fresh_folder("game-folder") + "My data \xc3\xa9 #1\\b/";
    std::filesystem::create_directories(f.in.data_folder);
    f.open();
    const MenuItem* folder = row(f.menu(), "Game folder");
    ASSERT_TRUE(folder);
    std::string shown = f.in.data_folder;
    // The help shows the folder without its last slash, while the URL below keeps it.
    shown.pop_back();
    EXPECT_EQ(folder->help, "Your settings, save states (saves), screenshots (screenshots), the logs, reports and the "
                            "translated game are kept in " +
                                shown + ". Enter: open it.");
    select(f.menu(), "Game folder");
    f.menu().handle_event(key(SDL_SCANCODE_RETURN));
    // The expected URL is quoted by Python, so the page's own escaping is checked against a
    // separate implementation.
    EXPECT_EQ(stub.call(), "1\nfile://" + test::python_quote(f.in.data_folder) + "\n");
    EXPECT_TRUE(f.menu().menu_open);
    // Opening the folder without trouble prints nothing.
    EXPECT_TRUE(f.lines.empty());
}

TEST(TopPage, GameRowComesBeforeQuitUnlessANetworkGameHasStarted) {
    for (int state = 0; state < 3; ++state) {  // none, a room not started, started
        GameFixture f;
        // In state 1 there is a network game that hasn't started, and the Game row must still be
        // there; only state 2 removes it.
        f.in.network_game = [state] { return state > 0; };
        f.in.network_game_started = [state] { return state == 2; };
        TopPageInputs top{f.menu(), f.running, nullptr, nullptr, nullptr, &f.in};
        open_top_page(top);
        if (state == 2) {
            EXPECT_EQ(labels(f.menu()), (std::vector<std::string>{"Resume", "Quit"}));
            // With no Game row there is nothing left to open in this state.
            continue;
        }
        EXPECT_EQ(labels(f.menu()), (std::vector<std::string>{"Resume", "Game", "Quit"})) << state;
        // One step down from Resume lands on Game, and the note follows the cursor.
        f.menu().handle_event(key(SDL_SCANCODE_DOWN));
        EXPECT_EQ(f.started.inner("note"), "Reset, the arcade's test menu, a service credit.");
        f.menu().handle_event(key(SDL_SCANCODE_RETURN));
        EXPECT_EQ(f.menu().pages.back().title, "Game");
    }
}

namespace {

// The EEPROMs python3 makes, as the board holds them (words in host order): the game's mark, the
// CRC over words 6-34 high byte first (binascii.crc_hqx), the block's second copy 29 words on,
// and words 4 and 5 marked to show that nothing touches them.
const char* kMakeEeproms = R"(
import binascii, struct
def image(difficulty=2, region=3, coin=1, demo=1, crc_off=0, blank=False):
    if blank:
        return b'\xff' * 128
    w = [0] * 64
    w[0:3] = [0x4D33, 0x5345, 0x4741]
    w[4], w[5] = 0xA55A, 0x1234
    for n in range(6, 35):
        w[n] = (n * 0x0101) & 0xffff
    w[11] = 0x0300 | coin
    w[12] = (region << 8) | 0x05
    w[16] = difficulty
    w[17] = (demo << 8) | 0x07
    for n in range(6, 35):
        w[n + 29] = w[n]
    w[3] = binascii.crc_hqx(struct.pack('>29H', *w[6:35]), 0) ^ crc_off
    return struct.pack('<64H', *w)
for i in [image(), image(crc_off=1), image(blank=True), image(region=0), image(coin=5), image(difficulty=4),
          image(difficulty=0, demo=0), image(region=4), image(difficulty=9)]:
    print(i.hex())
)";

// Each "before after" pair of images: the copies equal, the CRC python's, words 0-5 but the CRC kept.
const char* kCheckEeproms = R"(
import binascii, struct, sys
for line in sys.argv[1:]:
    before, after = (struct.unpack('<64H', bytes.fromhex(h)) for h in line.split(','))
    assert binascii.crc_hqx(struct.pack('>29H', *after[6:35]), 0) == after[3], line
    assert after[6:35] == after[35:64], line
    assert after[0:3] == before[0:3] and after[4:6] == before[4:6], line
print('ok')
)";

// Indexes into the images, in the very order of the list at the end of kMakeEeproms: a new image
// has to be added at the same place in both, or the tests silently run on the wrong one.
enum Image { kValid, kBadCrc, kBlank, kRegion0, kCoin5, kHardest, kEasiestQuiet, kAustralia, kDifficulty9 };

// Runs the script and turns each line of 256 hex digits back into 128 bytes. A failed run is
// recorded but doesn't stop the caller, so callers assert the count of nine before they index the
// result.
std::vector<std::vector<uint8_t>> python_eeproms() {
    auto r = testsupport::run_program({"/usr/bin/python3", "-c", kMakeEeproms});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::vector<std::vector<uint8_t>> out;
    std::istringstream in(r.output);
    for (std::string hex; in >> hex;) {
        std::vector<uint8_t> b;
        // The bound i + 1 keeps substr on whole pairs, so a stray last digit is dropped and not
        // read as a byte.
        for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
        out.push_back(b);
    }
    return out;
}

// Writes the words byte by byte as they lie in memory. On a little-endian host the low byte comes
// first, as in Python's "<64H": the word 0x4D33 becomes "334d".
std::string hex_of(const std::array<uint16_t, 64>& w) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    // Reading any object through an unsigned byte pointer is allowed by the aliasing rules, so no
    // copy is needed.
    const auto* b = reinterpret_cast<const uint8_t*>(w.data());
    for (size_t i = 0; i < 128; ++i) {
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

// Passes each pair as one argument. The script prints "ok" only after its assertions have held for
// every pair, so comparing with "ok\n" is the whole check; an empty list of pairs passes as well.
std::string python_check(const std::vector<std::string>& pairs) {
    std::vector<std::string> argv{"/usr/bin/python3", "-c", kCheckEeproms};
    argv.insert(argv.end(), pairs.begin(), pairs.end());
    return testsupport::run_program(argv).output;
}

}  // namespace

TEST(ArcadeSettingsPage, StepsOnPythonsEepromsKeepTheBlockValid) {
    const std::vector<std::vector<uint8_t>> images = python_eeproms();
    ASSERT_EQ(images.size(), 9u);
    const std::vector<std::string> all = {"Difficulty", "Region", "Free play", "Demo sound", "Back"};
    struct Case {
        Image image;
        const char* row;
        SDL_Scancode k;
        const char *before, *after;
        bool changes;
    };
    // Steps stop at the ends, so Right on Hardest changes nothing. A value outside the known
    // range, such as difficulty 9 or region 0, shows "-" and a step leaves it alone. Free play and
    // Demo sound flip on either arrow or Enter, and a coin value of 5 counts as Off.
    const Case cases[] = {
        {kValid, "Difficulty", SDL_SCANCODE_RIGHT, "Normal", "Hard", true},
        {kValid, "Difficulty", SDL_SCANCODE_RETURN, "Normal", "Hard", true},
        {kValid, "Difficulty", SDL_SCANCODE_LEFT, "Normal", "Easy", true},
        {kHardest, "Difficulty", SDL_SCANCODE_RIGHT, "Hardest", "Hardest", false},
        {kEasiestQuiet, "Difficulty", SDL_SCANCODE_LEFT, "Easiest", "Easiest", false},
        {kDifficulty9, "Difficulty", SDL_SCANCODE_LEFT, "-", "-", false},
        {kValid, "Region", SDL_SCANCODE_LEFT, "Export", "U.S.A.", true},
        {kAustralia, "Region", SDL_SCANCODE_RIGHT, "Australia", "Australia", false},
        {kRegion0, "Region", SDL_SCANCODE_RIGHT, "-", "-", false},
        {kValid, "Free play", SDL_SCANCODE_RETURN, "Off", "On", true},
        {kCoin5, "Free play", SDL_SCANCODE_LEFT, "Off", "On", true},
        {kValid, "Demo sound", SDL_SCANCODE_RIGHT, "On", "Off", true},
        {kEasiestQuiet, "Demo sound", SDL_SCANCODE_RETURN, "Off", "On", true},
    };
    // Gathered over the loop and checked at its end, so that Python starts once for all changes.
    std::vector<std::string> pairs;
    for (const Case& c : cases) {
        GameFixture f;
        f.board = images[c.image];
        f.open();
        // Goes in through the Game page's row and not by a direct call, so the row's link to this
        // page is tested too.
        select(f.menu(), "Arcade settings");
        f.menu().handle_event(key(SDL_SCANCODE_RETURN));
        ASSERT_EQ(labels(f.menu()), all) << c.image;
        EXPECT_EQ(f.menu().pages.back().title, "Arcade settings");
        EXPECT_EQ(f.menu().pages.back().note, "A change restarts the game when the menu closes.");
        // Taken after the page has opened, because opening is what fills the copy from the board.
        const std::array<uint16_t, 64> before = f.copy.eeprom;
        select(f.menu(), c.row);
        EXPECT_EQ(value_of(f.menu(), c.row), c.before) << c.row << " on image " << c.image;
        f.menu().handle_event(key(c.k));
        EXPECT_EQ(value_of(f.menu(), c.row), c.after) << c.row << " on image " << c.image;
        // A step that changes nothing must leave the flag clear, or closing the menu would restart
        // the game for no reason.
        EXPECT_EQ(f.copy.arcade_settings_changed, c.changes) << c.row << " on image " << c.image;
        if (c.changes)
            pairs.push_back(hex_of(before) + "," + hex_of(f.copy.eeprom));
        else
            EXPECT_EQ(f.copy.eeprom, before) << c.row << " on image " << c.image;
        EXPECT_EQ(f.board, images[c.image]);  // the page edits its copy only
    }
    EXPECT_EQ(python_check(pairs), "ok\n");

    // Free play and demo sound write 27 or 1, and 1 or 0, keeping the other byte.
    GameFixture f;
    f.board = images[kCoin5];
    f.open();
    open_arcade_settings_page(f.in.arcade);
    select(f.menu(), "Free play");
    f.menu().handle_event(key(SDL_SCANCODE_RETURN));
    // Word 11 starts as 0x0305: On replaces the low byte with 27, which is 0x1B, and the high 0x03
    // stays.
    EXPECT_EQ(f.copy.eeprom[11], 0x031B);
    f.menu().handle_event(key(SDL_SCANCODE_RETURN));
    // Off writes 1 and doesn't bring back the earlier 5.
    EXPECT_EQ(f.copy.eeprom[11], 0x0301);
    // Word 40 is word 11 of the second copy, 29 words on, and has to change together with the
    // first.
    EXPECT_EQ(f.copy.eeprom[40], 0x0301);
}

TEST(ArcadeSettingsPage, WithoutAValidBlockOnlyTheNoteAndBack) {
    const std::vector<std::vector<uint8_t>> images = python_eeproms();
    ASSERT_EQ(images.size(), 9u);
    // Three ways to have no usable block: a CRC that is off by one bit, an EEPROM filled with
    // 0xFF, and no board at all. All of them must end in the same page.
    for (const std::vector<uint8_t>& board : {images[kBadCrc], images[kBlank], std::vector<uint8_t>()}) {
        GameFixture f;
        f.board = board;
        f.open();
        open_arcade_settings_page(f.in.arcade);
        EXPECT_EQ(labels(f.menu()), std::vector<std::string>{"Back"});
        EXPECT_EQ(f.started.inner("note"), "Not set up yet: the game sets them up as it first starts.");
        EXPECT_FALSE(f.copy.valid);
        // Back is the only row, so Enter picks it without a select first.
        f.menu().handle_event(key(SDL_SCANCODE_RETURN));
        EXPECT_EQ(f.menu().pages.back().title, "Game");
        // With no valid copy and no change, closing reports that it did nothing and asks for no
        // restart.
        EXPECT_FALSE(close_arcade_settings(f.copy, f.restart, f.in.print));
        EXPECT_TRUE(f.restart.calls.empty());
    }
}

TEST(ArcadeSettingsPage, TheCopyWaitsAcrossOpeningsUntilTheClose) {
    const std::vector<std::vector<uint8_t>> images = python_eeproms();
    ASSERT_EQ(images.size(), 9u);
    GameFixture f;
    f.board = images[kValid];
    f.open();
    open_arcade_settings_page(f.in.arcade);
    select(f.menu(), "Difficulty");
    // Two steps from Normal, 2, over Hard, 3, to Hardest, 4; the restart below is expected with
    // difficulty 4.
    f.menu().handle_event(key(SDL_SCANCODE_RIGHT));
    f.menu().handle_event(key(SDL_SCANCODE_RIGHT));
    // Leaves the page without closing the menu, so the changed copy has to survive.
    f.menu().handle_event(key(SDL_SCANCODE_ESCAPE));
    // The game changes its own block meanwhile: the page still shows the copy.
    f.board = images[kEasiestQuiet];
    open_arcade_settings_page(f.in.arcade);
    // Had the page read the board again, it would show Easiest here and the player's two steps
    // would be lost.
    EXPECT_EQ(value_of(f.menu(), "Difficulty"), "Hardest");
    select(f.menu(), "Free play");
    f.menu().handle_event(key(SDL_SCANCODE_RETURN));
    // Closing the menu doesn't apply the copy by itself: close_arcade_settings is a separate call
    // that comes after it.
    f.menu().close();
    EXPECT_TRUE(close_arcade_settings(f.copy, f.restart, f.in.print));
    EXPECT_EQ(f.lines, std::vector<std::string>{"arcade settings: difficulty Hardest, region Export, free play on, demo "
                                                "sound on: into every board, the game started again\n"});
    // One restart carries the changes of both openings: difficulty 4 from the first and free play
    // 1 from the second, with region 3 and demo 1 as they were on the first board.
    EXPECT_EQ(f.restart.calls, std::vector<std::string>{"restart with difficulty 4 region 3 free play 1 demo 1"});
    // The close clears the flag, which is why the second close below returns false and the next
    // opening no longer keeps the old copy.
    EXPECT_FALSE(f.copy.arcade_settings_changed);
    // The next opening reads the board afresh; a second close has nothing to do.
    EXPECT_FALSE(close_arcade_settings(f.copy, f.restart, f.in.print));
    f.open();
    open_arcade_settings_page(f.in.arcade);
    EXPECT_EQ(value_of(f.menu(), "Difficulty"), "Easiest");
    // Demo sound was On in the old copy, so Off shows that the whole block was read anew and not
    // just the difficulty.
    EXPECT_EQ(value_of(f.menu(), "Demo sound"), "Off");
}

