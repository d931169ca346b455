// The updater's figures beside their references, each pair in one run (the machines are shared):
// the signature check over 256 MiB beside b2sum; a 94 MB tar.gz unpacked beside tar -xzf, with the
// unpacker's peak memory; 256 MiB fetched from the loopback fake code host beside curl -o, with
// the resident growth; and a 40-entry install with its test start beside the stand-in's own start.
// Run from the build folder: build/bench/bench_update_update_speed.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "net/formats/bench/bench_support.hpp"
#include "support/build_paths.hpp"
#include "update/download.hpp"
#include "update/install.hpp"
#include "update/signature.hpp"
#include "update/start_health.hpp"
#include "update/unpack.hpp"

namespace fs = std::filesystem;
using namespace net::install;

namespace {

// Prints four figures for the updater (signature check, unpacking, download, install), with a
// reference time taken in the same run beside each. main gives the measurements one temporary
// folder and runs them in turn; they make their own input there, keep the least time of several
// rounds and print a line. Unpacking and downloading run in forked children, so that memory peaks
// belong to one run alone and come back through pipes. The input is mostly seeded random data,
// written here in blocks of 1 MiB (131072 words of 8 bytes) with the last one cut to length, so
// that runs see the same bytes and compression gains nothing on it.
void random_file(const std::string& path, std::size_t bytes, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::uint64_t> block(1 << 17);
    std::ofstream out(path, std::ios::binary);
    for (std::size_t done = 0; done < bytes; done += block.size() * 8) {
        for (auto& w : block) w = rng();
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(std::min(bytes - done, block.size() * 8)));
    }
}

// Runs fn in a child; its time in seconds and its peak resident size in KiB (fn's own, the child
// starting from this process's size).
struct ChildRun {
    double seconds = 0;
    // start_kb is the child's peak before fn runs, so peak_kb - start_kb is what fn added: 90000 -
    // 10000 = 80000 KiB, which unpack_speed divides by 1024 and prints as 78.
    long peak_kb = 0, start_kb = 0;
};
template <typename Fn>
ChildRun in_child(Fn&& fn) {
    // Text still in stdout's buffer would be copied by the fork and could come out twice.
    std::fflush(stdout);
    int pipefd[2];
    if (pipe(pipefd) != 0) return {};
    const double t0 = bench::seconds_now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        // Taken inside the child, since a forked process starts with pages of its parent already
        // counted.
        const long start = before.ru_maxrss;
        fn();
        if (write(pipefd[1], &start, sizeof start) < 0) _exit(1);
        // _exit skips the destructors and stdio flushes that belong to the parent's copy of the
        // program. What fn prints must therefore be flushed by then, which main's line buffering
        // does for whole lines.
        _exit(0);
    }
    // The parent must drop its own write end before it reads: a child that dies without writing
    // then gives end of file, and start_kb stays 0, where the read would otherwise wait forever.
    close(pipefd[1]);
    ChildRun r;
    if (read(pipefd[0], &r.start_kb, sizeof r.start_kb) < 0) r.start_kb = 0;
    close(pipefd[0]);
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child. getrusage with RUSAGE_CHILDREN would give the
    // largest peak among all children so far, tar and curl included.
    wait4(pid, &status, 0, &usage);
    r.seconds = bench::seconds_now() - t0;
    r.peak_kb = usage.ru_maxrss;
    return r;
}

void signature_speed(const std::string& folder) {
    const std::string file = folder + "/archive.bin";
    random_file(file, 256u << 20, 1);
    const Key32 seed{};
    const std::string name = "archive.bin";
    // The signature covers the name together with the file's hash, so check_signature below must
    // be given the same name. The signing hashes the file once before the clock starts, which also
    // brings it into the page cache.
    const auto signature = sign_message(seed, signed_message(name, *hash_archive(file)));
    bench::write_file(file + ".sig", signature.data(), 64);
    const Key32 key = public_key_of(seed);
    const std::string key_text = hex_of(key.data(), 32);
    std::string result;
    const double ours = bench::best_of(3, [&] { result = check_signature(file, name, file + ".sig", key_text); });
    const double b2sum = bench::best_of(3, [&] { bench::run_capture("b2sum " + file + " > /dev/null"); });
    // The ratio is one of rates, so the times stand the other way round: 0.50 s for ours and 0.40
    // s for b2sum print 0.80, four fifths of b2sum's rate.
    std::printf("check_signature over 256 MiB: %.0f MB/s (%s); b2sum: %.0f MB/s; ours / b2sum = %.2f\n",
                bench::mb_per_s(256.0 * 1048576, ours), result.empty() ? "good" : result.c_str(),
                bench::mb_per_s(256.0 * 1048576, b2sum), b2sum / ours);
    fs::remove(file);
}

void unpack_speed(const std::string& folder) {
    // Content like a release's: the build's programs (they compress) and data that doesn't.
    const std::string tree = folder + "/tree";
    fs::create_directories(tree + "/data");
    fs::copy_file(testsupport::binary_dir() + "/bin/quarrend", tree + "/quarrend");
    fs::copy_file(testsupport::binary_dir() + "/bin/qdev", tree + "/qdev");
    // Eight parts of 11 MiB make about 92 MB that gzip can't shrink. The seeds 10 to 17 keep the
    // parts different from one another.
    for (int i = 0; i < 8; ++i) random_file(tree + "/data/part" + std::to_string(i), 11u << 20, 10 + unsigned(i));
    const std::string archive = folder + "/release.tar.gz";
    bench::run_capture("tar -czf " + archive + " -C " + tree + " .");
    const double archive_mb = double(fs::file_size(archive)) / 1e6;
    // Summed before the tree is removed; the printed line needs it for the memory bound beside the
    // measured peak.
    std::uint64_t content = 0;
    for (const auto& e : fs::recursive_directory_iterator(tree))
        if (e.is_regular_file()) content += e.file_size();
    fs::remove_all(tree);
    double ours = 1e30;
    long peak = 0, start = 0;
    for (int i = 0; i < 3; ++i) {
        // A process's peak never falls, so a round needs a process of its own; in one process the
        // later rounds would show the highest peak so far.
        const ChildRun r = in_child([&] { unpack_download(archive, folder + "/staged"); });
        if (r.seconds < ours) ours = r.seconds;
        peak = r.peak_kb;
        start = r.start_kb;
    }
    fs::create_directories(folder + "/by-tar");
    const double tar = bench::best_of(3, [&] { bench::run_capture("tar -xzf " + archive + " -C " + folder + "/by-tar"); });
    // Here the ratio is one of times, unlike the other two: 2.4 s against tar's 2.0 s prints 1.20,
    // and more than 1 means slower than tar.
    std::printf("unpack of a %.0f MB tar.gz (%.0f MB content): %.2f s; tar -xzf: %.2f s; ours / tar = %.2f; "
                "peak memory %.0f MB over the start (archive + content + 16 MiB = %.0f MB)\n",
                archive_mb, double(content) / 1e6, ours, tar, ours / tar, double(peak - start) / 1024.0,
                archive_mb + double(content) / 1e6 + 16.777);
    fs::remove_all(folder + "/staged");
    fs::remove_all(folder + "/by-tar");
    fs::remove(archive);
}

// This process's resident size or its peak since the last reset, in KiB.
long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    // field carries its colon, as in "VmRSS:". atol skips the blanks after it and stops at " kB",
    // so "VmRSS:   5120 kB" gives 5120. A field that isn't there gives 0.
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

void download_speed(const std::string& folder) {
    const std::string root = folder + "/served";
    fs::create_directories(root);
    random_file(root + "/big.bin", 256u << 20, 3);
    random_file(root + "/small.bin", 4096, 4);
    const std::string cert = folder + "/cert";
    const std::string host_out = folder + "/host.out";
    const std::string script = testsupport::source_dir() + "/src/update/tests/fake_code_host.py";
    // exec puts Python in the place of the background shell, so the pid echoed is the server's
    // own. Its output goes to a file, which leaves the pid alone on the pipe and lets pclose
    // return while the server runs on.
    FILE* host = popen(("exec /usr/bin/python3 " + script + " --cert " + cert + " --root " + root + " > " + host_out +
                        " 2>&1 & echo $!")
                           .c_str(),
                       "r");
    int host_pid = 0;
    if (!host || std::fscanf(host, "%d", &host_pid) != 1) return;
    pclose(host);
    int port = 0;
    // Waits up to 60 s (600 times 0.1 s) for the line "listening" and a port. The file may still
    // be empty or hold other text, so port goes back to 0 before the next try.
    for (int i = 0; i < 600 && !port; ++i) {
        std::ifstream in(host_out);
        std::string word;
        if (in >> word >> port && word == "listening") break;
        port = 0;
        usleep(100000);
    }
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/big.bin";
    // Set before the forks, so that the children inherit it.
    setenv("QUARREND_TEST_CA", (cert + "/cert.pem").c_str(), 1);
    std::string failure;
    double ours = 1e30;
    long growth = 0;
    const std::string small_url = "https://127.0.0.1:" + std::to_string(port) + "/small.bin";
    for (int i = 0; i < 3; ++i) {
        // The growth of the transfer itself: libcurl and OpenSSL set up by a small fetch first,
        // then the peak reset (clear_refs 5) before the large one.
        int growth_pipe[2];
        // A second pipe beside in_child's own: the child works on copies of this function's
        // variables, so what it stores in failure or grew never reaches the parent.
        if (pipe(growth_pipe) != 0) return;
        const ChildRun r = in_child([&] {
            std::string small;
            FetchSink warm{nullptr, &small, 1 << 20, 0};
            fetch(small_url, warm, nullptr);
            std::ofstream("/proc/self/clear_refs") << "5";
            // The resident size just after the reset is the base. VmHWM then climbs from about
            // there, and the difference is what the large fetch needed at its highest point.
            const long before = status_kb("VmRSS:");
            std::FILE* f = std::fopen((folder + "/got.bin").c_str(), "wb");
            FetchSink sink{f, nullptr, 256u << 20, 0};
            failure = fetch(url, sink, nullptr);
            std::fclose(f);
            const long grew = status_kb("VmHWM:") - before;
            if (write(growth_pipe[1], &grew, sizeof grew) < 0) _exit(1);
            if (!failure.empty()) std::printf("fetch: %s\n", failure.c_str());
        });
        long grew = 0;
        if (read(growth_pipe[0], &grew, sizeof grew) < 0) grew = 0;
        close(growth_pipe[0]);
        close(growth_pipe[1]);
        // The seconds cover the whole child, with the fork and the small fetch in them. The least
        // time and the largest growth are kept, and they may come from different rounds.
        if (r.seconds < ours) ours = r.seconds;
        growth = std::max(growth, grew);
    }
    const double curl = bench::best_of(3, [&] {
        bench::run_capture("curl -s --cacert " + cert + "/cert.pem -o " + folder + "/curl.bin " + url);
    });
    std::printf("256 MiB from the loopback fake: %.0f MB/s (resident growth %.1f MiB); curl -o: %.0f MB/s; "
                "ours / curl = %.2f of its rate\n",
                bench::mb_per_s(256.0 * 1048576, ours), double(growth) / 1024.0, bench::mb_per_s(256.0 * 1048576, curl),
                curl / ours);
    kill(host_pid, SIGTERM);
    waitpid(host_pid, nullptr, 0);
    fs::remove_all(root);
    fs::remove(folder + "/got.bin");
    fs::remove(folder + "/curl.bin");
}

// The stand-in copy (see src/update/tests/stand_in) that says it is version, mode "good".
void stand_in(const fs::path& path, const std::string& version) {
    std::ifstream in(testsupport::binary_dir() + "/tests/update_stand_in", std::ios::binary);
    std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The marker's first 11 characters, "QRDSTANDIN:", stay; the version and mode after them are
    // replaced. The new text is filled with zero bytes to 52 and takes the place of exactly 52
    // bytes, so the program keeps its length and nothing behind it moves: "0.2.1 good" is 10
    // characters and 42 zeros.
    const std::size_t at = program.find("QRDSTANDIN:0.0.0 good");
    std::string text = version + " good";
    text.resize(52, '\0');
    program.replace(at + 11, text.size(), text);
    std::ofstream(path, std::ios::binary) << program;
    // A file made by ofstream isn't executable, and these copies are started.
    fs::permissions(path, fs::perms(0755));
}

void install_speed(const std::string& folder) {
    double install = 1e30, own = 1e30;
    for (int round = 0; round < 5; ++round) {
        const fs::path game = folder + "/game", staged = folder + "/staged";
        // Built afresh for each round, because the install before it changed the game folder.
        fs::remove_all(game);
        fs::remove_all(staged);
        fs::create_directories(game);
        fs::create_directories(staged);
        stand_in(game / "quarrend", "0.2.0");
        stand_in(staged / "quarrend", "0.2.1");
        // Counts from 1: 39 files and the program make the 40 entries.
        for (int i = 1; i < 40; ++i) {
            std::ofstream(game / ("file" + std::to_string(i))) << "old " << i;
            std::ofstream(staged / ("file" + std::to_string(i))) << "new " << i;
        }
        const auto folders = make_program_folders(game / "quarrend");
        own = std::min(own, bench::best_of(1, [&] { bench::run_capture((game / "quarrend").string()); }));
        const double t0 = bench::seconds_now();
        const std::string failure = install_update(folders, staged, "0.2.0", "0.2.1");
        // The test start runs only after an install that reported nothing; otherwise the install's
        // own text is carried on and printed below.
        const std::string started = failure.empty() ? test_start(folders, folders.program, {}, 60) : failure;
        install = std::min(install, bench::seconds_now() - t0);
        if (!started.empty()) std::printf("install: %s\n", started.c_str());
        usleep(100000);
    }
    std::printf("a 40-entry install and its test start: %.3f s; the stand-in's own start: %.3f s; the difference "
                "%.3f s\n",
                install, own, install - own);
    fs::remove_all(folder + "/game");
    fs::remove_all(folder + "/staged");
}

}  // namespace

int main() {
    // The process id in the name keeps two runs at the same time out of each other's files.
    const std::string folder = bench::temp_file("update-" + std::to_string(getpid()));
    fs::create_directories(folder);
    // Line buffering sends out the fetch failure that a child prints before it ends with _exit.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signature_speed(folder);
    unpack_speed(folder);
    download_speed(folder);
    install_speed(folder);
    fs::remove_all(folder);
    return 0;
}
