// Translated code against qemu-ppc -cpu 603e and against the same C built for the host, on five
// compiled kernels (integer, branchy, floating point, memory copy, and a state machine over an array
// of structures with calls). Prints one line per kernel.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

#include "jit/context.hpp"
#include "jit/loader.hpp"
#include "jit/bench/levels.hpp"
#include "jit/prepare.hpp"
#include "m3/rom/game_spec.hpp"
#include "m3/rom/rom_set.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double run_child(std::vector<std::string> argv, std::string& output) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid;
    auto start = Clock::now();
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) return -1;
    close(pipe_fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = QUARREND_BENCH_FIXTURES;
    // The translator's levels, by number or by name (bench/levels.hpp), several apart by commas to
    // be run side by side on each kernel: -O2 unless given (the program's own full-speed level is 1).
    std::vector<std::pair<std::string, jit::CodeLevel>> levels;
    for (std::string rest = argc > 1 ? argv[1] : "2"; !rest.empty();) {
        std::size_t comma = rest.find(',');
        std::string name = rest.substr(0, comma);
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        if (!name.empty() && name.find_first_not_of("0123") == std::string::npos) name = "O" + name;
        std::optional<jit::CodeLevel> level = bench::named_level(name);
        if (!level) {
            std::fprintf(stderr, "unknown level %s; the levels are %s\n", name.c_str(), bench::level_names);
            return 2;
        }
        levels.emplace_back(name, *level);
    }
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::printf("the fastest of %d runs\n", repeats);
    std::printf("%-8s %-10s %12s %12s %12s %9s %9s  %s\n", "kernel", "level", "translated s", "qemu s", "native s",
                "vs qemu", "vs native", "result (qemu's, native's when it differs)");
    for (const char* name : {"integer", "branchy", "float", "copy", "machine"}) {
        std::ifstream in(dir + "/" + name + ".bin", std::ios::binary);
        std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(in), {}};
        m3::GameSpec spec;
        spec.short_name = "bench";
        spec.code_addresses = {0xFF800000};
        m3::RomSet rom;
        rom.regions[m3::crom].assign(0x800000, 0);
        std::copy(image.begin(), image.end(), rom.regions[m3::crom].begin());
        std::string qemu_out;
        double qemu = run_child({"/usr/bin/qemu-ppc", "-cpu", "603e", dir + "/" + name + ".elf"}, qemu_out);
        unsigned qemu_result = qemu_out.size() >= 16
                                   ? (unsigned char)qemu_out[12] << 24 | (unsigned char)qemu_out[13] << 16 |
                                         (unsigned char)qemu_out[14] << 8 | (unsigned char)qemu_out[15]
                                   : 0;
        for (const auto& [level_name, level] : levels) {
            jit::Options options;
            options.use_cache = false;
            options.log = false;
            options.level = level;
            jit::prepare(spec, rom, options);

            // Each timed run the given number of times (default 3), in turns, keeping the fastest: on
            // a shared machine the others only ever add time.
            double translated = 1e30, native = 1e30;
            unsigned result = 0, native_result = 0;
            for (int round = 0; round < repeats; ++round) {
                jit::Bus bus(rom);
                recomp::Context c(bus, jit::function_rows());
                c.set_block_rows(jit::block_rows());
                c.regs.gpr[1] = 0x7FFFF0;
                c.regs.lr = 0xFFFFFFFC;
                auto start = Clock::now();
                c.run(0xFF800000, false);
                translated = std::min(translated, std::chrono::duration<double>(Clock::now() - start).count());
                result = c.regs.gpr[3];
                std::string out;
                run_child({dir + "/" + name + ".native"}, out);
                double t = 1e30;
                std::sscanf(out.c_str(), "%x %lf", &native_result, &t);
                native = std::min(native, t);
            }

            // The guest compiler fuses multiply-adds where the host's doesn't: the native result may differ.
            char native_text[32] = "";
            if (native_result != result) std::snprintf(native_text, sizeof native_text, ", native %08x", native_result);
            std::printf("%-8s %-10s %12.3f %12.3f %12.3f %8.1fx %8.2fx  %08x %s%s\n", name, level_name.c_str(),
                        translated, qemu, native, qemu / translated, translated / native, result,
                        qemu_result == result ? "agrees with qemu" : "DIFFERS FROM QEMU", native_text);
        }
    }
    return 0;
}
