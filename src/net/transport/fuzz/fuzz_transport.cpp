// Fuzz targets of the transport, one per build (NET_FUZZ_TARGET): the STUN parser with the integrity
// check that every relay answer goes through, the peer channel's open, and the test line's settings
// with the departures they give. Each checks what must hold whatever the bytes.
#include "net/transport/peer_keys.hpp"
#include "net/transport/stun.hpp"
#include "net/transport/test_line.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
#if NET_FUZZ_TARGET == 0
    fuzz_stun(data, size);
#elif NET_FUZZ_TARGET == 1
    fuzz_peer_open(data, size);
#else
    fuzz_test_line(data, size);
#endif
    return 0;
}
