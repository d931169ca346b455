// The frame pace and the stutter log: see frame_pace.hpp.
#include "run/frame_pace.hpp"

#include "tools/watchdog.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <time.h>

namespace {

class SteadyPaceClock final : public PaceClock {
public:
    int64_t now_ns() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void sleep_until_ns(int64_t t) override {
        // steady_clock is CLOCK_MONOTONIC here; an absolute sleep restarts cleanly after a signal.
        timespec at{static_cast<time_t>(t / 1000000000), static_cast<long>(t % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
        }
    }
    void yield() override { std::this_thread::yield(); }
    int64_t wall_ms() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};

}  // namespace

void WakeMargin::woke(int64_t asked, int64_t woke) {
    late_[next_] = std::max<int64_t>(0, woke - asked);
    next_ = (next_ + 1) % kSamples;
    count_ = std::min(count_ + 1, kSamples);
    if (count_ < kKnown) return;
    // The latest of them: with the 99th percentile, about one wake-up in a hundred came past the
    // margin, and so about one frame in a hundred past its deadline.
    const int64_t latest = *std::max_element(late_.begin(), late_.begin() + ptrdiff_t(count_));
    margin_ = std::clamp(latest + kExtra, kLeast, kMost);
}

void WakeMargin::sleep_before(PaceClock& clock, int64_t deadline) {
    const int64_t wake = deadline - margin_;
    if (wake <= clock.now_ns()) return;
    clock.sleep_until_ns(wake);
    woke(wake, clock.now_ns());
}

void WakeMargin::wait_until(PaceClock& clock, int64_t deadline) {
    sleep_before(clock, deadline);
    while (clock.now_ns() < deadline) clock.yield();
}

PaceClock& steady_pace_clock() {
    static SteadyPaceClock clock;
    return clock;
}

StutterLog::StutterLog(PaceClock& clock)
    : log_stutters(std::getenv("QUARREND_STUTTER_LOG") != nullptr),
      log_wall_time(std::getenv("VUZADUR_NET_TIMES") != nullptr),
      clock_(clock) {}

// One formatted line to the given printer, or to standard output without one.
static void say_line(const std::function<void(const std::string&)>& print, const char* format, va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    if (print)
        print(text);
    else
        std::fputs(text, stdout);
}

void StutterLog::say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    say_line(print, format, args);
    va_end(args);
}

void StutterLog::note_late(uint64_t frame, double ms) {
    if (log_stutters && ms > kLateMs)
        say("stutter: frame %llu came %.1f ms past its pace\n", static_cast<unsigned long long>(frame), ms);
}

void StutterLog::mark_frame(uint64_t frame, bool restart) {
    const int64_t now = clock_.now_ns();
    if (!running_ || restart) {
        running_ = true;
        last_mark_ = second_start_ = now;
        second_frame_ = frame;
        // A new window: the stutters before a pause are not this second's.
        second_stutters_ = 0;
        longest_ms = 0;
        if (!started) {
            started = true;
            first_mark = now;
            first_frame = frame;
        }
        return;
    }
    const double gap = static_cast<double>(now - last_mark_) / 1e6;
    last_mark_ = now;
    if (gap > kStutterMs) {
        ++second_stutters_;
        ++stutters;
        if (log_stutters) {
            if (log_wall_time)
                say("stutter: frame %llu, %.1f ms [at %.3f s]\n", static_cast<unsigned long long>(frame), gap,
                    static_cast<double>(clock_.wall_ms() % 3600000) / 1000);
            else
                say("stutter: frame %llu, %.1f ms\n", static_cast<unsigned long long>(frame), gap);
        }
    }
    if (gap > longest_ms) longest_ms = gap;
    if (gap > run_longest_ms) run_longest_ms = gap;
    if (on_gap) on_gap(gap);
    if (on_long_gap && gap > long_gap_ms) on_long_gap(frame, gap);
    latest_mark = now;
    latest_frame = frame;
    const double seconds = static_cast<double>(now - second_start_) / 1e9;
    if (seconds >= 1.0) {
        if (print_speed)
            say("speed: frames %llu-%llu: %.1f a second, %llu stutters, the longest gap %.0f ms\n",
                static_cast<unsigned long long>(second_frame_), static_cast<unsigned long long>(frame),
                static_cast<double>(frame - second_frame_) / seconds,
                static_cast<unsigned long long>(second_stutters_), longest_ms);
        second_start_ = now;
        second_frame_ = frame;
        second_stutters_ = 0;
        longest_ms = 0;
    }
}

namespace {

constexpr int64_t kRebaseLateNs = 250'000'000;
constexpr int64_t kStateAskedNs = 5'215'200;        // 0.3 of a frame
constexpr int64_t kSpectatorDriftNs = 347'680;      // 0.02 of a frame
constexpr uint64_t kSpectatorBacklog = 61;          // frames of inputs waiting past the next one
constexpr int64_t kFarBehind = -60, kBehind = -8, kAhead = 4;

// "F[:N]": the frame and N (0 when missing); none when the frame isn't a decimal number.
std::optional<std::pair<uint64_t, int64_t>> frame_and_amount(const char* text, int64_t unit_ns) {
    if (!text) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long frame = std::strtoull(text, &end, 10);
    if (end == text || errno == ERANGE || (*end != '\0' && *end != ':')) return std::nullopt;
    long long amount = 0;
    if (*end == ':') {
        char* rest = nullptr;
        amount = std::strtoll(end + 1, &rest, 10);
        if (rest == end + 1 || *rest != '\0' || errno == ERANGE) amount = 0;
    }
    // Below one (seconds or ms): nothing to sleep. Clamped to a day, so the product can't overflow.
    amount = std::clamp<long long>(amount, 0, 86'400'000);
    return std::pair<uint64_t, int64_t>{frame, amount * unit_ns};
}

int64_t frames_ns(double frames) { return static_cast<int64_t>(frames / kArcadeRate * 1e9); }

}  // namespace

NetPaceSwitches NetPaceSwitches::from(const char* hang, const char* stall, const char* loose, const char* debug) {
    NetPaceSwitches s;
    s.hang = frame_and_amount(hang, 1'000'000'000);
    s.stall = frame_and_amount(stall, 1'000'000);
    s.sync_loose = loose != nullptr;
    s.debug = debug != nullptr;
    return s;
}

NetPaceSwitches NetPaceSwitches::from_environment() {
    return from(std::getenv("QUARREND_TEST_HANG"), std::getenv("QUARREND_TEST_STALL"),
                std::getenv("QUARREND_SYNC_LOOSE"), std::getenv("QUARREND_NET_DEBUG"));
}

NetPaceMemory& process_net_pace() {
    static NetPaceMemory memory;
    return memory;
}

FramePacer::FramePacer(PaceShared& shared, StutterLog& log, PaceClock& clock, NetPaceMemory& memory)
    : shared_(shared), log_(log), clock_(clock), memory_(memory) {
    last_end = clock_.now_ns();
}

void FramePacer::say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    say_line(print, format, args);
    va_end(args);
}

bool FramePacer::behind_session(PaceNet& net, uint64_t F) {
    if (!memory_.switches) memory_.switches = NetPaceSwitches::from_environment();
    const NetPaceSwitches& s = *memory_.switches;
    if (s.hang && !memory_.hang_fired && F >= s.hang->first) {
        memory_.hang_fired = true;
        if (s.hang->second > 0) clock_.sleep_until_ns(clock_.now_ns() + s.hang->second);
    }
    // A joiner's stall waits for its cabinet: while it catches up, watches or waits for the room to
    // hand the cabinet over, nobody waits for its inputs, and the stall would hold up no one.
    if (shared_.joined_in_progress.load(std::memory_order_relaxed)) memory_.joined = true;
    const uint64_t taking = net.catch_up_frame();
    const bool seated =
        !shared_.joined_in_progress.load(std::memory_order_relaxed) && (taking != 0 ? F >= taking : !memory_.joined);
    if (s.stall && !memory_.stall_fired && F >= s.stall->first && seated) {
        memory_.stall_fired = true;
        if (s.stall->second > 0) clock_.sleep_until_ns(clock_.now_ns() + s.stall->second);
    }
    return net.waiting_for_state() || F + 2 < net.catch_up_frame();
}

bool FramePacer::time_sync(PaceNet& net, uint64_t F) {
    const auto [ahead, behind] = net.lead(pacing_board, F);
    NetPaceMemory& m = memory_;
    if (F % 57 == 0) {
        // The counters' growth since the last line, not their totals.
        const uint64_t slowed = shared_.time_sync_slowed, sooner = shared_.time_sync_sooner,
                       unpaced = shared_.time_sync_unpaced;
        net.sync_event(static_cast<uint64_t>(std::max<int64_t>(ahead, 0)),
                       static_cast<uint64_t>(std::max<int64_t>(behind, 0)),
                       "slowed " + std::to_string(slowed - m.slowed_at) + " sooner " + std::to_string(sooner - m.sooner_at) +
                           " unpaced " + std::to_string(unpaced - m.unpaced_at));
        m.slowed_at = slowed;
        m.sooner_at = sooner;
        m.unpaced_at = unpaced;
    }
    if (F % 30 == 0 && std::getenv("QUARREND_NET_DEBUG"))
        say("quarrend: frame %llu: ahead %lld, behind %lld\n", static_cast<unsigned long long>(F),
            static_cast<long long>(ahead), static_cast<long long>(behind));
    m.smooth = m.smoothed ? m.smooth + (static_cast<double>(ahead) - m.smooth) * 0.1 : static_cast<double>(ahead);
    m.smoothed = true;

    if (behind < kFarBehind) {
        // Far behind: this frame runs at once, and the timeline starts again from it.
        ++shared_.time_sync_unpaced;
        frame_timed = true;
        origin_ns = clock_.now_ns();
        origin_frame = F;
        log_.mark_frame(F, false);
        return true;
    }
    double adjust = 0;  // frames the timeline moves later
    bool sooner = false, slowed = false;
    if (behind < kBehind) {
        adjust = -std::min(static_cast<double>(kBehind - behind) * 0.02, 0.1);
        sooner = true;
    }
    if (ahead > kAhead) {
        adjust += std::min(static_cast<double>(ahead - 3) * 0.05, 0.5);
        slowed = true;
    } else if (m.smooth > 1.0 && !memory_.switches->sync_loose) {
        adjust += std::min((m.smooth - 1.0) * 0.02, 0.1);
        slowed = true;
    }
    if (sooner) ++shared_.time_sync_sooner;
    if (slowed) ++shared_.time_sync_slowed;
    if (adjust != 0) origin_ns += frames_ns(adjust);
    // Every board's state asked for: the game runs at 1/1.3 of its rate until it is handled.
    if (shared_.state_asked.load(std::memory_order_relaxed)) origin_ns += kStateAskedNs;
    return false;
}

void FramePacer::align_to_link() {
    const int64_t waited = link_waited();
    const int64_t w = link_known_ ? std::max<int64_t>(waited - link_waited_at_, 0) : 0;
    link_known_ = true;
    link_waited_at_ = waited;
    const size_t n = std::max<size_t>(link_align.window, 1);
    if (link_waits_.size() != n) {
        link_waits_.assign(n, 0);
        link_next_ = 0;
    }
    link_waits_[link_next_] = w;
    link_next_ = (link_next_ + 1) % n;
    // The least wait of the window: a lead that lasts shows in every frame's wait, a hiccup of
    // the other PC's in one.
    const int64_t least = *std::min_element(link_waits_.begin(), link_waits_.end());
    const int64_t slack = link_align.slack_ns + (link_time ? std::max<int64_t>(link_time(), 0) : 0);
    if (least <= slack) return;
    const auto move = static_cast<int64_t>(static_cast<double>(least - slack) * link_align.gain);
    origin_ns += move;
    ++link_moves;
    link_moved_ns += move;
    // The window's waits are from before the move: they count down by it.
    for (int64_t& x : link_waits_) x = std::max<int64_t>(x - move, 0);
}

int64_t FramePacer::deadline(uint64_t frame) const {
    // From the origin and the count, never from the previous deadline: no drift accumulates.
    return origin_ns + static_cast<int64_t>(static_cast<double>(frame - origin_frame) / kArcadeRate * 1e9);
}

void FramePacer::beat_watchdog() {
    if (shared_.watchdog) shared_.watchdog->beat();
}

void FramePacer::pace_frame(uint64_t frame) {
    if (this_board != pacing_board) {
        was_pacing = false;
        return;
    }
    if (!was_pacing) {
        was_pacing = true;
        rebase = true;
    }
    PaceNet* net = shared_.net_pace;
    // A spectator's first frames come as its boards start: its timeline starts after them.
    if (shared_.spectator && frame <= 2) rebase = true;
    shared_.frame_now.store(frame, std::memory_order_relaxed);
    beat_watchdog();
    const bool behind = net && behind_session(*net, frame);
    shared_.catching_up.store(behind, std::memory_order_relaxed);

    const bool unpaced = shared_.fast_forward.load(std::memory_order_relaxed);
    const bool joined = shared_.joined_in_progress.load(std::memory_order_relaxed);
    if (unpaced || joined || behind || rebase) {
        origin_ns = clock_.now_ns();
        origin_frame = frame;
        // A pure re-base is done; while the key is held (or the reason lasts) every frame re-bases,
        // so the end resumes from that moment without a burst.
        rebase = unpaced || joined || behind;
        log_.mark_frame(frame, true);
        return;
    }
    if (frame < origin_frame) {
        // A frame run again after a going back, behind the timeline's origin: it has no deadline
        // of its own, doesn't wait and doesn't nudge the timeline, which stays for the frames to come.
        if (net && memory_.switches && memory_.switches->debug)
            say("quarrend: frame %llu run again unpaced (the timeline from frame %llu)\n",
                static_cast<unsigned long long>(frame), static_cast<unsigned long long>(origin_frame));
        return;
    }
    if (net && shared_.time_sync && time_sync(*net, frame)) return;
    if (link_waited) align_to_link();

    int64_t target = deadline(frame);
    const int64_t start = clock_.now_ns();
    frame_timed = true;
    log_.note_late(frame, static_cast<double>(start - target) / 1e6);
    if (shared_.spectator && net) {
        // A spectator never makes up lost time: its timeline slides. Far behind the inputs that
        // wait for it, it drifts forward gently.
        const int64_t late = start - target;
        const std::optional<uint64_t> inputs_to = net->inputs_in_to();
        if (late > 0) {
            origin_ns += late;
            target += late;
        } else if (inputs_to && *inputs_to > frame + kSpectatorBacklog) {
            origin_ns -= kSpectatorDriftNs;
            target -= kSpectatorDriftNs;
        }
    } else if (start - target > kRebaseLateNs) {
        // A long hiccup re-bases instead of racing to catch up.
        origin_ns = start;
        origin_frame = frame;
        log_.mark_frame(frame, false);
        return;
    }
    shared_.frame_deadline.store(target, std::memory_order_relaxed);
    if (net) net->paced(frame, target);
    if (shared_.sleep_pacing) {
        if (target - start > 2000000) clock_.sleep_until_ns(target - 2000000);
        while (clock_.now_ns() < target) clock_.yield();
    } else {
        wake_.wait_until(clock_, target);
    }
    log_.mark_frame(frame, false);
    if (net && memory_.switches && memory_.switches->debug && target - start > 200'000'000) {
        const auto [ahead, behind_by] = net->lead(pacing_board, frame);
        say("quarrend: frame %llu paced %.0f ms (ahead %lld, behind %lld)\n", static_cast<unsigned long long>(frame),
            static_cast<double>(target - start) / 1e6, static_cast<long long>(ahead), static_cast<long long>(behind_by));
    }
}

void FramePacer::time_frame(uint64_t frame) {
    const int64_t start = clock_.now_ns();
    work_ms = static_cast<double>(start - last_end) / 1e6 - excluded_ms;
    excluded_ms = 0;
    pace_frame(frame);
    last_end = clock_.now_ns();
    if (frame_split && this_board == pacing_board) wait_ms += static_cast<double>(last_end - start) / 1e6;
}
