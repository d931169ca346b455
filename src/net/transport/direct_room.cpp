/*
 * Runs a room of two to four players over one UDP socket. A room thread receives datagrams, opens
 * the sealed ones under the sending seat's channel and does the timed sending, while the public
 * methods work on the same state under one lock. A join leads to a welcome, then to repeated room
 * states from which joiners learn each other's keys and addresses. Once started, exchange and ring
 * data are numbered, acknowledged up to the first gap and resent until acknowledged, while callers
 * wait on a condition variable for what they need.
 */
#include "net/transport/direct_room.hpp"

#include "net/transport/stun.hpp"
#include "net/transport/udp_socket.hpp"
#include "platform/random.hpp"
#include "platform/thread.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace net {

namespace {

using Bytes = std::vector<std::uint8_t>;
using direct::Writer;

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1000 * kMs;

std::int64_t steady_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double env_number(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::strtod(v, nullptr) : 0.0;
}

double process_loss() {
    // Read once per process. A percentage becomes a fraction, so 5 gives 0.05; an unset variable
    // or text that isn't a number gives 0, which means no loss.
    static const double loss = env_number("QUARREND_TEST_LOSS") / 100.0;
    return loss;
}

double process_latency_ms() {
    static const double latency = env_number("QUARREND_TEST_LATENCY");
    return latency;
}

// Compares ip and port only; the third member of Address plays no part.
bool same_place(const Address& a, const Address& b) { return a.ip == b.ip && a.port == b.port; }

void add_counts(RefusedCounts& to, const RefusedCounts& from) {
    to.bad_seal += from.bad_seal;
    to.replayed += from.replayed;
}

}  // namespace

// The state shared by the room thread and the callers' threads. `lock` guards the room, its seats
// and the stats; `send_lock` guards the delayed queue, the loss generator and sending on the
// socket. send_to takes `send_lock` while its callers hold `lock`, so the two must never be taken
// the other way round.
struct DirectRoom::Impl {
    struct Seat {
        bool taken = false;
        bool ready = false;
        std::string name;
        std::vector<Address> addresses;
        // Where the seat's datagrams are seen to come from. While it is empty, sends go to each
        // address the seat listed.
        std::optional<Address> direct_address;
        std::int64_t heard_at = 0;
        // The last 100 round trips in microseconds, oldest first.
        std::deque<std::uint32_t> rtt_samples;
        bool answered = false;
        float delay_ms = -1;
        float jitter_ms = -1;
        // The seat's links to the others as it sees them: on the host taken from its status, on a
        // joiner passed on in the room state.
        Link links[4];
        std::optional<PeerChannel> channel;  // under the seat player's key

        // Link data.
        std::map<std::uint32_t, Bytes> exchange_unacked;
        std::int64_t resent_at = 0;
        // The highest acknowledgement received: the seat has our exchanges below this number.
        std::uint32_t exchange_acked = 0;
        // Exchanges still missing pieces; each buffer has its full length from the first piece on,
        // and exchange_have marks the pieces that came.
        std::map<std::uint32_t, Bytes> exchange_parts;
        std::map<std::uint32_t, std::vector<bool>> exchange_have;
        std::map<std::uint32_t, Bytes> exchange_done;
        // Numbers that are whole but lie past a gap. Once the gap closes, exchange_next moves over
        // them and they are erased.
        std::set<std::uint32_t> exchange_ahead;
        // The lowest number not yet whole from this seat, which is also what send_ack tells it.
        std::uint32_t exchange_next = 0;
        std::size_t exchange_held_bytes = 0;  // of exchange_parts and exchange_done
        std::map<std::uint32_t, Bytes> ring_unacked;
        std::uint32_t ring_acked = 0;
        std::map<std::uint32_t, Bytes> ring_in;
        std::set<std::uint32_t> ring_ahead;
        // Counts arrivals without a gap, not takes, so it can run ahead of ring_take_number.
        std::uint32_t ring_next = 0;
        std::size_t ring_held_bytes = 0;  // of ring_in
    };
    struct Punch {
        std::vector<Address> addresses;
        std::int64_t until = 0;
    };
    // A datagram held back for the test latency until `at` on the room's clock.
    struct Delayed {
        std::int64_t at = 0;
        Address to;
        Bytes bytes;
    };

    // A given option wins over the environment's value. The key pair is made anew for each room
    // object.
    Impl(std::uint64_t id, LogFn log_fn, Options options)
        : build_id(id), log(std::move(log_fn)), clock(std::move(options.clock)),
          loss(options.loss_percent ? *options.loss_percent / 100.0 : process_loss()),
          latency_ms(options.latency_ms ? *options.latency_ms : process_latency_ms()), keys(KeyPair::generate()) {}

    TimerResolution timer_resolution;
    const std::uint64_t build_id;
    const LogFn log;
    const std::function<std::int64_t()> clock;
    const double loss;
    const double latency_ms;
    const KeyPair keys;

    UdpSocket socket;
    std::thread thread;
    std::atomic<bool> stop_requested{false};
    // Atomic so that port() can answer without taking `lock`.
    std::atomic<std::uint16_t> bound_port{0};

    mutable std::mutex lock;
    // Signalled when something a caller may wait for has changed: data completed, a failure, the
    // room closed.
    std::condition_variable changed;
    bool is_host = false;
    std::uint64_t room_id = 0;
    std::uint8_t seat_count = 0;
    // 255 while no seat is held, before the welcome and again after leave; the host's is 0.
    std::uint8_t our_seat = 255;
    bool started = false;
    bool closed = false;
    bool ready = false;
    // Empty while all is well. Once set, exchange and ring_receive refuse to begin and running
    // waits end.
    std::string error;
    std::string player_name;
    Address host_address{};
    std::vector<Address> host_addresses;
    std::optional<PublicKey> host_key;  // given to join
    bool joining = false;
    std::int64_t join_started = 0;
    std::optional<Address> stun_server;
    std::optional<Address> public_address;
    int stun_attempts = 0;
    std::int64_t stun_sent_at = 0;
    stun::TransactionId stun_transaction{};
    std::vector<Punch> punches;
    Seat seats[4];
    std::vector<Address> local_addresses;
    RefusedCounts refused_elsewhere;  // no channel to try, or channels since let go

    // The number of the exchange now due, used for sending and taking alike, so the seats must
    // call exchange equally often to stay in step.
    std::uint32_t exchange_number = 0;
    std::uint32_t ring_send_number = 0;
    std::uint32_t ring_take_number = 0;
    std::uint8_t waiting_seat = 255;
    std::int64_t waiting_since = 0;
    DirectLinkStats stats;

    std::mutex send_lock;
    std::deque<Delayed> delayed;
    // The fixed seed makes the generator give the same sequence in each run.
    std::mt19937 loss_random{12345};

    // Timers of the room thread.
    std::int64_t last_punch = 0, last_ping = 0, last_announce = 0, last_room_pass = 0, last_status = 0,
                 last_join = 0;

    std::int64_t now() const { return clock ? clock() : steady_now(); }
    void say(const std::string& line) const {
        if (log) log(line);
    }

    void reset_seat(int i) {
        // The channel's counts move over before it is destroyed, so the totals of refused() don't
        // drop when a seat is let go.
        if (seats[i].channel) add_counts(refused_elsewhere, seats[i].channel->refused());
        seats[i] = Seat{};
    }

    // --- sending -------------------------------------------------------------------------------

    void send_to(const Address& to, std::span<const std::uint8_t> bytes) {
        std::lock_guard<std::mutex> g(send_lock);
        if (loss > 0) {
            std::uniform_real_distribution<double> uniform(0.0, 1.0);
            // The draw comes before the latency queue, so a dropped datagram is never held. A loss
            // of 0.05 drops about one in twenty.
            if (loss > uniform(loss_random)) return;
        }
        if (latency_ms > 0) {
            // Goes through whole microseconds to nanoseconds: 12.5 ms becomes 12500, then
            // 12,500,000.
            const auto wait = static_cast<std::int64_t>(latency_ms * 1000.0) * 1000;
            delayed.push_back({now() + wait, to, Bytes(bytes.begin(), bytes.end())});
            return;
        }
        socket.send_to(to, bytes);
    }

    // To the seat's address once known, else to every address it gave.
    void send_to_seat(int s, std::span<const std::uint8_t> bytes) {
        if (seats[s].direct_address) {
            send_to(*seats[s].direct_address, bytes);
        } else {
            // Once each: a sealed datagram that came twice would count as a replay.
            const auto& list = seats[s].addresses;
            for (std::size_t i = 0; i < list.size(); ++i)
                if (std::none_of(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(i),
                                 [&](const Address& a) { return same_place(a, list[i]); }))
                    send_to(list[i], bytes);
        }
    }

    // The 3 + 8 + 1 = 12 bytes that the receiver skips as kSeatClear, so both must change
    // together. It writes our_seat as it is now, which is why sealed sends have to happen while
    // the seat is still held.
    Writer clear_of(direct::Kind kind) {
        Writer w;
        w.header(kind).u64(room_id).u8(our_seat);
        return w;
    }

    // A sealed datagram of kinds 5 to 12 for seat s, from our seat; nothing without its key.
    void send_sealed(int s, direct::Kind kind, std::span<const std::uint8_t> body, const Address* to = nullptr) {
        if (!seats[s].channel) return;
        Writer clear = clear_of(kind);
        // Sealed anew on each call, so repeats of the same body go out as separate datagrams
        // rather than as replays of one.
        const Bytes datagram = seats[s].channel->seal(clear.data(), body);
        if (to) send_to(*to, datagram);
        else send_to_seat(s, datagram);
    }

    // The host's picture of the whole room, sent to each joiner. The body is built once and sealed
    // separately for each seat's key. on_room reads the fields in exactly this order.
    void send_room_state() {
        Writer body;
        body.u8(seat_count).u8(started ? 1 : 0);
        for (int i = 0; i < seat_count; ++i) {
            const Seat& seat = seats[i];
            body.u8(seat.taken ? 1 : 0).u8(seat.ready ? 1 : 0).name(seat.taken ? seat.name : std::string());
            std::vector<Address> list;
            // The address actually seen goes first, since the writer keeps only the first 8 and
            // would otherwise cut it behind a full list.
            if (i != 0 && seat.direct_address) list.push_back(*seat.direct_address);
            list.insert(list.end(), seat.addresses.begin(), seat.addresses.end());
            body.addresses(list);
            // Seat 0 carries the host's own key; a seat without a channel carries zeros to keep
            // the layout fixed.
            const PublicKey key = i == 0 ? keys.public_key() : seat.channel ? seat.channel->peer_key() : PublicKey{};
            body.bytes(key);
        }
        // The full table row by row, both directions of each pair: 4 seats give 16 links of 9
        // bytes, 144 in all.
        for (int j = 0; j < seat_count; ++j)
            for (int k = 0; k < seat_count; ++k) body.link(seats[j].links[k]);
        for (int i = 1; i < seat_count; ++i) {
            if (!seats[i].taken || !seats[i].channel) continue;
            Writer clear;
            clear.header(direct::kRoom).u64(room_id);
            send_to_seat(i, seats[i].channel->seal(clear.data(), body.data()));
        }
    }

    // Acknowledges both streams at once by the first number still missing: 3 and 7 mean that
    // exchanges 0 to 2 and ring messages 0 to 6 have arrived. A lost one needs no repeat of its
    // own, because a later one covers it.
    void send_ack(int s) {
        Writer body;
        body.u32(seats[s].exchange_next).u32(seats[s].ring_next);
        send_sealed(s, direct::kAck, body.data());
    }

    void send_piece(int s, std::uint32_t number, std::span<const std::uint8_t> data) {
        const std::size_t count = direct::piece_count(data.size());
        for (std::size_t i = 0; i < count; ++i) send_sealed(s, direct::kPiece, direct::piece_body(number, i, data));
    }

    void send_ring(int s, std::uint32_t number, std::span<const std::uint8_t> data) {
        Writer body;
        body.u32(number).bytes(data);
        send_sealed(s, direct::kRing, body.data());
    }

    // Seals the reason under a channel made for this one answer. The host's public key travels in
    // the clear part, since the joiner may not have it yet. When no channel can be made from the
    // joiner's key, no answer goes out.
    void refuse(const Address& from, const PublicKey& joiner, const std::string& reason) {
        auto channel = PeerChannel::make(keys, joiner);
        if (!channel) return;
        Writer clear;
        clear.header(direct::kRefusal).bytes(keys.public_key());
        Writer body;
        body.name(reason);
        send_to(from, channel->seal(clear.data(), body.data()));
    }

    // --- the room thread -----------------------------------------------------------------------

    void run() {
        platform::name_this_thread("direct room", "direct room");
        const std::int64_t start = now();
        last_punch = last_ping = last_room_pass = last_status = last_join = start;
        // Two seconds back, past the one-second interval, so a host's first announcement needn't
        // wait.
        last_announce = start - 2 * kSecond;
        last_join = start - kSecond;  // the first join request at once
        while (!stop_requested.load()) {
            socket.wait(1);
            while (auto d = socket.receive()) on_datagram(d->bytes, d->from);
            {
                // `send_lock` is let go at the end of this block, before `lock` is taken below.
                // Holding both in this order could deadlock with a caller that holds `lock` and is
                // sending.
                std::lock_guard<std::mutex> g(send_lock);
                const std::int64_t t = now();
                // The latency is the same for each datagram, so the queue is in order of due time
                // and looking at the front is enough.
                while (!delayed.empty() && delayed.front().at <= t) {
                    socket.send_to(delayed.front().to, delayed.front().bytes);
                    delayed.pop_front();
                }
            }
            // Taken only after the datagrams are handled, because on_datagram takes `lock` itself
            // and the mutex isn't recursive.
            std::lock_guard<std::mutex> g(lock);
            timed_work(now());
        }
    }

    // One pass of everything that depends on time, called by the room thread with `lock` held.
    // Each job keeps the time it last ran and goes again once its interval has passed. The order
    // matters at the seatless return: STUN and punching run before it, so they work without a
    // seat, while pings, room states and resends need one.
    void timed_work(std::int64_t t) {
        // At most ten requests, more than 300 ms apart, and none once the address is known.
        if (stun_server && !public_address && stun_attempts <= 9 && t - stun_sent_at > 300 * kMs) {
            ++stun_attempts;
            stun_sent_at = t;
            // Each try has a new id and only the newest is kept, so answers are checked against
            // the last request sent.
            stun_transaction = stun::new_transaction_id();
            // Straight out, spared the test loss and latency; under the send lock only because the
            // socket keeps its last send error.
            std::lock_guard<std::mutex> g(send_lock);
            socket.send_to(*stun_server, stun::binding_request(stun_transaction));
        }
        if (!punches.empty() && t - last_punch > 200 * kMs) {
            last_punch = t;
            // Expired punches go before sending, so none is sent after its time; one lives 15 s,
            // which is about 75 rounds.
            std::erase_if(punches, [&](const Punch& p) { return p.until < t; });
            Writer w;
            w.header(direct::kPunch).u64(room_id);
            for (const Punch& p : punches)
                for (const Address& a : p.addresses) send_to(a, w.data());
        }
        // Without a seat there is only the asking to do. After leave `joining` is false, so this
        // returns at once.
        if (our_seat == 255) {
            if (!joining || !error.empty()) return;
            // Counted from the call of join, however many requests went out. The failure stays in
            // `error`, which also stops further requests.
            if (t - join_started > 15 * kSecond) {
                error = "can't reach the host directly (a router lets nothing through; the arcade link never uses a relay)";
                changed.notify_all();
            } else if (t - last_join > 250 * kMs) {
                last_join = t;
                Writer w;
                // Built anew for each request, so a public address found in the meantime is in the
                // next one. Repeats do no harm: the host knows a seated joiner by its source
                // address and key and answers with the same seat.
                w.header(direct::kJoin).u64(build_id).u8(direct::kProtocol).name(player_name);
                w.addresses(local_addresses).bytes(keys.public_key());
                for (const Address& a : host_addresses) send_to(a, w.data());
            }
            return;
        }
        // Twice as often in the lobby, where the links are still being judged, as in the running
        // game.
        if (t - last_ping > (started ? 100 : 50) * kMs) {
            last_ping = t;
            Writer body;
            // Our own clock in microseconds. The pong brings it back unchanged, so the two
            // machines' clocks needn't agree.
            body.u64(static_cast<std::uint64_t>(t / 1000));
            // While a seat's address is unknown its pings go to each address it listed, and the
            // first one to open at the other end tells that side where we are.
            for (int i = 0; i < seat_count; ++i)
                if (i != our_seat && seats[i].taken) send_sealed(i, direct::kPing, body.data());
        }
        if (is_host) {
            if (t - last_announce > kSecond) {
                last_announce = t;
                int taken = 0;
                for (int i = 0; i < seat_count; ++i) taken += seats[i].taken ? 1 : 0;
                Writer w;
                w.header(direct::kAnnounce).u64(build_id).u64(room_id).name(player_name);
                w.u8(seat_count).u8(static_cast<std::uint8_t>(taken)).u8(started ? 1 : 0).u16(bound_port.load());
                for (const Address& a : broadcast_addresses(direct::kAnnouncePort)) send_to(a, w.data());
            }
            if (t - last_room_pass > 250 * kMs) {
                last_room_pass = t;
                // Quiet seats are let go only before the start. In a running game the seat must
                // stay, and a wait that lasts too long reports the loss instead.
                if (!started) {
                    for (int i = 1; i < seat_count; ++i) {
                        if (seats[i].taken && t - seats[i].heard_at > 5 * kSecond) {
                            say("direct: " + seats[i].name + " went quiet: let go");
                            reset_seat(i);
                            changed.notify_all();
                        }
                    }
                }
                // The host sends itself no status, so it fills its own row from its own
                // measurements before the room state goes out.
                for (int k = 1; k < seat_count; ++k)
                    seats[0].links[k] = {seats[k].answered, seats[k].delay_ms, seats[k].jitter_ms};
                // Sent on each pass even when nothing changed, which is how a lost room state or
                // start is made good within about 250 ms.
                send_room_state();
            }
        } else {
            if (t - last_status > 250 * kMs) {
                last_status = t;
                Writer body;
                // Repeats the ready mark too, so the host learns it even if all the separate ready
                // datagrams were lost. Our own seat's link goes along as unreached, to keep the
                // count fixed.
                body.u8(ready ? 1 : 0);
                for (int k = 0; k < seat_count; ++k) body.link({seats[k].answered, seats[k].delay_ms, seats[k].jitter_ms});
                send_sealed(0, direct::kStatus, body.data());
                // Again only before the start; later a silent host shows as a wait that ran out.
                if (!started && error.empty() && t - seats[0].heard_at > 5 * kSecond) {
                    error = "the host went quiet";
                    changed.notify_all();
                }
            }
        }
        if (started) resend(t);
    }

    // Sends again what a seat hasn't acknowledged, once its interval has passed. Both streams
    // share one timer per seat, and an exchange goes out with all its pieces, not just the missing
    // ones.
    void resend(std::int64_t t) {
        for (int i = 0; i < seat_count; ++i) {
            Seat& s = seats[i];
            if (i == our_seat || (s.exchange_unacked.empty() && s.ring_unacked.empty())) continue;
            // One and a half round trips plus 2 ms, at least 3 ms: a delay of 10 ms gives 1.5 * 20
            // + 2 = 32 ms. Without a measurement it is 17 ms.
            const double ms = s.delay_ms > 0 ? std::max(3.0, 1.5 * (2.0 * s.delay_ms) + 2.0) : 17.0;
            const std::int64_t interval = static_cast<std::int64_t>(ms * 1000.0) * 1000;
            if (t - s.resent_at < interval) continue;
            s.resent_at = t;
            for (const auto& [n, data] : s.exchange_unacked) {
                send_piece(i, n, data);
                ++stats.resends;
            }
            for (const auto& [n, data] : s.ring_unacked) {
                send_ring(i, n, data);
                ++stats.resends;
            }
        }
    }

    // --- receiving -----------------------------------------------------------------------------

    bool from_host_address(const Address& from) const {
        // Until a welcome is accepted, only the addresses given to join may answer for the host.
        return std::any_of(host_addresses.begin(), host_addresses.end(),
                           [&](const Address& a) { return same_place(a, from); });
    }

    // Sorts one datagram by kind and acts on it. It takes `lock` itself, so the caller mustn't
    // hold it. The tests run from the kinds that need no seat to those that need one: STUN
    // answers, joins and refusals first, then the welcome, then the room state, and last the kinds
    // that name a sending seat.
    void on_datagram(std::span<const std::uint8_t> d, const Address& from) {
        if (stun::looks_like_stun(d)) {
            std::lock_guard<std::mutex> g(lock);
            // An answer matters only while one is awaited; late ones after the first success are
            // ignored.
            if (!stun_server || public_address) return;
            auto mapped = stun::binding_answer(*stun_server, stun_transaction, from, d);
            if (!mapped) return;
            public_address = *mapped;
            // The address may be one of the machine's own already, and listing it twice would
            // waste one of the 8 places.
            if (std::none_of(local_addresses.begin(), local_addresses.end(),
                             [&](const Address& a) { return same_place(a, *mapped); }))
                local_addresses.push_back(*mapped);
            // Seat 0 holds a copy of the list, so it has to be renewed for the room state to carry
            // the new address.
            if (is_host) seats[0].addresses = local_addresses;
            say("direct: our address on the internet found");
            return;
        }
        // A punch has done its work by being sent, so it is dropped before the lock is taken.
        if (!direct::is_direct(d) || d[2] == direct::kPunch) return;
        std::lock_guard<std::mutex> g(lock);
        const std::int64_t t = now();
        const std::uint8_t kind = d[2];
        if (kind == direct::kJoin) {
            if (is_host) on_join(d, from, t);
            return;
        }
        // Handled before the room id is read, because a refusal has the host's key in that place.
        if (kind == direct::kRefusal) {
            if (!is_host && our_seat == 255) on_refusal(d, from);
            return;
        }
        if (kind == direct::kAnnounce) return;
        Reader r(d, 3);
        const std::uint64_t id = r.u64();
        if (!r.ok()) return;
        // Comes before the room id is compared: a joiner learns the id from this very datagram.
        if (kind == direct::kWelcome) {
            if (!is_host && our_seat == 255 && joining && error.empty()) on_welcome(d, from, id, t);
            return;
        }
        if (id != room_id || our_seat == 255) return;
        // The room state has no seat byte, so it has to branch off before one is read below.
        if (kind == direct::kRoom) {
            if (!is_host) on_room(d, from, t);
            return;
        }
        if (kind < direct::kReady || kind > direct::kLeave) return;
        const std::uint8_t s = r.u8();
        // The seat byte indexes `seats`, so it must lie within the room, and our own number can't
        // be a sender.
        if (!r.ok() || s >= seat_count || s == our_seat) return;
        Seat& seat = seats[s];
        // No key for the seat yet (the host's room state brings the other joiners'): dropped.
        if (!seat.channel) return;
        // Until this succeeds the seat byte is only a claim. The seat's time, address and data are
        // touched only after its own channel has opened the datagram.
        auto opened = seat.channel->open(d, direct::kSeatClear);
        if (!opened) return;
        seat.heard_at = t;
        // Only a datagram the channel marks as highest may move the seat's address; others count
        // as heard but leave it alone.
        if (opened->highest) seat.direct_address = from;
        Reader b(opened->body);
        switch (kind) {
        case direct::kReady:
            if (is_host) {
                seat.ready = b.u8() != 0;
                changed.notify_all();
            }
            break;
        case direct::kStatus:
            if (!is_host) break;
            // After the start the mark no longer changes, but its byte must still be read so that
            // the links begin at the right place.
            if (!started) seat.ready = b.u8() != 0;
            else b.u8();
            for (int k = 0; k < seat_count; ++k) {
                const Link l = direct::read_link(b);
                // Links past the end of a short status keep their earlier values.
                if (!b.ok()) break;
                seat.links[k] = l;
            }
            break;
        case direct::kPing: {
            const std::uint64_t stamp = b.u64();
            if (!b.ok()) break;
            Writer body;
            body.u64(stamp);
            // Goes back to where the ping came from, not to the seat's known address, so the
            // answer tests the very path the ping took.
            send_sealed(s, direct::kPong, body.data(), &from);
            break;
        }
        case direct::kPong: {
            const std::uint64_t stamp = b.u64();
            const auto now_us = static_cast<std::uint64_t>(t / 1000);
            // A stamp later than our clock is dropped, as the unsigned difference below would wrap
            // to a huge round trip.
            if (!b.ok() || now_us < stamp) break;
            seat.answered = true;
            // Clipped before the cast, so a very long round trip stays long instead of wrapping to
            // a short one.
            seat.rtt_samples.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(now_us - stamp, 0xFFFFFFF0u)));
            while (seat.rtt_samples.size() > 100) seat.rtt_samples.pop_front();
            const Link m = direct::measure({seat.rtt_samples.begin(), seat.rtt_samples.end()});
            seat.delay_ms = m.delay_ms;
            seat.jitter_ms = m.jitter_ms;
            break;
        }
        // Link data is taken even before we know of the start, since another seat may hear of it
        // first and send at once.
        case direct::kPiece:
            on_piece(s, b);
            break;
        case direct::kAck:
            on_ack(s, b, t);
            break;
        case direct::kRing:
            on_ring(s, b);
            break;
        case direct::kLeave:
            if (started) {
                // The first failure is kept, so the further copies of a leave change nothing.
                if (error.empty()) {
                    error = seat.name + " left the game";
                    say("direct: " + error);
                }
            } else if (is_host) {
                // The name must be used before reset_seat clears it. With the channel gone, the
                // remaining copies of the leave are dropped earlier on.
                say("direct: " + seat.name + " left the room");
                reset_seat(s);
            } else if (s == 0) {
                // Another joiner's leave needs nothing here before the start: the host's next room
                // state shows the seat empty.
                error = "the host closed the room";
            }
            changed.notify_all();
            break;
        default:
            break;
        }
    }

    // The host's answer to a join: refuse, give the same seat again, or fill the first free one. A
    // new and a repeated join both end in a welcome and a fresh room state. Runs under `lock`.
    void on_join(std::span<const std::uint8_t> d, const Address& from, std::int64_t t) {
        Reader r(d, 3);
        const std::uint64_t their_build = r.u64();
        const std::uint8_t protocol = r.u8();
        const std::string name = direct::read_name(r);
        const std::vector<Address> addresses = direct::read_addresses(r);
        const PublicKey key = direct::read_key(r);
        if (!r.ok()) {
            // Without the whole join there is no key to seal an answer under; an older version
            // may still learn why when its build or protocol read.
            return;
        }
        if (their_build != build_id || protocol != direct::kProtocol)
            return refuse(from, key, "that room is on another version of the game");
        int seat = -1;
        // Looks for the sender before any test of room or start, so a joiner whose welcome was
        // lost gets it again even in a full or started room.
        for (int i = 1; i < seat_count; ++i) {
            if (seats[i].taken && seats[i].direct_address && same_place(*seats[i].direct_address, from)) {
                // Its own seat again (a lost welcome), but only under the key it joined with.
                if (!seats[i].channel || seats[i].channel->peer_key() != key) return;
                seat = i;
                break;
            }
        }
        if (seat < 0) {
            if (started) return refuse(from, key, "that room's game has started");
            // Seat 0 is the host's, so the search begins at 1 and stops at the first free seat.
            for (int i = 1; i < seat_count && seat < 0; ++i)
                if (!seats[i].taken) seat = i;
            if (seat < 0) return refuse(from, key, "that room is full");
            // Made before the seat is touched, so a key that gives no channel leaves the seat free
            // and unchanged.
            auto channel = PeerChannel::make(keys, key);
            if (!channel) return;
            // Clears samples, counters and held data of whoever sat here before, so the numbering
            // starts at 0 with the new player.
            reset_seat(seat);
            Seat& s = seats[seat];
            s.taken = true;
            s.name = name;
            s.addresses = addresses;
            s.direct_address = from;
            s.heard_at = t;
            s.channel = std::move(channel);
            say("direct: " + name + " joined, seat " + std::to_string(seat + 1));
            changed.notify_all();
        }
        Writer clear;
        // 3 + 8 + 1 + 32 = 44 bytes, the same as kWelcomeClear, which the joiner passes to open.
        clear.header(direct::kWelcome).u64(room_id).u8(static_cast<std::uint8_t>(seat)).bytes(keys.public_key());
        Writer body;
        body.u8(seat_count);
        send_to(from, seats[seat].channel->seal(clear.data(), body.data()));
        // Sent after the welcome because a joiner ignores room states until it has a seat. It also
        // gives the others the newcomer's key without waiting for the next pass.
        send_room_state();
    }

    // A welcome or refusal from the host, opened under the key already pinned or, when none is, the
    // one it carries (kept in `made` for the caller to pin); nothing, counted, when it doesn't open.
    std::optional<PeerChannel::Opened> open_from_host(std::span<const std::uint8_t> d, const PublicKey& key,
                                                      std::size_t clear, std::optional<PeerChannel>& made) {
        // With a key pinned that differs from the one carried, `made` stays empty and the datagram
        // counts as a bad seal.
        if (!host_key || *host_key == key) made = PeerChannel::make(keys, key);
        if (!made) {
            ++refused_elsewhere.bad_seal;
            return std::nullopt;
        }
        auto opened = made->open(d, clear);
        // The callers let the channel go when nothing opened, so its counts must be moved here.
        if (!opened) add_counts(refused_elsewhere, made->refused());
        return opened;
    }

    void on_refusal(std::span<const std::uint8_t> d, const Address& from) {
        if (!joining || !error.empty() || !from_host_address(from)) return;
        Reader r(d, 3);
        const PublicKey key = direct::read_key(r);
        if (!r.ok()) return;
        std::optional<PeerChannel> made;
        const auto opened = open_from_host(d, key, direct::kRefusalClear, made);
        if (!opened) return;
        Reader b(opened->body);
        error = direct::read_name(b);
        // An empty `error` means no failure, so a refusal without a reason needs some text to end
        // the joining.
        if (error.empty()) error = "the room said no";
        changed.notify_all();
    }

    // Turns an opened welcome into our seat. Every check comes before the first change, so a
    // welcome that fails one leaves the joining as it was and a later one can still succeed.
    void on_welcome(std::span<const std::uint8_t> d, const Address& from, std::uint64_t id, std::int64_t t) {
        if (!from_host_address(from)) return;
        // Skips the header and the room id, 3 + 8 bytes; the id was already read by on_datagram.
        Reader r(d, 11);
        const std::uint8_t seat = r.u8();
        const PublicKey key = direct::read_key(r);
        if (!r.ok()) return;
        std::optional<PeerChannel> made;
        const auto opened = open_from_host(d, key, direct::kWelcomeClear, made);
        if (!opened) return;
        Reader b(opened->body);
        const std::uint8_t count = b.u8();
        // The count is held to 2 to 4 because `seats` has four entries, and the seat must lie
        // inside it and not be the host's.
        if (!b.ok() || seat == 0 || seat >= count || count < 2 || count > 4) return;
        host_address = from;
        room_id = id;
        seat_count = count;
        // Holding a seat ends the join requests and lets the other kinds through in on_datagram.
        our_seat = seat;
        // From here on the key is fixed, also when join was called without one.
        host_key = key;
        Seat& host = seats[0];
        host.taken = true;
        host.direct_address = from;
        host.addresses = {from};
        host.heard_at = t;
        // The channel that opened the welcome is kept rather than made again, so what it knows of
        // received datagrams carries over.
        host.channel = std::move(*made);
        say("direct: in the room, seat " + std::to_string(seat + 1) + " of " + std::to_string(count));
        changed.notify_all();
    }

    // A joiner's reading of the host's room state. It refreshes names, marks and links, makes or
    // drops the channels to the other joiners, and notices the start. The fields must be read in
    // the order send_room_state writes them.
    void on_room(std::span<const std::uint8_t> d, const Address& from, std::int64_t t) {
        Seat& host = seats[0];
        if (!host.channel) return;
        auto opened = host.channel->open(d, direct::kRoomClear);
        if (!opened) return;
        host.heard_at = t;
        if (opened->highest) host.direct_address = from;
        Reader r(opened->body);
        const std::uint8_t count = r.u8();
        const std::uint8_t started_byte = r.u8();
        if (!r.ok() || count != seat_count) return;
        for (int i = 0; i < count; ++i) {
            Seat& s = seats[i];
            const bool taken = r.u8() != 0;
            const bool seat_ready = r.u8() != 0;
            std::string name = direct::read_name(r);
            std::vector<Address> list = direct::read_addresses(r);
            const PublicKey key = direct::read_key(r);
            // Checked seat by seat: in a body cut short, the seats past the end come out as empty.
            s.taken = r.ok() && taken;
            s.ready = r.ok() && seat_ready;
            s.name = r.ok() ? std::move(name) : std::string();
            // The host's channel and address come from the welcome and its own datagrams, and our
            // own seat needs neither, so the list and key are passed over for both.
            if (i == 0 || i == our_seat) continue;
            s.addresses = r.ok() ? std::move(list) : std::vector<Address>{};
            // Another joiner's key: a new one (a seat let go and taken again) makes a new channel.
            if (!s.taken) {
                if (s.channel) {
                    add_counts(refused_elsewhere, s.channel->refused());
                    s.channel.reset();
                    // The address belonged to the player who left and mustn't be used for the next
                    // one in the seat.
                    s.direct_address.reset();
                }
            } else if (!s.channel || s.channel->peer_key() != key) {
                if (s.channel) add_counts(refused_elsewhere, s.channel->refused());
                s.channel = PeerChannel::make(keys, key);
                // Under a new key the address has to be found again: sends go to the whole list
                // until a datagram from the seat opens.
                s.direct_address.reset();
            }
        }
        bool whole = r.ok();
        for (int j = 0; j < count && r.ok(); ++j) {
            for (int k = 0; k < count; ++k) {
                const Link l = direct::read_link(r);
                if (!r.ok()) break;
                seats[j].links[k] = l;
            }
        }
        whole = whole && r.ok();
        // Taken only from a body read to its end. The start goes one way: a late room state from
        // before it can't undo it.
        if (whole && started_byte == 1 && !started) {
            started = true;
            say("direct: the room has started");
            changed.notify_all();
        }
    }

    // Takes one ring message, in any order of arrival, and acknowledges it. It waits in ring_in
    // until ring_receive asks for its number.
    void on_ring(int s, Reader& b) {
        Seat& seat = seats[s];
        const std::uint32_t n = b.u32();
        if (!b.ok()) return;
        const auto data = b.take(b.remaining());
        // A number already received is not stored again, but it is still acknowledged below, since
        // its first acknowledgement may have been lost.
        if (n >= seat.ring_next && !seat.ring_ahead.count(n)) {
            // Held until taken only within bounds; beyond, unacknowledged, the sender resends it
            // later.
            if (n - ring_take_number >= kAheadNumbers || seat.ring_held_bytes + data.size() > kAheadBytes) return;
            seat.ring_in[n] = Bytes(data.begin(), data.end());
            seat.ring_ahead.insert(n);
            seat.ring_held_bytes += data.size();
            // With 4 due and 5 arriving first, 5 waits here and 4 is still acknowledged as
            // missing; when 4 comes, ring_next goes to 6 at once.
            while (seat.ring_ahead.count(seat.ring_next)) {
                seat.ring_ahead.erase(seat.ring_next);
                ++seat.ring_next;
            }
            changed.notify_all();
        }
        send_ack(s);
    }

    // Puts one piece into the buffer of its exchange and, when all are there, moves the whole to
    // exchange_done. Pieces may come twice or in any order.
    void on_piece(int s, Reader& b) {
        Seat& seat = seats[s];
        const std::uint32_t n = b.u32();
        const std::uint8_t index = b.u8();
        const std::uint8_t count = b.u8();
        const std::uint16_t total = b.u16();
        if (!b.ok() || index >= count) return;
        const auto piece = b.take(b.remaining());
        if (n >= seat.exchange_next && !seat.exchange_ahead.count(n)) {
            auto parts = seat.exchange_parts.find(n);
            const std::size_t had = parts == seat.exchange_parts.end() ? 0 : parts->second.size();
            // The first piece, or one with another total, starts the buffer afresh. The bounds
            // count the new size in place of the old, and beyond them no acknowledgement goes out,
            // so the sender tries again.
            if (had != total) {
                if (n - exchange_number >= kAheadNumbers || seat.exchange_held_bytes - had + total > kAheadBytes) return;
                seat.exchange_held_bytes = seat.exchange_held_bytes - had + total;
                seat.exchange_parts[n] = Bytes(total, 0);
                seat.exchange_have[n] = std::vector<bool>(count, false);
            }
            Bytes& buffer = seat.exchange_parts[n];
            std::vector<bool>& have = seat.exchange_have[n];
            // The piece must end inside the buffer and agree on the count before it is copied;
            // otherwise its place stays open.
            if (buffer.size() >= direct::kPieceBytes * index + piece.size() && have.size() == count) {
                std::copy(piece.begin(), piece.end(), buffer.begin() + static_cast<std::ptrdiff_t>(direct::kPieceBytes * index));
                have[index] = true;
            }
            // Empty data has a total of 0, so no list was made above; all_of holds for an empty
            // list and the exchange is complete at once.
            if (std::all_of(have.begin(), have.end(), [](bool v) { return v; })) {
                // Moved out before the erase that destroys the buffer. The held bytes stay as they
                // are, because they cover exchange_done as well.
                seat.exchange_done[n] = std::move(buffer);
                seat.exchange_parts.erase(n);
                seat.exchange_have.erase(n);
                seat.exchange_ahead.insert(n);
                while (seat.exchange_ahead.count(seat.exchange_next)) {
                    seat.exchange_ahead.erase(seat.exchange_next);
                    ++seat.exchange_next;
                }
                changed.notify_all();
            }
        }
        // Sent for each piece, also for repeats. Until the exchange is whole it only repeats the
        // old number, so the sender keeps its data.
        send_ack(s);
    }

    // Lets go of our data that the seat has confirmed. An acknowledgement of 3 erases numbers 0 to
    // 2; an older one that comes late is not higher than the last and changes nothing.
    void on_ack(int s, Reader& b, std::int64_t t) {
        Seat& seat = seats[s];
        const std::uint32_t a = b.u32();
        const std::uint32_t r = b.u32();
        if (!b.ok()) return;
        if (a > seat.exchange_acked) {
            seat.exchange_acked = a;
            seat.exchange_unacked.erase(seat.exchange_unacked.begin(), seat.exchange_unacked.lower_bound(a));
            // Progress restarts the interval, so what remains isn't sent again straight after an
            // acknowledgement.
            seat.resent_at = t;
        }
        if (r > seat.ring_acked) {
            seat.ring_acked = r;
            seat.ring_unacked.erase(seat.ring_unacked.begin(), seat.ring_unacked.lower_bound(r));
        }
    }

    // --- waiting for link data -----------------------------------------------------------------

    // Waits under `g` until `have` holds, the room fails or the seat is silent for 10 s.
    template <typename Have>
    bool wait_for(std::unique_lock<std::mutex>& g, int seat, Have have) {
        // Published for waiting_for, which another thread may call while this one sleeps; each way
        // out sets it back to 255.
        waiting_seat = static_cast<std::uint8_t>(seat);
        waiting_since = now();
        for (;;) {
            // Tested before the failure below, so data that has already arrived is still handed
            // over after an error or a close.
            if (have()) {
                waiting_seat = 255;
                const double w = static_cast<double>(now() - waiting_since) / 1e6;
                stats.total_wait_s += w / 1000.0;
                if (seat >= 0 && seat < 4) stats.wait_per_seat_s[seat] += w / 1000.0;
                stats.longest_wait_ms = std::max(stats.longest_wait_ms, w);
                return true;
            }
            if (closed || !error.empty()) {
                waiting_seat = 255;
                return false;
            }
            // Measured from the start of this wait. Pings heard from the seat in the meantime
            // don't extend it.
            if (now() - waiting_since > 10 * kSecond) {
                error = seats[seat].name + "'s connection was lost";
                say("direct: " + error);
                changed.notify_all();
                waiting_seat = 255;
                return false;
            }
            // Releases `g` while sleeping, which lets the room thread take in the awaited data.
            // The 100 ms limit makes the loop look at the clock even when nobody signals.
            changed.wait_for(g, std::chrono::milliseconds(100));
        }
    }
};

DirectRoom::DirectRoom(std::uint64_t build_id, LogFn log, Options options)
    : impl_(std::make_unique<Impl>(build_id, std::move(log), std::move(options))) {}

// The order matters: the goodbye needs the socket and the seat, and the thread must have ended
// before the socket it reads from is closed.
DirectRoom::~DirectRoom() {
    leave();
    impl_->stop_requested.exchange(true);
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_->socket.close();
}

// Opens the socket and starts the room thread, both at most once: on an open socket it returns
// true and ignores the port given.
bool DirectRoom::open(std::uint16_t port) {
    Impl& m = *impl_;
    if (m.socket.is_open()) return true;
    if (!m.socket.open(port)) {
        failure_ = m.socket.error();
        return false;
    }
    m.bound_port = m.socket.port();
    {
        std::lock_guard<std::mutex> g(m.lock);
        m.local_addresses.clear();
        for (std::uint32_t ip : net::local_addresses()) m.local_addresses.push_back({ip, m.socket.port(), false});
    }
    // Started last, when the socket and the address list are ready. From here on room state may be
    // touched only under `lock`.
    m.thread = std::thread([&m] { m.run(); });
    return true;
}

// Makes this side the host in seat 0. The thread is already running, so the whole room is set up
// under one hold of `lock` and the thread sees either none of it or all.
bool DirectRoom::host(const std::string& player_name, std::uint8_t seat_count, std::uint16_t port) {
    if (seat_count < 2 || seat_count > 4) {
        failure_ = "2 to 4 players";
        return false;
    }
    if (!open(port)) return false;
    Impl& m = *impl_;
    std::lock_guard<std::mutex> g(m.lock);
    platform::random_bytes(&m.room_id, sizeof m.room_id);
    m.seat_count = seat_count;
    m.is_host = true;
    m.our_seat = 0;
    m.player_name = player_name;
    m.seats[0].taken = true;
    m.seats[0].name = player_name;
    m.seats[0].addresses = m.local_addresses;
    m.say("direct: hosting a room of " + std::to_string(seat_count) + " on port " + std::to_string(m.socket.port()));
    return true;
}

// Returns true once the asking has begun, not once a seat is held. The room thread sends the
// requests, and the outcome shows later as a seat in the view or as an error.
bool DirectRoom::join(std::vector<Address> addresses, const std::string& player_name, std::optional<PublicKey> host_key) {
    if (addresses.empty()) {
        failure_ = "no address for the room";
        return false;
    }
    // Port 0 leaves the choice to the system, as a joiner needs no known port.
    if (!open(0)) return false;
    Impl& m = *impl_;
    std::lock_guard<std::mutex> g(m.lock);
    m.host_addresses = addresses;
    m.host_address = addresses.front();
    m.host_key = host_key;
    m.player_name = player_name;
    m.joining = true;
    m.join_started = m.now();
    std::string line = "direct: joining " + to_string(addresses.front());
    if (addresses.size() > 1) line += " (or " + std::to_string(addresses.size() - 1) + " other addresses)";
    m.say(line);
    return true;
}

void DirectRoom::leave() {
    Impl& m = *impl_;
    std::lock_guard<std::mutex> g(m.lock);
    if (!m.socket.is_open() || m.our_seat == 255) return;
    for (int i = 0; i < m.seat_count; ++i) {
        if (i == m.our_seat || !m.seats[i].taken) continue;
        // Three copies because a leave is never acknowledged or resent. They go out before
        // our_seat is cleared, since each one names the seat.
        for (int k = 0; k < 3; ++k) m.send_sealed(i, direct::kLeave, {});
    }
    m.our_seat = 255;
    m.closed = true;
    m.joining = false;  // seatless now, it must not ask to join again
    m.changed.notify_all();
}

namespace {

// Builds the public picture from the room's state; the caller must hold `lock`. Each pair of seats
// appears as one link, the same in both directions.
DirectRoomView make_view(const DirectRoom::Impl& m) {
    DirectRoomView v;
    v.seat_count = m.seat_count;
    v.our_seat = m.our_seat;
    v.started = m.started;
    v.failure = m.error;
    for (int i = 0; i < m.seat_count && i < 4; ++i) {
        v.seats[i].taken = m.seats[i].taken;
        v.seats[i].ready = m.seats[i].ready;
        // Our own name is known here at once, while the seat's copy on a joiner comes only with a
        // room state.
        v.seats[i].name = i == m.our_seat ? m.player_name : m.seats[i].name;
    }
    using direct::Link;
    auto side = [&](int j, int k) -> Link {
        // Our own side uses the latest measurements rather than the row that went through the host
        // and back.
        if (j == m.our_seat) return {m.seats[k].answered, m.seats[k].delay_ms, m.seats[k].jitter_ms};
        return m.seats[j].links[k];
    };
    for (int j = 0; j < m.seat_count; ++j) {
        for (int k = j + 1; k < m.seat_count; ++k) {
            const Link a = side(j, k), b = side(k, j);
            // The worse of the two sides counts: 12 and 15 ms give 15, and a pair is reached only
            // when both sides had a pong. As unknown is -1, one known side outweighs it.
            const Link pair{a.reached && b.reached, std::max(a.delay_ms, b.delay_ms), std::max(a.jitter_ms, b.jitter_ms)};
            v.links[j][k] = v.links[k][j] = pair;
        }
    }
    return v;
}

}  // namespace

DirectRoomView DirectRoom::view() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return make_view(*impl_);
}

void DirectRoom::set_ready(bool ready) {
    Impl& m = *impl_;
    std::lock_guard<std::mutex> g(m.lock);
    if (m.started) return;
    // Kept apart from the seat because a joiner's status repeats it, which covers the loss of all
    // three datagrams below.
    m.ready = ready;
    if (m.is_host) {
        m.seats[0].ready = ready;
    } else if (m.our_seat != 255) {
        const std::uint8_t body = ready ? 1 : 0;
        for (int k = 0; k < 3; ++k) m.send_sealed(0, direct::kReady, {&body, 1});
    }
}

namespace {

// Gives the first reason that stands in the way, seats before links. A caller with no seat fails
// the first test too, since its seat number is 255. `why` may be null.
bool start_test(const DirectRoomView& v, std::string* why) {
    auto say = [&](std::string text) {
        if (why) *why = std::move(text);
        return false;
    };
    if (v.our_seat != 0) return say("only the host starts the room");
    for (int i = 0; i < v.seat_count; ++i) {
        if (!v.seats[i].taken) return say("seat " + std::to_string(i + 1) + " is empty");
        if (!v.seats[i].ready) return say(v.seats[i].name + " isn't ready");
    }
    // Looks at each pair once, six for four seats, because make_view gives both directions the
    // same value.
    for (int j = 0; j < v.seat_count; ++j)
        for (int k = j + 1; k < v.seat_count; ++k)
            if (!v.links[j][k].reached) return say(v.seats[j].name + " and " + v.seats[k].name + " can't connect directly");
    return true;
}

}  // namespace

bool DirectRoom::can_start(std::string* why) const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return start_test(make_view(*impl_), why);
}

bool DirectRoom::start() {
    Impl& m = *impl_;
    std::lock_guard<std::mutex> g(m.lock);
    // Test and change happen under one hold of `lock`, so no seat can empty or lose its ready mark
    // in between.
    if (m.started || !start_test(make_view(m), nullptr)) return false;
    m.started = true;
    // Sent after `started` is set, so that it carries the start. Joiners who miss it get it with
    // the next regular room state.
    m.send_room_state();
    m.say("direct: the room has started");
    m.changed.notify_all();
    return true;
}

bool DirectRoom::started() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->started;
}

std::string DirectRoom::error() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->error;
}

std::uint16_t DirectRoom::port() const { return impl_->bound_port.load(); }

std::vector<Address> DirectRoom::local_addresses() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->local_addresses;
}

std::optional<Address> DirectRoom::public_address() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->public_address;
}

void DirectRoom::set_stun_server(const Address& server) {
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->stun_server = server;
}

void DirectRoom::punch(std::vector<Address> addresses) {
    Impl& m = *impl_;
    std::lock_guard<std::mutex> g(m.lock);
    // Only queued here; the room thread does the sending and forgets the entry after 15 s.
    m.punches.push_back({std::move(addresses), m.now() + 15 * kSecond});
}

PublicKey DirectRoom::public_key() const { return impl_->keys.public_key(); }

RefusedCounts DirectRoom::refused() const {
    const Impl& m = *impl_;
    std::lock_guard<std::mutex> g(m.lock);
    RefusedCounts c = m.refused_elsewhere;
    for (const auto& s : m.seats)
        if (s.channel) add_counts(c, s.channel->refused());
    return c;
}

// Sends to the next seat round the ring and returns without waiting. A copy stays in ring_unacked
// for the room thread to resend until it is acknowledged.
void DirectRoom::ring_send(std::span<const std::uint8_t> bytes) {
    Impl& m = *impl_;
    std::lock_guard<std::mutex> g(m.lock);
    // Also covers having no seat, as 255 is never below the seat count.
    if (m.seat_count < 2 || m.our_seat >= m.seat_count) return;
    const std::uint32_t n = m.ring_send_number++;
    const int next = (m.our_seat + 1) % m.seat_count;
    Impl::Seat& s = m.seats[next];
    // With nothing outstanding, resent_at may be long past, and the room thread would send the
    // message a second time at once.
    if (s.exchange_unacked.empty() && s.ring_unacked.empty()) s.resent_at = m.now();
    m.send_ring(next, n, bytes);
    s.ring_unacked[n] = Bytes(bytes.begin(), bytes.end());
}

// Waits for the next message from the seat before ours and takes it. On failure `out` and the
// number due stay as they were.
bool DirectRoom::ring_receive(std::vector<std::uint8_t>& out) {
    Impl& m = *impl_;
    std::unique_lock<std::mutex> g(m.lock);
    if (m.closed || !m.error.empty() || m.seat_count < 2 || m.our_seat >= m.seat_count) return false;
    // The count is added first so that seat 0 gets the last seat, 3 of four, and not -1.
    const int p = (m.seat_count + m.our_seat - 1) % m.seat_count;
    const std::uint32_t n = m.ring_take_number;
    Impl::Seat& s = m.seats[p];
    if (!m.wait_for(g, p, [&] { return s.ring_in.count(n) != 0; })) return false;
    auto it = s.ring_in.find(n);
    // Taking the message frees its share of the bound in on_ring, which makes room for later ones.
    s.ring_held_bytes -= it->second.size();
    out = std::move(it->second);
    s.ring_in.erase(it);
    ++m.ring_take_number;
    return true;
}

// Gives our data to each other seat and waits until theirs with the same number are here. The
// sending comes first for all seats; were each to wait before sending, none would ever get
// anything.
bool DirectRoom::exchange(std::span<const std::uint8_t> bytes, std::vector<std::vector<std::uint8_t>>& out) {
    Impl& m = *impl_;
    std::unique_lock<std::mutex> g(m.lock);
    if (m.closed || !m.error.empty() || m.seat_count < 2 || m.our_seat >= m.seat_count) return false;
    const std::uint32_t n = m.exchange_number;
    for (int i = 0; i < m.seat_count; ++i) {
        if (i == m.our_seat) continue;
        Impl::Seat& s = m.seats[i];
        if (s.exchange_unacked.empty() && s.ring_unacked.empty()) s.resent_at = m.now();
        m.send_piece(i, n, bytes);
        s.exchange_unacked[n] = Bytes(bytes.begin(), bytes.end());
    }
    out.assign(m.seat_count - 1, {});
    const std::int64_t t0 = m.now();
    bool waited = false;
    for (int k = 1; k < m.seat_count; ++k) {
        // Goes backwards round the ring, so out[0] is the seat before ours: for seat 1 of four the
        // order is 0, 3, 2.
        const int o = (m.our_seat + m.seat_count - k) % m.seat_count;
        Impl::Seat& s = m.seats[o];
        if (!s.exchange_done.count(n)) {
            waited = true;
            if (!m.wait_for(g, o, [&] { return s.exchange_done.count(n) != 0; })) return false;
        }
        auto it = s.exchange_done.find(n);
        s.exchange_held_bytes -= it->second.size();
        out[k - 1] = std::move(it->second);
        s.exchange_done.erase(it);
    }
    // Moves on only when each seat's data has been taken; a failed exchange leaves the number
    // where it was.
    ++m.exchange_number;
    ++m.stats.exchanges;
    // Counts as slow only when something was missing on arrival here and the taking lasted over 1
    // ms.
    if (waited && m.now() - t0 > kMs) ++m.stats.slow_exchanges;
    return true;
}

std::pair<std::uint8_t, std::uint32_t> DirectRoom::waiting_for() const {
    const Impl& m = *impl_;
    std::lock_guard<std::mutex> g(m.lock);
    if (m.waiting_seat == 255) return {255, 0};
    return {m.waiting_seat, static_cast<std::uint32_t>((m.now() - m.waiting_since) / kMs)};
}

DirectLinkStats DirectRoom::link_stats() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->stats;
}

// Ends running waits and makes later ones fail, since nothing sets `closed` back. The seat is kept
// and no goodbye is sent; that remains for leave.
void DirectRoom::stop_waiting() {
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->closed = true;
    impl_->changed.notify_all();
}

void DirectRoom::handle_for_tests(std::span<const std::uint8_t> bytes, const Address& from) {
    impl_->on_datagram(bytes, from);
}

}  // namespace net
