// The release signature: see signature.hpp. The steps follow RFC 8032's EdDSA with BLAKE2b-512 in
// SHA-512's place: a = clamp(H(seed)[0..32]), r = H(H(seed)[32..64] || M), R = rB,
// k = H(R || A || M), S = r + ka (mod L); a signature holds when S < L and SB - kA encodes as R.
#include "update/signature.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <fstream>
#include <vector>

namespace net::install {

namespace {

// The group's order L, little-endian.
constexpr std::uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                     0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                     0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// Compares from byte 31 down, since the numbers are little-endian and the highest byte that
// differs decides: 0x0f there against 0x10 is below, whatever follows. Equal gives false, as S
// must be strictly less than L. Without this test S + L would pass wherever S does, giving a
// second signature for the same message.
bool below_order(const std::uint8_t* s) {
    for (int i = 31; i >= 0; --i) {
        if (s[i] != kOrder[i]) return s[i] < kOrder[i];
    }
    return false;
}

// H(parts...) mod L.
void hash_to_scalar(std::uint8_t out[32], std::initializer_list<std::string_view> parts) {
    // The parts are hashed as one run of bytes with no lengths or separators between them, so
    // signing and checking must pass the same parts in the same order.
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, 64);
    for (auto part : parts)
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(part.data()), part.size());
    std::uint8_t wide[64];
    crypto_generichash_final(&state, wide, 64);
    crypto_core_ed25519_scalar_reduce(out, wide);
}

// The view owns nothing: the bytes have to outlive it.
std::string_view bytes_view(const std::uint8_t* bytes, std::size_t count) {
    return {reinterpret_cast<const char*>(bytes), count};
}

// What a seed expands to. The scalar and the prefix are secret, and only key may be given out.
struct Expanded {
    std::uint8_t scalar[32];  // clamped, then reduced mod L
    std::uint8_t prefix[32];
    Key32 key;
};

Expanded expand(const Key32& seed) {
    Expanded e;
    std::uint8_t h[64];
    crypto_generichash(h, 64, seed.data(), seed.size(), nullptr, 0);
    // The clamp: the low three bits are cleared, making the scalar a multiple of 8, bit 255 is
    // cleared and bit 254 set. A first byte of 0xff becomes 0xf8, and a last byte of 0x80 becomes
    // 0x40.
    h[0] &= 248;
    h[31] &= 127;
    h[31] |= 64;
    // The reduction reads 64 bytes, so the 32-byte scalar goes into the low half and the zeros
    // above leave its value unchanged. Reducing does undo the clamped bit pattern, but the base
    // point has order L, so the public key comes out the same.
    std::uint8_t wide[64] = {};
    std::memcpy(wide, h, 32);
    crypto_core_ed25519_scalar_reduce(e.scalar, wide);
    std::memcpy(e.prefix, h + 32, 32);
    // The noclamp form is needed: clamping again after the reduction would give another scalar and
    // so another key.
    crypto_scalarmult_ed25519_base_noclamp(e.key.data(), e.scalar);
    sodium_memzero(h, sizeof h);
    return e;
}

}  // namespace

std::optional<Key32> key_from_hex(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    Key32 key{};
    for (std::size_t i = 0; i < 64; ++i) {
        const char c = text[i];
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else return std::nullopt;
        // Each byte takes two digits, the high one first: "a3" makes it 0x0a, then 0xa3.
        key[i / 2] = std::uint8_t(key[i / 2] << 4 | v);
    }
    return key;
}

std::string hex_of(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

std::optional<std::array<std::uint8_t, 64>> hash_archive(const std::filesystem::path& archive) {
    // read(2) straight into the one block: a stream's own buffer would copy every byte once more.
    const int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, 64);
    std::vector<unsigned char> block(65536);
    for (;;) {
        const ssize_t n = read(fd, block.data(), block.size());
        // A signal that interrupts the read is no end of file; the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the end, or a read error: the hash then covers what was read
        crypto_generichash_update(&state, block.data(), std::size_t(n));
    }
    close(fd);
    std::array<std::uint8_t, 64> hash;
    crypto_generichash_final(&state, hash.data(), hash.size());
    return hash;
}

std::string signed_message(const std::string& name, const std::array<std::uint8_t, 64>& hash) {
    // The signed bytes are the tag, the name, a newline and the 64 raw hash bytes. With the name
    // among them, a signature for one release file doesn't fit the same archive under another
    // name. Any change here makes signatures already given out fail.
    std::string message(kSignatureTag);
    message += name;
    message += '\n';
    message += bytes_view(hash.data(), hash.size());
    return message;
}

Key32 public_key_of(const Key32& seed) { return expand(seed).key; }

Signature64 sign_message(const Key32& seed, std::string_view message) {
    Expanded e = expand(seed);
    std::uint8_t r[32], k[32], ka[32];
    // r comes from the secret prefix and the message, not from a random source, so the same
    // message gives the same signature. Using one r for two different messages would let the
    // secret scalar be worked out from the two signatures.
    hash_to_scalar(r, {bytes_view(e.prefix, 32), message});
    Signature64 signature{};
    crypto_scalarmult_ed25519_base_noclamp(signature.data(), r);
    // R must already be in the first half of the signature, because k is hashed over it.
    hash_to_scalar(k, {bytes_view(signature.data(), 32), bytes_view(e.key.data(), 32), message});
    crypto_core_ed25519_scalar_mul(ka, k, e.scalar);
    // S = r + ka goes into the second half, after R.
    crypto_core_ed25519_scalar_add(signature.data() + 32, r, ka);
    sodium_memzero(&e, sizeof e);
    sodium_memzero(r, sizeof r);
    return signature;
}

bool check_message(const Signature64& signature, const Key32& key, std::string_view message) {
    // sodium_init gives 1 when the library is already set up, so only a negative result is a
    // failure.
    if (sodium_init() < 0) return false;
    const std::uint8_t* s = signature.data() + 32;
    if (!below_order(s)) return false;
    std::uint8_t k[32], sb[32], ka[32], r[32];
    hash_to_scalar(k, {bytes_view(signature.data(), 32), bytes_view(key.data(), 32), message});
    // Both refuse a key off the prime-order group or of small order, and a zero scalar.
    if (crypto_scalarmult_ed25519_base_noclamp(sb, s) != 0) return false;
    if (crypto_scalarmult_ed25519_noclamp(ka, k, key.data()) != 0) return false;
    // With S = r + ka, SB - kA is rB + kaB - kaB, which is rB, the R that was signed.
    if (crypto_core_ed25519_sub(r, sb, ka) != 0) return false;
    // R is compared in its encoded form and never decoded, so only the exact 32 bytes pass.
    return sodium_memcmp(r, signature.data(), 32) == 0;
}

std::string check_signature(const std::filesystem::path& archive, const std::string& name,
                            const std::filesystem::path& signature_file, std::string_view key_text) {
    // Cut at the first NUL, so a key in a zero-padded buffer reads as its digits alone; without a
    // NUL the whole text stays.
    key_text = key_text.substr(0, key_text.find('\0'));
    const auto key = key_from_hex(key_text);
    if (!key) return "this build has no key to check downloads with";
    std::string signature_bytes;
    {
        std::ifstream in(signature_file, std::ios::binary);
        // One byte more than a signature has: a file of 65 bytes or more fills the buffer and
        // fails the length test, where a buffer of 64 would take its first part as whole.
        char buffer[65];
        if (in) in.read(buffer, sizeof buffer);
        if (in.gcount() > 0) signature_bytes.assign(buffer, std::size_t(in.gcount()));
    }
    if (signature_bytes.size() != 64) return "the download's signature is missing";
    const auto hash = hash_archive(archive);
    if (!hash) return "the download can't be read";
    const std::string wrong = "the download's signature is wrong (not the project's)";
    const std::string plain_name = name.substr(0, name.find('\0'));
    // A newline in the name would blur where the name ends and the hash begins in the signed
    // message. Such a name gets the same answer as a signature that doesn't hold.
    if (plain_name.empty() || plain_name.size() > kMaxSignedName || plain_name.find('\n') != std::string::npos)
        return wrong;
    Signature64 signature;
    std::memcpy(signature.data(), signature_bytes.data(), 64);
    return check_message(signature, *key, signed_message(plain_name, *hash)) ? std::string() : wrong;
}

}  // namespace net::install
