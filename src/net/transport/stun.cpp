/*
 * Builds and reads STUN messages as plain byte vectors, and signs or checks them with an
 * HMAC-SHA1. A builder starts with header(), appends with put_attribute() and ends with finish()
 * or put_integrity(), which fill in the length that header() left at 0. On the reading side walk()
 * does the bounds checks for both parse() and the integrity check, so neither looks at an
 * attribute that runs past the message. Answers are then picked out of the parsed Message by
 * attribute type.
 */
#include "net/transport/stun.hpp"

#include "platform/random.hpp"

#include <cstring>

namespace net::stun {

namespace {

std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t get32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
void set16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

// Where the attributes of a datagram lie, as parse() reads them: (type, offset of its header,
// value length), or nothing for a datagram that is no well-formed message.
template <typename Visit>
bool walk(std::span<const std::uint8_t> d, Visit visit) {
    // This also ensures the 20 header bytes that the length read below depends on.
    if (!looks_like_stun(d)) return false;
    const std::size_t total = kHeaderBytes + get16(d.data() + 2);
    // A longer datagram is accepted, and the bytes after total are ignored.
    if (d.size() < total) return false;
    std::size_t pos = kHeaderBytes;
    while (pos + 4 <= total) {
        const std::uint16_t type = get16(d.data() + pos);
        const std::size_t length = get16(d.data() + pos + 2);
        if (pos + 4 + length > total) return false;
        // A visitor that returns false ends the walk early with success, so the attributes after
        // that point are not checked.
        if (!visit(type, pos, length)) return true;
        // Values are padded to 4 bytes but their length is not: a length of 5 moves on by 4 + 8 =
        // 12. If the last padding is cut off, pos passes total and the loop ends.
        pos += 4 + ((length + 3) & ~std::size_t{3});
    }
    return true;
}

bool same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size()) return false;
    std::uint8_t diff = 0;  // every byte compared, so the time says nothing of where they differ
    for (std::size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ b[i];
    return diff == 0;
}

// The offset of the first MESSAGE-INTEGRITY when it verifies.
std::optional<std::size_t> verified_integrity_at(std::span<const std::uint8_t> d, std::span<const std::uint8_t> key) {
    std::optional<std::size_t> at;
    std::size_t length = 0;
    if (!walk(d, [&](std::uint16_t type, std::size_t pos, std::size_t len) {
            if (type != kMessageIntegrity) return true;
            at = pos;
            length = len;
            return false;
        }))
        return std::nullopt;
    // The walk also succeeds when no such attribute exists, so at has to be tested too.
    if (!at || length != 20) return std::nullopt;
    std::vector<std::uint8_t> signed_part(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(*at));
    // The sender computed the HMAC with a length that ended just after this attribute, whatever
    // follows it now. For an attribute at offset 40 that is 40 + 24 - 20 = 44. The change is made
    // in a copy, so the datagram stays as received.
    set16(signed_part.data() + 2, static_cast<std::uint16_t>(*at + 24 - kHeaderBytes));
    const Sha1 want = hmac_sha1(key, signed_part);
    if (!same(want, d.subspan(*at + 4, 20))) return std::nullopt;
    return at;
}

}  // namespace

TransactionId new_transaction_id() {
    TransactionId id;
    platform::random_bytes(id.data(), id.size());
    return id;
}

std::vector<std::uint8_t> header(std::uint16_t type, const TransactionId& transaction) {
    std::vector<std::uint8_t> out;
    out.reserve(128);
    put_u16(out, type);
    // The length stays 0 until finish() or put_integrity() sets it; for a request without
    // attributes 0 is already right.
    put_u16(out, 0);
    put_u16(out, kMagicCookie >> 16);
    put_u16(out, kMagicCookie & 0xFFFF);
    out.insert(out.end(), transaction.begin(), transaction.end());
    return out;
}

std::vector<std::uint8_t> binding_request(const TransactionId& transaction) { return header(kBindingRequest, transaction); }

void put_u16(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value));
}

void put_attribute(std::vector<std::uint8_t>& bytes, std::uint16_t type, std::span<const std::uint8_t> value) {
    put_u16(bytes, type);
    // The length leaves out the padding added below. Padding by the whole vector's size works
    // because the header is 20 bytes, itself a multiple of 4.
    put_u16(bytes, static_cast<std::uint16_t>(value.size()));
    bytes.insert(bytes.end(), value.begin(), value.end());
    while (bytes.size() % 4 != 0) bytes.push_back(0);
}

void finish(std::vector<std::uint8_t>& bytes) {
    if (bytes.size() >= kHeaderBytes) set16(bytes.data() + 2, static_cast<std::uint16_t>(bytes.size() - kHeaderBytes));
}

std::array<std::uint8_t, 8> xor_address_value(const Address& a) {
    // The port is mixed with the cookie's upper half: 3478 is 0x0D96, and 0x0D96 ^ 0x2112 gives
    // 0x2C84. read_xor_address() applies the same XOR again to undo it.
    const std::uint16_t port = a.port ^ static_cast<std::uint16_t>(kMagicCookie >> 16);
    const std::uint32_t ip = a.ip ^ kMagicCookie;
    return {0, 1, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port),
            static_cast<std::uint8_t>(ip >> 24), static_cast<std::uint8_t>(ip >> 16), static_cast<std::uint8_t>(ip >> 8),
            static_cast<std::uint8_t>(ip)};
}

bool looks_like_stun(std::span<const std::uint8_t> d) {
    return d.size() >= kHeaderBytes && d[0] < 64 && get32(d.data() + 4) == kMagicCookie;
}

std::optional<Message> parse(std::span<const std::uint8_t> d) {
    Message m;
    const bool ok = walk(d, [&](std::uint16_t type, std::size_t pos, std::size_t length) {
        const auto* value = d.data() + pos + 4;
        m.attributes.push_back({type, std::vector<std::uint8_t>(value, value + length)});
        return true;
    });
    // Only after a successful walk are the header bytes read below known to be there.
    if (!ok) return std::nullopt;
    m.type = get16(d.data());
    std::memcpy(m.transaction.data(), d.data() + 8, m.transaction.size());
    return m;
}

// The pointer leads into the message, so it lasts no longer than the message and its attribute
// list do. With duplicates the first one wins.
const std::vector<std::uint8_t>* find_attribute(const Message& message, std::uint16_t type) {
    for (const Attribute& a : message.attributes)
        if (a.type == type) return &a.value;
    return nullptr;
}

std::optional<Address> read_xor_address(const Message& message, std::uint16_t type) {
    const auto* v = find_attribute(message, type);
    // The second byte is the address family, 1 for IPv4. The size test comes first because it
    // covers every byte read here.
    if (!v || v->size() < 8 || (*v)[1] != 0x01) return std::nullopt;
    return Address{get32(v->data() + 4) ^ kMagicCookie,
                   static_cast<std::uint16_t>(get16(v->data() + 2) ^ (kMagicCookie >> 16)), false};
}

std::optional<Address> binding_answer(const Address& server, const TransactionId& sent, const Address& from,
                                      std::span<const std::uint8_t> datagram) {
    if (from.ip != server.ip || from.port != server.port) return std::nullopt;
    auto m = parse(datagram);
    if (!m || m->type != kBindingSuccess || m->transaction != sent) return std::nullopt;
    return read_xor_address(*m, kXorMappedAddress);
}

int error_code(const Message& message) {
    const auto* v = find_attribute(message, kErrorCode);
    if (!v || v->size() < 4) return 0;
    // The class sits in the low three bits of the third byte and the number in the fourth: 4 and 1
    // give 401.
    return ((*v)[2] & 7) * 100 + (*v)[3];
}

bool is_public(std::uint32_t ip) {
    const std::uint32_t a = ip >> 24;
    if (a == 0 || a == 10 || a == 127 || a >= 224) return false;
    // The top 10 bits are compared: 100 followed by binary 01, which covers second octets 64 to
    // 127.
    if ((ip >> 22) == (100u << 2 | 1)) return false;  // 100.64.0.0/10
    if ((ip >> 16) == 0xA9FE || (ip >> 20) == 0xAC1 || (ip >> 16) == 0xC0A8) return false;
    return true;
}

LongTermKey long_term_key(std::string_view username, std::string_view realm, std::string_view password) {
    std::vector<std::uint8_t> text;
    // Reserving the full size, with 2 for the colons, keeps the appends from reallocating and
    // leaving pieces of the password in freed memory.
    text.reserve(username.size() + realm.size() + password.size() + 2);
    text.insert(text.end(), username.begin(), username.end());
    text.push_back(':');
    text.insert(text.end(), realm.begin(), realm.end());
    text.push_back(':');
    text.insert(text.end(), password.begin(), password.end());
    const LongTermKey key = md5(text);
    std::fill(text.begin(), text.end(), 0);  // it held the password
    return key;
}

void put_integrity(std::vector<std::uint8_t>& bytes, std::span<const std::uint8_t> key) {
    // The HMAC covers the header, so the length must already count the coming attribute: 4 bytes
    // of type and length plus 20 of HMAC. A 40-byte message gets 44 here and ends at 64 bytes. The
    // vector must already hold a header.
    set16(bytes.data() + 2, static_cast<std::uint16_t>(bytes.size() - kHeaderBytes + 24));
    const Sha1 mac = hmac_sha1(key, bytes);
    put_attribute(bytes, kMessageIntegrity, mac);
    finish(bytes);
}

bool verify_integrity(std::span<const std::uint8_t> datagram, std::span<const std::uint8_t> key) {
    return verified_integrity_at(datagram, key).has_value();
}

std::optional<Message> authenticated(std::span<const std::uint8_t> datagram, std::span<const std::uint8_t> key) {
    const auto at = verified_integrity_at(datagram, key);
    if (!at) return std::nullopt;
    // The integrity check stops at its attribute, while parse() walks on to the end, so a
    // malformed tail is refused here.
    auto m = parse(datagram);
    if (!m) return std::nullopt;
    // Keep the attributes before MESSAGE-INTEGRITY and that attribute itself.
    std::size_t keep = 0;
    for (; keep < m->attributes.size(); ++keep)
        if (m->attributes[keep].type == kMessageIntegrity) break;
    // The check above found a MESSAGE-INTEGRITY, so keep is a valid index and this only shrinks
    // the list.
    m->attributes.resize(keep + 1);
    return m;
}

}  // namespace net::stun
