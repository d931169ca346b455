// The session record's construction, the openings and the locked accessors; the network
// thread's work is in network_turn.cpp.
#include "net/session/session_impl.hpp"

#include "net/event_log.hpp"
#include "platform/random.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <random>
#include <utility>

namespace net {

namespace {

// Reads the monotonic clock, whose zero point is unspecified. The values serve for differences
// within this process and must not be compared with wall-clock time or with another PC's times.
std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The overview's status value: the input delay, -1 while unknown.
std::int32_t input_delay_value(const PlayerStatus& status) {
    return status.input_delay == 65535 ? -1 : status.input_delay;
}

std::uint32_t random_u32() {
    std::uint32_t v;
    platform::random_bytes(&v, sizeof v);
    return v;
}

// Accepts exactly two letters and lowers them: "DE" gives "de", while "D1" and "DEU" give an empty
// string. The casts to unsigned char are needed because the <cctype> functions are undefined for
// negative char values.
std::string two_letters(const std::string& text) {
    if (text.size() != 2 || !std::isalpha(static_cast<unsigned char>(text[0])) ||
        !std::isalpha(static_cast<unsigned char>(text[1])))
        return {};
    return {static_cast<char>(std::tolower(static_cast<unsigned char>(text[0]))),
            static_cast<char>(std::tolower(static_cast<unsigned char>(text[1])))};
}

}  // namespace

// owner_ is a plain back pointer: the Session owns this object through impl_, so the pointer must
// not be deleted here.
Session::Impl::Impl(Session* owner_, Callbacks callbacks_, std::uint64_t build_id_)
    : owner(owner_), callbacks(std::move(callbacks_)), build_id(build_id_), keys(KeyPair::generate()) {
    // Set before apply_test_line() below, which hands created_at to both test lines as their
    // starting time.
    created_at = steady_ns();
    // The instance id tells a joiner's repeated requests from another PC's.
    const std::uint32_t r1 = random_u32(), r2 = random_u32();
    // Multiplying by a large odd constant carries r1's 32 random bits into the upper half of the
    // id; r2 by itself changes just the lower 32 bits.
    instance_id = (std::uint64_t{r1} * 0x9E3779B97F4A7C15ull) ^ static_cast<std::uint64_t>(steady_ns()) ^ r2;
    line_config = TestLineConfig::from_environment();
    apply_test_line(line_config);
}

Session::Impl::~Impl() = default;

// A test can drive the session's time by setting test_clock. created_at is read from the real
// clock, so it does not follow a test clock.
std::int64_t Session::Impl::now() const { return test_clock ? test_clock() : steady_ns(); }

void Session::Impl::apply_test_line(const TestLineConfig& config) {
    // When the constructor calls this, config refers to line_config itself, and the assignment
    // copies the object onto itself.
    line_config = config;
    up_line = TestLine::up_line(config, created_at);
    down_line = TestLine::down_line(config, created_at);
}

// join() and report_join_error() call this with the session's lock held. on_notice must therefore
// not call a Session method that takes the lock, since a std::mutex cannot be locked twice by one
// thread.
void Session::Impl::note(const std::string& text) {
    events::record(events::Kind::note, events::kNoSeat, events::kNoSeat, 0, 0, text);
    if (callbacks.on_notice) callbacks.on_notice(text);
}

// Call this once, after the socket has opened: assigning over a joinable std::thread ends the
// program. The callers ensure it by returning early when the socket is already open. The thread
// captures this, so the Impl must outlive it, which ~Session() arranges by calling stop() first.
// The flag is checked between turns, so a turn that has begun runs to its end.
void Session::Impl::open() {
    thread = std::thread([this] {
        while (!stop_requested.load()) network_turn();
    });
}

Session::Session(Callbacks callbacks, std::uint64_t build_id)
    : impl_(std::make_unique<Impl>(this, std::move(callbacks), build_id)) {}

// goodbye() has to come first, while the network thread still runs and the relay has not been
// given back; stop() ends both.
Session::~Session() {
    goodbye();
    stop();
}

// May be called again: by then the thread is no longer joinable and the join is passed over. It
// must not run on the network thread, for instance from a callback there, because a thread cannot
// join itself.
void Session::stop() {
    impl_->stop_requested.exchange(true);
    // Joined before the lock is taken. If the lock were held here, a turn waiting for it could not
    // finish and the join would wait for ever.
    if (impl_->thread.joinable()) impl_->thread.join();
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->closed = true;
    impl_->give_relay_back();
}

void Session::Impl::give_relay_back() {
    // Once the thread has ended, so no turn of the relay client asks for an allocation again; a
    // second call finds nothing to give back.
    if (relay_in_use && relay && socket.is_open()) relay->release(turn_send());
}

// The port is read when start(), host() or join() opens the socket; setting it later does not move
// a socket that is already open.
void Session::set_port(std::uint16_t port) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->wanted_port = port;
}

// Opens the socket and starts the thread without a room. A later host() or join() finds the socket
// open, fills in the room's fields under the lock and leaves the running thread alone.
bool Session::start() {
    std::lock_guard<std::mutex> hold(impl_->lock);
    if (impl_->socket.is_open()) return true;
    if (!impl_->socket.open(impl_->wanted_port)) {
        failure_ = impl_->socket.error();
        return false;
    }
    impl_->open();
    return true;
}

bool Session::host(const std::string& name, unsigned seats) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    Impl& m = *impl_;
    m.is_host = true;
    m.player_name = name;
    m.room_name = name;
    m.our_seat = 0;
    m.host_seat = 0;
    // The clamp to 2 to 4 is done on the unsigned value before narrowing: 1 becomes 2 and 258
    // becomes 4, whereas narrowing first would have turned 258 into 2.
    m.seat_count = static_cast<std::uint8_t>(seats < 2 ? 2 : seats > 4 ? 4 : seats);
    std::mt19937_64 generator(random_u32() ^ static_cast<std::uint64_t>(steady_ns()));
    // Setting the lowest bit makes the id odd, so a hosted room's id is never 0.
    m.session_id = generator() | 1;
    if (m.socket.is_open()) return true;
    if (!m.socket.open(m.wanted_port)) {
        failure_ = m.socket.error();
        return false;
    }
    m.open();
    return true;
}

bool Session::join(const RoomOffer& offer, const std::string& name) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    Impl& m = *impl_;
    // Checked before a field is written, so an offer from another build leaves the session's room
    // fields as they were.
    if (offer.build_id != m.build_id) {
        failure_ = "a different game or build";
        return false;
    }
    m.is_host = false;
    m.room_name = offer.host_name;
    m.player_name = name;
    m.session_id = offer.session_id;
    m.seat_count = offer.seat_count;
    // The condition groups as (host has an ip, or there are no candidates). An offer whose host ip
    // is 0 but which lists candidates starts with the first of them; the empty() test keeps
    // front() from being called on an empty list.
    m.host_address = offer.host.ip != 0 || offer.candidates.empty() ? offer.host : offer.candidates.front();
    m.candidates = offer.candidates;
    m.host_key = offer.host_key;
    if (!offer.host_key) m.note("the room came without its host's key: the key is taken at first contact");
    if (m.socket.is_open()) {
        m.joining = true;
        return true;
    }
    if (!m.socket.open(m.wanted_port)) {
        failure_ = m.socket.error();
        return false;
    }
    m.open();
    // Set after the socket has opened, so a failed open does not make join_progress() report a
    // join under way.
    m.joining = true;
    return true;
}

bool Session::watch(const RoomOffer& offer, const std::string& name) {
    {
        // The inner scope releases the lock because join() takes it itself. watching is set first,
        // so a thread already running from start() does not see a watcher's join as a player's.
        std::lock_guard<std::mutex> hold(impl_->lock);
        impl_->watching = true;
    }
    return join(offer, name);
}

std::uint16_t Session::port() const { return impl_->socket.port(); }

// Declares the guard and a const view of the record in the accessor's own scope. The return
// expression is evaluated before the guard is destroyed, so results are copied out under the lock;
// returning a reference would let the caller read without it. It expands to two declarations, so
// it cannot serve as the single statement of an if.
#define LOCKED std::lock_guard<std::mutex> hold(impl_->lock); const Impl& m = *impl_

std::uint64_t Session::session_id() const { LOCKED; return m.session_id; }
std::string Session::room_name() const { LOCKED; return m.room_name; }
bool Session::hosting() const { LOCKED; return m.is_host; }
std::uint8_t Session::host_seat() const { LOCKED; return m.is_host ? m.our_seat : m.host_seat; }
// 255 means no seat and no spectator id. A host counts as in its room from host() on, while others
// wait for one of the two numbers.
bool Session::in_room() const { LOCKED; return m.is_host || m.our_seat != 255 || m.our_spectator_id != 255; }
bool Session::room_lost() const { LOCKED; return m.room_lost; }
bool Session::watching() const { LOCKED; return m.watching; }
bool Session::host_silent() const { LOCKED; return m.host_silent; }
std::uint64_t Session::spectator_count() const { LOCKED; return m.spectators_reported; }

// Pairs each watcher's name with the lowest frame it holds over the boards in play, that is, its
// furthest-behind board: with two seats held to 900 and 870 it gives 870. Without hosting the list
// is empty.
std::vector<std::pair<std::string, std::uint64_t>> Session::watchers_seen() const {
    LOCKED;
    std::vector<std::pair<std::string, std::uint64_t>> out;
    if (!m.is_host) return out;
    for (const Impl::WatcherSlot& w : m.watchers) {
        if (!w.taken) continue;
        std::uint64_t low = kUnknownFrame;
        for (std::uint8_t c = 0; c < m.seat_count && c < 4; ++c) low = std::min(low, w.frames_held[c]);
        out.emplace_back(w.name, low);
    }
    return out;
}
Session::WatcherPaces Session::watcher_paces() const {
    LOCKED;
    WatcherPaces out;
    if (!m.is_host) return out;
    out.cap = m.spectators_cap.rate;
    for (const Impl::WatcherSlot& w : m.watchers)
        if (w.taken) out.slots.emplace_back(w.name, w.pace.rate);
    return out;
}
PublicKey Session::public_key() const { return impl_->keys.public_key(); }

// Text that is not two letters clears the country instead of keeping the earlier one.
void Session::set_country(const std::string& text) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->country = two_letters(text);
}

void Session::set_join_blobs(std::vector<std::uint8_t> a, std::vector<std::uint8_t> b) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->join_blobs[0] = std::move(a);
    impl_->join_blobs[1] = std::move(b);
}

// Writes the first two announcement bytes and leaves the third, which set_announcement3() sets, as
// it was.
void Session::set_announcement(std::uint8_t a, std::uint8_t b) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->announcement[0] = a;
    impl_->announcement[1] = b;
}

void Session::set_announcement3(std::uint8_t c) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->announcement[2] = c;
}

// The try count starts again from 0, so tries made at the earlier server are not counted against
// the new one.
void Session::set_stun_server(const Address& address) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->stun_server = address;
    impl_->stun_tries = 0;
}

void Session::set_hold_inputs(std::uint64_t frames) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->hold_inputs = frames;
}

void Session::set_test_line(const TestLineConfig& config) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->apply_test_line(config);
}

// False without a seat of our own, so also for a watcher. A seat count of 0 has nobody to wait for
// and gives true. The host also requires each other seat to be introduced; for the others, present
// is enough.
bool Session::everyone_in() const {
    LOCKED;
    if (m.our_seat == 255) return false;
    if (m.seat_count == 0) return true;
    for (std::uint8_t s = 0; s < m.seat_count && s < 4; ++s) {
        if (s == m.our_seat) continue;
        if (!m.seats[s].present || (m.is_host && !m.seats[s].introduced)) return false;
    }
    return true;
}

// Counts the unbroken run of seats from seat 0, which is counted unconditionally, and stops at the
// first gap: in a room of four with seats 1 and 3 introduced and seat 2 empty, the result is 2,
// not 3.
unsigned Session::seats_filled() const {
    LOCKED;
    if (m.seat_count <= 1) return 1;
    unsigned n = 1;
    for (std::uint8_t s = 1; s < m.seat_count && s < 4; ++s) {
        if (!m.seats[s].present || !m.seats[s].introduced) break;
        ++n;
    }
    return n;
}

// Packs six bits per seat, seat 0 at bits 18 to 23 down to seat 3 at bits 0 to 5, with the host's
// seat number from bit 24. Within a group, 1 is present, 8 is left and 32 is our own seat. If we
// host in seat 0 and only seat 1 is marked present, the result is 32 << 18 plus 1 << 12, or
// 0x801000.
std::uint64_t Session::seat_flags() const {
    LOCKED;
    // Widened to 64 bits before the shift: as an int, a seat value of 128 or more, such as 255,
    // would be shifted into the sign bit.
    std::uint64_t flags = std::uint64_t{m.is_host ? m.our_seat : m.host_seat} << 24;
    for (std::uint8_t s = 0; s < 4; ++s) {
        const Impl::Seat& seat = m.seats[s];
        // Cabinet holds and goodbyes are the room layer's; they read 0 until it keeps them.
        std::uint64_t g = (seat.present ? 1 : 0) | (seat.left ? 8 : 0) | (s == m.our_seat ? 32 : 0);
        flags |= g << (18 - 6 * s);
    }
    return flags;
}

// One byte per seat, with its lowest bit set when the seat's confirmed address goes through a
// relay: seats 0 and 2 give 0x00010001. An address still unconfirmed does not count.
std::uint32_t Session::relayed_seats() const {
    LOCKED;
    std::uint32_t out = 0;
    for (unsigned s = 0; s < 4; ++s) {
        const Impl::Seat& seat = m.seats[s];
        if (seat.present && seat.address_confirmed && seat.address.relayed) out |= 1u << (8 * s);
    }
    return out;
}

// Our own seat reads 0 and an absent seat -1, so a caller must test for -1 before using a value as
// a time.
std::array<std::int32_t, 4> Session::round_trips() const {
    LOCKED;
    std::array<std::int32_t, 4> out{};
    for (std::uint8_t s = 0; s < 4; ++s)
        out[s] = s == m.our_seat ? 0 : m.seats[s].present ? m.seats[s].rtt : -1;
    return out;
}

// Seats that have left are passed over; otherwise pieces still queued for a departed player would
// keep the answer true.
bool Session::pieces_waiting() const {
    LOCKED;
    for (std::uint8_t s = 0; s < 4; ++s)
        if (s != m.our_seat && m.seats[s].present && !m.seats[s].left && !m.seats[s].channel.out.empty()) return true;
    return false;
}

// A seat out of range, our own or absent is dropped without a sign to the caller. The message is
// the type byte 15, the frame and then the bytes as a blob.
void Session::send_to_seat(std::uint8_t seat, std::uint64_t frame, const std::vector<std::uint8_t>& bytes) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    Impl& m = *impl_;
    if (seat > 3 || seat == m.our_seat || !m.seats[seat].present) return;
    // The braces make a vector holding the single byte 15; parentheses would make fifteen zero
    // bytes.
    std::vector<std::uint8_t> msg{15};
    put_u64(msg, frame);
    write_blob(msg, bytes);
    m.send_reliable(seat, msg);
}

void Session::send_backup(std::uint8_t target, std::uint64_t frame, const std::vector<std::uint8_t>& bytes) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    Impl& m = *impl_;
    std::vector<std::uint8_t> msg{17};
    put_u64(msg, frame);
    write_blob(msg, bytes);
    if (target >= kFirstSpectatorId && target < kFirstSpectatorId + 4) {
        // A one-board watcher: through its slot on the host, else through our link to it.
        const std::uint8_t i = target - kFirstSpectatorId;
        // A watcher's channel lives in different tables: the host looks in watchers and also
        // requires one_board, while another seat looks in watch_links, where a taken entry is
        // enough.
        Channel* channel = m.is_host ? (m.watchers[i].taken && m.watchers[i].one_board ? &m.watchers[i].channel : nullptr)
                                     : (m.watch_links[i].taken ? &m.watch_links[i].channel : nullptr);
        if (!channel) return;
        channel->queue(msg);
        // Must follow queue(). If the message takes pieces 40 to 42, the mark becomes 43, and
        // delivered() waits until the oldest queued piece is 43 or later. Taken before queueing,
        // the mark would be 40 and the message would count as delivered at once. A later backup
        // moves the mark on.
        channel->mark = channel->next_seq;
        return;
    }
    // Unlike send_to_seat(), this also passes over a seat that has left.
    if (target > 3 || target == m.our_seat || !m.seats[target].present || m.seats[target].left) return;
    m.send_reliable(target, msg);
    m.seats[target].channel.mark = m.seats[target].channel.next_seq;
}

// Tells whether the last send_backup() to this target still has pieces queued. True means there is
// nothing left to wait for, which includes an unknown target and an absent seat, so it does not
// prove that the target received anything.
bool Session::delivered(std::uint8_t target) const {
    LOCKED;
    if (target >= kFirstSpectatorId && target < kFirstSpectatorId + 4) {
        const std::uint8_t i = target - kFirstSpectatorId;
        const Channel& c = m.is_host ? m.watchers[i].channel : m.watch_links[i].channel;
        return c.out.empty() || seq_diff(c.seq_of(0), c.mark) >= 0;
    }
    if (target > 3) return true;
    const Impl::Seat& seat = m.seats[target];
    // The empty test comes before seq_of(0) below, which asks for the sequence number of the first
    // queued piece.
    if (!seat.present || seat.channel.out.empty()) return true;
    return seq_diff(seat.channel.seq_of(0), seat.channel.mark) >= 0;
}

void Session::send_nudge(std::uint8_t seat) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    Impl& m = *impl_;
    if (seat > 3 || seat == m.our_seat || !m.seats[seat].present) return;
    const std::uint8_t msg[] = {18};
    m.send_reliable(seat, msg);
}

// Tells the host of a change and is silent when the choice is the same, so it can be called
// repeatedly. Before we have a spectator id the call is dropped and the choice is not stored, so
// it must be made again once we are in.
void Session::set_one_board(bool one_board) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    Impl& m = *impl_;
    const std::uint8_t flag = one_board ? 1 : 0;
    if (!m.watching || m.our_spectator_id == 255 || m.one_board_choice == flag || m.host_seat > 3) return;
    m.one_board_choice = flag;
    const std::uint8_t msg[] = {23, flag};
    m.send_reliable(m.host_seat, msg);
}

void Session::report_join_error(std::uint64_t frame, const std::string& text) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    Impl& m = *impl_;
    const std::uint8_t h = m.host_seat;
    // A player needs the host's seat marked present; a watcher with a spectator id is let through
    // without that.
    if (h > 3 || h == m.our_seat || (m.our_spectator_id == 255 && !m.seats[h].present)) return;
    std::vector<std::uint8_t> msg{31};
    put_u64(msg, frame);
    // At most 200 bytes of the text are sent; substr() from 0 also accepts a shorter or empty
    // text.
    write_short_text(msg, text.substr(0, 200));
    m.send_reliable(h, msg);
    m.note("the game's error just after our join: the host asked for a report of its own (the room's history)");
}

std::optional<Address> Session::internet_address() const { LOCKED; return m.internet_address; }

std::optional<Address> Session::relayed_address() const {
    LOCKED;
    if (!m.relay_in_use || !m.relay) return std::nullopt;
    return m.relay->relayed_address();
}

// An empty server list leaves the current relay as it is. Otherwise the client is replaced, and
// since a new one has none of the permits given to the old, the addresses of the present seats,
// the host and the room's candidates are permitted again.
void Session::use_relay(const std::vector<Address>& servers, const std::string& user, const std::string& password) {
    if (servers.empty()) return;
    std::lock_guard<std::mutex> hold(impl_->lock);
    Impl& m = *impl_;
    // Cleared while the client is exchanged, so relay_in_use stays false if constructing the new
    // one throws.
    m.relay_in_use = false;
    m.relay = std::make_unique<TurnClient>(servers, user, password);
    m.relay_in_use = true;
    std::vector<Address> addresses;
    for (const Impl::Seat& seat : m.seats) {
        if (!seat.present) continue;
        addresses.push_back(seat.address);
        addresses.insert(addresses.end(), seat.candidates.begin(), seat.candidates.end());
    }
    addresses.push_back(m.host_address);
    addresses.insert(addresses.end(), m.candidates.begin(), m.candidates.end());
    m.permit_at_relay(addresses);
}

void Session::Impl::permit_at_relay(const std::vector<Address>& addresses) {
    // The client passes over private addresses and repeats.
    for (const Address& a : addresses) {
        if (!relay_in_use || !relay) return;
        // An ip of 0 is an address not yet known, as m.host_address may be in use_relay(). Just
        // the ip is passed, because TURN permissions apply to an ip and not to a port.
        if (a.ip != 0) relay->permit(a.ip);
    }
}

// With no relay in use the first step does nothing. The addresses are also kept in permits_wanted
// with a deadline 15 seconds ahead, in nanoseconds on the session's clock.
void Session::permit_addresses(const std::vector<Address>& addresses) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->permit_at_relay(addresses);
    impl_->permits_wanted.push_back({addresses, impl_->now() + 15'000'000'000});
}

void Session::expect_joiner(const std::vector<Address>& addresses, const std::string& country,
                            std::optional<PublicKey> key) {
    // Called before the lock is taken, because permit_addresses() locks it too.
    permit_addresses(addresses);
    std::lock_guard<std::mutex> hold(impl_->lock);
    Impl& m = *impl_;
    const std::int64_t now = m.now();
    // Entries past their 60 seconds are removed at each new one, so the list does not grow with
    // joiners who did not come. The country goes through two_letters(), so a malformed one is
    // stored as empty.
    std::erase_if(m.expected_joiners, [now](const Impl::Expected& e) { return e.until < now; });
    m.expected_joiners.push_back({addresses, two_letters(country), key, now + 60'000'000'000});
}

// Reports stage 1 while we wait for a number from the host: a spectator id when watching, a seat
// when joining as a player. A host, a closed session and one already in its room get the default
// value.
Session::JoinProgress Session::join_progress() const {
    LOCKED;
    if (m.is_host || m.closed) return {};
    if (m.watching && m.our_spectator_id == 255) return {1, 0, 0};
    if (!m.watching && m.joining && m.our_seat == 255) return {1, 0, 0};
    return {};
}

// Adds up what the host's channel holds now: both partly assembled messages and the pieces in
// c.in. It is not a running total of bytes received.
std::uint64_t Session::bytes_from_host() const {
    LOCKED;
    if (m.host_seat > 3) return 0;
    const Channel& c = m.seats[m.host_seat].channel;
    std::uint64_t sum = c.assembly.size() + c.urgent_assembly.size();
    for (const auto& [seq, piece] : c.in) sum += piece.bytes.size();
    // The channel's bytes need not all belong to the game, so a known size caps the sum: 1050
    // bytes held of a 1000-byte game reads 1000. A game_size of 0 means no cap.
    return m.game_size ? std::min<std::uint64_t>(sum, m.game_size) : sum;
}

LinkStats Session::link_stats(std::uint8_t seat) const {
    LOCKED;
    LinkStats out;
    // A watcher's slot fills fewer fields than a seat; the rest, such as line_rate and phase, keep
    // their defaults. An unknown number gives a result left wholly at its defaults.
    if (seat >= kFirstSpectatorId && seat < kFirstSpectatorId + 4) {
        const Impl::WatcherSlot& w = m.watchers[seat - kFirstSpectatorId];
        out.present = w.taken;
        out.pace = w.pace.rate;
        out.rtt_ms = w.rtt;
        out.queued = w.channel.out.size();
        if (w.peer) out.refused = w.peer->refused().bad_seal + w.peer->refused().replayed;
        out.address = w.address;
        return out;
    }
    if (seat > 3) return out;
    const Impl::Seat& s = m.seats[seat];
    out.present = s.present;
    out.pace = s.pace.rate;
    out.line_rate = s.controller.line_rate;
    out.phase = s.controller.phase;
    out.rtt_ms = s.rtt;
    out.queued = s.channel.out.size();
    out.first_sent = s.total_first_sent;
    out.resent = s.total_resent;
    if (s.peer) out.refused = s.peer->refused().bad_seal + s.peer->refused().replayed;
    out.bytes_sent = s.controller.sent.sent_bytes;
    out.inputs_bytes_sent = m.room.seats[seat].bytes_sent;
    out.message_bytes_received = s.message_bytes_received;
    out.piece_bytes_received = s.piece_bytes_received;
    out.address = s.address;
    return out;
}

std::array<SeatOverview, 4> Session::seat_overview() const {
    LOCKED;
    std::array<SeatOverview, 4> out{};
    const std::int64_t t = m.now();
    for (std::uint8_t s = 0; s < m.seat_count && s < 4; ++s) {
        SeatOverview& o = out[s];
        // Filled in before the presence test, so the end of an absent or departed seat's inputs
        // can still be read.
        o.inputs_end = m.room.timelines[s].front();
        // Our own seat has no link to measure, so its time fields stay at their defaults.
        if (s == m.our_seat) {
            o.status_value = input_delay_value(m.status);
            continue;
        }
        const Impl::Seat& seat = m.seats[s];
        o.status_value = input_delay_value(seat.status);
        if (!seat.present || seat.left) continue;
        o.round_trip_ms = seat.rtt;
        // Nanoseconds to milliseconds: 2,500,000,000 becomes 2500. The 32-bit result has room for
        // about 24 days of silence.
        o.ms_since_heard = static_cast<std::int32_t>((t - seat.heard_at) / 1'000'000);
        // Its own cabinet's front, as it last told us: where its own inputs reach. A joiner not
        // yet in sends all ones.
        const RoomSeat& rs = m.room.seats[s];
        // A seat's acknowledgement of its own timeline is used as its front. A reported_at of 0
        // means no report has come, and a front of 0 or kNoFrame names no usable frame; in those
        // cases both report fields keep their defaults.
        if (rs.reported_at != 0 && rs.acks[s] != 0 && rs.acks[s] != kNoFrame) {
            o.reported_frame = rs.acks[s];
            o.ms_since_report = static_cast<std::int32_t>((t - rs.reported_at) / 1'000'000);
        }
        // The frames seats report and the cabinets others hold are the hand-over's: until it
        // keeps them every present seat plays its own.
        o.playing = true;
    }
    return out;
}

// The range test matters when we have no seat: our_seat is then 255, and equality alone would
// answer yes for seat 255.
bool Session::decides_input(std::uint8_t seat, std::uint64_t) const {
    LOCKED;
    // Another seat's input is made here only while the seat that leads holds its cabinet, which
    // the hand-over keeps.
    return seat <= 3 && seat == m.our_seat;
}

bool Session::we_lead() const {
    LOCKED;
    return m.in_game && !m.watching && m.our_seat != 255 && m.our_seat == m.authority_seat();
}

// front() is one past the last frame held, the same bound at which replay_inputs() stops.
std::uint64_t Session::inputs_end(std::uint8_t seat) const {
    LOCKED;
    return seat > 3 ? 0 : m.room.timelines[seat].front();
}

// Replaces whole timelines: each list's first word becomes the input of the given frame, and
// earlier content is dropped. Seats beyond the end of lists keep what they had.
void Session::set_inputs(std::uint64_t frame, const std::vector<std::vector<std::uint32_t>>& lists) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    Impl& m = *impl_;
    for (std::size_t i = 0; i < m.seat_count && i < 4 && i < lists.size(); ++i)
        m.room.timelines[i] = {true, frame, lists[i]};
    // append_times must have one entry per word of our own timeline, so it is rebuilt to the new
    // length, with time 0 for each word. The seat test keeps 255 from being used as an index.
    if (m.hold_inputs > 0 && m.our_seat <= 3) m.room.append_times.assign(m.room.timelines[m.our_seat].words.size(), 0);
}

// Hands over seat 0's frames in order, then seat 1's, and so on. Frames before a timeline's start
// are not held, so the loop begins at the later of from and first: with first 600 and from 500 it
// starts at 600, which is word 0.
void Session::replay_inputs(std::uint64_t from, const std::function<void()>& before) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    Impl& m = *impl_;
    // Runs under the lock, and even when no input callback is set, since the test for one comes
    // after it.
    if (before) before();
    if (!m.callbacks.on_input) return;
    for (std::uint8_t i = 0; i < m.seat_count && i < 4; ++i) {
        // A reference and not a copy, so the loop condition sees a timeline changed during the
        // replay.
        const InputTimeline& q = m.room.timelines[i];
        // A callback may clear the timeline; the loop stops with it.
        for (std::uint64_t j = std::max(from, q.first); q.started && j < q.front(); ++j)
            m.hand_input(i, j, q.words[j - q.first]);
    }
}

// Returns ids, not slot numbers, so each can be passed straight to send_backup() and delivered().
// The host checks the one_board flag; for another seat, having a link to the watcher is enough.
std::vector<std::uint8_t> Session::one_board_spectators() const {
    LOCKED;
    std::vector<std::uint8_t> out;
    for (std::uint8_t i = 0; i < 4; ++i) {
        const bool on = m.is_host ? m.watchers[i].taken && m.watchers[i].one_board : m.watch_links[i].taken;
        if (on) out.push_back(static_cast<std::uint8_t>(kFirstSpectatorId + i));
    }
    return out;
}
std::uint64_t Session::joiner_frame() const { LOCKED; return m.joiner_frame; }
std::uint64_t Session::share_frame() const { LOCKED; return m.share_frame; }
// Reads and clears in one step under the lock, so each time the flag is set it is reported to one
// caller at most.
bool Session::take_share_pending() {
    std::lock_guard<std::mutex> hold(impl_->lock);
    return std::exchange(impl_->share_pending, false);
}
bool Session::anyone_wants_state() const {
    LOCKED;
    for (const Impl::Seat& s : m.seats)
        if (s.present && s.wants_state) return true;
    for (const Impl::WatcherSlot& w : m.watchers)
        if (w.taken && w.needs_every_board) return true;
    return false;
}
bool Session::asked_for_boards() const { LOCKED; return m.in_game && m.asked_for_boards; }

bool Session::our_cabinet_ours() const { LOCKED; return m.our_cabinet_ours(); }
std::uint64_t Session::cabinet_back_frame() const { LOCKED; return m.cabinet_back_frame(); }
std::uint64_t Session::catch_up_frame() const { LOCKED; return m.catch_up_frame(); }
bool Session::cabinet_request_pending() const { LOCKED; return m.cabinet_request_pending(); }
void Session::ask_for_cabinet(std::uint64_t frame, std::uint64_t target, double speed) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->ask_for_cabinet(frame, target, speed);
}
bool Session::stepping_aside() const { LOCKED; return m.room.aside_asked; }
bool Session::cabinet_asked() const { LOCKED; return m.room.frame_move_asked; }
bool Session::take_aside_notice() {
    std::lock_guard<std::mutex> hold(impl_->lock);
    return std::exchange(impl_->room.aside_notice, false);
}

// Read without the lock, so it does not wait for a turn. The relaxed load gives the count alone
// and says nothing about whether other data from that turn is visible.
std::uint64_t Session::turns() const { return impl_->turns.load(std::memory_order_relaxed); }

// Sets up one end of a link whose seats, session id and peer key are known beforehand, without
// going through host() or join(). A watcher has no seat, so its our_seat may equal the peer's.
bool Session::pair_for_tests(const TestPair& pair) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    Impl& m = *impl_;
    if (pair.our_seat > 3 || pair.peer_seat > 3 || (!pair.we_watch && pair.our_seat == pair.peer_seat)) {
        failure_ = "seats 0 to 3, two different ones";
        return false;
    }
    // Made before the session's fields are written, so an unusable key returns with the room
    // unchanged.
    auto channel = PeerChannel::make(m.keys, pair.peer_key);
    if (!channel) {
        failure_ = "the peer's key is no key";
        return false;
    }
    m.session_id = pair.session_id;
    m.seat_count = pair.seat_count;
    m.our_seat = pair.we_watch ? 255 : pair.our_seat;
    m.is_host = !pair.we_watch && pair.our_seat == 0;
    m.host_seat = pair.we_watch ? pair.peer_seat : 0;
    // watcher_slot has two readings: here it is our own spectator id, below it is the slot in
    // which we, as a player, keep the peer. With we_watch, peer seat 0 and slot 2, our_seat is
    // 255, our_spectator_id is 2 and the peer goes into seats[0].
    if (pair.watcher_slot < 4 && pair.we_watch) {
        m.watching = true;
        m.our_spectator_id = pair.watcher_slot;
    }
    if (pair.watcher_slot < 4 && !pair.we_watch) {
        Impl::WatcherSlot& w = m.watchers[pair.watcher_slot];
        // Resetting the slot drops the queues and counters of an earlier pairing, which would not
        // match the new channel.
        w = Impl::WatcherSlot{};
        w.taken = true;
        w.address = pair.peer;
        w.address_confirmed = false;
        w.peer = std::move(*channel);
        w.heard_at = m.now();
    } else {
        Impl::Seat& s = m.seats[pair.peer_seat];
        s = Impl::Seat{};
        s.present = true;
        s.address = pair.peer;
        s.peer = std::move(*channel);
        s.heard_at = m.now();
    }
    m.test_message_tap = pair.on_message;
    if (m.socket.is_open()) return true;
    // Uses the pair's own port and not the one from set_port(). If the socket is already open,
    // pair.port has no effect.
    if (!m.socket.open(pair.port)) {
        failure_ = m.socket.error();
        return false;
    }
    m.open();
    return true;
}

// A target that is not taken or not present is dropped silently, so a test gets no sign that
// nothing was queued.
void Session::send_reliable_for_tests(std::uint8_t seat, std::vector<std::uint8_t> message) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    if (seat >= kFirstSpectatorId && seat < kFirstSpectatorId + 4) {
        Impl::WatcherSlot& w = impl_->watchers[seat - kFirstSpectatorId];
        if (w.taken) w.channel.queue(message);
        return;
    }
    if (seat > 3 || seat == impl_->our_seat || !impl_->seats[seat].present) return;
    impl_->send_reliable(seat, message);
}

std::vector<Address> Session::candidates() {
    std::lock_guard<std::mutex> hold(impl_->lock);
    return impl_->candidate_addresses();
}

}  // namespace net
