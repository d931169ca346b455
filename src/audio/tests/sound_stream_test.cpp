// The callback's schedule over a fake board that notes the frame at which each byte reached it and
// reports a MIDI fill the test sets; the speaker layouts over a board writing counters; the rear
// queue's clear.
#include "audio/sound_stream.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using audio::StreamBuffers;
using audio::StreamClock;

// Frame f, channel c carries 1000 * (f + 1) + c (of four): no frame is silent.
struct FakeBoard {
    // Doubles as the index of the next frame to render, which receive notes as the moment a byte
    // arrived.
    std::uint64_t rendered = 0;
    // Stays where the test puts it: neither receive nor render changes it, so a full input remains
    // full for a whole request.
    unsigned fill = 0;
    std::vector<std::uint64_t> fed_at;
    std::vector<std::uint8_t> fed;
    std::vector<std::size_t> pieces;

    void receive(std::uint8_t b) {
        fed.push_back(b);
        fed_at.push_back(rendered);
    }
    std::uint8_t midi_waiting() const { return std::uint8_t(fill); }
    void render(std::int16_t* out, std::size_t count, int channels) {
        pieces.push_back(count);
        for (std::size_t i = 0; i < count; ++i, ++rendered) {
            // The remainder keeps samples inside 16 bits: frame 28 gives 29000 and frame 29 starts
            // again from 0, where the other channels still differ from silence.
            const int base = int(1000 * (rendered + 1) % 30000);
            if (channels == 4)
                for (int c = 0; c < 4; ++c) out[4 * i + c] = std::int16_t(base + c);
            else
                out[2 * i] = std::int16_t(base), out[2 * i + 1] = std::int16_t(base + 1);
        }
    }
};

// A rear queue that nothing plays from: held falls only through clear, while given keeps every
// sample queued, cleared or not.
struct FakeRear {
    std::uint32_t held = 0;
    int clears = 0;
    std::vector<std::int16_t> given;
    std::uint32_t queued() const { return held; }
    void clear() {
        held = 0;
        clears += 1;
    }
    void queue(const void* data, std::uint32_t bytes) {
        held += bytes;
        auto p = static_cast<const std::int16_t*>(data);
        given.insert(given.end(), p, p + bytes / 2);
    }
};

struct Step {
    std::vector<double> add;  // byte times, on the main board's clock
    std::size_t frames;       // the request
    unsigned fill = 0;        // the board's MIDI fill during it
};

// Frames in fed_at count from the start of the stream, over all steps. After a first byte at time
// 0 the offset is 766.634, so a byte stamped 3257.366 is due at 4024, 3,000 frames past the second
// request's start, and is fed there. One due about 7,666 frames ahead is fed at 1024 + 766
// instead.
struct ScheduleCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::uint64_t> fed_at;
};

class Schedule : public ::testing::TestWithParam<ScheduleCase> {};

// One board and one clock live through all steps of a case, so the offset must carry over from
// request to request. A byte at 250.5 after a first at 0 is due at 250.5 + 766.634 = 1017.134 and
// is fed at 1017, the fraction dropped, whatever the request sizes.
TEST_P(Schedule, FeedsEachByteAtItsFrame) {
    const ScheduleCase& c = GetParam();
    FakeBoard board;
    StreamClock clock;
    std::vector<std::int16_t> out;
    int n = 0;
    for (const Step& s : c.steps) {
        // Byte values count up from 0, which lets the last loop check order by comparing each with
        // its index.
        for (double t : s.add) clock.events.push_back({std::uint8_t(n++), t});
        board.fill = s.fill;
        out.assign(s.frames * 2, 0);
        audio::render_scheduled(board, clock, out.data(), s.frames, 2);
    }
    EXPECT_EQ(board.fed_at, c.fed_at);
    std::uint64_t total = 0;
    for (const Step& s : c.steps) total += s.frames;
    EXPECT_EQ(clock.frames_made, total);
    EXPECT_EQ(board.rendered, total);
    for (std::size_t i = 0; i < board.fed.size(); ++i) EXPECT_EQ(board.fed[i], i) << "order";
}

// One arcade frame is 766.634 sound frames; four are 3066.54.
INSTANTIATE_TEST_SUITE_P(
    Cases, Schedule,
    ::testing::Values(
        ScheduleCase{"first_byte_one_arcade_frame_on", {{{0}, 1024}}, {766}},
        ScheduleCase{"spacing_kept_over_requests_of_any_size",
                     {{{0, 100, 250.5, 1000}, 1}, {{}, 333}, {{}, 512}, {{}, 1024}, {{}, 300}},
                     {766, 866, 1017, 1766}},
        ScheduleCase{"a_byte_behind_the_stream_reanchors_and_the_next_keep_spacing",
                     {{{0}, 1024}, {{}, 2048}, {{100, 200}, 1024}},
                     {766, 3072 + 766, 3072 + 866}},
        ScheduleCase{"ten_arcade_frames_ahead_reanchors_to_one",
                     {{{0}, 1024}, {{1024 + 7666.344 - 766.634}, 1024}},
                     {766, 1024 + 766}},
        ScheduleCase{"three_thousand_frames_ahead_is_kept", {{{0}, 1024}, {{3000 + 1024 - 766.634}, 4096}}, {766, 4024}},
        ScheduleCase{"a_full_midi_input_holds_bytes_back", {{{0, 10}, 1024, 192}, {{}, 1024, 191}}, {1024 + 766, 1024 + 776}},
        ScheduleCase{"bytes_due_at_one_frame_are_fed_together", {{{5, 5.2, 5.9}, 1024}}, {766, 766, 767}}),
    [](const auto& info) { return std::string(info.param.name); });

// With 192 bytes waiting nothing may be fed, so there is no frame to stop at. The clock stays
// unanchored because the offset is taken only once a byte can go in: in the table's held-back
// case, bytes at 0 and 10 land at 766 and 776 of the second request.
TEST(Schedule, FullInputRendersTheRestInOnePiece) {
    FakeBoard board;
    StreamClock clock;
    clock.events.push_back({1, 0});
    board.fill = 192;
    std::vector<std::int16_t> out(2 * 1024);
    audio::render_scheduled(board, clock, out.data(), 1024, 2);
    EXPECT_EQ(board.pieces, std::vector<std::size_t>{1024});
    EXPECT_TRUE(board.fed.empty());
    EXPECT_FALSE(clock.anchored);
}

// The bytes are due at 766.634 and 866.634, so 1,024 frames split into 766, 100 and the remaining
// 158. With no bytes left, the second request is one piece.
TEST(Schedule, RendersStopOnlyAtBytes) {
    FakeBoard board;
    StreamClock clock;
    for (double t : {0.0, 100.0}) clock.events.push_back({1, t});
    std::vector<std::int16_t> out(2 * 1024);
    audio::render_scheduled(board, clock, out.data(), 1024, 2);
    EXPECT_EQ(board.pieces, (std::vector<std::size_t>{766, 100, 158}));
    audio::render_scheduled(board, clock, out.data(), 1024, 2);
    EXPECT_EQ(board.pieces.back(), 1024u);
}

// A request for one byte of a four-byte frame still renders the whole frame, then copies only the
// low byte of its first sample, 1000 & 0xFF = 232.
TEST(Layout, OneByteRequestRendersOneFrame) {
    FakeBoard board;
    StreamClock clock;
    StreamBuffers buffers;
    std::uint8_t stream[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    audio::fill_stream_bytes(board, clock, buffers, audio::stereo, stream, 1, static_cast<FakeRear*>(nullptr));
    EXPECT_EQ(clock.frames_made, 1u);
    EXPECT_EQ(stream[0], 1000 & 0xFF);
    EXPECT_EQ(stream[1], 0xAA) << "only the byte asked for is written";
}

std::vector<std::int16_t> as_samples(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

TEST(Layout, EachModePutsTheChannelsWhereTheyBelong) {
    struct Case {
        int mode;
        std::size_t frame_samples;
        std::vector<int> front;  // per output channel: the board channel, or -1 for silence
        std::vector<int> rear;
    };
    // SDL orders six channels as front pair, centre, low-frequency, surround pair, so board
    // channels 2 and 3 go to slots 4 and 5 while slots 2 and 3 stay silent: frame 0 reads 1000,
    // 1001, 0, 0, 1002, 1003.
    const Case cases[] = {
        {audio::stereo, 2, {0, 1}, {}},
        {audio::four_channels, 6, {0, 1, -1, -1, 2, 3}, {}},
        {audio::two_outputs, 2, {0, 1}, {2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        FakeBoard board;
        StreamClock clock;
        StreamBuffers buffers;
        FakeRear rear;
        const std::size_t frames = 300;
        std::vector<std::uint8_t> stream(frames * c.frame_samples * 2);
        audio::fill_stream_bytes(board, clock, buffers, c.mode, stream.data(), stream.size(), &rear);
        const auto s = as_samples(stream);
        for (std::size_t f = 0; f < frames; ++f) {
            const int base = int(1000 * (f + 1) % 30000);
            for (std::size_t k = 0; k < c.front.size(); ++k) {
                // Stereo is the board's own mix (channels 0 and 1 of its 2-channel render).
                const int want = c.front[k] < 0 ? 0 : base + c.front[k];
                ASSERT_EQ(s[f * c.frame_samples + k], want) << "frame " << f << " channel " << k;
            }
            for (std::size_t k = 0; k < c.rear.size(); ++k) ASSERT_EQ(rear.given[f * 2 + k], base + c.rear[k]);
        }
        if (c.rear.empty()) {
            EXPECT_TRUE(rear.given.empty());
        }
    }
}

TEST(Layout, ARearThatStopsPlayingIsClearedInsteadOfGrowing) {
    FakeBoard board;
    StreamClock clock;
    StreamBuffers buffers;
    FakeRear rear;
    audio::FeedLog log;
    std::vector<std::uint8_t> stream(1024 * 4);
    std::vector<int> clears_after;
    for (int call = 1; call <= 10; ++call) {
        audio::fill_stream_bytes(board, clock, buffers, audio::two_outputs, stream.data(), stream.size(), &rear, &log);
        clears_after.push_back(rear.clears);
        // The limit is checked before queuing, so the queue may pass it by up to one call's 4,096
        // bytes. The fourth call finds 12,288 held, clears, then queues its own 4,096, which
        // starts the climb again.
        EXPECT_LE(rear.held, audio::kRearQueueLimit + 4096);
    }
    // 4096 bytes a call: 12,288 after the third is over the limit, so every third call clears.
    EXPECT_EQ(clears_after, (std::vector<int>{0, 0, 0, 1, 1, 1, 2, 2, 2, 3}));
    EXPECT_EQ(log.rear_clears, 3u);
}

TEST(Layout, NoRearStillPlaysTheFrontPair) {
    FakeBoard board;
    StreamClock clock;
    StreamBuffers buffers;
    std::vector<std::uint8_t> stream(64 * 4);
    audio::fill_stream_bytes(board, clock, buffers, audio::two_outputs, stream.data(), stream.size(),
                             static_cast<FakeRear*>(nullptr));
    EXPECT_EQ(as_samples(stream)[0], 1000);
    EXPECT_EQ(clock.frames_made, 64u);
}

TEST(ByteTime, CyclesBecomeSoundFramesWithTheirFraction) {
    // Checked against the plain product in long double (64-bit mantissa, exact for these counts).
    const std::uint64_t cycles[] = {0, 3764, 83'000'000, 166'000'000, 166'000'000ull * 1'000'000 + 1,
                                    ~0ull / 44100 + 12345,  // past where cycles x 44,100 overflows 64 bits
                                    ~0ull};
    for (std::uint64_t c : cycles) {
        const long double want = (long double)c * 44100 / 166'000'000;
        // The tolerance is relative, a few units in the last place of a double; for 0 cycles it is
        // zero, so the answer there must be exact.
        EXPECT_NEAR(audio::sample_time_of_cycle(c), double(want), double(want) * 1e-15) << c;
    }
    EXPECT_DOUBLE_EQ(audio::sample_time_of_cycle(166'000'000), 44100);
    // 3,764 x 44,100 / 166,000,000 is about 0.99995, the last whole cycle before frame 1.
    EXPECT_LT(audio::sample_time_of_cycle(3764), 1.0);
}

}  // namespace
