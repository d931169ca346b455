// qdev: the developers' tool. A test tool, not part of the product.
#include "qdev/qdev.hpp"

#include "platform/signals.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qdev {

// Commands register from static initialisers in several files, whose order is not fixed. A list
// local to the function is built on first use, so it exists whichever comes first.
static std::vector<Command>& registry() {
    static std::vector<Command> list;
    return list;
}

// The result carries nothing; it lets QDEV_COMMAND make the call as the initialiser of a static
// int.
int register_command(const Command& command) {
    registry().push_back(command);
    return 0;
}

const std::vector<Command>& commands() {
    // Sorts the registry itself, so help's order does not depend on the order of registration.
    auto& list = registry();
    std::sort(list.begin(), list.end(),
              [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
    return list;
}

void print_help_line(const Command& command, const OptionTable& table) {
    const std::string synopsis = table.synopsis();
    std::printf("  %-14s %s%s%s\n", command.name, synopsis.c_str(), synopsis.empty() ? "" : ": ", command.summary);
}

namespace {

struct NoOptions {};

void no_options(OptionTable&, NoOptions&) {}

int help(NoOptions&) {
    std::printf("qdev: the developers' tool\nusage: qdev COMMAND [ARGS...] (qdev COMMAND --help: its options)\n\n");
    // Null in place of arguments makes start_command print the command's line and not run it.
    for (const auto& c : commands()) c.start(c, nullptr);
    return 0;
}

}  // namespace

QDEV_COMMAND("help", "lists the subcommands", NoOptions, no_options, help);

}  // namespace qdev

int main(int argc, char** argv) {
    // Past a file-size limit a write fails with a sentence instead of ending qdev without one.
    platform::ignore_file_size_signal();
    if (argc < 2) {
        qdev::NoOptions none;
        qdev::help(none);
        return 2;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    // The std::string makes this a comparison of text; two char pointers would compare addresses.
    for (const auto& c : qdev::commands())
        if (c.name == std::string(argv[1])) return c.start(c, &args);
    std::fprintf(stderr, "qdev: no command \"%s\" (qdev help lists them)\n", argv[1]);
    return 2;
}
