// What the game history costs, each beside a reference measured in the same run: a tick and a
// tick that takes a row (beside a bare lock and unlock of a mutex), the history document of a
// full history (4,000 rows, 400 events of 100 bytes) with its rounds (beside the same document
// rebuilt every round), the bundle's text of it, the memory it holds, and the thread's wakes in
// and out of a game. The statuses come from a seeded generator. Prints its figures.
#include "tools/reports/history.hpp"

#include "../tests/history_reference.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using clock_type = std::chrono::steady_clock;
using namespace tools::history;

namespace {

constexpr int64_t kSecond = 1'000'000'000;

double us(clock_type::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

template <typename F>
double best_ms(int n, F&& f) {
    double best = 1e30;
    for (int i = 0; i < n; ++i) {
        const auto start = clock_type::now();
        f();
        best = std::min(best, us(clock_type::now() - start) / 1000);
    }
    return best;
}

struct Figures {
    std::vector<double> values;
    double at(double q) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0 : values[std::min(values.size() - 1, size_t(q * double(values.size())))];
    }
    double mean() const {
        double s = 0;
        for (double v : values) s += v;
        return values.empty() ? 0 : s / double(values.size());
    }
};

}  // namespace

int main() {
    std::mt19937_64 random(20270103);
    auto now = std::make_shared<std::atomic<int64_t>>(1000 * kSecond);
    History h(HistoryClock{[now] { return now->load(); }, [] { return int64_t(1'700'000'000); }, {}});

    // The reference: a bare lock and unlock of a mutex like the history's.
    std::mutex m;
    const int locks = 1'000'000;
    const auto lock_start = clock_type::now();
    for (int i = 0; i < locks; ++i) {
        m.lock();
        m.unlock();
    }
    const double lock_ns = us(clock_type::now() - lock_start) * 1000 / locks;

    // 40,000 ticks, one a second: 4,000 rows, and events of 100 bytes through the game.
    Status s;
    s.ping = {0, 35, 48, -1};
    h.begin(0x0f3c9a2b5d7e1184, s, now->load());
    Figures tick, row;
    const std::string event_text(100, 'e');
    for (int i = 1; i <= 40'000; ++i) {
        *now += kSecond;
        s.frames += 50 + random() % 9;
        s.rerun_frames += random() % 3;
        s.bytes_sent += 20000 + random() % 20000;
        s.bytes_got += 20000 + random() % 20000;
        s.waited_seat = int32_t(random() % 5) - 1;
        s.catching_up = random() % 50 == 0;
        s.frame_skip = random() % 40 == 0;
        s.input_delay = 2 + int32_t(random() % 2);
        for (int f = 0; f < 57; ++f) h.counters().count(double(random() % 200) / 10, double(random() % 50) / 10);
        if (i % 100 == 0) h.add_event(event_text, now->load());
        const auto start = clock_type::now();
        h.tick(s, now->load());
        (i % 10 == 0 ? row : tick).values.push_back(us(clock_type::now() - start));
    }
    const std::vector<Row> rows = h.rows();
    const std::vector<Event> events = h.events();
    std::printf("history: %zu rows, %zu events of %zu bytes\n", rows.size(), events.size(), event_text.size());
    std::printf("history: a bare lock and unlock %.0f ns\n", lock_ns);
    std::printf("history: tick %.2f us on average, %.2f us p50, %.2f us p99 (goal: under 2 us)\n", tick.mean(),
                tick.at(0.5), tick.at(0.99));
    std::printf("history: a tick that takes a row %.2f us on average, %.2f us p50, %.2f us p99 (goal: under 20 us)\n",
                row.mean(), row.at(0.5), row.at(0.99));

    const std::string members = "\"version\":\"0.2.1\",\"room\":\"0f3c9a2b5d7e1184\",\"seat\":2,\"host\":false";
    size_t rounds = 0, rebuilt_rounds = 0;
    std::string doc, rebuilt;
    const double doc_ms = best_ms(10, [&] { doc = history_document(rows, events, members, &rounds); });
    const double view_ms = best_ms(10, [&] { doc = h.history_json(members); });
    const double rebuilt_ms =
        best_ms(3, [&] { rebuilt = history_reference::rebuilt_document(rows, events, members, rebuilt_rounds); });
    std::printf("history: the document, %zu characters after %zu rounds: %.2f ms (%.2f ms through the history's "
                "lock); rebuilt every round %.2f ms (%zu rounds)%s (goal: under 5 ms)\n",
                doc.size(), rounds, doc_ms, view_ms, rebuilt_ms, rebuilt_rounds, doc == rebuilt ? "" : ", DIFFERENT");
    std::string text;
    const double text_ms = best_ms(10, [&] { text = h.history_text(); });
    std::printf("history: the bundle's text, %zu bytes: %.2f ms (goal: under 5 ms)\n", text.size(), text_ms);
    std::printf("history: memory held %.2f MB counted (goal: under 2 MB)\n", double(h.memory_bytes()) / 1e6);

    // The thread: a 10 ms period stands for 10 s; half a second in a game, half a second out.
    History paced(HistoryClock{{}, {}, std::chrono::milliseconds(10)});
    paced.start("", [] { return Sampler([] { return tools::PcCondition{}; }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const uint64_t before = paced.wakes();
    paced.begin(1, {}, paced.now());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    paced.end_game("left", paced.now());
    const uint64_t in_game = paced.wakes() - before;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const uint64_t after = paced.wakes() - before - in_game;
    paced.stop();
    std::printf("history: the thread woke %llu times before a game, %llu in 50 periods of a game, %llu in 50 after\n",
                static_cast<unsigned long long>(before), static_cast<unsigned long long>(in_game),
                static_cast<unsigned long long>(after));
    return 0;
}
