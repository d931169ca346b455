// A room's game on this PC's boards: see net_game_run.hpp.
#include "play/net_game_run.hpp"

#include "run/game_board.hpp"
#include "run/net_board_mode.hpp"
#include "tools/data_folder.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <tuple>

void take_room_start(Shared& shared, const net::StartInfo& info) {
    const size_t cabinets = std::min<size_t>(info.cabinets, kBoardSlots);
    // Every PC starts the boards with the host's clock and the same memories: a seat nobody took
    // handed in nothing, and its board starts blank on every PC alike.
    shared.host_clock = int64_t(info.value);
    shared.room_eeproms.assign(cabinets, {});
    shared.room_backup_rams.assign(cabinets, {});
    for (size_t s = 0; s < cabinets; ++s) {
        shared.room_eeproms[s] = info.blocks[s][0];
        shared.room_backup_rams[s] = info.blocks[s][1];
    }
}

NetGameRun::NetGameRun(NetGameRunInputs in, ui::NetGame& game)
    : in_(std::move(in)), game_(game), shared_(*in_.shared), net_play_(*game.net_play),
      play_(net_play_, shared_, {}), room_(*game.session), inputs_(*game.inputs) {
    play_.mark_join_request();
}

NetGameRun::~NetGameRun() {
    if (save_job_) save_job_->wait();
    play_.drain();
}

std::optional<net::StartInfo> NetGameRun::start_record() const {
    std::lock_guard<std::mutex> g(net_play_.play_lock);
    return net_play_.start_info;
}

void NetGameRun::dress(GameBoardRun& run, size_t b) {
    run.net_frame = [this, b](FrameBoard& bus) -> std::unique_ptr<NetFrame> {
        return std::make_unique<NetFrameHooks>(NetFrameLinks{shared_, b, bus, room_, play_});
    };
}

bool NetGameRun::start(const net::StartInfo& info) {
    const size_t cabinets = std::clamp<size_t>(info.cabinets, 1, kBoardSlots);
    net_play_.session = game_.session.get();
    pace_ = std::make_unique<NetPlayPace>(net_play_, cabinets);
    save_job_ = std::make_unique<NetSaveJob>(cabinets, in_.ring);
    save_job_->prepare_first_saves();  // the recording's, two frames in
    links_.emplace(shared_, net_play_);
    links_->ring = in_.ring;
    links_->fixed_rollback = in_.fixed_rollback;
    links_->fixed_delay = in_.fixed_delay;
    links_->host = game_.hosting;
    links_->internet = game_.through_lobby;
    links_->host_save = in_.start_state;
    links_->record = true;  // every game, played or watched
    // The local keyboard and pads drive our seat's board from the start on.
    links_->started = [this] {
        if (in_.input_seat) in_.input_seat(shared_.own_board);
    };
    NetStartRecord record{info, {}, false, game_.through_lobby};
    if (info.joined_at) {
        std::tie(std::ignore, record.state) = play_.take_came_state();
        record.state_unpacked = true;  // the session hands it unpacked
    }
    bool read = true;
    links_->restart = [&](const std::function<void()>& action, const std::function<void()>& with_ring) {
        in_.restart(
            [&] {
                // The boards are made from here on as the room's: each on the room's inputs.
                shared_.net = &inputs_;
                shared_.net_play = &net_play_;
                shared_.net_pace = pace_.get();
                shared_.save_job = save_job_.get();
                shared_.data_folder = tools::data_folder();
                take_room_start(shared_, info);
                // The speed decisions stay off here for now: with them on, a slowed joiner stepped
                // aside to watch while the host went on waiting for its seat's inputs ("waiting for
                // seat 2", the joiner never gaining), so a PC too slow for the room held it back the
                // more. They come on once a seat stepped aside is idled by the others.
                shared_.speed = nullptr;
                if (in_.dress) *in_.dress = [this](GameBoardRun& run, size_t b) { dress(run, b); };
                action();
            },
            [&] {
                with_ring();
                read = !info.joined_at || !shared_.host_states.empty();
                // Joined before the boards run: their first frame is the one the catch-up counts from.
                if (read && info.joined_at) play_.started_from_state(*info.joined_at, true);
            });
    };
    start_network_game(*links_, std::move(record));
    started_ = true;
    return read;
}

void NetGameRun::pass() {
    if (started_) board_mode_pass(shared_);
    if (!started_ || !play_.take_put_back()) return;
    links_->restart = [this](const std::function<void()>& action, const std::function<void()>& with_ring) {
        in_.restart(action, with_ring);
    };
    NetStartRecord back;
    uint64_t frame;
    std::tie(frame, back.state) = play_.take_came_state();
    back.info.joined_at = frame;
    back.state_unpacked = true;
    if (put_back_in_step(*links_, std::move(back))) play_.started_from_state(frame, false);
}

void NetGameRun::release() {
    if (save_job_) save_job_->wait();
    if (in_.dress) *in_.dress = nullptr;
    release_network_hold(shared_, in_.own_save_job);
    if (in_.input_seat) in_.input_seat(0);
    started_ = false;
}

void release_network_hold(Shared& shared, SaveJob* own_save_job) {
    shared.net = nullptr;
    shared.net_play = nullptr;
    shared.speed = nullptr;
    shared.one_board_wanted = false;
    shared.every_board_wanted = false;
    shared.switching = false;
    shared.seat_switch = -1;
    shared.net_pace = nullptr;
    shared.save_job = own_save_job;
    shared.inputs = nullptr;
    shared.spectator = false;
    shared.watching = false;
    shared.seat_kept = false;
    shared.joined = false;
    shared.joined_in_progress = false;
    shared.net_running = false;
    shared.own_board = 0;
    shared.show_board = 0;
    shared.shown_board_free = false;
    shared.rollback_asked = 0;
    shared.rollback_from = ~0ull;
    shared.catch_up_mark = 0;
    shared.catch_up_percent = -1;
    shared.catch_up_watching = false;
    shared.room_eeproms.clear();
    shared.room_backup_rams.clear();
    shared.host_states.clear();
}
