// The side-run driver: see side_run.hpp.
#include "run/side_run.hpp"

#include "jit/game_hooks.hpp"
#include "m3/bus/bus.hpp"
#include "m3/link/link_ring.hpp"
#include "m3/link/net_board.hpp"
#include "run/board_thread.hpp"
#include "run/cabinet_side_runs.hpp"
#include "run/frame_switches.hpp"
#include "run/game_board.hpp"
#include "run/remote/cabinets.hpp"
#include "run/remote/world_image.hpp"
#include "run/run_exceptions.hpp"
#include "run/shared.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdlib>
#include <span>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace {

using tools::remote::Cabinets;

// The own board's guest hook once the other cabinets are remotes: theirs, then the game's.
uint32_t own_hook(recomp::Context* context, uint32_t address, void* cabinets) {
    static_cast<Cabinets*>(cabinets)->hook(address);
    return recomp::game_hook(context, address, nullptr);
}

// The other boards at the take-over: each leaves its RAM and net board there and waits, its bus
// kept (the remote's net board is its), until the run ends.
struct TakeOver {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<uint8_t>> ram;
    std::vector<m3::NetBoardDevice*> net;
    std::atomic<size_t> parked{0};
};

// The process's resident pages, from /proc (0 when it can't be read).
long resident_pages() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long size = 0, resident = 0;
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident;
}

tools::remote::Seed seed_of(std::span<const uint8_t> ram, const std::vector<uint32_t>& own_addresses) {
    namespace r = tools::remote::ram;
    tools::remote::Seed seed;
    seed.camera.assign(ram.begin() + r::camera, ram.begin() + r::camera + r::camera_size);
    seed.own_values.reserve(own_addresses.size());
    for (uint32_t a : own_addresses) seed.own_values.push_back(ram[a]);
    seed.region_image = tools::remote::copy_game_variables(ram);
    // Parked in the frame wait, the count's first half run: its camera and own variables are
    // those the count before left.
    seed.count = m3::Bus::load_be32(ram.data() + r::count) - 1;
    return seed;
}

}  // namespace

SideRunEnd run_side_run(const m3::RomSet& rom, const SideRunSettings& s) {
    SideRunEnd end;
    if (s.boards < 1 || s.own >= s.boards || s.from == 0 || s.frames <= s.from) {
        end.error = "side-run: needs 1 to 4 boards, one of them its own, and --frames past --from";
        return end;
    }
    Shared shared;
    shared.seats = s.boards;
    shared.stop_at_frame = s.frames;
    shared.fast_forward = true;
    shared.real_net_board = !s.sim_net_board;

    TakeOver take;
    take.ram.resize(s.boards);
    take.net.resize(s.boards, nullptr);
    LateSideRuns late;
    late.from = s.from;
    std::unique_ptr<tools::remote::Clock> clock;
    std::unique_ptr<Cabinets> cabinets;
    // The own board's net board while a stand-in ticks it (and the remotes before it), and those
    // remotes' stand-ins, whose side-run ticks are left out.
    std::unique_ptr<m3::NetBoardDevice> own_net;
    std::vector<std::unique_ptr<m3::NetBoardDevice>> held_ticks;
    std::FILE* hashes = nullptr;
    if (!s.hashes.empty()) {
        const std::string path = s.hashes + "-" + std::to_string(s.own);
        hashes = std::fopen(path.c_str(), "wb");
        if (!hashes) {
            end.error = "side-run: can't write " + path;
            return end;
        }
    }
    std::atomic<uint64_t> own_frame{0};

    BoardThreads boards;
    BoardTimes times;
    start_boards(shared, boards);
    // The made packets: what the remotes' net boards send once the own board runs alone. One board
    // alone has no ring (the unlinked board that the figures stand beside).
    if (boards.ring)
        boards.ring->state->on_sent = [&s, &own_frame, &take](uint64_t sender, uint64_t seq, const std::vector<uint8_t>& bytes) {
            if (s.made && sender != s.own && take.parked + 1 == s.boards) s.made(sender, seq, own_frame.load(), bytes);
        };
    tools::Turns& turns = *boards.turns;

    // Every 300 frames: the own board's pace and the side runs' figures since the last line.
    auto mark = std::chrono::steady_clock::now();
    double waited = 0, handed = 0;
    long resident_at_take = 0;

    start_board_threads(shared, boards, [&](size_t b) {
        auto run = std::make_unique<GameBoardRun>(b, rom, boards.ring.get(), turns, shared, times);
        if (b == s.own) run->side_runs = &late;
        GameBoardRun* self = run.get();
        run->before_frame_step = [&, b, self](recomp::Board& board) {
            const uint64_t f = board.timing().frames;
            if (b == s.own) {
                own_frame = f;
                if (hashes) {
                    std::span<const uint8_t> ram(board.bus().ram, m3::Bus::ram_size);
                    const std::string record = ram_hash_record(f, game_logic_counter(ram), ram);
                    std::fwrite(record.data(), 1, record.size(), hashes);
                }
            }
            if (s.input) {
                std::lock_guard<std::mutex> g(shared.lock);
                shared.boards[b].window.input_word = static_cast<int>(s.input(b, f));
            }
            if (f != s.from) {
                if (b == s.own && cabinets && f % 300 == 0 && s.figures) {
                    const auto now = std::chrono::steady_clock::now();
                    const tools::remote::SideStatistics& st = cabinets->statistics;
                    uint64_t lost = 0;
                    for (const auto& r : cabinets->remotes) lost += r.lost_frames.size();
                    s.figures(f, std::chrono::duration<double, std::milli>(now - mark).count() / 300,
                              (st.wait_seconds - waited) * 1000 / 300, (st.hand_out_seconds - handed) * 1000 / 300, lost,
                              double(resident_pages() - resident_at_take) * double(sysconf(_SC_PAGESIZE)) / double(1 << 20),
                              cabinets->workers.size());
                    mark = now;
                    waited = st.wait_seconds;
                    handed = st.hand_out_seconds;
                }
                return;
            }
            if (b != s.own) {
                std::unique_lock<std::mutex> g(take.lock);
                take.ram[b].assign(board.bus().ram, board.bus().ram + m3::Bus::ram_size);
                take.net[b] = board.bus().net_board_override ? board.bus().net_board_override : board.bus().net_board.get();
                ++take.parked;
                take.changed.notify_all();
                turns.leave(b);
                // Until the own board stops or fails: every board waits for the others at its run's
                // end, so this one's net board is there as long as the own board runs.
                while (!take.changed.wait_for(g, std::chrono::milliseconds(20), [&] {
                    if (shared.stop.load() || turns.is_aborted()) return true;
                    std::lock_guard<std::mutex> held(shared.lock);
                    return !shared.boards[s.own].status.empty();
                })) {
                }
                throw Stop{};
            }
            // The own board hands the turn on until every other board has reached the frame too.
            while (take.parked + 1 < s.boards) {
                // A board that ended before the frame never parks: the take-over can't be made.
                {
                    std::lock_guard<std::mutex> g(shared.lock);
                    for (uint64_t r = 0; r < s.boards; ++r)
                        if (r != b && !shared.boards[r].status.empty())
                            throw std::runtime_error("board " + std::to_string(r) + " ended before frame " +
                                                     std::to_string(f) + ": " + shared.boards[r].status);
                }
                turns.pass(b, false);
            }
            recomp::Context& context = board.context();
            clock = std::make_unique<tools::remote::Clock>(board.timing());
            cabinets = std::make_unique<Cabinets>(
                context, board.bus(), *clock, s.own,
                // A cabinet's input word of a frame: the word its board's ports held in that
                // frame, the middle byte's EEPROM bit no input.
                [&s](uint64_t remote, uint64_t frame) { return (s.input ? s.input(remote, frame) : 0xFFFFFFu) & 0xFFDFFFu; },
                0);
            cabinets->side_runs = true;
            // A worker holds the code it runs: the board's, not the newest, which it may not run yet.
            cabinets->own_board_code = [self] { return self->held_code(); };
            int workers = s.workers;
            if (workers < 0)
                workers = Cabinets::choose_worker_count(std::getenv("QUARREND_SIDE_THREAD"), std::getenv("QUARREND_SIDE_WORKERS"),
                                                        std::thread::hardware_concurrency(), s.boards - 1);
            cabinets->worker_count = std::min<int>(workers, int(s.boards - 1));
            // The remotes before this board in the ring tick with this board's net board; this
            // board's own device is kept inside the one put in its place.
            std::vector<m3::NetBoardDevice*> before;
            for (uint64_t r = 0; r < s.own; ++r) before.push_back(take.net[r]);
            if (!before.empty() && board.bus().net_board) {
                own_net = std::move(board.bus().net_board);
                m3::NetBoardDevice* mine = own_net.get();
                board.bus().net_board = std::make_unique<TickedNetBoard>(*mine, [before, mine] {
                    for (m3::NetBoardDevice* d : before) d->frame_tick();
                    mine->frame_tick();
                });
                for (m3::NetBoardDevice* d : before) held_ticks.push_back(std::make_unique<TickedNetBoard>(*d, nullptr));
            }
            for (uint64_t r = 0; r < s.boards; ++r) {
                if (r == s.own) continue;
                cabinets->add_remote(r, 0, nullptr);
                const std::span<const uint8_t> ram(take.ram[r]);
                m3::NetBoardDevice* device = r < held_ticks.size() ? held_ticks[r].get() : take.net[r];
                // The boards parked at frame f's start: their count was reached, and their net
                // boards stepped, in the frame before, and frame f's link is still to be made.
                cabinets->take_state(r, device, ram, f - 1);
                const tools::remote::Seed seed = seed_of(ram, cabinets->own_addresses);
                cabinets->take_back(r, seed, ram, f - 1);
                // Unlike a shadow handed back after its count, a board parked at a frame's start
                // has sent its outgoing slot (frame f's link makes the next one), and that slot's
                // character entries are already the next slot's, the view words of the seed's
                // count: the count before's aren't in the state.
                tools::remote::Remote& remote = *cabinets->find_remote(r);
                remote.keep_outgoing = false;
                for (uint32_t k = 0; k < tools::remote::ram::records; ++k)
                    remote.views.erase({seed.count - 1, tools::remote::ram::player_record(k)});
            }
            context.hook = own_hook;
            context.hook_data = cabinets.get();
            // This board's dispatcher of count f ran before the take-over: the remotes' count f
            // runs now (the Cabinets' hook in place), so frame f's link finds its views and heading.
            cabinets->hook(0x492AC);
            late.inner = std::make_unique<CabinetSideRuns>(*cabinets, s.own);
            mark = std::chrono::steady_clock::now();
            resident_at_take = resident_pages();
        };
        return run;
    });
    for (std::thread& t : boards.threads) t.join();
    boards.threads.clear();
    if (cabinets) {
        cabinets->wait_workers();
        end.problem = cabinets->problem;
    }
    cabinets.reset();
    if (hashes) std::fclose(hashes);
    for (uint64_t b = 0; b < s.boards; ++b) end.statuses.push_back(shared.boards[b].status);
    return end;
}
