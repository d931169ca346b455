// qdev backup-info: what one board backup message holds (its kind, frames, the link counters, the
// regions, the pages and the state's size), or why a copy would refuse it. `--packed`: the file is
// the message as it travels, one zstd frame. Exit 1 when it doesn't read.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "net/formats/pack.hpp"
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"
#include "tools/backup/message.hpp"

namespace {

struct Options {
    std::string file;
    bool packed = false;
};

void table(qdev::OptionTable& t, Options& o) {
    t.word("FILE", "the message's file", o.file).required("no message");
    t.flag("--packed", "the file is packed as it travels (a zstd frame)", o.packed);
}

int refused(const Options& o, const std::string& why) {
    std::printf("%s: refused: %s\n", o.file.c_str(), why.c_str());
    return 1;
}

int backup_info(Options& o) {
    std::ifstream in(o.file, std::ios::binary);
    if (!in) return refused(o, "can't be read");
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (o.packed) {
        std::optional<std::vector<uint8_t>> plain = net::decompress(bytes, tools::backup::unpack_limit);
        if (!plain) return refused(o, "not a zstd frame of at most 48 MiB");
        bytes = std::move(*plain);
    }
    tools::backup::Header h;
    if (!tools::backup::read_header(bytes, h)) return refused(o, "shorter than its header");
    // A changes message doesn't carry its regions' sizes (the copy has them): its pages are read as
    // whole pages of regions large enough, which a region's short last page would upset. Its region
    // count is bounded by the message's size before anything is made for it.
    std::vector<uint64_t> sizes;
    if (h.kind == uint8_t(tools::backup::Kind::changes)) {
        if (h.regions > bytes.size()) return refused(o, std::to_string(h.regions) + " regions");
        sizes.assign(h.regions, uint64_t{1} << 40);
    }
    tools::backup::Message m;
    if (const std::string why = tools::backup::read_message(bytes, sizes, m); !why.empty()) return refused(o, why);
    const auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    if (h.kind == uint8_t(tools::backup::Kind::whole)) {
        uint64_t total = 0;
        for (const auto& b : m.buffers) total += b.size();
        std::printf("%s: whole at frame %llu, taken %llu, sent %llu; %u regions, %llu bytes; state %zu bytes\n",
                    o.file.c_str(), u(h.frame), u(h.taken), u(h.sent), h.regions, u(total), m.state.size());
        for (size_t i = 0; i < m.buffers.size(); ++i)
            std::printf("region %zu: %zu bytes\n", i, m.buffers[i].size());
    } else {
        std::printf("%s: changes at frame %llu since %llu, taken %llu, sent %llu; %u regions, %zu pages; state %zu "
                    "bytes\n",
                    o.file.c_str(), u(h.frame), u(h.base), u(h.taken), u(h.sent), h.regions, m.pages.size(),
                    m.state.size());
        for (const auto& p : m.pages) std::printf("page %u of region %u\n", p.page, p.region);
    }
    return 0;
}

QDEV_COMMAND("backup-info", "what a board backup message holds: its kind, frames, counters, regions, pages and state",
             Options, table, backup_info);

}  // namespace
