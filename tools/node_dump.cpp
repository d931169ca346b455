#include "tools/node_dump.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tools {

namespace {

struct NodeDump {
    NodeDumpSwitch on;
    std::size_t node = 0;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::pair<std::uint64_t, std::vector<std::uint8_t>>> records;
};

std::mutex dump_lock;
// Made at the first packet, kept for the whole process; null while NODE_DUMP is unset or unread.
NodeDump* dump = nullptr;
bool dump_read = false;

void write_at_exit() { write_node_dump(); }

void put(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

}  // namespace

std::optional<NodeDumpSwitch> parse_node_dump(const char* value) {
    if (!value) return std::nullopt;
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

void node_dump_add(std::size_t node, std::size_t seat, std::uint64_t number, std::uint64_t stamp,
                   std::span<const std::uint8_t> bytes) {
    std::lock_guard<std::mutex> g(dump_lock);
    if (!dump_read) {
        dump_read = true;
        if (auto on = parse_node_dump(std::getenv("NODE_DUMP"))) {
            dump = new NodeDump{*on, node, {}};
            std::atexit(write_at_exit);
        }
    }
    if (!dump || number < dump->on.first || number > dump->on.last) return;
    dump->records[{seat, number}] = {stamp, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

bool write_node_dump() {
    std::lock_guard<std::mutex> g(dump_lock);
    if (!dump) return true;
    const std::string path = dump->on.folder + "/m" + std::to_string(dump->node + 1) + ".bin";
    std::vector<std::uint8_t> out;
    for (const auto& [key, record] : dump->records) {
        put(out, key.first, 1);
        put(out, key.second, 8);
        put(out, record.first, 8);
        put(out, record.second.size(), 4);
        out.insert(out.end(), record.second.begin(), record.second.end());
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "node dump: can't write %s\n", path.c_str());
        return false;
    }
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace tools
