// The test lobby (fake_lobby.py) run by a test: started under Debian's python3 on a free loopback
// port with a certificate made for 127.0.0.1 in the test's folder, ended by its process id.
#pragma once

#include <string>
#include <vector>

namespace lobbytest {

class FakeLobby {
public:
    FakeLobby() = default;
    ~FakeLobby();
    FakeLobby(const FakeLobby&) = delete;
    FakeLobby& operator=(const FakeLobby&) = delete;

    // answer: "" for the WebSocket lobby, else fake_lobby.py's --answer. false with the reason.
    bool start(const std::string& folder, const std::string& answer, std::string& why);
    void stop();

    std::string url() const { return "wss://127.0.0.1:" + std::to_string(port_) + "/v1/lobby"; }
    std::string ca_file() const { return folder_ + "/cert.pem"; }
    // The texts the lobby got, in order.
    std::vector<std::string> received() const;

private:
    std::string folder_;
    int pid_ = -1;
    int port_ = 0;
};

// Whether Debian's python3 has websockets; the tests skip with the reason when it hasn't.
bool lobby_available(std::string& why);

// A certificate authority of its own in folder (cert.pem), which signed nothing the lobby uses.
bool make_other_ca(const std::string& folder, std::string& why);

}  // namespace lobbytest
