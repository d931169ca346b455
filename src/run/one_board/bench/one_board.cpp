// The one-board game's hand-over costs beside their references, measured in one run: a shadow's
// hand-back to the side runs (goal: under 2 ms), and a shadow made again from the staying board's
// state with its cabinet's own parts on top (goal: within 1.5 x a plain load of the same state
// through the board state stream).
#include "run/one_board/game.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "jit/guest_state.hpp"
#include "m3/state/state.hpp"
#include "run/remote/tests/remote_board.hpp"
#include "tools/bench/figures.hpp"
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
        int i = 0;
        for (auto [b, r] : {std::pair{&staying, &own}, std::pair{&shadow, &other}}) {
            b->context = &r->context;
            b->bus = r->bus.get();
            b->clock = &r->clock;
            b->timing = &r->timing;
            b->index = uint64_t(i++);
            b->game = &game;
        }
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

}  // namespace

BENCHMARK_MAIN();
