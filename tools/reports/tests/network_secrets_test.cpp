// A network game's secrets where the program keeps them: the relay password from the lobby's
// "turn" answer, handed to a session's relay client (and the long-term key it makes of it), and
// the sessions' own key pairs with the channel keys they agree on. Two sessions join on loopback
// and the host takes an allocation from a relay of the test's own, with every debug line on, the
// log running and the network events written to a recording; then a problem is filed and saved,
// the sender uploads and the report zip and issue text are made. None of them holds a secret, in
// bytes or in hexadecimal. Runs in a child process (the log takes the standard streams), about two
// seconds, most of them the saver's and the goodbyes' own pauses; under the sanitizers the same.
#include "net/event_log.hpp"
#include "net/formats/json.hpp"
#include "net/lobby/lobby_messages.hpp"
#include "net/lobby/lobby_operations.hpp"
#include "net/session/session_impl.hpp"
#include "net/transport/stun.hpp"
#include "net/transport/udp_socket.hpp"
#include "report_files.hpp"
#include "tools/log.hpp"
#include "tools/reports/bundles.hpp"
#include "tools/reports/issue_text.hpp"
#include "tools/reports/report_zip.hpp"
#include "tools/reports/saver.hpp"
#include "tools/reports/sender.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using namespace reports_test;
namespace fs = std::filesystem;
namespace stun = net::stun;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kLoopback = 0x7F000001u;
constexpr std::uint64_t kBuild = 61;
const std::string kRelayUser = "quarrend";
const std::string kRelayPassword = "FAKE-turn-password-5e1f-never-shown";
const std::string kRealm = "relay.test";

std::string hex(const std::uint8_t* bytes, std::size_t n) { return net::hex_text(bytes, n, n); }

Bytes unhex(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// A relay server on loopback: an Allocate without credentials is answered 401 with a realm and a
// nonce, and every request whose integrity verifies under the long-term key is granted, signed
// under it. It counts the requests that verified, so the test knows the password was used.
class TestRelay {
public:
    TestRelay() : key_(stun::long_term_key(kRelayUser, kRealm, kRelayPassword)) {
        socket_.open(0);
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                if (!socket_.wait(20)) continue;
                while (auto d = socket_.receive()) answer(*d);
            }
        });
    }
    ~TestRelay() {
        stop_ = true;
        thread_.join();
    }
    net::Address address() const { return {kLoopback, socket_.port(), false}; }
    int verified() const { return verified_.load(); }

private:
    void answer(const net::Datagram& d) {
        const auto m = stun::parse(d.bytes);
        if (!m || (m->type & stun::kErrorBits) != 0) return;  // requests only
        const std::uint16_t method = stun::method_of(m->type);
        Bytes out;
        if (!stun::find_attribute(*m, stun::kMessageIntegrity)) {
            out = stun::header(method | stun::kErrorBits, m->transaction);
            stun::put_attribute(out, stun::kErrorCode, Bytes{0, 0, 4, 1});
            stun::put_attribute(out, stun::kRealm, Bytes(kRealm.begin(), kRealm.end()));
            stun::put_attribute(out, stun::kNonce, Bytes{'n', '1'});
        } else {
            if (!stun::verify_integrity(d.bytes, key_)) return;
            ++verified_;
            out = stun::header(method | stun::kSuccessBit, m->transaction);
            if (method == stun::kAllocate) {
                const net::Address at{kLoopback, static_cast<std::uint16_t>(socket_.port() + 1), false};
                const auto relayed = stun::xor_address_value(at);
                stun::put_attribute(out, stun::kXorRelayedAddress, relayed);
                const auto mapped = stun::xor_address_value(d.from);
                stun::put_attribute(out, stun::kXorMappedAddress, mapped);
                stun::put_attribute(out, stun::kLifetime, Bytes{0, 0, 2, 88});
            }
            stun::put_integrity(out, key_);
        }
        stun::finish(out);
        socket_.send_to(d.from, out);
    }

    stun::LongTermKey key_;
    net::UdpSocket socket_;
    std::atomic<int> verified_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

template <typename Pred>
bool eventually(Pred pred, double seconds = 10) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The child's part: a network game's run with its log, then everything a report is made of,
// left in the data folder for the test. The exit code says which step failed.
int play_and_report(const std::string& data) {
    setenv("QUARREND_NET_DEBUG", "1", 1);
    net::confine_to_loopback();
    tools::report::start_log(data);
    const std::string recording = data + "saves/net-game-20270103-000001";
    write_file(recording + ".inputs", std::string(64, 'i'));
    write_file(recording + ".state", "state");
    net::events::record_to(recording + ".events");

    net::Session::Callbacks noting;
    noting.on_notice = [](const std::string& text) {
        std::printf("net: %s\n", text.c_str());
        std::fflush(stdout);
    };
    TestRelay relay;
    std::string needles;
    {
        net::Session host(noting, kBuild), joiner(noting, kBuild);
        if (!host.host("Ana", 2)) return 2;
        net::RoomOffer offer;  // no key from a lobby: the host's comes with its first contact
        offer.session_id = host.session_id();
        offer.build_id = kBuild;
        offer.host_name = "Ana";
        offer.seat_count = 2;
        offer.host = {kLoopback, host.port()};
        if (!joiner.join(offer, "Bo")) return 3;
        if (!eventually([&] { return host.seats_filled() == 2 && joiner.everyone_in(); })) return 4;

        // The lobby's answer as it comes, read by the program's own reader.
        const std::string turn = R"({"t":"turn","iceServers":[{"username":")" + kRelayUser +
                                 R"(","urls":["turn:127.0.0.1:)" + std::to_string(relay.address().port) +
                                 R"(?transport=udp"],"credential":")" + kRelayPassword + R"("}]})";
        const auto servers = net::read_ice_servers(*net::parse_json(turn));
        if (servers.size() != 1 || servers[0].urls.size() != 1) return 5;
        const auto at = net::turn_url_address(servers[0].urls[0]);
        if (!at) return 5;
        host.use_relay({*at}, servers[0].username, servers[0].credential);
        if (!eventually([&] { return host.relayed_address().has_value(); })) return 6;
        host.permit_addresses({{0xC6336402u, 4000, false}});  // a public peer: a permission asked
        if (!eventually([&] { return relay.verified() >= 2; })) return 7;

        const auto own = host.impl_for_tests().keys.secret_for_tests();
        const auto their = joiner.impl_for_tests().keys.secret_for_tests();
        const net::PublicKey host_public = host.public_key(), joiner_public = joiner.public_key();
        std::uint8_t rx[32], tx[32];
        const bool host_is_client = std::memcmp(host_public.data(), joiner_public.data(), 32) < 0;
        const int agreed = host_is_client
            ? crypto_kx_client_session_keys(rx, tx, host_public.data(), own.data(), joiner_public.data())
            : crypto_kx_server_session_keys(rx, tx, host_public.data(), own.data(), joiner_public.data());
        if (agreed != 0) return 8;
        const stun::LongTermKey relay_key = stun::long_term_key(kRelayUser, kRealm, kRelayPassword);
        const auto* password = reinterpret_cast<const std::uint8_t*>(kRelayPassword.data());
        needles += "relay-password " + hex(password, kRelayPassword.size()) + "\n";
        needles += "relay-key " + hex(relay_key.data(), relay_key.size()) + "\n";
        needles += "host-secret " + hex(own.data(), own.size()) + "\n";
        needles += "joiner-secret " + hex(their.data(), their.size()) + "\n";
        needles += "channel-receive-key " + hex(rx, sizeof rx) + "\n";
        needles += "channel-send-key " + hex(tx, sizeof tx) + "\n";

        // A reliable message each way, so the events hold messages sent and taken in.
        host.send_reliable_for_tests(1, {19, 1, 2, 3});
        joiner.send_reliable_for_tests(0, {19, 4, 5, 6});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));

        tools::problems::BundleSaver saver;
        saver.start(data, "Quarrend 0.2.1\n", [] { return std::string("in a network game, seat 1 of 2\n"); });
        tools::problems::Problem problem;
        problem.kind = "comm-error";
        problem.text = "seat 2 stopped answering";
        saver.report(std::move(problem));
        saver.stop();  // the follow-up too
        host.goodbye();
        joiner.goodbye();
    }
    net::events::record_to("");
    write_file(data + "needles.txt", needles);
    write_file(data + "events.txt", net::events::recent(300));

    int n = 0;
    tools::problems::Sender::run(data, [&](const std::string& collection, const std::string& body, const std::string&) {
        write_file(data + "uploads/" + std::to_string(++n) + "-" + collection, body);
        return true;
    }, {}, true);
    std::fflush(stdout);
    tools::report::stop_log();

    const std::string header = "Quarrend 0.2.1\n";
    const std::string zip = tools::report::write_report_bundle(data, header, "It froze in a network game");
    if (zip.empty()) return 9;
    const tools::report::IssueText issue =
        tools::report::build_issue(data, header, "It froze in a network game", "0.2.1");
    std::string issue_text = issue.title + "\n" + issue.body;
    for (const std::string& log : issue.logs) issue_text += "\n" + log;
    write_file(data + "issue.txt", issue_text);
    return 0;
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

}  // namespace

TEST(NetworkSecrets, NeitherTheRelayPasswordNorTheSessionKeysTravel) {
    TestKey key;
    const std::string data = testsupport::fresh_folder("network-secrets");
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        const int code = play_and_report(data);
        std::fflush(nullptr);
        std::_Exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << read_file(data + "quarrend.log");

    // What leaves or could leave: the log, the events, every bundle and upload (opened), the
    // report zip (stored members), the issue's text.
    const std::string log = read_file(data + "quarrend.log"), events = read_file(data + "events.txt");
    std::vector<std::pair<std::string, std::string>> texts = {
        {"quarrend.log", log},
        {"the network events", events},
        {"the recording's events", read_file(data + "saves/net-game-20270103-000001.events")},
        {"the issue", read_file(data + "issue.txt")},
    };
    for (const std::string& path : tools::problems::folder_entries(data, "quarrend-report-"))
        texts.push_back({path, read_file(path)});
    std::vector<std::string> sealed = tools::problems::folder_entries(data + "saves/", "problem-");
    const std::vector<std::string> uploads = tools::problems::folder_entries(data + "uploads/", "");
    sealed.insert(sealed.end(), uploads.begin(), uploads.end());
    EXPECT_GE(uploads.size(), 2u);  // the bundle and its follow-up
    bool had_events = false;
    for (const std::string& path : sealed) {
        bool ok = false;
        const std::string plain = key.open_with_python(path, ok);
        ASSERT_TRUE(ok) << path << ": " << plain;
        had_events = had_events || plain.find("net-events.txt") != std::string::npos;
        texts.push_back({path, read_file(path)});
        texts.push_back({path + " opened", plain});
    }
    EXPECT_TRUE(had_events);
    // The paths ran: the host's key came with its first contact, the notes reached the log.
    EXPECT_NE(events.find("the host's key taken from its first contact"), std::string::npos) << events;
    EXPECT_NE(log.find("net: Bo joined, seat 2"), std::string::npos) << log;

    const std::string needles = read_file(data + "needles.txt");
    ASSERT_EQ(std::count(needles.begin(), needles.end(), '\n'), 6) << needles;
    for (size_t at = 0; at < needles.size();) {
        const size_t end = needles.find('\n', at);
        const std::string line = needles.substr(at, end - at);
        at = end + 1;
        const std::string what = line.substr(0, line.find(' ')), hex_form = line.substr(line.find(' ') + 1);
        const Bytes bytes = unhex(hex_form);
        const std::string raw(bytes.begin(), bytes.end());
        for (const auto& [name, text] : texts)
            for (const std::string& form : {raw, hex_form, upper(hex_form)})
                EXPECT_EQ(text.find(form), std::string::npos) << what << " is in " << name;
    }
}
