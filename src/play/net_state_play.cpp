// A network game's every board's state and who plays our cabinet: see net_state_play.hpp.
#include "play/net_state_play.hpp"

#include "m3/state/state.hpp"
#include "tools/join_bases.hpp"
#include "tools/net_play.hpp"
#include "tools/rollback/linked.hpp"
#include "tools/node_check.hpp"
#include "tools/state_request.hpp"

#include <cstdio>
#include <cstdlib>

namespace {

std::string format(const char* pattern, auto... values) {
    char line[320];
    std::snprintf(line, sizeof line, pattern, values...);
    return line;
}

double seconds_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

}  // namespace

NetStatePlay::NetStatePlay(tools::NetPlay& net_play, Shared& shared, const NetSwitches& switches, std::string who)
    : net_play_(net_play), session_(*net_play.session), shared_(shared), switches_(switches), target_(session_),
      worker_(target_), state_room_(net_play), room_(net_play), catch_up_(shared, room_, [this](std::uint64_t frame, std::uint64_t target, double speed) {
          session_.ask_for_cabinet(frame, target, speed > 0 ? speed : session_.frame_rate());
          say(format(": caught up at frame %llu: our cabinet asked for\n", static_cast<unsigned long long>(frame)));
      }), who_(std::move(who)) {}

void NetStatePlay::board_states(std::size_t board, std::uint64_t frame, bool shown, FrameBoard& bus) {
    if (shared_.spectator || shared_.seats < 2) return;
    // What the join bases capture is of this frame's end: a safe point at another frame takes none.
    tools::net_frame::FrameEnd end;
    end.request = [&bus, frame](std::function<void(unsigned)> hook) {
        bus.at_safe_point([&bus, frame, hook = std::move(hook)](unsigned v) {
            if (bus.frames() == frame) hook(v);
        });
    };
    end.walk = [&bus](m3::State& s) { bus.walk_state(s); };
    end.ring_counts = [&bus] { return bus.ring_counts(); };
    if (board != shared_.own_board) {
        tools::net_frame::JoinBases::board_frame_end(net_play_, board, shared_.own_board, frame,
                                                     shared_.rollback, shared_.seats, end);
        return;
    }
    if (!shown) return;
    our_backup(board, frame, bus);
    tools::net_frame::JoinBases::own_frame_end(net_play_, shared_.seats, board, frame,
                                               shared_.rollback, maker_, end);
}

void NetStatePlay::our_backup(std::size_t board, std::uint64_t frame, FrameBoard& bus) {
    // Further back than any going back reaches: the boards started again from an earlier state, and
    // the backups start again with them (whole to every seat).
    if (frame + shared_.rollback_depth + tools::NetPlay::kBackupEvery < maker_.frame) {
        maker_ = tools::backup::Maker{};
        backup_asked_ = 0;
    }
    // Back at or before the frame asked: a going back loaded the board, and the request with it.
    if (maker_.busy && frame <= backup_asked_) maker_.busy = false;
    tools::NetPlay::BackupBoard side;
    side.own_board = board;
    side.seats = shared_.seats;
    side.walk = [&bus](m3::State& s) { bus.walk_state(s); };
    side.ring_counts = [&bus] { return bus.ring_counts(); };
    auto at_safe_point = [&](std::function<void()> job) {
        maker_.busy = true;
        backup_asked_ = frame;
        bus.at_safe_point([this, &bus, frame, job = std::move(job)](unsigned) {
            // Another frame than asked: nothing of this one to take.
            if (bus.frames() != frame) {
                maker_.busy = false;
                return;
            }
            job();
        });
    };
    tools::rollback::Linked* linked = shared_.rollback;
    if (!linked) {
        if (!net_play_.backup_may_be_taken(maker_, false, shared_.seats, frame)) return;
        at_safe_point([this, side, frame] { net_play_.backup_step(maker_, side, frame); });
        return;
    }
    // With rollback a frame may still run again: its state is kept at its frame end and becomes the
    // backup once final. A frame end at or before a kept frame runs it again: that state goes.
    auto& kept = maker_.settled_states;
    kept.erase(kept.lower_bound(frame), kept.end());
    if (maker_.busy) return;
    if (!kept.empty()) {
        const std::uint64_t d = kept.begin()->first;
        if (linked->settled(d))
            at_safe_point([this, side, d] { net_play_.backup_step(maker_, side, d, true); });
        else if (frame - d >= tools::NetPlay::kFinalWithin)
            kept.clear();
        return;
    }
    if (!net_play_.backup_may_be_taken(maker_, false, shared_.seats, frame)) return;
    at_safe_point([this, side, frame] {
        const auto [taken, sent] = side.ring_counts();
        maker_.keep(frame, side.walk, taken, sent);
        maker_.busy = false;
    });
}

void NetStatePlay::state_asks(std::uint64_t frame, FrameBoard&) {
    tools::rollback::Linked* linked = shared_.rollback;
    std::function<bool(std::uint64_t)> is_final;
    if (linked) is_final = [linked](std::uint64_t d) { return linked->settled(d); };
    // Requests are held whole here (none by backup), so no backup jobs are asked for.
    net_play_.send_final_states(frame, is_final, nullptr);
    net_play_.answer_gone_requests(frame);
}

bool NetStatePlay::send_state_if_asked(std::size_t, std::uint64_t frame, bool leaving, FrameBoard& bus) {
    if (shared_.spectator) return false;
    const tools::NetPlay::SaveState save = [&bus](std::vector<std::uint8_t>& out) {
        m3::State s;
        bus.walk_state(s);
        out = std::move(s.out);
    };
    // A held frame's end again: a going back runs it anew, and the state saved the first time
    // (on guessed inputs, maybe) is replaced at this run's safe point.
    if (shared_.rollback) {
        bool again;
        {
            std::lock_guard lock(net_play_.requests_lock);
            again = net_play_.held_states.count(frame) != 0;
        }
        if (again)
            bus.at_safe_point([this, &bus, frame, save](unsigned) {
                if (bus.frames() == frame) net_play_.hold_until_final(frame, {}, bus.ring_counts(), save, false);
            });
    }
    std::vector<std::uint8_t> seats = net_play_.due_state_requests(frame, shared_.seats);
    if (seats.empty()) return false;
    // Without rollback every frame here is final; leaving, we won't be here once it is.
    const bool now = leaving || !shared_.rollback;
    bus.at_safe_point([this, &bus, seats = std::move(seats), frame, now, leaving, save](unsigned) {
        if (now) {
            net_play_.send_whole_state(frame, seats, bus.ring_counts(), save);
            // The main thread's leave waits for this (then for the session to send it).
            if (leaving && shared_.leave_after == frame) shared_.state_sent = true;
        } else {
            net_play_.hold_until_final(frame, seats, bus.ring_counts(), save, false);
        }
    });
    return true;
}

void NetStatePlay::say(const std::string& line) const {
    const std::string text = who_ + line;
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

void NetStatePlay::speaking(std::size_t board, std::uint64_t frame, std::span<const std::uint8_t> ram) {
    if (board != shared_.own_board || shared_.spectator) return;
    const auto check = net_play_.node_check();
    if (!check) return;
    static const bool no_speak = std::getenv("ONEBOARD_NO_SPEAK") != nullptr;
    const bool at_once = shared_.rollback && !no_speak && tools::speaks_at_once(ram, board);
    if (std::getenv("SPEAK_DEBUG") && ram.size() > 1310768) {
        auto be32 = [&](std::size_t a) {
            return std::uint32_t{ram[a]} << 24 | std::uint32_t{ram[a + 1]} << 16 | std::uint32_t{ram[a + 2]} << 8 | ram[a + 3];
        };
        const std::uint32_t team = be32(0x140128), sync = be32(0x14002C);
        const std::uint64_t words = std::uint64_t{team} << 32 | sync;
        char line[160];
        if (words != speak_words_) {
            std::snprintf(line, sizeof line, "node check: our board's team %08x sync %08x at frame %llu\n", team, sync,
                          static_cast<unsigned long long>(frame));
            std::fputs(line, stdout);
        }
        if (int(at_once) != spoke_at_once_) {
            std::snprintf(line, sizeof line, "node check: our packets sent %s from frame %llu (team %08x, sync %08x)\n",
                          at_once ? "at once (out of the team)" : "once settled (in the team)",
                          static_cast<unsigned long long>(frame), team, sync);
            std::fputs(line, stdout);
            std::fflush(stdout);
        }
        speak_words_ = words;
    }
    spoke_at_once_ = at_once;
    check->set_speaking(at_once);
}

void NetStatePlay::watching(std::uint64_t frame) {
    // A spectator's catching up is the watchers' own.
    if (!shared_.spectator) catch_up_.step(frame);
}

bool NetStatePlay::take_put_back() { return net_play_.put_back.exchange(false); }

void NetStatePlay::state_came(std::uint64_t frame, std::vector<std::uint8_t> state) {
    std::lock_guard<std::mutex> g(lock_);
    state_ = std::move(state);
    state_frame_ = frame;
    state_at_ = Clock::now();
}

std::uint64_t NetStatePlay::state_frame() const {
    std::lock_guard<std::mutex> g(lock_);
    return state_frame_;
}

std::pair<std::uint64_t, std::vector<std::uint8_t>> NetStatePlay::take_came_state() {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<std::uint8_t> state = std::move(state_);
    state_.clear();
    return {state_frame_, std::move(state)};
}

void NetStatePlay::started_from_state(std::uint64_t frame, bool joining) {
    // A put-back catches up as a joiner does, its cabinet ours still.
    if (!joining) return;
    if (session_.watching()) {
        // A spectator has no cabinet to ask for and runs behind the room: it only starts from here.
        watched_ = true;
        return;
    }
    shared_.joined = true;
    shared_.joined_at = frame;
    joined_ = true;
}

void NetStatePlay::keep_up(std::uint64_t F) {
    const std::uint64_t delay = shared_.input_delay;
    const std::uint8_t ours = static_cast<std::uint8_t>(shared_.own_board);
    std::uint64_t given = 0;
    {
        // A frame not known yet (all ones) is no hand-back.
        std::lock_guard<std::mutex> g(net_play_.play_lock);
        const auto it = net_play_.taken_frames.find(ours);
        if (it != net_play_.taken_frames.end() && it->second != ~0ull) given = it->second;
    }

    if (joined_ && first_frame_ == 0) {
        first_frame_ = F;
        first_frame_at_ = Clock::now();
        say(format(": running on from every board's state, frame %llu: catching up\n",
                   static_cast<unsigned long long>(F)));
    }
    if (watched_ && first_frame_at_ == Clock::time_point{}) {
        first_frame_ = F;
        first_frame_at_ = Clock::now();
    }
    if (given != 0 && given != hand_back_) {
        hand_back_ = given;
        say(format(": our cabinet ours from frame %llu\n", static_cast<unsigned long long>(given)));
    }
    if (hand_back_ != 0 && F >= hand_back_ && reached_ != hand_back_) {
        reached_ = hand_back_;
        if (in_step_at_ == Clock::time_point{}) in_step_at_ = Clock::now();
        shared_.watching = false;
        shared_.seat_kept = false;
    }

    // --step-aside-at A: the last frame of our inputs is A, asked while they still end there.
    if (const std::uint64_t A = switches_.step_aside_at; A != 0 && !aside_asked_ && F + delay >= A + 1) {
        aside_asked_ = true;
        if (session_.step_aside(A)) {
            if (A > F) shared_.step_aside_at = A;
        } else {
            say(format(": stepping aside after frame %llu refused\n", static_cast<unsigned long long>(A)));
        }
    }
    // --take-back-at B: our cabinet asked for back.
    if (const std::uint64_t B = switches_.take_back_at; B != 0 && !back_asked_ && F >= B) {
        back_asked_ = true;
        session_.ask_for_cabinet(F, 0, session_.frame_rate());
        say(format(": our cabinet asked for back at frame %llu\n", static_cast<unsigned long long>(F)));
    }
    // --part-at P: with --let-go while our inputs still end there (the others idle our cabinet
    // after it), else once they went past it (the others drop our seat); we leave with our last
    // inputs.
    if (const std::uint64_t P = switches_.part_at; P != 0 && !parted_ && (switches_.let_go || F >= P)) {
        parted_ = true;
        session_.part_after(P);
        shared_.leave_after = switches_.let_go ? P : F + delay;
        shared_.leave_and_stop = true;
    }
}

void NetStatePlay::save_for_the_room(std::uint64_t at) {
    {
        std::lock_guard<std::mutex> g(shared_.lock);
        shared_.save_path = "every board's state at frame " + std::to_string(at);
        shared_.on_saved = [this, at](std::string, std::vector<std::uint8_t> state) { worker_.hand(at, std::move(state)); };
    }
    shared_.save_is_net = true;
    shared_.save_at_frame = at;
}

void NetStatePlay::every_board_request(std::size_t, std::uint64_t F) {
    if (shared_.save_at_frame != 0) return;  // one save at a time: the next frame
    // In one-board mode every board is made whole here before its state goes.
    const std::uint64_t from = shared_.one_board_from;
    tools::StateRequestGame* game =
        shared_.one_board && from != ~0ull && F >= from ? shared_.one_board.load()->state_request() : nullptr;
    if (shared_.one_board && from != ~0ull && F >= from && !game) return;
    tools::answer_state_request(request_, state_room_, shared_.rollback_asked != 0, shared_.own_board, F, due_, game,
                                who_);
    // While the request waits for every seat's inputs the pace runs each frame a little longer, so
    // that the frames whose inputs are in catch up with the present.
    shared_.state_asked.store(request_.state_asked, std::memory_order_relaxed);
    const std::uint64_t at = due_.exchange(0);
    if (at == 0) return;
    if (at <= F) {
        say(format(": every board's state due at frame %llu, past here (%llu)\n",
                   static_cast<unsigned long long>(at), static_cast<unsigned long long>(F)));
        return;
    }
    save_for_the_room(at);
    say(format(": every board's state taken at frame %llu\n", static_cast<unsigned long long>(at)));
}

std::string NetStatePlay::transfer_line(net::Session& session) {
    const std::string line = session.transfer_line();
    return line.empty() ? std::string() : "; transfer " + line;
}

std::string NetStatePlay::join_figures(net::Session& session) {
    if (!joined_ && !watched_) return {};
    const auto at = [this](Clock::time_point t) {
        return t == Clock::time_point{} ? -1.0 : seconds_between(join_asked_at_, t);
    };
    Clock::time_point came;
    std::uint64_t frame;
    {
        std::lock_guard<std::mutex> g(lock_);
        came = state_at_;
        frame = state_frame_;
    }
    if (watched_)
        return who_ + format(": watching in progress: every board's state at frame %llu here %.2f s after the "
                      "watch request, its first frame %llu %.2f s\n",
                      static_cast<unsigned long long>(frame), at(came), static_cast<unsigned long long>(first_frame_),
                      at(first_frame_at_));
    return who_ + format(": joined in progress: every board's state at frame %llu here %.2f s after the join "
                  "request, its first frame %.2f s, our cabinet from frame %llu %.2f s; the transfer's peak %zu KB\n",
                  static_cast<unsigned long long>(frame), at(came), at(first_frame_at_),
                  static_cast<unsigned long long>(hand_back_), at(in_step_at_), session.join_transfer_peak() / 1024);
}

