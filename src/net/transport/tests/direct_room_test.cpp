// Direct rooms in one process, confined to loopback: the encodings, joining and the start texts,
// the refusals, both link channels under loss, the time limits on an injected clock, a fake host
// that shows the bounds on the data held, and a stranger who knows the room's id and key.
#include "net/transport/direct_room.hpp"

#include "net/transport/stun.hpp"
#include "net/transport/udp_socket.hpp"
#include "support/print.hpp"
#include "support/udp_relay.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

namespace direct = net::direct;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// The build number that the test rooms are made with. Joins and announcements carry it, and a
// joiner made with another value is refused as being on another version.
constexpr std::uint64_t kBuild = 0x1234;
// Nanoseconds in a millisecond. TestClock counts in nanoseconds, so 15'100 * kMs moves it on by
// 15.1 s.
constexpr std::int64_t kMs = 1'000'000;
// The loopback address with port 0: callers copy the ip and put in the port of a real socket.
const net::Address kLoopback{0x7F000001u, 0, false};

// The monotonic clock, moved on by the test.
struct TestClock {
    // Atomic because the test moves it while a room may be reading the clock on another thread.
    std::atomic<std::int64_t> offset{0};
    // The function returned keeps a pointer to this object, so the clock must outlive the room
    // that uses it. The tests declare the clock before the room, which is then destroyed first.
    std::function<std::int64_t()> fn() {
        return [this] {
            // The offset is added to real time, which keeps running, so a limit also draws nearer
            // while a test sleeps or polls.
            return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count() +
                   offset.load();
        };
    }
};

// A room with its log kept.
struct Room {
    // Guards lines, which the log callback fills while the test reads them. The lock and lines are
    // declared before room on purpose: members are destroyed in reverse order, so a line logged
    // while the room shuts down still finds both alive.
    std::mutex lock;
    std::vector<std::string> lines;
    net::DirectRoom room;
    // The callback captures this, so a Room must stay at one address for its whole life. That is
    // why Party keeps its rooms behind unique_ptr.
    explicit Room(net::DirectRoom::Options options = {}, std::uint64_t build = kBuild)
        : room(build, [this](const std::string& l) { std::lock_guard<std::mutex> g(lock); lines.push_back(l); },
               std::move(options)) {}
    // Matches a whole line, not a part of one, so the tests fix the exact wording of the log.
    bool logged(const std::string& line) {
        std::lock_guard<std::mutex> g(lock);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::string all() {
        std::lock_guard<std::mutex> g(lock);
        std::string s;
        for (const auto& l : lines) s += l + "\n";
        return s;
    }
};

// Polls every 2 ms of real time, whatever a TestClock says, until done() holds or the time is up.
// Room state changes in the background, so tests wait with this and don't check once.
bool eventually(const std::function<bool()>& done, double seconds = 5) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last look, for a condition that came true during the final sleep.
    return done();
}

// Where a room on this PC can be reached. The room must be open already: before that its port is
// 0.
net::Address at(const net::DirectRoom& r) { return {kLoopback.ip, r.port(), false}; }

// Turns can_start into one comparable text: "yes", or the reason that it gives for refusing.
std::string start_text(const net::DirectRoom& r) {
    std::string why;
    return r.can_start(&why) ? std::string("yes") : why;
}

TEST(DirectProtocol, Encodings) {
    direct::Writer w;
    // A name is a length byte and at most 255 characters, so 300 are cut to 255 and the whole
    // takes 256 bytes.
    w.name(std::string(300, 'x'));
    EXPECT_EQ(w.data().size(), 256u);
    EXPECT_EQ(w.data()[0], 255);

    // Delays travel as whole microseconds, cut and not rounded: 12.3456 ms is 12,345.6 us and
    // becomes 12,345. A delay of -1 becomes the all-ones value, which from_micros turns back into
    // -1.
    const std::pair<float, std::uint32_t> delays[] = {{12.3456f, 12345}, {-1, 0xFFFFFFFFu}, {0, 0}, {0.2f, 200}};
    for (auto [ms, us] : delays) EXPECT_EQ(direct::to_micros(ms), us) << ms;
    EXPECT_FLOAT_EQ(direct::from_micros(12345), 12.345f);
    EXPECT_EQ(direct::from_micros(0xFFFFFFFFu), -1);

    std::vector<net::Address> ten;
    for (std::uint16_t i = 0; i < 10; ++i) ten.push_back({0x0A000001u + i, static_cast<std::uint16_t>(1000 + i), false});
    direct::Writer list;
    // The writer keeps the first eight of the ten addresses: a count byte, then 6 bytes for each
    // (ip and port), 49 bytes in all.
    list.addresses(ten);
    EXPECT_EQ(list.data().size(), 1u + 8 * 6);
    net::Reader r(list.data());
    auto back = direct::read_addresses(r);
    EXPECT_EQ(back, std::vector<net::Address>(ten.begin(), ten.begin() + 8));
    // One byte short, the list reads as empty and not as the seven addresses that are still whole,
    // and the reader is left failed. A caller may therefore read on and check ok() once at the
    // end.
    Bytes cut = list.data();
    cut.pop_back();
    net::Reader short_reader(cut);
    EXPECT_TRUE(direct::read_addresses(short_reader).empty());
    EXPECT_FALSE(short_reader.ok());

    // A piece holds at most 1,200 bytes of data. Length 0 still makes one piece, or an empty
    // exchange would have nothing to send; 2,401 makes 1,200 + 1,200 + 1.
    const struct {
        std::size_t length, pieces;
        std::vector<std::size_t> sizes;
    } cuts[] = {{0, 1, {0}}, {1200, 1, {1200}}, {1201, 2, {1200, 1}}, {2401, 3, {1200, 1200, 1}}};
    for (const auto& c : cuts) {
        EXPECT_EQ(direct::piece_count(c.length), c.pieces);
        const Bytes data(c.length, 7);
        for (std::size_t i = 0; i < c.pieces; ++i) {
            const Bytes body = direct::piece_body(9, i, data);
            // The 8 bytes before the data are the exchange number (4), the piece's index (1), the
            // count of pieces (1) and the length of the whole data (2).
            ASSERT_EQ(body.size(), 8 + c.sizes[i]);  // after the 12 bytes of header, room id and seat
            net::Reader p(body);
            EXPECT_EQ(p.u32(), 9u);
            EXPECT_EQ(p.u8(), i);
            EXPECT_EQ(p.u8(), c.pieces);
            // This is the length of all the data, the same in each piece, so whichever piece comes
            // first tells the receiver how much to expect.
            EXPECT_EQ(p.u16(), c.length);
        }
    }

    // Without samples the link is the default one, which counts as not reached.
    EXPECT_EQ(direct::measure({}), direct::Link{});
    std::vector<std::uint32_t> samples;
    // Round trips of 100, 200, ... 10,000 us, so the sample at index i is (i + 1) * 100.
    for (std::uint32_t i = 1; i <= 100; ++i) samples.push_back(i * 100);
    const auto m = direct::measure(samples);
    // Dividing by 2,000 halves the round trip and turns microseconds into milliseconds: index 50
    // holds 5,100 us, a delay of 2.55 ms. Index 95 holds 9,600 us, or 4.8 ms, which leaves a
    // jitter of 2.25 ms above the delay.
    EXPECT_FLOAT_EQ(m.delay_ms, 5100 / 2000.0f);          // sample 50
    EXPECT_FLOAT_EQ(m.jitter_ms, 9600 / 2000.0f - m.delay_ms);  // sample 95

    // The first has the right mark but no third byte, the second a wrong mark. Other tests read
    // bytes[2] right after is_direct, so it must refuse anything shorter than three bytes.
    const Bytes two{'Q', 'D'}, other{'Q', 'E', 1};
    EXPECT_FALSE(direct::is_direct(two));
    EXPECT_FALSE(direct::is_direct(other));
}

TEST(DirectRoom, OpeningFailures) {
    Room a;
    EXPECT_FALSE(a.room.host("h", 1, 0));
    EXPECT_EQ(a.room.failure(), "2 to 4 players");
    EXPECT_FALSE(a.room.host("h", 5, 0));
    // A room that failed to open reports port 0, and the same object may be tried again, as the
    // next call does.
    EXPECT_EQ(a.room.port(), 0);
    // The type is spelled out because join takes either one address or a list of them.
    EXPECT_FALSE(a.room.join(std::vector<net::Address>{}, "j"));
    EXPECT_EQ(a.room.failure(), "no address for the room");
    Room b;
    ASSERT_TRUE(b.room.host("h", 2, 0));
    Room c;
    // The port is held by b, which is still open, so the system refuses the bind and its reason
    // ends up in the failure text.
    EXPECT_FALSE(c.room.host("h", 2, b.room.port()));
    EXPECT_EQ(c.room.failure(), "bind to port " + std::to_string(b.room.port()) + ": address already in use");
}

TEST(DirectRoom, JoinReadyAndStart) {
    Room host, joiner;
    ASSERT_TRUE(host.room.host("Ana", 2, 0));
    EXPECT_TRUE(host.logged("direct: hosting a room of 2 on port " + std::to_string(host.room.port())));
    // The reasons come in a fixed order: the host's own readiness, then empty seats, then joiners
    // who aren't ready. Each step below clears one reason to uncover the next.
    EXPECT_EQ(start_text(host.room), "Ana isn't ready");
    host.room.set_ready(true);
    EXPECT_EQ(start_text(host.room), "seat 2 is empty");
    EXPECT_EQ(start_text(joiner.room), "only the host starts the room");

    // The second address is a port where this test runs no room. The joiner has to settle on the
    // address that answers.
    ASSERT_TRUE(joiner.room.join({at(host.room), {kLoopback.ip, 9, false}}, "Ben"));
    EXPECT_TRUE(joiner.logged("direct: joining " + net::to_string(at(host.room)) + " (or 1 other addresses)"));
    // Seats count from 0 in the code and from 1 in texts, so seat 1 is logged as "seat 2". Until
    // the joiner is seated, our_seat is 255.
    ASSERT_TRUE(eventually([&] { return joiner.room.view().our_seat == 1; })) << joiner.all();
    EXPECT_TRUE(joiner.logged("direct: in the room, seat 2 of 2"));
    EXPECT_TRUE(host.logged("direct: Ben joined, seat 2"));
    EXPECT_EQ(start_text(joiner.room), "only the host starts the room");
    ASSERT_TRUE(eventually([&] { return start_text(host.room) == "Ben isn't ready"; })) << start_text(host.room);
    // start() obeys the same conditions as can_start() and returns false while one is unmet.
    EXPECT_FALSE(host.room.start());

    joiner.room.set_ready(true);
    // Readiness has to reach the host first, hence the wait. The link is checked as reached
    // straight afterwards, so can_start must not say yes before it has been measured.
    ASSERT_TRUE(eventually([&] { return host.room.can_start(); })) << start_text(host.room);
    const auto v = host.room.view();
    EXPECT_EQ(v.seats[1].name, "Ben");
    EXPECT_TRUE(v.seats[1].ready);
    EXPECT_TRUE(v.links[0][1].reached);
    EXPECT_GE(v.links[0][1].delay_ms, 0);
    // The table is symmetric, as a pair shows one merged value on both sides. The diagonal, a
    // seat's link to itself, stays unreached.
    EXPECT_EQ(v.links[1][0], v.links[0][1]);
    EXPECT_FALSE(v.links[0][0].reached);
    ASSERT_TRUE(host.room.start());
    EXPECT_TRUE(host.logged("direct: the room has started"));
    ASSERT_TRUE(eventually([&] { return joiner.room.started(); }));
    EXPECT_TRUE(joiner.logged("direct: the room has started"));
    joiner.room.set_ready(false);  // ignored after the start
    EXPECT_TRUE(host.room.view().seats[1].ready);
    // An ordinary session, from joining to the start, must not count one refused datagram on
    // either side.
    EXPECT_EQ(host.room.refused(), net::RefusedCounts{});
    EXPECT_EQ(joiner.room.refused(), net::RefusedCounts{});

    // After the start, whoever leaves ends the others' game.
    joiner.room.leave();
    // The same leave() before the start just frees the seat, as Refusals shows. Once started, it
    // puts an error on the host's room.
    ASSERT_TRUE(eventually([&] { return !host.room.error().empty(); }));
    EXPECT_EQ(host.room.error(), "Ben left the game");
}

// A host and joiners, all seated (and, when asked, ready and started).
struct Party {
    // Index i is also the seat number, because joiners are let in one at a time.
    std::vector<std::unique_ptr<Room>> rooms;
    Party(int seats, int joiners, bool start, net::DirectRoom::Options options = {}) {
        rooms.push_back(std::make_unique<Room>(options));
        EXPECT_TRUE(rooms[0]->room.host("seat1", static_cast<std::uint8_t>(seats), 0));
        rooms[0]->room.set_ready(true);
        for (int i = 0; i < joiners; ++i) {
            rooms.push_back(std::make_unique<Room>(options));
            auto& r = rooms.back()->room;
            EXPECT_TRUE(r.join(at(rooms[0]->room), "seat" + std::to_string(i + 2)));
            // Waits for this joiner's seat before the next one asks; otherwise two joins could
            // arrive in either order and the names would no longer match the seats.
            EXPECT_TRUE(eventually([&] { return r.view().our_seat != 255; })) << r.error();
            r.set_ready(true);
        }
        if (!start) return;
        EXPECT_TRUE(eventually([&] { return rooms[0]->room.can_start(); })) << start_text(rooms[0]->room);
        EXPECT_TRUE(rooms[0]->room.start());
        // The host's start reaches the joiners as a message, so each room is waited for. After
        // this the link calls may be used on all of them.
        for (auto& r : rooms) EXPECT_TRUE(eventually([&] { return r->room.started(); }));
    }
    net::DirectRoom& operator[](int i) { return rooms[i]->room; }
};

// Tries to join with a short-lived room and returns "seated" or the refusal's text. If neither
// comes within 5 s, the result is an empty string.
std::string join_result(const net::Address& host, std::uint64_t build = kBuild) {
    Room stranger({}, build);
    stranger.room.join(host, "late");
    eventually([&] { return !stranger.room.error().empty() || stranger.room.view().our_seat != 255; });
    return stranger.room.view().our_seat != 255 ? "seated" : stranger.room.error();
}

TEST(DirectRoom, Refusals) {
    Party party(3, 2, false);
    const net::Address host = at(party[0]);
    EXPECT_EQ(join_result(host), "that room is full");
    // This room is full as well, yet the answer is about the version: the build is judged before
    // the seats.
    EXPECT_EQ(join_result(host, kBuild + 1), "that room is on another version of the game");
    ASSERT_TRUE(eventually([&] { return party[0].can_start(); }));
    ASSERT_TRUE(party[0].start());
    // Still full, but now the started game is the reason given, so that too comes before the count
    // of seats.
    EXPECT_EQ(join_result(host), "that room's game has started");
    // A freed seat before the start is taken by the next joiner.
    Party two(2, 1, false);
    two.rooms[1]->room.leave();
    ASSERT_TRUE(eventually([&] { return !two[0].view().seats[1].taken; }));
    EXPECT_TRUE(two.rooms[0]->logged("direct: seat2 left the room"));
    EXPECT_EQ(join_result(at(two[0])), "seated");
}

// Test data that shows who sent it and when: seat 1, step 2, byte 3 is 31 + 14 + 3 = 48. Values
// wrap at 256, but as 7 is odd, steps less than 256 apart differ, which covers the 150 steps used
// below.
Bytes pattern(int seat, std::uint32_t n, std::size_t size) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seat * 31 + n * 7 + i);
    return b;
}

TEST(DirectRoom, LinkChannelsCarryEverythingInOrderUnderLoss) {
    net::DirectRoom::Options lossy;
    // The loss applies in all three rooms from the start, so joining, readiness and the start must
    // get through it as well.
    lossy.loss_percent = 20;
    Party party(3, 2, true, lossy);
    constexpr int kSteps = 150;
    // The threads count their mismatches here, and the test checks the total once they have ended.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int s = 0; s < 3; ++s) {
        threads.emplace_back([&, s] {
            auto& room = party[s];
            std::vector<Bytes> out;
            Bytes got;
            for (std::uint32_t n = 0; n < kSteps; ++n) {
                // 2,401 bytes: three pieces; and an empty exchange now and then.
                const std::size_t size = n % 10 == 9 ? 0 : 2401;
                // A failed call ends this thread, as its later steps would fail too. Otherwise out
                // holds the data of the two other seats.
                if (!room.exchange(pattern(s, n, size), out) || out.size() != 2) return void(++wrong);
                // Ring order backwards: the previous seat first.
                for (int k = 1; k < 3; ++k)
                    if (out[k - 1] != pattern((s + 3 - k) % 3, n, size)) ++wrong;
                // All three seats send to the next seat before they receive from the previous one.
                // If receiving came first, each would wait on another and none would go on.
                room.ring_send(pattern(s, n, 100));
                if (!room.ring_receive(got) || got != pattern((s + 2) % 3, n, 100)) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int s = 0; s < 3; ++s) {
        const auto stats = party[s].link_stats();
        // Empty exchanges count too, so the number is the full 150.
        EXPECT_EQ(stats.exchanges, static_cast<std::uint64_t>(kSteps));
        EXPECT_GT(stats.resends, 0u);
        // 255 means that no seat is being waited for.
        EXPECT_EQ(party[s].waiting_for().first, 255);
    }
}

TEST(DirectRoom, TimeLimitsOnAnInjectedClock) {
    // A joiner whose host never answers gives up after 15 s and asks no more.
    {
        TestClock clock;
        net::UdpSocket silent;
        ASSERT_TRUE(silent.open(0));
        Room joiner({clock.fn(), 0.0, 0.0});
        ASSERT_TRUE(joiner.room.join({kLoopback.ip, silent.port(), false}, "j"));
        // The first join must have arrived before the clock jumps, so that the 15 s are surely
        // running by then. Nothing is taken from the socket yet.
        ASSERT_TRUE(silent.wait(1000));
        clock.offset += 15'100 * kMs;
        ASSERT_TRUE(eventually([&] { return !joiner.room.error().empty(); }));
        EXPECT_EQ(joiner.room.error(),
                  "can't reach the host directly (a router lets nothing through; the arcade link never uses a relay)");
        // Lets joins already on their way land and be thrown away, so that anything in the 600 ms
        // after that would be a new request.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        while (silent.receive()) {
        }
        EXPECT_FALSE(silent.wait(600));
    }
    // A link call that waits on a silent seat fails after 10 s, and so does the next at once.
    {
        TestClock clock;
        // Just the joiner gets the moved clock. The host stays on real time, so the jump can't
        // trip a limit of its own.
        Room host, joiner({clock.fn(), 0.0, 0.0});
        ASSERT_TRUE(host.room.host("Ana", 2, 0));
        host.room.set_ready(true);
        ASSERT_TRUE(joiner.room.join(at(host.room), "Ben"));
        ASSERT_TRUE(eventually([&] { return joiner.room.view().our_seat == 1; }));
        joiner.room.set_ready(true);
        ASSERT_TRUE(eventually([&] { return host.room.can_start(); }));
        ASSERT_TRUE(host.room.start());
        ASSERT_TRUE(eventually([&] { return joiner.room.started(); }));
        // result starts as true, so the false checked below can only come from ring_receive
        // itself.
        std::atomic<bool> done{false}, result{true};
        std::thread wait([&] {
            Bytes got;
            result = joiner.room.ring_receive(got);
            done = true;
        });
        // The call must already be waiting on seat 0 when the clock jumps; a wait that began after
        // the jump would have its full 10 s ahead of it. The host's room is running, but the test
        // makes no ring_send on it.
        ASSERT_TRUE(eventually([&] { return joiner.room.waiting_for().first == 0; }));
        clock.offset += 10'100 * kMs;
        // Two real seconds are far less than the 10 s limit, so passing shows that the injected
        // clock ended the wait.
        ASSERT_TRUE(eventually([&] { return done.load(); }, 2));
        wait.join();
        EXPECT_FALSE(result);
        EXPECT_EQ(joiner.room.error(), "Ana's connection was lost");
        EXPECT_TRUE(joiner.logged("direct: Ana's connection was lost"));
        EXPECT_EQ(joiner.room.view().failure, "Ana's connection was lost");
        std::vector<Bytes> out;
        // The room has failed for good by now, so a later call returns false without waiting out
        // the limit again.
        const auto t0 = Clock::now();
        EXPECT_FALSE(joiner.room.exchange(Bytes{1}, out));
        EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(50));
    }
}

// A host played by the test: its own socket and key pair, the joiner's key from its join.
struct FakeHost {
    net::UdpSocket socket;
    net::KeyPair keys = net::KeyPair::generate();
    // Empty until seat_the_joiner has read the joiner's key; send and count_acks use it unchecked,
    // so that call must come first and succeed.
    std::optional<net::PeerChannel> channel;
    net::Address joiner{};
    std::uint64_t room_id = 0x0102030405060708ull;
    std::uint64_t acks = 0;

    FakeHost() { EXPECT_TRUE(socket.open(0)); }
    net::Address address() const { return {kLoopback.ip, socket.port(), false}; }

    // Waits for a join and seats its sender in a room of `seats` (started at once unless asked),
    // the link table given row by row (every link reached, 1 ms, without one).
    bool seat_the_joiner(int seats = 2, bool started = true, std::vector<direct::Link> links = {}) {
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < end && !channel) {
            if (!socket.wait(10)) continue;
            while (auto d = socket.receive()) {
                if (!direct::is_direct(d->bytes) || d->bytes[2] != direct::kJoin) continue;
                // Starts after the two mark bytes and the kind. The build, protocol, name and
                // addresses are read just to get past them, as the key comes last.
                net::Reader r(d->bytes, 3);
                r.u64();
                r.u8();
                direct::read_name(r);
                direct::read_addresses(r);
                const auto key = direct::read_key(r);
                // Checked once after all the reads: a join cut short anywhere is skipped and the
                // next one awaited.
                if (!r.ok()) continue;
                channel = net::PeerChannel::make(keys, key);
                joiner = d->from;
            }
        }
        if (!channel) return false;
        direct::Writer clear, body;
        // The host's key goes in the clear part because the joiner needs it to make the channel
        // that opens the rest.
        clear.header(direct::kWelcome).u64(room_id).u8(1).bytes(keys.public_key());
        body.u8(static_cast<std::uint8_t>(seats));
        socket.send_to(joiner, channel->seal(clear.data(), body.data()));
        direct::Writer room, state;
        // A room state carries no seat byte in its clear part, unlike the datagrams that send()
        // makes.
        room.header(direct::kRoom).u64(room_id);
        // The order is fixed: the seat count and the started flag, then for each seat two flags,
        // name, addresses and key, then seats * seats links row by row.
        state.u8(static_cast<std::uint8_t>(seats)).u8(started ? 1 : 0);
        state.u8(1).u8(1).name("Fake").addresses(std::vector<net::Address>{address()}).bytes(keys.public_key());
        state.u8(1).u8(1).name("Joiner").addresses(std::vector<net::Address>{joiner}).bytes(channel->peer_key());
        // Seat 2 has a real key, but its address is a port where the test runs nothing, so the
        // joiner gets no measurement of it.
        const auto third = net::KeyPair::generate();
        for (int i = 2; i < seats; ++i)
            state.u8(1).u8(1).name("Third").addresses(std::vector<net::Address>{{0x7F000001u, 9, false}}).bytes(third.public_key());
        if (links.empty()) links.assign(static_cast<std::size_t>(seats * seats), {true, 1, 1});
        for (const auto& l : links) state.link(l);
        socket.send_to(joiner, channel->seal(room.data(), state.data()));
        return true;
    }
    void send(direct::Kind kind, const Bytes& body) {
        direct::Writer clear;
        // The clear part names seat 0, the host, as the sender.
        clear.header(kind).u64(room_id).u8(0);
        socket.send_to(joiner, channel->seal(clear.data(), body));
    }
    // Counts the acknowledgements that come within the time.
    // The acknowledgements that come: it waits for `expected` of them (the bound only guards against
    // a hang, so a slow room thread is never cut short), then listens a little longer for any more.
    std::uint64_t count_acks(std::uint64_t expected) {
        const auto hang_bound = Clock::now() + std::chrono::seconds(30);
        std::uint64_t n = 0;
        // Empties the socket and counts just the acknowledgements that open under the channel;
        // pings and other kinds are dropped. With expected at 0, only the 200 ms of listening
        // below remain.
        auto take = [&] {
            while (auto d = socket.receive())
                if (direct::is_direct(d->bytes) && d->bytes[2] == direct::kAck && channel->open(d->bytes, direct::kSeatClear))
                    ++n;
        };
        while (n < expected && Clock::now() < hang_bound)
            if (socket.wait(5)) take();
        const auto quiet_end = Clock::now() + std::chrono::milliseconds(200);
        while (Clock::now() < quiet_end)
            if (socket.wait(5)) take();
        return n;
    }
};

TEST(DirectRoom, TheViewShowsTheWorseSideOfEachPairAndReadinessGoesThreeTimes) {
    FakeHost fake;
    Room joiner({{}, 0.0, 0.0});
    ASSERT_TRUE(joiner.room.join(fake.address(), "Joiner"));
    // Seat 1 of 3. The host's table: row j is seat j's view of each seat.
    const direct::Link none{}, a{true, 5, 1}, b{true, 2, 1}, c{true, 3, 4}, d{true, 7, 0.5f};
    // Row 1 is filled with d on purpose: it is the joiner's own row, and its own measurements must
    // be used in its place. If d (7 ms) were used, the pair (0, 1) would show 7 and not 5.
    ASSERT_TRUE(fake.seat_the_joiner(3, false, {none, a, b, /**/ d, none, d, /**/ c, d, none}));
    ASSERT_TRUE(eventually([&] { return joiner.room.view().seats[2].taken; }));
    const auto v = joiner.room.view();
    EXPECT_EQ(v.our_seat, 1);
    EXPECT_EQ(v.seats[1].name, "Joiner");
    // (0, 1): the host's report of seat 1, and our own measurement of the host, which never
    // answers our pings: reached one way only shows unreached, with the larger delay.
    EXPECT_EQ(v.links[0][1], (direct::Link{false, 5, 1}));
    EXPECT_EQ(v.links[1][0], v.links[0][1]);
    // (0, 2): the host's table alone, the worse of its two sides.
    EXPECT_EQ(v.links[0][2], (direct::Link{true, 3, 4}));
    // (1, 2): our own measurement of seat 2 (none) and seat 2's row.
    EXPECT_EQ(v.links[1][2], (direct::Link{false, 7, 0.5f}));
    std::string why;
    EXPECT_FALSE(joiner.room.can_start(&why));
    EXPECT_EQ(why, "only the host starts the room");

    // Clears out what came before, so that the datagrams counted below follow set_ready.
    while (fake.socket.receive()) {
    }
    joiner.room.set_ready(true);
    int ready = 0;
    const auto end = Clock::now() + std::chrono::milliseconds(150);
    while (Clock::now() < end) {
        if (!fake.socket.wait(5)) continue;
        while (auto dg = fake.socket.receive()) {
            auto opened = direct::is_direct(dg->bytes) && dg->bytes[2] == direct::kReady
                              ? fake.channel->open(dg->bytes, direct::kSeatClear)
                              : std::nullopt;
            // A body of the single byte 1 says ready. The three sends guard against loss, and the
            // count must be exact.
            if (opened && opened->body == Bytes{1}) ++ready;
        }
    }
    EXPECT_EQ(ready, 3);
}

TEST(DirectRoom, DataAheadIsBoundedAndTheRestDroppedUnacknowledged) {
    FakeHost fake;
    Room joiner({{}, 0.0, 0.0});
    ASSERT_TRUE(joiner.room.join(fake.address(), "Joiner"));
    ASSERT_TRUE(fake.seat_the_joiner());
    ASSERT_TRUE(eventually([&] { return joiner.room.started(); })) << joiner.all();
    EXPECT_EQ(joiner.room.view().seats[0].name, "Fake");

    // Sends ring data under any number the test likes, once and without resending, so a missing
    // acknowledgement means that the joiner dropped it.
    auto ring = [&](std::uint32_t n, std::size_t size) {
        direct::Writer b;
        b.u32(n).bytes(Bytes(size, 1));
        fake.send(direct::kRing, b.data());
    };
    // Ring numbers 1 to 1,023 are held while 0 is missing; 1,024 is too far ahead.
    ring(1023, 10);
    EXPECT_EQ(fake.count_acks(1), 1u);
    ring(1024, 10);
    EXPECT_EQ(fake.count_acks(0), 0u);

    // Exchange data: 256 numbers of 65,535 bytes fit in 16 MiB, the 257th does not.
    auto piece = [&](std::uint32_t n) {
        direct::Writer b;
        // Claims piece 0 of 55 for 65,535 bytes, which agrees with the cutting: 54 pieces hold
        // 64,800 bytes and 55 hold 66,000. Only 1,200 bytes are sent, yet the whole claimed length
        // counts: 256 * 65,535 is 16,776,960, just within the 16,777,216 of 16 MiB.
        b.u32(n).u8(0).u8(55).u16(65535).bytes(Bytes(1200, 2));
        fake.send(direct::kPiece, b.data());
    };
    for (std::uint32_t n = 1; n <= 256; ++n) {
        piece(n);
        // Pauses after each 32 datagrams, as a burst could overrun the joiner's socket buffer, and
        // nothing here is sent again.
        if (n % 32 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(fake.count_acks(256), 256u);
    piece(257);
    EXPECT_EQ(fake.count_acks(0), 0u);
    // A piece of a number already being put together still counts.
    piece(5);
    EXPECT_EQ(fake.count_acks(1), 1u);
    // The bound counts from what the link has taken: the missing ring number 0 comes, and only once
    // it is taken does 1,024 fit.
    ring(0, 10);
    EXPECT_EQ(fake.count_acks(1), 1u);
    // Number 0 has arrived but hasn't been taken, so the window hasn't moved. Once ring_receive
    // takes it, the window runs from 1 to 1,024.
    ring(1024, 10);
    EXPECT_EQ(fake.count_acks(0), 0u);
    Bytes got;
    ASSERT_TRUE(joiner.room.ring_receive(got));
    EXPECT_EQ(got, Bytes(10, 1));
    ring(1024, 10);
    EXPECT_EQ(fake.count_acks(1), 1u);
    // Datagrams dropped for lack of room are not counted as refused: they were sealed properly.
    EXPECT_EQ(joiner.room.refused(), net::RefusedCounts{});
}

TEST(DirectRoom, AStrangerWhoKnowsTheRoomChangesOnlyTheRefusedCounts) {
    // It hears the announcement (the room id and port) like any finder...
    net::UdpSocket listener;
    // Opened before the party, so that no announcement of its room is missed.
    ASSERT_TRUE(listener.open(direct::kAnnouncePort, true)) << listener.error();
    Party party(2, 1, true);
    std::uint64_t room_id = 0;
    ASSERT_TRUE(eventually([&] {
        // (Other tests' rooms announce on this PC too: ours is the one on our host's port.)
        while (auto d = listener.receive()) {
            net::Reader r(d->bytes, 3);
            if (!direct::is_direct(d->bytes) || d->bytes[2] != direct::kAnnounce || r.u64() != kBuild) continue;
            const std::uint64_t id = r.u64();
            direct::read_name(r);
            r.u8();
            r.u8();
            r.u8();
            // The port is the last field read, so ok() here covers the whole announcement, and one
            // cut short doesn't set the id.
            if (r.u16() == party[0].port() && r.ok()) room_id = id;
        }
        return room_id != 0;
    }, 3));
    // ... and knows the host's public key; it seals every kind under its own pair.
    net::UdpSocket stranger;
    ASSERT_TRUE(stranger.open(0));
    const auto keys = net::KeyPair::generate();
    // A working channel in itself, but made from a key pair that belongs to no seat, so what it
    // seals doesn't open under the keys the two rooms share.
    auto channel = net::PeerChannel::make(keys, party[0].public_key());
    ASSERT_TRUE(channel);
    const auto before_host = party[0].view();
    int sent = 0;
    // Walks the kinds by number, so it relies on those from kWelcome to kLeave being consecutive.
    for (std::uint8_t kind = direct::kWelcome; kind <= direct::kLeave; ++kind) {
        if (kind == direct::kRefusal) continue;
        for (std::uint8_t seat : {0, 1}) {
            direct::Writer clear, body;
            clear.header(static_cast<direct::Kind>(kind)).u64(room_id);
            // The clear parts keep the layout of the real kinds: no seat byte in a room state, a
            // key in a welcome. The datagrams thus get as far as the seal and aren't dropped for
            // their shape.
            if (kind != direct::kRoom) clear.u8(seat);
            if (kind == direct::kWelcome) clear.bytes(keys.public_key());
            body.u32(0).u32(0).u64(0).bytes(Bytes(16, 0));
            for (int r = 0; r < 2; ++r) {
                stranger.send_to(at(party[0]), channel->seal(clear.data(), body.data()));
                stranger.send_to(at(party[1]), channel->seal(clear.data(), body.data()));
            }
            ++sent;
        }
    }
    // The host counts each datagram with the seat byte of its joiner; the joiner those with the
    // host's seat byte and the room states.
    ASSERT_TRUE(eventually([&] { return party[0].refused().bad_seal >= 10 && party[1].refused().bad_seal >= 12; }))
        << party[0].refused().bad_seal << " " << party[1].refused().bad_seal;
    // Time for any late effect to show, such as the sealed leave ending a game that has started.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int s = 0; s < 2; ++s) {
        EXPECT_EQ(party[s].error(), "");
        EXPECT_TRUE(party[s].started());
    }
    const auto after_host = party[0].view();
    EXPECT_EQ(after_host.seats[1].name, before_host.seats[1].name);
    // A datagram that doesn't open counts as a bad seal and not as a replay, though each was sent
    // twice.
    EXPECT_EQ(party[0].refused().replayed, 0u);
    // The link still works.
    std::vector<Bytes> a, b;
    // exchange waits for the other seat's data, so the two sides need a thread each.
    std::thread other([&] { party[1].exchange(Bytes{2}, b); });
    EXPECT_TRUE(party[0].exchange(Bytes{1}, a));
    other.join();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0], Bytes{2});
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0], Bytes{1});
}

TEST(DirectRoom, ThroughARelayThatCopiesEveryDatagramTheCopiesCountAsReplays) {
    Room host;
    ASSERT_TRUE(host.room.host("Ana", 2, 0));
    host.room.set_ready(true);
    nettest::RelayConfig config;
    config.seed = 11;
    // A probability of 1: the relay passes each datagram on twice, both ways.
    config.dup = 1.0;
    nettest::UdpRelay relay({kLoopback.ip, 0, false}, at(host.room), config);
    std::string why;
    ASSERT_TRUE(relay.start(why)) << why;
    Room joiner;
    // The joiner knows just the relay's address, so all its traffic with the host passes through
    // the relay.
    ASSERT_TRUE(joiner.room.join(relay.address(), "Ben"));
    ASSERT_TRUE(eventually([&] { return joiner.room.view().our_seat == 1; })) << relay.describe();
    joiner.room.set_ready(true);
    ASSERT_TRUE(eventually([&] { return host.room.can_start(); })) << relay.describe();
    ASSERT_TRUE(host.room.start());
    ASSERT_TRUE(eventually([&] { return joiner.room.started(); }));
    std::thread other([&] {
        std::vector<Bytes> out;
        for (std::uint32_t n = 0; n < 50; ++n) joiner.room.exchange(pattern(1, n, 64), out);
    });
    std::vector<Bytes> out;
    for (std::uint32_t n = 0; n < 50; ++n) {
        ASSERT_TRUE(host.room.exchange(pattern(0, n, 64), out));
        EXPECT_EQ(out[0], pattern(1, n, 64));
    }
    other.join();
    // An exchange of 64 bytes is one piece, so 50 exchanges alone bring 50 copies each way;
    // acknowledgements add more.
    EXPECT_GT(host.room.refused().replayed, 50u) << relay.describe();
    EXPECT_GT(joiner.room.refused().replayed, 50u) << relay.describe();
    // A copy is intact and would open, so it must be told apart by having been seen before and not
    // by its seal.
    EXPECT_EQ(host.room.refused().bad_seal, 0u);
    EXPECT_EQ(joiner.room.refused().bad_seal, 0u);
}

TEST(DirectRoom, TheStunAnswerCountsOnlyFromItsServerAndTestLossSparesIt) {
    // With every datagram lost, only the Binding requests leave.
    Room host({{}, 100.0, 0.0});
    net::UdpSocket stun_server, other_port, punched, listener;
    ASSERT_TRUE(stun_server.open(0) && other_port.open(0) && punched.open(0));
    ASSERT_TRUE(listener.open(direct::kAnnouncePort, true));
    ASSERT_TRUE(host.room.host("Ana", 2, 0));
    const net::Address server{kLoopback.ip, stun_server.port(), false};
    host.room.set_stun_server(server);
    host.room.punch({{kLoopback.ip, punched.port(), false}});
    ASSERT_TRUE(stun_server.wait(2000));
    auto request = stun_server.receive();
    ASSERT_TRUE(request);
    auto m = net::stun::parse(request->bytes);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, net::stun::kBindingRequest);
    // The request leaves from the room's own port, so the address that the server sees is the one
    // at which others can reach the room.
    EXPECT_EQ(request->from.port, host.room.port());

    // Builds a Binding success that carries the current request's transaction. It holds m by
    // reference, so after m is parsed anew below it answers the newer request.
    auto answer = [&](const net::Address& mapped) {
        auto a = net::stun::header(net::stun::kBindingSuccess, m->transaction);
        net::stun::put_attribute(a, net::stun::kXorMappedAddress, net::stun::xor_address_value(mapped));
        net::stun::finish(a);
        return a;
    };
    // An answer from another port, though it names the right request, plants nothing.
    const net::Address forged{0xCB007101u, 1111, false}, real{0xCB007102u, 2222, false};
    other_port.send_to(request->from, answer(forged));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(host.room.public_address());
    // The next request is the one to answer.
    ASSERT_TRUE(stun_server.wait(1000));
    request = stun_server.receive();
    ASSERT_TRUE(request);
    m = net::stun::parse(request->bytes);
    stun_server.send_to(request->from, answer(real));
    ASSERT_TRUE(eventually([&] { return host.room.public_address().has_value(); }));
    EXPECT_EQ(*host.room.public_address(), real);
    // The public address joins the list at the end, after the PC's own ones.
    EXPECT_EQ(host.room.local_addresses().back(), real);
    EXPECT_TRUE(host.logged("direct: our address on the internet found"));
    // Neither announcements nor punches went out.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    std::uint64_t announced = 0;
    while (auto d = listener.receive())
        if (direct::is_direct(d->bytes) && d->bytes[2] == direct::kAnnounce && d->from.port == host.room.port()) ++announced;
    EXPECT_EQ(announced, 0u);
    EXPECT_FALSE(punched.receive());

    // Without loss the punches come every 200 ms.
    Room other;
    ASSERT_TRUE(other.room.host("Ben", 2, 0));
    other.room.punch({{kLoopback.ip, punched.port(), false}});
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    int punches = 0;
    while (auto d = punched.receive()) punches += d->bytes.size() == 11 && d->bytes[2] == direct::kPunch ? 1 : 0;
    // 700 ms hold sends at about 0, 200, 400 and 600 ms, four at most; the lower bound leaves room
    // for a slow machine.
    EXPECT_GE(punches, 2);
    EXPECT_LE(punches, 4);
}

TEST(DirectRoom, WelcomesThatChangeNothing) {
    FakeHost fake;
    net::UdpSocket elsewhere;
    ASSERT_TRUE(elsewhere.open(0));
    Room joiner;
    ASSERT_TRUE(joiner.room.join(fake.address(), "Joiner"));
    // The joiner's key, from its join.
    ASSERT_TRUE(fake.socket.wait(2000));
    auto join = fake.socket.receive();
    ASSERT_TRUE(join);
    net::Reader r(join->bytes, 3);
    r.u64();
    r.u8();
    EXPECT_EQ(direct::read_name(r), "Joiner");
    direct::read_addresses(r);
    const auto joiner_key = direct::read_key(r);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(joiner_key, joiner.room.public_key());
    auto channel = net::PeerChannel::make(fake.keys, joiner_key);
    // Makes a sealed welcome for any seat and seat count, so each datagram below can be wrong in
    // one respect.
    auto welcome = [&](std::uint8_t seat, std::uint8_t count, net::PeerChannel& c, const net::KeyPair& k) {
        direct::Writer clear, body;
        clear.header(direct::kWelcome).u64(fake.room_id).u8(seat).bytes(k.public_key());
        body.u8(count);
        return c.seal(clear.data(), body.data());
    };
    // In turn: seat 0, which is the host's; seat 2 in a room of 2, whose seats are 0 and 1; then
    // rooms of 1 and 5, outside the 2 to 4 allowed.
    fake.socket.send_to(join->from, welcome(0, 2, *channel, fake.keys));
    fake.socket.send_to(join->from, welcome(2, 2, *channel, fake.keys));
    fake.socket.send_to(join->from, welcome(1, 1, *channel, fake.keys));
    fake.socket.send_to(join->from, welcome(1, 5, *channel, fake.keys));
    // Right in content, but from an address that the joiner didn't ask.
    elsewhere.send_to(join->from, welcome(1, 2, *channel, fake.keys));
    auto tampered = welcome(1, 2, *channel, fake.keys);
    // Flipping one bit of the last byte is enough to break the seal.
    tampered.back() ^= 1;
    fake.socket.send_to(join->from, tampered);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(joiner.room.view().our_seat, 255);
    // Just the altered welcome counts. The others were sealed properly and are passed over without
    // a count.
    EXPECT_EQ(joiner.room.refused().bad_seal, 1u);
    // A well-formed one from the host's address, opened, seats it.
    fake.socket.send_to(join->from, welcome(1, 3, *channel, fake.keys));
    ASSERT_TRUE(eventually([&] { return joiner.room.view().our_seat == 1; }));
    EXPECT_EQ(joiner.room.view().seat_count, 3);
    EXPECT_TRUE(joiner.logged("direct: in the room, seat 2 of 3"));
}

TEST(DirectRoom, AHostLetsASilentJoinerGoAfterFiveSeconds) {
    TestClock clock;
    Room host({clock.fn(), 0.0, 0.0});
    ASSERT_TRUE(host.room.host("Ana", 2, 0));
    // The joiner is the test: one join, then silence.
    net::UdpSocket socket;
    ASSERT_TRUE(socket.open(0));
    const auto keys = net::KeyPair::generate();
    direct::Writer join;
    // A join goes unsealed, as no channel exists yet: it carries the key from which the host makes
    // one.
    join.header(direct::kJoin).u64(kBuild).u8(direct::kProtocol).name("Quiet");
    join.addresses(std::vector<net::Address>{}).bytes(keys.public_key());
    socket.send_to(at(host.room), join.data());
    ASSERT_TRUE(eventually([&] { return host.room.view().seats[1].taken; }));
    // Its welcome opens under the pair of keys alone.
    ASSERT_TRUE(socket.wait(1000));
    auto welcome = socket.receive();
    ASSERT_TRUE(welcome);
    ASSERT_EQ(welcome->bytes[2], direct::kWelcome);
    net::PublicKey host_key;
    // The key follows 3 bytes of header, 8 of room id and 1 of seat, so it fills bytes 12 to 43.
    std::copy(welcome->bytes.begin() + 12, welcome->bytes.begin() + 44, host_key.begin());
    EXPECT_EQ(host_key, host.room.public_key());
    auto channel = net::PeerChannel::make(keys, host_key);
    auto opened = channel->open(welcome->bytes, direct::kWelcomeClear);
    ASSERT_TRUE(opened);
    // The sealed body is one byte, the number of seats in the room.
    EXPECT_EQ(opened->body, Bytes{2});
    EXPECT_EQ(welcome->bytes[11], 1);  // seat 2

    // (The real time that passes counts too: a little under 5 s, then a little over.)
    clock.offset += 4'600 * kMs;
    // Gives the room time to act on the moved clock, so that a seat freed too early would show
    // here.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(host.room.view().seats[1].taken);
    // Now 5.1 s have been added since the join, which is over the limit whatever real time has
    // passed.
    clock.offset += 500 * kMs;
    ASSERT_TRUE(eventually([&] { return !host.room.view().seats[1].taken; }));
    EXPECT_TRUE(host.logged("direct: Quiet went quiet: let go"));
}

}  // namespace
