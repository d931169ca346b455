/*
 * Collects link packets in memory while the process runs and writes them to one file per node at
 * exit. The first packet reads the switch and, if it parses, registers the exit write; later
 * packets go straight to their node's dump. Range, size bound and file layout are handled inside
 * each dump, while the free functions take the one lock that guards the shared state.
 */
#include "tools/node_dump.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace tools {

namespace {

constexpr std::size_t kRecordHead = 21;  // seat byte, number, stamp, byte count

std::mutex dump_lock;
// NODE_DUMP as read at the first packet (none: unset or not of its form); then one dump for each
// seat of ours the process plays (one in a game; two in a test that runs two PCs' sessions in one
// process), each made at its first packet and kept until the exit writes it.
std::optional<NodeDumpSwitch> dump_switch;
std::map<std::size_t, std::unique_ptr<NodeDump>> dumps;
bool dump_read = false;

void write_at_exit() { write_node_dump(); }

// Low byte first whatever the machine's own order: 0x0102 in 4 bytes gives 02 01 00 00.
void put(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

}  // namespace

std::optional<NodeDumpSwitch> parse_node_dump(const char* value) {
    if (!value) return std::nullopt;
    // The last colon splits the value, so a folder may hold colons itself: "C:/d:10-20" gives
    // folder "C:/d" and the range 10 to 20.
    const char* colon = std::strrchr(value, ':');
    if (!colon || colon == value) return std::nullopt;
    NodeDumpSwitch s;
    s.folder.assign(value, colon);
    unsigned long long first = 0, last = 0;
    if (std::sscanf(colon + 1, "%llu-%llu", &first, &last) != 2) return std::nullopt;
    s.first = first;
    s.last = last;
    return s;
}

NodeDump::NodeDump(NodeDumpSwitch on, std::size_t node) : on_(std::move(on)), node_(node) {}

void NodeDump::add(std::size_t seat, std::uint64_t number, std::uint64_t stamp, std::span<const std::uint8_t> bytes) {
    if (full_ || number < on_.first || number > on_.last) return;
    auto it = records_.find({seat, number});
    // What a packet of the same key already takes up is subtracted first, so replacing 100 bytes
    // with 120 adds 20 to the size. It was counted when it was added, so the unsigned subtraction
    // can't wrap.
    const std::size_t before = it == records_.end() ? 0 : kRecordHead + it->second.bytes.size();
    const std::size_t after = size_ - before + kRecordHead + bytes.size();
    if (after > kBound) {
        std::fprintf(stderr, "node dump: full at 64 MiB, later packets left out\n");
        // Stays set from here on, so even a smaller packet that would still fit is left out, as is
        // a replacement of a kept one.
        full_ = true;
        return;
    }
    size_ = after;
    records_[{seat, number}] = {stamp, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

std::string NodeDump::path() const { return on_.folder + "/m" + std::to_string(node_ + 1) + ".bin"; }

bool NodeDump::write() const {
    if (records_.empty()) return true;
    std::vector<std::uint8_t> out;
    out.reserve(size_);
    for (const auto& [key, record] : records_) {
        put(out, key.first, 1);
        put(out, key.second, 8);
        put(out, record.stamp, 8);
        put(out, record.bytes.size(), 4);
        out.insert(out.end(), record.bytes.begin(), record.bytes.end());
    }
    const std::string file = path();
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "node dump: can't write %s\n", file.c_str());
        return false;
    }
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // The close comes first in the condition so that the file is closed after a short write too.
    // Its result counts because buffered bytes may reach the disk only then.
    if (std::fclose(f) == 0 && ok) return true;
    std::fprintf(stderr, "node dump: couldn't write all of %s (is the drive full?)\n", file.c_str());
    return false;
}

void node_dump_add(std::size_t node, std::size_t seat, std::uint64_t number, std::uint64_t stamp,
                   std::span<const std::uint8_t> bytes) {
    std::lock_guard<std::mutex> g(dump_lock);
    if (!dump_read) {
        dump_read = true;
        dump_switch = parse_node_dump(std::getenv("NODE_DUMP"));
        // Exit handlers run in reverse order of registration and construction, so the map and the
        // lock, built before the first packet, still exist when this one runs.
        if (dump_switch) std::atexit(write_at_exit);
    }
    if (!dump_switch) return;
    std::unique_ptr<NodeDump>& dump = dumps[node];
    if (!dump) dump = std::make_unique<NodeDump>(*dump_switch, node);
    dump->add(seat, number, stamp, bytes);
}

bool write_node_dump() {
    std::lock_guard<std::mutex> g(dump_lock);
    bool ok = true;
    // The write stands before "&& ok", so one node's failure doesn't keep the others from being
    // written.
    for (const auto& [node, dump] : dumps) ok = dump->write() && ok;
    // A second call finds nothing to write and returns true.
    dumps.clear();
    return ok;
}

}  // namespace tools
