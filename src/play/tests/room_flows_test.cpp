// The room flows in the game: the memories a new game starts from, the hints its image gives, the
// joins of rooms heard nearby over real sessions on loopback, the host's start, and both leavings
// over recorded restarts.
#include "play/room_flows.hpp"

#include "m3/devices/eeprom.hpp"
#include "net/session/session_impl.hpp"
#include "net/transport/address.hpp"
#include "tools/eeprom_images.hpp"
#include "tools/input_table.hpp"
#include "tools/net_play.hpp"
#include "tools/reports/history.hpp"
#include "ui/notices.hpp"

#include "../../net/lobby/tests/recording_session.hpp"
#include "../../net/transport/tests/support/eventually.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// The hosting session and the flows under test are given the same build id, so the joins over
// loopback are between equal builds.
constexpr uint64_t kBuild = 0x00c0ffee00000044ull;

// A settings block the game accepts, with word 16 and byte 24 as given.
std::vector<uint8_t> image_with(uint16_t word16, uint8_t byte24 = 0x5A) {
    std::array<uint16_t, 64> words{};
    words.fill(0x1111);
    for (int i = 0; i < 3; ++i) words[i] = m3::kEepromSignature[i];
    // Words are stored high byte first, so byte 24 is the upper half of word 12: 0x5A gives the
    // word 0x5A22, and its lower half is only filler.
    words[12] = uint16_t(byte24 << 8 | 0x22);
    words[16] = word16;
    // The checksum is worked out from the words as they stand, so it comes after the signature and
    // words 12 and 16 are in place.
    words[3] = m3::eeprom_settings_crc(words);
    return tools::eeprom_bytes(words);
}

// The link byte is byte 24 of an image that passes its checks. The seat hint is word 16 plus one,
// given only to a host whose game hasn't started: 3 gives 4 and 4 gives 5, while 7 is out of range
// and gives 0. An image that is short, empty or fails its checksum gives 0 for both, though its
// bytes 24 and 32 may still look usable.
TEST(RoomHints, TheImageGivesTheLinkByteAndAHostTheSeatHint) {
    std::vector<uint8_t> short_image = image_with(3);
    short_image.resize(126);
    std::vector<uint8_t> bad_crc = image_with(3);
    // Byte 7 is the low half of word 3, the checksum itself, so the settings stay intact and only
    // the comparison fails.
    bad_crc[7] ^= 1;
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        bool hosting, started;
        RoomHints want;
    };
    const Case cases[] = {
        {"word 16 = 3, hosting", image_with(3), true, false, {0x5A, 4}},
        {"word 16 = 4, hosting", image_with(4), true, false, {0x5A, 5}},
        {"word 16 = 7, hosting", image_with(7), true, false, {0x5A, 0}},
        {"word 16 = 0, joining", image_with(0), false, false, {0x5A, 0}},
        {"a host's started game", image_with(1), true, true, {0x5A, 0}},
        {"a damaged 126-byte copy", short_image, true, false, {0, 0}},
        {"a checksum that fails", bad_crc, true, false, {0, 0}},
        {"no image", {}, true, false, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RoomHints got = room_hints(c.image, c.hosting, c.started);
        EXPECT_EQ(got.link_byte, c.want.link_byte);
        EXPECT_EQ(got.seat_hint, c.want.seat_hint);
    }
}

TEST(RoomHints, ASlotsWordsGoHighByteFirstAndADamagedCopyAsItIs) {
    Shared shared;
    std::vector<uint8_t> image = image_with(2);
    std::array<uint16_t, 64> words{};
    // A board keeps its words in the machine's own order, while an image has the high byte first.
    // The words are rebuilt here and copied in raw, so arcade_memories has to split each one again
    // to give back the same 128 bytes.
    for (size_t i = 0; i < 64; ++i) words[i] = uint16_t(image[2 * i] << 8 | image[2 * i + 1]);
    shared.boards[0].eeprom.resize(128);
    std::memcpy(shared.boards[0].eeprom.data(), words.data(), 128);
    shared.boards[0].backup_ram = {1, 2, 3};
    ArcadeMemories m = arcade_memories(shared);
    EXPECT_EQ(m.eeprom, image);
    EXPECT_EQ(m.backup_ram, (std::vector<uint8_t>{1, 2, 3}));

    // 126 bytes aren't the full 64 words, so the copy is handed on byte for byte with no
    // reordering. The joining code then sees the damage as it is.
    shared.boards[0].eeprom.resize(126);
    m = arcade_memories(shared);
    EXPECT_EQ(m.eeprom, shared.boards[0].eeprom);
}

// The result is the count of seconds that, read as UTC, shows the local clock's fields. In a TZ
// string the sign counts hours west, so UTC-2 lies two hours ahead and turns 0 into 7200, while
// UTC+5 lies behind and turns 1000000 into 982000.
TEST(RoomStartClock, TheWallClockFieldsStandAsTheyAre) {
    const char* old = std::getenv("TZ");
    // The text is copied because the pointer from getenv may no longer hold once setenv changes
    // the variable.
    const std::string kept = old ? old : "";
    struct Case {
        const char* tz;
        int64_t unix_seconds, want;
    };
    for (const Case c : {Case{"UTC0", 86400, 86400}, Case{"UTC-2", 0, 7200}, Case{"UTC+5", 1000000, 1000000 - 18000}}) {
        SCOPED_TRACE(c.tz);
        setenv("TZ", c.tz, 1);
        // The C library takes up a changed TZ at this call, so each setenv needs one before the
        // next conversion.
        tzset();
        EXPECT_EQ(local_wall_clock(c.unix_seconds), c.want);
    }
    // An unset TZ isn't the same as an empty one, so the two are restored differently.
    if (old)
        setenv("TZ", kept.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// Lines can come from a flow's worker thread as well as the test's, so both methods take the lock.
// A line is matched whole, its closing newline included.
struct Log {
    std::mutex lock;
    std::vector<std::string> lines;
    void add(const std::string& line) {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back(line);
    }
    bool has(const std::string& line) {
        std::lock_guard<std::mutex> g(lock);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

// The flows over a holder, a log of what the wiring was asked, and optionally recording sessions.
struct Stand {
    std::unique_ptr<ui::NetGame> game;
    Log log;
    // The wiring's callbacks note themselves here in the order they run. The tests compare the
    // whole list, so a step that is missing, repeated or out of place fails.
    std::vector<std::string> calls;
    // A block the game accepts, with word 16 at 1, is what a new game starts from unless a test
    // replaces it first.
    ArcadeMemories memories{image_with(1), std::vector<uint8_t>(16, 0xAB)};
    std::optional<RoomStart> started;
    ui::LinkMenu link;
    std::atomic<bool> link_running{true};
    bool boards_linked = false;
    ui::NoticeBoard notices;
    tools::history::History history;
    std::vector<std::string> problems_heard;  // problem events that reached the game's callback
    // Declared last and so destroyed first: the wiring points at the members above, and its
    // callbacks capture this Stand.
    std::unique_ptr<GameRoomFlows> flows;

    explicit Stand(bool recording_sessions) {
        // The clock stands still at 0, so a notice's expiry equals the time it is shown for.
        notices.clock = [] { return int64_t(0); };
        RoomFlowsWiring w;
        w.game = &game;
        w.start.build_id = kBuild;
        w.start.player_name = "Ann";
        w.start.print = [this](const std::string& l) { log.add(l); };
        // With a recorder as the lobby side, a test can read back what was asked of it and nothing
        // goes over a network. Tests that look into game->session or join over loopback pass false
        // and get a real session.
        if (recording_sessions)
            w.start.make_session = [](ui::NetGame& g) { g.lobby_side = std::make_unique<lobbytest::RecordingSession>(); };
        w.memories = [this] {
            calls.push_back("memories");
            return memories;
        };
        w.room_started = [this](const RoomStart& s) { started = s; };
        w.unix_now = [] { return int64_t(1'000'000); };
        // The action runs between the two marks, so a call it makes, such as "own cabinets" or
        // "unlinked", is recorded as made while the boards were stopped.
        w.restart_around = [this](const std::function<void()>& action) {
            // A problem event while the boards stop for the leave reaches nobody.
            if (game && game->net_play) game->net_play->note_problem("desync", "late", 1);
            calls.push_back("boards stopped");
            action();
            calls.push_back("boards started");
        };
        w.back_to_own_cabinets = [this] { calls.push_back("own cabinets"); };
        w.reopen_sound = [this] { calls.push_back("sound reopened"); };
        w.on_left = [this] { calls.push_back("left callback"); };
        // The records are written with the game still held, after the history's end note.
        w.write_statistics = [this] {
            // A call at the wrong moment gets a suffix and becomes a different string, so the
            // plain "statistics" in the expected lists proves that the game was still held and its
            // history already ended.
            calls.push_back(std::string("statistics") + (game ? "" : ", no game") + (history.game_on() ? ", game on" : ""));
        };
        // Our board's state goes before the goodbye and the boards' stop.
        w.leave_with_state = [this] { calls.push_back(std::string("state out") + (game ? "" : ", no game")); };
        w.link = &link;
        w.link_running = &link_running;
        w.boards_linked = &boards_linked;
        w.unlink_boards = [this] { calls.push_back("unlinked"); };
        w.notices = &notices;
        w.print = [this](const std::string& l) { log.add(l); };
        w.history = &history;
        flows = std::make_unique<GameRoomFlows>(std::move(w));
    }
};

// The session gets the settings image as blob 0 and the backup RAM as blob 1, even when the image
// is cut to 126 bytes. Only the hints suffer from the damage: both are 0.
TEST(RoomFlows, ANewGameGivesItsSessionTheArcadesMemoriesEvenADamagedImage) {
    Stand s(false);
    s.memories.eeprom.resize(126);
    ui::NetGame& game = s.flows->prepare_net_game(true);
    ASSERT_TRUE(game.session);
    const auto& blobs = game.session->impl_for_tests().join_blobs;
    EXPECT_EQ(blobs[0], s.memories.eeprom);
    EXPECT_EQ(blobs[1], s.memories.backup_ram);
    EXPECT_EQ(s.flows->link_byte.load(), 0);
    EXPECT_EQ(s.flows->seat_hint.load(), 0);
    EXPECT_TRUE(s.flows->game_present.load());

    // A second new game asks for the memories afresh and replaces both hints: byte 24 gives 0x31,
    // and word 16 at 3 gives a host the seat hint 4.
    s.memories = {image_with(3, 0x31), {}};
    s.flows->prepare_net_game(true);
    EXPECT_EQ(s.flows->link_byte.load(), 0x31);
    EXPECT_EQ(s.flows->seat_hint.load(), 4);
}

TEST(RoomFlows, OfferingWhileAFlowRunsJoinsTheOldFlowFirst) {
    Stand s(true);
    s.flows->prepare_net_game();
    std::atomic<bool> release{false};
    // This worker stands for a flow still running. It can't end until the other thread releases it
    // after 50 ms, so offer_room is called while it is busy and has to join it. Dropping a game
    // whose thread is still joinable would end the process.
    s.game->worker = std::thread([&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s.log.add("old flow done");
    });
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release = true;
    });
    s.flows->offer_room(0, 3);
    releaser.join();
    ASSERT_TRUE(s.game);
    // The old flow ended before the new game took the memories.
    ASSERT_TRUE(s.log.has("old flow done"));
    // One entry is from the game prepared above and one from the offer, which takes the memories
    // anew instead of reusing the first game.
    EXPECT_EQ(s.calls, (std::vector<std::string>{"memories", "memories"}));
    EXPECT_TRUE(s.game->hosting);
    EXPECT_FALSE(s.game->through_lobby);
    EXPECT_EQ(s.game->shown_text(), "Offered on this network: waiting for players");
    // The cast holds because this Stand was made with recording sessions.
    auto* session = static_cast<lobbytest::RecordingSession*>(s.game->lobby_side.get());
    EXPECT_EQ(session->calls(), (std::vector<std::string>{"host Ann 3"}));
}

// A start needs a game that is hosting and already in its room; if one of these is missing,
// room_started isn't called at all. The clock handed over is the fixed unix time 1'000'000 turned
// into local wall time, and rollback is on just for a game through the lobby.
TEST(RoomFlows, AHostsStartHandsTheClockAndRollbackOnlyWhenItMay) {
    struct Case {
        const char* name;
        bool game, hosting, in_room, internet, wants_start;
    };
    const Case cases[] = {
        {"no game", false, true, true, false, false},
        {"a joiner", true, false, true, false, false},
        {"an offer still on its way", true, true, false, true, false},
        {"this network", true, true, true, false, true},
        {"the internet", true, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stand s(true);
        if (c.game) {
            ui::NetGame& g = s.flows->prepare_net_game(c.hosting);
            g.in_room = c.in_room;
            g.through_lobby = c.internet;
        }
        s.flows->start_room_game();
        ASSERT_EQ(s.started.has_value(), c.wants_start);
        if (!c.wants_start) continue;
        EXPECT_EQ(s.started->clock, local_wall_clock(1'000'000));
        EXPECT_EQ(s.started->rollback, c.internet);
    }
}

// Leaving a started game has more to do, in a fixed order: the statistics while the game is held,
// our board's state out, then the return to our own cabinets with the boards stopped. Before the
// start no board runs for the room, so none is stopped. The "memories" at the head of both lists
// comes from preparing the game.
TEST(RoomFlows, LeavingBeforeAndAfterTheStart) {
    struct Case {
        const char* name;
        bool started;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"before the start", false, {"memories", "left callback", "sound reopened"}},
        {"after the start",
         true,
         {"memories", "statistics", "state out", "boards stopped", "own cabinets", "boards started", "left callback",
          "sound reopened"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stand s(true);
        ui::NetGame& game = s.flows->prepare_net_game();
        game.started = c.started;
        game.inputs = std::make_unique<tools::InputTable>();
        game.net_play = std::make_unique<tools::NetPlay>(*game.inputs, 0, nullptr);
        // The Stand's restart_around raises a problem if the game is still held when the boards
        // stop. If it came through here, a player who is leaving would be told of a desync, so the
        // flows must have silenced it by then.
        game.net_play->set_callbacks({}, [&s](const std::string& kind, const std::string&, uint64_t) {
            s.problems_heard.push_back(kind);
        });
        if (c.started) s.history.begin(0x77, {}, s.history.now());
        // No boards run here, so the flags are set by hand. Leaving has to clear them along with
        // the game, or other code would go on as if in the room.
        s.flows->game_running = c.started;
        s.flows->in_room_flag = true;
        s.flows->leave_network_game("the host closed the room");
        EXPECT_TRUE(s.problems_heard.empty());
        // A started game's history ends with the reason, once; one not started has none to end.
        EXPECT_FALSE(s.history.game_on());
        const std::vector<tools::history::Event> events = s.history.events();
        EXPECT_EQ(events.size(), c.started ? 1u : 0u);
        if (c.started) {
            EXPECT_EQ(events.back().text, "the game ended here: the host closed the room");
            EXPECT_EQ(s.history.last_game()->ended, "the host closed the room");
        }
        EXPECT_EQ(s.calls, c.calls);
        EXPECT_FALSE(s.game);
        EXPECT_FALSE(s.flows->game_present.load());
        EXPECT_FALSE(s.flows->game_running.load());
        EXPECT_FALSE(s.flows->in_room_flag.load());
        EXPECT_TRUE(s.log.has("quarrend: out of the network game: the host closed the room\n"));
        // Nothing more without a game.
        s.calls.clear();
        // The holder is empty now, so a second leave returns without a single call: the left
        // callback and the sound must not run twice.
        s.flows->leave_network_game("left");
        EXPECT_TRUE(s.calls.empty());
    }
}

// Three things decide what happens. Without a room nothing is touched, even if the boards are
// linked. The boards are stopped and unlinked only if they were linked. A notice is posted only
// for a reason from outside: an empty reason is the player's own choice and gives just the log
// line.
TEST(RoomFlows, LeavingTheArcadeLinksRoom) {
    struct Case {
        const char* name;
        bool room, linked;
        std::string reason;
        std::vector<std::string> calls;
        std::string notice, line;
    };
    const Case cases[] = {
        {"no room", false, true, "", {}, "", ""},
        {"by choice, never linked", true, false, "", {}, "", "quarrend: direct: out of the room\n"},
        {"the host closed it over a linked run",
         true,
         true,
         "the host closed the room",
         {"boards stopped", "unlinked", "boards started"},
         "THE HOST CLOSED THE ROOM",
         "quarrend: direct: out of the room: the host closed the room\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stand s(true);
        s.boards_linked = c.linked;
        std::atomic<bool> flow_ran{false};
        if (c.room) {
            s.link.room = std::make_unique<net::DirectRoom>(kBuild, [](const std::string&) {});
            // The flow sets its mark after 20 ms, most likely after the leave has begun. Finding
            // the mark set afterwards shows that the thread was joined, not abandoned, before the
            // room was let go.
            s.link.thread = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                flow_ran = true;
            });
        }
        s.flows->leave_direct_room(c.reason);
        EXPECT_EQ(s.calls, c.calls);
        EXPECT_EQ(ui::notice_now(s.notices), c.notice);
        if (!c.room) {
            // With no room the link's running flag stays as it was, unlike below, where leaving
            // clears it.
            EXPECT_TRUE(s.link_running.load());
            EXPECT_TRUE(s.log.lines.empty());
            continue;
        }
        EXPECT_TRUE(flow_ran.load());
        EXPECT_FALSE(s.link.thread.joinable());
        EXPECT_FALSE(s.link.room);
        EXPECT_FALSE(s.link_running.load());
        EXPECT_FALSE(s.boards_linked);
        EXPECT_TRUE(s.log.has(c.line));
        if (c.reason.empty()) {
            std::lock_guard<std::mutex> g(s.notices.lock);
            EXPECT_FALSE(s.notices.posted);
        } else {
            // The clock stands at 0, so this is the notice's whole time: 8 s if counted in
            // nanoseconds.
            EXPECT_EQ(s.notices.expiry, 8'000'000'000);
        }
    }
}

// Rooms heard nearby, joined and watched over real sessions on loopback.
class NearbyRooms : public ::testing::Test {
protected:
    // This comes before a test opens its sessions, so their sockets stay on this machine.
    void SetUp() override { net::confine_to_loopback(); }
};

TEST_F(NearbyRooms, JoinedWatchedAndLeftOverRealSessions) {
    net::Session host({}, kBuild);
    ASSERT_TRUE(host.host("Bea", 3)) << host.failure();
    // The record is filled in by hand from the live session, as if its announcement had been
    // heard; the port is known only once host() has succeeded.
    ui::HeardGame heard;
    heard.id = host.session_id();
    heard.name = "Bea";
    heard.seats = 3;
    heard.address = "127.0.0.1:" + std::to_string(host.port());

    Stand joiner(false);
    joiner.flows->join_nearby_game(heard);
    ASSERT_TRUE(joiner.game);
    // The joiner counts as in the room as soon as the join is sent, before the host has answered,
    // which is why the text still says "Joining".
    EXPECT_TRUE(joiner.game->in_room);
    EXPECT_FALSE(joiner.game->failed);
    EXPECT_FALSE(joiner.game->watching);
    EXPECT_EQ(joiner.game->shown_text(), "Joining Bea...");
    EXPECT_TRUE(joiner.log.has("net: shown: Joining Bea...\n"));
    // The join travels over real sockets, so the host's count is polled: 2 is the host and the
    // joiner.
    ASSERT_TRUE(nettest::eventually([&] { return host.seats_filled() >= 2; }));

    Stand watcher(false);
    watcher.flows->watch_nearby_game(heard);
    EXPECT_TRUE(watcher.game->watching);
    EXPECT_EQ(watcher.game->shown_text(), "Watching Bea...");
    EXPECT_TRUE(watcher.game->session->watching());

    // The host hears the joiner's goodbye: its gathering room's seat is free again.
    joiner.flows->leave_network_game("left");
    // The count must fall back to 1, the host alone, while the watcher's Stand is still alive: a
    // watcher mustn't take a seat.
    EXPECT_TRUE(nettest::eventually([&] { return host.seats_filled() == 1; }));
}

// The address has no port and can't be parsed, so the failure is known at once with no wait on a
// network. The failed game stays in the holder, out of the room, so that its text can still be
// shown, and joining and watching differ only in the opening words.
TEST_F(NearbyRooms, ARoomThatCantBeReachedFailsWithTheSessionsWords) {
    ui::HeardGame heard;
    heard.name = "Cid";
    heard.address = "nowhere";
    for (const bool watch : {false, true}) {
        SCOPED_TRACE(watch ? "watch" : "join");
        Stand s(false);
        if (watch)
            s.flows->watch_nearby_game(heard);
        else
            s.flows->join_nearby_game(heard);
        const std::string want =
            std::string(watch ? "Can't watch" : "Can't join") + ": the room's address (nowhere) can't be read";
        EXPECT_TRUE(s.game->failed);
        EXPECT_FALSE(s.game->in_room);
        EXPECT_EQ(s.game->shown_text(), want);
        EXPECT_TRUE(s.log.has("net: failed: " + want + "\n"));
    }
}

}  // namespace
