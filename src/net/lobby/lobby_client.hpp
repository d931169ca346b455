// The program's connection to the lobby service: a WebSocket over TLS carrying one JSON object per
// text frame each way. A thread of the client's own does all network work; callers append messages
// to send and take received ones, the next of any kind or the next of a kind, waiting at most as
// long as they choose. There is no reconnection: an owner that wants the lobby again makes a new
// client.
#pragma once

#include "net/formats/json.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace net {

struct LobbyOptions {
    std::string version;  // this program's, for the hello
    std::string ca_file;  // empty: QUARREND_TEST_LOBBY_CA, else the system's authorities
    // The clock of the 30 s ping; a test's may run ahead.
    std::function<std::chrono::steady_clock::time_point()> clock;
};

class LobbyClient {
public:
    static constexpr std::size_t kMaxMessage = 4u << 20;  // bytes, pending fragments included
    static constexpr int kPingSeconds = 30;

    explicit LobbyClient(LobbyOptions options = {});
    ~LobbyClient();
    LobbyClient(const LobbyClient&) = delete;
    LobbyClient& operator=(const LobbyClient&) = delete;

    // Starts the thread once: it connects to url and sends the hello first. kind is left out of the
    // hello when empty. Failures show later through closed and error().
    void connect(const std::string& build, const std::string& name, const std::string& url,
                 const std::string& kind);
    // Queues a message; the thread sends it within a pass (about 20 ms).
    void send(const Json& message);
    // The oldest received message, waiting up to timeout_ms for one (never when 0 or less).
    std::optional<Json> next(std::int32_t timeout_ms);
    // The oldest message whose "t" is type or "error", others left in place; nothing at once when
    // the connection has ended and none is queued.
    std::optional<Json> wait_for(const std::string& type, std::int32_t timeout_ms);
    std::string error() const;

    std::atomic<bool> connected{false};
    std::atomic<bool> closed{false};

private:
    void run(std::string url, std::string hello);
    void end(std::string why);
    std::chrono::steady_clock::time_point now() const;

    LobbyOptions options_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::string> outgoing_;
    std::deque<Json> incoming_;
    std::string error_text_;
};

class WebSocket;
// Takes every frame waiting on the connection into messages: each whole text that is one JSON
// value (and not the lobby's "pong") goes to deliver; binary frames and other texts are dropped.
// pending holds a message's start between calls. false when the connection has ended, with why.
bool lobby_intake(WebSocket& ws, std::string& pending, std::string& why,
                  const std::function<void(Json&&)>& deliver);

// The hello that opens every connection, as compact JSON text.
std::string lobby_hello(const std::string& build, const std::string& name, const std::string& kind,
                        const std::string& version);

}  // namespace net
