// A PulseAudio server of the test's own: started in a private runtime folder with two null sinks,
// "Pair" (2 channels, the default) and "Quad" (4 channels), reached through PULSE_SERVER, and ended
// by its pid. The process's environment points SDL and pactl at it while the object lives.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Launches a sound server as a child process, polls until it answers, and reads what plays on it
// by parsing pactl's text. The constructor goes through tool check, folder, spawn, environment and
// polling in that order, and stops at the first step that fails. Commands run through
// command_output inherit the changed environment, which is how streams() reaches this server. The
// destructor undoes whatever was reached, with pid, folder and saved_ as the record of it.
extern char** environ;

namespace audio_test {

// What a command printed (standard error too); empty when it couldn't run.
inline std::string command_output(const std::string& command) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

class PulseServer {
public:
    PulseServer() {
        // The shell prints pactl's path only once pulseaudio was found, so one search answers for
        // both programs.
        if (command_output("command -v pulseaudio && command -v pactl").find("pactl") == std::string::npos) {
            why_not = "no pulseaudio or pactl here";
            return;
        }
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
        char templ[] = "/tmp/quarrend-pulse-XXXXXX";
        if (!mkdtemp(templ)) {
            why_not = "no temporary folder";
            return;
        }
        folder = templ;
        const std::string log = folder + "/pulseaudio.log";
        std::vector<std::string> args = {
            "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit=yes",
            "--use-pid-file=no", "--load=module-native-protocol-unix",
            "--load=module-null-sink sink_name=pair channels=2 sink_properties=device.description=Pair",
            "--load=module-null-sink sink_name=quad channels=4 sink_properties=device.description=Quad"};
        // The child gets these three variables alone, so a PULSE_SERVER already set for the tests
        // doesn't reach it.
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + folder, "HOME=" + folder,
                                        "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin")};
        // The pointers lead into the strings of args and env, which must stay unchanged until the
        // spawn.
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Standard error follows standard output into the log only because the log was opened on 1
        // first.
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        const int spawned = posix_spawnp(&pid, "pulseaudio", &files, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&files);
        if (spawned != 0) {
            pid = 0;
            why_not = "pulseaudio didn't start";
            return;
        }
        for (const char* k : {"XDG_RUNTIME_DIR", "PULSE_SERVER"}) {
            const char* old = std::getenv(k);
            // Reached only after a successful spawn: an earlier return leaves saved_ empty, and
            // the destructor then changes no variable. nullopt marks a variable that was unset.
            saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + folder + "/pulse/native").c_str(), 1);
        // A hang bound: a busy machine starts it slowly, a broken one never.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            // The quad sink is the last module on the command line, so pair is there too once quad
            // is listed.
            if (command_output("pactl list short sinks").find("quad") != std::string::npos) {
                up = true;
                return;
            }
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // This waitpid has reaped the child, so its number may be reused and the
                // destructor must not signal it. At the deadline pid stays set, and the destructor
                // still ends the server.
                pid = 0;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        why_not = "pulseaudio didn't come up: " + command_output("cat '" + log + "'");
    }
    ~PulseServer() {
        // With a pid of 0, kill would signal the test's own process group.
        if (pid) {
            kill(pid, SIGTERM);
            int status;
            // Waits for the exit, so that the server is gone before its folder is removed.
            waitpid(pid, &status, 0);
        }
        for (const auto& [k, v] : saved_) {
            if (v)
                setenv(k.c_str(), v->c_str(), 1);
            else
                unsetenv(k.c_str());
        }
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    // A copy would end the same process and restore the environment twice.
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // The streams playing now: the sink's name and the stream's channels, in the server's order.
    struct Stream {
        std::string sink;
        int channels = 0;
        bool operator==(const Stream&) const = default;
    };
    std::vector<Stream> streams() const {
        std::map<std::string, std::string> sink_names;  // index -> name
        {
            const std::string list = command_output("pactl list short sinks");
            std::size_t at = 0;
            while (at < list.size()) {
                const std::size_t end = list.find('\n', at);
                const std::string line = list.substr(at, end - at);
                const std::size_t tab = line.find('\t'), tab2 = line.find('\t', tab + 1);
                // A line "1<tab>quad<tab>..." has tabs at 1 and 6, giving the index "1" and the
                // name of 6 - 1 - 1 = 4 characters.
                if (tab != std::string::npos) sink_names[line.substr(0, tab)] = line.substr(tab + 1, tab2 - tab - 1);
                if (end == std::string::npos) break;
                at = end + 1;
            }
        }
        std::vector<Stream> out;
        const std::string text = command_output("pactl list sink-inputs");
        std::size_t at = 0;
        while ((at = text.find("Sink Input #", at)) != std::string::npos) {
            const std::size_t next = text.find("Sink Input #", at + 1);
            const std::string block = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
            Stream s;
            if (auto p = block.find("\tSink: "); p != std::string::npos) {
                const std::string index = block.substr(p + 7, block.find('\n', p) - p - 7);
                // An index missing from the sink list, which was fetched a moment earlier, stands
                // in for the name.
                s.sink = sink_names.count(index) ? sink_names[index] : index;
            }
            // pactl's line "Sample Spec…: s16le 2ch 44100Hz": the channels are the number before "ch".
            if (auto p = block.find("\tSample Spec"); p != std::string::npos) {
                // In "s16le 2ch" the "ch" is at 7 and the space before it at 5, which leaves the
                // one character "2".
                const std::size_t ch = block.find("ch", block.find(": ", p) + 2);
                const std::size_t space = block.rfind(' ', ch);
                s.channels = std::atoi(block.substr(space + 1, ch - space - 1).c_str());
            }
            out.push_back(s);
            at = next == std::string::npos ? text.size() : next;
        }
        return out;
    }

    // True only once the sinks were listed; otherwise why_not holds the reason.
    bool up = false;
    std::string why_not;
    std::string folder;
    pid_t pid = 0;

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace audio_test
