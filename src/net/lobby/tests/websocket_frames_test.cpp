// The WebSocket layer's pieces against RFC 6455's own examples: the frames of section 5.7, and the
// accept value of section 1.3's sample key.
#include "net/lobby/websocket.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using net::ws::FrameHeader;

// The string's bytes without a terminating zero, as a frame carries them.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Masking is an exclusive or with these four bytes in turn. For Hello: 0x48 ^ 0x37 = 0x7f, 0x65 ^
// 0xfa = 0x9f, 0x6c ^ 0x21 = 0x4d, 0x6c ^ 0x3d = 0x51, and the fifth byte starts over with 0x6f ^
// 0x37 = 0x58.
const std::uint8_t kRfcMask[4] = {0x37, 0xfa, 0x21, 0x3d};

// Each case is encoded, compared with the expected bytes and then given to our own reader, so the
// two directions check each other.
TEST(WebSocketFrames, EncodeTheRfcExamples) {
    struct Case {
        const char* what;
        std::uint8_t opcode;
        bool fin;
        Bytes payload;
        const std::uint8_t* mask;
        Bytes head;  // the frame's first bytes
        // The whole frame, header and payload. It lets the large cases list just their first
        // bytes.
        std::size_t size;
    };
    const Bytes hello = text("Hello");
    // The first byte is 0x80 for a final frame plus the opcode: 0x81 is a whole text, 0x01 a text
    // with more to come, 0x80 the last continuation. The sizes sit around the changes of length
    // form: 125 fits the second byte, 126 takes two further bytes and 65536 takes eight. 256 as
    // 0x01 0x00 shows that the high byte goes first.
    const Case cases[] = {
        {"unmasked Hello", 1, true, hello, nullptr, {0x81, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f}, 7},
        {"masked Hello", 1, true, hello, kRfcMask, {0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}, 11},
        {"first fragment", 1, false, text("Hel"), nullptr, {0x01, 0x03, 0x48, 0x65, 0x6c}, 5},
        {"last fragment", 0, true, text("lo"), nullptr, {0x80, 0x02, 0x6c, 0x6f}, 4},
        {"ping", 9, true, hello, nullptr, {0x89, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f}, 7},
        {"masked pong", 10, true, hello, kRfcMask, {0x8a, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}, 11},
        {"256 bytes", 2, true, Bytes(256, 7), nullptr, {0x82, 0x7e, 0x01, 0x00, 7}, 4 + 256},
        {"64 KiB", 2, true, Bytes(65536, 9), nullptr, {0x82, 0x7f, 0, 0, 0, 0, 0, 1, 0, 0, 9}, 10 + 65536},
        {"125 bytes", 1, true, Bytes(125, 1), nullptr, {0x81, 0x7d, 1}, 2 + 125},
        {"126 bytes", 1, true, Bytes(126, 1), nullptr, {0x81, 0x7e, 0x00, 0x7e, 1}, 4 + 126},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes frame = net::ws::encode_frame(c.opcode, c.fin, c.payload, c.mask);
        // Must stop the test on failure, since the next line takes head.size() bytes from the
        // frame.
        ASSERT_EQ(frame.size(), c.size);
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + static_cast<long>(c.head.size())), c.head);
        // The client's reader takes back what a server sends (unmasked) and refuses masked frames.
        const FrameHeader h = net::ws::read_frame_header(frame);
        // A masked frame is what a client sends, so our reader, which reads a server's frames, has
        // to turn it down.
        if (c.mask) {
            EXPECT_EQ(h.status, FrameHeader::Status::bad);
            EXPECT_EQ(h.why, "a masked frame from the server");
            continue;
        }
        ASSERT_EQ(h.status, FrameHeader::Status::ok);
        EXPECT_EQ(h.fin, c.fin);
        EXPECT_EQ(h.opcode, c.opcode);
        EXPECT_EQ(h.length, c.payload.size());
        // Header and payload together make up the frame, 2 + 5 = 7 for the unmasked Hello.
        EXPECT_EQ(h.header_size + h.length, frame.size());
        // Every shorter start of the header asks for more.
        for (std::size_t n = 0; n < h.header_size; ++n)
            EXPECT_EQ(net::ws::read_frame_header({frame.data(), n}).status, FrameHeader::Status::more) << n;
    }
}

// The payloads are left out: the reader must say bad from the header, without asking for more
// bytes first.
TEST(WebSocketFrames, ReaderRefusesWhatNoServerMaySend) {
    struct Case {
        Bytes head;
        const char* why;
    };
    // 0xc1 and 0x91 each set one of the three reserved bits. 0x09 is a ping without the final bit.
    // 0x89 0x7e 0x00 0x7e is a ping of 126 bytes, one too many, which shows once the two length
    // bytes are read. Kinds 3 and 11 are opcodes the RFC leaves undefined.
    const Case cases[] = {
        {{0xc1, 0x00}, "a frame with a reserved bit set"},
        {{0x91, 0x00}, "a frame with a reserved bit set"},
        {{0x83, 0x00}, "a frame of unknown kind 3"},
        {{0x8b, 0x00}, "a frame of unknown kind 11"},
        {{0x09, 0x00}, "a control frame fragmented or over 125 bytes"},
        {{0x89, 0x7e, 0x00, 0x7e}, "a control frame fragmented or over 125 bytes"},
        {{0x82, 0x7f, 0x80, 0, 0, 0, 0, 0, 0, 0}, "a frame length with its top bit set"},
        {{0x81, 0x80, 1, 2, 3, 4}, "a masked frame from the server"},
    };
    for (const auto& c : cases) {
        const FrameHeader h = net::ws::read_frame_header(c.head);
        EXPECT_EQ(h.status, FrameHeader::Status::bad) << c.why;
        EXPECT_EQ(h.why, c.why);
    }
}

TEST(WebSocketHandshake, AcceptValueOfTheRfcSample) {
    EXPECT_EQ(net::ws::accept_value("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // These inputs leave none, one, two and again no bytes over after groups of three, which gives
    // no, two, one and no padding signs.
    EXPECT_EQ(net::ws::base64(text("")), "");
    EXPECT_EQ(net::ws::base64(text("f")), "Zg==");
    EXPECT_EQ(net::ws::base64(text("fo")), "Zm8=");
    EXPECT_EQ(net::ws::base64(text("foobar")), "Zm9vYmFy");
}

TEST(WebSocketHandshake, AnswersTakenAndRefused) {
    const std::string accept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
    // A good answer that uses the freedom HTTP gives: a lower-case header name, a mixed-case
    // value, Upgrade as the second item of a list and two spaces before the accept value.
    const std::string good =
        "HTTP/1.1 101 Switching Protocols\r\nupgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\n"
        "Sec-WebSocket-Accept:  " + accept + "\r\n\r\n";
    struct Case {
        std::string answer;
        net::ws::Handshake::Status status;
        std::string why;
    };
    using S = net::ws::Handshake::Status;
    // Frame bytes behind the answer don't disturb it, and an answer one byte short asks for more.
    // The extension case cuts the final line end, adds a header and closes the head again. An
    // unfinished answer of about 15 KiB may still go on; one of 17 KiB is refused, whether its end
    // is there or not.
    const Case cases[] = {
        {good, S::ok, ""},
        {good + "\x81\x02hi", S::ok, ""},
        {good.substr(0, good.size() - 1), S::more, ""},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", S::bad, "the server answered 404 instead of a WebSocket upgrade"},
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: x\r\n\r\n",
         S::bad, "the server's Sec-WebSocket-Accept is wrong"},
        {"HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n", S::bad,
         "the server's answer is not a WebSocket upgrade"},
        {"SSH-2.0-x\r\n\r\n", S::bad, "the server's answer is not HTTP"},
        {good.substr(0, good.size() - 2) + "Sec-WebSocket-Extensions: permessage-deflate\r\n\r\n", S::bad,
         "the server chose an extension that wasn't asked for"},
        {"HTTP/1.1 101 OK\r\nX: " + std::string(17 * 1024, 'y'), S::bad, "the server's answer is over 16 KiB"},
        {"HTTP/1.1 101 OK\r\nX: " + std::string(17 * 1024, 'y') + "\r\n\r\n", S::bad, "the server's answer is over 16 KiB"},
        {"HTTP/1.1 101 OK\r\nX: " + std::string(15 * 1024, 'y'), S::more, ""},
    };
    for (const auto& c : cases) {
        const auto h = net::ws::read_handshake(c.answer, accept);
        // Shows the first 60 characters alone, as the long cases would fill the log.
        EXPECT_EQ(h.status, c.status) << c.answer.substr(0, 60);
        EXPECT_EQ(h.why, c.why);
        if (c.status == S::ok) {
            // size covers the answer without the frame bytes behind it, which is what lets the
            // caller skip the answer and keep the frames.
            EXPECT_EQ(h.size, good.size());
        }
    }
}

}  // namespace
