/*
 * Carries datagrams between clients and a target on a single thread, with faults drawn from seeded
 * generators. run() polls the listener and one socket per client, hands each datagram to schedule,
 * which drops it or queues it with a due time, and sends at the top of each round what has come
 * due. The client list and the queue belong to that thread alone; the counters are shared with
 * callers of stats() under the lock. start() must succeed before address() can tell the bound
 * port, and stop() joins the thread.
 */
#include "support/udp_relay.hpp"

#include "net/transport/udp_socket.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <queue>
#include <random>
#include <vector>

#include <poll.h>

namespace nettest {

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t mix(std::uint64_t x) {  // splitmix64's finaliser: distinct streams from nearby numbers
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// client is an index into State::clients, not a pointer, since that vector moves its elements as
// it grows.
struct Pending {
    Clock::time_point due;
    std::uint64_t order;  // ties go out in the order they were scheduled
    std::size_t client;
    bool to_target;
    std::vector<std::uint8_t> bytes;
    // priority_queue puts its greatest element on top; with std::greater over this operator the
    // top is the earliest due, then the lowest order.
    bool operator>(const Pending& o) const { return due != o.due ? due > o.due : order > o.order; }
};

}  // namespace

struct UdpRelay::State {
    struct Client {
        net::Address address;
        std::unique_ptr<net::UdpSocket> socket;  // toward the target
        std::mt19937_64 up, down;                // one generator per direction
    };
    net::UdpSocket listener;
    std::vector<Client> clients;
    // Entries are never removed, so an index stays valid for the relay's life.
    std::map<std::pair<std::uint32_t, std::uint16_t>, std::size_t> by_address;
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> queue;
    std::uint64_t order = 0;
    mutable std::mutex lock;  // guards stats
    RelayStats stats;
};

UdpRelay::UdpRelay(net::Address listen, net::Address target, RelayConfig config)
    : listen_(listen), target_(target), config_(config), state_(std::make_unique<State>()) {}

UdpRelay::~UdpRelay() { stop(); }

bool UdpRelay::start(std::string& error) {
    if (!state_->listener.open(listen_.port)) {
        error = "the relay can't listen: " + state_->listener.error();
        return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

void UdpRelay::stop() {
    // run() sees the flag after at most about 5 ms of polling. Datagrams still queued then are not
    // sent.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

net::Address UdpRelay::address() const {
    return {listen_.ip, state_->listener.port(), false};
}

RelayStats UdpRelay::stats() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->stats;
}

std::string UdpRelay::describe() const {
    char text[200];
    std::snprintf(text, sizeof text, "relay seed %llu: loss %g %%, delay %g ms, jitter %g ms, reorder %g %%, copies %g %%",
                  static_cast<unsigned long long>(config_.seed), config_.loss * 100, config_.delay_ms, config_.jitter_ms,
                  config_.reorder * 100, config_.dup * 100);
    return text;
}

void UdpRelay::run() {
    State& s = *state_;
    auto schedule = [&](std::size_t client, bool to_target, std::vector<std::uint8_t> bytes) {
        State::Client& c = s.clients[client];
        std::mt19937_64& g = to_target ? c.up : c.down;
        // Four draws for every datagram, used or not, so each stream stays in step with the datagrams.
        std::uniform_real_distribution<double> u(0.0, 1.0);
        const double lose = u(g), copy = u(g), hold = u(g), spread = u(g);
        std::lock_guard<std::mutex> guard(s.lock);
        ++s.stats.received;
        if (lose < config_.loss) {
            ++s.stats.lost;
            return;
        }
        double ms = config_.delay_ms + spread * config_.jitter_ms;
        // With delay 50 and jitter 10 an ordinary datagram takes 50 to 60 ms and a held one 65 ms
        // more, 115 to 125, so any ordinary one arriving less than 55 ms after it goes out first.
        if (hold < config_.reorder) {
            ms += config_.delay_ms + config_.jitter_ms + 5;  // later ones overtake it
            ++s.stats.held_back;
        }
        const auto due = Clock::now() + std::chrono::microseconds(static_cast<std::int64_t>(ms * 1000));
        if (delay_log_) std::fprintf(delay_log_, "%c %zu %.3f\n", to_target ? '>' : '<', client, ms);
        if (copy < config_.dup) {
            ++s.stats.copied;
            if (delay_log_) std::fprintf(delay_log_, "%c %zu %.3f\n", to_target ? '>' : '<', client, ms + 0.5);
            // The copy goes out 0.5 ms after its original and takes its own bytes here, before the
            // original's are moved into the queue below.
            s.queue.push({due + std::chrono::microseconds(500), s.order++, client, to_target, bytes});
        }
        s.queue.push({due, s.order++, client, to_target, std::move(bytes)});
    };

    std::vector<pollfd> fds;
    while (!stopping_) {
        // Send what is due.
        const auto now = Clock::now();
        while (!s.queue.empty() && s.queue.top().due <= now) {
            // p refers into the queue, so the pop has to stay last.
            const Pending& p = s.queue.top();
            State::Client& c = s.clients[p.client];
            // Upward through the client's own socket, so the target sees one port per client; back
            // through the listener, so the client gets its answer from the address it sent to.
            const bool ok = p.to_target ? c.socket->send_to(target_, p.bytes) : s.listener.send_to(c.address, p.bytes);
            // A failed send is neither repeated nor counted.
            if (ok) {
                std::lock_guard<std::mutex> guard(s.lock);
                ++s.stats.sent;
            }
            s.queue.pop();
        }
        // Wake for the next due datagram to the microsecond, and at least every 5 ms to see a stop.
        std::int64_t wait_us = 5000;
        // An overdue datagram gives a negative wait, which the clamp turns into 0.
        if (!s.queue.empty())
            wait_us = std::clamp<std::int64_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(s.queue.top().due - now).count(), 0, 5000);
        const timespec timeout{0, static_cast<long>(wait_us * 1000)};
        // Rebuilt every round as clients join; entry i belongs to client i - 1, after the listener
        // at 0.
        fds.clear();
        fds.push_back({s.listener.native_handle(), POLLIN, 0});
        for (const auto& c : s.clients) fds.push_back({c.socket->native_handle(), POLLIN, 0});
        if (::ppoll(fds.data(), fds.size(), &timeout, nullptr) <= 0) continue;

        if (fds[0].revents & POLLIN) {
            while (auto d = s.listener.receive()) {
                const auto key = std::make_pair(d->from.ip, d->from.port);
                auto it = s.by_address.find(key);
                if (it == s.by_address.end()) {
                    State::Client c;
                    c.address = d->from;
                    c.socket = std::make_unique<net::UdpSocket>();
                    // The datagram is dropped and the client not registered, so its next datagram
                    // tries again.
                    if (!c.socket->open(0)) continue;
                    // Client 0 seeds from 0 and 1, client 1 from 2 and 3. Numbers follow first
                    // arrival, so a replay with several clients needs them to appear in the same
                    // order.
                    const std::uint64_t k = s.clients.size();
                    c.up.seed(mix(config_.seed ^ mix(2 * k)));
                    c.down.seed(mix(config_.seed ^ mix(2 * k + 1)));
                    s.clients.push_back(std::move(c));
                    it = s.by_address.emplace(key, k).first;
                    // This guard ends with the block, before schedule locks the same mutex, which
                    // isn't recursive.
                    std::lock_guard<std::mutex> guard(s.lock);
                    s.stats.clients = s.clients.size();
                }
                schedule(it->second, true, std::move(d->bytes));
            }
        }
        // Bounded by fds, not by clients: a client added just above has no poll entry until the
        // next round.
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            // Datagrams from anyone but the target are dropped without a draw, so strays don't
            // shift the down stream.
            while (auto d = s.clients[i - 1].socket->receive())
                if (d->from.ip == target_.ip && d->from.port == target_.port) schedule(i - 1, false, std::move(d->bytes));
        }
    }
}

}  // namespace nettest
