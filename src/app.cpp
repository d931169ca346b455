#include "app.hpp"

#include <cstdio>
#include <cstring>

int quarrend_main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("quarrend %s\n", "0.2.1");
            std::fflush(stdout);
            return 0;
        }
    std::printf("quarrend: nothing more is wired yet\n");
    return 0;
}
