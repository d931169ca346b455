// Linked test boards for the rollback: whole main boards on the bus tests' small ROM set, each
// with a simulated net board on one port of a link ring in outbox mode (as network play runs it),
// and a frame of guest-like work that depends on the board's input word, on what its RAM holds and
// on the packets the board before it in the ring sent. Every frame writes 64 pages spread over
// work RAM, the tile memory and the Real3D memories, and keeps a chain word in RAM that folds in
// all of it, so two boards whose chain words agree at a frame had the same history to it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "m3/bus/board_state.hpp"
#include "m3/bus/bus.hpp"
#include "m3/bus/tests/bus_fixture.hpp"
#include "m3/link/link_ring.hpp"
#include "m3/link/sim_net_board.hpp"
#include "m3/state/snapshots.hpp"
#include "m3/state/state.hpp"
#include "tools/input_table.hpp"
#include "tools/rollback/linked.hpp"

namespace rollback_test {

// Under the thread sanitizer a snapshot of a whole board costs a hundred times more: the tests
// that run every board on one thread skip there, the threaded ones run.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kOneThreadSkips = true;
#else
inline constexpr bool kOneThreadSkips = false;
#endif

constexpr uint32_t kChainAt = 0x7FF000;  // the chain word, alone in its page

struct LinkedBoards {
    explicit LinkedBoards(size_t n) : ring(n) {
        for (size_t i = 0; i < n; ++i) {
            buses.push_back(std::make_unique<m3::Bus>(m3::testing::test_roms()));
            std::unique_ptr<m3::LinkRing::Port> port = ring.make_port(i);
            ports.push_back(port.get());
            std::unique_ptr<m3::NetLink> link = std::move(port);
            buses.back()->net_board = std::make_unique<m3::SimNetBoard>(link);
        }
        // The net boards refuse an outbox ring for their own ring test, which these frames skip.
        ring.state->via_outboxes = true;
    }

    size_t size() const { return buses.size(); }

    m3::BoardStateFn walk(size_t i) {
        m3::Bus* bus = buses[i].get();
        return [bus](m3::State& s) { m3::serialize_game_state(s, {}, {}, *bus, {}); };
    }

    uint32_t chain(size_t i) { return buses[i]->read32(kChainAt); }

    void run_frame(size_t i, uint64_t frame, uint32_t input) {
        m3::Bus& bus = *buses[i];
        uint32_t x = chain(i) * 2654435761u ^ input ^ uint32_t(frame * 40503u) ^ uint32_t(i << 24) ^ 0x9E3779B9u;
        for (std::vector<uint8_t> p = ports[i]->receive(); !p.empty(); p = ports[i]->receive())
            for (size_t k = 0; k + 4 <= p.size(); k += 4) {
                uint32_t w;
                std::memcpy(&w, p.data() + k, 4);
                x = (x ^ w) * 16777619u;
            }
        auto next = [&x] {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            return x;
        };
        for (int k = 0; k < 40; ++k) bus.write32((next() % 0x7FF) * 4096 + (next() & 0xFFC), next());
        for (int k = 0; k < 8; ++k) bus.write(0xF1000000 + (next() % 0x120) * 4096, next(), 4);
        for (int k = 0; k < 8; ++k) bus.write(0x8C000000 + (next() % 0x400) * 4096, next(), 4);
        for (int k = 0; k < 8; ++k) bus.write(0x98000000 + (next() % 0x400) * 4096, next(), 4);
        bus.inputs[0] = uint8_t(input);
        const uint32_t packet[4] = {next(), input, uint32_t(frame), uint32_t(i)};
        ports[i]->send(reinterpret_cast<const uint8_t*>(packet), sizeof packet);
        bus.write32(kChainAt, next());
    }

    // The board's small state and its buffers in place, as a snapshot sees them.
    std::pair<std::vector<uint8_t>, std::vector<std::pair<void*, uint64_t>>> state_now(size_t i) {
        m3::RegionList regions;
        m3::State s;
        s.regions = &regions;
        walk(i)(s);
        return {std::move(s.out), std::move(regions.list)};
    }

    // Whether board i's whole state is byte for byte board j's of `other`.
    bool same_state(size_t i, LinkedBoards& other, size_t j) {
        auto [small, regions] = state_now(i);
        auto [other_small, other_regions] = other.state_now(j);
        if (small != other_small || regions.size() != other_regions.size()) return false;
        for (size_t k = 0; k < regions.size(); ++k)
            if (regions[k].second != other_regions[k].second ||
                std::memcmp(regions[k].first, other_regions[k].first, regions[k].second) != 0)
                return false;
        return true;
    }

    std::vector<std::unique_ptr<m3::Bus>> buses;
    m3::LinkRing ring;
    std::vector<m3::LinkRing::Port*> ports;
};

// Seat s's real input at frame f: it changes every 5 frames, so a guess of the last input known is
// wrong at every change.
inline uint32_t real_input(size_t seat, uint64_t frame) {
    return 0xFFFF0000u | uint32_t((seat * 7 + frame / 5) & 0xFF) << 8 | uint32_t(seat);
}

// A network game of these boards on one PC: the real inputs of seat s reach the table `lag[s]`
// frames late (negative: ahead), every board reads its seat's input or a guess, and the frame end
// takes the snapshots the rollback asks for. `frame_work` is a board's frame, `meeting` the step
// that runs once every board has finished it (the ring's outboxes, `between`, the inputs that
// arrive before the next frame). The chain word after every frame's last run is recorded.
struct Play {
    Play(size_t n, std::vector<int64_t> lags, uint64_t history, uint64_t last_frame)
        : boards(n), lag(std::move(lags)), linked(history, &boards.ring, table, n), last(last_frame),
          chains(last_frame + 1, std::vector<uint32_t>(n)), again(last_frame + 1, std::vector<uint8_t>(n)) {
        for (size_t i = 0; i < n; ++i) linked.boards[i].walk = boards.walk(i);
        arrive(1);
        for (size_t i = 0; i < n; ++i) linked.save(i, 0);
    }

    void arrive(uint64_t next) {
        {
            std::lock_guard<std::mutex> g(table.mutex);
            for (size_t s = 0; s < boards.size(); ++s) {
                tools::BoardInputs& row = table.boards[s];
                const int64_t to = finishing ? int64_t(last) : std::max<int64_t>(int64_t(next) - lag[s], 0);
                while (int64_t(row.end) <= std::min<int64_t>(to, int64_t(last) + 1)) table.push(row, real_input(s, row.end));
            }
        }
        table.changed.notify_all();
    }

    void frame_work(size_t i, uint64_t f) {
        again[f][i] = linked.running_again(i, f);
        bool guessed = false;
        const uint32_t input = *table.input_or_guess(i, f, 1000, guessed, 0);
        boards.run_frame(i, f, input);
        chains[f][i] = boards.chain(i);
        if (linked.needs_snapshot(f)) linked.save(i, f);
    }

    // Once a frame, every board waiting; says which frame the boards run next (0: none, the end).
    uint64_t meeting(uint64_t f) {
        boards.ring.flush_outboxes();
        if (f == last) {
            finishing = true;
            arrive(f);
        }
        const uint64_t x = linked.between();
        size_t rewound = 0;
        for (size_t i = 0; i < boards.size(); ++i) rewound += linked.take_rewound(i);
        uint64_t at = f;
        if (rewound) {
            backs.emplace_back(f, x);
            rewound_boards = rewound;
            at = x;
        }
        if (at == last) return 0;
        arrive(at + 1);
        return at + 1;
    }

    // Every board in turn on this thread.
    void run() {
        for (uint64_t f = 1; f != 0;) {
            for (size_t i = 0; i < boards.size(); ++i) frame_work(i, f);
            f = meeting(f);
        }
    }

    LinkedBoards boards;
    std::vector<int64_t> lag;
    tools::InputTable table;
    tools::rollback::Linked linked;
    uint64_t last;
    bool finishing = false;
    std::vector<std::vector<uint32_t>> chains;  // [frame][board], the frame's last run
    std::vector<std::vector<uint8_t>> again;    // [frame][board]: running_again's last answer
    std::vector<std::pair<uint64_t, uint64_t>> backs;  // (frame reached, frame gone back to)
    size_t rewound_boards = 0;
};

// The same boards and inputs run straight, every input known.
struct Straight {
    Straight(size_t n, uint64_t last_frame) : boards(n), chains(last_frame + 1, std::vector<uint32_t>(n)) {
        for (uint64_t f = 1; f <= last_frame; ++f) {
            for (size_t i = 0; i < n; ++i) {
                boards.run_frame(i, f, real_input(i, f));
                chains[f][i] = boards.chain(i);
            }
            boards.ring.flush_outboxes();
        }
    }
    LinkedBoards boards;
    std::vector<std::vector<uint32_t>> chains;
};

}  // namespace rollback_test
