// The session's shared encodings: the header, blobs, short texts, address lists, the
// acknowledgement bitmap and the timing block, written and read back, and read from short and
// malformed input without throwing.
#include "net/session/wire.hpp"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SessionWire, Header) {
    const Bytes h = net::datagram_header(3, 0x0102030405060708ull, 17);
    EXPECT_EQ(h, (Bytes{0x51, 0x52, 16, 3, 8, 7, 6, 5, 4, 3, 2, 1, 17}));
    auto read = net::read_header(h);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->kind, 3);
    EXPECT_EQ(read->session_id, 0x0102030405060708ull);
    EXPECT_EQ(read->sender, 17);
    struct Case {
        Bytes bytes;
        const char* what;
    };
    const Case refused[] = {
        {Bytes(h.begin(), h.end() - 1), "short"},
        {[&] { Bytes b = h; b[0] = 'Q'; b[1] = 'D'; return b; }(), "the direct rooms' magic"},
        {[&] { Bytes b = h; b[2] = 15; return b; }(), "another version"},
        {{}, "empty"},
    };
    for (const Case& c : refused) EXPECT_FALSE(net::read_header(c.bytes)) << c.what;
}

TEST(SessionWire, AckBitmapSizes) {
    struct Case {
        std::vector<int> words_set;
        std::size_t size;
    };
    const Case cases[] = {{{}, 1}, {{0}, 9}, {{31}, 257}, {{3, 5}, 49}, {{0, 31}, 257}};
    for (const Case& c : cases) {
        net::AckBits bits{};
        for (int w : c.words_set) bits[w] = 0x8000000000000001ull * (w + 1);
        Bytes out;
        net::write_acks(out, bits);
        EXPECT_EQ(out.size(), c.size);
        net::Reader in(out);
        EXPECT_EQ(net::read_acks(in), bits);
        EXPECT_TRUE(in.ok());
        EXPECT_EQ(in.remaining(), 0u);
    }
    // A count above 32 is bad; a short one leaves the missing words zero.
    Bytes bad{33};
    bad.resize(1 + 33 * 8, 0xff);
    net::Reader in(bad);
    EXPECT_EQ(net::read_acks(in), net::AckBits{});
    EXPECT_FALSE(in.ok());
    Bytes shortened{2, 1, 0, 0, 0, 0, 0, 0, 0, 9};
    net::Reader in2(shortened);
    net::AckBits expect{};
    expect[0] = 1;
    EXPECT_EQ(net::read_acks(in2), expect);
    EXPECT_FALSE(in2.ok());
}

TEST(SessionWire, BlobsTextsAddresses) {
    Bytes out;
    net::write_blob(out, Bytes{1, 2, 3});
    net::write_short_text(out, std::string(300, 'x'));
    std::vector<net::Address> twenty;
    for (int i = 0; i < 20; ++i) twenty.push_back({0xC0A80100u + static_cast<std::uint32_t>(i), static_cast<std::uint16_t>(47326 + i)});
    net::write_addresses(out, twenty);
    EXPECT_EQ(out.size(), 4 + 3 + 1 + 255 + 1 + 16 * 6u);
    // The last octet comes first in an address entry.
    EXPECT_EQ(Bytes(out.begin() + 264, out.begin() + 270), (Bytes{0x00, 0x01, 0xA8, 0xC0, 0xDE, 0xB8}));
    net::Reader in(out);
    EXPECT_EQ(net::read_blob(in), (Bytes{1, 2, 3}));
    EXPECT_EQ(net::read_short_text(in), std::string(255, 'x'));
    auto addresses = net::read_addresses(in);
    EXPECT_EQ(addresses, std::vector<net::Address>(twenty.begin(), twenty.begin() + 16));
    EXPECT_TRUE(in.ok());

    struct Case {
        Bytes bytes;
        int which;  // 0 blob, 1 text, 2 addresses
        std::size_t items;
    };
    const Case short_cases[] = {
        {{5, 0, 0, 0, 1, 2}, 0, 0},
        {{4, 'a', 'b'}, 1, 0},
        {{3, 1, 0, 0, 127, 1, 0, 9, 9}, 2, 1},  // the list stops at the entry that runs out
    };
    for (const Case& c : short_cases) {
        net::Reader r(c.bytes);
        std::size_t got = c.which == 0 ? net::read_blob(r).size()
                        : c.which == 1 ? net::read_short_text(r).size()
                                       : net::read_addresses(r).size();
        EXPECT_EQ(got, c.items) << c.which;
        EXPECT_FALSE(r.ok()) << c.which;
    }
}

TEST(SessionWire, TimingBlock) {
    const std::int64_t start = 1'000'000'000;
    net::PeerTiming a_knows_b, b_knows_a;
    // a at 5 ms writes; b reads at its own 20 ms: no echo yet.
    Bytes d1;
    EXPECT_EQ(net::write_timing(d1, a_knows_b, start, start + 5'000'000), 5000u);
    EXPECT_EQ(d1.size(), 13u);
    net::Reader r1(d1);
    EXPECT_FALSE(net::read_timing(r1, b_knows_a, start, start + 20'000'000));
    EXPECT_TRUE(b_knows_a.seen);
    EXPECT_EQ(b_knows_a.latest, 5000u);
    EXPECT_EQ(b_knows_a.latest_at, 20000u);
    // b echoes it: a gets a sample once; the same echo again gives none.
    Bytes d2;
    net::write_timing(d2, b_knows_a, start, start + 21'000'000);
    for (int i = 0; i < 2; ++i) {
        net::Reader r2(d2);
        auto sample = net::read_timing(r2, a_knows_b, start, start + 40'000'000);
        EXPECT_EQ(sample.has_value(), i == 0);
        if (sample) {
            EXPECT_EQ(sample->echo, 5000u);
            EXPECT_EQ(sample->peer_held, 20000u);
        }
    }
    // An older clock value is not kept; a wrapped later one is.
    net::PeerTiming t;
    t.seen = true;
    t.latest = 0xFFFFFF00u;
    Bytes older{0x00, 0xFE, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    net::Reader r3(older);
    net::read_timing(r3, t, start, start);
    EXPECT_EQ(t.latest, 0xFFFFFF00u);
    Bytes wrapped{0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    net::Reader r4(wrapped);
    net::read_timing(r4, t, start, start);
    EXPECT_EQ(t.latest, 0x10u);
    // A short block changes nothing.
    net::PeerTiming fresh;
    const Bytes cut(d2.begin(), d2.end() - 1);
    net::Reader r5(cut);
    EXPECT_FALSE(net::read_timing(r5, fresh, start, start));
    EXPECT_FALSE(fresh.seen);
    EXPECT_FALSE(r5.ok());
}

}  // namespace
