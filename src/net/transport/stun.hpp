// The small part of STUN (RFC 5389) and TURN (RFC 5766, 8656) that the program speaks, over UDP
// and IPv4 only: building requests, reading answers, the XOR address encoding and the long-term
// credentials' message integrity. A codec alone: no socket, no state.
//
// Fields on the wire are big-endian. Transaction ids come from the system's random bytes, and an
// answer to an authenticated request is read only through authenticated(), which checks its
// MESSAGE-INTEGRITY and drops what follows it: a guessed id or a forged success plants nothing.
#pragma once

#include "net/transport/address.hpp"
#include "net/transport/digests.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace net::stun {

inline constexpr std::uint32_t kMagicCookie = 0x2112A442u;
inline constexpr std::size_t kHeaderBytes = 20;

// Message types.
inline constexpr std::uint16_t kBindingRequest = 0x0001;
inline constexpr std::uint16_t kBindingSuccess = 0x0101;
inline constexpr std::uint16_t kAllocate = 0x0003;
inline constexpr std::uint16_t kRefresh = 0x0004;
inline constexpr std::uint16_t kCreatePermission = 0x0008;
inline constexpr std::uint16_t kSendIndication = 0x0016;
inline constexpr std::uint16_t kDataIndication = 0x0017;
inline constexpr std::uint16_t kSuccessBit = 0x0100;
inline constexpr std::uint16_t kErrorBits = 0x0110;

// Attribute types.
inline constexpr std::uint16_t kUsername = 0x0006;
inline constexpr std::uint16_t kMessageIntegrity = 0x0008;
inline constexpr std::uint16_t kErrorCode = 0x0009;
inline constexpr std::uint16_t kLifetime = 0x000D;
inline constexpr std::uint16_t kXorPeerAddress = 0x0012;
inline constexpr std::uint16_t kData = 0x0013;
inline constexpr std::uint16_t kRealm = 0x0014;
inline constexpr std::uint16_t kNonce = 0x0015;
inline constexpr std::uint16_t kXorRelayedAddress = 0x0016;
inline constexpr std::uint16_t kRequestedTransport = 0x0019;
inline constexpr std::uint16_t kXorMappedAddress = 0x0020;
inline constexpr std::uint16_t kFingerprint = 0x8028;

// The class bits of a type: request none, indication 0x0010, success 0x0100, error both.
inline constexpr std::uint16_t method_of(std::uint16_t type) { return type & 0xFEEF; }
inline constexpr bool is_success(std::uint16_t type) { return (type & kErrorBits) == kSuccessBit; }
inline constexpr bool is_error(std::uint16_t type) { return (type & kErrorBits) == kErrorBits; }

using TransactionId = std::array<std::uint8_t, 12>;

struct Attribute {
    std::uint16_t type = 0;
    std::vector<std::uint8_t> value;  // without its padding
};

struct Message {
    std::uint16_t type = 0;
    TransactionId transaction{};
    std::vector<Attribute> attributes;  // in wire order, known or not
};

TransactionId new_transaction_id();

// 20 bytes: the type, length 0, the cookie, the id.
std::vector<std::uint8_t> header(std::uint16_t type, const TransactionId& transaction);
std::vector<std::uint8_t> binding_request(const TransactionId& transaction);
void put_u16(std::vector<std::uint8_t>& bytes, std::uint16_t value);
// Type, length, value and zeros up to the next multiple of 4 of the whole vector.
void put_attribute(std::vector<std::uint8_t>& bytes, std::uint16_t type, std::span<const std::uint8_t> value);
// Sets the header's length from the vector's size: every builder's last step.
void finish(std::vector<std::uint8_t>& bytes);
std::array<std::uint8_t, 8> xor_address_value(const Address& address);

// At least 20 bytes, the top two bits clear and the cookie: tells STUN from the program's own
// datagrams on a shared port (the length is not looked at).
bool looks_like_stun(std::span<const std::uint8_t> datagram);
std::optional<Message> parse(std::span<const std::uint8_t> datagram);
const std::vector<std::uint8_t>* find_attribute(const Message& message, std::uint16_t type);
// The first attribute of the type, when it is an IPv4 XOR address.
std::optional<Address> read_xor_address(const Message& message, std::uint16_t type);
// The address a Binding success gives (XOR-MAPPED-ADDRESS), when it came from the server the request
// went to (address and port) and answers that request; else nothing: a sender elsewhere who
// guessed or saw the id plants no address.
std::optional<Address> binding_answer(const Address& server, const TransactionId& sent, const Address& from,
                                      std::span<const std::uint8_t> datagram);
// class * 100 + number of the first ERROR-CODE; 0 without one or when it is short.
int error_code(const Message& message);
// Not in 0/8, 10/8, 100.64/10, 127/8, 169.254/16, 172.16/12, 192.168/16 or 224/3 and above.
bool is_public(std::uint32_t ip);

// Long-term credentials (RFC 5389 15.4): the key is MD5("user:realm:password"), as the bytes stand.
using LongTermKey = Md5;
LongTermKey long_term_key(std::string_view username, std::string_view realm, std::string_view password);
// Appends MESSAGE-INTEGRITY under the key, with the length set to end just after it.
void put_integrity(std::vector<std::uint8_t>& bytes, std::span<const std::uint8_t> key);
// true when the datagram parses and its MESSAGE-INTEGRITY is the HMAC-SHA1 under the key of the
// message up to that attribute, with the length set to end after it (a FINGERPRINT may follow).
bool verify_integrity(std::span<const std::uint8_t> datagram, std::span<const std::uint8_t> key);
// The message when its integrity verifies, without the attributes after MESSAGE-INTEGRITY (which
// anyone on the path could have added); else nothing.
std::optional<Message> authenticated(std::span<const std::uint8_t> datagram, std::span<const std::uint8_t> key);

}  // namespace net::stun
