// A network game's frame work on each board: see net_frame.hpp.
#include "run/net_frame.hpp"

#include "net/event_log.hpp"
#include "run/linked_rollback.hpp"
#include "run/net_recording.hpp"
#include "run/one_board_start.hpp"
#include "run/run_exceptions.hpp"
#include "tools/board_digest.hpp"
#include "tools/comm_error.hpp"
#include "tools/ram_dump.hpp"
#include "tools/input_table.hpp"
#include "tools/test_presses.hpp"
#include "tools/watchdog.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>

namespace {

constexpr uint64_t kCheckValuesKept = 2400;  // frames

std::string format_frame(const char* pattern, uint64_t frame) {
    char line[160];
    std::snprintf(line, sizeof line, pattern, static_cast<unsigned long long>(frame));
    return line;
}

const std::optional<PokeSwitch>& poke_switch() {
    static const std::optional<PokeSwitch> s = parse_poke(std::getenv("QUARREND_TEST_POKE"));
    return s;
}
const std::optional<FillSwitch>& fill_switch() {
    static const std::optional<FillSwitch> s = parse_fill(std::getenv("QUARREND_TEST_FILL"));
    return s;
}
const std::optional<ProblemAtSwitch>& problem_at_switch() {
    static const std::optional<ProblemAtSwitch> s = parse_problem_at(std::getenv("QUARREND_TEST_PROBLEM_AT"));
    return s;
}
const std::optional<RamDumpSwitch>& ram_dump_switch() {
    static const std::optional<RamDumpSwitch> s = parse_ram_dump(std::getenv("QUARREND_RAM_DUMP_RANGE"));
    return s;
}
const std::optional<RamHashesSwitch>& ram_hashes_switch() {
    static const std::optional<RamHashesSwitch> s = parse_ram_hashes(std::getenv("QUARREND_RAM_HASHES"));
    return s;
}
const std::string& comm_text() {
    static const std::string text = [] {
        const char* v = std::getenv("QUARREND_TEST_COMM_TEXT");
        return std::string(v && *v ? v : "Communication error");
    }();
    return text;
}

// The switch's file, opened once per process (only the board it names writes it).
std::FILE* open_once(const std::string& path, std::once_flag& once, std::FILE*& file) {
    std::call_once(once, [&] { file = std::fopen(path.c_str(), "wb"); });
    return file;
}

std::string local_time_stamp() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &tm);
    return text;
}

// The row as the report quotes it: leading spaces dropped, each run of spaces one space.
std::string squeeze_spaces(const std::string& row) {
    std::string out;
    for (char c : row) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    return out;
}

}  // namespace

void InputTableGame::stop_inputs() { table_.stop(); }

bool NetPlaySteps::test_presses(uint64_t seat, uint64_t frame, uint8_t& first, uint8_t& third) {
    // Made once a process: the switches are read at the first frame of our own board.
    static const std::vector<tools::InputPress> presses = tools::test_presses(static_cast<uint32_t>(seat));
    return tools::press_bytes(presses, frame, first, third);
}

void store_check_value(Shared& shared, uint64_t frame, size_t board, uint64_t value) {
    std::lock_guard<std::mutex> g(shared.check_lock);
    std::vector<uint64_t>& entry = shared.check_values[frame];
    if (entry.size() <= board) entry.resize(board + 1, 0);
    entry[board] = value;
    // The recording takes a frame's values 120 frames on; without one they would pile up all game.
    if (frame > kCheckValuesKept)
        shared.check_values.erase(shared.check_values.begin(), shared.check_values.lower_bound(frame - kCheckValuesKept));
}

NetFrameHooks::NetFrameHooks(NetFrameLinks links) : l_(std::move(links)), shown_(l_.board == l_.shared.own_board) {
    if (!l_.on_check_value)
        l_.on_check_value = [&sh = l_.shared](uint64_t f, size_t b, uint64_t v) { store_check_value(sh, f, b, v); };
    if (!l_.hashes_path.empty()) {
        // A board started again (a put-back) goes on in the file its first start made.
        static std::mutex opened_lock;
        static std::set<std::string> opened;
        bool again;
        {
            std::lock_guard<std::mutex> g(opened_lock);
            again = !opened.insert(l_.hashes_path).second;
        }
        hashes_ = std::fopen(l_.hashes_path.c_str(), again ? "ab" : "wb");
        if (!hashes_) say("quarrend: can't write the RAM hashes to " + l_.hashes_path + "\n");
    }
}

NetFrameHooks::~NetFrameHooks() {
    if (hashes_) std::fclose(hashes_);
}

void NetFrameHooks::say(const std::string& text) const {
    if (l_.print) {
        l_.print(text);
        return;
    }
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

int64_t NetFrameHooks::now() const {
    if (l_.now_ns) return l_.now_ns();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double NetFrameHooks::frame_hooks(uint64_t F) {
    Shared& sh = l_.shared;

    // 1. Board states at the frame end.
    if (sh.real_net_board) l_.play.board_states(l_.board, F, shown_, l_.bus);

    // 2. Leaving a one-board game: the room is told a little ahead, by the first board here.
    uint64_t none = 0;
    if (sh.one_board && sh.leaving && sh.leave_after.compare_exchange_strong(none, F + 30)) {
        l_.room.part_after(F + 30);
        say(format_frame("quarrend: leaving after frame %llu\n", F + 30));
    }

    if (shown_) {
        if (sh.speed) sh.speed->too_slow_for_room(F);  // 4
        l_.play.keep_up(F);
        l_.play.state_asks(F, l_.bus);  // 5

        // 6. Stepping aside and leaving.
        const uint64_t aside = sh.step_aside_at, leave = sh.leave_after;
        const bool stepped = aside != 0 && F == aside;
        const bool leave_now = leave != 0 && F == leave;
        const bool asking = l_.play.send_state_if_asked(l_.board, F, stepped || leave_now, l_.bus);
        if (leave_now && !stepped && !asking) {
            sh.left = true;
            if (sh.leave_and_stop) {
                sh.stop = true;
                sh.link_alive = false;
                if (sh.inputs) sh.inputs->stop();
            }
        }
        if (stepped) {
            sh.step_aside_at = 0;
            sh.watching = true;
            sh.seat_kept = true;
            sh.rollback_from = ~0ull;
            say(format_frame("quarrend: stepped aside at frame %llu: watching, the seat kept\n", F));
        }

        l_.play.every_board_request(l_.board, F);  // 7
        // Players leaving and gone: in one-board mode their boards become whole here; otherwise
        // the notices only go.
        if (sh.net_play) {
            tools::one_board::Game* game = nullptr;
            const uint64_t from = sh.one_board_from;
            if (auto* run = dynamic_cast<OneBoardRun*>(sh.one_board.load()); run && from != ~0ull && F >= from)
                game = &run->game();
            tools::one_board::seats_leaving(leaving_, *sh.net_play, game, F, true);
        }
        saves_and_recording(F);                    // 8
        problem_at(F);                             // 9
        if (F % 30 == 0) comm_error(F);            // 10
    }

    // 11.
    if (l_.play.ended()) throw Stop{};

    // 12. QUARREND_TEST_POKE.
    if (const auto& poke = poke_switch(); poke && poke->board == l_.board && poke->frame == F) {
        l_.bus.write8(poke->address, poke->byte);
        char line[120];
        std::snprintf(line, sizeof line, "quarrend: test poke, board %u %06x = %02x at frame %llu\n", poke->board,
                      poke->address, poke->byte, static_cast<unsigned long long>(F));
        say(line);
    }

    if (const auto& fill = fill_switch(); fill && fill->frame == F) {
        const std::vector<uint8_t> bytes = fill_bytes(*fill, l_.board);
        for (uint32_t i = 0; i < fill->size; ++i) l_.bus.write8(fill->address + i, bytes[i]);
        char line[120];
        std::snprintf(line, sizeof line, "quarrend: test fill, board %zu %08x+%x at frame %llu\n", static_cast<size_t>(l_.board),
                      fill->address, fill->size, static_cast<unsigned long long>(F));
        say(line);
    }

    if (shown_) {
        if (sh.speed) sh.speed->watching(F);  // 13
        l_.play.watching(F);
        own_inputs(F);        // 14
    }

    // 15. The save of every board, each board its own part. With a rollback, not of a frame run on
    // a wrong guess, nor with a guess among the inputs read below, which the save holds: the frame
    // runs again after the next meeting and is saved then.
    if (sh.save_at_frame != 0 && sh.save_at_frame == F &&
        (!sh.rollback || ran_on_real_inputs(*sh.rollback, sh.seats, F + 1)))
        l_.bus.request_save();

    ram_switches(F);   // 16
    check_values(F);   // 17
    return read_inputs(F);  // 18
}

void NetFrameHooks::saves_and_recording(uint64_t F) {
    Shared& sh = l_.shared;
    const uint64_t D = F + 2;
    const bool whole = sh.one_board == nullptr;
    // A save done two frames ago: every board has taken its part by now.
    if (const uint64_t at = sh.save_at_frame; at != 0 && at + 2 <= F) sh.save_at_frame = 0;

    // 1. The network save state.
    if (sh.save_at_frame == 0 && sh.net_save_wanted.exchange(false)) {
        if (whole) {
            sh.save_is_net = true;
            {
                std::lock_guard<std::mutex> g(sh.lock);
                sh.save_path = sh.data_folder + "quarrend-net-" + std::to_string(D) + ".state";
                sh.on_saved = nullptr;  // into the file, not to an earlier recording's taker
            }
            sh.save_at_frame = D;
        } else {
            say("quarrend: no save state: not every board runs whole here (one board)\n");
        }
    }
    // 2. The recording.
    if (sh.record_wanted && sh.save_at_frame == 0 && !sh.watching && !sh.net_save_wanted) {
        sh.record_wanted = false;
        if (whole)
            start_net_recording(sh, D, l_.local_time ? l_.local_time() : local_time_stamp(), l_.print);
        else
            say("net: this game not recorded: not every board runs whole here (one board)\n");
    }
    // 3.
    if (sh.recording.is_open()) write_net_recording(sh, l_.print);
}

void NetFrameHooks::problem_at(uint64_t F) {
    const auto& at = problem_at_switch();
    if (!at || at->frame != F || !l_.shared.problems) return;
    tools::problems::Problem p;
    p.kind = at->kind;
    p.text = "a test's (QUARREND_TEST_PROBLEM_AT)";
    p.frame = F;
    l_.shared.problems->report(p);
}

void NetFrameHooks::comm_error(uint64_t F) {
    Shared& sh = l_.shared;
    if (sh.comm_error_seen || !sh.problems) return;
    const std::string row = find_screen_text(l_.bus.tile_memory(), comm_text());
    if (row.empty()) return;
    sh.comm_error_seen = true;
    const std::string text =
        "the game's Communication error on the screen at frame " + std::to_string(F) + ": " + squeeze_spaces(row);
    say("quarrend: " + text + "\n");
    net::events::record(net::events::Kind::note, net::events::kNoSeat, net::events::kNoSeat, 0, 0,
                        "communication error on the screen at frame " + std::to_string(F));
    if (sh.joined && F <= sh.joined_at + 600) l_.room.comm_error(F, text);
    const uint64_t D = F + 2;
    if (sh.save_at_frame != 0 || sh.one_board) {
        const char* why = sh.save_at_frame != 0 ? "a save under way)" : "not every board whole here)";
        tools::problems::Problem p;
        p.kind = "comm-error";
        p.text = text + " (no boards' state: " + why;
        p.frame = F;
        sh.problems->report(p);
        return;
    }
    sh.save_is_net = true;
    {
        std::lock_guard<std::mutex> g(sh.lock);
        // In the data folder: the working folder may be anywhere, and not writable.
        sh.save_path = sh.data_folder + "comm-error.state";
        sh.on_saved = [&sh, text, F](std::string path, std::vector<uint8_t> state) {
            if (sh.comm_error_saved)
                sh.comm_error_saved(text, F, std::move(state));
            else
                tools::report_comm_error_state(sh.problems, text, F)(std::filesystem::path(path).filename().string(),
                                                                     std::move(state));
        };
    }
    sh.save_at_frame = D;
}

void NetFrameHooks::own_inputs(uint64_t F) {
    Shared& sh = l_.shared;
    int word = 0;
    if (sh.own_board < kBoardSlots) {
        std::lock_guard<std::mutex> g(sh.lock);
        word = sh.boards[sh.own_board].window.input_word;
    }
    uint8_t first = static_cast<uint8_t>(word), second = static_cast<uint8_t>(word >> 8),
            third = static_cast<uint8_t>(word >> 16);
    l_.play.test_presses(sh.own_board, F, first, third);
    // A delay that rose skips a frame of ours, which the room's timeline fills with our last input;
    // one that fell gives a frame twice, and the room keeps the first.
    const uint64_t delay = sh.input_delay.load(std::memory_order_relaxed);
    if (delay != 0 && !first_input_sent_) l_.room.give_input(F, {0xFF, 0xFF, 0xFF, 0xFF});
    first_input_sent_ = true;
    l_.room.give_input(F + delay, {first, second, third, 0xFF});
}

void NetFrameHooks::ram_switches(uint64_t F) {
    std::span<const uint8_t> ram = l_.bus.ram();
    if (const auto& d = ram_dump_switch();
        d && d->board == l_.board && d->frame <= F && F - d->frame < d->count && d->last <= ram.size()) {
        static std::once_flag once;
        static std::FILE* file = nullptr;
        if (std::FILE* f = open_once(d->path, once, file)) {
            const uint32_t head[2] = {static_cast<uint32_t>(F), game_logic_counter(ram)};
            std::fwrite(head, sizeof head, 1, f);
            std::fwrite(ram.data() + d->first, 1, d->last - d->first, f);
            std::fflush(f);
        }
    }
    if (const auto& h = ram_hashes_switch(); h && h->board == l_.board && F >= h->frame) {
        static std::once_flag once;
        static std::FILE* file = nullptr;
        if (std::FILE* f = open_once(h->path, once, file)) {
            const std::string record = ram_hash_record(F, game_logic_counter(ram), ram);
            std::fwrite(record.data(), 1, record.size(), f);
            if (F % 16 == 0) std::fflush(f);
        }
    }
    if (hashes_) {
        const std::string record = ram_hash_record(F, game_logic_counter(ram), ram);
        std::fwrite(record.data(), 1, record.size(), hashes_);
        if (F % 16 == 0) std::fflush(hashes_);
    }
}

void NetFrameHooks::check_values(uint64_t F) {
    l_.play.speaking(l_.board, F, l_.bus.ram());
    // Every board checks while every board runs whole here; one-board mode's limit comes with it.
    if (F % 120 == 0) {
        const uint64_t value = tools::board_digest(l_.bus.ram());
        if (l_.shared.rollback) {
            // A frame that may still run again checks what its last run left.
            held_checks_[F] = value;
        } else {
            l_.room.note_frame_check(l_.board + 4 * F, value);
            if (l_.on_check_value) l_.on_check_value(F, l_.board, value);
        }
        tools::dump_ram(l_.board, F, l_.bus.ram());
    }
    if (held_checks_.empty() || !l_.shared.rollback) return;
    while (!held_checks_.empty() && held_checks_.begin()->first <= F) {
        const auto [frame, value] = *held_checks_.begin();
        // Every input of the frame real is not enough: a guess proved wrong runs it again.
        if (!l_.shared.rollback->settled(frame)) break;
        l_.room.note_frame_check(l_.board + 4 * frame, value);
        // The recording's too: without it a game with a rollback was recorded without a check value.
        if (l_.on_check_value) l_.on_check_value(frame, l_.board, value);
        held_checks_.erase(held_checks_.begin());
    }
}

namespace {

// Another board may have guessed at the frame already, and a frame run again is counted once.
void note_guessed_frame(Shared& sh, uint64_t F) {
    uint64_t last = sh.last_guessed_frame.load();
    while (F > last)
        if (sh.last_guessed_frame.compare_exchange_weak(last, F)) {
            ++sh.guessed_frames;
            return;
        }
}

}  // namespace

double NetFrameHooks::read_inputs(uint64_t F) {
    Shared& sh = l_.shared;
    // With a rollback a frame may run on a guess, and the inputs it may go back over are kept.
    const bool guesses = sh.rollback != nullptr && F >= sh.rollback_from;
    uint64_t keep = sh.rollback ? sh.rollback_depth + 2 : 0;
    if (sh.recording.is_open()) keep = std::max<uint64_t>(keep, 16);
    const uint64_t guess_window = sh.rollback_depth < 10 ? 0 : sh.rollback_depth - 10;
    const int64_t start = now();
    // Any board's wait is the game's stall (a host's shown board waits at the boards' meeting, not
    // here): the first of the waiting boards gives its start, the last one out clears it.
    if (sh.inputs_waiting.fetch_add(1) == 0) {
        sh.inputs_wait_frame = F + 1;
        sh.inputs_wait_since = static_cast<uint64_t>(start);
    }
    std::optional<uint32_t> word;
    if (sh.inputs) {
        bool guessed = false;
        word = guesses ? sh.inputs->input_or_guess(l_.board, F, static_cast<uint64_t>(sh.rollback_window), guessed,
                                                   guess_window)
                       : sh.inputs->input(l_.board, F);
        if (word && keep < F) sh.inputs->forget_before(l_.board, F - keep);
        if (guessed) note_guessed_frame(sh, F);
    }
    double waited = 0;
    last_wait_ms = static_cast<double>(now() - start) / 1e6;
    if (sh.inputs_waiting.fetch_sub(1) == 1) sh.inputs_wait_since = 0;
    if (shown_) {
        waited = last_wait_ms;
        inputs_wait_ms += waited;
    }
    if (!word || sh.stop) throw Stop{};
    uint8_t* in = l_.bus.inputs();
    for (int i = 0; i < 4; ++i) in[i] = static_cast<uint8_t>(*word >> (8 * i));
    return waited;
}
