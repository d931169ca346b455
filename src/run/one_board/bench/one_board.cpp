// The one-board game's hand-over costs beside their references, measured in one run: a shadow's
// hand-back to the side runs (goal: under 2 ms), and a shadow made again from the staying board's
// state with its cabinet's own parts on top (goal: within 1.5 x a plain load of the same state
// through the board state stream). And what rollback keeps of the staying board's side runs with
// each snapshot, with 3 remotes: the keep's time (goal: under 0.2 ms) beside a memcpy of as many
// bytes, and a full 210-frame history's kept extras in memory (goal: under 64 MB) beside 210 plain
// copies of them.
#include "run/one_board/game.hpp"
#include "run/one_board/set_up_hooks.hpp"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "jit/guest_state.hpp"
#include "m3/state/state.hpp"
#include "run/one_board/tests/test_boards.hpp"
#include "run/remote/tests/remote_board.hpp"
#include "tools/bench/figures.hpp"
#include "tools/input_table.hpp"
#include "tools/rollback/linked.hpp"
#include "tools/turns.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace tools::one_board;

// The staying board 0 and the shadow board 1, its remote with a net board so that the side runs
// really take it back.
struct Pair {
    remote_test::RemoteBoard own, other;
    remote_test::StubNetBoard net;
    Board staying, shadow;
    Game game;

    Pair() {
        one_board_test::on_test_board(staying, own, 0);
        one_board_test::on_test_board(shadow, other, 1);
        staying.game = shadow.game = &game;
        staying.partner = 1;
        staying.cabinets = std::make_unique<tools::remote::Cabinets>(
            own.context, *own.bus, own.clock, 0, [](uint64_t, uint64_t) { return 0u; }, 2800000);
        staying.cabinets->add_remote(1, 0, nullptr);
        remote().net_board = &net;
        game.boards = {&staying, &shadow};
        game.settings.others = {1};
        game.write_line = [](const std::string&) {};
        // The game's RAM not empty, so that the images and states carry something.
        for (uint32_t a = 0; a < m3::Bus::ram_size; a += 64) own.bus->ram[a] = other.bus->ram[a] = uint8_t(a >> 6);
    }
    tools::remote::Remote& remote() { return *staying.cabinets->find_remote(1); }
};

void HandBackBesideNothing(benchmark::State& state) {
    Pair p;
    tools::Turns turns(2, false);
    std::string note;
    const Board::CountRecord record{Bytes(3072, 1), Bytes(p.staying.cabinets->own_addresses.size(), 2),
                                    Bytes(0x48000, 3), 40};
    bench::beside(
        state, "hand_back_us",
        [&] {
            p.shadow.is_shadow = true;
            p.shadow.count_records[40] = record;
            p.remote().shadow = true;
            p.remote().linked = false;
        },
        [&] { p.game.hand_back(p.shadow, turns, 40, note); }, [] {});
}
BENCHMARK(HandBackBesideNothing)->UseManualTime()->Iterations(200);

// Without a net board on the remote the side runs leave it as it is, so that each iteration's
// shadow state after the count is still there for the merge.
void MergeBesideTransferState(benchmark::State& state) {
    Pair p;
    p.remote().net_board = nullptr;
    p.staying.check_shadows = true;
    m3::State save;
    recomp::transfer_board_state(save, p.own.context, p.own.timing, *p.own.bus);
    const Bytes saved = save.out;
    tools::Turns turns(2, false);
    std::string note;
    tools::remote::Remote& r = p.remote();
    bench::beside(
        state, "merge_us",
        [&] {
            p.shadow.is_shadow = true;
            p.shadow.count_records[40] = {};
            p.game.shadow_state = saved;
            p.game.shadow_state_count = 40;
            p.game.shadow_state_frame = p.other.timing.frames;
            p.game.shadow_state_cycle = 0;
            r.shadow = true;
            r.linked = false;
            r.hand_back = false;
            r.shadows[41] = {Bytes(p.staying.cabinets->own_addresses.size(), 5), Bytes(3072, 0xCA), Bytes(0x48000, 0xAB)};
            r.link_copies[40] = {Bytes(0x10000, 0x44), Bytes(25, 0x55)};
        },
        [&] { p.game.hand_back(p.shadow, turns, 40, note); },
        [&] {
            m3::State load(saved.data(), saved.size());
            recomp::transfer_board_state(load, p.other.context, p.other.timing, *p.other.bus);
        });
}
BENCHMARK(MergeBesideTransferState)->UseManualTime()->Iterations(50);

// The staying board's side runs with 3 remotes (the last a shadow), every record they keep at its
// bound, and rollback's keep of them installed as a network game installs it. A count comes every
// other frame: a new camera, own values and link copy per remote, a sixteenth of each region
// image's pages written, the maps' newest count in and their oldest out.
struct ThreeRemotes {
    remote_test::RemoteBoard own;
    std::mutex board_mutex;
    tools::InputTable table;
    tools::rollback::Linked linked{210, nullptr, table, 1};
    std::mt19937 rng{20270103};
    uint32_t count = 100;

    ThreeRemotes() {
        tools::remote::Cabinets& c = own.cabinets;
        for (uint64_t b : {1, 2, 3}) c.add_remote(b, 0, nullptr);
        for (auto& r : c.remotes) {
            r.region_image = random(tools::remote::ram::region_image_size);
            r.link_copy = random(tools::remote::ram::link_region_size);
            r.shadow = r.board == 3;
            r.linked = !r.shadow;
        }
        for (int i = 0; i < 16; ++i) next_count();
        tools::net_frame::install_kept_extras(linked, 0, c, board_mutex);
    }
    Bytes random(size_t n) {
        Bytes b(n);
        for (auto& x : b) x = uint8_t(rng());
        return b;
    }
    void next_count() {
        namespace ram = tools::remote::ram;
        tools::remote::Cabinets& c = own.cabinets;
        ++count;
        std::lock_guard lock(board_mutex);
        for (auto& r : c.remotes) {
            r.camera = random(ram::camera_size);
            r.own_values = random(c.own_addresses.size());
            r.own_before = r.own_values;
            r.switches = random(ram::switch_bytes);
            for (size_t page = rng() % 16; page * 4096 < r.region_image.size(); page += 16)
                for (int i = 0; i < 64; ++i) r.region_image[page * 4096 + rng() % 4096] = uint8_t(rng());
            for (int i = 0; i < 256; ++i) r.link_copy[rng() % r.link_copy.size()] = uint8_t(rng());
            r.link_copies[count] = {r.link_copy, r.switches};
            r.headings[count] = uint16_t(rng());
            r.views[{count, ram::player_record(r.board)}] = rng();
            r.slot_counts.insert(count);
            r.count_frames[count] = 2 * count;
            r.link_bytes[count] = {};
            r.sent_slots[count] = {};
            r.own_changes[count] = {{uint32_t(rng() % 64), uint8_t(rng())}};
            if (r.shadow) r.shadows[count] = {r.own_values, r.camera, r.region_image};
            const auto trim = [](auto& map, size_t most) {
                while (map.size() > most) map.erase(map.begin());
            };
            trim(r.link_copies, 4), trim(r.shadows, 4), trim(r.sent_slots, 8), trim(r.link_bytes, 8);
            trim(r.headings, 16), trim(r.views, 16), trim(r.slot_counts, 16), trim(r.count_frames, 16);
            trim(r.own_changes, 16);
        }
        c.player_frames[count] = {};
        c.link_words[count] = {};
        c.register_log[count] = std::vector<recomp::Registers>(4);
        const auto trim = [](auto& map, size_t most) {
            while (map.size() > most) map.erase(map.begin());
        };
        trim(c.player_frames, 16), trim(c.link_words, 8), trim(c.register_log, 4);
    }
    std::shared_ptr<const void> keep() { return linked.boards[0].keep_extra(); }
    uint64_t kept_bytes() {
        std::lock_guard lock(board_mutex);
        return own.cabinets.kept_bytes();
    }
};

// The heap's bytes in use (mapped chunks too).
uint64_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return uint64_t(m.uordblks) + uint64_t(m.hblkhd);
}

// Each iteration a frame: its keep timed beside a memcpy of the bytes it keeps, the last 210 kept
// as rollback's history holds them.
void KeepExtraBesideMemcpy(benchmark::State& state) {
    ThreeRemotes t;
    Bytes from(t.kept_bytes()), to(from.size());
    std::deque<std::shared_ptr<const void>> history;
    uint64_t frame = 0;
    bench::beside(
        state, "keep_us",
        [&] {
            if (++frame % 2 == 0) t.next_count();
            if (history.size() == 210) history.pop_front();
        },
        [&] { history.push_back(t.keep()); },
        [&] {
            std::memcpy(to.data(), from.data(), from.size());
            benchmark::DoNotOptimize(to.data());
        });
    state.counters["kept_kb"] = double(from.size()) / 1024;
    std::printf("keep_extra, 3 remotes: %.3f ms beside a %.0f KB memcpy's %.3f ms (goal under 0.2 ms)\n",
                state.counters["keep_us"] / 1000, double(from.size()) / 1024, state.counters["reference_us"] / 1000);
}
BENCHMARK(KeepExtraBesideMemcpy)->UseManualTime()->Iterations(420);

// A full history: 210 frames' keeps held at once, the heap they take beside 210 plain copies of
// the bytes each keeps.
void HistoryKeptExtrasBesidePlainCopies(benchmark::State& state) {
    for (auto _ : state) {
        ThreeRemotes t;
        std::vector<std::shared_ptr<const void>> history;
        history.reserve(210);
        uint64_t plain = 0;
        const uint64_t before = heap_in_use();
        for (uint64_t frame = 1; frame <= 210; ++frame) {
            if (frame % 2 == 0) t.next_count();
            plain += t.kept_bytes();
            history.push_back(t.keep());
        }
        const double held_mb = double(heap_in_use() - before) / 1048576, plain_mb = double(plain) / 1048576;
        state.counters["held_mb"] = held_mb;
        state.counters["plain_mb"] = plain_mb;
        std::printf("210 frames' kept extras, 3 remotes: %.1f MB held beside %.1f MB of plain copies (goal under 64 MB)\n",
                    held_mb, plain_mb);
    }
}
BENCHMARK(HistoryKeptExtrasBesidePlainCopies)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
