/*
 * Writes a board's memory to one file per board and frame, when an environment variable asks for
 * it. The variable's value is split once into a folder and a frame range; each call then checks
 * its frame against the range, builds the path and writes.
 */
#include "tools/ram_dump.hpp"

#include "tools/files.hpp"

#include <cstdio>
#include <cstdlib>

namespace tools {

RamDumper::RamDumper(const std::string& value) {
    const size_t at = value.rfind('@');
    // Without an '@', at is npos and substr takes the whole value; both limits then stay 0, which
    // lets every frame through.
    folder_ = value.substr(0, at);
    if (at == std::string::npos) return;
    unsigned long long first = 0, last = 0;
    // What can't be read stays 0, as the frames' "%llu-%llu" reads it.
    std::sscanf(value.c_str() + at + 1, "%llu-%llu", &first, &last);
    first_ = first;
    last_ = last;
}

std::optional<std::string> RamDumper::file_for(const char* tag, uint64_t board, uint64_t frame) const {
    // Both ends are included: "dumps@240-480" takes frames 240 and 480, and "dumps@240" has no
    // end.
    if (frame < first_ || (last_ != 0 && frame > last_)) return std::nullopt;
    return folder_ + "/" + (tag ? tag : "run") + "-b" + std::to_string(board) + "-f" + std::to_string(frame) + ".bin";
}

void RamDumper::dump(const char* tag, uint64_t board, uint64_t frame, std::span<const uint8_t> bytes) const {
    const auto path = file_for(tag, board, frame);
    if (!path) return;
    std::FILE* f = fopen_utf8(*path, "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

void dump_ram(uint64_t board, uint64_t frame, std::span<const uint8_t> bytes) {
    // The language runs a static's initialiser once even when several threads arrive together;
    // afterwards the dumper is only read.
    static const std::optional<RamDumper> dumper = []() -> std::optional<RamDumper> {
        const char* v = std::getenv("QUARREND_RAM_DUMP");
        if (!v) return std::nullopt;
        return RamDumper(v);
    }();
    if (dumper) dumper->dump(std::getenv("QUARREND_RAM_DUMP_TAG"), board, frame, bytes);
}

}  // namespace tools
