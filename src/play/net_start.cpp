// A network game's start and a put-back in step: see net_start.hpp.
#include "play/net_start.hpp"

#include "net/event_log.hpp"
#include "net/formats/pack.hpp"
#include "platform/files.hpp"
#include "saves/linked_state.hpp"
#include "tools/input_table.hpp"
#include "tools/net_recordings.hpp"
#include "tools/net_play.hpp"
#include "play/history_status.hpp"
#include "tools/reports/history.hpp"
#include "tools/reports/problem.hpp"
#include "tools/reports/saver.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// A join whose boards' state doesn't read, for the problem reports.
void report_join_problem(Shared& sh, const std::string& text, uint64_t frame) {
    tools::problems::report_to_saver(sh.problems, "join", text, frame);
}

// A state unpacks to at most this much.
constexpr uint64_t kMostStateBytes = 0xA000000;  // 160 MiB
constexpr uint8_t kZstdMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};
constexpr uint64_t kRollbackFrames = 12;
constexpr uint32_t kNothingPressed = 0xFFFFFFFFu;

void say(const NetStartLinks& l, const std::string& line) {
    print_line(l.print, line);
}

std::string format(const char* pattern, auto... values) {
    char line[240];
    std::snprintf(line, sizeof line, pattern, values...);
    return line;
}

std::array<int32_t, 4> round_trips_of(const NetStartLinks& l) {
    if (l.round_trips) return l.round_trips();
    std::array<int32_t, 4> trips{-1, -1, -1, -1};
    if (l.play.session) {
        const auto seats = l.play.session->seat_overview();
        for (size_t s = 0; s < trips.size(); ++s) trips[s] = seats[s].round_trip_ms;
    }
    return trips;
}

// The recording goes on in a new file after a restart; the check values it waits to write belong
// to the boards as they ran before.
void close_recording(Shared& sh) {
    if (sh.recording.is_open()) sh.recording.close();
    std::lock_guard<std::mutex> g(sh.check_lock);
    sh.check_values.clear();
}

// The join's state kept for the problem bundles. Packing a whole state takes longer than a
// start may wait, so it is packed on a thread of its own; a later start's hand-off or clearing
// wins over a packing still under way.
std::mutex hand_off_lock;
uint64_t hand_offs = 0;  // under hand_off_lock

void keep_join_state_packed(uint64_t frame, std::vector<uint8_t> packed) {
    std::lock_guard<std::mutex> g(hand_off_lock);
    ++hand_offs;
    tools::problems::keep_join_state(frame, packed);
}

void keep_join_state_to_pack(uint64_t frame, std::vector<uint8_t> raw) {
    uint64_t mine;
    {
        std::lock_guard<std::mutex> g(hand_off_lock);
        mine = ++hand_offs;
    }
    std::thread([frame, mine, raw = std::move(raw)] {
        const std::vector<uint8_t> packed = net::compress(raw, 3);
        std::lock_guard<std::mutex> g(hand_off_lock);
        if (hand_offs == mine) tools::problems::keep_join_state(frame, packed);
    }).detach();
}

int64_t steady_now(const NetStartLinks& l) {
    return l.now_ns ? l.now_ns()
                    : int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count());
}

}  // namespace

std::optional<HistoryPreload> history_preload(const std::string& text, unsigned cabinets, bool from_state,
                                              const RecordingInputsReader& read) {
    const size_t sign = text.rfind('@');
    if (sign == std::string::npos) return std::nullopt;
    const std::string path = text.substr(0, sign), number = text.substr(sign + 1);
    char* end = nullptr;
    errno = 0;
    const uint64_t frame = std::strtoull(number.c_str(), &end, 0);
    if (number.empty() || number[0] == '-' || *end != '\0' || errno == ERANGE) return std::nullopt;
    tools::NetRecording recording;
    if (!(read ? read(path, recording) : tools::read_recording(path, recording)).empty()) return std::nullopt;
    if (recording.boards == 0 || frame <= recording.first_frame) return std::nullopt;
    const uint64_t D = recording.first_frame;
    const uint64_t end_frame = std::min<uint64_t>(recording.end_frame(), frame);  // one past the last
    // Without a state the boards run from frame 1 on: the frames before D as nothing pressed, within
    // what a recording of the bound could hold.
    const bool pad = !from_state && D > 1;
    if (end_frame <= D || (pad && D - 1 > tools::kMaxRecordingBytes / 4)) return std::nullopt;
    HistoryPreload p;
    p.first = pad ? 1 : D;
    p.taken_first = D;
    p.taken_last = end_frame - 1;
    p.lists.resize(std::min<uint64_t>(cabinets, recording.boards));
    for (size_t s = 0; s < p.lists.size(); ++s) {
        std::vector<uint32_t>& list = p.lists[s];
        list.reserve((pad ? D - 1 : 0) + (end_frame - D));
        if (pad) list.assign(D - 1, kNothingPressed);
        // The recording holds the boards' words frame after frame.
        for (uint64_t f = D; f < end_frame; ++f) list.push_back(recording.inputs[(f - D) * recording.boards + s]);
    }
    return p;
}

int furthest_one_way(const std::array<int32_t, 4>& trips, unsigned cabinets, unsigned own_seat) {
    int far = -1;
    for (unsigned s = 0; s < cabinets && s < trips.size(); ++s)
        if (s != own_seat && trips[s] >= 0) far = std::max(far, trips[s] >> 1);
    return far;
}

uint8_t room_start_flags(const std::array<net::SeatView, 4>& seats, const std::array<int32_t, 4>& trips,
                         bool internet, std::optional<uint64_t> fixed_rollback) {
    if (fixed_rollback) return *fixed_rollback != 0 ? kStartRollback : 0;
    if (internet) return kStartRollback;
    for (size_t s = 0; s < 4; ++s) {
        const bool player = seats[s].kind == 3 || seats[s].kind == 4;
        if (player && (trips[s] < 0 || (trips[s] >> 1) > 10)) return kStartRollback;
    }
    return 0;
}

std::string cut_every_board(std::span<const uint8_t> bytes, m3::LinkRing* ring, Shared& shared) {
    std::vector<std::vector<uint8_t>> boards(shared.seats);
    try {
        if (bytes.empty()) return "no state";
        if (saves::is_linked_state(bytes))
            saves::read_linked_state(bytes, ring, boards);
        else
            boards = {std::vector<uint8_t>(bytes.begin(), bytes.end())};
    } catch (const std::exception& e) {
        return e.what();
    }
    if (boards.size() != shared.seats)
        return format("it holds %zu boards, not %llu", boards.size(), static_cast<unsigned long long>(shared.seats));
    shared.host_states = std::move(boards);
    return {};
}

NetSettings start_network_game(NetStartLinks& l, NetStartRecord record) {
    Shared& sh = l.shared;
    const net::StartInfo& info = record.info;
    const bool spectator = info.our_seat >= info.cabinets;
    const bool in_progress = info.joined_at.has_value();
    const uint64_t join_frame = info.joined_at.value_or(0);

    // 1-4. How far the furthest player is, rollback or waiting, the delay.
    const int far_ms = furthest_one_way(round_trips_of(l), info.cabinets, info.our_seat);
    // The room's mode is the host's (our own window, when given, aside): decided here from our own
    // distance, one room could play both ways.
    std::optional<uint64_t> rollback = l.fixed_rollback;
    if (!rollback)
        rollback = !spectator && (record.rollback || l.internet || (info.final & kStartRollback)) ? kRollbackFrames : 0;
    const NetSettings settings = network_settings(rollback, l.fixed_delay, spectator, far_ms);
    say(l, network_settings_line(settings, far_ms));

    // 5. Every board's state the boards start from.
    std::vector<uint8_t> state;
    if (in_progress) {
        // The state handed to the problem bundles packed, as it came or packed here.
        if (record.state_unpacked) {
            keep_join_state_to_pack(join_frame, record.state);
            state = std::move(record.state);
        } else {
            keep_join_state_packed(join_frame, record.state);
            if (auto unpacked = net::decompress(record.state, kMostStateBytes))
                state = std::move(*unpacked);
            else
                say(l, "quarrend: the host's state doesn't unpack\n");
        }
    } else if (!l.host_save.empty()) {
        // Every PC of the room, not the host alone: the others would start from frame 1, out of
        // step with it.
        state = l.host_save;
        if (state.size() > 3 && std::memcmp(state.data(), kZstdMagic, 4) == 0)
            if (auto unpacked = net::decompress(state, kMostStateBytes)) state = std::move(*unpacked);
    }

    // 6. A test room's history, the session's before the boards start.
    std::optional<std::string> history_text = l.test_history;
    if (!history_text)
        if (const char* text = std::getenv("QUARREND_TEST_NET_HISTORY")) history_text = text;
    if (history_text && !history_text->empty())
        if (const auto p = history_preload(*history_text, info.cabinets, !state.empty(), l.read_recording);
            p && (l.preload || l.play.session)) {
            if (l.preload) {
                l.preload(p->first, p->lists);
            } else {
                l.play.session->set_inputs(p->first, p->lists);
                l.play.session->replay_inputs(p->first, {});
            }
            say(l, format("quarrend: the room's history preloaded: frames %llu-%llu (QUARREND_TEST_NET_HISTORY)\n",
                          static_cast<unsigned long long>(p->taken_first), static_cast<unsigned long long>(p->taken_last)));
        }

    // 7. The boards stopped and started again around the record.
    const auto apply = [&] {
        // QUARREND_TEST_HOLD_INPUTS: our own inputs held back that many frames.
        if (const char* hold = std::getenv("QUARREND_TEST_HOLD_INPUTS"); hold && *hold && l.play.session)
            l.play.session->set_hold_inputs(std::strtoull(hold, nullptr, 0));
        sh.inputs = l.play.inputs;
        sh.net_play = &l.play;
        sh.spectator = spectator;
        sh.own_board = spectator ? 0 : info.our_seat;
        sh.input_delay = settings.input_delay;
        sh.rollback_asked = settings.rollback_asked;
        // A game joined in progress runs on guesses only once it has caught up.
        sh.rollback_from = settings.rollback_asked != 0 && !in_progress ? 0 : ~0ull;
        net::events::record(net::events::Kind::delay, net::events::kNoSeat, net::events::kNoSeat, settings.input_delay,
                            in_progress ? join_frame : 0);
        close_recording(sh);
        sh.record_wanted = l.record;  // the new game's recording from its first frame
        sh.comm_error_seen = false;   // the new game's screen looked at afresh
        if (!in_progress) keep_join_state_packed(0, {});
        sh.joined_in_progress = in_progress;
        sh.catch_up_mark = in_progress ? -1 : 0;
        sh.catch_up_percent = -1;
        sh.seat_board_kept = false;  // this game's seat's, at its end
        sh.catch_up_watching = false;
        sh.seats = std::clamp<uint64_t>(info.cabinets, 1, kBoardSlots);
        sh.show_board = sh.own_board;
        // A spectator's seat keys choose the board whose pictures are drawn and shown.
        sh.shown_board_free = spectator;
    };
    // Every board's state goes where the boards start from once their ring is made.
    const auto with_ring = [&] {
        if (state.empty()) return;
        if (const std::string why = cut_every_board(state, l.ring ? l.ring() : nullptr, sh); !why.empty()) {
            say(l, "quarrend: every board's state doesn't read (" + why + "): the boards start without it\n");
            report_join_problem(sh, "every board's state doesn't read (" + why + ")", in_progress ? join_frame : 0);
        }
    };
    l.restart(apply, with_ring);

    // The game's statistics count from here: its frames, stutters and longest gap, the
    // areas and stages it shows, the time sync's counters from where they stand.
    sh.net_running = true;
    sh.net_started_at = steady_now(l);
    sh.paced_frames = sh.late_frames = sh.longest_frame_ms = 0;
    sh.room_id = l.play.session ? l.play.session->session_id() : 0;
    // The game's history begins, from its first status.
    tools::history::History& history = l.history ? *l.history : tools::history::History::instance();
    history.begin(sh.room_id, build_history_status(sh, &l.play, history.battery()), sh.net_started_at);
    sh.areas_seen[0] = sh.areas_seen[1] = 0;
    sh.stage_ids_seen = 0;
    sh.slowed_at_start = sh.time_sync_slowed;
    sh.sooner_at_start = sh.time_sync_sooner;
    sh.unpaced_at_start = sh.time_sync_unpaced;
    if (spectator)
        say(l, format("quarrend: watching a network game of %u cabinets%s\n", unsigned{info.cabinets},
                      in_progress ? " (in progress)" : ""));
    else
        say(l, format("quarrend: network game, seat %u of %u, input delay %llu%s\n", info.our_seat + 1u,
                      unsigned{info.cabinets}, static_cast<unsigned long long>(settings.input_delay),
                      in_progress ? " (joined in progress)" : ""));
    if (l.started) l.started();  // the main loop's, last
    return settings;
}

bool put_back_in_step(NetStartLinks& l, NetStartRecord record) {
    Shared& sh = l.shared;
    std::vector<uint8_t> state;
    if (record.state_unpacked) {
        state = std::move(record.state);
    } else if (auto unpacked = net::decompress(record.state, kMostStateBytes)) {
        state = std::move(*unpacked);
    } else {
        return false;  // the session asks again when it needs to
    }
    if (!record.info.joined_at) return false;
    const uint64_t frame = *record.info.joined_at;

    sh.net_running = false;
    bool read = true;
    l.restart(
        [&] {
            // The inputs from the state's frame on, the table emptied first.
            if (l.play.session) l.play.session->replay_inputs(frame, [&] { l.play.inputs->reset(); });
            l.play.inputs->changed.notify_all();
            close_recording(sh);
            sh.record_wanted = l.record;  // recorded again from the host's state
            sh.catch_up_mark = -1;
            sh.joined_in_progress = true;
        },
        [&] {
            if (const std::string why = cut_every_board(state, l.ring ? l.ring() : nullptr, sh); !why.empty()) {
                say(l, format("quarrend: every board's state at frame %llu doesn't read: %s\n",
                              static_cast<unsigned long long>(frame), why.c_str()));
                report_join_problem(sh, "every board's state doesn't read (" + why + ")", frame);
                read = false;
            }
        });
    if (!read) return false;
    sh.net_running = true;
    say(l, format("quarrend: put back in step with the host (frame %llu)\n", static_cast<unsigned long long>(frame)));
    return true;
}
