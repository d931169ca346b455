// The main thread's work in a pass and the game's rate, on the composite path with one board in a
// 992 x 768 window: SDL's 2D renderer ("--no-gpu"), then, when a window can have the GPU, the
// presenter with the 3D drawn by the boards. Per pass the work is the pass less its wait for the
// board's picture and less the drawing and present. Then the network pages' side of a pass, over the
// rooms' fakes with the menu open on "Join a game" (16 games nearby, 50 from the lobby) at 1920 x
// 1080: passes whose page rebuild is due against passes whose isn't, side by side; and the network
// overlays' rebuilds and links log. Prints its figures.
// usage: bench_app_main_pass ROMSET [--seconds N]  (the synthetic set: make_synthetic_set.py OUT.zip)
#include "helpers.hpp"
#include "m3/rom/rom_set.hpp"
#include "play/game_wiring.hpp"
#include "play/main_loop.hpp"
#include "play/main_pass.hpp"
#include "play/net_overlays.hpp"
#include "play/tests/harness/game_window.hpp"
#include "play/tests/support/loop_rig.hpp"
#include "play/tests/support/test_pace_clock.hpp"
#include "start/start_options.hpp"
#include "tools/settings.hpp"
#include "tools/watchdog.hpp"
#include "ui/doc/cpu_raster.hpp"
#include "ui/pages/net_game.hpp"
#include "ui/pages/net_refresh.hpp"
#include "ui/pages/tests/net_rooms_fake.hpp"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Figures {
    std::vector<double> work_ms;
    uint64_t first_frame = 0, last_frame = 0;
    double seconds = 0;
    bool ran = false;
};

Figures measure(const std::string& rom, bool gpu, double seconds) {
    Figures f;
    bool started = false, asked = false;
    std::chrono::steady_clock::time_point from;
    std::vector<std::string> args{rom, "--mute"};
    if (!gpu) args.push_back("--no-gpu");
    const int code = run_game_in_window(
        args, [](tools::Settings& s) { s.gpu_3d = false; },
        [&](const MainLoop& loop) {
            GameShared* g = current_game().load();
            if (!g) return;
            const uint64_t frame = g->frame_now.load();
            if (!started) {
                if (frame < 30) return;  // past the start's first pictures
                started = true;
                f.first_frame = frame;
                from = std::chrono::steady_clock::now();
                return;
            }
            f.work_ms.push_back(loop.last_work_ms);
            f.last_frame = frame;
            f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
            if (f.seconds >= seconds && !asked) {
                asked = true;
                SDL_Event quit{};
                quit.type = SDL_QUIT;
                SDL_PushEvent(&quit);
            }
        });
    f.ran = code == 0 && !f.work_ms.empty();
    return f;
}

void print(const char* way, Figures& f) {
    if (!f.ran) {
        std::printf("%-34s not run here\n", way);
        return;
    }
    std::vector<double>& w = f.work_ms;
    std::sort(w.begin(), w.end());
    double sum = 0;
    for (double v : w) sum += v;
    auto at = [&](double q) { return w[std::min(w.size() - 1, size_t(q * double(w.size())))]; };
    std::printf("%-34s %6zu passes: work a pass %.3f ms mean, %.3f median, %.3f at 99%%, %.3f at most; "
                "%.2f frames a second over %.0f s\n",
                way, w.size(), sum / double(w.size()), at(0.5), at(0.99), w.back(),
                double(f.last_frame - f.first_frame) / f.seconds, f.seconds);
}

// The network pages' passes: the loop over a record of its own (no boards, no waits), the menu on
// Join a game. A pass with the rebuild due moves the clock 3 s; one without, 16 ms.
struct NetPasses {
    std::vector<double> due_ms, idle_ms, build_ms, replace_ms;
};

NetPasses measure_net_passes(int passes) {
    NetPasses out;
    ui::Menu menu;
    if (!menu.start_menu_ui(std::make_unique<ui::doc::CpuRaster>(1920, 1080), nullptr, 1920, 1080)) return out;
    menu.ui.dp_ratio = 1.5f;
    menu.ui.context->set_density_independent_pixel_ratio(1.5f);
    auto fake_clock = std::make_shared<ui::test::NetFakeClock>();
    ui::test::FakeGameRooms games(fake_clock);
    ui::test::FakeRoomFlows flows(fake_clock);
    tools::Settings settings;
    bool changed = false;
    ui::NetworkPagesInputs in(menu, games, flows, settings, changed);
    in.game_version = 0x1234abcd5678ef00ull;
    in.player_name = [] { return std::string("ALICE"); };
    games.finder = games.lobby = true;
    std::vector<ui::HeardGame> nearby;
    for (int i = 0; i < 16; ++i) {
        ui::HeardGame g;
        g.id = uint64_t(i + 1);
        g.version = in.game_version;
        g.name = "NEARBY " + std::to_string(i);
        g.seats = 4;
        g.taken = 1 + i % 3;
        nearby.push_back(g);
    }
    games.nearby = {{0, nearby}};
    for (int i = 0; i < 50; ++i) {
        net::Json g = net::Json::empty_object();
        g.set("code", net::Json::of_text("K7QX" + std::to_string(10 + i)));
        g.set("name", net::Json::of_text("PLAYER " + std::to_string(i)));
        g.set("seats", net::Json::of_number(2));
        g.set("taken", net::Json::of_number(1));
        g.set("country", net::Json::of_text("nl"));
        g.set("ms", net::Json::of_number(20 + i));
        in.list.games.push_back(g);
    }
    in.list.total = 50;
    ui::NetPageRefresh refresh(menu, in);

    testsupport::LoopRig rig(menu, settings, "/tmp/");
    testsupport::TestPaceClock& clock = rig.clock;
    rig.loop->net_pages = &refresh;
    menu.open(ui::MenuPage("", "", {ui::MenuItem("Resume", "")}));
    in.refreshing = true;  // the opening asks nothing of the fake lobby
    menu.push(ui::build_join_a_game_page(in));
    in.refreshing = false;
    for (int i = 0; i < 2 * passes; ++i) {
        const bool due = i % 2 == 0;
        clock.t += due ? 3'000'000'000 : 16'000'000;
        fake_clock->now_ms = clock.t / 1'000'000;
        const double ms = rig.pass();
        (due ? out.due_ms : out.idle_ms).push_back(ms);
        fake_clock->calls.clear();
    }
    // Where a due pass's time goes: the page's build, and its replace (the rows written and laid out).
    for (int i = 0; i < passes; ++i) {
        in.refreshing = true;
        const auto t0 = std::chrono::steady_clock::now();
        ui::MenuPage page = ui::build_join_a_game_page(in);
        const auto t1 = std::chrono::steady_clock::now();
        menu.replace(std::move(page));
        const auto t2 = std::chrono::steady_clock::now();
        in.refreshing = false;
        out.build_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        out.replace_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    menu.stop_menu_ui();
    return out;
}

// The network overlays' side of a pass: a running four-seat room (a stand-in snapshot, every card's
// round trip moved at each due rebuild) at 1920 x 1080, passes with the rebuild due (the clock
// 300 ms on) against passes without (16 ms on); a rebuild that changes nothing, with the overlay
// document's inner-markup calls it made; and the links log over a real session hosting a room.
struct OverlayPasses {
    std::vector<double> due_ms, idle_ms, same_us, links_us;
    uint64_t same_markup_calls = 0;
};

OverlaySnapshot four_seat_room(int64_t now, int32_t moved) {
    OverlaySnapshot s;
    s.now = now;
    s.net_game = s.in_room = true;
    s.game_serial = 1;
    s.host_seat = 0;
    s.code = "KT4Q";
    s.watchers = 2;
    s.difficulty = 3;
    s.rollback = false;
    const char* names[4] = {"ana", "bo", "cy", "dee"};
    for (size_t i = 0; i < 4; ++i) {
        net::SeatView& v = s.seats[i];
        v.kind = i == 2 ? 2 : 4;
        v.name = names[i];
        v.country = "fr";
        v.round_trip_ms = i == 2 ? -1 : int32_t(20 + 30 * i) + moved;
        v.path = i == 2 ? 0 : 1;
        v.status = {3, 1, 2, 2, 1};
        s.ms_since_heard[i] = 10;
        s.turn_frame[i] = 5000;
    }
    return s;
}

OverlayPasses measure_overlay_passes(int passes) {
    OverlayPasses out;
    ui::Menu menu;
    if (!menu.start_menu_ui(std::make_unique<ui::doc::CpuRaster>(1920, 1080), nullptr, 1920, 1080)) return out;
    menu.ui.dp_ratio = 1.5f;
    menu.ui.context->set_density_independent_pixel_ratio(1.5f);
    tools::Settings settings;
    testsupport::LoopRig rig(menu, settings, "/tmp/");
    testsupport::TestPaceClock& clock = rig.clock;
    int32_t moved = 0;
    NetOverlayInputs in;
    in.menu = &menu;
    in.shared = &rig.shared;
    in.settings = &settings;
    in.print = [](const std::string&) {};
    in.source = [&moved](int64_t now, bool) { return four_seat_room(now, moved); };
    NetOverlays overlays(std::move(in));
    rig.loop->overlays = &overlays;
    for (int i = 0; i < 2 * passes; ++i) {
        const bool due = i % 2 == 0;
        clock.t += due ? 300'000'000 : 16'000'000;
        if (due) moved = (moved + 1) % 7;
        const double ms = rig.pass();
        if (i >= 2) (due ? out.due_ms : out.idle_ms).push_back(ms);
    }
    // The same room again, past the panel's settling time: nothing to write.
    int64_t t = clock.t + 10'000'000'000;
    overlays.rebuild(t);
    const uint64_t calls = menu.inner_rml_calls;
    for (int i = 0; i < passes; ++i) {
        t += 300'000'000;
        const auto t0 = std::chrono::steady_clock::now();
        overlays.rebuild(t);
        out.same_us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    out.same_markup_calls = menu.inner_rml_calls - calls;

    // The links log over a hosted room's real session (its locked reads).
    std::unique_ptr<ui::NetGame> game = std::make_unique<ui::NetGame>();
    game->session = std::make_unique<net::Session>(net::Session::Callbacks{}, 5);
    if (game->session->host("you", 4)) {
        game->in_room = true;
        NetOverlayInputs live;
        live.game = &game;
        live.shared = &rig.shared;
        live.print = [](const std::string&) {};
        NetOverlays logs(std::move(live));
        for (int i = 0; i < 20 * passes; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            logs.links_log(int64_t(i) * 16'000'000);
            out.links_us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    menu.stop_menu_ui();
    return out;
}

void print_passes(const char* way, std::vector<double> w, const char* unit = "ms") {
    if (w.empty()) {
        std::printf("%-34s not run here\n", way);
        return;
    }
    std::sort(w.begin(), w.end());
    auto at = [&](double q) { return w[std::min(w.size() - 1, size_t(q * double(w.size())))]; };
    std::printf("%-34s %6zu passes: %.3f %s median, %.3f at 99%%, %.3f at most\n", way, w.size(), at(0.5), unit,
                at(0.99), w.back());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_app_main_pass ROMSET [--seconds N]\n");
        return 2;
    }
    double seconds = 60;
    for (int i = 2; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--seconds") seconds = std::atof(argv[i + 1]);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Figures sdl = measure(argv[1], false, seconds);
    Figures presenter = std::getenv("DISPLAY") ? measure(argv[1], true, seconds) : Figures{};
    std::printf("\nthe composite path, one board, 992 x 768 (the goal: under 1 ms of work, 57.5 a second):\n");
    print("SDL's 2D renderer (--no-gpu)", sdl);
    print("the GPU presenter, software 3D", presenter);
    const NetPasses net = measure_net_passes(400);
    std::printf("\nthe network pages' passes, Join a game open with 16 + 50 games, 1920 x 1080 (the goal: a due "
                "rebuild under 1 ms more, never waiting):\n");
    print_passes("Join a game's rebuild due", net.due_ms);
    print_passes("no rebuild due", net.idle_ms);
    print_passes("  of a due one: the page's build", net.build_ms);
    print_passes("  and its replace", net.replace_ms);
    const OverlayPasses o = measure_overlay_passes(400);
    std::printf("\nthe network overlays of a running four-seat room, 1920 x 1080 (the goals: a due rebuild with every "
                "card changed at most 0.3 ms more; one that changes nothing writes nothing, under 20 us; the links "
                "log under 5 us a pass):\n");
    print_passes("an overlay rebuild due", o.due_ms);
    print_passes("no rebuild due", o.idle_ms);
    print_passes("a rebuild changing nothing", o.same_us, "us");
    std::printf("%-34s %llu inner-markup calls in %zu rebuilds\n", "  its writes into the document",
                static_cast<unsigned long long>(o.same_markup_calls), o.same_us.size());
    print_passes("the links log, a pass", o.links_us, "us");
    return 0;
}
