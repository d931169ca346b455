/*
 * Works out three connection settings, each from an environment variable if that is set and not
 * empty, else from a compile-time macro. Each getter keeps its result in a function-local static,
 * so the first call decides, later changes to the environment have no effect, and an override is
 * logged once.
 */
#include "net/lobby/lobby_address.hpp"

#include "net/event_log.hpp"

#include <cstdio>
#include <cstdlib>

#ifndef QUARREND_LOBBY_HOST
#define QUARREND_LOBBY_HOST ""
#endif
#ifndef QUARREND_STUN_HOST
#define QUARREND_STUN_HOST ""
#endif

namespace net {

namespace {

std::string from_switch(const char* name, std::string built) {
    const char* v = std::getenv(name);
    if (!v || !*v) return built;
    const std::string line = std::string(name) + " in place of the build's setting: " + v;
    std::fprintf(stderr, "lobby: %s\n", line.c_str());
    events::record(events::Kind::note, events::kNoSeat, events::kNoSeat, 0, 0, line);
    return v;
}

std::string built_url() {
    const std::string host = QUARREND_LOBBY_HOST;
    return host.empty() ? std::string() : "wss://" + host + "/v1/lobby";
}

std::string built_stun() {
    const std::string host = QUARREND_STUN_HOST;
    return host.empty() ? std::string() : host + ":3478";
}

}  // namespace

const std::string& lobby_url() {
    static const std::string url = from_switch("QUARREND_TEST_LOBBY_URL", built_url());
    return url;
}

const std::string& lobby_ca_file() {
    static const std::string file = from_switch("QUARREND_TEST_LOBBY_CA", "");
    return file;
}

const std::string& stun_server() {
    static const std::string server = from_switch("QUARREND_TEST_STUN", built_stun());
    return server;
}

}  // namespace net
