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

// 16 MiB, the 68000's 24-bit address space. It must stay a power of two, since the masks below are
// made from it.
constexpr uint32_t kRamSize = 1u << 24;

// Memory without devices or bus errors: each address is wrapped into the 16 MiB, and words are
// kept high byte first, as the 68000 orders them.
class PlainCpu : public m68k::Processor {
public:
    // The trailing parentheses zero the RAM, so memory outside the image reads as 0 and runs are
    // repeatable.
    std::unique_ptr<uint8_t[]> ram{new uint8_t[kRamSize]()};

    uint8_t read8(uint32_t a) const override { return ram[a & (kRamSize - 1)]; }
    uint16_t read16(uint32_t a) const override {
        // This mask is 0xFFFFFE: it wraps the address and clears bit 0 too. 0xFFFFFF becomes
        // 0xFFFFFE, so the second byte still lies inside the RAM.
        a &= kRamSize - 2;
        // Bytes 12 34 read as 0x1234.
        return static_cast<uint16_t>(ram[a] << 8 | ram[a + 1]);
    }
    void write8(uint32_t a, uint8_t v) const override { ram[a & (kRamSize - 1)] = v; }
    void write16(uint32_t a, uint16_t v) const override {
        a &= kRamSize - 2;
        ram[a] = static_cast<uint8_t>(v >> 8);
        ram[a + 1] = static_cast<uint8_t>(v);
    }
};

// A number as C writes it (decimal, 0x hexadecimal or 0 octal), whole and without a sign.
std::optional<uint64_t> parse_u64(const std::string& text) {
    // strtoull would take these itself: it skips leading blanks and accepts a sign, turning "-1"
    // into the largest value.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return std::nullopt;
    // strtoull sets errno on overflow but doesn't clear it on success, so an old error has to be
    // removed first.
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // A character left over refuses texts such as "12x", and also "0x", of which just the 0 is
    // read.
    if (errno || *end) return std::nullopt;
    return v;
}

std::optional<uint32_t> parse_address(const std::string& text) {
    const auto v = parse_u64(text);
    if (!v || *v >= kRamSize) return std::nullopt;
    return static_cast<uint32_t>(*v);
}

// The reader keeps a reference to the target and the bare pointer to the message, so both must
// outlive it; the callers pass fields of Options and string literals. It writes the target only
// once the text has passed.
qdev::Reader address(uint32_t& into, bool even, const char* refused) {
    return [&into, even, refused](const std::string& text) {
        const auto a = parse_address(text);
        if (!a || (even && (*a & 1))) throw qdev::Refusal(refused);
        into = *a;
    };
}

struct Options {
    std::string image;
    uint32_t base = 0, entry = 0, sp = kRamSize - 4;
    uint64_t max_cycles = 100'000'000;
    std::vector<std::pair<uint32_t, uint32_t>> dumps;
};

void table(qdev::OptionTable& t, Options& o) {
    const char* needed = "--base and --entry are needed";
    t.word("IMAGE", "the flat image", o.image).required("no image given");
    t.value("--base", "ADDR", "where the image lies", address(o.base, false, "--base needs an address below 16 MiB"))
        .required(needed);
    // Must be even because 68000 instructions lie on word boundaries.
    t.value("--entry", "ADDR", "where it starts", address(o.entry, true, "--entry needs an even address below 16 MiB"))
        .required(needed);
    t.value("--sp", "ADDR", "the stack pointer (0xfffffc without it)",
            address(o.sp, false, "--sp needs an address below 16 MiB"));
    t.value("--max-cycles", "N", "stop after N cycles (100000000 without it)", [&o](const std::string& text) {
        const auto n = parse_u64(text);
        if (!n || *n > (uint64_t{1} << 62)) throw qdev::Refusal("--max-cycles needs a number");
        o.max_cycles = *n;
    });
    t.value("--dump", "ADDR:LEN", "memory to print at the end", [&o](const std::string& v) {
         const size_t colon = v.find(':');
         const auto addr = colon == std::string::npos ? std::nullopt : parse_address(v.substr(0, colon));
         const auto len = colon == std::string::npos ? std::nullopt : parse_u64(v.substr(colon + 1));
         // Subtracting keeps a huge length from overflowing a sum, and the address is already
         // below 16 MiB. 0xfffff0:16 just fits, 0xfffff0:17 is refused, and a length of 0 prints
         // nothing.
         if (!addr || !len || *len > kRamSize - *addr) throw qdev::Refusal("--dump needs ADDR:LEN inside the 16 MiB");
         o.dumps.emplace_back(*addr, static_cast<uint32_t>(*len));
     }).repeated();
}

int m68k_run(Options& o) {
    const std::string& image = o.image;
    const uint32_t base = o.base, entry = o.entry, sp = o.sp;
    const uint64_t max_cycles = o.max_cycles;
    const auto& dumps = o.dumps;

    std::vector<uint8_t> bytes;
    // The limit is the room left above base, which is what keeps the memcpy below inside the RAM.
    if (std::string why = qdev::read_image(image, kRamSize - base, bytes); !why.empty()) {
        std::fprintf(stderr, "qdev m68k-run: %s (the image must fit in 16 MiB at 0x%06x)\n", why.c_str(), base);
        return 1;
    }

    PlainCpu cpu;
    std::memcpy(cpu.ram.get() + base, bytes.data(), bytes.size());
    // Supervisor mode with the interrupt mask at 7. Set before A7, which on a 68000 is the
    // supervisor's stack pointer only in that mode.
    cpu.set_sr(0x2700);
    cpu.set_a(7, sp);
    cpu.set_pc(entry);

    const char* why = "the cycle limit";
    // Tested between instructions, so the last one may carry the count past the limit.
    while (static_cast<uint64_t>(cpu.clock()) < max_cycles) {
        // 0x4AFC is the ILLEGAL opcode. It is caught before it runs, so the registers printed are
        // those from before its exception. With a trace or interrupt check flagged, the core goes
        // first.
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
        // Rows of 16 bytes with a shorter last one: a length of 20 gives 16 and 4.
        for (uint32_t off = 0; off < len; off += 16) {
            std::printf("%06x:", addr + off);
            for (uint32_t j = off; j < off + 16 && j < len; j++) std::printf(" %02x", cpu.ram[addr + j]);
            std::printf("\n");
        }
    }
    // Each way of stopping returns 0, a double fault too; the first line printed tells them apart.
    return 0;
}

QDEV_COMMAND("m68k-run", "runs a flat 68000 image on the core until stop or illegal", Options, table, m68k_run);

}  // namespace
