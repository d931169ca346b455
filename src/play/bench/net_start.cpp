// A network game's start and its leaving as the program runs them, two PCs in this process on
// loopback, each with the card set's boards and the program's network wiring: from the moment the
// session's start record is seen to the first frame run on the room's inputs (the boards stopped,
// the room's start taken, both cabinets started again), and from the joiner's leave to the first
// frame of its single play again; beside them, in the same rounds, a restart of the boards around
// nothing (the sound board made anew as at power-on) in single play; and, just before the leave,
// writing the game's two records for the project beside two plain outbox saves of the same bytes;
// and the recording's first save (every board's state, taken two frames after the boards were
// made): the run of the frame that takes it beside a frame's 40 later, and how far the frames
// after it end behind the arcade's pace. Then the arcade link, two PCs of the link program's one
// cabinet each: from the pass that sees the direct room started to the linked board's first frame
// and to the link's first exchange, beside the restart alone in the same rounds. Prints its figures.
// usage: bench_app_net_start [--rounds N]
#include "audio/audio_output.hpp"
#include "m3/switches.hpp"
#include "m3/link/link_ring.hpp"
#include "net/transport/address.hpp"
#include "play/board_memories.hpp"
#include "play/board_restart.hpp"
#include "play/game_wiring.hpp"
#include "play/linked_game.hpp"
#include "play/network_wiring.hpp"
#include "play/run_statistics.hpp"
#include "run/board_thread.hpp"
#include "run/game_board.hpp"
#include "run/game_identity.hpp"
#include "run/tests/support/translated_set.hpp"
#include "tools/reports/history.hpp"
#include "tools/reports/outbox.hpp"
#include "tools/settings.hpp"
#include "ui/notices.hpp"
#include "ui/menu_ui.hpp"
#include "ui/pages/lobby_flows.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kHang = std::chrono::seconds(120);  // a wait that never ends
constexpr uint64_t kGameVersion = 0x51a2b3c4d5e6f708ull;

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

constexpr double kFrameMs = 1000.0 / 57.52416;  // the arcade's frame
constexpr size_t kFramesTimed = 128;            // the first frames of each game, their ends timed

// One PC: its boards in single play until a room's game, its network wiring as the program has it.
struct Pc {
    const m3::RomSet& rom;
    GameShared shared;
    m3::FaultRecord faults;
    BoardThreads boards;
    BoardTimes times;
    std::unique_ptr<audio::AudioOutput> sound;
    std::function<void(GameBoardRun&, size_t)> net_dress;
    BoardRunMaker make;
    std::unique_ptr<BoardRestart> restart;
    tools::Settings settings;
    bool settings_changed = false;
    ui::Menu menu;
    ui::NoticeBoard notices;
    std::string data;
    std::unique_ptr<NetworkWiring> network;
    std::optional<LinkedGame> linked;

    // The boards made since the last restart began: the time their first frame ended (0: none yet).
    std::atomic<uint64_t> generation{0};
    std::atomic<int64_t> first_frame_ns{0};
    std::atomic<uint64_t> steps{0};  // the own board's frames, every run's
    // The own board's frames since the last restart by number: their ends (0: not yet), and their
    // runs as the board times them (its waits at meetings left out; a save taken in the frame in).
    std::array<std::atomic<int64_t>, kFramesTimed> frame_end_ns{};
    std::array<std::atomic<double>, kFramesTimed> run_ms{};
    std::atomic<uint64_t> first_save_at{0};  // the frame of the first save since then (the recording's)

    Pc(const m3::RomSet& r, const std::string& folder) : rom(r), data(folder) {
        shared.faults = &faults;
        shared.seats = 1;
        sound = audio::make_audio_output(rom, 100, 100, {});
        if (sound) {
            sound->pause();
            shared.sound = sound.get();
        }
        notices.clock = [] { return int64_t(0); };
        make = [this](size_t b) -> std::unique_ptr<BoardRun> {
            auto run = std::make_unique<GameBoardRun>(b, rom, boards.ring.get(), *boards.turns, shared, times);
            if (net_dress) net_dress(*run, b);
            if (b == shared.own_board) {
                // The second call comes once the board's first frame has run.
                run->before_frame_step = [this, b, calls = 0](recomp::Board& board) mutable {
                    const int64_t now = Clock::now().time_since_epoch().count();
                    if (const uint64_t f = board.timing().frames; f < kFramesTimed) {
                        frame_end_ns[f] = now;
                        if (f > 0) run_ms[f - 1] = times.last_ms[b].load();
                    }
                    uint64_t unsaved = 0;
                    if (const uint64_t at = shared.save_at_frame) first_save_at.compare_exchange_strong(unsaved, at);
                    ++steps;
                    if (++calls != 2) return;
                    int64_t none = 0;
                    first_frame_ns.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
                };
            }
            return run;
        };
        restart = std::make_unique<BoardRestart>(shared, boards, make, sound.get(), &rom, [](const std::string&) {});
        NetworkWiringInputs in{menu, settings, settings_changed, shared, notices, kGameVersion, 0, "bench",
                               [this](const std::function<void()>& action) { around(action); }, {},
                               [this](size_t seat, unsigned region) {
                                   back_to_local_play(shared, LocalPlay{seat, region, 1, data, false, {}, {}});
                               },
                               [] { return ui::MenuPage("", "", {}); }};
        in.reports_wanted = [] { return true; };  // the leave writes the game's records
        in.unlink_boards = [this] {
            if (linked) linked->unlink();
        };
        network = std::make_unique<NetworkWiring>(std::move(in));
        linked.emplace(LinkedGameInputs{shared, [this](const std::function<void()>& action) { around(action); },
                                        &network->boards_linked(), {}, [](const std::string&) {}});
        network->link_menu().room_log = [](const std::string&) {};
        NetGameRunInputs& run = network->run_inputs();
        run.restart = [this](const std::function<void()>& action, const std::function<void()>& with_ring) {
            around(action, with_ring);
        };
        run.ring = [this] { return boards.ring.get(); };
        run.dress = &net_dress;
        run.fixed_rollback = 12;
        run.fixed_delay = 1;
        start_boards(shared, boards);
        start_board_threads(shared, boards, make);
    }

    ~Pc() {
        if (network) network->flows().leave_direct_room("");
        network.reset();
        stop_board_threads(shared, boards);
    }

    void around(const std::function<void()>& action, const std::function<void()>& with_ring = {}) {
        restart->restart_sound_boards(
            [&] {
                first_frame_ns = 0;
                for (auto& t : frame_end_ns) t = 0;
                for (auto& t : run_ms) t = 0;
                first_save_at = 0;
                ++generation;
                if (action) action();
            },
            with_ring);
    }

    // Waits for the first frame of the boards made by the last restart; its time.
    Clock::time_point first_frame() {
        const auto until = Clock::now() + kHang;
        while (first_frame_ns.load() == 0 && Clock::now() < until) {
            network->pass(Clock::now().time_since_epoch().count());
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        const int64_t ns = first_frame_ns.load();
        if (ns == 0) {
            std::fprintf(stderr, "bench_app_net_start: no frame in %lld s\n", (long long)std::chrono::seconds(kHang).count());
            std::exit(1);
        }
        return Clock::time_point(Clock::duration(ns));
    }
};

struct Round {
    double restart_ms = 0, start_host_ms = 0, start_joiner_ms = 0, leave_ms = 0;
    // Each of kWrites writes of the records, and of two outbox saves of their bytes (µs, medians).
    double records_us = 0, two_saves_us = 0;
    size_t record_bytes = 0;
    // The recording's first save, host then joiner: its frame D; the run of frame D + 1, which
    // takes it, and the median of frames D + 41 to D + 45; how far frames D + 1 to D + 4 end
    // behind the pace from D's end (ms).
    uint64_t save_at[2]{};
    double save_run_ms[2]{}, plain_run_ms[2]{}, save_late_ms[2]{};
    double joiner_after_ms = 0;  // frame D's end on the joiner after the host's
};
constexpr int kWrites = 21;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The joiner's records as its leave would write them, in turns with two saves of their bytes.
void time_the_records(Pc& pc, Round& r) {
    const ui::NetGame& g = *pc.network->game();
    const RunStatisticsSources s = run_statistics_sources(pc.shared, g.session.get(), g.net_play.get(), g.hosting,
                                                          g.through_lobby, std::nullopt, tools::history::History::instance());
    const std::string stats = stats_record(s);
    r.record_bytes = stats.size() + s.history_record.size();
    const RecordStore store = data_folder_outbox(pc.data);
    std::vector<double> records, saves;
    for (int k = 0; k < kWrites; ++k) {
        const auto writes = [&] {
            const auto t0 = Clock::now();
            write_run_statistics(s, store);
            records.push_back(ms_between(t0, Clock::now()) * 1000);
        };
        const auto plain = [&] {
            const auto t0 = Clock::now();
            tools::report::save_to_outbox(pc.data, stats, "stats");
            tools::report::save_to_outbox(pc.data, s.history_record, "history");
            saves.push_back(ms_between(t0, Clock::now()) * 1000);
        };
        if (k % 2) writes(), plain();
        else plain(), writes();
    }
    r.records_us = median(records);
    r.two_saves_us = median(saves);
}

// The most that frames from + 1 to from + 4 end behind the arcade's pace from frame from's end.
double behind_pace(const Pc& pc, uint64_t from) {
    const int64_t t0 = pc.frame_end_ns[from];
    double most = 0;
    for (uint64_t f = from + 1; f <= from + 4; ++f)
        most = std::max(most, double(pc.frame_end_ns[f] - t0) / 1e6 - double(f - from) * kFrameMs);
    return most;
}

template <class F>
void wait_for(const char* what, F done, Pc& a, Pc& b) {
    const auto until = Clock::now() + kHang;
    while (!done()) {
        if (Clock::now() >= until) {
            std::fprintf(stderr, "bench_app_net_start: %s never came\n", what);
            std::exit(1);
        }
        const int64_t now = Clock::now().time_since_epoch().count();
        a.network->pass(now);
        b.network->pass(now);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

Round one_round(Pc& host, Pc& joiner) {
    Round r;
    // The restart alone, in single play: the boards stopped, the sound board made anew, started again.
    {
        const auto t0 = Clock::now();
        joiner.around({});
        r.restart_ms = ms_between(t0, joiner.first_frame());
    }
    // The room: offered on this network, joined, started by the host.
    host.network->flows().offer_room(0, 2);
    ui::NetGame& offered = *host.network->game();
    if (!offered.in_room || !offered.session) {
        std::fprintf(stderr, "bench_app_net_start: the offer failed: %s\n", offered.shown_text().c_str());
        std::exit(1);
    }
    ui::HeardGame heard;
    heard.id = offered.session->session_id();
    heard.version = kGameVersion;
    heard.name = "bench";
    heard.seats = 2;
    heard.address = "127.0.0.1:" + std::to_string(offered.session->port());
    joiner.network->flows().join_nearby_game(heard);
    wait_for("the joiner's seat", [&] { return offered.session->seats_filled() >= 2; }, host, joiner);
    host.network->flows().start_room_game();
    // The start record as each side's main loop sees it, just before the pass that starts the
    // boards on it; then its first networked frame.
    Clock::time_point seen[2]{};
    bool was_seen[2] = {false, false};
    Pc* pcs[2] = {&host, &joiner};
    const auto until = Clock::now() + kHang;
    for (;;) {
        bool done = true;
        for (int i = 0; i < 2; ++i) {
            Pc& pc = *pcs[i];
            NetGameRun* run = pc.network->run();
            if (!was_seen[i] && run && run->start_record()) was_seen[i] = true, seen[i] = Clock::now();
            pc.network->pass(Clock::now().time_since_epoch().count());
            done = done && run && run->started() && pc.first_frame_ns.load();
        }
        if (done) break;
        if (Clock::now() >= until) {
            std::fprintf(stderr, "bench_app_net_start: the networked game's first frame never came\n");
            std::exit(1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const Clock::time_point seen_host = seen[0], seen_joiner = seen[1];
    r.start_host_ms = ms_between(seen_host, Clock::time_point(Clock::duration(host.first_frame_ns.load())));
    r.start_joiner_ms = ms_between(seen_joiner, Clock::time_point(Clock::duration(joiner.first_frame_ns.load())));
    // A few seconds of the game, then the joiner leaves; the host goes on alone, then leaves too.
    const uint64_t played_to = joiner.steps.load() + 60;
    wait_for("60 frames of the game", [&] { return joiner.steps.load() >= played_to; }, host, joiner);
    for (int i = 0; i < 2; ++i) {
        Pc& pc = *pcs[i];
        const uint64_t at = pc.first_save_at.load();
        if (at == 0 || at + 46 >= kFramesTimed) {
            std::fprintf(stderr, "bench_app_net_start: the recording's first save at frame %llu\n", (unsigned long long)at);
            std::exit(1);
        }
        wait_for("the frames after the first save", [&] { return pc.frame_end_ns[at + 46].load() != 0; }, host, joiner);
        std::vector<double> plain;
        for (uint64_t f = at + 41; f <= at + 45; ++f) plain.push_back(pc.run_ms[f]);
        r.save_at[i] = at;
        r.save_run_ms[i] = pc.run_ms[at + 1];
        r.plain_run_ms[i] = median(plain);
        r.save_late_ms[i] = behind_pace(pc, at);
    }
    r.joiner_after_ms = double(joiner.frame_end_ns[r.save_at[1]] - host.frame_end_ns[r.save_at[0]]) / 1e6;
    time_the_records(joiner, r);
    {
        const auto t0 = Clock::now();
        joiner.network->flows().leave_network_game("left");
        r.leave_ms = ms_between(t0, joiner.first_frame());
    }
    host.network->flows().leave_network_game("left");
    host.first_frame();
    return r;
}

struct LinkRound {
    double restart_ms = 0, frame_host_ms = 0, frame_joiner_ms = 0, exchange_host_ms = 0, exchange_joiner_ms = 0;
};

// An arcade-link room of two on loopback: hosted, joined, both ready, started by the host; then
// each PC's passes until its board runs linked and the link has exchanged, and both leave.
LinkRound one_link_round(Pc& host, Pc& joiner) {
    LinkRound r;
    {
        const auto t0 = Clock::now();
        joiner.around({});
        r.restart_ms = ms_between(t0, joiner.first_frame());
    }
    ui::LinkMenu& hl = host.network->link_menu();
    ui::LinkMenu& jl = joiner.network->link_menu();
    hl.player_name = "ANN", jl.player_name = "BEN";
    hl.seats = 2, hl.where = 0;
    ui::host_link_room(hl);
    if (!hl.room) {
        std::fprintf(stderr, "bench_app_net_start: the link room wasn't hosted\n");
        std::exit(1);
    }
    ui::join_nearby_link_room(jl, ui::NearbyLinkRoom{2, 1, false, net::Address{0x7F000001u, hl.room->port(), false}});
    if (!jl.room) {
        std::fprintf(stderr, "bench_app_net_start: the link room wasn't joined\n");
        std::exit(1);
    }
    hl.room->set_ready(true);
    const auto seated = [&] { return jl.room->view().our_seat == 1 && hl.room->view().seats[1].taken; };
    wait_for("the joiner's seat in the link room", seated, host, joiner);
    jl.room->set_ready(true);
    wait_for("the link room's start", [&] { return hl.room->start(); }, host, joiner);
    Pc* pcs[2] = {&host, &joiner};
    Clock::time_point seen[2]{}, exchanged[2]{};
    bool was_seen[2] = {false, false}, did_exchange[2] = {false, false};
    const auto until = Clock::now() + kHang;
    for (;;) {
        bool done = true;
        for (int i = 0; i < 2; ++i) {
            Pc& pc = *pcs[i];
            ui::LinkMenu& link = pc.network->link_menu();
            if (!was_seen[i] && link.room->view().started) {
                was_seen[i] = true, seen[i] = Clock::now();
            }
            pc.linked->pass(&link, Clock::now().time_since_epoch().count());
            if (!did_exchange[i] && pc.linked->linked() && link.room->link_stats().exchanges > 0)
                did_exchange[i] = true, exchanged[i] = Clock::now();
            done = done && pc.linked->linked() && pc.first_frame_ns.load() && did_exchange[i];
        }
        if (done) break;
        if (Clock::now() >= until) {
            std::fprintf(stderr, "bench_app_net_start: the linked board's first frame or exchange never came\n");
            std::exit(1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    r.frame_host_ms = ms_between(seen[0], Clock::time_point(Clock::duration(host.first_frame_ns.load())));
    r.frame_joiner_ms = ms_between(seen[1], Clock::time_point(Clock::duration(joiner.first_frame_ns.load())));
    r.exchange_host_ms = ms_between(seen[0], exchanged[0]);
    r.exchange_joiner_ms = ms_between(seen[1], exchanged[1]);
    joiner.network->flows().leave_direct_room("");
    joiner.first_frame();
    host.network->flows().leave_direct_room("");
    host.first_frame();
    return r;
}

void print(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v) sum += x;
    std::printf("%-52s %3zu rounds: %7.1f ms median, %7.1f mean, %7.1f least, %7.1f most\n", what, v.size(),
                v[v.size() / 2], sum / double(v.size()), v.front(), v.back());
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    net::confine_to_loopback();
    const auto rom = testsupport::translated_synthetic_set("card", "--program card");
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("bench_net_start_" + std::to_string(::getpid()));
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    // What a leave writes into the data folder (the records, the recording) stays in ours.
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    std::vector<Round> all;
    {
        Pc host(*rom, (dir / "a").string() + "/");
        Pc joiner(*rom, (dir / "b").string() + "/");
        host.first_frame();
        joiner.first_frame();
        for (int i = 0; i < rounds; ++i) all.push_back(one_round(host, joiner));
    }
    std::vector<LinkRound> links;
    {
        const auto link_rom = testsupport::translated_synthetic_set("link", "--program link");
        Pc host(*link_rom, (dir / "a").string() + "/");
        Pc joiner(*link_rom, (dir / "b").string() + "/");
        host.first_frame();
        joiner.first_frame();
        for (int i = 0; i < rounds; ++i) links.push_back(one_link_round(host, joiner));
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    auto column = [&](double Round::*field) {
        std::vector<double> v;
        for (const Round& r : all) v.push_back(r.*field);
        return v;
    };
    std::printf("\ntwo PCs on loopback, two card boards each (the goal: each under 150 ms):\n");
    print("restart_sound_boards alone, to its first frame", column(&Round::restart_ms));
    print("the host: start record to the first networked frame", column(&Round::start_host_ms));
    print("the joiner: start record to the first networked frame", column(&Round::start_joiner_ms));
    print("leave_network_game to single play's first frame", column(&Round::leave_ms));
    const std::vector<double> records = column(&Round::records_us), saves = column(&Round::two_saves_us);
    std::vector<double> ratios;
    for (size_t i = 0; i < records.size(); ++i) ratios.push_back(records[i] / saves[i]);
    std::printf("\nthe game's two records (%zu bytes), each round's median of %d writes in turns (the goal: within "
                "1.5x of the two saves):\n", all.back().record_bytes, kWrites);
    std::printf("%-52s %7.1f us median over rounds\n", "write_run_statistics", median(records));
    std::printf("%-52s %7.1f us median over rounds\n", "two save_to_outbox of its bytes", median(saves));
    std::printf("%-52s %7.2fx median, %.2fx most\n", "write_run_statistics / two saves", median(ratios),
                *std::max_element(ratios.begin(), ratios.end()));
    const auto of_pc = [&](double (Round::*field)[2], int pc) {
        std::vector<double> v;
        for (const Round& r : all) v.push_back((r.*field)[pc]);
        return v;
    };
    std::printf("\nthe recording's first save (frame %llu of the host's game, %llu of the joiner's; the goal: its frame at "
                "most a frame, %.1f ms, late):\n",
                (unsigned long long)all.back().save_at[0], (unsigned long long)all.back().save_at[1], kFrameMs);
    const char* pc_names[2] = {"the host", "the joiner"};
    for (int i = 0; i < 2; ++i) {
        const std::string who = pc_names[i];
        print((who + ": the run of the frame that saves").c_str(), of_pc(&Round::save_run_ms, i));
        print((who + ": a frame's 40 on").c_str(), of_pc(&Round::plain_run_ms, i));
        print((who + ": the next 4 frames, behind the pace").c_str(), of_pc(&Round::save_late_ms, i));
    }
    // The host's first frames wait for the joiner's inputs: its boards start later.
    print("the joiner's frame D ended after the host's by", column(&Round::joiner_after_ms));
    auto link_column = [&](double LinkRound::*field) {
        std::vector<double> v;
        for (const LinkRound& r : links) v.push_back(r.*field);
        return v;
    };
    std::printf("\nthe arcade link, two PCs on loopback, the link program's one cabinet each (the goal: the room's "
                "start to the first linked frame under 300 ms):\n");
    print("restart_sound_boards alone, to its first frame", link_column(&LinkRound::restart_ms));
    print("the host: room started to the first linked frame", link_column(&LinkRound::frame_host_ms));
    print("the joiner: room started to the first linked frame", link_column(&LinkRound::frame_joiner_ms));
    print("the host: room started to the first exchange", link_column(&LinkRound::exchange_host_ms));
    print("the joiner: room started to the first exchange", link_column(&LinkRound::exchange_joiner_ms));
    return 0;
}
