// The game's run, as numbered steps: the wiring, the main loop, and the shutdown. Everything made
// here lives in play_game's scope and is released in reverse on the way out.
#include "play/main_loop.hpp"

#include "audio/audio_output.hpp"
#include "command_line.hpp"
#include "helpers.hpp"
#include "jit/loader.hpp"
#include "m3/bus/bus.hpp"
#include "m3/link/link_ring.hpp"
#include "play/game_wiring.hpp"
#include "play/graphics_inputs.hpp"
#include "play/history_status.hpp"
#include "play/board_memories.hpp"
#include "play/board_restart.hpp"
#include "play/linked_game.hpp"
#include "play/load_state.hpp"
#include "play/main_pass.hpp"
#include "play/page_builders.hpp"
#include "play/net_overlays.hpp"
#include "play/network_wiring.hpp"
#include "play/net_drivers.hpp"
#include "play/report_desk.hpp"
#include "play/run_statistics.hpp"
#include "play/save_job.hpp"
#include "play/updater.hpp"
#include "play/watch_keys.hpp"
#include "render/picture_presenter.hpp"
#include "render/png_writer.hpp"
#include "run/board_start.hpp"
#include "run/board_thread.hpp"
#include "run/build_hash.hpp"
#include "run/game_identity.hpp"
#include "run/game_board.hpp"
#include "run/net_one_board.hpp"
#include "run/net_recording.hpp"
#include "tools/pad_layouts.hpp"
#include "tools/pc_watch.hpp"
#include "tools/reports/history.hpp"
#include "tools/settings.hpp"
#include "tools/watchdog.hpp"
#include "ui/menu_ui.hpp"
#include "ui/pages/arcade_settings.hpp"
#include "ui/pages/display_page.hpp"
#include "ui/pages/filters_page.hpp"
#include "ui/pages/game_page.hpp"
#include "ui/pages/saves_page.hpp"
#include "ui/pads.hpp"
#include "ui/top_page.hpp"
#include "update/web.hpp"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <thread>

namespace {

// The current-game slot holds the record while it lives, and the watchdog reads its frame.
struct CurrentGame {
    explicit CurrentGame(GameShared& game) {
        current_game().exchange(&game);
        tools::set_current_game([&game] { return game.frame_now.load(); });
    }
    ~CurrentGame() {
        tools::set_current_game({});  // waits for a read under way
        current_game().exchange(nullptr);
    }
};

class MenuRestart final : public ui::GameRestart {
public:
    using Around = std::function<void(const std::function<void()>&)>;
    using Put = std::function<void(const saves::ArcadeSettings&)>;
    MenuRestart(Around around, Put put) : around_(std::move(around)), put_(std::move(put)) {}
    void restart() override { around_({}); }
    void restart_with(const saves::ArcadeSettings& settings) override {
        around_([&] { put_(settings); });
    }

private:
    Around around_;
    Put put_;
};

// The shown board's (board 1's) EEPROM as it runs; empty without a board.
std::vector<uint8_t> shown_board_eeprom(Shared& shared) {
    std::lock_guard<std::mutex> g(shared.lock);
    const m3::Bus* bus = shared.boards[0].bus;
    if (!bus) return {};
    std::vector<uint8_t> bytes(sizeof bus->eeprom.words);
    std::memcpy(bytes.data(), bus->eeprom.words.data(), bytes.size());
    return bytes;
}

}  // namespace

int play_game(GameStart& start) {
    const StartOptions& options = start.options;
    tools::Settings& settings = start.settings;

    // 1-3. The shared record, the last run's crash as a notice, the saver and the watchdog.
    auto shared = std::make_unique<GameShared>();
    if (!start.last_crash.empty())
        ui::post_notice(shared->notices, "THE LAST RUN CRASHED: ESC > GAME > REPORT A PROBLEM", 12);
    shared->saver = start.saver;
    shared->problems = start.saver;  // the run loop's and the network game's problems
    shared->watchdog = &start.watchdog;  // the pacing board beats it once a frame
    CurrentGame slot(*shared);
    // 4. The game history: the last run's game read back, and the PC's condition sampled during
    // each network game.
    tools::history::History& history = tools::history::History::instance();
    history.start(start.data + "last-game.txt", [] { return tools::make_pc_sampler(); }, battery_percent);

    // 6. What waits for the project goes up in the background, with the user's yes.
    const ReportReach reach = report_reach();
    ReportSending report_sending(start.data, options.frames_mode, start.env.test_reports,
                                 reach.uploads ? tools::problems::Upload(upload_report_quiet) : nullptr);
    report_sending.pass(settings.send_reports, false);
    report_sending.start();

    // 7. The command line's part.
    shared->seats = options.boards;
    shared->stop_at_frame = options.frames;
    shared->record_path = options.record_path;
    shared->load_state_path = options.load_state_path;
    shared->last_save = options.load_state_path;
    shared->net_save_key = options.net_save_key;
    shared->real_net_board = options.netboard_real;
    shared->old_link = options.net_old_link;
    shared->net_board_mode = static_cast<uint8_t>(options.net_board_mode);
    shared->fog_over_nothing = options.fog_over_nothing;
    shared->midi_burst = options.midi_burst;
    shared->dma_instant = options.dma_instant;
    shared->sleep_pacing = options.sleep_pacing;

    // 8. The sound.
    tools::start_step(start.watchdog, "setting up the sound");
    std::unique_ptr<audio::AudioOutput> sound;
    if (!options.mute) {
        const audio::Levels levels = audio::levels_of(settings);
        sound = audio::make_audio_output(start.rom, levels.effects, levels.music, audio::sound_outputs_of(settings));
        shared->sound = sound.get();
    }

    // 9. How the picture is made.
    DisplaySetUp display(start.gpu && start.presenter ? start.gpu : nullptr, start.window, settings, *shared);
    if (start.renderer_3d) display.adopt(*start.renderer_3d);
    display();

    // 11. The folders (one that is there already is fine) and the undo state's path in the saves
    // folder, the one place it is made.
    shared->saves_folder = start.data + "saves/";
    shared->screenshots_folder = start.data + "screenshots/";
    for (const std::string* folder : {&shared->saves_folder, &shared->screenshots_folder}) {
        std::error_code ec;
        std::filesystem::create_directories(*folder, ec);
    }
    shared->undo_path = shared->saves_folder + "quarrend-undo.state";

    // 12. F10's last save.
    if (shared->load_state_path.empty()) {
        shared->last_save = find_last_save(shared->saves_folder);
        if (!shared->last_save.empty()) std::printf("quarrend: F10's last save: %s\n", shared->last_save.c_str());
    }

    // 13. The boards' stored memories, unless this is a "--frames" run.
    const size_t own_boards = std::min<size_t>(std::max<uint64_t>(shared->seats, 1), kBoardSlots);
    if (!options.frames_mode) load_board_memories(start.data, *shared, own_boards);

    // The save states' writer and reader (before the boards, which use them).
    GameSaveJob save_job(*shared);
    SaveFileReader save_reader;
    shared->save_job = &save_job;
    shared->save_parser = &save_reader;

    // 14. The boards' meeting points. A room's switch to one board, at a meeting, sets the game up
    // over its boards as they stand (its records outlive the boards' game).
    NetOneBoard one_board(*shared);
    BoardThreads boards;
    BoardTimes times;
    shared->board_times = &times;
    start_boards(*shared, boards);

    // 15. The pads.
    tools::add_generic_layouts();
    tools::start_step(start.watchdog, "starting the game (waiting for its first picture)");
    ui::PadList pads;
    ui::add_connected_pads(pads);  // says how many SDL has
    std::fflush(stdout);

    // 16, 17. The picture, and the steps' marks while the smooth-motion log is on.
    MainLoop loop(start, *shared, display, pads, steady_pace_clock());
    loop.sound = sound.get();
    loop.marks.on = options.smooth_log || start.env.smooth_log;
    // "--smooth-log" writes the log to smooth_log.txt beside the program; the variable alone, or a
    // file that can't be opened, to standard output.
    std::unique_ptr<FILE, int (*)(FILE*)> smooth_file(nullptr, std::fclose);
    if (options.smooth_log) {
        char* base = SDL_GetBasePath();
        if (base) {
            smooth_file.reset(std::fopen((std::string(base) + "smooth_log.txt").c_str(), "w"));
            SDL_free(base);
        }
        if (smooth_file) loop.smooth_log = smooth_file.get();
    }

    // 24. The scripted menu keys, for the loop; the variable goes, so that a program started from
    // here doesn't see it.
    if (start.env.menu_keys) {
        loop.menu_keys = parse_menu_keys(*start.env.menu_keys);
        unsetenv("QUARREND_MENU_KEYS");
        if (start.menu) start.menu->key_log = !loop.menu_keys.empty();
    }

    // 25. The boards' threads, then the loop. Until the first controls are read every input is
    // released (the inputs are active low).
    for (BoardSlot& b : shared->boards) b.window.input_word = 0xFFFFFF;
    const m3::RomSet& rom = start.rom;
    // A room's game adds its network part to each board it makes.
    std::function<void(GameBoardRun&, size_t)> net_dress;
    boards.one_board_start = [&](tools::one_board::Game& game) {
        return one_board.switch_on(game, boards.ring.get(), boards.rollback.get());
    };
    const BoardRunMaker make_board = [&](size_t b) -> std::unique_ptr<BoardRun> {
        auto run = std::make_unique<GameBoardRun>(b, rom, boards.ring.get(), *boards.turns, *shared, times);
        one_board.board_made(b, net_dress ? run.get() : nullptr);
        if (net_dress) net_dress(*run, b);
        return run;
    };
    start_board_threads(*shared, boards, make_board);

    // The loads, with the undo: checked over scratch boards, loaded as the boards start again.
    BoardRestart restart(*shared, boards, make_board, sound.get(), &rom);
    StateLoader::Services load_services;
    load_services.check = [&](const std::string& path) {
        const uint64_t fingerprint = shared->build_hash != 0 ? shared->build_hash : build_hash();
        return saves::check_save_file(path, rom, board_start_settings(0, *shared, nullptr, board_clock_now()),
                                      fingerprint);
    };
    load_services.restart = [&](const std::function<void()>& action) {
        restart.restart_sound_boards(action);
        loop.boards_restarted();
    };
    load_services.now_ns = [] {
        return int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count());
    };
    load_services.sleep_ms = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    load_services.save_key = [&] { return ui::hotkey_name_upper(0, settings, pads); };
    load_services.load_key = [&] { return ui::hotkey_name_upper(1, settings, pads); };
    const auto check = load_services.check;
    StateLoader loader(*shared, std::move(load_services));
    loop.loader = &loader;

    // The Saves page, which the Load hotkey opens; a load it chose runs once the menu has closed.
    saves::SaveInfoCache save_cache;
    ui::ArcadeSettingsCopy arcade;  // the Arcade settings page edits it
    std::optional<std::pair<saves::CheckedState, std::string>> chosen_load;
    // The menu's section pages reach the game through these; they live as long as the menu's use.
    std::optional<ui::DisplayPageInputs> display_inputs;
    std::optional<ui::FiltersPageInputs> filters_inputs;
    std::optional<ui::GraphicsPageInputs> graphics_inputs;
    std::optional<ui::SoundPageInputs> sound_inputs;
    std::optional<ui::ControlsPageInputs> controls_inputs;
    std::optional<ui::RomSetPageInputs> rom_set_inputs;
    std::optional<ui::GamePageInputs> game_inputs;
    std::optional<ui::TopPageInputs> top_inputs;
    std::optional<PlayUpdates> play_updates;
    std::optional<ui::UpdatePageInputs> update_inputs;
    ReportDeskPages report_desk;
    PageBuilders builders;
    std::optional<NetworkWiring> network;
    std::optional<NetOverlays> overlays;
    std::optional<LinkedGame> linked;
    std::optional<DirectDriver> direct_driver;
    // The menu's restarts: the boards stopped around an action, the loop's counts afresh.
    const auto menu_restart_around = [&](const std::function<void()>& action) {
        restart.restart_sound_boards(action);
        loop.boards_restarted();
    };
    // Stopping the boards closes the arcade link's room for good: a restart of the game while it
    // runs linked leaves the room first.
    const auto game_restart_around = [&](const std::function<void()>& action) {
        if (linked && linked->linked() && network) network->flows().leave_direct_room("the game was restarted");
        menu_restart_around(action);
    };
    MenuRestart menu_restart(
        game_restart_around,
        [&](const saves::ArcadeSettings& values) {
            write_arcade_settings_task(*shared, own_boards, values, start.data, !options.frames_mode);
        });
    if (start.menu) {
        ui::Menu& menu = *start.menu;
        SDL_Window* window = start.window;
        display_inputs.emplace(ui::DisplayPageInputs{
            menu, settings, loop.settings_changed,
            [window](bool on) {
                if (window) SDL_SetWindowFullscreen(window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
            },
            [&display] { display.pending = true; }, [&shared] { return shared->side_width.load(); }});
        PicturePresenter* presenter = start.presenter;
        filters_inputs.emplace(ui::FiltersPageInputs{menu, settings, loop.settings_changed, nullptr, nullptr});
        if (presenter) {
            filters_inputs->set_look = [presenter](int look, int filter) { set_look(*presenter, look, filter); };
            filters_inputs->set_2d_scaling = [presenter](int kind, int percent) {
                set_2d_scaling(*presenter, kind, percent);
            };
        }
        graphics_inputs.emplace(graphics_page_inputs(menu, settings, loop.settings_changed, display));
        controls_inputs.emplace(ui::ControlsPageInputs{
            menu, ui::Controls{settings, loop.settings_changed, pads, loop.events.menu_pad, shared->notices}});
        const auto make_saves_page = [&] {
            ui::SavesPageInputs in{menu, shared->notices, save_cache};
            in.saves_folder = shared->saves_folder;
            in.fingerprint = shared->build_hash != 0 ? shared->build_hash : build_hash();
            in.network_play = shared->net != nullptr;
            in.save_key_text = ui::hotkey_text(0, settings, pads);
            in.check = check;
            in.load = [&](saves::CheckedState c, const std::string& title) { chosen_load.emplace(std::move(c), title); };
            in.forget_last_save = [&](const std::string& path) {
                std::lock_guard<std::mutex> g(shared->lock);
                if (shared->last_save == path) shared->last_save.clear();
            };
            return ui::build_saves_page(in);
        };
        game_inputs.emplace(ui::GamePageInputs{
            menu, settings, loop.settings_changed, loop.running, loop.restart_request, loop.test_hold_until,
            loop.service_hold_until, menu_restart,
            ui::ArcadeSettingsPageInputs{menu, arcade, [&] { return shown_board_eeprom(*shared); }}, pads,
            program_version, start.data});
        // 22. The report desk: the zip and the issue from the data folder, sent as an issue under
        // the user's login when the build names the code host; the stored login read off the main
        // thread.
        wire_report_desk(report_desk, menu, settings, loop.settings_changed, shared->notices, start.data,
                         [&pads] { return pad_names(pads); }, reach);
        game_inputs->report = &*report_desk.pages;
        if (reach.issues || reach.uploads) loop.reports = &*report_desk.pages;
        loop.ask_about_reports = reach.uploads;
        game_inputs->cabinets = shared->seats;
        game_inputs->installs_off = start.env.update_install_off;
        game_inputs->network_game = [&] { return shared->net != nullptr; };
        game_inputs->saves_page = make_saves_page;
        rom_set_inputs.emplace(
            ui::RomSetPageInputs{menu, loop.rom_choices, shared->notices, start.rom_path, start.cache_folder});
        game_inputs->rom_set = &*rom_set_inputs;
        sound_inputs.emplace(ui::SoundPageInputs{menu, settings, loop.settings_changed, sound.get(), nullptr, nullptr});
        top_inputs.emplace(ui::TopPageInputs{menu, loop.running, &*display_inputs, &*filters_inputs, &*sound_inputs,
                                             &*game_inputs});
        top_inputs->graphics = &*graphics_inputs;
        top_inputs->controls = &*controls_inputs;

        // Network play: its pages over the network game's and the arcade link's holders, with the
        // identities every PC of a room compares.
        const BoardTiming timing = BoardTiming::with_old_link(shared->old_link);
        const size_t entries = jit::function_rows().size();
        uint64_t game_version = game_identity(rom, entries, shared->real_net_board ? &timing : nullptr);
        // A test room started from a state file: only PCs that hold the same file meet.
        std::vector<uint8_t> test_state;
        if (start.env.test_net_state && !start.env.test_net_state->empty())
            test_state = read_test_net_state(*start.env.test_net_state, game_version);
        network.emplace(NetworkWiringInputs{
            menu, settings, loop.settings_changed, *shared, shared->notices, game_version, link_identity(rom, entries),
            program_version, menu_restart_around,
            [&] {
                if (sound) sound->reopen(audio::sound_outputs_of(settings));
            },
            [&](size_t seat, unsigned region) {
                LocalPlay local{seat, region, own_boards, start.data, !options.frames_mode, {}, {}};
                local.close_recording = [&] { leave_net_recording(*shared, {}); };
                local.seal_recordings =
                    reports_wanted(settings.send_reports, options.frames_mode, start.env.test_reports);
                back_to_local_play(*shared, local);
                // The minute after a problem of the game left is over: its follow-up is saved now.
                if (start.saver) start.saver->save_follow_ups_now();
            },
            [&] { return ui::build_top_page(*top_inputs); }, NetGameRunInputs{},
            [&linked] {
                if (linked) linked->unlink();
            },
            [&] { return reports_wanted(settings.send_reports, options.frames_mode, start.env.test_reports); }});
        linked.emplace(LinkedGameInputs{*shared, menu_restart_around, &network->boards_linked(), {}, {}});
        loop.linked = &*linked;
        loop.link_menu = &network->link_menu();
        if (DirectDriverSwitches direct = DirectDriverSwitches::read(); !direct.direct.empty()) {
            direct_driver.emplace(std::move(direct), network->link_menu(), network->links(), [&] {
                ui::open_top_page(*top_inputs);
                menu.push(builders.link_room());
            });
            loop.direct_driver = [&](int64_t now) { direct_driver->pass(now); };
        }
        NetGameRunInputs& run = network->run_inputs();
        run.restart = [&](const std::function<void()>& action, const std::function<void()>& with_ring) {
            restart.restart_sound_boards(action, with_ring);
            loop.boards_restarted();
        };
        run.ring = [&boards] { return boards.ring.get(); };
        run.dress = &net_dress;
        run.own_save_job = &save_job;
        run.input_seat = [&loop](uint64_t seat) { loop.events.input_seat = seat; };
        run.fixed_rollback = options.net_rollback;
        run.start_state = std::move(test_state);
        if (options.net_delay >= 0) run.fixed_delay = uint64_t(options.net_delay);
        top_inputs->network = &network->pages();
        game_inputs->network_game_started = [&] { return network->game() && network->game()->started; };
        if (start.updates) {
            play_updates.emplace(*start.updates);
            // The Update page says how the last start's try of its release ended.
            if (!options.update_failed.empty()) play_updates->set_last_try({options.update_failed, options.update_why});
            update_inputs.emplace(ui::UpdatePageInputs{menu, *play_updates, loop.running, loop.restart_request,
                                                       settings, pads, program_version});
            update_inputs->installs_off = start.env.update_install_off;
            update_inputs->network_game = [&] { return shared->net != nullptr; };
            game_inputs->update = &*play_updates;
            top_inputs->update = &*update_inputs;
            loop.update = &*update_inputs;
            builders.update = [&] { return ui::build_update_page(*update_inputs); };
            network->pages().open_update_page = [&] { ui::open_update_page(*update_inputs); };
        }
        loop.events.top = &*top_inputs;

        // 23. The page builders, once, over what start-up made. The report desk and the updater
        // fill theirs as they are wired in here; until then those stay empty.
        builders.display = [&] { return ui::build_display_page(*display_inputs); };
        builders.filters = [&] { return ui::build_filters_page(*filters_inputs); };
        builders.saves = make_saves_page;
        builders.report_problem = [&] { return ui::report_problem_page(*report_desk.pages); };
        builders.report_number = [&](int32_t number) { return report_number_page(report_desk, number); };
        builders.join_a_game = [&] { return network->join_a_game_page(); };
        builders.link_room = [&] { return network->link_room_page(); };
        builders.your_room = [&] { return network->your_room_page(); };
        // The network pages follow their rooms each pass; a quit while the room's game plays asks.
        loop.net_pages = &network->refresh();
        NetOverlayInputs overlay_inputs;
        overlay_inputs.menu = &menu;
        overlay_inputs.shared = shared.get();
        overlay_inputs.game = &network->game();
        overlay_inputs.links = &network->links();
        overlay_inputs.linked = &*linked;
        overlay_inputs.settings = &settings;
        overlay_inputs.banner = &network->banner;
        overlay_inputs.banner_until = &network->banner_until;
        overlay_inputs.test_bars = start.env.test_bars;
        overlay_inputs.test_seat_bars = start.env.test_seat_bars;
        if (const char* flags = std::getenv("QUARREND_TEST_FLAGS")) overlay_inputs.test_flags = flags;
        overlays.emplace(std::move(overlay_inputs));
        loop.overlays = &*overlays;
        loop.events.link = &network->links();
        loop.events.leave = &network->leave_context();
        loop.events.seat_keys = [&, watched = WatchedSeat{}](const SDL_Event& e) mutable {
            return watch_seat_event(e, *shared, watched, loop.events.input_seat, shared->seats,
                                    std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
        };
        loop.open_saves_page = [&] {
            // Over the top page, as the menu always opens: Esc goes back to it.
            ui::open_top_page(*top_inputs);
            menu.push(builders.saves());
        };
        loop.after_menu_closed = [&] {
            // The arcade settings a page changed: into every board, the game started again.
            ui::close_arcade_settings(arcade, menu_restart);
            if (!chosen_load) return;
            auto [checked, title] = std::move(*chosen_load);
            chosen_load.reset();
            loader.load_with_undo(std::move(checked), title);
        };
    }
    if (start.updates) announce_handover(options, shared->notices);
    TestCrash test_crash(std::getenv("QUARREND_TEST_CRASH"));
    for (bool more = true, first = true; more; first = false) {
        // The second pass begins with the first picture shown: the new version proved itself.
        if (start.updates && !first) record_start_progress(*start.updates, net::install::StartProgress::FirstPicture);
        more = loop.pass();
        test_crash.pass(shared->frame_now.load(std::memory_order_relaxed));
        if (start.updates) {
            watch_update_check(*start.updates, shared->notices);
            // The Network play page names the newer version once the check has found it.
            if (network && play_updates && !network->pages().newer_version)
                if (const auto found = play_updates->release()) network->pages().newer_version = found->version;
        }
        report_sending.pass(settings.send_reports, shared->net != nullptr);
        if (network)
            network->pass(int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count()));
        if (start.after_pass) start.after_pass(loop);
    }

    // The shutdown. 1. The settings, when something changed (never in a "--frames" run).
    if ((loop.settings_changed || loop.events.window_moved) && !options.frames_mode && start.settings_writable) {
        const std::string error = tools::write_settings(start.settings_path, settings);
        if (error.empty())
            start.settings_saved = tools::settings_text(settings);
        else
            std::printf("settings: %s\n", error.c_str());
    }
    // 2. The game no longer held; the watchdog stands down.
    shared->paused.exchange(false);
    start.watchdog.arm(false);
    // 3. Nothing more goes up in the background, and uploads under way end (a test's sending at
    // the close of a network game excepted).
    report_sending.closing();
    if (!start.env.test_reports) net::stop_transfers();
    // 4, 5, 7. The network game left (its records for the project, written by the leave once a
    // game, and its goodbye), and the arcade link's room; a linked run's boards stop first, so
    // that its room goes without a restart of them.
    if (linked && linked->linked()) {
        stop_board_threads(*shared, boards);
        linked->closed();
    }
    const bool network_game_at_close = shared->net != nullptr;
    if (network) network->leave_all();
    // 8. The test switch sends what the game left, its sealed recordings too, and logs each.
    if (network_game_at_close) report_sending.send_at_close(settings.send_reports, upload_report_logged);
    // 6. The board threads.
    stop_board_threads(*shared, boards);
    save_job.wait();  // a save under way is written whole
    // 7. The boards' memories, as the boards left them in their slots; not after a one-board game,
    // whose other cabinets ran here only as side runs.
    if (!options.frames_mode && !shared->one_board_ran) write_board_memories(start.data, *shared, own_boards);
    // 11. The network game (its threads joined) and the pages' lobby connections, then the sound;
    // 12. the pads.
    if (network) network->close();
    shared->sound = nullptr;
    sound.reset();
    for (SDL_GameController* pad : pads.pads) SDL_GameControllerClose(pad);
    pads.pads.clear();
    // 18. The smooth-motion matcher's thread stops (the rest goes with the loop).
    loop.smooth.matcher.reset();
    // 15, 17. Pictures still being written get a moment.
    render::wait_for_png_writers(std::chrono::seconds(2));
    // 19. The report sender's thread.
    report_sending.wait();
    // 20. The game history's thread, once the network game's end is written.
    history.stop();
    std::printf("quarrend: closed normally\n");
    std::fflush(stdout);
    if (start.updates) finish_update_run(*start.updates, loop.restart_request);
    return loop.exit_code;
}
