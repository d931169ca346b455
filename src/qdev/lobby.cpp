// qdev lobby: one connection to a lobby service as the program makes it, printing every message
// it gets, one compact JSON text a line, after sending the given ones.
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"

#include "helpers.hpp"
#include "net/lobby/lobby_client.hpp"
#include "net/lobby/lobby_messages.hpp"

#include <chrono>
#include <cstdio>

namespace {

constexpr std::uint64_t kBuildId = 0x444E455252415551ull;  // "QUARREND", as a fixed build for tests

struct Options {
    std::string url;
    std::string ca;
    std::string kind;
    std::vector<net::Json> sends;
    std::string wait;
    unsigned seconds = 10;
};

void table(qdev::OptionTable& t, Options& o) {
    t.word("URL", "the lobby, wss://host:port/v1/lobby", o.url).required();
    t.value("--ca", "FILE", "the certificate authorities to check the lobby against (the system's without it)", o.ca);
    // An empty kind means a network game, so a text other than "direct" is refused here instead of
    // being passed on to the lobby.
    t.value("--kind", "KIND", "direct: as the arcade link connects (a network game's without it)",
            [&o](const std::string& text) {
                if (text != "direct") throw qdev::Refusal("--kind is direct or not given");
                o.kind = text;
            });
    // Parsed while the options are read, so a malformed message is refused before a connection is
    // made.
    t.value("--send", "JSON", "a message to send after the welcome, in the order given",
            [&o](const std::string& text) {
                auto m = net::parse_json(text);
                if (!m || m->kind != net::Json::Kind::object) throw qdev::refusal("--send takes a JSON object, not {}", text);
                o.sends.push_back(std::move(*m));
            })
        .repeated();
    t.value("--wait", "TYPE", "ends once a message of this type came (an error ends it too)", o.wait);
    t.value("--seconds", "N", "how long to listen, 1 to 3600 (10 without it)", qdev::whole("--seconds", o.seconds, 1, 3600));
}

// Flushed after each message, so that a program reading this through a pipe sees it at once and
// not when the buffer fills.
void print(const net::Json& m) {
    const std::string text = m.write();
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// Connects, waits for the welcome, sends the given messages in order and then listens until a
// deadline. Messages go to stdout and troubles to stderr, so stdout can be read as JSON lines.
int lobby_command(Options& o) {
    net::LobbyOptions options;
    options.version = program_version;
    options.ca_file = o.ca;
    net::LobbyClient client(options);
    client.connect(net::id_text(kBuildId), "qdev", o.url, o.kind);
    const auto welcome = client.wait_for("welcome", 10000);
    if (!welcome) {
        const std::string why = client.error();
        std::fprintf(stderr, "qdev lobby: No lobby: %s\n", why.empty() ? "no welcome within 10 s" : why.c_str());
        return 1;
    }
    print(*welcome);
    // What wait_for hands back is printed whatever its type, but anything other than a welcome
    // ends the run before a message is sent.
    if (net::message_type(*welcome) != "welcome") return 1;
    for (const auto& m : o.sends) client.send(m);
    // The time starts after the welcome and the sends, so a slow connection doesn't shorten the
    // listening.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(o.seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (auto m = client.next(100)) {
            print(*m);
            const std::string& type = net::message_type(*m);
            // The wanted type is tested first, so --wait error makes an error message the success.
            // Without --wait an error is just printed and the listening goes on.
            if (!o.wait.empty() && (type == o.wait || type == "error")) return type == o.wait ? 0 : 1;
            // Goes straight for the next message, so those already received are printed before a
            // closed connection ends the loop.
            continue;
        }
        if (client.closed.load()) {
            std::fprintf(stderr, "qdev lobby: %s\n", client.error().c_str());
            return 1;
        }
    }
    // Running out of time is a failure only if a message was being waited for.
    if (!o.wait.empty()) {
        std::fprintf(stderr, "qdev lobby: no %s within %u s\n", o.wait.c_str(), o.seconds);
        return 1;
    }
    return 0;
}

QDEV_COMMAND("lobby", "connects to a lobby as the program does and prints every message", Options, table,
             lobby_command);

}  // namespace
