// The device-flow login (RFC 8628) on the code host: a device code, the user's yes on the host's
// page in any browser, then the token and the login name. The flow reports its steps to a sink, so
// that the report page's record (in the program) and qdev's console both can follow it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace net::github {

struct DeviceCode {
    std::string device_code, user_code, verification_uri, error;
    std::int32_t interval = 5;
    std::int32_t expires_in = 900;
};

enum class TokenState { Pending = 0, SlowDown = 1, Granted = 2, Denied = 3, Expired = 4, Failed = 5 };
struct TokenPoll {
    TokenState state = TokenState::Failed;
    std::string token, error;
};

DeviceCode ask_device_code();
TokenPoll poll_token(const std::string& device_code);
// The login name, empty on failure (then failure, when given, says why).
std::string fetch_login(const std::string& token, std::string* failure = nullptr);

// The web base, the REST base and the client id are all set.
bool login_available();

struct LoginSink {
    std::function<void(const std::string& status)> status;
    std::function<void(const std::string& user_code, const std::string& address)> code;
    // Granted: the login name and its token (the token is never logged).
    std::function<void(const std::string& login, const std::string& token)> granted;
    // Waits the seconds (a test's sink records them instead).
    std::function<void(int seconds)> sleep;
};

// The whole flow on the caller's thread; the interval held to 5-60 s and the code's lifetime to
// 0-1800 s, whatever the host says.
void log_in(const LoginSink& sink);

}  // namespace net::github
