// Where the lobby and the STUN server are: build settings (the CMake cache's QUARREND_LOBBY_HOST
// and QUARREND_STUN_HOST, empty by default), which the tests replace through three switches, each
// read once per process and logged when used. No switch turns a certificate check off.
#pragma once

#include <string>

namespace net {

// The lobby's "wss://HOST/v1/lobby", or QUARREND_TEST_LOBBY_URL; empty when the build names none.
const std::string& lobby_url();
// QUARREND_TEST_LOBBY_CA: the file of certificate authorities the lobby's certificate is checked
// against in place of the system's; empty when not set.
const std::string& lobby_ca_file();
// "host:port" of the STUN server (the build's host at 3478), or QUARREND_TEST_STUN; empty when none.
const std::string& stun_server();

// Why a lobby connection ends when lobby_url() is empty.
inline constexpr const char* kNoLobby = "this build names no lobby";

}  // namespace net
