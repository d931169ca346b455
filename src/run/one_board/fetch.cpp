// A gone seat's board runs on here from its copy; a thread a board fetches its whole state for
// the frame from which it is driven whole, without holding up the board threads. Each fetch waits
// for this PC's game through `keep_going`, which the game's end and a newer fetch of the same
// board both cut short. Also the reading of a cabinet state as its machine sends it.
#include "run/one_board/fetch.hpp"

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <utility>

#include "net/formats/pack.hpp"

namespace tools::one_board {

namespace {

// Brings a whole board's state in on a thread of its own and leaves it in `states`. seat_gone ends
// an earlier fetch, resets the entry and starts fetch_body, which calls settings.fetch_state with
// keep_going as its wait; progress and stop_fetchers wake that wait. fetch_from_machine does the
// asking and unpacking and falls back on a kept copy. `fetchers_lock` guards the threads and is
// taken before `mutex`, which guards the states, the progress and `stopping`.
uint64_t read_le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (8 * i);
    return v;
}

double ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

// The arguments must match the format as for printf. Longer text is cut at 599 characters.
std::string format_line(const char* format, ...) {
    char text[600];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

CabinetState read_cabinet_state(std::span<const uint8_t> bytes) {
    CabinetState out;
    if (bytes.size() < kCabinetHead) return out;
    out.board.taken = read_le64(bytes.data());
    out.board.sent = read_le64(bytes.data() + 8);
    // A head with nothing after it brings the two counts alone; the state must then come from a
    // copy kept here.
    if (bytes.size() == kCabinetHead) {
        out.kind = CabinetState::kCountsOnly;
        return out;
    }
    auto state = net::decompress(bytes.subspan(kCabinetHead), kCabinetStateLimit);
    // The counts are already filled in when unpacking fails, so look at `kind` before using the
    // board.
    if (!state) return out;
    out.board.state = std::move(*state);
    out.board.present = true;
    out.kind = CabinetState::kWhole;
    return out;
}

std::optional<RemoteBoard> kept_backup(NetPlay& play, uint64_t board, uint64_t frame) {
    std::optional<backup::Copy> copy = play.take_kept_backup(board, frame);
    if (!copy) return std::nullopt;
    RemoteBoard out;
    out.state = std::move(copy->state);
    out.buffers = std::move(copy->buffers);
    out.taken = copy->taken;
    out.sent = copy->sent;
    out.present = true;
    return out;
}

std::optional<RemoteBoard> fetch_from_machine(const MachineFetch& fetch, uint64_t board, uint64_t frame) {
    const auto print = [&](const std::string& line) {
        if (fetch.print)
            fetch.print(line);
        else
            std::fputs(line.c_str(), stdout);
    };
    const auto notice = [&](const std::string& text) {
        if (fetch.notice) fetch.notice(text);
    };
    const auto asked = std::chrono::steady_clock::now();
    auto body = fetch.play->take_board_state(board, frame, fetch.wait);
    if (!body) return std::nullopt;
    const auto taken = std::chrono::steady_clock::now();
    CabinetState got = read_cabinet_state(*body);
    // The unpacked state has its own memory, so the packed bytes can go before a copy is looked
    // for.
    body.reset();
    const char* prefix = fetch.prefix.c_str();
    const auto b = static_cast<size_t>(board);
    const auto f = static_cast<unsigned long long>(frame);
    if (got.kind == CabinetState::kUnusable) {
        print(format_line("%s: board %zu's state for frame %llu doesn't unpack: not used\n", prefix, b, f));
        return std::nullopt;
    }
    bool from_backup = false;
    if (got.kind == CabinetState::kCountsOnly) {
        std::optional<RemoteBoard> made;
        if (fetch.from_backup) made = fetch.from_backup(board, frame);
        if (!made || !made->present) {
            print(format_line("%s: board %zu's backup of frame %llu not here: its whole board asked for next\n", prefix, b,
                              f));
            notice(format_line("seat %zu's cabinet state can't be used: asked for whole", b + 1));
            // This fetch still ends with nothing; the whole board is asked for again under the
            // same frame.
            if (fetch.ask_whole) fetch.ask_whole(board, frame);
            return std::nullopt;
        }
        got.board = std::move(*made);
        from_backup = true;
    }
    const auto done = std::chrono::steady_clock::now();
    print(format_line("%s: board %zu's state for frame %llu%s: waited %.1f ms for it, unpacked in %.1f ms\n", prefix, b,
                      f, from_backup ? " (its backup)" : "", ms_between(asked, taken), ms_between(taken, done)));
    // Seats are numbered from 1 for the player: board 0 is seat 1.
    notice(format_line("seat %zu's cabinet state loaded%s, waited %.0f ms for", b + 1,
                       from_backup ? " (its backup)" : " (whole)", ms_between(asked, taken)));
    return std::move(got.board);
}

void Game::seat_gone(uint64_t board, uint64_t frame) {
    std::lock_guard fetch_lock(fetchers_lock);
    // A seat gone and come again: its earlier fetch is stopped and joined before the new one
    // resets the board's entry, so that two fetches never race for it.
    if (auto old = fetchers.find(board); old != fetchers.end()) {
        old->second.request_stop();
        progress_changed.notify_all();
        // Assigning an empty thread joins the old one. `mutex` must not be held here, as the old
        // fetch needs it to store its result before it can end.
        old->second = {};
        fetchers.erase(old);
    }
    const bool with_backup = settings.copy_of && settings.copy_of(board).has_value();
    {
        std::lock_guard lock(mutex);
        // Once stop_fetchers has set this, no new thread is started, so none is left running after
        // the join.
        if (stopping) return;
        if (!with_backup) {
            gone_with_backup.erase(board);
            gone_without_backup.insert(board);
            states.erase(board);
            return;
        }
        gone_without_backup.erase(board);
        gone_with_backup.insert(board);
        // Noting the frame as asked keeps team_check from asking the gone machine for the same
        // state.
        asked_whole[board] = frame;
        // The empty entry must be in place before the thread starts, or it could wipe out a quick
        // result.
        states[board] = Fetched{};
    }
    fetchers.emplace(board, std::jthread([this, board, frame](std::stop_token stop) { fetch_body(stop, board, frame); }));
}

void Game::fetch_body(std::stop_token stop, uint64_t board, uint64_t frame) {
    std::optional<RemoteBoard> got;
    // An exception leaving a thread ends the program: a fetch that fails fetches nothing.
    try {
        // A missing hook takes the same way out as a failed fetch: a log line and an entry that is
        // done but holds no state.
        if (!settings.fetch_state) throw std::bad_function_call();
        got = settings.fetch_state(board, frame, [this, stop](uint64_t f) { return keep_going(stop, f); });
    } catch (const std::exception& e) {
        log("board %zu: board %zu's state for frame %llu not fetched: %s\n", static_cast<size_t>(settings.own),
            static_cast<size_t>(board), static_cast<unsigned long long>(frame), e.what());
        got.reset();
    }
    {
        std::lock_guard lock(mutex);
        Fetched& entry = states[board];
        // Set on failure too, so that whoever waits can tell a failed fetch from one still
        // running.
        entry.done = true;
        if (got && got->present) {
            entry.state = std::move(*got);
            entry.present = true;
        } else {
            entry.state = {};
            entry.present = false;
        }
    }
    states_changed.notify_all();
}

bool Game::keep_going(std::stop_token stop, uint64_t frame) {
    std::unique_lock lock(mutex);
    // The stop token wakes this wait as well. The result is true only when the frame was reached
    // and nothing has stopped: with progress at 99, a wait for 100 goes on.
    progress_changed.wait(lock, stop, [&] { return stopping || progress_frame >= frame; });
    return !stopping && !stop.stop_requested() && progress_frame >= frame;
}

void Game::progress(uint64_t frame) {
    {
        std::lock_guard lock(mutex);
        progress_frame = frame;
    }
    progress_changed.notify_all();
}

void Game::stop_fetchers() {
    std::lock_guard fetch_lock(fetchers_lock);
    {
        std::lock_guard lock(mutex);
        // Set under the lock so that a wait between its test and its sleep can't miss the notice
        // below.
        stopping = true;
    }
    progress_changed.notify_all();
    // All are told to stop before the first is joined, so they wind down side by side.
    for (auto& [board, thread] : fetchers) thread.request_stop();
    fetchers.clear();  // each joins as it goes
}

size_t Game::fetch_threads() const {
    std::lock_guard fetch_lock(fetchers_lock);
    // Finished fetches count too: a thread stays in the map until its seat goes again or all are
    // stopped.
    return fetchers.size();
}

}  // namespace tools::one_board
