// qdev menu-pages: the program's own menu pages over stand-ins (a settings file, an EEPROM image,
// virtual pads, recording fakes of the window, the picture set-up, the presenter and the game's
// restart), driven by a script as menu-drive is; after each step it prints the top page's title,
// each row, the cursor, the notice, the settings lines the step changed and what the stand-ins
// were asked. The menu's close does what the game's does: the settings file written when changed,
// the arcade settings put into the boards (a fake's call).
#include "helpers.hpp"
#include "net/transport/address.hpp"
#include "play/main_events.hpp"
#include "qdev/args.hpp"
#include "qdev/menu_reports.hpp"
#include "qdev/menu_net.hpp"
#include "qdev/menu_net_live.hpp"
#include "qdev/room_view.hpp"
#include "qdev/menu_script.hpp"
#include "qdev/menu_update.hpp"
#include "qdev/qdev.hpp"
#include "saves/save_list.hpp"
#include "tools/settings.hpp"
#include "ui/notices.hpp"
#include "ui/pads.hpp"
#include "ui/pages/arcade_settings.hpp"
#include "ui/pages/controls_page.hpp"
#include "ui/pages/display_page.hpp"
#include "ui/pages/filters_page.hpp"
#include "ui/pages/game_page.hpp"
#include "ui/pages/graphics_page.hpp"
#include "ui/pages/help_improve_page.hpp"
#include "ui/pages/arcade_link_page.hpp"
#include "ui/pages/net_game_page.hpp"
#include "ui/pages/rom_set_page.hpp"
#include "ui/pages/saves_page.hpp"
#include "ui/pages/sound_page.hpp"
#include "ui/pages/update_page.hpp"
#include "ui/top_page.hpp"
#include "ui/virtual_pads.hpp"

#include <SDL.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string settings, eeprom, page = "top", script, out, rom_set = "tolvenix.zip", jit_cache, update, reports, net;
    int pads = 0;
    bool window = false;
};

// The surface's size, and also the aspect that side_for uses for shape 1, so a change here changes
// the reported sides too.
constexpr int kWidth = 1280, kHeight = 720;

// Writes into a list it holds by reference, so the list must exist first and live longer; Stand
// declares calls just ahead of restart for that.
struct RecordingRestart final : ui::GameRestart {
    std::vector<std::string>& calls;
    explicit RecordingRestart(std::vector<std::string>& calls) : calls(calls) {}
    void restart() override { calls.push_back("the game started again"); }
    void restart_with(const saves::ArcadeSettings& s) override {
        // The region is printed without its low eight bits: 0x0300 reads as region 3.
        calls.push_back("the game started again with difficulty " + std::to_string(s.difficulty) + ", region " +
                        std::to_string(s.region >> 8) + ", free play " + (s.free_play ? "on" : "off") +
                        ", demo sound " + (s.demo_sound ? "on" : "off"));
    }
};

// Everything the pages are given, as the game gives it, with fakes for the game's side.
struct Stand {
    // The lambdas capture this and several inputs keep addresses of sibling fields, so a Stand
    // must stay where it was built and not be copied or moved. The settings are still the defaults
    // at this point; menu_pages assigns the loaded ones into the same field afterwards.
    Stand(ui::Menu& menu, const std::string& data_folder, const Options& o)
        : menu(menu),
          data_folder(data_folder),
          restart(calls),
          display{menu, settings, changed, [this](bool on) { calls.push_back(std::string("fullscreen ") + (on ? "on" : "off")); },
                  [this] {
                      // Worked out before the call is recorded, so that the line and the getter
                      // below both give the new side.
                      side = side_for(settings.picture_shape);
                      calls.push_back("picture set up: " + std::to_string(side) + " pixels each side");
                  },
                  [this] { return side; }},
          filters{menu, settings, changed,
                  [this](int crt, int filter) {
                      calls.push_back("look: CRT colours " + std::to_string(crt) + ", filter " + std::to_string(filter));
                  },
                  [this](int kind, int softness) {
                      calls.push_back("2D scaling " + std::to_string(kind) + ", softness " + std::to_string(softness));
                  }},
          // No sound output here; two stand-in devices, the second with four channels.
          sound{menu, settings, changed, nullptr, [] { return std::vector<std::string>{"Pair", "Quad"}; },
                [](const std::string& name) { return name == "Quad" ? 4 : 2; }},
          graphics{menu, settings, changed, [this] { calls.push_back("picture set up"); }, [] { return 2; },
                   [] { return true; }},
          controls{menu, ui::Controls{settings, changed, pads, menu_button_held_by, notices}},
          game{menu,  settings, changed, running, restart_request, test_hold, service_hold, restart,
               {menu, copy, [this] { return board; }},
               pads,  program_version, data_folder},
          rom_set{menu, rom_choices, notices, o.rom_set, o.jit_cache},
          top{menu, running, &display, &filters, &sound, &game},
          update_inputs{menu, updates, running, restart_request, settings, pads, program_version} {
        // This is the side for the default settings; menu_pages works it out again once the loaded
        // settings are in.
        side = side_for(settings.picture_shape);
        game.rom_set = &rom_set;
        // Read through this at the time of the call, so the value follows a script that
        // use_updates puts in later.
        update_inputs.network_game = [this] { return updates.network_game; };
        top.graphics = &graphics;
        top.controls = &controls;
        game.now_ns = [] { return int64_t(0); };  // the holds then read as their length
        // Cuts the last character, the newline, because the report adds its own. Lines handed over
        // must therefore end in a newline, or a real character is lost.
        game.print = [this](const std::string& line) { calls.push_back(line.substr(0, line.size() - 1)); };
        // Builds the inputs afresh at each opening, so the save key's text follows the settings
        // and pads of that moment. Inside the lambda, this-> picks the fields, since the
        // constructor's parameters menu and data_folder have the same names.
        game.saves_page = [this] {
            ui::SavesPageInputs in{this->menu, notices, cache};
            in.saves_folder = this->data_folder + "saves/";
            in.save_key_text = ui::hotkey_text(0, settings, pads);
            // Any save comes back with its path and this fixed error, since no boards run here to
            // compare it with.
            in.check = [](const std::string& path) {
                saves::CheckedState c;
                c.path = path;
                c.error = "no game here to check it against";
                return c;
            };
            // Only the title is recorded; the checked state is dropped, as there is nothing to
            // load it into.
            in.load = [this](saves::CheckedState, const std::string& title) { calls.push_back("load " + title); };
            in.forget_last_save = [](const std::string&) {};
            in.print = [this](const std::string& line) { calls.push_back(line.substr(0, line.size() - 1)); };
            return ui::build_saves_page(in);
        };
    }
    // As the picture set-up works out a shape's sides on the GPU: (aspect x 384 - 496) / 2.
    int side_for(int shape) const {
        // Indexed by the shape. Entry 0 only fills the place, as shape 0 returns before the
        // lookup. Shape 1 follows the surface, and 1280 by 720 is 16:9, so shapes 1 and 3 give the
        // same sides here.
        static const double aspects[] = {0, double(kWidth) / kHeight, 1.6, 16.0 / 9, 64.0 / 27};
        // Keeps a shape outside the table from reading past its end; such a shape gets no sides.
        if (shape <= 0 || shape > 4) return 0;
        // Shape 2 gives 1.6 x 384 = 614.4, less 496 is 118.4, half is 59.2, so 59 pixels. Shape 3
        // gives 93 and shape 4 gives 207.
        const long s = std::lround((aspects[shape] * 384 - 496) / 2);
        // An aspect too narrow for the 496 would come out negative: 1.25 gives -8, which becomes
        // 0.
        return s >= 1 ? int(s) : 0;
    }

    // The order of these fields matters: C++ builds them as they are declared, whatever the
    // constructor's list says, and the page inputs further down are given the menu, settings,
    // pads, calls and choices above them. A new page's inputs go below the fields they use.
    ui::Menu& menu;
    std::string data_folder;
    ui::NoticeBoard notices;
    tools::Settings settings;
    // Decides whether a close of the menu writes the settings file; cleared only after a write
    // that succeeded.
    bool changed = false;
    // Once false, no further script line is played and the window's loop isn't entered.
    std::atomic<bool> running{true};
    int restart_request = 0;
    // Both in nanoseconds; the step's report divides them by 1000000 to print milliseconds.
    int64_t test_hold = 0, service_hold = 0;
    int side = 0;
    std::vector<std::string> calls;  // what the stand-ins were asked since the last report
    RecordingRestart restart;
    ui::ArcadeSettingsCopy copy;
    std::vector<uint8_t> board;  // the EEPROM image as the board holds it; empty: no board
    ui::PadList pads;
    // One variable shared by the event handling and the controls page, so both agree on which
    // pad's menu button is down.
    std::optional<SDL_JoystickID> menu_button_held_by;
    saves::SaveInfoCache cache;
    ui::DisplayPageInputs display;
    ui::FiltersPageInputs filters;
    ui::SoundPageInputs sound;
    ui::GraphicsPageInputs graphics;
    ui::ControlsPageInputs controls;
    ui::GamePageInputs game;
    ui::RomSetChoices rom_choices;
    ui::RomSetPageInputs rom_set;
    ui::TopPageInputs top;
    qdev::ScriptedUpdates updates;  // --update's; the pages see it only then
    ui::UpdatePageInputs update_inputs;
    ui::DownloadWatch download_watch;
    // The updater's script in use: the top page's version row, the Game page's go-back row, the watch.
    void use_updates(const qdev::ScriptedUpdates& script) {
        // Assigned into the field, not pointed at, because game.update keeps the field's address
        // and the script's calls and progress are later read from there.
        updates = script;
        update_inputs.installs_off = game.installs_off = updates.installs_off;
        // This pointer also switches on the download's watch at each step's end, which is skipped
        // while it is null.
        top.update = &update_inputs;
        game.update = &updates;
    }
    // Filled after the constructor has run, since the desk needs its fixture and the loaded
    // settings.
    std::optional<qdev::ReportDesk> reports;  // --reports: the report desk over its fixture
    std::optional<qdev::NetDesk> net;         // --net: the network pages over their fixture's fakes
    std::unique_ptr<qdev::LiveNetDesk> live;  // --net live: over the program's own wiring
    // At most one of the two is set: menu_pages reads no fixture when --net says live.
    bool has_net() const { return net || live; }
    // The live desk is taken when there is one; otherwise net must hold a value, as an empty
    // optional may not be dereferenced.
    ui::NetworkPagesInputs& net_inputs() { return live ? live->wiring.pages() : net->inputs; }
    const ui::LeaveGameContext& net_leave() { return live ? live->wiring.leave_context() : net->leave; }
    ui::MenuPage link_room_page() {
        return live ? live->wiring.link_room_page() : ui::build_arcade_link_room_page(net->room_page);
    }
};

// The pages --page opens, each over the top page as the menu always opens. A new page is one line.
struct PageEntry {
    // The name is matched exactly against --page. The open function is a plain function pointer,
    // so its lambda can capture nothing and gets all it needs from the Stand.
    const char* name;
    void (*open)(Stand&);
};
// The entry for top does nothing, because menu_pages has opened the top page by the time it calls
// open.
const PageEntry kPages[] = {
    {"top", [](Stand&) {}},
    {"display", [](Stand& s) { ui::open_display_page(s.display); }},
    {"filters", [](Stand& s) { ui::open_filters_page(s.filters); }},
    {"graphics", [](Stand& s) { ui::open_graphics_page(s.graphics); }},
    {"sound", [](Stand& s) { ui::open_sound_page(s.sound); }},
    {"controls", [](Stand& s) { ui::open_controls_page(s.controls); }},
    {"game", [](Stand& s) { ui::open_game_page(s.game); }},
    {"arcade", [](Stand& s) { ui::open_arcade_settings_page(s.game.arcade); }},
    {"rom-set", [](Stand& s) { ui::open_rom_set_page(s.rom_set); }},
    {"saves", [](Stand& s) { s.menu.push(s.game.saves_page()); }},
    {"update", [](Stand& s) { ui::open_update_page(s.update_inputs); }},
    {"report", [](Stand& s) { ui::open_report_page(s.reports->inputs()); }},
    {"network-play", [](Stand& s) { ui::open_network_play_page(s.net_inputs()); }},
    {"join-a-game", [](Stand& s) { s.menu.push(ui::build_join_a_game_page(s.net_inputs())); }},
    {"arcade-link", [](Stand& s) { s.menu.push(ui::build_arcade_link_page(s.net_inputs())); }},
    {"network-game", [](Stand& s) { s.menu.push(ui::build_network_game_page(s.net_inputs())); }},
    {"host-game", [](Stand& s) { s.menu.push(ui::build_host_game_page(s.net_inputs())); }},
    {"host-link-room", [](Stand& s) { s.menu.push(ui::build_host_arcade_link_room_page(s.net_inputs())); }},
    {"leave-game", [](Stand& s) { s.menu.push(ui::leave_game_page(s.net_leave())); }},
    {"link-room", [](Stand& s) { s.menu.push(s.link_room_page()); }},
    {"help-improve",
     [](Stand& s) {
         s.menu.push(ui::build_help_improve_page(s.menu, s.settings, s.changed, [&s](const std::string& line) {
             s.calls.push_back(line.substr(0, line.size() - 1));
         }));
     }},
};

// Joined from the table itself, so the error for an unknown page keeps up with it: "top, display,
// filters" and so on, with no comma ahead of the first.
std::string page_names() {
    std::string names;
    for (const PageEntry& p : kPages) names += (names.empty() ? "" : ", ") + std::string(p.name);
    return names;
}

// Only stores the values in o. Whether a file can be read, or a page has the fixture it needs, is
// checked in menu_pages.
void table(qdev::OptionTable& t, Options& o) {
    t.value("--settings", "FILE", "the settings file the pages edit (written when the menu closes after a change)",
            o.settings);
    t.value("--eeprom", "FILE", "the shown board's EEPROM, as the game keeps it (128 bytes, high byte first)", o.eeprom);
    t.value("--pads", "N", "virtual pads attached, 0 to 4",
            qdev::count(o.pads, 0, 4, "--pads takes a count from 0 to 4"));
    t.value("--page", "NAME",
            "the page it opens: top (the default), display, filters, graphics, sound, controls, game, arcade, "
            "rom-set, saves, update (with --update), report (with --reports), network-play, join-a-game, "
            "leave-game or link-room (with --net) or help-improve",
            o.page);
    t.value("--rom-set", "FILE", "the ROM set the game was read from, as the ROM set page names it (tolvenix.zip)",
            o.rom_set);
    t.value("--jit-cache", "DIR", "the translation's folder in use, as the ROM set page measures it (none: not kept)",
            o.jit_cache);
    t.value("--update", "FIXTURE",
            "the updater as a JSON script: the release found, what may be installed, the download's progress (one "
            "entry a step once started)",
            o.update);
    t.value("--reports", "FIXTURE",
            "the code host and the report builder played from a JSON script (qdev/menu_reports.hpp): the Game "
            "page gets Report a problem; the desk's threads end before each step's report",
            o.reports);
    t.value("--net", "FIXTURE|live",
            "the rooms, the game finder, the lobby and the flows played from a JSON script (qdev/menu_net.hpp): "
            "the top page gets Network play; each step moves the script's clock on and runs the pages' refresh; "
            "live: the real finders, rooms and lobby (QUARREND_TEST_LOBBY_URL), \"wait MS\" and \"until TEXT\" "
            "steps on the steady clock (qdev/menu_net_live.hpp)",
            o.net);
    t.value("--script", "FILE", "the events, one a line: key, pad, axis, click, move, press, release, wheel, text, wait",
            o.script);
    t.value("--out", "DIR", "writes each step's picture there", o.out);
    t.flag("--window", "in a real window, driven also by the mouse, keyboard and pads", o.window);
}

// The board's file (words high byte first) as the board holds it (host order).
bool read_eeprom(const std::string& path, std::vector<uint8_t>& board) {
    std::vector<uint8_t> file;
    // The size is tested apart from the error, since a shorter file may read without one and the
    // loop below needs all 128 bytes.
    const std::string error = qdev::read_image(path, 128, file);
    if (!error.empty() || file.size() != 128) {
        // The joined message is a temporary that lives until fprintf returns, so its c_str() may
        // be passed here.
        std::fprintf(stderr, "menu-pages: %s\n",
                     error.empty() ? (path + " is not an EEPROM image of 128 bytes").c_str() : error.c_str());
        return false;
    }
    // The caller's board is touched only once the file is known to be good; on failure it stays as
    // it was.
    board.resize(128);
    for (size_t k = 0; k < 64; ++k) {
        // File bytes 12 34 (hex) make the word 0x1234, which a little-endian PC then stores as 34
        // 12.
        const uint16_t word = uint16_t(file[2 * k] << 8 | file[2 * k + 1]);
        // Copied as bytes, because the vector's storage holds bytes and isn't to be written
        // through a uint16_t pointer.
        std::memcpy(board.data() + 2 * k, &word, 2);
    }
    return true;
}

// Prints one step's state and then empties the call list, so a call is reported in one step only.
// The settings lines come from comparing two texts, so settings_before must be the text taken at
// the end of the step before. A closed menu still shows its title and cursor, but no rows.
void report(Stand& s, int step, const std::string& what, const std::string& settings_before) {
    const ui::MenuPage& top = s.menu.top();
    std::printf("step %d (%s): %s \"%s\" cursor %d\n", step, what.c_str(), s.menu.menu_open ? "open" : "closed",
                top.title.c_str(), s.menu.cursor);
    if (s.menu.menu_open)
        for (const ui::MenuItem& item : top.items) {
            // A row need not have a value function; one without prints its label alone, with no
            // colon.
            const std::string value = item.value ? item.value() : std::string();
            // A negative progress means no bar, while 0 is a real one and prints as [bar 0%].
            std::string marks = item.progress >= 0 ? " [bar " + std::to_string(item.progress) + "%]" : "";
            // The flag as the page draws it: only a code of the flag sheet.
            if (s.menu.ui.flag_codes.count(item.flag)) marks += " [flag " + item.flag + "]";
            if (item.watchers) marks += " [" + std::to_string(item.watchers) + " watching]";
            std::printf("  %s%s%s%s\n", item.label.c_str(), item.value ? ": " : "", value.c_str(), marks.c_str());
        }
    if (s.menu.menu_open && top.text) std::printf("  typed: %s\n", top.text->typed.c_str());
    if (s.menu.menu_open && top.code) {
        std::printf("  code: %s\n", top.code->entered.c_str());
        // The action key lights once the code is long enough.
        if (top.code->entered.size() >= top.code->minimum) std::printf("  ready key lit\n");
    }
    std::printf("notice \"%s\"\n", ui::notice_now(s.notices).c_str());
    for (const std::string& change : tools::settings_changes(settings_before, tools::settings_text(s.settings)))
        std::printf("settings: %s\n", change.c_str());
    for (const std::string& call : s.calls) std::printf("called: %s\n", call.c_str());
    s.calls.clear();
    // Flushed at each step, so that a reader at the other end of a pipe sees it while the tool is
    // still running.
    std::fflush(stdout);
}

// Returns 2 for options or script lines that make no sense, and 1 for a file, SDL, a pad or a
// picture that failed. The checks ahead of SDL_Init may simply return; after it, a failure sets rc
// and goes on to the cleanup at the end.
int menu_pages(Options& o) {
    const PageEntry* first = nullptr;
    for (const PageEntry& p : kPages)
        if (o.page == p.name) first = &p;
    if (!first) {
        std::fprintf(stderr, "menu-pages: no page named %s (%s)\n", o.page.c_str(), page_names().c_str());
        return 2;
    }
    qdev::ScriptedUpdates updates;
    if (!o.update.empty()) {
        // The readers answer with a sentence that says what is wrong; an empty one means success.
        if (const std::string why = qdev::read_update_script(o.update, updates); !why.empty()) {
            std::fprintf(stderr, "menu-pages: %s\n", why.c_str());
            return 1;
        }
    } else if (o.page == "update") {
        std::fprintf(stderr, "menu-pages: --page update needs the updater's script (--update FIXTURE)\n");
        return 2;
    }
    bool ok = true;
    const std::vector<std::string> lines = qdev::script_lines(o.script, ok);
    if (!ok) {
        std::fprintf(stderr, "menu-pages: can't read the script %s\n", o.script.c_str());
        return 1;
    }
    std::optional<qdev::ReportFixture> reports;
    if (!o.reports.empty()) {
        std::string why;
        reports = qdev::read_report_fixture(o.reports, why);
        if (!reports) {
            std::fprintf(stderr, "menu-pages: %s\n", why.c_str());
            return 1;
        }
    } else if (o.page == "report") {
        std::fprintf(stderr, "menu-pages: the report page needs --reports\n");
        return 2;
    }
    std::optional<qdev::NetFixture> net;
    // The word is taken before any file name, so a fixture that is itself called live has to be
    // given as ./live.
    const bool live = o.net == "live";
    if (!o.net.empty() && !live) {
        // Made with the defaults of NetFixture before the reader fills it in.
        net.emplace();
        if (const std::string why = qdev::read_net_fixture(o.net, *net); !why.empty()) {
            std::fprintf(stderr, "menu-pages: %s\n", why.c_str());
            return 1;
        }
    } else if (o.page == "network-play" || o.page == "join-a-game" || o.page == "leave-game" ||
               o.page == "link-room") {
        std::fprintf(stderr, "menu-pages: the network pages need --net\n");
        return 2;
    }
    std::vector<uint8_t> board;
    if (!o.eeprom.empty() && !read_eeprom(o.eeprom, board)) return 1;
    tools::Settings settings;
    if (!o.settings.empty()) {
        std::string problem;
        settings = tools::load_settings(o.settings, problem);
        if (!problem.empty()) {
            std::fprintf(stderr, "menu-pages: %s\n", problem.c_str());
            return 1;
        }
    }
    std::error_code made;
    // The overload with an error code keeps a failure from throwing; a folder that is there
    // already is no failure.
    if (!o.out.empty()) std::filesystem::create_directories(o.out, made);
    std::string data_folder = "./";
    // The folder must end in a slash, because the saves page joins "saves/" straight onto it. With
    // conf/a.txt run from /work it is /work/conf/, and the saves are looked for in
    // /work/conf/saves/.
    if (!o.settings.empty()) {
        data_folder = std::filesystem::absolute(o.settings).parent_path().string();
        if (data_folder.empty() || data_folder.back() != '/') data_folder += '/';
    }

    // Lets the tool run where there is no display. SDL reads the driver's hint when its video part
    // starts, so it has to be set before SDL_Init.
    if (!o.window) SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    ui::set_pad_hints();
    if (SDL_Init(SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER | SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "menu-pages: SDL didn't start (%s)\n", SDL_GetError());
        return 1;
    }
    int rc = 0;
    // Outlives the block below, since the pads may be detached only after the stand has closed its
    // controllers.
    std::vector<ui::VirtualPad> virtual_pads;
    {
        // The block ends before SDL_Quit, so everything in it is torn down while SDL still runs.
        // Objects go in reverse order: the surface first, then the stand, then the menu that both
        // of them use.
        ui::Menu menu;
        Stand stand(menu, data_folder, o);
        // Assigned into the existing field, so the page inputs made by the constructor work on the
        // loaded settings.
        stand.settings = settings;
        stand.side = stand.side_for(settings.picture_shape);
        stand.board = board;
        if (!o.update.empty()) stand.use_updates(updates);
        if (reports) {
            // The login file goes with the settings file's folder; without one there is none to remove.
            stand.reports.emplace(std::move(*reports), menu, stand.settings, stand.changed, stand.notices,
                                  o.settings.empty() ? std::string() : data_folder, !o.window);
            stand.game.report = &stand.reports->inputs();
        }
        if (live) {
            // A tool's rooms stay on this PC: the finders and hosts announce to loopback only.
            net::confine_to_loopback();
            // The callback holds the stand by reference, which is sound because the desk is one of
            // the stand's own fields. It builds the top page when called, so it sees pointers set
            // after this line.
            stand.live = std::make_unique<qdev::LiveNetDesk>(menu, stand.settings, stand.changed, stand.notices,
                                                             program_version, qdev::kRoomBuildId,
                                                             [&stand] { return ui::build_top_page(stand.top); });
            stand.top.network = &stand.live->wiring.pages();
        }
        if (net) {
            stand.net.emplace(*net, menu, stand.settings, stand.changed, program_version);
            stand.top.network = &stand.net->inputs;
            // Builds a new top page at each call. The room page and the network pages get the same
            // function, so their ways back lead to the same page.
            stand.net->leave.root_page = [&stand] { return ui::build_top_page(stand.top); };
            stand.net->room_page.top_page = stand.net->leave.root_page;
            stand.net->inputs.top_page = stand.net->leave.root_page;
            // In a window the quit that Leave asks for is SDL's own, read by the program's event chain.
            if (o.window) stand.net->leave.push_quit = nullptr;
            // Takes over the context as it stands, so this has to follow the lines that set
            // root_page and push_quit.
            stand.net->room_page.leave = stand.net->leave;
            stand.net->room_page.post = [&stand](const std::string& text, unsigned seconds) {
                ui::post_notice(stand.notices, text, seconds);
            };
        }
        for (int i = 0; i < o.pads; ++i) {
            virtual_pads.push_back(ui::attach_virtual_pad("xbox"));
            if (virtual_pads.back().device_index < 0) {
                std::fprintf(stderr, "menu-pages: no virtual pad (%s)\n", SDL_GetError());
                // No return here: the pads already attached still have to be detached below. With
                // rc set, neither the surface nor the script starts.
                rc = 1;
            }
        }
        // Has to follow the loop above, so that the virtual pads are connected when the list is
        // filled.
        ui::add_connected_pads(stand.pads);
        qdev::MenuSurface surface(menu, "qdev menu-pages", kWidth, kHeight, o.window, -1);
        std::string error;
        if (rc == 0 && !surface.start(error)) {
            std::fprintf(stderr, "menu-pages: %s\n", error.c_str());
            rc = 1;
        }
        if (rc == 0) {
            ui::open_top_page(stand.top);
            first->open(stand);
            // Taken after the page is open, so the first report lists only what changes from here
            // on.
            std::string before = tools::settings_text(stand.settings);
            // The holds as last reported, kept apart from the stand's own so that a change can be
            // told.
            int64_t test_hold = 0, service_hold = 0;
            bool was_open = true;
            // What a step left for the game: the holds, the menu's close, the end.
            auto after_step = [&] {
                // A file dialog the step opened answers first (zenity, or its stand-in on PATH).
                stand.rom_choices.zip_dialog.wait();
                stand.rom_choices.folder_dialog.wait();
                // Runs after both waits, so a file chosen in a dialog shows in the step that
                // opened it and not in a later one.
                ui::take_rom_set_choices(stand.rom_choices, stand.settings, stand.changed, &menu,
                                         [&](const std::string& line) {
                                             stand.calls.push_back(line.substr(0, line.size() - 1));
                                         });
                if (stand.reports)
                    for (std::string& line : stand.reports->after_step(!o.window)) stand.calls.push_back(line);
                // Only a value that differs from the last one is reported; 300000000 prints as 300
                // ms.
                if (stand.test_hold != test_hold)
                    stand.calls.push_back("test button held " + std::to_string(stand.test_hold / 1000000) + " ms");
                if (stand.service_hold != service_hold)
                    stand.calls.push_back("service button held " + std::to_string(stand.service_hold / 1000000) + " ms");
                test_hold = stand.test_hold;
                service_hold = stand.service_hold;
                // True only at the step where the menu goes from open to closed, so the closing
                // work isn't repeated while it stays closed.
                if (was_open && !menu.menu_open) {
                    ui::close_arcade_settings(stand.copy, stand.restart, [&](const std::string& line) {
                        stand.calls.push_back(line.substr(0, line.size() - 1));
                    });
                    if (stand.changed && !o.settings.empty()) {
                        const std::string failed = tools::write_settings(o.settings, stand.settings);
                        // write_settings returns its error as text, and an empty text means the
                        // file was written.
                        stand.calls.push_back(failed.empty() ? "settings written to " + o.settings : failed);
                        // After a failed write the flag stays set, so the next close tries again.
                        if (failed.empty()) stand.changed = false;
                    }
                }
                was_open = menu.menu_open;
                if (stand.restart_request) stand.calls.push_back("restart request " + std::to_string(stand.restart_request));
                // The main loop's watch of the download.
                if (stand.top.update) ui::watch_download(stand.download_watch, stand.update_inputs, stand.notices);
                // The updater keeps its own list; its calls are moved over with a prefix and then
                // cleared, or they would be printed again at the next step.
                for (const std::string& call : stand.updates.calls) stand.calls.push_back("updater: " + call);
                stand.updates.calls.clear();
                if (stand.net)
                    for (std::string& call : stand.net->after_step()) stand.calls.push_back(std::move(call));
                if (stand.live)
                    for (std::string& call : stand.live->after_step()) stand.calls.push_back(std::move(call));
                if (!stand.running) stand.calls.push_back("the game ends here");
            };
            int step = 0;
            // The notice is handed to the menu first, so that it is in the picture. A failed
            // picture sets the exit code but doesn't stop the run.
            auto draw = [&] {
                menu.show_notice(stand.notices);
                if (!surface.draw(step, o.out)) rc = 1;
            };
            // With --net in a window the events go through the program's own chain, so that a close
            // request during the arcade link room's game asks first, as in the game.
            std::optional<MainEvents> events;
            if (stand.has_net() && o.window) {
                events.emplace(stand.running, &menu, stand.pads, stand.settings, 1, false);
                events->top = &stand.top;
                events->link = stand.live ? &stand.live->wiring.links() : &stand.net->link;
                events->leave = &stand.net_leave();
            }
            // Offers the event to the pads first, then to the menu, and only an Escape that
            // neither took opens the top page. Key repeats are left out, since an Escape held down
            // after closing the menu would open it again. With the program's own chain in use,
            // none of this runs.
            auto give = [&](const SDL_Event& e) {
                if (events) return events->handle(e);
                if (ui::handle_pad_event(stand.pads, e, stand.menu_button_held_by)) return;
                if (menu.handle_event(e)) return;
                if (e.type == SDL_KEYDOWN && e.key.keysym.scancode == SDL_SCANCODE_ESCAPE && !e.key.repeat)
                    ui::open_top_page(stand.top);
            };
            // The order matters: the step's effects come first, so that the picture and the report
            // show them, and the settings text is renewed last, as the starting point of the next
            // comparison.
            auto finish = [&](const std::string& what) {
                after_step();
                draw();
                report(stand, step, what, before);
                before = tools::settings_text(stand.settings);
            };
            finish("start");
            for (const std::string& line : lines) {
                if (!stand.running) break;
                std::string why;
                // In live mode an until line is kept from the event parser and gives no events; it
                // is carried out further down.
                const bool live_only = stand.live && line.rfind("until ", 0) == 0;
                const std::vector<SDL_Event> events =
                    live_only ? std::vector<SDL_Event>() : qdev::script_events(line, why, surface.buttons);
                if (!why.empty()) {
                    std::fprintf(stderr, "menu-pages: %s\n", why.c_str());
                    rc = 2;
                    break;
                }
                // Counted only after the line was understood, so step N is the script's Nth line
                // as script_lines returns them; step 0 is the start.
                ++step;
                if (stand.live) {
                    // The live steps that hold on the steady clock.
                    std::istringstream words(line);
                    std::string word, rest;
                    // Skips the blanks after the first word, so the rest keeps its inner spaces:
                    // "until Join a game" looks for "Join a game".
                    words >> word >> std::ws;
                    std::getline(words, rest);
                    // Only noted here; the waiting is done at the step's end. Text that isn't a
                    // number gives 0, which means one pass.
                    if (word == "wait") stand.live->hold_ms = std::atoll(rest.c_str());
                    // Waits right here, before the step's report. A text that doesn't appear in
                    // time is reported as a call and the script goes on.
                    if (word == "until" && !stand.live->until(rest))
                        stand.calls.push_back("until: no row holds \"" + rest + "\" after " +
                                              std::to_string(qdev::kUntilBoundMs / 1000) + " s");
                }
                stand.updates.advance();  // the download's thread moves on between passes
                for (const SDL_Event& e : events) {
                    give(e);
                    // After a button's release the next script line starts with no button held.
                    if (e.type == SDL_MOUSEBUTTONUP) surface.buttons = 0;
                }
                finish(line);
            }
            // The window takes over only after the script's lines are done, and its events go on
            // with the same step count.
            if (stand.running)
                surface.run_window(
                    give,
                    [&](const SDL_Event& e) {
                        ++step;
                        finish(e.type == SDL_MOUSEMOTION ? "mouse moved" : e.type == SDL_QUIT ? "quit" : "event");
                    },
                    events ? std::function<bool()>([&] { return stand.running.load(); }) : std::function<bool()>(),
                    // Live rooms move on between the window's events, as in the game's loop.
                    stand.live ? std::function<void()>([&] { stand.live->pass(); }) : std::function<void()>());
        }
        // Closed while SDL is running and before the virtual pads behind them are detached.
        for (SDL_GameController* p : stand.pads.pads) SDL_GameControllerClose(p);
        // Emptied so that no closed handle is left in the list when the stand is torn down.
        stand.pads.pads.clear();
    }
    for (ui::VirtualPad& p : virtual_pads) ui::detach_virtual_pad(p);
    SDL_Quit();
    return rc;
}

}  // namespace

// Ties the command's name to its Options, the table that fills them and the function that runs
// with them.
QDEV_COMMAND("menu-pages", "the program's menu pages over stand-ins, driven by a script, their state printed after each step",
             Options, table, menu_pages);
