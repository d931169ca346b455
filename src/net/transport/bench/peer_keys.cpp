// Sealing and opening a 1,200-byte datagram beside the bare libsodium calls that they wrap (same
// run), and making a channel's keys.
#include <benchmark/benchmark.h>

#include "net/transport/peer_keys.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kBody = 1200;
// The part of the datagram that stays readable; the bare calls pass it as associated data, so it
// is authenticated but not encrypted.
const std::vector<std::uint8_t> kClear{'Q', 'D', 5, 1};

// Keys and channel are made before the loop, so each pass times one seal, including whatever it
// allocates for the result.
void BM_seal(benchmark::State& state) {
    auto a = net::KeyPair::generate(), b = net::KeyPair::generate();
    auto channel = *net::PeerChannel::make(a, b.public_key());
    std::vector<std::uint8_t> body(kBody, 7);
    for (auto _ : state) benchmark::DoNotOptimize(channel.seal(kClear, body));
}

void BM_open(benchmark::State& state) {
    auto a = net::KeyPair::generate(), b = net::KeyPair::generate();
    // The two ends mirror each other, each with its own key pair and the other's public key, so
    // that one opens what the other sealed.
    auto there = *net::PeerChannel::make(a, b.public_key());
    auto here = *net::PeerChannel::make(b, a.public_key());
    std::vector<std::uint8_t> body(kBody, 7);
    // Sealed beforehand, each opened once (a replay would be refused before any decryption).
    std::vector<std::vector<std::uint8_t>> sealed;
    for (int i = 0; i < 4096; ++i) sealed.push_back(there.seal(kClear, body));
    std::size_t i = 0;
    for (auto _ : state) {
        // After 4,096 opens the stock is used up. A fresh channel from the same keys has seen none
        // of these datagrams, so the same stock can be opened again; the timer is paused while it
        // is made.
        if (i == sealed.size()) {
            state.PauseTiming();
            here = *net::PeerChannel::make(b, a.public_key());
            i = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(here.open(sealed[i++], kClear.size()));
    }
}

// What seal does at its heart: one vector and one AEAD call.
void BM_bare_encrypt(benchmark::State& state) {
    std::uint8_t key[32] = {1}, nonce[12] = {};
    std::vector<std::uint8_t> body(kBody, 7);
    std::uint64_t counter = 0;
    for (auto _ : state) {
        // Room for 4 clear bytes, 8 for a counter, 1,200 of ciphertext and a 16-byte tag, 1,228 in
        // all. The encryption writes from offset 12 and ends exactly at the end.
        std::vector<std::uint8_t> out(kClear.size() + 24 + kBody);
        ++counter;
        // The counter fills the last 8 of the 12 nonce bytes and the first 4 stay zero, so each
        // pass uses a new nonce under the same key.
        std::memcpy(nonce + 4, &counter, 8);
        unsigned long long n = 0;
        crypto_aead_chacha20poly1305_ietf_encrypt(out.data() + kClear.size() + 8, &n, body.data(), body.size(),
                                                  kClear.data(), kClear.size(), nullptr, nonce, key);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_bare_decrypt(benchmark::State& state) {
    std::uint8_t key[32] = {1}, nonce[12] = {};
    std::vector<std::uint8_t> body(kBody, 7), sealed(kBody + 16);
    unsigned long long n = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &n, body.data(), body.size(), kClear.data(),
                                              kClear.size(), nullptr, nonce, key);
    // The bare call keeps no record of what it has opened, so one ciphertext serves for every
    // pass. The output vector is made inside the loop so that its allocation is timed too.
    for (auto _ : state) {
        std::vector<std::uint8_t> out(kBody);
        benchmark::DoNotOptimize(crypto_aead_chacha20poly1305_ietf_decrypt(
            out.data(), &n, nullptr, sealed.data(), sealed.size(), kClear.data(), kClear.size(), nonce, key));
    }
}

// Key pairs are generated outside the loop; only the making of a channel from them is timed.
void BM_channel_keys(benchmark::State& state) {
    auto a = net::KeyPair::generate(), b = net::KeyPair::generate();
    for (auto _ : state) benchmark::DoNotOptimize(net::PeerChannel::make(a, b.public_key()));
}

}  // namespace

// The list is run through twice, each bare call next to its wrapper, so that a change in the
// machine's speed can be told from a real difference.
BENCHMARK(BM_bare_encrypt);
BENCHMARK(BM_seal);
BENCHMARK(BM_bare_decrypt);
BENCHMARK(BM_open);
BENCHMARK(BM_bare_encrypt);
BENCHMARK(BM_seal);
BENCHMARK(BM_bare_decrypt);
BENCHMARK(BM_open);
BENCHMARK(BM_channel_keys);
BENCHMARK_MAIN();
