// Peer authentication for the program's own datagrams: one X25519 key pair per room, and a channel
// per peer whose datagrams are sealed with ChaCha20-Poly1305 (IETF) under keys that only the two
// ends can compute. A datagram counts only when its seal verifies and its counter has not been
// seen, so whoever hears a room's id can neither act as a seat nor replay a seat's datagrams.
//
// A sealed datagram is
//     clear part | counter (u64, little-endian) | body, encrypted | tag (16 bytes)
// with the clear part authenticated as additional data and the nonce 4 zero bytes followed by the
// counter's 8 bytes. Counters run per direction from 1. Overhead: 24 bytes (and 32 for a public
// key in a first contact's clear part).
//
// No key of this file reaches a log, a report or a recording: secrets and session keys live in
// libsodium's guarded memory, wiped when freed, and nothing here prints them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace net {

using PublicKey = std::array<std::uint8_t, 32>;

// libsodium's guarded allocation for key material: its own pages, wiped when freed.
class SecretBytes {
public:
    explicit SecretBytes(std::size_t size);
    ~SecretBytes();
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

class KeyPair {
public:
    // A fresh pair from the system's random bytes.
    static KeyPair generate();
    const PublicKey& public_key() const { return public_; }
    // For tests that check our seals with another implementation; nothing else reads the secret.
    std::span<const std::uint8_t, 32> secret_for_tests() const { return std::span<const std::uint8_t, 32>(secret_.data(), 32); }

private:
    KeyPair() : secret_(32) {}
    friend class PeerChannel;
    PublicKey public_{};
    SecretBytes secret_;
};

// What open() refused, kept apart so that tests and the link stats can tell forgeries from echoes.
struct RefusedCounts {
    std::uint64_t bad_seal = 0;  // too short, or the tag doesn't verify
    std::uint64_t replayed = 0;  // a counter already seen, or below the window
    friend bool operator==(const RefusedCounts&, const RefusedCounts&) = default;
};

class PeerChannel {
public:
    static constexpr std::size_t kCounterBytes = 8;
    static constexpr std::size_t kTagBytes = 16;
    static constexpr std::size_t kOverhead = kCounterBytes + kTagBytes;
    // Counters this far below the highest may still open once: a paced line at 16 MB/s with 10 ms
    // of reordering puts about 160 datagrams out of order, and every one refused is sent again.
    static constexpr std::uint64_t kWindow = 4096;

    // The channel between our pair and a peer's public key; nothing when the keys are equal or the
    // peer's key is no usable point. The lower key (in byte order) takes the client's role, so both
    // ends agree on the keys whatever their hosts or seats.
    static std::optional<PeerChannel> make(const KeyPair& ours, const PublicKey& peer);

    // clear, then the body sealed under the next counter of our direction.
    std::vector<std::uint8_t> seal(std::span<const std::uint8_t> clear, std::span<const std::uint8_t> body);

    struct Opened {
        std::vector<std::uint8_t> body;
        std::uint64_t counter = 0;
        bool highest = false;  // the highest counter opened so far
    };
    // The body of a datagram whose first clear_length bytes are its clear part, when its tag
    // verifies and its counter is new within the window; else nothing, and the refusal is counted.
    std::optional<Opened> open(std::span<const std::uint8_t> datagram, std::size_t clear_length);

    const PublicKey& peer_key() const { return peer_; }
    const RefusedCounts& refused() const { return refused_; }

    PeerChannel(PeerChannel&&) noexcept = default;
    PeerChannel& operator=(PeerChannel&&) noexcept = default;

private:
    PeerChannel() : keys_(64) {}
    const std::uint8_t* receive_key() const { return keys_.data(); }
    const std::uint8_t* send_key() const { return keys_.data() + 32; }

    PublicKey peer_{};
    SecretBytes keys_;            // receive key, then send key
    std::uint64_t sent_ = 0;      // the last counter sealed
    std::uint64_t highest_ = 0;   // the highest counter opened
    bool seen(std::uint64_t counter) const { return seen_[(counter % kWindow) / 64] >> (counter % 64) & 1; }
    std::array<std::uint64_t, kWindow / 64> seen_{};  // bit c % kWindow: counter c was opened
    RefusedCounts refused_;
};

}  // namespace net
