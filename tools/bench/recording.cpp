// The network recording's reader over an hour of four boards (about 3.3 MB: seeded words, check
// values every 120 frames) beside a plain whole-file read of the same file into a new buffer, as
// the reader makes it (and a new record to read into), taken in turn in one run; also the plain read into a buffer kept from the
// last read (no new pages to touch). Prints medians and the ratio to the first.
#include "platform/files.hpp"
#include "tools/net_recordings.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

double now_us() {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void put(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

int main() {
    constexpr uint64_t kBoards = 4, kFirst = 1203, kFrames = 207087;  // an hour at 57.52 frames a second
    std::vector<uint8_t> file = {'Q', 'R', 'D', 'N', 'E', 'T', 'I', 'N'};
    put(file, 2, 4);
    put(file, kBoards, 4);
    put(file, kFirst, 8);
    std::mt19937_64 rng(13109);
    for (uint64_t f = kFirst; f < kFirst + kFrames; ++f) {
        for (uint64_t b = 0; b < kBoards; ++b) put(file, rng() & 0xFFFFFF, 4);
        if (f % 120 == 0)
            for (uint64_t b = 0; b < kBoards; ++b) put(file, rng(), 8);
    }
    const std::string path =
        (std::filesystem::temp_directory_path() / ("bench-recording-" + std::to_string(getpid()) + ".inputs")).string();
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }

    std::vector<double> reader_us, plain_us, kept_us;
    uint64_t fold = 0;
    std::vector<uint8_t> kept;
    for (int rep = 0; rep < 100; ++rep) {
        tools::NetRecording r;  // new, as the reference's buffer is
        const double t0 = now_us();
        const std::string error = tools::read_recording(path, r);
        const double t1 = now_us();
        std::vector<uint8_t> bytes;
        bool read = bool(platform::read_regular_file(path, tools::kMaxRecordingBytes, bytes));
        const double t2 = now_us();
        read = read && platform::read_regular_file(path, tools::kMaxRecordingBytes, kept);
        const double t3 = now_us();
        if (!error.empty() || !read) {
            std::printf("bench_tools_recording: %s\n", error.empty() ? "the file doesn't read" : error.c_str());
            std::filesystem::remove(path);
            return 1;
        }
        fold += r.frames() + r.check_values.size() + bytes.size();
        reader_us.push_back(t1 - t0);
        plain_us.push_back(t2 - t1);
        kept_us.push_back(t3 - t2);
    }
    std::filesystem::remove(path);
    const double a = median(reader_us), b = median(plain_us), c = median(kept_us);
    std::printf("read_recording of an hour of 4 boards (%zu bytes): median %.0f us; read_regular_file %.0f us (into a "
                "kept buffer %.0f us); ratio %.2f (goal within 2); %u hardware threads (fold %llu)\n",
                file.size(), a, b, c, a / b, std::thread::hardware_concurrency(), static_cast<unsigned long long>(fold));
}
