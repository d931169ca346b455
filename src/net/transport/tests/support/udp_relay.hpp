// A seeded UDP relay for tests: it stands between clients and one target on loopback (or in a test's
// namespace) and loses, delays, spreads, reorders and copies datagrams, as no netem is at hand here.
// Each client reaches the target from a port of its own, so the target tells them apart, and each
// client and direction draws from a generator of its own: a seed replays the same losses and copies
// of the same datagrams, whatever the timing of the run. A failing test prints its seed.
#pragma once

#include "net/transport/address.hpp"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace nettest {

struct RelayConfig {
    std::uint64_t seed = 1;
    double loss = 0;       // chance 0 to 1 that a datagram is lost
    double delay_ms = 0;   // every datagram's delay
    double jitter_ms = 0;  // up to this much more, at random (keeps the order of datagrams far apart)
    double reorder = 0;    // chance 0 to 1 that a datagram is held back long enough to be overtaken
    double dup = 0;        // chance 0 to 1 that a datagram is also sent a second time
};

struct RelayStats {
    std::uint64_t received = 0;   // from either side
    std::uint64_t lost = 0;
    std::uint64_t copied = 0;
    std::uint64_t held_back = 0;
    std::uint64_t sent = 0;
    std::uint64_t clients = 0;
};

class UdpRelay {
public:
    UdpRelay(net::Address listen, net::Address target, RelayConfig config);
    ~UdpRelay();
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    // Opens the listening socket and starts the relay's thread; false with the reason.
    bool start(std::string& error);
    void stop();

    // Where clients send (the listening port as bound).
    net::Address address() const;
    RelayStats stats() const;
    const RelayConfig& config() const { return config_; }
    // "seed S, loss L %, ..." for a failing test's message.
    std::string describe() const;
    // Before start: a line for each datagram kept, "> client ms" towards the target or "< client
    // ms" back, its delay in ms (a copy's line follows its datagram's). Not owned.
    void log_delays_to(std::FILE* file) { delay_log_ = file; }

private:
    struct State;
    void run();

    net::Address listen_;
    net::Address target_;
    RelayConfig config_;
    std::unique_ptr<State> state_;
    std::atomic<bool> stopping_{false};
    std::FILE* delay_log_ = nullptr;
    std::thread thread_;
};

}  // namespace nettest
