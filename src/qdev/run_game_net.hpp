// run-game's network game (--net): this PC hosts, joins or finds a room, every PC runs every
// cabinet in step, and only inputs travel. The host starts the game once enough seats are taken,
// with the power-on start data (its clock, each board's EEPROM and backup RAM); each PC then starts
// a board thread per cabinet, its own board its seat, and a line a second says how the room goes.
#pragma once

#include "net/transport/address.hpp"
#include "net/transport/peer_keys.hpp"
#include "qdev/run_game_backups.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct GameShared;
namespace m3 {
struct RomSet;
}
namespace recomp {
class Board;
}

namespace qdev {

class OptionTable;

// --input-seed's input word (three bytes) for a board before frame + 1; board 0's are a network
// game's own cabinet's.
std::uint32_t seeded_input(std::uint64_t seed, std::uint64_t frame, std::uint64_t board = 0);

struct NetOptions {
    std::string mode;  // "", "host", "join", "find", "lobby-host", "lobby-join" or "lobby-watch"
    std::string code;  // the lobby room's, for lobby-join and lobby-watch
    unsigned seats = 2;
    std::uint64_t session_id = 0;
    net::Address host;
    std::optional<net::PublicKey> host_key;  // the host's key as it printed it (a joiner pins it)
    std::uint16_t port = 0;
    std::string name = "qdev";
    std::optional<std::uint64_t> delay = 2;     // none: automatic
    std::optional<std::uint64_t> rollback;      // none: by how far the furthest player is
    std::optional<std::uint64_t> input_seed;
    std::string hashes;  // a file per board: PREFIX-<board>
    bool record = false;
    std::string outbox;  // the game's records for the project go here, whatever the setting
    bool history = false;  // the game's history kept, its problems and its text printed
    std::uint64_t leave_at = 0;
    unsigned start_with = 0;  // 0: every seat
    // The test presses of our cabinet, as QUARREND_TEST_BOT and QUARREND_TEST_PRESS give them.
    std::string bot, press;
    // Stepping aside, taking the cabinet back, parting.
    std::uint64_t step_aside_at = 0, take_back_at = 0, part_at = 0;
    bool let_go = false;
    // Spectators: this PC watches instead of sitting; the host starts once that many watch.
    bool watch = false;
    unsigned wait_watchers = 0;
    // The seat whose board is shown (its pictures taken, --picture's); none: our own seat's.
    std::optional<std::uint64_t> watch_seat;
    // Kept on this 192.0.2.0/24 address instead of loopback (a test's namespaces); 0: loopback.
    std::uint32_t test_net = 0;
    // The room's timing: every finished planning job a line of this file; the planner's debug
    // lines; without the plan (the distance rule alone).
    std::string plan_log;
    bool debug_plan = false, plan_off = false;
    // QUARREND_TEST_NET_STATE's bytes: a fresh room's game starts from them on every PC.
    std::vector<std::uint8_t> start_state;
    // --net-one-board: one board here from the start; --net-every-board: every board always;
    // --net-auto-board (as without either): one board once the speed decisions want it.
    bool one_board = false, every_board = false, auto_board = false;
    // Shared::net_board_mode's value: 0 automatic, 1 one board, 2 every board.
    std::uint8_t board_mode() const { return one_board ? 1 : every_board ? 2 : 0; }
    BackupOptions backups;
};

void net_options(OptionTable& table, NetOptions& o);

// What run-game does to the own board between two frames (its --input, --save-at), given the board.
using BeforeFrame = std::function<void(recomp::Board&)>;

// Runs the game over the room until --frames or the room ends it; the exit code.
int run_net_game(NetOptions& o, GameShared& shared, const m3::RomSet& rom, std::uint64_t build_id,
                 const BeforeFrame& before_frame);

// The start data the host gives: its clock, then per board its EEPROM and backup RAM images.
std::vector<std::uint8_t> encode_start_data(std::int64_t clock, const GameShared& shared, size_t boards);
bool decode_start_data(std::span<const std::uint8_t> bytes, GameShared& shared);

}  // namespace qdev
