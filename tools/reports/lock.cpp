/*
 * Seals bytes to a public key, opens them again, and decides which public key reports are sealed
 * to. lock_bytes and unlock_bytes meet in derive_key: each side brings its own secret and the
 * other's public key and arrives at the same cipher key. The key text comes from three sources
 * that report_key_source tries in turn, one of them a process-wide setting behind a mutex. Each
 * entry point that does cryptography calls sodium_init itself, which may be repeated, so callers
 * need no set-up.
 */
#include "tools/reports/lock.hpp"

#include "platform/random.hpp"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#ifndef QUARREND_REPORT_KEY
#define QUARREND_REPORT_KEY ""
#endif

namespace tools::report {

namespace {

// The lock's key from the agreement: BLAKE2b-256 of the shared secret and both public keys.
bool derive_key(const uint8_t secret[32], const uint8_t their_public[32], const uint8_t ephemeral_public[32],
                const uint8_t recipient_public[32], uint8_t key[32]) {
    uint8_t input[96];
    // The shared secret fills the first 32 of the 96 bytes, then come the ephemeral and the
    // recipient's public key. Both sides must keep this order or their keys differ. On a false
    // result the key must not be used.
    const bool agreed = crypto_scalarmult(input, secret, their_public) == 0;
    std::memcpy(input + 32, ephemeral_public, 32);
    std::memcpy(input + 64, recipient_public, 32);
    crypto_generichash(key, 32, input, sizeof input, nullptr, 0);
    // sodium_memzero is used because a plain memset on a dying buffer may be optimised away.
    sodium_memzero(input, sizeof input);
    return agreed;
}

// text is read and written only while lock is held.
struct KeySetting {
    std::mutex lock;
    std::string text;
};
KeySetting& key_setting() {
    static KeySetting* k = new KeySetting;  // never destroyed: threads may ask at exit
    return *k;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string lock_bytes(std::string_view plain, const PublicKey& recipient) {
    // An empty result means failure. It can't be mistaken for a sealed empty text, which is still
    // 80 bytes long.
    if (sodium_init() < 0) return {};
    uint8_t secret[32];
    // A fresh secret per call means that sealing the same bytes twice gives different files. It is
    // wiped as soon as the key is derived.
    platform::random_bytes(secret, sizeof secret);
    std::string out(kLockHead + plain.size(), '\0');
    auto* o = reinterpret_cast<uint8_t*>(out.data());
    std::memcpy(o, kLockMagic, 8);
    crypto_scalarmult_base(o + 8, secret);
    platform::random_bytes(o + 40, 24);
    uint8_t key[32];
    // A recipient key of low order gives an all-zero secret; the file would open for anyone.
    const bool agreed = derive_key(secret, recipient.data(), o + 8, recipient.data(), key);
    sodium_memzero(secret, sizeof secret);
    if (!agreed) {
        sodium_memzero(key, sizeof key);
        return {};
    }
    // The first 40 bytes, magic and ephemeral public key, are authenticated along with the text,
    // so they must be in place before this call. The tag goes to offset 64, and the cipher text is
    // as long as plain.
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached(o + kLockHead, o + 64, nullptr,
                                                        reinterpret_cast<const uint8_t*>(plain.data()),
                                                        plain.size(), o, 40, nullptr, o + 40, key);
    sodium_memzero(key, sizeof key);
    return out;
}

bool unlock_bytes(std::string_view locked, const std::array<uint8_t, 32>& secret, std::string& plain,
                  std::string& error) {
    plain.clear();
    if (sodium_init() < 0) {
        error = "the cipher library didn't start";
        return false;
    }
    // The size test comes first: it keeps the reads of the head in bounds and the subtraction
    // below from wrapping.
    if (locked.size() < kLockHead || std::memcmp(locked.data(), kLockMagic, 8) != 0) {
        error = "it isn't a locked file (no QRDLOCK1 head)";
        return false;
    }
    const auto* in = reinterpret_cast<const uint8_t*>(locked.data());
    uint8_t own_public[32];
    // The file doesn't carry the recipient's public key, but the key hash needs it, so it is
    // worked out from the secret.
    crypto_scalarmult_base(own_public, secret.data());
    uint8_t key[32];
    const bool agreed = derive_key(secret.data(), in + 8, in + 8, own_public, key);
    plain.resize(locked.size() - kLockHead);
    const bool opened = agreed && crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
                                      reinterpret_cast<uint8_t*>(plain.data()), nullptr, in + kLockHead,
                                      plain.size(), in + 64, in, 40, in + 40, key) == 0;
    sodium_memzero(key, sizeof key);
    if (!opened) {
        plain.clear();
        error = "it doesn't open with this key (another key, or a changed file)";
        return false;
    }
    return true;
}

void new_key_pair(std::array<uint8_t, 32>& secret, PublicKey& public_key) {
    // There is no way to report failure here, so the program stops rather than hand back an
    // unfilled pair.
    if (sodium_init() < 0) std::abort();
    platform::random_bytes(secret.data(), secret.size());
    crypto_scalarmult_base(public_key.data(), secret.data());
}

std::optional<PublicKey> parse_key_hex(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    PublicKey key{};
    for (size_t i = 0; i < 32; ++i) {
        const int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "a5" gives 10 and 5, so 10 << 4 | 5 = 165. Only the form is checked; a key of low order
        // passes here and is refused by lock_bytes.
        key[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return key;
}

// Lower-case digits, high half first, so parse_key_hex reads the result back to the same bytes.
std::string key_hex(const std::array<uint8_t, 32>& key) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : key) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

void set_report_key_setting(std::string text) {
    KeySetting& k = key_setting();
    std::lock_guard<std::mutex> g(k.lock);
    k.text = std::move(text);
}

ReportKeySource report_key_source() {
    // The strongest source is asked first, and a variable set to nothing counts as unset. The
    // first text that isn't empty wins even if it is malformed, and then report_sealing_key gives
    // none.
    if (const char* t = std::getenv("QUARREND_TEST_REPORT_KEY"); t && *t) return {t, "QUARREND_TEST_REPORT_KEY"};
    {
        KeySetting& k = key_setting();
        std::lock_guard<std::mutex> g(k.lock);
        // The text is copied while the lock is held, so a later change of the setting can't touch
        // the result.
        if (!k.text.empty()) return {k.text, "settings.ini"};
    }
    if (*QUARREND_REPORT_KEY) return {QUARREND_REPORT_KEY, "the build"};
    return {};
}

std::optional<PublicKey> report_sealing_key() { return parse_key_hex(report_key_source().text); }

}  // namespace tools::report
