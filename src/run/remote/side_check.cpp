// The side check: with QUARREND_SIDE_CHECK set every job also runs inline on a copy of its remote,
// and the workers' results are compared with those copies, so that a worker that drifts from what
// the game thread would make shows up in the log of a live game. Differences are only logged.
#include "run/remote/cabinets.hpp"

#include <cstdio>
#include <cstring>

namespace tools::remote {

namespace {

// The first differing index, -1 when equal, -2 when the lengths differ.
long first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return -2;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return long(i);
    return -1;
}

}  // namespace

std::vector<std::string> Cabinets::compare_side_copies() {
    std::vector<std::string> lines;
    for (size_t e = 0; e < side_copies.size(); ++e) {
        const SideCopy& entry = side_copies[e];
        const Remote& live = *entry.remote;
        const long camera = first_difference(entry.copy.camera, live.camera);
        const long own = first_difference(entry.copy.own_values, live.own_values);
        const uint32_t own_address = own >= 0 && size_t(own) < own_addresses.size() ? own_addresses[size_t(own)] : 0;
        const long regions = first_difference(entry.copy.region_image, live.region_image);
        const int views = entry.copy.views == live.views ? 0 : 1;
        const int headings = entry.copy.headings == live.headings ? 0 : 1;
        const int records = e + 1 == side_copies.size() && entry.record != record ? 1 : 0;
        if (camera == -1 && own == -1 && regions == -1 && !views && !headings && !records) continue;
        char line[200];
        std::snprintf(line, sizeof line,
                      "side check: seat %zu count %u differs: camera %ld, own %ld (%08x), regions %ld, views %d, "
                      "headings %d, record %d\n",
                      size_t(live.board + 1), entry.count, camera, own, own_address, regions, views, headings, records);
        std::fputs(line, stdout);
        lines.push_back(line);
    }
    side_copies.clear();
    return lines;
}

bool Cabinets::worker_ram_differs(const uint8_t* worker_ram) const {
    if (!side_check) return false;
    if (snapshot.size() == m3::Bus::ram_size && std::memcmp(worker_ram, snapshot.data(), snapshot.size()) == 0)
        return false;
    std::fputs("side check: a worker's RAM differs from this board's\n", stdout);
    return true;
}

}  // namespace tools::remote
