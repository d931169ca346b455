// NODE_DUMP=FOLDER:FIRST-LAST, a debugging switch: the node check keeps every link packet numbered
// FIRST to LAST (its seat, number, cycle stamp and bytes) for each seat of ours in the process, and
// at exit writes them to FOLDER/m<our seat + 1>.bin in (seat, number) order, each as: the seat's low byte, the
// number and the stamp (u64), the byte count (u32), all little-endian, then the bytes. With no
// packet kept no file is written. What is kept is bounded (64 MiB of the file's bytes): from the
// first packet that doesn't fit on, packets are left out, said once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tools {

struct NodeDumpSwitch {
    std::string folder;
    std::uint64_t first = 0, last = 0;
};
// NODE_DUMP's value read: the folder before the last colon, "%llu-%llu" after it; none when it
// isn't of that form.
std::optional<NodeDumpSwitch> parse_node_dump(const char* value);

// One seat's kept packets. Not locked: the process's dumps are used under a lock of their own.
class NodeDump {
public:
    static constexpr std::size_t kBound = std::size_t{64} << 20;
    NodeDump(NodeDumpSwitch on, std::size_t node);

    // Keeps the packet when its number is in range and the dump isn't full; a packet kept again
    // replaces the one before.
    void add(std::size_t seat, std::uint64_t number, std::uint64_t stamp, std::span<const std::uint8_t> bytes);
    // FOLDER/m<node + 1>.bin.
    std::string path() const;
    // Writes the kept packets; false when the file could not be written. Nothing kept: no file.
    bool write() const;

private:
    struct Record {
        std::uint64_t stamp = 0;
        std::vector<std::uint8_t> bytes;
    };
    NodeDumpSwitch on_;
    std::size_t node_ = 0, size_ = 0;  // size_: the file's bytes so far
    bool full_ = false;
    std::map<std::pair<std::uint64_t, std::uint64_t>, Record> records_;
};

// Keeps the packet when NODE_DUMP is set and its number is in range; the first call with a dump
// to keep registers the write at exit. `node` is our seat.
void node_dump_add(std::size_t node, std::size_t seat, std::uint64_t number, std::uint64_t stamp,
                   std::span<const std::uint8_t> bytes);
// Writes what was kept and lets it go (at exit); false when the file could not be written.
bool write_node_dump();

}  // namespace tools
