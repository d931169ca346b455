// The adapters of the rooms' interfaces to the objects the main function holds: see net_rooms.hpp.
#include "ui/pages/net_rooms.hpp"

#include "net/lobby/lobby_address.hpp"
#include "ui/pages/net_game.hpp"
#include "ui/pages/room_texts.hpp"

namespace ui {

// Without a room the calls here answer with empty values, so the pages can ask at any time, before
// a room is made or after it is left.
net::DirectRoomView DirectRoomLinks::view() const { return room_ ? room_->view() : net::DirectRoomView{}; }

// The reason is cleared when there is no room, so a caller that reuses its string doesn't show an
// old one. `why` may be null.
bool DirectRoomLinks::can_start(std::string* why) const {
    if (room_) return room_->can_start(why);
    if (why) why->clear();
    return false;
}

// False means either no room or a room that refused; can_start gives the reason for the second.
bool DirectRoomLinks::start() { return room_ && room_->start(); }

void DirectRoomLinks::set_ready(bool ready) {
    if (room_) room_->set_ready(ready);
}

std::string DirectRoomLinks::status_text() const { return link_room_state_text(room_.get(), busy_); }

std::string DirectRoomLinks::code_text() const { return link_room_code_text(lobby_.get(), busy_); }

std::pair<uint8_t, uint32_t> DirectRoomLinks::waiting_for() const {
    return room_ ? room_->waiting_for() : std::pair<uint8_t, uint32_t>{255, 0};
}

net::DirectLinkStats DirectRoomLinks::link_stats() const { return room_ ? room_->link_stats() : net::DirectLinkStats{}; }

bool DirectRoomLinks::lobby_connected() const { return lobby_ && lobby_->lobby.connected; }

void DirectRoomLinks::send_lobby(const net::Json& message) {
    if (lobby_) lobby_->lobby.send(message);
}

// Reading empties the queue of this type: with lists A, B and C waiting, C is returned and the
// other two are dropped. A second call right after gives nothing until another message comes, so
// the caller must keep what it gets.
std::optional<net::Json> DirectRoomLinks::last_lobby_message(const std::string& type) {
    std::optional<net::Json> last;
    if (!lobby_) return last;
    // Only the newest list counts; what came before it is stale.
    while (std::optional<net::Json> m = lobby_->lobby.wait_for(type, 0)) last = std::move(m);
    return last;
}

// `finder` points to an owner held elsewhere, hence two tests: a null pointer means no place for a
// finder, an empty owner means none made yet. An open error is returned only by the call that made
// the finder; later calls return an empty text.
std::string DirectRoomLinks::make_finder() {
    if (!finder) return "no finder here";
    if (*finder) return {};
    *finder = std::make_unique<net::DirectRoomFinder>(link_version);
    // The finder stays when its port can't be had: it isn't tried again.
    return (*finder)->open() ? std::string() : (*finder)->error();
}

std::vector<net::DirectRoomFinder::Room> DirectRoomLinks::nearby_rooms() {
    return finder && *finder ? (*finder)->poll() : std::vector<net::DirectRoomFinder::Room>{};
}

void DirectRoomLinks::connect_lobby(const std::string& version_hex, const std::string& player) {
    if (connect_link_lobby) connect_link_lobby(version_hex, player);
}

bool LiveGameRooms::game_started() const { return game_ && game_->started; }

std::string LiveGameRooms::status_line() const { return game_ ? game_->shown_text() : std::string(); }

std::string LiveGameRooms::game_code() const { return game_ ? game_->code() : std::string(); }

std::string LiveGameRooms::room_summary() const { return net_room_status_text(game_.get(), watch_); }

// Unlike the arcade-link finder, this one is made anew at each call. The assignment destroys the
// old finder before open() runs on the new one.
std::string LiveGameRooms::make_finder() {
    finder_ = std::make_unique<net::RoomFinder>();
    return finder_->open() ? std::string() : finder_->error();
}

// Each announcement is copied into the pages' own record, with the address turned into text, so
// the result doesn't depend on the finder afterwards.
std::vector<HeardGame> LiveGameRooms::nearby_games() {
    std::vector<HeardGame> out;
    if (!finder_) return out;
    for (const net::RoomAnnouncement& a : finder_->room_announcements()) {
        HeardGame g;
        g.id = a.id;
        g.version = a.build;
        g.name = a.name;
        g.seats = a.seat_count;
        g.taken = a.players;
        g.started = a.running;
        g.address = net::to_string(a.address);
        g.spectators = a.spectators;
        // The settings are read by position: stage, area, difficulty. A sender and this reader
        // have to agree on that order.
        g.stage = a.settings[0];
        g.area = a.settings[1];
        g.difficulty = a.settings[2];
        out.push_back(std::move(g));
    }
    return out;
}

// A new client replaces the previous one, and messages not yet read from the old one go with it.
// Nothing is returned here; a failure is read later through problem().
void LiveGameRooms::connect_lobby(const std::string& version_hex, const std::string& player) {
    lobby_ = std::make_unique<net::LobbyClient>();
    lobby_->connect(version_hex, player, net::lobby_url(), "");
}

void LiveGameRooms::send(const net::Json& message) {
    if (lobby_) lobby_->send(message);
}

// The wait happens on the calling thread. The refresh on the main loop passes 0, which only polls;
// a longer time there would hold up the menu.
std::optional<net::Json> LiveGameRooms::wait_for(const std::string& type, int ms) {
    return lobby_ ? lobby_->wait_for(type, ms) : std::nullopt;
}

// The error is given only once the connection has closed, so an empty text covers both no client
// and one still open.
std::string LiveGameRooms::problem() const { return lobby_ && lobby_->closed ? lobby_->error() : std::string(); }

void LiveGameRooms::join_room_by_code(const std::string& code, bool watch) {
    if (by_code_) by_code_(code, watch);
}

// This and the next two read plain flags that belong to the main thread, so call them there. The
// status line and the code go through NetGame's lock instead, as a flow thread may be writing
// them.
bool LiveGameRooms::hosting() const { return game_ && game_->hosting; }

bool LiveGameRooms::on_internet() const { return game_ && game_->through_lobby; }

bool LiveGameRooms::watching() const { return game_ && game_->watching; }

// The sign is tested before the cast, since -1 as a size_t would become a huge index.
std::string LiveGameRooms::seat_text(int seat) const {
    // No game: an empty line, not "-" (the room's size is unknown).
    return game_ && seat >= 0 ? net_seat_name_text(std::size_t(seat), game_.get()) : std::string();
}

// A missing game is passed on as null here, so the text function chooses the words for it; only a
// negative seat gives an empty line.
std::string LiveGameRooms::watch_seat_text(int seat) const {
    return seat >= 0 ? net_seat_text(std::size_t(seat), game_.get(), watch_) : std::string();
}

void LiveGameRooms::offer(int where, int seats, bool listed) {
    if (offer_game) offer_game(where, seats, listed);
}

}  // namespace ui
