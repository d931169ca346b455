// The lobby client's thread: connect, then passes of sending what is queued, receiving what waits
// and sleeping on the socket for at most 20 ms.
#include "net/lobby/lobby_client.hpp"

#include "net/lobby/lobby_address.hpp"
#include "net/lobby/websocket.hpp"
#include "platform/thread.hpp"

#include <poll.h>

#include <vector>

namespace net {

namespace {

// Sent after 30 s without a frame, so that idle connections stay open through middle boxes.
const std::string kPing = "ping";

// Prefers the connection's own error text and falls back to libcurl's general words for the code.
std::string failure_text(WebSocket& ws, CURLcode rc) {
    const std::string& detail = ws_error(ws);
    return "the lobby: " + (detail.empty() ? std::string(curl_easy_strerror(rc)) : detail);
}

}  // namespace

// Reads until libcurl has nothing more (CURLE_AGAIN), the one way to return true. A message may
// arrive in several reads and several calls, which is why pending belongs to the caller.
bool lobby_intake(WebSocket& ws, std::string& pending, std::string& why,
                  const std::function<void(Json&&)>& deliver) {
    char buffer[16384];
    for (;;) {
        std::size_t n = 0;
        const curl_ws_frame* meta = nullptr;
        const CURLcode rc = ws_recv(ws, buffer, sizeof buffer, &n, &meta);
        if (rc == CURLE_AGAIN) return true;
        if (rc != CURLE_OK) {
            why = failure_text(ws, rc);
            return false;
        }
        if (meta->flags & CURLWS_CLOSE) {
            why = "the lobby closed the connection";
            return false;
        }
        // The lobby, or whatever answers at its address, must not make us hold without end.
        if (pending.size() + n + static_cast<std::uint64_t>(meta->bytesleft) > LobbyClient::kMaxMessage) {
            why = "the lobby sent a message too large";
            return false;
        }
        // Appended only after the check above, which also counts the frame's unread rest. So
        // pending stays within kMaxMessage, and a frame announcing more is refused at its first
        // piece.
        pending.append(buffer, n);
        // A message is whole once its frame has no bytes left and no further fragment follows. A
        // 40,000-byte frame that fills the buffer each time comes as 16384, 16384 and 7232 bytes,
        // with bytesleft 23616, 7232 and 0.
        if (meta->bytesleft != 0 || (meta->flags & CURLWS_CONT)) continue;
        if ((meta->flags & CURLWS_TEXT) && pending != "pong")
            if (auto value = parse_json(pending)) deliver(std::move(*value));
        pending.clear();
    }
}

std::string lobby_hello(const std::string& build, const std::string& name, const std::string& kind,
                        const std::string& version) {
    Json hello = Json::empty_object();
    hello.set("t", Json::of_text("hello"));
    hello.set("build", Json::of_text(build));
    hello.set("name", Json::of_text(name));
    hello.set("version", Json::of_text(version));
    if (!kind.empty()) hello.set("kind", Json::of_text(kind));
    return hello.write();
}

LobbyClient::LobbyClient(LobbyOptions options) : options_(std::move(options)) {
    ws_global_init();
    if (options_.ca_file.empty()) options_.ca_file = lobby_ca_file();
}

// Joins because run uses this object's members. stop_ is read only between passes, so a connection
// attempt in progress is waited out, and messages queued just before may go unsent.
LobbyClient::~LobbyClient() {
    stop_.exchange(true);
    if (thread_.joinable()) thread_.join();
}

std::chrono::steady_clock::time_point LobbyClient::now() const {
    return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
}

void LobbyClient::connect(const std::string& build, const std::string& name, const std::string& url,
                          const std::string& kind) {
    // The thread stays joinable until the destructor joins it, so a second call does nothing, even
    // after the first connection failed.
    if (thread_.joinable()) return;
    thread_ = std::thread(&LobbyClient::run, this, url, lobby_hello(build, name, kind, options_.version));
}

void LobbyClient::send(const Json& message) {
    std::string text = message.write();
    std::lock_guard<std::mutex> g(lock_);
    outgoing_.push_back(std::move(text));
}

// What is queued is still handed out after the connection ended; closed only stops the waiting.
std::optional<Json> LobbyClient::next(std::int32_t timeout_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock<std::mutex> g(lock_);
    if (timeout_ms > 0) wake_.wait_until(g, until, [&] { return !incoming_.empty() || closed.load(); });
    if (incoming_.empty()) return std::nullopt;
    Json m = std::move(incoming_.front());
    incoming_.pop_front();
    return m;
}

// Scans the whole queue from the oldest after each wake-up, before looking at closed or the time,
// so a timeout of 0 still finds a message already there.
std::optional<Json> LobbyClient::wait_for(const std::string& type, std::int32_t timeout_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        for (auto it = incoming_.begin(); it != incoming_.end(); ++it) {
            const Json& t = (*it)["t"];
            if (t.kind == Json::Kind::string && (t.text == type || t.text == "error")) {
                Json m = std::move(*it);
                incoming_.erase(it);
                return m;
            }
        }
        if (closed.load() || std::chrono::steady_clock::now() >= until) return std::nullopt;
        wake_.wait_until(g, until);
    }
}

std::string LobbyClient::error() const {
    std::lock_guard<std::mutex> g(lock_);
    return error_text_;
}

// The reason is stored before closed is set, so a caller that sees closed can read it through
// error().
void LobbyClient::end(std::string why) {
    {
        std::lock_guard<std::mutex> g(lock_);
        error_text_ = std::move(why);
    }
    connected.exchange(false);
    closed.exchange(true);
    wake_.notify_all();
}

// The thread's body. Failures leave through end(); the code after the loop runs only when the
// destructor asked to stop, and leaves closed and error_text_ alone.
void LobbyClient::run(std::string url, std::string hello) {
    platform::name_this_thread("lobby", "lobby client");
    if (url.empty()) return end(kNoLobby);
    WsOptions ws_options;
    ws_options.ca_file = options_.ca_file;
    CURLcode code;
    std::string why;
    WebSocketHandle ws = ws_connect(url, ws_options, &code, &why);
    if (!ws) return end(code == CURLE_FAILED_INIT ? why : "the lobby: " + why);
    auto failure = [&](CURLcode rc) { return failure_text(*ws, rc); };

    connected.exchange(true);
    {
        std::lock_guard<std::mutex> g(lock_);
        // At the front, because send() may have queued messages before the connection stood.
        outgoing_.push_front(std::move(hello));
    }
    // now() can be a test's clock and drives only the ping; next and wait_for time their waits by
    // the real one.
    auto last_send = now();
    std::string pending;
    const auto deliver = [this](Json&& value) {
        {
            std::lock_guard<std::mutex> g(lock_);
            incoming_.push_back(std::move(value));
        }
        wake_.notify_all();
    };
    std::deque<std::string> unsent;  // refused with "try again": sent first next pass, in order
    while (!stop_.load()) {
        std::deque<std::string> taken;
        {
            std::lock_guard<std::mutex> g(lock_);
            // Swapped out so that the lock isn't held during network calls and send() never waits
            // for them.
            taken.swap(outgoing_);
        }
        if (!unsent.empty()) {
            taken.insert(taken.begin(), std::make_move_iterator(unsent.begin()), std::make_move_iterator(unsent.end()));
            unsent.clear();
        }
        // Only when nothing else is to be sent. A refused ping sits in unsent, so taken isn't
        // empty next pass and no second one piles up.
        if (taken.empty() && now() - last_send > std::chrono::seconds(kPingSeconds)) taken.push_back(kPing);
        for (std::size_t i = 0; i < taken.size(); ++i) {
            std::size_t sent = 0;
            const CURLcode rc = ws_send(*ws, taken[i].data(), taken[i].size(), &sent, 0, CURLWS_TEXT);
            // The refused message and all after it are kept. If the second of three is refused,
            // the next pass sends the second, the third, then anything queued since.
            if (rc == CURLE_AGAIN) {
                unsent.assign(std::make_move_iterator(taken.begin() + static_cast<std::ptrdiff_t>(i)),
                              std::make_move_iterator(taken.end()));
                break;
            }
            if (rc != CURLE_OK) return end(failure(rc));
            last_send = now();
        }
        std::string why;
        if (!lobby_intake(*ws, pending, why, deliver)) return end(why);
        // Intake has just read until nothing was left, so sleeping on the socket doesn't hold back
        // data libcurl already had. A newly queued message doesn't end the sleep; it waits up to
        // 20 ms.
        pollfd p{ws_socket(*ws), POLLIN, 0};
        ::poll(&p, 1, 20);
    }
    std::size_t sent = 0;
    ws_send(*ws, "", 0, &sent, 0, CURLWS_CLOSE);
    ws.reset();
    connected.exchange(false);
}

}  // namespace net
