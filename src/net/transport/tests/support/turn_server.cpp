/*
 * Runs coturn's turnserver as a child process of the test and reruns a test inside a namespace
 * where that server's addresses exist. start() writes a configuration, forks, and sends STUN
 * Binding requests until one is answered; stop() ends the child and reaps it. pid_ ties them
 * together: it is positive while a child remains to be reaped and -1 otherwise. The outer test
 * calls rerun_beside_turn_server, which executes this same program again under a filter, and
 * expect_passed judges that inner run.
 */
#include "support/turn_server.hpp"

#include <gtest/gtest.h>

#include "net/transport/stun.hpp"
#include "net/transport/udp_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace nettest {

namespace {

// A port that is free on the address now (a race with other programs, small on a test's own
// namespace).
std::uint16_t free_port(std::uint32_t ip) {
    // Binding with port 0 lets the kernel choose, getsockname tells which port it took, and
    // closing the socket frees it for the server. Any failure leaves port at 0, which start()
    // reads as "none free".
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(ip);
    socklen_t len = sizeof sa;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    ::close(fd);
    return port;
}

}  // namespace

std::string turnserver_program() {
    return std::filesystem::exists("/usr/bin/turnserver") ? "/usr/bin/turnserver" : std::string();
}

TurnServer::~TurnServer() { stop(); }

// Reads the file anew at each call, so it shows what the server has written so far; a file that
// can't be opened gives an empty string.
std::string TurnServer::log() const {
    std::ifstream in(config_.folder + "/turn.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool TurnServer::start(const TurnServerConfig& config, std::string& why) {
    // pid_ holds one child only: a second start without this would forget the first server and
    // leave it running.
    stop();
    config_ = config;
    const std::string program = turnserver_program();
    if (program.empty()) return why = "no /usr/bin/turnserver (the coturn package)", false;
    const std::uint16_t port = free_port(config.ip);
    if (port == 0) return why = "no free port on " + net::ip_to_string(config.ip), false;
    address_ = {config.ip, port, false};
    const std::string& f = config.folder;
    const std::string path = f + "/turnserver.conf";
    {
        std::ofstream conf(path);
        conf << "listening-ip=" << net::ip_to_string(config.ip) << "\n"
             << "relay-ip=" << net::ip_to_string(config.ip) << "\n"
             << "listening-port=" << port << "\n"
             << "relay-threads=1\n"
             << "lt-cred-mech\n"
             << "user=" << config.user << ":" << config.password << "\n"
             << "realm=" << config.realm << "\n"
             << "no-cli\nno-tls\nno-dtls\nno-tcp-relay\n"
             << "userdb=" << f << "/turndb\n"
             << "pidfile=" << f << "/turn.pid\n"
             << "log-file=" << f << "/turn.log\n"
             << "simple-log\n";
        if (config.stale_nonce_seconds > 0) conf << "stale-nonce=" << config.stale_nonce_seconds << "\n";
        if (config.verbose) conf << "verbose\n";
        if (!conf) return why = "can't write " + path, false;
    }
    std::vector<std::string> args{program, "-c", path};
    // These pointers lead into the strings of args, which must not change before execv. Both
    // vectors are built before the fork, so the child has nothing to allocate, which could hang if
    // another thread held the allocator's lock.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The server dies with the test process, should the test end without stopping it.
    const pid_t pid = ::fork();
    if (pid < 0) return why = "can't start " + program, false;
    // execv returns only on failure. _exit then skips the test program's exit handlers and copied
    // stream buffers, and the parent learns of the 127 through waitpid below.
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    pid_ = pid;

    // Ready once it answers a Binding request on its port.
    net::UdpSocket probe;
    if (!probe.open(0)) return stop(), why = "probe socket: " + probe.error(), false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // A server that dies early, say on a bad configuration, is reported at once instead of
        // after 10 s. This call has reaped it, so pid_ is cleared: the number may soon belong to
        // another process.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return why = "turnserver ended at start:\n" + log(), false;
        }
        // The request is repeated each round because one sent before the server listens is lost.
        // Only an answer carrying this round's id, from the server's address, counts.
        const auto id = net::stun::new_transaction_id();
        probe.send_to(address_, net::stun::binding_request(id));
        if (probe.wait(100)) {
            while (auto d = probe.receive()) {
                auto m = net::stun::parse(d->bytes);
                if (m && m->transaction == id && d->from == address_) return true;
            }
        }
    }
    // Stopped before log() is read, so the reason also holds what the server writes while ending.
    stop();
    return why = "turnserver didn't answer within 10 s:\n" + log(), false;
}

void TurnServer::stop() {
    // Also keeps -1 away from kill, which would signal every process this user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // 50 polls 20 ms apart give the server about 1 s to end by itself before SIGKILL.
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

NamespaceRun rerun_beside_turn_server(const std::string& test, bool from_the_peer, int timeout_seconds) {
    std::string script =
        "ip link set lo up || exit 125\n"
        "ip addr add 192.0.2.1/32 dev lo && ip addr add 198.51.100.2/32 dev lo || exit 125\n";
    // The route's src sets the source address of sockets that aren't bound to one.
    if (from_the_peer)
        script += "ip route replace local 192.0.2.1 dev lo table local proto kernel scope host src 198.51.100.2 || exit 125\n";
    script +=
        "[ -x /usr/bin/turnserver ] || { echo 'no /usr/bin/turnserver (coturn)'; exit 125; }\n"
        "exec \"$1\" --gtest_filter=\"$2\"\n";
    testsupport::RunOptions options;
    options.timeout_seconds = timeout_seconds;
    return run_in_namespace(script, {this_program(), test}, options);
}

void expect_passed(const NamespaceRun& run) {
    EXPECT_EQ(run.result.exit_code, 0) << run.result.output;
    // The exit code isn't enough: gtest also exits with 0 when the filter matches no test or the
    // test skips itself.
    EXPECT_NE(run.result.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.result.output;
}

}  // namespace nettest
