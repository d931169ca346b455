/*
 * Runs the Python code host as a child process and learns its port from the first line it prints.
 * The constructor writes the script, starts the server with a certificate shared by the whole test
 * program and waits for that line; the destructor ends the server. Requests come back through a
 * file that the server records them in and requests() reads. A server that fails to start doesn't
 * throw, so tests check port() first.
 */
#include "fake_host.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "update_test_files.hpp"

extern char** environ;

namespace updatetest {

namespace {

// The static makes the certificate once, at the first call, and sets QUARREND_TEST_CA for the
// whole process. A failing openssl is only printed.
const std::string& cert_folder() {
    static const std::string folder = [] {
        std::string f = fresh("fake-host-cert").string() + "cert";
        const std::string cert = f + "/cert.pem", key = f + "/key.pem";
        std::filesystem::create_directories(f);
        const auto r = testsupport::run_program({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                                 "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
                                                 "-days", "30", "-subj", "/CN=127.0.0.1", "-addext",
                                                 "subjectAltName=IP:127.0.0.1"});
        if (r.exit_code != 0) std::fprintf(stderr, "openssl: %s\n", r.output.c_str());
        setenv("QUARREND_TEST_CA", cert.c_str(), 1);
        return f;
    }();
    return folder;
}

}  // namespace

std::string FakeHost::ca_file() { return cert_folder() + "/cert.pem"; }

FakeHost::FakeHost(const std::string& script, const std::string& root) {
    folder_ = fresh("fake-host").string();
    // Drops the separator expected at the end of fresh()'s path, as the names below bring their
    // own "/".
    folder_.pop_back();
    const std::string cert = cert_folder();
    write_file(folder_ + "/script.json", script);
    std::vector<std::string> args = {kPython,         test_tool("fake_code_host.py"), "--cert", cert,
                                     "--script",      folder_ + "/script.json",       "--record",
                                     folder_ + "/requests.jsonl"};
    if (!root.empty()) {
        args.push_back("--root");
        args.push_back(root);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps both pipe ends out of the server; the copy made by dup2 on descriptor 1
    // doesn't have the flag and stays open.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // With our writing end closed, read returns 0 once the server is gone, which ends the loop
    // early instead of after 60 seconds.
    close(out[1]);
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pid_ > 0 && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{out[0], POLLIN, 0};
        // Wakes at least every 200 ms so that the time limit is looked at even when the server
        // prints nothing.
        if (poll(&p, 1, 200) <= 0) continue;
        char buffer[128];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, std::size_t(n));
    }
    close(out[0]);
    // "listening " is 10 characters, so for "listening 8443" the number is read from the 8 on.
    if (line.rfind("listening ", 0) == 0) port_ = std::atoi(line.c_str() + 10);
}

FakeHost::~FakeHost() {
    // Needed before kill: a pid of -1 would signal every process we may signal, and 0 our own
    // group.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}

// Reads the record anew at each call, so a later call also sees requests that came in since.
std::vector<std::string> FakeHost::requests() const {
    std::vector<std::string> lines;
    std::ifstream in(folder_ + "/requests.jsonl");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace updatetest
