// What the problem reports cost, each beside a reference measured in the same run: a 24 MB bundle
// zipped and sealed in memory (beside libsodium's cipher alone over the same bytes and `zip -0` of
// the same files), the privacy scrub of a 20 MiB log (beside a memcpy), Save as a zip with five
// 20 MiB logs (beside `cp` of them) and one report to the bundle saver. The texts are log-like
// lines from a seeded generator, with an address now and then. Then a crash with 40 threads, from
// the fault to the end of the process (the text with every stack, and the image), beside a crash
// of one thread. Prints its figures.
#include "tools/crash.hpp"
#include "tools/privacy.hpp"
#include "tools/reports/lock.hpp"
#include "tools/reports/report_zip.hpp"
#include "tools/reports/saver.hpp"
#include "tools/reports/zip.hpp"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {

double ms_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// The best of n runs: the machine is shared, and the quickest run is the least disturbed one.
template <typename F>
double best_ms(int n, F&& f) {
    double best = 1e30;
    for (int i = 0; i < n; ++i) {
        const auto start = clock_type::now();
        f();
        best = std::min(best, ms_since(start));
    }
    return best;
}

std::string log_like(size_t bytes, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string out;
    out.reserve(bytes + 200);
    static const char* words[] = {"net:", "seat", "frame", "sent", "the", "room", "rollback", "input", "delay",
                                  "board", "state", "late", "ms", "joined", "watching", "at", "from", "chunk"};
    char buf[64];
    double t = 0;
    while (out.size() < bytes) {
        t += (rng() % 1000) / 1000.0;
        std::snprintf(buf, sizeof buf, "[%9.3f] ", t);
        out += buf;
        const int n = 4 + int(rng() % 10);
        for (int i = 0; i < n; ++i) {
            const uint32_t r = rng();
            if (r % 23 == 0) {
                std::snprintf(buf, sizeof buf, "%u.%u.%u.%u:%u", r >> 24, (r >> 16) & 255, (r >> 8) & 255, r & 255, r % 65536);
                out += buf;
            } else if (r % 7 == 0) {
                out += std::to_string(r % 100000);
            } else {
                out += words[r % (sizeof words / sizeof *words)];
            }
            out += ' ';
        }
        out += '\n';
    }
    return out;
}

void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

volatile int* volatile bad = reinterpret_cast<volatile int*>(uintptr_t{16});

// ms from the moment just before the fault to the child's end, as the parent sees it.
double crash_ms(int threads, const std::string& folder) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        tools::report::install_crash_handlers(folder, "bench");
        tools::report::name_thread("the crashing thread");
        static std::vector<std::string> names;
        std::atomic<int> up{0};
        for (int i = 0; i < threads; ++i) names.push_back("sitting " + std::to_string(i));
        for (int i = 0; i < threads; ++i)
            std::thread([i, &up] {
                tools::report::name_thread(names[size_t(i)].c_str());
                up.fetch_add(1);
                for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }).detach();
        while (up.load() < threads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto t = std::chrono::steady_clock::now().time_since_epoch().count();
        (void)!write(fds[1], &t, sizeof t);
        *bad = 1;
        _exit(0);
    }
    close(fds[1]);
    long long started = 0;
    (void)!read(fds[0], &started, sizeof started);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    const auto end = std::chrono::steady_clock::now().time_since_epoch().count();
    return double(end - started) / 1e6;
}


}  // namespace

int main() {
    const std::string folder = (fs::temp_directory_path() / ("quarrend-bench-reports-" + std::to_string(getpid()))).string() + "/";
    fs::create_directories(folder);
    tools::report::PublicKey key{};
    std::array<uint8_t, 32> secret{};
    tools::report::new_key_pair(secret, key);

    // A bundle of 24 MB: 20 MB of events, 4 MB of other members.
    std::vector<tools::report::ZipMember> members = {
        {"problem.txt", log_like(2000, 1)},
        {"log-last-lines.txt", log_like(60000, 2)},
        {"hang-stacks.txt", log_like(20000, 3)},
        {"net-events.txt", log_like(3900000, 4)},
        {"net-game-20270103-101010.events", log_like(20000000, 5)},
    };
    size_t bundle_bytes = 0;
    for (const auto& m : members) bundle_bytes += m.data.size();
    std::string zip, sealed;
    const double zip_seal = best_ms(5, [&] {
        tools::report::zip_bytes(members, zip);
        sealed = tools::report::seal(zip, key);
    });
    std::vector<uint8_t> cipher(zip.size());
    uint8_t nonce[24] = {}, tag[16], k[32] = {};
    const double cipher_only = best_ms(5, [&] {
        crypto_aead_xchacha20poly1305_ietf_encrypt_detached(cipher.data(), tag, nullptr,
                                                            reinterpret_cast<const uint8_t*>(zip.data()), zip.size(),
                                                            nullptr, 0, nullptr, nonce, k);
    });
    for (const auto& m : members) write_file(folder + m.name, m.data);
    std::string zip_cmd = "cd " + folder + " && rm -f ref.zip && zip -q -0 -X ref.zip";
    for (const auto& m : members) zip_cmd += " " + m.name;
    const double zip0 = best_ms(5, [&] {
        if (std::system(zip_cmd.c_str()) != 0) std::printf("reports: zip -0 failed\n");
    });
    std::printf("reports: a %.1f MB bundle zipped and sealed in memory: %.1f ms (goal: under 100 ms)\n",
                bundle_bytes / 1e6, zip_seal);
    std::printf("reports:   beside: libsodium's XChaCha20-Poly1305 alone over the zip: %.1f ms; zip -0 of the same "
                "files (to disk): %.1f ms\n",
                cipher_only, zip0);

    // The scrub of a 20 MiB log.
    const std::string log = log_like(20u << 20, 6);
    setenv("USER", "benchuser", 1);
    std::string scrubbed;
    const double scrub = best_ms(3, [&] { scrubbed = tools::report::scrub_private(log); });
    std::vector<char> copy(log.size());
    const double mem = best_ms(3, [&] { std::memcpy(copy.data(), log.data(), log.size()); });
    std::printf("reports: scrub_private of a 20 MiB log: %.1f ms, %.0f MB/s (goal: at least 200 MB/s)\n", scrub,
                log.size() / 1e3 / scrub);
    std::printf("reports:   beside: memcpy of it: %.2f ms, %.0f MB/s\n", mem, log.size() / 1e3 / mem);

    // Save as a zip with five 20 MiB logs.
    const std::string data = folder + "data/";
    fs::create_directories(data);
    const char* logs[] = {"quarrend.log", "quarrend-prev.log", "quarrend-prev2.log", "quarrend-prev3.log",
                          "quarrend-prev4.log"};
    for (int i = 0; i < 5; ++i) write_file(data + logs[i], log_like(20u << 20, 10 + i));
    const double save = best_ms(3, [&] {
        const std::string path = tools::report::write_report_bundle(data, "Quarrend 0.2.1\n", "It froze.");
        fs::remove(path);
    });
    std::string cp_cmd = "cp";
    for (const char* l : logs) cp_cmd += std::string(" ") + data + l;
    cp_cmd += " " + folder + "cp-out/";
    fs::create_directories(folder + "cp-out/");
    const double cp = best_ms(3, [&] {
        if (std::system(cp_cmd.c_str()) != 0) std::printf("reports: cp failed\n");
    });
    std::printf("reports: Save as a zip with five 20 MiB logs: %.0f ms of the main thread (goal: under 1500 ms)\n", save);
    std::printf("reports:   beside: cp of the five logs: %.0f ms\n", cp);

    // One report to a running saver (no key: it is counted, queued and dropped by its thread).
    unsetenv("QUARREND_TEST_REPORT_KEY");
    {
        tools::problems::SaverPace pace;
        pace.pause_ms = 0;
        tools::problems::BundleSaver saver(pace);
        saver.start(folder, "Quarrend 0.2.1\n", {});
        constexpr int kReports = 200000;
        const auto start = clock_type::now();
        for (int i = 0; i < kReports; ++i) {
            tools::problems::Problem p;
            p.kind = "stall";
            p.text = "a frame 120 ms late";
            p.frame = uint64_t(i);
            saver.report(std::move(p));
        }
        const double us = ms_since(start) * 1000.0 / kReports;
        std::printf("reports: BundleSaver::report (refused by the limits, the usual case past the first): %.3f us "
                    "(goal: under 2 us)\n",
                    us);
    }
    fs::remove_all(folder);

    // A crash with 40 threads running, each in a child of its own.
    const std::string base = (fs::temp_directory_path() / ("quarrend-bench-crash-" + std::to_string(getpid()))).string();
    double with = 1e30, without = 1e30;
    uintmax_t image = 0;
    for (int run = 0; run < 3; ++run) {
        const std::string a = base + "-a" + std::to_string(run) + "/", b = base + "-b" + std::to_string(run) + "/";
        fs::create_directories(a);
        fs::create_directories(b);
        with = std::min(with, crash_ms(40, a));
        without = std::min(without, crash_ms(0, b));
        for (const auto& e : fs::directory_iterator(a))
            if (e.path().extension() == ".dmp") image = e.file_size();
        fs::remove_all(a);
        fs::remove_all(b);
    }
    std::printf("crash: 40 threads, the text with every stack and a %.1f MB image: %.0f ms from the fault to the end "
                "(goal: under 1000 ms)\n",
                double(image) / 1e6, with);
    std::printf("crash:   beside: one thread, its text and image: %.0f ms (of which 150 ms is the wait for the log's "
                "writer)\n",
                without);
    return 0;
}
