// A room's game as this PC's boards play it. Made with the room's session (the state that comes
// for a join in progress goes to it from the session's thread); when the session's start record
// comes, the main loop starts it between passes: the boards stop, take the room's start (its
// clock, each seat's EEPROM and backup RAM, or every board's state of a game in progress), and
// run again every cabinet on the room's inputs. Leaving puts single play's parts back inside the
// restart that gives this PC its own cabinets again.
#pragma once

#include "play/net_save_job.hpp"
#include "play/net_start.hpp"
#include "play/net_state_play.hpp"
#include "run/net_frame.hpp"
#include "run/net_pace.hpp"
#include "ui/pages/net_game.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class GameBoardRun;

struct NetGameRunInputs {
    Shared* shared = nullptr;
    // The boards stopped and started again around an action, `with_ring` once their ring is made.
    NetStartLinks::Restart restart;
    std::function<m3::LinkRing*()> ring;
    // The board maker's network part: each board's run as it is made (empty: single play's).
    std::function<void(GameBoardRun&, size_t)>* dress = nullptr;
    SaveJob* own_save_job = nullptr;  // single play's, back after the game
    // The board the local keyboard and pads drive.
    std::function<void(uint64_t)> input_seat;
    // The command line's rollback window and input delay; none: chosen at the start.
    std::optional<uint64_t> fixed_rollback, fixed_delay;
    // A test room's state (QUARREND_TEST_NET_STATE): every fresh room's game starts from it.
    std::vector<uint8_t> start_state;
};

class NetGameRun final : public ui::NetGame::RunSide {
public:
    // The game's session and play record are made; the state that comes goes to `play()`.
    NetGameRun(NetGameRunInputs in, ui::NetGame& game);
    ~NetGameRun() override;

    NetStatePlay& play() { return play_; }
    // The session's start record once it came (a copy).
    std::optional<net::StartInfo> start_record() const;
    // The start, on the main thread: false when the boards couldn't start on the room's state
    // (said; the boards run this PC's game as before).
    bool start(const net::StartInfo& info);
    // Between passes once started: a put back in step with the host.
    void pass();
    // Inside the restart that leaves the game: single play's parts back.
    void release();
    bool started() const { return started_; }

private:
    void dress(GameBoardRun& run, size_t board);

    NetGameRunInputs in_;
    ui::NetGame& game_;
    Shared& shared_;
    tools::NetPlay& net_play_;
    NetStatePlay play_;
    SessionRoom room_;
    InputTableGame inputs_;
    std::unique_ptr<NetPlayPace> pace_;
    std::unique_ptr<NetSaveJob> save_job_;
    std::optional<NetStartLinks> links_;
    bool started_ = false;
};

// The start data a room's host gives every PC (its clock; each seat's memories as the seat handed
// them in) into the shared record the boards start from.
void take_room_start(Shared& shared, const net::StartInfo& info);

// Inside the restart that leaves a room's game, no board running: the shared record's network
// parts let go, `own_save_job` single play's saves again.
void release_network_hold(Shared& shared, SaveJob* own_save_job);
