// Locked files: bytes sealed to the project's public key, so that only the holder of its private
// key opens them. An ephemeral X25519 agreement gives the key (unkeyed BLAKE2b of the shared
// secret and both public keys), XChaCha20-Poly1305 locks the bytes with the first 40 bytes as
// associated data. The program only seals; qdev unlock opens them for the key's holder.
//
//   0   8   "QRDLOCK1"
//   8   32  the ephemeral public key
//   40  24  nonce
//   64  16  Poly1305 tag
//   80  n   cipher text
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tools::report {

using PublicKey = std::array<uint8_t, 32>;

inline constexpr size_t kLockHead = 80;
inline constexpr char kLockMagic[] = "QRDLOCK1";

// The locked file's bytes: 80 longer than plain.
std::string lock_bytes(std::string_view plain, const PublicKey& recipient);
inline std::string seal(std::string_view plain, const PublicKey& recipient) { return lock_bytes(plain, recipient); }

// Opens a locked file with the recipient's secret key; false (error says why) when it isn't one or
// its tag doesn't match.
bool unlock_bytes(std::string_view locked, const std::array<uint8_t, 32>& secret, std::string& plain,
                  std::string& error);

// A new key pair for the project's key holder.
void new_key_pair(std::array<uint8_t, 32>& secret, PublicKey& public_key);

// 64 hexadecimal digits (either case) as 32 bytes, digit pair i giving byte i; none otherwise.
std::optional<PublicKey> parse_key_hex(std::string_view text);
std::string key_hex(const std::array<uint8_t, 32>& key);

// Where the key to seal reports to comes from, weakest first: the build's (QUARREND_REPORT_KEY),
// settings.ini's "report_key", the test switch QUARREND_TEST_REPORT_KEY. The start sets the setting's
// text; an empty text leaves the one below it.
void set_report_key_setting(std::string text);
// The key text in force and where it came from ("the build", "settings.ini", "QUARREND_TEST_REPORT_KEY"),
// empty when no source gives one.
struct ReportKeySource {
    std::string text;
    const char* from = "";
};
ReportKeySource report_key_source();
// The key in force, when it is well formed; without one nothing is sealed or sent.
std::optional<PublicKey> report_sealing_key();

}  // namespace tools::report
