// The watchers' senders: what a watcher sends to the seats (no bucket), what the host sends to its
// watchers (each watcher's bucket under the one cap they share), the cap's and the slots' rate
// steps, and the host's intake of a watcher's data datagrams. Players come first: the cap halves
// while a player's path shows its queue growing.
#include "net/session/session_impl.hpp"

#include "net/session/pace_rules.hpp"

#include <cstdlib>

namespace net {

namespace {

constexpr std::int64_t kMs = 1'000'000;

bool old_rule() {
    static const bool on = [] {
        const char* v = std::getenv("QUARREND_OLD_PACE");
        return v && *v;
    }();
    return on;
}

}  // namespace

void Session::Impl::send_unpaced(std::uint8_t s) {
    if (s > 3) return;
    Seat& seat = seats[s];
    SendContext context = send_context(now());
    PeerChannel* seal = seat.peer ? &*seat.peer : nullptr;
    context.send = [this, seal](std::span<const Address> to, std::span<const std::uint8_t> d) {
        return send_datagram(to, d, seal);
    };
    const std::uint32_t first_before = seat.first_sent, resent_before = seat.resent;
    PieceTarget target{seat.channel, seat.timing, seat.rtt, seat.address, seat.address_confirmed,
                       seat.candidates, seat.first_sent, seat.resent, &seat.controller.sent};
    send_pieces(context, target, nullptr);
    seat.total_first_sent += seat.first_sent - first_before;
    seat.total_resent += seat.resent - resent_before;
}

void Session::Impl::send_to_spectator(std::uint8_t slot, Pace* pace, Pace* cap) {
    if (slot > 3) return;
    WatcherSlot& w = watchers[slot];
    SendContext context = send_context(now());
    PeerChannel* seal = w.peer ? &*w.peer : nullptr;
    context.send = [this, seal, &w](std::span<const Address> to, std::span<const std::uint8_t> d) {
        return send_datagram(to, d, seal, w.key_in_clear);
    };
    PieceTarget target{w.channel, w.timing, w.rtt, w.address, w.address_confirmed, w.candidates, w.first_sent, w.resent};
    send_pieces(context, target, pace, SecondPace{cap});
}

bool Session::Impl::players_rising() {
    bool rising = false;
    for (std::uint8_t s = 0; s < seat_count && s < 4; ++s) {
        Seat& seat = seats[s];
        if (s == our_seat || !seat.present || seat.left || seat.rtt < 0) continue;
        // Every seat's least round trip is kept up, so no seat stops at the first that rises.
        if (note_rtt(seat.least_rtt, seat.rtt)) rising = true;
        if (!old_rule() && seat.controller_built && seat.controller.queue_delay > 5) rising = true;
    }
    return rising;
}

void Session::Impl::pump_watch(std::int64_t t) {
    cap_step(spectators_cap, players_rising(), t);
    if (is_host) {
        for (std::uint8_t i = 0; i < 4; ++i) {
            WatcherSlot& w = watchers[i];
            if (!w.taken) continue;
            watcher_rate_step(w.pace, on_this_network(w.address, false), w.first_sent, w.resent, t);
            send_to_spectator(i, &w.pace, &spectators_cap);
            if (w.game_sending && (w.channel.out.empty() || seq_diff(w.channel.seq_of(0), static_cast<std::uint32_t>(w.game_end)) >= 0)) {
                w.game_sending = false;
                const double seconds = std::max(static_cast<double>(t - w.game_started_at) / 1e9, 0.001);
                const double kb = static_cast<double>(w.game_size) / 1024;
                note("the game reached " + w.name + " (watching): " + std::to_string(w.game_size / 1024) + " KB in " +
                     std::to_string(static_cast<long long>(seconds + 0.5)) + " s, " +
                     std::to_string(static_cast<long long>(kb / seconds)) + " KB/s");
            }
        }
        return;
    }
    // A watcher on one board hears from each player directly: each link's pieces under its own
    // bucket and the cap.
    for (WatchLink& link : watch_links) {
        if (!link.taken) continue;
        watcher_rate_step(link.pace, on_this_network(link.address, false), link.first_sent, link.resent, t);
        SendContext context = send_context(t);
        PeerChannel* seal = link.peer ? &*link.peer : nullptr;
        context.send = [this, seal](std::span<const Address> to, std::span<const std::uint8_t> d) {
            return send_datagram(to, d, seal);
        };
        PieceTarget target{link.channel, link.timing, -1, link.address, link.heard, link.candidates, link.first_sent, link.resent};
        send_pieces(context, target, &link.pace, SecondPace{&spectators_cap});
    }
}

void Session::Impl::spectator_turn(std::int64_t t) {
    if (our_spectator_id == 255 || host_seat > 3) return;
    if (!closed) watch_keep_alive(t);
    send_unpaced(host_seat);
    if (!closed) watch_notes(t);
    // While our last view choice is set every seat feeds us directly: each gets our
    // acknowledgements, and a punch every 500 ms keeps its path open.
    if (closed || one_board_choice != 1) return;
    const bool punch_round = t - watch_punch_at > 500 * kMs;
    for (std::uint8_t s = 0; s < seat_count && s < 4; ++s) {
        if (s == host_seat || !seats[s].present) continue;
        if (punch_round) {
            const auto punch = datagram_header(static_cast<std::uint8_t>(DatagramKind::punch), session_id,
                                               static_cast<std::uint8_t>(kFirstSpectatorId + our_spectator_id));
            const auto to = seat_addresses(s);
            send_datagram(to, punch, nullptr);
        }
        send_unpaced(s);
    }
    if (punch_round) watch_punch_at = t;
}

// What a spectator tells its user while the game is slow to come, and once when the host is gone.
void Session::Impl::watch_notes(std::int64_t t) {
    const Seat& host = seats[host_seat];
    if (room.joining_in_progress && !in_game && t - watch_waiting_noted_at > 14'999'999'999) {
        watch_waiting_noted_at = t;
        const std::uint64_t had = host.piece_bytes_received;
        std::string text = "still waiting for the game from the host after " +
                           std::to_string((t - watch_began_at) / 1'000'000'000) + " s: " + std::to_string(had / 1024) +
                           " KB of " + (game_size ? std::to_string(game_size / 1024) + " KB" : "its size not told yet");
        if (had == 0) text += " (nothing has come: the host's machine may be slow to send it, or its network blocks it)";
        note(text);
    }
    if (!host_silent && t - host.heard_at > 10'000'000'000) {
        host_silent = true;
        room_lost = true;
        note("the host isn't answering: watching ended");
    }
}

void Session::Impl::take_watcher_datagram(const Address& from, std::uint8_t slot, std::span<const std::uint8_t> bytes) {
    if (!is_host) {
        // A one-board watcher's acknowledgements (and punches' answers) to a player's link.
        WatchLink& link = watch_links[slot];
        if (!link.taken || !link.peer || bytes[3] != static_cast<std::uint8_t>(DatagramKind::data)) return;
        auto opened = link.peer->open(bytes, kHeaderBytes);
        if (!opened) return;
        if (opened->highest) link.address = from;
        link.heard = true;
        link.heard_at = now();
        Reader in(opened->body);
        int rtt = -1;
        take_data(in, link.channel, link.timing, rtt, nullptr, created_at, link.heard_at);
        return;
    }
    WatcherSlot& w = watchers[slot];
    if (!w.taken) return;
    if (!w.peer) {
        ++refused_unpinned;
        return;
    }
    auto opened = w.peer->open(bytes, kHeaderBytes);
    if (!opened) return;  // counted by the channel
    const std::int64_t t = now();
    if (opened->highest) w.address = from;
    w.address_confirmed = true;
    w.heard_at = t;
    w.key_in_clear = false;  // it sealed this under our key: it has it
    Reader in(opened->body);
    if (bytes[3] == static_cast<std::uint8_t>(DatagramKind::inputs)) {
        take_slot_report(slot, in);
        return;
    }
    if (bytes[3] != static_cast<std::uint8_t>(DatagramKind::data)) return;
    auto taken = take_data(in, w.channel, w.timing, w.rtt, nullptr, created_at, t);
    if (!taken) return;
    if (taken->oversized) note("a message from watcher " + std::to_string(slot + 1) + " passed 168 MB: dropped");
    for (auto& m : taken->messages) {
        if (!w.taken) return;  // it stopped watching: the rest is not ours to take
        take_slot_message(slot, std::vector<std::uint8_t>(m));
        if (test_message_tap) test_message_tap(static_cast<std::uint8_t>(kFirstSpectatorId + slot), std::move(m));
    }
}

}  // namespace net
