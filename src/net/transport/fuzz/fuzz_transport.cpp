// Fuzz targets of the transport, one per build (NET_FUZZ_TARGET): the STUN parser with the integrity
// check that every relay answer goes through, the peer channel's open, and the test line's settings
// with the departures they give, and the direct room's handling of every kind. Each checks what must hold whatever the bytes.
#include "net/transport/direct_room.hpp"
#include "net/transport/peer_keys.hpp"
#include "net/transport/stun.hpp"
#include "net/transport/test_line.hpp"
#include "net/transport/turn_client.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void fuzz_turn_answer(std::span<const std::uint8_t> d);

void fuzz_stun(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> d(data, size);
    const auto key = net::stun::long_term_key("user", "realm", "password");
    auto m = net::stun::parse(d);
    if (m) {
        check(net::stun::looks_like_stun(d));
        for (std::uint16_t type : {net::stun::kXorMappedAddress, net::stun::kXorRelayedAddress, net::stun::kXorPeerAddress})
            (void)net::stun::read_xor_address(*m, type);
        const int code = net::stun::error_code(*m);
        check(code >= 0 && code <= 7 * 100 + 255);
    }
    auto a = net::stun::authenticated(d, key);
    check(!a || (m && a->attributes.size() <= m->attributes.size()));
    // A message we sign ourselves from the parsed one verifies (when it held no integrity of its
    // own, which would come first).
    if (m && !net::stun::find_attribute(*m, net::stun::kMessageIntegrity)) {
        auto b = net::stun::header(m->type, m->transaction);
        for (const auto& attr : m->attributes)
            if (b.size() + 4 + attr.value.size() < 60000) net::stun::put_attribute(b, attr.type, attr.value);
        net::stun::put_integrity(b, key);
        check(net::stun::verify_integrity(b, key));
    }
    fuzz_turn_answer(d);
}

// The relay client's answer handling, on the bytes given as the answer to its awaited request
// (their transaction id made the request's): before the credentials and after them.
void fuzz_turn_answer(std::span<const std::uint8_t> d) {
    const net::Address server{0xC0000201u, 3478, false};
    std::vector<std::uint8_t> last;
    const net::TurnClient::SendFn send = [&](const net::Address& to, std::span<const std::uint8_t> b) {
        check(to == server);
        last.assign(b.begin(), b.end());
    };
    std::vector<std::uint8_t> answer(d.begin(), d.end());
    for (int round = 0; round < 2; ++round) {
        net::TurnClient client({server}, "user", "password");
        client.permit(0xC6336402u);
        client.tick(send);
        if (round == 1) {
            // A 401 with a realm and nonce first, so the bytes answer an authenticated Allocate.
            auto m = net::stun::header(net::stun::kAllocate | net::stun::kErrorBits, {});
            std::copy(last.begin() + 8, last.begin() + 20, m.begin() + 8);
            net::stun::put_attribute(m, net::stun::kErrorCode, std::vector<std::uint8_t>{0, 0, 4, 1});
            net::stun::put_attribute(m, net::stun::kRealm, std::vector<std::uint8_t>{'r'});
            net::stun::put_attribute(m, net::stun::kNonce, std::vector<std::uint8_t>{'n'});
            net::stun::finish(m);
            client.on_datagram(server, m, send);
        }
        if (answer.size() >= 20) std::copy(last.begin() + 8, last.begin() + 20, answer.begin() + 8);
        auto peer = client.on_datagram(server, answer, send);
        check(!peer || peer->from.relayed);
        // Without the key nobody forges the authenticated success.
        if (round == 1) check(!client.relayed_address());
        client.tick(send);
    }
}

struct Channels {
    net::KeyPair a = net::KeyPair::generate();
    net::KeyPair b = net::KeyPair::generate();
    net::PeerChannel a_to_b = *net::PeerChannel::make(a, b.public_key());
    net::PeerChannel b_to_a = *net::PeerChannel::make(b, a.public_key());
};

void fuzz_peer_open(const std::uint8_t* data, std::size_t size) {
    static Channels c;
    if (size == 0) return;
    const std::size_t clear = data[0] % 48;
    std::span<const std::uint8_t> rest(data + 1, size - 1);
    // Raw bytes never open: nobody but a holds a's sending key.
    const auto before = c.b_to_a.refused();
    check(!c.b_to_a.open(rest, clear));
    const auto after = c.b_to_a.refused();
    check(after.bad_seal + after.replayed == before.bad_seal + before.replayed + 1);
    // What a seals opens once, whole.
    if (rest.size() >= clear) {
        auto sealed = c.a_to_b.seal(rest.first(clear), rest.subspan(clear));
        auto opened = c.b_to_a.open(sealed, clear);
        check(opened && opened->highest && opened->body.size() == rest.size() - clear &&
              (opened->body.empty() || std::memcmp(opened->body.data(), rest.data() + clear, opened->body.size()) == 0));
        check(!c.b_to_a.open(sealed, clear));
    }
}

void fuzz_test_line(const std::uint8_t* data, std::size_t size) {
    // Five lines of text: the five variables, in the order they are read.
    static const char* names[] = {"QUARREND_TEST_LINK", "QUARREND_TEST_LATENCY", "QUARREND_TEST_LATENCY_IN",
                                  "QUARREND_TEST_JITTER", "QUARREND_TEST_LINE"};
    std::map<std::string, std::string> vars;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t from = 0;
    for (const char* name : names) {
        if (from > text.size()) break;
        std::size_t nl = text.find('\n', from);
        std::string value = text.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
        if (value.find('\0') == std::string::npos) vars[name] = value;
        if (nl == std::string::npos) break;
        from = nl + 1;
    }
    auto config = net::TestLineConfig::from_variables([&](const char* name) -> const char* {
        auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    });
    for (net::TestLine line : {net::TestLine::up_line(config, 1000), net::TestLine::down_line(config, 1000)}) {
        std::int64_t last = INT64_MIN;
        for (int i = 0; i < 200; ++i) {
            auto out = line.departure(static_cast<std::uint64_t>(i * 37 % 1500), 1000 + std::int64_t{i} * 1000000);
            if (!out) continue;
            check(*out >= last);  // never out of order
            last = *out;
        }
    }
}

// A host with a seated joiner and a started joiner of a host, both played here, so that the bytes
// reach every kind's handling sealed under the right keys as well as raw.
struct Rooms {
    static constexpr std::uint64_t kBuild = 7;
    net::UdpSocket fake_joiner, fake_host;
    net::KeyPair joiner_keys = net::KeyPair::generate(), host_keys = net::KeyPair::generate();
    net::DirectRoom host{kBuild, nullptr, {{}, 0.0, 0.0}};
    net::DirectRoom joiner{kBuild, nullptr, {{}, 0.0, 0.0}};
    std::optional<net::PeerChannel> to_host, to_joiner;
    std::uint64_t host_room = 0, joiner_room = 0x55;
    net::Address joiner_at{}, host_at{};

    Rooms() {
        check(fake_joiner.open(0) && fake_host.open(0) && host.host("h", 4, 0));
        joiner_at = {0x7F000001u, fake_joiner.port(), false};
        host_at = {0x7F000001u, fake_host.port(), false};
        net::direct::Writer join;
        join.header(net::direct::kJoin).u64(kBuild).u8(1).name("j").addresses(std::vector<net::Address>{});
        join.bytes(joiner_keys.public_key());
        host.handle_for_tests(join.data(), joiner_at);
        check(fake_joiner.wait(2000));
        while (auto d = fake_joiner.receive())
            if (d->bytes.size() > 11 && d->bytes[2] == net::direct::kWelcome) std::memcpy(&host_room, d->bytes.data() + 3, 8);
        to_host = net::PeerChannel::make(joiner_keys, host.public_key());

        check(joiner.join(std::vector<net::Address>{host_at}, "j", host_keys.public_key()));
        to_joiner = net::PeerChannel::make(host_keys, joiner.public_key());
        net::direct::Writer clear, body;
        clear.header(net::direct::kWelcome).u64(joiner_room).u8(1).bytes(host_keys.public_key());
        body.u8(2);
        joiner.handle_for_tests(to_joiner->seal(clear.data(), body.data()), host_at);
    }
};

void fuzz_direct_room(const std::uint8_t* data, std::size_t size) {
    static Rooms r;
    std::span<const std::uint8_t> d(data, size);
    r.host.handle_for_tests(d, r.joiner_at);
    r.joiner.handle_for_tests(d, r.host_at);
    if (size < 2) return;
    // The first byte picks the kind, the second the seat byte; the rest is the body.
    const auto kind = static_cast<net::direct::Kind>(2 + data[0] % 11);
    for (int side = 0; side < 2; ++side) {
        net::direct::Writer clear;
        clear.header(kind).u64(side == 0 ? r.host_room : r.joiner_room);
        if (kind != net::direct::kRoom) clear.u8(data[1] % 5);
        auto& channel = side == 0 ? *r.to_host : *r.to_joiner;
        const auto sealed = channel.seal(clear.data(), d.subspan(2));
        if (side == 0) r.host.handle_for_tests(sealed, r.joiner_at);
        else r.joiner.handle_for_tests(sealed, r.host_at);
    }
    const auto v = r.host.view();
    check(v.seat_count == 4 && v.our_seat == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
#if NET_FUZZ_TARGET == 0
    fuzz_stun(data, size);
#elif NET_FUZZ_TARGET == 1
    fuzz_peer_open(data, size);
#elif NET_FUZZ_TARGET == 2
    fuzz_test_line(data, size);
#else
    fuzz_direct_room(data, size);
#endif
    return 0;
}
