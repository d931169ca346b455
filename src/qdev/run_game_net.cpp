// run-game's network game: see run_game_net.hpp.
#include "qdev/run_game_net.hpp"

#include "m3/bus/bus.hpp"
#include "m3/link/link_ring.hpp"
#include "m3/rom/rom_set.hpp"
#include "net/session/room_finder.hpp"
#include "net/session/session.hpp"
#include "net/session/wire.hpp"
#include "net/transport/address.hpp"
#include "play/game_wiring.hpp"
#include "play/history_pass.hpp"
#include "play/leave_with_state.hpp"
#include "play/board_restart.hpp"
#include "play/board_memories.hpp"
#include "play/net_game_run.hpp"
#include "play/net_save_job.hpp"
#include "play/room_flows.hpp"
#include "play/net_start.hpp"
#include "play/net_state_play.hpp"
#include "play/room_timing.hpp"
#include "play/run_statistics.hpp"
#include "qdev/args.hpp"
#include "jit/board_build.hpp"
#include "run/board_thread.hpp"
#include "run/game_board.hpp"
#include "run/net_board_mode.hpp"
#include "run/net_frame.hpp"
#include "run/net_one_board.hpp"
#include "run/net_pace.hpp"
#include "run/net_recording.hpp"
#include "tools/data_folder.hpp"
#include "tools/eeprom_images.hpp"
#include "tools/input_table.hpp"
#include "tools/net_play.hpp"
#include "tools/pc_watch.hpp"
#include "tools/reports/history.hpp"
#include "tools/reports/problem.hpp"
#include "tools/test_presses.hpp"
#include "tools/watchdog.hpp"
#include "ui/pages/session_for_lobby.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <tuple>

namespace qdev {

namespace {

using Clock = std::chrono::steady_clock;

// Hang bounds: the room's start, and a find that hears no room.
constexpr auto kStartWait = std::chrono::seconds(120);
constexpr auto kFindWait = std::chrono::seconds(60);
// Frames left out at the front of the pace figures, counted in recorded waits of our own board.
constexpr size_t kPaceFrom = 120;  // frames
// Bounds the map of longest waits: past this size the lowest frame numbers go first, so the
// figures at the end of a long game cover its last 100,000 frames.
constexpr size_t kWaitsKept = 100'000;  // frames

// Prints the text as it is: the callers put the newline in themselves. The flush after each line
// lets a reader on a pipe see it at once.
void say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

// With --history: the problems printed as they come, then handed on.
class PrintedProblems final : public tools::problems::Saver {
public:
    // The next saver may be null: then a problem is only printed.
    explicit PrintedProblems(tools::problems::Saver* next) : next_(next) {}
    void report(tools::problems::Problem p) override {
        std::printf("run-game: problem %s: %s\n", p.kind.c_str(), p.text.c_str());
        std::fflush(stdout);
        // The problem is moved away here, so its kind and text have to be printed before this.
        if (next_) next_->report(std::move(p));
    }

private:
    tools::problems::Saver* next_;
};

int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The own board's input waits and frame times, for the lines and the end's figures.
struct Pace {
    // Guards everything below. The board threads write these fields from their frame hooks, while
    // the lines thread and run_net_game read them as the game runs.
    std::mutex lock;
    std::vector<double> waits;  // ms, one a frame of the own board
    std::map<uint64_t, double> longest_wait;  // each frame's longest wait of any board, ms
    // The pace is measured from the 120th frame on: the first ones wait for the room's start.
    uint64_t first_frame = 0, last_frame = 0;
    Clock::time_point first_at{}, last_at{};
    // Added to by our own board each frame. The lines thread takes the sum and sets it back to 0
    // under the lock, so no wait is counted in two lines.
    double second_wait_ms = 0;  // the waits since the last line
};

// Wraps a board's frame hooks to measure their input waits. Each board's wait goes into
// longest_wait; only our own board also feeds the list of waits, the frame range and the wait of
// the current second.
class TimedFrame final : public NetFrame {
public:
    TimedFrame(NetFrameLinks links, Pace& pace, bool own) : inner_(std::move(links)), pace_(&pace), own_(own) {}
    double frame_hooks(uint64_t frame) override {
        // Every board's wait: a board that waits for its cabinet's input holds the others at the
        // next meeting, so the frame waits as long as its longest wait.
        inner_.last_wait_ms = 0;
        // The wait was zeroed above so that a frame that throws before it waits notes 0 and not
        // the wait of the frame before.
        double waited;
        try {
            waited = inner_.frame_hooks(frame);
        } catch (...) {
            // A wait cut short by an exception still held the frame up, so it is noted before the
            // exception goes on to the caller.
            note_wait(frame, inner_.last_wait_ms);
            throw;
        }
        note_wait(frame, inner_.last_wait_ms);
        if (own_) {
            std::lock_guard<std::mutex> g(pace_->lock);
            const Clock::time_point now = Clock::now();
            // Tested before the push, so the mark is set on the call that finds 120 waits already
            // kept. With hooks running from frame 0, one call a frame, that is frame 120.
            if (pace_->waits.size() == kPaceFrom) {
                pace_->first_frame = frame;
                pace_->first_at = now;
            }
            pace_->waits.push_back(waited);
            pace_->last_frame = frame;
            pace_->last_at = now;
            pace_->second_wait_ms += waited;
        }
        return waited;
    }

private:
    void note_wait(uint64_t frame, double ms) {
        std::lock_guard<std::mutex> g(pace_->lock);
        // A frame not seen yet starts at 0. When board 0 waited 3 ms and board 1 waited 7 ms for
        // the same frame, the entry ends at 7, whichever came first.
        double& longest = pace_->longest_wait[frame];
        longest = std::max(longest, ms);
        while (pace_->longest_wait.size() > kWaitsKept) pace_->longest_wait.erase(pace_->longest_wait.begin());
    }

    NetFrameHooks inner_;
    Pace* pace_;
    bool own_;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// Each seat's state, and what we sent it since the last line (`sent` keeps the totals, `seconds`
// since then).
std::string seat_line(net::Session& session, const std::array<net::SeatOverview, 4>& seats, size_t count,
                      uint8_t ours, uint8_t host, uint64_t& refused, std::array<uint64_t, 4>& sent, double seconds) {
    std::string text;
    // The caller's count is started over here and summed over the other seats and the watcher
    // slots, so it is a total since the links began and not since the last line.
    refused = 0;
    for (uint8_t s = 0; s < count && s < 4; ++s) {
        const net::SeatOverview& o = seats[s];
        // The order of the tests decides the word: our own seat is "us" even when we host, and the
        // host's seat is "host" even when it isn't playing.
        const char* kind = s == ours ? "us" : s == host ? "host" : o.playing ? "player" : "idle";
        char part[200];
        int n = std::snprintf(part, sizeof part, "; seat %u %s rtt %d ms%s inputs to %llu", s + 1u, kind,
                              o.round_trip_ms, s != ours && o.ms_since_heard > 150 ? " late" : "",
                              static_cast<unsigned long long>(o.inputs_end));
        if (s != ours) {
            const net::LinkStats link = session.link_stats(s);
            refused += link.refused;
            const uint64_t total = link.bytes_sent + link.inputs_bytes_sent;
            // A total below the one kept means the link's counters began again, so all of the new
            // total counts as growth. Going from 5000 to 7000 bytes gives 2000; going from 5000 to
            // 1200 gives 1200, where a plain unsigned subtraction would wrap to a huge number.
            const uint64_t grew = total >= sent[s] ? total - sent[s] : total;
            sent[s] = total;
            // With no time passed there is no rate to give, and the part ends after the inputs.
            // Otherwise the rate is written on from where the first text stopped.
            if (seconds > 0 && n > 0)
                std::snprintf(part + n, sizeof part - static_cast<size_t>(n), ", sent %.1f KB/s",
                              static_cast<double>(grew) / 1024.0 / seconds);
        }
        text += part;
    }
    // The host's watcher slots open datagrams of their own.
    for (uint8_t k = net::kFirstSpectatorId; k < net::kFirstSpectatorId + 4; ++k) refused += session.link_stats(k).refused;
    return text;
}

// The test presses: the bot's seed and first frame, and a press script.
void test_press_options(OptionTable& t, NetOptions& o) {
    t.value("--bot", "SEED[@FRAME]", "our cabinet played by the seeded test bot from FRAME (1200 by default)",
            [&o](const std::string& v) {
                // Without an '@' the position is npos, and the substring up to it is the whole
                // text. So "7" is seed 7 alone, and "7@600" is seed 7 from frame 600. The text is
                // only checked here and kept whole, since it is handed on as it was typed.
                const size_t at = v.find('@');
                const auto seed = parse_count(std::string_view(v).substr(0, at));
                if (!seed || *seed > UINT32_MAX ||
                    (at != std::string::npos && !parse_count(std::string_view(v).substr(at + 1))))
                    throw refusal("expected SEED or SEED@FRAME (a seed below 2^32), not {}", v);
                o.bot = v;
            });
    t.value("--press", "SCRIPT", "presses on our cabinet: name@frame[:frames] entries joined by commas",
            [&o](const std::string& v) {
                // The reader skips what it doesn't know; a typed script is refused instead.
                const size_t entries = static_cast<size_t>(std::count(v.begin(), v.end(), ',')) + 1;
                // One comma means two entries are expected. If one of them has a name the reader
                // doesn't know, it returns a single press, the counts differ and the script is
                // refused.
                if (v.empty() || tools::parse_presses(v).size() != entries)
                    throw refusal("expected name@frame[:frames] entries joined by commas (names: coin, start, up, "
                                  "down, left, right, beat, charge, jump, shift), not {}", v);
                o.press = v;
            });
}

// They reach the frame step as its switches do, read at our board's first frame.
void set_test_presses(const NetOptions& o) {
    // The variables are set only when the option was given, so values already in the environment
    // stay in force otherwise. A given option replaces them. This has to run before the board
    // threads start, or our board's first frame could read the old value.
    if (!o.bot.empty()) setenv("QUARREND_TEST_BOT", o.bot.c_str(), 1);
    if (!o.press.empty()) setenv("QUARREND_TEST_PRESS", o.press.c_str(), 1);
}

}  // namespace

// Registers the options with handlers that check each text and write into the options struct,
// which the table's handlers refer to: it has to outlive the parsing. A bad value is thrown as a
// refusal with the text that was typed. What depends on the room, such as the number of seats in
// the game, is checked later in run_net_game.
void net_options(OptionTable& t, NetOptions& o) {
    const Row net = t.value("--net", "host:SEATS|join:ID@ADDR:PORT|find|lobby-host:SEATS|lobby-join:CODE|lobby-watch:CODE",
            "plays over the network: hosts, joins or finds a room, or hosts, joins or watches one through the lobby "
            "(QUARREND_TEST_LOBBY_URL names it)",
            [&o](const std::string& v) {
                // rfind with position 0 matches only at the very start, so "lobby-host:2" isn't
                // taken for "host:2" further down. The number after the 11 characters of the
                // prefix is the seat count.
                if (v.rfind("lobby-host:", 0) == 0) {
                    const auto n = parse_count(std::string_view(v).substr(11));
                    if (!n || *n < 2 || *n > 4) throw refusal("a room has 2 to 4 seats, not {}", v);
                    o.mode = "lobby-host";
                    o.seats = static_cast<unsigned>(*n);
                } else if (v.rfind("lobby-join:", 0) == 0 || v.rfind("lobby-watch:", 0) == 0) {
                    // Joining and watching differ only in the mode's name, which is the text
                    // before the colon. The rest is the room's code, passed on unchecked except
                    // that it can't be empty.
                    const size_t colon = v.find(':');
                    o.mode = v.substr(0, colon);
                    o.code = v.substr(colon + 1);
                    if (o.code.empty()) throw refusal("expected {}:CODE", o.mode);
                } else if (v.rfind("host:", 0) == 0) {
                    const auto n = parse_count(std::string_view(v).substr(5));
                    if (!n || *n < 2 || *n > 4) throw refusal("a room has 2 to 4 seats, not {}", v);
                    o.mode = "host";
                    o.seats = static_cast<unsigned>(*n);
                } else if (v.rfind("join:", 0) == 0) {
                    // For "join:77@ADDR:PORT" the '@' is at index 7, so the id is the 2 characters
                    // from index 5 on. Without an '@' both parts stay empty and the one refusal
                    // below covers all the bad forms.
                    const size_t at = v.find('@');
                    const auto id = at == std::string::npos ? std::nullopt : parse_count(std::string_view(v).substr(5, at - 5));
                    const auto host = at == std::string::npos ? std::nullopt : net::parse_address(v.substr(at + 1));
                    if (!id || !host) throw refusal("expected join:ID@ADDR:PORT, not {}", v);
                    o.mode = "join";
                    o.session_id = *id;
                    o.host = *host;
                } else if (v == "find") {
                    o.mode = "find";
                } else {
                    throw refusal("--net takes host:SEATS, join:ID@ADDR:PORT, find, lobby-host:SEATS, "
                                  "lobby-join:CODE or lobby-watch:CODE, not {}", v);
                }
            });
    t.value("--host-key", "HEX", "the host's key as it printed it (64 hex digits): what a joiner pins",
            [&o](const std::string& v) {
                net::PublicKey key{};
                // The length is checked before the loop, so each two-digit piece at 2 * i lies
                // inside the text. The key is built in a local and stored only once all its digits
                // have been read.
                if (v.size() != 2 * key.size()) throw refusal("a key is 64 hex digits, not {}", v);
                for (size_t i = 0; i < key.size(); ++i) {
                    const auto byte = parse_hex32(std::string_view(v).substr(2 * i, 2));
                    if (!byte) throw refusal("a key is 64 hex digits, not {}", v);
                    key[i] = static_cast<uint8_t>(*byte);
                }
                o.host_key = key;
            });
    t.value("--port", "P", "the network game's port (any by default)", whole("--port", o.port, 1, 65535));
    t.value("--name", "N", "the player's name in the room", o.name);
    t.value("--delay", "auto|N", "frames of input delay, 0 to 8 (2 by default; auto: by the round trips)",
            [&o](const std::string& v) {
                // An empty delay is what "auto" means further on: the start gets no fixed delay,
                // and the room timing is told that it may move it.
                if (v == "auto") {
                    o.delay.reset();
                    return;
                }
                const auto n = parse_count(v);
                if (!n || *n > 8) throw refusal("--delay takes auto or 0 to 8, not {}", v);
                o.delay = *n;
            });
    t.value("--rollback", "N", "frames the boards may run on guessed inputs (0: wait for every input; by default "
            "12 for a player more than 10 ms away)", [&o](const std::string& v) {
                const auto n = parse_count(v);
                if (!n || *n > 600) throw refusal("--rollback takes 0 to 600 frames, not {}", v);
                // Left empty unless the option is given, so that an explicit 0, which waits for
                // every input, can be told from no choice at all.
                o.rollback = *n;
            });
    t.value("--input-seed", "S", "a seeded input word each frame for our cabinet (without --net: for every board, each its own)", [&o](const std::string& v) {
        const auto n = parse_count(v);
        if (!n) throw refusal("not a seed: {}", v);
        o.input_seed = *n;
    });
    t.value("--hashes", "PREFIX", "each board's RAM hash record of every frame, into PREFIX-<board>", o.hashes);
    t.flag("--net-record", "records the network game into the data folder", o.record);
    t.value("--outbox", "DIR", "the game's two records for the project (\"stats\" and \"history\") into DIR as it "
            "is left or ends, whatever the report setting", o.outbox);
    t.flag("--history", "keeps the game's history (no record file): its watching and slow problems and its text "
           "printed", o.history);
    t.value("--leave-at", "F", "leaves the room after frame F (the goodbye)", whole("--leave-at", o.leave_at, 1, UINT64_MAX));
    t.value("--start-with", "N", "the host starts once N seats are taken (every seat by default)",
            whole("--start-with", o.start_with, 1, 4));
    test_press_options(t, o);
    t.value("--step-aside-at", "F", "our inputs end after frame F: our cabinet idle, the seat kept",
            whole("--step-aside-at", o.step_aside_at, 1, UINT64_MAX));
    t.value("--take-back-at", "F", "at frame F asks for our cabinet back", whole("--take-back-at", o.take_back_at, 1, UINT64_MAX));
    t.value("--part-at", "F", "parts after frame F and leaves (the others drop our seat past our inputs)",
            whole("--part-at", o.part_at, 1, UINT64_MAX));
    t.flag("--let-go", "with --part-at: our inputs end at F and the others run our cabinet idle after it", o.let_go);
    t.flag("--watch", "watches the room found or joined (runs every cabinet behind the players, sends no inputs)",
           o.watch);
    t.value("--watch-seat", "N", "seat N's board (its index from 0) is the shown one: its pictures are taken and "
            "--picture writes its last, as a spectator of that seat sees them (by default our own seat's; board 0 "
            "when watching or without a room)",
            [&o](const std::string& v) {
                // Only the range any room can have is checked here. A seat the game turns out not
                // to have, such as 3 in a room of two, is refused once the start gives the number
                // of cabinets.
                const auto n = parse_count(v);
                if (!n || *n >= 4) throw refusal("--watch-seat takes a whole number from 0 to 3, not {}", v);
                o.watch_seat = *n;
            });
    t.value("--wait-watchers", "N", "the host starts once N spectators watch as well",
            whole("--wait-watchers", o.wait_watchers, 1, 4));
    t.value("--plan-log", "FILE", "each room timing job the authority searched, a JSON line each (qdev room-plan "
            "reads one)", o.plan_log);
    t.flag("--debug-plan", "the room planner's tables and lateness every 5 s (ROOM_PLAN_DEBUG)", o.debug_plan);
    t.value("--plan", "off", "off: the delay by the furthest player's distance alone, no room plan followed",
            [&o](const std::string& v) {
                if (v != "off") throw refusal("--plan takes off, not {}", v);
                o.plan_off = true;
            });
    t.value("--test-net", "IP", "traffic kept on this address of 192.0.2.0/24 (a test's own namespaces) instead "
            "of 127.0.0.0/8", [&o](const std::string& v) {
                // parse_address wants a port as well, so a dummy one is added. Only the address
                // part is kept.
                const auto a = net::parse_address(v + ":1");
                if (!a || !net::is_test_net(a->ip)) throw refusal("expected an address in 192.0.2.0/24, not {}", v);
                o.test_net = a->ip;
            });
    // The three board modes can't be combined: "auto" excludes the other two, and the last pair is
    // excluded at the end. All three make sense only with --net, which they need.
    const Row one = t.flag("--net-one-board", "this PC runs only its own cabinet's board from the start, the others "
                           "made from their players' buttons (one-board mode)", o.one_board).needs(net);
    const Row every = t.flag("--net-every-board", "every cabinet's board runs here all game (no one-board mode)",
                             o.every_board).needs(net);
    t.flag("--net-auto-board", "every board here until this PC is too slow for them, then one board (the default)",
           o.auto_board)
        .needs(net)
        .excludes(one)
        .excludes(every);
    one.excludes(every);
    backup_options(t, o.backups);
}

// A pure function of its arguments: a frame that is run again gets the same word, and two runs
// with the same seed give the same inputs. The arithmetic is unsigned and wraps on purpose; the
// result is cut to its low 24 bits.
uint32_t seeded_input(uint64_t seed, uint64_t frame, uint64_t board) {
    // Board 0's words are a network game's own cabinet's, so a seed means the same in both.
    uint64_t z = seed + board * 0xD1B54A32D192ED03ull + frame * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>(z ^ (z >> 31)) & 0xFFFFFFu;
}

// Writes the clock as 8 bytes, the number of boards as 1 and then, for each board, its EEPROM and
// its backup RAM, each after a 4-byte length. Two boards with a 128-byte EEPROM and no backup RAM
// take 9 + 2 * (4 + 128 + 4) = 281 bytes. The order must match decode_start_data, as nothing in
// the data names its parts.
std::vector<uint8_t> encode_start_data(int64_t clock, const GameShared& shared, size_t boards) {
    std::vector<uint8_t> out;
    net::put_u64(out, static_cast<uint64_t>(clock));
    net::put_u8(out, static_cast<uint8_t>(boards));
    for (size_t b = 0; b < boards; ++b) {
        const BoardSlot& slot = shared.boards[b];
        for (const std::vector<uint8_t>* image : {&slot.eeprom, &slot.backup_ram}) {
            net::put_u32(out, static_cast<uint32_t>(image->size()));
            out.insert(out.end(), image->begin(), image->end());
        }
    }
    return out;
}

// Reads what encode_start_data wrote. Everything goes into locals first, and shared is changed
// only after the last check, so data that breaks off halfway leaves it untouched.
bool decode_start_data(std::span<const uint8_t> bytes, GameShared& shared) {
    net::Reader in(bytes);
    const int64_t clock = static_cast<int64_t>(in.u64());
    const size_t boards = in.u8();
    // The count sizes the vectors below, so it is checked against the board slots before it is
    // used.
    if (!in.ok() || boards > kBoardSlots) return false;
    std::vector<std::vector<uint8_t>> eeproms(boards), backups(boards);
    for (size_t b = 0; b < boards; ++b)
        for (std::vector<uint8_t>* image : {&eeproms[b], &backups[b]}) {
            const uint32_t n = in.u32();
            // One limit serves both kinds of image. The length comes from the network, so it is
            // held to that limit before the bytes are taken.
            if (!in.ok() || n > kBackupRamBytes) return false;
            const auto part = in.take(n);
            // A piece shorter than its announced length means the data ended early.
            if (part.size() != n) return false;
            image->assign(part.begin(), part.end());
        }
    if (!in.ok()) return false;
    shared.host_clock = clock;
    shared.room_eeproms = std::move(eeproms);
    shared.room_backup_rams = std::move(backups);
    return true;
}

// Runs a whole network game: makes the session, hosts, joins or watches a room, waits for its
// start, runs the boards and prints the figures. The order of the locals matters, since they are
// destroyed in reverse and many hold references to earlier ones; the early returns rely on that
// too. It returns 1 when the game didn't start, a watched host went silent, the state ask failed
// or a board ended with a status other than "quit".
int run_net_game(NetOptions& o, GameShared& shared, const m3::RomSet& rom, uint64_t build_id,
                 const BeforeFrame& before_frame) {
    tools::InputTable table;
    // The idle handler adds to the drops while the game runs, and the end of this function reads
    // them.
    std::mutex notes_lock;
    std::vector<std::string> drops;

    // The play record takes the session's events; run-game adds its lines and the state's path.
    tools::NetPlay net_play(table, build_id, [](const std::string& text) { say("net: " + text + "\n"); });
    net::Session::Callbacks c = net_play.session_callbacks();
    // The handler already there is copied into the lambda before it is replaced, and called first,
    // so the play record still learns of each idle seat, even one past the four that get a line.
    c.on_idle = [&, idle = c.on_idle](uint8_t seat, uint64_t frame) {
        idle(seat, frame);
        if (seat > 3) return;
        char line[96];
        std::snprintf(line, sizeof line, "seat %u idle from frame %llu", seat + 1u, static_cast<unsigned long long>(frame));
        say(std::string("run-game: ") + line + "\n");
        std::lock_guard<std::mutex> g(notes_lock);
        drops.push_back(line);
    };
    // The key packs the board into its low two bits and the frame above them: key 4001 is board
    // 4001 & 3 = 1 at frame 4001 >> 2 = 1000.
    c.on_desync = [desync = c.on_desync](uint8_t seat, uint64_t key) {
        char line[128];
        std::snprintf(line, sizeof line, "run-game: out of step: board %llu differs from seat %u's at frame %llu\n",
                      static_cast<unsigned long long>(key & 3), seat + 1u, static_cast<unsigned long long>(key >> 2));
        say(line);
        desync(seat, key);
    };
    // Every board's state that came (the play is made right after the session).
    NetStatePlay* play_ptr = nullptr;
    c.on_state_came = [&play_ptr](uint8_t, uint64_t frame, std::vector<uint8_t> state) {
        play_ptr->state_came(frame, std::move(state));
    };
    // Wrapped after the handlers above are in place. The callbacks are moved into the session when
    // it is made, so a handler set on them after that would never be called.
    BackupWatch backup_watch(o.backups, net_play, o.hashes);
    backup_watch.wrap(c);

    // One of the two limits is set in every run, and before the session exists, so it is in force
    // before a room is opened or looked for.
    if (o.test_net) net::confine_to_test_net(o.test_net);
    else net::confine_to_loopback();
    // Through the lobby the room's game is made as the program makes it, its session with these
    // handlers; otherwise the session is ours alone.
    const bool lobby = o.mode.rfind("lobby-", 0) == 0;
    // With a lobby the mode alone says whether we watch; it replaces what --watch had set.
    if (lobby) o.watch = o.mode == "lobby-watch";
    const auto requested = Clock::now();
    // The room's game is made as the program makes it, its session with these handlers, and left
    // as the program leaves it (--leave-at): the boards' restart and the way back to our own
    // cabinets are made with the boards, below.
    std::unique_ptr<ui::NetGame> game;
    // The backup sender hands its jobs to the game's session: it stops before the game goes.
    struct SenderStop {
        // Declared after the game and so destroyed before it, on the early returns as well.
        tools::NetPlay& play;
        ~SenderStop() { play.stop_backup_sender(); }
    } sender_stop{net_play};
    std::optional<GameRoomFlows> flows;
    // These functions are empty for now, and the wiring below refers to them by reference, so that
    // it finds what is put in later. The first two are called without a test and must be filled
    // before anything leaves the game; the statistics one is tested, as it is filled only with
    // --outbox.
    std::function<void(const std::function<void()>&)> restart_around;
    std::function<void()> back_to_own_cabinets;
    std::function<void()> write_statistics;  // --outbox: once the game's fields are known
    // The region our own cabinet goes back to after the game.
    unsigned own_region = 0;
    // Read now because the room's start data brings in other memories later. The region is two
    // bytes, the high one first: 0x01 and 0x02 give 0x0102. It stays 0 when the image isn't valid.
    if (const ArcadeMemories m = arcade_memories(shared); tools::eeprom_image_valid(m.eeprom))
        own_region = unsigned(m.eeprom[24]) << 8 | m.eeprom[25];
    {
        RoomFlowsWiring w;
        w.game = &game;
        w.start.build_id = build_id;
        w.start.player_name = o.name;
        w.start.print = [](const std::string& line) { say(line); };
        // Moves the callbacks out, so this can make only one session with them. The lobby side
        // refers to that session and is made right after it.
        w.start.make_session = [&c, build_id](ui::NetGame& g) {
            g.session = std::make_unique<net::Session>(std::move(c), build_id);
            g.lobby_side = std::make_unique<ui::SessionForLobby>(*g.session);
        };
        if (lobby) w.memories = [&shared] { return arcade_memories(shared); };
        w.restart_around = [&restart_around](const std::function<void()>& action) { restart_around(action); };
        w.back_to_own_cabinets = [&back_to_own_cabinets] { back_to_own_cabinets(); };
        w.write_statistics = [&write_statistics] {
            if (write_statistics) write_statistics();
        };
        // In one-board mode the others need our board's latest state before we go.
        w.leave_with_state = [&shared, &net_play, &game] {
            // Looked up at the time of the leave, as the game is only made further down. The
            // session may be null here.
            net::Session* session = game ? game->session.get() : nullptr;
            leave_with_state({shared, [&net_play, session] { return network_drained(&net_play, session); }});
        };
        w.print = [](const std::string& line) { say(line); };
        flows.emplace(std::move(w));
    }
    if (lobby) {
        if (o.mode == "lobby-host")
            flows->offer_room(2, static_cast<int>(o.seats));  // by its code only
        else
            flows->lobby_room(o.code, o.watch);
        // The flow ends by itself: each of its waits on the lobby has its own bound.
        if (game->worker.joinable()) game->worker.join();
        // The worker has been joined by now, so its results can be read without a lock.
        if (game->failed || !game->in_room) {
            std::printf("run-game: %s\n", game->shown_text().c_str());
            return 1;
        }
        if (o.mode == "lobby-host") std::printf("run-game: lobby room %s\n", game->code().c_str());
    } else {
        flows->prepare_net_game(o.mode == "host");
    }
    // This reference is good only until we leave the room. From then on the session belongs to the
    // left game, which is why each later use is kept behind left_room.
    net::Session& session = *game->session;
    net_play.session = &session;
    backup_watch.wrap_sending(session);
    NetStatePlay play(net_play, shared, {o.step_aside_at, o.take_back_at, o.part_at, o.let_go}, "run-game");
    play_ptr = &play;
    // The network thread, which calls into the play, ends before the play does: the game's own,
    // or, once left, the left game's drop.
    struct EndsFirst {
        net::Session* s;
        std::optional<GameRoomFlows>& flows;
        ~EndsFirst() {
            // Null once we left the room, as the session then isn't ours to stop. On every other
            // way out, early returns included, the network thread is stopped here.
            if (s) {
                s->goodbye();
                s->stop();
            }
            flows.reset();
        }
    } ends_first{&session, flows};
    // Set once we left the room: the session is the left game's, which goes on its own.
    bool left_room = false;
    std::mutex session_use;  // the lines' use of the session, against its leaving
    play.mark_join_request();
    if (o.port) session.set_port(o.port);
    bool opened = lobby;
    if (lobby) {
        std::printf("run-game: %s through the lobby on port %u\n", o.watch ? "watching" : "in the room", session.port());
    } else if (o.mode == "host") {
        opened = session.host(o.name, o.seats);
        if (opened) {
            std::string key;
            // Printed as 64 lower-case hex digits, the form --host-key takes on the joining side.
            for (uint8_t byte : session.public_key()) {
                char two[3];
                std::snprintf(two, sizeof two, "%02x", byte);
                key += two;
            }
            std::printf("run-game: hosting room %llu for %u seats on port %u, key %s\n",
                        static_cast<unsigned long long>(session.session_id()), o.seats, session.port(), key.c_str());
        }
    } else {
        net::RoomOffer offer;
        // The build id goes into the offer from our side in both cases. The host key is the one
        // given by --host-key, or empty; a room that is found doesn't fill it in.
        offer.build_id = build_id;
        offer.host_key = o.host_key;
        if (o.mode == "join") {
            offer.session_id = o.session_id;
            offer.host = o.host;
            offer.candidates = {o.host};
        } else {
            net::RoomFinder finder;
            if (!finder.open()) {
                std::printf("run-game: can't listen for rooms: %s\n", finder.error().c_str());
                return 1;
            }
            const Clock::time_point until = Clock::now() + kFindWait;
            // Takes the first room heard, whichever it is, and looks again every 50 ms until one
            // is there or the wait is over.
            while (Clock::now() < until) {
                const auto rooms = finder.room_announcements();
                if (!rooms.empty()) {
                    offer.session_id = rooms.front().id;
                    offer.host = rooms.front().address;
                    offer.candidates = {rooms.front().address};
                    offer.seat_count = rooms.front().seat_count;
                    offer.host_name = rooms.front().name;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            // An id of 0 means the loop ended without a room.
            if (offer.session_id == 0) {
                std::printf("run-game: no room heard in %lld s\n",
                            static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kFindWait).count()));
                return 1;
            }
            std::printf("run-game: found room %llu at %s\n", static_cast<unsigned long long>(offer.session_id),
                        net::to_string(offer.host).c_str());
        }
        opened = o.watch ? session.watch(offer, o.name) : session.join(offer, o.name);
        if (opened) std::printf("run-game: %s on port %u\n", o.watch ? "watching" : "joining", session.port());
    }
    std::fflush(stdout);
    if (!opened) {
        std::printf("run-game: %s\n", session.failure().c_str());
        return 1;
    }

    // The host starts once the seats it waits for are taken.
    const Clock::time_point until = Clock::now() + kStartWait;
    // More seats than the room has could never fill, so --start-with 4 in a room of two waits for
    // 2. When it isn't given, its 0 means all the seats.
    const unsigned wanted = o.start_with ? std::min(o.start_with, o.seats) : o.seats;
    // The session's calls stay outside the play lock: its start handler takes that lock under its own.
    bool start_sent = false;
    Clock::time_point next_line = Clock::now() + std::chrono::seconds(1);
    // Holds the play lock only for the look itself, so that the loop can call the session without
    // it.
    auto has_started = [&] {
        std::lock_guard<std::mutex> g(net_play.play_lock);
        return net_play.start_info.has_value();
    };
    // Ends when the start record is there, the host falls silent or the time runs out. The code
    // after the loop tells these apart by the record and by host_silent().
    while (!has_started() && Clock::now() < until) {
        if (session.host_silent()) break;
        const bool hosting = o.mode == "host" || o.mode == "lobby-host";
        if (o.mode == "lobby-host") net::lobby_take_joiners(game->lobby, *game->lobby_side);
        if (hosting && !start_sent && session.seats_filled() >= wanted &&
            session.spectator_count() >= o.wait_watchers) {
            // The power-on start data travels as the host's own first block of the start.
            session.set_join_blobs(encode_start_data(board_clock_now(), shared, o.seats), {});
            // The data set above has to be in place before start_game, which sends the start.
            net::StartInfo info;
            info.final = room_start_flags(session.room_seats(), session.round_trips(), lobby, o.rollback);
            session.start_game(info);
            if (o.mode == "lobby-host") ui::send_started_update(*game);
            // The room is started only once. The host then waits for the start record like the
            // joiners, and goes on from the record its own session hands back.
            start_sent = true;
            continue;
        }
        if (Clock::now() >= next_line) {
            // Stepped from the last due time and not from now, so the lines don't drift by the
            // length of each turn.
            next_line += std::chrono::seconds(1);
            if (const std::string transfer = play.transfer_line(session); !transfer.empty())
                say("run-game: waiting for the game" + transfer + "\n");
        }
        // The wait gives the lock up while it sleeps and ends early when the record comes. The 20
        // ms limit brings the loop back to look at the host's silence, the joiners and the seats.
        std::unique_lock<std::mutex> g(net_play.play_lock);
        net_play.play_changed.wait_for(g, std::chrono::milliseconds(20), [&] { return net_play.start_info.has_value(); });
    }
    std::optional<net::StartInfo> start;
    {
        // Copied under the lock, so the rest of the function can read the record without it.
        std::lock_guard<std::mutex> g(net_play.play_lock);
        start = net_play.start_info;
    }
    if (!start && o.watch && session.host_silent()) {
        std::printf("run-game: watching ended before the game came: the host isn't answering\n");
        return 1;
    }
    if (!start && session.host_silent()) {
        std::printf("run-game: the game didn't start: the host isn't answering (the room is closed)\n");
        return 1;
    }
    if (!start) {
        std::printf("run-game: the game didn't start in %lld s\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kStartWait).count()));
        return 1;
    }
    if (lobby)
        std::printf("run-game: %.0f ms from the lobby request to the game's start\n",
                    std::chrono::duration<double, std::milli>(Clock::now() - requested).count());
    const uint8_t host = session.host_seat();
    // The host's seat is an index into the blocks, so it is checked first. The host decodes its
    // own block here too: each PC takes the clock and the boards' memories from the same bytes,
    // which is what lets the boards run alike.
    if (host > 3 || !decode_start_data(start->blocks[host][0], shared)) {
        std::printf("run-game: the room's start data doesn't read\n");
        return 1;
    }
    // The boards' count is known before the start: the pace and the saves are made for it.
    shared.seats = std::clamp<uint64_t>(start->cabinets, 1, kBoardSlots);
    // Seats count from 0 here, so in a game of two cabinets seat 1 is the last one allowed.
    if (o.watch_seat && *o.watch_seat >= shared.seats) {
        std::printf("run-game: --watch-seat %llu: the game has %llu cabinets, seats 0 to %llu\n",
                    static_cast<unsigned long long>(*o.watch_seat), static_cast<unsigned long long>(shared.seats),
                    static_cast<unsigned long long>(shared.seats - 1));
        return 1;
    }
    shared.net_board_mode = o.board_mode();
    shared.data_folder = tools::data_folder();
    shared.problems = shared.saver;
    PrintedProblems printed(shared.saver);
    tools::history::History& history = tools::history::History::instance();
    if (o.history) {
        // With --history the problems pass through the printer, which hands them on to the saver
        // that was set before.
        shared.problems = &printed;
        history.start("", [] { return tools::make_pc_sampler(); });
    }
    game->started = true;
    flows->game_running = true;
    if (o.watch)
        std::printf("run-game: the game starts: %llu cabinets, watching%s\n", static_cast<unsigned long long>(shared.seats),
                    start->joined_at ? (" from frame " + std::to_string(*start->joined_at + 1)).c_str() : "");
    else
        std::printf("run-game: the game starts: %llu cabinets, ours %u\n", static_cast<unsigned long long>(shared.seats),
                    start->our_seat + 1u);
    std::fflush(stdout);

    set_test_presses(o);
    // The pace's view of the room: the state asks, our cabinet's frame, the paced mark.
    NetPlayPace pace_view(net_play, shared.seats);
    // Points at a local, so it is cleared again at the end, after the board threads have been
    // joined.
    shared.net_pace = &pace_view;
    InputTableGame net_game(table);
    shared.net = &net_game;
    shared.net_play = &net_play;
    // The switch to one board, at a meeting, sets the game up over the boards as they stand (its
    // records outlive the boards' game).
    NetOneBoard one_board(shared);
    BoardThreads boards;
    // The ring is asked for through a function because it doesn't exist yet: the boards' start
    // makes it.
    NetSaveJob save_job(shared.seats, [&boards] { return boards.ring.get(); });
    if (o.record) save_job.prepare_first_saves();  // the recording's, two frames in
    // The save job the game had before is kept, so that leaving the room can give it back when the
    // network's hold on the game is released.
    SaveJob* const single_save_job = shared.save_job;
    shared.save_job = &save_job;
    BoardTimes times;
    Pace pace;
    SessionRoom room(session);
    bool networked = true;  // false once we left: the boards run our own game
    boards.one_board_start = [&](tools::one_board::Game& game) {
        return one_board.switch_on(game, boards.ring.get(), boards.rollback.get());
    };
    // Makes the run of one board. It is used for the first start and again whenever the boards are
    // restarted, so it must look at the state of the moment: whether we are still networked, and
    // which board is ours.
    const BoardRunMaker make = [&](size_t b) {
        auto run = std::make_unique<GameBoardRun>(b, rom, boards.ring.get(), *boards.turns, shared, times);
        one_board.board_made(b, networked ? run.get() : nullptr);
        // After the leave the boards get no network frame and so wait for nobody. The caller's
        // step then goes to board 0, where our cabinet's board is by then.
        if (!networked) {
            if (b == 0 && before_frame) run->before_frame_step = before_frame;
            return run;
        }
        const bool own = b == shared.own_board;
        // The board's number and whether it is ours are captured by value, since they are gone
        // when make returns. The frame is built later, when the run calls this with its bus.
        run->net_frame = [&, b, own](FrameBoard& bus) -> std::unique_ptr<NetFrame> {
            NetFrameLinks links{shared, b, bus, room, play};
            if (!o.hashes.empty()) links.hashes_path = o.hashes + "-" + std::to_string(b);
            return std::make_unique<TimedFrame>(std::move(links), pace, own);
        };
        // Only our own board gets this step. When it is about to run frame 500 it reports the time
        // of frame 499; at frame 0 there is no earlier frame, and the test keeps the subtraction
        // from wrapping.
        if (own)
            run->before_frame_step = [&](recomp::Board& board) {
                // The frame before this one's run time, as its frame step measured it.
                if (board.timing().frames > 0)
                    backup_watch.frame_time(board.timing().frames - 1, times.last_ms[b].load());
                // Written under the lock, as the window's word is shared. No board number is
                // given, so the words are board 0's whichever seat we have, and they depend only
                // on the seed and the frame.
                if (o.input_seed) {
                    std::lock_guard<std::mutex> g(shared.lock);
                    shared.boards[b].window.input_word =
                        static_cast<int>(seeded_input(*o.input_seed, board.timing().frames));
                }
                if (before_frame) before_frame(board);
            };
        return run;
    };
    // The game's start: the settings, every board's state when joining in progress, the boards
    // started around the start record.
    NetStartLinks start_links{shared, net_play};
    // Given as a function because a restart makes the boards anew: a pointer taken now would be
    // out of date.
    start_links.ring = [&boards] { return boards.ring.get(); };
    // Both of these may be empty, which means the player fixed neither the rollback nor the delay.
    start_links.fixed_rollback = o.rollback;
    start_links.fixed_delay = o.delay;
    start_links.host = o.mode == "host" || o.mode == "lobby-host";
    start_links.host_save = o.start_state;
    start_links.record = o.record;
    NetStartRecord record;
    record.info = *start;
    if (start->joined_at) {
        // The state's own frame is dropped here, as the start record already says at which frame
        // we joined.
        std::tie(std::ignore, record.state) = play.take_came_state();
        record.state_unpacked = true;  // the session hands it unpacked
    }
    // The start makes our own seat's board the shown one: the watched seat's is taken instead,
    // before the boards start (again).
    const auto show_watched_seat = [&] {
        if (!o.watch_seat) return;
        shared.show_board = *o.watch_seat;
        shared.shown_board_free = true;
    };
    bool state_read = true;
    // The order counts. The action settles the game's settings, the watched seat then overrides
    // the shown board, the boards are made, and with_ring does what needs their ring. The threads
    // come last, so no board runs a frame before all of that is in place.
    start_links.restart = [&](const std::function<void()>& action, const std::function<void()>& with_ring) {
        action();
        show_watched_seat();
        start_boards(shared, boards);
        with_ring();
        // A game joined from its beginning needs no state. One joined in progress does, and when
        // none could be read no thread is started and the function returns 1 right after.
        state_read = !start->joined_at || !shared.host_states.empty();
        // Joined before the boards run: their first frame is the one the catch-up counts from.
        if (state_read && start->joined_at) play.started_from_state(*start->joined_at, true);
        if (state_read) start_board_threads(shared, boards, make);
    };
    start_network_game(start_links, std::move(record));
    if (!state_read) return 1;

    // Every seat plays every board and waits for inputs: it may share a joiner's state. The room's
    // timing adds our room, floor and the seats' jitter, and moves the delay once a second.
    net::PlayerStatus status;
    status.kind = 1;
    status.board_mode = 1;
    status.input_mode = 1;
    // The first status carries the delay as the start settled it. This record is also kept as the
    // base that each later status is copied from.
    status.input_delay = static_cast<uint16_t>(shared.input_delay);
    session.set_status(status);
    if (o.debug_plan) setenv("ROOM_PLAN_DEBUG", "1", 1);
    tools::net_frame::SessionPlanRoom plan_room(session);
    std::optional<RoomTiming> timing;
    std::FILE* plan_log = nullptr;
    // A watcher sends no inputs, so it has no delay to time. The optional stays empty, and the
    // code below tests for that.
    if (!o.watch) {
        RoomTimingInputs in{shared, net_play, plan_room, !o.delay, !o.plan_off, "run-game"};
        timing.emplace(std::move(in));
        if (!o.plan_log.empty()) {
            // A log that can't be opened is reported, and the game goes on without it.
            plan_log = std::fopen(o.plan_log.c_str(), "w");
            if (!plan_log) say("run-game: can't write the plan log " + o.plan_log + "\n");
        }
        if (plan_log)
            timing->planner().on_job = [plan_log](const tools::net_frame::RoomPlanJob& job) {
                std::fprintf(plan_log, "%s\n", tools::net_frame::job_json(job).c_str());
                std::fflush(plan_log);
            };
    }
    // The game's records, once: by the leave, or as the game ends here.
    bool statistics_written = false;
    if (!o.outbox.empty())
        write_statistics = [&] {
            // Both the leave and the end of the game may call this; the flag lets the first call
            // write and the second do nothing.
            if (statistics_written) return;
            statistics_written = true;
            std::optional<std::string> plan;
            // The plan is read from the planner, so the records have to be written before the
            // timing is dropped, both at the leave and at the end.
            if (timing) plan = timing->planner().room_plan_json(net_play, plan_room, shared.own_board, shared.seats);
            write_run_statistics(run_statistics_sources(shared, &session, &net_play, game->hosting, game->through_lobby,
                                                        std::move(plan), history),
                                 folder_outbox(o.outbox));
            say("run-game: the game's records written into " + o.outbox + "\n");
        };
    uint64_t timing_seconds = 0;
    const auto time_the_room = [&] {
        if (!timing) return;
        // Runs on each turn of the main loop. The status and the line below follow only when the
        // planner's count of seconds has moved.
        timing->pass(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
        tools::net_frame::RoomPlanner& planner = timing->planner();
        if (planner.seconds() == timing_seconds) return;
        timing_seconds = planner.seconds();
        const net::PlayerStatus rest = timing->status_rest();
        // Starts from the first status, so the fields that say what we can do are sent again
        // unchanged, and only the timing fields are new.
        net::PlayerStatus now = status;
        now.input_delay = static_cast<uint16_t>(shared.input_delay);
        now.rollback_room = rest.rollback_room;
        now.delay_floor = rest.delay_floor;
        now.jitter = rest.jitter;
        session.set_status(now);
        const std::optional<net::TimingPlan> plan = session.timing_plan();
        std::string jitter;
        // Our own seat is left out. A jitter of -32768 stands for no value yet and is shown as
        // "?", as in "seat 2 3 ms, seat 3 ?".
        for (uint64_t s = 0; s < std::min<uint64_t>(shared.seats, 4); ++s) {
            if (s == shared.own_board) continue;
            jitter += (jitter.empty() ? "" : ", ") + std::string("seat ") + std::to_string(s + 1) + " " +
                      (rest.jitter[s] == -32768 ? std::string("?") : std::to_string(rest.jitter[s]) + " ms");
        }
        char line[300];
        std::snprintf(line, sizeof line, "run-game: room timing: plan %u, input delay %llu, floor %d; jitter %s\n",
                      plan ? plan->number : 0u, static_cast<unsigned long long>(shared.input_delay.load()),
                      planner.floor(), jitter.c_str());
        say(line);
    };

    // A line a second while the boards run.
    const size_t cabinets = shared.seats;
    std::atomic<bool> lines_end{false};
    // With a rollback: the lead, the goings back and the frames run on a guess since the last line.
    uint64_t guessed_before = 0;
    // Read once: a put back in step sets the boards up again meanwhile, the same way.
    const bool rolling_back = shared.rollback_window != 0;
    auto rollback_part = [&]() -> std::string {
        if (!rolling_back) return "";
        const auto [ahead, behind] = pace_view.last_lead();
        const RollbackDepths::Since back = boards.depths.since_last();
        // The count can fall below the last one seen. From 900 to 940 the line says 40; from 900
        // down to 25 it says 25 and doesn't wrap.
        const uint64_t guessed = shared.guessed_frames.load();
        char part[200];
        std::snprintf(part, sizeof part, "; ahead %llu behind %llu; went back %llu times (%.1f frames deep on average, %llu "
                      "at most); %llu frames on a guess",
                      static_cast<unsigned long long>(ahead), static_cast<unsigned long long>(behind),
                      static_cast<unsigned long long>(back.times), back.mean, static_cast<unsigned long long>(back.most),
                      static_cast<unsigned long long>(guessed >= guessed_before ? guessed - guessed_before : guessed));
        guessed_before = guessed;
        return part;
    };
    // Wakes every 20 ms so that it notices the end soon, but prints only when a second is due.
    // While the game is stopping it prints nothing and just waits for lines_end.
    std::thread lines([&] {
        auto next = Clock::now() + std::chrono::seconds(1);
        auto last_line_at = Clock::now();
        std::array<uint64_t, 4> sent_to{};
        while (!lines_end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (Clock::now() < next || shared.stop) continue;
            next += std::chrono::seconds(1);
            double waited;
            uint64_t frame;
            {
                std::lock_guard<std::mutex> g(pace.lock);
                // The sum is taken and set to 0 in one step under the lock. The lock is released
                // before the session's is taken, so the boards never wait for a line to be
                // printed.
                waited = std::exchange(pace.second_wait_ms, 0);
                frame = pace.last_frame;
            }
            // Held until the line is out. The leave sets left_room under the same lock, so it
            // waits for a line in progress, and afterwards this thread no longer touches the
            // session.
            std::lock_guard<std::mutex> using_session(session_use);
            if (left_room) continue;
            uint64_t refused = 0;
            const auto line_at = Clock::now();
            // Rates use the time that really passed: 20,480 bytes over 2 s are 10 KB/s, even
            // though a line is meant to come each second.
            const double seconds = std::chrono::duration<double>(line_at - last_line_at).count();
            last_line_at = line_at;
            std::string seats = seat_line(session, session.seat_overview(), cabinets, start->our_seat,
                                          session.host_seat(), refused, sent_to, seconds);
            for (const auto& [name, seen] : session.watchers_seen())
                seats += "; watcher " + name + " at frame " + (seen == net::kUnknownFrame ? std::string("?") : std::to_string(seen));
            const net::Session::WatcherPaces paces = session.watcher_paces();
            if (!paces.slots.empty()) {
                seats += "; spectators' cap " + std::to_string(static_cast<long long>(paces.cap / 1024)) + " KB/s (";
                for (std::size_t i = 0; i < paces.slots.size(); ++i)
                    seats += (i ? ", " : "") + paces.slots[i].first + " " +
                             std::to_string(static_cast<long long>(paces.slots[i].second / 1024)) + " KB/s";
                seats += ")";
            }
            std::printf("run-game: frame %llu%s; input wait %.1f ms; %llu dropped unopened%s%s\n",
                        static_cast<unsigned long long>(frame), seats.c_str(), waited,
                        static_cast<unsigned long long>(refused), rollback_part().c_str(),
                        play.transfer_line(session).c_str());
            std::fflush(stdout);
            // Still under the session's lock, since the watch may send its ask through the
            // session.
            if (backup_watch.on()) say(backup_watch.second(frame, seconds));
        }
    });
    // Put back in step: the boards start again from every board's state the room sent, with the
    // inputs from its frame on.
    BoardRestart restart(shared, boards, make, nullptr, &rom, [](const std::string& line) { say(line); });
    // Leaving: the boards stopped around the way back to our own cabinets, which keeps our seat's
    // board as board 0 and runs it alone to --frames.
    restart_around = [&restart](const std::function<void()>& action) { restart.restart_sound_boards(action); };
    back_to_own_cabinets = [&] {
        // A save still under way is waited for before the game is changed under it.
        save_job.wait();
        play.drain();
        // Set before the boards are made again, so that make builds them without a network frame.
        networked = false;
        net_play.session = nullptr;
        LocalPlay local;
        local.seat = size_t(shared.own_board);
        local.region_setting = own_region;
        local.own_boards = 1;
        local.data_folder = shared.data_folder;
        local.keep_files = false;
        // Handed over as functions, so that the way back decides when the network's hold is
        // released and the recording closed.
        local.release_network_game = [&] { release_network_hold(shared, single_save_job); };
        local.close_recording = [&] { leave_net_recording(shared, {}); };
        back_to_local_play(shared, local, [](const std::string& line) { say(line); });
    };
    uint64_t left_after = 0;
    bool ran = false, watch_ended = false;
    HistoryPass history_pass({shared});
    // The main thread's work while the boards run on their own threads: a turn about every 20 ms,
    // until the boards have ended or the game is stopped.
    for (;;) {
        if (o.history) history_pass.pass(steady_ns(), !left_room, &net_play);
        {
            std::lock_guard<std::mutex> g(shared.end_lock);
            // No board counts as running before the first thread has got going, so a count of 0
            // means the end only once a running board has been seen.
            ran = ran || shared.running_boards != 0;
            if (shared.stop || (ran && shared.running_boards == 0)) break;
        }
        if (o.leave_at && !left_room) {
            uint64_t own_frame;
            {
                std::lock_guard<std::mutex> g(pace.lock);
                own_frame = pace.last_frame;
            }
            // Looked at only every 20 ms, so the leave can come a few frames after the one asked
            // for. The frame it really happened at is the one printed.
            if (own_frame >= o.leave_at) {
                {
                    std::lock_guard<std::mutex> using_session(session_use);
                    // Set under the lines' lock and before the leave itself, so no line can use
                    // the session while it is handed over.
                    left_room = true;
                }
                left_after = own_frame;
                // The leave passes the session on to the left game, so the guard must let go of it
                // first.
                ends_first.s = nullptr;
                // Runs the wired functions: the boards are stopped around the way back to our own
                // cabinet, and the records are written when --outbox asked for them.
                flows->leave_network_game("left");
                say("run-game: left the room after frame " + std::to_string(left_after) +
                    "; our own game runs on to frame " + std::to_string(shared.stop_at_frame) + "\n");
            }
        }
        if (left_room) {
            // The timing refers to the session's room, so it goes as soon as we have left. From
            // here on the loop only waits for our own boards to reach their end.
            timing.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        time_the_room();
        board_mode_pass(shared);
        if (o.watch && !watch_ended && session.host_silent()) {
            // Nobody will send the inputs the boards wait for.
            watch_ended = true;
            say("run-game: watching ended at frame " + std::to_string(shared.frame_now.load()) +
                ": the host isn't answering\n");
            // The stop flag ends the boards, and stopping the table releases those that wait in it
            // for an input. The run then returns 1, as it was cut short.
            shared.stop = true;
            table.stop();
        }
        if (play.take_put_back()) {
            // The first start had no boards running. Now they are, so the restart is swapped for
            // one that stops them first and starts them again afterwards. The watched seat is set
            // inside the action, as the start would otherwise show our own board.
            start_links.restart = [&](const std::function<void()>& action, const std::function<void()>& with_ring) {
                restart.restart_sound_boards([&] {
                    action();
                    show_watched_seat();
                }, with_ring);
            };
            NetStartRecord back;
            std::uint64_t frame;
            std::tie(frame, back.state) = play.take_came_state();
            // The room's state names the frame to go on from, so it is treated as a join at that
            // frame.
            back.info.joined_at = frame;
            back.state_unpacked = true;
            // Without a state that could be put in place there is nothing to go on with, so the
            // loop ends.
            if (!put_back_in_step(start_links, std::move(back))) break;
            play.started_from_state(frame, false);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // When the room was left, the leave has dealt with the records already. Otherwise the history
    // is ended first, so that the records hold its end.
    if (!left_room && write_statistics) {
        history.end_game("closed the game", history.now());
        write_statistics();
    }
    // The boards end before anything they use is taken down: the pace view, the save job, the
    // recording and the session.
    for (auto& t : boards.threads) t.join();
    boards.threads.clear();
    // The planner writes its jobs into the plan log, so it goes before the file is closed.
    timing.reset();
    if (plan_log) std::fclose(plan_log);
    shared.net_pace = nullptr;
    shared.stop = true;
    // The lines thread uses the session and the boards' figures, so it is joined before the
    // goodbye and the closing lines.
    lines_end = true;
    lines.join();
    save_job.wait();
    play.drain();
    close_net_recording(shared, {});
    if (!left_room) {
        session.goodbye();
        say(play.join_figures(session));
    }

    {
        std::lock_guard<std::mutex> g(pace.lock);
        // More than 120 waits are needed, as the mark is set on the next one. In a shorter game
        // the speed is given as 0.
        const bool measured = pace.waits.size() > kPaceFrom;
        const double seconds = measured ? std::chrono::duration<double>(pace.last_at - pace.first_at).count() : 0;
        // Counts the steps between the two marks: from frame 120 to frame 7320 are 7200 frames,
        // and over 120 s that makes 60 a second.
        const uint64_t frames = measured ? pace.last_frame - pace.first_frame : 0;
        // The percentiles are taken over each frame's longest wait on any board, not over our own
        // board's waits, because the slowest board holds up the whole frame.
        std::vector<double> waits;
        for (const auto& [frame, ms] : pace.longest_wait)
            if (frame >= pace.first_frame) waits.push_back(ms);
        std::printf("run-game: frames %llu to %llu in %.2f s: %.4f frames a second; each frame's input wait p50 "
                    "%.2f ms, p99 %.2f ms, longest %.2f ms\n",
                    static_cast<unsigned long long>(pace.first_frame), static_cast<unsigned long long>(pace.last_frame),
                    seconds, seconds > 0 ? static_cast<double>(frames) / seconds : 0.0,
                    percentile(waits, 0.5), percentile(waits, 0.99), percentile(waits, 1.0));
    }
    {
        std::lock_guard<std::mutex> g(notes_lock);
        std::printf("run-game: drops: %s\n", drops.empty() ? "none" : "");
        for (const std::string& d : drops) std::printf("run-game:   %s\n", d.c_str());
    }
    if (rolling_back)
        std::printf("run-game: rollback: %llu frames run on a guess; the goings back's depths (frames run again): %s\n",
                    static_cast<unsigned long long>(shared.guessed_frames.load()), boards.depths.histogram().c_str());
    std::printf("run-game: out of step %llu times\n", static_cast<unsigned long long>(net_play.desyncs.load()));
    if (o.history) {
        history.end_game("closed the game", history.now());  // nothing when the room was left
        history.stop();
        std::printf("run-game: the game's history:\n%s", history.history_text().c_str());
    }
    // The sender goes before the session and the watch it sends through.
    net_play.stop_backup_sender();
    bool ask_failed = false;
    if (backup_watch.on()) {
        // Brings out what came since the last line. It gives no time, and so no rate, and may_ask
        // is false as the game is over. Once the room was left this is skipped, and only the end's
        // report follows.
        if (!left_room) say(backup_watch.second(pace.last_frame, 0, false));
        say(backup_watch.end(ask_failed));
    }
    std::fflush(stdout);
    // Either cause is enough for a 1 here, and the loop below can only turn a 0 into a 1.
    int code = watch_ended || ask_failed ? 1 : 0;
    for (size_t b = 0; b < boards.turns->boards(); ++b) {
        std::printf("board %zu: %s\n", b, shared.boards[b].status.c_str());
        // A board that ended properly has the status "quit". Any other text is printed as its
        // reason and fails the whole run.
        if (shared.boards[b].status != "quit") code = 1;
    }
    return code;
}

}  // namespace qdev
