// One PC's view of a network game's room: who sits where, how each peer is reached, the sealed
// reliable channel to each, and the network thread that sends and receives the room's datagrams.
// The network-play controller owns it; every operation takes the session's one lock briefly and
// none waits for the network. The callbacks run on the network thread with the lock held, so they
// must not call back into the session.
//
// Every datagram of a seat is sealed under a key pair made with the session (peer_keys.hpp): a
// datagram that does not open under a pinned peer's key is dropped and counted, never acted on.
#pragma once

#include "net/session/state_chunks.hpp"
#include "net/transport/address.hpp"
#include "net/transport/peer_keys.hpp"
#include "net/transport/test_line.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace net {

// How a seat's PC plays, as it tells the room (message 19). The application fills our own; the
// session stores and forwards what it gives.
struct PlayerStatus {
    std::uint8_t kind = 0;        // the application sends 1; at most 4 on receipt
    std::uint8_t board_mode = 0;  // 1 every board, 2 its own board only
    std::uint8_t input_mode = 0;  // 1 waits for inputs, 2 rolls back
    std::uint16_t input_delay = 65535;  // frames; 65535 unknown
    std::uint8_t flag_d = 0;
    std::uint8_t percent = 255;   // 0 to 100; 255 unknown
    std::uint8_t watching = 0;    // only watching until its PC keeps up
    std::uint8_t rollback_room = 255;  // frames; 255 none
    std::uint8_t delay_floor = 0;
    std::array<std::uint16_t, 4> round_trips{65535, 65535, 65535, 65535};  // ms to each seat
    std::array<std::int16_t, 4> jitter{-32768, -32768, -32768, -32768};    // ms; -32768 unknown
    friend bool operator==(const PlayerStatus&, const PlayerStatus&) = default;
};

// The room's timing plan: each seat's input delay and how many frames it runs ahead.
struct TimingPlan {
    std::uint32_t number = 0;
    std::array<std::uint8_t, 4> delay{};
    std::array<std::uint8_t, 4> ahead{};
    friend bool operator==(const TimingPlan&, const TimingPlan&) = default;
};

// One seat as the menus show it.
struct SeatView {
    // 0 beyond the room, 1 free, 2 this machine, 3 a player whose cabinet runs idle while it
    // watches, 4 a player present and playing (or parted), 5 a player who left.
    std::uint8_t kind = 0;
    std::string name, country;
    bool said_goodbye = false;
    std::int32_t round_trip_ms = -1;
    PlayerStatus status;
    std::uint8_t path = 0;  // 0 unknown, 1 this network, 2 the internet, 3 the relay
    bool same_public_address = false;
    // 0 none, 1 this machine sends it the game, 2 it reports a percentage, 3 it reports flag d.
    std::uint8_t progress_kind = 0;
    std::int32_t progress = -1;
    friend bool operator==(const SeatView&, const SeatView&) = default;
};

inline constexpr std::uint64_t kUnknownFrame = ~std::uint64_t{0};

struct StartInfo {
    std::uint8_t cabinets = 0;
    std::uint8_t our_seat = 255;
    std::uint64_t value = 0;  // the start value, the host's to give
    // Each seat's two identity blocks, as its PC handed them in.
    std::array<std::array<std::vector<std::uint8_t>, 2>, 4> blocks;
    std::uint8_t final = 0;
    std::optional<std::uint64_t> joined_at;  // the frame this PC joined a game in progress at
    std::array<std::string, 4> names;
    std::vector<std::uint8_t> start_data;
};

// A room to join or watch, as the lobby, a code or the local network give it.
struct RoomOffer {
    std::uint64_t session_id = 0;
    std::uint64_t build_id = 0;
    std::string host_name;
    std::uint8_t seat_count = 0;
    Address host;
    std::vector<Address> candidates;
    std::optional<PublicKey> host_key;  // the lobby's, bound by its TLS; none from a service that relays none
};

// One seat's link, for the link's statistics (qdev net-link, the debug line).
struct LinkStats {
    bool present = false;
    double pace = 0;        // B/s
    double line_rate = 0;   // B/s, the controller's estimate
    int phase = 0;
    int rtt_ms = -1;
    std::size_t queued = 0; // pieces not yet acknowledged
    std::uint64_t first_sent = 0, resent = 0;
    std::uint64_t refused = 0;  // datagrams that did not open (bad seal or replayed)
    std::uint64_t bytes_sent = 0;          // the reliable channel's datagrams, each + 28
    std::uint64_t inputs_bytes_sent = 0;   // the inputs datagrams, each + 28
    std::uint64_t message_bytes_received = 0;
    std::uint64_t piece_bytes_received = 0;  // of new pieces: the goodput as it comes
    Address address;
};

// One seat as the main loop and the statistics see it.
struct SeatOverview {
    std::uint64_t inputs_end = 0;
    std::int32_t round_trip_ms = -1;
    std::int32_t ms_since_heard = -1;
    std::int32_t status_value = -1;
    std::uint64_t reported_frame = 0;
    std::int32_t ms_since_report = -1;
    bool playing = false;
};

class Session {
public:
    // The owner's handlers, in slot order; an empty one is never called.
    struct Callbacks {
        std::function<void(const StartInfo&)> on_start;                                          // 0
        std::function<void(std::uint8_t, std::uint64_t, std::array<std::uint8_t, 4>)> on_input;  // 1
        std::function<void(std::uint8_t, std::uint64_t)> on_idle;                                // 2
        std::function<void(std::uint8_t, bool)> on_quiet;                                        // 3
        std::function<void(std::uint8_t, std::uint64_t)> on_desync;                              // 4
        std::function<void()> on_every_board_wanted;                                             // 5
        std::function<void(const StartInfo&)> on_put_back;                                       // 6
        std::function<void(std::uint8_t, std::uint64_t)> on_taken;                               // 7
        std::function<void(std::uint8_t)> on_not_taken;                                          // 8
        std::function<void(std::uint8_t, std::uint64_t, bool)> on_state_asked;                   // 9
        std::function<void(std::uint8_t, std::uint64_t, std::vector<std::uint8_t>)> on_state_came;   // 10
        std::function<void(std::uint8_t, std::uint64_t, bool)> on_let_go;                        // 11
        std::function<void(std::uint8_t, std::uint64_t)> on_steps_aside;                         // 12
        std::function<void(std::uint8_t, std::uint64_t, std::vector<std::uint8_t>)> on_backup_came;  // 13
        std::function<void(std::uint8_t)> on_seat_dropped;                                       // 14: message 18
        std::function<void(std::uint8_t, std::uint64_t, std::vector<std::uint8_t>)> on_speak_packet; // 15
        std::function<void(std::uint8_t, std::uint64_t, std::string)> on_comm_error;             // 16
        std::function<void(const std::string&)> on_notice;                                       // 17
        std::function<void()> on_seats_changed;  // 18: a player took a cabinet of the running game
        // 19: one board's state a seat sent (message 15) at a frame we expected it for; every
        // board's state for a joiner or a put-back comes through on_state_came.
        std::function<void(std::uint8_t, std::uint64_t, std::vector<std::uint8_t>)> on_board_state;
    };

    Session(Callbacks callbacks, std::uint64_t build_id);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The port the openings open the socket on (0, the default: any); before the first opening.
    void set_port(std::uint16_t port);
    // Openings: false with the reason in failure().
    bool start();
    bool host(const std::string& name, unsigned seats);
    bool join(const RoomOffer& offer, const std::string& name);
    bool watch(const RoomOffer& offer, const std::string& name);
    void stop();
    const std::string& failure() const { return failure_; }
    bool game_started() const { return game_started_.load(); }

    // Identity and room.
    std::uint16_t port() const;
    std::uint64_t session_id() const;
    std::string room_name() const;
    bool hosting() const;
    std::uint8_t host_seat() const;
    bool in_room() const;
    // The room ended for this machine: the host closed it, left before the game came, or stopped
    // answering. Set once, by the network thread.
    bool room_lost() const;
    bool watching() const;
    // The host stopped answering (said once a session): for a watcher, watching has ended.
    bool host_silent() const;
    std::uint64_t spectator_count() const;
    // The host's watchers: each one's name and the lowest frame it has of any cabinet
    // (kUnknownFrame until it says).
    std::vector<std::pair<std::string, std::uint64_t>> watchers_seen() const;
    // The host's pace of each watcher's slot and the cap all of them share (bytes a second).
    struct WatcherPaces {
        std::vector<std::pair<std::string, double>> slots;
        double cap = 0;
    };
    WatcherPaces watcher_paces() const;
    // Ours, for the lobby to pass on (the secret never leaves the session).
    PublicKey public_key() const;

    // Settings the owner hands in.
    void set_country(const std::string& text);
    void set_join_blobs(std::vector<std::uint8_t> a, std::vector<std::uint8_t> b);
    // Our status, sent to the room at once when it changed.
    void set_status(const PlayerStatus& status);
    // The room's timing plan, numbered and sent when this PC is the authority (else nothing).
    void set_timing_plan(const std::array<std::uint8_t, 4>& delays, const std::array<std::uint8_t, 4>& aheads);
    // The newest plan from the authority (or ours), once there is one.
    std::optional<TimingPlan> timing_plan() const;
    // A seat's last status (ours for our seat; the default for a seat not heard from).
    PlayerStatus seat_status(std::uint8_t seat) const;
    // Joined in progress, our cabinet's taking frame out of reach: asks the authority once to move
    // it to `target` (0: we are not gaining on the room); true when the request went out.
    bool move_taking_frame(std::uint64_t target, std::uint64_t frame, double speed);
    void set_announcement(std::uint8_t a, std::uint8_t b);
    void set_announcement3(std::uint8_t c);
    void set_stun_server(const Address& address);
    void set_hold_inputs(std::uint64_t frames);
    void set_test_line(const TestLineConfig& config);

    // Seats.
    bool everyone_in() const;
    unsigned seats_filled() const;
    std::uint64_t seat_flags() const;
    std::uint32_t relayed_seats() const;
    std::array<std::int32_t, 4> round_trips() const;
    bool pieces_waiting() const;
    std::array<SeatOverview, 4> seat_overview() const;
    // The room's seats for the menus (a spectator: as the host showed them) and their names.
    std::array<SeatView, 4> room_seats() const;
    std::vector<std::string> seat_names() const;
    // Whether this PC makes that seat's input for that frame.
    bool decides_input(std::uint8_t seat, std::uint64_t frame) const;
    bool we_lead() const;

    // Inputs: each cabinet's timeline from its first frame, one word a frame.
    std::uint64_t inputs_end(std::uint8_t seat) const;
    void set_inputs(std::uint64_t frame, const std::vector<std::vector<std::uint32_t>>& lists);
    // Hands every queued input from `from` on to on_input, after `before` (both under the lock).
    void replay_inputs(std::uint64_t from, const std::function<void()>& before);

    // Our input for a frame: into our cabinet's timeline, or held by frame while we join a game in
    // progress and our seat is not taken yet.
    void add_input(std::uint64_t frame, std::uint32_t word);
    // Our own inputs' pace in frames a second (57.52 until 2 s of them).
    double frame_rate() const;

    // Messages to peers.
    void send_to_seat(std::uint8_t seat, std::uint64_t frame, const std::vector<std::uint8_t>& bytes);
    void send_backup(std::uint8_t target, std::uint64_t frame, const std::vector<std::uint8_t>& bytes);
    bool delivered(std::uint8_t target) const;
    void send_nudge(std::uint8_t seat);
    void set_one_board(bool one_board);
    void report_join_error(std::uint64_t frame, const std::string& text);

    // Every board's state for a joiner.
    std::vector<std::uint8_t> one_board_spectators() const;
    std::uint64_t joiner_frame() const;
    std::uint64_t share_frame() const;
    bool take_share_pending();
    bool anyone_wants_state() const;

    // The host asks the players that run every board for parts of the state at `frame`; the
    // seats asked (none: the host sends it all). The state worker then hands the packed chunks
    // (the host's plan, or a sharer's offer) or the whole state packed.
    std::vector<std::uint8_t> ask_for_parts(std::uint64_t frame);
    void send_every_board(std::uint64_t frame, std::uint32_t total_size, std::vector<StateChunk> chunks);
    void offer_chunks(std::uint64_t frame, std::vector<StateChunk> chunks);
    void send_whole_state(std::uint64_t frame, std::vector<std::uint8_t> packed);
    // A joiner's transfer: the most its buffer and held chunks took.
    std::size_t join_transfer_peak() const;
    // The chunked transfer under way here, for a line a second: "chunks in N of M (seat 1 K KB,
    // ...), asked again A"; empty when none.
    std::string transfer_line() const;

    // After falling out of step: every board's state asked of the seat that leads.
    bool asked_for_boards() const;
    // Our check value under the game's key for it; compared with the other seats' and sent to them.
    void note_frame_check(std::uint64_t frame, std::uint64_t value);
    // Watching far behind the room: every board's state asked of the authority again.
    void ask_boards_again();

    // Our cabinet's hand-over. While our seat is kept for us (we stepped aside, or our cabinet was
    // not taken after all) we only watch until the room gives the cabinet back from a frame.
    // Whether our cabinet is ours: true unless our seat is kept and not given back yet.
    bool our_cabinet_ours() const;
    // The frame our kept cabinet was given back from; 0 until then.
    std::uint64_t cabinet_back_frame() const;
    // The frame our cabinet is taken over from once the room agreed it: a joiner's of a running
    // game, or our kept cabinet's given-back frame; 0 when none is agreed.
    std::uint64_t catch_up_frame() const;
    // Our seat is kept, we asked for the cabinet and it is not given back yet.
    bool cabinet_request_pending() const;
    // Asks the room for our kept cabinet from `target`, saying we are at `frame` and run `speed`
    // frames a second; once, until the room answers.
    void ask_for_cabinet(std::uint64_t frame, std::uint64_t target, double speed);
    // We announced stepping aside and have not been given the cabinet back since.
    bool stepping_aside() const;
    // We asked the room once to move the frame our cabinet comes back from.
    bool cabinet_asked() const;
    // Whether the room set us aside since the last look (the look clears it).
    bool take_aside_notice();

    // Relay and addresses.
    std::optional<Address> internet_address() const;
    std::optional<Address> relayed_address() const;
    // (Re)starts the relay client with the lobby's servers, in order, and its credentials, and asks
    // it to let every seat's addresses and the room's through; nothing for an empty list.
    void use_relay(const std::vector<Address>& servers, const std::string& user, const std::string& password);
    void permit_addresses(const std::vector<Address>& addresses);
    // Where others may reach us: our local addresses with our port, our internet address, our
    // relayed one. QUARREND_TEST_CANDIDATES (a list of a.b.c.d:port, read once) stands in for them.
    std::vector<Address> candidates();
    // The lobby's joiner: its addresses, its country and its key (a join from those addresses must
    // carry it).
    void expect_joiner(const std::vector<Address>& addresses, const std::string& country,
                       std::optional<PublicKey> key = std::nullopt);

    // The join's progress for the menus: {kind, done, total}.
    struct JoinProgress {
        std::uint8_t kind = 0;
        std::uint64_t done = 0, total = 0;
    };
    JoinProgress join_progress() const;
    // Every board's state coming to this joiner or watcher: phase 0 none, 2 receiving (bytes in so
    // far and the size the host told, 0 until told), 3 set-up (the state whole, the boards starting
    // from it, until our first input).
    struct TransferProgress {
        std::uint8_t phase = 0;
        std::uint64_t received = 0, total = 0;
    };
    TransferProgress transfer_progress() const;
    std::uint64_t bytes_from_host() const;

    // The host starts the game: completes `info` (cabinets, names, blobs; an idle cabinet for every
    // seat without a ready player), keeps it, tells the room and starts here. Once, on the host.
    void start_game(StartInfo& info);
    // Our input for a frame, once a frame from the game: to the room, held while we stepped aside,
    // dropped after our parting frame.
    void give_input(std::uint64_t frame, std::uint32_t input);
    // No inputs of ours after `frame`: the room runs our cabinet idle and keeps the seat; false when
    // refused (nothing changed).
    bool step_aside(std::uint64_t frame);
    // We leave after `frame`: the others drop our seat there.
    void part_after(std::uint64_t frame);
    // Leaving the room: the others told several times over about 300 ms, the relay given back. Only
    // the first call does anything; the destructor calls it.
    void goodbye();
    // The goodbye's first sends at once, without its repeats: a later `goodbye` (or the
    // destructor) sends those, so that a caller needn't wait for them.
    void say_goodbye();
    // The board links: a frame's bytes to every other seat as two plain datagrams, and one board's
    // state asked of the seat that runs it.
    void send_unreliable(std::uint64_t frame, const std::vector<std::uint8_t>& bytes);
    // The same as room message 25, resent until it is taken, to every other seat still here.
    void send_side_data(std::uint64_t value, const std::vector<std::uint8_t>& bytes);
    void ask_board_state(std::uint8_t board, std::uint64_t frame, bool whole);
    // This board's state at `frame` to another seat of the room (message 15); nothing for our own
    // seat or a seat that isn't there.
    void send_board_state(std::uint8_t seat, std::uint64_t frame, std::vector<std::uint8_t> body);
    // Another present seat asked for our board whole and no whole state went to it since.
    bool wants_whole(std::uint8_t seat) const;

    // A seat's link, or 16 + a slot for a watcher's (its pace, rtt, queue and refusals).
    LinkStats link_stats(std::uint8_t seat) const;
    // The network thread's turns so far (no lock).
    std::uint64_t turns() const;

    // A test seam standing in for the room layer's join: both ends seated, keys pinned, addresses
    // set. Opens the socket on `port` (0: any) and starts the network thread.
    struct TestPair {
        std::uint16_t port = 0;
        std::uint64_t session_id = 1;
        std::uint8_t seat_count = 2;
        std::uint8_t our_seat = 0;
        std::uint8_t peer_seat = 1;
        Address peer;  // 0.0.0.0:0: learned from the peer's first datagram
        PublicKey peer_key{};
        // A watcher in place of the peer's seat: the host (our_seat 0) gives the peer this watcher
        // slot; with `we_watch` we watch the host (peer_seat) from this slot instead of sitting.
        std::uint8_t watcher_slot = 255;
        bool we_watch = false;
        // Every complete reliable message from a seat, on the network thread, with the lock held.
        std::function<void(std::uint8_t seat, std::vector<std::uint8_t>&& message)> on_message;
    };
    bool pair_for_tests(const TestPair& pair);
    // A reliable message to a seat, as the room layer sends them (small urgent kinds go urgent);
    // 16 + a slot queues it to that watcher.
    void send_reliable_for_tests(std::uint8_t seat, std::vector<std::uint8_t> message);

    struct Impl;
    // Tests: the record behind the session (take its lock).
    Impl& impl_for_tests() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
    std::string failure_;
    std::atomic<bool> game_started_{false};
};

// This PC's process-wide datagram byte counts (each datagram + 28), for the statistics.
std::uint64_t bytes_sent_total();
std::uint64_t bytes_received_total();

}  // namespace net
