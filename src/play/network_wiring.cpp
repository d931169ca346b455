// The network pages in the game: see network_wiring.hpp.
#include "play/network_wiring.hpp"
#include "play/leave_with_state.hpp"

#include "net/formats/json.hpp"
#include "play/our_status.hpp"
#include "play/run_statistics.hpp"
#include "tools/eeprom_images.hpp"
#include "tools/reports/saver.hpp"
#include "ui/notices.hpp"
#include "ui/pages/arcade_link_page.hpp"
#include "ui/pages/net_game_page.hpp"
#include "ui/pages/player_name.hpp"
#include "ui/pages/session_for_lobby.hpp"

#include <algorithm>
#include <cstdio>

namespace {

// Ties the room flows, the menu's network pages and the boards' run together, and drives them from
// the main loop. The wiring function supplies the callbacks that make a game's session, play
// record and run, and later take them down; the constructor connects the pages and the link room
// to the same holders. Each pass first starts the boards once the session has a start record, then
// serves the history, the lobby listing and the switches' drivers. Callbacks keep references to
// the wiring's members, so the object must stay in place while they can run. Leaving comes before
// closing, which needs the boards stopped.
RoomFlowsWiring flows_wiring(NetworkWiringInputs& in, std::unique_ptr<ui::NetGame>& game, ui::LinkMenu& link,
                             std::atomic<bool>& link_running, bool& boards_linked, unsigned& own_region,
                             std::function<std::optional<std::string>()> room_plan) {
    RoomFlowsWiring w;
    w.game = &game;
    // A pointer, because play_game fills the run inputs only after this wiring is made; a copy
    // taken here would keep the default.
    w.fixed_rollback = &in.run.fixed_rollback;
    w.start.build_id = in.game_version;
    w.start.lobby.options.version = in.program_version;
    // The session's notes ("... left", "the game starts ...") go to the log.
    w.start.make_session = [build = in.game_version, &in](ui::NetGame& g) {
        const auto note = [](const std::string& text) {
            std::printf("net: %s\n", text.c_str());
            std::fflush(stdout);
        };
        // The play record takes the session's events; the state that comes for a join in progress
        // goes to the game's run, made before the session can hear anything.
        g.inputs = std::make_unique<tools::InputTable>();
        // Takes the input table made just above, so the table has to exist first.
        g.net_play = std::make_unique<tools::NetPlay>(*g.inputs, build, note);
        // The state a join starts from is kept for the problem bundles; the session's problems (a
        // desync, a seat's communication error) go to the saver.
        g.net_play->set_callbacks(
            [](uint64_t frame, const std::vector<uint8_t>& packed) { tools::problems::keep_join_state(frame, packed); },
            [&shared = in.shared](const std::string& kind, const std::string& text, uint64_t frame) {
                tools::problems::report_to_saver(shared.problems, kind, text, frame);
                tools::history::note("problem %s: %s", kind.c_str(), text.c_str());
            });
        // The play record's own callbacks are the base and two are set on top; starting from an
        // empty set would cut the record off from the session's events.
        net::Session::Callbacks c = g.net_play->session_callbacks();
        c.on_notice = note;
        // Arrives on the network thread under the session's lock, so the state is only handed over
        // to be kept. The cast holds because this function puts a NetGameRun in run_side.
        c.on_state_came = [&g](uint8_t, uint64_t frame, std::vector<uint8_t> state) {
            if (g.run_side) static_cast<NetGameRun&>(*g.run_side).play().state_came(frame, std::move(state));
        };
        g.session = std::make_unique<net::Session>(std::move(c), build);
        // NetStatePlay expects the play record to have its session, so this link is set before the
        // run is made below.
        g.net_play->session = g.session.get();
        g.lobby_side = std::make_unique<ui::SessionForLobby>(*g.session);
        // A copy for this game: later changes to the run inputs reach only games made after them.
        NetGameRunInputs run = in.run;
        run.shared = &in.shared;
        g.run_side = std::make_unique<NetGameRun>(std::move(run), g);
    };
    w.player_name = [&settings = in.settings] { return ui::current_player_name(settings); };
    // A valid EEPROM image gives the region from two bytes, high byte first: 0x01 and 0x02 make
    // 0x0102. With an invalid image own_region keeps its earlier value, 0 before the first game.
    w.memories = [&shared = in.shared, &own_region] {
        ArcadeMemories m = arcade_memories(shared);
        // The region our own cabinet goes back to after the game.
        if (tools::eeprom_image_valid(m.eeprom)) own_region = unsigned(m.eeprom[24]) << 8 | m.eeprom[25];
        return m;
    };
    w.restart_around = in.restart_around;
    w.reopen_sound = in.reopen_sound;
    // The local cabinets are put back before the room's run lets go. The run is checked for, since
    // a game can be held without one.
    w.back_to_own_cabinets = [&in, &own_region, &game] {
        if (in.back_to_own_cabinets) in.back_to_own_cabinets(size_t(in.shared.own_board), own_region);
        if (game && game->run_side) static_cast<NetGameRun&>(*game->run_side).release();
    };
    // The user's yes is asked at the moment of writing. room_plan() gives nothing once the timing
    // is gone, so these records have to be written before close().
    w.write_statistics = [&in, &game, room_plan = std::move(room_plan)] {
        if (!game || !in.reports_wanted || !in.reports_wanted()) return;
        const RunStatisticsSources s =
            run_statistics_sources(in.shared, game->session.get(), game->net_play.get(), game->hosting,
                                   game->through_lobby, room_plan(), tools::history::History::instance());
        write_run_statistics(s, data_folder_outbox(in.shared.data_folder));
    };
    w.leave_with_state = [&in, &game] {
        // Both pointers are null without a game. The lambda below uses them while the state is
        // being left, so the game must not be freed until that ends.
        tools::NetPlay* play = game ? game->net_play.get() : nullptr;
        net::Session* session = game ? game->session.get() : nullptr;
        leave_with_state({in.shared, [play, session] { return network_drained(play, session); }});
    };
    w.link = &link;
    w.link_running = &link_running;
    w.boards_linked = &boards_linked;
    w.unlink_boards = [&in] {
        if (in.unlink_boards) in.unlink_boards();
    };
    w.notices = &in.notices;
    return w;
}

}  // namespace

// The parts are built over references to each other, so the declaration order in the header
// counts: in_, game_ and the link's holders before flows_, then rooms_ and links_ before pages_.
// The room_plan lambda reads timing_, which is built after flows_, so it must not be called during
// construction.
NetworkWiring::NetworkWiring(NetworkWiringInputs in)
    : in_(std::move(in)),
      flows_(flows_wiring(in_, game_, link_, link_running_, boards_linked_, own_region_, [this] { return room_plan(); })),
      room_pass_(game_, {}),
      history_pass_({in_.shared}),
      rooms_(game_, watch_, game_finder_, game_lobby_,
             [this](const std::string& code, bool watch) { flows_.lobby_room(code, watch); }),
      links_(link_.room, link_.lobby, link_.busy),
      pages_(in_.menu, rooms_, flows_, in_.settings, in_.settings_changed),
      refresh_(in_.menu, pages_) {
    ui::Menu& menu = in_.menu;
    rooms_.offer_game = [this](int where, int seats, bool) { flows_.offer_room(where, seats); };
    links_.finder = &link_finder_;
    links_.link_version = in_.link_version;
    // The Arcade link page's list of internet rooms comes over a lobby connection of its own, made
    // when the page opens; a room's flow makes its own, so none is made beside a room.
    links_.connect_link_lobby = [this](const std::string& version_hex, const std::string& player) {
        // A joinable thread counts as a room too, even before link_.room is set. A lobby already
        // there is kept, so opening the page again doesn't connect twice.
        if (link_.room || link_.thread.joinable() || link_.lobby) return;
        link_.lobby = std::make_unique<net::LinkLobby>(link_.lobby_settings.options);
        link_.lobby->lobby.connect(version_hex, player, link_.lobby_settings.lobby_url(), "direct");
    };

    link_.build_id = in_.link_version;
    // Just a first value: the three openers below read the name again, so a changed name counts
    // for the next room.
    link_.player_name = ui::current_player_name(in_.settings);
    link_.notices = &in_.notices;
    link_.lobby_settings.options.version = in_.program_version;
    ui::use_menu_pages(link_, menu, in_.top_page, [this] { return ui::build_arcade_link_room_page(room_page_); });

    pages_.link = &links_;
    pages_.game_version = in_.game_version;
    pages_.link_version = in_.link_version;
    pages_.program_version = in_.program_version;
    pages_.top_page = in_.top_page;
    pages_.open_host_page = [this, &menu] { menu.push(ui::build_host_game_page(pages_)); };
    pages_.open_arcade_link_page = [this, &menu] { menu.push(ui::build_arcade_link_page(pages_)); };
    // Opens the top page first so that Esc has a page to go back to; push_network_game_page leaves
    // the pages beneath as they are.
    pages_.open_network_game_page = [this, &menu] {
        if (in_.top_page) menu.open(in_.top_page());
        menu.push(ui::build_network_game_page(pages_));
    };
    pages_.push_network_game_page = [this, &menu] { menu.push(ui::build_network_game_page(pages_)); };
    pages_.push_link_room_page = [this, &menu] { menu.push(ui::build_arcade_link_room_page(room_page_)); };
    pages_.join_link_room_by_code = [this](const std::string& code) {
        link_.player_name = ui::current_player_name(in_.settings);
        ui::open_link_room_through_lobby(link_, code);
    };
    pages_.host_arcade_link_room = [this](int players, int where) {
        link_.player_name = ui::current_player_name(in_.settings);
        // host_link_room gets nothing but link_, so the seats and the place must be in it before
        // the call.
        link_.seats = unsigned(players);
        link_.where = where;
        ui::host_link_room(link_);
    };
    pages_.join_link_room_directly = [this](const net::DirectRoomFinder::Room& room) {
        link_.player_name = ui::current_player_name(in_.settings);
        ui::join_nearby_link_room(link_, ui::NearbyLinkRoom{unsigned(room.seat_count), unsigned(room.taken),
                                                            room.started, room.address});
    };

    room_page_.menu = &menu;
    room_page_.room = &links_;
    room_page_.flows = &flows_;
    room_page_.post = [this](const std::string& text, unsigned seconds) { ui::post_notice(in_.notices, text, seconds); };
    room_page_.top_page = in_.top_page;
    room_page_.leave = {nullptr, &menu, &flows_, in_.top_page, {}};

    refresh_.link_room_page = [this] { return link_room_page(); };
    refresh_.link_page = [this] { return ui::build_arcade_link_page(pages_); };
    refresh_.link_list = &pages_.link_list;
    leave_ = {&quit_pending_, &menu, &flows_, in_.top_page, {}};
    // The overlays draw the banner for 6 s; its line goes to the log.
    room_pass_.on_room_ended = [this, &menu](const std::string& text) {
        flows_.leave_network_game("the host closed the room");
        banner = text;
        // room_pass_ runs inside pass(), so pass_now_ is the current pass's time: a room that ends
        // at 10 s shows its banner until 16 s.
        banner_until = pass_now_ + kBannerNs;
        std::printf("notice: %s\n", text.c_str());
        std::fflush(stdout);
        // An open menu may be showing a page of the room just left, so it returns to the top page;
        // a closed menu stays closed.
        if (menu.menu_open && in_.top_page) menu.open(in_.top_page());
    };
}

ui::MenuPage NetworkWiring::your_room_page() { return ui::build_network_game_page(pages_); }

NetGameRun* NetworkWiring::run() {
    return game_ && game_->run_side ? static_cast<NetGameRun*>(game_->run_side.get()) : nullptr;
}

// The plan is given only if the timing was made for the game held now. When a game is replaced
// between passes, timing_ still refers to the former game's session and play record until the next
// pass drops it.
std::optional<std::string> NetworkWiring::room_plan() {
    if (!timing_ || !plan_room_ || !game_ || !game_->net_play || game_.get() != timed_game_) return std::nullopt;
    return timing_->planner().room_plan_json(*game_->net_play, *plan_room_, in_.shared.own_board, in_.shared.seats);
}

// Never waits: without a start record it returns and looks again on the next pass. The start
// happens once per game; the run's pass, the timing and our status follow on each pass after that.
void NetworkWiring::start_when_the_room_starts(int64_t now) {
    NetGameRun* game_run = run();
    if (!game_run || !game_->started || !game_->session || !game_->net_play || game_.get() != timed_game_) {
        // The timing was made over plan_room_, so it goes first; close() keeps the same order.
        timing_.reset();
        plan_room_.reset();
        timed_game_ = nullptr;
    }
    if (!game_run) return;
    if (!game_->started) {
        const std::optional<net::StartInfo> info = game_run->start_record();
        if (!info) return;
        // Both marks are set before start(), so a failed start isn't tried again and the flows
        // already count the game as running when it is left.
        game_->started = true;
        flows_.game_running = true;
        if (!game_run->start(*info)) {
            // Leaving may free the game, so game_run must not be used after this call.
            flows_.leave_network_game("every board's state from the room doesn't read");
            return;
        }
    }
    game_run->pass();
    if (!timing_ && game_->session && game_->net_play && !in_.shared.spectator) {
        // plan_room_ comes first because the timing takes a reference to it. Spectators get no
        // timing.
        plan_room_.emplace(*game_->session);
        timing_.emplace(RoomTimingInputs{in_.shared, *game_->net_play, *plan_room_, !in_.run.fixed_delay});
        timed_game_ = game_.get();
    }
    if (timing_) timing_->pass(now);
    // What this PC tells the room of itself, while it plays there.
    OurStatus ours;
    ours.one_board = in_.shared.one_board != nullptr;
    ours.rollback = in_.shared.rollback_asked != 0;
    ours.input_delay = int(in_.shared.input_delay);
    ours.automatic_delay = !in_.run.fixed_delay;
    if (in_.shared.joined_in_progress) {
        // A negative percent would read as "not catching up" in the record, so it is raised to 0
        // while this PC is still joining.
        ours.catching_up = std::max(in_.shared.catch_up_percent.load(), 0);
        ours.watching_because_slow = in_.shared.catch_up_watching;
    }
    if (game_->session)
        publish_our_status(*game_->session, ours, game_->in_room, in_.shared.spectator,
                           timing_ ? timing_->status_rest() : net::PlayerStatus{});
}

// After a normal shutdown this leaves a second time, with close() already done, so leaving has to
// cope with no game and no room.
NetworkWiring::~NetworkWiring() { leave_all(); }

void NetworkWiring::pass(int64_t now) {
    pass_now_ = now;
    const RoomListing listing{in_.shared.listing_stage.load(), in_.shared.listing_area.load(),
                              in_.shared.difficulty.load()};
    // Runs first, so the steps below see a game started in this very pass. It can also leave the
    // game, which is why they test game_ again.
    start_when_the_room_starts(now);
    history_pass_.pass(now, game_ && game_->started, game_ ? game_->net_play.get() : nullptr);
    room_pass_.pass(now, listing, ui::current_player_name(in_.settings), game_ && game_->started && in_.shared.spectator);
    if (!drivers_read_) {
        drivers_read_ = true;
        NetDriverSwitches switches = NetDriverSwitches::read();
        if (!switches.join.empty() || !switches.watch.empty() || !switches.host.empty() || switches.leave_at)
            drivers_.emplace(std::move(switches), flows_, game_, pages_.open_network_game_page, &pages_.game_host.players);
    }
    if (drivers_) {
        uint64_t board_frame, watched_frame;
        {
            // The lock covers only the two frame reads; the drivers can start flows, which must
            // not run under it. A show_board past the end reads the last slot.
            std::lock_guard<std::mutex> g(in_.shared.lock);
            board_frame = in_.shared.boards[0].window.frame;
            watched_frame = in_.shared.boards[std::min<uint64_t>(in_.shared.show_board.load(), kBoardSlots - 1)].window.frame;
        }
        drivers_->pass(board_frame, watched_frame);
    }
    hold_watched_seat_while_menu_open(in_.shared, game_ && game_->started, in_.menu.menu_open);
}

// The timing refers to the game's session and play record, so it goes before the game does.
void NetworkWiring::close() {
    timing_.reset();
    plan_room_.reset();
    flows_.finish_dropping();
    game_.reset();
    game_lobby_.reset();
    link_.leave();
    game_finder_.reset();
    link_finder_.reset();
}

// The game object can outlast this call: the board threads may still be running, and close() frees
// what is left once they have stopped.
void NetworkWiring::leave_all() {
    flows_.leave_network_game("closed the game");
    flows_.leave_direct_room("");
}
