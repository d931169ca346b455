// The relay client against answers made here on an injected clock: the credential round, the
// integrity that a success must carry, the timeouts and the move to the next server, permissions,
// Data indications, release, and a password that shows nowhere.
#include "net/transport/turn_client.hpp"

#include "support/print.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

namespace stun = net::stun;
using Bytes = std::vector<std::uint8_t>;

// Times in this file are nanosecond counts, so 3500 * kMs is three and a half seconds on the
// injected clock.
constexpr std::int64_t kMs = 1'000'000;
const std::string kPassword = "correct horse battery";
// Addresses are integers with the first octet in the top byte: 0xC0, 0x00, 0x02, 0x01 reads
// 192.0.2.1. The last field is false for an address reached directly; the Data indication test
// expects true on a datagram that came through the relay.
const net::Address kServer{0xC0000201u, 3478, false};  // 192.0.2.1
const net::Address kPeer{0xC6336402u, 40000, false};   // 198.51.100.2

Bytes text(std::string_view s) { return {s.begin(), s.end()}; }

// Holds its own copy of the bytes, since the span handed to a SendFn is only a view of memory that
// belongs to the caller.
struct Sent {
    net::Address to;
    Bytes bytes;
};

// A client with a clock the test moves, every datagram it sends and every debug line it writes.
struct Fixture {
    // Starts at one second, not zero, so tests measure elapsed time from a saved value of now.
    // This field, sent and debug are declared before client and so outlive it, which the callbacks
    // that refer to them rely on.
    std::int64_t now = 1000 * kMs;
    std::vector<Sent> sent;
    std::vector<std::string> debug;
    net::TurnClient client;
    // Captures this, as do the clock and debug callbacks, so a Fixture must stay where it was
    // built: a copy or a move would leave them writing to the old object.
    net::TurnClient::SendFn send = [this](const net::Address& to, std::span<const std::uint8_t> b) {
        sent.push_back({to, Bytes(b.begin(), b.end())});
    };

    explicit Fixture(std::vector<net::Address> servers = {kServer}) : client(std::move(servers), "player", kPassword) {
        client.set_clock([this] { return now; });
        client.set_debug([this](std::string_view line) { debug.emplace_back(line); });
    }
    // Needs at least one datagram sent, as back() on an empty vector is undefined. A datagram that
    // doesn't parse is recorded as a failure and an empty message is returned, so the test runs on
    // to its own checks.
    stun::Message last() const {
        auto m = stun::parse(sent.back().bytes);
        EXPECT_TRUE(m);
        return m.value_or(stun::Message{});
    }
    // The client gets send here too, so it can react within the call, and last() may already be a
    // new request when this returns. The sender defaults to kServer even after the client has
    // moved on; a test that speaks for another server must name it.
    std::optional<net::Datagram> answer(const Bytes& bytes, net::Address from = kServer) {
        return client.on_datagram(from, bytes, send);
    }
    // Advances the clock in 1 ms steps, ticking.
    void run_for(std::int64_t ns) {
        // Ticks before each step and excludes the end: 2000 ms gives 2000 ticks, at offsets 0 to
        // 1999, and leaves now at 2000 with no tick made there.
        for (std::int64_t end = now + ns; now < end; now += kMs) client.tick(send);
    }
};

// An answer of the given type to the request, its attributes in order, signed under the key when
// one is given.
Bytes make_answer(std::uint16_t type, const stun::TransactionId& id, const std::vector<stun::Attribute>& attributes,
                  const stun::LongTermKey* key = nullptr) {
    // The order matters: MESSAGE-INTEGRITY covers what precedes it, so the attributes go in first,
    // the signature next and finish() last.
    auto m = stun::header(type, id);
    for (const auto& a : attributes) stun::put_attribute(m, a.type, a.value);
    if (key) stun::put_integrity(m, *key);
    stun::finish(m);
    return m;
}

// The value is two zero bytes, then the hundreds, then the rest: 438 becomes 0, 0, 4, 38.
stun::Attribute error_attribute(int code) {
    return {stun::kErrorCode, {0, 0, static_cast<std::uint8_t>(code / 100), static_cast<std::uint8_t>(code % 100)}};
}

// No transaction id is needed, because STUN masks an IPv4 address with the fixed magic cookie
// alone.
stun::Attribute xor_attribute(std::uint16_t type, const net::Address& a) {
    const auto v = stun::xor_address_value(a);
    return {type, Bytes(v.begin(), v.end())};
}

// Must use the realm that unauthorized() sends, or the signed successes here would no longer
// verify. It is built from kPassword at start-up, which works because globals of one file are
// initialised in the order they are written.
const stun::LongTermKey kKey = stun::long_term_key("player", "test.realm", kPassword);
const net::Address kRelayed{0xC0000201u, 50000, false};

// Leaves the answer unsigned, so the client has to accept a challenge without integrity. Code 401
// asks for credentials; 438 says that the nonce used has gone stale.
Bytes unauthorized(const stun::Message& request, std::uint16_t method, std::string nonce = "n1", int code = 401) {
    return make_answer(method | stun::kErrorBits, request.transaction,
                       {error_attribute(code), {stun::kRealm, text("test.realm")}, {stun::kNonce, text(nonce)}});
}

// Takes the fixture through the credential round to an allocation.
void allocate(Fixture& f) {
    // One tick sends the bare Allocate, and the 401 draws the signed one without another tick. The
    // success must echo the id of that second request, hence the second call to last(). A failed
    // ASSERT leaves only this helper, and the calling test goes on.
    f.client.tick(f.send);
    ASSERT_EQ(f.last().type, stun::kAllocate);
    f.answer(unauthorized(f.last(), stun::kAllocate));
    const auto request = f.last();
    ASSERT_EQ(request.type, stun::kAllocate);
    f.answer(make_answer(stun::kAllocate | stun::kSuccessBit, request.transaction,
                         {xor_attribute(stun::kXorRelayedAddress, kRelayed)}, &kKey));
    ASSERT_EQ(f.client.relayed_address(), kRelayed);
}

TEST(TurnClient, TheCredentialRoundThenAnAuthenticatedAllocate) {
    Fixture f;
    f.client.tick(f.send);
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(f.sent[0].to, kServer);
    auto first = f.last();
    EXPECT_EQ(first.type, stun::kAllocate);
    // The first request can't be signed: the realm and the nonce become known only from the
    // server's 401.
    EXPECT_EQ(stun::find_attribute(first, stun::kMessageIntegrity), nullptr);
    // Protocol number 17 is UDP; the three bytes after it are reserved and zero.
    EXPECT_EQ(*stun::find_attribute(first, stun::kRequestedTransport), (Bytes{17, 0, 0, 0}));

    f.answer(unauthorized(first, stun::kAllocate));
    ASSERT_EQ(f.sent.size(), 2u);  // at once, not at the next tick
    auto second = f.last();
    EXPECT_EQ(second.type, stun::kAllocate);
    EXPECT_NE(second.transaction, first.transaction);
    EXPECT_EQ(*stun::find_attribute(second, stun::kUsername), text("player"));
    EXPECT_EQ(*stun::find_attribute(second, stun::kRealm), text("test.realm"));
    EXPECT_EQ(*stun::find_attribute(second, stun::kNonce), text("n1"));
    // Checked on the raw datagram, since the signature is computed over the encoded bytes.
    EXPECT_TRUE(stun::verify_integrity(f.sent.back().bytes, kKey));
    EXPECT_EQ(f.client.realm(), "test.realm");
}

TEST(TurnClient, ASuccessCountsOnlyWithItsIntegrityAndFromTheServer) {
    const stun::LongTermKey wrong = stun::long_term_key("player", "test.realm", "guess");
    struct Case {
        const char* what;
        const stun::LongTermKey* key;
        net::Address from;
    } cases[] = {{"no MESSAGE-INTEGRITY", nullptr, kServer},
                 {"a wrong MESSAGE-INTEGRITY", &wrong, kServer},
                 {"the right one from another port", &kKey, {kServer.ip, 3479, false}},
                 {"the right one from another address", &kKey, {0xC0000202u, 3478, false}}};
    // Each case gets a fresh client, taken as far as its signed Allocate. The bad answer offers an
    // address other than kRelayed, so the final check can tell which of the two answers was
    // believed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.client.tick(f.send);
        f.answer(unauthorized(f.last(), stun::kAllocate));
        const auto request = f.last();
        const auto sent = f.sent.size();
        f.answer(make_answer(stun::kAllocate | stun::kSuccessBit, request.transaction,
                             {xor_attribute(stun::kXorRelayedAddress, {0x08080808u, 1, false})}, c.key),
                 c.from);
        EXPECT_FALSE(f.client.relayed_address());
        EXPECT_EQ(f.client.outstanding(), stun::kAllocate);  // still awaiting the real answer
        EXPECT_EQ(f.sent.size(), sent);
        // ... which still counts when it comes.
        f.answer(make_answer(stun::kAllocate | stun::kSuccessBit, request.transaction,
                             {xor_attribute(stun::kXorRelayedAddress, kRelayed)}, &kKey));
        EXPECT_EQ(f.client.relayed_address(), kRelayed);
    }
}

TEST(TurnClient, AnswersToNoAwaitedRequestAreIgnored) {
    Fixture f;
    f.client.tick(f.send);
    f.answer(unauthorized(f.last(), stun::kAllocate));
    const auto request = f.last();
    // The right id with another request's method, and a made-up id.
    f.answer(make_answer(stun::kRefresh | stun::kSuccessBit, request.transaction, {}, &kKey));
    stun::TransactionId other = request.transaction;
    // One flipped bit is enough to make it another id; the answer is otherwise valid and properly
    // signed.
    other[0] ^= 1;
    f.answer(make_answer(stun::kAllocate | stun::kSuccessBit, other,
                         {xor_attribute(stun::kXorRelayedAddress, kRelayed)}, &kKey));
    EXPECT_FALSE(f.client.relayed_address());
    EXPECT_EQ(f.client.outstanding(), stun::kAllocate);
    // Garbage and other programs' datagrams.
    EXPECT_FALSE(f.answer(text("QD\x04 not stun at all, not stun at all")));
    EXPECT_FALSE(f.answer({}));
    // The two are the bare and the signed Allocate: none of the ignored datagrams drew a reply.
    EXPECT_EQ(f.sent.size(), 2u);
}

TEST(TurnClient, AnAllocateWithoutRelayedAddressAsksAgain) {
    Fixture f;
    f.client.tick(f.send);
    f.answer(unauthorized(f.last(), stun::kAllocate));
    const auto request = f.last();
    f.answer(make_answer(stun::kAllocate | stun::kSuccessBit, request.transaction,
                         {xor_attribute(stun::kXorMappedAddress, kPeer)}, &kKey));
    EXPECT_FALSE(f.client.relayed_address());
    // The success verifies but carries only a mapped address, so a third Allocate leaves within
    // the same call, with no tick.
    ASSERT_EQ(f.sent.size(), 3u);
    EXPECT_EQ(f.last().type, stun::kAllocate);
}

TEST(TurnClient, PermitsArePublicAndOnceEachAndFollowTheAllocation) {
    Fixture f;
    for (int i = 0; i < 3; ++i) f.client.permit(kPeer.ip);
    f.client.permit(0xC0A80114u);  // 192.168.1.20
    // Port 0, because a permission covers a whole IP address and the request is expected to carry
    // no port.
    const net::Address second{0xCB007105u, 0, false};  // 203.0.113.5
    f.client.permit(second.ip);
    // Each call writes a line, repeats and the skipped private address included: three, one and
    // one. The list of peers still holds just two, in the order first asked.
    ASSERT_EQ(f.debug.size(), 5u);
    EXPECT_EQ(f.debug[0], "turn: permit 198.51.100.2:0 (asked)\n");
    EXPECT_EQ(f.debug[2], "turn: permit 198.51.100.2:0 (asked)\n");
    EXPECT_EQ(f.debug[3], "turn: permit 192.168.1.20:0 (private, skipped)\n");
    EXPECT_EQ(f.client.peers(), (std::vector<std::uint32_t>{kPeer.ip, second.ip}));
    EXPECT_TRUE(f.sent.empty());

    allocate(f);
    // The first permission goes out with the allocation's answer.
    auto p = f.last();
    ASSERT_EQ(p.type, stun::kCreatePermission);
    EXPECT_EQ(stun::read_xor_address(p, stun::kXorPeerAddress), (net::Address{kPeer.ip, 0, false}));
    EXPECT_TRUE(stun::verify_integrity(f.sent.back().bytes, kKey));
    f.answer(make_answer(stun::kCreatePermission | stun::kSuccessBit, p.transaction, {}, &kKey));
    f.client.tick(f.send);
    p = f.last();
    ASSERT_EQ(p.type, stun::kCreatePermission);
    EXPECT_EQ(stun::read_xor_address(p, stun::kXorPeerAddress), second);
    // A refused permission gives up that address alone; the renewal pass then asks for all again.
    f.answer(make_answer(stun::kCreatePermission | stun::kErrorBits, p.transaction, {error_attribute(403)}));
    EXPECT_TRUE(f.client.pending().empty());
    f.client.tick(f.send);
    EXPECT_EQ(stun::read_xor_address(f.last(), stun::kXorPeerAddress), (net::Address{kPeer.ip, 0, false}));
    // The request just sent still counts as pending, and the address refused with 403 is back in
    // the list.
    EXPECT_EQ(f.client.pending().size(), 2u);
}

TEST(TurnClient, ThreeSilentServersFailAfterTenAndAHalfSeconds) {
    const net::Address b{0xC0000202u, 3478, false}, c{0xC0000203u, 3478, false};
    Fixture f({kServer, b, c});
    const std::int64_t start = f.now;
    std::vector<std::pair<std::int64_t, net::Address>> moves;
    net::Address at = kServer;
    while (!f.client.failed() && f.now - start < 20'000 * kMs) {
        f.client.tick(f.send);
        // The new server is stored in at while the pair is built, so a move is recorded once, with
        // the time of the tick that made it.
        if (f.client.server() != at) moves.emplace_back(f.now - start, at = f.client.server());
        f.now += kMs;
    }
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0], std::make_pair(3500 * kMs, b));
    EXPECT_EQ(moves[1], std::make_pair(7000 * kMs, c));
    // The loop steps the clock once more after the tick that failed, so that millisecond is taken
    // off: three servers at 3500 ms each make 10,500.
    EXPECT_EQ(f.now - kMs - start, 10'500 * kMs);
    EXPECT_EQ(f.client.error(), "the relay doesn't answer");
    EXPECT_EQ(f.sent.size(), 21u);  // seven to each
    EXPECT_EQ(std::count_if(f.sent.begin(), f.sent.end(), [&](const Sent& s) { return s.to == b; }), 7);
    EXPECT_EQ(f.debug.front(), "turn: trying the relay at 192.0.2.2:3478\n");
    const auto sent = f.sent.size();
    f.run_for(2000 * kMs);
    EXPECT_EQ(f.sent.size(), sent);
}

TEST(TurnClient, AnEmptyListSendsNothing) {
    Fixture f(std::vector<net::Address>{});
    f.client.permit(kPeer.ip);
    f.run_for(5000 * kMs);
    f.client.send_to_peer(kPeer, text("x"), f.send);
    EXPECT_TRUE(f.sent.empty());
}

TEST(TurnClient, ABadPasswordIsGivenUpAfterFourOffers) {
    Fixture f;
    f.client.tick(f.send);
    int offers = 0;
    while (!f.client.failed() && offers < 10) {
        // The nonce changes each time (n0, n1, ...), so the client can't spot a refusal by seeing
        // the same nonce again.
        f.answer(unauthorized(f.last(), stun::kAllocate, std::string("n").append(std::to_string(offers))));
        ++offers;
    }
    // One 401 answers the bare request and four answer signed ones; the fifth brings failure
    // instead of a sixth datagram.
    EXPECT_EQ(offers, 5);
    EXPECT_EQ(f.sent.size(), 5u);  // the first and four with credentials
    EXPECT_EQ(f.client.error(), "the relay refused its credentials");
}

TEST(TurnClient, AStaleNonceToARefreshBringsARefreshWithTheNewNonce) {
    Fixture f;
    allocate(f);
    f.now += net::TurnClient::kRefreshNs;
    f.client.tick(f.send);
    auto r = f.last();
    ASSERT_EQ(r.type, stun::kRefresh);
    // 0x0258 is 600 seconds, sent as a four-byte big-endian number.
    EXPECT_EQ(*stun::find_attribute(r, stun::kLifetime), (Bytes{0, 0, 2, 0x58}));
    f.answer(unauthorized(r, stun::kRefresh, "fresh", 438));
    r = f.last();
    ASSERT_EQ(r.type, stun::kRefresh);
    EXPECT_EQ(*stun::find_attribute(r, stun::kNonce), text("fresh"));
    f.answer(make_answer(stun::kRefresh | stun::kSuccessBit, r.transaction, {}, &kKey));
    EXPECT_EQ(f.client.outstanding(), 0);
    const auto sent = f.sent.size();
    f.run_for(1000 * kMs);
    EXPECT_EQ(f.sent.size(), sent);  // nothing due until the next refresh
}

TEST(TurnClient, OtherAllocateErrorsMoveOnThenFail) {
    Fixture f({kServer, {0xC0000202u, 3478, false}});
    f.client.tick(f.send);
    f.answer(make_answer(stun::kAllocate | stun::kErrorBits, f.last().transaction, {error_attribute(486)}));
    EXPECT_EQ(f.client.server().ip, 0xC0000202u);
    // By now last() is the Allocate sent to the second server, so the answer has to come from
    // there; from the default kServer it would not count.
    f.answer(make_answer(stun::kAllocate | stun::kErrorBits, f.last().transaction, {error_attribute(486)}),
             f.client.server());
    EXPECT_TRUE(f.client.failed());
    EXPECT_EQ(f.client.error(), "the relay said 486");
}

TEST(TurnClient, DataIndicationsAndSendIndications) {
    Fixture f;
    const Bytes payload = text("a peer's datagram");
    // An indication answers no request, so a made-up id will do, and the same one can serve every
    // case.
    const auto id = stun::new_transaction_id();
    auto d = f.answer(make_answer(stun::kDataIndication, id,
                                  {xor_attribute(stun::kXorPeerAddress, kPeer), {stun::kData, payload}}));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->from, (net::Address{kPeer.ip, kPeer.port, true}));
    EXPECT_EQ(d->bytes, payload);
    EXPECT_FALSE(f.answer(make_answer(stun::kDataIndication, id, {{stun::kData, payload}})));
    EXPECT_FALSE(f.answer(make_answer(stun::kDataIndication, id, {xor_attribute(stun::kXorPeerAddress, kPeer)})));
    EXPECT_FALSE(f.answer(make_answer(stun::kDataIndication, id,
                                      {xor_attribute(stun::kXorPeerAddress, kPeer), {stun::kData, payload}}),
                          {0x01020304u, 3478, false}));

    f.client.send_to_peer(kPeer, payload, f.send);
    auto s = f.last();
    EXPECT_EQ(f.sent.back().to, kServer);
    EXPECT_EQ(s.type, stun::kSendIndication);
    EXPECT_EQ(stun::read_xor_address(s, stun::kXorPeerAddress), kPeer);
    EXPECT_EQ(*stun::find_attribute(s, stun::kData), payload);
    // Nothing is awaited after a Send indication, because STUN gives indications no response.
    EXPECT_EQ(f.client.outstanding(), 0);
}

TEST(TurnClient, ReleaseSendsOneRefreshTwiceAndIgnoresItsAnswers) {
    Fixture f;
    allocate(f);
    f.answer(make_answer(stun::kCreatePermission | stun::kSuccessBit, f.last().transaction, {}, &kKey));
    const auto before = f.sent.size();
    f.client.release(f.send);
    ASSERT_EQ(f.sent.size(), before + 2);
    // Both copies are identical down to the transaction id, so the server sees a retransmission,
    // and losing one of them does no harm.
    EXPECT_EQ(f.sent[before].bytes, f.sent[before + 1].bytes);
    auto r = f.last();
    EXPECT_EQ(r.type, stun::kRefresh);
    // A lifetime of zero asks the server to delete the allocation. The client drops its relayed
    // address at once, before any answer.
    EXPECT_EQ(*stun::find_attribute(r, stun::kLifetime), (Bytes{0, 0, 0, 0}));
    EXPECT_FALSE(f.client.relayed_address());
    f.answer(make_answer(stun::kRefresh | stun::kSuccessBit, r.transaction, {}, &kKey));
    EXPECT_EQ(f.client.outstanding(), 0);
    f.run_for(2000 * kMs);  // and no new allocation
    EXPECT_EQ(f.sent.size(), before + 2);
}

TEST(TurnClient, ThePasswordShowsInNoLineAndNoDatagram) {
    Fixture f({kServer, {0xC0000202u, 3478, false}});
    // Asked for before the allocation, so that a CreatePermission is among the datagrams searched
    // below.
    f.client.permit(kPeer.ip);
    allocate(f);
    f.now += net::TurnClient::kRefreshNs;
    // Nothing is answered during these ten seconds, so whatever the client sends or logs while it
    // waits is searched as well.
    f.run_for(10'000 * kMs);
    f.client.release(f.send);
    ASSERT_FALSE(f.debug.empty());
    for (const auto& line : f.debug) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    const Bytes secret = text(kPassword);
    for (const auto& s : f.sent)
        EXPECT_EQ(std::search(s.bytes.begin(), s.bytes.end(), secret.begin(), secret.end()), s.bytes.end());
}

}  // namespace
