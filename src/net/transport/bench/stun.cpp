// Reading a relay's 120-byte Allocate success with its integrity checked, as the relay client does
// with every answer to an authenticated request.
#include <benchmark/benchmark.h>

#include "net/transport/stun.hpp"

namespace {

namespace stun = net::stun;

// Order matters: the integrity value covers the attributes put before it, so it follows them, and
// the fingerprint comes after it. finish is called once everything is in place.
std::vector<std::uint8_t> allocate_success(const stun::LongTermKey& key) {
    auto m = stun::header(stun::kAllocate | stun::kSuccessBit, stun::new_transaction_id());
    stun::put_attribute(m, stun::kXorRelayedAddress, stun::xor_address_value({0xC0000201u, 50123, false}));
    stun::put_attribute(m, stun::kXorMappedAddress, stun::xor_address_value({0xC6336402u, 40000, false}));
    // The lifetime is a big-endian count of seconds: 0x0258 is 600, ten minutes.
    stun::put_attribute(m, stun::kLifetime, std::vector<std::uint8_t>{0, 0, 2, 0x58});
    const std::string software = "a relay server 4.6.1 'somename'";
    stun::put_attribute(m, 0x8022, std::vector<std::uint8_t>(software.begin(), software.end()));
    stun::put_integrity(m, key);
    stun::put_attribute(m, stun::kFingerprint, std::vector<std::uint8_t>{1, 2, 3, 4});
    stun::finish(m);
    return m;
}

// The key is derived once outside the loop, so a pass costs the check of the datagram and the
// decoding of one address.
void BM_read_verified_success(benchmark::State& state) {
    const auto key = stun::long_term_key("user", "example.org", "password");
    const auto datagram = allocate_success(key);
    for (auto _ : state) {
        auto m = stun::authenticated(datagram, key);
        benchmark::DoNotOptimize(stun::read_xor_address(*m, stun::kXorRelayedAddress));
    }
    state.SetLabel(std::to_string(datagram.size()) + " bytes");
}

// Takes the same datagram without a key, so the gap to the verified benchmark is roughly the price
// of the integrity check.
void BM_parse_only(benchmark::State& state) {
    const auto datagram = allocate_success(stun::long_term_key("user", "example.org", "password"));
    for (auto _ : state) benchmark::DoNotOptimize(stun::parse(datagram));
}

}  // namespace

BENCHMARK(BM_parse_only);
BENCHMARK(BM_read_verified_success);
BENCHMARK_MAIN();
