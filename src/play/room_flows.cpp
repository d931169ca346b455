// The room flows in the game: see room_flows.hpp.
#include "play/room_flows.hpp"

#include "m3/bus/bus.hpp"
#include "net/event_log.hpp"
#include "net/transport/address.hpp"
#include "play/net_start.hpp"
#include "tools/eeprom_images.hpp"
#include "tools/net_play.hpp"
#include "tools/reports/history.hpp"
#include "ui/notices.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

// Takes the game into and out of rooms. Each way into a network game first waits for the previous
// game's drop, destroys what the holder still has and builds a new game from the wiring, whose
// prepared hook hands this arcade's memories to the session. The host's start reaches the session
// before the wiring's callback runs. Leaving works through a fixed order and passes the old game
// to a thread for destruction; the next way in, the next leave or the destructor joins that
// thread.
ArcadeMemories arcade_memories(Shared& shared) {
    ArcadeMemories m;
    std::lock_guard<std::mutex> g(shared.lock);
    const BoardSlot& slot = shared.boards[0];
    if (const m3::Bus* bus = slot.bus) {
        // Both memories are copied out under the lock, so the result doesn't depend on the board
        // once the lock is released.
        m.eeprom = tools::eeprom_bytes(bus->eeprom.words);
        if (bus->backup_ram) m.backup_ram.assign(bus->backup_ram, bus->backup_ram + m3::Bus::backup_ram_size);
        return m;
    }
    // The slot keeps the words in the machine's order; the image puts each high byte first. A
    // damaged copy goes as it is, and the room sees it isn't valid.
    m.eeprom = slot.eeprom;
    if (m.eeprom.size() == tools::kEepromImageBytes) {
        std::array<uint16_t, 64> words{};
        // On a little-endian PC the word 0x1234 lies in the slot as 34 12 and comes out of
        // eeprom_bytes as 12 34.
        std::memcpy(words.data(), slot.eeprom.data(), tools::kEepromImageBytes);
        m.eeprom = tools::eeprom_bytes(words);
    }
    m.backup_ram = slot.backup_ram;
    return m;
}

RoomHints room_hints(std::span<const uint8_t> image, bool hosting, bool started) {
    RoomHints hints;
    // This check comes before the fixed offsets below are read; an image that fails it gives 0 for
    // both hints.
    if (!tools::eeprom_image_valid(image)) return hints;
    hints.link_byte = image[24];
    // Bytes 00 03 give the word 3 and the hint 4. Adding 1 keeps a stored 0 apart from the 0 that
    // means no hint.
    const unsigned word16 = unsigned(image[32]) << 8 | image[33];
    if (hosting && !started && word16 <= 4) hints.seat_hint = uint8_t(word16 + 1);
    return hints;
}

// localtime_r splits the moment into local fields and timegm reads those fields as UTC: on a PC
// two hours ahead of UTC, 1000 becomes 8200. A time that can't be split comes back unchanged.
int64_t local_wall_clock(int64_t unix_seconds) {
    const std::time_t t = std::time_t(unix_seconds);
    std::tm fields{};
    if (!localtime_r(&t, &fields)) return unix_seconds;
    return int64_t(timegm(&fields));
}

GameRoomFlows::GameRoomFlows(RoomFlowsWiring wiring) : w_(std::move(wiring)) {
    // Every new game, offered or joined here or by the lobby's actions, gets this arcade's memories.
    w_.start.prepared = [this](ui::NetGame& game) {
        // The hook holds a bare this, and each start handed out carries a copy of it, so these
        // flows must outlive every use of such a copy.
        ArcadeMemories m = w_.memories ? w_.memories() : ArcadeMemories{};
        // The hints are read before the image is moved into the session below. An invalid image
        // sets both back to 0, so nothing stays from the game before.
        const RoomHints hints = room_hints(m.eeprom, game.hosting, game.started);
        link_byte = hints.link_byte;
        seat_hint = hints.seat_hint;
        if (game.session) game.session->set_join_blobs(std::move(m.eeprom), std::move(m.backup_ram));
    };
}

void GameRoomFlows::say(const std::string& line) const {
    print_line(w_.print, line);
}

// Fills in a copy, so the wiring keeps its own name. The callback's name replaces the wired one,
// even when it is empty, and an empty name then becomes PLAYER.
ui::NetGameStart GameRoomFlows::start_now() const {
    ui::NetGameStart start = w_.start;
    if (w_.player_name) start.player_name = w_.player_name();
    if (start.player_name.empty()) start.player_name = "PLAYER";
    return start;
}

// Destroying a std::thread that is still joinable ends the program, so the last drop is joined
// here.
GameRoomFlows::~GameRoomFlows() { finish_dropping(); }

void GameRoomFlows::finish_dropping() {
    if (dropping_.joinable()) dropping_.join();
}

ui::NetGame& GameRoomFlows::prepare_net_game(bool hosting) {
    finish_dropping();
    std::unique_ptr<ui::NetGame>& holder = *w_.game;
    holder.reset();  // its flow thread joined before it goes
    holder = ui::new_net_game(start_now(), hosting);
    game_present = true;
    return *holder;
}

void GameRoomFlows::lobby_room(const std::string& code, bool watch) {
    finish_dropping();
    // Dropped before the call: the assignment alone would build the new game while the old one
    // still lived.
    w_.game->reset();
    *w_.game = ui::join_by_code_action(code, watch, start_now());
    game_present = true;
}

void GameRoomFlows::offer_room(int where, int seats) {
    finish_dropping();
    // Below, a seat count under 1 is raised to 1 before the cast, since -1 as unsigned would be a
    // huge number.
    w_.game->reset();
    *w_.game = ui::offer_action(where, unsigned(std::max(seats, 1)), start_now());
    game_present = true;
}

void GameRoomFlows::nearby(const ui::HeardGame& heard, bool watch) {
    const std::string name = start_now().player_name;
    ui::NetGame& game = prepare_net_game();
    game.watching = watch;
    const char* verb = watch ? "watch" : "join";
    const std::optional<net::Address> host = net::parse_address(heard.address);
    // Filled by whichever step stops the attempt. Success returns from inside the last branch, so
    // only a failure gets to the fail call at the end.
    std::string why;
    if (!game.session) {
        why = "no session";
    } else if (!host) {
        why = "the room's address (" + heard.address + ") can't be read";
    } else {
        net::RoomOffer offer;
        offer.session_id = heard.id;
        offer.build_id = w_.start.build_id;
        offer.host_name = heard.name;
        // Clamped before it is narrowed: 300 becomes 255, where the cast alone would give 44.
        offer.seat_count = uint8_t(std::clamp(heard.seats, 0, 255));
        offer.host = *host;
        offer.candidates = {*host};
        if (watch ? game.session->watch(offer, name) : game.session->join(offer, name)) {
            game.show(std::string(watch ? "Watching " : "Joining ") + heard.name + "...");
            game.in_room = true;
            return;
        }
        why = game.session->failure();
    }
    game.fail(std::string("Can't ") + verb + ": " + why);
}

void GameRoomFlows::start_room_game() {
    ui::NetGame* game = w_.game->get();
    if (!game || !game->hosting || !game->in_room || game->failed) return;
    const int64_t now = w_.unix_now ? w_.unix_now()
                                    : int64_t(std::chrono::duration_cast<std::chrono::seconds>(
                                                  std::chrono::system_clock::now().time_since_epoch())
                                                  .count());
    // One clock reading serves both the session and the callback, so the two can't differ by a
    // second.
    const RoomStart start{local_wall_clock(now), game->through_lobby};
    if (game->session) {
        // The start value is the clock every PC's boards start with.
        net::StartInfo info;
        info.value = uint64_t(start.clock);
        info.final = room_start_flags(game->session->room_seats(), game->session->round_trips(), game->through_lobby,
                                      w_.fixed_rollback ? *w_.fixed_rollback : std::nullopt);
        game->session->start_game(info);
    }
    if (game->through_lobby && game->lobby_side) ui::send_started_update(*game);
    if (w_.room_started) w_.room_started(start);
}

void GameRoomFlows::leave_network_game(const std::string& reason) {
    std::unique_ptr<ui::NetGame>& holder = *w_.game;
    // The holder is empty after a leave, so a second call does nothing and on_left doesn't run
    // again.
    if (!holder) return;
    const bool started = holder->started;
    if (started) {
        tools::history::History& history = w_.history ? *w_.history : tools::history::History::instance();
        history.end_game(reason, history.now());
    }
    game_running = false;
    if (holder->net_play) holder->net_play->drop_problem_event();
    // The records and the board's state are written before the goodbye, while the session still
    // stands.
    if (started && w_.write_statistics) w_.write_statistics();
    if (started && w_.leave_with_state) w_.leave_with_state();
    // The goodbye's first sends go before the boards stop; its repeats (300 ms of them) go as the
    // game is dropped, off the main thread, so that single play doesn't wait for them.
    if (holder->session) holder->session->say_goodbye();
    net::events::record_to("");
    if (started && w_.back_to_own_cabinets) {
        if (w_.restart_around)
            w_.restart_around(w_.back_to_own_cabinets);
        else
            w_.back_to_own_cabinets();
    }
    // Assigning to a std::thread that is still joinable ends the program, so an earlier drop must
    // be joined first.
    finish_dropping();
    // The move empties the holder at once, so the main thread sees no game while this thread, now
    // the sole owner, destroys the old one.
    dropping_ = std::thread([gone = std::move(holder)]() mutable { gone.reset(); });
    game_present = false;
    say("quarrend: out of the network game" + (reason.empty() ? std::string() : ": " + reason) + "\n");
    if (w_.on_left) w_.on_left();
    in_room_flag = false;
    if (w_.reopen_sound) w_.reopen_sound();
}

void GameRoomFlows::leave_direct_room(const std::string& reason) {
    ui::LinkMenu* link = w_.link;
    if (!link || !link->room) return;
    // The flow thread has to end before the lobby and the room are taken down under it.
    if (link->thread.joinable()) link->thread.join();
    if (w_.link_running) *w_.link_running = false;
    link->lobby.reset();
    // The room is left here but destroyed only after the boards are out of the link.
    link->room->leave();
    if (w_.boards_linked && *w_.boards_linked) {
        if (w_.restart_around && w_.unlink_boards)
            w_.restart_around(w_.unlink_boards);
        else if (w_.unlink_boards)
            w_.unlink_boards();
        *w_.boards_linked = false;
    }
    link->room.reset();
    if (!reason.empty() && w_.notices) {
        std::string upper = reason;
        // toupper is undefined for negative values, which a plain char can hold for bytes above
        // 127, hence the cast.
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        ui::post_notice(*w_.notices, upper, 8);
    }
    say("quarrend: direct: out of the room" + (reason.empty() ? std::string() : ": " + reason) + "\n");
}
