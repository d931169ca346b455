// The WebSocket layer: the upgrade, the framing and the connection's byte queue. See websocket.hpp.
#include "net/lobby/websocket.hpp"

#include "net/transport/digests.hpp"
#include "platform/random.hpp"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace net {

// The state of one connection, which the functions below share. If native is set, libcurl does the
// upgrade and the framing, and just handle, socket and error matter. Otherwise libcurl carries
// plain bytes, and the queue and the frame fields let ws_recv go on where the last call stopped.
// Nothing here locks, so calls on one connection must not overlap.
class WebSocket {
public:
    CURL* handle = nullptr;
    bool native = false;  // libcurl's own WebSocket
    curl_socket_t socket = CURL_SOCKET_BAD;
    // Cleared at the start of each ws_send and ws_recv. It stays empty where the returned code is
    // all there is to say.
    std::string error;
    bool ended = false;  // a close came or went, or the connection broke

    // Bytes read from the connection and not yet taken, from `start` on.
    std::vector<std::uint8_t> in;
    // Never beyond in.size(); the difference is what is still waiting.
    std::size_t start = 0;

    // The frame being received.
    bool in_frame = false;
    bool frame_fin = false;
    std::uint8_t frame_kind = 0;  // the message's kind for a continuation
    // Payload bytes not yet handed up; the frame is over at 0.
    std::uint64_t frame_left = 0;
    // Payload bytes already handed up, reported as the offset of the next piece.
    std::uint64_t frame_offset = 0;
    bool in_message = false;  // a fragmented message is under way
    // Kept from the message's first frame, since continuations carry opcode 0 and don't repeat it.
    std::uint8_t message_kind = 0;
    // ws_recv hands out a pointer to this in our own framing, so what it says holds until the next
    // call.
    curl_ws_frame meta{};

    bool send_continuing = false;  // the last data frame sent was a fragment with more to come
    std::vector<std::uint8_t>* offline = nullptr;  // ws_over_bytes: where frames sent go

    ~WebSocket() {
        // Also closes the connection. The handle is null for ws_over_bytes, which has none.
        if (handle) curl_easy_cleanup(handle);
    }
};

void ws_global_init() {
    static std::once_flag once;
    // The first caller sets libcurl up and others wait for it, so threads that connect at the same
    // moment are fine. The cleanup is left to the process's exit.
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_ALL);
        std::atexit(curl_global_cleanup);
    });
}

// Stands here because the class is complete in this file, and delete needs the complete type to
// run the destructor.
void WebSocketDeleter::operator()(WebSocket* ws) const { delete ws; }

namespace ws {

// Turns each three bytes into four digits of 6 bits. For the single byte "f", v is 0x660000: the
// top 6 bits are 25, Z, the next are 32, g, and padding makes it Zg==.
std::string base64(std::span<const std::uint8_t> bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out += {digits[v >> 18], digits[v >> 12 & 63], digits[v >> 6 & 63], digits[v & 63]};
    }
    // One or two bytes may be left over. The bits they lack count as zero, and = fills the group
    // up to four characters.
    if (bytes.size() - i == 1) {
        std::uint32_t v = bytes[i] << 16;
        out += {digits[v >> 18], digits[v >> 12 & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8;
        out += {digits[v >> 18], digits[v >> 12 & 63], digits[v >> 6 & 63], '='};
    }
    return out;
}

// The answer RFC 6455 demands for a key: the key's text, not its decoded bytes, joined with the
// RFC's fixed string, then hashed. The 20 bytes of SHA-1 give 28 characters.
std::string accept_value(std::string_view key) {
    std::string joined = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    auto digest = stun::sha1({reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size()});
    return base64(digest);
}

// Builds one whole frame. A null mask gives the form a server sends; otherwise mask must point to
// four bytes, which go into the header and over the payload.
std::vector<std::uint8_t> encode_frame(std::uint8_t opcode, bool fin, std::span<const std::uint8_t> payload,
                                       const std::uint8_t* mask) {
    std::vector<std::uint8_t> out;
    // 14 is the longest header: 2 bytes, 8 of length and 4 of mask.
    out.reserve(payload.size() + 14);
    out.push_back(static_cast<std::uint8_t>((fin ? 0x80 : 0) | opcode));
    const std::uint8_t masked = mask ? 0x80 : 0;
    const std::uint64_t n = payload.size();
    // The RFC wants the shortest form that fits. Up to 125 the length sits in the second byte
    // itself; 126 there means two length bytes follow and 127 means eight, highest first. So 256
    // becomes 126, 0x01, 0x00.
    if (n < 126) {
        out.push_back(static_cast<std::uint8_t>(masked | n));
    } else if (n < 65536) {
        out.insert(out.end(), {static_cast<std::uint8_t>(masked | 126), static_cast<std::uint8_t>(n >> 8),
                               static_cast<std::uint8_t>(n)});
    } else {
        out.push_back(static_cast<std::uint8_t>(masked | 127));
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
    }
    if (!mask) {
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    }
    out.insert(out.end(), mask, mask + 4);
    const std::size_t at = out.size();
    out.resize(at + payload.size());
    // i & 3 goes round the four mask bytes, starting with the first for each frame.
    for (std::size_t i = 0; i < payload.size(); ++i) out[at + i] = payload[i] ^ mask[i & 3];
    return out;
}

// Reads a header from the bytes that have come so far and takes none of them away. An early return
// of h as it was built means more bytes are needed, so the caller can simply ask again with a
// longer span. On ok the caller has to skip header_size bytes itself.
FrameHeader read_frame_header(std::span<const std::uint8_t> b) {
    FrameHeader h;
    if (b.size() < 2) return h;
    auto bad = [&](std::string why) {
        h.status = FrameHeader::Status::bad;
        h.why = std::move(why);
        return h;
    };
    h.fin = b[0] & 0x80;
    h.opcode = b[0] & 0x0f;
    h.masked = b[1] & 0x80;
    // These bits get a meaning through extensions, and read_handshake accepts no extension.
    if (b[0] & 0x70) return bad("a frame with a reserved bit set");
    if (h.masked) return bad("a masked frame from the server");
    const bool control = h.opcode >= 8;
    if (h.opcode != kContinuation && h.opcode != kText && h.opcode != kBinary && h.opcode != kClose &&
        h.opcode != kPing && h.opcode != kPong)
        return bad("a frame of unknown kind " + std::to_string(h.opcode));
    std::uint64_t n = b[1] & 0x7f;
    std::size_t size = 2;
    if (n == 126) {
        // The length field has to be there in full before any of it is used.
        if (b.size() < 4) return h;
        n = std::uint64_t(b[2]) << 8 | b[3];
        size = 4;
    } else if (n == 127) {
        if (b.size() < 10) return h;
        n = 0;
        for (int i = 2; i < 10; ++i) n = n << 8 | b[i];
        size = 10;
        // The RFC keeps this bit zero. It also means that the length fits the signed curl_off_t in
        // which ws_recv reports it.
        if (n >> 63) return bad("a frame length with its top bit set");
    }
    // Has to follow the decoding of the length, as a ping that claims 126 bytes shows itself
    // there. ws_recv counts on this limit when it waits for a whole control frame in the queue.
    if (control && (!h.fin || n > 125)) return bad("a control frame fragmented or over 125 bytes");
    h.length = n;
    h.header_size = size;
    h.status = FrameHeader::Status::ok;
    return h;
}

namespace {

bool same_text(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter: tolower is undefined for a negative char.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Whether a comma-separated header value holds the token.
bool has_token(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        // Without a comma, substr takes the rest and the loop ends after this item. "keep-alive,
        // Upgrade" is compared as keep-alive and then, trimmed, as Upgrade.
        const auto comma = value.find(',');
        if (same_text(trim(value.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

// Starts from the first byte each time and keeps nothing between calls; upgrade() calls it again
// whenever more has come. Its size tells the caller where the server's first frame begins.
Handshake read_handshake(std::string_view bytes, std::string_view expected_accept) {
    Handshake h;
    auto bad = [&](std::string why) {
        h.status = Handshake::Status::bad;
        h.why = std::move(why);
        return h;
    };
    // The search stays within the limit, so an end that lies beyond it counts as not found. The
    // number of bytes then decides between refusing and asking for more.
    const auto end = bytes.substr(0, kMaxHandshake).find("\r\n\r\n");
    if (end == std::string_view::npos || end + 4 > kMaxHandshake) {
        if (bytes.size() >= kMaxHandshake) return bad("the server's answer is over 16 KiB");
        return h;
    }
    h.size = end + 4;
    // Keeps the line end of the last header, so each line in the loop below ends with one, find
    // succeeds and the prefix can be removed.
    std::string_view head = bytes.substr(0, end + 2);
    const auto line_end = head.find("\r\n");
    std::string_view status = head.substr(0, line_end);
    head.remove_prefix(line_end + 2);
    if (status.substr(0, 5) != "HTTP/" || status.find(' ') == std::string_view::npos)
        return bad("the server's answer is not HTTP");
    // Three characters after the first space: "HTTP/1.1 404 Not Found" gives 404.
    std::string_view code = status.substr(status.find(' ') + 1, 3);
    if (code != "101") return bad("the server answered " + std::string(code) + " instead of a WebSocket upgrade");
    bool upgrade = false, connection = false, accepted = false, extension = false;
    while (!head.empty()) {
        const auto eol = head.find("\r\n");
        std::string_view line = head.substr(0, eol);
        head.remove_prefix(eol + 2);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = trim(line.substr(0, colon)), value = trim(line.substr(colon + 1));
        // Header names and the upgrade words compare without regard to case. The accept value is
        // base64, where case carries meaning, so it has to match exactly.
        if (same_text(name, "upgrade")) upgrade = same_text(value, "websocket");
        else if (same_text(name, "connection")) connection = has_token(value, "upgrade");
        else if (same_text(name, "sec-websocket-accept")) accepted = value == expected_accept;
        else if (same_text(name, "sec-websocket-extensions")) extension = true;
    }
    // The order of these checks decides which text an answer with several faults gets.
    if (!upgrade || !connection) return bad("the server's answer is not a WebSocket upgrade");
    if (!accepted) return bad("the server's Sec-WebSocket-Accept is wrong");
    if (extension) return bad("the server chose an extension that wasn't asked for");
    h.status = Handshake::Status::ok;
    return h;
}

}  // namespace ws

namespace {

using Clock = std::chrono::steady_clock;

// True also for an error or a hangup on the socket. The callers ignore the result and try the send
// or receive again, which tells them what happened.
bool wait_socket(curl_socket_t s, short events, int ms) {
    pollfd p{s, events, 0};
    return ::poll(&p, 1, ms) > 0;
}

// Sends all of bytes. With may_refuse, a connection that takes none of them at once gives
// CURLE_AGAIN; once a byte went, the rest follow, waiting on the socket as long as it takes (up
// to a bound for a server that stopped reading).
CURLcode send_all(WebSocket& w, std::span<const std::uint8_t> bytes, bool may_refuse) {
    // Without a connection everything is taken at once, so this path gives neither CURLE_AGAIN nor
    // a timeout.
    if (w.offline) {
        w.offline->insert(w.offline->end(), bytes.begin(), bytes.end());
        return CURLE_OK;
    }
    // Counted from the start of the call, not from the last byte that went.
    const auto bound = Clock::now() + std::chrono::seconds(10);
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t n = 0;
        const CURLcode rc = curl_easy_send(w.handle, bytes.data() + done, bytes.size() - done, &n);
        if (rc == CURLE_OK) {
            done += n;
            continue;
        }
        if (rc != CURLE_AGAIN) return rc;
        // Allowed before the first byte alone. Once part of a frame is out, a caller that tried
        // again would put a new header in the middle of it, and the server would lose its place in
        // the stream.
        if (done == 0 && may_refuse) return CURLE_AGAIN;
        if (Clock::now() > bound) {
            w.error = "the server took no more of a frame for 10 s";
            return CURLE_SEND_ERROR;
        }
        wait_socket(w.socket, POLLOUT, 50);
    }
    return CURLE_OK;
}

// Reads what the connection has into the byte queue. CURLE_AGAIN when it had nothing.
CURLcode fill(WebSocket& w) {
    // Taken bytes are dropped when they make up at least half of the queue, so an erase moves no
    // more bytes than it frees. Both this and the insert below can move the queue's bytes, so
    // callers must ask waiting() again after a fill.
    if (w.start > 0 && w.start * 2 >= w.in.size()) {
        w.in.erase(w.in.begin(), w.in.begin() + static_cast<std::ptrdiff_t>(w.start));
        w.start = 0;
    }
    // No more bytes can come, so a message cut short in ws_over_bytes ends in CURLE_AGAIN.
    if (w.offline) return CURLE_AGAIN;
    std::uint8_t buffer[16384];
    std::size_t n = 0;
    const CURLcode rc = curl_easy_recv(w.handle, buffer, sizeof buffer, &n);
    if (rc != CURLE_OK) return rc;
    // CURLE_OK with no bytes is how curl_easy_recv reports that the other side closed the
    // connection.
    if (n == 0) {
        w.error = "the connection was dropped";
        w.ended = true;
        return CURLE_RECV_ERROR;
    }
    w.in.insert(w.in.end(), buffer, buffer + n);
    return CURLE_OK;
}

// A view into the queue, not a copy. Moving start leaves it valid; fill may not.
std::span<const std::uint8_t> waiting(const WebSocket& w) { return {w.in.data() + w.start, w.in.size() - w.start}; }

// For failures after which the place in the stream is lost. With ended set, later calls fail at
// once and don't read payload as a header.
CURLcode broken(WebSocket& w, std::string why) {
    w.error = std::move(why);
    w.ended = true;
    return CURLE_RECV_ERROR;
}

CURLcode send_frame(WebSocket& w, std::uint8_t opcode, bool fin, std::span<const std::uint8_t> payload,
                    bool may_refuse) {
    std::uint8_t mask[4];
    // The RFC asks for an unpredictable mask for each frame. When a frame is refused and sent
    // again it gets a new mask, which is fine because no byte of the first try went out.
    platform::random_bytes(mask, sizeof mask);
    return send_all(w, ws::encode_frame(opcode, fin, payload, mask), may_refuse);
}

// The upgrade over the connection libcurl made.
CURLcode upgrade(WebSocket& w, const std::string& host, const std::string& target, const std::string& agent,
                 Clock::time_point bound, std::string* error) {
    // 16 random bytes, as the RFC sets it, which base64 makes into 24 characters.
    std::uint8_t raw_key[16];
    platform::random_bytes(raw_key, sizeof raw_key);
    const std::string key = ws::base64(raw_key);
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                                "\r\nSec-WebSocket-Version: 13\r\nUser-Agent: " + agent + "\r\n\r\n";
    // Sent with may_refuse off, so a connection that is busy is waited for and the loop below
    // starts with the whole request gone.
    CURLcode rc = send_all(w, {reinterpret_cast<const std::uint8_t*>(request.data()), request.size()}, false);
    if (rc != CURLE_OK) {
        *error = w.error.empty() ? curl_easy_strerror(rc) : w.error;
        return rc;
    }
    const std::string expected = ws::accept_value(key);
    for (;;) {
        const auto have = waiting(w);
        // Parses before it reads, and does so again over everything that has come, since an answer
        // can arrive in several parts.
        const auto h = ws::read_handshake({reinterpret_cast<const char*>(have.data()), have.size()}, expected);
        if (h.status == ws::Handshake::Status::ok) {
            w.start += h.size;  // frames that came with the answer stay queued
            return CURLE_OK;
        }
        if (h.status == ws::Handshake::Status::bad) {
            *error = h.why;
            return CURLE_WEIRD_SERVER_REPLY;
        }
        rc = fill(w);
        if (rc == CURLE_AGAIN) {
            // Looked at when the connection had nothing, so an answer that is already here is
            // taken even if the time has just run out.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(bound - Clock::now()).count();
            if (left <= 0) {
                *error = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
                return CURLE_OPERATION_TIMEDOUT;
            }
            // Waits 100 ms at most, and less when less time is left.
            wait_socket(w.socket, POLLIN, static_cast<int>(std::min<long long>(left, 100)));
        } else if (rc != CURLE_OK) {
            *error = rc == CURLE_RECV_ERROR && !w.error.empty() ? "the server closed the connection during the upgrade"
                                                                 : curl_easy_strerror(rc);
            return rc;
        }
    }
}

// Asks the libcurl that is loaded at run time, not the headers of the build. The list of protocols
// ends with a null pointer.
bool libcurl_has_websocket() {
    const auto* info = curl_version_info(CURLVERSION_NOW);
    for (auto p = info->protocols; p && *p; ++p)
        if (std::strcmp(*p, "wss") == 0) return true;
    return false;
}

}  // namespace

// Goes through four steps: take the address apart, let libcurl connect, find the socket, and do
// the upgrade here if libcurl didn't. Each failure leaves through fail, which sets code and error
// and gives an empty handle; w then frees the libcurl handle by itself.
WebSocketHandle ws_connect(const std::string& url, const WsOptions& options, CURLcode* code, std::string* error) {
    auto fail = [&](CURLcode rc, std::string why) {
        *code = rc;
        *error = std::move(why);
        return WebSocketHandle{};
    };
    ws_global_init();
    // Taken before connecting, so the upgrade gets what the connection left of the time and not a
    // full share of its own.
    const auto bound = Clock::now() + std::chrono::seconds(options.connect_timeout_seconds);
    CURLU* parts = curl_url();
    if (!parts) return fail(CURLE_OUT_OF_MEMORY, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    std::string scheme, host, port, path, query;
    // The flag lets ws and wss be parsed by a libcurl that doesn't support them. If parsing fails,
    // scheme stays empty and the check below refuses the address.
    if (curl_url_set(parts, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        auto get = [&](CURLUPart part, std::string& out) {
            char* text = nullptr;
            // A part the address lacks, such as the port, leaves its string empty. The text
            // belongs to libcurl, so it is copied before it is freed.
            if (curl_url_get(parts, part, &text, 0) == CURLUE_OK && text) out = text;
            curl_free(text);
        };
        get(CURLUPART_SCHEME, scheme);
        get(CURLUPART_HOST, host);
        get(CURLUPART_PORT, port);
        get(CURLUPART_PATH, path);
        get(CURLUPART_QUERY, query);
    }
    curl_url_cleanup(parts);
    if (scheme != "wss" && scheme != "ws") return fail(CURLE_URL_MALFORMAT, curl_easy_strerror(CURLE_URL_MALFORMAT));

    WebSocketHandle w(new WebSocket);
    w->handle = curl_easy_init();
    if (!w->handle) return fail(CURLE_FAILED_INIT, "can't start libcurl");
    w->native = libcurl_has_websocket();
    // The authority also serves as the Host header. For wss with host x and path /v1/lobby, a
    // libcurl without WebSocket is given https with the same host and path, and the target
    // /v1/lobby goes into our own request.
    const std::string authority = host + (port.empty() ? "" : ":" + port);
    const std::string target = (path.empty() ? "/" : path) + (query.empty() ? "" : "?" + query);
    const std::string connect_url =
        w->native ? url : (scheme == "wss" ? "https://" : "http://") + authority + target;
    curl_easy_setopt(w->handle, CURLOPT_URL, connect_url.c_str());
    // With 1 libcurl stops after the connection and TLS; with 2 it does the WebSocket upgrade as
    // well. The option is read as a long from a variadic call, hence the suffixes.
    curl_easy_setopt(w->handle, CURLOPT_CONNECT_ONLY, w->native ? 2L : 1L);
    curl_easy_setopt(w->handle, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_seconds);
    curl_easy_setopt(w->handle, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_REVOKE_BEST_EFFORT | CURLSSLOPT_NATIVE_CA));
    curl_easy_setopt(w->handle, CURLOPT_USERAGENT, options.user_agent.c_str());
    // Keeps libcurl from using signals for its timeouts, which doesn't go together with threads.
    curl_easy_setopt(w->handle, CURLOPT_NOSIGNAL, 1L);
    // Left unset when no file is given, so that libcurl's usual authorities stay in force.
    if (!options.ca_file.empty()) curl_easy_setopt(w->handle, CURLOPT_CAINFO, options.ca_file.c_str());
    CURLcode rc = curl_easy_perform(w->handle);
    if (rc != CURLE_OK) return fail(rc, curl_easy_strerror(rc));
    // Must come before the upgrade, whose waits poll this socket.
    curl_easy_getinfo(w->handle, CURLINFO_ACTIVESOCKET, &w->socket);
    if (!w->native) {
        std::string why;
        rc = upgrade(*w, authority, target, options.user_agent, bound, &why);
        if (rc != CURLE_OK) return fail(rc, why);
    }
    *code = CURLE_OK;
    error->clear();
    return w;
}

// A WebSocket with no connection: reads come from a copy of received, and frames sent, pongs and
// close answers included, are added to sent. That vector isn't owned and must outlive the handle.
WebSocketHandle ws_over_bytes(std::span<const std::uint8_t> received, std::vector<std::uint8_t>* sent) {
    WebSocketHandle w(new WebSocket);
    w->in.assign(received.begin(), received.end());
    w->offline = sent;
    return w;
}

// Meant for poll. Bytes already in the queue don't make the socket readable, so call ws_recv until
// it gives CURLE_AGAIN before waiting on this.
curl_socket_t ws_socket(const WebSocket& w) { return w.socket; }
// Refers to the connection's own text, which the next ws_send or ws_recv clears.
const std::string& ws_error(const WebSocket& w) { return w.error; }

// In our own framing one call makes one frame, and sent ends up as 0 or as the whole length.
// CURLE_AGAIN means that nothing went, so the same call can be made again.
CURLcode ws_send(WebSocket& w, const void* buffer, std::size_t length, std::size_t* sent, curl_off_t fragsize,
                 unsigned int flags) {
    *sent = 0;
    w.error.clear();
    if (w.native) return curl_ws_send(w.handle, buffer, length, sent, fragsize, flags);
    // CURLWS_OFFSET sends one frame over several calls, which our own framing doesn't offer.
    if (flags & CURLWS_OFFSET) return CURLE_NOT_BUILT_IN;
    if (w.ended) {
        w.error = "the connection has ended";
        return CURLE_SEND_ERROR;
    }
    std::uint8_t opcode;
    bool fin = true;
    if (flags & CURLWS_CLOSE) opcode = ws::kClose;
    else if (flags & CURLWS_PING) opcode = ws::kPing;
    else if (flags & CURLWS_PONG) opcode = ws::kPong;
    else {
        // After a fragment with more to come, the next data frame has to be a continuation,
        // whatever kind the flags name. Three sends with CONT, CONT and no CONT become text,
        // continuation and final continuation.
        opcode = w.send_continuing ? ws::kContinuation : (flags & CURLWS_BINARY) ? ws::kBinary : ws::kText;
        fin = !(flags & CURLWS_CONT);
    }
    // The RFC's limit for control frames, the same that read_frame_header holds the server to.
    if (opcode >= 8 && length > 125) return CURLE_BAD_FUNCTION_ARGUMENT;
    const CURLcode rc =
        send_frame(w, opcode, fin, {static_cast<const std::uint8_t*>(buffer), length}, true);
    if (rc != CURLE_OK) return rc;
    // Changed after the frame went out, so a send that was refused picks the same opcode when it
    // is tried again. Control frames may go between fragments and leave this as it is.
    if (opcode < 8) w.send_continuing = !fin;
    if (opcode == ws::kClose) w.ended = true;
    *sent = length;
    return CURLE_OK;
}

// Hands up one piece of one data frame, or a close. Pings and pongs are dealt with on the way and
// not shown. CURLE_AGAIN can come at any point; what has been read stays in the queue and the
// fields, so the next call carries on from there.
CURLcode ws_recv(WebSocket& w, void* buffer, std::size_t length, std::size_t* received,
                 const struct curl_ws_frame** meta) {
    *received = 0;
    w.error.clear();
    if (w.native) {
        curl_ws_frame* m = nullptr;
        const CURLcode rc = curl_ws_recv(w.handle, buffer, length, received, &m);
        *meta = m;
        return rc;
    }
    if (w.ended) return broken(w, "the connection has ended");
    for (;;) {
        if (!w.in_frame) {
            const auto h = ws::read_frame_header(waiting(w));
            if (h.status == ws::FrameHeader::Status::bad) return broken(w, "the server broke the WebSocket protocol: " + h.why);
            if (h.status == ws::FrameHeader::Status::more) {
                // Nothing has been taken yet, so after a fill the header is read again from its
                // first byte.
                const CURLcode rc = fill(w);
                if (rc != CURLE_OK) return rc;
                continue;
            }
            if (h.opcode >= 8) {
                // A control frame is handled whole; it is at most 125 bytes.
                if (waiting(w).size() < h.header_size + h.length) {
                    const CURLcode rc = fill(w);
                    if (rc != CURLE_OK) return rc;
                    continue;
                }
                const auto payload = waiting(w).subspan(h.header_size, h.length);
                std::vector<std::uint8_t> body(payload.begin(), payload.end());
                // Taken off the queue before the answer goes out, so a send that fails doesn't
                // leave the ping to be answered twice.
                w.start += h.header_size + h.length;
                if (h.opcode == ws::kPing) {
                    // Waits for a busy connection and doesn't give up with CURLE_AGAIN, as nobody
                    // would send this pong again. The loop then goes on to the next frame, and a
                    // fragmented message under way isn't disturbed.
                    const CURLcode rc = send_frame(w, ws::kPong, true, body, false);
                    if (rc != CURLE_OK) return rc;
                    continue;
                }
                if (h.opcode == ws::kPong) continue;
                // A close: answered with its status code, then handed up.
                send_frame(w, ws::kClose, true, std::span(body).first(std::min<std::size_t>(body.size(), 2)), false);
                // Set whether or not the answer to the close went out, since the connection is
                // over either way.
                w.ended = true;
                // The caller sees the close's body, status code first. What doesn't fit the buffer
                // is counted in bytesleft.
                const std::size_t n = std::min(length, body.size());
                if (n > 0) std::memcpy(buffer, body.data(), n);
                *received = n;
                w.meta = curl_ws_frame{0, CURLWS_CLOSE, 0, static_cast<curl_off_t>(body.size() - n), n};
                *meta = &w.meta;
                return CURLE_OK;
            }
            if (h.opcode == ws::kContinuation) {
                if (!w.in_message) return broken(w, "the server broke the WebSocket protocol: a continuation with no message begun");
                w.frame_kind = w.message_kind;
            } else {
                if (w.in_message) return broken(w, "the server broke the WebSocket protocol: a new message inside a fragmented one");
                // Remembers the kind for continuations that may follow, which take it from
                // message_kind above.
                w.message_kind = w.frame_kind = h.opcode;
            }
            w.in_message = !h.fin;
            // The header leaves the queue together with in_frame being set, so a call that returns
            // from here on can't read it twice.
            w.start += h.header_size;
            w.in_frame = true;
            w.frame_fin = h.fin;
            w.frame_left = h.length;
            w.frame_offset = 0;
        }
        auto have = waiting(w);
        // A frame without payload skips the fill and is handed up with no bytes. An empty last
        // fragment needs that to end its message.
        if (have.empty() && w.frame_left > 0) {
            const CURLcode rc = fill(w);
            if (rc != CURLE_OK) return rc;
            have = waiting(w);
        }
        // The smallest of what the caller has room for, what the frame still has and what has
        // arrived. A frame of 40000 bytes read into 16384 takes at least three calls, with offsets
        // 0, 16384 and 32768 if enough is queued.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({length, w.frame_left, have.size()}));
        if (n > 0) std::memcpy(buffer, have.data(), n);
        w.start += n;
        w.frame_left -= n;
        const int kind = w.frame_kind == ws::kText ? CURLWS_TEXT : CURLWS_BINARY;
        // Two signs for the caller: CURLWS_CONT says that more frames of the message follow, and
        // frame_left that more of this frame does. The message is over when neither holds.
        w.meta = curl_ws_frame{0, kind | (w.frame_fin ? 0 : CURLWS_CONT), static_cast<curl_off_t>(w.frame_offset),
                               static_cast<curl_off_t>(w.frame_left), n};
        // Moved on after meta was filled, so meta holds the offset at which this piece starts.
        w.frame_offset += n;
        // The next call then starts with a new header.
        if (w.frame_left == 0) w.in_frame = false;
        *received = n;
        *meta = &w.meta;
        return CURLE_OK;
    }
}

}  // namespace net
