// The PC condition sampler: see pc_watch.hpp. The files stay open and are read again from their
// start (procfs and sysfs make their text afresh on each read at offset 0), so that a sample costs
// a few reads and no path lookups.
#include "tools/pc_watch.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace tools {

namespace {

int open_reading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

// The file's first bytes (as many as fit, less one) from its start; empty when it can't be read.
std::string_view read_start(int fd, char* buffer, size_t size) {
    if (fd < 0) return {};
    ssize_t n;
    do n = ::pread(fd, buffer, size - 1, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return {};
    buffer[n] = 0;
    return {buffer, size_t(n)};
}

// The next decimal number in text from at, skipping spaces; false at anything else.
bool next_number(std::string_view text, size_t& at, uint64_t& value) {
    while (at < text.size() && text[at] == ' ') ++at;
    if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return false;
    value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) value = value * 10 + uint64_t(text[at++] - '0');
    return true;
}

// /proc/stat's first line, "cpu  user nice system idle iowait irq softirq steal guest guest_nice",
// in ticks. As psutil: guest time is already inside user and nice, and a kernel that writes fewer
// fields has zeros for the rest.
bool read_system_ticks(int fd, double& busy, double& total) {
    char buffer[512];
    const std::string_view text = read_start(fd, buffer, sizeof buffer);
    if (!text.starts_with("cpu ")) return false;
    uint64_t field[8] = {};
    size_t at = 4;
    int read = 0;
    while (read < 8 && next_number(text, at, field[read])) ++read;
    if (read < 4) return false;
    const uint64_t sum = field[0] + field[1] + field[2] + field[3] + field[4] + field[5] + field[6] + field[7];
    total = double(sum);
    busy = double(sum - field[3] - field[4]);
    return true;
}

// utime + stime of /proc/self/stat (its 14th and 15th fields) in ticks. The name in parentheses
// may hold spaces and parentheses itself, so the fields are counted from the last ')'.
bool read_own_ticks(int fd, double& ticks) {
    char buffer[1024];
    const std::string_view text = read_start(fd, buffer, sizeof buffer);
    const size_t close = text.rfind(')');
    if (close == std::string_view::npos) return false;
    size_t at = close + 1;
    // Fields 3 (the state, a letter) to 13 come first.
    while (at < text.size() && text[at] == ' ') ++at;
    if (at >= text.size()) return false;
    ++at;
    uint64_t value = 0;
    for (int field = 4; field <= 13; ++field) {
        while (at < text.size() && text[at] == ' ') ++at;
        if (at < text.size() && text[at] == '-') ++at;  // tpgid is -1 without a terminal
        if (!next_number(text, at, value)) return false;
    }
    uint64_t utime = 0, stime = 0;
    if (!next_number(text, at, utime) || !next_number(text, at, stime)) return false;
    ticks = double(utime + stime);
    return true;
}

// A list such as "0-3,6,8-11\n": how many processors it names; 0 when it can't be read.
long count_listed(std::string_view text) {
    long count = 0;
    size_t at = 0;
    while (at < text.size() && text[at] != '\n') {
        uint64_t first = 0, last = 0;
        if (!next_number(text, at, first)) return 0;
        last = first;
        if (at < text.size() && text[at] == '-' && !next_number(text, ++at, last)) return 0;
        if (last < first) return 0;
        count += long(last - first + 1);
        if (at < text.size() && text[at] == ',') ++at;
    }
    return count;
}

// The file sysconf(_SC_NPROCESSORS_ONLN) reads, kept open: sysconf opens and closes it each time,
// a fifth of a sample's cost. sysconf itself when the file can't be read here.
long processors_online(const PcWatch& watch) {
    char buffer[256];
    const long listed = count_listed(read_start(watch.online_fd, buffer, sizeof buffer));
    if (listed > 0 || !watch.sources.root.empty()) return listed;
    return ::sysconf(_SC_NPROCESSORS_ONLN);
}

double read_khz(int fd) {
    char buffer[64];
    const std::string_view text = read_start(fd, buffer, sizeof buffer);
    size_t at = 0;
    uint64_t value = 0;
    return next_number(text, at, value) ? double(value) : 0;
}

// Each processor's current-clock file with its nominal clock, read once (it doesn't change).
void open_clock_files(PcWatch& watch) {
    const std::string folder = watch.sources.root + "/sys/devices/system/cpu";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() > 3 && name.starts_with("cpu") &&
            std::all_of(name.begin() + 3, name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            names.emplace_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string freq = folder + "/" + name + "/cpufreq/";
        double nominal = 0;
        for (const char* file : {"base_frequency", "cpuinfo_max_freq"}) {
            const int fd = open_reading(freq + file);
            nominal = read_khz(fd);
            if (fd >= 0) ::close(fd);
            if (nominal > 0) break;
        }
        if (nominal <= 0) continue;
        const int fd = open_reading(freq + "scaling_cur_freq");
        if (fd < 0) continue;
        watch.clock_fds.push_back(fd);
        watch.nominal.push_back(nominal);
    }
}

int64_t now_ns(const PcWatch& watch) {
    if (watch.sources.now_ns) return watch.sources.now_ns();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Rounds half up; a reading beyond any sense (a torn or odd file) stays within the type.
int32_t percent(double share) { return share < 0 ? 0 : int32_t(std::min(share * 100 + 0.5, 2e9)); }

// Reads the processors' and this process's times into the watch; the clock and the saver need no
// earlier reading.
void take_readings(PcWatch& watch, PcCondition* into, long ticks_per_second) {
    double busy = 0, total = 0;
    if (read_system_ticks(watch.stat_fd, busy, total)) {
        busy /= double(ticks_per_second);
        total /= double(ticks_per_second);
        if (into && watch.primed && watch.has_system && total > watch.total_s)
            into->cpu = percent((busy - watch.busy_s) / (total - watch.total_s));
        watch.busy_s = busy;
        watch.total_s = total;
        watch.has_system = true;
    }
    // A failed read keeps the last good one, so that the next interval is measured from it rather
    // than from zero (which would count the whole life of the process as one interval's work).
    double own = 0;
    if (read_own_ticks(watch.own_fd, own)) {
        own /= double(ticks_per_second);
        const int64_t now = now_ns(watch);
        if (into && watch.primed && watch.has_own) {
            const long processors = processors_online(watch);
            const double seconds = double(now - watch.at_ns) / 1e9;
            if (processors > 0 && seconds > 0) into->own = percent((own - watch.own_s) / seconds / double(processors));
        }
        watch.own_s = own;
        watch.at_ns = now;
        watch.has_own = true;
    }
}

long clock_ticks() {
    const long ticks = ::sysconf(_SC_CLK_TCK);
    return ticks > 0 ? ticks : 100;
}

}  // namespace

PcWatch::~PcWatch() {
    for (int fd : {stat_fd, own_fd, online_fd, profile_fd})
        if (fd >= 0) ::close(fd);
    for (int fd : clock_fds) ::close(fd);
}

std::shared_ptr<PcWatch> open_pc_watch(PcSources sources) {
    auto watch = std::make_shared<PcWatch>();
    watch->sources = std::move(sources);
    const std::string& root = watch->sources.root;
    watch->stat_fd = open_reading(root + "/proc/stat");
    watch->own_fd = open_reading(root + "/proc/self/stat");
    watch->online_fd = open_reading(root + "/sys/devices/system/cpu/online");
    watch->profile_fd = open_reading(root + "/sys/firmware/acpi/platform_profile");
    open_clock_files(*watch);
    take_readings(*watch, nullptr, clock_ticks());
    watch->primed = true;
    return watch;
}

std::function<PcCondition()> make_pc_sampler(PcSources sources) {
    return [watch = open_pc_watch(std::move(sources))] { return sample_pc(*watch); };
}

PcCondition sample_pc(PcWatch& watch) {
    PcCondition sample;
    take_readings(watch, &sample, clock_ticks());

    char buffer[64];
    if (std::string_view profile = read_start(watch.profile_fd, buffer, sizeof buffer); !profile.empty()) {
        while (!profile.empty() && std::isspace(static_cast<unsigned char>(profile.back()))) profile.remove_suffix(1);
        sample.saving = profile == "low-power" ? 1 : 0;
    }

    double current = 0, nominal = 0;
    for (size_t i = 0; i < watch.clock_fds.size(); ++i) {
        const double khz = read_khz(watch.clock_fds[i]);
        if (khz <= 0) continue;
        current += khz;
        nominal += watch.nominal[i];
    }
    if (nominal > 0 && current > 0) sample.clock = percent(current / nominal);

    watch.primed = true;
    return sample;
}

}  // namespace tools
