// Fuzz targets of the lobby's WebSocket, one per build (NET_LOBBY_TARGET): the frame reader over a
// connection whose bytes are the input, the upgrade answer's reader, and the client's intake of
// messages. Each checks what must hold whatever the bytes.
#include "net/lobby/lobby_client.hpp"
#include "net/lobby/websocket.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// The first byte chooses the reading buffer's size, so frames are taken in pieces too.
void fuzz_frames(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const std::size_t chunk = 1 + data[0] % 64;
    std::vector<std::uint8_t> sent;
    auto ws = net::ws_over_bytes({data + 1, size - 1}, &sent);
    std::vector<char> buffer(chunk);
    std::size_t total = 0;
    for (;;) {
        std::size_t n = 0;
        const curl_ws_frame* meta = nullptr;
        const CURLcode rc = net::ws_recv(*ws, buffer.data(), buffer.size(), &n, &meta);
        if (rc != CURLE_OK) {
            check(rc == CURLE_AGAIN || !net::ws_error(*ws).empty());
            break;
        }
        check(n <= chunk && meta && meta->len == n && meta->bytesleft >= 0 && meta->offset >= 0);
        total += n;
        check(total <= size);
        if (meta->flags & CURLWS_CLOSE) break;
    }
    // Whatever was answered (pongs, a close) went out as masked client frames.
    for (std::size_t at = 0; at < sent.size();) {
        check(sent.size() - at >= 6 && (sent[at + 1] & 0x80));
        std::uint64_t length = sent[at + 1] & 0x7f;
        check(length <= 125);
        at += 6 + length;
        check(at <= sent.size());
    }
}

void fuzz_handshake(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto h = net::ws::read_handshake(text, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    using S = net::ws::Handshake::Status;
    if (h.status == S::ok) check(h.size >= 4 && h.size <= size && h.size <= net::ws::kMaxHandshake);
    if (h.status == S::more) check(size < net::ws::kMaxHandshake);
    check((h.status == S::bad) == !h.why.empty());
}

void fuzz_intake(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> sent;
    auto ws = net::ws_over_bytes({data, size}, &sent);
    std::string pending, why;
    std::size_t delivered = 0;
    const bool open = net::lobby_intake(*ws, pending, why, [&](net::Json&& value) {
        ++delivered;
        const std::string text = value.write();
        const auto again = net::parse_json(text);
        check(again && again->write() == text);
    });
    check(open == why.empty());
    check(pending.size() <= net::LobbyClient::kMaxMessage);
    check(delivered <= size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
#if NET_LOBBY_TARGET == 0
    fuzz_frames(data, size);
#elif NET_LOBBY_TARGET == 1
    fuzz_handshake(data, size);
#else
    fuzz_intake(data, size);
#endif
    return 0;
}
