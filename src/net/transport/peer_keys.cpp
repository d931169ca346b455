/*
 * Derives session keys from our key pair and a peer's public key, then seals outgoing datagrams
 * and opens incoming ones under them. KeyPair and PeerChannel keep their secrets in SecretBytes,
 * whose constructor starts libsodium before the first key is made. seal() numbers each datagram
 * with a rising counter that also forms the nonce; open() rebuilds the nonce from that counter,
 * checks the seal and then marks the counter in a sliding bitmap. Both change the channel and
 * neither takes a lock.
 */
#include "net/transport/peer_keys.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace net {

namespace {

void start_sodium() {
    // A static local is initialised once even when several threads arrive together, so later calls
    // cost only a check.
    static const bool started = [] {
        if (sodium_init() < 0) {
            std::fprintf(stderr, "net: libsodium can't start\n");
            std::abort();
        }
        return true;
    }();
    (void)started;
}

void put_u64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t get_u64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{p[i]} << (8 * i);
    return v;
}

}  // namespace

SecretBytes::SecretBytes(std::size_t size) : size_(size) {
    // sodium_malloc needs a started library, so this comes first. It hands out memory filled with
    // a pattern, hence the zeroing below.
    start_sodium();
    data_ = static_cast<std::uint8_t*>(sodium_malloc(size));
    if (!data_) throw std::bad_alloc();
    sodium_memzero(data_, size);
}

SecretBytes::~SecretBytes() {
    if (data_) sodium_free(data_);  // wipes before it frees
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    // Without this test a self-move would free the block and then keep the dangling pointer.
    if (this != &other) {
        if (data_) sodium_free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

KeyPair KeyPair::generate() {
    KeyPair pair;
    crypto_kx_keypair(pair.public_.data(), pair.secret_.data());
    return pair;
}

std::optional<PeerChannel> PeerChannel::make(const KeyPair& ours, const PublicKey& peer) {
    // Both ends compare the same two keys from opposite sides, so one sees a negative order and
    // the other a positive one: a key starting 01 is the client towards one starting 02. Opposite
    // roles make our send key their receive key.
    const int order = std::memcmp(ours.public_.data(), peer.data(), peer.size());
    if (order == 0) return std::nullopt;
    PeerChannel c;
    c.peer_ = peer;
    std::uint8_t* rx = c.keys_.data();
    std::uint8_t* tx = c.keys_.data() + 32;
    const int result = order < 0
        ? crypto_kx_client_session_keys(rx, tx, ours.public_.data(), ours.secret_.data(), peer.data())
        : crypto_kx_server_session_keys(rx, tx, ours.public_.data(), ours.secret_.data(), peer.data());
    if (result != 0) return std::nullopt;  // a low-order point: no shared secret
    return c;
}

std::vector<std::uint8_t> PeerChannel::seal(std::span<const std::uint8_t> clear, std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> out(clear.size() + kOverhead + body.size());
    if (!clear.empty()) std::memcpy(out.data(), clear.data(), clear.size());
    // The first counter is 1, because open() refuses 0. It moves on before each use, since a nonce
    // must not repeat under one key.
    const std::uint64_t counter = ++sent_;
    std::uint8_t* at = out.data() + clear.size();
    put_u64(at, counter);
    std::uint8_t nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES] = {};
    put_u64(nonce + 4, counter);
    unsigned long long sealed = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(at + kCounterBytes, &sealed, body.data(), body.size(), clear.data(),
                                              clear.size(), nullptr, nonce, send_key());
    return out;
}

std::optional<PeerChannel::Opened> PeerChannel::open(std::span<const std::uint8_t> datagram, std::size_t clear_length) {
    // The first test keeps the subtraction in the second from wrapping around.
    if (datagram.size() < clear_length || datagram.size() - clear_length < kOverhead) {
        ++refused_.bad_seal;
        return std::nullopt;
    }
    const std::uint8_t* at = datagram.data() + clear_length;
    // With highest_ at 5000, counter 904 is 4096 behind and refused; 905 is 4095 behind and goes
    // to the bitmap.
    const std::uint64_t counter = get_u64(at);
    // The window is looked at first so that replays cost no decryption, and updated only after the
    // tag verifies, so a forged counter moves nothing.
    if (counter == 0 || (counter <= highest_ && (highest_ - counter >= kWindow || seen(counter)))) {
        ++refused_.replayed;
        return std::nullopt;
    }
    std::uint8_t nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES] = {};
    put_u64(nonce + 4, counter);
    const std::size_t sealed = datagram.size() - clear_length - kCounterBytes;
    Opened o;
    o.body.resize(sealed - kTagBytes);
    unsigned long long opened = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(o.body.data(), &opened, nullptr, at + kCounterBytes, sealed,
                                                  datagram.data(), clear_length, nonce, receive_key()) != 0) {
        ++refused_.bad_seal;
        return std::nullopt;
    }
    o.counter = counter;
    // Going from 10 to 13 clears bits 11 and 12, which may still stand for counters 4096 lower; 13
    // is set below.
    if (counter > highest_) {
        // The counters the window now passes over were never opened: clear their bits.
        if (counter - highest_ >= kWindow) seen_.fill(0);
        else
            for (std::uint64_t c = highest_ + 1; c < counter; ++c) seen_[(c % kWindow) / 64] &= ~(std::uint64_t{1} << (c % 64));
        highest_ = counter;
        o.highest = true;
    }
    seen_[(counter % kWindow) / 64] |= std::uint64_t{1} << (counter % 64);
    return o;
}

}  // namespace net
