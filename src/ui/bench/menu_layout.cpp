// Layout of a 17-row page at 1920x1080 and its geometry calls into a render interface that keeps
// nothing, per frame; and a frame where nothing changed, which must lay out nothing. Then the page
// writer: a page of every kind of row written and laid out again, a selection moved (classes only),
// and the seat panel given the same seats again. The settings pages are built and drawn the same
// way, beside the 17-row page, and some of their row steps are timed against a full draw.
#include "m3/devices/eeprom.hpp"
#include "ui/bench/decorated_page.hpp"
#include "ui/bench/null_render.hpp"
#include "ui/pages/controls_page.hpp"
#include "ui/pages/display_page.hpp"
#include "ui/pages/filters_page.hpp"
#include "ui/pages/game_page.hpp"
#include "ui/pages/graphics_page.hpp"
#include "ui/pages/sound_page.hpp"
#include "ui/test_page.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

namespace {

using ui::bench::NullRender;

struct Page {
    ui::Menu menu;
    Page() {
        menu.start_menu_ui(std::make_unique<NullRender>(), nullptr, 1920, 1080);
        menu.ui.dp_ratio = 1.5f;
        menu.ui.context->set_density_independent_pixel_ratio(1.5f);
        ui::fill_test_page(menu, "rows", 17);
        menu.ui.page->get_element_by_id("sf")->set_inner_rml("");
        menu.ui.context->update(0);
        menu.ui.context->render();
    }
};

void BM_LayoutAndGeometry(benchmark::State& state) {
    Page p;
    double t = 1;
    auto* rows = p.menu.ui.page->get_element_by_id("rows");
    for (auto _ : state) {
        // Something changes every frame: the selected row's class, so the whole page lays out again.
        rows->child(3)->set_class("dim", int(t) % 2 == 0);
        p.menu.ui.context->update(t);
        p.menu.ui.context->render();
        t += 1;
    }
    state.counters["layouts"] = double(p.menu.ui.context->layout_count());
}
BENCHMARK(BM_LayoutAndGeometry)->Unit(benchmark::kMicrosecond);

void BM_UnchangedFrame(benchmark::State& state) {
    Page p;
    uint64_t before = p.menu.ui.context->layout_count();
    double t = 1;
    for (auto _ : state) {
        p.menu.ui.context->update(t);
        p.menu.ui.context->render();
        t += 1.0 / 60;
    }
    state.counters["layouts_done"] = double(p.menu.ui.context->layout_count() - before);
}
BENCHMARK(BM_UnchangedFrame)->Unit(benchmark::kMicrosecond);

struct Writer {
    ui::Menu menu;
    int level = 150;
    explicit Writer(int rows) {
        menu.start_menu_ui(std::make_unique<NullRender>(), nullptr, 1920, 1080);
        menu.draw_menu_frame(nullptr, nullptr, 1920, 1080);
        menu.open(ui::bench::decorated_page(rows, level));
        menu.draw_menu_frame(nullptr, nullptr, 1920, 1080);
    }
};

// The page written whole, then the next frame's layout and geometry.
void BM_RenderPage(benchmark::State& state) {
    Writer w(int(state.range(0)));
    for (auto _ : state) {
        w.menu.render_page();
        w.menu.draw_menu_frame(nullptr, nullptr, 1920, 1080);
    }
    state.counters["layouts"] = double(w.menu.ui.context->layout_count());
}
BENCHMARK(BM_RenderPage)->Arg(17)->Arg(200)->Unit(benchmark::kMicrosecond);

// A selection moved between two rows, then the next frame: no row is written again.
void BM_SelectRow(benchmark::State& state) {
    Writer w(17);
    uint64_t written = w.menu.rows_written;
    int at = 0;
    for (auto _ : state) {
        at = at == 0 ? 1 : 0;
        w.menu.select_row(at);
        w.menu.draw_menu_frame(nullptr, nullptr, 1920, 1080);
    }
    state.counters["rows_written"] = double(w.menu.rows_written - written);
}
BENCHMARK(BM_SelectRow)->Unit(benchmark::kMicrosecond);

// A settings page built afresh, written whole and drawn, over fakes that do nothing.
struct SettingsPages {
    ui::Menu menu;
    tools::Settings settings;
    bool changed = false;
    ui::DisplayPageInputs display{menu, settings, changed, [](bool) {}, [] {}, [] { return 64; }};
    ui::FiltersPageInputs filters{menu, settings, changed, [](int, int) {}, [](int, int) {}};
    // No output (the levels' own cost is a lock and two stores); a device that answers at once.
    ui::SoundPageInputs sound{menu, settings, changed, nullptr, [] { return std::vector<std::string>{"Pair"}; },
                              [](const std::string&) { return 2; }};
    // The Game page over a restart that does nothing, and Arcade settings over a valid block.
    struct NoRestart final : ui::GameRestart {
        void restart() override {}
        void restart_with(const saves::ArcadeSettings&) override {}
    } restart;
    std::atomic<bool> running{true};
    int request = 0;
    int64_t test_hold = 0, service_hold = 0;
    ui::ArcadeSettingsCopy copy;
    std::vector<uint8_t> board = valid_eeprom();
    ui::PadList pads;
    ui::GamePageInputs game{menu,  settings, changed, running, request, test_hold, service_hold, restart,
                            {menu, copy, [this] { return board; }},
                            pads,  "0.2.1",  "/home/ann/.local/share/quarrend-recomp/Quarrend/"};
    static std::vector<uint8_t> valid_eeprom() {
        std::array<uint16_t, 64> w{};
        w[0] = 0x4D33, w[1] = 0x5345, w[2] = 0x4741, w[12] = 0x0300, w[16] = 2;
        for (size_t n = 35; n < 64; ++n) w[n] = w[n - 29];
        w[3] = m3::eeprom_settings_crc(w);
        std::vector<uint8_t> b(128);
        std::memcpy(b.data(), w.data(), 128);
        return b;
    }
    ui::GraphicsPageInputs graphics{menu, settings, changed, [] {}, [] { return 3; }, [] { return true; }};
    std::optional<SDL_JoystickID> held;
    ui::NoticeBoard notices;
    ui::ControlsPageInputs controls{menu, ui::Controls{settings, changed, pads, held, notices}};
    ui::MenuPage build(int64_t page) {
        switch (page) {
            case 1: return ui::build_filters_page(filters);
            case 2: return ui::build_graphics_page(graphics);
            case 3: return ui::build_controls_page(controls);
            case 4: return ui::build_game_page(game);
            case 5: return ui::build_arcade_settings_page(game.arcade);
            case 6: return ui::build_sound_page(sound);
            default: return ui::build_display_page(display);
        }
    }
    SettingsPages() {
        game.saves_page = [this] { return ui::MenuPage("Saves", "", {}); };
        settings.speakers = 1;  // the value that asks the device
        settings.picture_shape = 3;
        menu.start_menu_ui(std::make_unique<NullRender>(), nullptr, 1920, 1080);
        menu.draw_menu_frame(nullptr, nullptr, 1920, 1080);
        menu.open(ui::MenuPage("", "", {ui::MenuItem("Resume", "")}));
        menu.push(ui::build_display_page(display));
        menu.draw_menu_frame(nullptr, nullptr, 1920, 1080);
    }
};

void BM_SettingsPageBuildAndDraw(benchmark::State& state) {
    SettingsPages p;
    for (auto _ : state) {
        // replace writes the open menu's page whole.
        p.menu.replace(p.build(state.range(0)));
        p.menu.draw_menu_frame(nullptr, nullptr, 1920, 1080);
    }
    state.SetLabel(p.menu.top().title);
}
BENCHMARK(BM_SettingsPageBuildAndDraw)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

// A key step on a row and the next frame: "Show FPS" changes its value only; "2D scaling" rebuilds
// the page (its softness row comes and goes); "Antialiasing" goes up and down a step; "Device"
// (no pad here) writes every row of the Controls page again; Arcade settings' "Free play" edits the
// EEPROM copy (both copies and the CRC); "Volume" moves its slider and value up and down a step.
void BM_SettingsRowStep(benchmark::State& state) {
    struct Row {
        int64_t page;
        int row;
        bool both_ways;
        const char* label;
    };
    static const Row rows[] = {{0, 3, false, "Show FPS"}, {1, 2, false, "2D scaling"}, {2, 1, true, "Antialiasing"},
                               {3, 0, false, "Device"},  {5, 2, false, "Free play"}, {6, 0, true, "Volume"}};
    const Row& r = rows[state.range(0)];
    SettingsPages p;
    p.menu.replace(p.build(r.page));
    p.menu.select_row(r.row);
    int step = 1;
    for (auto _ : state) {
        p.menu.change_selected(step);
        p.menu.draw_menu_frame(nullptr, nullptr, 1920, 1080);
        if (r.both_ways) step = -step;
    }
    state.SetLabel(r.label);
}
BENCHMARK(BM_SettingsRowStep)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

// The seat panel of a four-seat link given the same records again, as every frame of a game does.
void BM_ShowSeatsUnchanged(benchmark::State& state) {
    Writer w(1);
    std::vector<ui::SeatLine> seats(4);
    const char* names[4] = {"ALICE", "BOB", "CAROL", "DAVE"};
    for (int i = 0; i < 4; ++i) {
        seats[size_t(i)].label = std::to_string(i + 1) + "P";
        seats[size_t(i)].country = "jp";
        seats[size_t(i)].name = names[i];
        seats[size_t(i)].platform = "linux";
        seats[size_t(i)].level = 4 - i;
        seats[size_t(i)].ping = 12 + 40 * i;
        seats[size_t(i)].kind = uint8_t(i);
        seats[size_t(i)].mode = "ROLLBACK";
        seats[size_t(i)].rollback = i;
    }
    ui::SeatListHead head;
    head.spectators = 3;
    head.difficulty = 2;
    head.status_text = "ALL LINKED";
    w.menu.show_seats(seats, "TOLVENIX LINK", head);
    uint64_t calls = w.menu.inner_rml_calls;
    for (auto _ : state) w.menu.show_seats(seats, "TOLVENIX LINK", head);
    state.counters["inner_rml_calls"] = double(w.menu.inner_rml_calls - calls);
}
BENCHMARK(BM_ShowSeatsUnchanged)->Unit(benchmark::kMicrosecond);

// A game's frame with the overlay only: the FPS box alone (arg 0), or beside it a four-seat room's
// panel with its header, badges and a status line with its bar (arg 1). The FPS text changes every
// frame, so the overlay lays out again each time, as in a game.
void BM_OverlayFrame(benchmark::State& state) {
    ui::Menu menu;
    menu.start_menu_ui(std::make_unique<NullRender>(), nullptr, 1920, 1080);
    menu.ui.dp_ratio = 1.5f;
    menu.ui.context->set_density_independent_pixel_ratio(1.5f);
    if (state.range(0) == 1) {
        std::vector<ui::SeatLine> seats(4);
        const char* names[4] = {"ANA", "BO", "CY", "DEE"};
        for (size_t i = 0; i < 4; ++i) {
            ui::SeatLine& c = seats[i];
            c.label = std::to_string(i + 1) + "P";
            c.country = "fr";
            c.name = names[i];
            c.platform = "linux";
            c.kind = i == 2 ? 0 : 1;
            c.mode = "ALL BOARDS \u00b7 RB \u00b7 AUTO 2 \u00b7 LAN";
            if (i == 2) {
                c.status = "YOU";
            } else {
                c.level = int32_t(4 - i % 3);
                c.ping = int32_t(20 + 30 * i);
                c.rollback = int32_t(i);
            }
        }
        ui::SeatListHead head;
        head.spectators = 2;
        head.difficulty = 2;
        head.status_text = "97% SPEED \u00b7 BO'S LINK";
        head.status_percent = 97;
        head.status_colour = 'y';
        menu.show_seats(seats, "HOST ANA \u00b7 ROOM KT4Q", head);
    }
    double t = 1;
    for (auto _ : state) {
        menu.show_fps(std::to_string(int(t) % 100) + ".5 FPS");
        menu.ui.context->update(t);
        menu.ui.context->render();
        t += 1;
    }
    state.counters["layouts"] = double(menu.ui.context->layout_count());
}
BENCHMARK(BM_OverlayFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
