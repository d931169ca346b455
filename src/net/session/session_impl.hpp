// The session's one record, shared by the public operations and the network thread under one
// mutex. Only the stop flag is read without it. This layer keeps the wire: seats with their sealed
// channels, pacing and liveness, the send path, the intake and the network turn; the room's steps
// (joins, inputs, seat lists, watchers, every board's state) hand off to the layers above.
#pragma once

#include "net/session/channel.hpp"
#include "net/session/check_record.hpp"
#include "net/session/pace_controller.hpp"
#include "net/session/piece_sender.hpp"
#include "net/session/room.hpp"
#include "net/session/state_share.hpp"
#include "net/session/session.hpp"
#include "net/session/wire.hpp"
#include "net/transport/peer_keys.hpp"
#include "net/transport/stun.hpp"
#include "net/transport/test_line.hpp"
#include "net/transport/turn_client.hpp"
#include "net/transport/udp_socket.hpp"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace net {

// A data datagram's body taken into a channel: its acknowledgements, its timing (the round trip,
// and the controller's echo when there is one) and its piece.
struct DataTaken {
    std::size_t new_piece_bytes = 0;  // of a piece not had before
    std::vector<std::vector<std::uint8_t>> messages;  // that the piece completes, in order
    bool oversized = false;  // a message passed the assembly's limit and was dropped
};
std::optional<DataTaken> take_data(Reader& in, Channel& channel, PeerTiming& timing, int& rtt,
                                   PaceController* controller, std::int64_t created_at, std::int64_t now);

struct Session::Impl {
    struct Seat {
        bool present = false;
        bool linked = false;  // a datagram from its player came
        bool left = false;
        Address address;
        std::string name, country;
        bool introduced = false;
        std::vector<std::uint8_t> blobs[2];
        std::int64_t heard_at = 0;
        std::int64_t last_direct = 0;
        Channel channel;
        PeerTiming timing;
        int rtt = -1;
        int least_rtt = -1;
        std::vector<Address> candidates;
        bool address_confirmed = false;
        bool wants_state = false;
        PlayerStatus status;
        // Its peer's channel: pinned key, seals and opens.
        std::optional<PeerChannel> peer;
        // Pacing.
        Pace pace;
        PaceController controller;
        bool controller_built = false;
        std::uint32_t first_sent = 0, resent = 0;  // since the pacing step last looked
        std::uint64_t total_first_sent = 0, total_resent = 0;
        std::uint64_t bytes_at_step = 0;  // the old rule's: bytes sent at its last step
        std::uint64_t message_bytes_received = 0;
        std::uint64_t piece_bytes_received = 0;  // new pieces taken in, for the goodput
        struct { bool active = false; std::uint32_t start = 0, end = 0; } large;
        // It joined without our key: ours goes in the clear part until it is heard under it.
        bool key_in_clear = false;
    };

    // The host's watchers, one slot each; letting them in and serving them is the room's.
    struct WatcherSlot {
        bool taken = false;
        Address address;
        std::vector<Address> candidates;
        bool address_confirmed = true;
        std::string name, country;
        std::uint64_t watcher_id = 0;
        std::int64_t heard_at = 0;
        std::int64_t inputs_sent_at = 0;
        std::int64_t described_at = 0;
        Channel channel;
        std::array<std::uint64_t, 4> frames_held{};
        bool needs_every_board = false;
        bool one_board = false;
        std::uint32_t sender_time = 0;
        std::int64_t sender_time_at = 0;
        Pace pace;
        PeerTiming timing;
        std::uint32_t first_sent = 0, resent = 0;  // since its rate step
        int rtt = -1;
        bool game_sending = false;
        std::int32_t game_end = 0;
        std::int64_t game_started_at = 0;
        std::uint64_t game_size = 0;
        std::optional<PeerChannel> peer;
        bool key_in_clear = false;  // it asked without our key: ours goes in the clear part until it is heard
    };
    // A watcher that talks to this non-host PC directly.
    struct WatchLink {
        bool taken = false;
        Address address;
        std::vector<Address> candidates;
        bool heard = false;  // its address is confirmed
        std::int64_t heard_at = 0;
        Channel channel;
        Pace pace;
        PeerTiming timing;
        std::uint32_t first_sent = 0, resent = 0;
        std::optional<PeerChannel> peer;
        std::uint64_t id = 0;  // the watcher's, from the host's list
    };

    struct Delayed {
        std::int64_t due;
        Address address;
        std::vector<std::uint8_t> bytes;
    };

    Impl(Session* owner, Callbacks callbacks, std::uint64_t build_id);
    ~Impl();

    // The network thread.
    void open();
    void network_turn();
    // The one path to the wire: seals the kinds that are sealed (with `seal`, the peer's channel),
    // counts, applies the test switches and the up line, then send_now. Returns the size sent.
    // `with_key`: our public key in the clear part (also for a seat whose `key_in_clear` is set).
    std::size_t send_datagram(std::span<const Address> to, std::span<const std::uint8_t> datagram, PeerChannel* seal,
                              bool with_key = false);
    // Through the relay for a relayed destination while the relay is in use, else the socket.
    void send_now(const Address& to, std::span<const std::uint8_t> bytes);
    // What the relay client sends its own datagrams with: the socket, unwrapped.
    TurnClient::SendFn turn_send();
    // The relay's permissions for every seat's addresses, then the room's; stops if the relay goes.
    void permit_at_relay(const std::vector<Address>& addresses);
    // The relay's allocation given back at the goodbye (twice, as the relay client sends it).
    void give_relay_back();
    void take_datagram(const Address& from, std::span<const std::uint8_t> bytes);
    void on_message(std::uint8_t seat, std::vector<std::uint8_t>&& message);
    void send_reliable(std::uint8_t seat, std::span<const std::uint8_t> message);
    void send_paced(std::uint8_t seat, std::int64_t now);
    void pace_seat(std::uint8_t seat, std::int64_t now);
    void old_pace_seat(std::uint8_t seat, std::int64_t now);
    void pace_uplink(std::int64_t now);
    // The watchers' senders (watchers.cpp): to a seat with no bucket, and the host to a watcher
    // under its bucket and the watchers' cap (none for either at the goodbye).
    void send_unpaced(std::uint8_t seat);
    void send_to_spectator(std::uint8_t slot, Pace* pace, Pace* cap);
    // Once a turn: the watchers' cap and each slot's rate step, then each slot's pieces.
    void pump_watch(std::int64_t now);
    // A watcher's turn: the host's seat's pieces, and every seat's while watching them all.
    void spectator_turn(std::int64_t now);
    void watch_notes(std::int64_t now);  // the spectator's waiting and host-silence notes
    void take_watcher_datagram(const Address& from, std::uint8_t slot, std::span<const std::uint8_t> bytes);
    bool players_rising();
    // QUARREND_NET_DEBUG: every 5 s, what went out by datagram type and each seat's queue and pace.
    void debug_traffic(std::span<const std::uint8_t> bytes, std::int64_t now);
    std::string traffic_line() const;
    void note(const std::string& text);
    std::int64_t now() const;
    SendContext send_context(std::int64_t now);
    std::vector<Address> candidate_addresses();
    bool test_candidates_noted = false;
    void apply_test_line(const TestLineConfig& config);

    // The room (room_messages.cpp, inputs.cpp, seat_events.cpp, join.cpp).
    void handle_room_message(std::uint8_t seat, std::span<const std::uint8_t> message);
    void take_welcome(std::uint8_t seat, Reader& in);
    void take_seat_list(std::uint8_t seat, Reader& in);
    void apply_seat_entry(std::uint8_t j, bool taken, std::string name, std::string country_code,
                          std::vector<Address> listed, const PublicKey& key);
    void take_start(std::uint8_t seat, Reader& in);
    void start_game(const StartInfo& info);
    void seat_left(std::uint8_t seat);
    std::string display_name(std::uint8_t seat) const;
    bool from_pinned_host(std::uint8_t seat) const;
    std::uint8_t authority_seat() const;
    // The authority the others pick once we are gone (255: nobody left to pick).
    std::uint8_t authority_after_us() const;
    std::uint8_t authority_among(bool with_us) const;
    void take_inputs(std::uint8_t seat, Reader& in);
    void store_run(std::uint8_t cabinet, std::uint64_t first, std::span<const std::uint32_t> words, bool callback);
    void watch_release(std::uint64_t margin);
    void hold_idle_cabinets(std::uint64_t limit);
    void give_idle(std::uint8_t c, std::uint64_t limit);
    void hand_input(std::uint8_t cabinet, std::uint64_t frame, std::uint32_t word);
    void add_own_input(std::uint64_t frame, std::uint32_t word);
    void append_own(std::uint64_t frame, std::uint32_t word);
    void release_own_inputs();
    double frame_rate() const;
    std::uint64_t own_end_held(std::uint64_t end, std::int64_t now) const;
    std::optional<std::uint64_t> run_end(std::uint8_t seat, std::uint8_t cabinet, std::int64_t now) const;
    bool lacks_inputs(std::uint8_t seat, std::int64_t now) const;
    void send_inputs(std::uint8_t seat);
    void inputs_turn(std::uint8_t seat, std::int64_t now);
    std::vector<Address> seat_addresses(std::uint8_t seat) const;
    void send_urgent(std::uint8_t seat, std::span<const std::uint8_t> message);
    void take_join(const Address& from, Reader& in);
    void refuse(const Address& to, PeerChannel& channel, const std::string& reason, bool with_key);
    std::vector<std::uint8_t> encode_seats() const;
    std::vector<std::uint8_t> encode_start(const StartInfo& info) const;
    bool from_host_address(const Address& from) const;
    bool adopt_host_seat(std::uint8_t seat, const Address& from);
    // `sender_key`: the key a first contact carries in its clear part.
    void take_refusal(const Address& from, std::uint8_t seat, std::span<const std::uint8_t> datagram,
                      const std::optional<PublicKey>& sender_key);
    void join_turn(std::int64_t now);
    void seat_taken(std::uint8_t cabinet, std::uint64_t frame);
    void cabinet_moved(std::uint8_t cabinet, std::uint64_t from, std::uint64_t to);
    void report_frame(std::int64_t now);
    void fill_idle_ahead();
    void check_seats();
    void take_front_question(std::uint8_t seat, Reader& in);
    void take_front_answer(std::uint8_t seat, Reader& in);
    void take_seat_dropped(std::uint8_t seat, Reader& in);
    // Drops and the host's hand-over (hand_over.cpp).
    void drop_seat(std::uint8_t seat, std::uint64_t frame);
    void host_gone(bool game_runs);
    bool refuses(std::uint8_t seat, const Address& from) const;
    void ask_chunks(const std::vector<std::uint32_t>& numbers);
    void missing_chunks_turn(std::int64_t t);
    std::uint64_t our_front_of(std::uint8_t cabinet) const;
    std::string send_errors_text() const;
    // Frame checks (frame_checks.cpp).
    void note_frame_check(std::uint64_t frame, std::uint64_t value);
    void take_frame_check(std::uint8_t seat, Reader& in);
    void compare_check(std::uint8_t seat, std::uint64_t frame, std::uint64_t theirs, std::uint64_t ours);
    void ask_for_boards(std::uint8_t seat, std::uint64_t frame);
    void ask_boards_again();
    void take_boards_wanted(std::uint8_t seat);
    void every_board_state_taken(std::uint64_t frame);
    // Our cabinet's hand-over, read from the room's taking state.
    bool our_cabinet_ours() const;
    std::uint64_t cabinet_back_frame() const;
    std::uint64_t catch_up_frame() const;
    bool cabinet_request_pending() const;
    void ask_for_cabinet(std::uint64_t frame, std::uint64_t target, double speed);
    // Leaving and the host's start (game_start.cpp, leaving.cpp, board_services.cpp).
    // The public operations' bodies, called with the lock held (goodbye takes it itself).
    void host_start(StartInfo& info);
    void give_input(std::uint64_t frame, std::uint32_t input);
    void send_inputs_to_seats();
    void lead_own_idle(std::uint64_t frame);
    bool step_aside(std::uint64_t frame);
    void part_after(std::uint64_t frame);
    void goodbye();
    bool say_goodbye();  // the goodbye's first sends; true when its repeats are still to go
    void goodbye_repeats();
    void send_unreliable(std::uint64_t frame, const std::vector<std::uint8_t>& bytes);
    void send_side_data(std::uint64_t value, std::span<const std::uint8_t> bytes);
    void ask_board_state(std::uint8_t board, std::uint64_t frame, bool whole);
    bool wants_whole(std::uint8_t seat) const;
    void send_to_others(std::span<const std::uint8_t> message);
    void datagram_to_seat(std::uint8_t seat, std::span<const std::uint8_t> datagram);
    void send_goodbye_datagrams();
    // Every board's state to joiners (every_board.cpp).
    KeptShare kept;
    ChunkIntake intake;
    std::size_t last_intake_peak = 0;
    std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> early_state;  // chunks before the plan
    std::size_t early_state_bytes = 0;
    bool keep_early(std::uint8_t seat, std::span<const std::uint8_t> message);
    // Tests: a chunk message as it leaves, to damage it.
    std::function<void(std::uint32_t, std::vector<std::uint8_t>&)> test_chunk_damage;
    bool can_share(std::uint8_t seat) const;
    std::vector<std::uint8_t> ask_for_parts(std::uint64_t frame);
    void send_every_board(std::uint64_t frame, std::uint32_t total, std::vector<StateChunk> chunks);
    void offer_chunks(std::uint64_t frame, std::vector<StateChunk> chunks);
    void send_our_chunks();
    void send_chunk(std::uint8_t seat, std::uint64_t frame, std::uint32_t number, std::span<const std::uint8_t> packed);
    void send_whole_state(std::uint64_t frame, std::vector<std::uint8_t> packed);
    void take_state_message(std::uint8_t seat, std::span<const std::uint8_t> message);
    void take_every_board_state(std::uint8_t seat, std::uint64_t frame, std::vector<std::uint8_t> state, bool from_chunks);
    // Who plays a cabinet: kinds 12, 13, 16 and 32 from a seat (cabinet_messages.cpp).
    void take_cabinet_message(std::uint8_t seat, std::span<const std::uint8_t> message);
    void take_cabinet_wanted(std::uint8_t seat, Reader& in, std::size_t length);
    void take_board_state(std::uint8_t seat, Reader& in);
    void gathering_seats_turn(std::int64_t t);
    void host_silence_turn(std::int64_t t);
    // The host's announcement on the local network (room_finder.cpp).
    std::vector<std::uint8_t> beacon() const;
    void beacon_turn(std::int64_t now);
    void refresh_beacon_targets();  // takes the lock itself
    std::vector<Address> beacon_targets;
    std::int64_t beacon_targets_at = 0, beacon_at = 0;
    // The board states we expect: asked for, or due at a seat's parting or stepping aside frame.
    std::set<std::pair<std::uint8_t, std::uint64_t>> asked_states;  // board, frame; at most 256
    void expect_board_state(std::uint8_t board, std::uint64_t frame);
    void send_board_state(std::uint8_t seat, std::uint64_t frame, std::span<const std::uint8_t> body);

    // Spectators (spectators.cpp): the host lets them in and serves them, tells the players who
    // watches, and a new host adopts them; a spectator's side of the let-in, the room it is shown
    // and its keep-alive; the hand-over messages 13, 34 and 35.
    struct HandedWatcher {
        std::uint8_t slot = 0;
        std::uint64_t id = 0;
        std::string name, country;
        std::vector<Address> addresses;
        PublicKey key{};
        bool one_board = false;
    };
    std::vector<HandedWatcher> handed_watchers;  // the host's last list, kept by a player
    std::uint64_t watchers_listed = 0;           // taken slots last announced to the players
    std::int64_t watchers_listed_at = 0;
    std::int64_t watch_alive_at = 0;  // a spectator's last keep-alive to the host
    std::int64_t watch_began_at = 0;
    std::int64_t watch_waiting_noted_at = 0;  // a spectator's last "still waiting for the game" note
    bool host_silent = false;                 // the host went quiet: said once a session
    struct DelayedTaking {
        std::uint8_t seat;
        std::uint64_t frame;
        std::int64_t due;
    };
    std::vector<DelayedTaking> delayed_takings;
    void admit_watcher(const Address& from, std::uint64_t id, const std::string& name, const std::string& country,
                       std::vector<Address> listed, PeerChannel channel, bool needs_key);
    void serve_watchers(std::int64_t now);
    void send_watcher_inputs(std::uint8_t slot);
    std::vector<Address> slot_addresses(std::uint8_t slot) const;
    std::vector<std::uint8_t> encode_watch_room() const;
    std::vector<std::uint8_t> encode_watchers_list() const;
    void start_to_watchers();
    void adopt_watchers();
    void take_slot_message(std::uint8_t slot, std::vector<std::uint8_t>&& message);
    void take_slot_report(std::uint8_t slot, Reader& in);
    void take_let_in(std::uint8_t seat, Reader& in);
    void take_watch_room(std::uint8_t seat, Reader& in);
    void take_watchers(std::uint8_t seat, Reader& in);
    void watch_keep_alive(std::int64_t now);
    void take_cabinet_handed(std::uint8_t seat, Reader& in);
    void take_frame_move(std::uint8_t seat, Reader& in);
    void take_frame_moved(std::uint8_t seat, Reader& in);
    void apply_delayed_takings(std::int64_t now);

    // Seat status and the timing plan (seat_status.cpp); the seat views (room_seats.cpp).
    void set_status(const PlayerStatus& status);
    void send_status();
    void status_turn(std::int64_t now);
    void set_timing_plan(const std::array<std::uint8_t, 4>& delays, const std::array<std::uint8_t, 4>& aheads);
    bool move_taking_frame(std::uint64_t target, std::uint64_t frame, double speed);
    void take_status(std::uint8_t seat, std::span<const std::uint8_t> body);
    void take_timing_plan(std::uint8_t seat, std::span<const std::uint8_t> body);
    std::string describe_timing_plan() const;
    SeatView describe_seat(std::uint8_t seat) const;
    std::array<SeatView, 4> room_seats() const;
    std::vector<std::string> seat_names() const;
    std::int64_t status_sent_at = 0;
    bool status_sent = false;
    TimingPlan plan;       // the latest plan sent or taken
    bool plan_held = false;
    std::uint32_t plan_counter = 0;  // the highest plan number made or seen
    std::uint8_t plan_seat = 255;    // the seat that made the held plan
    std::array<SeatView, 4> watch_room{};  // a spectator's: the seats as the host shows them

    Session* owner;
    Callbacks callbacks;
    std::uint64_t build_id;
    TimerResolution timer;
    UdpSocket socket;
    std::uint16_t wanted_port = 0;  // the openings' port; 0: any
    std::thread thread;
    std::atomic<bool> stop_requested{false};
    mutable std::mutex lock;
    std::int64_t created_at = 0;
    std::uint64_t instance_id = 0;
    KeyPair keys;

    bool is_host = false;
    std::uint8_t host_seat = 255;
    bool room_lost = false;
    std::uint64_t session_id = 0;
    std::string room_name, player_name, country;
    PlayerStatus status;
    std::vector<std::uint8_t> join_blobs[2];
    std::uint8_t seat_count = 0;
    std::uint8_t our_seat = 255;
    bool in_game = false;
    bool closed = false;
    bool goodbye_repeats_due = false;  // said goodbye; the repeats and the relay's release to go
    bool joining = false;
    bool watching = false;
    std::uint8_t our_spectator_id = 255;
    Address host_address;
    std::vector<Address> candidates;
    std::optional<PublicKey> host_key;
    std::optional<Address> stun_server;
    int stun_tries = 0;
    std::int64_t stun_last_try = 0;
    stun::TransactionId stun_transaction{};
    std::optional<Address> internet_address;
    std::unique_ptr<TurnClient> relay;
    bool relay_in_use = false;
    struct Permit {
        std::vector<Address> addresses;
        std::int64_t until;
    };
    std::vector<Permit> permits_wanted;
    struct Expected {
        std::vector<Address> addresses;
        std::string country;
        std::optional<PublicKey> key;
        std::int64_t until;
    };
    std::vector<Expected> expected_joiners;
    Seat seats[4];
    WatcherSlot watchers[4];
    WatchLink watch_links[4];
    Pace spectators_cap;
    std::int64_t watch_punch_at = 0;  // a watcher's last punch round to the seats
    RoomState room;
    // Every board's state for a joiner: the state layer moves them.
    std::uint64_t joiner_frame = 0, share_frame = 0;
    bool share_pending = false;
    bool asked_for_boards = false;
    // Every board's state applied for our join, the boards not yet running from it (our first
    // input after it ends this).
    bool seating = false;
    FrameChecks checks;
    std::uint8_t one_board_choice = 255;
    std::uint8_t announcement[3] = {0, 0, 0};
    std::uint64_t spectators_reported = 0;
    std::uint64_t hold_inputs = 0;
    std::uint64_t game_size = 0;

    // Everything this PC sends to seats, under the old pacing.
    Pace uplink;
    std::uint32_t uplink_first_sent = 0, uplink_resent = 0;
    std::uint64_t uplink_bytes_at_step = 0;

    // The debug traffic line's counts by datagram type, and when it was last built.
    std::array<std::uint64_t, 256> type_bytes{};
    std::int64_t traffic_line_at = 0;

    // Test lines and the delayed queues.
    TestLineConfig line_config;
    TestLine up_line, down_line;
    std::deque<Delayed> outbound, inbound;

    // What went wrong, counted.
    std::uint64_t sends_failed = 0;
    std::map<int, std::uint64_t> send_errors;
    std::uint64_t refused_unpinned = 0;  // sealed datagrams from a sender with no pinned key
    std::uint64_t datagrams_read = 0;
    std::atomic<std::uint64_t> turns{0};

    std::function<void(std::uint8_t, std::vector<std::uint8_t>&&)> test_message_tap;
    // Tests' clock for liveness and pacing (ns); the steady clock when empty.
    std::function<std::int64_t()> test_clock;
};

}  // namespace net
