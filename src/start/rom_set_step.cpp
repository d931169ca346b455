/*
 * Tries one path after another until a set passes both the quick check and the full read. A failed
 * path from the command line ends the run with 1, while one from the settings or the chooser leads
 * to the chooser with the problem's text; leaving that ends the run with 0. Only a good set breaks
 * out of the loop, with exit_code still at -1.
 */
#include "start/rom_set_step.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>

#include "m3/rom/rom_check.hpp"
#include "ppc/decoder.hpp"

namespace {

std::filesystem::path from_utf8(const std::string& s) { return std::filesystem::path(std::u8string(s.begin(), s.end())); }

// Reads and verifies a set that passed the quick check; the problem text, empty when it is good.
std::string read_and_verify(const std::string& path, m3::RomSet& rom) {
    try {
        rom = m3::load_rom_set(m3::game_spec(), from_utf8(path), recomp::decode_insn);
    } catch (const std::exception& e) {
        // The exception's own words go to the log, and the user gets a plain sentence.
        std::printf("quarrend: %s\n", e.what());
        return "It can't be read (a damaged zip?).";
    }
    unsigned differ = 0;
    for (const auto& r : rom.results)
        if (r.verdict == m3::FileVerdict::crc_differs) {
            std::printf("quarrend: %s's CRC is %08x, not %08x\n", r.name.c_str(), r.crc, r.expected_crc);
            ++differ;
        }
    // Differing files are reported ahead of unreadable ones: with 2 of them the text is "2 files
    // differ from the real set (a bad dump?)."
    if (differ > 0)
        return std::to_string(differ) + (differ == 1 ? " file differs" : " files differ") +
               " from the real set (a bad dump?).";
    if (!m3::all_files_usable(rom)) return "Some of its files can't be read.";
    return "";
}

}  // namespace

RomSetStepResult run_rom_set_step(const RomSetStepInput& input) {
    RomSetStepResult out;
    const bool plain = input.plain_argument.has_value();
    std::string path = plain ? *input.plain_argument : input.rom_path_setting;
    bool chosen = false;
    std::string problem;

    // With an empty path there is nothing to check: a plain argument ends the run, else the chooser.
    bool to_chooser = path.empty() && !plain;
    bool refuse = path.empty() && plain;
    for (;;) {
        if (!to_chooser && !refuse) {
            problem = m3::check_rom_set(from_utf8(path));
            if (problem.empty()) {
                if (input.reading) input.reading();
                // A set that fails verification can still leave its data in out.rom, so callers
                // must look at exit_code first.
                problem = read_and_verify(path, out.rom);
            }
            if (problem.empty()) break;
            std::printf("quarrend: the ROM set at %s: %s\n", path.c_str(), problem.c_str());
            if (chosen || !plain)
                to_chooser = true;
            else
                refuse = true;
        }
        if (refuse) {
            std::fflush(stdout);
            std::fprintf(stderr, "quarrend: ROM set incomplete; run ardvisk for details\n");
            out.exit_code = 1;
            return out;
        }
        if (!input.choose) {
            // Without the chooser page this run ends as if the user had left it.
            std::printf("quarrend: start-up ends after the settings for now: no usable ROM set, and the chooser "
                        "isn't built yet (name tolvenix.zip or its folder on the command line)\n");
            out.exit_code = 0;
            return out;
        }
        std::optional<std::string> picked;
        // An empty path counts as no choice and asks again with the same problem.
        do picked = input.choose(problem);
        while (picked && picked->empty());
        if (!picked) {
            out.exit_code = 0;
            return out;
        }
        // The chosen path goes through the same checks as the first one.
        path = *picked;
        chosen = true;
        to_chooser = false;
    }
    // A path from the command line holds for this run only, and an unchanged setting isn't stored
    // again.
    out.store_setting = !plain && path != input.rom_path_setting;
    std::printf("quarrend: ROM set %s\n", path.c_str());
    out.path = path;
    return out;
}
