// The store is a ring of events by value; text is made only when a reader asks. Both readers copy
// the events they want under the store's lock and format them after it is released.
#include "net/event_log.hpp"

#include "platform/thread.hpp"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace net {

// Keeps the run's network events in a bounded ring and turns them into text lines for a report or
// a file. record stamps an event and puts it in the Store; copy_from hands out copies by run
// index, to recent, which filters them by age, and to the Recorder's write_new, which goes on
// after the last event it wrote. record_to changes files under the Recorder's lock, and
// writer_loop takes the same lock for each flush. hex_text stands apart and touches no shared
// state.
std::string hex_text(const std::uint8_t* bytes, std::size_t length, std::size_t maximum) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::size_t n = length < maximum ? length : maximum;
    std::string out(2 * n, '0');
    for (std::size_t i = 0; i < n; ++i) {
        // High half first: 0x3c gives '3' (0x3c >> 4 = 3), then 'c' (0x3c & 15 = 12).
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return out;
}

namespace events {

const char* const kHeader = "# net-events 1: seconds since the run's first event; seats from 1; see src/net/event_log\n";

namespace {

std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Under lock, events.size() is min(total, kRingSize) and next is total % kRingSize. Once the ring
// is full, next is therefore the oldest event's slot, the one to overwrite.
struct Store {
    std::mutex lock;
    std::vector<Event> events;
    std::uint64_t next = 0;
    std::uint64_t total = 0;
    const std::int64_t start = steady_ns();

    // Reads only the constant start, so callers need no lock.
    double seconds_now() const { return static_cast<double>(steady_ns() - start) / 1e9; }

    // Events of run index from max(total - held, first) on, oldest first.
    std::vector<Event> copy_from(std::uint64_t first) {
        std::lock_guard<std::mutex> hold(lock);
        const std::uint64_t held = events.size();
        const std::uint64_t oldest = total - held;
        std::vector<Event> out;
        if (held == 0) return out;
        const std::uint64_t from = first > oldest ? first : oldest;
        if (from >= total) return out;
        out.reserve(total - from);
        // Index i counts from 0 and belongs to seq i + 1. With total 60001, held 60000 and next 1,
        // i = 1 gives slot 1 (the oldest) and i = 60000 gives slot 0 (the newest).
        for (std::uint64_t i = from; i < total; ++i) out.push_back(events[(i + next + held - total) % held]);
        return out;
    }
};

Store& store() {
    // Never freed: producers on detached threads may record during the process's exit.
    static Store* s = new Store;
    return *s;
}

struct Recorder {
    std::mutex lock;
    std::FILE* file = nullptr;
    std::uint64_t written = 0;
    bool thread_started = false;

    // Under `lock`.
    void write_new() {
        // The file must be open here; the callers test that first.
        for (const Event& e : store().copy_from(written)) {
            std::string line = format(e);
            std::fwrite(line.data(), 1, line.size(), file);
            // seq is one past the event's index, so it is where the next copy starts. Events the
            // ring dropped in between are passed over.
            written = e.seq;
        }
        std::fflush(file);
    }
};

Recorder& recorder() {
    // Not freed either, since the detached writer thread may still use it while the process exits.
    static Recorder* r = new Recorder;
    return *r;
}

void writer_loop() {
    platform::name_this_thread("net events", "network events writer");
    Recorder& r = recorder();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Taken after the sleep and released each turn, so record_to doesn't have to wait out the
        // second.
        std::lock_guard<std::mutex> hold(r.lock);
        if (r.file) r.write_new();
    }
}

}  // namespace

void record(std::uint8_t kind, std::uint8_t peer_seat, std::uint8_t seat, std::uint64_t a, std::uint64_t b,
            std::string text) {
    Store& s = store();
    // Read before the lock, so racing threads may store times slightly out of order; seq, given
    // under the lock, follows the storing order.
    const double time = s.seconds_now();
    std::lock_guard<std::mutex> hold(s.lock);
    s.total += 1;
    Event e{time, kind, peer_seat, seat, a, b, std::move(text), s.total};
    if (s.events.size() == kRingSize) {
        s.events[s.next] = std::move(e);
    } else {
        s.events.push_back(std::move(e));
    }
    s.next = (s.next + 1) % kRingSize;
}

std::string recent(double seconds) {
    Store& s = store();
    std::vector<Event> held = s.copy_from(0);
    if (held.empty()) return {};
    const double since = s.seconds_now() - seconds;
    std::string out = kHeader;
    for (const Event& e : held) {
        // Each event is tested, with no cut at the first recent one, because times needn't ascend
        // strictly.
        if (e.time >= since) out += format(e);
    }
    return out;
}

void record_to(const std::string& path) {
    Recorder& r = recorder();
    std::lock_guard<std::mutex> hold(r.lock);
    if (r.file) {
        r.write_new();
        std::fclose(r.file);
        r.file = nullptr;
    }
    if (path.empty()) return;
    r.file = std::fopen(path.c_str(), "wb");
    if (!r.file) return;
    std::fputs(kHeader, r.file);
    // Back to index 0, or the new file would begin after the old one's last event.
    r.written = 0;
    r.write_new();
    // One thread serves every later file and idles while none is open.
    if (!r.thread_started) {
        std::thread(writer_loop).detach();
        r.thread_started = true;
    }
}

std::string format(const Event& e) {
    char buffer[256];
    // Seats count from 0 in memory and from 1 in text. The sum is unsigned int, so kNoSeat becomes
    // 256 and doesn't wrap to 0.
    const unsigned peer = e.peer_seat + 1u;
    const unsigned seat = e.seat + 1u;
    const auto a = static_cast<unsigned long long>(e.a);
    const auto b = static_cast<unsigned long long>(e.b);
    bool with_text = false;
    switch (static_cast<Kind>(e.kind)) {
        case Kind::in: std::snprintf(buffer, sizeof buffer, "%.4f in %u %u %llu %llu\n", e.time, peer, seat, a, b); break;
        case Kind::local: std::snprintf(buffer, sizeof buffer, "%.4f local %u %llu\n", e.time, seat, a); break;
        case Kind::taken: std::snprintf(buffer, sizeof buffer, "%.4f taken %u %llu\n", e.time, seat, a); break;
        case Kind::idle: std::snprintf(buffer, sizeof buffer, "%.4f idle %u %llu\n", e.time, seat, a); break;
        case Kind::started:
            // The seat count comes before the seat: a = 4, seat = 1, b = 0 at 2.5 s gives "2.5000
            // started 4 2 0".
            std::snprintf(buffer, sizeof buffer, "%.4f started %llu %u %llu\n", e.time, a, seat, b);
            break;
        case Kind::note:
            std::snprintf(buffer, sizeof buffer, "%.4f note ", e.time);
            with_text = true;
            break;
        case Kind::delay: std::snprintf(buffer, sizeof buffer, "%.4f delay %llu from %llu\n", e.time, a, b); break;
        case Kind::msg:
        case Kind::sent:
            std::snprintf(buffer, sizeof buffer, "%.4f %s %u %llu %llu ", e.time,
                          e.kind == static_cast<std::uint8_t>(Kind::msg) ? "msg" : "sent", peer, a, b);
            with_text = true;
            break;
        case Kind::sync:
            std::snprintf(buffer, sizeof buffer, "%.4f sync ahead %llu behind %llu ", e.time, a, b);
            with_text = true;
            break;
        default: return {};
    }
    std::string line = buffer;
    if (with_text) {
        // Appended outside the buffer, so its 256 bytes don't limit the text.
        line += e.text;
        line += '\n';
    }
    return line;
}

}  // namespace events
}  // namespace net
