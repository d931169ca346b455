// qdev hashes-diff: compares two RAM hash files (`run-game --net --hashes`), each a run of records
// of one board: the frame, the game-logic counter, then one hash per 4096-byte page of RAM, every
// field 32-bit little-endian. A frame run again after a rollback is written again, so a frame's
// last record is the one that counts. Only frames in both files are compared: a joiner's file
// starts late; with --from, only those from that frame on (a PC put back in step at a frame).
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "m3/bus/bus.hpp"
#include "platform/files.hpp"
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"

namespace {

constexpr size_t kPages = m3::Bus::ram_pages;
constexpr size_t kRecordBytes = 8 + 4 * kPages;

struct Options {
    std::string a, b;
    uint32_t from = 0;
};

void table(qdev::OptionTable& t, Options& o) {
    t.word("A", "the first RAM hash file", o.a).required();
    t.word("B", "the second RAM hash file", o.b).required();
    t.value("--from", "FRAME", "compare only the frames from this one on", qdev::whole("--from", o.from, 0, UINT32_MAX));
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// One file open for reading, with the place of every frame's last record.
struct HashFile {
    std::string path;
    std::FILE* file = nullptr;
    std::map<uint32_t, long> last;
    ~HashFile() {
        if (file) std::fclose(file);
    }

    // False with the reason printed.
    bool index() {
        std::string error;
        file = platform::open_regular_file(path, error);
        if (!file) {
            std::fprintf(stderr, "qdev hashes-diff: %s\n", error.c_str());
            return false;
        }
        long size = -1;
        if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
        if (size < 0) {
            std::fprintf(stderr, "qdev hashes-diff: %s: can't be measured\n", path.c_str());
            return false;
        }
        // A run stopped while writing leaves a cut record at the end: not compared.
        const long records = size / static_cast<long>(kRecordBytes);
        if (size % static_cast<long>(kRecordBytes) != 0)
            std::fprintf(stderr, "qdev hashes-diff: %s: its last record is cut short: left out\n", path.c_str());
        uint8_t head[4];
        for (long r = 0; r < records; ++r) {
            const long at = r * static_cast<long>(kRecordBytes);
            if (std::fseek(file, at, SEEK_SET) != 0 || std::fread(head, 1, sizeof head, file) != sizeof head) {
                std::fprintf(stderr, "qdev hashes-diff: %s: read error\n", path.c_str());
                return false;
            }
            last[le32(head)] = at;
        }
        return true;
    }

    bool read(long at, std::vector<uint8_t>& record) {
        record.resize(kRecordBytes);
        return std::fseek(file, at, SEEK_SET) == 0 && std::fread(record.data(), 1, kRecordBytes, file) == kRecordBytes;
    }
};

int hashes_diff(Options& o) {
    HashFile a{o.a}, b{o.b};
    if (!a.index() || !b.index()) return 2;
    std::vector<uint8_t> ra, rb;
    uint32_t compared = 0;
    bool any = false;
    for (auto it = a.last.lower_bound(o.from); it != a.last.end(); ++it) {
        const auto& [frame, at] = *it;
        const auto other = b.last.find(frame);
        if (other == b.last.end()) continue;
        if (!a.read(at, ra) || !b.read(other->second, rb)) {
            std::fprintf(stderr, "qdev hashes-diff: read error at frame %u\n", frame);
            return 2;
        }
        if (le32(&ra[4]) != le32(&rb[4])) {
            std::printf("frame %u differs first in the game-logic counter (%u against %u)\n", frame, le32(&ra[4]),
                        le32(&rb[4]));
            return 1;
        }
        for (size_t p = 0; p < kPages; ++p) {
            if (le32(&ra[8 + 4 * p]) == le32(&rb[8 + 4 * p])) continue;
            std::printf("frame %u differs first in page %zu (RAM %06zx-%06zx)\n", frame, p, p * 4096, p * 4096 + 4095);
            return 1;
        }
        compared = frame;
        any = true;
    }
    if (!any) {
        std::fprintf(stderr, "qdev hashes-diff: no frame is in both files\n");
        return 2;
    }
    std::printf("the same to frame %u\n", compared);
    return 0;
}

QDEV_COMMAND("hashes-diff", "compares two RAM hash files: the same to frame N, or where they first differ", Options,
             table, hashes_diff);

}  // namespace
