// The run loop's side of one-board mode: see one_board_start.hpp.
#include "run/one_board_start.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <utility>

#include "jit/board_build.hpp"
#include "m3/bus/bus.hpp"
#include "m3/link/net_board.hpp"
#include "run/cabinet_side_runs.hpp"
#include "run/one_board/game.hpp"
#include "run/remote/clock.hpp"
#include "run/shared.hpp"
#include "tools/turns.hpp"

double OneBoardRun::waiting_seconds() {
    std::lock_guard lock(game_.mutex);
    return game_.held_wait_seconds;
}

bool OneBoardRun::all_others_shadows() { return game_.all_others_shadows(); }

bool OneBoardRun::hand_back(size_t board, tools::Turns& turns, uint32_t count, std::string& status) {
    if (board >= game_.boards.size() || !game_.boards[board] || board == game_.settings.own) {
        status = "handed back by a board not of the one-board game";
        return false;
    }
    std::string note;
    ++hand_backs_;
    tools::one_board::Board& b = *game_.boards[board];
    if (game_.hand_back(b, turns, count, note)) {
        // Without other machines to ask nothing else sends a shadow back: it goes once calm again.
        if (!game_.settings.ask_whole) b.hand_back_when_calm = true;
        return true;
    }
    status = note;
    return false;
}

bool OneBoardRun::pending_hand_back() {
    std::lock_guard lock(game_.mutex);
    return !game_.pending_hand_back.empty();
}

void OneBoardRun::frame_ended(uint64_t frame) { game_.progress(frame); }

void OneBoardRun::staying_board_ended() { game_.stop_fetchers(); }

uint64_t start_one_board(Shared& shared, OneBoardRun& run, const std::function<uint64_t()>& start,
                         const std::function<void(const std::string&)>& print) {
    shared.one_board_on = false;
    const uint64_t from = start();
    shared.one_board_from = from;
    shared.one_board = &run;
    char line[200];
    std::snprintf(line, sizeof line,
                  "quarrend: one board here from frame %llu: the other cabinet held whole until the game is calm, "
                  "then made from its player's buttons\n",
                  static_cast<unsigned long long>(from));
    if (print) {
        print(line);
    } else {
        std::fputs(line, stdout);
        std::fflush(stdout);
    }
    return from;
}

SinglePlayOneBoard::SinglePlayOneBoard(Shared& shared, size_t boards, size_t own, InputWord input)
    : shared_(shared), own_(own), input_(std::move(input)), game_(std::make_unique<tools::one_board::Game>()),
      side_runs_(std::make_unique<LateSideRuns>()), seen_(boards, nullptr) {
    if (boards < 2 || own >= boards) throw std::invalid_argument("one board: needs two boards or more, one of them staying");
    run_ = std::make_unique<OneBoardRun>(*game_);
}

// The game first: its fetch threads and hooks reach the boards and the side runs.
SinglePlayOneBoard::~SinglePlayOneBoard() {
    if (shared_.one_board == run_.get()) shared_.one_board = nullptr;
    run_.reset();
    game_.reset();
}

void SinglePlayOneBoard::install() {
    shared_.own_board = own_;
    shared_.one_board = run_.get();
}

SideRuns* SinglePlayOneBoard::side_runs_of(size_t board) { return board == own_ ? side_runs_.get() : nullptr; }

void SinglePlayOneBoard::frame_end(size_t board, recomp::Board& run, const HeldCode& held_code) {
    {
        std::lock_guard g(lock_);
        if (board < seen_.size()) seen_[board] = &run;
    }
    if (board != own_) return;
    if (ready_) {
        keep_life_line();
        return;
    }
    // Set up at the first of its frame ends after every board has run a frame: until then every
    // board runs whole, as in a whole run. It never waits for them: a turn passed here would move
    // the other boards' packets to other points of this board's frames than the whole run's.
    {
        std::lock_guard g(lock_);
        if (std::any_of(seen_.begin(), seen_.end(), [](recomp::Board* b) { return b == nullptr; })) return;
    }
    set_up(held_code);
}

void SinglePlayOneBoard::set_up(const HeldCode& held_code) {
    namespace ob = tools::one_board;
    const size_t n = seen_.size();
    std::vector<ob::Board*> boards(n, nullptr);
    boards_.resize(n);
    clocks_.resize(n);
    for (size_t b = 0; b < n; ++b) {
        recomp::Board& r = *seen_[b];
        clocks_[b] = std::make_unique<tools::remote::Clock>(r.timing());
        boards_[b] = std::make_unique<ob::Board>();
        ob::Board& o = *boards_[b];
        o.context = &r.context();
        o.bus = &r.bus();
        o.clock = clocks_[b].get();
        o.timing = &r.timing();
        o.index = b;
        boards[b] = &o;
    }
    const uint64_t frame = clocks_[own_]->frame();
    ob::Game::Settings s;
    s.own = own_;
    for (size_t b = 0; b < n; ++b)
        if (b != own_) s.others.push_back(b);
    s.start_frame = frame;
    s.side_runs = true;
    s.check_shadows = true;
    s.coin_window = 60;
    s.side_slack = 8;
    s.master_lead = 0;
    s.keep_seeds = true;  // no machine to ask: a shadow's own bytes come from its seeds
    s.input_at = [input = input_](uint64_t board, uint64_t f) {
        const uint32_t word = input(board, f);
        return ob::InputBytes{uint8_t(word), uint8_t(word >> 16), true};
    };
    game_->set_up(boards, std::move(s));

    ob::Board& staying = *boards_[own_];
    tools::remote::Cabinets& cabinets = *staying.cabinets;
    if (held_code) cabinets.own_board_code = held_code;
    const int workers = tools::remote::Cabinets::choose_worker_count(
        std::getenv("QUARREND_SIDE_THREAD"), std::getenv("QUARREND_SIDE_WORKERS"), std::thread::hardware_concurrency(),
        n - 1);
    cabinets.worker_count = std::min<int>(workers, int(n - 1));
    // The ring's boards exchange in board order at a frame's end. A board made by side runs
    // exchanges just before the next board running whole (the staying board or a shadow), or just
    // after the last one, as it did running whole; a shadow's own board ticks it.
    std::vector<m3::NetBoardDevice*> devices(n, nullptr);
    for (size_t b = 0; b < n; ++b) {
        m3::Bus& bus = *boards_[b]->bus;
        if (!bus.net_board) continue;
        own_nets_.push_back(std::move(bus.net_board));
        devices[b] = own_nets_.back().get();
    }
    const auto made = [this, c = &cabinets](size_t b) {
        if (b == own_) return false;
        const tools::remote::Remote* r = c->find_remote(b);
        return r && r->linked;
    };
    for (size_t k = 0; k < n; ++k) {
        if (!devices[k]) continue;
        boards_[k]->bus->net_board = std::make_unique<TickedNetBoard>(*devices[k], [k, n, devices, made] {
            size_t first = k;
            while (first > 0 && made(first - 1)) --first;
            for (size_t b = first; b < k; ++b)
                if (devices[b]) devices[b]->frame_tick();
            devices[k]->frame_tick();
            size_t last = k + 1;
            while (last < n && made(last)) ++last;
            if (last == n)
                for (size_t b = k + 1; b < n; ++b)
                    if (devices[b]) devices[b]->frame_tick();
        });
    }
    for (uint64_t b : game_->settings.others) {
        ob::Board& o = *boards_[b];
        // Every board ran whole until now: each other one starts as a shadow of itself, its net
        // board the one its side runs drive once it is handed back.
        {
            std::lock_guard lock(staying.mutex);
            cabinets.stop_remote(b);
            if (tools::remote::Remote* r = cabinets.find_remote(b)) {
                r->net_board = (o.bus->net_board || o.bus->net_board_override) ? &o.bus->net_device() : nullptr;
                // The side runs' frame end leaves its tick to the ring order above.
                if (r->net_board) {
                    held_ticks_.push_back(std::make_unique<TickedNetBoard>(*r->net_board, nullptr));
                    r->net_board = held_ticks_.back().get();
                }
            }
        }
        std::lock_guard lock(o.mutex);
        o.is_shadow = true;
        o.hand_back_when_calm = true;
    }
    side_runs_->from = frame;
    side_runs_->inner = std::make_unique<CabinetSideRuns>(cabinets, own_);
    start_one_board(shared_, *run_, [frame] { return frame; });
    ready_ = true;
}

// On the staying board's thread, its side runs' workers done: they write the remotes.
void SinglePlayOneBoard::keep_life_line() {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_line_) return;
    next_line_ = now + std::chrono::seconds(1);
    tools::one_board::Board& staying = *boards_[own_];
    std::string line = "one board " + std::to_string(own_) + ":";
    uint64_t lost = 0;
    {
        std::lock_guard lock(staying.mutex);
        staying.cabinets->wait_workers();
        for (const tools::remote::Remote& r : staying.cabinets->remotes) {
            const char* life = r.linked                 ? "side runs"
                               : r.shadow && r.hand_back ? "a shadow, handed back at its count"
                               : r.shadow                ? "a shadow"
                                                         : "waiting";
            line += " board " + std::to_string(r.board) + " " + life + ",";
            lost += r.lost_frames.size();
        }
    }
    line += " calm " + std::to_string(staying.calm.load()) + ", " + std::to_string(run_->hand_backs()) +
            " handed back, lost frames " + std::to_string(lost);
    std::lock_guard g(lock_);
    life_ = std::move(line);
}

std::string SinglePlayOneBoard::take_life_line() {
    std::lock_guard g(lock_);
    return std::exchange(life_, {});
}
