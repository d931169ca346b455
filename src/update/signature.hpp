// The project's signature over a release archive: EdDSA on edwards25519 with BLAKE2b-512 as its
// hash (not Ed25519's SHA-512), over the tag "QRDREL1\n", the archive's name, a line feed and the
// archive's BLAKE2b-512 hash. libsodium has no such EdDSA, so it is composed here from its
// edwards25519 group operations, with the S < L check; qdev's release signing uses the same code.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace net::install {

inline constexpr std::string_view kSignatureTag = "QRDREL1\n";
inline constexpr std::size_t kMaxSignedName = 200;

using Key32 = std::array<std::uint8_t, 32>;
using Signature64 = std::array<std::uint8_t, 64>;

// Empty when the signature file holds the project's signature of the archive under name.
std::string check_signature(const std::filesystem::path& archive, const std::string& name,
                            const std::filesystem::path& signature_file, std::string_view key_text);

// 64 hexadecimal digits of either case to 32 bytes; none otherwise.
std::optional<Key32> key_from_hex(std::string_view text);
std::string hex_of(const std::uint8_t* bytes, std::size_t count);

// The archive's BLAKE2b-512 read in 64 KiB blocks; none when it can't be opened.
std::optional<std::array<std::uint8_t, 64>> hash_archive(const std::filesystem::path& archive);
// tag + name + "\n" + hash.
std::string signed_message(const std::string& name, const std::array<std::uint8_t, 64>& hash);

// The signing half, for the release tools: the public key of a 32-byte seed, and a signature.
Key32 public_key_of(const Key32& seed);
Signature64 sign_message(const Key32& seed, std::string_view message);
bool check_message(const Signature64& signature, const Key32& key, std::string_view message);

}  // namespace net::install
