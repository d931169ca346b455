// qdev: the developers' tool. A test tool, not part of the product.
#include "qdev/qdev.hpp"

#include "platform/signals.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qdev {

static std::vector<Command>& registry() {
    static std::vector<Command> list;
    return list;
}

int register_command(const Command& command) {
    registry().push_back(command);
    return 0;
}

const std::vector<Command>& commands() {
    auto& list = registry();
    std::sort(list.begin(), list.end(),
              [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
    return list;
}

static int help(const std::vector<std::string>&) {
    std::printf("qdev: the developers' tool\nusage: qdev COMMAND [ARGS...]\n\n");
    for (const auto& c : commands()) std::printf("  %-14s %s\n", c.name, c.usage);
    return 0;
}

QDEV_COMMAND("help", "lists the subcommands", help);

}  // namespace qdev

int main(int argc, char** argv) {
    // Past a file-size limit a write fails with a sentence instead of ending qdev without one.
    platform::ignore_file_size_signal();
    if (argc < 2) {
        qdev::help({});
        return 2;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    for (const auto& c : qdev::commands())
        if (c.name == std::string(argv[1])) return c.run(args);
    std::fprintf(stderr, "qdev: no command \"%s\" (qdev help lists them)\n", argv[1]);
    return 2;
}
