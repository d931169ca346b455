// Spectators of a running room, as real sessions on loopback in one process: a host and a player
// give inputs frame by frame; four watchers come while the game runs, the first gets a fresh copy
// of every board's state and the others the kept one, byte for byte, and then every cabinet's
// inputs from the frame after the state's, equal to the players'. A fifth is refused. One watches
// on one board and gets backups from both players, the player's through a link of its own. Then
// the host is killed: the player hosts the room now, adopts the four (the link's stream going on
// as the slot's), and they go on watching from it.
#include "net/session/session_impl.hpp"

#include "net/formats/pack.hpp"
#include "support/board_states.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace {

using Bytes = std::vector<std::uint8_t>;
using nettest::eventually;
constexpr std::uint32_t kLoopback = 0x7F000001u;
constexpr std::uint64_t kBuild = 4040;
// A busy machine is slow; a hang is what these guard against.
constexpr double kHangBound = 90;

std::uint32_t word_of(std::uint8_t seat, std::uint64_t frame) {
    return (static_cast<std::uint32_t>(seat + 1) << 24) | static_cast<std::uint32_t>(frame & 0xFFFFFF);
}

struct Seen {
    std::mutex lock;
    std::vector<std::string> notes;
    std::map<std::uint64_t, std::uint32_t> inputs[4];  // by cabinet: frame, word
    std::optional<std::pair<std::uint64_t, Bytes>> state;
    std::optional<net::StartInfo> start;
    std::chrono::steady_clock::time_point started_at{}, first_input_at{};
    std::atomic<bool> state_wanted{false};
    std::map<std::pair<std::uint8_t, std::uint64_t>, Bytes> backups;  // by seat and frame

    bool noted(const std::string& part) {
        std::lock_guard<std::mutex> hold(lock);
        return std::any_of(notes.begin(), notes.end(), [&](const std::string& n) { return n.find(part) != std::string::npos; });
    }
    std::size_t count(const std::string& part) {
        std::lock_guard<std::mutex> hold(lock);
        return std::count_if(notes.begin(), notes.end(), [&](const std::string& n) { return n.find(part) != std::string::npos; });
    }
    std::string all() {
        std::lock_guard<std::mutex> hold(lock);
        std::string out;
        for (const auto& n : notes) out += "  " + n + "\n";
        return out;
    }
    // The highest frame handed for every cabinet of `n`, or none.
    std::optional<std::uint64_t> released(unsigned n) {
        std::lock_guard<std::mutex> hold(lock);
        std::uint64_t low = ~0ull;
        for (unsigned c = 0; c < n; ++c) {
            if (inputs[c].empty()) return std::nullopt;
            low = std::min(low, inputs[c].rbegin()->first);
        }
        return low;
    }

    net::Session::Callbacks callbacks() {
        net::Session::Callbacks c;
        c.on_notice = [this](const std::string& t) {
            std::lock_guard<std::mutex> hold(lock);
            notes.push_back(t);
        };
        c.on_input = [this](std::uint8_t cabinet, std::uint64_t frame, std::array<std::uint8_t, 4> b) {
            std::lock_guard<std::mutex> hold(lock);
            if (cabinet < 4) inputs[cabinet][frame] = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
            if (first_input_at == std::chrono::steady_clock::time_point{}) first_input_at = std::chrono::steady_clock::now();
        };
        c.on_state_came = [this](std::uint8_t, std::uint64_t frame, Bytes s) {
            std::lock_guard<std::mutex> hold(lock);
            state.emplace(frame, std::move(s));
        };
        c.on_start = [this](const net::StartInfo& info) {
            std::lock_guard<std::mutex> hold(lock);
            start = info;
            started_at = std::chrono::steady_clock::now();
        };
        c.on_every_board_wanted = [this] { state_wanted = true; };
        c.on_backup_came = [this](std::uint8_t seat, std::uint64_t frame, Bytes b) {
            std::lock_guard<std::mutex> hold(lock);
            backups[{seat, frame}] = std::move(b);
        };
        return c;
    }
};

// A player's frames, one every 2 ms, until told to stop.
struct Playing {
    std::atomic<bool> stop{false};
    std::thread thread;
    Playing(net::Session& s, std::uint8_t seat) {
        thread = std::thread([this, &s, seat] {
            for (std::uint64_t f = 0; !stop; ++f) {
                s.give_input(f, word_of(seat, f));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~Playing() {
        stop = true;
        thread.join();
    }
};

// A cabinet's inputs as a session keeps them.
std::vector<std::uint32_t> timeline(net::Session& s, std::uint8_t c, std::uint64_t& first) {
    auto& m = s.impl_for_tests();
    std::lock_guard<std::mutex> hold(m.lock);
    first = m.room.timelines[c].first;
    return m.room.timelines[c].words;
}

// Every input a watcher was handed, from `from` on, is the room's, with no frame missing.
void expect_inputs_as_the_rooms(Seen& w, net::Session& truth, std::uint64_t from, unsigned cabinets,
                                const std::string& who) {
    for (std::uint8_t c = 0; c < cabinets; ++c) {
        std::uint64_t first = 0;
        const auto words = timeline(truth, c, first);
        std::lock_guard<std::mutex> hold(w.lock);
        const auto& got = w.inputs[c];
        ASSERT_FALSE(got.empty()) << who << ", cabinet " << +c;
        EXPECT_EQ(got.begin()->first, from) << who << ", cabinet " << +c << ": its first input";
        std::uint64_t expect = from;
        std::size_t wrong = 0;
        for (const auto& [frame, word] : got) {
            ASSERT_EQ(frame, expect) << who << ", cabinet " << +c << ": a frame missing";
            ++expect;
            if (frame < first || frame - first >= words.size()) {
                ADD_FAILURE() << who << ", cabinet " << +c << ": frame " << frame << " that the room doesn't have";
                return;
            }
            if (words[frame - first] != word && wrong++ < 5)
                ADD_FAILURE() << who << ", cabinet " << +c << ", frame " << frame << ": " << std::hex << word
                              << " where the room has " << words[frame - first];
        }
    }
}

}  // namespace

TEST(SpectatorsOnLoopback, FourWatchTheStateAndInputsAFifthIsRefusedAndTheyFollowTheNewHost) {
    Seen host_seen, player_seen;
    std::array<Seen, 5> watcher_seen;
    auto host = std::make_unique<net::Session>(host_seen.callbacks(), kBuild);
    net::Session player(player_seen.callbacks(), kBuild);
    std::vector<std::unique_ptr<net::Session>> watchers;
    for (auto& w : watcher_seen) watchers.push_back(std::make_unique<net::Session>(w.callbacks(), kBuild));

    ASSERT_TRUE(host->host("Ana", 2));
    net::RoomOffer offer;
    offer.session_id = host->session_id();
    offer.build_id = kBuild;
    offer.host_name = "Ana";
    offer.seat_count = 2;
    offer.host = {kLoopback, host->port()};
    // The watchers take the host's key from its first contact, the player from the offer.
    net::RoomOffer keyed = offer;
    keyed.host_key = host->public_key();
    player.set_join_blobs({1}, {2});
    ASSERT_TRUE(player.join(keyed, "Bo"));
    ASSERT_TRUE(eventually([&] {
        auto& m = host->impl_for_tests();
        std::lock_guard<std::mutex> hold(m.lock);
        return m.seats[1].present && m.seats[1].introduced;
    }, kHangBound));
    net::StartInfo info;
    host->start_game(info);
    ASSERT_TRUE(eventually([&] { return player.game_started(); }, kHangBound));

    auto ana = std::make_unique<Playing>(*host, 0);
    Playing bo(player, 1);
    ASSERT_TRUE(eventually([&] { return host->inputs_end(1) > 100 && host->inputs_end(0) > 100; }, kHangBound));

    // Every board's state, made when the host is asked for it.
    const Bytes state = sessiontest::joined({Bytes(300, 0x5a), sessiontest::board(200'000, 1), sessiontest::board(200'001, 2)});
    std::uint64_t state_frame = 0;
    auto serve_state = [&] {
        if (!host_seen.state_wanted.exchange(false)) return false;
        state_frame = host->inputs_end(0) - 1;
        host->send_whole_state(state_frame, net::compress(state, 3));
        return true;
    };

    // The first watcher needs a fresh state; the next three get the kept one.
    ASSERT_TRUE(watchers[0]->watch(offer, "W1"));
    ASSERT_TRUE(eventually(serve_state, kHangBound)) << host_seen.all();
    const auto asked_at = std::chrono::steady_clock::now();
    for (int i = 1; i < 4; ++i) ASSERT_TRUE(watchers[i]->watch(offer, "W" + std::to_string(i + 1)));
    for (int i = 0; i < 4; ++i) {
        Seen& w = watcher_seen[i];
        const std::string who = "W" + std::to_string(i + 1);
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> hold(w.lock);
            return w.start.has_value();
        }, kHangBound)) << who << "\n" << w.all() << host_seen.all();
        std::lock_guard<std::mutex> hold(w.lock);
        ASSERT_TRUE(w.state) << who;
        EXPECT_EQ(w.state->first, state_frame) << who;
        EXPECT_TRUE(w.state->second == state) << who << ": the state differs";
        EXPECT_EQ(w.start->joined_at, state_frame) << who;
    }
    EXPECT_TRUE(host_seen.noted("to W1, watching")) << host_seen.all();
    for (const char* w : {"W2", "W3", "W4"})
        EXPECT_TRUE(host_seen.noted(") to " + std::string(w) + ", watching") && host_seen.noted("ms ago) to " + std::string(w)))
            << w << "\n" << host_seen.all();
    EXPECT_TRUE(watcher_seen[0].noted("watching Ana (the game in progress): the host let us in"));
    EXPECT_TRUE(watcher_seen[0].noted("the host's key taken from its first contact"));
    EXPECT_FALSE(host_seen.state_wanted.load()) << "the kept state serves the later watchers";

    ASSERT_TRUE(watchers[4]->watch(offer, "W5"));
    EXPECT_TRUE(eventually([&] { return watcher_seen[4].noted("the host refused: 4 are watching already"); }, kHangBound))
        << watcher_seen[4].all();
    EXPECT_FALSE(watchers[4]->in_room());

    // Each watcher runs well behind the players: 200 frames of inputs past the state.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(eventually([&] { return watcher_seen[i].released(2).value_or(0) > state_frame + 200; }, kHangBound))
            << "W" << i + 1 << "\n" << watcher_seen[i].all();
    EXPECT_TRUE(eventually([&] { return player.spectator_count() == 4 && host->spectator_count() == 4; }, kHangBound));
    // The figure: from the request to the game started and to its first input, with the kept state.
    for (int i = 1; i < 4; ++i) {
        std::lock_guard<std::mutex> hold(watcher_seen[i].lock);
        const auto ms = [&](std::chrono::steady_clock::time_point t) {
            return std::chrono::duration<double, std::milli>(t - asked_at).count();
        };
        std::printf("W%d: the game started %.0f ms after its request, its first input %.0f ms after (the state kept)\n",
                    i + 1, ms(watcher_seen[i].started_at), ms(watcher_seen[i].first_input_at));
    }
    for (int i = 0; i < 4; ++i)
        expect_inputs_as_the_rooms(watcher_seen[i], *host, state_frame + 1, 2, "W" + std::to_string(i + 1));
    EXPECT_EQ(host_seen.count("the game reached "), 4u) << host_seen.all();
    {
        // The room a watcher is shown: the host as a player here, Bo with his address and key.
        auto seats = watchers[0]->room_seats();
        EXPECT_EQ(seats[0].kind, 4);
        EXPECT_EQ(seats[0].name, "Ana");
        EXPECT_EQ(seats[1].name, "Bo");
        auto& m = watchers[0]->impl_for_tests();
        std::lock_guard<std::mutex> hold(m.lock);
        ASSERT_TRUE(m.seats[1].peer);
        EXPECT_EQ(m.seats[1].peer->peer_key(), player.public_key());
    }

    // W1 watches on one board: both players send it backups, the player through a link of its own.
    watchers[0]->set_one_board(true);
    EXPECT_TRUE(eventually([&] { return player.one_board_spectators() == Bytes{16} && host->one_board_spectators() == Bytes{16}; },
                           kHangBound));
    EXPECT_TRUE(host_seen.noted("W1 watches on one board: the backups to it"));
    const Bytes backup = sessiontest::board(50'000, 9);
    player.send_backup(16, 777, backup);
    host->send_backup(16, 778, Bytes{4, 5});
    EXPECT_TRUE(eventually([&] { return player.delivered(16) && host->delivered(16); }, kHangBound));
    {
        std::lock_guard<std::mutex> hold(watcher_seen[0].lock);
        const auto& got = watcher_seen[0].backups;
        EXPECT_TRUE(got.count({1, 777}) && got.at({1, 777}) == backup) << "the player's backup";
        EXPECT_TRUE(got.count({0, 778}) && got.at({0, 778}) == (Bytes{4, 5})) << "the host's backup";
    }

    // The host killed: no goodbye, nothing more from it. The player hosts, and the watchers go on
    // through it.
    ana.reset();
    host->stop();
    EXPECT_TRUE(eventually([&] { return player_seen.noted("the host left: this machine hosts the room now"); }, kHangBound))
        << player_seen.all();
    EXPECT_TRUE(eventually([&] { return player_seen.count("goes on watching, through this machine") == 4; }, kHangBound))
        << player_seen.all();
    std::uint64_t handed_over_at = 0;
    {
        auto& m = player.impl_for_tests();
        std::lock_guard<std::mutex> hold(m.lock);
        handed_over_at = m.room.timelines[1].front();
    }
    for (int i = 0; i < 4; ++i) {
        const std::string who = "W" + std::to_string(i + 1);
        EXPECT_TRUE(eventually([&] { return watcher_seen[i].noted("the host left: watching through Bo"); }, kHangBound))
            << who << "\n" << watcher_seen[i].all();
        ASSERT_TRUE(eventually([&] { return watcher_seen[i].released(2).value_or(0) > handed_over_at + 100; }, kHangBound))
            << who << "\n" << watcher_seen[i].all() << player_seen.all();
    }
    for (int i = 0; i < 4; ++i)
        expect_inputs_as_the_rooms(watcher_seen[i], player, state_frame + 1, 2, "W" + std::to_string(i + 1));
    for (auto& w : watchers) w->stop();
    player.stop();
}
