// A shadow going back to side runs and coming back: the hand-back at a count (the shadow's own
// bytes found once from the seeds, its record given to the side runs), the handed-back board
// idling in step with the others, and its load from a whole state of its machine or a backup.
// The bytes of such a state come from another PC: they are loaded only through the bounded board
// state stream, and a backup's buffers only into a board whose buffers match them one for one.
#include "run/one_board/game.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "jit/frame_timing.hpp"
#include "jit/guest_state.hpp"
#include "m3/bus/bus.hpp"
#include "m3/state/state.hpp"
#include "tools/input_table.hpp"
#include "tools/numbers.hpp"
#include "tools/turns.hpp"

namespace tools::one_board {

namespace {

using ull = unsigned long long;

// ONEBOARD_LATE_TEST: a shadow's state counts as not come for this many frames after its frame.
const uint64_t late_test = [] {
    // Read once when the program starts. Unset gives 0, which turns off the check in
    // shadow_state_ready.
    const char* v = std::getenv("ONEBOARD_LATE_TEST");
    return v ? read_c_u64(v) : uint64_t{0};
}();

constexpr size_t kSeedsBefore = 2;  // kept before an insert: at most 3 after it

// A board that has no clock yet counts as being at frame 0.
uint64_t frame_of(const Board& b) { return b.clock ? b.clock->frame() : 0; }

// Loads `state` into the board through the board state stream; a backup's buffers go into the
// board's own buffers first, each of the same size.
void load_board(Board& b, const RemoteBoard& state) {
    // The same walk serves both passes below: over an empty State it lists the board's buffers,
    // over the received bytes it loads them.
    auto walk = [&](m3::State& s) { recomp::transfer_board_state(s, *b.context, *b.timing, *b.bus); };
    // Without separate buffers the stream holds the whole board and is loaded in one pass.
    if (state.buffers.empty()) {
        m3::State load(state.state.data(), state.state.size());
        walk(load);
        return;
    }
    // A first walk with a region list set collects each of the board's own buffers as a pointer
    // and a size, in stream order, which is the order the backup's buffers are matched in.
    m3::RegionList regions;
    {
        m3::State list;
        list.regions = &regions;
        walk(list);
    }
    // The number of buffers and all their sizes are compared before the first byte is copied, so a
    // backup that doesn't fit throws with the board's buffers still as they were. A backup of 3
    // buffers for a board that lists 4 stops here.
    if (regions.list.size() != state.buffers.size()) throw std::runtime_error("shadow from a backup: not this board's buffers");
    for (size_t i = 0; i < regions.list.size(); ++i)
        if (regions.list[i].second != state.buffers[i].size()) throw std::runtime_error("shadow from a backup: a buffer's size");
    for (size_t i = 0; i < regions.list.size(); ++i)
        std::memcpy(regions.list[i].first, state.buffers[i].data(), state.buffers[i].size());
    // The load needs a region list set as well, so that the stream is walked in the same form as a
    // backup with its buffers apart. What the list collects isn't used.
    m3::RegionList loaded;
    m3::State load(state.state.data(), state.state.size());
    load.regions = &loaded;
    walk(load);
}

// What a shadow keeps of itself over a load of another board's state: its net board's and
// EEPROM's states, its input bytes and RAM byte 0x10019E.
struct KeptParts {
    // Stays empty on a board without a net board; put_parts_back makes the same test and then
    // skips it.
    std::vector<uint8_t> net_board, eeprom;
    std::array<uint8_t, 4> inputs{};
    uint8_t flag = 0;
};
// put_parts_back leaves this byte alone. Both users of KeptParts write it themselves as one of
// their last steps, because their later RAM writes could cover it.
constexpr uint32_t kKeptFlag = 0x10019E;

// Guards the calls of net_device() in the two functions below.
bool has_net_board(const m3::Bus& bus) { return bus.net_board || bus.net_board_override; }

// Must run before the load, which overwrites these parts. The copies are the board's own, so they
// outlive the state that is loaded over them.
KeptParts keep_parts(m3::Bus& bus) {
    KeptParts k;
    if (has_net_board(bus)) {
        m3::State save;
        bus.net_device().transfer_state(save);
        k.net_board = std::move(save.out);
    }
    m3::State eeprom;
    bus.eeprom.transfer_state(eeprom);
    k.eeprom = std::move(eeprom.out);
    // put_inputs runs after the parts are put back and may write just bytes 0 and 2, or nothing
    // when it has no source. The bytes it doesn't write are then these.
    std::memcpy(k.inputs.data(), bus.inputs, 4);
    k.flag = bus.ram[kKeptFlag];
    return k;
}

// The counterpart of keep_parts, called right after the load. Each part goes through the same
// transfer function that saved it, this time with a State that reads.
void put_parts_back(m3::Bus& bus, const KeptParts& k) {
    if (has_net_board(bus)) {
        m3::State load(k.net_board.data(), k.net_board.size());
        bus.net_device().transfer_state(load);
    }
    m3::State eeprom(k.eeprom.data(), k.eeprom.size());
    bus.eeprom.transfer_state(eeprom);
    std::memcpy(bus.inputs, k.inputs.data(), 4);
}

// For the staying board's state, taken on this PC: one stream with no buffers apart, so it needs
// none of load_board's matching.
void load_bytes(Board& b, const std::vector<uint8_t>& state) {
    m3::State load(state.data(), state.size());
    recomp::transfer_board_state(load, *b.context, *b.timing, *b.bus);
}

// RAM addresses a merged shadow takes from the staying board's state, never from its own bytes:
// the player records' kept and summed fields (the own variables are the Cabinets').
bool player_field(uint32_t address) {
    using namespace remote::ram;
    // Past this test the address lies in one of the player records, so the remainder below is its
    // offset in that record whichever player it belongs to.
    if (address < player_records || address >= player_records + records * player_record_size) return false;
    const uint32_t at = (address - player_records) % player_record_size;
    struct Field {
        uint32_t offset, size;
    };
    // Offset and size in bytes. An address at offset 0x75 of the second record falls in {0x74, 2}
    // and gives true; offset 0x78 falls in no field and gives false.
    static constexpr Field fields[] = {{0x3F02, 2}, {0x3F22, 2}, {0x34A0, 4}, {0x34FC, 4}, {0x74, 2}, {0x76, 2},
                                       {0x3C, 2},   {0x3E, 2},   {0x380, 4},  {0x384, 4},  {0x388, 4}};
    for (const Field& f : fields)
        if (at >= f.offset && at < f.offset + f.size) return true;
    return false;
}

// Clipped at the end of RAM: an address past it copies nothing, and a longer block loses its tail.
// An empty vector leaves RAM as it is, which is how a missing part of a shadow state keeps the
// staying board's bytes.
void copy_into_ram(m3::Bus& bus, uint32_t address, const std::vector<uint8_t>& bytes) {
    if (address >= m3::Bus::ram_size) return;
    const size_t n = std::min<size_t>(bytes.size(), m3::Bus::ram_size - address);
    std::memcpy(bus.ram + address, bytes.data(), n);
}

}  // namespace

// Keeps the board's whole RAM under its current count, while a hand-back is near. hand_back
// compares the seeds of two boards at the same count, so both the shadow and the staying board
// need theirs.
void Game::keep_seed(Board& b) {
    std::lock_guard lock(b.mutex);
    if (!b.keep_seeds || !b.hand_back_near) return;
    const uint32_t count = m3::Bus::load_be32(b.bus->ram + cell::count);
    // Seeds of this count or later come from a run that has since been gone back over, so they are
    // dropped first. With seeds 10, 11 and 12 at count 11, just 10 is left before 11 is stored
    // anew; at count 13, seed 10 goes and 11, 12 and 13 remain.
    b.seeds.erase(b.seeds.lower_bound(count), b.seeds.end());
    while (b.seeds.size() > kSeedsBefore) b.seeds.erase(b.seeds.begin());
    b.seeds[count].assign(b.bus->ram, b.bus->ram + m3::Bus::ram_size);
}

// Sets the board's input bytes for its present frame. It is called after a load, since the loaded
// state may carry another moment's inputs.
void Game::put_inputs(Board& b) {
    const uint64_t f = frame_of(b);
    if (b.table_inputs && b.inputs) {
        // The table's word holds input byte 0 in its lowest 8 bits. A frame the table has no word
        // for leaves the inputs as they are and doesn't fall back to input_at.
        if (auto w = b.inputs->input(b.index, f))
            for (int i = 0; i < 4; ++i) b.bus->inputs[i] = uint8_t(*w >> (8 * i));
        return;
    }
    if (!settings.input_at) return;
    const InputBytes in = settings.input_at(b.index, f);
    // Without a valid answer both bytes become 0xFF, the defaults of InputBytes. Bytes 1 and 3 are
    // not touched on this path.
    b.bus->inputs[0] = in.valid ? in.b0 : 0xFF;
    b.bus->inputs[2] = in.valid ? in.b2 : 0xFF;
}

// Makes the board a shadow from its own cabinet's state at frame `a`, from a fetch thread's result
// when there is one and otherwise through fetch_remote. False leaves it a remote on side runs. The
// caller must hold neither the game mutex nor the staying board's, as both are taken here.
bool Game::load_remote_shadow(Board& b, uint64_t a) {
    const auto began = std::chrono::steady_clock::now();
    Board& s = staying_of(b);
    std::optional<RemoteBoard> got;
    bool from_fetch = false;
    {
        std::unique_lock lock(mutex);
        // An entry means that a fetch for this board was started, so its result is waited for
        // without a time limit. The entry is looked up again after the wait because the map can
        // change while the lock is released.
        if (auto it = states.find(b.index); it != states.end()) {
            from_fetch = true;
            states_changed.wait(lock, [&] {
                auto e = states.find(b.index);
                return e == states.end() || e->second.done;
            });
            if (auto e = states.find(b.index); e != states.end()) {
                // The state is moved out and the entry erased, so one fetch serves one load.
                if (e->second.present) got = std::move(e->second.state);
                states.erase(e);
            }
            // The fetch ended with nothing to load, so from here on the seat counts as gone
            // without a backup.
            if (!got) {
                gone_with_backup.erase(b.index);
                gone_without_backup.insert(b.index);
            }
        }
    }
    // A failed fetch ends the attempt; the machine isn't asked as well.
    if (from_fetch && !got) {
        log("board %zu: no state of it %s for frame %llu\n", size_t(b.index), "from its backup", ull(a));
        return false;
    }
    if (!from_fetch) {
        // Called with the game mutex released, since it may have to wait for the network.
        // follow_shadow comes here only when fetch_remote is set.
        got = settings.fetch_remote(b.index, a);
        if (!got || !got->present) {
            log("board %zu: no state of it %s for frame %llu\n", size_t(b.index), "came from its machine", ull(a));
            return false;
        }
    }
    // The load first: a state from another machine that doesn't load leaves the board a remote, on
    // side runs as before, instead of ending the game on this PC.
    {
        // With rollback on, the load and the note to rollback happen under one hold of the game's
        // lock, so that whoever takes that lock sees both or neither.
        std::unique_lock<std::mutex> held;
        if (settings.settled && settings.lock_game) held = settings.lock_game();
        try {
            load_board(b, *got);
        } catch (const std::exception& e) {
            log("board %zu: its machine's state at frame %llu doesn't load (%s): on side runs still\n", size_t(b.index),
                ull(a), e.what());
            return false;
        }
        if (settings.port_log) settings.port_log(b.index, *got);
        if (settings.settled && settings.rollback_note) settings.rollback_note(b.index, true, a);
    }
    {
        std::lock_guard lock(s.mutex);
        // The side runs' workers must be finished before the remote's fields change under them.
        s.cabinets->wait_workers();
        if (remote::Remote* r = s.cabinets->find_remote(b.index)) {
            r->linked = false;
            r->shadow = true;
            // kNone and the cleared fields drop what the side runs had pending for this board, so
            // that no old hand-back request or camera carries over into the new shadow.
            r->pending_link_frame = kNone;
            r->camera.clear();
            r->hand_back = false;
            r->hand_back_at = 0;
            r->spoken = false;
            r->spoken_hand_back = false;
        }
    }
    put_inputs(b);
    // Set last, once the state is loaded and the remote marked as a shadow, because the run loop
    // reads this flag from another thread.
    b.is_shadow = true;
    const double waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    log("board %zu: its shadow from its machine's state at frame %llu (waited %.0f ms; board %zu at frame %llu)\n",
        size_t(b.index), ull(a), waited, size_t(s.index), ull(frame_of(s)));
    return true;
}

// Whether the board's state for `frame` can be loaded now, waiting at most `wait_ms` (0 just
// looks). The game mutex must be free, as it is taken here.
bool Game::shadow_state_ready(uint64_t board, uint64_t frame, uint64_t now, uint32_t wait_ms) const {
    {
        std::unique_lock lock(mutex);
        if (states.count(board)) {
            states_changed.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] {
                auto e = states.find(board);
                return e == states.end() || e->second.done;
            });
            auto e = states.find(board);
            // Done counts as ready even if the fetch brought nothing; load_remote_shadow finds
            // that out and reports it.
            return e == states.end() || e->second.done;
        }
        // With late_test 60 and a state for frame 1000, the answer at frame 1030 is false, until
        // an arrival of the board is marked as come or frame 1060 is reached.
        if (late_test != 0 && now < frame + late_test) {
            auto a = arrivals.find(board);
            if (a == arrivals.end() || !a->second.came) return false;
        }
    }
    return settings.state_ready(board, frame, wait_ms);
}

// True when the states of all boards asked for this same frame are ready, so that they can be
// loaded together. The waits follow one another, so the total can reach `wait_ms` times the number
// of boards.
bool Game::shadow_states_ready(uint64_t frame, uint64_t now, uint32_t wait_ms) const {
    std::vector<uint64_t> asked;
    {
        // The boards are gathered first and checked after the lock is released, because
        // shadow_state_ready takes the same mutex.
        std::lock_guard lock(mutex);
        for (const auto& [board, at] : asked_whole) {
            auto l = loading.find(board);
            // A board already loading this frame is left out: its state was found ready before and
            // may have been used up by now.
            if (at == frame && (l == loading.end() || l->second != frame)) asked.push_back(board);
        }
    }
    for (uint64_t board : asked)
        if (!shadow_state_ready(board, frame, now, wait_ms)) return false;
    return true;
}

// Runs on the shadow's thread. True means that the board goes on as a shadow, either because it
// couldn't be handed back or because a new state was loaded while following; false means that its
// run as a shadow ends, with the reason in `note`.
bool Game::hand_back(Board& b, Turns& turns, uint32_t count, std::string& note) {
    Board& s = staying_of(b);
    b.is_shadow = false;
    b.look = 0;

    // 1. Its own bytes, once: where its newest seed differs from this board's of the same count.
    if (b.keep_seeds) {
        // One combined lock for both boards, as two threads taking the two mutexes in opposite
        // order would block each other.
        std::scoped_lock both(b.mutex, s.mutex);
        if (!b.seeds.empty() && !s.seeds.empty()) {
            const auto& [seed_count, mine] = *b.seeds.rbegin();
            // Bytes can be compared only at the same count. If the shadow's newest seed is 12 and
            // the staying board has 10 and 11, nothing is found and own_offsets stays as it was.
            if (auto theirs = s.seeds.find(seed_count); theirs != s.seeds.end() && theirs->second.size() == mine.size()) {
                // own_bytes is the whole RAM image and own_offsets the places where it differs.
                // merge_shadow later writes just those places over the staying board's state.
                b.own_bytes = mine;
                b.own_offsets.clear();
                for (size_t i = 0; i < mine.size(); ++i)
                    if (mine[i] != theirs->second[i]) b.own_offsets.push_back(uint32_t(i));
                log("board %zu: %zu bytes its own (against board %zu's, after count %u)\n", size_t(b.index),
                    b.own_offsets.size(), size_t(s.index), seed_count);
            }
        }
        // Turned off on both boards whether or not a match was found, so later hand-backs skip
        // this step and keep the result.
        b.keep_seeds = s.keep_seeds = false;
        b.seeds.clear();
        s.seeds.clear();
        note = "one board: its blocks made by board " + std::to_string(s.index) + " from frame " +
               std::to_string(frame_of(b));
    }

    // 2. Its record of the count goes to the side runs, or it stays a shadow.
    const uint64_t f = frame_of(b);
    {
        std::scoped_lock both(b.mutex, s.mutex);
        auto record = b.count_records.find(count);
        remote::Remote* r = s.cabinets->find_remote(b.index);
        // A spoken hand-back goes through without a record of the count; the seed given to the
        // side runs is then empty.
        const bool spoken = r && r->spoken_hand_back;
        if (record == b.count_records.end() && !spoken) {
            log("board %zu: no seed of count %u to hand back with: a shadow still\n", size_t(b.index), count);
            // is_shadow was cleared at the start, so it has to be set again on this way out.
            b.is_shadow = true;
            return true;
        }
        remote::Seed seed;
        if (record != b.count_records.end()) {
            seed.camera = record->second.camera;
            seed.own_values = record->second.own_values;
            seed.region_image = record->second.region_image;
            seed.count = record->second.count;
        }
        // The frame of the last link record when there is one, else the frame before this one: at
        // frame 500 that is 499. Frame 0 is kept from wrapping below zero.
        const uint64_t from = b.link_record_frame != 0 ? b.link_record_frame : (f == 0 ? 0 : f - 1);
        // The side runs get the seed together with the board's RAM as it stands now, while both
        // boards' mutexes are still held.
        s.cabinets->take_back(b.index, seed, std::span<const uint8_t>(b.bus->ram, m3::Bus::ram_size), from);
        if (spoken)
            log("board %zu: out of the team: its packets its machine's from frame %llu (spoken)\n", size_t(b.index),
                ull(from));
    }
    log("board %zu: its shadow handed back to board %zu's side runs after count %u (frame %llu)\n", size_t(b.index),
        size_t(s.index), count, ull(f));

    // 3. Rollback learns that the board's source changed.
    if (settings.settled) {
        {
            // The game's lock covers just the note and is released before wait_at, which may need
            // the game to move on.
            std::unique_lock<std::mutex> held;
            if (settings.lock_game) held = settings.lock_game();
            if (settings.rollback_note) settings.rollback_note(b.index, false, f);
        }
        if (settings.wait_at) settings.wait_at(f + 1);
        std::lock_guard lock(mutex);
        // Handed back at frame 500, the board waits at 501 and is entered as pending for 502.
        pending_hand_back[b.index] = f + 2;
    }

    // 4. Followed until a new shadow state is in, when shadows are still wanted.
    if (s.check_shadows || s.shadow_wanted_at != 0) {
        // Stays in here, passing turns, until a new shadow is loaded or none is to be had.
        const bool again = follow_shadow(b, turns, b.side_slack);
        if (!again) note = "one board: its shadow handed back, no other wanted";
        return again;
    }
    // A note from the first step, about the blocks, is kept.
    if (note.empty()) note = "one board: its shadow handed back";
    return false;
}

// Each round of the main loop stands for one frame `f`, which is counted here because the board
// itself isn't run. A round first tries the state asked of the board's machine, then idles through
// the frame's raster lines, and then tries a merge from the staying board's state. Returns true
// with the board a shadow again, false when following has no more purpose.
bool Game::follow_shadow(Board& b, Turns& turns, uint32_t line_step) {
    Board& s = staying_of(b);
    line_step = std::clamp<uint32_t>(line_step, 1, 384);
    // How many frames back a late state may still be used, the larger of the two rollback limits.
    const uint64_t reach = std::max(settings.rollback_reach, settings.rollback_span);
    uint64_t f = frame_of(b);
    const auto note = [&](const std::string& text) {
        if (problem_note) problem_note(text);
    };
    const auto seat = [&] { return size_t(b.index) + 1; };
    // Replaces the request for frame `a` with a later one. `why` is a format that must take a %zu
    // and two %llu, in the order board, old frame, new frame. The maps are updated before the
    // machine is asked, and the game mutex is released by then.
    const auto ask_again = [&](uint64_t a, uint64_t earliest, const char* why) {
        const uint64_t again = settings.ask_frame ? settings.ask_frame(b.index, earliest) : earliest;
        log(why, size_t(b.index), ull(a), ull(again));
        {
            std::lock_guard lock(mutex);
            arrivals.erase(b.index);
            asked_whole[b.index] = again;
        }
        settings.ask_whole(b.index, again);
        if (wait_shadows()) settings.wait_at(again);
    };
    // Remembers that the state for `a` is still awaited. Without this entry the next round would
    // find `a` behind `f` and drop the request. An existing entry is kept.
    const auto not_come = [&](uint64_t a) {
        std::lock_guard lock(mutex);
        arrivals.try_emplace(b.index, Arrival{a, false, 0});
    };
    // The caller holds the game mutex. The pending frame is only moved later: 502 becomes 1002 for
    // 1002 but stays 502 for 500, and kNone stays kNone.
    const auto raise_pending = [&](uint64_t board, uint64_t at) {
        auto [it, fresh] = pending_hand_back.try_emplace(board, at);
        if (!fresh && it->second != kNone) it->second = std::max(it->second, at);
    };

    // A negative lead counts as none, so the unsigned sums below can't wrap.
    const uint64_t lead = uint64_t(std::max(settings.master_lead, 0));
    const uint64_t per_frame = b.clock->cycles_per_frame(), per_line = b.clock->cycles_per_line();
    for (;;) {
        // 1. The whole state its machine was asked for.
        if (settings.fetch_remote) {
            // Copied under the lock and judged after it, since the steps below wait, log and take
            // the mutex themselves.
            std::optional<uint64_t> asked;
            std::optional<Arrival> arrival;
            bool gone_backup = false, earlier_ask = false;
            {
                std::lock_guard lock(mutex);
                if (auto it = asked_whole.find(b.index); it != asked_whole.end()) asked = it->second;
                if (auto it = arrivals.find(b.index); it != arrivals.end()) arrival = it->second;
                gone_backup = gone_with_backup.count(b.index) != 0;
                // Another board's request for an earlier frame goes first; going back for this one
                // must wait for it.
                if (asked)
                    for (const auto& [other, at] : asked_whole) earlier_ask = earlier_ask || (other != b.index && at < *asked);
            }
            if (asked) {
                const uint64_t a = *asked;
                const auto give_up = [&] {
                    log("board %zu: its shadow's state for frame %llu not loaded: the boards didn't go back to it\n",
                        size_t(b.index), ull(a));
                    note("seat " + std::to_string(seat()) + "'s cabinet state given up");
                    std::lock_guard lock(mutex);
                    arrivals.erase(b.index);
                    asked_whole.erase(b.index);
                };
                const auto late_ask = [&] {
                    ask_again(a, f + 30, "board %zu: no state of it came from its machine for frame %llu: asked again for frame %llu\n");
                    note("seat " + std::to_string(seat()) + "'s cabinet state didn't come: asked for again");
                };
                // A late state that is in: every board goes back to its frame and this one loads it there.
                const auto try_late = [&](uint32_t wait_ms, bool late) {
                    // All boards asked for this frame must be ready, because they go back
                    // together. If not, an early try simply ends and the next round tries again,
                    // while a last try (`late`) asks for a new state.
                    if (earlier_ask || !shadow_state_ready(b.index, a, f, wait_ms) || !shadow_states_ready(a, f, wait_ms)) {
                        if (late) late_ask();
                        return;
                    }
                    {
                        std::lock_guard lock(mutex);
                        // Each board asked for `a` is marked as come, so that its own thread waits
                        // for the return instead of starting another one.
                        for (const auto& [other, at] : asked_whole) {
                            if (at != a) continue;
                            arrivals[other] = Arrival{a, true, f};
                            raise_pending(other, a + 2);
                        }
                    }
                    if (settings.wait_at) settings.wait_at(a + 1);
                    // For a state of frame 1000 found at frame 1040, the boards run again from
                    // 1001. This thread learns of it through take_restart_frame in the idle loop,
                    // and loads when `f` equals 1000.
                    if (settings.run_again_from) settings.run_again_from(a + 1);
                    log("board %zu: its shadow's state for frame %llu came at frame %llu: every board back to it\n",
                        size_t(b.index), ull(a), ull(f));
                    char text[96];
                    // The frames between, turned into seconds: 115 frames give 2.0.
                    std::snprintf(text, sizeof text, "seat %zu's cabinet state came %.1f s late", seat(),
                                  double(f - a) / 57.524);
                    note(text);
                };
                if (arrival && arrival->asked == a && a < f) {
                    if (arrival->came) {
                        // The state is in and the boards should be going back. With came_at 1040
                        // the wait lasts through frame 1070 at most, and ends sooner if `f` passes
                        // `a` by more than `reach`.
                        if (!(f <= a + reach && (arrival->came_at == 0 || f <= arrival->came_at + 30))) give_up();
                    } else {
                        const bool ok = !settings.settled || settings.settled(a);
                        // With a reach of 60, the state for frame 1000 is looked for without
                        // waiting up to frame 1039. From 1040 on the return would soon be out of
                        // reach, so the thread waits up to 30 seconds for it. A seat with a backup
                        // is never pressed this way.
                        if (gone_backup || f < a + (reach > 20 ? reach - 20 : 0)) {
                            if (ok) try_late(0, false);
                        } else if (ok) {
                            try_late(30000, true);
                        } else {
                            late_ask();
                        }
                    }
                } else if (a < f) {
                    // The frame has passed with no arrival noted for it, so the request is
                    // dropped.
                    std::lock_guard lock(mutex);
                    asked_whole.erase(b.index);
                } else if (a == f) {
                    bool load = true;
                    if (settings.settled && !settings.settled(a)) {
                        load = false;
                        // The frame was run on guessed inputs that proved wrong or aren't
                        // confirmed. A running machine can be asked for a later frame; a backup's
                        // state, or a game that waits for its shadows, keeps this one for when it
                        // is settled.
                        if (!gone_backup && !wait_shadows()) {
                            ask_again(a, a + 30, "board %zu: its shadow's frame %llu guessed wrong: asked again for frame %llu\n");
                        } else {
                            not_come(a);
                            log("board %zu: its shadow's frame %llu not settled here yet: on side runs meanwhile, loaded once "
                                "it is\n",
                                size_t(b.index), ull(a));
                        }
                    } else if (wait_shadows()) {
                        // One board's thread at a time checks and marks itself as loading, so that
                        // no two threads judge the same set of states at once. The load itself
                        // runs after this lock is released.
                        std::lock_guard serial(load_mutex);
                        bool all_came = true;
                        {
                            // One board still marked as not come for this frame holds the others
                            // back too, so that they load at the same frame.
                            std::lock_guard lock(mutex);
                            for (const auto& [other, arr] : arrivals)
                                if (arr.asked == a && !arr.came) all_came = false;
                        }
                        if (!all_came || !shadow_state_ready(b.index, a, f, 0) || !shadow_states_ready(a, f, 0)) {
                            load = false;
                            not_come(a);
                            log("board %zu: its shadow's state for frame %llu not come yet: on side runs meanwhile\n",
                                size_t(b.index), ull(a));
                        } else {
                            std::lock_guard lock(mutex);
                            // Tells shadow_states_ready, in the other boards' threads, to pass
                            // over this board from now on.
                            loading[b.index] = a;
                        }
                    }
                    if (load) {
                        const bool loaded = load_remote_shadow(b, a);
                        if (loaded) {
                            if (settings.spoken_note) settings.spoken_note(b.index, false);
                            if (settings.settled) {
                                if (settings.wait_at) {
                                    settings.wait_at(a);
                                    settings.wait_at(a + 1);
                                }
                                std::lock_guard lock(mutex);
                                raise_pending(b.index, a + 2);
                            }
                        }
                        {
                            // The request is removed only if it is still the one for `a`, as a
                            // newer one may have been entered during the load. The arrival and
                            // loading marks go after a failed load too, and the board then idles
                            // on.
                            std::lock_guard lock(mutex);
                            if (auto it = asked_whole.find(b.index); it != asked_whole.end() && it->second == a)
                                asked_whole.erase(it);
                            arrivals.erase(b.index);
                            loading.erase(b.index);
                        }
                        if (loaded) return true;
                    }
                }
            }
        }

        // 2. The staying board's state taken for this shadow: its target cycle in this frame.
        std::optional<uint64_t> target;
        {
            std::scoped_lock both(mutex, s.mutex);
            // With a lead of 1, a state taken at frame 1000 fits frame 1001; at 1002 its moment is
            // gone and following ends.
            if (shadow_state_frame != kNone && f > shadow_state_frame + lead) {
                log("board %zu: the staying board's state came too late (taken at frame %llu, here at %llu)\n",
                    size_t(b.index), ull(shadow_state_frame), ull(f));
                return false;
            }
            if (shadow_state_frame != kNone && f == shadow_state_frame + lead) {
                // The state's cycle moved on by the lead: the point in this frame where the
                // staying board's state, shifted ahead, belongs.
                target = lead * per_frame + shadow_state_cycle;
                if (remote::Remote* r = s.cabinets->find_remote(b.index)) {
                    auto shadow = r->shadows.find(shadow_state_count + 1);
                    // When the side runs don't yet have the next count's camera or this count's
                    // link copy, their step is limited to `line_step` lines before the target. The
                    // min keeps a target smaller than that from wrapping, giving 0.
                    if (shadow == r->shadows.end() || shadow->second.camera.empty() ||
                        !r->link_copies.count(shadow_state_count))
                        r->step_limit = *target - std::min<uint64_t>(*target, line_step * per_line);
                }
            }
        }
        // With no lead the state can be taken in this very frame while the turn is with the
        // others, so it is looked for again after each pass. `c` is the cycle reached, 0 at the
        // frame's end; state_at_line tells that the target was already behind it.
        const auto target_from_staying = [&](uint64_t c) {
            if (lead != 0 || settings.master_lead > 0) return;
            std::lock_guard lock(mutex);
            if (shadow_state_frame != f) return;
            target = shadow_state_cycle;
            b.state_at_line = c != 0 && *target <= c;
        };

        // 3. Nobody left to keep step with.
        if (turns.in_rotation(b.index) && turns.boards_left() == 1) return false;
        // Once the staying board has left the rotation, no more states come from it.
        if (!turns.in_rotation(s.index)) return false;

        // 4. Idle in step: the turn passed on every `line_step` raster lines of the frame, up to the
        // target cycle when there is one.
        const uint64_t base = f * per_frame + 40 * per_line;
        bool restarted = false;
        for (uint64_t line = line_step - 1; line <= 383; line += line_step) {
            const uint64_t c = base + line * per_line;
            // Lines the board has already run past are skipped, as when the hand-back came in the
            // middle of the frame.
            if (c < b.context->cycles) continue;
            // Stops before the first line at or past the target, so the merge isn't made later
            // than it should be.
            if (target && *target <= c) break;
            turns.pass(b.index, false);
            // Asked after each pass, when the other boards may have gone back. 0 means no restart.
            const uint64_t restart = settings.take_restart_frame ? settings.take_restart_frame(b.index) : 0;
            if (restart != 0) {
                f = restart;
                restarted = true;
                break;
            }
            if (load_master_shadow(b)) return true;
            if (!target) {
                target_from_staying(c);
                if (target && *target <= c) break;
            }
        }
        // The new frame starts from the first step, where a state asked for that frame is loaded.
        if (restarted) continue;
        // 5. No state for this frame yet: the next.
        if (!target) target_from_staying(0);
        if (!target) {
            ++f;
            continue;
        }

        // 6. The side runs' state of this cabinet after the staying board's count.
        remote::ShadowState st;
        uint32_t count = 0;
        bool have = false;
        {
            std::scoped_lock both(mutex, s.mutex);
            count = shadow_state_count;
            have = s.cabinets->shadow_state(b.index, count, st);
            if (!have) {
                log("board %zu: no shadow state for count %u, again\n", size_t(b.index), count);
                // Clears the taken state and the request mark, so that the staying board can be
                // asked for another.
                shadow_state_frame = kNone;
                s.state_asked = false;
            }
        }
        if (!have) {
            // The rest of this frame is still idled through, from the target on, so that the turns
            // keep their order before the next frame.
            for (uint64_t line = line_step - 1; line <= 383; line += line_step) {
                const uint64_t c = base + line * per_line;
                if (c < *target || c < b.context->cycles) continue;
                turns.pass(b.index, false);
                if (load_master_shadow(b)) return true;
            }
            ++f;
            continue;
        }

        // 7. The merge: the staying board's whole state, with this cabinet's own parts on top.
        merge_shadow(b, s, st, lead);
        log("board %zu: its shadow from board %zu's state after count %u (frame %llu), at frame %llu\n",
            size_t(b.index), size_t(s.index), count, ull(frame_of(s)), ull(f));
        {
            // Cleared after the merge, which reads shadow_state; from here on another state may be
            // taken.
            std::lock_guard lock(mutex);
            shadow_state_frame = kNone;
        }
        b.is_shadow = true;
        return true;
    }
}

// Layers the shadow in a fixed order where later writes win: the staying board's state, the
// board's own kept parts, its own bytes, then the side run's link copy, switches, own values,
// camera, region image, slot and patches. `lead` is the number of frames the state is moved ahead.
void Game::merge_shadow(Board& b, Board& s, const remote::ShadowState& st, uint64_t lead) {
    const KeptParts kept = keep_parts(*b.bus);
    {
        std::lock_guard lock(s.mutex);
        // The side run must be stopped before the board takes over. The staying board's mutex is
        // released before the game's is taken.
        s.cabinets->stop_remote(b.index);
    }
    recomp::Context& cx = *b.context;
    // Read before the load replaces it with the staying board's.
    const uint64_t offset_before = cx.time_base_offset;
    {
        std::lock_guard lock(mutex);
        load_bytes(b, shadow_state);
    }
    put_parts_back(*b.bus, kept);
    if (lead > 0) b.clock->move_ahead(lead);
    put_inputs(b);
    // Its time base goes on from its own: the loaded one is the staying board's.
    const uint64_t moved = lead * b.clock->cycles_per_frame();
    cx.cycles += moved;
    // The cycles moved, turned into time base ticks, plus the change of offset. With 3320 cycles
    // moved, an own offset of 500 and a loaded one of 200, the shift is 330 + 300 = 630. An own
    // offset below the loaded one wraps, and the unsigned sums still come out right. Both
    // decrementer times thus keep their distance to the new time base.
    const uint64_t tick_shift = moved * 33 / 332 + (offset_before - cx.time_base_offset);
    cx.dec_written_at += tick_shift;
    cx.dec_fires_at += tick_shift;
    cx.time_base_offset = offset_before;

    m3::Bus& bus = *b.bus;
    remote::Cabinets& cabinets = *s.cabinets;
    // Addresses the Cabinets list as own are left out, as their fresher values follow below, and
    // so are the player fields, which stay the staying board's.
    for (uint32_t at : b.own_offsets)
        if (at < b.own_bytes.size() && at < m3::Bus::ram_size && cabinets.own_index(at) < 0 && !player_field(at))
            bus.ram[at] = b.own_bytes[at];
    copy_into_ram(bus, remote::ram::link_region, st.link_copy);
    // Runs on across all ranges, since the switch bytes lie one after another in the state; a
    // short list ends the copy early.
    size_t from = 0;
    for (const auto& range : remote::ram::switch_ranges) {
        for (uint32_t a = range.begin; a < range.end && from < st.switches.size(); ++a) bus.ram[a] = st.switches[from++];
    }
    for (size_t i = 0; i < cabinets.own_addresses.size() && i < st.own_values.size() && i < cabinets.own_masks.size(); ++i) {
        const uint32_t a = cabinets.own_addresses[i];
        if (a >= m3::Bus::ram_size) continue;
        const uint8_t mask = cabinets.own_masks[i];
        // Only the masked bits are this cabinet's: RAM 0xA5 with mask 0x0F and own value 0x3C
        // gives 0xAC.
        bus.ram[a] = uint8_t((bus.ram[a] & ~mask) | (st.own_values[i] & mask));
    }
    copy_into_ram(bus, remote::ram::camera, st.camera);
    // An image of another size, an empty one included, is passed over whole.
    if (st.region_image.size() == remote::ram::region_image_size) {
        const uint32_t players = m3::Bus::load_be32(bus.ram + cell::player_mask);
        size_t at = 0;
        for (size_t r = 0; r < remote::ram::region_ranges.size(); ++r) {
            const auto& range = remote::ram::region_ranges[r];
            const size_t n = range.end - range.begin;
            // The second and third ranges depend on a bit of the player mask in the merged RAM;
            // when it is set, the staying board's bytes stay.
            const bool skip = (r == 1 && (players & 0x20000000)) || (r == 2 && (players & 0x10000000));
            if (!skip) std::memcpy(bus.ram + range.begin, st.region_image.data() + at, n);
            // Advances over skipped ranges too, because the image holds them all.
            at += n;
        }
    }
    if (st.slot.size() == remote::ram::slot_words * 4) {
        for (uint32_t i = 0; i < remote::ram::slot_words; ++i) {
            const uint32_t a = remote::ram::outgoing_slot + 4 * i;
            // This one word of the slot keeps the value it has.
            if (a == 0x140300) continue;
            bus.write32(a, m3::Bus::load_be32(st.slot.data() + 4 * i));
        }
    }
    for (const remote::RamPatch& p : st.patches) {
        if (p.width == 2) {
            // Big-endian: value 0x1234 puts 0x12 at the address and 0x34 after it. As this goes
            // past the bus, the dirty pages are marked by hand, both of them, since a value at
            // 0x1FFF lies on two 4 KB pages.
            if (p.address + 1 < m3::Bus::ram_size) {
                bus.ram[p.address] = uint8_t(p.value >> 8);
                bus.ram[p.address + 1] = uint8_t(p.value);
                if (bus.dirty_pages) bus.dirty_pages[p.address >> 12] = bus.dirty_pages[(p.address + 1) >> 12] = 1;
            } else {
                // Outside RAM the two bytes go through the bus, high byte first.
                bus.write8(p.address, (p.value >> 8) & 0xFF);
                bus.write8(p.address + 1, p.value & 0xFF);
            }
        } else {
            // Any width other than 2 is written as a 32-bit word.
            bus.write32(p.address, p.value);
        }
    }
    bus.ram[kKeptFlag] = kept.flag;
}

// Takes over a shadow of the master when one is ready; false, with nothing changed, when none is.
// It is asked after each turn passed in follow_shadow.
bool Game::load_master_shadow(Board& b) {
    std::vector<uint8_t> state, ram;
    recomp::Registers registers{};
    {
        std::lock_guard lock(mutex);
        if (!master_shadow_ready) return false;
        state = shadow_state;
        ram = master_shadow.ram;
        registers = master_shadow.registers;
        // Cleared under the same lock as the copies are made, so one board alone takes it.
        master_shadow_ready = false;
    }
    const KeptParts kept = keep_parts(*b.bus);
    load_bytes(b, state);
    put_parts_back(*b.bus, kept);
    put_inputs(b);
    // The master's RAM covers what the load put there, the kept flag byte included, which is why
    // that byte is written back below.
    copy_into_ram(*b.bus, 0, ram);
    recomp::Context& cx = *b.context;
    const uint64_t cycles = cx.cycles;
    cx.regs = registers;
    // The board goes on from this fixed guest address with r3 zero, not from where the copied
    // registers stood, while its cycle count stays the loaded state's.
    cx.regs.pc = 0x36F44;
    cx.regs.gpr[3] = 0;
    b.bus->ram[0x10004B] = 0;
    cx.cycles = cycles;
    b.bus->ram[kKeptFlag] = kept.flag;
    b.is_shadow = true;
    log("board %zu: the master's shadow from frame %llu, cycle %llu\n", size_t(b.index), ull(frame_of(b)),
        ull(cycles - b.clock->cycle_mark()));
    return true;
}

}  // namespace tools::one_board
