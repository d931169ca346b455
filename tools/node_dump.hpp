// NODE_DUMP=FOLDER:FIRST-LAST, a debugging switch: the node check keeps every link packet numbered
// FIRST to LAST (its seat, number, cycle stamp and bytes) for the whole process, and at exit writes
// them to FOLDER/m<our seat + 1>.bin in (seat, number) order, each as: the seat's low byte, the
// number and the stamp (u64), the byte count (u32), all little-endian, then the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tools {

struct NodeDumpSwitch {
    std::string folder;
    std::uint64_t first = 0, last = 0;
};
// NODE_DUMP's value read: the folder before the last colon, "%llu-%llu" after it; none when it
// isn't of that form.
std::optional<NodeDumpSwitch> parse_node_dump(const char* value);

// Keeps the packet when NODE_DUMP is set and its number is in range; the first call with a dump
// to keep registers the write at exit. `node` is our seat.
void node_dump_add(std::size_t node, std::size_t seat, std::uint64_t number, std::uint64_t stamp,
                   std::span<const std::uint8_t> bytes);
// Writes what was kept (at exit; tests call it); false when the file could not be written.
bool write_node_dump();

}  // namespace tools
