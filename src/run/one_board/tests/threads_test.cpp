// The one-board game on the threads the program gives it, for the thread sanitizer: the other
// boards' threads each load their shadow and hand it back again and again, the staying board's
// thread runs on (its frame ends free the fetches), the run loop asks whether every other board
// is a shadow and lets seats go (their states fetched on threads of their own), with 2 and 4 boards.
#include "run/one_board/game.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jit/guest_state.hpp"
#include "m3/state/state.hpp"
#include "run/one_board/tests/test_boards.hpp"
#include "run/remote/tests/remote_board.hpp"
#include "tools/turns.hpp"

namespace {

using namespace tools::one_board;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The staying board 0 and `n - 1` shadows, each remote a shadow of the staying board's side runs.
struct Room {
    std::vector<std::unique_ptr<remote_test::RemoteBoard>> test_boards;
    std::vector<std::unique_ptr<Board>> boards;
    Game game;
    RemoteBoard state;  // a board's state with its buffers apart, so that a load under the sanitizer is quick
    std::mutex lines_lock;
    std::vector<std::string> lines;

    explicit Room(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            test_boards.push_back(std::make_unique<remote_test::RemoteBoard>());
            boards.push_back(std::make_unique<Board>());
            one_board_test::on_test_board(*boards[i], *test_boards[i], i);
            boards[i]->game = &game;
            boards[i]->partner = i == 0 ? 1 : 0;
            game.boards.push_back(boards[i].get());
        }
        remote_test::RemoteBoard& own = *test_boards[0];
        Board& staying = *boards[0];
        staying.cabinets = std::make_unique<tools::remote::Cabinets>(
            own.context, *own.bus, own.clock, 0, [](uint64_t, uint64_t) { return 0u; }, 2800000);
        for (size_t i = 1; i < n; ++i) {
            staying.cabinets->add_remote(i, 0, nullptr);
            game.settings.others.push_back(i);
        }
        game.settings.own = 0;
        game.write_line = [this](const std::string& l) {
            std::lock_guard lock(lines_lock);
            lines.push_back(l);
        };

        remote_test::RemoteBoard from;
        m3::RegionList regions;
        m3::State save;
        save.regions = &regions;
        recomp::transfer_board_state(save, from.context, from.timing, *from.bus);
        state.state = std::move(save.out);
        for (const auto& [data, size] : regions.list)
            state.buffers.emplace_back(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        state.present = true;
        game.settings.fetch_remote = [this](uint64_t, uint64_t) { return std::optional(state); };
        game.settings.copy_of = [](uint64_t) { return std::optional<uint64_t>(100); };
        game.settings.fetch_state = [this](uint64_t, uint64_t frame, const Game::Settings::KeepGoing& go) {
            return go(frame + 1) ? std::optional(state) : std::nullopt;
        };
    }
};

// Each other board: `rounds` times its shadow loaded (from a gone seat's fetch when there is one,
// else from its machine), its counts run until the staying board wants it back, and handed back;
// the staying board's frames go on until every other board is done; the run loop meanwhile lets the last board's seat go twice and asks
// whether all others are shadows. Returns the loads that took.
int run_room(size_t n, int rounds) {
    Room room(n);
    Game& game = room.game;
    tools::Turns turns(n, true);
    turns.leave(0);  // a hand-back with shadows still wanted then stops its board instead of idling in step
    std::atomic<size_t> boards_done{0};
    std::atomic<int> loads{0};
    std::atomic<uint64_t> frame{1};

    std::vector<std::thread> threads;
    for (size_t i = 1; i < n; ++i) {
        threads.emplace_back([&, i] {
            Board& b = *room.boards[i];
            for (int r = 0; r < rounds; ++r) {
                const uint64_t at = frame.load();
                bool loaded = false;
                try {
                    loaded = game.load_remote_shadow(b, at);
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "board " << i << ": " << e.what();
                }
                if (!loaded) continue;
                ++loads;
                // Its counts go on until the staying board's side runs want it back, as its
                // board thread would: the hook throws, the thread hands the shadow back.
                b.hand_back_near = true;
                for (uint32_t count = 1;; ++count) {
                    m3::Bus::store_be32(b.bus->ram + cell::count, count);
                    try {
                        Game::shadow_hook(b.context, pc::count_done, &b);
                    } catch (const HandedBack& back) {
                        std::string note;
                        EXPECT_FALSE(game.hand_back(b, turns, back.count, note)) << "board " << i;
                        break;
                    }
                    if (count == 100000) {
                        ADD_FAILURE() << "board " << i << " never handed back";
                        break;
                    }
                    std::this_thread::sleep_for(50us);
                }
            }
            ++boards_done;
        });
    }
    threads.emplace_back([&] {  // the staying board: its decisions, and its side runs want each shadow back
        Board& staying = *room.boards[0];
        while (boards_done.load() < n - 1) {
            game.progress(frame.fetch_add(1) + 1);
            {
                std::lock_guard lock(staying.mutex);
                game.shadow_check(staying);
                for (uint64_t b : game.settings.others)
                    if (auto* r = staying.cabinets->find_remote(b); r->shadow && r->hand_back_at == 0) r->hand_back_at = 1;
            }
            game.hand_back_requested();
            std::this_thread::sleep_for(200us);
        }
    });
    threads.emplace_back([&] {  // the run loop
        for (int gone = 0; boards_done.load() < n - 1; std::this_thread::sleep_for(500us)) {
            game.all_others_shadows();
            if (gone < 2 && frame.load() > uint64_t(20 * (gone + 1))) game.seat_gone(n - 1, frame.load() + 2 * gone++);
        }
    });
    for (auto& t : threads) t.join();
    game.stop_fetchers();
    EXPECT_EQ(game.fetch_threads(), 0u);
    return loads.load();
}

TEST(OneBoardThreads, ShadowsLoadedAndHandedBackBesideTheStayingBoardAndTheRunLoop) {
    for (size_t n : {2u, 4u}) {
        const int rounds = 6;
        const int loads = run_room(n, rounds);
        // A load waiting on a fetch that a newer seat-gone cut short takes nothing; the others take.
        EXPECT_GE(loads, int(n - 1) * rounds - 2) << n << " boards";
    }
}

}  // namespace
