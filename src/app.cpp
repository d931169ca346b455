#include "app.hpp"

#include <cstdio>
#include <cstring>

#include "rom_set_step.hpp"

int quarrend_main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("quarrend %s\n", "0.2.1");
            std::fflush(stdout);
            return 0;
        }
    // 20. The ROM set (the start-up's other steps come with the shell).
    RomSetStepResult rom = run_rom_set_step({argc > 1 ? std::optional<std::string>(argv[1]) : std::nullopt, "", {}});
    if (rom.exit_code >= 0) return rom.exit_code;
    std::printf("quarrend: nothing more is wired yet\n");
    return 0;
}
