// qdev m68k-run: runs a flat 68000 image on the core alone over 16 MiB of plain RAM and prints the
// registers, the cycle count and the asked-for memory ranges. For trying out 68000 code and for
// checking the core by hand.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "m3/m68k/processor.hpp"
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"

namespace {

constexpr uint32_t kRamSize = 1u << 24;

class PlainCpu : public m68k::Processor {
public:
    std::unique_ptr<uint8_t[]> ram{new uint8_t[kRamSize]()};

    uint8_t read8(uint32_t a) const override { return ram[a & (kRamSize - 1)]; }
    uint16_t read16(uint32_t a) const override {
        a &= kRamSize - 2;
        return static_cast<uint16_t>(ram[a] << 8 | ram[a + 1]);
    }
    void write8(uint32_t a, uint8_t v) const override { ram[a & (kRamSize - 1)] = v; }
    void write16(uint32_t a, uint16_t v) const override {
        a &= kRamSize - 2;
        ram[a] = static_cast<uint8_t>(v >> 8);
        ram[a + 1] = static_cast<uint8_t>(v);
    }
};

bool parse_u64(const std::string& text, uint64_t& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno || *end || text[0] == '-') return false;
    out = v;
    return true;
}

bool parse_address(const std::string& text, uint32_t& out) {
    uint64_t v;
    if (!parse_u64(text, v) || v >= kRamSize) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

int usage(const char* why) {
    std::fprintf(stderr, "qdev m68k-run: %s\nusage: qdev m68k-run IMAGE --base ADDR --entry ADDR [--sp ADDR] "
                         "[--max-cycles N] [--dump ADDR:LEN]...\n", why);
    return 2;
}

int m68k_run(const std::vector<std::string>& args) {
    std::string image;
    uint32_t base = 0, entry = 0, sp = kRamSize - 4;
    bool have_base = false, have_entry = false;
    uint64_t max_cycles = 100'000'000;
    std::vector<std::pair<uint32_t, uint32_t>> dumps;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--base") {
            if (!value(v) || !parse_address(v, base)) return usage("--base needs an address below 16 MiB");
            have_base = true;
        } else if (a == "--entry") {
            if (!value(v) || !parse_address(v, entry) || (entry & 1)) return usage("--entry needs an even address below 16 MiB");
            have_entry = true;
        } else if (a == "--sp") {
            if (!value(v) || !parse_address(v, sp)) return usage("--sp needs an address below 16 MiB");
        } else if (a == "--max-cycles") {
            if (!value(v) || !parse_u64(v, max_cycles) || max_cycles > (uint64_t{1} << 62)) return usage("--max-cycles needs a number");
        } else if (a == "--dump") {
            if (!value(v)) return usage("--dump needs ADDR:LEN");
            size_t colon = v.find(':');
            uint32_t addr;
            uint64_t len;
            if (colon == std::string::npos || !parse_address(v.substr(0, colon), addr) ||
                !parse_u64(v.substr(colon + 1), len) || len > kRamSize - addr)
                return usage("--dump needs ADDR:LEN inside the 16 MiB");
            dumps.emplace_back(addr, static_cast<uint32_t>(len));
        } else if (!a.empty() && a[0] == '-') {
            return usage(("unknown option " + a).c_str());
        } else if (image.empty()) {
            image = a;
        } else {
            return usage("only one image");
        }
    }
    if (image.empty()) return usage("no image given");
    if (!have_base || !have_entry) return usage("--base and --entry are needed");

    std::vector<uint8_t> bytes;
    if (std::string why = qdev::read_image(image, kRamSize - base, bytes); !why.empty()) {
        std::fprintf(stderr, "qdev m68k-run: %s (the image must fit in 16 MiB at 0x%06x)\n", why.c_str(), base);
        return 1;
    }

    PlainCpu cpu;
    std::memcpy(cpu.ram.get() + base, bytes.data(), bytes.size());
    cpu.set_sr(0x2700);
    cpu.set_a(7, sp);
    cpu.set_pc(entry);

    const char* why = "the cycle limit";
    while (static_cast<uint64_t>(cpu.clock()) < max_cycles) {
        if (cpu.ird() == 0x4AFC && !(cpu.flags() & (m68k::kFlagTrace | m68k::kFlagCheckIrq))) {
            why = "an illegal instruction";
            break;
        }
        cpu.execute_one();
        if (cpu.stopped()) {
            why = "stop";
            break;
        }
        if (cpu.halted()) {
            why = "a double fault (halted)";
            break;
        }
    }

    std::printf("stopped at %s\n", why);
    for (int i = 0; i < 8; i++) std::printf("D%d %08x%s", i, cpu.d(i), i == 3 || i == 7 ? "\n" : "  ");
    for (int i = 0; i < 8; i++) std::printf("A%d %08x%s", i, cpu.a(i), i == 3 || i == 7 ? "\n" : "  ");
    std::printf("SR %04x  PC %08x  cycles %lld\n", cpu.sr(), cpu.pc(), static_cast<long long>(cpu.clock()));
    for (auto [addr, len] : dumps) {
        for (uint32_t off = 0; off < len; off += 16) {
            std::printf("%06x:", addr + off);
            for (uint32_t j = off; j < off + 16 && j < len; j++) std::printf(" %02x", cpu.ram[addr + j]);
            std::printf("\n");
        }
    }
    return 0;
}

QDEV_COMMAND("m68k-run", "IMAGE --base ADDR --entry ADDR [--sp ADDR] [--max-cycles N] [--dump ADDR:LEN]...: "
                         "runs a flat 68000 image on the core until stop or illegal", m68k_run);

}  // namespace
