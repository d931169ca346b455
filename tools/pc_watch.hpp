// How busy and how fast the PC is, for the game history: the whole processor's load, this
// program's share of it, the clock against the nominal speed, and whether the power saver is on.
// The readings come from the kernel's files: /proc/stat (counted as psutil counts), /proc/self/stat,
// the cpufreq files and the ACPI platform profile, all under one root so that tests can hand in a
// folder of their own. A missing file leaves its figure at -1.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tools {

// One sample; -1 (all bits set) is "no reading".
struct PcCondition {
    int32_t cpu = -1;    // percent of the whole processor busy since the last sample
    int32_t own = -1;    // percent of the whole processor (every logical one) this program used
    int32_t clock = -1;  // the processors' mean clock in percent of nominal
    int8_t saving = -1;  // 1 when the power saver is on, 0 when not
};

// Where the readings come from. The defaults are this machine's.
struct PcSources {
    std::string root;                 // prefixed to every file's path ("" is /)
    std::function<int64_t()> now_ns;  // a steady clock; empty: std::chrono::steady_clock
};

// The state kept between samples: the files held open (read again from their start each time), and
// the previous readings that the next sample takes differences against.
struct PcWatch {
    PcSources sources;
    int stat_fd = -1;      // /proc/stat
    int own_fd = -1;       // /proc/self/stat
    int online_fd = -1;    // /sys/devices/system/cpu/online
    int profile_fd = -1;   // /sys/firmware/acpi/platform_profile
    std::vector<int> clock_fds;     // each processor's scaling_cur_freq ...
    std::vector<double> nominal;    // ... and its nominal kHz (base_frequency, else cpuinfo_max_freq)
    bool primed = false;   // a previous sample exists
    bool has_system = false;  // busy_s and total_s hold a reading
    bool has_own = false;     // own_s and at_ns hold a reading
    double busy_s = 0;     // processors' busy time at the previous sample
    double total_s = 0;    // processors' total time at the previous sample
    double own_s = 0;      // this process's user + system time at the previous sample
    int64_t at_ns = 0;     // the steady clock at the previous own reading

    PcWatch() = default;
    PcWatch(const PcWatch&) = delete;
    PcWatch& operator=(const PcWatch&) = delete;
    ~PcWatch();
};

// Opens the files, takes the first readings and returns the sampler, which owns the watch. Called
// once, on the thread that samples; the sampler is called there only.
std::function<PcCondition()> make_pc_sampler(PcSources sources = {});

// Opens the files and takes the first readings (the sampler's set-up, for those that hold the
// watch themselves).
std::shared_ptr<PcWatch> open_pc_watch(PcSources sources = {});

// One sample against the previous readings, which it then replaces.
PcCondition sample_pc(PcWatch& watch);

}  // namespace tools
