// The lobby client's intake and its idle cost, against the test lobby on loopback over TLS:
// 10,000 messages of 200 bytes sent by the lobby in one go, taken by our client and, side by side,
// by a python3-websockets client (how fast the lobby itself sends them); then the client left open
// and idle for 5 s, with the CPU time the process used over that stretch.
#include "net/lobby/lobby_client.hpp"

#include "fake_lobby_process.hpp"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// User plus system time of all this process's threads, the lobby client's included. Child
// processes such as the python client aren't in RUSAGE_SELF. 1.25 s of user and 0.5 s of system
// time give 1.75.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the same flood through a python script and returns the milliseconds it prints, or -1 when
// it can't be started or prints nothing. The script starts its clock after the hello is answered,
// so interpreter start and TLS handshake don't count. It sits in single quotes for the shell, so
// it must not contain one itself.
double python_client_ms(const lobbytest::FakeLobby& lobby, int n, int size) {
    const std::string command =
        "/usr/bin/python3 -c '\n"
        "import asyncio, ssl, sys, time, websockets\n"
        "async def main():\n"
        "    c = ssl.create_default_context(cafile=sys.argv[2])\n"
        "    async with websockets.connect(sys.argv[1], ssl=c, max_size=None) as ws:\n"
        "        await ws.send(\"{\\\"t\\\":\\\"hello\\\"}\"); await ws.recv()\n"
        "        t = time.monotonic()\n"
        "        await ws.send(\"{\\\"t\\\":\\\"test\\\",\\\"do\\\":\\\"flood\\\",\\\"n\\\":" + std::to_string(n) +
        ",\\\"size\\\":" + std::to_string(size) +
        "}\")\n"
        "        while \"flooded\" not in await ws.recv(): pass\n"
        "        print((time.monotonic() - t) * 1000)\n"
        "asyncio.run(main())' " +
        lobby.url() + " " + lobby.ca_file();
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char line[64] = {};
    // Read before pclose, which closes the pipe and waits for the script to end.
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    return got ? std::atof(line) : -1;
}

}  // namespace

// Three rounds against one lobby process, each with a new client, since a client connects only
// once. A machine without the test lobby counts as skipped, not failed.
int main() {
    std::string why;
    if (!lobbytest::lobby_available(why)) {
        std::printf("lobby_flood: skipped: %s\n", why.c_str());
        return 0;
    }
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char folder[] = "/tmp/lobby-flood-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    lobbytest::FakeLobby lobby;
    if (!lobby.start(folder, "", why)) {
        std::printf("lobby_flood: %s\n", why.c_str());
        return 1;
    }
    constexpr int kMessages = 10000, kSize = 200;
    for (int round = 0; round < 3; ++round) {
        net::LobbyOptions options;
        options.version = "0.2.1";
        options.ca_file = lobby.ca_file();
        net::LobbyClient client(options);
        client.connect("1", "bench", lobby.url(), "");
        if (!client.wait_for("welcome", 30000)) {
            std::printf("lobby_flood: no welcome: %s\n", client.error().c_str());
            return 1;
        }
        // The text repeats kMessages and kSize by hand; change them together, or the two clients
        // are measured on different floods.
        net::Json flood = *net::parse_json(R"({"t":"test","do":"flood","n":10000,"size":200})");
        // The clock starts before the message is queued, so the figure includes the wait for the
        // client thread's next pass, up to about 20 ms.
        const auto start = Clock::now();
        client.send(flood);
        int taken = 0;
        std::size_t bytes = 0;
        for (;;) {
            auto m = client.next(30000);
            // Nothing for 30 s or an ended connection stops the count early, and the printed
            // number then shows how many came.
            if (!m) break;
            if (m->members.size() && m->members[0].second.text == "flooded") break;
            ++taken;
            bytes += m->members.size() > 1 ? m->members[1].second.text.size() : 0;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const double python_ms = python_client_ms(lobby, kMessages, kSize);
        std::printf("round %d: our client took %d messages of %d bytes in %.1f ms (goal: under 1000 ms); "
                    "python3-websockets took them in %.1f ms\n",
                    round + 1, taken, kSize, ms, python_ms);
        // Done inside the loop because the client is destroyed at the end of each round and has to
        // be open here. Its thread still wakes about every 20 ms, some 250 times in 5 s, and that
        // is the cost measured: 0.01 s of CPU time over 5 s prints as 0.2 %.
        if (round == 2) {
            const double cpu0 = cpu_seconds();
            const auto t0 = Clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(5));
            const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
            std::printf("an idle open client: %.3f %% of a core over %.1f s (goal: under 0.5 %%)\n",
                        100.0 * (cpu_seconds() - cpu0) / wall, wall);
        }
    }
    // The lobby was started in this folder, so it is stopped before the folder is removed.
    lobby.stop();
    std::system((std::string("rm -rf ") + folder).c_str());
    return 0;
}
