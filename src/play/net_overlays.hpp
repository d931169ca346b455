// What the main loop shows over the game about the network: the seats panel (a room line, one card
// per seat, a header and a status line), short notices, the cover over the picture, the watching
// bar and the joining screen, plus two log lines (a seat's link when it changes, the last minute's
// summary). `NetOverlayBuilder` is a function of one snapshot record and the loop's clock, so tests
// and qdev drive it from fixtures; `NetOverlays` fills the record from the live objects, each value
// through its locked accessor, and hands the result to the menu, writing only what changed.
#pragma once

#include "net/session/session.hpp"
#include "net/transport/direct_room.hpp"
#include "ui/menu_page.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tools {
class InputTable;
struct Settings;
}  // namespace tools
namespace ui {
class Menu;
class LinkRooms;
struct NetGame;
struct NoticeBoard;
}  // namespace ui
struct GameShared;
class LinkedGame;

// One pass's readings.
struct OverlaySnapshot {
    int64_t now = 0;  // the pass's time, steady ns
    bool show_net = true;
    // QUARREND_TEST_BARS (negative: off) and its seat variant.
    int test_bars = -1;
    bool test_seat_bars = false;
    // The large notice the room's end leaves, while its deadline lies ahead.
    std::string banner;
    int64_t banner_until = 0;

    // The network game (none outside network play). `game_serial` tells one game object from the
    // next: a new one starts the logs afresh.
    bool net_game = false;
    uint64_t game_serial = 0;
    bool hosting = false, joined_to_watch = false, in_room = false;
    std::string code;  // the room's code; empty: none (this network)
    std::array<net::SeatView, 4> seats{};
    std::array<int32_t, 4> ms_since_heard{-1, -1, -1, -1};
    std::array<uint64_t, 4> turn_frame{};  // the latest frame of each seat's inputs
    // The input table the wrong guesses are counted over; null: no turns (windows start at 0, no
    // badges).
    tools::InputTable* inputs = nullptr;
    std::string host_name;  // the session's: the room's name
    uint8_t host_seat = 255;
    uint64_t watchers = 0;
    bool getting_back_in_step = false;  // the session asked the room for every board again
    bool one_board_back_in_step = false;
    bool taking_cabinet = false;  // our kept seat's cabinet asked for
    net::Session::TransferProgress transfer{};

    // The game's record.
    bool watching_possible = false;  // this PC watches the room's game
    bool watching_because_slow = false, seat_kept = false;
    bool joined_in_progress = false;
    int catch_up_percent = -1;
    bool rollback = false;
    uint64_t input_delay = 0;
    uint64_t inputs_wait_since = 0;  // ns; 0: not waiting
    uint64_t time_sync_slowed = 0, time_sync_sooner = 0;
    uint8_t difficulty = 0;  // as the game shows it, 1 to 5; 0 none
    int switching_to = -1;
    uint64_t show_board = 0, watched_frame = 0;
    uint64_t own_board = 0;

    // The arcade link's direct room, while its linked game runs.
    bool linked_game = false;
    net::DirectRoomView link_view{};
    std::string link_code;  // the lobby room's code; empty: this network
    std::pair<uint8_t, uint32_t> link_waiting{255, 0};  // the seat waited for and for how many ms
    net::DirectLinkStats link_stats{};

    bool catching_up() const { return joined_in_progress && catch_up_percent >= 0; }
};

// What one rebuild hands the menu.
struct OverlayFrame {
    std::string room_line;
    std::vector<ui::SeatLine> cards;
    ui::SeatListHead head;
    std::vector<std::pair<std::string, unsigned>> notices;  // text, seconds
    std::string cover;
    std::string bar_name, bar_message;  // the watching bar: both empty hides it
    struct Loading {
        std::string title;  // empty: hidden
        int percent = -1;
        std::string text, detail;
        std::vector<std::string> steps;
        int current = -1;
        friend bool operator==(const Loading&, const Loading&) = default;
    } loading;
    bool close_menu = false;
    std::vector<std::string> log;  // whole lines, each ending in "\n"
};

class NetOverlayBuilder {
public:
    // QUARREND_TEST_FLAGS: two letters per seat at 3 x the seat's index stand for its country.
    explicit NetOverlayBuilder(std::string test_flags = {}) : test_flags_(std::move(test_flags)) {}

    // Every pass: the seat links log (a seat's link when it changed, the minute's summary).
    std::vector<std::string> links_log(const OverlaySnapshot& s);
    // A rebuild of the overlays.
    OverlayFrame rebuild(const OverlaySnapshot& s);

    static constexpr int64_t kFreshNs = 4'000'000'000, kMinuteNs = 60'000'000'000;

private:
    void new_game(const OverlaySnapshot& s);
    std::string seat_name(const OverlaySnapshot& s, size_t seat) const;
    void room_line(const OverlaySnapshot& s, OverlayFrame& out);
    void seat_notices(const OverlaySnapshot& s, OverlayFrame& out);
    void own_notices(const OverlaySnapshot& s, OverlayFrame& out);
    void cards(const OverlaySnapshot& s, OverlayFrame& out);
    void switching(const OverlaySnapshot& s, OverlayFrame& out, bool& switch_text);
    void cover(const OverlaySnapshot& s, OverlayFrame& out, bool switch_text);
    void joining(const OverlaySnapshot& s, OverlayFrame& out);
    void arcade_link(const OverlaySnapshot& s, OverlayFrame& out);
    void test_screens(const OverlaySnapshot& s, OverlayFrame& out);

    std::string test_flags_;
    // The links log's, per network game.
    bool game_seen_ = false;
    uint64_t game_serial_ = 0;
    std::array<uint8_t, 4> logged_path_{};
    bool minute_started_ = false;
    int64_t minute_from_ = 0;
    uint64_t slowed_base_ = 0, sooner_base_ = 0;
    // The cards', per network game.
    uint64_t cards_serial_ = 0;
    std::array<int, 4> last_state_{-1, -1, -1, -1};
    std::array<int64_t, 4> fresh_until_{};
    std::array<std::string, 4> kept_name_, kept_country_;
    std::array<bool, 4> announced_{};
    bool own_announced_ = false;
    std::string last_cover_;
    bool cover_seen_ = false;
    // The switch and the watching bar.
    int switch_seat_ = -1;
    int64_t switch_from_ = 0;
    bool show_board_known_ = false;
    uint64_t last_show_board_ = 0;
    int64_t bar_until_ = 0;
    bool passed_599_ = false;
    // The joining screen.
    std::string phase_;
    uint64_t last_received_ = 0;
    int64_t quiet_ns_ = 0, last_rebuild_ = 0;
    bool rebuilt_once_ = false;
    // The arcade link's speed.
    bool speed_known_ = false;
    int speed_ = 100;
    int slowest_ = -1;
    uint64_t speed_frames_ = 0;
    int64_t speed_at_ = 0;
    double speed_waits_[4] = {};
};

// The whole frame onto the menu at once (qdev's pictures): the panel, the cover, the bar, the joining
// screen, and the notices posted on `notices` with the first of them shown.
void draw_overlay_frame(ui::Menu& menu, ui::NoticeBoard& notices, const OverlayFrame& frame);

// The live side: reads the network game, the game's record and the arcade link's room into a
// snapshot and hands the builder's frame to the menu, each part only when it changed.
struct NetOverlayInputs {
    ui::Menu* menu = nullptr;
    GameShared* shared = nullptr;
    std::unique_ptr<ui::NetGame>* game = nullptr;
    ui::LinkRooms* links = nullptr;
    // The arcade link's run: its panel shows while the boards run linked through the room.
    const LinkedGame* linked = nullptr;
    const tools::Settings* settings = nullptr;
    const std::string* banner = nullptr;
    const int64_t* banner_until = nullptr;
    int test_bars = -1;
    bool test_seat_bars = false;
    std::string test_flags;
    // Where the log lines go; empty: the standard output.
    std::function<void(const std::string&)> print;
    // The benchmark's stand-in for the live readings (now, whole); empty: the live objects.
    std::function<OverlaySnapshot(int64_t, bool)> source;
};

class NetOverlays {
public:
    explicit NetOverlays(NetOverlayInputs in);
    // Every pass.
    void links_log(int64_t now);
    // Every rebuild.
    void rebuild(int64_t now);
    // The readings as the rebuild takes them (the links log reads a part of them).
    OverlaySnapshot snapshot(int64_t now, bool whole) const;
    // What the last rebuild handed over.
    const OverlayFrame& last() const { return last_; }
    // For tests and the benchmark: the calls so far.
    uint64_t rebuilds = 0, links_logs = 0;

private:
    void say(const std::string& line) const;
    void apply(OverlayFrame& frame, int64_t now);

    NetOverlayInputs in_;
    NetOverlayBuilder builder_;
    OverlayFrame last_;
    bool applied_once_ = false;
    int64_t panel_changed_at_ = 0;
    const ui::NetGame* seen_game_ = nullptr;
    uint64_t serial_ = 0;
    net::Session::TransferProgress transfer_seen_{};  // the passes' since the last rebuild
};
