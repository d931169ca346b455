// A session for the lobby's operations that records each call as a line and answers as the test
// sets it: what the operations asked of the session, byte for byte, without a network game.
#pragma once

#include "net/lobby/lobby_messages.hpp"
#include "net/lobby/lobby_session.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace lobbytest {

// The test sets the public fields, hands the session to the operations and compares calls() with
// the lines it expects. Calls that ask the session to act leave a line, while getters and
// candidates() leave none, so reading a value doesn't change the record. The lock covers the
// record alone: set the fields before another thread uses the session.
class RecordingSession : public net::LobbySession {
public:
    // What the session answers.
    bool opens = true;             // start, host, join and watch
    std::string failure_text = "a different game or build";
    std::uint16_t our_port = 40001;
    std::uint64_t id = 0x0123456789abcdefull;
    net::PublicKey key{};
    bool is_host = false;
    std::vector<std::string> names;
    // 0x7F000001 is loopback in host byte order. The port repeats our_port, so a test that changes
    // one must change the other to keep them equal.
    std::vector<net::Address> our_candidates{{0x7F000001u, 40001, false}};
    // Empty until the test sets them, which stands for an address not known yet.
    std::optional<net::Address> internet, relayed;

    // Gives a copy made under the lock, so the test can look at it while another thread still adds
    // lines.
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> hold(lock_);
        return calls_;
    }

    // note comes first and gives true, so a call that opens makes fail is recorded too. With the
    // operands swapped, && would skip the record.
    bool start() override { return note("start") && opens; }
    bool host(const std::string& name, unsigned seats) override {
        return note("host " + name + " " + std::to_string(seats)) && opens;
    }
    bool join(const net::LobbyJoining& room, std::uint64_t build, const std::string& name) override {
        return note("join " + room_text(room, build, name)) && opens;
    }
    bool watch(const net::LobbyJoining& room, std::uint64_t build, const std::string& name) override {
        return note("watch " + room_text(room, build, name)) && opens;
    }
    std::string failure() const override { return failure_text; }
    std::uint16_t port() const override { return our_port; }
    std::uint64_t session_id() const override { return id; }
    net::PublicKey public_key() const override { return key; }
    bool hosting() const override { return is_host; }
    std::vector<std::string> seat_names() const override { return names; }
    void set_country(const std::string& country) override { note("set_country " + country); }
    void set_stun_server(const net::Address& server) override { note("set_stun_server " + net::to_string(server)); }
    void use_relay(const std::vector<net::Address>& servers, const std::string& user,
                   const std::string& password) override {
        note("use_relay " + list(servers) + " " + user + " " + password);
    }
    std::vector<net::Address> candidates() override { return our_candidates; }
    // A missing key is written as "no key", so the line keeps its shape either way.
    void expect_joiner(const std::vector<net::Address>& addresses, const std::string& country,
                       std::optional<net::PublicKey> joiner_key) override {
        note("expect_joiner " + list(addresses) + " " + country + " " +
             (joiner_key ? net::key_text(*joiner_key) : std::string("no key")));
    }
    std::optional<net::Address> internet_address() const override { return internet; }
    std::optional<net::Address> relayed_address() const override { return relayed; }

    // The text starts as one bracket, so a size above 1 means an address is already in: none gives
    // [], two give [a,b].
    static std::string list(const std::vector<net::Address>& addresses) {
        std::string s = "[";
        for (const auto& a : addresses) {
            if (s.size() > 1) s += ',';
            s += net::to_string(a);
        }
        return s + "]";
    }

private:
    // Shared by join and watch, whose lines differ in the first word alone. The quotes keep an
    // empty room name visible.
    static std::string room_text(const net::LobbyJoining& room, std::uint64_t build, const std::string& name) {
        return net::id_text(room.session) + " " + net::id_text(build) + " '" + room.name + "' " +
               std::to_string(room.seats) + " " + list(room.candidates) + " " +
               (room.key ? net::key_text(*room.key) : std::string("no key")) + " as " + name;
    }
    // Returns true so that the overrides can chain their answer with &&.
    bool note(std::string line) {
        std::lock_guard<std::mutex> hold(lock_);
        calls_.push_back(std::move(line));
        return true;
    }
    // Mutable because calls() is const and still has to lock.
    mutable std::mutex lock_;
    std::vector<std::string> calls_;
};

}  // namespace lobbytest
