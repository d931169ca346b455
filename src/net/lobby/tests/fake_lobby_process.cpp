/*
 * Runs the Python test lobby as a child process and reports what it received. Starting it passes
 * the child's standard output through a pipe and waits for a line that names its port, so the
 * lobby can be connected to once the start returns true. The child writes each text it gets to a
 * file in the test's folder, which the reader opens afresh on every call. Stopping, also done by
 * the destructor, ends and reaps the child.
 */
#include "fake_lobby_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include "support/build_paths.hpp"

// POSIX leaves this declaration to the program; the child is given the same environment through
// it.
extern char** environ;

namespace lobbytest {

namespace {

// A full path, because posix_spawn doesn't search PATH. The check for websockets names the same
// interpreter, so both must change together.
const char* kPython = "/usr/bin/python3";

std::string script() { return testsupport::source_dir() + "/src/net/lobby/tests/fake_lobby.py"; }

}  // namespace

bool lobby_available(std::string& why) {
    if (std::system("/usr/bin/python3 -c 'import websockets' >/dev/null 2>&1") != 0) {
        why = "Debian's python3-websockets is not installed (scripts/setup.sh installs it)";
        return false;
    }
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) {
        why = "openssl is not installed";
        return false;
    }
    return true;
}

bool make_other_ca(const std::string& folder, std::string& why) {
    const std::string command = "mkdir -p '" + folder + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout '" +
                                folder + "/key.pem' -out '" + folder +
                                "/cert.pem' -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
                                ">/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        why = "openssl couldn't make a certificate";
        return false;
    }
    return true;
}

bool FakeLobby::start(const std::string& folder, const std::string& answer, std::string& why) {
    folder_ = folder;
    int out[2];
    if (pipe(out) != 0) {
        why = "no pipe";
        return false;
    }
    const std::string record = folder + "/received.txt";
    std::vector<std::string> args = {kPython, script(), "--cert", folder, "--record", record};
    if (!answer.empty()) args.insert(args.end(), {"--answer", answer});
    // These pointers lead into the strings of args, which must not change or go away before the
    // spawn. The null at the end is how the child's argument list is known to end.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 in the child becomes the pipe's writing end, so what the script prints arrives
    // here.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int rc = posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the writing end has to go: while it is open, a child that died would
    // never show as end of file below.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        pid_ = -1;
        why = "can't start python3";
        return false;
    }
    // The certificate is made before the lobby listens; a busy machine may take a while.
    const auto hang_bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string line;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < hang_bound) {
        pollfd p{out[0], POLLIN, 0};
        // Waking every 200 ms lets the loop look at its deadline even when the child prints
        // nothing.
        if (poll(&p, 1, 200) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (line.rfind("listening ", 0) != 0) {
        why = "the fake lobby didn't start: " + line;
        stop();
        return false;
    }
    // "listening " is 10 characters long, so "listening 43210" gives 43210; atoi stops at the
    // line's end.
    port_ = std::atoi(line.c_str() + 10);
    return true;
}

void FakeLobby::stop() {
    // The guard also makes a second stop harmless, and it keeps 0 and -1 from kill, where they
    // mean a whole process group or every process that may be signalled.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Waits until the child is gone, so that it leaves no zombie behind.
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

FakeLobby::~FakeLobby() { stop(); }

std::vector<std::string> FakeLobby::received() const {
    std::vector<std::string> lines;
    std::ifstream in(folder_ + "/received.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace lobbytest
