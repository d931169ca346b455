// A WebSocket client (RFC 6455) over libcurl's connect-only mode. Debian's libcurl has no
// WebSocket of its own: libcurl does the DNS, TCP, TLS and certificate check of an https
// connection, and this layer does the upgrade and the framing over curl_easy_send/curl_easy_recv.
// Where the running libcurl lists "ws" among its protocols, its own WebSocket is used instead.
// ws_send and ws_recv have the shape and the flags of libcurl's curl_ws_send and curl_ws_recv, so
// the client above them reads the same either way.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace net {

struct WsOptions {
    std::string ca_file;  // CURLOPT_CAINFO when not empty
    std::string user_agent = "quarrend-recomp";
    long connect_timeout_seconds = 10;  // the connection, TLS and the upgrade together
};

class WebSocket;

// libcurl's global start, once per process whatever the threads; its end runs at exit.
void ws_global_init();
struct WebSocketDeleter {
    void operator()(WebSocket* ws) const;
};
using WebSocketHandle = std::unique_ptr<WebSocket, WebSocketDeleter>;

// Opens a "wss://" (or "ws://") URL. On failure gives nothing, the code, and in *error a short
// sentence: libcurl's text for the code, or what was wrong with the server's answer.
WebSocketHandle ws_connect(const std::string& url, const WsOptions& options, CURLcode* code, std::string* error);

// Sends one frame (CURLWS_TEXT, CURLWS_BINARY, CURLWS_PING, CURLWS_PONG or CURLWS_CLOSE; with
// CURLWS_CONT it is a fragment that later calls continue). A frame once begun goes out whole before
// the call returns; CURLE_AGAIN means nothing of it went out. fragsize is unused (CURLWS_OFFSET is
// not offered).
CURLcode ws_send(WebSocket& ws, const void* buffer, std::size_t length, std::size_t* sent, curl_off_t fragsize,
                 unsigned int flags);
// Receives what is waiting of the current frame, up to length bytes; CURLE_AGAIN when nothing is.
// *meta tells the frame's kind (a continuation carries its message's kind, and CURLWS_CONT while
// more fragments follow), how much of the frame came before and how much is left. Pings are
// answered here and not handed up; pongs are dropped.
CURLcode ws_recv(WebSocket& ws, void* buffer, std::size_t length, std::size_t* received,
                 const struct curl_ws_frame** meta);
// The socket to wait on.
curl_socket_t ws_socket(const WebSocket& ws);
// Why the last call failed, when the fault was the server's (its framing) rather than libcurl's.
const std::string& ws_error(const WebSocket& ws);

// For the tests and the fuzz targets: a connection with no network under it, whose received bytes
// are the ones given (then nothing more, CURLE_AGAIN) and whose sent frames are kept in *sent.
WebSocketHandle ws_over_bytes(std::span<const std::uint8_t> received, std::vector<std::uint8_t>* sent);

// The pieces, open for the tests and the fuzz targets.
namespace ws {

constexpr std::uint8_t kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10;
constexpr std::size_t kMaxHandshake = 16 * 1024;

// One frame as it goes on the wire; mask null sends it unmasked (as a server would).
std::vector<std::uint8_t> encode_frame(std::uint8_t opcode, bool fin, std::span<const std::uint8_t> payload,
                                       const std::uint8_t* mask);

struct FrameHeader {
    enum class Status { more, ok, bad } status = Status::more;
    bool fin = false;
    std::uint8_t opcode = 0;
    bool masked = false;
    std::uint8_t mask[4] = {};
    std::uint64_t length = 0;
    std::size_t header_size = 0;
    std::string why;  // when bad
};
// Reads a frame header from the start of bytes. A client's reader: a masked frame, a reserved bit,
// an unknown opcode, a long or fragmented control frame or a length with its top bit set is bad.
FrameHeader read_frame_header(std::span<const std::uint8_t> bytes);

std::string accept_value(std::string_view key);  // base64(SHA-1(key + the RFC's GUID))
std::string base64(std::span<const std::uint8_t> bytes);

struct Handshake {
    enum class Status { more, ok, bad } status = Status::more;
    std::size_t size = 0;  // of the answer, up to and with its blank line
    std::string why;       // when bad
};
// Reads the server's answer to the upgrade from the start of bytes.
Handshake read_handshake(std::string_view bytes, std::string_view expected_accept);

}  // namespace ws
}  // namespace net
