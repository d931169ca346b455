/*
 * Keeps one allocation on a TURN relay with a small state machine that has two main entry points.
 * tick() chooses the next request from the state: Allocate while there is no relayed address, then
 * Refresh when due, otherwise CreatePermission for the peer at the front of pending_.
 * on_datagram() matches answers against transaction_ and outstanding_, then updates the state or
 * sends again with new credentials. A nonzero outstanding_ means a request is in flight; zero lets
 * the next tick start another. peers_ remembers the peers noted, while pending_ holds those still
 * to be asked for.
 */
#include "net/transport/turn_client.hpp"

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace net {

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Big-endian, as STUN attributes are: 600 (0x258) becomes 00 00 02 58.
std::vector<std::uint8_t> u32_value(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}

std::vector<std::uint8_t> xor_value(const Address& a) {
    const auto v = stun::xor_address_value(a);
    return {v.begin(), v.end()};
}

std::string text_of(const std::vector<std::uint8_t>* v) { return v ? std::string(v->begin(), v->end()) : std::string(); }

bool debug_wanted() {
    static const bool wanted = std::getenv("QUARREND_NET_DEBUG") != nullptr;
    return wanted;
}

}  // namespace

TurnClient::TurnClient(std::vector<Address> servers, std::string username, std::string password)
    : servers_(std::move(servers)), username_(std::move(username)), password_(std::move(password)) {
    if (!servers_.empty()) server_ = servers_.front();
}

TurnClient::~TurnClient() {
    sodium_memzero(password_.data(), password_.size());
    sodium_memzero(key_.data(), key_.size());
}

std::int64_t TurnClient::now() const {
    if (clock_) return clock_();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TurnClient::debug(const std::string& line) const {
    if (debug_) {
        debug_(line);
    } else if (debug_wanted()) {
        std::fputs(line.c_str(), stderr);
    }
}

std::vector<std::uint8_t> TurnClient::request(std::uint16_t method, const std::vector<stun::Attribute>& attributes,
                                              bool authenticate) {
    // A repeat draws a fresh id too, so a late answer to an earlier send no longer matches.
    transaction_ = stun::new_transaction_id();
    outstanding_ = method;
    outstanding_authenticated_ = authenticate;
    auto m = stun::header(method, transaction_);
    for (const auto& a : attributes) stun::put_attribute(m, a.type, a.value);
    if (authenticate) {
        stun::put_attribute(m, stun::kUsername, bytes_of(username_));
        stun::put_attribute(m, stun::kRealm, bytes_of(realm_));
        stun::put_attribute(m, stun::kNonce, bytes_of(nonce_));
        stun::put_integrity(m, key_);
    }
    stun::finish(m);
    return m;
}

// Without a nonce the first Allocate goes out unauthenticated; the 401 it draws brings the realm
// and nonce for the second.
void TurnClient::send_allocate(const SendFn& send) {
    // REQUESTED-TRANSPORT: UDP (17) and three reserved bytes.
    const auto m = request(stun::kAllocate, {{stun::kRequestedTransport, {17, 0, 0, 0}}}, !nonce_.empty());
    last_sent_ = now();
    send(server_, m);
}

void TurnClient::send_refresh(const SendFn& send, std::uint32_t lifetime) {
    const auto m = request(stun::kRefresh, {{stun::kLifetime, u32_value(lifetime)}}, true);
    last_sent_ = now();
    send(server_, m);
}

void TurnClient::send_permission(const SendFn& send) {
    if (pending_.empty()) return;
    // The port is 0 because a TURN permission covers an address, not a port. The peer stays at the
    // front until it is answered or given up.
    const auto m = request(stun::kCreatePermission, {{stun::kXorPeerAddress, xor_value({pending_.front(), 0, false})}}, true);
    last_sent_ = now();
    send(server_, m);
}

bool TurnClient::try_next_server(const SendFn& send) {
    // An allocation in hand is not left for another server. With two servers the index goes from 0
    // to 1, and the next call returns false.
    if (relayed_address_ || server_index_ + 1 >= servers_.size()) return false;
    ++server_index_;
    server_ = servers_[server_index_];
    // Realm and nonce belong to the server that gave them; cleared, they make the next Allocate
    // unauthenticated again.
    realm_.clear();
    nonce_.clear();
    attempts_ = 0;
    outstanding_ = 0;
    debug("turn: trying the relay at " + to_string(server_) + "\n");
    send_allocate(send);
    return true;
}

void TurnClient::permit(std::uint32_t ip) {
    const bool is_public = stun::is_public(ip);
    debug("turn: permit " + to_string({ip, 0, false}) + " (" + (is_public ? "asked" : "private, skipped") + ")\n");
    if (!is_public) return;
    for (std::uint32_t p : peers_)
        if (p == ip) return;
    peers_.push_back(ip);
    pending_.push_back(ip);
}

void TurnClient::tick(const SendFn& send) {
    if (failed_ || released_ || servers_.empty()) return;
    const std::int64_t t = now();
    if (outstanding_ != 0) {
        if (t - last_sent_ < kRetryNs) return;
        // The first send goes out at 0 and the repeats at 1 to 6; the seventh silence gives up,
        // about 3.5 s after the first send.
        if (++attempts_ >= kSends) {
            if (outstanding_ == stun::kAllocate && try_next_server(send)) return;
            // With an allocation in hand silence isn't fatal: a due refresh starts over on a later
            // tick, and a skipped peer waits for the next round.
            if (!relayed_address_) failed_ = true;
            error_ = "the relay doesn't answer";
            if (outstanding_ == stun::kCreatePermission && !pending_.empty()) pending_.pop_front();
            outstanding_ = 0;
            return;
        }
    } else {
        attempts_ = 0;
    }
    // Repeats pass here too, so a refresh falling due can replace a waiting permission, whose peer
    // keeps its place in the queue.
    if (!relayed_address_) {
        send_allocate(send);
    } else if (t >= refresh_due_) {
        send_refresh(send);
    } else {
        // Refilled only when empty, so no peer still waiting is lost. The 240 s stay within the
        // 300 s a TURN permission lasts.
        if (pending_.empty() && t >= repermit_due_) {
            pending_.assign(peers_.begin(), peers_.end());
            repermit_due_ = t + kRepermitNs;
        }
        send_permission(send);
    }
}

std::optional<Datagram> TurnClient::on_datagram(const Address& from, std::span<const std::uint8_t> bytes,
                                                const SendFn& send) {
    if (servers_.empty() || from.ip != server_.ip || from.port != server_.port) return std::nullopt;
    auto parsed = stun::parse(bytes);
    if (!parsed) return std::nullopt;
    // Indications answer no request, so they are handled before the transaction check.
    if (parsed->type == stun::kDataIndication) {
        const auto peer = stun::read_xor_address(*parsed, stun::kXorPeerAddress);
        const auto* data = stun::find_attribute(*parsed, stun::kData);
        if (!peer || !data) return std::nullopt;
        return Datagram{{peer->ip, peer->port, true}, *data};
    }
    if (outstanding_ == 0 || parsed->transaction != transaction_ || stun::method_of(parsed->type) != outstanding_)
        return std::nullopt;
    const bool error = stun::is_error(parsed->type);
    if (!error && !stun::is_success(parsed->type)) return std::nullopt;
    if (!error && outstanding_authenticated_) {
        // A success to an authenticated request stands only on its own integrity, read without
        // whatever follows the attribute.
        parsed = stun::authenticated(bytes, key_);
        // outstanding_ stays set, so tick() goes on repeating the request.
        if (!parsed) return std::nullopt;
    }
    const stun::Message& m = *parsed;
    const int code = error ? stun::error_code(m) : 0;
    const std::uint16_t method = outstanding_;
    const bool credentials = error && (code == 401 || code == 438);
    // Granted or refused, the peer is done for this round; after a credentials error it stays in
    // front to be asked again.
    if (method == stun::kCreatePermission && !credentials && !pending_.empty()) pending_.pop_front();
    outstanding_ = 0;
    debug("turn: answer to method " + std::to_string(method) + ": " + (error ? "error " : "success ") +
          std::to_string(code) + "\n");

    if (credentials) {
        // 401 asks for credentials and 438 reports a stale nonce. A value absent from the answer
        // keeps its old one, and the key is derived after both.
        if (const auto* r = stun::find_attribute(m, stun::kRealm)) realm_ = text_of(r);
        if (const auto* n = stun::find_attribute(m, stun::kNonce)) nonce_ = text_of(n);
        key_ = stun::long_term_key(username_, realm_, password_);
        // Refusals 1 to 4 send again and the fifth fails. Timeouts of the same request count in
        // attempts_ too.
        if (++attempts_ > kCredentialOffers) {
            failed_ = true;
            error_ = "the relay refused its credentials";
        } else if (method == stun::kAllocate) {
            send_allocate(send);
        } else if (method == stun::kRefresh) {
            send_refresh(send);
        } else {
            send_permission(send);
        }
    } else if (error) {
        // When try_next_server() returns true it has already sent the new Allocate. Other refused
        // methods change nothing here, so a refresh remains due.
        if (method == stun::kAllocate && !relayed_address_ && !try_next_server(send)) {
            failed_ = true;
            error_ = "the relay said " + std::to_string(code);
        }
    } else if (method == stun::kAllocate) {
        relayed_address_ = stun::read_xor_address(m, stun::kXorRelayedAddress);
        if (relayed_address_) relayed_address_->relayed = false;
        // Zero makes a full permission round due once the queue is empty, and the tick below
        // starts asking at once.
        repermit_due_ = 0;
        refresh_due_ = now() + kRefreshNs;
        tick(send);
    } else if (method == stun::kRefresh) {
        refresh_due_ = now() + kRefreshNs;
    }
    return std::nullopt;
}

void TurnClient::send_to_peer(const Address& peer, std::span<const std::uint8_t> data, const SendFn& send) {
    if (servers_.empty()) return;
    // The indication has an id of its own, so transaction_ still matches the request in flight.
    auto m = stun::header(stun::kSendIndication, stun::new_transaction_id());
    stun::put_attribute(m, stun::kXorPeerAddress, xor_value(peer));
    stun::put_attribute(m, stun::kData, data);
    stun::finish(m);
    send(server_, m);
}

void TurnClient::release(const SendFn& send) {
    if (!relayed_address_ || nonce_.empty()) return;
    const auto m = request(stun::kRefresh, {{stun::kLifetime, u32_value(0)}}, true);
    // Sent twice because nothing repeats it later: released_ stops tick(), and with outstanding_
    // at 0 the answer is ignored.
    send(server_, m);
    send(server_, m);
    relayed_address_.reset();
    outstanding_ = 0;
    released_ = true;  // for good: a tick must not allocate again
}

}  // namespace net
