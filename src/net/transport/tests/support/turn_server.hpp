// A real TURN server for tests: coturn's turnserver, started by the test inside its own network
// namespace (see namespace.hpp) from a configuration written into the test's folder, listening
// and relaying on a TEST-NET address, and ended by its process id. Nothing is installed or left
// running: the configuration turns off the command line, TLS and DTLS, and every file the server
// writes (user database, pid file, log) lies in the folder.
#pragma once

#include "net/transport/address.hpp"
#include "support/namespace.hpp"

#include <cstdint>
#include <string>

namespace nettest {

struct TurnServerConfig {
    std::string folder;                     // where the configuration and the server's files go
    std::uint32_t ip = 0xC0000201u;         // 192.0.2.1: listening and relay address
    std::string user = "quarrend";
    std::string password;                   // written to the configuration alone
    std::string realm = "quarrend.test";
    int stale_nonce_seconds = 0;            // 0: the server's own default
    bool verbose = false;                   // the log tells each session's requests
};

class TurnServer {
public:
    TurnServer() = default;
    ~TurnServer();
    TurnServer(const TurnServer&) = delete;
    TurnServer& operator=(const TurnServer&) = delete;

    // Writes the configuration, starts turnserver on a free port and waits (up to 10 s) until it
    // answers a Binding request. false with the reason, the server's log included.
    bool start(const TurnServerConfig& config, std::string& why);
    // Ends the server by its process id and waits for it.
    void stop();

    net::Address address() const { return address_; }
    int pid() const { return pid_; }
    std::string log() const;

private:
    TurnServerConfig config_;
    net::Address address_{};
    int pid_ = -1;
};

// Where Debian installs the server; empty when it isn't there.
std::string turnserver_program();

// This program's test run again in a namespace made for the server: lo carries its 192.0.2.1 and
// 198.51.100.2, a public-looking address the relay serves. With `from_the_peer`, datagrams to the
// server leave from 198.51.100.2, so that every session in there is that peer to the relay. No
// turnserver counts as no namespace here.
NamespaceRun rerun_beside_turn_server(const std::string& test, bool from_the_peer = false, int timeout_seconds = 90);
// The run ended well and passed its test.
void expect_passed(const NamespaceRun& run);

}  // namespace nettest
