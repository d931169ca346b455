// The one-board game's life and its one log writer.
#include "run/one_board/game.hpp"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "jit/frame_timing.hpp"
#include "jit/game_hooks.hpp"
#include "jit/guest_state.hpp"
#include "m3/bus/bus.hpp"
#include "m3/state/state.hpp"
#include "net/event_log.hpp"
#include "run/remote/world_image.hpp"
#include "tools/input_table.hpp"

namespace tools::one_board {

namespace {

// With VUZADUR_NET_TIMES set the lines carry the wall clock's seconds within the hour, so that
// several PCs' lines can be laid side by side.
const bool net_times = std::getenv("VUZADUR_NET_TIMES") != nullptr;

}  // namespace

// The destructor's body runs before the members are destroyed, so the fetchers are stopped while
// the game's state still exists.
Game::~Game() { stop_fetchers(); }

// Cuts the text at 600 characters and strips trailing newlines before adding one back, so a format
// with or without "\n" gives the same line.
void Game::log(const char* format, ...) {
    char text[601];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::string line = text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    // The stamp goes on a copy: the event log below gets the line without it and without the
    // newline.
    std::string shown = line;
    if (net_times) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        char at[48];
        // Seconds within the hour: a clock at 7265.25 s shows as 65.250.
        std::snprintf(at, sizeof at, " [at %.3f s]", double(now.tv_sec % 3600) + now.tv_nsec / 1e9);
        shown += at;
    }
    shown += '\n';
    if (write_line) {
        write_line(shown);
    } else {
        std::fputs(shown.c_str(), stdout);
        // Flushed per line, so that output to a pipe or file is there even when the process ends
        // abruptly.
        std::fflush(stdout);
    }
    net::events::record(net::events::Kind::note, net::events::kNoSeat, net::events::kNoSeat, 0, 0, "one board: " + line);
}

}  // namespace tools::one_board

namespace tools::one_board {

namespace {

using ull = unsigned long long;

// These three are read once at start-up; a later change of the environment has no effect.
const char* const trace_text = std::getenv("ONEBOARD_TRACE");
const FrameRange held_log = frame_range(std::getenv("ONEBOARD_HELD_LOG"), '-');
const bool wait_log = std::getenv("ONEBOARD_WAIT_LOG") != nullptr;

constexpr size_t kCountRecordsKept = 4;
constexpr uint64_t kFirstCycle = 2800000;
constexpr uint64_t kSeedsEarly = 10;  // seeds are given from this many frames before the start

// Null for other pcs, which trace also uses as its filter.
const char* pc_name(uint32_t pc) {
    switch (pc) {
        case pc::link_record: return "link (its record)";
        case pc::count_done: return "count done";
        case pc::dispatcher: return "dispatcher";
        default: return nullptr;
    }
}

uint32_t count_of(const Board& b) { return m3::Bus::load_be32(b.bus->ram + cell::count); }

// The line is the cycles since the frame began divided by the cycles per line. The min keeps the
// subtraction from wrapping when the frame's nominal start lies past the cycle counter, and the
// max keeps the divisor from being zero.
void trace(Game& game, Board& b, uint32_t pc) {
    const char* name = pc_name(pc);
    if (!trace_text || !name) return;
    const FrameRange range = frame_range(trace_text, ':');
    const uint64_t f = b.clock->frame();
    if (!range.holds(f)) return;
    const uint64_t per_line = std::max<uint64_t>(1, b.clock->cycles_per_line());
    const uint64_t into = b.context->cycles - std::min(b.context->cycles, f * b.clock->cycles_per_frame());
    game.log("trace board %zu frame %llu line %llu: %s, count %u\n", size_t(b.index), ull(f), ull(into / per_line), name,
             count_of(b));
}

// The bytes of the own variables on a board (those from 0x800000 up through the bus).
std::vector<uint8_t> own_values_of(const remote::Cabinets& cabinets, m3::Bus& bus) {
    // One byte per address in the order of own_addresses, so the result can be read back only
    // against that same list.
    std::vector<uint8_t> out;
    out.reserve(cabinets.own_addresses.size());
    for (uint32_t a : cabinets.own_addresses) out.push_back(a < m3::Bus::ram_size ? bus.ram[a] : uint8_t(bus.read8(a)));
    return out;
}

}  // namespace

// Null leaves the range unset. "120-180" with '-' gives 120 and 180; a number that doesn't parse
// stays 0, though the range still counts as set.
FrameRange frame_range(const char* text, char separator) {
    FrameRange r;
    if (!text) return r;
    r.set = true;
    const std::string format = std::string("%llu") + separator + "%llu";
    unsigned long long a = 0, b = 0;
    std::sscanf(text, format.c_str(), &a, &b);
    r.first = a;
    r.last = b;
    return r;
}

void Game::set_up(std::vector<Board*> boards_in, Settings settings_in) {
    boards = std::move(boards_in);
    settings = std::move(settings_in);
    // An empty map stands for "no wanted records", so seed_for and on_shadow can test empty()
    // without a null check.
    if (!settings.wanted_records) settings.wanted_records = std::make_shared<std::map<uint32_t, std::vector<uint8_t>>>();
    for (Board* b : boards)
        if (b) b->game = this;
    Board& s = *boards.at(settings.own);
    // Destroys the old cabinets first: the assignment below alone would build the new ones on the
    // same context and bus while the old still existed.
    s.cabinets.reset();
    s.cabinets = std::make_unique<remote::Cabinets>(
        *s.context, *s.bus, *s.clock, settings.own,
        [this, &s](uint64_t seat, uint64_t frame) { return held_input(s, seat, frame); }, kFirstCycle);
    if (settings.node_sums) s.cabinets->slot_hook = settings.node_sums;
    if (settings.node_fix) s.cabinets->link_observer = settings.node_fix;
    const bool table = settings.table_inputs_a || settings.table_inputs_b;
    const bool seeds = settings.keep_seeds && !settings.ask_whole;
    s.shadow_wanted_at = settings.initial_shadow_frame;
    s.keep_seeds = seeds;
    s.check_shadows = settings.check_shadows;
    s.coin_window = settings.coin_window;
    s.table_inputs = table;
    s.take_partner_at = settings.take_partner_at;
    s.side_slack = settings.side_slack;
    s.partner = settings.others.empty() ? settings.own : settings.others.front();
    // Clamped so that the unsigned subtraction can't wrap: a start at frame 1200 gives 1190, one
    // at frame 8 gives 0.
    const uint64_t from = settings.start_frame > kSeedsEarly ? settings.start_frame - kSeedsEarly : 0;
    const auto lead_of = [&](uint64_t b) { return b == 0 ? settings.master_lead : 0; };
    for (uint64_t index : settings.others) {
        Board& b = *boards.at(index);
        b.keep_seeds = seeds;
        b.table_inputs = table;
        b.side_slack = settings.side_slack;
        b.partner = settings.own;
        // The lead is passed relative to the own seat. With a master lead of 3 and own seat 1,
        // board 0 gets 3 and board 2 gets 0.
        s.cabinets->add_remote(index, lead_of(index) - lead_of(settings.own),
                               [this, &s, &b, from](uint64_t, uint32_t count, remote::Seed& seed) {
                                   return seed_for(s, b, count, seed, from);
                               });
        b.context->hook = &Game::shadow_hook;
        b.context->hook_data = &b;
    }
    s.context->hook = &Game::staying_hook;
    s.context->hook_data = &s;
    s.cabinets->side_runs = settings.side_runs;
    if (!settings.side_runs) {
        // The watch holds a raw pointer to these cabinets, so it is good only while this object
        // lives.
        s.bus->write_watch = {&remote::Cabinets::mirror_write_watch, s.cabinets.get()};
        s.bus->watch_begin = remote::ram::camera;
        s.bus->watch_end = remote::ram::camera + remote::ram::camera_size;
        s.bus->restore_write_limits();
    }
}

// False means no seed can be given yet. Without wanted records the seed is what on_shadow recorded
// at exactly count - 1: count 50 needs the record of 49. With them, the camera comes from the
// settings and the own values from the board's dispatcher records.
bool Game::seed_for(Board& s, Board& b, uint32_t count, remote::Seed& seed, uint64_t from_frame) {
    if (s.clock->frame() < from_frame) return false;
    if (settings.wanted_records->empty()) {
        std::lock_guard lock(b.mutex);
        auto it = b.count_records.find(count - 1);
        if (it == b.count_records.end()) return false;
        seed.camera = it->second.camera;
        seed.own_values = it->second.own_values;
        seed.region_image = it->second.region_image;
        seed.count = it->second.count;
        return true;
    }
    auto wanted = settings.wanted_records->find(count);
    if (wanted == settings.wanted_records->end()) return false;
    std::lock_guard lock(b.mutex);
    // Finds the newest record at or below the count. With records 47, 49 and 52 and count 50,
    // upper_bound lands on 52 and the step back on 49, so the seed's count is 48. Landing on the
    // first record means none is old enough.
    auto it = b.dispatcher_records.upper_bound(count);
    if (it == b.dispatcher_records.begin()) return false;
    --it;
    seed.camera = wanted->second;
    seed.own_values = it->second;
    seed.count = it->first - 1;
    seed.region_image = remote::copy_game_variables(std::span<const uint8_t>(b.bus->ram, m3::Bus::ram_size));
    return true;
}

// Gives a seat's input with its bits inverted, from the input table or, when the table isn't in
// use or has no such seat, from settings.input_at. A return of 0 means no input, and is also what
// bytes of all ones give.
uint32_t Game::held_input(Board& s, uint64_t seat, uint64_t frame) {
    // The top byte is set before the inversion so that it comes out 0: bytes FE, FF, FF give
    // 00000001.
    const auto packed = [](uint32_t b0, uint32_t b2, uint32_t b3) { return ~(b0 | b2 << 8 | b3 << 16 | 0xFF000000u); };
    if (!s.inputs || !s.table_inputs || seat >= s.inputs->boards.size()) {
        if (!settings.input_at) return 0;
        const InputBytes in = settings.input_at(seat, frame);
        return in.valid ? ~(uint32_t(in.b0) | uint32_t(in.b2) << 8 | 0xFFFF0000u) : 0;
    }
    InputTable& table = *s.inputs;
    std::optional<uint32_t> word;
    uint64_t first = 0, end = 0;
    bool past_end = false;
    {
        // The word and the row's bounds are taken under one lock so that they belong together; it
        // is released before any waiting below.
        std::lock_guard lock(table.mutex);
        BoardInputs& row = table.boards[seat];
        word = table.input_locked(row, frame);
        first = row.first;
        end = row.end;
        past_end = frame >= row.end;
    }
    const auto show = [&](const char* what, uint32_t value) {
        if (held_log.holds(frame))
            log("held: seat %zu frame %llu (board at %llu): %s %08x, the table %llu-%llu\n", size_t(seat), ull(frame),
                ull(s.clock->frame()), what, value, ull(first), ull(end));
    };
    // Only a frame at or past the row's end is waited for. One missing before the end gets no wait
    // and falls through to 0.
    if (!word && past_end) {
        bool guess_window = false;
        if (settings.settled) {
            std::lock_guard lock(mutex);
            guess_window = true;
            // A hand-back pending at an unknown frame, or at this frame or later, rules out
            // guessing. With one pending at 1300, frame 1290 must wait for the real input while
            // 1310 may be guessed.
            for (const auto& [board, at] : pending_hand_back)
                if (at == kNone || at >= frame) guess_window = false;
        }
        const auto began = std::chrono::steady_clock::now();
        bool guessed = false;
        if (guess_window) {
            word = table.input_or_guess(seat, frame, settings.rollback_reach, guessed, settings.rollback_span_less_10);
        } else {
            if (settings.before_wait) settings.before_wait(seat, frame);
            if (wait_log)
                log("held: waiting for seat %zu frame %llu (board at %llu; the table %llu-%llu)\n", size_t(seat), ull(frame),
                    ull(s.clock->frame()), ull(first), ull(end));
            word = table.input(seat, frame);
        }
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        if (wait_log && waited > 0.1)
            log("held: waited %.0f ms for seat %zu frame %llu (%s; board at %llu; the table %llu-%llu)\n", waited * 1000,
                size_t(seat), ull(frame), guessed ? "a guess" : "no guess here", ull(s.clock->frame()), ull(first),
                ull(end));
        // Guesses are counted here along with real waits, and the time includes the before_wait
        // call.
        std::lock_guard lock(mutex);
        held_wait_seconds += waited;
        ++held_waits;
    }
    if (!word) {
        show("NONE", 0);
        return 0;
    }
    // Bits 8 to 15 of the table's word are dropped: FFFF00FE yields the bytes FE, FF, FF.
    const uint32_t w = *word;
    const uint32_t value = packed(w & 0xFF, (w >> 16) & 0xFF, w >> 24);
    show("in", value);
    return value;
}

bool Game::hand_back_requested() {
    Board& s = *boards.at(settings.own);
    std::lock_guard lock(s.mutex);
    for (uint64_t b : settings.others) {
        const remote::Remote* r = s.cabinets->find_remote(b);
        if (r && r->shadow && r->hand_back) return true;
    }
    return false;
}

// With no others, or no own board, the answer is true; without cabinets it is false. A seat counts
// as a shadow only when both the remote's flag and the board's own flag say so.
bool Game::all_others_shadows() const {
    if (settings.others.empty() || settings.own >= boards.size() || !boards[settings.own]) return true;
    Board& s = *boards[settings.own];
    if (!s.cabinets) return true;
    std::lock_guard lock(s.mutex);
    for (uint64_t b : settings.others) {
        const remote::Remote* r = s.cabinets->find_remote(b);
        if (!r || !r->shadow) return false;
        if (b >= boards.size() || !boards[b] || !boards[b]->is_shadow) return false;
    }
    return true;
}

// A nonzero result from on_staying means the pc is dealt with, and the ordinary game hook is
// skipped.
uint32_t Game::staying_hook(recomp::Context* context, uint32_t pc, void* data) {
    Board& b = *static_cast<Board*>(data);
    return b.game->on_staying(b, pc) ? 0 : recomp::game_hook(context, pc, nullptr);
}

uint32_t Game::shadow_hook(recomp::Context* context, uint32_t pc, void* data) {
    Board& b = *static_cast<Board*>(data);
    // The result is ignored: the ordinary hook follows unless on_shadow throws HandedBack.
    b.game->on_shadow(b, pc);
    return recomp::game_hook(context, pc, nullptr);
}

// True when the pc was handled here (the ordinary hook handling not to follow).
uint32_t Game::on_staying(Board& s, uint32_t pc) {
    remote::Cabinets& cabinets = *s.cabinets;
    // A link run or a side pass on this board's own context calls back in here while the call that
    // started it holds the board's mutex: only the Cabinets take those.
    const remote::Cabinets::Runner& own = cabinets.own_runner;
    if (cabinets.linking || own.active || own.drawing || own.tasks) {
        cabinets.hook(pc);
        return 1;
    }
    trace(*this, s, pc);
    // Done ahead of the cabinets' hook, so the seed is kept even when that hook handles the pc and
    // ends this call.
    if (pc == pc::count_done) keep_seed(s);
    {
        std::lock_guard lock(s.mutex);
        if (cabinets.hook(pc) & 0xFF) return 1;
    }
    if (pc != pc::count_done) return 0;
    if (s.check_shadows) {
        std::lock_guard lock(s.mutex);
        shadow_check(s);
    }
    const uint64_t f = s.clock->frame();
    if (s.take_partner_at != 0 && s.take_partner_at == f) {
        std::lock_guard lock(s.mutex);
        cabinets.mark_take(s.partner);
    }
    // Compares with >= because a count may not finish within the wanted frame itself; state_asked
    // keeps the request to one.
    if (s.shadow_wanted_at != 0 && f >= s.shadow_wanted_at && !s.state_asked &&
        (s.index == 0 || settings.master_lead == 0) && !settings.fetch_remote) {
        s.state_asked = true;
        const uint32_t count = count_of(s);
        log("board %zu: state for the shadow asked at frame %llu, count %u\n", size_t(s.index), ull(f), count);
        if (settings.master_lead == 0) {
            std::lock_guard lock(s.mutex);
            for (uint64_t b : settings.others) cabinets.remote_reached(b, count, f, s.context->cycles);
        }
        // The state is saved later, at a safe point, not inside this hook. The asking frame is
        // carried along in f because the clock may have moved on by then.
        s.context->at_safe_point([this, &s, f](uint32_t at) {
            log("board %zu: state for the shadow taken at frame %llu (asked at %llu), pc %08x%s\n", size_t(s.index),
                ull(s.clock->frame()), ull(f), at, s.cabinets->linking ? ", in a side run" : "");
            take_shadow_state(s, f);
        });
    }
    return 0;
}

// Saves before locking, so the mutex is held only to publish the result. The frame stored is the
// one asked at, while the count and cycle are those of the moment of saving.
void Game::take_shadow_state(Board& s, uint64_t asked_at) {
    m3::State save;
    recomp::transfer_board_state(save, *s.context, *s.timing, *s.bus);
    std::lock_guard lock(mutex);
    shadow_state = std::move(save.out);
    shadow_state_count = count_of(s);
    shadow_state_frame = asked_at;
    shadow_state_cycle = s.context->cycles;
}

uint32_t Game::on_shadow(Board& b, uint32_t pc) {
    if (pc == pc::link_record) b.link_record_frame = b.clock->frame();
    trace(*this, b, pc);
    Board& s = *boards.at(b.partner);
    if (pc == pc::count_done) {
        // Refreshed at each finished count, even when no hand-back is near and the records below
        // are skipped.
        b.look = look_of(b.bus->ram);
        if (!b.hand_back_near) return 0;
        keep_seed(b);
        const uint32_t count = count_of(b);
        Board::CountRecord record;
        record.camera.assign(b.bus->ram + remote::ram::camera, b.bus->ram + remote::ram::camera + remote::ram::camera_size);
        record.own_values = own_values_of(*s.cabinets, *b.bus);
        record.region_image = remote::copy_game_variables(std::span<const uint8_t>(b.bus->ram, m3::Bus::ram_size));
        record.count = count;
        {
            std::lock_guard lock(b.mutex);
            // A shadow may come to a count it already recorded. With 48 to 51 kept and 49 finished
            // again, 49 to 51 are dropped, so seed_for can't find records from the abandoned run.
            b.count_records.erase(b.count_records.lower_bound(count), b.count_records.end());
            b.count_records[count] = std::move(record);
            while (b.count_records.size() > kCountRecordsKept) b.count_records.erase(b.count_records.begin());
        }
        if (!b.is_shadow) return 0;
        // Copied out under the staying board's mutex, so the log and the throw below happen
        // without it; 0 means no hand-back is wanted.
        int wanted_at = 0;
        {
            std::lock_guard lock(s.mutex);
            const remote::Remote* r = s.cabinets->find_remote(b.index);
            if (r && r->shadow) wanted_at = r->hand_back_at;
        }
        if (wanted_at != 0 && uint32_t(wanted_at) <= count) {
            if (uint32_t(wanted_at) < count)
                log("board %zu: its shadow past count %u, where board %zu's side runs wanted it back: handed back after "
                    "%u\n",
                    size_t(b.index), uint32_t(wanted_at), size_t(s.index), count);
            // Carries the count really finished, not the one wanted: wanted at 50 but first
            // checked at 52, it hands back 52. That count's record is already stored, so seed_for
            // can serve count 53.
            throw HandedBack{count};
        }
        return 0;
    }
    if (pc == pc::dispatcher && !settings.wanted_records->empty()) {
        // Read before the lock is taken, so seed_for waits only for the store. A further
        // dispatcher pass at the same count replaces the earlier values.
        std::vector<uint8_t> values = own_values_of(*s.cabinets, *b.bus);
        std::lock_guard lock(b.mutex);
        b.dispatcher_records[count_of(b)] = std::move(values);
    }
    return 0;
}

}  // namespace tools::one_board
