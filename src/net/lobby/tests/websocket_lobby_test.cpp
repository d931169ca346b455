// The WebSocket layer against python3-websockets over TLS on loopback (fake_lobby.py), with a
// certificate the test makes. The lobby refuses unmasked frames, so every answer checks our masking.
#include "net/lobby/websocket.hpp"

#include "fake_lobby_process.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// What read_message gathered. If code isn't CURLE_OK, text holds what came before the failure and
// may be part of a message.
struct Message {
    CURLcode code = CURLE_OK;
    int flags = 0;
    std::string text;
    std::string error;
    int frames = 0;
};

// Reads one whole message (or a close), waiting on the socket; the bound only guards against a hang.
Message read_message(net::WebSocket& ws) {
    Message m;
    const auto hang_bound = Clock::now() + std::chrono::seconds(30);
    char buffer[16384];
    for (;;) {
        std::size_t n = 0;
        const curl_ws_frame* meta = nullptr;
        // Reading comes before waiting: bytes may already be queued above the socket, and poll
        // would not report those.
        const CURLcode rc = net::ws_recv(ws, buffer, sizeof buffer, &n, &meta);
        if (rc == CURLE_AGAIN) {
            // Looked at when nothing has come, so a long message that keeps arriving isn't cut
            // off.
            if (Clock::now() > hang_bound) {
                m.code = CURLE_OPERATION_TIMEDOUT;
                return m;
            }
            pollfd p{net::ws_socket(ws), POLLIN, 0};
            // The result isn't needed, since the next ws_recv tells what happened. The 100 ms make
            // sure the bound is looked at again.
            poll(&p, 1, 100);
            continue;
        }
        if (rc != CURLE_OK) {
            m.code = rc;
            m.error = net::ws_error(ws);
            return m;
        }
        m.text.append(buffer, n);
        m.flags = meta->flags;
        // Offset 0 marks a frame's first piece, so a frame read in several pieces counts once and
        // an empty frame counts too.
        if (meta->offset == 0) ++m.frames;
        // bytesleft speaks of this frame and CURLWS_CONT of the message, so both must say that
        // nothing follows. A message of 1 MiB takes at least 64 rounds with this buffer.
        if (meta->bytesleft == 0 && !(meta->flags & CURLWS_CONT)) return m;
    }
}

CURLcode send_text(net::WebSocket& ws, const std::string& text, unsigned flags = CURLWS_TEXT) {
    std::size_t sent = 0;
    CURLcode rc;
    while ((rc = net::ws_send(ws, text.data(), text.size(), &sent, 0, flags)) == CURLE_AGAIN) {
        pollfd p{net::ws_socket(ws), POLLOUT, 0};
        poll(&p, 1, 100);
    }
    return rc;
}

// Each test gets a lobby and a folder of its own, so what one test makes the lobby do can't reach
// another.
class WebSocketLobby : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // A skip or a failed assertion in SetUp keeps the test's body from running, so the tests
        // may count on a started lobby.
        if (!lobbytest::lobby_available(why)) GTEST_SKIP() << why;
        folder_ = testsupport::fresh_folder("ws-lobby");
        ASSERT_TRUE(lobby_.start(folder_, "", why)) << why;
    }
    // An empty ca stands for the lobby's own authority. On success error is set too, to an empty
    // text.
    net::WebSocketHandle connect(std::string* error = nullptr, const std::string& ca = "") {
        net::WsOptions options;
        options.ca_file = ca.empty() ? lobby_.ca_file() : ca;
        CURLcode code;
        std::string why;
        auto ws = net::ws_connect(lobby_.url(), options, &code, &why);
        if (error) *error = why;
        return ws;
    }
    std::string folder_;
    lobbytest::FakeLobby lobby_;
};

TEST_F(WebSocketLobby, MessagesBothWaysWholeWhateverTheirSize) {
    std::string why;
    auto ws = connect(&why);
    ASSERT_TRUE(ws) << why;
    ASSERT_EQ(send_text(*ws, R"({"t":"hello"})"), CURLE_OK);
    Message m = read_message(*ws);
    EXPECT_EQ(m.text, R"({"t":"welcome","country":"nl","turn":false})");
    EXPECT_EQ(m.flags, CURLWS_TEXT);

    // The comma operator makes the send finish before the read starts. The send's result is
    // dropped, since a failed send shows in the message that is read.
    m = (send_text(*ws, R"({"t":"test","do":"fragments"})"), read_message(*ws));
    EXPECT_EQ(m.text, R"({"t":"fragments","n":3})");
    EXPECT_GE(m.frames, 3);  // websockets may end a fragmented message with an empty last frame

    // Both sizes are far above the 16 KiB buffer, so the message has to be put together from many
    // pieces.
    for (std::size_t size : {std::size_t(1) << 20, std::size_t(5) << 20}) {
        m = (send_text(*ws, R"({"t":"test","do":"big","n":)" + std::to_string(size) + "}"), read_message(*ws));
        EXPECT_EQ(m.code, CURLE_OK);
        EXPECT_EQ(m.text.size(), size);
        // 18 is the length of the text up to and including the quote that opens the padding.
        EXPECT_EQ(m.text.substr(0, 18), R"({"t":"big","pad":")");
    }

    // Large and fragmented messages from us, masked frame by frame, come back as one.
    const std::string big = R"({"t":"echo","pad":")" + std::string(300000, 'q') + R"("})";
    m = (send_text(*ws, big), read_message(*ws));
    EXPECT_EQ(m.text, big);
    // Three frames of one message, cut in the middle of the word echo, so just the joined text is
    // valid. The text flag is passed each time; ws_send itself turns the later frames into
    // continuations.
    ASSERT_EQ(send_text(*ws, R"({"t":"ec)", CURLWS_TEXT | CURLWS_CONT), CURLE_OK);
    ASSERT_EQ(send_text(*ws, R"(ho","n":)", CURLWS_TEXT | CURLWS_CONT), CURLE_OK);
    ASSERT_EQ(send_text(*ws, R"(2})"), CURLE_OK);
    EXPECT_EQ(read_message(*ws).text, R"({"t":"echo","n":2})");

    m = (send_text(*ws, R"({"t":"test","do":"odd"})"), read_message(*ws));
    for (const char* expected : {"pong", "pong ", R"({"a":1}{"b":2})", R"({"a":1} x)"}) {
        EXPECT_EQ(m.text, expected);
        EXPECT_EQ(m.flags, CURLWS_TEXT);
        // Reads ahead at the end of each round, so that after the fourth text m already holds the
        // binary message checked below.
        m = read_message(*ws);
    }
    EXPECT_EQ(m.text, R"({"t":"binary"})");
    EXPECT_EQ(m.flags, CURLWS_BINARY);
    EXPECT_EQ(read_message(*ws).text, R"({"t":"after"})");
    const auto got = lobby_.received();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), R"({"t":"hello"})");
}

TEST_F(WebSocketLobby, PingsAreAnsweredWithTheirPayload) {
    auto ws = connect();
    ASSERT_TRUE(ws);
    // No pong is sent here: ws_recv answers the ping while read_message waits for the lobby's next
    // text.
    send_text(*ws, R"({"t":"test","do":"ping"})");
    const Message m = read_message(*ws);
    EXPECT_EQ(m.code, CURLE_OK) << m.error;
    EXPECT_EQ(m.text, R"({"t":"pinged"})");
}

TEST_F(WebSocketLobby, CloseAndDropEndTheConnection) {
    auto ws = connect();
    ASSERT_TRUE(ws);
    send_text(*ws, R"({"t":"test","do":"close"})");
    Message m = read_message(*ws);
    EXPECT_EQ(m.code, CURLE_OK);
    // The close is handed up once, as a message with its own flag. After it both directions fail,
    // as the next two lines check.
    EXPECT_EQ(m.flags, CURLWS_CLOSE);
    EXPECT_EQ(read_message(*ws).code, CURLE_RECV_ERROR);
    EXPECT_EQ(send_text(*ws, "{}"), CURLE_SEND_ERROR);

    // A connection that has ended can't be used again, so the drop needs a new one.
    ws = connect();
    ASSERT_TRUE(ws);
    send_text(*ws, R"({"t":"test","do":"drop"})");
    m = read_message(*ws);
    EXPECT_NE(m.code, CURLE_OK);
    // The exact code is left open, but the timeout is read_message's own sign for a hang and would
    // mean that the drop went unnoticed.
    EXPECT_NE(m.code, CURLE_OPERATION_TIMEDOUT);
}

TEST_F(WebSocketLobby, ACertificateNotSignedByTheGivenAuthorityFails) {
    std::string why;
    ASSERT_TRUE(lobbytest::make_other_ca(folder_ + "/other", why)) << why;
    EXPECT_FALSE(connect(&why, folder_ + "/other/cert.pem"));
    // This is libcurl's own text for the failed certificate check, passed on unchanged.
    EXPECT_EQ(why, "SSL peer certificate or SSH remote key was not OK");
}

// Stands outside the fixture because each case starts its lobby in a different mode.
TEST(WebSocketUpgrade, WrongAnswersFailWithTheirTexts) {
    std::string why;
    if (!lobbytest::lobby_available(why)) GTEST_SKIP() << why;
    const struct {
        const char* mode;
        const char* text;
    } cases[] = {
        {"accept", "the server's Sec-WebSocket-Accept is wrong"},
        {"404", "the server answered 404 instead of a WebSocket upgrade"},
        {"headers", "the server's answer is over 16 KiB"},
    };
    for (const auto& c : cases) {
        lobbytest::FakeLobby lobby;
        ASSERT_TRUE(lobby.start(testsupport::fresh_folder(std::string("ws-") + c.mode), c.mode, why)) << why;
        net::WsOptions options;
        options.ca_file = lobby.ca_file();
        CURLcode code;
        EXPECT_FALSE(net::ws_connect(lobby.url(), options, &code, &why));
        EXPECT_EQ(why, c.text);
    }
}

}  // namespace
